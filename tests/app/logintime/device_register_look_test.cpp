// The registration agreement's look on a phone and on a tablet: with the
// default text and with a long text from the gateway, and the disagree
// confirmation over it on a phone.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/support/kit_fixture.h"
#include "app/logintime/device_register_view_controller.h"
#include "platform/bundle.h"
#include "platform/testing/driver.h"
#include "platform/ui/window.h"

namespace orv::app {
namespace {

using test::KitWorld;
using test::Measure;

// Builds a title and twelve numbered paragraphs, each closed by a blank line. The test compares
// the whole string with the text view's text, so the line breaks at its end count as well.
std::string LongGatewayText() {
  std::string text = "Terms of device registration\n\n";
  for (int i = 1; i <= 12; ++i) {
    text += std::to_string(i) +
            ". The enterprise manages the workspace on this device and may apply its security policy, report the "
            "device's compliance and remove the workspace's data when the device is lost or leaves the company.\n\n";
  }
  return text;
}

TEST(DeviceRegisterLook, DefaultAndGatewayTextsAndTheDisagreeConfirmation) {
  struct Case {
    const char* name;
    platform::DeviceProfile device;
    // Both an absent value and an empty string select the bundled agreement text. The default
    // phone case passes nullopt and the default tablet case an empty string, so each form is
    // covered once.
    std::optional<std::string> content;
    bool confirmation;
  } cases[] = {
      {"device_register_default_phone", platform::DeviceProfile::phone(), std::nullopt, true},
      {"device_register_default_tablet", platform::DeviceProfile::pad(), std::string(), false},
      {"device_register_long_phone", platform::DeviceProfile::phone(), LongGatewayText(), false},
      {"device_register_long_tablet", platform::DeviceProfile::pad(), LongGatewayText(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitWorld world(test::KitDevice(c.device), Measure::kPainted);
    auto window = ui::make<ui::Window>();
    // A plain controller takes the root place, so the agreement is shown as a pushed screen, the
    // second one on the stack.
    auto nav = std::make_shared<BaseNavigationController>(std::make_shared<ui::ViewController>());
    auto screen = std::make_shared<DeviceRegisterViewController>();
    // The text is handed over before the push, so it is already there when the window first shows
    // the screen.
    screen->setContent(c.content);
    nav->pushViewController(screen, false);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    ASSERT_TRUE(world.driver.settle());
    // Repeats the choice between the gateway's text and the bundled one, so that a single
    // comparison serves all four cases.
    const std::string expected = c.content && !c.content->empty()
                                     ? *c.content
                                     : platform::Bundle::main().localizedString("MDM_REGISTRATION_AGREEMENT");
    EXPECT_EQ(screen->textView()->text(), expected);
    // Read from the first line: nothing scrolled above the text view's top.
    EXPECT_EQ(screen->textView()->contentOffset().y, 0);
    EXPECT_EQ(screen->bottomView()->leftBtn()->titleForState(ui::kStateNormal),
              std::optional<std::string>(platform::Bundle::main().localizedString("MDM_DISAGREE")));
    EXPECT_TRUE(world.expectGolden(*window, c.name));
    if (c.confirmation) {
      // The button is found by its identifier, not by its title, which comes from the localized
      // strings.
      ASSERT_TRUE(world.driver.tap(platform::testing::Query::id("DeviceRegisterViewController.disagreeBtn")));
      world.driver.advance(1);
      // This must hold before the next line goes on to the alert's own window. The confirmation is
      // compared from there and not from the screen's window.
      ASSERT_TRUE(BaseAlertViewCenter::defaultCenter().currentAlert() != nullptr);
      EXPECT_TRUE(world.expectGolden(*BaseAlertViewCenter::defaultCenter().alertWindow(), std::string(c.name) + "_disagree"));
    }
    // Hides the window and lets the driver finish while this case's world still exists, as the
    // next case builds a new one with another device.
    window->setHidden(true);
    world.driver.settle();
  }
}

}  // namespace
}  // namespace orv::app
