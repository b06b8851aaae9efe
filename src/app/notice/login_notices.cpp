// The reactions to the login and connection notices of the cores: the
// device-binding result (with its second factor), coming online, real
// offline, the network state, the gateway's device logout and failed
// logins. These notices are posted directly and never acknowledged.
#include <chrono>
#include <cstdio>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/tracker_manager.h"
#include "app/kit/view_extensions.h"
#include "app/login/login_manager.h"
#include "app/login/login_model.h"
#include "app/login/login_setting.h"
#include "app/login/multiple_factor_view_controller.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_priv.h"
#include "app/notice/notice_rules.h"
#include "app/shell/app_delegate.h"
#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "sdk/facade/login_agent.h"
#include "sdk/facade/sdk_context.h"

namespace orv::app {
namespace {

using notice_priv::IntOf;
using notice_priv::L;
using platform::Value;
namespace rules = notice_rules;

constexpr const char* kIpadLogoutTimeKey = "ipadLogoutTime";
constexpr const char* kIphoneLogoutTimeKey = "iphoneLogoutTime";

void backgroundSafeCheck() {
  shell::AdptBridge::calltag("mdm/mdm_backgroundsafecheck", {}, [](const Value&) {});
}

// The second factor the binding asks for: the lists kept in the login
// service, then its screen (or the factor error) by the number they give.
void secondFactor(const Value& info) {
  auto& login = LoginManager::shareManage();
  const std::string factor = ValueText(info["factorType"]);
  ORV_NATIVE_LOG(5, "onCheckBind factorType:%s", info["factorType"].isNull() ? "(null)" : factor.c_str());
  if (!factor.empty()) login.setFactorTypes(LoginModel::splitAtComma(factor));
  const std::string phone = ValueText(info["phoneNumber"]);
  if (!phone.empty()) login.setPhoneNumbers(LoginModel::splitAtComma(phone));
  const std::string mail = ValueText(info["mailAddr"]);
  if (!mail.empty()) login.setMailAddr(mail);

  const auto types = login.factorTypes();
  const std::int64_t n = LoginModel::factorCode(types);
  if (n == 0) return;
  if (n == -1) {
    auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), L("get_factortype_error"), L("COMMON_CONFIRM"));
    alert->didWhenSelectButtonClicked([](long) { NoticeManager::sharedManager().quitToLogin(); });
    alert->show();
    return;
  }
  auto screen = MultipleFactorViewController::initWithNibName();
  screen->setFactorTypes(types.value_or(std::vector<std::string>{}));
  screen->setMailAddr(login.mailAddr());
  screen->setPhoneNumbers(login.phoneNumbers());
  // A passed factor needs nothing more: the screen has dismissed itself.
  screen->setDidAfterFactor([](MultipleFactorViewController&, bool passed) {
    if (!passed) NoticeManager::sharedManager().quitToLogin();
  });
  auto top = topMostController();
  if (!top) {
    // An alert's window, once hidden, leaves no key window behind: the
    // main window's top stands in for it.
    ORV_NATIVE_LOG(4, "bindProcess: no key window, the second factor goes on the main window");
    top = NoticeManager::sharedManager().getTopViewController();
  }
  if (!top) {
    ORV_NATIVE_LOG(1, "bindProcess: no window to present the second factor on");
    return;
  }
  top->presentViewController(std::make_shared<BaseNavigationController>(screen), true, [] {
    platform::NotificationCenter::defaultCenter().post(kStopBeginAnimationNotification, nullptr);
  });
}

// The usage record of a device logout the user started on the device
// management screen; the gateway may log the device out without that.
void recordLogoutTime() {
  auto& defaults = platform::UserDefaults::standard();
  const bool pad = platform::Device::current().userInterfaceIdiom() == platform::Idiom::kPad;
  const char* key = pad ? kIpadLogoutTimeKey : kIphoneLogoutTimeKey;
  const Value started = defaults.objectForKey(key);
  if (started.type() == Value::Type::kDate) {
    const auto now = platform::Runtime::current().clock().wallNow();
    const double seconds = std::chrono::duration<double>(now - started.asDate()).count();
    char text[64];
    std::snprintf(text, sizeof text, "%f", seconds);
    const Value::Dict operation{{"logOutTime", Value(std::string(text))}};
    TrackerManager::shareManager().trackerEventWithCategory("Orvanta:UI_MDM_MANAGER", "canclelate",
                                                            "canclelate success", &operation);
    ORV_NATIVE_LOG(4, "logoutProcess: usage event logOutTime %s", text);
  } else {
    ORV_NATIVE_LOG(4, "logoutProcess: no start date under %s, no usage event", key);
  }
  defaults.removeObjectForKey(key);
}

// The logout alert's button: the account and the device's settings
// cleared, then the login screen.
void eraseAfterLogout() {
  const shell::Config& config = shell::IOSSupport::config();
  const bool unified = config.needGetTheUnifiedAccount() != 0;
  auto& defaults = platform::UserDefaults::standard();
  if (unified) {
    sdk::LoginAgent::getInstance()->logoutUnifiedAccount();
    defaults.removeObjectForKey(kLaunchingInternetKey);
    defaults.removeObjectForKey(kLaunchingIntranetKey);
    defaults.synchronize();
  }
  sdk::SDKContext::getInstance()->reset();
  auto lock = shell::ports::gestureLock();
  if (lock->isExistGestureLockCode()) lock->disableGestureLock();
  auto& settings = LoginSetting::shareManage();
  settings.applyGateway(Value(""), "userName");
  if (!unified) settings.applyGateway(Value("0"), "autologin");
  settings.applyGateway(Value(""), "internetAddress");
  settings.applyGateway(Value(""), "intranetAddress");
  settings.applyGateway(Value("0"), "logLevelEn");
  settings.saveSettings();
  NoticeManager::sharedManager().returnLoginViewController();
}

