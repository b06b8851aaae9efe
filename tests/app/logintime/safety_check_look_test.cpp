// The safety-check screen's look on a phone and on a tablet: at the start,
// with four rows, and the alert of a check that could not be completed.
// No dispatcher runs here, so every request is answered as refused (ret
// "0") on a later main-queue turn; the rows before that are the replies the
// test posts under the requests' names, as the bridge delivers them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/support/kit_fixture.h"
#include "app/login/safety_check_cell.h"
#include "app/logintime/safety_check_view_controller.h"
#include "platform/json.h"
#include "platform/notification_center.h"
#include "platform/ui/window.h"

namespace orv::app {
namespace {

using test::KitWorld;
using test::Measure;

platform::DeviceProfile Landscape(platform::DeviceProfile p) {
  std::swap(p.screenWidth, p.screenHeight);
  return p;
}

// The screen on a navigation stack in a key window, its view loaded and
// its first request sent.
struct Shown {
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<SafetyCheckViewController> screen;
};

Shown Show() {
  Shown s;
  s.window = ui::make<ui::Window>();
  auto nav = std::make_shared<BaseNavigationController>(std::make_shared<ui::ViewController>());
  s.screen = std::make_shared<SafetyCheckViewController>();
  nav->pushViewController(s.screen, false);
  s.window->setRootViewController(nav);
  s.window->makeKeyAndVisible();
  s.window->layoutIfNeeded();
  return s;
}

void Deliver(const std::string& tag, const std::string& json) {
  platform::NotificationCenter::defaultCenter().post(tag, nullptr, platform::readJson(json).value());
}

std::string HeaderText(SafetyCheckViewController& screen) {
  screen.showTableView()->layoutIfNeeded();
  auto cell = std::dynamic_pointer_cast<SafetyCheckCell>(screen.showTableView()->cellForRowAtIndexPath({0, 0}));
  return cell ? cell->rightText() : "(no header)";
}

TEST(SafetyCheckLook, StartAndFourRowsOnEachDevice) {
  struct Case {
    const char* name;
    platform::DeviceProfile device;
    bool fourRows;
  } cases[] = {
      {"safety_check_start_phone", platform::DeviceProfile::phone(), false},
      {"safety_check_start_tablet", platform::DeviceProfile::pad(), false},
      {"safety_check_four_rows_phone", platform::DeviceProfile::phone(), true},
      {"safety_check_four_rows_tablet", platform::DeviceProfile::pad(), true},
      {"safety_check_four_rows_tablet_landscape", Landscape(platform::DeviceProfile::pad()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitWorld world(test::KitDevice(c.device), Measure::kPainted);
    Shown s = Show();
    if (c.fourRows) {
      Deliver("mdm/mdm_checkMdmConfig", R"({"ret":"1","outputdata":{"state":0}})");
      Deliver("mdm/mdm_enable", R"({"ret":"1"})");
      Deliver("mdm/mdm_checkEscape", R"({"ret":"1","outputdata":{"state":0}})");
    }
    const unsigned long shown = c.fourRows ? 4 : 1;
    EXPECT_EQ(s.screen->model().checkIndex, shown);
    EXPECT_EQ(s.screen->showTableView()->numberOfRowsInSection(0), static_cast<long>(shown) + 1);
    EXPECT_EQ(HeaderText(*s.screen), "Item " + std::to_string(shown) + " ...");
    EXPECT_TRUE(world.expectGolden(*s.window, c.name));
    // The refused answers then end the chain at its alert.
    world.rt.main().runUntilIdle();
    EXPECT_TRUE(BaseAlertViewCenter::defaultCenter().currentAlert() != nullptr);
    s.window->setHidden(true);
    world.driver.settle();
  }
}

TEST(SafetyCheckLook, ARefusedCheckShowsTheNotCompletedAlert) {
  KitWorld world(test::KitDevice(platform::DeviceProfile::phone()), Measure::kPainted);
  Shown s = Show();
  world.rt.main().runUntilIdle();
  auto alert = BaseAlertViewCenter::defaultCenter().currentAlert();
  ASSERT_TRUE(alert != nullptr);
  ASSERT_TRUE(BaseAlertViewCenter::defaultCenter().alertWindow() != nullptr);
  EXPECT_TRUE(world.driver.find(platform::testing::Query::text("The security check could not be completed.")));
  EXPECT_TRUE(world.expectGolden(*BaseAlertViewCenter::defaultCenter().alertWindow(), "safety_check_not_completed_phone"));
  s.window->setHidden(true);
  world.driver.settle();
}

TEST(SafetyCheckLook, AChineseHeaderCountsInItsOwnWords) {
  KitWorld world(test::KitDevice(platform::DeviceProfile::phone()), Measure::kFixed);
  const std::string strings = world.rt.root() + "/bundle/en.lproj/Localizable.strings";
  std::ifstream in(strings, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::string line = "\"MDM_FOURCHECK\" = \"Four checks\";";
  const auto at = text.find(line);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, line.size(), "\"MDM_FOURCHECK\" = \"共四项检查\";");
  std::ofstream(strings, std::ios::binary) << text;
  Shown s = Show();
  EXPECT_EQ(HeaderText(*s.screen), "正在检查第1项");
  world.rt.main().runUntilIdle();
  s.window->setHidden(true);
  world.driver.settle();
}

}  // namespace
}  // namespace orv::app
