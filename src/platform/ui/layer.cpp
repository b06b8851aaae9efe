// Owner: main. Timers run on the runtime's main queue; each callback checks
// that its layer is still alive (alive_) before touching it.
#include "platform/ui/layer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/ui/ui_context.h"
#include "platform/ui/view.h"

namespace orv::platform::ui {

// Builds vector paths out of segments, and keeps a layer's sublayers and keyed animation records.
// A finite record outside a group gets a timer on the context's main queue, and its expiry tells
// the delegate that the animation finished. Removal and replacement go through stop, which cancels
// that timer and posts the delegate call as unfinished. The context's pending count goes up when a
// timer is set and down when its callback finds the record or a cancel succeeds. Grouped records
// have no timer of their own; stopping one cancels the group, which strips its records from the
// group's views.
BezierPath BezierPath::rect(const Rect& r) {
  BezierPath p;
  p.moveTo({r.minX(), r.minY()});
  p.lineTo({r.maxX(), r.minY()});
  p.lineTo({r.maxX(), r.maxY()});
  p.lineTo({r.minX(), r.maxY()});
  p.close();
  return p;
}

// Only the corners are stored: each side is the gap between one arc's end and the next arc's
// start. For a 100 by 40 rect at the origin with radius 10, the first arc has its centre at (90,
// 10) and runs from (90, 0) to (100, 10), since y points down.
BezierPath BezierPath::roundedRect(const Rect& r, double radius) {
  BezierPath p;
  p.segments.push_back({Op::kMove, {r.minX() + radius, r.minY()}});
  p.segments.push_back({Op::kArc, {r.maxX() - radius, r.minY() + radius, radius, -std::numbers::pi / 2, 0, 1}});
  p.segments.push_back({Op::kArc, {r.maxX() - radius, r.maxY() - radius, radius, 0, std::numbers::pi / 2, 1}});
  p.segments.push_back({Op::kArc, {r.minX() + radius, r.maxY() - radius, radius, std::numbers::pi / 2, std::numbers::pi, 1}});
  p.segments.push_back({Op::kArc, {r.minX() + radius, r.minY() + radius, radius, std::numbers::pi, 1.5 * std::numbers::pi, 1}});
  p.close();
  return p;
}

BezierPath BezierPath::roundedRect(const Rect& r, unsigned corners, Size radii) {
  // Each axis is clamped on its own: radii of 30 by 30 on a 100 by 40 rect become 30 by 20.
  const double rx = std::clamp(radii.width, 0.0, r.width() / 2), ry = std::clamp(radii.height, 0.0, r.height() / 2);
  // Each corner an elliptical quarter (a cubic of the usual 0.5523 handles).
  constexpr double k = 0.5522847498;
  BezierPath p;
  auto corner = [&](unsigned bit, Point at, Point from, Point to) {
    if (!(corners & bit) || rx == 0 || ry == 0) {
      p.lineTo(at);
      return;
    }
    p.lineTo(from);
    p.curveTo({from.x + (at.x - from.x) * k, from.y + (at.y - from.y) * k},
              {to.x + (at.x - to.x) * k, to.y + (at.y - to.y) * k}, to);
  };
  const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
  // Starts where the last corner call ends, so close() adds no stray edge when the top-left corner
  // is rounded.
  p.moveTo({(corners & kCornerTopLeft) ? x0 + rx : x0, y0});
  corner(kCornerTopRight, {x1, y0}, {x1 - rx, y0}, {x1, y0 + ry});
  corner(kCornerBottomRight, {x1, y1}, {x1, y1 - ry}, {x1 - rx, y1});
  corner(kCornerBottomLeft, {x0, y1}, {x0 + rx, y1}, {x0, y1 - ry});
  corner(kCornerTopLeft, {x0, y0}, {x0, y0 + ry}, {x0 + rx, y0});
  p.close();
  return p;
}

// The seventh value, the y radius, is what sets an ellipse apart: circular arcs carry six values.
BezierPath BezierPath::oval(const Rect& r) {
  BezierPath p;
  // An ellipse as an arc of the unit circle scaled by the renderer: centre,
  // radius x, radius y.
  p.segments.push_back({Op::kArc, {r.midX(), r.midY(), r.width() / 2, 0, 2 * std::numbers::pi, 1, r.height() / 2}});
  p.close();
  return p;
}

BezierPath BezierPath::arc(Point c, double radius, double start, double end, bool clockwise) {
  BezierPath p;
  p.segments.push_back({Op::kArc, {c.x, c.y, radius, start, end, clockwise ? 1.0 : 0.0}});
  return p;
}

AnimationRecord AnimationRecord::property(std::string keyPath, Value from, Value to, double duration) {
  AnimationRecord r;
  r.kind = Kind::kProperty;
  r.keyPath = std::move(keyPath);
  r.from = std::move(from);
  r.to = std::move(to);
  r.duration = duration;
  return r;
}

AnimationRecord AnimationRecord::transition(std::string type, std::string subtype, double duration) {
  AnimationRecord r;
  r.kind = Kind::kTransition;
  r.type = std::move(type);
  r.subtype = std::move(subtype);
  r.duration = duration;
  return r;
}

AnimationRecord AnimationRecord::keyframe(std::string keyPath, std::vector<Value> values, double duration) {
  AnimationRecord r;
  r.kind = Kind::kKeyframe;
  r.keyPath = std::move(keyPath);
  r.values = std::move(values);
  r.duration = duration;
  return r;
}

// Counts of 0 and 1 both mean one run: 0.25 s with a count of 3 and autoreverse gives 1.5 s. A
// for-ever record gives infinity, so addAnimation checks forever() before turning this into a
// delay.
double AnimationRecord::totalSeconds() const {
  const double repeats = repeatCount > 1 ? repeatCount : 1;
  return duration * repeats * (autoreverses ? 2 : 1);
}

Layer::Layer() : context_(UiContext::currentShared()), alive_(std::make_shared<char>(0)) {}

Layer::~Layer() {
  // Records end with their layer without a call: the platform's layer goes
  // with its animations.
  auto ctx = context_.lock();
  if (!ctx) return;
  for (auto& [key, running] : animations_) {
    if (running.timer != 0 && ctx->main().cancel(running.timer)) ctx->endPending();
  }
}

void Layer::insertSublayer(std::shared_ptr<Layer> layer, std::size_t index) {
  if (!layer) return;
  // Removal comes first, so the index refers to the list without the layer: moving A to 2 in [A,
  // B, C] gives [B, C, A].
  removeSublayer(layer.get());
  index = std::min(index, sublayers_.size());
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
}

void Layer::removeSublayer(const Layer* layer) {
  std::erase_if(sublayers_, [layer](const auto& l) { return l.get() == layer; });
}

void Layer::addAnimation(AnimationRecord record, const std::string& key) {
  ORV_UI_ASSERT_MAIN("Layer::addAnimation");
  auto ctx = context_.lock();
  if (!ctx) return;
  if (auto it = animations_.find(key); it != animations_.end()) {
    // The old record leaves the map before stop runs, because stop may cancel a group that walks
    // this layer's keys and removes records itself.
    Running old = std::move(it->second);
    animations_.erase(it);
    stop(std::move(old), false);
  }
  Running running{std::move(record), 0};
  if (!running.record.forever() && !running.record.group) {
    const auto delay = std::chrono::nanoseconds(secondsToNanos(running.record.totalSeconds()));
    std::weak_ptr<char> alive = alive_;
    running.timer = ctx->main().postAfter(
        std::chrono::duration_cast<Duration>(delay),
        [this, alive, key] {
          if (alive.expired()) return;
          auto it = animations_.find(key);
          if (it == animations_.end()) return;
          Running done = std::move(it->second);
          if (done.record.removedOnCompletion) {
            animations_.erase(it);
          } else {
            it->second.record = done.record;
            // A kept record has no timer any more; zero stops a later removal from cancelling it
            // and lowering the pending count again.
            it->second.timer = 0;
          }
          if (auto c = context_.lock()) c->endPending();
          if (auto d = done.record.delegate.lock()) d->animationDidStop(done.record, true);
        },
        this, "animation " + key);
    ctx->beginPending();
  }
  animations_[key] = std::move(running);
}

// The pointer leads into the map and holds only until that key's record is replaced or removed.
const AnimationRecord* Layer::animationForKey(const std::string& key) const {
  auto it = animations_.find(key);
  return it == animations_.end() ? nullptr : &it->second.record;
}

// Returns copies, which lets AnimationGroup::cancel remove records while it walks the keys.
std::vector<std::string> Layer::animationKeys() const {
  std::vector<std::string> keys;
  for (const auto& [k, r] : animations_) keys.push_back(k);
  return keys;
}

void Layer::removeAnimationForKey(const std::string& key) {
  ORV_UI_ASSERT_MAIN("Layer::removeAnimationForKey");
  auto it = animations_.find(key);
  if (it == animations_.end()) return;
  Running r = std::move(it->second);
  animations_.erase(it);
  stop(std::move(r), false);
}

void Layer::removeAllAnimations() {
  ORV_UI_ASSERT_MAIN("Layer::removeAllAnimations");
  // Emptied first, so a group cancelled from stop finds nothing left on this layer to remove.
  auto all = std::move(animations_);
  animations_.clear();
  for (auto& [key, r] : all) stop(std::move(r), false);
}

void Layer::stop(Running running, bool finished) {
  auto ctx = context_.lock();
  if (!ctx) return;
  if (running.timer != 0 && ctx->main().cancel(running.timer)) ctx->endPending();
  if (running.record.group) running.record.group->cancel();
  auto delegate = running.record.delegate.lock();
  if (!delegate) return;
  // The posted call owns the record and a strong delegate reference, as this Running is gone by
  // the time it runs.
  auto record = std::make_shared<AnimationRecord>(std::move(running.record));
  ctx->main().post([delegate, record, finished] { delegate->animationDidStop(*record, finished); });
}

void AnimationGroup::cancel() {
  if (done) return;
  // Set before any record is removed: each removal reaches stop, which calls cancel on this same
  // group again and must return at once.
  done = true;
  auto ctx = context.lock();
  if (!ctx) return;
  if (timer != 0 && ctx->main().cancel(timer)) ctx->endPending();
  // Every other view of the group loses its records of it too.
  for (auto& weak : views) {
    if (auto v = weak.lock()) {
      for (const auto& key : v->layer().animationKeys()) {
        const auto* r = v->layer().animationForKey(key);
        if (r && r->group.get() == this) v->layer().removeAnimationForKey(key);
      }
    }
  }
  if (completion) ctx->main().post([fn = std::move(completion)] { fn(false); });
  completion = nullptr;
}

}  // namespace orv::platform::ui
