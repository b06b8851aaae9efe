// The gesture lock's state: a few process-wide flags in memory and the
// user's items in key-space group "GestureLock", shared by every app of the
// key space. Only a salted 1000-pass hash of the gesture is ever stored.
// Stored times are milliseconds of the runtime clock's monotonic time, so
// they compare across the apps that share the key space.
//
// Owner: main for the flags and the touch time (the guard and the screens);
// the key-space items from any thread; convertRootViewToImage from any
// thread (it renders on main).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/image.h"
#include "sdk/ui/gesture_lock_hash.h"

namespace orv::sdk {

inline constexpr const char* kGestureCodeKey = "gestureCodeKey";
inline constexpr const char* kGestureCodeErrorTimeKey = "gestureCodeErrorTimeKey";
inline constexpr const char* kLoginCodeErrorTimeKey = "loginCodeErrorTimeKey";
inline constexpr const char* kSDKAppLockTimeKey = "SDKAppLockTime";
inline constexpr const char* kSDKAppStatusKey = "SDKAppStatusKey";
inline constexpr const char* kSharedUnlockTimeKey = "sharedUnlockTime";
inline constexpr const char* kAppIdleTimeStartKey = "appIdleTimeStart";
inline constexpr const char* kClearUserInfoStatusKey = "clearUserInfoStatusKey";

class OrvantaGestureLockConfigurationAgent {
 public:
  // The runtime's one instance (made on first use).
  static std::shared_ptr<OrvantaGestureLockConfigurationAgent> getInstance();

  // Process-wide flags.
  void setGestureLockStoped(bool on) { gestureLockStoped_ = on; }
  bool getGestureLockStopedStatus() const { return gestureLockStoped_; }
  void setStartGestureLockInSDKInitStatus(bool on) { startGestureLockInSDKInit_ = on; }
  bool getStartGestureLockInSDKInitStatus() const { return startGestureLockInSDKInit_; }
  void setCreateGestureLockByPolicy(bool on) { createGestureLockByPolicy_ = on; }
  bool getCreateGestureLockByPolicy() const { return createGestureLockByPolicy_; }
  void setForgotGestureLockViewControllerStatus(bool on) { forgotShown_ = on; }
  bool getForgotGestureLockViewControllerStatus() const { return forgotShown_; }
  void setAppLockStatus(bool on) { currentAppLockStatus_ = on; }
  bool getAppLockStatus() const { return currentAppLockStatus_; }
  void setCurrentAppLockStatus(bool on) { currentAppLockStatus_ = on; }
  bool currentAppLockStatus() const { return currentAppLockStatus_; }

  // The base configuration's user name; none when there is none.
  std::optional<std::string> readUserName() const;

  // The gesture code, as its hash. Setting and deleting refresh the guard's
  // cached code-exists flag, whatever the write gave.
  bool setGestureLockCode(const std::string& code);
  std::optional<std::string> getGestureLockCode() const;
  void deleteGestureLockCode();
  bool verifyGestureLockCode(const std::string& code) const;
  bool isExistGestureLockCode() const;
  static std::string encrptyForGestureLock(const std::string& text);
  static std::string SHA256ForGestureLock(const std::string& text);

  // Failed gesture attempts and failed login passwords; -1 when missing.
  int getCodeErrorTimes() const;
  bool setCodeErrorTimesToZero();
  bool increaseCodeErrorTimes();
  int getLoginCodeErrorTimes() const;
  bool setLoginCodeErrorTimesToZero();
  bool increaseLoginCodeErrorTimes();
  bool getCodeErrorTimeReachLimiteStatus() const;

  bool saveSDKAppLockTimeToKeychain(int seconds);
  int getSDKAppLockTime() const;
  void setSDKAppLockStatus(int status);
  int getSDKAppLockStatus() const;

  // Milliseconds of the runtime clock's monotonic time.
  static int64_t elapsedTimeMillis();
  void saveAppIdleTimeStart();
  void saveAppIdleTimeStartToKeyChain();
  void updateTouchScreenTimeFromKeyChainToRam();
  int64_t touchScreenTimeStart() const { return touchScreenTimeStart_; }
  // Whole seconds since the latest touch; negative when the stored touch is
  // later than the clock (a device restart).
  int64_t getAppIdleTime() const;
  void setUnlockTimeToKeyChain();
  int64_t getUnlockTimeFromKeyChain() const;

  bool setClearUserInfoStauts(bool on);
  bool getClearUserInfoStatus() const;

  // The saved login password against a typed one (the forgot-gesture
  // screen's check without the gateway), and the auto-login changes.
  bool compareLoginCodeWithUserInputCode(const std::string& code);
  bool disableAutoLogin();
  bool deleteSavedLoginCode();
  bool setAutoLoginDefault();

  // Code deleted, counters, statuses and lock time zeroed; nothing without
  // a user.
  void resetGestrueLockConfiguration();

  // The blurred snapshot of the app's window; none without a window.
  std::shared_ptr<platform::ui::Image> convertRootViewToImage();

 private:
  std::atomic<bool> currentAppLockStatus_{false};
  std::atomic<bool> gestureLockStoped_{false};
  std::atomic<bool> startGestureLockInSDKInit_{false};
  std::atomic<bool> createGestureLockByPolicy_{false};
  std::atomic<bool> forgotShown_{false};
  std::atomic<int64_t> touchScreenTimeStart_{0};
};

// The app's window rendered at the main screen's bounds size at scale 1, on
// main (inline there, else waited for); null without a window. The lock's
// snapshot blurs it; the screenshot audit takes it as it is.
std::shared_ptr<platform::ui::Image> RenderRootWindow();

}  // namespace orv::sdk
