// Owner: main.
#include "app/store/app_update_view_controller.h"

#include <utility>

#include "app/store/app_store_commentary_view_controller.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "platform/bundle.h"
#include "platform/ui/tab_bar_controller.h"

namespace orv::app {

AppUpdateViewController::AppUpdateViewController() = default;

AppUpdateViewController::~AppUpdateViewController() { observer_ = {}; }

void AppUpdateViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  std::weak_ptr<AppUpdateViewController> weak = std::static_pointer_cast<AppUpdateViewController>(selfVc());
  observer_ = platform::NotificationCenter::defaultCenter().addObserver(kAppStoreUpdateAppListNotification, nullptr,
                                                                        [weak](const platform::Notification&) {
                                                                          if (auto self = weak.lock())
                                                                            self->appStoreUpdateAppListNotification();
                                                                        });
  UIInit();
  // The first fill is done by hand, since the observer only hears of later changes. It has to
  // follow UIInit, which creates the table controller it writes to.
  appStoreUpdateAppListNotification();
}

// No typePath is set on the embedded table, so its own catalogue observer does nothing and its
// rows come solely from this controller.
void AppUpdateViewController::UIInit() {
  tableViewCtl_ = std::make_shared<AppTableViewController>();
  // Asking for the view loads it, and refreshEnable is read at that moment, so a change to it
  // would have to come before this line. The options set below are read later, on taps and
  // results.
  const auto table = tableViewCtl_->view();
  table->setFrame(view()->frame());
  // It fills the screen, also when a split page resizes the screen.
  table->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  tableViewCtl_->alertTextWhenEmpty = platform::Bundle::main().localizedString("APPSTORE_NO_UPDATEAPP_FOUND");
  tableViewCtl_->removeCellWhenInstallOrUnInstallFinished = true;
  // This screen owns the table controller, which owns the callback; a strong capture would close a
  // cycle.
  std::weak_ptr<AppUpdateViewController> weak = std::static_pointer_cast<AppUpdateViewController>(selfVc());
  tableViewCtl_->didWhenCellClicked = [weak](const AppListModelPtr& model) {
    if (auto self = weak.lock()) self->cellClicked(model);
  };
  tableViewCtl_->tagName = AppTableViewController::kUpdateTag;
  view()->addSubview(table);
}

void AppUpdateViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // The title belongs to the tab controller's navigation item, so it is set again at each
  // appearance. Without a tab controller, nothing is set.
  if (auto* tabs = tabBarController()) {
    tabs->navigationItem().setTitle(platform::Bundle::main().localizedString("APPSTORE_UPDATE"));
  }
}

void AppUpdateViewController::appStoreUpdateAppListNotification() {
  updateListApps_ = AppStoreManager::sharedManager().getUpdateAppList();
  // The model copies the vector of record pointers, so the address is needed just for this call.
  // With no list yet, null is passed and the table shows its empty picture.
  tableViewCtl_->updateListWithDatas(updateListApps_ ? &*updateListApps_ : nullptr);
}

void AppUpdateViewController::cellClicked(const AppListModelPtr& model) {
  showTappedApp(*this, didWhenCellClickedForIPad, model);
}

AppUpdateViewControllerForIPad::AppUpdateViewControllerForIPad() : StoreSplitPage("APPSTORE_UPDATE") {}

std::shared_ptr<ui::ViewController> AppUpdateViewControllerForIPad::makeListScreen(TapHandler onTap) {
  auto list = std::make_shared<AppUpdateViewController>();
  list->didWhenCellClickedForIPad = std::move(onTap);
  return list;
}

}  // namespace orv::app
