// The one object of the user interface that listens to the cores' notices:
// it picks a reaction by the notice's "msgCode", acknowledges the engine's
// queued notices, shows the notice alert and sends the user back to the
// login screen.
//
// Owner: main. The manager is a runtime attachment, made by the first
// sharedManager() and destroyed with the runtime (each test starts fresh);
// its registrations live as long as it does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "platform/value.h"

namespace orv::app {

class LoginViewController;

class NoticeManager {
 public:
  // The manager of the installed runtime; the first call makes it.
  static NoticeManager& sharedManager();

  NoticeManager();
  ~NoticeManager();
  NoticeManager(const NoticeManager&) = delete;
  NoticeManager& operator=(const NoticeManager&) = delete;

  // Part of making the manager: the observers and the upload checks.
  void start();

  // The Wi-Fi deployment screen while it shows as a child of the top
  // screen; the notice's action and network name.
  std::shared_ptr<platform::ui::ViewController> wifi;
  std::string action;
  std::string ssid;
  // The root container the launch hands over (a view-port handle).
  std::uint64_t rootViewController = 0;
  void setRootViewController(std::uint64_t container) { rootViewController = container; }
  // Recipient of log mails.
  std::string mailAddress;

  // One notice ("msgCode" with the core's object as user info).
  void processMsgCode(const platform::Notification& notice);

  // Acknowledges the outstanding queued notice; nil or empty sends nothing.
  void setNextMsg(const std::optional<std::string>& msgId);
  // The notice alert: "COMMON_HINT" over `message`, one "COMMON_CONFIRM"
  // button; on it `callback`, then the acknowledgement for the two
  // location hints, else quitToLogin. A nil message shows nothing.
  void showAlertWithTitle(const std::optional<std::string>& message, const std::optional<std::string>& msgId,
                          std::function<void()> callback);
  // The login cache cleared, then the notice alert with no callback.
  void showErrAndQuit(const std::optional<std::string>& message, const std::optional<std::string>& msgId);
  // The top-most presented screen of the main window (null: no window).
  std::shared_ptr<platform::ui::ViewController> getTopViewController() const;
  // Presents the login screen unless one is already presented.
  void returnLoginViewController();
  // Password forgotten, automatic login off, the engine's queue emptied,
  // then the login screen.
  void quitToLogin();
  // The login screen the last return made (null when gone).
  std::shared_ptr<LoginViewController> loginViewController() const { return login_.lock(); }

  // The upload side: hooks the diagnostics fill in; until then each logs.
  static void setClearUploadFlagHook(std::function<void()> hook);
  // The crash upload a consent or a stored YES starts (on a background
  // queue).
  static void setCrashUploadHook(std::function<void()> hook);
  // The crash-upload consent: asked once when the configuration's
  // shouldUpLoadCrashLog is 1 and nothing is stored.
  void enterTheWorkSpaceToFlipFrame();
  // The check loop of pending feedback archives (a "sendLogToGateway"
  // thread: 10 s, then every 5 s on Wi-Fi, until none is left) and its
  // start on returns to the foreground from the third on.
  void checkNeedSendLogToGateway();
  void checkDialogWhenEnterForeground();
  // Feedback archive uploads (log_upload.h holds their state; none of these
  // needs the manager itself, so threads outliving it may call them).
  // 3 one is in flight, 2 no server or no file, 1 sent or no network.
  static int beginSendLogToGatewayWithPath(const std::string& path, bool byUser);
  static void checkDialogSendErrorByPath(const std::string& path);
  // Pending archives of the upload directory in name order (other entries
  // deleted, user-started ones skipped); nullopt when none.
  static std::optional<std::vector<std::string>> diaLogPaths();
  static std::optional<std::string> getLogLogserverByPath(const std::optional<std::string>& path);
  static void removeLogLogserverByPath(const std::optional<std::string>& path);
  // The crash archive built and, on Wi-Fi with consent, sent; failures
  // rebuild and re-send it at most three times per process.
  static void checkNeedSendCrashAndLogToGateway();
  static void beginSendCrashToGatewayByDict(const platform::Value& dict);
  // The device's resource figures to the MDM engine (device_info.h).
  void uploadDeviceInfomation();

