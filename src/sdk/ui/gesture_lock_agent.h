// The gesture lock's guard: it decides when the lock engages and
// disengages. It hears every touch that begins or ends on any window (an
// event observer on each window, added at its creation for the windows
// then visible and at each window's became-visible notification, once per
// window), keeps the one-shot idle timer, applies the shared lock rules on
// every return to the foreground, shows the set and verify screens and the
// forgot screen, and tells the host's delegate of two events. Every stored
// item goes through the store (OrvantaGestureLockConfigurationAgent).
//
// Owner: main only. The process-wide variables are a runtime
// attachment of their own (one runtime stands for the process), so the
// class methods never make the guard; the guard is another, made by
// getInstance. The auto-login default goes through the platform's user
// defaults from any thread. The timers and the window observers hold the
// guard weakly; the teardown of the runtime cancels the timers.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/ui/window.h"
#include "sdk/product/sdk_message.h"

namespace orv::sdk {

namespace ui = platform::ui;

class OrvantaGestureLockViewController;
class OrvantaForgetGestureLockViewController;

// What a host's delegate of the guard may implement; each is asked (a cast,
// as the platform asks whether an object responds) before it is called.
class GestureLockCodeErrorTimesReachLimitDelegate {
 public:
  virtual ~GestureLockCodeErrorTimesReachLimitDelegate() = default;
  // The login-password limit of the forgot screen was reached.
  virtual void CodeErrorTimesReachLimit() = 0;
};
class GestureLockUserCancelSettingDelegate {
 public:
  virtual ~GestureLockUserCancelSettingDelegate() = default;
  // The user cancelled the set screen.
  virtual void UserCancelSettingGestureLock() = 0;
};

// What the set/verify screen and the forgot screen tell their delegate
// (the guard); each is optional, asked with a cast before it is called.
class GestureLockScreenLimitDelegate {
 public:
  virtual ~GestureLockScreenLimitDelegate() = default;
  virtual void GestureCodeErrorTimesReachLimit() = 0;
};
class GestureLockScreenCancelDelegate {
 public:
  virtual ~GestureLockScreenCancelDelegate() = default;
  virtual void CancelSettingGestureLock() = 0;
};
class ForgetGestureLockDelegate {
 public:
  virtual ~ForgetGestureLockDelegate() = default;
  virtual void LoginCodeErrorTimesReachLimit() = 0;
};

inline constexpr const char* kGestureLockAutoLoginDefaultKey = "autoLoginStatus";

class OrvantaGestureLockAgent : public SDKObject,
                                public GestureLockScreenLimitDelegate,
                                public GestureLockScreenCancelDelegate,
                                public ForgetGestureLockDelegate,
                                public std::enable_shared_from_this<OrvantaGestureLockAgent> {
 public:
  // The runtime's one guard; the first call sets it up (the life-cycle
  // observations, the window observers, the 10 s touch-time timer). Main.
  static std::shared_ptr<OrvantaGestureLockAgent> getInstance();
  // The guard when it exists, without making it.
  static std::shared_ptr<OrvantaGestureLockAgent> existingInstance();
  // Use getInstance.
  OrvantaGestureLockAgent();
  ~OrvantaGestureLockAgent() override;
  OrvantaGestureLockAgent(const OrvantaGestureLockAgent&) = delete;
  OrvantaGestureLockAgent& operator=(const OrvantaGestureLockAgent&) = delete;

  // Class methods: they never make the guard.
  // Asks the store whether a code is stored and caches the answer.
  static bool isExistGestureLockCode();
  // Counters "0", shared status "0", app lock status NO, touch time now,
  // clear-user-info status 0; the code stays. Nothing without a user.
  static void resetGestureLockConfiguration();
  static void setTouchScreenStatus(bool touched);
  static bool getTouchScreenStatus();
  // The user default "autoLoginStatus": "YES" or "NO"; read 1 for "YES",
  // 0 for "NO", 2 when absent or anything else.
  static void OrvantaGestureLockSetAutoLogin(bool on);
  static int OrvantaGestureLockGetAutoLoginStatus();

  bool startGestrueLock();
  bool stopGestrueLock();
  void startGestureLockGurad();
  // The foreground routine (also on every will-enter-foreground).
  void applicationWillEnterForeground();
  void appDidEnterBackgroud();
  void setLockTime(int seconds);
  // YES: the user asked, with a cancel item; NO: a policy demands it.
  void setGestureLockWithCancelButton(bool withCancel);
  // Locks now (the verify screen).
  void verifyGestureLock();
  void GestureIdleTimer() { verifyGestureLock(); }
  void modifyGestureLock();
  void dismissGestureLockVC();
  void enableGestureLock();
  void disableGestureLock();
  bool isEnableGestureLock() const;
  void saveTouchTimeToKeychain();

  // The host's delegate (not retained).
  void setGestureLockDelegate(const std::shared_ptr<SDKObject>& delegate) { delegate_ = delegate; }
  std::shared_ptr<SDKObject> delegate() const { return delegate_.lock(); }

  // Screen callbacks.
  void GestureCodeErrorTimesReachLimit() override {}
  void LoginCodeErrorTimesReachLimit() override;
  void CancelSettingGestureLock() override;

  // A touch seen by a window's observer: only while a code is cached, a
  // fresh timer when there is none yet, and a restart for a touch that
  // began or ended.
  void windowDidSendEvent(const ui::Event& event);
  // The one idle timer restarted: the touch flag and time, then, on main,
  // a one-shot timer of the lock time of this moment.
  void resetIdleTimer();

  // The process-wide variables, for tests and the host (main).
  static int gestureLockTime();
  static bool cachedExistGestureLockCode();
  static int timesOfStartLock();
  static int64_t theTimeStampOfFirsLock();
  // Whether the idle timer runs, and when it fires (ms of the clock).
  static bool idleTimerRunning();
  static int64_t idleTimerDueMillis();
  static std::shared_ptr<OrvantaGestureLockViewController> gestureLockVC();
  // How many windows carry the guard's event observer.
  std::size_t observedWindowCount() const { return observed_.size(); }

 private:
  void setUp();
  void observeWindow(ui::Window* window);
  // The Unlock steps of the foreground routine.
  void unlockHere();
  // A new set (1) or verify (2) screen with the guard as its delegate,
  // made the current one and shown.
  void showNewScreen(int type);

  std::weak_ptr<SDKObject> delegate_;
  bool setUp_ = false;
  platform::TimerId touchTimer_ = 0;
  platform::Registration foreground_, background_, windowVisible_;
  struct Observed {
    std::weak_ptr<ui::View> window;
    std::uint64_t id = 0;
  };
  std::unordered_map<ui::Window*, Observed> observed_;
};

}  // namespace orv::sdk
