#include "sdk/mdm/ui_standin.h"

namespace orv::sdk {

OrvantaWaterMarkManager& OrvantaWaterMarkManager::getInstance() {
  static OrvantaWaterMarkManager instance;
  return instance;
}

bool OrvantaWaterMarkManager::shouldShowWaterMarks() const {
  std::lock_guard lk(mu_);
  return show_;
}

bool OrvantaWaterMarkManager::shouldHideWaterMarkForTheMoment() const {
  std::lock_guard lk(mu_);
  return hidden_;
}

void OrvantaWaterMarkManager::hideWaterMarkForTheMoment() {
  std::lock_guard lk(mu_);
  hidden_ = true;
  calls_.push_back("hide");
}

void OrvantaWaterMarkManager::resumeWaterMark() {
  std::lock_guard lk(mu_);
  hidden_ = false;
  calls_.push_back("resume");
}

void OrvantaWaterMarkManager::showWaterMarkInnerIsWindowChange(bool windowChange) {
  std::lock_guard lk(mu_);
  calls_.push_back(windowChange ? "show:1" : "show:0");
}

void OrvantaWaterMarkManager::setShouldShowWaterMarks(bool on) {
  std::lock_guard lk(mu_);
  show_ = on;
}

std::vector<std::string> OrvantaWaterMarkManager::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

void OrvantaWaterMarkManager::reset() {
  std::lock_guard lk(mu_);
  show_ = hidden_ = false;
  calls_.clear();
}

OrvantaGestureLockConfigurationAgent& OrvantaGestureLockConfigurationAgent::getInstance() {
  static OrvantaGestureLockConfigurationAgent instance;
  return instance;
}

int OrvantaGestureLockConfigurationAgent::getAppLockStatus() const {
  std::lock_guard lk(mu_);
  return status_;
}

void OrvantaGestureLockConfigurationAgent::setAppLockStatus(int status) {
  std::lock_guard lk(mu_);
  status_ = status;
}

}  // namespace orv::sdk
