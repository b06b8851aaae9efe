// Owner: main. The recognisers' shared state machine: requirements, the
// delegate, conflicts between recognisers of one touch, and taking the
// touches from the view.
#include "platform/ui/gesture.h"

#include <algorithm>

#include "platform/ui/control.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

// Runs the state machine that decides which recogniser wins a touch, and the kinds that drive it.
// handleTouches() records a touch and passes it to began(), moved(), ended() or cancelled(), where
// a kind judges the movement and asks for a state through setState(). A request to begin or
// recognise must pass the owner's rule, the delegate, running peers and required failures; it is
// then granted, refused or parked in pending_ until otherFailed() retries it. A granted start
// fails competing peers, takes the touches from the view and fires the targets. Finished
// recognisers return to kPossible only through resetIfDone(), once they hold no touches.
GestureRecognizer::~GestureRecognizer() = default;

MainQueue& GestureRecognizer::main() const { return UiContext::current().main(); }
double GestureRecognizer::now() const { return UiContext::current().nowSeconds(); }

void GestureRecognizer::addTarget(std::weak_ptr<void> owner, Action fn) {
  ORV_UI_ASSERT_MAIN("GestureRecognizer::addTarget");
  targets_.push_back({std::move(owner), std::move(fn)});
}

void GestureRecognizer::removeTargets(const void* owner) {
  // A null owner removes every target.
  std::erase_if(targets_, [owner](const Target& t) { return !owner || t.owner.lock().get() == owner; });
}

void GestureRecognizer::setEnabled(bool e) {
  ORV_UI_ASSERT_MAIN("GestureRecognizer::setEnabled");
  if (e == enabled_) return;
  enabled_ = e;
  if (e) return;
  if (state_ == GestureState::kBegan || state_ == GestureState::kChanged) {
    // The state changes while touches_ is still filled, so actions fired by the cancel can read a
    // location. Clearing comes next because resetIfDone() does nothing while touches remain, and
    // later phases of the dropped touches are then ignored.
    setState(GestureState::kCancelled);
  } else if (state_ == GestureState::kPossible && !touches_.empty()) {
    setState(GestureState::kFailed);
  }
  touches_.clear();
  resetIfDone();
}

void GestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other) {
  // The link is kept on both sides, weakly: requires_ is read when this one wants to start, and
  // the other's dependents_ tells it whom to wake when it fails.
  requires_.push_back(other);
  other->dependents_.push_back(weak_from_this());
}

Point GestureRecognizer::locationInView(const View* v) const {
  // Without touches the answer is the zero point, which also avoids dividing by zero.
  if (touches_.empty()) return {};
  Point sum;
  for (const auto& t : touches_) {
    const Point p = t->locationInView(v);
    sum.x += p.x;
    sum.y += p.y;
  }
  return {sum.x / touches_.size(), sum.y / touches_.size()};
}

bool GestureRecognizer::acceptsTouch(const Touch&) const { return true; }

void GestureRecognizer::handleTouches(const std::shared_ptr<Touch>& touch) {
  // Actions run from here may drop the last outside reference to this recogniser.
  auto keep = shared_from_this();
  const bool live = state_ == GestureState::kPossible || state_ == GestureState::kBegan ||
                    state_ == GestureState::kChanged;
  auto it = std::find(touches_.begin(), touches_.end(), touch);
  switch (touch->phase) {
    case TouchPhase::kBegan:
      if (!live || !enabled_) return;
      // Recorded before began(), so numberOfTouches() there already includes the new touch; the
      // pan relies on it.
      touches_.push_back(touch);
      began(*touch);
      break;
    case TouchPhase::kMoved:
    case TouchPhase::kStationary:
      if (it != touches_.end() && live && enabled_) moved(*touch);
      break;
    case TouchPhase::kEnded:
      if (it == touches_.end()) return;
      // The touch is removed after ended(), so actions still see it in the centroid. Removal is by
      // value because an action may disable the recogniser, which clears touches_ and invalidates
      // the iterator. It also happens when the recogniser has failed, or the list would never
      // empty for resetIfDone().
      if (live && enabled_) ended(*touch);
      std::erase(touches_, touch);
      break;
    case TouchPhase::kCancelled:
      if (it == touches_.end()) return;
      if (live && enabled_) cancelled(*touch);
      std::erase(touches_, touch);
      break;
  }
}

