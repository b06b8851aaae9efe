// The navigation controller: a stack of controllers under a navigation
// bar, push and pop timed on the clock (0.35 s animated, the next turn
// not), with the appearance calls in the platform's order.
//
// Owner: main. The stack owns its controllers; a popped controller is
// released once its transition has ended. Pushing a controller already in
// a stack, or pushing while a push runs, is refused (misuse); popping while
// a transition runs ends that transition at once first.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/gesture.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/view_controller.h"

namespace orv::platform::ui {

class NavigationController : public ViewController {
 public:
  NavigationController() = default;
  explicit NavigationController(std::shared_ptr<ViewController> root);
  ~NavigationController() override;

  void pushViewController(std::shared_ptr<ViewController> vc, bool animated);
  std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController>& vc,
                                                                   bool animated);
  std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated);
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  std::shared_ptr<ViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
  // What the user sees: a controller presented over the top one, else the top.
  std::shared_ptr<ViewController> visibleViewController() const;

  NavigationBar& navigationBar();
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated);
  // Below the bar (when shown), the rest of the controller's view.
  Rect contentFrame();

  // The left-edge pan that pops the top controller: it begins only with
  // more than one controller and no transition running (then its delegate
  // is asked); released past half the width or flung rightwards it
  // completes the pop, else it cancels it, the appearance calls undone
  // (the revealed controller's willDisappear, the top's willAppear, then
  // their did-calls when the view is back).
  std::shared_ptr<ScreenEdgePanGestureRecognizer> interactivePopGestureRecognizer();
  bool canPopInteractively() const;

  void loadView() override;
  // Places the bar and the top view (the container view's layout).
  void layoutContainer();

 protected:
  std::vector<std::shared_ptr<ViewController>> appearanceChildren() const override;
  void loadShownChildViews() override;

 private:
  // Shows `to` in place of `from`; `leaving` are released at the end.
  void transition(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to, bool animated,
                  std::vector<std::shared_ptr<ViewController>> leaving);
  void finishTransition();
  void handlePopGesture();
  void stackChanged();
  void adopt(const std::shared_ptr<ViewController>& vc);

  std::vector<std::shared_ptr<ViewController>> stack_;
  std::shared_ptr<NavigationBar> bar_;
  bool barHidden_ = false;
  std::function<void()> finish_;
  TimerId timer_ = 0;
  std::shared_ptr<ScreenEdgePanGestureRecognizer> popGesture_;
  std::shared_ptr<int> popOwner_ = std::make_shared<int>(0);
  bool popping_ = false;  // an interactive pop is under the finger
};

}  // namespace orv::platform::ui
