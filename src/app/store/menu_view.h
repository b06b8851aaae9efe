// The workspace grid: the user's workspace icons in pages of a fixed grid
// inside a horizontally paging scroll view, page dots at the bottom and a
// background picture behind. It orders the icons by the configuration's
// custom order (equal values keep their incoming order), places them from
// its own size and the icon size, and keeps the page the user is on across
// relayouts.
//
// Every relayout is posted to the main queue (also from main) under the
// grid's lock, so requests run one at a time in request order after the
// current main-queue work. A grid with no column or no row places nothing
// and shows no page. The icons' tap and long-press handlers hold the grid
// and the icon weakly. The orientation observation ends with the grid.
//
// Owner: main; reSetMenuItemsWithAnimations() from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/store/menu_geometry.h"
#include "app/store/menu_item.h"
#include "platform/notification_center.h"
#include "platform/ui/controls.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view.h"

namespace orv::app {

class MenuView : public ui::View, public ui::ScrollViewDelegate {
 public:
  using ItemHandler = std::function<void(MenuView& grid, const std::shared_ptr<MenuItem>& item)>;
  using Items = std::vector<std::shared_ptr<MenuItem>>;
  using ItemList = std::shared_ptr<Items>;  // the list object, shared by identity

  explicit MenuView(const ui::Rect& frame);
  ~MenuView() override;

  // The grid with its subviews and its orientation observation.
  static std::shared_ptr<MenuView> initWithFrame(const ui::Rect& frame, bool showAdvertise);
  void UIInitShowAdvertise(bool showAdvertise);
  void statusBarOrientationChange(const platform::Notification& notification);

  // The content: a copy of the list, ordered; nothing for the list object
  // already held.
  void setMenuItems(const ItemList& items);
  // The live list (null until content arrives).
  const ItemList& menuItems() const { return menuItems_; }
  void sortDataByCustom(Items& items);
  // Merges into an icon with the same path (its installing state only),
  // else appends unordered.
  void addMenuItem(const std::shared_ptr<MenuItem>& item);
  void removeMenuItem(const std::shared_ptr<MenuItem>& item);
  void removeMenuItems(const Items& items);

  void layoutSubviews() override;
  void reSetRows();
  std::vector<ui::Point> centersForAppByItems(const Items& items) const;
  std::int32_t pageNumByItemsCount(std::int32_t count) const;
  // Posts one relayout to the main queue (any thread).
  void reSetMenuItemsWithAnimations(bool animated);

  void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;
  bool answersOperation(ui::ScrollViewDelegateOperation op) const override {
    return op == ui::ScrollViewDelegateOperation::kDidEndDecelerating;
  }

  void appClickedWithItem(const std::shared_ptr<MenuItem>& item);
  void longClickedWithItem(const std::shared_ptr<MenuItem>& item);

  std::int32_t pageNum() const { return pageNum_; }
  std::int32_t currPage() const { return currPage_; }
  ui::Point layoutRows() const { return layoutRows_; }
  ui::Size appSize() const { return appSize_; }
  const ItemHandler& didWhenAppClicked() const { return didWhenAppClicked_; }
  void setDidWhenAppClicked(ItemHandler h) { didWhenAppClicked_ = std::move(h); }
  const ItemHandler& didWhenAppLongClicked() const { return didWhenAppLongClicked_; }
  void setDidWhenAppLongClicked(ItemHandler h) { didWhenAppLongClicked_ = std::move(h); }

  const std::shared_ptr<ui::ScrollView>& showScrollView() const { return showScrollView_; }
  const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<ui::PageControl>& pageControl() const { return pageControl_; }

 private:
  // The relayout itself, on main.
  void relayout(bool animated);

  std::shared_ptr<ui::ScrollView> showScrollView_;
  std::shared_ptr<ui::ImageView> imageView_;
  ItemList menuItems_;
  std::shared_ptr<ui::PageControl> pageControl_;
  std::int32_t currPage_ = 0;
  ui::Point layoutRows_;
  ui::Size appSize_;
  std::int32_t pageNum_ = 0;
  ItemHandler didWhenAppClicked_;
  ItemHandler didWhenAppLongClicked_;

  std::mutex relayoutMu_;  // covers the posting of a relayout only
  platform::Registration orientationReg_;
};

}  // namespace orv::app
