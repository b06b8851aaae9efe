// The safety-check opener.
#include "sdk/mdm/mdm_check_manager.h"

#include <chrono>
#include <cmath>

#include "base/diagnose/log.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "platform/url_opener.h"

namespace orv::sdk {

SDKMdmCheckManager::SDKMdmCheckManager() = default;

SDKMdmCheckManager& SDKMdmCheckManager::shareManager() {
  static SDKMdmCheckManager manager;
  return manager;
}

// This only raises the flags: a date back within its limit leaves a raised flag as it is, and only
// the setters lower it. The comparison is strict, so with the initial limit of 3600 a success
// exactly 3600 seconds ago does not count, while one 3601 seconds ago does.
void SDKMdmCheckManager::timeToCheckMdm() {
  const platform::WallTime now = platform::Runtime::current().clock().wallNow();
  // An unset date gives a distance of 0, which exceeds no limit of zero or more. The absolute
  // value covers a wall clock that was set back: a date 4000 seconds ahead of now counts as 4000
  // seconds away.
  auto away = [&](const std::optional<platform::WallTime>& when) {
    return std::fabs(std::chrono::duration<double>(now - when.value_or(now)).count());
  };
  std::lock_guard lk(mu_);
  if (away(currentCheckSucceedDate_) > standingTimeOutValue_) isStandingLoneTime_ = true;
  if (away(beginCheckMdmDate_) > waitMdmCheckTimeOutValue_) isWaitMdmCheckTimeOut_ = true;
}

bool SDKMdmCheckManager::canOpenAppByUrlScheme(const std::string& scheme) const {
  if (scheme.empty()) return false;
  const std::string url = scheme.find("://") == std::string::npos ? scheme + "://" : scheme;
  bool can = false;
  // The call waits for main, which is why the task may write to the local through a reference.
  platform::MainQueue::shared().runSync([&] { can = platform::UrlOpener::shared().canOpenURL(url); });
  return can;
}

// Returns before anything is opened, and the caller is not told the outcome. The lock covers only
// the stored copy and is released before the work is queued.
void SDKMdmCheckManager::toOpenOrvantarDoMdmCheckWithSrcURL(const std::string& srcUrl) {
  {
    std::lock_guard lk(mu_);
    srcUrl_ = srcUrl;
  }
  // The URL is captured by value in both tasks, because the caller's string may be gone when they
  // run.
  platform::BackgroundQueue::global().dispatch([srcUrl] {
    TLOG(DIAG_LEVEL_NOTICE, "SDKMDMCheckManager Open Orvanta DoMdmCheckWithSrcURL...");
    const std::string target = std::string(kSafetyCheckUrlFormat) + srcUrl;
    platform::MainQueue::shared().post([srcUrl, target] {
      platform::UrlOpener& opener = platform::UrlOpener::shared();
      if (opener.canOpenURL(srcUrl) && opener.canOpenURL(target)) opener.openURL(target);
    });
  });
}

bool SDKMdmCheckManager::isStandingLoneTime() const {
  std::lock_guard lk(mu_);
  return isStandingLoneTime_;
}
void SDKMdmCheckManager::setIsStandingLoneTime(bool v) {
  std::lock_guard lk(mu_);
  isStandingLoneTime_ = v;
}
bool SDKMdmCheckManager::isWaitMdmCheckTimeOut() const {
  std::lock_guard lk(mu_);
  return isWaitMdmCheckTimeOut_;
}
void SDKMdmCheckManager::setIsWaitMdmCheckTimeOut(bool v) {
  std::lock_guard lk(mu_);
  isWaitMdmCheckTimeOut_ = v;
}
bool SDKMdmCheckManager::isMdmCheckSucceed() const {
  std::lock_guard lk(mu_);
  return isMdmCheckSucceed_;
}
void SDKMdmCheckManager::setIsMdmCheckSucceed(bool v) {
  std::lock_guard lk(mu_);
  isMdmCheckSucceed_ = v;
}
double SDKMdmCheckManager::standingTimeOutValue() const {
  std::lock_guard lk(mu_);
  return standingTimeOutValue_;
}
void SDKMdmCheckManager::setStandingTimeOutValue(double seconds) {
  std::lock_guard lk(mu_);
  standingTimeOutValue_ = seconds;
}
double SDKMdmCheckManager::waitMdmCheckTimeOutValue() const {
  std::lock_guard lk(mu_);
  return waitMdmCheckTimeOutValue_;
}
void SDKMdmCheckManager::setWaitMdmCheckTimeOutValue(double seconds) {
  std::lock_guard lk(mu_);
  waitMdmCheckTimeOutValue_ = seconds;
}
// Passing nullopt clears the date, so timeToCheckMdm no longer raises the matching flag.
void SDKMdmCheckManager::setCurrentCheckSucceedDate(std::optional<platform::WallTime> when) {
  std::lock_guard lk(mu_);
  currentCheckSucceedDate_ = when;
}
void SDKMdmCheckManager::setBeginCheckMdmDate(std::optional<platform::WallTime> when) {
  std::lock_guard lk(mu_);
  beginCheckMdmDate_ = when;
}

}  // namespace orv::sdk
