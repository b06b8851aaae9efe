// Owner: main. Frame, bounds, centre and transform; conversion between
// views; autoresizing; layout; hit testing.
#include "platform/ui/view.h"
#include "platform/ui/constraints.h"

#include <array>

#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

// Keeps a view's geometry as centre, bounds and transform, and derives the frame from them. A size
// change flows from setFrame through setBounds to boundsSizeChanged, which marks layout and at
// once resizes the subviews by their masks, and so on down the tree. Conversions between views go
// through the coordinates of the topmost view, with toWindowTransform as the way up and its
// inverse as the way down. Layout runs from parent to child, and hit testing walks the same tree
// from front to back.
Rect View::frame() const {
  // Centred on zero, so the transform acts about the view's centre. Bounds of 100 × 50 with centre
  // (60, 40) give the frame (10, 15, 100, 50); the bounds origin plays no part, so scrolling the
  // content does not move the frame.
  const Rect local(-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width, bounds_.size.height);
  if (transform_.isIdentity()) return local.offsetBy(center_.x, center_.y);
  return transform_.apply(local).offsetBy(center_.x, center_.y);
}

void View::setFrame(const Rect& f) {
  ORV_UI_ASSERT_MAIN("View::setFrame");
  const Rect r = f.standardized();
  const Point c{r.midX(), r.midY()};
  // Noted before the assignment, while center_ still has its old value, and not at all when
  // nothing changes.
  if (c != center_) noteAnimated("position");
  center_ = c;
  if (transform_.isIdentity()) {
    setBounds(Rect(bounds_.origin, r.size));
  } else {
    // Under a transform the frame's size is the transformed box: the bounds
    // take the size that the inverse transform gives back.
    const Size s = transform_.inverted().apply(Rect(0, 0, r.size.width, r.size.height)).size;
    // With a scale of 2, a frame of 200 × 100 gives bounds of 100 × 50. The bounds origin is kept.
    setBounds(Rect(bounds_.origin, s));
  }
}

void View::setBounds(const Rect& b) {
  ORV_UI_ASSERT_MAIN("View::setBounds");
  const Size old = bounds_.size;
  if (b != bounds_) noteAnimated("bounds");
  bounds_ = b;
  // Moving just the bounds origin marks no layout and resizes no subview. The old size is passed
  // on because bounds_ already has the new one.
  if (old != b.size) boundsSizeChanged(old);
}

void View::boundsSizeChanged(Size old) {
  setNeedsLayout();
  // The superview may place its subviews by their sizes, so it is laid out again too.
  if (superview_) superview_->setNeedsLayout();
  if (autoresizesSubviews_) autoresizeSubviews(old);
}

void View::setCenter(Point c) {
  ORV_UI_ASSERT_MAIN("View::setCenter");
  if (c != center_) noteAnimated("position");
  center_ = c;
}

void View::setTransform(const Affine& t) {
  ORV_UI_ASSERT_MAIN("View::setTransform");
  if (t != transform_) noteAnimated("transform");
  // Centre and bounds stay as they are; what changes is the frame computed from them.
  transform_ = t;
}

Affine View::toWindowTransform() const {
  // Local point -> superview: subtract bounds origin and the half size, apply
  // the transform, add the centre.
  Affine t;
  // Stops below the topmost view, whose own centre and transform are left out, so the result is in
  // that view's bounds coordinates.
  for (const View* v = this; v->superview_; v = v->superview_) {
    // With bounds origin (0, 20), size 100 × 100 and centre (60, 60), the local point (0, 20) goes
    // to (-50, -50) and then to (10, 10), the frame's corner.
    const Affine step = Affine::translation(-v->bounds_.origin.x - v->bounds_.size.width / 2,
                                            -v->bounds_.origin.y - v->bounds_.size.height / 2)
                            .concat(v->transform_)
                            .concat(Affine::translation(v->center_.x, v->center_.y));
    t = t.concat(step);
  }
  return t;
}

Point View::fromSuperview(Point p) const {
  // Undoes one step of toWindowTransform; without a transform no matrix needs inverting.
  if (transform_.isIdentity()) {
    return {p.x - center_.x + bounds_.size.width / 2 + bounds_.origin.x,
            p.y - center_.y + bounds_.size.height / 2 + bounds_.origin.y};
  }
  const Point centred = transform_.inverted().apply(Point{p.x - center_.x, p.y - center_.y});
  return {centred.x + bounds_.size.width / 2 + bounds_.origin.x, centred.y + bounds_.size.height / 2 + bounds_.origin.y};
}

namespace {

const View* topOf(const View* v) {
  while (v->superview()) v = v->superview();
  return v;
}

}  // namespace

Point View::convertPointTo(Point p, const View* to) const {
  const Point inTop = toWindowTransform().apply(p);
  // A null target means the coordinates of this view's topmost view.
  if (!to) return inTop;
  if (topOf(to) != topOf(this)) {
    // Different windows: through screen coordinates (window frames).
    const Point screen{inTop.x + topOf(this)->frame().origin.x, inTop.y + topOf(this)->frame().origin.y};
    // With window frames at (0, 0) and (100, 0), the point (150, 10) in the first becomes (50, 10)
    // in the second.
    const Point inOther{screen.x - topOf(to)->frame().origin.x, screen.y - topOf(to)->frame().origin.y};
    return to->toWindowTransform().inverted().apply(inOther);
  }
  return to->toWindowTransform().inverted().apply(inTop);
}

Point View::convertPointFrom(Point p, const View* from) const {
  if (!from) return toWindowTransform().inverted().apply(p);
  return from->convertPointTo(p, this);
}

