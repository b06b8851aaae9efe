/*
 * Slides the content view sideways to uncover a menu lying beneath it. Taps, drags, notifications
 * and direct calls all end in layoutCurrentViewWithOffset, which places the content and puts on or
 * takes off the mask. No flag says whether the menu is open: the content's x origin is the state,
 * 0 when closed and the menu width when open. The mask and the edge swipe are created in
 * viewDidLoad, so showing, hiding and dragging need the view loaded first.
 */
#include "app/kit/base_side_view_controller.h"

#include <algorithm>

#include "app/kit/idiom.h"
#include "app/kit/side_menu_geometry.h"
#include "app/shell/ports.h"
#include "platform/device.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"

namespace orv::app {

void BaseSideViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  // Loading the view sets the width and the style, so values given through setMenuViewShowWidth or
  // setTranslateStyle before that are lost.
  _menuViewShowWidth = isPad() ? kSideMenuWidthPad : kSideMenuWidthPhone;
  _animationDuration = kSideMenuDuration;
  _translateStyle = 0;
  // The controller owns the mask, the edge swipe and the two registrations, whose closures would
  // keep it alive for good if they held it strongly.
  std::weak_ptr<BaseSideViewController> weak = me();

  _rootViewMask = ui::make<ui::Control>();
  _rootViewMask->setIdentifier("BaseSideViewController._rootViewMask");
  _rootViewMask->setBackgroundColor(ui::Color::clear());
  _rootViewMask->addTarget(
      weak,
      [weak](ui::Control&, const ui::Event*) {
        if (auto self = weak.lock()) self->hideSideViewController();
      },
      ui::kTouchUpInside);
  // The mask has a drag recognizer of its own with no delegate, so the edge rule in
  // shouldReceiveTouch does not limit it: an open menu can be dragged shut from anywhere on the
  // mask.
  auto maskPan = std::make_shared<ui::PanGestureRecognizer>();
  maskPan->addTarget(weak, [weak](ui::GestureRecognizer& g) {
    if (auto self = weak.lock()) self->pan(g);
  });
  _rootViewMask->addGestureRecognizer(maskPan);

  _panGestureRecognizer = std::make_shared<ui::PanGestureRecognizer>();
  _panGestureRecognizer->addTarget(weak, [weak](ui::GestureRecognizer& g) {
    if (auto self = weak.lock()) self->pan(g);
  });
  _panGestureRecognizer->setDelegate(std::weak_ptr<ui::GestureRecognizerDelegate>(me()));
  // Comes after the recognizer is built, since this call attaches it to the view.
  setNeedSwipeShowMenu(true);

  auto& center = platform::NotificationCenter::defaultCenter();
  swipeObserver_ = center.addObserver(
      kBaseSideViewControllerSwipShouldBeenAdd, nullptr,
      [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->BaseSideViewControllerSwipShouldBeenAdd(n);
      },
      this);
  hideObserver_ = center.addObserver(
      kBaseSideViewControllerHideNotification, nullptr,
      [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->hideSideViewController();
      },
      this);
  view()->setIdentifier("BaseSideViewController.view");
  view()->setBackgroundColor(ui::Color::rgba(0.5, 0.6, 0.8, 1));
  view()->setOpaque(true);
}

void BaseSideViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  if (!_rootViewController) return;
  auto content = _rootViewController->view();
  // Coming back with the same content changes nothing, so a content view that stands moved aside
  // for an open menu keeps its place.
  if (_rootView == content) return;
  if (_rootView) _rootView->removeFromSuperview();
  _rootView = content;
  view()->addSubview(_rootView);
  _rootView->setFrame(view()->bounds());
}

void BaseSideViewController::setRootViewController(std::shared_ptr<ui::ViewController> vc) {
  // Setting the same controller again must not take it out of its parent and put it back.
  if (vc == _rootViewController) return;
  if (_rootViewController) _rootViewController->removeFromParentViewController();
  _rootViewController = std::move(vc);
  if (_rootViewController) addChildViewController(_rootViewController);
}

void BaseSideViewController::setLeftViewController(std::shared_ptr<ui::ViewController> vc) {
  if (vc == _menuViewController) return;
  if (_menuViewController) _menuViewController->removeFromParentViewController();
  _menuViewController = std::move(vc);
  if (_menuViewController) addChildViewController(_menuViewController);
}

void BaseSideViewController::setNeedSwipeShowMenu(bool need) {
  _needSwipeShowMenu = need;
  if (need) {
    view()->addGestureRecognizer(_panGestureRecognizer);
  } else {
    view()->removeGestureRecognizer(_panGestureRecognizer.get());
  }
}

double BaseSideViewController::contentX() const { return _rootView ? _rootView->frame().origin.x : 0; }

bool BaseSideViewController::menuViewInPlace() const {
  // isViewLoaded is asked first so that this mere question does not cause the menu's view to be
  // loaded.
  return _menuViewController && _menuViewController->isViewLoaded() &&
         _menuViewController->view()->superview() != nullptr;
}

void BaseSideViewController::showOrHideSideViewContorller(bool animated) {
  // Any shift counts as open: content caught at 120 in mid-drag closes, and only exactly 0 opens.
  if (contentX() != 0) {
    hideSideViewController(animated);
  } else {
    showLeftViewController(animated);
  }
}

void BaseSideViewController::willShowLeftViewController() {
  hideKeyBoard();
  shell::ports::appStore()->checkViolationInfoHitMsg();
  if (!_menuViewController) return;
  auto menu = _menuViewController->view();
  menu->setFrame(view()->bounds());
  // Inserting below the content works only if the content is already a child of this view;
  // otherwise the menu goes to the very back.
  if (_rootView && _rootView->superview() == view().get()) {
    view()->insertSubviewBelow(menu, _rootView);
  } else {
    view()->insertSubviewAt(menu, 0);
  }
}

