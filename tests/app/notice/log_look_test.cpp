// The log-sending options sheet as a person sees it on a phone and a
// tablet: the diagnosis title, the mail and "more" icons with their labels
// on the white strip, and the cancel button.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/kit/base_action_sheet.h"
#include "app/kit/support/kit_fixture.h"
#include "app/notice/notice_manager.h"
#include "platform/ui/window.h"
#include "support/uncut_golden.h"

namespace orv::app::log_look {
namespace {

using test::KitWorld;
using test::Measure;

TEST(LogLook, TheOptionsSheetOnEachDevice) {
  struct Device {
    const char* name;
    platform::DeviceProfile profile;
  } devices[] = {
      {"phone", platform::DeviceProfile::phone()},
      {"tablet", platform::DeviceProfile::pad()},
  };
  for (const Device& d : devices) {
    SCOPED_TRACE(d.name);
    KitWorld world(test::KitDevice(d.profile), Measure::kPainted);
    auto window = platform::ui::make<platform::ui::Window>();
    auto root = std::make_shared<platform::ui::ViewController>();
    root->view()->setBackgroundColor(platform::ui::Color::white());
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    NoticeManager::sharedManager().sendLogByAddressInfo(platform::Value());
    ASSERT_TRUE(world.driver.settle());
    auto sheet = world.driver.find(platform::testing::Query::kind<BaseActionSheet>());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(world.driver.find(platform::testing::Query::tag(54321)));
    EXPECT_TRUE(world.driver.find(platform::testing::Query::tag(12345)));
    EXPECT_TRUE(orv::test::MatchesUncutScreen(std::string("log-options-") + d.name));
    std::static_pointer_cast<BaseActionSheet>(sheet)->dismissActionSheet();
    ASSERT_TRUE(world.driver.settle());
    window->setHidden(true);
  }
}

}  // namespace
}  // namespace orv::app::log_look
