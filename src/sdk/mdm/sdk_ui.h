// The SDK services' way up to the SDK's user interface. The services sit
// below the view layer, so they call the screens, hints, alerts, the
// watermark and the gesture lock through this interface. Its own
// implementation is the recording stand-ins of ui_standin.h and
// ui_standin_login.h; the user interface installs a subclass that overrides
// what it has built (Orvanta_SDK_UI_Install), and whatever it does not
// override still records.
//
// Owner: any thread may call GetSdkUi(); each member keeps the thread rule
// of what it stands for (hints, screens and alerts on main).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/product/login_objects.h"

namespace orv::sdk {

class SdkUi {
 public:
  virtual ~SdkUi() = default;

  // Watermark manager.
  virtual bool shouldShowWaterMarks();
  virtual bool shouldHideWaterMarkForTheMoment();
  virtual void hideWaterMarkForTheMoment();
  virtual void resumeWaterMark();
  virtual void showWaterMarkInnerIsWindowChange(bool windowChange);

  // Gesture lock.
  virtual int getAppLockStatus();
  virtual void setStartGestureLockInSDKInitStatus(bool on);
  virtual bool setClearUserInfoStauts(bool on);
  virtual bool getCodeErrorTimeReachLimiteStatus();
  virtual int gestureLockGetAutoLoginStatus();
  virtual void gestureLockSetAutoLogin(bool on);
  virtual bool startGestrueLock();
  // The store's answer whether a gesture code is stored, and the guard's
  // refresh of its cached copy of it; the guard's touched-since-last-save
  // flag.
  virtual bool isExistGestureLockCode();
  virtual bool gestureLockRefreshCodeExists();
  virtual void gestureLockSetTouchScreenStatus(bool touched);
  // The guard's reset of the counters and statuses (the code stays; nothing
  // without a user).
  virtual void resetGestureLockConfiguration();

  // The self-dismissing hint; nil text shows nothing.
  virtual void showUnLockViewWithTitle(const std::optional<std::string>& text, double delay);

  // The SDK login screen: whether it signs the user in itself (so answers
  // its delegate), and its presentation, wrapped in the SDK's navigation
  // controller, animated, on the key window's root view controller.
  virtual bool loginScreenSignsIn();
  virtual void presentLoginScreen(const std::string& nibName, const std::string& bundlePath,
                                  std::shared_ptr<LoginParam> param, std::shared_ptr<SDKObject> delegate,
                                  bool getPolicyAfterLogin);

  // An alert shown at once.
  virtual void showAlert(const std::string& title, const std::string& message, std::weak_ptr<SDKObject> delegate,
                         const std::optional<std::string>& cancelButtonTitle,
                         const std::vector<std::string>& otherButtonTitles);
};

// The installed interface (the stand-ins until something is installed).
std::shared_ptr<SdkUi> GetSdkUi();
// Installs `ui`; nullptr puts the stand-ins back.
void InstallSdkUi(std::shared_ptr<SdkUi> ui);

}  // namespace orv::sdk
