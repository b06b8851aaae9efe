// Owner: main. Dragging through the pan recogniser, deceleration, paging
// and animated offsets in frames on the clock.
#include "platform/ui/scroll_view.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

// Turns pan gestures and scroll requests into a content offset, which is the origin of the view's
// bounds. During a drag handlePan sets the offset directly; on release it picks a target and gives
// it to animateTo, as the animated setters do. stepFrame then moves the offset frame by frame,
// rescheduling itself until the target is reached or stopMotion clears the motion. A set motion_
// stands for one beginPending on the UiContext, so whatever ends the motion must also call
// endPending.
ScrollView::ScrollView(const Rect& frame) : View(frame), pan_(std::make_shared<PanGestureRecognizer>()) {
  setClipsToBounds(true);
  addGestureRecognizer(pan_);
  pan_->addTarget(panOwner_, [this](GestureRecognizer&) { handlePan(); });
}

ScrollView::~ScrollView() {
  // The timer's callback holds a bare this, so it must not outlive the view.
  if (timer_ != 0) UiContext::current().main().cancel(timer_);
  if (motion_) UiContext::current().endPending();
}

void ScrollView::setScrollEnabled(bool e) {
  scrollEnabled_ = e;
  pan_->setEnabled(e);
}

void ScrollView::setContentSize(Size s) {
  if (s == contentSize_) return;
  contentSize_ = s;
  setNeedsLayout();
}

void ScrollView::setContentInset(EdgeInsets i) {
  if (i == inset_) return;
  inset_ = i;
  setNeedsLayout();
}

Point ScrollView::minimumOffset() const { return {-inset_.left, -inset_.top}; }

// Content 1000 high in a view 480 high, without insets, gives a largest y of 520. Content smaller
// than the view gives the minimum instead, which also keeps the low bound from passing the high
// one in clamp.
Point ScrollView::maximumOffset() const {
  const Point lo = minimumOffset();
  const Size b = bounds().size;
  return {std::max(lo.x, contentSize_.width + inset_.right - b.width),
          std::max(lo.y, contentSize_.height + inset_.bottom - b.height)};
}

