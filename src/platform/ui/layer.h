// Layers as values beside each view (corners, border, shadow, mask,
// contents, shape sublayers) and keyed animation records on the clock.
//
// Nothing is interpolated: a record is kept under its key until its time has
// passed (duration × repeat count, on the runtime's clock) and then removed,
// and its delegate hears animationDidStop(finished) on a later main turn,
// never inline. A repeat-for-ever record stays until removed.
//
// Owner: main.
#pragma once

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/ui/geometry.h"
#include "platform/value.h"

namespace orv::platform::ui {

class View;
class Image;
class UiContext;
struct AnimationGroup;

enum class LineCap { kButt, kRound, kSquare };
enum class LineJoin { kMiter, kRound, kBevel };

// Corners of a rounded rectangle.
enum RectCorner : unsigned {
  kCornerTopLeft = 1,
  kCornerTopRight = 2,
  kCornerBottomLeft = 4,
  kCornerBottomRight = 8,
  kAllCorners = 15,
};

// A path as its segments, in the view's coordinates (y down): the value
// shape layers, masks and graphics contexts share. An arc's clockwise flag
// is as a person sees it on the screen.
struct BezierPath {
  enum class Op { kMove, kLine, kQuad, kCubic, kArc, kClose };
  struct Segment {
    Op op;
    std::vector<double> values;  // points, or centre, radius, start, end, clockwise for arcs
  };
  std::vector<Segment> segments;
  double lineWidth = 1;

  static BezierPath rect(const Rect& r);
  static BezierPath roundedRect(const Rect& r, double radius);
  static BezierPath oval(const Rect& r);
  // Only the corners in `corners` rounded, with radii clamped to half the
  // sides.
  static BezierPath roundedRect(const Rect& r, unsigned corners, Size radii);
  static BezierPath arc(Point centre, double radius, double start, double end, bool clockwise);
  void moveTo(Point p) { segments.push_back({Op::kMove, {p.x, p.y}}); }
  void lineTo(Point p) { segments.push_back({Op::kLine, {p.x, p.y}}); }
  void quadTo(Point control, Point p) { segments.push_back({Op::kQuad, {control.x, control.y, p.x, p.y}}); }
  void curveTo(Point c1, Point c2, Point p) { segments.push_back({Op::kCubic, {c1.x, c1.y, c2.x, c2.y, p.x, p.y}}); }
  void addArc(Point centre, double radius, double start, double end, bool clockwise) {
    segments.push_back({Op::kArc, {centre.x, centre.y, radius, start, end, clockwise ? 1.0 : 0.0}});
  }
  void append(const BezierPath& other) { segments.insert(segments.end(), other.segments.begin(), other.segments.end()); }
  void close() { segments.push_back({Op::kClose, {}}); }
  bool empty() const { return segments.empty(); }
};

inline constexpr double kRepeatForever = std::numeric_limits<double>::infinity();

class AnimationRecord;
class AnimationDelegate {
 public:
  virtual ~AnimationDelegate() = default;
  virtual void animationDidStop(const AnimationRecord& record, bool finished) = 0;
};

// A property record (key path, from, to), a key-frame record (key path
// through a list of values) or a transition record (type and subtype, e.g.
// "rippleEffect").
class AnimationRecord {
 public:
  enum class Kind { kProperty, kTransition, kKeyframe };
  static AnimationRecord property(std::string keyPath, Value from, Value to, double duration);
  static AnimationRecord transition(std::string type, std::string subtype, double duration);
  static AnimationRecord keyframe(std::string keyPath, std::vector<Value> values, double duration);

  Kind kind = Kind::kProperty;
  std::string keyPath;
  Value from, to;
  std::vector<Value> values;  // key frames, evenly spaced over the duration
  std::string type, subtype;
  double duration = 0.25;
  double repeatCount = 0;  // 0 and 1: once; kRepeatForever: until removed
  bool autoreverses = false;
  bool removedOnCompletion = true;
  std::string timingFunction;
  // The platform's fill-mode text ("removed", "forwards", ...): recorded
  // for the caller and the dumps; nothing is held or interpolated by it.
  std::string fillMode = "removed";
  std::weak_ptr<AnimationDelegate> delegate;
  // Set for the implicit records of View::animate.
  std::shared_ptr<AnimationGroup> group;

  bool forever() const { return repeatCount == kRepeatForever; }
  // Seconds until it ends (duration × repeats, doubled when autoreversing).
  double totalSeconds() const;
};

class Layer {
 public:
  Layer();
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  double cornerRadius = 0;
  bool masksToBounds = false;
  double borderWidth = 0;
  Color borderColor = Color::black();
  Color shadowColor = Color::black();
  Size shadowOffset{0, -3};
  double shadowRadius = 3;
  double shadowOpacity = 0;
  std::optional<BezierPath> shadowPath;
  // A mask: a view's shape, or a shape layer.
  std::shared_ptr<View> maskView;
  std::shared_ptr<class ShapeLayer> maskShape;
  std::shared_ptr<Image> contents;
  Rect frame;  // for sublayers; a view's own layer follows the view

  void addSublayer(std::shared_ptr<Layer> layer) { sublayers_.push_back(std::move(layer)); }
  // At `index` among the sublayers (drawn below those after it); an index
  // past the end appends. A layer already here moves.
  void insertSublayer(std::shared_ptr<Layer> layer, std::size_t index);
  void removeSublayer(const Layer* layer);
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }

  // Replaces a record under the same key (the old one stops unfinished).
  void addAnimation(AnimationRecord record, const std::string& key);
  const AnimationRecord* animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;
  void removeAnimationForKey(const std::string& key);
  void removeAllAnimations();

 private:
  struct Running {
    AnimationRecord record;
    TimerId timer = 0;
  };
  void stop(Running running, bool finished);

  std::weak_ptr<UiContext> context_;
  std::shared_ptr<char> alive_;
  std::map<std::string, Running> animations_;
  std::vector<std::shared_ptr<Layer>> sublayers_;
};

class ShapeLayer : public Layer {
 public:
  BezierPath path;
  std::optional<Color> fillColor = Color::black();
  std::optional<Color> strokeColor;
  double lineWidth = 1;
  LineCap lineCap = LineCap::kButt;
  LineJoin lineJoin = LineJoin::kMiter;
  double strokeStart = 0;
  double strokeEnd = 1;
};

// The completion of one View::animate call, shared by its implicit records.
struct AnimationGroup {
  std::function<void(bool)> completion;
  TimerId timer = 0;
  bool done = false;
  std::vector<std::weak_ptr<View>> views;
  std::weak_ptr<UiContext> context;
  // Ends the group early (finished NO): cancels its timer and posts the
  // completion to the next turn.
  void cancel();
};

}  // namespace orv::platform::ui
