// The device-management hooks of the app's screens, the screenshot audit
// and the delivery of the check's results.
#include "sdk/mdm/sdk_mdm.h"

#include <algorithm>

#include "base/diagnose/log.h"
#include "platform/main_queue.h"
#include "platform/threads.h"
#include "sdk/mdm/mdm_check.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/watchlog/tracker_objects.h"
#include "sdk/watchlog/watchlog.h"

namespace orv::sdk {

namespace tracker = ::orv::sdk;

namespace {

// Guards the creation and removal of the instance, not its fields, which have their own lock.
std::mutex g_instanceMu;
std::unique_ptr<SDKMdm> g_instance;

// What the app registers.
std::mutex g_appMu;
// Guarded by g_appMu and kept outside the instance, so the app can register its names without
// creating it.
std::vector<std::string> g_projectClasses;

// These names steer the watermark only; the system-interface flag follows kMailRemote, which is a
// different class name.
bool isMailOrShareSheet(const std::string& name) {
  return name == "MFMailComposeViewController" || name == "SLRemoteComposeViewController";
}

// Screens that come and go over the app's own without replacing it.
bool isOverlay(const std::string& name) {
  return name == "OrvantaGestureLockViewController" || name == "OrvantaForgetGestureLockViewController" ||
         name == "OrvantaBaseAlertView" || name == "BaseAlertView";
}

constexpr const char* kMailRemote = "MFMailComposeRemoteViewController";

// Shows the watermark again after a screen change, unless it is switched off or hidden for the
// moment by a mail or share sheet.
void refreshWaterMark() {
  const std::shared_ptr<SdkUi> marks = GetSdkUi();
  if (marks->shouldShowWaterMarks() && !marks->shouldHideWaterMarkForTheMoment()) {
    marks->showWaterMarkInnerIsWindowChange(false);
  }
}

}  // namespace

SDKMdm::SDKMdm() = default;
SDKMdm::~SDKMdm() = default;

// The first call creates the instance under the lock, so threads racing here get the same one. The
// reference stays valid until resetForTesting.
SDKMdm& SDKMdm::getInstance() {
  std::lock_guard lk(g_instanceMu);
  if (!g_instance) {
    g_instance = std::make_unique<SDKMdm>();
    // The fill must not run inline: its steps call getInstance on main, and would wait for the
    // lock held here.
    platform::BackgroundQueue::global().dispatch([] { OrvantaGetAllClassInProject(); });
    TLOG(DIAG_LEVEL_NOTICE, "sdkmdm begin hook uiviewcontroller");
    g_instance->foreground_ = platform::NotificationCenter::defaultCenter().addObserver(
        kWillEnterForegroundNotification, nullptr, [](const platform::Notification&) { enterForeGroundCheck(); },
        g_instance.get());
  }
  return *g_instance;
}

// The old instance is moved out and destroyed as the function ends, after both locks are released,
// so its registrations are dropped with neither held.
void SDKMdm::resetForTesting() {
  std::unique_ptr<SDKMdm> old;
  {
    std::lock_guard lk(g_instanceMu);
    old = std::move(g_instance);
  }
  std::lock_guard lk(g_appMu);
  g_projectClasses.clear();
}

void SDKMdm::setMdmCheckCallback(const std::shared_ptr<SDKMdmDelegate>& delegate) {
  TLOG(DIAG_LEVEL_NOTICE, "sdkmdm setMdmCheckCallback %s", delegate ? "SDKMdmDelegate" : "(null)");
  getInstance().setDelegate(delegate);
}

void SDKMdm::setCurViewControllerClassName(std::string name) {
  std::lock_guard lk(mu_);
  curViewControllerClassName_ = std::move(name);
}

std::string SDKMdm::getCurViewControllerClassName() const {
  std::lock_guard lk(mu_);
  return curViewControllerClassName_;
}

bool SDKMdm::isSystemInterface() const {
  std::lock_guard lk(mu_);
  return systemInterface_;
}

void SDKMdm::setSystemInterface(bool on) {
  std::lock_guard lk(mu_);
  systemInterface_ = on;
}

void SDKMdm::startScreenShotAuditing() {
  std::lock_guard lk(mu_);
  enableScreenShotAuditing_ = true;
}

void SDKMdm::stopScreenShotAuditing() {
  std::lock_guard lk(mu_);
  enableScreenShotAuditing_ = false;
}

// Gives null once the app has released its delegate; otherwise the returned pointer keeps it alive
// while the caller uses it.
std::shared_ptr<SDKMdmDelegate> SDKMdm::delegate() const {
  std::lock_guard lk(mu_);
  return delegate_.lock();
}

void SDKMdm::setDelegate(const std::shared_ptr<SDKMdmDelegate>& delegate) {
  std::lock_guard lk(mu_);
  delegate_ = delegate;
}

// Returns a copy, because the background fill may still be adding names.
std::vector<std::string> SDKMdm::allClassInProject() const {
  std::lock_guard lk(mu_);
  return allClassInProject_;
}

// Separate from the instance's field lock, which addCheckResult and its companions take
// themselves, so a caller can hold this one across a whole series of those calls.
std::mutex& SDKMdm::noticeLock() {
  static std::mutex lock;
  return lock;
}

void SDKMdm::enterForeGroundCheck() {
  TLOG(DIAG_LEVEL_NOTICE, "sdkmdm background to foreground, check");
  MDMSDK_API_Check();
}

void SDKMdm::addScreenShortOb() {
  SDKMdm& self = getInstance();
  platform::Registration r = platform::NotificationCenter::defaultCenter().addObserver(
      kUserDidTakeScreenshotNotification, nullptr, [](const platform::Notification& n) { reachabilityChanged(n); },
      &self);
  std::lock_guard lk(self.mu_);
  self.screenshot_ = std::move(r);
}

// Replaces the whole list. The instance copies it when its fill runs, so names registered after
// that reach the hooks only through another fill.
void SDKMdm::registerProjectClasses(std::vector<std::string> names) {
  std::lock_guard lk(g_appMu);
  g_projectClasses = std::move(names);
}

// The names are copied first so that g_appMu is not held while waiting for main, where
// registerProjectClasses may be waiting for it. Each run appends, so a second run repeats names,
// which does not change the lookup in hookViewDidAppear.
void SDKMdm::OrvantaGetAllClassInProject() {
  std::vector<std::string> names;
  {
    std::lock_guard lk(g_appMu);
    names = g_projectClasses;
  }
  for (const std::string& name : names) {
    platform::MainQueue::shared().runSync([&name] {
      SDKMdm& self = getInstance();
      std::lock_guard lk(self.mu_);
      self.allClassInProject_.push_back(name);
    });
  }
}

// Do not call this with the instance's lock held off main: the hooks take that lock on main, and
// the wait would never end.
std::optional<ScreenPicture> SDKMdm::convertRootViewToImage() {
  const std::shared_ptr<SdkUi> ui = GetSdkUi();
  std::optional<ScreenPicture> picture;
  platform::MainQueue::shared().runSync([&] { picture = ui->rootViewPicture(); });
  return picture;
}

// The watermark is handled first for every class, overlays included; the tracking of the current
// screen follows. A class that is neither kMailRemote nor in the class list leaves both the name
// and the flag as they were.
void SDKMdm::hookViewDidAppear(const std::string& className) {
  TLOG(DIAG_LEVEL_DEBUG, "sdkmdm viewDidAppear %s", className.c_str());
  if (isMailOrShareSheet(className)) {
    GetSdkUi()->hideWaterMarkForTheMoment();
  } else {
    refreshWaterMark();
  }
  // A gesture lock over a screen therefore leaves that screen's name in place, even if the lock's
  // class is in the class list.
  if (isOverlay(className)) return;
  SDKMdm& self = getInstance();
  std::lock_guard lk(self.mu_);
  if (className == kMailRemote) {
    // The name is left alone, so it still tells which app screen was showing before the mail view.
    self.systemInterface_ = true;
  } else if (std::find(self.allClassInProject_.begin(), self.allClassInProject_.end(), className) !=
             self.allClassInProject_.end()) {
    self.systemInterface_ = false;
    self.curViewControllerClassName_ = className;
  }
}

// The current class name is not cleared here; it stays until another of the app's screens appears.
void SDKMdm::hookViewDidDisappear(const std::string& className) {
  TLOG(DIAG_LEVEL_DEBUG, "sdkmdm viewDidDisappear %s", className.c_str());
  if (isMailOrShareSheet(className)) {
    GetSdkUi()->resumeWaterMark();
  } else {
    refreshWaterMark();
  }
  if (className == kMailRemote) getInstance().setSystemInterface(false);
}

// Handles the screenshot notification. The tracker's policy, the app's own switch, the gesture
// lock and the system interface can each end the audit before the delegate is asked or a picture
// is rendered.
void SDKMdm::reachabilityChanged(const platform::Notification&) {
  if (!tracker::SecTracker::getInstance().enable()) {
    TLOG(DIAG_LEVEL_NOTICE, "sdkmdm screenShot: policy not open.");
    return;
  }
  SDKMdm& self = getInstance();
  std::string className;
  bool auditing = false, systemInterface = false;
  {
    // The three fields are read in one hold and the lock is dropped before the user interface,
    // delegate and tracker are called, so the delegate may call SDKMdm's accessors without
    // deadlock.
    std::lock_guard lk(self.mu_);
    auditing = self.enableScreenShotAuditing_;
    systemInterface = self.systemInterface_;
    className = self.curViewControllerClassName_;
  }
  if (!auditing) {
    TLOG(DIAG_LEVEL_NOTICE, "sdkmdm screenShot: app disable screen shot audit.");
    return;
  }
  if (GetSdkUi()->getAppLockStatus() == 1) {
    TLOG(DIAG_LEVEL_NOTICE, "sdkmdm screenShot: no auditing on gesture lock screen.");
    return;
  }
  if (systemInterface) {
    TLOG(DIAG_LEVEL_NOTICE, "sdkmdm screenShot: no auditing on system interface.");
    return;
  }
  std::string description = className;
  const std::shared_ptr<SDKMdmDelegate> delegate = self.delegate();
  if (delegate && delegate->didReceivedScreenShotEvent) {
    TLOG(DIAG_LEVEL_NOTICE, "sdkmdm screenShot: notice app user is taking screen shot and class name is %s.",
         className.c_str());
    const std::optional<std::string> answer = delegate->didReceivedScreenShotEvent(className);
    TLOG(DIAG_LEVEL_NOTICE, "sdkmdm screenShot: app return the screen shot and description is %s.",
         answer ? answer->c_str() : "(null)");
    if (answer && !answer->empty()) description = *answer;
  }
  // Without a picture, or when encoding fails, this stays empty and the event is still sent with
  // the screen's description.
  std::string image;
  if (const std::optional<ScreenPicture> picture = convertRootViewToImage()) {
    image = Base64Lines(ScreenshotJpeg(*picture));
  }
  platform::Value::Dict operation;
  operation["InterfaceName"] = platform::Value(description);
  operation["screenShotImage"] = platform::Value(image);
  const tracker::TrackerEvent event("sdk", "mdm", "screen shot", &operation);
  TLOG(DIAG_LEVEL_NOTICE, "sdkmdm begin screen shot :%s", description.c_str());
  tracker::SecTracker::getInstance().send(&event);
  TLOG(DIAG_LEVEL_NOTICE, "sdkmdm begin send screen shot image log");
  (void)Tracker_API_UploadLog(0, 1);
}

void addCheckResult(int32_t type, int32_t actions) {
  SDKMdm& self = SDKMdm::getInstance();
  // Built before the lock is taken, since the constructor looks up every localized text.
  auto info = std::make_shared<SDKMdmCheckResultInfo>();
  info->sdkMdmCheckResultInfo(type, actions);
  TLOG(DIAG_LEVEL_DEBUG, "sdkmdm id : %d policy : %d", type, actions);
  std::lock_guard lk(self.mu_);
  if (!self.resultInfos_) self.resultInfos_.emplace();
  self.resultInfos_->push_back(std::move(info));
}

// Must follow addCheckResult for the type and precede the delivery; with nothing pending it does
// nothing. Every pending result of the type gets the detail: after addCheckResult(11, 1), detail 0
// replaces the location text with the wrong-area text.
void addCheckResultDetailType(int32_t type, int32_t detail) {
  SDKMdm& self = SDKMdm::getInstance();
  std::lock_guard lk(self.mu_);
  if (!self.resultInfos_) return;
  for (const std::shared_ptr<SDKMdmCheckResultInfo>& info : *self.resultInfos_) {
    if (info->getId() == type) {
      info->refreshDescriptionWithType(detail);
      TLOG(DIAG_LEVEL_DEBUG, "sdkmdm id : %d type : %d", type, detail);
    }
  }
}

// Takes the pending results out before looking at the delegate, so they are dropped even when no
// delegate can receive them.
void onReceivedViolationToUI(void) {
  SDKMdm& self = SDKMdm::getInstance();
  std::optional<SDKMdmResults> results;
  std::shared_ptr<SDKMdmDelegate> delegate;
  {
    std::lock_guard lk(self.mu_);
    results = std::move(self.resultInfos_);
    // A moved-from optional still holds a value, so without the reset the next delivery would pass
    // an empty list to the delegate instead of skipping the call.
    self.resultInfos_.reset();
    delegate = self.delegate_.lock();
  }
  // Called outside the instance's lock, so the delegate can use SDKMdm. The shared pointer taken
  // above keeps it alive through the call.
  if (delegate && delegate->onReceivedViolation) {
    TLOG(DIAG_LEVEL_NOTICE, "sdkmdm delegate callback method");
    if (results) delegate->onReceivedViolation(*results);
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "sdkmdm delegate unSelector callback method");
  }
}

}  // namespace orv::sdk
