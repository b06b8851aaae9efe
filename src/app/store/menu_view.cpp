/*
 * Lays out workspace icons as pages of cells and reports taps on them. Changes to the list, and
 * each layout pass, end in reSetMenuItemsWithAnimations(), which posts relayout() to the main
 * queue; the exceptions are a repeated list object and an added icon that merges into a held one.
 * relayout() first has reSetRows() store the icon size and the columns and rows, because the
 * centres and the page count are worked out from them. currPage_ is shared between scrolling,
 * which writes it, and relayout(), which clamps it and scrolls back to it. UIInitShowAdvertise()
 * has to run before content arrives or layout happens, since both use the scroll view it makes.
 */
#include "app/store/menu_view.h"

#include <algorithm>
#include <string>

#include "app/kit/idiom.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "platform/main_queue.h"
#include "platform/text.h"
#include "platform/ui/image.h"
#include "platform/ui/window.h"

namespace orv::app {
namespace {

// Given to icons without a usable configured value. A configured value above 999 would sort behind
// them.
constexpr std::int32_t kUnsorted = 999;
constexpr double kRelayoutDuration = 0.3;

bool nonEmptyText(const platform::Value& v) { return !v.isNull() && !appFieldText(v).empty(); }

// Takes a number or its text, so 3 and "3" sort alike. Call it only for values that
// answersInteger() accepts.
std::int32_t orderValue(const platform::Value& v) {
  if (v.type() == platform::Value::Type::kString)
    return static_cast<std::int32_t>(platform::integerValue(v.asString()));
  return static_cast<std::int32_t>(v.asInt());
}

// A string counts whatever it contains, so a configured string goes through integerValue() and
// does not fall back to kUnsorted.
bool answersInteger(const platform::Value& v) { return v.isNumber() || v.type() == platform::Value::Type::kString; }

}  // namespace

MenuView::MenuView(const ui::Rect& frame) : ui::View(frame) {}

MenuView::~MenuView() = default;

std::shared_ptr<MenuView> MenuView::initWithFrame(const ui::Rect& frame, bool showAdvertise) {
  auto grid = ui::make<MenuView>(frame);
  grid->setIdentifier("MenuView");
  grid->UIInitShowAdvertise(showAdvertise);
  std::weak_ptr<MenuView> weak = grid;
  // The grid owns this registration and the registration owns the handler, so a strong capture
  // would keep the grid alive through itself.
  grid->orientationReg_ = platform::NotificationCenter::defaultCenter().addObserver(
      ui::kDidChangeStatusBarOrientationNotification, nullptr,
      [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->statusBarOrientationChange(n);
      },
      grid.get());
  return grid;
}

// Starts by removing the existing subviews, so a second call rebuilds the grid instead of stacking
// a second set.
void MenuView::UIInitShowAdvertise(bool showAdvertise) {
  while (!subviews().empty()) subviews().back()->removeFromSuperview();
  setBackgroundColor(ui::Color::clear());
  setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);

  showScrollView_ = ui::make<ui::ScrollView>();
  showScrollView_->setIdentifier("MenuView.showScrollView");
  showScrollView_->setBackgroundColor(ui::Color::clear());
  showScrollView_->pagingEnabled = true;
  showScrollView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  showScrollView_->directionalLockEnabled = true;
  showScrollView_->alwaysBounceVertical = false;
  showScrollView_->showsHorizontalScrollIndicator = false;
  showScrollView_->showsVerticalScrollIndicator = false;
  // The aliasing constructor points at the ScrollViewDelegate base while sharing ownership with
  // self(), so no second owner count starts for this object.
  showScrollView_->setDelegate(std::shared_ptr<ui::ScrollViewDelegate>(self(), this));

  const ui::Rect b = bounds();
  // With the advertisement the picture leaves the top point free: a 320 × 480 grid gives a
  // background from y 1 with height 479.
  const ui::Rect backgroundFrame =
      showAdvertise ? ui::Rect{0, 1, b.width(), b.height() - 1} : ui::Rect{0, 0, b.width(), b.height()};
  const char* picture = "workshop_bg";
  if (isPad()) {
    const auto o = ui::StatusBar::orientation();
    picture = ui::isLandscape(o) ? "workshop_bg_landscape" : "workshop_bg_portrait";
  }
  imageView_ = ui::make<ui::ImageView>(backgroundFrame);
  imageView_->setIdentifier("MenuView.imageView");
  imageView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  imageView_->setImage(ui::Image::named(picture));
  // The order of adding is the stacking order: picture, then icons, then dots.
  addSubview(imageView_);
  addSubview(showScrollView_);

