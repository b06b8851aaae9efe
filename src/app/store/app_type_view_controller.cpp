// Owner: main.
#include "app/store/app_type_view_controller.h"

#include <utility>

#include "app/store/app_list_view_controller.h"

namespace orv::app {

AppTypeViewController::AppTypeViewController() : StoreSplitPage("APPSTORE_CATEGORIES") {}

std::shared_ptr<ui::ViewController> AppTypeViewController::makeListScreen(TapHandler onTap) {
  auto list = std::make_shared<AppListViewController>();
  // The handler is moved into the new list, so onTap must not be used after this line. Each call
  // builds a separate screen.
  list->didWhenCellClickedForIPad = std::move(onTap);
  return list;
}

}  // namespace orv::app
