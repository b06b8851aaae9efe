// The looks of the app rows and the detail header at scale 2: rows in the
// compact (667 points high) and large (736) layouts (install, update with
// its tag, installed and disabled, uninstall, a must-uninstall entry), the
// header on a phone and a tablet.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/support/kit_fixture.h"
#include "app/store/app_list_cell.h"
#include "app/store/commentary_head_cell.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/ui/window.h"
#include "workbench/context/config.h"
#include "workbench/policy/policy.h"

namespace orv::app {
namespace {

using platform::Value;
using test::KitWorld;
using test::Measure;

// A painted world of the device with a key window, MDM on.
class CellLook {
 public:
  explicit CellLook(platform::DeviceProfile device) : world(test::KitDevice(device), Measure::kPainted) {
    // The MDM switch is a process-wide global, so its old value is kept here and put back by the
    // destructor. Without that, a look would leave MDM on for whatever test runs next in the same
    // process.
    savedMdm_ = g_stMavlenPolicyCfgSave.ulMdmEnable;
    g_stMavlenPolicyCfgSave.ulMdmEnable = 1;
    window = ui::make<ui::Window>();
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->makeKeyAndVisible();
    world.driver.settle();
  }
  ~CellLook() {
    // The window is hidden and the hide worked off while the world is still there, as members are
    // destroyed after this body.
    window->setHidden(true);
    world.driver.settle();
    g_stMavlenPolicyCfgSave.ulMdmEnable = savedMdm_;
  }
  AppListModelPtr Model(const std::string& name, const char* state, Value scheme, const char* version,
                        const char* size) {
    auto m = std::make_shared<AppListModel>();
    // The identifier is the name behind a fixed prefix, so "Mail" becomes "com.look.Mail". Two
    // records of one name would share an identifier.
    m->setIdentifier(Value("com.look." + name));
    m->setAppName(Value(name));
    m->setState(Value(state));
    m->setCfbundleurlschemes(std::move(scheme));
    m->setAppVersion(Value(version));
    m->setAppSize(Value(size));
    // A path into the bundle, the same for every record, so the pictures do not depend on a
    // download.
    m->setIconURL(Value(platform::Bundle::main().bundlePath() + "/Icon@2x.png"));
    return m;
  }
  bool IconsShown(const std::vector<std::shared_ptr<ui::ImageView>>& views) {
    // Pumps the main queue until no view lacks an image, for 20 seconds at most, and returns false
    // when the time runs out. An empty list is true at once.
    return platform::MainQueue::shared().runUntil(
        [&] {
          for (const auto& v : views) {
            if (!v->image()) return false;
          }
          return true;
        },
        std::chrono::seconds(20));
  }

  // Declared before the window, so it is built first and destroyed last.
  KitWorld world;
  std::shared_ptr<ui::Window> window;

 private:
  std::uint32_t savedMdm_ = 0;
};

platform::DeviceProfile Phone(double height) {
  platform::DeviceProfile phone = platform::DeviceProfile::phone();
  phone.screenHeight = height;
  // Heights above 667 get the wide screen: 736 gives 414 × 736, while 667 itself gives 375 × 667.
  phone.screenWidth = height > 667 ? 414 : 375;
  return phone;
}

void RowsLook(double screenHeight, double rowHeight, const std::string& golden) {
  CellLook look(Phone(screenHeight));
  const double width = ui::Screen::main().bounds().width();
  // The factor 5 is the number of entries below: 82 × 5 = 410 points, 105 × 5 = 525. A sixth entry
  // needs it raised, or its row lies below the column that the golden is taken of.
  auto column = ui::make<ui::View>(ui::Rect{0, 20, width, rowHeight * 5});
  column->setBackgroundColor(ui::Color::white());
  look.window->rootViewController()->view()->addSubview(column);
  struct Entry {
    AppListModelPtr model;
    bool canUnInstall, isManager, showUpdateTag, black;
  };
  // Directory and Mail share the state "installed"; Mail differs in its scheme and in being a
  // manager's entry that can be uninstalled. The two button checks below index these rows by
  // position, so the order matters.
  const Entry entries[] = {
      {look.Model("Expenses", "caninstall", Value(), "1.0", "12.50"), false, false, false, false},
      {look.Model("Travel", "update", Value("travel"), "2.3.1", "40.00"), false, false, true, false},
      {look.Model("Directory", "installed", Value(), "5.0", "3.20"), false, false, false, false},
      {look.Model("Mail", "installed", Value("mail"), "7.1", "88.00"), true, true, false, false},
      {look.Model("Games", "caninstall", Value(), "0.9", "150.00"), false, false, false, true},
  };
  std::vector<std::shared_ptr<ui::ImageView>> icons;
  std::vector<std::shared_ptr<AppListCell>> rows;
  double y = 0;
  for (const Entry& e : entries) {
    auto row = AppListCell::initWithStyle(ui::TableViewCellStyle::kDefault, "AppListCell");
    // Rows are stacked by hand, without a table: in the compact layout their tops are at 0, 82,
    // 164, 246 and 328.
    row->setFrame({0, y, width, rowHeight});
    // The flags are in place before updateWithModel, so the update meets the row as configured.
    row->canUnInstall = e.canUnInstall;
    row->isManager = e.isManager;
    row->showUpdateTag = e.showUpdateTag;
    row->setIsBlackApp(e.black);
    column->addSubview(row);
    row->updateWithModel(e.model);
    row->setSelected(false, false);
    icons.push_back(row->iconImageView());
    rows.push_back(row);
    y += rowHeight;
  }
  // The golden is compared after this wait, as a row still without its icon would change the
  // picture.
  ASSERT_TRUE(look.IconsShown(icons));
  EXPECT_EQ(rows[2]->operateBtn()->operationState(), kOperationButtonStateInstalled);
  EXPECT_EQ(rows[3]->operateBtn()->operationState(), kOperationButtonStateUninstall);
  EXPECT_TRUE(look.world.expectGolden(*column, golden));
}

TEST(AppRowLook, CompactOnA667PointScreen) { RowsLook(667, 82, "app-row-compact"); }
TEST(AppRowLook, LargeOnA736PointScreen) { RowsLook(736, 105, "app-row-large"); }

void HeaderLook(platform::DeviceProfile device, double width, const std::string& golden) {
  CellLook look(device);
  auto header = CommentaryHeadCell::initWithStyle(ui::TableViewCellStyle::kDefault, "CommentaryHeadCell");
  // The width comes from the caller, not from the screen as in RowsLook: the tablet's header is
  // 704 points wide.
  header->setFrame({0, 20, width, 125});
  header->setBackgroundColor(ui::Color::white());
  look.window->rootViewController()->view()->addSubview(header);
  header->updateWithModel(look.Model("Travel Planner", "update", Value("travel"), "2.3.1", "40.00"));
  ASSERT_TRUE(look.IconsShown({header->appIconImgV()}));
  EXPECT_TRUE(look.world.expectGolden(*header, golden));
}

TEST(DetailHeaderLook, OnAPhone) { HeaderLook(platform::DeviceProfile::phone(), 375, "detail-header-phone"); }
TEST(DetailHeaderLook, OnATablet) { HeaderLook(platform::DeviceProfile::pad(), 704, "detail-header-tablet"); }

}  // namespace
}  // namespace orv::app
