// The store's installed-apps tab: the manager's installed list in its order
// through the shared app table, rows offering uninstall. It owns no data:
// the list it shows is replaced whole by every installed-list notice, and
// an uninstalled app's row goes only when the manager posts the new list.
// A tap opens the app's detail page on a phone or goes to the tablet host.
//
// Owner: main.
#pragma once

#include <functional>
#include <memory>

#include "app/kit/base_screens.h"
#include "app/store/app_list_model.h"
#include "app/store/app_table_view_controller.h"
#include "platform/notification_center.h"

namespace orv::app {

class AppInstalledViewController : public BaseViewController {
 public:
  using AppList = AppTableViewController::AppList;

  AppInstalledViewController();
  ~AppInstalledViewController() override;

  // The tablet host's reaction to a tapped app.
  std::function<void(const AppListModelPtr&)> didWhenCellClickedForIPad;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void appStoreUpdateInstalledAppList(const platform::Notification& notification);
  void UIInit();

  const AppList& appListData() const { return appListData_; }
  const std::shared_ptr<AppTableViewController>& tableViewCtl() const { return tableViewCtl_; }

 private:
  void cellClicked(const AppListModelPtr& model);

  AppList appListData_;
  std::shared_ptr<AppTableViewController> tableViewCtl_;
  platform::Registration observer_;
};

}  // namespace orv::app