void GestureRecognizer::resetIfDone() {
  if (!touches_.empty()) return;
  if (state_ == GestureState::kEnded || state_ == GestureState::kCancelled || state_ == GestureState::kFailed) {
    state_ = GestureState::kPossible;
    pending_.reset();
    reset();
  }
}

std::vector<std::shared_ptr<GestureRecognizer>> GestureRecognizer::peers() const {
  std::vector<std::shared_ptr<GestureRecognizer>> out;
  for (const auto& t : touches_) {
    for (const auto& w : t->gestureRecognizers) {
      auto g = w.lock();
      // Recognisers that share several touches with this one are listed once. The list holds
      // strong references, so peers survive callbacks made while it is walked.
      if (g && g.get() != this && std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
    }
  }
  return out;
}

bool GestureRecognizer::simultaneousWith(GestureRecognizer& other) {
  // One yes from either delegate is enough.
  if (auto d = delegate_.lock(); d && d->shouldRecognizeSimultaneously(*this, other)) return true;
  if (auto d = other.delegate_.lock(); d && d->shouldRecognizeSimultaneously(other, *this)) return true;
  return false;
}

namespace {

bool active(GestureState s) { return s == GestureState::kBegan || s == GestureState::kChanged; }

}  // namespace

// Whether a recogniser that must fail first still decides (true), or has
// recognised (this one fails: `failed` set).
bool GestureRecognizer::waitsForRequirements() {
  // Joins the requirements set by requireGestureRecognizerToFail() with those either delegate asks
  // for among the peers. True covers both waiting and failure, so callers must look at state_ to
  // tell them apart.
  std::vector<std::shared_ptr<GestureRecognizer>> required;
  for (const auto& w : requires_) {
    if (auto g = w.lock()) required.push_back(g);
  }
  for (const auto& g : peers()) {
    auto mine = delegate_.lock();
    auto theirs = g->delegate_.lock();
    if ((mine && mine->shouldRequireFailureOf(*this, *g)) || (theirs && theirs->shouldBeRequiredToFailBy(*g, *this))) {
      required.push_back(g);
    }
  }
  bool wait = false;
  for (const auto& g : required) {
    if (active(g->state_) || g->state_ == GestureState::kEnded) {
      // Written directly, not through setState(), so the dependents have not been told yet; each
      // caller sees to that.
      state_ = GestureState::kFailed;
      return true;
    }
    // Only one that is tracking a touch can still recognise.
    if (g->state_ == GestureState::kPossible && !g->touches_.empty()) wait = true;
  }
  return wait;
}

bool GestureRecognizer::blockedByOthers() {
  for (const auto& g : peers()) {
    // Only a running peer blocks. Peers still in kPossible are dealt with by failOthers() once
    // this one starts.
    if (active(g->state_) && !simultaneousWith(*g)) return true;
  }
  return false;
}

void GestureRecognizer::failOthers() {
  for (const auto& g : peers()) {
    if (g->state_ == GestureState::kPossible && !simultaneousWith(*g)) g->setState(GestureState::kFailed);
  }
}

void GestureRecognizer::takeTouchesFromView() {
  if (!cancelsTouches_) return;
  for (const auto& t : touches_) {
    if (t->viewCancelled) continue;
    // Marked before the checks below, so each touch is handled once even when the view is not
    // told.
    t->viewCancelled = true;
    if (t->beganDelayed || t->cancelled) continue;
    auto v = t->view.lock();
    if (!v) continue;
    Event e;
    e.touches = {t};
    const auto phase = t->phase;
    // The touch is shared, and recognisers switch on its phase, so the cancelled phase is shown to
    // the view only and then put back.
    t->phase = TouchPhase::kCancelled;
    v->touchesCancelled({t}, e);
    t->phase = phase;
  }
}

void GestureRecognizer::fire() {
  auto keep = shared_from_this();
  // Works on a copy, because an action may add or remove targets during the loop.
  const auto targets = targets_;
  for (const auto& t : targets) {
    if (auto owner = t.owner.lock(); owner && t.fn) t.fn(*this);
  }
}

// Retries the parked request after a required recogniser failed. Example: a tap requires a long
// press to fail, and the finger lifts after 0.2 s. If the tap hears the lift first, it parks
// kEnded; the long press then fails and calls this, and the tap fires.
void GestureRecognizer::otherFailed() {
  if (!pending_) return;
  const GestureState want = *pending_;
  if (waitsForRequirements()) {
    if (state_ == GestureState::kFailed) {
      pending_.reset();
      // This failure bypassed setState(), so recognisers waiting on this one are woken here.
      for (const auto& w : dependents_) {
        if (auto d = w.lock()) d->otherFailed();
      }
    }
    return;
  }
  pending_.reset();
  state_ = want;
  failOthers();
  takeTouchesFromView();
  fire();
}

void GestureRecognizer::setState(GestureState s) {
  ORV_UI_ASSERT_MAIN("GestureRecognizer::setState");
  auto keep = shared_from_this();
  const bool starting = state_ == GestureState::kPossible &&
                        (s == GestureState::kBegan || s == GestureState::kEnded);
  if (starting && pending_) {
    // Still waiting: a continuous gesture that ends before it may begin fails.
    if (s == GestureState::kEnded && *pending_ == GestureState::kBegan) s = GestureState::kFailed;
    else return;
  } else if (starting) {
    auto d = delegate_.lock();
    // Any single refusal fails the recogniser at once, before requirements are considered.
    if (!mayRecognize() || (d && !d->gestureRecognizerShouldBegin(*this)) || blockedByOthers()) {
      s = GestureState::kFailed;
    } else if (waitsForRequirements()) {
      if (state_ != GestureState::kFailed) {
        pending_ = s;
        return;
      }
      s = GestureState::kFailed;
      // Back to kPossible, because the kFailed case below accepts no other state and is what
      // notifies the dependents.
      state_ = GestureState::kPossible;
    } else {
      // Set before failOthers(): failing a peer can wake a recogniser that also requires this one,
      // and it must find this one already started.
      state_ = s;
      failOthers();
      takeTouchesFromView();
      fire();
      return;
    }
  }
  switch (s) {
    case GestureState::kFailed:
      // Only an undecided gesture can fail; for a running or finished one the request is ignored.
      if (state_ != GestureState::kPossible) return;
      state_ = GestureState::kFailed;
      pending_.reset();
      for (const auto& w : dependents_) {
        if (auto dep = w.lock()) dep->otherFailed();
      }
      return;
    case GestureState::kChanged:
    case GestureState::kEnded:
    case GestureState::kCancelled:
      if (!active(state_)) {
        // Cancelling a gesture that never began counts as failure, so no action fires but
        // dependents are woken.
        if (state_ == GestureState::kPossible && s == GestureState::kCancelled) setState(GestureState::kFailed);
        return;
      }
      state_ = s;
      fire();
      return;
    // kPossible is not reachable by request, and kBegan has no effect once the gesture has left
    // kPossible.
    default:
      return;
  }
}

// Tap.

bool TapGestureRecognizer::acceptsTouch(const Touch& t) const {
  // An ancestor's tap leaves a control's touch to the control.
  auto hit = t.view.lock();
  auto* control = dynamic_cast<Control*>(hit.get());
  // A disabled control does not hold the touch back, and a tap recogniser attached to the control
  // itself still accepts it.
  return !(control && control->isEnabled() && control != view());
}

void TapGestureRecognizer::began(const Touch& t) {
  // A new finger arrived in time, so the interval timer must not fail the sequence.
  if (timer_ != 0) main().cancel(timer_);
  timer_ = 0;
  // Set by the first finger of the first tap only; later taps are measured from the same spot.
  if (taps_ == 0 && down_ == 0) start_ = t.windowLocation;
  if (++down_ > numberOfTouchesRequired) setState(GestureState::kFailed);
}

void TapGestureRecognizer::moved(const Touch& t) {
  const double dx = t.windowLocation.x - start_.x, dy = t.windowLocation.y - start_.y;
  // Squared distance, so the limit is 10 points: (6, 8) gives exactly 100 and still passes.
  if (dx * dx + dy * dy > 100) setState(GestureState::kFailed);
}

void TapGestureRecognizer::ended(const Touch&) {
  // A tap counts when the last finger lifts.
  if (--down_ > 0) return;
  if (++taps_ >= numberOfTapsRequired) return setState(GestureState::kEnded);
  // The next tap must come soon.
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  // With two taps required, the first lift makes taps_ 1 and starts this timer. If no finger lands
  // within 0.35 s the sequence fails, and resetIfDone() is called here because no touch is left to
  // lead to it. The weak capture keeps the timer from prolonging the recogniser's life.
  timer_ = main().postAfter(uiSeconds(0.35), [weak] {
    auto self = std::static_pointer_cast<TapGestureRecognizer>(weak.lock());
    if (!self) return;
    self->timer_ = 0;
    self->setState(GestureState::kFailed);
    self->resetIfDone();
  }, nullptr, "tap interval");
}

void TapGestureRecognizer::reset() {
  if (timer_ != 0) main().cancel(timer_);
  timer_ = 0;
  taps_ = 0;
  down_ = 0;
}

// Long press.

LongPressGestureRecognizer::~LongPressGestureRecognizer() {
  if (timer_ != 0) main().cancel(timer_);
}

void LongPressGestureRecognizer::began(const Touch& t) {
  start_ = t.windowLocation;
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  // The timer starts the gesture, so a finger at rest needs no further event.
  timer_ = main().postAfter(uiSeconds(minimumPressDuration), [weak] {
    auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock());
    if (!self) return;
    self->timer_ = 0;
    self->setState(GestureState::kBegan);
  }, nullptr, "long press");
}

