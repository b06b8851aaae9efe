// The compliance prompts through the real engine queue: each (notice,
// state) shows its alert, and each button acknowledges (the next queued
// notice comes), quits (the queue discarded, the login screen up) or does
// nothing; the Wi-Fi files go with the forbidding states.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/pricacy_setting.h"
#include "app/login/support/alerts.h"
#include "app/notice/notice_names.h"
#include "app/shell/ports.h"
#include "mdm/wifi/wifi.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/runtime.h"
#include "platform/url_opener.h"
#include "security/fsm/fsm.h"
#include "support/notice_world.h"
#include "workbench/shell/shell.h"

namespace orv::app::notice_test {
namespace {

// Waits at the head of the queue behind the prompt; no reaction shows it.

class Compliance : public NoticeWorld {
 protected:
  // A fatal assertion in the base SetUp returns only from that function, hence the check before
  // going on. The return-to-login posts are collected in posts_, which the quit cases wait on.
  void SetUp() override {
    NoticeWorld::SetUp();
    if (HasFatalFailure()) return;
    Hear(kDidReturnToLoginNotification);
  }
  // Counts any presented controller as the login screen; it does not look at its type.
  bool LoginUp() const { return window_->rootViewController()->presentedViewController() != nullptr; }
  // Back to a workspace without login screen or queued notices.
  void Reset() {
    // The order matters. The queue is emptied first, then the outstanding replies are awaited and
    // the clock moved on, so that a login screen still on its way is up before LoginUp() is asked
    // and can be dismissed. The deliveries in ui_ are not cleared here, which is why the table
    // test counts from `before`.
    MDM_API_ClearMsgCodeQueue();
    ASSERT_TRUE(orv::test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; }));
    driver_->advance(1);
    ASSERT_TRUE(driver_->settle());
    if (LoginUp()) window_->rootViewController()->dismissViewControllerAnimated(false);
    ASSERT_TRUE(driver_->settle());
    // Both records would mislead the next case: an old post would satisfy its wait for the return
    // to login, and an old store call could pass for its violation badge.
    posts_.clear();
    shell::ports::appStore()->recorder().clear();
  }
  static bool WifiFilesPresent() {
    const std::string path = std::string(VOS_GetStandDirectory()) + MDM_SECFILE_WIFI;
    return kvy_access(path.c_str(), 0) == 0;
  }
};

