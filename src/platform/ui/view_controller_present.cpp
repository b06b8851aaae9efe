// Owner: main. Presenting and dismissing, timed on the clock: 0.4 s when
// animated, the next turn when not. Each step's timer holds weak references.
#include <chrono>

#include "platform/process_hooks.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

namespace {

// Presents and dismisses controllers in two halves. The call itself links the controllers, sets
// their flags, places the views and begins the appearance changes; a step posted through
// schedule() later ends those changes, clears the flags and runs the completion. beginPending here
// is matched by endPending at the top of either step, before any early return, so the count also
// balances when a controller has gone. The presenter owns the presented controller through
// presented_, and presenting_ is the weak way back.
void schedule(bool animated, double seconds, std::function<void()> step, const char* label) {
  auto& ctx = UiContext::current();
  ctx.beginPending();
  const auto delay = animated ? std::chrono::nanoseconds(secondsToNanos(seconds)) : std::chrono::nanoseconds(0);
  ctx.main().postAfter(std::chrono::duration_cast<Duration>(delay), std::move(step), nullptr, label);
}

}  // namespace

// Children pass presentation up to their outermost container, so that controller's presented_
// stands for the whole tree. A controller without a parent is its own root.
ViewController* ViewController::presentationRoot() {
  ViewController* r = this;
  while (r->parent_) r = r->parent_;
  return r;
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const {
  const ViewController* r = this;
  while (r->parent_) r = r->parent_;
  return r->presented_;
}

void ViewController::presentViewController(std::shared_ptr<ViewController> vc, bool animated,
                                           std::function<void()> completion) {
  ORV_UI_ASSERT_MAIN("ViewController::presentViewController");
  if (!vc) return;
  ViewController* root = presentationRoot();
  // presented_ stays set until the dismissal step has run, so presenting again during a dismissal
  // is refused too.
  if (root->presented_ || root->beingPresented_ || root->beingDismissed_ || root->containerBusy_) {
    reportMisuse("presenting " + vc->kindName() + " on " + root->kindName() +
                 ", which presents or is in a transition");
    return;
  }
  if (vc->presenting_.lock() || vc->parent_ || vc.get() == root) {
    reportMisuse("presenting " + vc->kindName() + ", which is already presented or a child");
    return;
  }
  auto presenter = root->selfVc();
  // The links and the flag are set before view() loads anything, so viewDidLoad can already ask
  // for its presenter and isBeingPresented().
  root->presented_ = vc;
  vc->presenting_ = presenter;
  vc->beingPresented_ = true;
  vc->view();
  // Without a window the links are still made and the step still runs, but no view is placed and
  // no appearance change begins.
  Window* window = root->view_ ? root->view_->window() : nullptr;
  if (window) {
    root->beginAppearanceTransition(false, animated);
    vc->view_->setFrame(window->bounds());
    vc->view_->setAutoresizingMask(kFlexibleSize);
    window->addSubview(vc->view_);
    vc->beginAppearanceTransition(true, animated);
  }
  std::weak_ptr<ViewController> weakPresenter = presenter, weakPresented = vc;
  schedule(animated, kPresentDuration,
           [weakPresenter, weakPresented, completion = std::move(completion)] {
             UiContext::current().endPending();
             auto c = weakPresented.lock();
             if (!c) return;  // released during its transition
             // Cleared before the hooks and the completion, so that any of them may dismiss this
             // controller without being refused as mid-transition.
             c->beingPresented_ = false;
             auto p = weakPresenter.lock();
             // The covered presenter's view leaves the window but stays owned by view_, ready for
             // the dismissal to put back. Its children's views still hang under it, so they get
             // their viewDidDisappear as well.
             if (p && p->view_ && c->view_ && c->view_->window() && p->view_->window() == c->view_->window()) {
               p->view_->removeFromSuperview();
             }
             if (p) p->endAppearanceTransition();
             c->endAppearanceTransition();
             if (completion) completion();
           },
           "present");
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  ORV_UI_ASSERT_MAIN("ViewController::dismissViewControllerAnimated");
  // A controller that presents nothing passes the call to its root, and a root passes it to its
  // presenter. For a page inside a container that a home controller presents, the call goes page,
  // container, home, and home does the work. With no presenter at the end, nothing happens and the
  // completion is not called.
  if (!presented_) {
    ViewController* root = presentationRoot();
    if (root != this) return root->dismissViewControllerAnimated(animated, std::move(completion));
    if (auto p = presenting_.lock()) return p->dismissViewControllerAnimated(animated, std::move(completion));
    return;
  }
  if (presented_->beingPresented_ || presented_->beingDismissed_) {
    reportMisuse("dismissing " + presented_->kindName() + " during its transition");
    return;
  }
  // The chain above: what this presents, and what that presents, ...
  std::vector<std::shared_ptr<ViewController>> chain;
  // If A presents B and B presents C, dismissing on A collects B, then C, with C as the top.
  for (auto c = presented_; c; c = c->presented_) chain.push_back(c);
  auto top = chain.back();
  for (const auto& c : chain) c->beingDismissed_ = true;
  Window* window = top->view_ ? top->view_->window() : nullptr;
  if (window) {
    // This view was taken out when the presentation ended, so it must be back in the window, at
    // the window's size, before its viewWillAppear.
    if (view_ && view_->window() != window) {
      window->insertSubviewBelow(view_, chain.front()->view_ ? chain.front()->view_ : top->view_);
      view_->setFrame(window->bounds());
    }
    // Just the top and this controller change appearance; controllers between them disappeared
    // when they were covered.
    top->beginAppearanceTransition(false, animated);
    beginAppearanceTransition(true, animated);
  }
  std::weak_ptr<ViewController> weakSelf = selfVc();
  std::vector<std::weak_ptr<ViewController>> weakChain(chain.begin(), chain.end());
  schedule(animated, kPresentDuration,
           [weakSelf, weakChain, completion = std::move(completion)] {
             UiContext::current().endPending();
             auto self = weakSelf.lock();
             if (!self) return;
             std::vector<std::shared_ptr<ViewController>> chain;  // released after the completion
             for (const auto& w : weakChain) {
               if (auto c = w.lock()) chain.push_back(c);
             }
             for (const auto& c : chain) {
               if (c->view_) c->view_->removeFromSuperview();
             }
             if (!chain.empty()) chain.back()->endAppearanceTransition();
             self->endAppearanceTransition();
             // The links are cut after the appearance hooks, so viewDidDisappear can still ask for
             // its presenter. The local chain keeps the controllers alive while their presented_
             // owners are reset.
             for (const auto& c : chain) {
               c->beingDismissed_ = false;
               c->presenting_.reset();
               c->presented_.reset();
             }
             // Emptied before the completion, which may therefore present something new from here.
             self->presented_.reset();
             if (completion) completion();
           },
           "dismiss");
}

}  // namespace orv::platform::ui
