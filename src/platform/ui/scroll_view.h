// The scroll view: its bounds' origin is the content offset; the content
// size and inset bound it; its own pan recogniser (reachable, so screens
// add theirs beside it) drags it, with the platform's delegate order:
// willBeginDragging, didScroll on every move, willEndDragging(velocity,
// &target), didEndDragging(decelerate), willBeginDecelerating,
// didScroll per frame, didEndDecelerating. setContentOffset animated ends
// with didEndScrollingAnimation.
//
// Motion on the clock moves in 1/60 s frames with a didScroll each.
// Deceleration projects the target at the platform's normal rate (0.998
// per millisecond) and is clamped at the edges; paging snaps to the page in
// the direction of a fling, else to the nearest; a drag released past an
// edge returns in 0.3 s. Velocities given to the delegate are in points
// per millisecond, positive where the offset grows.
//
// Owner: main. The delegate is held weakly.
#pragma once

#include <memory>

#include "platform/main_queue.h"
#include "platform/ui/gesture.h"
#include "platform/ui/view.h"

namespace orv::platform::ui {

class ScrollView;

// The delegate's operations by name, for a delegate that passes them on to
// another and must know which ones that other one answers.
enum class ScrollViewDelegateOperation {
  kDidScroll,
  kWillBeginDragging,
  kWillEndDragging,
  kDidEndDragging,
  kWillBeginDecelerating,
  kDidEndDecelerating,
  kDidEndScrollingAnimation,
  kShouldScrollToTop,
  kDidScrollToTop,
  kViewForZooming,
  kWillBeginZooming,
  kDidEndZooming,
  kDidZoom,
};

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  // Whether this delegate implements the operation itself (the default
  // bodies below count as not answering).
  virtual bool answersOperation(ScrollViewDelegateOperation) const { return false; }
  virtual void scrollViewDidScroll(ScrollView&) {}
  virtual void scrollViewWillBeginDragging(ScrollView&) {}
  virtual void scrollViewWillEndDragging(ScrollView&, Point /*velocity*/, Point* /*targetContentOffset*/) {}
  virtual void scrollViewDidEndDragging(ScrollView&, bool /*decelerate*/) {}
  virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
  virtual void scrollViewDidEndDecelerating(ScrollView&) {}
  virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
  virtual bool scrollViewShouldScrollToTop(ScrollView&) { return true; }
  virtual void scrollViewDidScrollToTop(ScrollView&) {}
  // Zooming: the view that zooms (none: the scroll view does not zoom).
  virtual std::shared_ptr<View> viewForZoomingInScrollView(ScrollView&) { return nullptr; }
  virtual void scrollViewWillBeginZooming(ScrollView&, View* /*view*/) {}
  virtual void scrollViewDidEndZooming(ScrollView&, View* /*view*/, double /*scale*/) {}
  virtual void scrollViewDidZoom(ScrollView&) {}
};

inline constexpr double kScrollFrame = 1.0 / 60;
inline constexpr double kDecelerationRateNormal = 0.998;
inline constexpr double kScrollAnimationDuration = 0.3;

class ScrollView : public View {
 public:
  explicit ScrollView(const Rect& frame = {});
  ~ScrollView() override;

  Point contentOffset() const { return bounds().origin; }
  void setContentOffset(Point p);
  void setContentOffset(Point p, bool animated);
  Size contentSize() const { return contentSize_; }
  void setContentSize(Size s);
  EdgeInsets contentInset() const { return inset_; }
  void setContentInset(EdgeInsets i);
  EdgeInsets scrollIndicatorInsets() const { return indicatorInset_; }
  void setScrollIndicatorInsets(EdgeInsets i) { indicatorInset_ = i; }
  bool showsHorizontalScrollIndicator = true;
  bool showsVerticalScrollIndicator = true;
  bool bounces = true;
  bool alwaysBounceVertical = false;
  bool alwaysBounceHorizontal = false;
  bool pagingEnabled = false;
  bool scrollsToTop = true;
  bool directionalLockEnabled = false;
  double decelerationRate = kDecelerationRateNormal;
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool e);

  // Scrolls the least distance that shows `r` (content coordinates).
  void scrollRectToVisible(const Rect& r, bool animated);
  // The status bar's tap: asks shouldScrollToTop, then scrolls to the top.
  void scrollToTop();

  bool isTracking() const { return tracking_; }
  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return decelerating_; }

  std::shared_ptr<PanGestureRecognizer> panGestureRecognizer() const { return pan_; }
  std::weak_ptr<ScrollViewDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<ScrollViewDelegate> d) { delegate_ = std::move(d); }

  // The offsets the content may rest at.
  Point minimumOffset() const;
  Point maximumOffset() const;

 protected:
  // Subclasses hear every offset change (tables lay out their rows).
  virtual void contentOffsetChanged() {}

 private:
  // The page view controller turns pages through the motion itself.
  friend class PageViewController;
  void handlePan();
  void stopMotion();
  // Moves to `target` in frames: `decay` follows the deceleration curve,
  // else ease in and out over `duration`. `done` runs after the last frame.
  void animateTo(Point target, bool decay, double duration, std::function<void()> done);
  void stepFrame();
  Point clamp(Point p) const;
  bool canScrollX() const;
  bool canScrollY() const;
  std::shared_ptr<ScrollViewDelegate> d() const { return delegate_.lock(); }

  Size contentSize_;
  EdgeInsets inset_, indicatorInset_;
  bool scrollEnabled_ = true;
  bool tracking_ = false, dragging_ = false, decelerating_ = false;
  Point dragStart_;
  std::shared_ptr<PanGestureRecognizer> pan_;
  std::shared_ptr<void> panOwner_ = std::make_shared<int>(0);
  std::weak_ptr<ScrollViewDelegate> delegate_;
  // Motion on the clock.
  struct Motion {
    Point from, to;
    bool decay = false;
    double duration = 0;
    double elapsed = 0;
    std::function<void()> done;
  };
  std::optional<Motion> motion_;
  TimerId timer_ = 0;
};

}  // namespace orv::platform::ui
