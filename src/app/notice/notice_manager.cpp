// The manager's shared part: making it, the acknowledgement, the notice
// alert, the top screen and the return to the login screen.
#include "app/notice/notice_manager.h"
#include "app/notice/notice_priv.h"

#include <mutex>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/login/login_view_controller.h"
#include "app/notice/log_upload.h"
#include "app/notice/notice_names.h"
#include "app/shell/bridge.h"
#include "app/shell/hook_log.h"
#include "app/shell/ports.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/ui/ui_context.h"

namespace orv::app {
namespace {

namespace ui = platform::ui;
namespace ports = shell::ports;

using notice_priv::L;

// The login flow's navigations are marked with this flow name.
constexpr std::int64_t kLoginFlowName = 99;

// mu guards the hook; both start() and setClearUploadFlagHook take it before touching
// clearUploadFlag.
struct UploadHooks {
  std::mutex mu;
  std::function<void()> clearUploadFlag;
};
// A function-local static is built on first use, so a hook can be set before any manager exists.
// It lives as long as the process, so a manager made for a later runtime finds the same hook.
UploadHooks& uploadHooks() {
  static UploadHooks hooks;
  return hooks;
}

// A presented navigation of the login flow whose first screen is a login
// screen, whoever presented it.
bool isLoginNavigation(const std::shared_ptr<ui::ViewController>& vc) {
  // The cast gives null for a null or foreign controller, so callers need not check. The flow name
  // alone is not enough: the first screen must be a login screen too, and emptiness is tested
  // before front() is used.
  auto nav = std::dynamic_pointer_cast<BaseNavigationController>(vc);
  if (!nav || nav->flowName() != kLoginFlowName || nav->viewControllers().empty()) return false;
  return std::dynamic_pointer_cast<LoginViewController>(nav->viewControllers().front()) != nullptr;
}

}  // namespace

std::shared_ptr<ui::Window> noticeMainWindow() {
  for (const auto& window : ui::UiContext::current().windows()) {
    if (!window->isHidden() && window->windowLevel() == ui::kWindowLevelNormal) return window;
  }
  return nullptr;
}

// start() runs inside the factory, so the caller receives a manager whose observers are already
// registered. The manager belongs to the current runtime, which is why the delayed callbacks in
// this file ask for it again instead of keeping a pointer.
NoticeManager& NoticeManager::sharedManager() {
  return *platform::Runtime::current().attached<NoticeManager>([] {
    auto made = std::make_shared<NoticeManager>();
    made->start();
    return made;
  });
}

NoticeManager::NoticeManager() = default;
// Replies of requests still unanswered would find no manager.
NoticeManager::~NoticeManager() {
  // Both observers capture a raw this, so they must be gone before the object is. They were
  // registered with this as their last argument, the key used for removal here.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  platform::MainQueue::shared().cancelAll(this);
}

void NoticeManager::start() {
  auto& centre = platform::NotificationCenter::defaultCenter();
  msgCodeReg_ = centre.addObserver(
      kMsgCodeNotification, nullptr, [this](const platform::Notification& n) { processMsgCode(n); }, this);
  std::function<void()> clear;
  {
    // The hook is copied under the lock and called after its release; a hook that itself calls
    // setClearUploadFlagHook would otherwise lock the same mutex twice.
    std::lock_guard lk(uploadHooks().mu);
    clear = uploadHooks().clearUploadFlag;
  }
  if (clear) {
    clear();
  } else {
    // Without a hook the flag is reset directly; with one, the reset is left to the hook. Either
    // way it comes before the check below.
    Orvanta_Dialog_IsSendingToGateway = 0;
  }
  checkNeedSendLogToGateway();
  foregroundReg_ = centre.addObserver(
      kWillEnterForegroundNotification, nullptr,
      [this](const platform::Notification&) { checkDialogWhenEnterForeground(); }, this);
}

// Only start() reads the hook, so setting it later affects the next manager made, not the present
// one. An empty function brings back the direct reset.
void NoticeManager::setClearUploadFlagHook(std::function<void()> hook) {
  std::lock_guard lk(uploadHooks().mu);
  uploadHooks().clearUploadFlag = std::move(hook);
}

void NoticeManager::setNextMsg(const std::optional<std::string>& msgId) {
  if (!msgId || msgId->empty()) return;
  shell::AdptBridge::calltag("mdm/mdm_setMsgDone", {{"id", *msgId}}, [](const platform::Value&) {});
}

void NoticeManager::showAlertWithTitle(const std::optional<std::string>& message,
                                       const std::optional<std::string>& msgId, std::function<void()> callback) {
  if (!message) return;
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), *message, L("COMMON_CONFIRM"));
  // The acknowledgement is chosen by the alert's text: only the two
  // location hints let the user stay.
  alert->didWhenSelectButtonClicked([text = *message, msgId, callback = std::move(callback)](long) {
    if (callback) callback();
    auto& manager = NoticeManager::sharedManager();
    // The comparison is with the complete localized text. A location hint with anything added to
    // it counts as another message and leads to quitToLogin.
    if (text == L("PRIVACY_MESSAGE_BEYOND_RANG_OF_POSITION_HINT") ||
        text == L("PRIVACY_MESSAGE_FAILED_TO_OBTAIN_HINT")) {
      manager.setNextMsg(msgId);
    } else {
      manager.quitToLogin();
    }
  });
  alert->show();
}

