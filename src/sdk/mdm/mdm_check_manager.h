// Opens the main app's safety check for an SDK app, and keeps the check's
// time-out state. One shared instance.
//
// Owner: any thread; fields under the instance's lock. The opening runs on
// the background queue and asks the platform's URL opener on main.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace orv::sdk {

inline constexpr const char* kSafetyCheckUrlFormat = "orvanta://main?pageName=safetyCheck&srcUrl=";

class SDKMdmCheckManager {
 public:
  SDKMdmCheckManager();
  static SDKMdmCheckManager& shareManager();

  // Sets the two time-out flags when the last successful check or the
  // start of the wait lie further from now (either way) than their limits;
  // an unset date counts as now.
  void timeToCheckMdm();
  // YES when the system can open "<scheme>://" (the text as it is when it
  // holds "://"); NO for an empty text.
  bool canOpenAppByUrlScheme(const std::string& scheme) const;
  // Opens the main app's safety check with the caller's URL to come back
  // to, when both the caller's URL and the safety-check URL can be opened.
  void toOpenOrvantarDoMdmCheckWithSrcURL(const std::string& srcUrl);

  bool isStandingLoneTime() const;
  void setIsStandingLoneTime(bool v);
  bool isWaitMdmCheckTimeOut() const;
  void setIsWaitMdmCheckTimeOut(bool v);
  bool isMdmCheckSucceed() const;
  void setIsMdmCheckSucceed(bool v);
  double standingTimeOutValue() const;  // seconds
  void setStandingTimeOutValue(double seconds);
  double waitMdmCheckTimeOutValue() const;
  void setWaitMdmCheckTimeOutValue(double seconds);
  void setCurrentCheckSucceedDate(std::optional<platform::WallTime> when);
  void setBeginCheckMdmDate(std::optional<platform::WallTime> when);

 private:
  mutable std::mutex mu_;
  bool isStandingLoneTime_ = false;
  bool isWaitMdmCheckTimeOut_ = false;
  bool isMdmCheckSucceed_ = false;
  double standingTimeOutValue_ = 3600;
  double waitMdmCheckTimeOutValue_ = 300;
  std::optional<platform::WallTime> currentCheckSucceedDate_;
  std::optional<platform::WallTime> beginCheckMdmDate_;
  std::string srcUrl_;
};

}  // namespace orv::sdk
