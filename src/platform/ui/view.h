// The view: geometry (frame, bounds, centre, transform), the hierarchy, the
// conversion of points and rectangles between views, autoresizing, layout at
// the end of the main-queue turn, hit testing and touches.
//
// Owner: main. Views are made with std::make_shared; a superview owns its
// subviews, a view knows its superview and its controller weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"
#include "platform/ui/responder.h"

namespace orv::platform::ui {

class Window;
class ViewController;
class UiContext;
class GestureRecognizer;
class LayoutConstraint;

// Autoresizing mask bits.
enum AutoresizingMask : unsigned {
  kAutoresizingNone = 0,
  kFlexibleLeftMargin = 1,
  kFlexibleWidth = 2,
  kFlexibleRightMargin = 4,
  kFlexibleTopMargin = 8,
  kFlexibleHeight = 16,
  kFlexibleBottomMargin = 32,
  kFlexibleMargins = 1 | 4 | 8 | 32,
  kFlexibleSize = 2 | 16,
};

enum class ContentMode { kScaleToFill, kScaleAspectFit, kScaleAspectFill, kRedraw, kCenter, kTop, kBottom, kLeft,
                         kRight, kTopLeft, kTopRight, kBottomLeft, kBottomRight };

class View : public Responder {
 public:
  View() : View(Rect{}) {}
  explicit View(const Rect& frame);
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  std::shared_ptr<View> self() { return std::static_pointer_cast<View>(shared_from_this()); }

  // Geometry. The frame is the bounding box of the transformed bounds around
  // the centre; setting it keeps the transform and sets size and centre.
  Rect frame() const;
  void setFrame(const Rect& frame);
  Rect bounds() const { return bounds_; }
  // The origin of the bounds is the offset subviews are seen at (scrolling).
  void setBounds(const Rect& bounds);
  Point center() const { return center_; }
  void setCenter(Point c);
  Affine transform() const { return transform_; }
  void setTransform(const Affine& t);