// The cache is cleared before the alert shows, not when its button is pressed. A nil message
// returns first and leaves the cache alone.
void NoticeManager::showErrAndQuit(const std::optional<std::string>& message, const std::optional<std::string>& msgId) {
  if (!message) return;
  ports::loginFlow()->clearLoginCache();
  showAlertWithTitle(message, msgId, [] {});
}

std::shared_ptr<ui::ViewController> NoticeManager::getTopViewController() const {
  auto window = noticeMainWindow();
  if (!window) return nullptr;
  auto current = window->rootViewController();
  // The walk stops at a screen whose own presentation is still running. If A presents B and B
  // presents C, the result is C, but B while B is still being presented.
  while (current && current->presentedViewController() && !current->isBeingPresented()) {
    current = current->presentedViewController();
  }
  return current;
}

bool NoticeManager::loginNavigationPresented() const {
  auto window = noticeMainWindow();
  if (!window) return false;
  for (auto vc = window->rootViewController(); vc; vc = vc->presentedViewController()) {
    // The whole chain is searched, so a login navigation covered by another screen counts. One
    // that is the window's root does not, since nothing presented it.
    if (vc->presentingViewController() && isLoginNavigation(vc)) return true;
  }
  return false;
}

void NoticeManager::returnLoginViewController() {
  if (loginNavigationPresented()) {
    // With a login navigation already up, no second one is made and kDidReturnToLoginNotification
    // is not posted; during a third-party check, observers get kThirdPartyGotoLoginNotification
    // instead.
    if (ports::loginFlow()->thirdPartyCheck()) {
      ORV_NATIVE_LOG(4, "thirdPartyChecking can goto login");
      platform::NotificationCenter::defaultCenter().post(kThirdPartyGotoLoginNotification, nullptr);
    }
    return;
  }
  ORV_NATIVE_LOG(4, "NoticeManager returnLoginViewController start");
  auto top = getTopViewController();
  if (!top) {
    ORV_NATIVE_LOG(1, "no main window to present the login screen on");
    return;
  }
  auto login = LoginViewController::getLoginViewController();
  login_ = login;
  auto nav = std::make_shared<BaseNavigationController>(login);
  // Must be set before presenting: loginNavigationPresented() recognises the navigation by this
  // name, and without it the next call would put a second login screen on top.
  nav->setFlowName(kLoginFlowName);
  const auto& children = top->childViewControllers();
  // The deployment screen is removed only when it is the last child of the screen about to be
  // covered; the empty() test keeps back() valid.
  if (wifi && !children.empty() && children.back() == wifi) clearWifiViewController();
  top->presentViewController(
      nav, true, [] { platform::NotificationCenter::defaultCenter().post(kDidReturnToLoginNotification, nullptr); });
}

void NoticeManager::quitToLogin() {
  ports::loginFlow()->applyGatewayForKey(platform::Value(""), "password");
  // Each step follows the previous reply, whatever it says.
  shell::AdptBridge::calltag("mavlen/setAutoLogin", {{"autoLogin", "0"}}, [](const platform::Value&) {
    // Sent only once the first reply has arrived, and the login screen waits for this reply in
    // turn. A reply that never comes leaves the user on the current screen.
    shell::AdptBridge::calltag("mdm/mdm_clearMsgQue", {}, [](const platform::Value&) {
      NoticeManager::sharedManager().returnLoginViewController();
    });
  });
}

}  // namespace orv::app
