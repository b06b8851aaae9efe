// The application delegate: the launch that brings every subsystem up in its
// fixed order, the automatic login and the first page, the launch options
// and the managed device id, launch URLs of other applications, push
// messages, and (declared here, written by their own work) the life cycle
// and network changes.
//
// The view layer is not built yet: every view the delegate keeps is an
// opaque handle of the view port (ports.h), and every call into a neighbour
// that is not built goes through its port.
//
// Owner: main. Every operation runs on main and every reply of the login
// flow arrives there. The keep-alive handler runs on main too and hands the
// engine's background location timer to a thread of its own. The SDK holds
// the delegate weakly (message and network-status delegate); the host owns
// it. The one exception to main: the managed device id is checked on
// whatever thread changed the user defaults.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/notice_names.h"
#include "app/shell/ports.h"
#include "mdm/safecheck/safecheck.h"
#include "platform/application.h"
#include "platform/notification_center.h"
#include "platform/value.h"
#include "sdk/facade/sdk_context.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/product/sdk_message.h"

namespace orv::app::shell {

class Config;

// The app's merged copy of the managed configuration.
inline constexpr const char* kManagedCopyKey = "Orvanta.configuration";
// URL entries of the process, launch options included; only while it is 0
// does a URL hand the calling application's credentials to the core.
extern std::atomic<std::int64_t> RunByThirdAppNum;
// Page paths of the root view.
inline constexpr const char* kPageWorkShop = "orvanta.workShop";
inline constexpr const char* kPageNotification = "orvanta.notification";
// (The flow number of every login navigation, kLoginFlowName, is in
// login_state.h.)
// The keep-alive interval of the background handler, in seconds.
inline constexpr double kKeepAliveSeconds = 600.0;
// Posted on termination for no receiver.
inline constexpr const char* kRefreshBadgeNotification = "refreshblage";
inline constexpr const char* kMsgRootViewWillAppearNotification = "msgRootView_viewWillAppear";
// The clean-up request of the unified-account logout, and the tag its reply
// is posted under.
inline constexpr const char* kCleanAllFilesTag = "mavlen/mavlen_cleanAllFiles";
// The user default the login settings write after reporting that every
// violation is cleared (NO: the report is still owed).
inline constexpr const char* kRestoreReportedKey = "MDM_API_RestoreIllegalActStateAndTimeForGateWaySuccess";

// 1 while the application is in the background, 0 after its return (0 at
// start); read by the reachability handling on main and by cores.
extern std::atomic<std::int32_t> g_iBackGround;
// The last Wi-Fi SSID seen, "..." when no network information was there;
// at most 127 bytes and terminated. Read and written under g_mtWifiSsid.
extern char g_acWifiSsid[128];
extern std::mutex g_mtWifiSsid;
// Copies `ssid` into g_acWifiSsid, cut to 127 bytes, under the lock.
void SetWifiSsid(std::string_view ssid);
std::string WifiSsid();

class AppDelegate : public platform::AppDelegate,
                    public sdk::SDKObject,
                    public sdk::SDKMessageHandlerDelegate,
                    public sdk::NetStatusChangeDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  using Handle = ports::View::Handle;

  explicit AppDelegate(const Config& config);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // ---- Properties, in declaration order ----
  Handle window = 0;
  Handle sideViewController = 0;
  Handle loginViewController = 0;
  // Alerts that exist now, by the running key; the alert class fills it.
  std::map<std::int32_t, Handle> g_createdAlertView;
  std::int32_t g_alertViewkey = 0;
  Handle orvantaMaskView = 0;
  // The account logout hint: the lock view showLockView gave.
  Handle hintView = 0;
  Handle loadAnimation = 0;
  bool isLoginingByUserNameAndSuffix = false;

  // ---- Launch ----
  // application:didFinishLaunchingWithOptions: (always YES).
  bool didFinishLaunchingWithOptions(platform::Application& app, const platform::Value& options) override;
  // The resources' "ca" folder added to the options, in listing order.
  std::shared_ptr<sdk::SDKContextOption> addCertFileWith(std::shared_ptr<sdk::SDKContextOption> option);
  void removeAppListFile();
  void setWebAppVpnNames();
  void getDataIsolationEn();
  void stopTheBeginAnimation();
  // The background keep-alive handler.
  void keepAliveHandler();

  // ---- Automatic login and the first page ----
  // Null `launch`: no launch dictionary.
  void dataInit(const platform::Value& launch);
  void gotoLogin();
  void gotoTreatyWithContent_flag(const std::string& content, bool registered);
  void loginGenPolicy();
  void onGetPolicy();
  void gotoPage(const std::optional<std::string>& page);
  void checkIntroducePage();

  // ---- Launch options and the managed device id (launch_url.cpp) ----
  // The launch dictionary of a "login" URL with a user name, else nullopt.
  std::optional<platform::Value> setOrvantaBylaunchOptions(const platform::Value& options);
  // Any thread: the one that changed the user defaults.
  void CheckAndSaveDeviceID(const platform::Notification* notification);

  // ---- Background and foreground (lifecycle.cpp) ----
  void applicationWillResignActive(platform::Application& app) override;
  void applicationDidReceiveMemoryWarning(platform::Application& app) override;
  void applicationDidEnterBackground(platform::Application& app) override;
  // The cover's image: the window's snapshot, blurred.
  void getMaskImage();
  void applicationWillEnterForeground(platform::Application& app) override;
  // The reply of the profile re-check sent on the return.
  void mdmConfigRecheckAnswered(const platform::Value& reply);
  void applicationDidBecomeActive(platform::Application& app) override;
  void applicationWillTerminate(platform::Application& app) override;
  void showGestureLockWhenRecivedCmd();

