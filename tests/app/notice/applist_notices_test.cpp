// The application-list notices of both families through the engine's
// queue: postponing, the list screen (the port's default) acknowledging
// on dismissal, leaving with or without the clean-up report at the test
// gateway, the error alerts; password and wipe ending the process.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/notice/ports.h"
#include "platform/runtime.h"
#include "support/notice_flow.h"

namespace orv::app::notice_test::applist_notices {
namespace {

// Queued behind the notice under test. The engine delivers one notice at a time, so the arrival of
// this one proves that the notice before it was acknowledged.
constexpr const char* kFollower = R"({"msgCode":"location","state":"3"})";
// Spliced into the notice unquoted, as a JSON array. The list screen is later expected to hold
// exactly this one entry.
constexpr const char* kItems = R"([{"appName":"Chat","packageName":"com.example.chat"}])";

// One row per family. Apart from code, listKind and reportType the fields are string keys, which
// ExpectAlert resolves through L() before comparing.
struct Family {
  const char* code;
  const char* listKind;
  const char* warn;
  const char* later;
  const char* now;
  const char* must;
  const char* mustNow;
  const char* wifiRemoved;
  const char* dataCleared;
  const char* reportType;  // the clean-up report's type at the gateway
};
// The code also names the test instances, so it has to stay a plain identifier that gtest accepts.
const Family kFamilies[] = {
    {"safeapp", "white", "MDM_NOTINSTALL", "MDM_INSTALL_LATER", "MDM_INSTALL_NOW", "MDM_NOTINSTALL_MUST",
     "MDM_INSTALL_NOW", "MDM_SAFETY_APPLICATIONS_NOT_USE_WIFI", "MDM_SAFETY_APPLICATIONS_CLEAR_DATA", "requiredapp"},
    {"riskapp", "black", "MDM_NOTUNINSTALL", "MDM_UNINSTALL_LATER", "MDM_UNINSTALL_NOW", "MDM_NOTUNINSTALL_MUST",
     "MDM_UNINSTALL_NOW", "MDM_NONCOMPLIANCE_APPLICATIONS_NOT_USE_WIFI", "MDM_NONCOMPLIANCE_APPLICATIONS_CLEAR_DATA",
     "disallowedapp"},
};

class AppListNotices : public NoticeFlow, public ::testing::WithParamInterface<Family> {
 protected:
  // Notice("1") for the first family gives {"msgCode":"safeapp","state":"1","items":[...]}. The
  // state is a JSON string, not a number.
  std::string Notice(const std::string& state) const {
    return std::string(R"({"msgCode":")") + GetParam().code + R"(","state":")" + state + R"(","items":)" + kItems + "}";
  }
  // Waits for one delivery more than before, not for two: the follower stays in the queue until
  // the first notice is acknowledged. Counting from the current size lets a test call this several
  // times.
  void QueueWithFollower(const std::string& notice) {
    const size_t before = ui_->received().size();
    Queue(notice);
    Queue(kFollower);
    ASSERT_TRUE(ReceivedCount(before + 1));
    ASSERT_TRUE(driver_->settle());
  }
  // Looks at the latest delivery only, so it turns true once the follower has come after the
  // notice under test.
  bool FollowerCame() const {
    return !ui_->received().empty() && ui_->received().back().userInfo["msgCode"].asString() == "location";
  }
  // Null when nothing is presented, since casting a null pointer gives null, and also when the
  // presented stack is empty or starts with some other screen.
  std::shared_ptr<notice_ports::BlackAndWhiteList> ListUp() const {
    auto nav =
        std::dynamic_pointer_cast<BaseNavigationController>(window_->rootViewController()->presentedViewController());
    if (!nav || nav->viewControllers().empty()) return nullptr;
    return std::dynamic_pointer_cast<notice_ports::BlackAndWhiteList>(nav->viewControllers().front());
  }
  static size_t CleanUpReports(const std::string& type) {
    size_t n = 0;
    for (const auto& r : Reports()) n += r.logType == type;
    return n;
  }
  // The cancel title comes first, which fixes the indexes given to PressAlert: 0 is cancel, 1 is
  // the other button. A null `other` means that the alert must have exactly one button.
  void ExpectAlert(const char* message, const char* cancel, const char* other) {
    auto alert = login_test::ShownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), L("COMMON_HINT"));
    EXPECT_EQ(alert->message(), L(message));
    std::vector<std::string> buttons{L(cancel)};
    if (other) buttons.push_back(L(other));
    EXPECT_EQ(alert->buttonTitles(), buttons);
  }
};

TEST_P(AppListNotices, TheWarningIsPostponedOrOpensTheListWithBack) {
  const Family& f = GetParam();
  QueueWithFollower(Notice("1"));
  ExpectAlert(f.warn, f.later, f.now);
  ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return FollowerCame(); })) << "postponed: acknowledged";
  EXPECT_FALSE(Presented());
  Reset();

  // The same notice again, this time answered with the second button, which opens the list instead
  // of acknowledging.
  QueueWithFollower(Notice("1"));
  ASSERT_TRUE(login_test::PressAlert(*driver_, 1));
  ASSERT_TRUE(driver_->settle());
  auto list = ListUp();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->checkState(), f.listKind);
  EXPECT_TRUE(list->showBackButton());
  ASSERT_EQ(list->itemList().count(), 1u);
  EXPECT_EQ(list->itemList()[0]["packageName"].asString(), "com.example.chat");
  // Lets outstanding replies arrive first, so that an acknowledgement sent too early would show in
  // the two checks below.
  Answered();
  EXPECT_FALSE(FollowerCame()) << "outstanding while the list is up";
  // The listed notice and its follower: a delivered notice keeps its place in the queue until it
  // is acknowledged.
  EXPECT_EQ(Queued(), 2);
  ASSERT_TRUE(driver_->tap(platform::testing::Query::id("BlackAndWhiteList.backButton")));
  ASSERT_TRUE(Until([&] { return FollowerCame(); })) << "acknowledged when the dismissal ends";
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(ListUp());
  EXPECT_FALSE(LoginUp());
}

