// The app shell's ports to its neighbours that are not built yet: the view
// layer, the root navigation, the app-store service, the gesture lock, the
// login flow, the UI kit's task queue, the message centre, the notice
// manager and the secure browser. Each port is an object
// the neighbour's issue binds with set(); until then the default answers as
// if the neighbour were absent and records every call, so the shell's
// decisions are tested through it.
//
// Owner: any thread calls; bind() and the records are guarded by one mutex
// per port. A bound object must be safe from the threads its port names.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/login_state.h"
#include "platform/value.h"

namespace orv::app::shell::ports {

// One call a default port received, and whether it came on main.
struct PortCall {
  std::string text;
  bool onMain = false;
  bool operator==(const PortCall&) const = default;
};

// The record every default port keeps.
class Recorder {
 public:
  void record(std::string text);
  std::vector<PortCall> calls() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<PortCall> calls_;
};

// View layer (main thread only): the blocking wait view and the app's alert.
class View {
 public:
  virtual ~View() = default;
  // The texts below (titles, messages, buttons, hints) are localisation
  // keys; the view layer shows their text.
  //
  // HintView initLockViewWithTitle:lock:timeOut: then show; returns the
  // lock view, which its user dismisses: two users share the lock-view
  // slot, and neither may take the other's view away.
  using Handle = std::uint64_t;
  virtual Handle showLockView(const std::string& title, bool lock, double timeOutSeconds);
  // HintView dissmissLockView of the lock view `hint` names (0: nothing).
  virtual void dismissLockView(Handle hint);
  // BaseAlertView with one (cancel) button, then show.
  virtual void showAlert(const std::string& title, const std::string& message, const std::string& button);
  // BaseAlertView with a cancel button (index 0) and further buttons (1, 2,
  // ...), then show; `pressed` runs on main with the index of the button the
  // user pressed. The default records the alert and keeps `pressed` for
  // pressAlertButton.
  using AlertPressed = std::function<void(int index)>;
  virtual void showAlertWithButtons(const std::string& title, const std::string& message, const std::string& cancel,
                                    const std::vector<std::string>& others, AlertPressed pressed);
  // The default's last alert pressed at `index` (tests); false when no
  // alert waits.
  bool pressAlertButton(int index);


  // Handle: an object of the view layer, opaque to the shell; 0 is nil.
  // The default hands out a new number for each object it is asked to make.
  // How a login navigation (flowName 99) is presented.
  enum class LoginMode { kLogin, kAgreement };

  // The background cover: laid on the key window in front of everything,
  // lifted off with its image cleared. Its image is a snapshot of the
  // window (the cover on it), blurred with `radius`, tinted with the clear
  // colour when `clearTint`, its saturation scaled by `saturation`.
  virtual void layMask(Handle window);
  virtual void setMaskBlurredSnapshot(Handle window, double radius, bool clearTint, double saturation);
  virtual void liftMask();