// Each row runs the full path: the notice and a follower are queued, the alert is compared, one
// button is pressed, and the follower's fate tells the outcomes apart.
TEST_F(Compliance, EachStateShowsItsPromptAndEachButtonItsOutcome) {
    // kAckQuit: acknowledged, then quit; the follower may come before the
  // queue is discarded.
  enum Outcome { kAck, kQuit, kAckQuit, kNothing };
  // The message is already resolved text, because one of them is composed, while the buttons are
  // still keys. With no buttons, message and press go unused.
  struct Case {
    const char* notice;
    std::string message;
    std::vector<std::string> buttons;  // keys; empty: no alert
    int press;
    Outcome outcome;
  };
  // Prompts with two buttons appear twice, once per button: press 1 continues and acknowledges,
  // press 0 quits. The system version text is put together around the notice's content, here first
  // part + "7.0" + second part. The last row is the only one that acknowledges and then quits.
  const std::vector<Case> cases = {
      {R"({"msgCode":"sim","state":"1"})", L("MDM_SIMCARD_CHANGED"), {"COMMON_QUIT", "COMMON_CONTINUE"}, 1, kAck},
      {R"({"msgCode":"sim","state":"1"})", L("MDM_SIMCARD_CHANGED"), {"COMMON_QUIT", "COMMON_CONTINUE"}, 0, kQuit},
      {R"({"msgCode":"sim","state":"0"})", L("MDM_SIMCARD_CHANGED"), {"COMMON_QUIT", "COMMON_CONTINUE"}, 1, kAck},
      {R"({"msgCode":"sim","state":"2"})", L("MDM_SIM_CHANGEED"), {"COMMON_QUIT"}, 0, kQuit},
      {R"({"msgCode":"sim","state":"10"})", L("MDM_SIM_CLEAR_DATA"), {"COMMON_QUIT"}, 0, kQuit},
      {R"({"msgCode":"sim","state":"3"})", "", {}, 0, kNothing},
      {R"({"msgCode":"break","state":"0"})", L("MDM_ALREADYPRISONBREAK_HINT"), {"COMMON_QUIT", "COMMON_CONTINUE"}, 1,
       kAck},
      {R"({"msgCode":"break","state":"1"})", L("MDM_ALREADYPRISONBREAK_HINT"), {"COMMON_QUIT", "COMMON_CONTINUE"}, 0,
       kQuit},
      {R"({"msgCode":"break","state":"2"})", L("MDM_ALREADYPRISONBREAK_NOTUSEORVANTA"), {"COMMON_QUIT"}, 0, kQuit},
      {R"({"msgCode":"break","state":"10"})", L("MDM_ALREADYPRISONBREAK_CLEAR_DATA"), {"COMMON_QUIT"}, 0, kQuit},
      {R"({"msgCode":"break","state":"5"})", "", {}, 0, kNothing},
      {R"({"msgCode":"CheckOSVer","state":"1","content":"7.0"})",
       L("MDM_SYSTEM_VERSION_NOT_BELOW1") + "7.0" + L("MDM_SYSTEM_VERSION_NOT_BELOW2"), {"COMMON_QUIT"}, 0, kQuit},
      {R"({"msgCode":"CheckOSVer","state":"2","content":"7.0"})", "", {}, 0, kNothing},
      {R"({"msgCode":"ImportMdmPolicy","state":"3"})", L("MDM_GETPOLICY_ERR"), {"COMMON_CONFIRM"}, 0, kQuit},
      {R"({"msgCode":"ImportMdmPolicy","state":"1"})", "", {}, 0, kNothing},
      {R"({"msgCode":"InstallMdmConfig","state":"1","type":"offline"})", L("CONFIG_FILE_NOTEXIST"),
       {"COMMON_CONFIRM"}, 0, kAckQuit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.notice) + " press " + std::to_string(c.press));
    // Earlier rows leave their deliveries in the record, so this row's notice is number before + 1
    // and its follower would be before + 2.
    const size_t before = ui_->received().size();
    Queue(c.notice);
    Queue(kRiskAppFollower);
    ASSERT_TRUE(ReceivedCount(before + 1));
    ASSERT_TRUE(driver_->settle());
    auto alert = login_test::ShownAlert();
    if (c.buttons.empty()) {
      EXPECT_FALSE(alert);
      // The notice and its follower. Without an alert there is no button to acknowledge with, so
      // the head of the queue does not move.
      EXPECT_EQ(Queued(), 2) << "left outstanding";
      Reset();
      continue;
    }
    ASSERT_TRUE(alert);
    bool badge = false;
    // Scans the store calls recorded since the last Reset(). The badge check is expected for the
    // offline configuration notice alone, and it must have been made before the button is pressed.
    for (const auto& call : shell::ports::appStore()->recorder().calls()) badge |= call.text == "checkViolationInfoHitMsg";
    EXPECT_EQ(badge, std::string(c.notice).find("offline") != std::string::npos) << "the violation badge first";
    EXPECT_FALSE(alert->alertTitle());
    EXPECT_EQ(alert->message(), c.message);
    std::vector<std::string> titles;
    for (const auto& key : c.buttons) titles.push_back(L(key));
    EXPECT_EQ(alert->buttonTitles(), titles);
    ASSERT_TRUE(login_test::PressAlert(*driver_, c.press));
    if (c.outcome == kAck) {
      ASSERT_TRUE(ReceivedCount(before + 2)) << "the follower comes";
      EXPECT_EQ(ui_->received().back().userInfo["msgCode"].asString(), "riskapp");
      EXPECT_FALSE(LoginUp());
    } else {
      // The screen and the post are awaited together, since either may come first.
      ASSERT_TRUE(Until([&] { return LoginUp() && !posts_.empty(); }));
      EXPECT_EQ(Queued(), 0);
      // Only a plain quit guarantees that the follower was never delivered. After an
      // acknowledgement it may have slipped through before the queue was emptied.
      if (c.outcome == kQuit) {
        EXPECT_EQ(ui_->received().size(), before + 1) << "the follower discarded";
      }
    }
    Reset();
  }
}

