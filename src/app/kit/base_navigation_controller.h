// The navigation controller of every screen stack: the bar's colours and
// head line from the colour file, the flow name that marks the login stack
// (99), the present and dismiss notifications the login service follows,
// an optional connection state in the top screen's title, and a one-second
// guard between two drag-backs.
//
// Owner: main. Timers and observers capture the controller weakly, so it
// goes when its last owner lets it go; the dismiss notification comes from
// its destructor (object: a BaseNavigationPost without a live reference).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/notification_center.h"
#include "platform/observer_list.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"

namespace orv::app {

namespace ui = platform::ui;

// The interactive swipe-back transition (from the left edge): once enabled
// in a runtime, every BaseNavigationController loaded afterwards lets its
// interactive pop begin only with more than one screen stacked and a top
// screen whose canDragBack answers YES.
class SwipeBackTransition {
 public:
  static void enable();
  static bool enabled();
};

class BaseNavigationController : public ui::NavigationController, public ui::GestureRecognizerDelegate {
 public:
  using ui::NavigationController::NavigationController;
  ~BaseNavigationController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The title of the top screen with the login service's current state.
  void updateNavigationBarTitle();
  // 0 offline, 1 online, 2 connecting: the state text replaces a
  // bracketed part of the top screen's title, else is appended.
  void changeNavigationItemTitleByState(std::int64_t state);

  // White background, shadow image "clear", the configured colours.
  void defaultUIChanged();
  // Repaints the bar; an absent colour comes from the colour group
  // "baseNavigationBar".
  void resetNavigationBarByBackgoundColor(std::optional<ui::Color> background, std::optional<ui::Color> line,
                                          std::optional<ui::Color> title);
  void configNavigationBarByImage(std::shared_ptr<ui::Image> image);
  static std::shared_ptr<ui::Image> getNavBgImageBySize(ui::Size size, ui::Color color);
  // Installs nothing: the swipe-back transition is the drag-back.
  void addSwipeGestureForNavigationController() {}
  // A number in userInfo "object" sets canDragBack; anything else is
  // ignored.
  void setCanDragBackNotification(const platform::Notification& notification);
  // Pops the top screen when canDragBack, which then stays NO for 1.0 s.
  void backToLastViewController();
  void setCanDragBackValueForYes() { canDragBack_ = true; }

  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const;
  bool shouldAutorotate() const override { return true; }
  unsigned supportedInterfaceOrientations() const override { return ui::kOrientationMaskAll; }

  bool canDragBack() const { return canDragBack_; }
  void setCanDragBack(bool on) { canDragBack_ = on; }
  bool showNetWorkState() const { return showNetWorkState_; }
  void setShowNetWorkState(bool on) { showNetWorkState_ = on; }
  bool showHeadLine() const { return showHeadLine_; }
  // Acts only on a change: hides or shows the head line.
  void setShowHeadLine(bool on);
  const std::optional<ui::Color>& navigationBarHeadLineColor() const { return headLineColor_; }
  void setNavigationBarHeadLineColor(std::optional<ui::Color> color) { headLineColor_ = color; }
  const std::optional<ui::Color>& navigationBarBackgroundColor() const { return backgroundColor_; }
  std::int64_t flowName() const { return flowName_; }
  void setFlowName(std::int64_t name) { flowName_ = name; }
  // The head line (none before the first colour reset).
  const std::shared_ptr<ui::ImageView>& headLine() const { return _headLineImageV; }

  // The swipe-back rule.
  bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;

 private:
  std::shared_ptr<BaseNavigationController> self();

  bool canDragBack_ = false;
  bool showNetWorkState_ = false;
  bool showHeadLine_ = false;
  std::int64_t flowName_ = 0;
  std::optional<ui::Color> headLineColor_;
  std::optional<ui::Color> backgroundColor_;
  std::shared_ptr<ui::ImageView> _headLineImageV;
  platform::Registration connectionChanged_;
};

}  // namespace orv::app