  // The interactive swipe-back transition for all screens (gesture type 1:
  // from the left edge only).
  virtual void enableSwipeBack(int gestureType);
  // RootViewController; its defaultPath.
  virtual Handle makeRootViewController();
  virtual void setDefaultPath(Handle root, const std::string& path);
  // The root's selectViewControllerByPath:animated: (the side menu's block).
  virtual void selectViewControllerByPath(Handle root, const std::string& path, bool animated);
  // TabMenuViewController with its selection block.
  virtual Handle makeSideMenu(std::function<void(const std::string&)> select);
  // BaseSideViewController over the root.
  virtual Handle makeSideContainer(Handle root);
  // The three links between container, side menu and root.
  virtual void linkSideMenu(Handle container, Handle menu, Handle root);
  // A window of the main screen's bounds, the container its root, made key
  // and visible.
  virtual Handle makeKeyAndVisibleWindow(Handle container);
  // HintViewCenter resignKeyWindow:.
  virtual void hintCenterResignKeyWindow(Handle window);
  // BeginAnimationView: made and started; ended with a completion. The
  // default ends at once.
  virtual Handle beginSplash();
  virtual void endSplash(Handle splash, std::function<void()> completion);
  // A new login screen at the root of a navigation of `flowName`, presented
  // on `container`; agreement mode sets isRegistered, content and
  // shouldHideLogin. Returns the login screen; the default presents at once.
  virtual Handle presentLogin(Handle container, LoginMode mode, int flowName, bool animated,
                              const std::string& content, bool isRegistered, std::function<void()> completion);
  // As presentLogin in login mode without animation, then the safety-check
  // screen pushed on it. Returns the login screen.
  virtual Handle presentSafetyCheck(Handle container, int flowName);
  // NoticeManager getTopViewController: the top-most controller shown (0:
  // none); whether it is a navigation of the login flow whose first screen
  // is a login screen; its dismissal (not animated, no completion).
  virtual Handle topViewController();
  virtual bool isLoginNavigation(Handle controller);
  virtual void dismissLoginNavigation(Handle navigation);
  // From the window's root down the presented controllers, the last one not
  // itself being presented: where the safety check is presented.
  virtual Handle topMostPresenter(Handle window);
  // NewPropertyIntroduceView showWithImagePaths:.
  virtual void showIntroducePages(const std::vector<std::string>& images);
  // validCopy of the text field and text view classes.
  virtual void installCopyGuard();

  Recorder& recorder() { return recorder_; }

 protected:
  Handle nextHandle() { return ++lastHandle_; }

 private:
  Recorder recorder_;
  std::atomic<Handle> lastHandle_{0};
  std::mutex alertMu_;
  AlertPressed lastAlert_;
};

// The root navigation (main thread only), reached through the side
// container's root view controller.
class RootNavigation {
 public:
  virtual ~RootNavigation() = default;
  // showWebAppByUrl:title:andCondition:priority: (a task of the UI kit's
  // queue with these condition bits and priority).
  virtual void showWebAppByUrl(View::Handle root, const std::string& url, const std::string& title, int condition,
                               int priority);
  // (Its setDefaultPath: is the view port's, which the launch uses too.)

  Recorder& recorder() { return recorder_; }

 private:
  Recorder recorder_;
};

// What the app-store service's model says of one app.
struct AppListModel {
  std::string appSize;
  bool isMDMInstall = false;
  // The app's identifier (e.g. "orvanta.terminal" for the device-management
  // page).
  std::string identifier;
  void setIdentifier(std::string id) { identifier = std::move(id); }
};

// App-store service: called from core threads, so a bound object answers
// from a thread-safe snapshot.
class AppStore {
 public:
  virtual ~AppStore() = default;
  // AppStoreManager getModelFromAppListByPackageName:; absent: no model.
  virtual std::optional<AppListModel> getModelFromAppListByPackageName(const std::string& identifier);
  // getAppTypeListAndCallBack: and getAppListAndCallBack: (null: no block);
  // the blocks come back on main. The default never answers.
  virtual void getAppTypeListAndCallBack(std::function<void()> done);
  virtual void getAppListAndCallBack(std::function<void()> done);
  // getAppStoreAndCallBack: (null: no block); the default never answers.
  virtual void getAppStoreAndCallBack(std::function<void()> done);
  // AppStoreManager checkViolationInfoHitMsg: refreshes the side menu's
  // violation badge; returns at once. The default records the call.
  virtual void checkViolationInfoHitMsg();
  // AppStoreManager onInstall: (the engine's whole install notice) and
  // onUninstallByPackageName: (the gateway accepted the uninstall). Main
  // thread; the defaults record the call.
  virtual void onInstall(const platform::Value& info);
  virtual void onUninstallByPackageName(const std::string& packageName);
  // The workspace home takes the item of this identifier away
  // ("appCenter_notification_removeItem" with a store record). Main thread;
  // the default records the call.
  virtual void removeItemForIdentifier(const std::string& identifier);

  Recorder& recorder() { return recorder_; }