  double alpha() const { return alpha_; }
  void setAlpha(double a);
  bool isHidden() const { return hidden_; }
  virtual void setHidden(bool h);
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool o) { opaque_ = o; }
  bool isUserInteractionEnabled() const { return interaction_; }
  void setUserInteractionEnabled(bool e) { interaction_ = e; }
  // While a touch of an exclusive view is down no other view of its window
  // gets a new touch, and it gets none while another view has one.
  bool isExclusiveTouch() const { return exclusive_; }
  void setExclusiveTouch(bool e) { exclusive_ = e; }
  bool clipsToBounds() const { return clips_; }
  void setClipsToBounds(bool c) { clips_ = c; }
  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t t) { tag_ = t; }
  // "<Class>.<field>": how tests and the driver find the view.
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string id) { identifier_ = std::move(id); }
  const std::optional<Color>& backgroundColor() const { return background_; }
  void setBackgroundColor(std::optional<Color> c);
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode m) { contentMode_ = m; }
  Color tintColor() const;
  void setTintColor(std::optional<Color> c) { tint_ = c; }

  Layer& layer() { return *layer_; }
  const Layer& layer() const { return *layer_; }

  // Hierarchy.
  void addSubview(const std::shared_ptr<View>& view);
  void insertSubviewAt(const std::shared_ptr<View>& view, std::size_t index);
  void insertSubviewAbove(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
  void insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
  void bringSubviewToFront(const std::shared_ptr<View>& view);
  void sendSubviewToBack(const std::shared_ptr<View>& view);
  void removeFromSuperview();
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }
  // The window the view is in (itself for a window), null when none.
  virtual Window* window() const;
  std::shared_ptr<View> viewWithTag(std::int64_t tag);
  bool isDescendantOfView(const View* ancestor) const;

  // Hooks of the hierarchy.
  virtual void willMoveToSuperview(View* /*newSuperview*/) {}
  virtual void didMoveToSuperview() {}
  virtual void willMoveToWindow(Window* /*newWindow*/) {}
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(View* /*subview*/) {}
  virtual void willRemoveSubview(View* /*subview*/) {}

  // Conversion between views of one window (null: the window's coordinates).
  Point convertPointTo(Point p, const View* to) const;
  Point convertPointFrom(Point p, const View* from) const;
  Rect convertRectTo(const Rect& r, const View* to) const;
  Rect convertRectFrom(const Rect& r, const View* from) const;

  // Autoresizing.
  unsigned autoresizingMask() const { return autoresizing_; }
  void setAutoresizingMask(unsigned mask) { autoresizing_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }

  // Layout.
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  // The platform's default answers the current size.
  virtual Size sizeThatFits(Size /*size*/) const { return bounds_.size; }
  void sizeToFit();
  // Runs this view's layout now when marked (the pass calls it).
  void runLayout();

  // Drawing is the renderer's; here it is counted.
  void setNeedsDisplay() { ++displayRequests_; }
  int displayRequests() const { return displayRequests_; }
  virtual void draw(const Rect& /*rect*/) {}

  // Hit testing: hidden, alpha below 0.01, interaction off and a point
  // outside pointInside skip the view and its subviews.
  virtual std::shared_ptr<View> hitTest(Point p, const Event* event);
  virtual bool pointInside(Point p, const Event* event) const;

  Responder* nextResponder() const override;

  // Constraints this view holds, applied at its layout pass after
  // layoutSubviews to its subviews that opt out of autoresizing.
  void addConstraint(const std::shared_ptr<LayoutConstraint>& c);
  void addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& cs);
  void removeConstraint(const LayoutConstraint* c);
  // Every constraint held here that names `item` (all of them when null).
  void removeConstraintsOf(const View* item);
  const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }
  bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool t) { translatesMask_ = t; }

  // Gesture recognisers, in the order added (a touch meets a view's own
  // before its ancestors').
  void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g);
  void removeGestureRecognizer(const GestureRecognizer* g);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

  // Resigns the first responder when it is this view or below it; with
  // `force` its delegate is not asked. True when none is left below.
  bool endEditing(bool force);

  // Animation on the clock: the changes apply at once (the model values);
  // the completion runs on main after delay + duration with finished YES,
  // or on the next turn with NO when an animated view's animations are
  // removed. Options are kept for the renderer.
  using Completion = std::function<void(bool finished)>;
  static void animate(double duration, double delay, unsigned options, const std::function<void()>& changes,
                      Completion completion = {});
  static void animate(double duration, const std::function<void()>& changes, Completion completion = {}) {
    animate(duration, 0, 0, changes, std::move(completion));
  }
  // The begin/commit form.
  static void beginAnimations(const std::string& id);
  static void setAnimationDuration(double seconds);
  static void setAnimationDelay(double seconds);
  static void setAnimationOptions(unsigned options);
  static void setAnimationDidStop(Completion fn);
  static void commitAnimations();

  // The controller whose view this is (weak; set by the controller).
  ViewController* viewController() const { return controller_; }
  void setViewController(ViewController* vc) { controller_ = vc; }

  // The platform's kind word for dumps ("Label"); a subclass's class name by
  // default.
  virtual std::string kindName() const;
  // The text a user reads on the view ("" for none): labels, buttons.
  virtual std::string accessibleText() const { return {}; }

 protected:
  // The size changed from `old`: autoresize the subviews.
  virtual void boundsSizeChanged(Size old);

 private:
  friend class Window;
  friend class UiContext;
  void autoresizeSubviews(Size oldSize);
  void resizeWithOldSuperviewSize(Size oldSize);
  void detach(bool notifyWindow);
  void moveToWindow(Window* from, Window* to);
  // Transform from this view's coordinates to its window's (or the top
  // ancestor's).
  Affine toWindowTransform() const;
  // A point of the superview's coordinates in this view's.
  Point fromSuperview(Point p) const;
  void noteAnimated(const char* key);

  std::weak_ptr<UiContext> context_;
  Rect bounds_;
  Point center_;
  Affine transform_;
  double alpha_ = 1;
  bool hidden_ = false;
  bool opaque_ = true;
  bool interaction_ = true;
  bool exclusive_ = false;
  bool clips_ = false;
  bool needsLayout_ = false;
  bool autoresizesSubviews_ = true;
  unsigned autoresizing_ = kAutoresizingNone;
  std::int64_t tag_ = 0;
  std::string identifier_;
  std::optional<Color> background_;
  std::optional<Color> tint_;
  ContentMode contentMode_ = ContentMode::kScaleToFill;
  std::unique_ptr<Layer> layer_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
  std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
  bool translatesMask_ = true;
  View* superview_ = nullptr;
  ViewController* controller_ = nullptr;
  int displayRequests_ = 0;
};

// A shared view of type T made with its arguments.
template <class T, class... Args>
std::shared_ptr<T> make(Args&&... args) {
  return std::make_shared<T>(std::forward<Args>(args)...);
}

}  // namespace orv::platform::ui
