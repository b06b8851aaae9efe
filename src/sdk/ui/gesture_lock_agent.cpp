/*
 * Decides when the gesture lock screen goes up and comes down, from touches, elapsed time and the
 * lock state kept in the store. Touches seen by the window observers stamp the store and restart a
 * one-shot idle timer; when that timer fires, or a return to the foreground finds the idle time
 * used up, verifyGestureLock puts up the verify screen. The timer, the current screen and the
 * cached answers sit in GuardVariables, apart from the guard object, while lock flags and times go
 * through the store. A start needs a stored user: startGestrueLock clears the stop flag, loads the
 * lock time and then applies the foreground rules.
 */
#include "sdk/ui/gesture_lock_agent.h"

#include <chrono>
#include <utility>

#include "base/diagnose/log.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "platform/value.h"
#include "platform/ui/ui_context.h"
#include "sdk/context/sdk_hooks.h"
#include "sdk/ui/forget_gesture_lock_view_controller.h"
#include "sdk/ui/gesture_lock_configuration_agent.h"
#include "sdk/ui/gesture_lock_view_controller.h"
#include "sdk/ui/sdk_ui_log.h"

namespace orv::sdk {

namespace {

constexpr const char* kWillEnterForeground = "UIApplicationWillEnterForegroundNotification";
constexpr const char* kDidEnterBackground = "UIApplicationDidEnterBackgroundNotification";

// The guard's process-wide variables: one set per runtime, main only. The
// idle timer is a main-queue timer; the variables' end (the runtime's
// teardown) cancels it.
struct GuardVariables {
  // The idle timer is posted without an owner, so the guard's cancelAll(this) does not reach it
  // and it has to be cancelled here.
  ~GuardVariables() {
    if (idleTimerRunning) platform::MainQueue::shared().cancel(myidleTimer);
  }
  // Seconds. A stored time other than 0 replaces this default at start and at each foreground
  // return that finds a code; setLockTime overwrites it directly.
  int gestureLockTime = 180;
  platform::TimerId myidleTimer = 0;
  // Stays true once a timer has been made, even after it fires or is invalidated, unlike
  // idleTimerRunning. windowDidSendEvent relies on that difference.
  bool idleTimerMade = false;  // myidleTimer is not nil
  bool idleTimerRunning = false;
  int64_t idleTimerDue = 0;
  bool isTouchTheScreen = false;
  // Starts as true, so touches count towards the idle time until the store is first asked and the
  // cache takes its answer.
  bool isExistGestureLockCode = true;
  int timesOfStartLock = 0;
  // Set after the start-up lock, in milliseconds of guardNow; 0 until then, so an unlock time
  // above 0 in the store counts as later than it.
  int64_t theTimeStampOfFirsLock = 0;
  bool startUpOnce = false;
  bool enableGestureLock = false;
  // The latest set or verify screen, null until showNewScreen first runs. This reference is what
  // lets the guard close or refresh it.
  std::shared_ptr<OrvantaGestureLockViewController> GestureLockVC;
};

GuardVariables& guardVars() {
  return *platform::Runtime::current().attached<GuardVariables>([] { return std::make_shared<GuardVariables>(); });
}

std::shared_ptr<OrvantaGestureLockConfigurationAgent> lockStore() {
  return OrvantaGestureLockConfigurationAgent::getInstance();
}

int64_t guardNow() { return OrvantaGestureLockConfigurationAgent::elapsedTimeMillis(); }

// The SDK context's lock-when-initialised status (NO when no context
// answers).
bool guardLockWhenInit() {
  const auto fn = GetUpCalls().lockWhenInit;
  return fn != nullptr && fn();
}

void invalidateGuardIdleTimer() {
  GuardVariables& v = guardVars();
  if (v.idleTimerRunning) platform::MainQueue::shared().cancel(v.myidleTimer);
  v.idleTimerRunning = false;
}

// Invalidates the idle timer and starts a one-shot one of `seconds` whose
// target is the shared guard.
void startGuardIdleTimer(int seconds) {
  // Cancelling first keeps at most one idle timer pending, however many restarts were posted.
  invalidateGuardIdleTimer();
  GuardVariables& v = guardVars();
  // A negative time counts as 0, so the timer is due at once.
  const auto delay = std::chrono::seconds(seconds < 0 ? 0 : seconds);
  v.idleTimerDue = guardNow() + std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
  v.idleTimerMade = true;
  v.idleTimerRunning = true;
  v.myidleTimer = platform::MainQueue::shared().postAfter(
      delay,
      [] {
        // The flag is cleared before the lock runs, so that nothing later tries to cancel a timer
        // that has already fired. The lookup goes through existingInstance because a late firing
        // must not create a guard.
        guardVars().idleTimerRunning = false;
        if (auto agent = OrvantaGestureLockAgent::existingInstance()) agent->GestureIdleTimer();
      },
      nullptr, "gesture lock idle timer");
}

void closeGuardScreen(const std::shared_ptr<OrvantaGestureLockViewController>& vc) {
  if (vc) vc->dismissGestureLockWindow();
}

}  // namespace

// ---- the instance -----------------------------------------------------------

OrvantaGestureLockAgent::OrvantaGestureLockAgent() = default;

OrvantaGestureLockAgent::~OrvantaGestureLockAgent() {
  // Drops the work posted with this guard as its owner: the touch-time timer and any timer
  // restarts still waiting on the main queue.
  platform::MainQueue::shared().cancelAll(this);
  for (auto& [raw, seen] : observed_) {
    // A window that has already gone took its observer with it, so removal is for those still
    // alive. The entry holds the window as a View, hence the cast back.
    if (auto window = seen.window.lock()) static_cast<ui::Window*>(window.get())->removeEventObserver(seen.id);
  }
}

std::shared_ptr<OrvantaGestureLockAgent> OrvantaGestureLockAgent::getInstance() {
  std::shared_ptr<OrvantaGestureLockAgent> agent = platform::Runtime::current().attached<OrvantaGestureLockAgent>(
      [] { return std::make_shared<OrvantaGestureLockAgent>(); });
  // Set-up waits until the shared pointer exists, because weak_from_this yields nothing inside the
  // constructor and every observer needs that weak reference.
  if (!agent->setUp_) agent->setUp();
  return agent;
}

namespace {
// The guard of this runtime once made (main only).
struct MadeGuard {
  // Kept apart from the guard's own attachment, since asking the runtime for that one would create
  // it. Empty until setUp fills it, so existingInstance gives null before then.
  std::weak_ptr<OrvantaGestureLockAgent> agent;
};
MadeGuard& madeGuard() {
  return *platform::Runtime::current().attached<MadeGuard>([] { return std::make_shared<MadeGuard>(); });
}
}  // namespace

std::shared_ptr<OrvantaGestureLockAgent> OrvantaGestureLockAgent::existingInstance() { return madeGuard().agent.lock(); }

void OrvantaGestureLockAgent::setUp() {
  // Marked before the work begins, so a nested getInstance call during set-up does not register
  // everything twice.
  setUp_ = true;
  madeGuard().agent = weak_from_this();
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<OrvantaGestureLockAgent> weak = weak_from_this();
  foreground_ = center.addObserver(
      kWillEnterForeground, nullptr,
      [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->applicationWillEnterForeground();
      },
      this);
  background_ = center.addObserver(
      kDidEnterBackground, nullptr,
      [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->appDidEnterBackgroud();
      },
      this);
  windowVisible_ = center.addObserver(
      ui::kWindowDidBecomeVisibleNotification, nullptr,
      [weak](const platform::Notification& note) {
        auto self = weak.lock();
        if (self && note.object != nullptr) self->observeWindow(static_cast<ui::Window*>(const_cast<void*>(note.object)));
      },
      this);
  // These windows became visible before the notification was being observed and would otherwise go
  // unheard. A window reached by both routes is still observed once, as observeWindow checks.
  for (const std::shared_ptr<ui::Window>& window : ui::UiContext::current().windows()) observeWindow(window.get());
  // Saving every 10 s instead of at each touch limits the keychain writes: many touches within one
  // period cost a single write.
  touchTimer_ = platform::MainQueue::shared().addTimer(
      std::chrono::seconds(10), true,
      [weak] {
        if (auto self = weak.lock()) self->saveTouchTimeToKeychain();
      },
      this, "gesture lock touch time");
}

void OrvantaGestureLockAgent::observeWindow(ui::Window* window) {
  // Once per window: an entry whose window is gone stands for nothing (a
  // new window may have its address).
  auto found = observed_.find(window);
  if (found != observed_.end() && !found->second.window.expired()) return;
  std::weak_ptr<OrvantaGestureLockAgent> weak = weak_from_this();
  const std::uint64_t id = window->addEventObserver([weak](const ui::Event& event) {
    if (auto self = weak.lock()) self->windowDidSendEvent(event);
  });
  observed_[window] = Observed{window->self(), id};
  // Forget the entries of windows that are gone.
  for (auto it = observed_.begin(); it != observed_.end();) {
    it = it->second.window.expired() ? observed_.erase(it) : std::next(it);
  }
}

// ---- class methods ------------------------------------------------------------

bool OrvantaGestureLockAgent::isExistGestureLockCode() {
  // windowDidSendEvent reads the cached answer, which spares a store lookup for every event. The
  // cache changes here and nowhere else in the guard, so a new or removed code is noticed at the
  // next call.
  const bool exists = lockStore()->isExistGestureLockCode();
  guardVars().isExistGestureLockCode = exists;
  return exists;
}

void OrvantaGestureLockAgent::resetGestureLockConfiguration() {
  const auto s = lockStore();
  if (!s->readUserName()) {
    WriteLog(kSdkUiLogModule, kSdkUiLogNotice, __func__, __LINE__, "GestureLock: no user, nothing reset.");
    return;
  }
  // Much the same steps as unlockHere, but no screen is closed here, and the clear-user-info
  // status is reset as well.
  s->setLoginCodeErrorTimesToZero();
  s->setCodeErrorTimesToZero();
  s->setSDKAppLockStatus(0);
  s->setAppLockStatus(false);
  s->saveAppIdleTimeStart();
  s->setClearUserInfoStauts(false);
}

void OrvantaGestureLockAgent::setTouchScreenStatus(bool touched) { guardVars().isTouchTheScreen = touched; }
bool OrvantaGestureLockAgent::getTouchScreenStatus() { return guardVars().isTouchTheScreen; }

void OrvantaGestureLockAgent::OrvantaGestureLockSetAutoLogin(bool on) {
  platform::UserDefaults::standard().setString(kGestureLockAutoLoginDefaultKey, on ? "YES" : "NO");
}

int OrvantaGestureLockAgent::OrvantaGestureLockGetAutoLoginStatus() {
  const platform::Value v = platform::UserDefaults::standard().objectForKey(kGestureLockAutoLoginDefaultKey);
  // A stored flag reads as the platform reads it as a string.
  if (v.type() == platform::Value::Type::kBool) return v.asBool() ? 1 : 0;
  // The match is exact: a stored "yes" in lower case falls through to 2, as a number does.
  if (v.type() == platform::Value::Type::kString) {
    if (v.asString() == "YES") return 1;
    if (v.asString() == "NO") return 0;
  }
  return 2;
}

int OrvantaGestureLockAgent::gestureLockTime() { return guardVars().gestureLockTime; }
bool OrvantaGestureLockAgent::cachedExistGestureLockCode() { return guardVars().isExistGestureLockCode; }
int OrvantaGestureLockAgent::timesOfStartLock() { return guardVars().timesOfStartLock; }
int64_t OrvantaGestureLockAgent::theTimeStampOfFirsLock() { return guardVars().theTimeStampOfFirsLock; }
bool OrvantaGestureLockAgent::idleTimerRunning() { return guardVars().idleTimerRunning; }
int64_t OrvantaGestureLockAgent::idleTimerDueMillis() { return guardVars().idleTimerDue; }
std::shared_ptr<OrvantaGestureLockViewController> OrvantaGestureLockAgent::gestureLockVC() {
  return guardVars().GestureLockVC;
}

// ---- start, foreground, lock ----------------------------------------------------

bool OrvantaGestureLockAgent::startGestrueLock() {
  const auto s = lockStore();
  GuardVariables& v = guardVars();
  s->updateTouchScreenTimeFromKeyChainToRam();
  // Has to come before any lock attempt, because verifyGestureLock gives up while the stop flag is
  // set. It is cleared even when the missing user then makes the start fail.
  s->setGestureLockStoped(false);
  if (!s->readUserName()) {
    WriteLog(kSdkUiLogModule, kSdkUiLogNotice, __func__, __LINE__, "GestureLock: no user, the guard does not start.");
    return false;
  }
  // 0 stands for no stored time and leaves the current value, at first 180, in place.
  if (const int stored = s->getSDKAppLockTime(); stored != 0) v.gestureLockTime = stored;
  if (guardLockWhenInit() && !v.startUpOnce) {
    // Spent on the first start made with lock-when-initialised on, even if the store then says not
    // to lock; later starts skip this block.
    v.startUpOnce = true;
    if (s->getStartGestureLockInSDKInitStatus()) {
      verifyGestureLock();
      // Taken after the lock so that an older unlock cannot lift it. With 5000 here, an unlock
      // time of 4000 leaves the screen up, while 6000 lets the foreground routine close it.
      v.theTimeStampOfFirsLock = guardNow();
    }
  }
  applicationWillEnterForeground();
  return true;
}

bool OrvantaGestureLockAgent::stopGestrueLock() {
  // The flag is set before the screen closes, so an idle timer that fires afterwards ends in
  // verifyGestureLock without showing a new one.
  lockStore()->setGestureLockStoped(true);
  closeGuardScreen(guardVars().GestureLockVC);
  return true;
}

void OrvantaGestureLockAgent::startGestureLockGurad() { applicationWillEnterForeground(); }

// Clears both error counters and both lock flags and restarts the idle measure before closing the
// screen, so the foreground routine, which reads the idle time next, finds a fresh one.
void OrvantaGestureLockAgent::unlockHere() {
  const auto s = lockStore();
  s->setCodeErrorTimesToZero();
  s->setLoginCodeErrorTimesToZero();
  s->setAppLockStatus(false);
  s->setSDKAppLockStatus(0);
  s->saveAppIdleTimeStart();
  closeGuardScreen(guardVars().GestureLockVC);
}

void OrvantaGestureLockAgent::applicationWillEnterForeground() {
  const auto s = lockStore();
  GuardVariables& v = guardVars();
  if (!isExistGestureLockCode()) {
    // A set screen left open with no code stored closes.
    if (s->getAppLockStatus()) unlockHere();
    return;
  }
  if (const int stored = s->getSDKAppLockTime(); stored != 0) v.gestureLockTime = stored;
  s->updateTouchScreenTimeFromKeyChainToRam();
  // A shared status of 1 locks whatever the idle time. It is tested before the unlock rule below,
  // so a lock still in force is never lifted by an earlier unlock time.
  if (s->getSDKAppLockStatus() == 1) {
    verifyGestureLock();
    return;
  }
  // Lifts this app's own lock when the store holds an unlock made after the start-up lock; the
  // shared status is already known not to be 1 here.
  if (s->getAppLockStatus() && v.theTimeStampOfFirsLock < s->getUnlockTimeFromKeyChain()) unlockHere();
  const int64_t idle = s->getAppIdleTime();
  // With a lock time of 180 and 50 s idle, a timer for the remaining 130 s starts; at 180 s idle
  // or more the test fails and the lock engages now.
  if (idle < v.gestureLockTime) {
    const int remaining = static_cast<int>(v.gestureLockTime - idle);
    std::weak_ptr<OrvantaGestureLockAgent> weak = weak_from_this();
    platform::MainQueue::shared().post(
        [weak, remaining] {
          if (weak.lock()) startGuardIdleTimer(remaining);
        },
        this);
    return;
  }
  verifyGestureLock();
}

void OrvantaGestureLockAgent::verifyGestureLock() {
  const auto s = lockStore();
  GuardVariables& v = guardVars();
  // Counted before any check, so calls that show nothing count too. The start-up exception below
  // therefore applies to the very first call of the run or not at all.
  ++v.timesOfStartLock;
  if (!isExistGestureLockCode()) return;
  if (s->getGestureLockStopedStatus()) {
    closeGuardScreen(v.GestureLockVC);
    return;
  }
  // The set screen raises this status as well, so an idle timeout while it or the verify screen is
  // open refreshes the message instead of stacking another screen.
  if (s->getAppLockStatus()) {
    if (v.GestureLockVC) v.GestureLockVC->refreshMsgLable();
    return;
  }
  // Raised before the screen is shown, so that a further call takes the refresh branch above.
  s->setAppLockStatus(true);
  // The lock the SDK's start imposes on its own app is not passed on.
  const bool startUpLock = guardLockWhenInit() && v.timesOfStartLock == 1 && s->getStartGestureLockInSDKInitStatus();
  // Status 1 is what makes the foreground routine lock regardless of idle time, so skipping it
  // leaves the start-up lock local to this app.
  if (!startUpLock) s->setSDKAppLockStatus(1);
  showNewScreen(2);
}

void OrvantaGestureLockAgent::showNewScreen(int type) {
  auto vc = OrvantaGestureLockViewController::init();
  vc->setType(type);
  vc->setGestureLockViewDelegate(weak_from_this());
  // Made current before it is shown, so a close or refresh arriving during the showing reaches
  // this screen and not the previous one.
  guardVars().GestureLockVC = vc;
  vc->showGestureLockWindow();
}

void OrvantaGestureLockAgent::dismissGestureLockVC() { closeGuardScreen(guardVars().GestureLockVC); }

// ---- touches and the timers -------------------------------------------------------

void OrvantaGestureLockAgent::windowDidSendEvent(const ui::Event& event) {
  GuardVariables& v = guardVars();
  if (!v.isExistGestureLockCode) return;
  // Until a first timer has been made, any event starts one, even a touch that merely moves.
  if (!v.idleTimerMade) resetIdleTimer();
  for (const auto& touch : event.touches) {
    // One matching touch is enough: the loop stops there, so a two-finger tap restarts the timer
    // once per event. Moves do not count, so a long drag extends the time at its start and its
    // end.
    if (touch->phase == ui::TouchPhase::kBegan || touch->phase == ui::TouchPhase::kEnded) {
      resetIdleTimer();
      return;
    }
  }
}

void OrvantaGestureLockAgent::resetIdleTimer() {
  GuardVariables& v = guardVars();
  v.isTouchTheScreen = true;
  // The time is stamped at the touch itself, while the timer starts when main reaches the posted
  // block.
  lockStore()->saveAppIdleTimeStart();
  // The lock time of this moment, even if it changes before main runs.
  const int seconds = v.gestureLockTime;
  std::weak_ptr<OrvantaGestureLockAgent> weak = weak_from_this();
  platform::MainQueue::shared().post(
      [weak, seconds] {
        if (weak.lock()) startGuardIdleTimer(seconds);
      },
      this);
}

void OrvantaGestureLockAgent::saveTouchTimeToKeychain() {
  GuardVariables& v = guardVars();
  // Without a touch since the last save there is nothing newer to write, so an idle app leaves the
  // keychain alone.
  if (!v.isTouchTheScreen) return;
  lockStore()->saveAppIdleTimeStartToKeyChain();
  v.isTouchTheScreen = false;
}

void OrvantaGestureLockAgent::appDidEnterBackgroud() {
  // Catches touches made since the last 10 s save, which the foreground routine reads back when it
  // works out the idle time.
  saveTouchTimeToKeychain();
  // The invalidated timer stays as myidleTimer: no fresh one before the
  // next touch that begins or ends.
  invalidateGuardIdleTimer();
}

void OrvantaGestureLockAgent::setLockTime(int seconds) {
  const auto s = lockStore();
  // Without a user neither the variable nor the store changes. With one, a timer already running
  // keeps its old due time until the next touch or foreground return starts another.
  if (!s->readUserName()) return;
  guardVars().gestureLockTime = seconds;
  s->saveSDKAppLockTimeToKeychain(seconds);
  s->saveAppIdleTimeStart();
}

// ---- screens -------------------------------------------------------------------------

void OrvantaGestureLockAgent::setGestureLockWithCancelButton(bool withCancel) {
  const auto s = lockStore();
  if (s->getAppLockStatus()) return;
  s->setCreateGestureLockByPolicy(!withCancel);
  // Keeps the verify screen from opening over the set screen. If the app returns to the foreground
  // with still no code stored, the foreground routine sees this status and closes the set screen.
  s->setAppLockStatus(true);
  showNewScreen(1);
}

void OrvantaGestureLockAgent::modifyGestureLock() {
  auto forget = OrvantaForgetGestureLockViewController::init();
  forget->setModifyFromLockViewStatus(false);
  forget->setForgetGestureLockViewDelegate(weak_from_this());
  // The screen is presented on the key window's root controller; without one it is dropped and the
  // call has no effect beyond the log line.
  auto key = ui::UiContext::current().keyWindow();
  auto root = key ? key->rootViewController() : nullptr;
  if (!root) {
    WriteLog(kSdkUiLogModule, kSdkUiLogNotice, __func__, __LINE__, "GestureLock: no key window to present on.");
    return;
  }
  // The picture of the current root view is taken before presenting and goes in at index 0,
  // beneath the dialogue, so the app still appears behind it.
  auto background = ui::make<ui::ImageView>(lockStore()->convertRootViewToImage());
  background->setFrame(root->view()->frame());
  background->setAutoresizingMask(ui::kFlexibleSize);
  background->setBackgroundColor(ui::Color::clear());
  forget->view()->insertSubviewAt(background, 0);
  root->presentViewController(forget, false, nullptr);
}

void OrvantaGestureLockAgent::enableGestureLock() { guardVars().enableGestureLock = true; }
bool OrvantaGestureLockAgent::isEnableGestureLock() const { return guardVars().enableGestureLock; }

void OrvantaGestureLockAgent::disableGestureLock() {
  guardVars().enableGestureLock = false;
  // This is the store's own method, spelt differently from the class method
  // resetGestureLockConfiguration, which is not called here.
  lockStore()->resetGestrueLockConfiguration();
}

// ---- delegates --------------------------------------------------------------------------

void OrvantaGestureLockAgent::LoginCodeErrorTimesReachLimit() {
  // The locked pointer keeps the host alive during the call. A host that is gone, or does not
  // implement this interface, casts to null and the event is dropped.
  auto host = std::dynamic_pointer_cast<GestureLockCodeErrorTimesReachLimitDelegate>(delegate_.lock());
  if (host) host->CodeErrorTimesReachLimit();
}

void OrvantaGestureLockAgent::CancelSettingGestureLock() {
  auto host = std::dynamic_pointer_cast<GestureLockUserCancelSettingDelegate>(delegate_.lock());
  if (host) host->UserCancelSettingGestureLock();
}

}  // namespace orv::sdk