void LongPressGestureRecognizer::moved(const Touch& t) {
  // The movement allowance applies only before the press has begun; afterwards each move is a
  // change.
  if (state() != GestureState::kPossible) return setState(GestureState::kChanged);
  const double dx = t.windowLocation.x - start_.x, dy = t.windowLocation.y - start_.y;
  if (dx * dx + dy * dy > allowableMovement * allowableMovement) {
    // Stops the timer now, since failing alone leaves it running until the touches are gone.
    reset();
    setState(GestureState::kFailed);
  }
}

void LongPressGestureRecognizer::ended(const Touch&) {
  // Lifting after the press began ends it; lifting earlier is a failure.
  if (state() != GestureState::kPossible) return setState(GestureState::kEnded);
  reset();
  setState(GestureState::kFailed);
}

void LongPressGestureRecognizer::reset() {
  if (timer_ != 0) main().cancel(timer_);
  timer_ = 0;
}

// Pan.

void PanGestureRecognizer::began(const Touch& t) {
  // Another finger does not move the starting point.
  if (numberOfTouches() > 1) return;
  start_ = origin_ = t.windowLocation;
  samples_ = {{t.windowLocation, now()}};
}

bool PanGestureRecognizer::mayBegin(Point d) const { return d.x * d.x + d.y * d.y >= kHysteresis * kHysteresis; }