Rect View::convertRectTo(const Rect& r, const View* to) const {
  if (r.isNull()) return r;
  const std::array<Point, 4> corners{Point{r.minX(), r.minY()}, Point{r.maxX(), r.minY()}, Point{r.minX(), r.maxY()},
                                     Point{r.maxX(), r.maxY()}};
  Rect out = Rect::null();
  // Converting all four corners and taking their box keeps the result right under rotation: a 10 ×
  // 10 square turned by 45 degrees gives a box about 14.1 wide.
  for (const auto& c : corners) out = out.unionWith(Rect(convertPointTo(c, to), Size{}));
  return out;
}

Rect View::convertRectFrom(const Rect& r, const View* from) const {
  if (!from) {
    const Affine inv = toWindowTransform().inverted();
    return inv.apply(r);
  }
  return from->convertRectTo(r, this);
}

void View::autoresizeSubviews(Size oldSize) {
  for (const auto& s : subviews_) s->resizeWithOldSuperviewSize(oldSize);
}

namespace {

// Shares `delta` among the flexible parts in proportion to their lengths
// (equally when they are all zero). Returns the new (margin, size).
std::pair<double, double> share(double margin, double size, double parentOld, double delta, bool flexMargin,
                                bool flexSize, bool flexFar) {
  // Example: margin 20 and size 280 in a parent of 320 leave 20 on the far side. If the parent
  // grows by 160 with all three flexible, the margin gains 10 and the size 140, giving 30 and 420,
  // and the far side is left with 30. With just the size flexible the result is 20 and 440.
  const double far = parentOld - margin - size;
  // A negative margin, from a view reaching past its parent's edge, counts as zero and so takes no
  // share.
  const double parts[3] = {flexMargin ? std::max(margin, 0.0) : 0, flexSize ? std::max(size, 0.0) : 0,
                           flexFar ? std::max(far, 0.0) : 0};
  const int flexible = int(flexMargin) + int(flexSize) + int(flexFar);
  if (flexible == 0) return {margin, size};
  const double total = parts[0] + parts[1] + parts[2];
  auto portion = [&](int i, bool on) {
    if (!on) return 0.0;
    return total > 0 ? delta * parts[i] / total : delta / flexible;
  };
  return {margin + portion(0, flexMargin), size + portion(1, flexSize)};
}

}  // namespace

void View::resizeWithOldSuperviewSize(Size oldSize) {
  if (autoresizing_ == kAutoresizingNone || !superview_) return;
  // setBounds stores the new size before it resizes the subviews, so this is the new size and
  // oldSize the one before.
  const Size now = superview_->bounds_.size;
  const Rect f = frame();
  const auto [x, w] = share(f.origin.x, f.size.width, oldSize.width, now.width - oldSize.width,
                            autoresizing_ & kFlexibleLeftMargin, autoresizing_ & kFlexibleWidth,
                            autoresizing_ & kFlexibleRightMargin);
  const auto [y, h] = share(f.origin.y, f.size.height, oldSize.height, now.height - oldSize.height,
                            autoresizing_ & kFlexibleTopMargin, autoresizing_ & kFlexibleHeight,
                            autoresizing_ & kFlexibleBottomMargin);
  const Rect next(x, y, w, h);
  if (next != f) setFrame(next);
}

void View::setNeedsLayout() {
  // The flag keeps a view from being registered with the context twice before its layout runs.
  if (needsLayout_) return;
  needsLayout_ = true;
  if (auto ctx = context_.lock()) ctx->markNeedsLayout(this);
}

void View::runLayout() {
  // Flag and registration are cleared before the hooks, so a setNeedsLayout during layout
  // registers the view again instead of being lost.
  needsLayout_ = false;
  if (auto ctx = context_.lock()) ctx->forget(this);
  auto keep = self();
  ViewController* vc = controller_;
  if (vc) vc->viewWillLayoutSubviews();
  layoutSubviews();
  // Constraints are solved after layoutSubviews, on top of the frames it set.
  if (!constraints_.empty()) solveConstraints(*this, constraints_);
  // A hook may have replaced or destroyed the controller. A destroyed one clears controller_ in
  // its destructor, so the raw vc is used again just when it is still the view's controller.
  if (controller_ && controller_ == vc) vc->viewDidLayoutSubviews();
}

void View::layoutIfNeeded() {
  ORV_UI_ASSERT_MAIN("View::layoutIfNeeded");
  auto keep = self();
  // The parent goes first because its layout sets the sizes its subviews then work with. The walk
  // continues below a view that needed nothing, since a deeper one may.
  if (needsLayout_) runLayout();
  const auto children = subviews_;
  for (const auto& s : children) {
    // layoutSubviews of a sibling may have moved this view elsewhere; the loop runs over a copy,
    // so that is checked here.
    if (s->superview_ == this) s->layoutIfNeeded();
  }
}

void View::sizeToFit() {
  const Size s = sizeThatFits(bounds_.size);
  const Rect f = frame();
  // The top left corner stays and the centre moves: (10, 10, 100, 40) fitted to 60 × 20 has its
  // centre at (40, 20).
  setFrame(Rect(f.origin, s));
}

bool View::pointInside(Point p, const Event*) const { return bounds_.contains(p); }

std::shared_ptr<View> View::hitTest(Point p, const Event* event) {
  // Failing here rules out the whole subtree, so a subview reaching outside its parent's bounds
  // gets no touches there.
  if (hidden_ || alpha_ < 0.01 || !interaction_ || !pointInside(p, event)) return nullptr;
  // Later subviews lie in front, so the search runs backwards and the first hit wins; the view
  // itself answers when no subview does.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    const auto& s = *it;
    const Point inChild = s->fromSuperview(p);
    if (auto hit = s->hitTest(inChild, event)) return hit;
  }
  return self();
}

}  // namespace orv::platform::ui