  pageControl_ = ui::make<ui::PageControl>();
  pageControl_->setIdentifier("MenuView.pageControl");
  pageControl_->setBackgroundColor(ui::Color::white());
  pageControl_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  pageControl_->pageImage = ui::Image::named("dot");
  pageControl_->currentPageImage = ui::Image::named("dot_on");
  if (!isPad()) {
    pageControl_->indicatorMargin = 5;
    pageControl_->indicatorDiameter = 4;
  }
  pageControl_->setUserInteractionEnabled(false);
  addSubview(pageControl_);
}

// An orientation that is neither landscape nor one of the two portraits keeps the current picture.
void MenuView::statusBarOrientationChange(const platform::Notification&) {
  const auto o = ui::StatusBar::orientation();
  if (ui::isLandscape(o)) {
    imageView_->setImage(ui::Image::named("workshop_bg_landscape"));
  } else if (o == ui::InterfaceOrientation::kPortrait || o == ui::InterfaceOrientation::kPortraitUpsideDown) {
    imageView_->setImage(ui::Image::named("workshop_bg_portrait"));
  }
}

// Compares pointers, not contents. Since menuItems_ is a copy, passing the same outside list twice
// copies and sorts it again; only the list from menuItems(), or null while nothing is held,
// returns early. Null after content empties the grid. The icons themselves are shared with the
// caller, so their sort values change there too.
void MenuView::setMenuItems(const ItemList& items) {
  if (items == menuItems_) return;
  menuItems_ = std::make_shared<Items>(items ? *items : Items{});
  sortDataByCustom(*menuItems_);
  while (!showScrollView_->subviews().empty()) showScrollView_->subviews().back()->removeFromSuperview();
  reSetMenuItemsWithAnimations(false);
}

// Looks each icon up by package name, or by path when that is empty, and sorts ascending. With a
// configuration of a = 2 and b = "1", icons c, a, b get 999, 2, 1 and end as b, a, c. The list
// must hold no null icon.
void MenuView::sortDataByCustom(Items& items) {
  const platform::Value order = shell::IOSSupport::config().customSortAppInWorkshop();
  for (const auto& item : items) {
    platform::Value identifier;
    if (nonEmptyText(item->packageName())) {
      identifier = item->packageName();
    } else if (!item->path().isNull()) {
      identifier = item->path();
    }
    if (identifier.isNull()) {
      ORV_NATIVE_LOG(1, "workspace icon without identifier (path %s)", appFieldText(item->path()).c_str());
      item->setSort(kUnsorted);
      continue;
    }
    // The conditional yields a temporary, which the const reference keeps alive to the end of the
    // loop body. An order that is not a dictionary finds nothing, so each icon gets kUnsorted.
    const platform::Value& found =
        order.type() == platform::Value::Type::kDict ? order[appFieldText(identifier)] : platform::Value();
    item->setSort(answersInteger(found) ? orderValue(found) : kUnsorted);
  }
  // Stable: without a configured order nothing moves on a reload.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a->sort() < b->sort(); });
}

// Paths are compared as text. A match returns before any relayout, as no icon moves; an icon
// without a path is appended without a search for duplicates.
void MenuView::addMenuItem(const std::shared_ptr<MenuItem>& item) {
  if (!item) return;
  if (!menuItems_) menuItems_ = std::make_shared<Items>();
  if (!item->path().isNull()) {
    for (const auto& held : *menuItems_) {
      if (!held->path().isNull() && appFieldText(held->path()) == appFieldText(item->path())) {
        held->setInstalling(item->isInstalling());
        return;
      }
    }
  }
  menuItems_->push_back(item);
  item->setTag(static_cast<std::int64_t>(menuItems_->size() - 1));
  reSetMenuItemsWithAnimations(false);
}

// Erases by pointer, so another icon with the same path stays. The icon leaves the screen at once
// and the others close the gap in the animated relayout.
void MenuView::removeMenuItem(const std::shared_ptr<MenuItem>& item) {
  if (menuItems_) std::erase(*menuItems_, item);
  if (item) item->removeFromSuperview();
  reSetMenuItemsWithAnimations(true);
}

// Posts one relayout for the whole batch. The argument must not be the live list itself, because
// erasing would change the vector under the loop.
void MenuView::removeMenuItems(const Items& items) {
  for (const auto& item : items) {
    if (menuItems_) std::erase(*menuItems_, item);
    if (item) item->removeFromSuperview();
  }
  reSetMenuItemsWithAnimations(true);
}

void MenuView::layoutSubviews() {
  ui::View::layoutSubviews();
  const ui::Rect b = bounds();
  showScrollView_->setFrame({0, 0, b.width(), b.height()});
  // The dots take a strip 20 high that ends 5 above the bottom: y 455 to 475 in a grid 480 high.
  pageControl_->setFrame({0, b.height() - 25, b.width(), 20});
  reSetMenuItemsWithAnimations(false);
}