TEST_F(Compliance, TheForbiddingWifiStatesDeleteTheWifiFiles) {
  for (const char* notice : {R"({"msgCode":"sim","state":"8"})", R"({"msgCode":"break","state":"8"})"}) {
    SCOPED_TRACE(notice);
    // Written anew in each round, because the previous round ended with the file deleted.
    ASSERT_EQ(MDM_WriteSecurityFile(MDM_SECFILE_WIFI, "profile"), 0u);
    Queue(notice);
    ASSERT_TRUE(orv::test::UiObserver::PumpUntil([] { return login_test::ShownAlert() != nullptr; }));
    EXPECT_TRUE(WifiFilesPresent()) << "kept while the alert shows";
    ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
    // Checked straight after the press and before the wait for the login screen: the deletion
    // belongs to the button's own action, not to the return to login.
    EXPECT_FALSE(WifiFilesPresent());
    ASSERT_TRUE(Until([&] { return LoginUp(); }));
    Reset();
  }
}

TEST_F(Compliance, TheProfilePromptDownloadsOrEndsTheProcess) {
  int exited = -1;
  // Captures the local by reference and stays set for both halves of the test, so it is removed at
  // the end, before `exited` goes away.
  rt_.runtime().setExitTrap([&](int status) { exited = status; });
  Queue(R"({"msgCode":"InstallMdmConfig","state":"1","type":"wifi"})");
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([] { return login_test::ShownAlert() != nullptr; }));
  EXPECT_EQ(login_test::ShownAlert()->message(), L("MDM_INSTALLCONFIGURATION"));
  ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
  // Checked directly after the press, with no waiting for the engine in between: here the button
  // itself ends the process, with status 0.
  EXPECT_EQ(exited, 0);
  EXPECT_FALSE(LoginUp()) << "no return to the login screen";
  Reset();

  // The same prompt without a type. Its second button offers the download, and choosing it records
  // the state "1" in the privacy settings.
  Queue(R"({"msgCode":"InstallMdmConfig","state":"1"})");
  Queue(kRiskAppFollower);
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([] { return login_test::ShownAlert() != nullptr; }));
  EXPECT_EQ(login_test::ShownAlert()->buttonTitles(), (std::vector<std::string>{L("COMMON_QUIT"), L("COMMON_DOWNLOAD")}));
  ASSERT_TRUE(login_test::PressAlert(*driver_, 1));
  EXPECT_EQ(pricacySetting::sharePricacySetting().dowloadMdmState(), "1");
  // Waits for the replies first; an acknowledgement still under way would otherwise be missed by
  // the count below.
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([] { return orv::test::UiObserver::RequestsAnswered(); }));
  EXPECT_EQ(Queued(), 2) << "left outstanding while the profile installs";
  rt_.runtime().setExitTrap(nullptr);
}

TEST_F(Compliance, TheProfilePromptIsSkippedDuringAnotherApplicationsSafetyCheck) {
  // Set before the notice is queued, as the prompt reads it on delivery. The same notice without
  // this flag shows the download alert in the test above.
  shell::ports::loginFlow()->setThirdPartyCheck(true);
  Queue(R"({"msgCode":"InstallMdmConfig","state":"1"})");
  // The delivery is awaited first, so that the missing alert means the prompt was skipped and not
  // that the notice had yet to come.
  ASSERT_TRUE(ReceivedCount(1));
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(login_test::ShownAlert());
  EXPECT_EQ(Queued(), 1) << "left outstanding";
}

// On a device of its own: the model name and system version the prompts
// read are the platform's.
platform::DeviceProfile DeviceWith(const std::string& model, const std::string& systemVersion) {
  platform::DeviceProfile profile;
  // Both names are set alike, so the result does not depend on which of them a prompt reads.
  profile.model = profile.localizedModel = model;
  profile.systemVersion = systemVersion;
  return profile;
}

class OnSimulator : public NoticeWorld {
 protected:
  // The device is fixed when the world is constructed, so a test that needs another model or
  // system version needs a fixture of its own.
  OnSimulator() : NoticeWorld(DeviceWith("Phone Simulator", "8.1")) {}
};

