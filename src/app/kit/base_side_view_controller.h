// The window's root at launch: the app's content (the root view
// controller) over a side menu (the menu view controller) that lies under
// it on the left. Opening slides the content right by the menu's width and
// lays a clear mask over it; a tap on the mask, a drag or the close
// notification closes the menu again. An edge swipe, the content's menu
// button or code open it; before it shows, the keyboard goes and the
// app-store service refreshes the menu's violation badge.
//
// Owner: main.
#pragma once

#include <memory>

#include "app/kit/base_screens.h"
#include "platform/notification_center.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture.h"

namespace orv::app {

namespace ui = platform::ui;

// Posted by screens with a boolean "object": NO removes the edge swipe,
// YES brings it back.
inline constexpr const char* kBaseSideViewControllerSwipShouldBeenAdd = "BaseSideViewControllerSwipShouldBeenAdd";
// Posted when a page was chosen: the menu closes, animated.
inline constexpr const char* kBaseSideViewControllerHideNotification = "BaseSideViewControllerhideSideViewController";

// Kept for owners; the container never calls it.
class BaseSideViewControllerDelegate {
 public:
  virtual ~BaseSideViewControllerDelegate() = default;
};

class BaseSideViewController : public BaseViewController, public ui::GestureRecognizerDelegate {
 public:
  void viewDidLoad() override;
  // Swaps the shown content for the root view controller's view when they
  // differ: the only place the content view changes.
  void viewWillAppear(bool animated) override;

  void setRootViewController(std::shared_ptr<ui::ViewController> vc);
  void setLeftViewController(std::shared_ptr<ui::ViewController> vc);
  void setNeedSwipeShowMenu(bool need);
  // Closes when the content is moved, else opens.
  void showOrHideSideViewContorller(bool animated);
  void willShowLeftViewController();
  void hideKeyBoard();
  // Resigns the first responder at or below `view`; whether one was found.
  static bool dismissKeyBoard(ui::View& view);
  void showLeftViewController(bool animated);
  // The mask's tap and the close notification: mask off, animated close.
  void hideSideViewController();
  void hideSideViewController(bool animated);

  // The edge swipe's delegate.
  bool shouldReceiveTouch(ui::GestureRecognizer& g, const ui::Touch& touch) override;
  bool shouldRecognizeSimultaneously(ui::GestureRecognizer&, ui::GestureRecognizer&) override { return true; }
  bool shouldBeRequiredToFailBy(ui::GestureRecognizer& g, ui::GestureRecognizer&) override {
    return &g == _panGestureRecognizer.get();
  }

  void pan(ui::GestureRecognizer& g);
  void layoutCurrentViewWithOffset(double offset);
  void BaseSideViewControllerSwipShouldBeenAdd(const platform::Notification& n);

  std::weak_ptr<BaseSideViewControllerDelegate> delegate() const { return _delegate; }
  void setDelegate(std::weak_ptr<BaseSideViewControllerDelegate> d) { _delegate = std::move(d); }
  bool needSwipeShowMenu() const { return _needSwipeShowMenu; }
  const std::shared_ptr<ui::ViewController>& rootViewController() const { return _rootViewController; }
  const std::shared_ptr<ui::ViewController>& menuViewController() const { return _menuViewController; }
  // A plain store: the controller does not become a child.
  void setMenuViewController(std::shared_ptr<ui::ViewController> vc) { _menuViewController = std::move(vc); }
  double menuViewShowWidth() const { return _menuViewShowWidth; }
  void setMenuViewShowWidth(double w) { _menuViewShowWidth = w; }
  unsigned translateStyle() const { return _translateStyle; }
  void setTranslateStyle(unsigned s) { _translateStyle = s; }

  // The shown content, the mask and the edge swipe (tests, benchmarks).
  const std::shared_ptr<ui::View>& rootView() const { return _rootView; }
  const std::shared_ptr<ui::Control>& rootViewMask() const { return _rootViewMask; }
  const std::shared_ptr<ui::PanGestureRecognizer>& panGestureRecognizer() const { return _panGestureRecognizer; }
  double animationDuration() const { return _animationDuration; }

 private:
  std::shared_ptr<BaseSideViewController> me() {
    return std::static_pointer_cast<BaseSideViewController>(selfVc());
  }
  bool menuViewInPlace() const;
  double contentX() const;

  std::shared_ptr<ui::View> _rootView;
  std::shared_ptr<ui::Control> _rootViewMask;
  std::shared_ptr<ui::PanGestureRecognizer> _panGestureRecognizer;
  double _animationDuration = 0.35;
  ui::Point _startPanPoint;
  bool _needSwipeShowMenu = false;
  std::weak_ptr<BaseSideViewControllerDelegate> _delegate;
  std::shared_ptr<ui::ViewController> _rootViewController;
  std::shared_ptr<ui::ViewController> _menuViewController;
  double _menuViewShowWidth = 270;
  unsigned _translateStyle = 0;
  platform::Registration swipeObserver_;
  platform::Registration hideObserver_;
};

}  // namespace orv::app
