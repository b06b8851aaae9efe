// The notice manager's two alerts as a person sees them on the screen of a
// phone and of a tablet: the notice alert (a hint title, the notice's text, one confirm
// button) and the crash-upload consent, whose long text is left-aligned.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/base_alert_view.h"
#include "app/kit/support/kit_fixture.h"
#include "app/notice/notice_manager.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "platform/bundle.h"
#include "support/uncut_golden.h"

namespace orv::app {
namespace {

using test::KitWorld;
using test::Measure;

std::string L(const std::string& key) { return platform::Bundle::main().localizedString(key); }

// The shell's configuration from a folder of the runtime, asking for the
// consent; gone with the scope.
class AskingConfig {
 public:
  explicit AskingConfig(const std::string& dir) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/config.plist", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>shouldUpLoadCrashLog</key><integer>1</integer></dict></plist>\n";
    std::filesystem::copy_file(std::string(ORV_SOURCE_DIR) + "/resources/app/colors.config", dir + "/colors.config",
                               std::filesystem::copy_options::overwrite_existing);
    config_ = std::make_unique<shell::Config>(dir);
    shell::IOSSupport::useConfig(config_.get());
  }
  ~AskingConfig() { shell::IOSSupport::useConfig(nullptr); }
  AskingConfig(const AskingConfig&) = delete;
  AskingConfig& operator=(const AskingConfig&) = delete;

 private:
  std::unique_ptr<shell::Config> config_;
};

TEST(NoticeLook, TheNoticeAlertAndTheConsentOnEachDevice) {
  struct Case {
    const char* device;
    platform::DeviceProfile profile;
  } cases[] = {
      {"phone", platform::DeviceProfile::phone()},
      {"tablet", platform::DeviceProfile::pad()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    KitWorld world(test::KitDevice(c.profile), Measure::kPainted);
    AskingConfig config(world.rt.root() + "/config");
    auto& manager = NoticeManager::sharedManager();
    auto& alerts = BaseAlertViewCenter::defaultCenter();

    // A location hint without an id: its button acknowledges nothing.
    bool answered = false;
    manager.showAlertWithTitle(L("PRIVACY_MESSAGE_BEYOND_RANG_OF_POSITION_HINT"), std::nullopt,
                               [&answered] { answered = true; });
    ASSERT_TRUE(world.driver.settle());
    auto notice = alerts.currentAlert();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(orv::test::MatchesUncutScreen(std::string("notice-alert-") + c.device));
    ASSERT_TRUE(world.driver.tap(platform::testing::Query::id("BaseAlertView.button[0]").within(notice->view())));
    ASSERT_TRUE(world.driver.settle());
    EXPECT_TRUE(answered);

    manager.enterTheWorkSpaceToFlipFrame();
    ASSERT_TRUE(world.driver.settle());
    auto consent = alerts.currentAlert();
    ASSERT_TRUE(consent);
    EXPECT_EQ(consent->alertTitle(), L("LOG_ISSUE_TITLE"));
    EXPECT_TRUE(orv::test::MatchesUncutScreen(std::string("consent-alert-") + c.device));
    ASSERT_TRUE(world.driver.tap(platform::testing::Query::id("BaseAlertView.button[0]").within(consent->view())));
    ASSERT_TRUE(world.driver.settle());
    EXPECT_FALSE(alerts.currentAlert());
  }
}

}  // namespace
}  // namespace orv::app
