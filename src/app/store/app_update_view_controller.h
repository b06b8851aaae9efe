// The store's update lists. `AppUpdateViewController` shows the catalogue
// apps the manager counts as updatable, re-read whenever the catalogue is
// rebuilt; a row whose update worked leaves at once and every result a row
// reports recounts the badge. A tap opens the detail page on a phone or goes
// to the tablet host. `AppUpdateViewControllerForIPad` is the tablet tab:
// that list beside a detail pane.
//
// Owner: main.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/kit/base_screens.h"
#include "app/store/app_list_model.h"
#include "app/store/app_table_view_controller.h"
#include "app/store/store_split_page.h"
#include "platform/notification_center.h"

namespace orv::app {

class AppUpdateViewController : public BaseViewController {
 public:
  using AppList = AppTableViewController::AppList;

  AppUpdateViewController();
  ~AppUpdateViewController() override;

  // The tablet host's reaction to a tapped app.
  std::function<void(const AppListModelPtr&)> didWhenCellClickedForIPad;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // Reads the manager's update list (none before the catalogue) and hands
  // it to the table.
  void appStoreUpdateAppListNotification();
  void UIInit();

  const std::optional<AppList>& updateListApps() const { return updateListApps_; }
  const std::shared_ptr<AppTableViewController>& tableViewCtl() const { return tableViewCtl_; }

 private:
  void cellClicked(const AppListModelPtr& model);

  std::optional<AppList> updateListApps_;
  std::shared_ptr<AppTableViewController> tableViewCtl_;
  platform::Registration observer_;
};

class AppUpdateViewControllerForIPad : public StoreSplitPage {
 public:
  AppUpdateViewControllerForIPad();

 protected:
  std::shared_ptr<ui::ViewController> makeListScreen(TapHandler onTap) override;
};

}  // namespace orv::app
