// The location and SSID notices through the engine's queue: the consent
// asked, stored and reported to the engine (its stored answer read back),
// the geo-fence alerts ending on the login screen or letting the user stay,
// and the SSID alert.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/user_defaults.h"
#include "support/notice_flow.h"
#include "workbench/context/config.h"
#include "workbench/policy/policy.h"

namespace orv::app::notice_test::location_notices {
namespace {

// Sends location and ssid notices into the app and checks the alert, the stored consent, the state
// reported to the engine, and whether the queue moves on. Most cases queue a second notice behind
// the first: its arrival shows that the first was acknowledged, its absence that the first is
// still outstanding or the queue was dropped. The engine's state is shared and may be reported
// late, so a test first overwrites it with a marker and then polls until the marker is gone. Cases
// in one test share the fixture, so each ends with Reset.
constexpr const char* kConsentKey = "PostLocationEnWithUser";
// Shows nothing: stays at the head of the queue until acknowledged.
constexpr std::uint32_t kUnreported = 7;

// The value is copied out while the engine's policy mutex is held, so callers get a snapshot and
// can poll without keeping the lock.
std::uint32_t EngineLocationState() {
  std::lock_guard lk(g_mtMavlenPolicyParse);
  return g_stMavlenPolicyCfgSave.ulLocationState;
}
// The marker 7 differs from both reports the cases expect, 0 and 1. Any other value read later
// therefore comes from a new report and not from the case before.
void ForgetEngineLocationState() {
  std::lock_guard lk(g_mtMavlenPolicyParse);
  g_stMavlenPolicyCfgSave.ulLocationState = kUnreported;
}

class LocationNotices : public NoticeFlow {
 protected:
  static platform::UserDefaults& Defaults() { return platform::UserDefaults::standard(); }
  // The notice and a follower queued; the notice has reached the screens.
  void QueueWithFollower(const std::string& notice) {
    // Counted before queueing, so the wait below is for this notice and not for one received
    // earlier in the same test.
    const size_t before = ui_->received().size();
    Queue(notice);
    Queue(kRiskAppFollower);
    ASSERT_TRUE(ReceivedCount(before + 1));
    ASSERT_TRUE(driver_->settle());
  }
  // Looks at the newest message alone. A follower from an earlier case no longer counts once the
  // next notice has been received, and the empty check keeps back() off an empty list.
  bool FollowerCame() const {
    return !ui_->received().empty() && ui_->received().back().userInfo["msgCode"].asString() == "riskapp";
  }
};

TEST_F(LocationNotices, TheConsentIsReportedFromTheStoredAnswerOrAsked) {
  // The expected text is built from the localized string, with its %@ replaced by the bundle's
  // display name, or by nothing when that entry is not a string. The string must contain %@,
  // because replace throws when find returns npos.
  const std::string question = [] {
    std::string text = L("PRIVACY_MESSAGE_ALLOW_REPORTING_LOCATION");
    const platform::Value name_ = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleDisplayName");
    const std::string name = name_.type() == platform::Value::Type::kString ? name_.asString() : "";
    return text.replace(text.find("%@"), 2, name);
  }();
  struct Case {
    const char* name;
    std::int64_t stored;  // -1: nothing stored
    const char* mode;
    bool asks;
    int press;             // when asked
    std::uint32_t report;  // at the engine
    std::int64_t storedAfter;
  };
  // Stored 2 stands for agreed and 1 for refused, reported as 1 and 0. A stored 1 with mode "0" is
  // reported as 0 without a question. The same 1 with mode "1" asks again, and pressing button 0
  // turns it into stored 2 and report 1.
  const std::vector<Case> cases = {
      {"agreed before", 2, "0", false, 0, 1, 2},
      {"refused before", 1, "0", false, 0, 0, 1},
      {"refused before, asked again", 1, "1", true, 0, 1, 2},
      {"never asked, agrees", -1, "0", true, 0, 1, 2},
      {"never asked, refuses", -1, "0", true, 1, 0, 1},
      {"reset, refuses", 0, "1", true, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A negative entry removes the key altogether, which keeps "never asked" apart from the
    // "reset" case, where a real 0 is stored.
    if (c.stored < 0) {
      Defaults().removeObjectForKey(kConsentKey);
    } else {
      Defaults().setInteger(kConsentKey, c.stored);
    }
    // Must come before the notice is queued, or the wait for a changed state would end on the
    // previous case's report.
    ForgetEngineLocationState();
    QueueWithFollower(std::string(R"({"msgCode":"location","state":"1","mode":")") + c.mode + "\"}");
    auto alert = login_test::ShownAlert();
    if (c.asks) {
      ASSERT_TRUE(alert);
      EXPECT_FALSE(alert->alertTitle());
      EXPECT_EQ(alert->message(), question);
      EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{L("COMMON_YAS"), L("COMMON_NO")}));
      EXPECT_FALSE(FollowerCame()) << "outstanding while asked";
      ASSERT_TRUE(login_test::PressAlert(*driver_, c.press));
    } else {
      EXPECT_FALSE(alert);
    }
    ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return FollowerCame(); })) << "acknowledged at once";
    // The report may reach the engine later than the follower reaches the screens, so it gets its
    // own wait before the value is compared.
    ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return EngineLocationState() != kUnreported; }));
    EXPECT_EQ(EngineLocationState(), c.report);
    EXPECT_EQ(Defaults().integerForKey(kConsentKey), c.storedAfter);
    EXPECT_FALSE(Presented());
    Reset();
  }
}

