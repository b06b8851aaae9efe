// Owner: main. Popover placement and its window.
#include "platform/ui/popover.h"

#include <algorithm>

#include "platform/process_hooks.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

namespace {

// The full-screen window behind a popover: touches outside the popover end
// here, except over passthrough views, which they reach.
class PopoverWindow final : public Window {
 public:
  // The controller holds this window, so the link back is weak; a strong one would keep both
  // alive.
  PopoverWindow(std::weak_ptr<PopoverController> owner) : Window(Screen::main().bounds()), owner_(std::move(owner)) {
    setIdentifier("Popover.window");
  }

  std::shared_ptr<View> hitTest(Point p, const Event* e) override {
    auto hit = Window::hitTest(p, e);
    auto owner = owner_.lock();
    // Only a hit on the bare window is tested against the passthrough views. A touch on the
    // popover itself is kept, even where such a view lies beneath it.
    if (hit.get() != this || !owner) return hit;
    const Point screen{p.x + frame().origin.x, p.y + frame().origin.y};
    for (const auto& w : owner->passthroughViews) {
      auto v = w.lock();
      if (!v || !v->window()) continue;
      // Passthrough views live in other windows, so both sides are compared in screen coordinates:
      // a view at (10, 20) in a window at (0, 100) is tested at (10, 120).
      const Rect r = v->convertRectTo(v->bounds(), nullptr).offsetBy(v->window()->frame().origin.x,
                                                                     v->window()->frame().origin.y);
      if (r.contains(screen)) return nullptr;
    }
    return hit;
  }

  void touchesEnded(const Touches&, const Event&) override {
    // The call may dismiss the popover and drop the controller's hold on this window, so no member
    // should be used after it.
    if (auto owner = owner_.lock()) owner->tappedOutside();
  }
  void touchesBegan(const Touches&, const Event&) override {}

 private:
  std::weak_ptr<PopoverController> owner_;
};

}  // namespace

// Picks the permitted side with the most room, then fits the size to it. An up arrow means the
// popover lies below the source. On a 320 by 480 screen with a top inset of 20, a source spanning
// x 100 to 150 and y 100 to 140 leaves 340 below, 80 above, 170 to the right and 100 to the left,
// so up wins. On a tie the earlier entry in the table is kept.
PopoverPlacement placePopover(const Rect& source, Size size, double arrowHeight, unsigned permitted,
                              const Rect& screen, double topInset) {
  const double top = screen.minY() + topInset;
  struct Side {
    unsigned dir;
    double room;
  } sides[] = {
      {kPopoverArrowUp, screen.maxY() - source.maxY()},
      {kPopoverArrowDown, source.minY() - top},
      {kPopoverArrowLeft, screen.maxX() - source.maxX()},
      {kPopoverArrowRight, source.minX() - screen.minX()},
  };
  const Side* best = nullptr;
  for (const auto& s : sides) {
    if ((permitted & s.dir) && (!best || s.room > best->room)) best = &s;
  }
  PopoverPlacement out;
  // With no permitted side the placement goes back untouched; presentPopoverFromRect checks its
  // direction and shows nothing.
  if (!best) return out;
  out.direction = best->dir;
  const double m = kPopoverScreenMargin;
  if (best->dir == kPopoverArrowUp || best->dir == kPopoverArrowDown) {
    const double w = std::min(size.width, screen.width() - 2 * m);
    // Room above is already measured from under the top inset, so the margin comes off only below.
    // The arrow height is the floor, even when the room is smaller or negative.
    const double h = std::max(arrowHeight, std::min(size.height, best->room - (best->dir == kPopoverArrowUp ? m : 0)));
    const double x = std::clamp(source.midX() - w / 2, screen.minX() + m, screen.maxX() - m - w);
    double y = best->dir == kPopoverArrowUp ? source.maxY() : source.minY() - h;
    // The inner max keeps the upper bound from falling under the lower one, which std::clamp
    // requires, when the popover is taller than the space.
    y = std::clamp(y, top, std::max(top, screen.maxY() - h));
    out.frame = Rect(x, y, w, h);
    // Distance from the popover's centre to the source's. If the margin were 10 on a 320 wide
    // screen, a 200 wide popover for a source centred at 300 would be held at x 110, its centre at
    // 210 and the offset 90.
    out.arrowOffset = source.midX() - (x + w / 2);
  } else {
    const double h = std::min(size.height, screen.maxY() - top - m);
    const double w = std::max(arrowHeight, std::min(size.width, best->room - m));
    const double y = std::clamp(source.midY() - h / 2, top, screen.maxY() - m - h);
    // As above, the max keeps the clamp bounds in order when the arrow-height floor has widened
    // the popover.
    const double x = std::clamp(best->dir == kPopoverArrowLeft ? source.maxX() : source.minX() - w, screen.minX(),
                                std::max(screen.minX(), screen.maxX() - w));
    out.frame = Rect(x, y, w, h);
    out.arrowOffset = source.midY() - (y + h / 2);
  }
  return out;
}

