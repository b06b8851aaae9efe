/*
 * Gives the plain, table and tab bar screens a common look, a back button and one way of leaving.
 * installBackButton hangs a button on a screen's navigation item and calls the function pointer it
 * was given; each class passes one that leads to its own popTheViewController, which ends in
 * popOrDismiss. The classes differ in when they install it: the plain screen on load, the table on
 * each appearance, the tab bar controller on its first. The tab bar controller also announces its
 * coming and going through the notification center.
 */
#include "app/kit/base_screens.h"

#include <algorithm>

#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/value.h"

namespace orv::app {
namespace {

// Inside a navigation controller one screen back, else the presenter takes
// it away.
void popOrDismiss(ui::ViewController& screen) {
  if (auto* nav = screen.navigationController()) {
    nav->popViewControllerAnimated(true);
  } else {
    screen.dismissViewControllerAnimated(true);
  }
}

// Compared by address. An empty stack, or one that does not hold the screen yet, answers false, so
// such a screen still gets its button.
bool isFirstOfItsStack(ui::ViewController& screen, ui::NavigationController& nav) {
  const auto& stack = nav.viewControllers();
  return !stack.empty() && stack.front().get() == &screen;
}

}  // namespace

BackButton::BackButton() : ui::Button(ui::ButtonType::kCustom, ui::Rect{0, 0, 24, 24}) {
  setImage(ui::Image::named("back_off"), ui::kStateNormal);
  setImage(ui::Image::named("back_on"), ui::kStateHighlighted);
}

void BackButton::didMoveToWindow() {
  ui::Button::didMoveToWindow();
  // A null window means the button has just left the screen, so there is nothing to tint for.
  if (window() == nullptr) return;
  // The artwork is one colour; only its shape is kept.
  const ui::Color tint = tintColor();
  // Both pictures are loaded afresh, so a new tint goes onto the original artwork and not onto an
  // already tinted copy. The pressed one gets half the tint's alpha: 1.0 gives 0.5, 0.8 gives 0.4.
  // A picture that was not found stays null and is not tinted.
  auto normal = ui::Image::named("back_off"), pressed = ui::Image::named("back_on");
  if (normal) normal = normal->tinted(tint);
  if (pressed) pressed = pressed->tinted(tint.withAlpha(tint.alpha * 0.5));
  setImage(normal, ui::kStateNormal);
  setImage(pressed, ui::kStateHighlighted);
}

std::shared_ptr<ui::Button> installBackButton(ui::ViewController& screen, void (*pop)(ui::ViewController&)) {
  auto* nav = screen.navigationController();
  // With a stack of A then B, A gets null and keeps whatever left item it had, while B goes on to
  // get a button.
  if (nav == nullptr || isFirstOfItsStack(screen, *nav)) return nullptr;
  std::shared_ptr<ui::Button> button = ui::make<BackButton>();
  button->setIdentifier(ui::shortTypeName(typeid(screen)) + ".backButton");
  button->setBackgroundColor(ui::Color::clear());
  // The screen's navigation item keeps the button and the button keeps this closure; a strong
  // pointer here would close the ring and the screen would never be freed.
  std::weak_ptr<ui::ViewController> weak = screen.selfVc();
  button->addTarget(
      weak,
      [weak, pop](ui::Control&, const ui::Event*) {
        if (auto target = weak.lock()) pop(*target);
      },
      ui::kTouchUpInside);
  screen.navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(button));
  return button;
}

bool answersOrientation(ui::InterfaceOrientation orientation) {
  switch (orientation) {
    case ui::InterfaceOrientation::kPortrait:
    case ui::InterfaceOrientation::kPortraitUpsideDown:
    case ui::InterfaceOrientation::kLandscapeLeft:
    case ui::InterfaceOrientation::kLandscapeRight:
      return true;
  }
  return false;
}

// ---- BaseViewController ----

void BaseViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->setBackgroundColor(ui::Color::white());
  // The cast holds because installBackButton hands back the very screen it was given. The call is
  // virtual, so a subclass that overrides popTheViewController decides what the button does.
  installBackButton(*this, [](ui::ViewController& vc) { static_cast<BaseViewController&>(vc).popTheViewController(nullptr); });
}

void BaseViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // Paired with the reset in viewWillDisappear. Both read hideBottomBar_ at that moment, so it
  // must keep its value while the screen is up for the two to match.
  if (hideBottomBar_) setHidesBottomBarWhenPushed(true);
}

void BaseViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  if (hideBottomBar_) setHidesBottomBarWhenPushed(false);
}

void BaseViewController::didReceiveMemoryWarning() { ui::ViewController::didReceiveMemoryWarning(); }

void BaseViewController::popTheViewController(const void*) { popOrDismiss(*this); }

bool BaseViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const {
  return answersOrientation(orientation);
}

// ---- BaseTableViewController ----

void BaseTableViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  view()->setBackgroundColor(ui::Color::white());
}

void BaseTableViewController::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  // Replaces the left item each time the rule grants a button, so a left item set by a subclass in
  // viewDidLoad does not survive the first appearance.
  installBackButton(*this, [](ui::ViewController& vc) { static_cast<BaseTableViewController&>(vc).popTheViewController(); });
}

void BaseTableViewController::viewDidAppear(bool animated) { ui::TableViewController::viewDidAppear(animated); }

void BaseTableViewController::didReceiveMemoryWarning() { ui::TableViewController::didReceiveMemoryWarning(); }

void BaseTableViewController::popTheViewController() {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post(kIgnoreMmCorvixIdNotification, nullptr, platform::Value::dict({{"object", ""}}));
  center.post(kIgnoreMrCorvixIdNotification, nullptr, platform::Value::dict({{"object", "0"}}));
  popOrDismiss(*this);
}

bool BaseTableViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const {
  return answersOrientation(orientation);
}

// ---- BaseTabBarController ----

void BaseTabBarController::viewDidLoad() {
  ui::TabBarController::viewDidLoad();
  view()->setBackgroundColor(ui::Color::white());
  auto& bar = tabBar();
  const bool pad = platform::Device::current().userInterfaceIdiom() == platform::Idiom::kPad;
  bar.backgroundImage = ui::Image::named(pad ? "tabBar_56" : "tabBar");
  bar.selectionIndicatorImage = ui::Image::named("clear");
  bar.shadowImage = ui::Image::named("clear");
  bar.translucent = false;
  // The pictures above are plain field assignments, so one redraw is asked for after the last of
  // them.
  bar.setNeedsDisplay();
}

void BaseTabBarController::viewWillAppear(bool animated) {
  ui::TabBarController::viewWillAppear(animated);
  // The flag is set after the first pass even if there were no tabs, so the tabs must be in place
  // before the first appearance; those added later keep their own title style.
  if (_isLoadDefaultSetting) return;
  ui::TextAttributes normal;
  normal.font = ui::Font::systemFont(10);
  normal.color = kTabItemNormalColor;
  ui::TextAttributes selected;
  selected.color = kTabItemSelectedColor;
  for (const auto& tab : viewControllers()) {
    tab->tabBarItem().setTitleTextAttributes(normal, ui::kStateNormal);
    tab->tabBarItem().setTitleTextAttributes(selected, ui::kStateSelected);
  }
  _isLoadDefaultSetting = true;
  installBackButton(*this, [](ui::ViewController& vc) { static_cast<BaseTabBarController&>(vc).popTheViewController(nullptr); });
}

void BaseTabBarController::viewWillDisappear(bool animated) {
  ui::TabBarController::viewWillDisappear(animated);
  // Sent before the screen goes, while the matching true is sent only once it has fully appeared.
  platform::NotificationCenter::defaultCenter().post(kTabbarDidShowNotification, nullptr,
                                                     platform::Value::dict({{"object", false}}));
}

void BaseTabBarController::viewDidAppear(bool animated) {
  ui::TabBarController::viewDidAppear(animated);
  platform::NotificationCenter::defaultCenter().post(kTabbarDidShowNotification, nullptr,
                                                     platform::Value::dict({{"object", true}}));
}

void BaseTabBarController::didReceiveMemoryWarning() { ui::TabBarController::didReceiveMemoryWarning(); }

bool BaseTabBarController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const {
  return answersOrientation(orientation);
}

void BaseTabBarController::popTheViewController(const void*) { popOrDismiss(*this); }

}  // namespace orv::app
