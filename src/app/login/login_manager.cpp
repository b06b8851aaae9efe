#include "app/login/login_manager.h"

#include <utility>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/login/login_priv.h"
#include "app/login/login_view_controller.h"
#include "app/shell/login_state.h"
#include "platform/runtime.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"
#include "security/deviceid/device_id.h"

namespace orv::app {

using platform::Value;

std::shared_ptr<LoginManager> LoginManager::shared() {
  return platform::Runtime::current().attached<LoginManager>([] {
    auto manager = std::make_shared<LoginManager>();
    manager->init();
    return manager;
  });
}

LoginManager& LoginManager::shareManage() { return *shared(); }

LoginManager::LoginManager() = default;

// Requests still unanswered when the runtime ends leave no registration of
// this object behind.
LoginManager::~LoginManager() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

void LoginManager::init() {
  setFirstLogin(true);
  setIsLogin(false);
  setIsLoginFlow(false);
  setIsInBeginAnimation(false);
  setOfflinelogin(false);
  setIsBind(false);
  setIsAutoLogin(false);
  setIsLogoutingDevice(false);
  setIsRunByThirdAppUpdate(false);
  setCheckUpdateOrvanta(false);
  setMayUpdateOrvanta(false);
  setUpdateHint(false);
  setNeedUpdateITSSOInfo(false);
  setDeviceId(MdmDeviceIdInfo::getDeviceID());
  setChkcertEnable(0);
  setCurNetStatusErrCode(0);
  setRegisterType(0);
  // Unchanged: posts nothing.
  setCurNetStatus(0);
  setItSSOLoginIndex(0);
  setNextLoginUseITSSO(false);
  setAssetGroup(Value(Value::Array{}));
  setOrgGroup(Value(Value::Array{}));
  blockBackWhenAutoLogin_ = [](std::int64_t, const Value&, bool) {};
  setRegisterInfoFromBind(Value::dict({{"orgGroup", Value(Value::Dict{})}, {"assetGroup", Value(Value::Dict{})}}));
  defaultOrgGroup_ = Value::array({Value::dict({{"text", L("SETTING_SYS_DEFAULT")}, {"value", "0"}})});
  defaultAssetGroup_ = Value(Value::Array{});
  // The hooks act on the bound port's observed state: this manager's once
  // its port is bound. Installed once per runtime, so there is one observer.
  shell::installLoginNavigationHooks();
}

void LoginManager::setAutoLoginCallback(FlagCallback cb) { blockBackWhenAutoLogin_ = std::move(cb); }

void LoginManager::completeAutoLogin(std::int64_t code, const Value& info) {
  const FlagCallback done = blockBackWhenAutoLogin_;
  callFlag(done, "autoLogin", code, info);
}

void LoginManager::showAlertWithTitle(const std::optional<std::string>& text, std::function<void()> after) {
  if (!text) return;
  const std::string message = text->empty() ? L("LOGIN_FAIL_LOGININ_CHANGE_MAILADDRESS") : *text;
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), message, L("COMMON_CONFIRM"));
  std::weak_ptr<LoginManager> weak = weak_from_this();
  alert->didWhenSelectButtonClicked([weak, after = std::move(after)](long) {
    auto self = weak.lock();
    if (!self) return;
    if (auto login = self->loginViewController()) {
      if (auto* nav = login->navigationController()) nav->popToViewController(login, true);
    }
    if (after) after();
  });
  alert->show();
}

namespace {

// The application's window: the first one made visible that is not the
// alert centre's. The alert's button block runs while the alert's own
// window is key, and once it is hidden no window is key, so the key window
// would lead the walk to the alert or to nothing.
std::shared_ptr<platform::ui::Window> ApplicationWindow() {
  const auto& alertWindow = BaseAlertViewCenter::defaultCenter().alertWindow();
  for (const auto& window : platform::ui::UiContext::current().windows()) {
    if (window != alertWindow) return window;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<LoginViewController> LoginManager::loginViewController() const {
  auto window = ApplicationWindow();
  if (!window) return nullptr;
  std::shared_ptr<platform::ui::ViewController> current = window->rootViewController();
  std::shared_ptr<LoginViewController> candidate;
  while (current && current->presentedViewController() && !current->isBeingPresented()) {
    current = current->presentedViewController();
    if (auto nav = std::dynamic_pointer_cast<BaseNavigationController>(current)) {
      for (const auto& vc : nav->viewControllers()) {
        if (auto login = std::dynamic_pointer_cast<LoginViewController>(vc)) {
          candidate = login;
          break;
        }
      }
    } else if (auto login = std::dynamic_pointer_cast<LoginViewController>(current)) {
      return login;
    }
  }
  return candidate;
}

void LoginManager::onCallback(std::int64_t code, const Value& data, const Callback& fn) {
  if (!fn) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "onCallback no callback for code %lld", static_cast<long long>(code));
    return;
  }
  fn(code, data);
}

void LoginManager::callFlag(const FlagCallback& fn, const char* slot, std::int64_t code, const Value& data) {
  if (!fn) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "%s no callback for code %lld", slot, static_cast<long long>(code));
    return;
  }
  fn(code, data, false);
}

void LoginManager::setResult(const std::string&) {}

// The requests of the binding, registration, version and navigation steps:
// the slot first, then the request. Their dictionaries are the callers'.

void LoginManager::checkBindWithInfo(const Value& info, FlagCallback callBack) {
  blockBackWhenCheckBind_ = std::move(callBack);
  sendObserved("mdm/mdm_checkbind", info);
}
void LoginManager::safetyStrategyWithInfo(const Value& info, Callback callback) {
  blockBackWhenSafetyStrategy_ = std::move(callback);
  sendObserved("mdm/mdm_enable_ios", info);
}
void LoginManager::CheckEscapeWithInfo(const Value& info, Callback callback) {
  blockBackWhenCheckEscape_ = std::move(callback);
  sendObserved("mdm/mdm_checkEscape", info);
}
void LoginManager::checkSelfVersionWithInfo(const Value& info, Callback callback) {
  blockBackWhenCheckSelfVersion_ = std::move(callback);
  sendObserved("mdm/mdm_checkselfversion", info);
}
void LoginManager::updateWithInfo(const Value& info, Callback callback) {
  blockBackWhenUpdate_ = std::move(callback);
  sendObserved("mdm/mdm_upgrade", info);
}
void LoginManager::bindLogoutWithInfo(const Value& info, Callback callback) {
  blockBackWhenBindLogout_ = std::move(callback);
  sendObserved("mdm/mdm_logoutpreviousassets", info);
}
void LoginManager::waitNavigationWithInfo(const Value& info, FlagCallback callback) {
  blockBackWhenWaitNav_ = std::move(callback);
  sendObserved("mdm/mdm_waitNavigationInfo", info);
}
void LoginManager::checkbindaccede() { sendObserved("mdm/mdmcheckbindaccede", Value()); }

// The navigation wait's reply goes straight to its slot; the binding,
// registration and version handlers are in their own sources.
void LoginManager::onWaitNavigation(std::int64_t code, const Value& data) {
  callFlag(blockBackWhenWaitNav_, "onWaitNavigation", code, data);
}

}  // namespace orv::app
