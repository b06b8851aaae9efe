// Owner: main.
#include "platform/ui/tab_bar_controller.h"

#include <algorithm>

#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

// Keeps a row of child controllers of which one is selected, with its view placed under a tab bar.
// The child list drives everything: setViewControllers turns each child's item into a bar button,
// and a button tap comes back through onSelect to setSelectedIndex, which swaps the views. The
// controller and the bar each store a selected index, and the controller passes its own on to the
// bar. Before the view is loaded only the index changes; loadView then inserts the selected child.
// Frames are set in layoutContainer, which reads the hidden flag that updateTabBarVisibility
// stores.
std::optional<TextAttributes> TabBarItem::titleTextAttributes(unsigned state) const {
  if (auto it = attributes_.find(state); it != attributes_.end()) return it->second;
  if (auto it = attributes_.find(kStateNormal); it != attributes_.end()) return it->second;
  return std::nullopt;
}

namespace {

// One item of the bar: its title (and badge) as text, selected with the bar.
class TabBarButton : public Control {
 public:
  TabBarButton(TabBarItem* item) : item_(item) {}
  std::string accessibleText() const override { return item_->title; }
  std::string kindName() const override { return "TabBarButton"; }
  TabBarItem* item_;
};

}  // namespace

TabBar::TabBar(const Rect& frame) : View(frame) {}

// Replaces all buttons instead of matching old to new, so a later change to an item's enabled flag
// shows only after another call.
void TabBar::setItems(std::vector<TabBarItem*> items) {
  for (const auto& b : buttons_) b->removeFromSuperview();
  buttons_.clear();
  items_ = std::move(items);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto button = make<TabBarButton>(items_[i]);
    button->setTag(static_cast<std::int64_t>(i));
    button->setEnabled(items_[i]->enabled);
    std::weak_ptr<View> weakBar = self();
    const int index = static_cast<int>(i);
    button->addTarget(button, [weakBar, index](Control&, const Event*) {
      auto bar = std::static_pointer_cast<TabBar>(weakBar.lock());
      if (bar && bar->onSelect) bar->onSelect(index);
    }, kTouchUpInside);
    addSubview(button);
    buttons_.push_back(button);
  }
  if (selected_ >= static_cast<int>(items_.size())) selected_ = items_.empty() ? -1 : 0;
  setSelectedIndex(selected_);
}

void TabBar::setSelectedIndex(int index) {
  selected_ = index;
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelected(static_cast<int>(i) == index);
}

void TabBar::layoutSubviews() {
  if (buttons_.empty()) return;
  // Four items in a width of 320 get 80 each, starting at 0, 80, 160 and 240. The early return
  // above avoids dividing by zero.
  const double w = bounds().width() / static_cast<double>(buttons_.size());
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    buttons_[i]->setFrame(Rect(w * static_cast<double>(i), 0, w, bounds().height()));
  }
}

namespace {

class TabContainerView : public View {
 public:
  using View::View;
  void layoutSubviews() override {
    // Sends each layout of the container to the controller, so a resize also resizes the bar and
    // the selected child. Without such a controller nothing is laid out.
    if (auto* tab = dynamic_cast<TabBarController*>(viewController())) tab->layoutContainer();
  }
  std::string kindName() const override { return "TabContainerView"; }
};

}  // namespace

// Creates the bar on first use, because setViewControllers may need it before the view is loaded.
TabBar& TabBarController::tabBar() {
  if (!bar_) {
    const Rect s = Screen::main().bounds();
    bar_ = make<TabBar>(Rect(0, s.height() - TabBar::kHeight, s.width(), TabBar::kHeight));
    // The controller owns the bar and the bar owns this handler, so the handler holds the
    // controller weakly.
    std::weak_ptr<ViewController> weak = selfVc();
    bar_->onSelect = [weak](int index) {
      if (auto tab = std::static_pointer_cast<TabBarController>(weak.lock())) tab->setSelectedIndex(index);
    };
  }
  return *bar_;
}

