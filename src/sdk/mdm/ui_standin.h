// Recording stand-in of what the device-management hooks use of the SDK's
// user interface: the watermark manager and the gesture lock's status. The
// SDK user interface replaces it; until then tests set the state and read
// what was asked of it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace orv::sdk {

// The stand-ins have a namespace of their own: the user interface's real
// classes of the same names live beside them in orv::sdk. The watermark's,
// the gesture-lock store's and the guard's stand-ins are named with
// standin:: only: the real ones are behind the interface of sdk_ui.h.
namespace standin {

class OrvantaWaterMarkManager {
 public:
  static OrvantaWaterMarkManager& getInstance();

  bool shouldShowWaterMarks() const;
  bool shouldHideWaterMarkForTheMoment() const;
  void hideWaterMarkForTheMoment();
  void resumeWaterMark();
  void showWaterMarkInnerIsWindowChange(bool windowChange);

  // Stand-in controls: whether watermarks are on, the calls made so far
  // ("hide", "resume", "show:0"/"show:1"), and a reset of both.
  void setShouldShowWaterMarks(bool on);
  std::vector<std::string> calls() const;
  void reset();

 private:
  mutable std::mutex mu_;
  bool show_ = false;
  bool hidden_ = false;
  std::vector<std::string> calls_;
};

class OrvantaGestureLockConfigurationAgent {
 public:
  static OrvantaGestureLockConfigurationAgent& getInstance();
  // 1 while the lock screen shows.
  int getAppLockStatus() const;
  void setAppLockStatus(int status);  // stand-in control

  // Lets the next start of the lock guard lock at once when the SDK context
  // asks for locking at initialisation (in memory).
  void setStartGestureLockInSDKInitStatus(bool on);
  bool getStartGestureLockInSDKInitStatus() const;
  // Writes "1"/"0" to item "clearUserInfoStatusKey" of key-space group
  // "GestureLock" of the stored user; NO when the key space refuses.
  bool setClearUserInfoStauts(bool on);
  // YES when the stored user's count of wrong login passwords entered at the
  // lock (item "loginCodeErrorTimeKey") is above 4.
  bool getCodeErrorTimeReachLimiteStatus() const;

  // Stand-in control: a reset of the in-memory state.
  void reset();

 private:
  mutable std::mutex mu_;
  int status_ = 0;
  bool startInSDKInit_ = false;
};

inline constexpr const char* kGestureLockGroup = "GestureLock";
inline constexpr const char* kGestureLockClearUserInfoKey = "clearUserInfoStatusKey";
inline constexpr const char* kGestureLockLoginCodeErrorTimeKey = "loginCodeErrorTimeKey";
inline constexpr const char* kGestureLockAutoLoginStatusKey = "autoLoginStatus";

// One start of the lock guard, as recorded by the stand-in.
struct GestureLockStart {
  std::string user;
  bool lockedAtOnce = false;
};

class OrvantaGestureLockAgent {
 public:
  static OrvantaGestureLockAgent& getInstance();
  // The user default "autoLoginStatus": 1 for YES, 0 for NO, 2 when absent
  // or anything else.
  static int OrvantaGestureLockGetAutoLoginStatus();
  // Stores the user default "autoLoginStatus" as "YES" or "NO".
  static void OrvantaGestureLockSetAutoLogin(bool on);

  // Starts the guard for the stored user; locks at once (lock status 1) when
  // the SDK context asks for locking at initialisation and the start comes
  // from the initialisation, the first time in the process only. NO when no
  // user name is stored.
  bool startGestrueLock();

  // Asks the installed store whether a code is stored and caches the answer.
  bool isExistGestureLockCode();
  // Whether a touch came since the touch time was last saved.
  void setTouchScreenStatus(bool touched);
  // Records a reset of the counters and statuses.
  void resetGestureLockConfiguration();

  // Stand-in controls: the starts so far, the resets, the cached code flag,
  // the touch flag, and a reset of them and of the once-per-process lock
  // (so each test starts as a fresh process).
  std::vector<GestureLockStart> starts() const;
  int resets() const;
  bool cachedCodeExists() const;
  bool touchScreenStatus() const;
  void reset();

 private:
  mutable std::mutex mu_;
  bool lockedOnce_ = false;
  bool codeExists_ = false;
  bool touched_ = false;
  int resets_ = 0;
  std::vector<GestureLockStart> starts_;
};

}  // namespace standin

using standin::kGestureLockGroup;
using standin::kGestureLockClearUserInfoKey;
using standin::kGestureLockLoginCodeErrorTimeKey;
using standin::kGestureLockAutoLoginStatusKey;

}  // namespace orv::sdk
