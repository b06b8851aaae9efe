// Owner: main.
#include "app/store/app_search_view_controller_for_ipad.h"

#include "app/shell/hook_log.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_priv.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/window.h"

namespace orv::app {

// Builds the tablet's two-pane search and keeps the panes in step. A text change in the bar runs
// searchData, which filters the manager's current catalogue into resultDatas_ and hands it to the
// list; a tapped row then passes its model to the detail page. Cancel clears the list and takes
// the app off the detail page. UIInit creates the bar and both panes, and has to run before a
// pending package search, because showFoundApp uses the bar without a check.
AppSearchViewControllerForIPad::AppSearchViewControllerForIPad() = default;
AppSearchViewControllerForIPad::~AppSearchViewControllerForIPad() = default;

void AppSearchViewControllerForIPad::viewDidLoad() {
  BaseViewController::viewDidLoad();
  std::weak_ptr<AppSearchViewControllerForIPad> weak =
      std::static_pointer_cast<AppSearchViewControllerForIPad>(selfVc());
  listObserver_ = platform::NotificationCenter::defaultCenter().addObserver(kAppStoreUpdateAppListNotification, nullptr,
                                                                            [weak](const platform::Notification&) {
                                                                              if (auto self = weak.lock())
                                                                                self->checkThirdUrlSearch();
                                                                            });
  UIInit();
  if (const auto pending = model_.thirdUrlPath()) searchAppByPath(*pending);
}

void AppSearchViewControllerForIPad::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  if (auto* tabs = tabBarController()) tabs->navigationItem().setTitle(storeText("APPSTORE_SEARCH"));
}

void AppSearchViewControllerForIPad::UIInit() {
  // Computed once: a later rotation only resizes the panes by their flags.
  const double leftWidth = ui::isLandscape(ui::StatusBar::orientation()) ? kLandscapeListWidth : kPortraitListWidth;
  auto root = view();
  // A 1024-wide landscape view leaves the detail 1024 - 400 = 624; a 768-wide portrait one leaves
  // it 768 - 300 = 468.
  const double rightWidth = root->bounds().width() - leftWidth;

  showView_ = ui::make<ui::View>(root->bounds());
  showView_->setBackgroundColor(ui::Color::white());
  showView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  root->addSubview(showView_);
  const double width = showView_->bounds().width();
  const double below = showView_->bounds().height() - ui::SearchBar::kHeight;

  searchBar_ = ui::make<BaseSearchBar>(ui::Rect(0, 0, width, ui::SearchBar::kHeight));
  searchBar_->setAutoresizingMask(ui::kFlexibleWidth);
  searchBar_->setPlaceholder(storeText("APPSTORE_SEARCH"));
  searchBar_->setDelegate(std::static_pointer_cast<ui::SearchBarDelegate>(
      std::static_pointer_cast<AppSearchViewControllerForIPad>(selfVc())));
  showView_->addSubview(searchBar_);

  appTableViewCtl_ = std::make_shared<AppTableViewController>();
  appTableViewCtl_->refreshEnable = false;  // before its view loads
  appTableViewCtl_->view()->setFrame(ui::Rect(0, ui::SearchBar::kHeight, leftWidth, below));
  appTableViewCtl_->view()->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleRightMargin);

  detailCtl_ = std::make_shared<AppStoreCommentaryViewController>();
  // Set before the detail's view is loaded, since the head cell takes the flag when its row is
  // built.
  detailCtl_->hideOperatorButton = true;

  // This screen owns the list and the list owns these two callbacks, so a strong capture would
  // keep them all alive in a cycle.
  std::weak_ptr<AppSearchViewControllerForIPad> weak =
      std::static_pointer_cast<AppSearchViewControllerForIPad>(selfVc());
  appTableViewCtl_->didWhenCellClicked = [weak](const AppListModelPtr& model) {
    if (auto self = weak.lock()) self->detailCtl_->setModel(model);
  };
  appTableViewCtl_->didWhenTableViewScrolled = [weak] {
    if (auto self = weak.lock()) self->endEditing();
  };

  addChildViewController(detailCtl_);
  detailCtl_->view()->setFrame(ui::Rect(leftWidth, ui::SearchBar::kHeight, rightWidth, below));
  detailCtl_->view()->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleWidth | ui::kFlexibleHeight);
  // Added after the detail's view has loaded its table, so this line, 1 wide, lies on top of it at
  // the left edge. Both panes start with the same height, so the list's height fits here.
  auto separator = ui::make<ui::View>(ui::Rect(0, 0, 1, appTableViewCtl_->view()->bounds().height()));
  separator->setBackgroundColor(ui::Color::lightGray());
  separator->setAutoresizingMask(ui::kFlexibleRightMargin | ui::kFlexibleHeight);
  detailCtl_->view()->addSubview(separator);

  showView_->addSubview(appTableViewCtl_->view());
  showView_->addSubview(detailCtl_->view());
}

std::string AppSearchViewControllerForIPad::searchKey() const {
  return searchBar_ ? searchBar_->text() : std::string();
}

void AppSearchViewControllerForIPad::endEditing() {
  if (searchBar_ && searchBar_->searchField()->isFirstResponder()) searchBar_->searchField()->resignFirstResponder();
}

void AppSearchViewControllerForIPad::searchData() {
  if (!searchBar_) return;
  // The search for a cut key happens inside setText, which re-enters this method. A key that is
  // already cut must come back as nothing, or this would not end.
  if (auto cut = AppSearchModel::cutKey(searchBar_->text())) {
    endEditing();
    // The bar tells its delegate, which searches the cut key.
    searchBar_->setText(*cut);
    return;
  }
  // Holding the pointer keeps this list alive when a refresh installs a new catalogue, because
  // rebuildCatalogue fills a fresh list and leaves the old one as it was. With no catalogue yet,
  // the result is empty.
  searchData_ = AppStoreManager::sharedManager().buffe();
  resultDatas_ = searchData_ ? AppSearchModel::matches(*searchData_, searchBar_->text()) : AppSearchModel::AppList{};
  appTableViewCtl_->updateListWithDatas(&resultDatas_);
}

void AppSearchViewControllerForIPad::showFoundApp(const AppListModelPtr& model) {
  // Needs a loaded view, as the bar is used unchecked. The text change itself runs the search.
  searchBar_->searchField()->becomeFirstResponder();
  searchBar_->setText(appFieldText(model->appName()));
  endEditing();
}

bool AppSearchViewControllerForIPad::searchBarShouldBeginEditing(ui::SearchBar& bar) {
  // Ending the edit leaves the button up; searchBarCancelButtonClicked is what takes it away.
  bar.setShowsCancelButton(true, true);
  return true;
}

void AppSearchViewControllerForIPad::searchBarCancelButtonClicked(ui::SearchBar& bar) {
  bar.setShowsCancelButton(false, true);
  endEditing();
  resultDatas_.clear();
  appTableViewCtl_->updateListWithDatas(&resultDatas_);
  // A null model leaves the page with no sections and puts the empty picture over it.
  detailCtl_->setModel(nullptr);
  // The bar reports the change to its delegate, so searchData runs again and settles what the list
  // shows.
  bar.setText("");
}

void AppSearchViewControllerForIPad::searchBarTextDidChange(ui::SearchBar&, const std::string&) { searchData(); }

void AppSearchViewControllerForIPad::searchBarSearchButtonClicked(ui::SearchBar&) {
  endEditing();
  searchData();
}

}  // namespace orv::app