void TabBarController::loadView() {
  auto v = make<TabContainerView>(Screen::main().bounds());
  v->setAutoresizingMask(kFlexibleSize);
  setView(v);
  tabBar();
  v->addSubview(bar_);
  if (auto sel = selectedViewController()) v->insertSubviewBelow(sel->view(), bar_);
  updateTabBarVisibility();
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs) {
  ORV_UI_ASSERT_MAIN("TabBarController::setViewControllers");
  // Read before tabs_ is replaced, since the old index has no meaning in the new list. The pointer
  // also keeps the controller alive until its view is removed below.
  auto old = selectedViewController();
  for (const auto& t : tabs_) {
    if (std::find(vcs.begin(), vcs.end(), t) == vcs.end()) t->removeFromParentViewController();
  }
  tabs_ = std::move(vcs);
  std::vector<TabBarItem*> items;
  for (const auto& t : tabs_) {
    if (t->parentViewController() != this) addChildViewController(t);
    items.push_back(&t->tabBarItem());
  }
  tabBar().setItems(std::move(items));
  // Forgetting the selection lets setSelectedIndex(0) run in full; with 0 still stored it would
  // return early and insert no view.
  selected_ = -1;
  if (old && isViewLoaded() && old->isViewLoaded()) old->view()->removeFromSuperview();
  if (!tabs_.empty()) setSelectedIndex(0);
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
  if (selected_ < 0 || selected_ >= static_cast<int>(tabs_.size())) return nullptr;
  return tabs_[static_cast<std::size_t>(selected_)];
}

void TabBarController::setSelectedViewController(const std::shared_ptr<ViewController>& vc) {
  auto it = std::find(tabs_.begin(), tabs_.end(), vc);
  if (it != tabs_.end()) setSelectedIndex(static_cast<int>(it - tabs_.begin()));
}

void TabBarController::setSelectedIndex(int index) {
  ORV_UI_ASSERT_MAIN("TabBarController::setSelectedIndex");
  // Ignores a tap on the tab already shown as well as an index out of range.
  if (index < 0 || index >= static_cast<int>(tabs_.size()) || index == selected_) return;
  auto from = selectedViewController();
  auto to = tabs_[static_cast<std::size_t>(index)];
  selected_ = index;
  tabBar().setSelectedIndex(index);
  if (!isViewLoaded()) return;
  const bool onScreen = isAppeared() && view()->window();
  // Both children get their begin calls before the views are swapped and their end calls after
  // layout. Off screen, the views are swapped without these calls.
  if (onScreen && from) from->beginAppearanceTransition(false, false);
  if (onScreen) to->beginAppearanceTransition(true, false);
  if (from && from->isViewLoaded()) from->view()->removeFromSuperview();
  view()->insertSubviewBelow(to->view(), bar_);
  // Must come before layoutContainer, which takes the child's height from barHidden_.
  updateTabBarVisibility();
  layoutContainer();
  if (onScreen && from) from->endAppearanceTransition();
  if (onScreen) to->endAppearanceTransition();
}

void TabBarController::updateTabBarVisibility() {
  bool hide = false;
  if (auto* nav = dynamic_cast<NavigationController*>(selectedViewController().get())) {
    auto top = nav->topViewController();
    // A stack holding just its root keeps the bar even if that root asks to hide it.
    hide = nav->viewControllers().size() > 1 && top && top->hidesBottomBarWhenPushed();
  }
  if (hide != barHidden_ && isViewLoaded()) view()->setNeedsLayout();
  barHidden_ = hide;
  if (bar_) bar_->setHidden(hide);
}

void TabBarController::layoutContainer() {
  const Rect b = view()->bounds();
  bar_->setFrame(Rect(0, b.height() - TabBar::kHeight, b.width(), TabBar::kHeight));
  if (auto sel = selectedViewController()) {
    // In a container 480 high the child gets 431 with the bar shown and 480 with it hidden.
    sel->view()->setFrame(Rect(0, 0, b.width(), b.height() - (barHidden_ ? 0 : TabBar::kHeight)));
  }
}

std::vector<std::shared_ptr<ViewController>> TabBarController::appearanceChildren() const {
  // Only the selected child counts for appearance; the other tabs are children too but are not on
  // screen.
  if (auto sel = selectedViewController()) return {sel};
  return {};
}

}  // namespace orv::platform::ui