PopoverController::PopoverController(std::shared_ptr<ViewController> content) : content_(std::move(content)) {}

PopoverController::~PopoverController() {
  // dismissPopoverAnimated cannot serve here, since its shared_from_this() throws during
  // destruction; the window is hidden directly.
  if (!visible_) return;
  reportMisuse("a popover controller released while its popover is visible");
  if (window_) window_->setHidden(true);
}

void PopoverController::presentPopoverFromRect(const Rect& rect, View* inView, unsigned arrows, bool) {
  ORV_UI_ASSERT_MAIN("PopoverController::presentPopoverFromRect");
  if (!content_ || !inView || !inView->window()) return;
  // The old popover goes without asking the delegate, and it stays gone even if no permitted side
  // is found below.
  if (visible_) dismissPopoverAnimated(false);
  auto* w = inView->window();
  const Rect source = inView->convertRectTo(rect, nullptr).offsetBy(w->frame().origin.x, w->frame().origin.y);
  auto background = makeBackground();
  const EdgeInsets in = background->contentViewInsets();
  const double arrow = background->arrowHeight();
  const Size size = presentedContentSize();
  const Size body{size.width + in.left + in.right, size.height + in.top + in.bottom};
  // The arrow adds to the axis it points along; place for the up/down
  // case first, then for left/right, and keep the one the rule picks.
  const Rect screen = Screen::main().bounds();
  const double topInset = StatusBar::height();
  PopoverPlacement p = placePopover(source, {body.width, body.height + arrow}, arrow, arrows, screen, topInset);
  if (p.direction == kPopoverArrowLeft || p.direction == kPopoverArrowRight) {
    // The side depends on room alone, not on size, so the second pass picks the same one. A 200 by
    // 100 body with an arrow of 15 is tried as 200 by 115 first, then as 215 by 100.
    p = placePopover(source, {body.width + arrow, body.height}, arrow, arrows, screen, topInset);
  }
  if (p.direction == kPopoverArrowUnknown) return;
  show(background, p);
}

void PopoverController::presentPopoverCentredInView(View* inView, bool) {
  ORV_UI_ASSERT_MAIN("PopoverController::presentPopoverCentredInView");
  if (!content_ || !inView || !inView->window()) return;
  if (visible_) dismissPopoverAnimated(false);
  auto* w = inView->window();
  const Rect source =
      inView->convertRectTo(inView->bounds(), nullptr).offsetBy(w->frame().origin.x, w->frame().origin.y);
  auto background = makeBackground();
  const EdgeInsets in = background->contentViewInsets();
  const Rect screen = Screen::main().bounds();
  const double m = kPopoverScreenMargin, top = screen.minY() + StatusBar::height();
  const Size size = presentedContentSize();
  // Limiting the size first keeps the lower clamp bounds below from passing the upper ones.
  const double width = std::min(size.width + in.left + in.right, screen.width() - 2 * m);
  const double height = std::min(size.height + in.top + in.bottom, screen.maxY() - top - m);
  PopoverPlacement p;
  p.frame = Rect(std::clamp(source.midX() - width / 2, screen.minX() + m, screen.maxX() - m - width),
                 std::clamp(source.midY() - height / 2, top, screen.maxY() - m - height), width, height);
  show(background, p);
}