 private:
  Recorder recorder_;
};

// Gesture lock of the settings and the SDK's user interface.
class GestureLock {
 public:
  virtual ~GestureLock() = default;
  // LockOrvantaAlert isExistGestureLockCode; absent: no code stored.
  virtual bool isExistGestureLockCode();
  // OrvantaGestureLockAgent disableGestureLock.
  virtual void disableGestureLock();
  // LockOrvantaAlert showAlerViewWithShowType: 3 start, 4 stop (the login
  // screens are up), 5 verify, 6 reset.
  virtual void showAlertWithShowType(int type);
  // LockOrvantaAlert checkLockByGateWayPolicy: the workspace lock the last
  // gateway policy asks for. Called on main.
  virtual void checkLockByGateWayPolicy();

  Recorder& recorder() { return recorder_; }

 private:
  Recorder recorder_;
};

// Login and enrolment flow: the shared LoginManager and LoginSetting, main
// thread only. Replies come back on main. The default answers as a device
// without the login service: no reply ever comes, nothing is valid, a
// setting answers its default; the flags it is given are kept.
class LoginFlow {
 public:
  using Reply = std::function<void(std::int64_t result, const platform::Value& data)>;
  using Result = std::function<void(std::int64_t result)>;
  using Page = std::function<void(const std::optional<std::string>& page)>;

  virtual ~LoginFlow() = default;
  // LoginManager's observed state (isLoginFlow, isLogin,
  // isInBeginAnimation, curNetStatus): read, set and observe the four
  // flags there. The default owns one.
  virtual std::shared_ptr<LoginObservedState> observedState();
  // LoginManager.
  virtual void setFirstLogin(bool on);
  virtual void setSrcPackageName(const std::string& name);
  virtual void setIsAutoLogin(bool on);
  virtual std::uint64_t itSSOLoginIndex();
  virtual platform::Value getITSSOInfo();
  virtual void setNextLoginUseITSSO(bool on);
  virtual bool needUpdateITSSOInfo();
  virtual void saveITSSOInfoByUserInfo(const platform::Value& info);
  virtual bool isIntarnetSSID(const platform::Value& ssid);
  virtual bool isAutoLoginValid(const platform::Value& launch);
  virtual void autoLoginWithDict(const platform::Value& dict, Reply reply);
  virtual void waitNavigationWithInfo(const platform::Value& info, Result reply);
  virtual void loginForwardPublicWithCallback(Page reply);
  virtual void setIsRunByThirdAppUpdate(bool on);
  virtual bool isRunByThirdAppUpdate();
  // LoginManager's own-version check (reply: ret and the update fields),
  // upgrade (reply: ret) and binding check (reply: ret and data, after the
  // service kept the factor data). Replies on main; the defaults record the
  // request and never answer.
  virtual void checkSelfVersionWithInfo(const platform::Value& info, Reply reply);
  virtual void updateWithInfo(const platform::Value& info, Result reply);
  virtual void checkBindWithInfo(const platform::Value& info, Reply reply);
  // LoginSetting.
  virtual void getGateWaySettingsWithCallback(Reply reply);
  virtual void applyGateway(const platform::Value& settings);
  virtual platform::Value getTheDefaultSettingInfo();
  virtual void saveGateWaySettingsWithInfo(const platform::Value& info, Reply reply);
  virtual platform::Value getSettingWithKey(const std::string& key, const platform::Value& defaultValue);
  virtual void getPolicyWithcallback(Result reply);
  virtual std::string getSafeCheckMode();
  // The safety check another application asked for, and its URL (nullopt:
  // nil).
  virtual bool thirdPartyCheck();
  virtual void setThirdPartyCheck(bool on);
  virtual std::optional<std::string> srcUrlScheme();
  virtual void setSrcUrlScheme(const std::optional<std::string>& url);
  // The tunnel's last error code as the SDK reported it (its status is
  // the observed state's curNetStatus).
  virtual void setCurNetStatusErrCode(std::int64_t code);
  // Whether the device's unregistration runs now (default NO).
  virtual bool isLogoutingDevice();
  // The portal password the login flow keeps (default empty).
  virtual std::string getK7Pwd();
  // LoginSetting applyGateway:forKey: and saveSettings.
  virtual void applyGatewayForKey(const platform::Value& value, const std::string& key);
  virtual void saveSettings();
  // The login service's state of the last login and binding the kit and
  // the login screens read; absent service: no offline login, no
  // certificate check, no photo, no factor data, registration type 0, no
  // registration dictionary, no asset-code switch (empty). Setters are kept.
  virtual bool offlinelogin();
  virtual std::int64_t chkcertEnable();
  virtual std::string icon();
  virtual void setIcon(const std::string& path);
  virtual std::optional<std::string> mailAddr();
  virtual std::vector<std::string> factorTypes();
  virtual std::vector<std::string> phoneNumbers();
  virtual std::int64_t registerType();
  virtual void setRegisterType(std::int64_t type);
  virtual platform::Value registerInfoFromBind();
  virtual std::string assetcodeEn();
  virtual void setIsBind(bool on);
  // The binding's registration requests. registerWithInfo and
  // bindLogoutWithInfo answer (ret, data); the asset-group load calls back
  // when it ends, whatever its outcome; checkbindaccede is not answered.
  // The default never answers.
  virtual void registerWithInfo(const platform::Value& info, Reply reply);
  virtual void getAssetGroupsWithInfo(const platform::Value& info, std::function<void()> done);
  virtual void bindLogoutWithInfo(const platform::Value& info, Reply reply);
  virtual void checkbindaccede();
  // The automatic registration's request (the default: none, null), the
  // rejected registration's values copied from a check-bind reply, and one
  // entry of the registration dictionary.
  virtual platform::Value getDefaultRegisterInfo();
  virtual void saveRegisterInfo(const platform::Value& checkBindReply);
  virtual void applyRegisterInfoFromBind(const platform::Value& value, const std::string& key);
  // YES turns the core's auto-login setting off; NO does nothing.
  virtual void setManualLoginForFailedByCheckBindResult(bool on);
  // The login screen's calls into the login service: the user's full name
  // and department forgotten, the previous attempt forgotten, the saved
  // user name (with "@" and the suffix), the manual login (its block gets
  // ret, data and a flag, on main), the data network type (0: none), the
  // single-sign-on password index. The default never answers a login and
  // reports no user name and no network.
  using LoginReply = std::function<void(std::int64_t ret, const platform::Value& data, bool flag)>;
  virtual void clearFullNameAndOrgName();
  virtual void clearLoginCache();
  virtual std::string getLoginUserName();
  virtual void loginWithInfo(const platform::Value& info, LoginReply reply);
  virtual std::int64_t getNetStatusType();
  virtual void setItSSOLoginIndex(std::uint64_t index);
  // LoginSetting setOrvantaStateWithInfo: ("1" the login screen is up).
  virtual void setOrvantaStateWithInfo(const std::string& state);

