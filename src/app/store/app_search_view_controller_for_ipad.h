// The store's search tab on a tablet: a search field across the top, the
// apps whose names contain the key in a list on the left, the tapped one's
// detail (without its install button) on the right, and the search for a
// package another app handed over (AppSearchModel).
//
// Owner: main. The screen is its bar's delegate (held weakly).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_controls.h"
#include "app/kit/base_screens.h"
#include "app/store/app_search_model.h"
#include "app/store/app_store_commentary_view_controller.h"
#include "app/store/app_table_view_controller.h"
#include "platform/notification_center.h"
#include "platform/ui/search_bar.h"

namespace orv::app {

class AppSearchViewControllerForIPad : public BaseViewController, public ui::SearchBarDelegate, public AppSearchScreen {
 public:
  static constexpr double kLandscapeListWidth = 400;
  static constexpr double kPortraitListWidth = 300;

  AppSearchViewControllerForIPad();
  ~AppSearchViewControllerForIPad() override;

  const std::optional<std::string>& thirdUrlPath() const { return model_.thirdUrlPath(); }
  const std::shared_ptr<ui::View>& showView() const { return showView_; }
  const std::shared_ptr<BaseSearchBar>& searchBar() const { return searchBar_; }
  const std::shared_ptr<AppTableViewController>& appTableViewCtl() const { return appTableViewCtl_; }
  const std::shared_ptr<AppStoreCommentaryViewController>& detailCtl() const { return detailCtl_; }
  const std::vector<AppListModelPtr>& resultDatas() const { return resultDatas_; }
  // The catalogue the last key search ran over.
  const std::shared_ptr<const std::vector<AppListModelPtr>>& searchedList() const { return searchData_; }
  const std::shared_ptr<HintView>& searchLoadView() const { return model_.searchLoadView(); }

  void searchAppByPath(const std::string& packageName) { model_.searchAppByPath(packageName); }
  void checkThirdUrlSearch() { model_.checkThirdUrlSearch(); }
  void handleThirdAppUpdate(const AppListModelPtr& model) { AppSearchModel::handleThirdAppUpdate(model); }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void UIInit();

  // AppSearchScreen.
  bool searchViewLoaded() const override { return isViewLoaded(); }
  std::string searchKey() const override;
  void searchData() override;
  void showFoundApp(const AppListModelPtr& model) override;

  // The search bar.
  bool searchBarShouldBeginEditing(ui::SearchBar& bar) override;
  void searchBarCancelButtonClicked(ui::SearchBar& bar) override;
  void searchBarTextDidChange(ui::SearchBar&, const std::string& text) override;
  void searchBarSearchButtonClicked(ui::SearchBar& bar) override;

 private:
  void endEditing();

  AppSearchModel model_{*this, false};
  std::shared_ptr<ui::View> showView_;
  std::shared_ptr<BaseSearchBar> searchBar_;
  std::shared_ptr<AppTableViewController> appTableViewCtl_;
  std::shared_ptr<AppStoreCommentaryViewController> detailCtl_;
  std::vector<AppListModelPtr> resultDatas_;
  std::shared_ptr<const std::vector<AppListModelPtr>> searchData_;
  platform::Registration listObserver_;
};

}  // namespace orv::app
