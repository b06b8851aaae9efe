// The tunnel's status changes (recorded for the login flow and the core,
// the intranet sign-on cookies renewed when it comes online, the error
// explained when it goes offline outside the login flow), the device's
// reachability changes (SSID, SSID check, re-login, log upload) and the
// unified-account check on the return to the foreground. Main thread, but
// the cookie renewal, which runs on the background queue.
#include <cstdint>

#include "app/shell/app_delegate.h"
#include "app/shell/bridge.h"
#include "app/shell/channel.h"
#include "app/shell/config.h"
#include "app/shell/cookie_keeper.h"
#include "app/shell/hook_log.h"
#include "base/log/log_service.h"
#include "mdm/monitor/monitor.h"
#include "platform/application.h"
#include "platform/reachability.h"
#include "platform/threads.h"
#include "platform/wifi_info.h"
#include "sdk/facade/login_agent.h"
#include "workbench/login/session.h"

namespace orv::app::shell {

namespace {

// The same numbering as LoginObservedState's curNetStatus; its third value, 2 for connecting,
// matches neither constant and so takes neither branch below.
constexpr std::int32_t kTunnelOnline = 1;
constexpr std::int32_t kTunnelOffline = 0;
constexpr std::int32_t kWrongPassword = -5;

// The message key explaining a tunnel error, or nullptr for a code that is
// not explained.
const char* MessageKeyOf(std::int32_t code) {
  // Several codes share one text: -13 and -1009 both give the certificate message. The null of the
  // default case is what keeps the caller from showing an alert.
  switch (code) {
    case kWrongPassword:
      return "LOGIN_MAIL_PASSWORD_ERROR_RELOGIN";
    case -13:
    case -14:
    case -17:
    case -1009:
      return "LOGIN_FAILLOG_ORVANTA_CERTIFICATE";
    case -18:
      return "LOGIN_FAILLOG_ORVANTA_OTHER_ERROR";
    case -31:
      return "LOGIN_FAILLOG_ORVANTA_OTHER_LOGIN";
    case -22:
      return "LOGIN_FAILLOG_ORVANTA_FROZEN";
    default:
      return nullptr;
  }
}

// Fallback for when no currentUser function is set. No user info at all gives nullopt, while a
// missing name or password inside it becomes an empty string.
std::optional<AppDelegate::UserInfo> SdkUser() {
  auto info = sdk::LoginAgent::getInstance()->getUserInfo();
  if (!info) return std::nullopt;
  return AppDelegate::UserInfo{info->userName.value_or(""), info->password.value_or("")};
}

}  // namespace

// Records the new state everywhere first, whatever it is, then branches: online may start the
// cookie renewal, offline may show an alert, and connecting stops after the recording.
void AppDelegate::onNetChangedWithOldStatus(uint32_t oldWord, uint32_t newWord, int32_t errCode) {
  // The words carry signed numbers: 0xFFFFFFFF reads as -1 here.
  const auto oldStatus = static_cast<std::int32_t>(oldWord);
  const auto newStatus = static_cast<std::int32_t>(newWord);
  ORV_NATIVE_LOG(ORVANTA_LOG_WARN, "====net status change from [%d] to [%d] errCode:%d", oldStatus, newStatus,
                 static_cast<int>(errCode));
  const auto flow = ports::loginFlow();
  flow->observedState()->setCurNetStatus(newStatus);
  flow->setCurNetStatusErrCode(errCode);
  Orvanta_API_SetNetStates(newWord);
  // Anything but online counts as down for the cookie keeper, connecting included.
  K7CookieManager::setTunnelOnline(newStatus == kTunnelOnline);
  if (newStatus == kTunnelOnline) {
    if (config_.nolvexITWebAppSSO() != 1) return;
    // Read now and captured by value, as is the user function, so the background task touches
    // neither this delegate nor the login flow.
    const std::string portalPassword = flow->getK7Pwd();
    auto user = currentUser ? currentUser : SdkUser;
    platform::BackgroundQueue::global().dispatch([user, portalPassword] {
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "onNetChangedWithOldStatus NolvexITWebAppSSO run");
      // The user is looked up when the task runs, not when the tunnel came online, so it may be
      // newer than the captured portal password. With no user, name and password are set to empty
      // strings.
      const auto info = user();
      K7CookieManager& keeper = K7CookieManager::getInstance();
      keeper.setUserName(info ? info->userName : std::string());
      keeper.setADPassword(info ? info->password : std::string());
      keeper.setK7Password(portalPassword);
      // Comes last because the keeper must already hold the name and both passwords when the
      // sign-on begins.
      keeper.ssoCallback(K7CookieManager::portal().loginUrl);
    });
    return;
  }
  if (newStatus != kTunnelOffline || flow->observedState()->isLoginFlow().get()) return;
  const char* key = MessageKeyOf(errCode);
  if (key == nullptr) return;
  if (errCode == kWrongPassword && config_.needSyncMDM() != 0) {
    // The automatic login tries the next stored sign-on password itself.
    const platform::Value info = flow->getITSSOInfo();
    const platform::Value& stored = info["ssoPassword"];
    // A missing or non-array list counts as 0 entries, so the test below fails and the alert is
    // shown.
    const std::size_t count = stored.type() == platform::Value::Type::kArray ? stored.count() : 0;
    // With 3 stored passwords, index 1 returns silently because another try is left; index 3 falls
    // through to the alert.
    if (flow->itSSOLoginIndex() < count) return;
  }
  ports::view()->showAlertWithButtons("COMMON_HINT", key, "COMMON_CONFIRM", {},
                                      [](int) { ports::notices()->quitToLogin(); });
}