// Stores columns in layoutRows_.x and rows in layoutRows_.y.
void MenuView::reSetRows() {
  const ui::Rect b = bounds();
  appSize_ = MenuItem::getItemSize();
  const MenuRows rows = menuGridRows({b.width(), b.height()}, {appSize_.width, appSize_.height}, isPad());
  layoutRows_ = {rows.columns, rows.rows};
}

std::vector<ui::Point> MenuView::centersForAppByItems(const Items& items) const {
  const ui::Rect b = bounds();
  const auto centres = menuCenters(items.size(), {b.width(), b.height()}, {appSize_.width, appSize_.height},
                                   {layoutRows_.x, layoutRows_.y}, showScrollView_->bounds().width());
  std::vector<ui::Point> out;
  out.reserve(centres.size());
  for (const auto& c : centres) out.push_back({c.x, c.y});
  return out;
}

std::int32_t MenuView::pageNumByItemsCount(std::int32_t count) const {
  return menuPageCount(count, {layoutRows_.x, layoutRows_.y});
}

void MenuView::reSetMenuItemsWithAnimations(bool animated) {
  std::lock_guard lock(relayoutMu_);
  // The posted block holds the grid strongly, so it lives until the relayout has run. self() needs
  // a grid already owned by a shared_ptr.
  auto grid = std::static_pointer_cast<MenuView>(self());
  platform::MainQueue::shared().post([grid, animated] { grid->relayout(animated); }, this);
}

void MenuView::relayout(bool animated) {
  while (!showScrollView_->subviews().empty()) showScrollView_->subviews().back()->removeFromSuperview();
  reSetRows();
  // A copy of the pointers, so a change to menuItems_ during the loop cannot invalidate it.
  const Items items = menuItems_ ? *menuItems_ : Items{};
  const std::vector<ui::Point> centres = centersForAppByItems(items);
  std::weak_ptr<MenuView> weakGrid = std::static_pointer_cast<MenuView>(self());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    item->setTag(static_cast<std::int64_t>(i));
    item->setIdentifier("MenuView.menuItems[" + std::to_string(i) + "]");
    std::weak_ptr<MenuItem> weakItem = item;
    // Set only when absent, so a handler given earlier survives each relayout.
    if (!item->didWhenTaped()) {
      item->setDidWhenTaped([weakGrid, weakItem] {
        auto grid = weakGrid.lock();
        auto icon = weakItem.lock();
        if (grid && icon) grid->appClickedWithItem(icon);
      });
    }
    if (!item->didWhenLongClicked()) {
      item->setDidWhenLongClicked([weakGrid, weakItem] {
        auto grid = weakGrid.lock();
        auto icon = weakItem.lock();
        if (grid && icon) grid->longClickedWithItem(icon);
      });
    }
    // Without a cell to go to (a grid smaller than one icon) an icon is
    // not placed.
    if (i >= centres.size()) continue;
    if (item->superview() != showScrollView_.get()) showScrollView_->addSubview(item);
    const ui::Point centre = centres[i];
    if (animated) {
      // item is captured by reference, so the block has to run inside animate().
      ui::View::animate(kRelayoutDuration, [&item, centre] { item->setCenter(centre); });
    } else {
      item->setCenter(centre);
    }
  }
  pageNum_ = pageNumByItemsCount(static_cast<std::int32_t>(items.size()));
  // Clamped before the dots and the offset use it. On page 2 with two pages left it becomes 1;
  // with no pages, max(0, -1) gives 0.
  if (currPage_ >= 1 && currPage_ >= pageNum_) currPage_ = std::max(0, pageNum_ - 1);
  pageControl_->setNumberOfPages(pageNum_);
  pageControl_->setCurrentPage(currPage_);
  pageControl_->setHidden(pageNum_ < 2);
  const double pageWidth = showScrollView_->bounds().width();
  // Three pages of width 320 make 960, and page 2 starts at 640. The size goes first so that the
  // offset lies within it.
  showScrollView_->setContentSize({pageWidth * pageNum_, showScrollView_->bounds().height()});
  showScrollView_->setContentOffset({pageWidth * currPage_, 0}, false);
}

void MenuView::scrollViewDidEndDecelerating(ui::ScrollView& scrollView) {
  currPage_ = menuPageAtOffset(scrollView.contentOffset().x, scrollView.bounds().width());
  pageControl_->setCurrentPage(currPage_);
}

void MenuView::appClickedWithItem(const std::shared_ptr<MenuItem>& item) {
  if (didWhenAppClicked_) {
    // The handler runs from a copy, so it may replace or clear didWhenAppClicked_ without
    // destroying the function being executed.
    ItemHandler handler = didWhenAppClicked_;
    handler(*this, item);
  }
}

void MenuView::longClickedWithItem(const std::shared_ptr<MenuItem>& item) {
  if (didWhenAppLongClicked_) {
    // Copied for the same reason as the tap handler.
    ItemHandler handler = didWhenAppLongClicked_;
    handler(*this, item);
  }
}

}  // namespace orv::app