void BaseSideViewController::hideKeyBoard() {
  for (const auto& window : ui::UiContext::current().windows()) {
    // A copy of the list, so the walk stays valid if giving up the keyboard changes the subviews.
    const auto subviews = window->subviews();
    for (const auto& sub : subviews) dismissKeyBoard(*sub);
  }
}

// Depth first, stopping at the first responder found. hideKeyBoard ignores the answer and goes on
// through the remaining views and windows.
bool BaseSideViewController::dismissKeyBoard(ui::View& v) {
  if (v.isFirstResponder()) {
    v.resignFirstResponder();
    return true;
  }
  const auto subviews = v.subviews();
  for (const auto& sub : subviews) {
    if (dismissKeyBoard(*sub)) return true;
  }
  return false;
}

void BaseSideViewController::showLeftViewController(bool animated) {
  if (!_menuViewController) return;
  willShowLeftViewController();
  const double w = _menuViewShowWidth;
  // The duration is worked out from where the content stands now, before the block moves it, so a
  // half-open menu is measured from its present offset.
  const double duration = animated ? sideMenuOpenDuration(contentX(), w) : 0;
  auto self = me();
  ui::View::animate(duration, [self, w] { self->layoutCurrentViewWithOffset(w); });
}

void BaseSideViewController::hideSideViewController() {
  // Takes the mask off before the close starts. The overload with a flag leaves that to the layout
  // at offset 0.
  if (_rootViewMask->superview()) _rootViewMask->removeFromSuperview();
  hideSideViewController(true);
}

void BaseSideViewController::hideSideViewController(bool animated) {
  const double duration = animated ? sideMenuCloseDuration(contentX(), _menuViewShowWidth) : 0;
  auto self = me();
  ui::View::animate(duration, [self] { self->layoutCurrentViewWithOffset(0); });
}

bool BaseSideViewController::shouldReceiveTouch(ui::GestureRecognizer& g, const ui::Touch& touch) {
  // Only the edge swipe has its touches judged here; any other recognizer asking this delegate is
  // refused.
  if (&g != _panGestureRecognizer.get()) return false;
  const double x = touch.locationInView(view().get()).x;
  const double vx = _panGestureRecognizer->velocityInView(view().get()).x;
  return sideMenuEdgeAccepts(x, vx, isPad());
}

void BaseSideViewController::pan(ui::GestureRecognizer& g) {
  auto* p = dynamic_cast<ui::PanGestureRecognizer*>(&g);
  if (!p || !_rootView) return;
  const double x = contentX();
  const double vx = p->velocityInView(view().get()).x;
  switch (g.state()) {
    case ui::GestureState::kBegan:
      // The drag's translation is added to the origin held at its start, so a drag can begin from
      // an open menu as well as a closed one.
      _startPanPoint = _rootView->frame().origin;
      // The menu is prepared once per opening.
      if (vx > 0 && x >= 0 && _menuViewController && !menuViewInPlace()) willShowLeftViewController();
      break;
    case ui::GestureState::kChanged: {
      const double o = sideMenuDragOffset(_startPanPoint.x, p->translationInView(view().get()).x,
                                          _menuViewShowWidth, menuViewInPlace());
      if (x != o) layoutCurrentViewWithOffset(o);
      break;
    }
    // Every state other than began and changed lands here, a cancelled drag included, so the
    // content is not left halfway without sideMenuRelease being asked.
    default:
      switch (sideMenuRelease(x, _menuViewShowWidth, vx)) {
        case SideRelease::kOpen:
          showLeftViewController(true);
          break;
        case SideRelease::kClose:
          hideSideViewController();
          break;
        case SideRelease::kNothing:
          break;
      }
      break;
  }
}

void BaseSideViewController::layoutCurrentViewWithOffset(double o) {
  if (!_rootView) return;
  const double w = _menuViewShowWidth;
  // Exact comparison works because opening passes the width itself and closing passes a literal 0.
  // With a width of 270, offset 270 lays the mask, 0 lifts it, and 135 leaves it as it was. Being
  // a child of the content, the mask moves along with it.
  if (o == w) {
    _rootViewMask->setFrame(_rootView->bounds());
    _rootViewMask->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    _rootView->addSubview(_rootViewMask);
  } else if (o == 0) {
    if (_rootViewMask->superview()) _rootViewMask->removeFromSuperview();
  }
  if (_translateStyle == 0) {
    const ui::Rect b = _rootView->bounds();
    const SideFrame f = sideMenuSlideFrame(o, b.origin.y, b.size.width, b.size.height);
    _rootView->setFrame({f.x, f.y, f.width, f.height});
    return;
  }
  // The frame as the platform reported it for portrait, whatever way the
  // interface stands: the rule exchanges it for landscape itself.
  const ui::Rect cf = view()->frame();
  const bool landscape = ui::isLandscape(interfaceOrientation());
  // In landscape the shorter side is taken as the width: a frame of 1024 × 768 gives 768 by 1024,
  // and so does one reported as 768 × 1024.
  const double portraitW = landscape ? std::min(cf.width(), cf.height()) : cf.width();
  const double portraitH = landscape ? std::max(cf.width(), cf.height()) : cf.height();
  const SideFrame f = sideMenuScaleFrame(o, view()->bounds().origin.y, portraitW, portraitH, landscape);
  _rootView->setTransform(ui::Affine::scale(f.scale, f.scale));
  _rootView->setFrame({f.x, f.y, f.width, f.height});
}

void BaseSideViewController::BaseSideViewControllerSwipShouldBeenAdd(const platform::Notification& n) {
  setNeedSwipeShowMenu(n.userInfo["object"].asBool());
}

}  // namespace orv::app