void PanGestureRecognizer::moved(const Touch& t) {
  samples_.push_back({t.windowLocation, now()});
  // Bounds memory in a long pan. Translation reads only the newest sample, so dropping the oldest
  // does not alter it.
  if (samples_.size() > 64) samples_.erase(samples_.begin());
  if (state() == GestureState::kPossible) {
    const Point d{t.windowLocation.x - start_.x, t.windowLocation.y - start_.y};
    // The failing branch matters to subclasses that override mayBegin() with a direction; the base
    // rule uses the same distance, so it never gets there.
    if (mayBegin(d)) {
      setState(GestureState::kBegan);
    } else if (d.x * d.x + d.y * d.y >= kHysteresis * kHysteresis) {
      setState(GestureState::kFailed);  // far enough, the wrong way
    }
    return;
  }
  setState(GestureState::kChanged);
}

void PanGestureRecognizer::ended(const Touch& t) {
  // The lift is sampled too, so a pause before it shows in the velocity.
  samples_.push_back({t.windowLocation, now()});
  setState(state() == GestureState::kPossible ? GestureState::kFailed : GestureState::kEnded);
}

void PanGestureRecognizer::reset() { samples_.clear(); }

Point PanGestureRecognizer::translationInView(const View* v) const {
  if (samples_.empty()) return {};
  const Point cur = samples_.back().p;
  if (!v || !v->window()) return {cur.x - origin_.x, cur.y - origin_.y};
  // Both points are converted before subtracting; converting the difference would mix the view's
  // position into it.
  const Point a = v->convertPointFrom(origin_, nullptr), b = v->convertPointFrom(cur, nullptr);
  return {b.x - a.x, b.y - a.y};
}