  Recorder& recorder() { return recorder_; }

 private:
  Recorder recorder_;
  std::mutex mu_;
  std::shared_ptr<LoginObservedState> observed_ = std::make_shared<LoginObservedState>();
  std::string icon_;
  std::int64_t registerType_ = 0;
  bool isRunByThirdAppUpdate_ = false;
  bool thirdPartyCheck_ = false;
  std::optional<std::string> srcUrlScheme_;
};

// Common UI kit: the deferred-task queue and the shared UI state.
class Kit {
 public:
  virtual ~Kit() = default;
  // TaskTodoManager shareManager.
  virtual void createTaskTodoManager();
  // TaskTodoManager runTask: with a ToDoTask without condition, kind or
  // priority whose block is `work`. The default records and runs nothing.
  virtual void runTask(std::function<void()> work);
  // pricacySetting dowloadMdmState: the profile download's progress ("1"
  // requested, "2" re-check sent; empty: none). Main thread. The default
  // keeps the text itself.
  virtual std::string dowloadMdmState();
  virtual void setDowloadMdmState(const std::string& state);
  Recorder& recorder() { return recorder_; }

 private:
  Recorder recorder_;
  std::mutex mu_;
  std::string dowloadMdmState_;
};

// Message centre: its manager.
class Messages {
 public:
  virtual ~Messages() = default;
  // MessageManager sharedManager.
  virtual void createMessageManager();
  // parseUrlScheme: and parseUrlOptions: of an open-URL text ("type;scheme"
  // then optionally "|" and options); nullopt: nil. The default answers nil.
  virtual std::optional<std::string> parseUrlScheme(const std::string& openUrl);
  virtual std::optional<std::string> parseUrlOptions(const std::string& openUrl);
  // MessageManager hiddenNotification (main thread; the default answers
  // NO) and markRead:readFlag:needUpload: of a fresh conversation record
  // holding these three values (main thread).
  virtual bool hiddenNotification();
  virtual void markRead(const std::string& corvixID, std::int64_t appID, std::int32_t msgNum, std::int32_t newCount,
                        bool upload);
  Recorder& recorder() { return recorder_; }