Point ScrollView::clamp(Point p) const {
  const Point lo = minimumOffset(), hi = maximumOffset();
  return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

bool ScrollView::canScrollX() const { return alwaysBounceHorizontal || maximumOffset().x > minimumOffset().x; }
bool ScrollView::canScrollY() const { return alwaysBounceVertical || maximumOffset().y > minimumOffset().y; }

// Shared by drags, frames and direct calls. It neither clamps nor stops a motion, so a bounce can
// pass the edge and stepFrame can call it in mid-animation.
void ScrollView::setContentOffset(Point p) {
  ORV_UI_ASSERT_MAIN("ScrollView::setContentOffset");
  if (p == contentOffset()) return;
  Rect b = bounds();
  b.origin = p;
  setBounds(b);
  contentOffsetChanged();
  if (auto del = d()) del->scrollViewDidScroll(*this);
}

void ScrollView::setContentOffset(Point p, bool animated) {
  stopMotion();
  if (!animated) return setContentOffset(p);
  if (p == contentOffset()) return;
  std::weak_ptr<View> weak = self();
  animateTo(p, false, kScrollAnimationDuration, [weak] {
    auto sv = std::static_pointer_cast<ScrollView>(weak.lock());
    if (auto del = sv ? sv->d() : nullptr) del->scrollViewDidEndScrollingAnimation(*sv);
  });
}

void ScrollView::scrollRectToVisible(const Rect& r, bool animated) {
  const Rect b = bounds();
  Point p = b.origin;
  if (r.maxX() > b.maxX()) p.x = r.maxX() - b.width();
  // Tested after the far edge so that the near edge wins when the rectangle is larger than the
  // view. With y from 0 to 480 visible, a rectangle from 500 to 1100 first gives 620, then 500.
  if (r.minX() < p.x) p.x = r.minX();
  if (r.maxY() > b.maxY()) p.y = r.maxY() - b.height();
  if (r.minY() < p.y) p.y = r.minY();
  setContentOffset(clamp(p), animated);
}

void ScrollView::scrollToTop() {
  if (!scrollsToTop) return;
  if (auto del = d(); del && !del->scrollViewShouldScrollToTop(*this)) return;
  stopMotion();
  std::weak_ptr<View> weak = self();
  animateTo({contentOffset().x, minimumOffset().y}, false, kScrollAnimationDuration, [weak] {
    auto sv = std::static_pointer_cast<ScrollView>(weak.lock());
    if (auto del = sv ? sv->d() : nullptr) del->scrollViewDidScrollToTop(*sv);
  });
}

void ScrollView::handlePan() {
  auto keep = self();
  switch (pan_->state()) {
    case GestureState::kBegan: {
      stopMotion();
      tracking_ = dragging_ = true;
      // Taken after stopMotion, so a drag that catches a moving view starts from where it stopped.
      // Later offsets are this point minus the whole translation, so rounding does not build up.
      dragStart_ = contentOffset();
      if (auto del = d()) del->scrollViewWillBeginDragging(*this);
      [[fallthrough]];
    }
    case GestureState::kChanged: {
      // In the window's coordinates: this view's own move with the offset.
      const Point tw = pan_->translationInView(nullptr);
      Point p{canScrollX() ? dragStart_.x - tw.x : dragStart_.x, canScrollY() ? dragStart_.y - tw.y : dragStart_.y};
      const Point c = clamp(p);
      if (bounces) {
        // Past an edge the content follows at half the finger's pace.
        p = {c.x + (p.x - c.x) / 2, c.y + (p.y - c.y) / 2};
      } else {
        p = c;
      }
      setContentOffset(p);
      return;
    }
    case GestureState::kEnded:
    case GestureState::kCancelled: {
      tracking_ = dragging_ = false;
      const Point vw = pan_->velocityInView(nullptr);
      // The offset moves against the finger, hence the sign, and speed is in points per
      // millisecond: a finger moving up at 1000 points a second gives +1.
      Point velocity{canScrollX() ? -vw.x / 1000 : 0, canScrollY() ? -vw.y / 1000 : 0};
      const Point now = contentOffset();
      Point target;
      if (pagingEnabled) {
        const Size page = bounds().size;
        // A flick faster than 0.3 goes to the next page boundary in its direction; a slower
        // release goes to the nearest. With pages of 320, offset 400 goes to 640 at speed 0.5, and
        // to 320 at speed 0 or -0.5. The tiny term keeps an offset a hair off a boundary from
        // counting as the wrong page.
        auto snap = [](double offset, double size, double v) {
          if (size <= 0) return offset;
          if (v > 0.3) return (std::floor(offset / size + 1e-9) + 1) * size;
          if (v < -0.3) return (std::ceil(offset / size - 1e-9) - 1) * size;
          return std::round(offset / size) * size;
        };
        target = clamp({snap(now.x, page.width, velocity.x), snap(now.y, page.height, velocity.y)});
      } else {
        // Sum of the distances covered if the speed is multiplied by the rate each millisecond: a
        // rate of 0.998 gives 499, so speed 1 travels 499 points.
        const double k = decelerationRate / (1 - decelerationRate);
        target = clamp({now.x + velocity.x * k, now.y + velocity.y * k});
      }
      if (auto del = d()) del->scrollViewWillEndDragging(*this, velocity, &target);
      // The delegate may have rewritten the target, so it is brought into range again.
      target = clamp(target);
      const bool outside = clamp(now) != now;
      const bool decelerate = target != now;
      if (auto del = d()) del->scrollViewDidEndDragging(*this, decelerate);
      if (!decelerate) return;
      decelerating_ = true;
      if (auto del = d()) del->scrollViewWillBeginDecelerating(*this);
      std::weak_ptr<View> weak = self();
      auto done = [weak] {
        auto sv = std::static_pointer_cast<ScrollView>(weak.lock());
        if (!sv) return;
        sv->decelerating_ = false;
        if (auto del = sv->d()) del->scrollViewDidEndDecelerating(*sv);
      };
      // Pages and returns from past an edge use the timed ease; a free release uses the decay.
      const bool snap = pagingEnabled || outside;
      animateTo(target, !snap, kScrollAnimationDuration, done);
      return;
    }
    default:
      return;
  }
}

void ScrollView::animateTo(Point target, bool decay, double duration, std::function<void()> done) {
  // Replacing a running motion keeps its pending count and its timer, so neither is doubled.
  if (!motion_) UiContext::current().beginPending();
  motion_ = Motion{contentOffset(), target, decay, duration, 0, std::move(done)};
  if (timer_ == 0) {
    timer_ = UiContext::current().main().postAfter(uiSeconds(kScrollFrame), [this] { stepFrame(); }, this, "scroll frame");
  }
}

void ScrollView::stepFrame() {
  timer_ = 0;
  if (!motion_) return;
  auto keep = self();
  Motion& m = *motion_;
  m.elapsed += kScrollFrame;
  Point p;
  bool last = false;
  if (m.decay) {
    // The share of the distance still to go, which shrinks by the rate each millisecond. It never
    // quite reaches zero, so the motion ends within half a point on both axes and is then set to
    // the exact target.
    const double left = std::pow(decelerationRate, m.elapsed * 1000);
    p = {m.to.x - (m.to.x - m.from.x) * left, m.to.y - (m.to.y - m.from.y) * left};
    last = std::abs(p.x - m.to.x) < 0.5 && std::abs(p.y - m.to.y) < 0.5;
  } else {
    const double u = std::min(1.0, m.elapsed / m.duration);
    // Eases in and out: a quarter of the time covers 0.125 of the way, three quarters 0.875.
    const double e = u < 0.5 ? 2 * u * u : 1 - std::pow(-2 * u + 2, 2) / 2;
    p = {m.from.x + (m.to.x - m.from.x) * e, m.from.y + (m.to.y - m.from.y) * e};
    last = u >= 1 - 1e-9;
  }
  if (last) p = m.to;
  setContentOffset(p);
  if (!motion_) return;  // a delegate stopped it
  if (!last) {
    timer_ = UiContext::current().main().postAfter(uiSeconds(kScrollFrame), [this] { stepFrame(); }, this, "scroll frame");
    return;
  }
  // The callback is moved out and the motion cleared before it runs, so it may start a new motion.
  auto done = std::move(motion_->done);
  motion_.reset();
  UiContext::current().endPending();
  if (done) done();
}

// Drops the motion's callback without running it; the offset stays where the last frame put it.
void ScrollView::stopMotion() {
  if (timer_ != 0) UiContext::current().main().cancel(timer_);
  timer_ = 0;
  if (motion_) {
    motion_.reset();
    UiContext::current().endPending();
  }
  decelerating_ = false;
}

}  // namespace orv::platform::ui
