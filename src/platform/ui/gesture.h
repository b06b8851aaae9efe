// Gesture recognisers: attached to views, they hear a touch before its view
// does (every recogniser on the hit path when the touch began, nearest the
// view first). A recogniser that begins (continuous) or recognises
// (discrete) fails the others on its touches unless one of the pair or its
// delegate allows both, waits for the recognisers it requires to fail, and
// with cancelsTouchesInView cancels the touches of the view. With
// delaysTouchesBegan the view hears began only once the recogniser failed.
//
// A tap recogniser of an ancestor does not take a touch that began on an
// enabled control (the platform's rule), so a button under a view's tap
// recogniser still fires.
//
// Kinds: Tap (taps and touches required), LongPress (0.5 s on the clock,
// 10-point allowance), Pan (translation, velocity, 10-point hysteresis),
// Swipe (one direction, 50 points within 0.5 s), ScreenEdgePan (a pan that
// began within 20 points of the chosen screen edge).
//
// Owner: main. A view owns its recognisers; targets and the delegate are
// held weakly.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/main_queue.h"
#include "platform/ui/responder.h"

namespace orv::platform::ui {

class GestureRecognizer;

enum class GestureState { kPossible = 0, kBegan = 1, kChanged = 2, kEnded = 3, kCancelled = 4, kFailed = 5 };
inline constexpr GestureState kGestureRecognized = GestureState::kEnded;

class GestureRecognizerDelegate {
 public:
  virtual ~GestureRecognizerDelegate() = default;
  virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }
  virtual bool shouldReceiveTouch(GestureRecognizer&, const Touch&) { return true; }
  virtual bool shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer& /*other*/) { return false; }
  virtual bool shouldRequireFailureOf(GestureRecognizer&, GestureRecognizer& /*other*/) { return false; }
  virtual bool shouldBeRequiredToFailBy(GestureRecognizer&, GestureRecognizer& /*other*/) { return false; }
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  GestureRecognizer() = default;
  virtual ~GestureRecognizer();
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  using Action = std::function<void(GestureRecognizer&)>;
  // `owner` is held weakly; its action runs while it lives.
  void addTarget(std::weak_ptr<void> owner, Action fn);
  void removeTargets(const void* owner);

  GestureState state() const { return state_; }
  bool isEnabled() const { return enabled_; }
  // Turning it off while it runs cancels it.
  void setEnabled(bool e);
  View* view() const { return view_; }
  bool cancelsTouchesInView() const { return cancelsTouches_; }
  void setCancelsTouchesInView(bool c) { cancelsTouches_ = c; }
  bool delaysTouchesBegan() const { return delaysBegan_; }
  void setDelaysTouchesBegan(bool d) { delaysBegan_ = d; }
  void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);
  std::weak_ptr<GestureRecognizerDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<GestureRecognizerDelegate> d) { delegate_ = std::move(d); }

  // The centroid of its touches in `v`'s coordinates (the window's when
  // null).
  Point locationInView(const View* v) const;
  std::size_t numberOfTouches() const { return touches_.size(); }

  // Whether this kind of recogniser takes part for a touch (before the
  // delegate is asked).
  virtual bool acceptsTouch(const Touch& t) const;
  // Whether `other` may keep running beside this one without the delegate
  // (a kind's own rule; none by default).
  virtual bool canPreventGestureRecognizer(const GestureRecognizer&) const { return true; }

  // The dispatch of the window (not for screens).
  void handleTouches(const std::shared_ptr<Touch>& touch);
  void resetIfDone();

 protected:
  // The owner's own rule before the delegate is asked (the navigation
  // controller's pop needs a controller to pop).
  virtual bool mayRecognize() { return true; }
  // Kinds see their touches here.
  virtual void began(const Touch&) {}
  virtual void moved(const Touch&) {}
  virtual void ended(const Touch&) {}
  virtual void cancelled(const Touch&) { setState(GestureState::kCancelled); }
  virtual void reset() {}
  // Moves the state machine: begin and recognise go through requirements,
  // the delegate and the conflicts first.
  void setState(GestureState s);
  const std::vector<std::shared_ptr<Touch>>& touches() const { return touches_; }
  MainQueue& main() const;
  double now() const;

 private:
  friend class View;
  void attach(View* v) { view_ = v; }
  void fire();
  bool waitsForRequirements();
  bool blockedByOthers();
  void failOthers();
  void otherFailed();
  void takeTouchesFromView();
  std::vector<std::shared_ptr<GestureRecognizer>> peers() const;
  bool simultaneousWith(GestureRecognizer& other);

  struct Target {
    std::weak_ptr<void> owner;
    Action fn;
  };
  std::vector<Target> targets_;
  GestureState state_ = GestureState::kPossible;
  std::optional<GestureState> pending_;  // waiting for a required failure
  bool enabled_ = true;
  bool cancelsTouches_ = true;
  bool delaysBegan_ = false;
  View* view_ = nullptr;
  std::vector<std::weak_ptr<GestureRecognizer>> requires_;
  std::vector<std::weak_ptr<GestureRecognizer>> dependents_;
  std::weak_ptr<GestureRecognizerDelegate> delegate_;
  std::vector<std::shared_ptr<Touch>> touches_;
};