  // Reactions, by family. Those of the app store and the workspace home:
  void mdm_install(const platform::Value& info);
  void mdm_uninstall(const platform::Value& info);
  void refreshapplist();
  void updatenum(const platform::Value& info);
  // The MDM compliance prompts, and the observer of the profile download's
  // reply (ignored).
  void InstallMdmConfigProcess(const platform::Notification& notice);
  void simProcess(const platform::Notification& notice);
  void checkOSVerProcess(const platform::Notification& notice);
  void breakProcess(const platform::Notification& notice);
  void ImportMdmPolicyProcess(const platform::Notification& notice);
  void mdm_getMdmConfig(const platform::Notification& reply);
  // Location services off: an alert whose first button opens the system's
  // settings; the notice is never acknowledged.
  void gpscheckProcess(const platform::Notification& notice);
  // Wi-Fi deployment: the screen (first deployment 1.5 s after the notice,
  // repair at once) or the update question; progress to the screen while
  // it is the top screen's last child, else the update's outcome as a
  // toast; "release" to the engine when the step is over.
  void gotoWifiViewController(const platform::Notification& notice);
  void pushToWifiController();
  void clearWifiViewController();
  void updateWifiState(const platform::Notification& notice);
  void wifiRepariingState(const platform::Notification& notice);
  // The reply of the update request: only ends its observation.
  void executeWifiActionCallBack(const platform::Notification& reply);
  // Login and connection (direct notices, never acknowledged).
  void bindProcess(const platform::Notification& notice);
  void onlineProcess(const platform::Notification& notice);
  void loginFailProcess(const platform::Notification& notice);
  void realofflineProcess(const platform::Notification& notice);
  void logoutProcess(const platform::Notification& notice);
  void netStateUpdate(const platform::Notification& notice);
  // Location and SSID: the consent question, the report of the answer to
  // the engine (the notice acknowledged at once) and the geo-fence alerts.
  void locationProcess(const platform::Notification& notice);
  void postLocationAccessAlert(const platform::Notification& notice);
  void setUlLocationStateWithDic(const platform::Value& dic, const platform::Notification& notice);
  void ssidProcess(const platform::Notification& notice);
  // Application lists: the warning, the forced alert of states 2, 8 and 11
  // (the list without back button, or leaving), and the error alerts.
  void safeapp(const platform::Notification& notice);
  void riskapp(const platform::Notification& notice);
  void safeappIsInstall(std::int64_t state, const platform::Value& items);
  void riskappIsUninstall(std::int64_t state, const platform::Value& items);
  // Password and wipe: the button asks the engine to end the process.
  void WipeDevice(const platform::Notification& notice);
  void password(const platform::Notification& notice);

  // Web apps (webapp_presenter.cpp): one at a time in the secure browser's
  // screen; offline only the alert. A request while one is open closes it
  // and is shown from its close callback (one stored request, the newest).
  void showWebAppByUrl(const std::optional<std::string>& url, const std::string& title, bool sso);
  void webAppDidFinishClose(long type);
  // A presentation of a web app is in progress (any thread).
  static bool staticWebAppIsPresenting();

  // Logs and feedback (log_sending.cpp): the feedback form when the
  // configuration sends diagnostics to the gateway, else the options sheet
  // (mail or another app) and the feedback mail.
  void sendLogByAddressInfo(const platform::Value& info);
  void sendFeedbackByAddressInfo(const platform::Value& info);

 private:
  // Whether a login navigation is presented on the main window's chain.
  bool loginNavigationPresented() const;

  platform::Registration msgCodeReg_;
  platform::Registration foregroundReg_;
  std::weak_ptr<LoginViewController> login_;
};

// The main window: the first visible window of the normal level (null:
// none).
std::shared_ptr<platform::ui::Window> noticeMainWindow();

}  // namespace orv::app