 private:
  Recorder recorder_;
};

// Notices and diagnostics.
class Notices {
 public:
  virtual ~Notices() = default;
  // InstallUncaughtExceptionHandler.
  virtual void installUncaughtExceptionHandler();
  // NoticeManager sharedManager setRootViewController:.
  virtual void setRootViewController(View::Handle container);
  // NoticeManager quitToLogin (the saved password and automatic login
  // cleared, the notice queue emptied, back to the login screen),
  // returnLoginViewController, and checkNeedSendLogToGateway (waiting log
  // archives sent when on Wi-Fi).
  virtual void quitToLogin();
  virtual void returnLoginViewController();
  virtual void checkNeedSendLogToGateway();
  // NoticeManager sendLogByAddressInfo: the log sending, with a dictionary
  // whose "mail" entry may name the address (or null). Main thread.
  virtual void sendLogByAddressInfo(const platform::Value& info);
  // NoticeManager uploadDeviceInfomation: the device information sent to
  // the gateway after a policy reply.
  virtual void uploadDeviceInfomation();
  // NoticeManager showWebAppByUrl:topTitle:sso: (a web app presented over
  // the top screen), sendFeedbackByAddressInfo: (the user's feedback sent
  // with the logs) and enterTheWorkSpaceToFlipFrame (the crash-upload
  // consent). Main thread; the defaults record the call.
  virtual void showWebAppByUrl(const std::string& url, const std::string& title, bool sso);
  virtual void sendFeedbackByAddressInfo(const platform::Value& info);
  virtual void enterTheWorkSpaceToFlipFrame();
  Recorder& recorder() { return recorder_; }

 private:
  Recorder recorder_;
};

// Secure browser.
class Browser {
 public:
  virtual ~Browser() = default;
  // SecBrowHttpProtocol setExceptionAddressList:defaultUseVPN: (YES: loaded
  // without the tunnel).
  virtual void setExceptionAddressList(const std::string& host, bool defaultUseVPN);
  // OrvantaWebView setAppName:.
  virtual void setAppName(const std::string& name);
  // SecBrowHttpProtocol registered with the URL loading system.
  virtual void registerProtocolClass();
  Recorder& recorder() { return recorder_; }

 private:
  Recorder recorder_;
};

// The bound objects (null: back to the default, whose record is kept).
void bindView(std::shared_ptr<View> view);
void bindRootNavigation(std::shared_ptr<RootNavigation> root);
void bindAppStore(std::shared_ptr<AppStore> store);
void bindGestureLock(std::shared_ptr<GestureLock> lock);
void bindLoginFlow(std::shared_ptr<LoginFlow> flow);
void bindKit(std::shared_ptr<Kit> kit);
void bindMessages(std::shared_ptr<Messages> messages);
void bindNotices(std::shared_ptr<Notices> notices);
void bindBrowser(std::shared_ptr<Browser> browser);
std::shared_ptr<View> view();
std::shared_ptr<RootNavigation> rootNavigation();
std::shared_ptr<LoginFlow> loginFlow();
std::shared_ptr<Kit> kit();
std::shared_ptr<Messages> messages();
std::shared_ptr<Notices> notices();
std::shared_ptr<Browser> browser();
std::shared_ptr<AppStore> appStore();
std::shared_ptr<GestureLock> gestureLock();
// Every port back to a fresh default (tests).
void resetAll();

}  // namespace orv::app::shell::ports
