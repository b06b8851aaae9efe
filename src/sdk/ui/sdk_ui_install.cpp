/*
 * Connects the SDK services to this component's hint view, watermark, gesture lock and login
 * screen. The install function at the end hands one adapter object to InstallSdkUi, and calls made
 * through the SdkUi interface then land in the matching class here. The adapter has no fields, so
 * the state stays in the classes it calls. Most overrides just pass their arguments on; presenting
 * the login screen is the one that does work of its own.
 */
#include "sdk/ui/sdk_ui_install.h"

#include <memory>

#include "sdk/mdm/sdk_ui.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"
#include "sdk/ui/gesture_lock_agent.h"
#include "sdk/ui/gesture_lock_configuration_agent.h"
#include "sdk/ui/sdk_base_navigation_controller.h"
#include "sdk/ui/sdk_hint_view.h"
#include "sdk/ui/sdk_login_view_controller.h"
#include "sdk/ui/watermark_manager.h"

namespace orv::sdk {
namespace {

// The classes of this component in place of their stand-ins.
class InstalledUi : public SdkUi {
 public:
  void showUnLockViewWithTitle(const std::optional<std::string>& text, double delay) override {
    OrvantaHintView::showUnLockViewWithTitle(text, delay);
  }
  bool shouldShowWaterMarks() override { return OrvantaWaterMarkManager::getInstance().shouldShowWaterMarks(); }
  bool shouldHideWaterMarkForTheMoment() override {
    return OrvantaWaterMarkManager::getInstance().shouldHideWaterMarkForTheMoment();
  }
  void hideWaterMarkForTheMoment() override { OrvantaWaterMarkManager::getInstance().hideWaterMarkForTheMoment(); }
  void resumeWaterMark() override { OrvantaWaterMarkManager::getInstance().resumeWaterMark(); }
  void showWaterMarkInnerIsWindowChange(bool windowChange) override {
    OrvantaWaterMarkManager::getInstance().showWaterMarkInnerIsWindowChange(windowChange);
  }
  // Reduces the agent's status to 1 or 0, as the interface asks for an int.
  int getAppLockStatus() override { return OrvantaGestureLockConfigurationAgent::getInstance()->getAppLockStatus() ? 1 : 0; }
  void setStartGestureLockInSDKInitStatus(bool on) override {
    OrvantaGestureLockConfigurationAgent::getInstance()->setStartGestureLockInSDKInitStatus(on);
  }
  bool setClearUserInfoStauts(bool on) override {
    return OrvantaGestureLockConfigurationAgent::getInstance()->setClearUserInfoStauts(on);
  }
  bool getCodeErrorTimeReachLimiteStatus() override {
    return OrvantaGestureLockConfigurationAgent::getInstance()->getCodeErrorTimeReachLimiteStatus();
  }
  // The real page logs in and answers the delegate itself.
  bool loginScreenSignsIn() override { return true; }
  // Builds a new login screen on each call and presents it modally over the root of the key
  // window. The parameters, delegate and policy flag are set before presenting, so they are in
  // place when the screen appears.
  void presentLoginScreen(const std::string& nibName, const std::string& bundlePath, std::shared_ptr<LoginParam> param,
                          std::shared_ptr<SDKObject> delegate, bool getPolicyAfterLogin) override {
    auto login = OrvantaLoginViewController::initWithNibName(nibName, bundlePath);
    login->setLoginParam(std::move(param));
    login->setLoginDelegate(delegate);
    login->setIsGetPolicyAfterLogin(getPolicyAfterLogin);
    auto window = ui::UiContext::current().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    // With no key window or no root controller nothing is shown: the new screen is dropped and the
    // caller gets no sign of it, as the method returns nothing.
    if (!root) return;
    // The navigation controller gives the login screen a stack, which screens pushed from it need
    // in order to be shown and popped.
    root->presentViewController(std::make_shared<OrvantaBaseNavigationController>(login), true, [] {});
  }
  // Asks the configuration agent, while gestureLockRefreshCodeExists below asks the guard. The two
  // names are close but the calls go to different classes, so they should not be swapped.
  bool isExistGestureLockCode() override {
    return OrvantaGestureLockConfigurationAgent::getInstance()->isExistGestureLockCode();
  }
  // The guard (its class methods never make it; starting it does).
  int gestureLockGetAutoLoginStatus() override { return OrvantaGestureLockAgent::OrvantaGestureLockGetAutoLoginStatus(); }
  void gestureLockSetAutoLogin(bool on) override { OrvantaGestureLockAgent::OrvantaGestureLockSetAutoLogin(on); }
  bool startGestrueLock() override { return OrvantaGestureLockAgent::getInstance()->startGestrueLock(); }
  bool gestureLockRefreshCodeExists() override { return OrvantaGestureLockAgent::isExistGestureLockCode(); }
  void gestureLockSetTouchScreenStatus(bool touched) override { OrvantaGestureLockAgent::setTouchScreenStatus(touched); }
  void resetGestureLockConfiguration() override { OrvantaGestureLockAgent::resetGestureLockConfiguration(); }
};

}  // namespace
}  // namespace orv::sdk

// Sits outside the namespace to match the declaration in the header. The adapter is handed over as
// a shared pointer and no reference to it is kept here.
void Orvanta_SDK_UI_Install() { orv::sdk::InstallSdkUi(std::make_shared<orv::sdk::InstalledUi>()); }