TEST_F(OnSimulator, TheProfilePromptIsAcknowledgedWithoutAnAlert) {
  Queue(R"({"msgCode":"InstallMdmConfig","state":"1"})");
  Queue(kRiskAppFollower);
  ASSERT_TRUE(ReceivedCount(2)) << "acknowledged: the follower comes";
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Received(), (std::vector<std::string>{"InstallMdmConfig", "riskapp"}));
  EXPECT_FALSE(login_test::ShownAlert());
  // What remains is the follower: the profile notice was acknowledged and left the queue.
  EXPECT_EQ(Queued(), 1);
}

// A system version and the settings address that the prompt is expected to open on it.
struct SystemCase {
  const char* systemVersion;
  const char* settingsUrl;
};

class LocationPrompt : public NoticeWorld, public ::testing::WithParamInterface<SystemCase> {
 protected:
  // gtest sets the parameter before it constructs the fixture, so GetParam() can already be used
  // here to choose the device.
  LocationPrompt() : NoticeWorld(DeviceWith("Phone", GetParam().systemVersion)) {}
  // The location prompt, shown again by a post of its notice.
  ::testing::AssertionResult Shown() {
    // A missing alert and a wrong message give different failures. The message is optional, hence
    // the fallback text.
    auto alert = login_test::ShownAlert();
    if (!alert) return ::testing::AssertionFailure() << "no alert";
    if (alert->message() != L("MDM_GPS_HAS_OPEN")) return ::testing::AssertionFailure() << alert->message().value_or("(no message)");
    return ::testing::AssertionSuccess();
  }
};

// The prompt is raised once through the queue and then by direct posts, because its notice is
// never acknowledged and the queue would not deliver it again.
TEST_P(LocationPrompt, TheSettingsButtonOpensWhatTheSystemCanOpenAndNothingIsAcknowledged) {
  auto& opener = platform::UrlOpener::shared();
  Queue(R"({"msgCode":"gpscheck","state":"1"})");
  Queue(kRiskAppFollower);
  ASSERT_TRUE(ReceivedCount(1));
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(Shown());
  auto alert = login_test::ShownAlert();
  EXPECT_FALSE(alert->alertTitle());
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{L("COMMON_SETTING"), L("COMMON_CANCEL")}));
  ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
  // Compares the whole list, so exactly one address has been opened. The later checks rely on the
  // size staying at 1.
  EXPECT_EQ(opener.openedURLs(), std::vector<std::string>{GetParam().settingsUrl});

  // Cancel opens nothing.
  Post(R"({"msgCode":"gpscheck","id":"99","state":"1"})");
  ASSERT_TRUE(Shown());
  ASSERT_TRUE(login_test::PressAlert(*driver_, 1));
  EXPECT_EQ(opener.openedURLs().size(), 1u);

  // A system that cannot open the page: not opened.
  opener.setSystemSchemes({"http", "https"});
  Post(R"({"msgCode":"gpscheck","id":"99","state":"1"})");
  ASSERT_TRUE(Shown());
  ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
  EXPECT_EQ(opener.openedURLs().size(), 1u);

  // A state the prompt does not know shows nothing.
  Post(R"({"msgCode":"gpscheck","id":"99","state":"2"})");
  EXPECT_FALSE(login_test::ShownAlert());

  // The notice stays at the head of the queue: the follower never came and
  // no return to the login screen was asked.
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([] { return orv::test::UiObserver::RequestsAnswered(); }));
  // Gives a delayed return to the login screen time to happen before its absence is checked.
  driver_->advance(1);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Queued(), 2);
  // Kept in a variable so that both iterators given to std::count come from the same container.
  const auto received = Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), "riskapp"), 0);
  EXPECT_FALSE(window_->rootViewController()->presentedViewController());
}

// The instance name comes from the first character of the version, "7.1" giving Seven and anything
// else Eight, since gtest names may not contain a dot. A further system would need a name of its
// own, as the names must be unique.
INSTANTIATE_TEST_SUITE_P(Systems, LocationPrompt,
                         ::testing::Values(SystemCase{"7.1", "prefs:root=LOCATION_SERVICES"},
                                           SystemCase{"8.1", "app-settings:"}),
                         [](const auto& info) { return info.param.systemVersion[0] == '7' ? "Seven" : "Eight"; });

}  // namespace
}  // namespace orv::app::notice_test
