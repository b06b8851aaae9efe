// The registration form's look on a phone and on a tablet: with the
// organisation and asset-group rows filled from the registration defaults,
// and with the asset-group picker open. No request is sent: the defaults'
// organisation is the default one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/kit/base_navigation_controller.h"
#include "app/kit/support/kit_fixture.h"
#include "app/login/login_manager.h"
#include "app/logintime/device_input_view_controller.h"
#include "platform/json.h"
#include "platform/ui/window.h"

namespace orv::app {
namespace {

using test::KitWorld;
using test::Measure;

TEST(DeviceInputLook, FilledRowsAndTheOpenGroupPicker) {
  struct Case {
    const char* name;
    platform::DeviceProfile device;
  } cases[] = {
      {"device_input_phone", platform::DeviceProfile::phone()},
      {"device_input_tablet", platform::DeviceProfile::pad()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared first in the loop body, so it is destroyed last, after the window, the navigation
    // controller and the screen of the same pass.
    KitWorld world(test::KitDevice(c.device), Measure::kPainted);
    LoginManager& m = LoginManager::shareManage();
    // The login manager is one shared object, so what a pass writes outlives that pass. Each pass
    // therefore sets all three values again, and does so before the screen that reads them is
    // created.
    m.setOrgGroup(platform::readJson(R"([{"text":"Sales","value":"0"},{"text":"Branch","value":"12"}])").value());
    m.setAssetcodeEn(std::string("0"));
    // Group value "31" is what makes the asset-group row appear; the checks below need
    // groupSelectV to exist.
    m.setRegisterInfoFromBind(platform::readJson(R"({"assetType":"1","assetNumber":"","assetEmailAddress":"",
        "orgGroup":{"text":"Sales","value":"0"},"assetGroup":{"text":"Phones","value":"31"}})")
                                  .value());
    auto window = ui::make<ui::Window>();
    auto nav = std::make_shared<BaseNavigationController>(std::make_shared<ui::ViewController>());
    auto screen = std::make_shared<DeviceInputViewController>();
    nav->pushViewController(screen, false);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    ASSERT_TRUE(world.driver.settle());
    ASSERT_TRUE(screen->groupSelectV() != nullptr);
    EXPECT_EQ(screen->departSelectV()->valueLabel()->text(), "Sales");
    EXPECT_EQ(screen->groupSelectV()->valueLabel()->text(), "Phones");
    EXPECT_TRUE(screen->agreeBtn()->isEnabled());
    EXPECT_TRUE(world.expectGolden(*window, std::string(c.name) + "_rows"));

    // With no request sent, the test fills the picker itself. The two lists pair by index:
    // "Phones" goes with "31".
    screen->model().groupPickerData = DeviceInputModel::Texts{"Phones", "Pads", "Laptops"};
    screen->model().groupPickerValues = DeviceInputModel::Texts{"31", "32", "33"};
    // Row 1 of section 0 is the group row while the organisation picker is closed; with that
    // picker open it would be row 2.
    ASSERT_TRUE(world.driver.selectRow(platform::testing::Query::id("DeviceInputViewController.showTableView"), 0, 1));
    ASSERT_TRUE(world.driver.settle());
    ASSERT_TRUE(screen->model().showGroupPicker);
    // Opening the picker must leave the value from the defaults as it was.
    EXPECT_EQ(screen->model().assetValue, "31");
    EXPECT_TRUE(world.expectGolden(*window, std::string(c.name) + "_picker"));
    // Hidden and settled while the screen is still alive, before the next device starts.
    window->setHidden(true);
    world.driver.settle();
  }
}

}  // namespace
}  // namespace orv::app
