// Default ports: record and answer as if the neighbour were absent.
#include "app/shell/ports.h"

#include <cstdio>

#include "platform/main_queue.h"

namespace orv::app::shell::ports {

// Notes the call's text and whether it came from the main thread. The thread is asked for before
// the lock is taken, and entries stand in the order in which callers got the lock.
void Recorder::record(std::string text) {
  const bool onMain = platform::MainQueue::shared().isMainThread();
  std::lock_guard lk(mu_);
  calls_.push_back({std::move(text), onMain});
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<PortCall> Recorder::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

void Recorder::clear() {
  std::lock_guard lk(mu_);
  calls_.clear();
}

// Hands out a new handle but shows nothing and starts no timer. The time-out is cut to whole
// seconds in the text: 5.0 gives "timeOut=5" and 2.9 gives "timeOut=2".
View::Handle View::showLockView(const std::string& title, bool lock, double timeOutSeconds) {
  const Handle h = nextHandle();
  recorder_.record("showLockView " + title + " lock=" + (lock ? "1" : "0") + " timeOut=" +
                   std::to_string(static_cast<int>(timeOutSeconds)) + " hint=" + std::to_string(h));
  return h;
}

// The handle is not compared with those handed out, so dismissing an unknown one or the same one
// twice is simply recorded again.
void View::dismissLockView(Handle hint) { recorder_.record("dismissLockView " + std::to_string(hint)); }

// Takes no handler and leaves lastAlert_ alone, so a press after this alert still answers the last
// alert that had buttons.
void View::showAlert(const std::string& title, const std::string& message, const std::string& button) {
  recorder_.record("showAlert " + title + " " + message + " " + button);
}

namespace {
std::string H(View::Handle h) { return std::to_string(h); }
std::string B(bool on) { return on ? "1" : "0"; }
}  // namespace

// Records the alert under the same word as showAlert, with extra buttons added at the end, and
// keeps the handler for pressAlertButton. One handler is kept at a time: a second alert replaces
// the first one's, which then never runs.
void View::showAlertWithButtons(const std::string& title, const std::string& message, const std::string& cancel,
                                const std::vector<std::string>& others, AlertPressed pressed) {
  std::string text = "showAlert " + title + " " + message + " " + cancel;
  for (const auto& o : others) text += " " + o;
  recorder_.record(std::move(text));
  // Taken after record has returned, so alertMu_ and the recorder's lock are not held together.
  std::lock_guard lk(alertMu_);
  lastAlert_ = std::move(pressed);
}

// Plays the user's press on the last alert with buttons. Returns false when no handler is waiting.
// The index is passed on unchecked, so the caller must choose one the handler understands.
bool View::pressAlertButton(int index) {
  AlertPressed pressed;
  {
    std::lock_guard lk(alertMu_);
    // Taken out under the lock but called after it is released: a handler may show another alert,
    // which locks alertMu_ again, and a std::mutex cannot be locked twice by one thread.
    pressed = std::move(lastAlert_);
    // A moved-from std::function has an unspecified content; clearing it makes sure a second press
    // finds nothing and returns false.
    lastAlert_ = nullptr;
  }
  if (!pressed) return false;
  pressed(index);
  return true;
}

void View::layMask(Handle window) { recorder_.record("layMask " + std::to_string(window)); }

// Numbers are written with one decimal, so a radius of 20 reads "radius=20.0". snprintf bounds the
// text to the 128-byte buffer, cutting a longer one.
void View::setMaskBlurredSnapshot(Handle window, double radius, bool clearTint, double saturation) {
  char text[128];
  // The handle is cast to match %llu exactly, whatever integer type Handle is.
  std::snprintf(text, sizeof text, "setMaskBlurredSnapshot %llu radius=%.1f tint=%s saturation=%.1f",
                static_cast<unsigned long long>(window), radius, clearTint ? "clear" : "none", saturation);
  recorder_.record(text);
}

void View::liftMask() { recorder_.record("liftMask"); }

void View::enableSwipeBack(int gestureType) { recorder_.record("enableSwipeBack " + std::to_string(gestureType)); }

// The make functions of this port follow one pattern: take a new handle, record it, return it. No
// screen stands behind the handle, but later entries name it, so a sequence of calls can be
// followed by number.
View::Handle View::makeRootViewController() {
  const Handle h = nextHandle();
  recorder_.record("makeRootViewController " + H(h));
  return h;
}

void View::setDefaultPath(Handle root, const std::string& path) {
  recorder_.record("setDefaultPath " + H(root) + " " + path);
}

void View::selectViewControllerByPath(Handle root, const std::string& path, bool animated) {
  recorder_.record("selectViewControllerByPath " + H(root) + " " + path + " animated=" + B(animated));
}

// The select function is not kept, so no menu choice ever reaches it; the entry tells only whether
// one was given, as "block" or "noblock".
View::Handle View::makeSideMenu(std::function<void(const std::string&)> select) {
  const Handle h = nextHandle();
  recorder_.record("makeSideMenu " + H(h) + (select ? " block" : " noblock"));
  return h;
}

View::Handle View::makeSideContainer(Handle root) {
  const Handle h = nextHandle();
  recorder_.record("makeSideContainer " + H(h) + " root=" + H(root));
  return h;
}

void View::linkSideMenu(Handle container, Handle menu, Handle root) {
  recorder_.record("linkSideMenu " + H(container) + " " + H(menu) + " " + H(root));
}

View::Handle View::makeKeyAndVisibleWindow(Handle container) {
  const Handle h = nextHandle();
  // The number after "root=" is the container's handle here, whereas in makeSideContainer it is
  // the root controller's.
  recorder_.record("makeKeyAndVisibleWindow " + H(h) + " root=" + H(container));
  return h;
}

void View::hintCenterResignKeyWindow(Handle window) { recorder_.record("hintCenterResignKeyWindow " + H(window)); }

View::Handle View::beginSplash() {
  const Handle h = nextHandle();
  recorder_.record("beginSplash " + H(h));
  return h;
}

// The completion runs at once, on the calling thread and before this returns, so a start-up
// sequence that waits for the splash goes on without an animation. An empty one is skipped.
void View::endSplash(Handle splash, std::function<void()> completion) {
  recorder_.record("endSplash " + H(splash));
  if (completion) completion();
}

// The registered flag and the content are recorded in agreement mode only; in login mode they are
// left out of the text. For example, flow 99 without animation gives "presentLogin login on=4
// flow=99 animated=0" for container 4.
View::Handle View::presentLogin(Handle container, LoginMode mode, int flowName, bool animated,
                                const std::string& content, bool isRegistered, std::function<void()> completion) {
  const Handle h = nextHandle();
  recorder_.record(std::string("presentLogin ") + (mode == LoginMode::kAgreement ? "agreement" : "login") + " on=" +
                   H(container) + " flow=" + std::to_string(flowName) + " animated=" + B(animated) +
                   (mode == LoginMode::kAgreement ? " registered=" + B(isRegistered) + " content=" + content : ""));
  // Called before the handle is returned, so a completion cannot count on the caller having stored
  // it yet.
  if (completion) completion();
  return h;
}

View::Handle View::presentSafetyCheck(Handle container, int flowName) {
  const Handle h = nextHandle();
  recorder_.record("presentSafetyCheck on=" + H(container) + " flow=" + std::to_string(flowName));
  return h;
}

void View::showIntroducePages(const std::vector<std::string>& images) {
  std::string text = "showIntroducePages";
  for (const auto& i : images) text += " " + i;
  recorder_.record(text);
}

void View::installCopyGuard() { recorder_.record("installCopyGuard"); }

// Always 0, so a caller has to cope with there being no top controller.
View::Handle View::topViewController() {
  recorder_.record("topViewController");
  return 0;
}

bool View::isLoginNavigation(Handle controller) {
  recorder_.record("isLoginNavigation " + H(controller));
  return false;
}

void View::dismissLoginNavigation(Handle navigation) { recorder_.record("dismissLoginNavigation " + H(navigation)); }

// Answers the window it was given, as if nothing were presented above it.
View::Handle View::topMostPresenter(Handle window) {
  recorder_.record("topMostPresenter " + H(window));
  return window;
}

void RootNavigation::showWebAppByUrl(View::Handle root, const std::string& url, const std::string& title,
                                     int condition, int priority) {
  recorder_.record("showWebAppByUrl " + H(root) + " " + url + " " + title + " " + std::to_string(condition) + " " +
                   std::to_string(priority));
}

// Not recorded, and not a stand-alone answer like the others: callers share this object, so flags
// set through it are kept and its observers are told, even in the default port.
std::shared_ptr<LoginObservedState> LoginFlow::observedState() { return observed_; }
void LoginFlow::setCurNetStatusErrCode(std::int64_t code) {
  recorder_.record("setCurNetStatusErrCode " + std::to_string(code));
}
// Answers with a fixed value and no entry, as do offlinelogin, chkcertEnable, mailAddr and a few
// others below; a missing entry for them does not mean that they were not called.
bool LoginFlow::isLogoutingDevice() { return false; }
std::string LoginFlow::getK7Pwd() {
  recorder_.record("getK7Pwd");
  return {};
}
void LoginFlow::applyGatewayForKey(const platform::Value& value, const std::string& key) {
  recorder_.record("applyGatewayForKey " + value.description() + " " + key);
}
void LoginFlow::saveSettings() { recorder_.record("saveSettings"); }
void LoginFlow::setFirstLogin(bool on) { recorder_.record("setFirstLogin " + B(on)); }
void LoginFlow::setSrcPackageName(const std::string& name) { recorder_.record("setSrcPackageName " + name); }
void LoginFlow::setIsAutoLogin(bool on) { recorder_.record("setIsAutoLogin " + B(on)); }
// Together with the empty getITSSOInfo below, this lets a wrong-password error reach its alert:
// the delegate compares index 0 with a count of 0, and 0 < 0 is false.
std::uint64_t LoginFlow::itSSOLoginIndex() {
  recorder_.record("itSSOLoginIndex");
  return 0;
}
platform::Value LoginFlow::getITSSOInfo() {
  recorder_.record("getITSSOInfo");
  return {};
}
void LoginFlow::setNextLoginUseITSSO(bool on) { recorder_.record("setNextLoginUseITSSO " + B(on)); }
bool LoginFlow::needUpdateITSSOInfo() {
  recorder_.record("needUpdateITSSOInfo");
  return false;
}
void LoginFlow::saveITSSOInfoByUserInfo(const platform::Value& info) {
  recorder_.record("saveITSSOInfoByUserInfo " + info.description());
}
bool LoginFlow::isIntarnetSSID(const platform::Value&) {
  recorder_.record("isIntarnetSSID");
  return false;
}
bool LoginFlow::isAutoLoginValid(const platform::Value&) {
  recorder_.record("isAutoLoginValid");
  return false;
}
// The reply is unnamed and never called, as in the other methods here that take a Reply, Result or
// Page: code that waits for the answer does not go on until a real flow is bound.
void LoginFlow::autoLoginWithDict(const platform::Value& dict, Reply) {
  recorder_.record("autoLoginWithDict " + dict.description());
}
void LoginFlow::waitNavigationWithInfo(const platform::Value&, Result) { recorder_.record("waitNavigationWithInfo"); }
void LoginFlow::loginForwardPublicWithCallback(Page) { recorder_.record("loginForwardPublicWithCallback"); }
bool LoginFlow::offlinelogin() { return false; }
std::int64_t LoginFlow::chkcertEnable() { return 0; }
std::string LoginFlow::icon() {
  std::lock_guard lk(mu_);
  return icon_;
}
// Recorded first, then stored under mu_, so the entry can be seen shortly before icon() returns
// the new path. The other setters that keep their value work in the same order.
void LoginFlow::setIcon(const std::string& path) {
  recorder_.record("setIcon " + path);
  std::lock_guard lk(mu_);
  icon_ = path;
}
std::optional<std::string> LoginFlow::mailAddr() { return std::nullopt; }
std::vector<std::string> LoginFlow::factorTypes() { return {}; }
std::vector<std::string> LoginFlow::phoneNumbers() { return {}; }
// Gives back what setRegisterType last stored; reading it leaves no entry.
std::int64_t LoginFlow::registerType() {
  std::lock_guard lk(mu_);
  return registerType_;
}
void LoginFlow::setRegisterType(std::int64_t type) {
  recorder_.record("setRegisterType " + std::to_string(type));
  std::lock_guard lk(mu_);
  registerType_ = type;
}
platform::Value LoginFlow::registerInfoFromBind() { return {}; }
std::string LoginFlow::assetcodeEn() { return {}; }
void LoginFlow::setIsBind(bool on) { recorder_.record("setIsBind " + B(on)); }
void LoginFlow::registerWithInfo(const platform::Value& info, Reply) {
  recorder_.record("registerWithInfo " + info.description());
}
void LoginFlow::getAssetGroupsWithInfo(const platform::Value& info, std::function<void()>) {
  recorder_.record("getAssetGroupsWithInfo " + info.description());
}
void LoginFlow::bindLogoutWithInfo(const platform::Value& info, Reply) {
  recorder_.record("bindLogoutWithInfo " + info.description());
}
void LoginFlow::checkbindaccede() { recorder_.record("checkbindaccede"); }
platform::Value LoginFlow::getDefaultRegisterInfo() {
  recorder_.record("getDefaultRegisterInfo");
  return {};
}
void LoginFlow::saveRegisterInfo(const platform::Value& checkBindReply) {
  recorder_.record("saveRegisterInfo " + checkBindReply.description());
}
void LoginFlow::applyRegisterInfoFromBind(const platform::Value& value, const std::string& key) {
  recorder_.record("applyRegisterInfoFromBind " + value.description() + " " + key);
}
void LoginFlow::setManualLoginForFailedByCheckBindResult(bool on) {
  recorder_.record("setManualLoginForFailedByCheckBindResult " + B(on));
}
void LoginFlow::clearFullNameAndOrgName() { recorder_.record("clearFullNameAndOrgName"); }
void LoginFlow::clearLoginCache() { recorder_.record("clearLoginCache"); }
std::string LoginFlow::getLoginUserName() {
  recorder_.record("getLoginUserName");
  return {};
}
void LoginFlow::loginWithInfo(const platform::Value& info, LoginReply) {
  recorder_.record("loginWithInfo " + info.description());
}
std::int64_t LoginFlow::getNetStatusType() {
  recorder_.record("getNetStatusType");
  return 0;
}
void LoginFlow::setOrvantaStateWithInfo(const std::string& state) {
  recorder_.record("setOrvantaStateWithInfo " + state);
}
// Only recorded: itSSOLoginIndex goes on answering 0 after this.
void LoginFlow::setItSSOLoginIndex(std::uint64_t index) {
  recorder_.record("setItSSOLoginIndex " + std::to_string(index));
}
// Unlike most of the setters in this port, this one keeps its value, and isRunByThirdAppUpdate
// returns it.
void LoginFlow::setIsRunByThirdAppUpdate(bool on) {
  recorder_.record("setIsRunByThirdAppUpdate " + B(on));
  std::lock_guard lk(mu_);
  isRunByThirdAppUpdate_ = on;
}
bool LoginFlow::isRunByThirdAppUpdate() {
  std::lock_guard lk(mu_);
  return isRunByThirdAppUpdate_;
}
void LoginFlow::checkSelfVersionWithInfo(const platform::Value& info, Reply) {
  recorder_.record("checkSelfVersionWithInfo " + info.description());
}
void LoginFlow::updateWithInfo(const platform::Value& info, Result) {
  recorder_.record("updateWithInfo " + info.description());
}
void LoginFlow::checkBindWithInfo(const platform::Value& info, Reply) {
  recorder_.record("checkBindWithInfo " + info.description());
}
bool LoginFlow::thirdPartyCheck() {
  std::lock_guard lk(mu_);
  return thirdPartyCheck_;
}
void LoginFlow::setThirdPartyCheck(bool on) {
  recorder_.record("setThirdPartyCheck " + B(on));
  std::lock_guard lk(mu_);
  thirdPartyCheck_ = on;
}
// Returned as a copy made under the lock, so a concurrent setSrcUrlScheme cannot change the text
// under the reader.
std::optional<std::string> LoginFlow::srcUrlScheme() {
  std::lock_guard lk(mu_);
  return srcUrlScheme_;
}
// nullopt clears the stored address and is recorded as "nil", the same text that a string "nil"
// would give.
void LoginFlow::setSrcUrlScheme(const std::optional<std::string>& url) {
  recorder_.record("setSrcUrlScheme " + url.value_or("nil"));
  std::lock_guard lk(mu_);
  srcUrlScheme_ = url;
}
void LoginFlow::getGateWaySettingsWithCallback(Reply) { recorder_.record("getGateWaySettingsWithCallback"); }
void LoginFlow::applyGateway(const platform::Value& settings) {
  recorder_.record("applyGateway " + settings.description());
}
platform::Value LoginFlow::getTheDefaultSettingInfo() {
  recorder_.record("getTheDefaultSettingInfo");
  return {};
}
void LoginFlow::saveGateWaySettingsWithInfo(const platform::Value& info, Reply) {
  recorder_.record("saveGateWaySettingsWithInfo " + info.description());
}
// Hands the caller's default back, as if the key had never been set.
platform::Value LoginFlow::getSettingWithKey(const std::string& key, const platform::Value& defaultValue) {
  recorder_.record("getSettingWithKey " + key);
  return defaultValue;
}
void LoginFlow::getPolicyWithcallback(Result) { recorder_.record("getPolicyWithcallback"); }
std::string LoginFlow::getSafeCheckMode() {
  recorder_.record("getSafeCheckMode");
  return {};
}

void Kit::createTaskTodoManager() { recorder_.record("createTaskTodoManager"); }
// The work is dropped, not run or queued, so nothing that depends on its effects may be expected
// with the default port.
void Kit::runTask(std::function<void()> /*work*/) { recorder_.record("runTask"); }
// Reading is recorded as well as writing, so the entries show both; the value is the one last
// given to setDowloadMdmState.
std::string Kit::dowloadMdmState() {
  recorder_.record("dowloadMdmState");
  std::lock_guard lk(mu_);
  return dowloadMdmState_;
}
void Kit::setDowloadMdmState(const std::string& state) {
  recorder_.record("setDowloadMdmState " + state);
  std::lock_guard lk(mu_);
  dowloadMdmState_ = state;
}
void Messages::createMessageManager() { recorder_.record("createMessageManager"); }
// nullopt means that the address holds no scheme for the caller to act on; parseUrlOptions answers
// in the same way.
std::optional<std::string> Messages::parseUrlScheme(const std::string& openUrl) {
  recorder_.record("parseUrlScheme " + openUrl);
  return std::nullopt;
}
std::optional<std::string> Messages::parseUrlOptions(const std::string& openUrl) {
  recorder_.record("parseUrlOptions " + openUrl);
  return std::nullopt;
}
bool Messages::hiddenNotification() {
  recorder_.record("hiddenNotification");
  return false;
}
// The fields follow the parameter order, with upload as 1 or 0: ID "a", application 12, number 3,
// new count 0 and upload true give "markRead a 12 3 0 1".
void Messages::markRead(const std::string& corvixID, std::int64_t appID, std::int32_t msgNum, std::int32_t newCount,
                        bool upload) {
  recorder_.record("markRead " + corvixID + " " + std::to_string(appID) + " " + std::to_string(msgNum) + " " +
                   std::to_string(newCount) + " " + (upload ? "1" : "0"));
}
void Notices::installUncaughtExceptionHandler() { recorder_.record("installUncaughtExceptionHandler"); }
void Notices::setRootViewController(View::Handle container) { recorder_.record("setRootViewController " + H(container)); }
void Notices::quitToLogin() { recorder_.record("quitToLogin"); }
void Notices::returnLoginViewController() { recorder_.record("returnLoginViewController"); }
void Notices::sendLogByAddressInfo(const platform::Value& info) {
  recorder_.record("sendLogByAddressInfo " + info.description());
}
void Notices::checkNeedSendLogToGateway() { recorder_.record("checkNeedSendLogToGateway"); }
void Notices::uploadDeviceInfomation() { recorder_.record("uploadDeviceInfomation"); }
// Starts with the same word as RootNavigation's entry but has other fields: address, title and the
// sso flag, with no root handle, condition or priority.
void Notices::showWebAppByUrl(const std::string& url, const std::string& title, bool sso) {
  recorder_.record("showWebAppByUrl " + url + " " + title + " " + B(sso));
}
void Notices::sendFeedbackByAddressInfo(const platform::Value& info) {
  recorder_.record("sendFeedbackByAddressInfo " + info.description());
}
void Notices::enterTheWorkSpaceToFlipFrame() { recorder_.record("enterTheWorkSpaceToFlipFrame"); }
void Browser::registerProtocolClass() { recorder_.record("registerProtocolClass"); }
void Browser::setExceptionAddressList(const std::string& host, bool defaultUseVPN) {
  recorder_.record("setExceptionAddressList " + host + " " + B(defaultUseVPN));
}
void Browser::setAppName(const std::string& name) { recorder_.record("setAppName " + name); }

// No application is ever found, so callers take their path for an identifier that is not in the
// list.
std::optional<AppListModel> AppStore::getModelFromAppListByPackageName(const std::string& identifier) {
  recorder_.record("getModelFromAppListByPackageName " + identifier);
  return std::nullopt;
}

// The callback is neither called nor mentioned in the entry, unlike in the two methods below.
void AppStore::getAppTypeListAndCallBack(std::function<void()>) { recorder_.record("getAppTypeListAndCallBack"); }
// The callback is not called; the entry only tells whether one was given, as "block" or "nil".
// getAppStoreAndCallBack does the same.
void AppStore::getAppListAndCallBack(std::function<void()> done) {
  recorder_.record(std::string("getAppListAndCallBack") + (done ? " block" : " nil"));
}
void AppStore::getAppStoreAndCallBack(std::function<void()> done) {
  recorder_.record(std::string("getAppStoreAndCallBack") + (done ? " block" : " nil"));
}
void AppStore::checkViolationInfoHitMsg() { recorder_.record("checkViolationInfoHitMsg"); }
void AppStore::onInstall(const platform::Value& info) { recorder_.record("onInstall " + info.description()); }
void AppStore::onUninstallByPackageName(const std::string& packageName) {
  recorder_.record("onUninstallByPackageName " + packageName);
}
void AppStore::removeItemForIdentifier(const std::string& identifier) {
  recorder_.record("removeItemForIdentifier " + identifier);
}

// Answers that no lock code exists, whatever was asked of the lock before.
bool GestureLock::isExistGestureLockCode() {
  recorder_.record("isExistGestureLockCode");
  return false;
}

void GestureLock::disableGestureLock() { recorder_.record("disableGestureLock"); }
void GestureLock::checkLockByGateWayPolicy() { recorder_.record("checkLockByGateWayPolicy"); }

// The login stack's dismissal shows up as two entries, type 6 and then type 3; its appearance as
// one, type 4.
void GestureLock::showAlertWithShowType(int type) { recorder_.record("showAlertWithShowType " + std::to_string(type)); }

namespace {

// Holds one port: the object bound from outside, if there is one, and a default that is built with
// the slot. Because the default is there from the start, get never returns null and callers can
// use the result without a test.
template <typename T>
struct Slot {
  std::mutex mu;
  std::shared_ptr<T> bound;
  std::shared_ptr<T> fallback = std::make_shared<T>();

  // Returns a shared owner, so an object in use stays alive for its caller even when another
  // thread binds a new one meanwhile. The caller must look the port up again to see the new one.
  std::shared_ptr<T> get() {
    std::lock_guard lk(mu);
    return bound ? bound : fallback;
  }
  // A null object brings the default back, with the entries it had recorded before. The replaced
  // object may be destroyed here while mu is held, so its destructor must not look up this same
  // port.
  void set(std::shared_ptr<T> object) {
    std::lock_guard lk(mu);
    bound = std::move(object);
  }
  // Makes a new default too, because the old one carries recorded calls and stored values. A
  // caller that still holds the old default goes on writing to that one, not to the new one.
  void reset() {
    std::lock_guard lk(mu);
    bound.reset();
    fallback = std::make_shared<T>();
  }
};

// Each slot is a local static, built on first use, so a port can be bound or looked up even while
// other files' globals are being initialised. The language makes that first use thread-safe.
Slot<View>& ViewSlot() {
  static Slot<View> slot;
  return slot;
}
Slot<RootNavigation>& RootSlot() {
  static Slot<RootNavigation> slot;
  return slot;
}
Slot<AppStore>& StoreSlot() {
  static Slot<AppStore> slot;
  return slot;
}
Slot<GestureLock>& LockSlot() {
  static Slot<GestureLock> slot;
  return slot;
}

Slot<LoginFlow>& FlowSlot() {
  static Slot<LoginFlow> slot;
  return slot;
}
Slot<Kit>& KitSlot() {
  static Slot<Kit> slot;
  return slot;
}
Slot<Messages>& MessagesSlot() {
  static Slot<Messages> slot;
  return slot;
}
Slot<Notices>& NoticesSlot() {
  static Slot<Notices> slot;
  return slot;
}
Slot<Browser>& BrowserSlot() {
  static Slot<Browser> slot;
  return slot;
}

}  // namespace

// The slot shares ownership of what is bound here and keeps it until the next bind or resetAll.
// The other bind functions work alike.
void bindLoginFlow(std::shared_ptr<LoginFlow> flow) { FlowSlot().set(std::move(flow)); }
void bindKit(std::shared_ptr<Kit> kit) { KitSlot().set(std::move(kit)); }
void bindMessages(std::shared_ptr<Messages> messages) { MessagesSlot().set(std::move(messages)); }
void bindNotices(std::shared_ptr<Notices> notices) { NoticesSlot().set(std::move(notices)); }
void bindBrowser(std::shared_ptr<Browser> browser) { BrowserSlot().set(std::move(browser)); }
// Locks the slot and copies a shared_ptr on each call. Looking the port up at each use, as the
// alert handlers do, picks up a later bind; a stored result does not.
std::shared_ptr<LoginFlow> loginFlow() { return FlowSlot().get(); }
std::shared_ptr<Kit> kit() { return KitSlot().get(); }
std::shared_ptr<Messages> messages() { return MessagesSlot().get(); }
std::shared_ptr<Notices> notices() { return NoticesSlot().get(); }
std::shared_ptr<Browser> browser() { return BrowserSlot().get(); }

void bindView(std::shared_ptr<View> view) { ViewSlot().set(std::move(view)); }
void bindRootNavigation(std::shared_ptr<RootNavigation> root) { RootSlot().set(std::move(root)); }
std::shared_ptr<RootNavigation> rootNavigation() { return RootSlot().get(); }
void bindAppStore(std::shared_ptr<AppStore> store) { StoreSlot().set(std::move(store)); }
void bindGestureLock(std::shared_ptr<GestureLock> lock) { LockSlot().set(std::move(lock)); }
std::shared_ptr<View> view() { return ViewSlot().get(); }
std::shared_ptr<AppStore> appStore() { return StoreSlot().get(); }
std::shared_ptr<GestureLock> gestureLock() { return LockSlot().get(); }

// Unbinds every port and gives each a new default. The slots are locked one after another, not
// together, so a thread running at the same time can meet a new view beside an old login flow;
// call it when no other thread is using the ports.
void resetAll() {
  ViewSlot().reset();
  RootSlot().reset();
  StoreSlot().reset();
  LockSlot().reset();
  FlowSlot().reset();
  KitSlot().reset();
  MessagesSlot().reset();
  NoticesSlot().reset();
  BrowserSlot().reset();
}

}  // namespace orv::app::shell::ports
