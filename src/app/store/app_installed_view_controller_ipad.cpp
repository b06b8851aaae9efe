// Owner: main.
#include "app/store/app_installed_view_controller_ipad.h"

#include <utility>

#include "app/store/app_installed_view_controller.h"

namespace orv::app {

AppInstalledViewControllerForIPad::AppInstalledViewControllerForIPad() : StoreSplitPage("APPSTORE_INSTALLED") {}

// Builds the phone's list screen and moves the tap handler into it, so a tapped row reports to the
// split page through didWhenCellClickedForIPad.
std::shared_ptr<ui::ViewController> AppInstalledViewControllerForIPad::makeListScreen(TapHandler onTap) {
  auto list = std::make_shared<AppInstalledViewController>();
  list->didWhenCellClickedForIPad = std::move(onTap);
  return list;
}

}  // namespace orv::app
