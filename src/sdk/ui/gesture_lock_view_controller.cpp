#include "sdk/ui/gesture_lock_view_controller.h"

#include "sdk/ui/forget_gesture_lock_view_controller.h"

// The screen's building comes next; for now its window only.
namespace orv::sdk {

std::shared_ptr<OrvantaGestureLockViewController> OrvantaGestureLockViewController::init() {
  return std::make_shared<OrvantaGestureLockViewController>();
}
OrvantaGestureLockViewController::OrvantaGestureLockViewController()
    : agent_(OrvantaGestureLockConfigurationAgent::getInstance()) {}
OrvantaGestureLockViewController::~OrvantaGestureLockViewController() = default;

void OrvantaGestureLockViewController::showGestureLockWindow() {
  if (agent_->getGestureLockStopedStatus()) return dismissGestureLockWindow();
  if (!GestureLockWindow_) GestureLockWindow_ = ui::make<ui::Window>(ui::Screen::main().bounds());
  oldKeyWindow_ = ui::UiContext::current().keyWindow();
  GestureLockWindow_->setRootViewController(selfVc());
  GestureLockWindow_->setWindowLevel(ui::kWindowLevelStatusBar + 10000);
  GestureLockWindow_->makeKeyAndVisible();
}

void OrvantaGestureLockViewController::dismissGestureLockWindow() {
  if (GestureLockWindow_) {
    GestureLockWindow_->setRootViewController(nullptr);
    GestureLockWindow_->resignKeyWindow();
    GestureLockWindow_->setHidden(true);
    GestureLockWindow_.reset();
  }
  if (auto old = oldKeyWindow_.lock()) old->makeKeyAndVisible();
}

void OrvantaGestureLockViewController::refreshMsgLable() {}
void OrvantaGestureLockViewController::enableLockView() {}
void OrvantaGestureLockViewController::disableLockView() {}
void OrvantaGestureLockViewController::adjustView() {}
void OrvantaGestureLockViewController::circleViewConnectCirclesLessThanNeedWithGesture(OrvantaPCCircleView&, int,
                                                                                       const std::string&) {}
void OrvantaGestureLockViewController::circleViewDidCompleteSetFirstGesture(OrvantaPCCircleView&, int,
                                                                            const std::string&) {}
void OrvantaGestureLockViewController::circleViewDidCompleteSetSecondGesture(OrvantaPCCircleView&, int,
                                                                             const std::string&, bool) {}
void OrvantaGestureLockViewController::circleViewDidCompleteLoginGesture(OrvantaPCCircleView&, int, const std::string&,
                                                                         bool) {}
void OrvantaGestureLockViewController::didClickBtn(int) {}
void OrvantaGestureLockViewController::cancelButtonClick() {}
void OrvantaGestureLockViewController::forgetGestureButtonClick() {}
void OrvantaGestureLockViewController::handleEventWhenErrorCodeTimesReachLimit() {}
void OrvantaGestureLockViewController::loadView() { ui::ViewController::loadView(); }
void OrvantaGestureLockViewController::viewDidLoad() {}
void OrvantaGestureLockViewController::viewWillAppear(bool) {}
void OrvantaGestureLockViewController::viewDidAppear(bool) {}
void OrvantaGestureLockViewController::viewWillDisappear(bool) {}
unsigned OrvantaGestureLockViewController::supportedInterfaceOrientations() const {
  return ui::ViewController::supportedInterfaceOrientations();
}
void OrvantaGestureLockViewController::willRotateToInterfaceOrientation(ui::InterfaceOrientation, double) {}

}  // namespace orv::sdk
