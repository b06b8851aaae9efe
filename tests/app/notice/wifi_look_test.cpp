// The Wi-Fi deployment screen as a person sees it: its intro on a phone and
// a tablet, and on a phone the checking page with two steps marked and the
// success and failure pages, each brought up by the notices as the shell's
// channel posts them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/kit/support/kit_fixture.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_names.h"
#include "app/notice/wifi_view_controller.h"
#include "platform/json.h"
#include "platform/notification_center.h"
#include "support/uncut_golden.h"

namespace orv::app::wifi_look {
namespace {

using test::KitWorld;
using test::Measure;
namespace ui = platform::ui;

void Notice(KitWorld& world, const std::string& json) {
  auto info = platform::readJson(json);
  ASSERT_TRUE(info);
  platform::NotificationCenter::defaultCenter().post(kMsgCodeNotification, nullptr, *info);
  ASSERT_TRUE(world.driver.settle());
}

// A world with a main window over a plain root and the first-deployment
// screen on it.
struct ScreenWorld {
  explicit ScreenWorld(const platform::DeviceProfile& profile) : world(test::KitDevice(profile), Measure::kPainted) {
    window = ui::make<ui::Window>();
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->makeKeyAndVisible();
    EXPECT_TRUE(world.driver.settle());
    NoticeManager::sharedManager();
    Notice(
        world,
        R"({"msgCode":"deployWifiConfig","state":1,"action":"1","ssid":[{"ssid":"Corp-WLAN"},{"ssid":"Corp-Guest"}]})");
    world.driver.advance(1.5);
    EXPECT_TRUE(world.driver.settle());
    screen = std::dynamic_pointer_cast<wifiViewController>(NoticeManager::sharedManager().wifi);
  }
  ~ScreenWorld() {
    NoticeManager::sharedManager().clearWifiViewController();
    window->setHidden(true);
    world.driver.settle();
  }
  // Start pressed and the first step shown.
  void Start() {
    ASSERT_TRUE(world.driver.tap(platform::testing::Query::id("leftStartButton")));
    world.driver.advance(1.6);
    ASSERT_TRUE(world.driver.settle());
  }

  KitWorld world;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<wifiViewController> screen;
};

TEST(WifiLook, TheIntroOnEachDevice) {
  struct Case {
    const char* device;
    platform::DeviceProfile profile;
  } cases[] = {
      {"phone", platform::DeviceProfile::phone()},
      {"tablet", platform::DeviceProfile::pad()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    ScreenWorld w(c.profile);
    ASSERT_TRUE(w.screen);
    EXPECT_TRUE(orv::test::MatchesUncutScreen(std::string("wifi-intro-") + c.device));
  }
}

TEST(WifiLook, CheckingSuccessAndFailureOnAPhone) {
  {
    ScreenWorld w(platform::DeviceProfile::phone());
    ASSERT_TRUE(w.screen);
    w.Start();
    Notice(w.world, R"({"msgCode":"updateWifiConfigState","state":"applycert"})");
    w.world.driver.advance(0.2);
    ASSERT_TRUE(w.world.driver.settle());
    EXPECT_TRUE(orv::test::MatchesUncutScreen("wifi-checking-phone"));
    Notice(w.world, R"({"msgCode":"updateWifiConfigState","state":"install"})");
    Notice(w.world, R"({"msgCode":"updateWifiConfigState","result":"success"})");
    w.world.driver.advance(1.2);
    ASSERT_TRUE(w.world.driver.settle());
    EXPECT_TRUE(orv::test::MatchesUncutScreen("wifi-success-phone"));
  }
  {
    ScreenWorld w(platform::DeviceProfile::phone());
    ASSERT_TRUE(w.screen);
    w.Start();
    Notice(w.world, R"({"msgCode":"updateWifiConfigState","result":"failed"})");
    w.world.driver.advance(1.2);
    ASSERT_TRUE(w.world.driver.settle());
    EXPECT_TRUE(orv::test::MatchesUncutScreen("wifi-failure-phone"));
  }
}

}  // namespace
}  // namespace orv::app::wifi_look