  // ---- Network, tunnel and unified-account changes (net_change.cpp) ----
  // Statuses and codes are the SDK's signed values carried in its words.
  void onNetChangedWithOldStatus(uint32_t oldStatus, uint32_t newStatus, int32_t errCode) override;
  void reachabilityChangedApp(const platform::Notification& notification);
  // The current network information of the first interface that has any;
  // null when none.
  static platform::Value fetchSSIDInfo();
  void checkUnifiedCountLoginStatus();
  void cleanAccountBack(const platform::Notification& notification);
  void OrvantaLogoutCallBack(const platform::Notification& notification);

  // ---- Launch URLs (launch_url.cpp) ----
  // Always YES. The URL dictionary rides in the user info of the
  // notifications posted.
  bool openURL(platform::Application& app, const std::string& url, const std::string& sourceApplication,
               const platform::Value& annotation) override;
  // Names lower-cased, values raw; nullopt without "?".
  static std::optional<platform::Value> AnalyzeThirdPartURL(std::string_view url);
  // "+" to blank, then UTF-8 percent escapes; nullopt when they do not decode.
  static std::optional<std::string> decodeFromPercentEscapeString(std::string_view text);
  // Every value decoded; an entry that does not decode is left out.
  static platform::Value dictionaryByDecodeValue(const platform::Value& dict);
  void gotoSafetyCheckByThirdApp();
  void thirdPartGoBack();

  // ---- Push messages (push.cpp) ----
  void didRegisterForRemoteNotificationsWithDeviceToken(platform::Application& app,
                                                        const std::vector<std::uint8_t>& token) override;
  void didFailToRegisterForRemoteNotificationsWithError(platform::Application& app, const std::string& error) override;
  void didReceiveRemoteNotification(platform::Application& app, const platform::Value& payload) override;
  void pushMessageOpenUrl(const platform::Value& openUrl);
  // nullopt: nil.
  void setNextMsg(const std::optional<std::string>& id);
  void handleMessage(sdk::SDKMessage* message) override;
  void refreshAppstore();

  // ---- What the launch made, for the host and its tests ----
  Handle rootViewController() const { return rootViewController_; }
  Handle sideMenu() const { return sideMenu_; }
  // The options handed to the SDK.
  std::shared_ptr<sdk::SDKContextOption> sdkOptions() const { return sdkOptions_; }
  // Whether the copy guard went in during this process.
  static bool copyGuardInstalled();

  // ---- Test hooks of the host ----
  // Called with each launch step's name as the step begins.
  std::function<void(std::string_view)> stepTrace;
  // What the keep-alive handler runs on its thread (default: the engine's
  // background location timer).
  std::function<void()> backgroundLocationTimer;
  // Drops every observer the delegate registered (host teardown).
  void stopObserving();
  // The engine's profile check started on each activation (default
  // MDM_API_CheckMDMConfig_Thread).
  std::function<std::uint32_t()> profileCheck = MDM_API_CheckMDMConfig_Thread;
  // The engine's foreground thread, handed the seconds spent in the
  // background (default MDM_IOS_StartThreadAppStoreSomethingDoAsBkgrdToFrgrd).
  std::function<std::uint32_t(const std::int64_t*)> foregroundThread;
  // The current user's name and login password (default: the SDK's
  // LoginAgent; nullopt when it has no user) and the unified-account
  // status of a name (default: LoginAgent's).
  struct UserInfo {
    std::string userName;
    std::string password;
  };
  std::function<std::optional<UserInfo>()> currentUser;
  std::function<int(const std::optional<std::string>&)> unifiedAccountStatus;

 private:
  void step(std::string_view name);
  void settingsAnswered(const platform::Value& launch, const platform::Value& data);
  void autoLoginAnswered(std::int64_t result, const platform::Value& data, const platform::Value& dict);
  void postStopBeginAnimation();
  // The calling application's credentials to the workspace core; true when
  // it kept them.
  bool handThirdPartInfo(const platform::Value& dict);
  // A caller's user name and password for the login screen to show (both
  // present), without signing in or storing anything; and that of the
  // launch's URL, once the login screen is up.
  void offerThirdPartAccount(const platform::Value& dict, const std::string& caller);
  void offerLaunchAccount();

  const Config& config_;
  Handle rootViewController_ = 0;
  Handle sideMenu_ = 0;
  std::shared_ptr<sdk::SDKContextOption> sdkOptions_;
  std::vector<platform::Registration> lifeObservers_;
  std::vector<platform::Registration> isolationObservers_;
  // Set on main, dropped on the thread whose change let the device id in.
  std::mutex deviceIdMu_;
  platform::Registration deviceIdObserver_;
  std::atomic<bool> deviceIdStored_{false};
  // The core encrypts the caller's password with the app key, which the
  // SDK's start makes: the launch options' caller information waits for it.
  bool coreStarted_ = false;
  std::optional<platform::Value> launchThirdPartInfo_;
  // The launch URL of a caller not listed for single sign-on, and the
  // caller, until the login screen shows them.
  std::optional<platform::Value> launchOffer_;
  std::string launchCaller_;
  // One per "safetyCheck" URL; all dropped together.
  std::vector<platform::Registration> safeCheckObservers_;
  // Main only: the wall time (seconds since 1970) of the last move to the
  // background, the seconds handed to the engine's foreground thread.
  std::int64_t backgroundSince_ = 0;
  std::int64_t ulInterval_ = 0;
};

}  // namespace orv::app::shell
