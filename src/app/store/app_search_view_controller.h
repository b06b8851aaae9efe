// The store's search tab on a phone: a search bar over a table of app rows
// whose names contain the typed key, the empty-result picture, and the
// search for a package another app handed over (AppSearchModel).
//
// Owner: main. The screen is the delegate of its bar, its table and its
// rows (held weakly by them).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_controls.h"
#include "app/kit/base_screens.h"
#include "app/store/app_list_cell.h"
#include "app/store/app_search_model.h"
#include "platform/notification_center.h"
#include "platform/ui/label.h"
#include "platform/ui/search_bar.h"
#include "platform/ui/table_view.h"

namespace orv::app {

class AppSearchViewController : public BaseViewController,
                                public ui::SearchBarDelegate,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate,
                                public AppListCellDelegate,
                                public AppSearchScreen {
 public:
  static constexpr const char* kCellIdentifier = "AppListCell";

  AppSearchViewController();
  ~AppSearchViewController() override;

  const std::vector<AppListModelPtr>& resultDatas() const { return resultDatas_; }
  const std::shared_ptr<BaseSearchBar>& searchBar() const { return searchBar_; }
  const std::shared_ptr<ui::TableView>& disTableView() const { return disTableView_; }
  const std::shared_ptr<ui::ImageView>& nodataImageView() const { return nodataImageView_; }
  const std::optional<std::string>& thirdUrlPath() const { return model_.thirdUrlPath(); }
  const std::shared_ptr<HintView>& searchLoadView() const { return model_.searchLoadView(); }

  void searchAppByPath(const std::string& packageName) { model_.searchAppByPath(packageName); }
  void checkThirdUrlSearch() { model_.checkThirdUrlSearch(); }
  void handleThirdAppUpdate(const AppListModelPtr& model) { AppSearchModel::handleThirdAppUpdate(model); }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // AppSearchScreen.
  bool searchViewLoaded() const override { return isViewLoaded(); }
  std::string searchKey() const override;
  void searchData() override;
  void showFoundApp(const AppListModelPtr& model) override;

  // The search bar.
  void searchBarTextDidChange(ui::SearchBar&, const std::string& text) override;
  void searchBarSearchButtonClicked(ui::SearchBar&) override;

  // The table.
  long numberOfRowsInSection(ui::TableView&, long) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  void scrollViewWillBeginDragging(ui::ScrollView&) override;

 private:
  void hideKeyboard();

  AppSearchModel model_{*this, true};
  std::vector<AppListModelPtr> resultDatas_;
  std::shared_ptr<BaseSearchBar> searchBar_;
  std::shared_ptr<ui::TableView> disTableView_;
  std::shared_ptr<ui::ImageView> nodataImageView_;
  platform::Registration listObserver_;
};

}  // namespace orv::app
