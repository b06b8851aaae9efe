// The base screens every screen of the app derives from: the same back
// button, a white background, free rotation and an optional hiding of the
// tab bar. A subclass that overrides a view event calls the base first.
//
// Owner: main.
#pragma once

#include <memory>

#include "platform/ui/control.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view_controller.h"
#include "platform/ui/view_controller.h"

namespace orv::app {

namespace ui = platform::ui;

// Posted by a table screen's back button before it pops; nobody observes
// them.
inline constexpr const char* kIgnoreMmCorvixIdNotification = "MMIngoreCorvixIDNotificaton";
inline constexpr const char* kIgnoreMrCorvixIdNotification = "MRIngoreCorvixIDNotificaton";
// BaseTabBarController's appearance (userInfo "object": YES shown, NO
// going).
inline constexpr const char* kTabbarDidShowNotification = "BaseTabbarViewControllerViewDidShowNotificotion";
// The tab items' title colours.
inline const ui::Color kTabItemNormalColor = ui::Color::white(82.0 / 255);
inline const ui::Color kTabItemSelectedColor = ui::Color::rgba(40.0 / 255, 123.0 / 255, 1.0);

// A custom 24 × 24 button at the origin showing the chevron ("back_off",
// pressed "back_on") in the tint of the bar it sits on, so it shows on any
// configured bar colour; the tint is taken each time it comes on screen.
class BackButton : public ui::Button {
 public:
  BackButton();
  void didMoveToWindow() override;
};

// The back button (24 × 24 at the origin, clear, "back_off" / "back_on"),
// made the screen's left item when the screen has a navigation controller
// and is not the first of its stack (one not in the stack yet is not
// first). Returns the button, or null when the rule says none. `pop` runs on
// touch-up-inside while the screen lives.
std::shared_ptr<ui::Button> installBackButton(ui::ViewController& screen, void (*pop)(ui::ViewController&));

// The four orientations answer YES, anything else NO.
bool answersOrientation(ui::InterfaceOrientation orientation);

class BaseViewController : public ui::ViewController {
 public:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void didReceiveMemoryWarning() override;
  // Pops with animation inside a navigation controller, else dismisses
  // with animation (no completion). The sender is ignored.
  virtual void popTheViewController(const void* sender);
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const;
  bool shouldAutorotate() const override { return true; }
  unsigned supportedInterfaceOrientations() const override { return ui::kOrientationMaskAll; }
  // YES: the tab bar hides while this screen is on top (set before it is
  // shown).
  bool hideBottomBarForPushViewController() const { return hideBottomBar_; }
  void setHideBottomBarForPushViewController(bool hide) { hideBottomBar_ = hide; }
  // Whether the swipe-back transition may drag this screen off its stack;
  // screens that must not be left that way answer NO.
  virtual bool canDragBack() const { return true; }

 private:
  bool hideBottomBar_ = false;
};

class BaseTableViewController : public ui::TableViewController {
 public:
  using ui::TableViewController::TableViewController;
  void viewDidLoad() override;
  // A new back button on every appearance, under the rule above.
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void didReceiveMemoryWarning() override;
  // Posts "MMIngoreCorvixIDNotificaton" (object: the empty text) and
  // "MRIngoreCorvixIDNotificaton" (object "0"), then pops or dismisses.
  virtual void popTheViewController();
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const;
  bool shouldAutorotate() const override { return true; }
  unsigned supportedInterfaceOrientations() const override { return ui::kOrientationMaskAll; }
};

class BaseTabBarController : public ui::TabBarController {
 public:
  void viewDidLoad() override;
  // First appearance only: the tab items' title attributes, then the back
  // button.
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void didReceiveMemoryWarning() override;
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const;
  bool shouldAutorotate() const override { return true; }
  unsigned supportedInterfaceOrientations() const override { return ui::kOrientationMaskAll; }
  virtual void popTheViewController(const void* sender);

 private:
  bool _isLoadDefaultSetting = false;
};

}  // namespace orv::app
