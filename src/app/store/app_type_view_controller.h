// The tablet store's categories tab: the category pager beside a detail
// pane that shows the tapped app.
//
// Owner: main.
#pragma once

#include <memory>

#include "app/store/store_split_page.h"

namespace orv::app {

class AppTypeViewController : public StoreSplitPage {
 public:
  AppTypeViewController();

 protected:
  std::shared_ptr<ui::ViewController> makeListScreen(TapHandler onTap) override;
};

}  // namespace orv::app