class TapGestureRecognizer : public GestureRecognizer {
 public:
  int numberOfTapsRequired = 1;
  int numberOfTouchesRequired = 1;
  bool acceptsTouch(const Touch& t) const override;

 protected:
  void began(const Touch& t) override;
  void moved(const Touch& t) override;
  void ended(const Touch& t) override;
  void reset() override;

 private:
  Point start_;
  int taps_ = 0;
  int down_ = 0;
  TimerId timer_ = 0;
};

class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  ~LongPressGestureRecognizer() override;
  double minimumPressDuration = 0.5;
  double allowableMovement = 10;

 protected:
  void began(const Touch& t) override;
  void moved(const Touch& t) override;
  void ended(const Touch& t) override;
  void reset() override;

 private:
  Point start_;
  TimerId timer_ = 0;
};

class PanGestureRecognizer : public GestureRecognizer {
 public:
  static constexpr double kHysteresis = 10;
  // Finger movement since it began, in `v`'s coordinates.
  Point translationInView(const View* v) const;
  void setTranslation(Point t, const View* v);
  // Points per second in `v`'s coordinates, over the last 0.1 s of moves.
  Point velocityInView(const View* v) const;

 protected:
  void began(const Touch& t) override;
  void moved(const Touch& t) override;
  void ended(const Touch& t) override;
  void reset() override;
  // Whether a move this far (window coordinates) may start the pan.
  virtual bool mayBegin(Point delta) const;
  Point startLocation() const { return start_; }

 private:
  struct Sample {
    Point p;
    double t;
  };
  Point start_;
  Point origin_;  // window location the translation is measured from
  std::vector<Sample> samples_;
};

enum SwipeDirection : unsigned { kSwipeRight = 1, kSwipeLeft = 2, kSwipeUp = 4, kSwipeDown = 8 };

class SwipeGestureRecognizer : public GestureRecognizer {
 public:
  unsigned direction = kSwipeRight;

 protected:
  void began(const Touch& t) override;
  void moved(const Touch& t) override;
  void ended(const Touch& t) override;

 private:
  Point start_;
  double startTime_ = 0;
};

enum class RectEdge { kLeft, kRight, kTop, kBottom };

class ScreenEdgePanGestureRecognizer : public PanGestureRecognizer {
 public:
  static constexpr double kEdgeWidth = 20;
  RectEdge edges = RectEdge::kLeft;
  bool acceptsTouch(const Touch& t) const override;

 protected:
  bool mayBegin(Point delta) const override;
};

}  // namespace orv::platform::ui