TEST_P(AppListNotices, TheForcedAlertOpensTheListWithoutBackOrLeavesWithTheCleanUpOnlyInStateEleven) {
  const Family& f = GetParam();
  // The three states share one alert and one list. They differ only in the report sent on
  // quitting, which the second loop checks.
  for (const char* state : {"2", "8", "11"}) {
    SCOPED_TRACE(state);
    QueueWithFollower(Notice(state));
    ExpectAlert(f.must, "COMMON_QUIT", f.mustNow);
    ASSERT_TRUE(login_test::PressAlert(*driver_, 1));
    ASSERT_TRUE(driver_->settle());
    auto list = ListUp();
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->showBackButton());
    // Emptied by its checks: the list closes and acknowledges.
    list->setItemList(platform::Value(platform::Value::Array{}));
    ASSERT_TRUE(Until([&] { return FollowerCame(); }));
    ASSERT_TRUE(driver_->settle());
    Reset();
  }
  for (const char* state : {"2", "8", "11"}) {
    SCOPED_TRACE(std::string("quit ") + state);
    // The report counts below are absolute, so pages kept from an earlier round must not be
    // counted.
    ASSERT_TRUE(gw_->ClearPages(true));
    QueueWithFollower(Notice(state));
    ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
    ASSERT_TRUE(Until([&] { return LoginUp(); }));
    EXPECT_EQ(Queued(), 0) << "the queue discarded";
    Answered();
    // Converted to std::string so that the text is compared and not the pointers. State 11 waits
    // for its report before counting; for the other states there is nothing to wait for, so the
    // count is taken after the outstanding replies.
    if (std::string(state) == "11") {
      WaitReports(1);
      EXPECT_EQ(CleanUpReports(f.reportType), 1u) << "the violation reported before leaving";
    } else {
      EXPECT_EQ(CleanUpReports(f.reportType), 0u);
    }
    Reset();
  }
}

TEST_P(AppListNotices, TheRemovedWifiAndClearedDataStatesShowTheErrorAlertOthersNothing) {
  const Family& f = GetParam();
  for (const auto& [state, key] : {std::pair{"9", f.wifiRemoved}, std::pair{"10", f.dataCleared}}) {
    SCOPED_TRACE(state);
    // Taken before the notice is queued: the login flow must have recorded at least one more call
    // by the time the alert is up, before any button is pressed.
    const size_t cleared = shell::ports::loginFlow()->recorder().calls().size();
    QueueWithFollower(Notice(state));
    ExpectAlert(key, "COMMON_CONFIRM", nullptr);
    EXPECT_GT(shell::ports::loginFlow()->recorder().calls().size(), cleared);
    ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
    ASSERT_TRUE(Until([&] { return LoginUp(); }));
    Reset();
  }
  // States without a reaction are delivered but never acknowledged, so both the notice and its
  // follower remain queued.
  for (const char* state : {"0", "3", "12"}) {
    SCOPED_TRACE(state);
    QueueWithFollower(Notice(state));
    EXPECT_FALSE(login_test::ShownAlert());
    Answered();
    EXPECT_EQ(Queued(), 2) << "still outstanding";
    Reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Families, AppListNotices, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.code); });

// These notices belong to neither family, so their fixture takes no parameter.
class EndingNotices : public NoticeFlow {};

TEST_F(EndingNotices, PasswordAndWipeEndTheProcessOnTheTap) {
  struct Case {
    const char* notice;
    const char* message;
  };
  for (const Case& c : {Case{R"({"msgCode":"password","state":"1"})", "MDM_PASSWORD_NOSAFE"},
                        Case{R"({"msgCode":"WipeDevice","state":"0"})", "MESSAGE_WIPE_DATA"}}) {
    SCOPED_TRACE(c.notice);
    // The engine's request thread ends the process.
    std::atomic<int> exited{-1};
    // The trap receives the exit status in place of a real exit. It holds a reference to this
    // round's `exited`, which is atomic because another thread writes it, so the trap is removed
    // before the round ends.
    rt_.runtime().setExitTrap([&](int status) { exited.store(status); });
    Queue(c.notice);
    ASSERT_TRUE(orv::test::UiObserver::PumpUntil([] { return login_test::ShownAlert() != nullptr; }));
    auto alert = login_test::ShownAlert();
    EXPECT_FALSE(alert->alertTitle());
    EXPECT_EQ(alert->message(), L(c.message));
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{L("COMMON_QUIT")});
    // Still the initial -1: showing the alert alone must not end the process.
    EXPECT_EQ(exited, -1);
    ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
    ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return exited != -1; })) << "the engine ends the process";
    EXPECT_EQ(exited, 0);
    EXPECT_FALSE(Presented()) << "no return to the login screen";
    // No follower was queued here, so the one entry left is the notice itself.
    EXPECT_EQ(Queued(), 1) << "not acknowledged";
    rt_.runtime().setExitTrap(nullptr);
    Reset();
  }
  // A password notice in another state shows no alert.
  Post(R"({"msgCode":"password","state":"2"})");
  EXPECT_FALSE(login_test::ShownAlert());
}

}  // namespace
}  // namespace orv::app::notice_test::applist_notices
