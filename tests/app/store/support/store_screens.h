// The store's screens as their tests meet them through the driver: the row
// world with a navigation stack in the window, the phone and the tablet the
// tests run on by name, the app rows a table shows, and the uncut goldens of
// the looks.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/store/app_list_cell.h"
#include "app/store/app_store_manager.h"
#include "app/store/support/cell_support.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/testing/driver.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"
#include "support/uncut_golden.h"

namespace orv::app::store_test {

namespace ui = platform::ui;
using orv::test::MatchesUncutGolden;
using platform::Value;
using platform::testing::Query;

// A device a suite runs on, its name in the test names.
struct ScreenDevice {
  const char* name;
  platform::DeviceProfile profile;
};
inline std::ostream& operator<<(std::ostream& os, const ScreenDevice& d) { return os << d.name; }
inline const ScreenDevice kPhoneScreen{"phone", platform::DeviceProfile::phone()};
inline const ScreenDevice kTabletScreen{"tablet", platform::DeviceProfile::pad()};

// The identifiers of the rows `table` shows, in order ("?" for a row that is
// not an app row or has no record).
inline std::vector<std::string> AppRows(ui::TableView& table) {
  std::vector<std::string> out;
  table.layoutIfNeeded();
  for (long r = 0; r < table.numberOfRowsInSection(0); ++r) {
    auto cell = std::dynamic_pointer_cast<AppListCell>(table.cellForRowAtIndexPath({0, r}));
    out.push_back(cell && cell->model() ? appFieldText(cell->model()->identifier()) : "?");
  }
  return out;
}

// Whether every row `table` shows is an app row whose icon shows the picture
// of file `picture`, or any picture when `picture` is empty.
inline bool RowsShowIcons(const ui::TableView& table, const std::string& picture = "") {
  for (const auto& cell : table.visibleCells()) {
    auto row = std::dynamic_pointer_cast<AppListCell>(cell);
    if (!row) return false;
    const auto& icon = *row->iconImageView();
    if (picture.empty() ? !icon.image() : PictureFile(icon) != picture) return false;
  }
  return true;
}

// Every catalogue record's icon the app's own picture from the bundle, for
// the looks.
inline void BundleIcons() {
  for (const auto& m : *AppStoreManager::sharedManager().buffe())
    m->setIconURL(Value(platform::Bundle::main().bundlePath() + "/Icon@2x.png"));
}

// The row world with the navigation stack a test shows its screens in; the
// stack is let go before the world ends.
class NavigationWorld : public CellWorld {
 protected:
  using CellWorld::CellWorld;

  void TearDown() override {
    navigation_.reset();
    CellWorld::TearDown();
  }
  // `first` as the first screen of a new navigation stack, the window's root.
  void ShowStack(std::shared_ptr<ui::ViewController> first) {
    navigation_ = std::make_shared<BaseNavigationController>(std::move(first));
    window_->setRootViewController(navigation_);
    EXPECT_TRUE(driver_->settle());
  }
  // `screen` pushed without animation above `first`, shown as above.
  void ShowPushed(std::shared_ptr<ui::ViewController> first, std::shared_ptr<ui::ViewController> screen) {
    ShowStack(std::move(first));
    navigation_->pushViewController(std::move(screen), false);
    EXPECT_TRUE(driver_->settle());
  }

  std::shared_ptr<BaseNavigationController> navigation_;
};

}  // namespace orv::app::store_test