Size PopoverController::presentedContentSize() const {
  // A size set explicitly wins over the one the content asks for.
  if (contentSizeSet_ || !content_) return contentSize_;
  return content_->contentSizeForViewInPopover();
}

std::shared_ptr<PopoverBackgroundView> PopoverController::makeBackground() const {
  auto background = popoverBackgroundViewClass ? popoverBackgroundViewClass() : make<PopoverBackgroundView>();
  background->setIdentifier("Popover.background");
  return background;
}

void PopoverController::show(std::shared_ptr<PopoverBackgroundView> background, const PopoverPlacement& p) {
  background_ = std::move(background);
  const EdgeInsets in = background_->contentViewInsets();
  const double arrow = background_->arrowHeight();
  placement_ = p;
  background_->arrowDirection = p.direction;
  background_->arrowOffset = p.arrowOffset;
  window_ = std::make_shared<PopoverWindow>(weak_from_this());
  window_->setWindowLevel(kWindowLevelNormal + 0.5);
  background_->setFrame(p.frame);
  // The content gets the frame less the insets and the arrow strip. For a 200 by 115 frame, insets
  // of 8 and an up arrow of 15, it starts at (8, 23) and measures 184 by 84; a down arrow leaves
  // it at (8, 8) with the same size.
  Rect content(in.left, in.top, p.frame.width() - in.left - in.right, p.frame.height() - in.top - in.bottom);
  switch (p.direction) {
    case kPopoverArrowUp: content = content.offsetBy(0, arrow), content.size.height -= arrow; break;
    case kPopoverArrowDown: content.size.height -= arrow; break;
    case kPopoverArrowLeft: content = content.offsetBy(arrow, 0), content.size.width -= arrow; break;
    case kPopoverArrowRight: content.size.width -= arrow; break;
    default: break;  // no arrow
  }
  auto view = content_->view();
  view->setFrame(content);
  content_->beginAppearanceTransition(true, false);
  background_->addSubview(view);
  window_->addSubview(background_);
  window_->setHidden(false);
  // Set before the did-appear call, so content that dismisses the popover from there is not turned
  // away by the visible_ check.
  visible_ = true;
  content_->endAppearanceTransition();
}

void PopoverController::presentPopoverFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, unsigned arrows,
                                                        bool animated) {
  // An item that is not on show has no view to point at, and the request is dropped.
  auto v = item ? item->shownView.lock() : nullptr;
  if (!v) return;
  presentPopoverFromRect(v->bounds(), v.get(), arrows, animated);
}

void PopoverController::dismissPopoverAnimated(bool) {
  ORV_UI_ASSERT_MAIN("PopoverController::dismissPopoverAnimated");
  if (!visible_) return;
  auto keep = shared_from_this();
  // Cleared before the appearance calls, so a dismissal made from one of them returns at once;
  // keep holds the controller until the end.
  visible_ = false;
  if (content_ && content_->isViewLoaded()) {
    content_->beginAppearanceTransition(false, false);
    content_->view()->removeFromSuperview();
    content_->endAppearanceTransition();
  }
  if (window_) window_->setHidden(true);
  window_.reset();
  background_.reset();
}

void PopoverController::tappedOutside() {
  auto keep = shared_from_this();
  if (!visible_) return;
  // A handler set here replaces the whole default: no delegate question, no dismissal.
  if (onTapOutside) return onTapOutside();
  auto d = delegate.lock();
  // The delegate can refuse, and without one the popover closes. Only this path reports the
  // dismissal; a direct dismissPopoverAnimated call does not.
  if (d && !d->popoverControllerShouldDismissPopover(*this)) return;
  dismissPopoverAnimated(true);
  if (d) d->popoverControllerDidDismissPopover(*this);
}

}  // namespace orv::platform::ui
