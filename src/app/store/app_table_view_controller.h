// The one table of store apps the store's screens embed: the rows of a
// category (read from the manager's catalogue by `typePath`) or a list its
// host hands in, pull-to-refresh of the whole store, a picture while the
// list is empty, and the rows' install and uninstall results (the row
// dropped, the update badge recounted).
//
// Owner: main. Rows hold their records by reference (the manager's own
// objects), so a state changed elsewhere shows on the next reload.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/kit/pull_to_refresh_view.h"
#include "app/store/app_list_cell.h"
#include "app/store/app_list_model.h"
#include "app/store/app_table_model.h"
#include "platform/notification_center.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view_controller.h"
#include "platform/value.h"

namespace orv::app {

class AppTableViewController : public ui::TableViewController,
                               public PullToRefreshViewDelegate,
                               public AppListCellDelegate {
 public:
  using AppList = AppTableModel::AppList;

  static constexpr const char* kCellIdentifier = "AppListCell";
  static constexpr const char* kUpdateTag = "update";

  AppTableViewController();
  ~AppTableViewController() override;

  // The category shown (a text; none for host-fed lists). Setting another
  // text object re-reads the category at once; the object already held,
  // even as a copy of it, re-reads nothing.
  const platform::Value& typePath() const { return typePath_; }
  void setTypePath(const platform::Value& typePath);
  // Only "update" acts: the update badge is recounted after every result.
  std::string tagName;
  // Handed to every row.
  bool canUnInstall = false;
  // Whether the pull-to-refresh view is built; read when the view loads.
  bool refreshEnable = true;
  // Kept for the host; the table never shows it.
  std::string alertTextWhenEmpty;
  // A row whose install or uninstall succeeded leaves the list.
  bool removeCellWhenInstallOrUnInstallFinished = false;
  std::function<void(const AppListModelPtr&)> didWhenCellClicked;
  std::function<void()> didWhenTableViewScrolled;

  // The catalogue's records of `typePath` shown (none: nothing).
  void updateDataForType();
  // Shows `list` (null: an empty one) unless it is the list shown; loads
  // the view when it is not loaded yet.
  void updateListWithDatas(const AppList* list);

  const std::optional<AppList>& appListData() const { return model_.appListData(); }
  const std::string& oldDataSHA256() const { return model_.oldDataSHA256(); }
  const std::shared_ptr<PullToRefreshView>& refreshView() const { return refreshView_; }
  const std::shared_ptr<ui::ImageView>& nodataImageView() const { return nodataImageView_; }
  // The reloads the table made for a list (not counting removals).
  size_t listReloads() const { return listReloads_; }

  void viewDidLoad() override;
  void UIInit();

  long numberOfRowsInSection(ui::TableView&, long) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;

  void scrollViewWillBeginDragging(ui::ScrollView& scrollView) override;
  void scrollViewDidScroll(ui::ScrollView& scrollView) override;
  void scrollViewDidEndDragging(ui::ScrollView& scrollView, bool decelerate) override;

  // Fetches the catalogue and the categories again.
  void pullToRefreshViewDidStartRefreshing(PullToRefreshView& view) override;

  bool answersOperation(AppCellOperation op) const override;
  void appCellInstallWithResult(AppListCell& cell, bool result) override;
  void appCellUnInstallWithResult(AppListCell& cell, bool result) override;

 private:
  void finished(AppListCell& cell, bool result);
  // The empty-state picture shows exactly while there is no row.
  void followRowCount();
  void refreshAnswered(const platform::Value& reply);

  platform::Value typePath_;
  AppTableModel model_;
  size_t listReloads_ = 0;
  std::shared_ptr<PullToRefreshView> refreshView_;
  std::shared_ptr<ui::ImageView> nodataImageView_;
  platform::Registration listObserver_;
};

}  // namespace orv::app