// Stores the SSID for every change before acting on the status, so the threads started below find
// the new one.
void AppDelegate::reachabilityChangedApp(const platform::Notification& notification) {
  char object[32];
  std::snprintf(object, sizeof object, "%p", notification.object);
  ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "reachabilityChangedApp:%s", object);
  // A notification whose object yields no status is handled as not reachable.
  const int status = platform::Reachability::statusOfObject(notification.object).value_or(platform::NotReachable);
  // Binding the returned value to a const reference keeps it alive to the end of the function, so
  // ssid may refer into it.
  const platform::Value& info = fetchSSIDInfo();
  const platform::Value& ssid = info["SSID"];
  SetWifiSsid(ssid.type() == platform::Value::Type::kString ? ssid.asString() : std::string("..."));
  switch (status) {
    case platform::NotReachable:
      ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, " current net state is not Reach");
      // The SSID check is skipped while the background flag is 1.
      if (g_iBackGround.load() != 1) {
        ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "into Mdm_API_CreateCheckSsidThread");
        Mdm_API_CreateCheckSsidThread();
      }
      break;
    case platform::ReachableViaWWAN:
      ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "current net state is 3G ");
      Orvanta_API_CreateNetResumeReloginThread();
      break;
    // Takes every status other than the two above, not just the Wi-Fi one.
    default:
      ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "current net state is wifi");
      Orvanta_API_CreateNetResumeReloginThread();
      ports::notices()->checkNeedSendLogToGateway();
      break;
  }
}

// Asks the interfaces in order and stops at the first that gives a non-empty answer. Without an
// interface list, or when none answers, the result has no entries and the caller falls back to
// "...".
platform::Value AppDelegate::fetchSSIDInfo() {
  const platform::Value interfaces = platform::WifiInfo::supportedInterfaces();
  if (interfaces.type() != platform::Value::Type::kArray) return {};
  platform::Value info;
  for (const platform::Value& name : interfaces.asArray()) {
    if (name.type() != platform::Value::Type::kString) continue;
    info = platform::WifiInfo::copyCurrentNetworkInfo(name.asString());
    if (info.count() > 0) break;
  }
  return info;
}

// Does nothing unless a user is logged in and no logout is under way. Status 1 leads to a file
// clean-up and the login screen, 2 to a logout request, and other values to nothing.
void AppDelegate::checkUnifiedCountLoginStatus() {
  const auto flow = ports::loginFlow();
  if (!flow->observedState()->isLogin().get() || flow->isLogoutingDevice()) return;
  const auto info = currentUser ? currentUser() : SdkUser();
  const std::optional<std::string> name = info ? std::optional<std::string>(info->userName) : std::nullopt;
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "checkUnifiedCountLoginStatus:%s", name ? name->c_str() : "(null)");
  // The unifiedAccountStatus function, when set, replaces the SDK query; both get nullopt when
  // there is no user.
  const int status = unifiedAccountStatus ? unifiedAccountStatus(name)
                                          : sdk::LoginAgent::getInstance()->getUnifiedAccoutStatus(name);
  if (status == 1) {
    // The button handler captures this, so the delegate has to outlive the alert.
    ports::view()->showAlertWithButtons("COMMON_HINT", "UNIFIEDACCOUNT_ISLOGOUT", "COMMON_CONFIRM", {}, [this](int) {
      const auto view = ports::view();
      // An earlier hint is dismissed first, since hintView holds one handle and overwriting it
      // would leave the old hint with no way to close it.
      if (hintView != 0) view->dismissLockView(hintView);
      hintView = view->showLockView("ACCOUNT_LOGOUTING", true, 5.0);
      AdptBridge::calltag(kCleanAllFilesTag, {}, this,
                          [this](const platform::Notification& n) { cleanAccountBack(n); });
    });
  } else if (status == 2) {
    ports::view()->showAlertWithButtons("COMMON_HINT", "UNIFIEDACCOUNT_ISCHANGED", "COMMON_CONFIRM", {}, [this](int) {
      AdptBridge::calltag("mdm/IOSLogout", {}, this,
                          [this](const platform::Notification& n) { OrvantaLogoutCallBack(n); });
    });
  }
}

// Only the presence of "ret" in a dictionary reply counts; its value is not looked at, so 0 and 1
// both lead to the login screen.
void AppDelegate::cleanAccountBack(const platform::Notification& notification) {
  // Whatever the clean-up answered, the account is gone from this device's
  // point of view: back to the login screen.
  if (notification.userInfo.type() == platform::Value::Type::kDict && !notification.userInfo["ret"].isNull()) {
    const auto flow = ports::loginFlow();
    // The stored user name is emptied and saved before the login screen returns.
    flow->applyGatewayForKey(platform::Value(""), "userName");
    flow->saveSettings();
    platform::Application::sharedApplication().setApplicationIconBadgeNumber(0);
    if (hintView != 0) {
      ports::view()->dismissLockView(hintView);
      // Zero means no hint is up, so a later pass does not dismiss this handle a second time.
      hintView = 0;
    }
    ports::notices()->returnLoginViewController();
  }
  // Runs for every reply, with or without "ret", so the observer that calltag was given ends with
  // the first answer.
  platform::NotificationCenter::defaultCenter().removeObserver(this, kCleanAllFilesTag);
}

// The handler that calltag is given for the logout; the reply is ignored.
void AppDelegate::OrvantaLogoutCallBack(const platform::Notification&) {}

}  // namespace orv::app::shell
