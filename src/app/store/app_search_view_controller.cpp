// Owner: main.
#include "app/store/app_search_view_controller.h"

#include "app/shell/hook_log.h"
#include "app/store/app_store_commentary_view_controller.h"
#include "app/store/store_names.h"
#include "app/store/store_priv.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/text.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/window.h"

namespace orv::app {

namespace {

// Runs the phone's store search. Text typed in the bar reaches searchData, which stores the
// matching apps in resultDatas_, reloads the table and shows or hides the empty-result picture.
// The table reads its rows back from resultDatas_, and a tapped row opens that app's detail page.
// A package name held by the search model is a second way in, tried at load and checked again on
// catalogue updates. The views exist only after viewDidLoad, so searchKey, hideKeyboard and
// searchData test for the bar first.
constexpr double kSearchPictureSide = 150;
constexpr double kSearchPictureTop = 70;

}  // namespace

AppSearchViewController::AppSearchViewController() = default;
AppSearchViewController::~AppSearchViewController() = default;

void AppSearchViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  // The notification centre keeps the callback, so it holds the screen weakly and does nothing
  // once the screen is gone.
  std::weak_ptr<AppSearchViewController> weak = std::static_pointer_cast<AppSearchViewController>(selfVc());
  listObserver_ = platform::NotificationCenter::defaultCenter().addObserver(kAppStoreUpdateAppListNotification, nullptr,
                                                                            [weak](const platform::Notification&) {
                                                                              if (auto self = weak.lock())
                                                                                self->checkThirdUrlSearch();
                                                                            });

  resultDatas_.clear();
  auto root = view();
  disTableView_ = ui::make<ui::TableView>(root->bounds(), ui::TableViewStyle::kPlain);
  disTableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  disTableView_->setDataSource(std::weak_ptr<ui::TableViewDataSource>(weak.lock()));
  disTableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(weak.lock()));
  auto footer = ui::make<ui::View>();
  footer->setBackgroundColor(ui::Color::clear());
  disTableView_->setTableFooterView(footer);
  root->addSubview(disTableView_);

  searchBar_ = ui::make<BaseSearchBar>(ui::Rect(0, 0, disTableView_->bounds().width(), ui::SearchBar::kHeight));
  searchBar_->setOpaque(true);
  searchBar_->setDelegate(std::weak_ptr<ui::SearchBarDelegate>(weak.lock()));
  disTableView_->setTableHeaderView(searchBar_);

  // In a 375-wide view the left edge is (375 - 150) / 2 = 112.5, and the flexible side margins
  // keep the picture centred on resize. It isn't hidden here, so it shows until a search finds
  // rows.
  nodataImageView_ = ui::make<ui::ImageView>(ui::Rect((root->bounds().width() - kSearchPictureSide) / 2,
                                                      kSearchPictureTop, kSearchPictureSide, kSearchPictureSide));
  nodataImageView_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin | ui::kFlexibleBottomMargin);
  nodataImageView_->setBackgroundColor(ui::Color::clear());
  nodataImageView_->setImage(ui::Image::named(platform::Bundle::main().localizedString("APPSTORE_NO_APPLIST_FOUND")));
  root->addSubview(nodataImageView_);

  // Comes last because a found app is written into the bar, which must exist by then. The optional
  // is copied, so the name stays valid even if the model drops its own during the search.
  if (const auto pending = model_.thirdUrlPath()) searchAppByPath(*pending);
}

void AppSearchViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // The title goes on the tab bar controller's item, not this screen's own, so it is set again at
  // every appearance.
  if (auto* tabs = tabBarController()) tabs->navigationItem().setTitle(storeText("APPSTORE_SEARCH"));
}

void AppSearchViewController::viewWillDisappear(bool animated) {
  BaseViewController::viewWillDisappear(animated);
  // True from version 7 on: "6.1" orders before "7" and gives false, "8.2" gives true.
  const bool seven =
      platform::compareVersions(platform::Device::current().systemVersion(), "7") != platform::Ordering::kAscending;
  if (auto* nav = navigationController(); nav && seven) nav->navigationBar().translucent = false;
}

std::string AppSearchViewController::searchKey() const { return searchBar_ ? searchBar_->text() : std::string(); }

void AppSearchViewController::hideKeyboard() {
  if (searchBar_ && searchBar_->searchField()->isFirstResponder()) searchBar_->searchField()->resignFirstResponder();
}

void AppSearchViewController::searchData() {
  if (!searchBar_) return;
  const std::string key = searchBar_->text();
  // A key that needs cutting isn't searched here, because setText re-enters this method through
  // searchBarTextDidChange. cutKey must return nothing for a key it has already cut, or the two
  // would call each other without end.
  if (auto cut = AppSearchModel::cutKey(key)) {
    hideKeyboard();
    // Putting the cut key back runs the search for it.
    searchBar_->setText(*cut);
    return;
  }
  ORV_NATIVE_LOG(4, "searchData key %s", key.c_str());
  // Stored before the reload, since the table asks this screen for the row count and the cells.
  resultDatas_ = AppSearchModel::search(key);
  disTableView_->reloadData();
  nodataImageView_->setHidden(!resultDatas_.empty());
}

// Setting the text starts the search through the bar's delegate. The view must be loaded, which
// searchViewLoaded reports.
void AppSearchViewController::showFoundApp(const AppListModelPtr& model) {
  searchBar_->setText(appFieldText(model->appName()));
  hideKeyboard();
}

void AppSearchViewController::searchBarTextDidChange(ui::SearchBar&, const std::string&) { searchData(); }

void AppSearchViewController::searchBarSearchButtonClicked(ui::SearchBar&) {
  hideKeyboard();
  searchData();
}

long AppSearchViewController::numberOfRowsInSection(ui::TableView&, long) {
  return static_cast<long>(resultDatas_.size());
}

std::shared_ptr<ui::TableViewCell> AppSearchViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                  ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<AppListCell>(table.dequeueReusableCellWithIdentifier(kCellIdentifier));
  if (!cell) cell = AppListCell::initWithStyle(ui::TableViewCellStyle::kDefault, kCellIdentifier);
  const auto row = static_cast<size_t>(ip.row);
  // A row beyond the results gives the cell a null model instead of reading past the vector.
  cell->updateWithModel(row < resultDatas_.size() ? resultDatas_[row] : nullptr);
  cell->delegate = std::dynamic_pointer_cast<AppListCellDelegate>(selfVc());
  return cell;
}

double AppSearchViewController::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) {
  // A screen 667 high gets rows of 82, one 736 high gets 105.
  return ui::Screen::main().bounds().height() <= 667 ? 82 : 105;
}

void AppSearchViewController::didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  hideKeyboard();
  table.deselectRowAtIndexPath(ip, true);
  const auto row = static_cast<size_t>(ip.row);
  if (row >= resultDatas_.size()) return;
  pushAppDetail(*this, resultDatas_[row]);
}

void AppSearchViewController::scrollViewWillBeginDragging(ui::ScrollView&) { hideKeyboard(); }

}  // namespace orv::app
