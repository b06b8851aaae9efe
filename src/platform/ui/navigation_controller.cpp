// Owner: main.
#include "platform/ui/navigation_controller.h"

#include <algorithm>

#include "platform/process_hooks.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"
#include "platform/ui/tab_bar_controller.h"

namespace orv::platform::ui {

namespace {

// Runs a stack of view controllers beneath a navigation bar and shows the top one; this container
// view hands its layout back to the controller. Push, pop and setViewControllers change the stack,
// then give the old and new top to transition, which starts the appearance calls and stores the
// closing work in finish_. A timer runs finish_, or finishTransition runs it early when a pop or a
// new stack arrives. The edge gesture shares timer and finish_, but takes its controller off the
// stack only on completion. While containerBusy_ is set, pushes are refused.
class NavigationContainerView : public View {
 public:
  using View::View;
  void layoutSubviews() override {
    if (auto* nav = dynamic_cast<NavigationController*>(viewController())) nav->layoutContainer();
  }
  std::string kindName() const override { return "NavigationContainerView"; }
};

}  // namespace

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  // No transition is needed here: loadView later hands the stack's items to the bar. A null root
  // leaves the stack empty.
  if (root) {
    adopt(root);
    stack_.push_back(std::move(root));
  }
}

namespace {

class PopGesture final : public ScreenEdgePanGestureRecognizer {
 public:
  explicit PopGesture(NavigationController* nav) : nav_(nav) {}
  // The recognizer is handed out as a shared pointer and can outlive the controller, whose
  // destructor calls this; from then on mayRecognize answers false.
  void forget() { nav_ = nullptr; }

 protected:
  bool mayRecognize() override { return nav_ && nav_->canPopInteractively(); }

 private:
  NavigationController* nav_;
};

}  // namespace

NavigationController::~NavigationController() {
  if (popGesture_) static_cast<PopGesture*>(popGesture_.get())->forget();
  auto ctx = context_.lock();
  // A cancelled timer never reaches its callback, so the pending count it raised is lowered here.
  if (ctx && timer_ != 0 && ctx->main().cancel(timer_)) ctx->endPending();
}

void NavigationController::adopt(const std::shared_ptr<ViewController>& vc) {
  // setViewControllers passes retained controllers through here as well; those are children
  // already and are left alone.
  if (vc->parentViewController() != this) addChildViewController(vc);
}

NavigationBar& NavigationController::navigationBar() {
  // Made on first use, as callers may want the bar before the view is loaded. The width is
  // provisional: layoutContainer sets the real frame.
  if (!bar_) bar_ = make<NavigationBar>(Rect(0, 0, Screen::main().bounds().width(), NavigationBar::kHeight));
  return *bar_;
}

void NavigationController::loadView() {
  auto v = make<NavigationContainerView>(Screen::main().bounds());
  v->setAutoresizingMask(kFlexibleSize);
  setView(v);
  navigationBar();
  v->addSubview(bar_);
  v->addGestureRecognizer(interactivePopGestureRecognizer());
  stackChanged();
}

void NavigationController::loadShownChildViews() {
  if (auto top = topViewController()) {
    top->view()->setFrame(contentFrame());
    // Index 0 puts the content behind the bar, which loadView has already added.
    view()->insertSubviewAt(top->view(), 0);
  }
}

Rect NavigationController::contentFrame() {
  const Rect b = view()->bounds();
  // With a status bar 20 high, a view of 320 by 568 gives content from y 64 with height 504. With
  // the bar hidden the content fills the whole view, status bar area included.
  const double top = barHidden_ ? 0 : StatusBar::height() + NavigationBar::kHeight;
  return Rect(0, top, b.width(), std::max(0.0, b.height() - top));
}

void NavigationController::layoutContainer() {
  const Rect b = view()->bounds();
  bar_->setHidden(barHidden_);
  bar_->setFrame(Rect(0, StatusBar::height(), b.width(), NavigationBar::kHeight));
  // A top controller whose view is not loaded is skipped, so that layout does not force it to
  // load.
  if (auto top = topViewController(); top && top->isViewLoaded()) top->view()->setFrame(contentFrame());
}

