/*
 * Gives a screen its white background, its back button and its rotation rule, the last as free
 * functions so that other controllers can share it. Whether there is a back button is decided
 * once, at load, from the screen's place in its navigation stack. A tap on it goes through
 * popTheViewController, which a subclass can override.
 */
#include "sdk/ui/sdk_base_view_controller.h"

#include "platform/device.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/ui_context.h"
#include "sdk/ui/image_login_bundle.h"

namespace orv::sdk {

bool sdkOnPad() { return platform::Device::current().userInterfaceIdiom() == platform::Idiom::kPad; }

unsigned sdkSupportedInterfaceOrientations() {
  return sdkOnPad() ? ui::kOrientationMaskAll : ui::kOrientationMaskPortrait;
}

bool sdkShouldAutorotate() { return sdkOnPad(); }

bool sdkShouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) {
  // A device that is not a pad accepts upright portrait alone, so upside-down portrait is refused
  // too.
  return sdkOnPad() || orientation == ui::InterfaceOrientation::kPortrait;
}

void OrvantaBaseViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->setBackgroundColor(ui::Color::white());
  // Index 0 of its stack, or no stack at all: nothing to go back to.
  ui::NavigationController* nav = navigationController();
  if (nav == nullptr) return;
  const auto& stack = nav->viewControllers();
  // In a stack of A and B, A is at the front and gets no button, while B gets one.
  if (stack.empty() || stack.front().get() == this) return;
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{0, 0, 24, 24});
  button->setIdentifier("OrvantaBaseViewController.backButton");
  button->setBackgroundColor(ui::Color::clear());
  button->setImage(imageLoginBundleNamed("back_off.png"), ui::kStateNormal);
  button->setImage(imageLoginBundleNamed("back_on.png"), ui::kStateHighlighted);
  // The screen keeps the button and the button keeps its action, so the action holds the screen
  // weakly to avoid a cycle.
  std::weak_ptr<ui::ViewController> weak = selfVc();
  button->addTarget(
      weak,
      [weak](ui::Control& sender, const ui::Event*) {
        if (auto self = weak.lock()) static_cast<OrvantaBaseViewController&>(*self).popTheViewController(&sender);
      },
      ui::kTouchUpInside);
  // The bar item has to be made before the move below, which leaves the local pointer empty.
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(button));
  backButton_ = std::move(button);
}

void OrvantaBaseViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // With the option off, the platform's own setting is left untouched here and in
  // viewWillDisappear.
  if (hideBottomBar_) setHidesBottomBarWhenPushed(true);
}

void OrvantaBaseViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  if (hideBottomBar_) setHidesBottomBarWhenPushed(false);
}

void OrvantaBaseViewController::popTheViewController(const void*) {
  // The sender is ignored, so code may call this with null; a screen outside any stack does
  // nothing.
  if (ui::NavigationController* nav = navigationController()) nav->popViewControllerAnimated(true);
}

bool OrvantaBaseViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const {
  return sdkShouldAutorotateToInterfaceOrientation(orientation);
}

}  // namespace orv::sdk
