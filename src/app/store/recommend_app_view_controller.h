// The store's recommended apps screen, opened by the workspace home's
// recommend button: the manager's recommendations not installed yet, updates
// first, then apps being installed, then installable ones, each row
// installing or updating its app and opening its detail page when tapped.
//
// Owner: main. The rows hold the manager's own records: a state set on one
// shows everywhere, while dropping or reordering rows leaves the manager's
// list as it is.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/kit/base_screens.h"
#include "app/kit/empty_alert_view.h"
#include "app/store/app_list_cell.h"
#include "app/store/app_list_model.h"
#include "platform/notification_center.h"
#include "platform/ui/table_view.h"
#include "platform/value.h"

namespace orv::app {

namespace recommend {

// The place of a state in the list: "update" 1, "installing" 2,
// "caninstall" 3, "installed" 4; any other state has none and sorts after
// every ranked one.
std::optional<int> stateRank(const platform::Value& state);

// Drops the installed records and orders the rest by rank; equal ranks (and
// the unranked) keep their order.
void sortForShowing(std::vector<AppListModelPtr>& records);

}  // namespace recommend

class RecommendAppViewController : public BaseViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public AppListCellDelegate {
 public:
  using AppList = std::vector<AppListModelPtr>;

  static constexpr const char* kCellIdentifier = "cell";
  // How long the hint of an unreachable store stays.
  static constexpr double kHintSeconds = 2;
  // The empty view's kind: apps.
  static constexpr int kEmptyViewType = 0;

  static std::shared_ptr<RecommendAppViewController> init();
  ~RecommendAppViewController() override;

  const std::shared_ptr<ui::TableView>& showTableView() const { return showTableView_; }
  const AppList& appsData() const { return appsData_; }
  const std::shared_ptr<EmptyAlertView>& emptyAlertView() const { return emptyAlertView_; }
  // Whether recommendation updates are followed (only while on screen).
  bool observesRecommendations() const { return recommendObserver_.active(); }

  // A new list of these records (null: none), sorted and shown.
  void updateDatas(const AppList* list);
  void reSortData();
  // The manager announced new recommendations: its current list is shown.
  void appStoreManageUpdateRecommendApp();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  long numberOfRowsInSection(ui::TableView& table, long section) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;

  bool answersOperation(AppCellOperation op) const override;
  void appCellInstallWithResult(AppListCell& cell, bool result) override;

 private:
  void reload();

  std::shared_ptr<ui::TableView> showTableView_;
  AppList appsData_;
  std::shared_ptr<EmptyAlertView> emptyAlertView_;
  platform::Registration recommendObserver_;
};

}  // namespace orv::app