// The animated flag is ignored; the change shows at the next layout.
void NavigationController::setNavigationBarHidden(bool hidden, bool) {
  barHidden_ = hidden;
  if (isViewLoaded()) view()->setNeedsLayout();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
  if (auto p = presentedViewController()) return p;
  return topViewController();
}

std::vector<std::shared_ptr<ViewController>> NavigationController::appearanceChildren() const {
  if (auto top = topViewController()) return {top};
  return {};
}

void NavigationController::stackChanged() {
  std::vector<std::shared_ptr<NavigationItem>> items;
  // Stack order matters: the bar treats the last item as its top item, which must be the top
  // controller's.
  for (const auto& vc : stack_) items.push_back(vc->navigationItemShared());
  navigationBar().setItems(std::move(items));
  if (auto* tab = tabBarController()) tab->updateTabBarVisibility();
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> vc, bool animated) {
  ORV_UI_ASSERT_MAIN("NavigationController::pushViewController");
  if (!vc) return;
  // Busy lasts until finish_ runs, so on screen even an unanimated push blocks a second one within
  // the same turn. Off screen, transition finishes at once and pushes can follow each other
  // directly.
  if (containerBusy_) {
    reportMisuse("pushing " + vc->kindName() + " during a push");
    return;
  }
  if (vc->parentViewController() || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) {
    reportMisuse("pushing " + vc->kindName() + ", which is already in a stack");
    return;
  }
  auto from = topViewController();
  // Adopted and stacked before its view loads, so code run by that loading already finds the
  // controller in place.
  adopt(vc);
  stack_.push_back(vc);
  vc->view();  // loads before the appearance calls
  transition(from, vc, animated, {});
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
  ORV_UI_ASSERT_MAIN("NavigationController::popViewControllerAnimated");
  // The root controller stays: with fewer than two entries there is nothing to pop.
  if (stack_.size() < 2) return nullptr;
  finishTransition();
  auto popped = stack_.back();
  stack_.pop_back();
  transition(popped, topViewController(), animated, {popped});
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const std::shared_ptr<ViewController>& vc, bool animated) {
  ORV_UI_ASSERT_MAIN("NavigationController::popToViewController");
  auto it = std::find(stack_.begin(), stack_.end(), vc);
  // Nothing to do when the target is absent or already on top.
  if (it == stack_.end() || it + 1 == stack_.end()) return {};
  finishTransition();
  // Popping to B in [A, B, C, D] returns [C, D]. Only D, the visible one, goes through the
  // transition; C merely loses its parent.
  std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
  stack_.erase(it + 1, stack_.end());
  transition(popped.back(), vc, animated, popped);
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated) {
  if (stack_.empty()) return {};
  // Passes a reference into stack_ itself, which stays valid because popToViewController erases
  // only what comes after it.
  return popToViewController(stack_.front(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated) {
  ORV_UI_ASSERT_MAIN("NavigationController::setViewControllers");
  finishTransition();
  auto from = topViewController();
  std::vector<std::shared_ptr<ViewController>> leaving;
  for (const auto& old : stack_) {
    // Going from [A, B, C] to [A, D] makes B and C leave, while A keeps its parent.
    if (std::find(vcs.begin(), vcs.end(), old) == vcs.end()) leaving.push_back(old);
  }
  stack_ = std::move(vcs);
  for (const auto& vc : stack_) adopt(vc);
  auto to = topViewController();
  // With the same controller on top no view has to change, so those leaving are detached at once
  // and only the bar is refreshed.
  if (to == from) {
    for (const auto& l : leaving) l->removeFromParentViewController();
    stackChanged();
    return;
  }
  if (to) to->view();
  transition(from, to, animated, std::move(leaving));
}

// The push and pop transition: willDisappear and willAppear at its start,
// didDisappear and didAppear at its end, 0.35 s later (the next turn when
// not animated).
void NavigationController::transition(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to,
                                      bool animated, std::vector<std::shared_ptr<ViewController>> leaving) {
  // Without a view there is nothing to move; loadView will build from the stack as it then stands.
  if (!isViewLoaded()) {
    for (const auto& l : leaving) l->removeFromParentViewController();
    return;
  }
  auto container = view();
  const bool onScreen = isAppeared() && container->window();
  if (to) {
    to->view()->setFrame(contentFrame());
    to->view()->setAutoresizingMask(kFlexibleSize);
    // Below the bar, so that the bar stays in front of the incoming view.
    container->insertSubviewBelow(to->view(), bar_);
  }
  if (!onScreen) {
    if (from && from != to && from->isViewLoaded()) from->view()->removeFromSuperview();
    if (appearance_ == Appearance::kAppearing && to && from != to) {
      // Changed while the stack itself is appearing: the new top appears
      // with it (the old one heard willAppear only, as on the platform).
      if (from) from->appearance_ = Appearance::kDisappeared;
      to->beginAppearanceTransition(true, appearingAnimated_);
    }
    for (const auto& l : leaving) l->removeFromParentViewController();
    stackChanged();
    return;
  }
  if (from) from->beginAppearanceTransition(false, animated);
  if (to) to->beginAppearanceTransition(true, animated);
  stackChanged();
  containerBusy_ = true;
  // Weak, so that the stored closing work does not prolong these two; controllers that leave are
  // kept by `leaving` until it is done.
  std::weak_ptr<ViewController> weakFrom = from, weakTo = to;
  finish_ = [this, weakFrom, weakTo, leaving = std::move(leaving)]() mutable {
    // Cleared before the end calls, so a controller may push another from its own didAppear.
    containerBusy_ = false;
    auto f = weakFrom.lock();
    auto t = weakTo.lock();
    if (f && f != topViewController() && f->isViewLoaded()) f->view()->removeFromSuperview();
    if (f) f->endAppearanceTransition();
    if (t) t->endAppearanceTransition();
    for (const auto& l : leaving) l->removeFromParentViewController();
    leaving.clear();  // the popped controllers are released here
    if (auto* tab = tabBarController()) tab->updateTabBarVisibility();
  };
  auto& ctx = UiContext::current();
  ctx.beginPending();
  std::weak_ptr<ViewController> weakSelf = selfVc();
  // A zero delay still goes through the queue, which keeps the end calls out of the caller's push
  // or pop.
  const auto delay = animated ? std::chrono::nanoseconds(secondsToNanos(kPushDuration)) : std::chrono::nanoseconds(0);
  timer_ = ctx.main().postAfter(
      std::chrono::duration_cast<Duration>(delay),
      [weakSelf] {
        // Comes before the check on self, so the count is lowered even if the controller is gone.
        UiContext::current().endPending();
        auto self = std::static_pointer_cast<NavigationController>(weakSelf.lock());
        if (!self) return;
        // This timer has fired; zero keeps finishTransition from trying to cancel it.
        self->timer_ = 0;
        self->finishTransition();
      },
      nullptr, animated ? "push/pop" : "push/pop (unanimated)");
}

void NavigationController::finishTransition() {
  if (timer_ != 0) {
    auto& ctx = UiContext::current();
    if (ctx.main().cancel(timer_)) ctx.endPending();
    timer_ = 0;
  }
  // Callers may call this at any time: with nothing under way it does nothing.
  if (!finish_) return;
  // Moved out before it runs, because a callback inside may start a new transition that stores its
  // own finish_.
  auto fn = std::move(finish_);
  finish_ = nullptr;
  // Callbacks in fn may drop the last outside reference to this controller, and fn still uses it
  // afterwards.
  auto keep = selfVc();
  fn();
}

std::shared_ptr<ScreenEdgePanGestureRecognizer> NavigationController::interactivePopGestureRecognizer() {
  if (!popGesture_) {
    popGesture_ = std::make_shared<PopGesture>(this);
    popGesture_->edges = RectEdge::kLeft;
    popGesture_->addTarget(popOwner_, [this](GestureRecognizer&) { handlePopGesture(); });
  }
  return popGesture_;
}

bool NavigationController::canPopInteractively() const {
  // Needs a controller to return to, no transition under way and a stack that is on screen.
  return stack_.size() > 1 && !containerBusy_ && !finish_ && isAppeared();
}

void NavigationController::handlePopGesture() {
  auto keep = selfVc();
  const GestureState state = popGesture_->state();
  const double width = view()->bounds().width();
  if (state == GestureState::kBegan) {
    if (stack_.size() < 2) return;
    popping_ = true;
    containerBusy_ = true;
    auto from = stack_.back();
    auto to = stack_[stack_.size() - 2];
    to->view()->setFrame(contentFrame());
    to->view()->setAutoresizingMask(kFlexibleSize);
    // The lower view goes beneath the dragged one, so the drag uncovers it. The stack itself is
    // unchanged for now, which is why later calls can still find both controllers at its end.
    view()->insertSubviewBelow(to->view(), from->view());
    from->beginAppearanceTransition(false, true);
    to->beginAppearanceTransition(true, true);
  }
  if (!popping_) return;
  auto from = stack_.back();
  auto to = stack_[stack_.size() - 2];
  // Clamped, so dragging back past the starting point cannot pull the view off to the left.
  const double tx = std::clamp(popGesture_->translationInView(view().get()).x, 0.0, width);
  Rect f = contentFrame();
  if (state == GestureState::kBegan || state == GestureState::kChanged) {
    from->view()->setFrame(f.offsetBy(tx, 0));
    return;
  }
  popping_ = false;
  // On a view 320 wide, a drag of 200 gives 0.625 and completes. A drag of 100 gives 0.3125 and
  // completes only if released faster than 500. A gesture that ends in another state than kEnded
  // does not complete, however far it went.
  const double progress = width > 0 ? tx / width : 1;
  const bool complete = state == GestureState::kEnded &&
                        (progress > 0.5 || popGesture_->velocityInView(view().get()).x > 500);
  if (!complete) {
    // The drag has already announced the opposite, so both directions are reversed before the end
    // calls in finish_.
    to->beginAppearanceTransition(false, true);
    from->beginAppearanceTransition(true, true);
  }
  std::weak_ptr<ViewController> weakFrom = from, weakTo = to;
  finish_ = [this, weakFrom, weakTo, complete]() {
    containerBusy_ = false;
    auto f = weakFrom.lock();
    auto t = weakTo.lock();
    if (!f || !t) return;
    if (complete) {
      f->view()->removeFromSuperview();
      // Undoes the drag offset once the view is out of the hierarchy, so the reset is not seen and
      // the view is in place if shown again.
      f->view()->setFrame(contentFrame());
      if (!stack_.empty() && stack_.back() == f) stack_.pop_back();
      f->endAppearanceTransition();
      t->endAppearanceTransition();
      f->removeFromParentViewController();
      stackChanged();
    } else {
      f->view()->setFrame(contentFrame());
      t->view()->removeFromSuperview();
      t->endAppearanceTransition();
      f->endAppearanceTransition();
    }
    if (auto* tab = tabBarController()) tab->updateTabBarVisibility();
  };
  auto& ctx = UiContext::current();
  ctx.beginPending();
  std::weak_ptr<ViewController> weakSelf = selfVc();
  // Time for the remaining distance only: with a 0.35 s push, completing from 0.625 takes about
  // 0.13 s, and going back from 0.3125 about 0.11 s.
  const double rest = kPushDuration * (complete ? 1 - progress : progress);
  timer_ = ctx.main().postAfter(
      uiSeconds(rest),
      [weakSelf] {
        UiContext::current().endPending();
        auto self = std::static_pointer_cast<NavigationController>(weakSelf.lock());
        if (!self) return;
        self->timer_ = 0;
        self->finishTransition();
      },
      nullptr, complete ? "interactive pop" : "interactive pop cancelled");
}

}  // namespace orv::platform::ui
