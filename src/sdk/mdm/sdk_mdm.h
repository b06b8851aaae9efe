// SDKMdm: the SDK's view of the app's screens for device management. The
// platform's view layer calls the two appearance entry points with the
// shown controller's class name (there is no method exchange here): they
// keep the watermark right around the system mail and share sheets and
// remember which of the app's own screens shows. The app's return to the
// foreground runs the check again, a screenshot is audited (a security
// tracker event with the screen's name and a picture of it), and the
// check's results go to the app's delegate.
//
// Owner: the hooks and the screenshot handler run on main; the check's
// results arrive on the check's thread, where the delegate is called. The
// fields are guarded by the instance's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "sdk/mdm/mdm_result_info.h"
#include "sdk/mdm/screen_picture.h"

namespace orv::sdk {

using SDKMdmResults = std::vector<std::shared_ptr<SDKMdmCheckResultInfo>>;

// The app's delegate; an empty operation is one it does not implement.
struct SDKMdmDelegate {
  std::function<void(const SDKMdmResults& results)> onReceivedViolation;
  // A description of the screen (nullopt or empty: the class name is used).
  std::function<std::optional<std::string>(const std::string& className)> didReceivedScreenShotEvent;
};

inline constexpr const char* kWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kUserDidTakeScreenshotNotification = "UIApplicationUserDidTakeScreenshotNotification";
// The JPEG of a screenshot stays at most this large while the quality can
// step down.
inline constexpr size_t kScreenshotMaxBytes = 300000;

class SDKMdm {
 public:
  // Created once: starts filling the app's class list, observes the return
  // to the foreground.
  static SDKMdm& getInstance();

  // The delegate is not kept alive by the SDK.
  void setMdmCheckCallback(const std::shared_ptr<SDKMdmDelegate>& delegate);
  void setCurViewControllerClassName(std::string name);
  std::string getCurViewControllerClassName() const;
  bool isSystemInterface() const;
  void setSystemInterface(bool on);
  void startScreenShotAuditing();
  void stopScreenShotAuditing();
  std::shared_ptr<SDKMdmDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<SDKMdmDelegate>& delegate);

  static void enterForeGroundCheck();
  // The screenshot audit.
  static void reachabilityChanged(const platform::Notification& note);
  // Observes the screenshot notification (the SDK context calls it).
  static void addScreenShortOb();
  // The app's window as the installed user interface renders it, asked on
  // main (waited for); none without a window.
  static std::optional<ScreenPicture> convertRootViewToImage();
  // Copies the app's registered screen classes into the class list, each on
  // main (waiting).
  static void OrvantaGetAllClassInProject();

  // Appearance entry points, after the controller's own appearance ran.
  static void hookViewDidAppear(const std::string& className);
  static void hookViewDidDisappear(const std::string& className);

  // What the app fills in: its own screen classes (in place of a bundle's
  // class list).
  static void registerProjectClasses(std::vector<std::string> names);

  // The class list as filled so far.
  std::vector<std::string> allClassInProject() const;
  // Held while one check's results are collected and delivered.
  static std::mutex& noticeLock();

  // Drops the instance with its observers and state, and the app's
  // registrations (tests, each over a runtime of its own).
  static void resetForTesting();

  SDKMdm();
  ~SDKMdm();
  SDKMdm(const SDKMdm&) = delete;
  SDKMdm& operator=(const SDKMdm&) = delete;

 private:
  friend void addCheckResult(int32_t type, int32_t actions);
  friend void addCheckResultDetailType(int32_t type, int32_t detail);
  friend void onReceivedViolationToUI(void);

  mutable std::mutex mu_;
  std::weak_ptr<SDKMdmDelegate> delegate_;
  bool enableScreenShotAuditing_ = true;
  std::string curViewControllerClassName_;
  bool systemInterface_ = false;
  std::vector<std::string> allClassInProject_;
  std::optional<SDKMdmResults> resultInfos_;
  platform::Registration foreground_;
  platform::Registration screenshot_;
};

// The JPEG of a picture at quality 1 to 100; empty on failure.
std::vector<uint8_t> EncodeJpeg(const ScreenPicture& picture, int quality);
// The screenshot's JPEG: quality 1.0, stepped down by 0.1 while above
// kScreenshotMaxBytes, at most down to 0.1 (a picture still larger there is
// taken as it is). `quality` receives the last quality in tenths.
std::vector<uint8_t> ScreenshotJpeg(const ScreenPicture& picture, int* qualityTenths = nullptr);
// Base64 in lines of 64 characters separated by CR LF.
std::string Base64Lines(const std::vector<uint8_t>& bytes);

// Entries of the check: a new pending result; a detail for the pending
// results of a type; the pending results to the delegate (then dropped).
void addCheckResult(int32_t type, int32_t actions);
void addCheckResultDetailType(int32_t type, int32_t detail);
void onReceivedViolationToUI(void);

}  // namespace orv::sdk
