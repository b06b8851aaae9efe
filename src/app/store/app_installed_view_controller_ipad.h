// The tablet store's installed tab: the installed apps beside a detail pane
// that shows the tapped app.
//
// Owner: main.
#pragma once

#include <memory>

#include "app/store/store_split_page.h"

namespace orv::app {

class AppInstalledViewControllerForIPad : public StoreSplitPage {
 public:
  AppInstalledViewControllerForIPad();

 protected:
  std::shared_ptr<ui::ViewController> makeListScreen(TapHandler onTap) override;
};

}  // namespace orv::app
