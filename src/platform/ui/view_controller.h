// View controllers: the lazily loaded view, the appearance calls in the
// platform's order, layout calls, memory warnings, rotation, presentation
// and child controllers.
//
// Owner: main. Controllers are std::shared_ptr; a presenter owns what it
// presents, a container its children, a window its root; the way back
// (parent, presenter) is weak. A transition keeps only weak references in
// its timers, so a controller released meanwhile hears nothing more.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/responder.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view.h"

namespace orv::platform::ui {

class NavigationController;
class TabBarController;
class NavigationItem;
class TabBarItem;

class ViewController : public Responder {
 public:
  ViewController();
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  std::shared_ptr<ViewController> selfVc() { return std::static_pointer_cast<ViewController>(shared_from_this()); }

  // Loads on first use: loadView, then viewDidLoad.
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<View> view);
  // Default: a plain view as big as the screen, flexible width and height.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  virtual void didReceiveMemoryWarning() {}

  const std::string& title() const { return title_; }
  // Also the title of the navigation item and the tab bar item.
  virtual void setTitle(std::string title);
  NavigationItem& navigationItem();
  std::shared_ptr<NavigationItem> navigationItemShared();
  TabBarItem& tabBarItem();
  bool hidesBottomBarWhenPushed() const { return hidesBottomBar_; }
  void setHidesBottomBarWhenPushed(bool h) { hidesBottomBar_ = h; }
  // The size this controller asks for inside a popover (320 × 480 until
  // set); a popover presenting it reads it unless its own size was set.
  Size contentSizeForViewInPopover() const { return popoverSize_.value_or(Size{320, 480}); }
  void setContentSizeForViewInPopover(Size s) { popoverSize_ = s; }
  bool hasContentSizeForViewInPopover() const { return popoverSize_.has_value(); }

  // Rotation.
  virtual bool shouldAutorotate() const { return true; }
  // Phone: all but upside down (26); pad: all (30).
  virtual unsigned supportedInterfaceOrientations() const;
  InterfaceOrientation interfaceOrientation() const;
  virtual void willRotateToInterfaceOrientation(InterfaceOrientation /*to*/, double /*duration*/) {}
  virtual void didRotateFromInterfaceOrientation(InterfaceOrientation /*from*/) {}

  // Presentation: the presenter is the root of this controller's
  // containers. Presenting on one that presents or is in a transition is
  // refused (misuse; the completion is not called).
  void presentViewController(std::shared_ptr<ViewController> vc, bool animated, std::function<void()> completion = {});
  // On a presenter: dismisses what it presents and everything above it; on
  // a presented controller: asks its presenter.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
  // What this controller's presentation root (itself, or the outermost of
  // its containers) presents.
  std::shared_ptr<ViewController> presentedViewController() const;
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
  bool isBeingPresented() const { return beingPresented_; }
  bool isBeingDismissed() const { return beingDismissed_; }

  // Child controllers.
  void addChildViewController(std::shared_ptr<ViewController> child);
  void removeFromParentViewController();
  virtual void willMoveToParentViewController(ViewController* /*parent*/) {}
  virtual void didMoveToParentViewController(ViewController* /*parent*/) {}
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
  ViewController* parentViewController() const { return parent_; }
  NavigationController* navigationController() const;
  TabBarController* tabBarController() const;

  // Appearance, forwarded to the children that are on screen.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  bool isAppeared() const { return appearance_ == Appearance::kAppeared; }
  bool inTransition() const;

  // Rotation calls, forwarded like appearance.
  void forwardWillRotate(InterfaceOrientation to, double duration);
  void forwardDidRotate(InterfaceOrientation from);

  Responder* nextResponder() const override;
  virtual std::string kindName() const;

 protected:
  // The children whose appearance follows this controller's: by default
  // those whose views are in this controller's view.
  virtual std::vector<std::shared_ptr<ViewController>> appearanceChildren() const;
  // Runs once after `viewDidLoad`: a container loads the view of the child it
  // shows here, so the container's own `viewDidLoad` comes first.
  virtual void loadShownChildViews() {}
  // A transition of this container is running (push, pop, selection).
  bool containerBusy_ = false;

 private:
  friend class NavigationController;
  friend class TabBarController;
  enum class Appearance { kDisappeared, kAppearing, kAppeared, kDisappearing };
  ViewController* presentationRoot();
  void finishPresent(std::weak_ptr<ViewController> presenter, std::weak_ptr<ViewController> presented,
                     bool animated, std::function<void()> completion);

  std::weak_ptr<UiContext> context_;
  std::shared_ptr<View> view_;
  std::string title_;
  std::shared_ptr<NavigationItem> navigationItem_;
  std::unique_ptr<TabBarItem> tabBarItem_;
  bool hidesBottomBar_ = false;
  std::optional<Size> popoverSize_;
  bool loading_ = false;
  Appearance appearance_ = Appearance::kDisappeared;
  bool appearingAnimated_ = false;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  bool beingPresented_ = false;
  bool beingDismissed_ = false;
  std::vector<std::shared_ptr<ViewController>> children_;
  ViewController* parent_ = nullptr;
};

}  // namespace orv::platform::ui