// The single-sign-on account has passwords left to try: the automatic
// login starts again with the next one. False when it cannot.
bool retryWithNextSsoPassword() {
  auto& login = LoginManager::shareManage();
  const Value sso = login.getITSSOInfo();
  login.setNeedUpdateITSSOInfo(true);
  const Value& passwords = sso["ssoPassword"];
  const std::uint64_t stored = passwords.type() == Value::Type::kArray ? passwords.count() : 0;
  if (login.itSSOLoginIndex() >= stored) return false;
  login.setNextLoginUseITSSO(true);
  auto* delegate = dynamic_cast<shell::AppDelegate*>(platform::Application::sharedApplication().delegate());
  // dataInit keeps the delegate alive through its replies: it must be
  // shared-owned.
  if (delegate == nullptr || delegate->weak_from_this().expired()) {
    ORV_NATIVE_LOG(1, "loginFailProcess: no application delegate to restart the automatic login");
    return false;
  }
  delegate->dataInit(Value());
  return true;
}

}  // namespace

void NoticeManager::bindProcess(const platform::Notification& notice) {
  const Value& info = notice.userInfo;
  const rules::BindRule rule = rules::bindRuleOf(IntOf(info["state"]));
  switch (rule.act) {
    case rules::BindAct::kNothing:
      ORV_NATIVE_LOG(4, "bindProcess state %lld: nothing", static_cast<long long>(rule.state));
      return;
    case rules::BindAct::kSecondFactor:
      secondFactor(info);
      return;
    case rules::BindAct::kErrorAlert:
      showErrAndQuit(L(rule.key), std::nullopt);
      return;
    case rules::BindAct::kErrorAlertCertRegister:
      if (shell::IOSSupport::config().keychainCertAuth() == 2) LoginManager::shareManage().setRegisterType(3);
      showErrAndQuit(L(rule.key), std::nullopt);
      return;
    case rules::BindAct::kErrorAlertBoundUser:
      showErrAndQuit(L(rule.key) + ValueText(info["bindeduser"]) + L(rule.secondKey), std::nullopt);
      return;
  }
}

void NoticeManager::onlineProcess(const platform::Notification& notice) {
  const Value& info = notice.userInfo;
  if (IntOf(info["state"]) != 1) return;
  auto& login = LoginManager::shareManage();
  login.setOfflinelogin(false);
  auto& defaults = platform::UserDefaults::standard();
  if (!info["fullName"].isNull()) {
    const std::string name = ValueText(info["fullName"]);
    defaults.setString(kUserFullNameKey, name);
    defaults.synchronize();
    login.setRealUserName(name);
  }
  if (!info["orgName"].isNull()) {
    const std::string org = ValueText(info["orgName"]);
    defaults.setString(kUserOrgNameKey, org);
    defaults.synchronize();
    login.setDepartmentInfo(org);
  }
  const Value settings = Value::dict({{"assetcodeEn", info["assetcodeEn"]},
                                      {"activeDeviceaAminEn", info["activeDeviceaAminEn"]},
                                      {"emailAddress", info["emailAddress"]}});
  LoginSetting::shareManage().getPolicyWithcallback([settings](std::int64_t ret, const Value&) {
    backgroundSafeCheck();
    for (const char* key : {"assetcodeEn", "activeDeviceaAminEn", "emailAddress"}) {
      LoginSetting::shareManage().applyGateway(settings[key], key);
    }
    auto& login = LoginManager::shareManage();
    if (login.updateHint()) return;
    login.setUpdateHint(true);
    if (!login.checkUpdateOrvanta() && !login.offlinelogin()) {
      const Value version = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion");
      login.checkSelfVersionWithInfo(Value::dict({{"appVersion", Value(ValueText(version))}}),
                                     [](std::int64_t code, const Value& data) {
                                       LoginManager::shareManage().updateHintMessage(code, data, false);
                                     });
      return;
    }
    // The check ran before (or cannot run offline): without its reply the
    // prompt shows nothing, so a stored offer is not shown again.
    login.updateHintMessage(ret, Value(), false);
  });
}

void NoticeManager::realofflineProcess(const platform::Notification&) {
  ORV_NATIVE_LOG(1, "realofflineProcess");
  backgroundSafeCheck();
}

void NoticeManager::netStateUpdate(const platform::Notification& notice) {
  LoginManager::shareManage().setOfflinelogin(IntOf(notice.userInfo["state"]) != 1);
}

void NoticeManager::logoutProcess(const platform::Notification&) {
  recordLogoutTime();
  platform::NotificationCenter::defaultCenter().post(kResetBadgeNumberNotification, nullptr);
  auto& login = LoginManager::shareManage();
  login.setIsLogin(false);
  login.setIsLogoutingDevice(false);
  // The alert's own return after the callback finds the login screen up.
  showAlertWithTitle(L("MESSAGE_ERASE_DATA"), std::nullopt, [] { eraseAfterLogout(); });
}

void NoticeManager::loginFailProcess(const platform::Notification& notice) {
  const std::int64_t code = IntOf(notice.userInfo["errorCode"]);
  if (code == -5 && shell::IOSSupport::config().needSyncMDM() != 0 && retryWithNextSsoPassword()) return;
  if (code == 0) return;
  if (code == -110) ORV_NATIVE_LOG(4, "here loginfailProcess");
  showErrAndQuit(L(rules::loginFailKey(code)), std::nullopt);
}

}  // namespace orv::app
