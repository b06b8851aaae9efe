// Owner: main.
#include "platform/ui/tab_bar.h"

#include "platform/ui/label.h"

namespace orv::platform::ui {

// Shows one equal-width button per item and marks at most one as selected. setItems rebuilds the
// buttons from the item list, and a tap only reports its button's position through onSelect; the
// mark moves when someone calls setSelectedIndex. Items are held as raw pointers, so they must
// live as long as the bar shows them.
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

void TabBar::setItems(std::vector<TabBarItem*> items) {
  for (const auto& b : buttons_) b->removeFromSuperview();
  buttons_.clear();
  items_ = std::move(items);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto button = make<TabBarButton>(items_[i]);
    button->setTag(static_cast<std::int64_t>(i));
    button->setEnabled(items_[i]->enabled);
    // The bar holds the button and the button holds this handler, so a strong pointer here would
    // keep the bar alive in a cycle.
    std::weak_ptr<View> weakBar = self();
    const int index = static_cast<int>(i);
    button->addTarget(button, [weakBar, index](Control&, const Event*) {
      auto bar = std::static_pointer_cast<TabBar>(weakBar.lock());
      if (bar && bar->onSelect) bar->onSelect(index);
    }, kTouchUpInside);
    addSubview(button);
    buttons_.push_back(button);
  }
  // With 2 items left, a selection of 3 falls back to 0; with none it becomes -1. A bar at -1
  // stays unselected.
  if (selected_ >= static_cast<int>(items_.size())) selected_ = items_.empty() ? -1 : 0;
  setSelectedIndex(selected_);
}

void TabBar::setSelectedIndex(int index) {
  selected_ = index;
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelected(static_cast<int>(i) == index);
}

void TabBar::layoutSubviews() {
  if (buttons_.empty()) return;
  const double w = bounds().width() / static_cast<double>(buttons_.size());
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    buttons_[i]->setFrame(Rect(w * static_cast<double>(i), 0, w, bounds().height()));
  }
}

}  // namespace orv::platform::ui
