#include "sdk/ui/sdk_alert_center.h"

#include "platform/runtime.h"
#include "platform/ui/ui_context.h"

namespace orv::sdk {

OrvantaBaseAlertViewCenter& OrvantaBaseAlertViewCenter::defaultCenter() {
  return *platform::Runtime::current().attached<OrvantaBaseAlertViewCenter>(
      [] { return std::make_shared<OrvantaBaseAlertViewCenter>(); });
}

void OrvantaBaseAlertViewCenter::addAlertView(const std::shared_ptr<OrvantaBaseAlertView>& alert) {
  queue_.add(alert);
  checkAlertQueus();
}

void OrvantaBaseAlertViewCenter::checkAlertQueus() {
  const bool showing = window_ && window_->rootViewController();
  if (auto head = queue_.next(showing)) showWithAlertView(*head);
}

void OrvantaBaseAlertViewCenter::showWithAlertView(const std::shared_ptr<OrvantaBaseAlertView>& alert) {
  if (!oldKeyWindow_.lock()) oldKeyWindow_ = ui::UiContext::current().keyWindow();
  if (!window_) window_ = ui::make<ui::Window>(ui::Screen::main().bounds());
  window_->setRootViewController(alert);
  // Read once installed: loading the alert's view resets its level.
  window_->setWindowLevel(alert->windowLevel());
  window_->makeKeyAndVisible();
}

void OrvantaBaseAlertViewCenter::removeAlertView(const std::shared_ptr<OrvantaBaseAlertView>& alert) {
  if (window_) window_->setWindowLevel(ui::kWindowLevelNormal);
  queue_.remove(alert);
  if (window_) window_->resignKeyWindow();
  if (auto old = oldKeyWindow_.lock()) old->makeKeyAndVisible();
  if (window_) {
    window_->setRootViewController(nullptr);
    // Hidden between alerts: shown again, it comes in front of the windows
    // made visible meanwhile, as a window left visible would not.
    window_->setHidden(true);
  }
  checkAlertQueus();
}

}  // namespace orv::sdk
