#include "sdk/ui/forget_gesture_lock_view_controller.h"

// The dialogue's building comes next.
namespace orv::sdk {

std::shared_ptr<OrvantaForgetGestureLockViewController> OrvantaForgetGestureLockViewController::init() {
  return std::make_shared<OrvantaForgetGestureLockViewController>();
}
OrvantaForgetGestureLockViewController::OrvantaForgetGestureLockViewController()
    : agent_(OrvantaGestureLockConfigurationAgent::getInstance()) {}
OrvantaForgetGestureLockViewController::~OrvantaForgetGestureLockViewController() = default;

void OrvantaForgetGestureLockViewController::cancelButtonClick() {}
void OrvantaForgetGestureLockViewController::SecTextFieldDoneButtonClick(SecTextField&) {}
void OrvantaForgetGestureLockViewController::SecTextFieldDoneButtonClick() {}
void OrvantaForgetGestureLockViewController::onlineCompareLoginCodeWithUserInputCode(const std::string&) {}
void OrvantaForgetGestureLockViewController::offlineCompareLoginCodeWithUserInputCode(const std::string&) {}
void OrvantaForgetGestureLockViewController::receiveGatewayAuthenticationResult(int32_t) {}
void OrvantaForgetGestureLockViewController::handleEventWhenLoginErrorCodeTimesReachLimit() {}
void OrvantaForgetGestureLockViewController::refreshInfoLabel() {}
void OrvantaForgetGestureLockViewController::adjustView(ui::InterfaceOrientation) {}
void OrvantaForgetGestureLockViewController::loadView() { ui::ViewController::loadView(); }
void OrvantaForgetGestureLockViewController::viewDidLoad() {}
void OrvantaForgetGestureLockViewController::viewWillAppear(bool) {}
void OrvantaForgetGestureLockViewController::viewDidAppear(bool) {}
unsigned OrvantaForgetGestureLockViewController::supportedInterfaceOrientations() const {
  return ui::ViewController::supportedInterfaceOrientations();
}
void OrvantaForgetGestureLockViewController::willRotateToInterfaceOrientation(ui::InterfaceOrientation, double) {}

}  // namespace orv::sdk