void PanGestureRecognizer::setTranslation(Point t, const View*) {
  const Point cur = samples_.empty() ? start_ : samples_.back().p;
  // Shifts the origin so the translation reads t. With the finger at (50, 30) and t zero, a move
  // to (55, 30) then reads (5, 0). start_ is left alone.
  origin_ = {cur.x - t.x, cur.y - t.y};
}

Point PanGestureRecognizer::velocityInView(const View*) const {
  if (samples_.size() < 2) return {};
  const Sample& last = samples_.back();
  const Sample* first = &last;
  // Walks back to the oldest sample within 0.1 s of the newest. The small margin keeps one exactly
  // 0.1 s old despite rounding. With x 0 at 1.00 s and 50 at 1.10 s the result is 500 points per
  // second.
  for (auto it = samples_.rbegin(); it != samples_.rend() && last.t - it->t <= 0.1 + 1e-9; ++it) first = &*it;
  const double dt = last.t - first->t;
  // Only the newest instant lies in the window, as when the finger rested before lifting, so the
  // velocity is zero.
  if (dt <= 0) return {};
  return {(last.p.x - first->p.x) / dt, (last.p.y - first->p.y) / dt};
}

// Swipe.

void SwipeGestureRecognizer::began(const Touch& t) {
  start_ = t.windowLocation;
  startTime_ = now();
}

void SwipeGestureRecognizer::moved(const Touch& t) {
  if (now() - startTime_ > 0.5) return setState(GestureState::kFailed);
  const double dx = t.windowLocation.x - start_.x, dy = t.windowLocation.y - start_.y;
  // An exact diagonal counts as vertical.
  const bool horizontal = std::abs(dx) > std::abs(dy);
  const double along = horizontal ? std::abs(dx) : std::abs(dy);
  if (along < 50) return;
  const unsigned dir = horizontal ? (dx > 0 ? kSwipeRight : kSwipeLeft) : (dy > 0 ? kSwipeDown : kSwipeUp);
  // direction is a bit mask, so several directions can be combined. A move of (-60, 10) is
  // kSwipeLeft, 2; against kSwipeRight, 1, the mask gives 0 and the swipe fails.
  setState((direction & dir) ? GestureState::kEnded : GestureState::kFailed);
}

// Recognition is requested during a move, never at the lift.
void SwipeGestureRecognizer::ended(const Touch&) { setState(GestureState::kFailed); }

// Screen edge.

bool ScreenEdgePanGestureRecognizer::acceptsTouch(const Touch& t) const {
  auto w = t.window.lock();
  if (!w) return false;
  // Edges belong to the screen, so the window's origin is added first. On a screen 320 points
  // wide, the right edge takes x from 300 on.
  const Point p{t.windowLocation.x + w->frame().origin.x, t.windowLocation.y + w->frame().origin.y};
  const Rect s = Screen::main().bounds();
  switch (edges) {
    case RectEdge::kLeft: return p.x < kEdgeWidth;
    case RectEdge::kRight: return p.x >= s.maxX() - kEdgeWidth;
    case RectEdge::kTop: return p.y < kEdgeWidth;
    case RectEdge::kBottom: return p.y >= s.maxY() - kEdgeWidth;
  }
  return false;
}

bool ScreenEdgePanGestureRecognizer::mayBegin(Point d) const {
  switch (edges) {
    // The finger must travel inwards and strictly more along than across: (12, 5) starts a
    // left-edge pan, while (10, 10) does not and makes moved() fail it.
    case RectEdge::kLeft: return d.x >= kHysteresis && d.x > std::abs(d.y);
    case RectEdge::kRight: return -d.x >= kHysteresis && -d.x > std::abs(d.y);
    case RectEdge::kTop: return d.y >= kHysteresis && d.y > std::abs(d.x);
    case RectEdge::kBottom: return -d.y >= kHysteresis && -d.y > std::abs(d.x);
  }
  return false;
}

}  // namespace orv::platform::ui
