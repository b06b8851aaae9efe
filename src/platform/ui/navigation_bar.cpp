// Owner: main.
#include "platform/ui/navigation_bar.h"

#include <algorithm>

#include "platform/device.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"

namespace orv::platform::ui {

// Keeps a navigation bar's views in step with its top item. Every item setter ends here, and the
// weak link to the bar marks its content dirty and asks for layout, so several changes before one
// layout cost a single rebuild. An item without a bar just stores the value. The next
// layoutSubviews calls rebuild, which lists the views in a fixed order: left items, right items,
// title view. Layout then walks that list by index, from both edges inwards, and gives the title
// the room that remains around the centre.
void NavigationItem::changed() {
  if (auto bar = bar_.lock()) bar->itemsChanged();
}
void NavigationItem::setTitle(std::string t) {
  title_ = std::move(t);
  changed();
}
void NavigationItem::setTitleView(std::shared_ptr<View> v) {
  titleView_ = std::move(v);
  changed();
}
void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
  left_.clear();
  if (item) left_.push_back(std::move(item));
  changed();
}
void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
  right_.clear();
  if (item) right_.push_back(std::move(item));
  changed();
}
void NavigationItem::setLeftBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
  left_ = std::move(items);
  changed();
}
void NavigationItem::setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
  right_ = std::move(items);
  changed();
}
void NavigationItem::setHidesBackButton(bool h) {
  hidesBack_ = h;
  changed();
}

NavigationBar::NavigationBar(const Rect& frame) : View(frame), titleLabel_(make<Label>()) {
  titleLabel_->setTextAlignment(TextAlignment::kCenter);
  titleLabel_->setFont(Font::boldSystemFont(17));
  addSubview(titleLabel_);
}

void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items) {
  items_ = std::move(items);
  // The link back is weak because the bar already owns its items; a strong one would form a cycle.
  for (const auto& i : items_) i->bar_ = std::static_pointer_cast<NavigationBar>(self());
  itemsChanged();
}

void NavigationBar::itemsChanged() {
  contentDirty_ = true;
  setNeedsLayout();
}

// A null image drops the entry, after which backgroundImage returns null for those metrics.
void NavigationBar::setBackgroundImage(std::shared_ptr<Image> image, BarMetrics metrics) {
  if (image) backgrounds_[metrics] = std::move(image);
  else backgrounds_.erase(metrics);
}

std::shared_ptr<Image> NavigationBar::backgroundImage(BarMetrics metrics) const {
  auto it = backgrounds_.find(metrics);
  return it == backgrounds_.end() ? nullptr : it->second;
}

namespace {

// The view an item shows: its custom view, else a button with its title.
std::shared_ptr<View> viewFor(const std::shared_ptr<BarButtonItem>& item) {
  // A custom view takes over completely: the item's title, image, enabled flag and action are not
  // applied to it.
  if (item->customView) {
    item->shownView = item->customView;
    return item->customView;
  }
  auto button = make<Button>(ButtonType::kSystem);
  item->shownView = button;
  button->setTitle(item->title, kStateNormal);
  if (item->image) button->setImage(item->image, kStateNormal);
  button->setEnabled(item->enabled);
  std::weak_ptr<BarButtonItem> weak = item;
  button->addTarget(button, [weak](Control&, const Event*) {
    auto i = weak.lock();
    if (!i || !i->action) return;
    // An item built without an owner also has an expired weak pointer, so hasOwner tells "never
    // had one" from "owner gone"; only the latter silences the action.
    if (i->hasOwner && i->owner.expired()) return;
    i->action();
  }, kTouchUpInside);
  // Sized now because layoutSubviews takes the width and height from the frame and sets only the
  // position.
  button->sizeToFit();
  return button;
}

}  // namespace

void NavigationBar::rebuild() {
  contentDirty_ = false;
  for (const auto& v : shown_) {
    // A custom view may have moved to another parent since the last rebuild; it must not be pulled
    // out of there.
    if (v->superview() == this) v->removeFromSuperview();
  }
  shown_.clear();
  auto top = topItem();
  if (!top) return;
  // layoutSubviews relies on this order to match views to items, so change both together.
  for (const auto& item : top->left_) shown_.push_back(viewFor(item));
  for (const auto& item : top->right_) shown_.push_back(viewFor(item));
  if (top->titleView_) shown_.push_back(top->titleView_);
  for (const auto& v : shown_) addSubview(v);
}

void NavigationBar::layoutSubviews() {
  if (contentDirty_) rebuild();
  auto top = topItem();
  const double h = bounds().height(), w = bounds().width();
  // The system's bar margins: 16 points on a phone, 20 on a tablet.
  const double margin = Device::current().userInterfaceIdiom() == Idiom::kPad ? 20 : 16;
  double leftEdge = margin, rightEdge = w - margin;
  if (top) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < top->left_.size() && at < shown_.size(); ++i, ++at) {
      const auto& v = shown_[at];
      const Rect f = v->frame();
      v->setFrame(Rect(leftEdge, (h - f.height()) / 2, f.width(), f.height()));
      leftEdge += f.width() + 8;
    }
    // The index carries on from the left items. The first right item sits at the outer edge and
    // later ones go inwards.
    for (std::size_t i = 0; i < top->right_.size() && at < shown_.size(); ++i, ++at) {
      const auto& v = shown_[at];
      const Rect f = v->frame();
      rightEdge -= f.width();
      v->setFrame(Rect(rightEdge, (h - f.height()) / 2, f.width(), f.height()));
      rightEdge -= 8;
    }
  }
  // The title is centred on the bar, narrowed by the items beside it.
  const double half = std::max(0.0, std::min(w / 2 - leftEdge, rightEdge - w / 2));
  if (top && top->titleView_) {
    titleLabel_->setHidden(true);
    auto tv = top->titleView_;
    const Rect f = tv->frame();
    // A title view keeps its own size and is not narrowed by the items beside it.
    tv->setFrame(Rect((w - f.width()) / 2, (h - f.height()) / 2, f.width(), f.height()));
    return;
  }
  titleLabel_->setText(top ? top->title_ : "");
  if (titleTextAttributes.font) titleLabel_->setFont(*titleTextAttributes.font);
  if (titleTextAttributes.color) titleLabel_->setTextColor(*titleTextAttributes.color);
  titleLabel_->setHidden(titleLabel_->text().empty());
  const Size s = titleLabel_->sizeThatFits({});
  // On a phone bar 320 wide with a left item of 40 and a right item of 30, the edges end at 64 and
  // 266. The smaller side leaves 96 from the centre, so the title gets at most 192 and stays
  // centred.
  const double tw = std::min(s.width, 2 * half);
  titleLabel_->setFrame(Rect((w - tw) / 2, (h - s.height) / 2, tw, s.height));
}

}  // namespace orv::platform::ui
