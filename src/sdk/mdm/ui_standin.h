// Recording stand-in of what the device-management hooks use of the SDK's
// user interface: the watermark manager and the gesture lock's status. The
// SDK user interface replaces it; until then tests set the state and read
// what was asked of it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace orv::sdk {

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

 private:
  mutable std::mutex mu_;
  int status_ = 0;
};

}  // namespace orv::sdk
