// Owner: main. The push and pop transition of the navigation controller:
// from willDisappear and willAppear at its start to didDisappear and
// didAppear at its end, 0.35 s later (the next turn when not animated).
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"

namespace orv::platform::ui {

void NavigationController::transition(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to,
                                      bool animated, std::vector<std::shared_ptr<ViewController>> leaving) {
  if (!isViewLoaded()) {
    for (const auto& l : leaving) l->removeFromParentViewController();
    return;
  }
  auto container = view();
  const bool onScreen = isAppeared() && container->window();
  if (to) {
    to->view()->setFrame(contentFrame());
    to->view()->setAutoresizingMask(kFlexibleSize);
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
  std::weak_ptr<ViewController> weakFrom = from, weakTo = to;
  finish_ = [this, weakFrom, weakTo, leaving = std::move(leaving)]() mutable {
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
  const auto delay = animated ? std::chrono::nanoseconds(secondsToNanos(kPushDuration)) : std::chrono::nanoseconds(0);
  timer_ = ctx.main().postAfter(
      std::chrono::duration_cast<Duration>(delay),
      [weakSelf] {
        UiContext::current().endPending();
        auto self = std::static_pointer_cast<NavigationController>(weakSelf.lock());
        if (!self) return;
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
  if (!finish_) return;
  auto fn = std::move(finish_);
  finish_ = nullptr;
  auto keep = selfVc();
  fn();
}

}  // namespace orv::platform::ui
