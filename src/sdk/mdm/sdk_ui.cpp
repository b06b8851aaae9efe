/*
 * Connects the SDK services to a user interface they reach through one shared SdkUi object. The
 * methods here pass watermark, gesture-lock, hint and login requests on to the classes in standin,
 * and alerts to AlertView. Callers such as SDKMdm's hooks fetch the object with GetSdkUi, which
 * makes this default one on first use. InstallSdkUi puts another object in its place, and later
 * fetches return that one.
 */
#include "sdk/mdm/sdk_ui.h"

#include <mutex>

#include "sdk/mdm/ui_standin.h"
#include "sdk/mdm/ui_standin_login.h"

namespace orv::sdk {

namespace {

// Guards the pointer below only; calls on the object itself run without it.
std::mutex g_uiMu;
std::shared_ptr<SdkUi> g_ui;

}  // namespace

bool SdkUi::shouldShowWaterMarks() { return standin::OrvantaWaterMarkManager::getInstance().shouldShowWaterMarks(); }
bool SdkUi::shouldHideWaterMarkForTheMoment() {
  return standin::OrvantaWaterMarkManager::getInstance().shouldHideWaterMarkForTheMoment();
}
void SdkUi::hideWaterMarkForTheMoment() { standin::OrvantaWaterMarkManager::getInstance().hideWaterMarkForTheMoment(); }
void SdkUi::resumeWaterMark() { standin::OrvantaWaterMarkManager::getInstance().resumeWaterMark(); }
void SdkUi::showWaterMarkInnerIsWindowChange(bool windowChange) {
  standin::OrvantaWaterMarkManager::getInstance().showWaterMarkInnerIsWindowChange(windowChange);
}

// The screenshot audit in SDKMdm skips its work when this returns 1.
int SdkUi::getAppLockStatus() { return standin::OrvantaGestureLockConfigurationAgent::getInstance().getAppLockStatus(); }
void SdkUi::setStartGestureLockInSDKInitStatus(bool on) {
  standin::OrvantaGestureLockConfigurationAgent::getInstance().setStartGestureLockInSDKInitStatus(on);
}
bool SdkUi::setClearUserInfoStauts(bool on) {
  return standin::OrvantaGestureLockConfigurationAgent::getInstance().setClearUserInfoStauts(on);
}
bool SdkUi::getCodeErrorTimeReachLimiteStatus() {
  return standin::OrvantaGestureLockConfigurationAgent::getInstance().getCodeErrorTimeReachLimiteStatus();
}
int SdkUi::gestureLockGetAutoLoginStatus() {
  return standin::OrvantaGestureLockAgent::OrvantaGestureLockGetAutoLoginStatus();
}
void SdkUi::gestureLockSetAutoLogin(bool on) { standin::OrvantaGestureLockAgent::OrvantaGestureLockSetAutoLogin(on); }
bool SdkUi::startGestrueLock() { return standin::OrvantaGestureLockAgent::getInstance().startGestrueLock(); }
// The stand-in store keeps no code.
bool SdkUi::isExistGestureLockCode() { return false; }
// Asks the gesture-lock agent, unlike isExistGestureLockCode above, which answers false without
// asking.
bool SdkUi::gestureLockRefreshCodeExists() {
  return standin::OrvantaGestureLockAgent::getInstance().isExistGestureLockCode();
}
void SdkUi::gestureLockSetTouchScreenStatus(bool touched) {
  standin::OrvantaGestureLockAgent::getInstance().setTouchScreenStatus(touched);
}
void SdkUi::resetGestureLockConfiguration() {
  standin::OrvantaGestureLockAgent::getInstance().resetGestureLockConfiguration();
}

void SdkUi::showUnLockViewWithTitle(const std::optional<std::string>& text, double delay) {
  standin::OrvantaHintView::showUnLockViewWithTitle(text, delay);
}

bool SdkUi::loginScreenSignsIn() { return standin::OrvantaLoginViewController::kSignsIn; }

// Parameter, delegate and policy flag are all set before the screen is presented, so it never
// shows without them. The login screen goes in as the root of a navigation controller, and nothing
// runs on completion.
void SdkUi::presentLoginScreen(const std::string& nibName, const std::string& bundlePath,
                               std::shared_ptr<LoginParam> param, std::shared_ptr<SDKObject> delegate,
                               bool getPolicyAfterLogin) {
  auto login = standin::OrvantaLoginViewController::initWithNibName(nibName, bundlePath);
  login->setLoginParam(std::move(param));
  login->setLoginDelegate(std::move(delegate));
  login->setIsGetPolicyAfterLogin(getPolicyAfterLogin);
  RootViewController::keyWindowRoot().presentViewController(
      standin::OrvantaBaseNavigationController::initWithRootViewController(login), true, [] {});
}

// The delegate is taken as a weak pointer, so the caller must keep it alive for as long as it
// wants answers.
void SdkUi::showAlert(const std::string& title, const std::string& message, std::weak_ptr<SDKObject> delegate,
                      const std::optional<std::string>& cancelButtonTitle,
                      const std::vector<std::string>& otherButtonTitles) {
  AlertView::initWithTitle(title, message, std::move(delegate), cancelButtonTitle, otherButtonTitles)->show();
}

// Never returns null. Creation happens under the lock, so two first callers share one object, and
// the returned pointer keeps it alive even if InstallSdkUi replaces it meanwhile.
std::shared_ptr<SdkUi> GetSdkUi() {
  std::lock_guard lk(g_uiMu);
  if (!g_ui) g_ui = std::make_shared<SdkUi>();
  return g_ui;
}

// Passing null makes the next GetSdkUi create a default object again. A replaced object with no
// other holder is destroyed in the assignment while g_uiMu is held, so its destructor must not
// call GetSdkUi.
void InstallSdkUi(std::shared_ptr<SdkUi> ui) {
  std::lock_guard lk(g_uiMu);
  g_ui = std::move(ui);
}

}  // namespace orv::sdk
