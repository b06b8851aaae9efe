// Owner: main.
#include "app/store/app_installed_view_controller.h"

#include "app/store/app_store_commentary_view_controller.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "platform/bundle.h"
#include "platform/ui/tab_bar_controller.h"

namespace orv::app {

AppInstalledViewController::AppInstalledViewController() = default;

// Destroying the registration ends the observation, and it goes first, while the list and the
// table are still whole.
AppInstalledViewController::~AppInstalledViewController() { observer_ = {}; }

void AppInstalledViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  // The notification center holds the callback, so a strong capture would keep the screen alive
  // for as long as it observes.
  std::weak_ptr<AppInstalledViewController> weak = std::static_pointer_cast<AppInstalledViewController>(selfVc());
  // Observing starts before the list is asked for: the request at the end passes no callback, so
  // the answer reaches this screen only as this notice.
  observer_ = platform::NotificationCenter::defaultCenter().addObserver(kAppStoreUpdateInstalledAppList, nullptr,
                                                                        [weak](const platform::Notification& n) {
                                                                          if (auto self = weak.lock())
                                                                            self->appStoreUpdateInstalledAppList(n);
                                                                        });
  // The table must exist before a list is shown, because both this method and the notice handler
  // use tableViewCtl_ without a null check.
  UIInit();

  // A held list, even an empty one, is shown as it is; only none is asked.
  auto& manager = AppStoreManager::sharedManager();
  if (const AppStoreManager::AppListRef held = manager.installedBuffer()) {
    appListData_ = *held;
    tableViewCtl_->updateListWithDatas(&appListData_);
  } else {
    manager.getInstalledAndCallBack(nullptr);
  }
}

void AppInstalledViewController::UIInit() {
  tableViewCtl_ = std::make_shared<AppTableViewController>();
  const auto table = tableViewCtl_->view();
  table->setFrame(view()->frame());
  // It fills the screen, also when a split page resizes the screen.
  table->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  tableViewCtl_->canUnInstall = true;
  tableViewCtl_->alertTextWhenEmpty = platform::Bundle::main().localizedString("APPSTORE_NO_INSTALLED_FOUND");
  std::weak_ptr<AppInstalledViewController> weak = std::static_pointer_cast<AppInstalledViewController>(selfVc());
  // This screen owns the table and the table owns this callback, so a strong capture would close a
  // cycle and neither would be freed.
  tableViewCtl_->didWhenCellClicked = [weak](const AppListModelPtr& model) {
    if (auto self = weak.lock()) self->cellClicked(model);
  };
  view()->addSubview(table);
}

void AppInstalledViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  if (auto* tabs = tabBarController()) {
    tabs->navigationItem().setTitle(platform::Bundle::main().localizedString("APPSTORE_INSTALLED"));
  }
}

void AppInstalledViewController::appStoreUpdateInstalledAppList(const platform::Notification& notification) {
  // The cast is unchecked: whoever posts this name must pass the address of an AppListRef as
  // object. A null object and a null list both show an empty table.
  const auto* posted = static_cast<const AppStoreManager::AppListRef*>(notification.object);
  appListData_ = posted != nullptr && *posted ? AppList(**posted) : AppList();
  tableViewCtl_->updateListWithDatas(&appListData_);
}

void AppInstalledViewController::cellClicked(const AppListModelPtr& model) {
  showTappedApp(*this, didWhenCellClickedForIPad, model);
}

}  // namespace orv::app
