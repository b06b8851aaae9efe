// Owner: main.
#include "app/store/store_split_page.h"

#include <utility>

#include "app/store/app_store_commentary_view_controller.h"
#include "platform/bundle.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"

namespace orv::app {

StoreSplitPage::StoreSplitPage(std::string titleKey) : titleKey_(std::move(titleKey)) {}

// UIInit runs first because the panes are added to showView_ at the end, and the detail screen is
// made before the list because the tap callback refers to it.
void StoreSplitPage::viewDidLoad() {
  BaseViewController::viewDidLoad();
  UIInit();

  detail_ = std::make_shared<AppStoreCommentaryViewController>();
  detail_->hideOperatorButton = true;
  // A weak reference, so the callback held by the list does not keep the detail screen alive; once
  // that is gone, a tap does nothing.
  std::weak_ptr<AppStoreCommentaryViewController> weakDetail = detail_;
  list_ = makeListScreen([weakDetail](const AppListModelPtr& model) {
    if (auto detail = weakDetail.lock()) detail->setModel(model);
  });
  addChildViewController(list_);
  addChildViewController(detail_);

  const ui::Rect bounds = view()->bounds();
  listWidth_ = ui::isLandscape(ui::StatusBar::orientation()) ? kLandscapeListWidth : kPortraitListWidth;
  // In landscape with bounds 1024 wide, the list gets 400 and the detail 624. Resized to 768, a
  // factor of 0.75, they become 300 and 468, while listWidth_ stays 400.
  const double rightWidth = bounds.width() - listWidth_;

  const auto listView = list_->view();
  listView->setFrame({0, 0, listWidth_, bounds.height()});
  listView->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleRightMargin | ui::kFlexibleHeight);
  const auto detailView = detail_->view();
  detailView->setFrame({listWidth_, 0, rightWidth, bounds.height()});
  detailView->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleWidth | ui::kFlexibleHeight);

  // Placed in the detail view's own coordinates, so x 0 is that pane's left edge and the line
  // moves with it; its width is not flexible and stays 1.
  separator_ = ui::make<ui::View>(ui::Rect{0, 0, 1, detailView->frame().height()});
  separator_->setBackgroundColor(ui::Color::lightGray());
  separator_->setAutoresizingMask(ui::kFlexibleRightMargin | ui::kFlexibleHeight);
  detailView->addSubview(separator_);

  showView_->addSubview(listView);
  showView_->addSubview(detailView);
}

void StoreSplitPage::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // The navigation item belongs to the tab bar controller, not to this page; without such a
  // controller no title is set.
  if (auto* tabs = tabBarController()) {
    tabs->navigationItem().setTitle(platform::Bundle::main().localizedString(titleKey_.c_str()));
  }
}

void StoreSplitPage::UIInit() {
  const ui::Rect bounds = view()->bounds();
  showView_ = ui::make<ui::View>(ui::Rect{0, 0, bounds.width(), bounds.height()});
  showView_->setBackgroundColor(ui::Color::white());
  showView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  view()->addSubview(showView_);
}

}  // namespace orv::app
