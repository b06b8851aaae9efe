// The alerts of the location question, the forced application list and the
// gateway's device logout as a person sees them on a phone and a tablet,
// each brought up by its notice as the shell's channel posts it.
#include <gtest/gtest.h>

#include <fstream>

#include <string>

#include "app/kit/base_alert_view.h"
#include "app/kit/support/kit_fixture.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_names.h"
#include "platform/bundle.h"
#include "platform/json.h"
#include "platform/notification_center.h"
#include "support/uncut_golden.h"

namespace orv::app::reaction_look {
namespace {

using test::KitWorld;
using test::Measure;

std::string L(const std::string& key) { return platform::Bundle::main().localizedString(key); }

TEST(ReactionLook, TheLocationQuestionTheForcedListAndTheLogoutAlertOnEachDevice) {
  struct Device {
    const char* name;
    platform::DeviceProfile profile;
  } devices[] = {
      {"phone", platform::DeviceProfile::phone()},
      {"tablet", platform::DeviceProfile::pad()},
  };
  struct Shot {
    const char* golden;
    const char* notice;
    const char* message;  // the key its text starts from
  } shots[] = {
      {"location-question", R"({"msgCode":"location","state":"1","mode":"0"})",
       "PRIVACY_MESSAGE_ALLOW_REPORTING_LOCATION"},
      {"forced-applist-alert", R"({"msgCode":"riskapp","state":"2","items":[]})", "MDM_NOTUNINSTALL_MUST"},
      {"logout-alert", R"({"msgCode":"LogoutDevice"})", "MESSAGE_ERASE_DATA"},
  };
  for (const Device& d : devices) {
    for (const Shot& s : shots) {
      SCOPED_TRACE(std::string(s.golden) + " " + d.name);
      // A world per picture: each alert is left up, untapped, when its
      // world ends.
      KitWorld world(test::KitDevice(d.profile), Measure::kPainted);
      // The app's name, as the app's Info.plist gives it.
      std::ofstream(world.rt.root() + "/bundle/Info.plist")
          << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleDisplayName</key><string>Orvanta</string></dict></plist>\n";
      NoticeManager::sharedManager();
      auto info = platform::readJson(s.notice);
      ASSERT_TRUE(info);
      platform::NotificationCenter::defaultCenter().post(kMsgCodeNotification, nullptr, *info);
      ASSERT_TRUE(world.driver.settle());
      auto alert = BaseAlertViewCenter::defaultCenter().currentAlert();
      ASSERT_TRUE(alert);
      ASSERT_TRUE(alert->message());
      // The text with its argument (the location question's application name).
      std::string text = L(s.message);
      if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, "Orvanta");
      EXPECT_EQ(*alert->message(), text);
      EXPECT_TRUE(orv::test::MatchesUncutScreen(std::string(s.golden) + "-" + d.name));
    }
  }
}

}  // namespace
}  // namespace orv::app::reaction_look