TEST_F(LocationNotices, GeoFenceStatesEndOnTheLoginScreenOrLetTheUserStay) {
  struct Case {
    const char* state;
    const char* mode;  // null: none
    const char* key;
    bool stays;
  };
  // Mode "1" selects the out-of-range text and "0" the failed-to-obtain text. State 8 without a
  // mode expects the failed-to-obtain text as well.
  const std::vector<Case> cases = {
      {"2", "1", "PRIVACY_MESSAGE_BEYOND_RANG_OF_POSITION", false},
      {"2", "0", "PRIVACY_MESSAGE_FAILED_TO_OBTAIN", false},
      {"8", "1", "PRIVACY_MESSAGE_BEYOND_RANG_OF_POSITION_WIFI", false},
      {"8", nullptr, "PRIVACY_MESSAGE_FAILED_TO_OBTAIN_WIFI", false},
      {"10", "1", "PRIVACY_MESSAGE_BEYOND_RANG_OF_POSITION_DELETE_DATA", false},
      {"10", "0", "PRIVACY_MESSAGE_FAILED_TO_OBTAIN_DELETE_DATA", false},
      {"12", "1", "MDM_GETFENCINGPOLICY_ERR", false},
      {"11", "1", "PRIVACY_MESSAGE_BEYOND_RANG_OF_POSITION_HINT", true},
      {"11", "0", "PRIVACY_MESSAGE_FAILED_TO_OBTAIN_HINT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " mode " + (c.mode ? c.mode : "none"));
    const std::string mode = c.mode ? std::string(R"(,"mode":")") + c.mode + "\"" : "";
    // A baseline to compare with: the check after the alert asks for growth and does not fix how
    // many calls clearing the login state takes.
    const size_t cleared = shell::ports::loginFlow()->recorder().calls().size();
    QueueWithFollower(std::string(R"({"msgCode":"location","state":")") + c.state + "\"" + mode + "}");
    auto alert = login_test::ShownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), L(c.key));
    EXPECT_GT(shell::ports::loginFlow()->recorder().calls().size(), cleared) << "the login state cleared when shown";
    ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
    if (c.stays) {
      ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return FollowerCame(); })) << "the next notice comes";
      Answered();
      EXPECT_FALSE(Presented()) << "still in the workspace";
    } else {
      ASSERT_TRUE(Until([&] { return LoginUp(); }));
      EXPECT_EQ(Queued(), 0) << "the queue discarded";
      EXPECT_FALSE(FollowerCame());
    }
    Reset();
  }
}

TEST_F(LocationNotices, StateThirteenForgetsTheAnswerAndOtherStatesDoNothing) {
  // Starting from 2 makes the 0 read afterwards a change caused by the notice.
  Defaults().setInteger(kConsentKey, 2);
  QueueWithFollower(R"({"msgCode":"location","state":"13"})");
  EXPECT_EQ(Defaults().integerForKey(kConsentKey), 0);
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return FollowerCame(); })) << "acknowledged with its id";
  Reset();

  for (const char* state : {"3", "7", "9", "14"}) {
    SCOPED_TRACE(state);
    QueueWithFollower(std::string(R"({"msgCode":"location","mode":"1","state":")") + state + "\"}");
    EXPECT_FALSE(login_test::ShownAlert());
    Answered();
    // Two are the notice itself and its follower: without an acknowledgement neither leaves the
    // queue.
    EXPECT_EQ(Queued(), 2) << "left outstanding";
    Reset();
  }
  // Posted directly (no id): nothing to acknowledge.
  Defaults().setInteger(kConsentKey, 1);
  Post(R"({"msgCode":"location","state":"13"})");
  EXPECT_EQ(Defaults().integerForKey(kConsentKey), 0);
  EXPECT_EQ(shell::parkedBlockCount(), 0u);
}

TEST_F(LocationNotices, TheSsidAlertReturnsToLoginAndOtherStatesDoNothing) {
  // Taken before both posts, since this alert must leave the login flow's record unchanged, unlike
  // the geo-fence alerts.
  const size_t cleared = shell::ports::loginFlow()->recorder().calls().size();
  Post(R"({"msgCode":"ssid","state":"1"})");
  EXPECT_FALSE(login_test::ShownAlert());

  Post(R"({"msgCode":"ssid","state":"2"})");
  auto alert = login_test::ShownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), L("COMMON_HINT"));
  EXPECT_EQ(alert->message(), L("ORVANTA_SSID_NOT_MEET_REQUIREMENTS"));
  EXPECT_EQ(shell::ports::loginFlow()->recorder().calls().size(), cleared) << "no login state cleared";
  ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
  ASSERT_TRUE(Until([&] { return LoginUp(); }));
}

}  // namespace
}  // namespace orv::app::notice_test::location_notices
