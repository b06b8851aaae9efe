// Owner: main. Loading, appearance forwarding, children and rotation calls.
#include "platform/ui/view_controller.h"

#include <algorithm>
#include <typeinfo>

#include "platform/device.h"
#include "platform/process_hooks.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"
#include "platform/ui/tab_bar_controller.h"

namespace orv::platform::ui {

// Loads a controller's view on first use, keeps the tree of parents and children, and passes
// appearance and rotation calls down that tree. Appearance is a four-state machine:
// beginAppearanceTransition enters a "will" state and endAppearanceTransition settles it, so
// callers pair the two. A controller runs its own hook before its children's, and by default
// passes calls on to children whose loaded views sit inside its own view. Children are owned
// through children_, while parent_ is a raw pointer that removal and destruction clear.
ViewController::ViewController() : context_(UiContext::currentShared()) {}

// The view and the children are shared and may outlive this controller, so their raw pointers back
// to it are cleared here. A view that another controller has since taken keeps its new owner.
ViewController::~ViewController() {
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
  for (auto& c : children_) c->parent_ = nullptr;
}

std::shared_ptr<View> ViewController::view() {
  ORV_UI_ASSERT_MAIN("ViewController::view");
  // loading_ stops recursion: a loadView that calls view() gets back whatever is set so far,
  // possibly null, instead of starting a second load.
  if (!view_ && !loading_) {
    loading_ = true;
    // Registered on first load, when shared_from_this works.
    UiContext::current().addMemoryWarningListener(selfVc());
    loadView();
    // An override of loadView may return without setting a view; this fallback gives viewDidLoad
    // one to work with.
    if (!view_) setView(make<View>(Screen::main().bounds()));
    loading_ = false;
    viewDidLoad();
    loadShownChildViews();
  }
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
  view_ = std::move(view);
  if (view_) view_->setViewController(this);
}

void ViewController::loadView() {
  auto v = make<View>(Screen::main().bounds());
  v->setAutoresizingMask(kFlexibleSize);
  setView(std::move(v));
}

void ViewController::setTitle(std::string title) {
  // Sets all three copies, creating the navigation item and the tab bar item if they do not exist
  // yet.
  title_ = title;
  navigationItem().setTitle(title);
  tabBarItem().title = std::move(title);
}

NavigationItem& ViewController::navigationItem() { return *navigationItemShared(); }

std::shared_ptr<NavigationItem> ViewController::navigationItemShared() {
  if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>();
  return navigationItem_;
}

TabBarItem& ViewController::tabBarItem() {
  if (!tabBarItem_) tabBarItem_ = std::make_unique<TabBarItem>();
  return *tabBarItem_;
}

unsigned ViewController::supportedInterfaceOrientations() const {
  return Device::current().userInterfaceIdiom() == Idiom::kPad ? kOrientationMaskAll
                                                                : kOrientationMaskAll & ~kOrientationMaskUpsideDown;
}

InterfaceOrientation ViewController::interfaceOrientation() const { return UiContext::current().orientation(); }

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
  ORV_UI_ASSERT_MAIN("ViewController::addChildViewController");
  if (!child || child.get() == this) return;
  // Adding a child to its present parent changes nothing, so it keeps its place in children_ and
  // no hook runs.
  if (child->parent_ == this) return;
  // Leaving the old parent first keeps the child out of two children_ lists, and runs its
  // didMoveToParentViewController(nullptr) before the new parent is announced.
  if (child->parent_) child->removeFromParentViewController();
  // The hook runs before parent_ is set, so parentViewController() is still null inside it.
  child->willMoveToParentViewController(this);
  child->parent_ = this;
  children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
  ORV_UI_ASSERT_MAIN("ViewController::removeFromParentViewController");
  ViewController* parent = parent_;
  if (!parent) return;
  // The parent's list may hold the last reference; without this one the erase could destroy the
  // controller before its hook runs.
  auto keep = selfVc();
  parent_ = nullptr;
  std::erase_if(parent->children_, [this](const auto& c) { return c.get() == this; });
  didMoveToParentViewController(nullptr);
}

NavigationController* ViewController::navigationController() const {
  // The search starts at the parent, so a navigation controller does not find itself, and the
  // nearest enclosing one wins.
  for (ViewController* p = parent_; p; p = p->parent_) {
    if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
  }
  return nullptr;
}

TabBarController* ViewController::tabBarController() const {
  for (ViewController* p = parent_; p; p = p->parent_) {
    if (auto* tab = dynamic_cast<TabBarController*>(p)) return tab;
  }
  return nullptr;
}

std::vector<std::shared_ptr<ViewController>> ViewController::appearanceChildren() const {
  std::vector<std::shared_ptr<ViewController>> out;
  for (const auto& c : children_) {
    // isViewLoaded comes first and view_ is read directly, so asking who is on screen does not
    // load a view. The result holds shared copies, so hooks may change children_ while a caller
    // loops over it.
    if (c->isViewLoaded() && view_ && c->view_->isDescendantOfView(view_.get())) out.push_back(c);
  }
  return out;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing) {
    if (appearance_ == Appearance::kAppeared || appearance_ == Appearance::kAppearing) return;
    // The state changes before the hook, so a nested call in the same direction returns at once. A
    // call in the other direction is accepted midway: kAppearing can turn to kDisappearing with no
    // viewDidAppear between.
    appearance_ = Appearance::kAppearing;
    // Loading here puts viewDidLoad ahead of the first viewWillAppear.
    view();
    viewWillAppear(animated);
  } else {
    if (appearance_ == Appearance::kDisappeared || appearance_ == Appearance::kDisappearing) return;
    appearance_ = Appearance::kDisappearing;
    viewWillDisappear(animated);
  }
  appearingAnimated_ = animated;
  for (const auto& c : appearanceChildren()) c->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
  auto keep = selfVc();
  if (appearance_ == Appearance::kAppearing) {
    appearance_ = Appearance::kAppeared;
    viewDidAppear(appearingAnimated_);
  } else if (appearance_ == Appearance::kDisappearing) {
    appearance_ = Appearance::kDisappeared;
    viewDidDisappear(appearingAnimated_);
  } else {
    // With no transition open, an extra call ends here and does not reach the children.
    return;
  }
  for (const auto& c : appearanceChildren()) c->endAppearanceTransition();
}

bool ViewController::inTransition() const {
  return beingPresented_ || beingDismissed_ || containerBusy_ || appearance_ == Appearance::kAppearing ||
         appearance_ == Appearance::kDisappearing;
}

void ViewController::forwardWillRotate(InterfaceOrientation to, double duration) {
  willRotateToInterfaceOrientation(to, duration);
  for (const auto& c : appearanceChildren()) c->forwardWillRotate(to, duration);
}

void ViewController::forwardDidRotate(InterfaceOrientation from) {
  didRotateFromInterfaceOrientation(from);
  for (const auto& c : appearanceChildren()) c->forwardDidRotate(from);
}

Responder* ViewController::nextResponder() const {
  // The chain goes from the view's superview to the presenter, and ends when there is neither.
  if (view_ && view_->superview()) return view_->superview();
  if (auto p = presenting_.lock()) return p.get();
  return nullptr;
}

std::string ViewController::kindName() const { return shortTypeName(typeid(*this)); }

}  // namespace orv::platform::ui
