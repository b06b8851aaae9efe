// The second-factor screen through the driver, against the real bridge,
// the workspace core's factor handlers and the test gateway's factor pages:
// requests and the countdown, checks and their replies, the failure limit
// through the exit trap, giving up, the phone choice, the error state and
// the screen without a kind. Views move on the virtual clock; only the
// gateway transfers take real time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/hint_view.h"
#include "app/login/multiple_factor_view_controller.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "mdm/support/world.h"
#include "platform/bundle.h"
#include "platform/json.h"
#include "platform/testing/driver.h"
#include "platform/ui/window.h"
#include "support/log_tail.h"
#include "support/ui_observer.h"
#include "app/login/support/screen_world.h"

namespace orv::app {
namespace {

using platform::testing::Query;
using namespace std::chrono_literals;

// The page a code is requested from. Tests count the gateway's recorded requests by this path, and
// one test replaces the page to make it answer 410.
constexpr const char* kRequestPath = "/mdm_getFactorValue.html";
constexpr const char* kCheckPath = "/mdm_checkFactorValue.html";
// The prefix of the screen's view ids: "factorButton_1" is looked up as
// "MultipleFactorViewController.factorButton_1".
const std::string kId = "MultipleFactorViewController.";

// Expected texts come from the bundle's own strings, so the tests hold whatever the wording is.
std::string L(const std::string& key) { return platform::Bundle::main().localizedString(key); }

// What a test opens the screen with. The constructor's defaults let a test name only what matters.
// Absent numbers and a list holding one empty string are different cases: without numbers kind "1"
// lands in the error state, while {""} together with phoneEntry gives the field for typing digits.
struct Opened {
  Opened(std::vector<std::string> k, std::optional<std::vector<std::string>> n = std::nullopt,
         std::optional<std::string> m = std::nullopt, bool entry = false)
      : kinds(std::move(k)), numbers(std::move(n)), mail(std::move(m)), phoneEntry(entry) {}
  std::vector<std::string> kinds;
  std::optional<std::vector<std::string>> numbers;
  std::optional<std::string> mail;
  bool phoneEntry;
};

class FactorScreen : public login_test::ScreenWorld {
 protected:
  // Set in the constructor so that the flag is in place before SetUp runs.
  FactorScreen() { startEngine_ = false; }

  void SetUp() override {
    MdmWorld::SetUp();
    // A fatal assertion returns only from the function it stands in, so a failed base set-up has
    // to be noticed here before the rest builds on it.
    if (HasFatalFailure()) return;
    UseSettings(false, false);
    StartScreens();
    StartFactor();
    // With the trap in place an exit is recorded instead of ending the test program, so a test can
    // go on and look at the screen afterwards.
    rt_.runtime().setExitTrap([this](int status) { exits_.push_back(status); });
    ASSERT_TRUE(gw_->SetPage("GET", "/mavlenlogin.html", {coretest::Reply(200, "")}, true));
    HintViewCenter::resignKeyWindow(window_);
    ASSERT_TRUE(driver_->settle());
  }
  // The screens are settled and the fixture's own references dropped first, while the world they
  // run in still stands; the base is torn down last.
  void TearDown() override {
    SettleScreens();
    screen_.reset();
    nav_.reset();
    ReleaseScreens();
    MdmWorld::TearDown();
  }

  // A configuration with the message number and intranet names on or off.
  void UseSettings(bool messageNumber, bool intranetNames) {
    // The folder is named after both switches, so UseSettings(true, false) writes "config-10" and
    // no combination overwrites another's file. Call it before Open, as the tests do, so that the
    // screen is opened under the new settings.
    UseConfigFolder("config-" + std::to_string(messageNumber) + std::to_string(intranetNames),
                    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>") +
                        "<key>shouldGetMsgNum</key><integer>" + (messageNumber ? "1" : "0") + "</integer>" +
                        (intranetNames ? "<key>intarnetSSID</key><array><string>corp-wifi</string></array>" : "") +
                        "</dict></plist>\n");
  }

  // Builds a new screen, fills it in and presents it inside a navigation controller. The inputs
  // and `prepare` come before the presentation, so the views are made from a complete model. It
  // replaces screen_ and nav_, so a test that opens twice has to get the earlier screen dismissed
  // first.
  void Open(const Opened& o, std::function<void(MultipleFactorModel&)> prepare = {}) {
    screen_ = MultipleFactorViewController::initWithNibName();
    screen_->setFactorTypes(o.kinds);
    screen_->setPhoneNumbers(o.numbers);
    screen_->setMailAddr(o.mail);
    screen_->setIsPhoneNumberTextField(o.phoneEntry);
    if (prepare) prepare(screen_->model());
    // The handler captures the fixture and not the shared screen pointer; otherwise the screen
    // would own itself through its own handler and could never expire. It also requires that the
    // call comes only after the dismissal is complete.
    screen_->setDidAfterFactor([this](MultipleFactorViewController& s, bool passed) {
      afterFactor_.push_back(passed);
      EXPECT_EQ(&s, screen_.get());
      EXPECT_FALSE(s.presentingViewController()) << "called once dismissed";
    });
    nav_ = std::make_shared<BaseNavigationController>(screen_);
    window_->rootViewController()->presentViewController(nav_, true);
    ASSERT_TRUE(driver_->settle());
  }

  // The pointer is not owning: it stays valid only while the view tree holds the view. The tests
  // use it just to ask whether a view is there.
  platform::ui::View* Find(const std::string& field) { return driver_->find(Query::id(kId + field)).get(); }
  template <class T>
  std::shared_ptr<T> Get(const std::string& field) {
    // Null both when nothing matches and when the match is of another class, so a wrong T shows up
    // as a missing view.
    return std::dynamic_pointer_cast<T>(driver_->find(Query::id(kId + field)));
  }

  // Pumps main (the gateway's real time) until `pred`.
  static bool Until(const std::function<bool()>& pred) { return orv::test::UiObserver::PumpUntil(pred, 20s); }
  static std::shared_ptr<BaseAlertView> CurrentAlert() { return BaseAlertViewCenter::defaultCenter().currentAlert(); }
  // The message of the alert on screen, answered with its button `index`.
  std::string Answer(long index = 0) {
    // An alert may still be on its way in, so the screen is settled before asking for it.
    driver_->settle();
    auto alert = CurrentAlert();
    // A readable marker instead of a null access: the caller's comparison with the expected text
    // then fails and says why.
    if (!alert) return "<no alert>";
    // Copied before the tap, because the tap puts the alert away.
    const std::string message = alert->message().value_or("");
    EXPECT_TRUE(driver_->tap(Query::id("BaseAlertView.button[" + std::to_string(index) + "]").within(alert->view())));
    // Half a second of virtual time lets the alert leave, so the next lookup does not meet the old
    // one.
    driver_->advance(0.5);
    driver_->settle();
    return message;
  }
  // Types the code and commits; pumps until the check's reply arrived.
  void Commit(const std::string& code, long kind = 3) {
    // The kind picks the field, so the default of 3 types into "factorField_3". The text is set
    // directly and not through the keyboard.
    auto field = Get<platform::ui::TextField>("factorField_" + std::to_string(kind));
    ASSERT_TRUE(field);
    field->setText(code);
    ASSERT_TRUE(driver_->tap(Query::id(kId + "_sureBtn")));
    // A check in flight counts as a parked block, and zero means its reply has been handed back.
    // If the screen refuses the code itself nothing is parked and this returns at once.
    EXPECT_TRUE(Until([] { return shell::parkedBlockCount() == 0; }));
    driver_->settle();
  }
  // Matches a view by its exact localized text, so it is true only while the toast is showing.
  bool Toast(const std::string& key) { return driver_->find(Query::text(L(key))) != nullptr; }
  // The codes the test gateway has been asked to check so far, oldest first. The list grows
  // through the whole test, so tests compare its size or its last entry.
  std::vector<std::string> CheckedValues() {
    std::vector<std::string> out;
    const platform::Value answer = Set40();
    for (const auto& v : answer["factor_values"].asArray()) out.push_back(v.asString());
    return out;
  }

  std::shared_ptr<MultipleFactorViewController> screen_;
  std::shared_ptr<BaseNavigationController> nav_;
  // One entry for each call of the handler, true for passed and false for given up. A list rather
  // than a flag, so that a second call would be noticed.
  std::vector<bool> afterFactor_;
  // The statuses caught by the exit trap, in order.
  std::vector<int> exits_;
};

TEST_F(FactorScreen, SmsRequestSendsTheFullNumberAndMessageNumberThenCountsDown) {
  UseSettings(true, false);
  Open({{"1", "2"}, std::vector<std::string>{"13912345678", "13800001111"}, "a@example.com"},
       [](MultipleFactorModel& m) { m.setRandomSource([] { return 42u; }); });
  EXPECT_FALSE(nav_->showHeadLine()) << "the selector draws its own line";
  // The title keeps the first three and last four digits and masks the middle: 13912345678 becomes
  // 139****5678.
  EXPECT_EQ(Get<platform::ui::Label>("titleLabel")->text(), "139****5678");
  // The label exists before any request but is hidden, so the lookup has to ask for hidden views
  // too.
  auto messageNumber =
      std::dynamic_pointer_cast<platform::ui::Label>(driver_->find(Query::id(kId + "messageNumber").includeHidden()));
  ASSERT_TRUE(messageNumber);
  EXPECT_TRUE(messageNumber->isHidden());
  EXPECT_FALSE(Find("separator[2]")) << "the message-number row draws no separator";

  auto button = Get<platform::ui::Button>("factorButton_1");
  ASSERT_TRUE(button);
  ASSERT_TRUE(driver_->tap(Query::id(kId + "factorButton_1")));
  ASSERT_TRUE(Until([&] { return !button->isEnabled(); }));
  const auto got = gw_->WaitPageRequests(1, 10s, "GET", kRequestPath);
  ASSERT_EQ(got.size(), 1u);
  // The fixed random source gives 42, which is padded to six digits as 000042. The number goes out
  // in full although the title masks it, and the closing "&" proves that nothing follows the six
  // digits.
  EXPECT_NE(got[0].query.find("factorType=1&phoneNumber=13912345678&messageUUID=000042&"), std::string::npos)
      << got[0].query;
  driver_->settle();
  // Looked up again without includeHidden: finding it now already means that it is showing.
  messageNumber = Get<platform::ui::Label>("messageNumber");
  ASSERT_TRUE(messageNumber);
  EXPECT_FALSE(messageNumber->isHidden());
  EXPECT_EQ(messageNumber->text(), L("message_number") + "000042)");

  // One title a second from 60 down to 1; a press meanwhile sends nothing.
  const auto title = [&](int n) { return L("re_get_factor") + "(" + std::to_string(n) + ")" + L("second"); };
  EXPECT_EQ(button->titleForState(platform::ui::kStateDisabled), title(60));
  // The title starts at 60, so after 59 steps of one second it reads 1 and the button is still
  // off. The sixtieth second, after the loop, switches it on.
  for (int n = 59; n >= 1; --n) {
    driver_->advance(1);
    ASSERT_EQ(button->titleForState(platform::ui::kStateDisabled), title(n)) << n;
    ASSERT_FALSE(button->isEnabled());
  }
  EXPECT_FALSE(driver_->tap(Query::id(kId + "factorButton_1"))) << "a disabled button takes no touch";
  // Asking for zero requests with no wait returns what has been recorded so far: still only the
  // first one.
  EXPECT_EQ(gw_->WaitPageRequests(0, 0ms, "GET", kRequestPath).size(), 1u);
  driver_->advance(1);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->titleForState(platform::ui::kStateNormal), L("get_factor"));
  // The disabled title is reset as well; otherwise the button would show the old "1" the next time
  // it is switched off.
  EXPECT_EQ(button->titleForState(platform::ui::kStateDisabled), L("get_factor"));
}

TEST_F(FactorScreen, RequestFailuresShowTheirMessagesAndLeaveTheButton) {
  Open({{"2"}, std::nullopt, "a@example.com"});
  auto button = Get<platform::ui::Button>("factorButton_2");
  ASSERT_TRUE(button);
  Set40(R"("request_errorcode":"12")");
  ASSERT_TRUE(driver_->tap(Query::id(kId + "factorButton_2")));
  ASSERT_TRUE(Until([] { return shell::parkedBlockCount() == 0; }));
  driver_->settle();
  EXPECT_TRUE(Toast("factor_request_falied"));
  EXPECT_TRUE(button->isEnabled());
  // Long enough for the toast to run out, so the next part cannot mistake this one for its own.
  driver_->advance(3.5);
  EXPECT_FALSE(Toast("factor_request_falied"));

  // HTTP 410 answers state 4 too: the alert wins.
  ASSERT_TRUE(gw_->SetPage("GET", kRequestPath, {coretest::Reply(410, "gone")}));
  ASSERT_TRUE(driver_->tap(Query::id(kId + "factorButton_2")));
  ASSERT_TRUE(Until([] { return shell::parkedBlockCount() == 0; }));
  EXPECT_EQ(Answer(), L("factor_request_falied_usertimeout"));
  EXPECT_FALSE(Toast("factor_request_falied_network"));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(FactorErrorCounter::shared().count(), 0) << "request failures are never counted";
}

TEST_F(FactorScreen, CheckReachesTheGatewayAsGbkAndItsAnswersAct) {
  Open({{"3"}});
  // With a single kind there is nothing to select, and kind "3" has no request button because its
  // code is not sent on demand.
  EXPECT_FALSE(Find("segmentedControl"));
  EXPECT_FALSE(Find("factorButton_3"));

  Set40(R"("check_errorcode":"2")");
  // The literal is split before "123" because a hex escape takes every hex digit that follows it;
  // joined, the last escape would run on into the digits. The bytes are UTF-8, and the next line
  // expects the same text back from the gateway.
  Commit("\xE9\xAA\x8C\xE8\xAF\x81" "123");
  EXPECT_EQ(CheckedValues(), std::vector<std::string>{"\xE9\xAA\x8C\xE8\xAF\x81" "123"});
  EXPECT_EQ(Answer(), L("check_failure"));
  EXPECT_EQ(Get<platform::ui::TextField>("factorField_3")->text(), "") << "emptied";

  Set40(R"("check_errorcode":"4")");
  Commit("4711");
  EXPECT_EQ(Answer(), L("check_failure_net_err"));
  EXPECT_EQ(Get<platform::ui::TextField>("factorField_3")->text(), "4711") << "kept";
  // Both the wrong code and the network error count. The counter is shared by the process, so the
  // exact number also relies on each test starting from zero.
  EXPECT_EQ(FactorErrorCounter::shared().count(), 2);

  // Accepted: the toast, the commit button off, closed a second later and
  // the opener told once. A second commit from the Done key within that
  // second changes nothing.
  Set40(R"("check_errorcode":"0")");
  Commit("4711");
  EXPECT_TRUE(Toast("check_success"));
  EXPECT_FALSE(screen_->sureBtn()->isEnabled());
  auto field = Get<platform::ui::TextField>("factorField_3");
  ASSERT_TRUE(driver_->type(Query::id(kId + "factorField_3"), "\n"));
  EXPECT_TRUE(Until([] { return shell::parkedBlockCount() == 0; }));
  // Four checks in all: the wrong code, the network error, the accepted code and the one from the
  // Done key.
  EXPECT_EQ(CheckedValues().size(), 4u) << "the second check was sent";
  // 0.9 and then 0.2 seconds step around the one-second delay: the screen is still up before it
  // and gone after it.
  driver_->advance(0.9);
  EXPECT_TRUE(afterFactor_.empty());
  EXPECT_TRUE(nav_->presentingViewController());
  driver_->advance(0.2);
  driver_->settle();
  EXPECT_FALSE(nav_->presentingViewController());
  // Time for the second accepted check to act as well; the list must still hold a single true.
  driver_->advance(2);
  EXPECT_EQ(afterFactor_, std::vector<bool>{true});
}

TEST_F(FactorScreen, SixthFailureOfAnyKindEndsTheProcessThroughItsAlert) {
  Open({{"3"}});
  // An empty commit, then four wrong codes: five alerts of their own.
  ASSERT_TRUE(driver_->tap(Query::id(kId + "_sureBtn")));
  EXPECT_EQ(Answer(), L("factor_cannot_null"));
  Set40(R"("check_errorcode":"2")");
  for (int i = 0; i < 4; ++i) {
    Commit("wrong");
    EXPECT_EQ(Answer(), L("check_failure")) << i;
  }
  // The empty commit counts although it was never sent: 1 + 4 = 5, one short of the limit.
  EXPECT_EQ(FactorErrorCounter::shared().count(), 5);
  // 20 characters are sent, 21 refused and counted: the sixth failure.
  Set40(R"("check_errorcode":"1")");
  const size_t sent = CheckedValues().size();
  auto field = Get<platform::ui::TextField>("factorField_3");
  field->setText(std::string(21, '7'));
  ASSERT_TRUE(driver_->tap(Query::id(kId + "_sureBtn")));
  // An unchanged list shows that the 21 characters were refused on the screen and never sent.
  EXPECT_EQ(CheckedValues().size(), sent);
  // The exit waits for the alert: nothing has been recorded until the button is pressed.
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(Answer(), L("factor_trytoomanytimes"));
  EXPECT_EQ(exits_, std::vector<int>{1});
  // The trap let the test outlive the exit, so the longest accepted code, 20 characters, can still
  // be tried.
  Commit(std::string(20, '7'));
  EXPECT_EQ(CheckedValues().back(), std::string(20, '7'));
  EXPECT_EQ(Answer(), L("factor_trytoomanytimes")) << "past the limit the limit's alert replaces the message";
}

TEST_F(FactorScreen, PhoneEntryTakesFourDigitsAndRefusesFewer) {
  // The single empty number together with phone entry opens the field for digits.
  Open({{"1"}, std::vector<std::string>{""}, std::nullopt, true});
  EXPECT_FALSE(Find("warning"));
  EXPECT_FALSE(Find("errorText")) << "phone entry is never the error state";
  auto phone = Get<platform::ui::TextField>("factorField_phone");
  ASSERT_TRUE(phone);
  ASSERT_TRUE(driver_->type(Query::id(kId + "factorField_phone"), "12345"));
  // The fifth typed digit is dropped, not the first.
  EXPECT_EQ(phone->text(), "1234");
  phone->setText("123");
  ASSERT_TRUE(driver_->tap(Query::id(kId + "factorButton_1")));
  EXPECT_EQ(Answer(), L("phonenumber_cannot_null"));
  EXPECT_FALSE(driver_->find(Query::text(L("COMMON_WAITING")))) << "the wait view is gone";
  EXPECT_EQ(gw_->WaitPageRequests(0, 0ms, "GET", kRequestPath).size(), 0u);
  // Refusing a short number is a failed request, not a failed check, so it does not move towards
  // the limit.
  EXPECT_EQ(FactorErrorCounter::shared().count(), 0);
}

TEST_F(FactorScreen, TicketStateClosesOnlyWithIntranetNames) {
  Set40(R"("check_errorcode":"ST-77")");
  Open({{"3"}});
  Commit("4711");
  // Well past the one-second closing delay, so a pending close would have shown by now.
  driver_->advance(2);
  EXPECT_TRUE(afterFactor_.empty());
  EXPECT_TRUE(nav_->presentingViewController()) << "without intranet names nothing changes";
  EXPECT_FALSE(CurrentAlert());
  EXPECT_TRUE(screen_->sureBtn()->isEnabled());

  UseSettings(false, true);
  // Dismissing from the presenter does not call the handler: the list at the end holds only the
  // second screen's true.
  window_->rootViewController()->dismissViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
  Open({{"3"}});
  // Started before the commit so that it catches what the commit logs.
  orv::test::LogTail log;
  Commit("4711");
  // The SDK has no base configuration here: the login agent refuses the
  // ticket, and the screen goes on.
  EXPECT_NE(log.take().find("MultipleFactor_setTicket_error"), std::string::npos);
  driver_->advance(1.1);
  driver_->settle();
  driver_->advance(1);
  EXPECT_EQ(afterFactor_, std::vector<bool>{true});
  // The fixture still holds the dismissed screen, so its button can be asked.
  ASSERT_TRUE(screen_->sureBtn());
  EXPECT_FALSE(screen_->sureBtn()->isEnabled()) << "the sender is disabled";
}

TEST_F(FactorScreen, GivingUpAsksAndClosesWithNo) {
  Open({{"2"}, std::nullopt, "a@example.com"});
  // Dragging back would leave the screen without the question.
  EXPECT_FALSE(screen_->canDragBack());
  ASSERT_TRUE(driver_->tap(Query::id(kId + "backButton")));
  // Button 1 stays on the screen and button 0 gives up.
  EXPECT_EQ(Answer(1), L("giveup_and_quit_calibration"));
  EXPECT_TRUE(nav_->presentingViewController());
  ASSERT_TRUE(driver_->tap(Query::id(kId + "backButton")));
  EXPECT_EQ(Answer(0), L("giveup_and_quit_calibration"));
  driver_->settle();
  EXPECT_FALSE(nav_->presentingViewController());
  EXPECT_EQ(afterFactor_, std::vector<bool>{false});
  screen_->quitFactorViewController();
  driver_->settle();
  EXPECT_FALSE(CurrentAlert()) << "a closing screen asks nothing more";
}

TEST_F(FactorScreen, PhoneChoiceOffersTheMaskedNumbersWithTheCurrentMarked) {
  Open({{"1"}, std::vector<std::string>{"13912345678", "13800001111"}});
  EXPECT_TRUE(Find("expand"));
  ASSERT_TRUE(driver_->selectRow(Query::id(kId + "disTableView"), 0, 0));
  driver_->settle();
  auto alert = CurrentAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), L("MDM_PLEASE_CHOOSE_ITEM"));
  EXPECT_EQ(alert->currentTableIndex(), 0);
  // Limited to the alert's view, so that the row chosen is the alert's and not one of the screen's
  // own table.
  ASSERT_TRUE(driver_->selectRow(Query::id("BaseAlertView.tableView").within(alert->view()), 0, 1));
  driver_->advance(0.5);
  driver_->settle();
  EXPECT_EQ(screen_->model().currPhoneIndex(), 1);
  EXPECT_EQ(Get<platform::ui::Label>("titleLabel")->text(), "138****1111");

  window_->rootViewController()->dismissViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
  // With one number there is no choice: no arrow, and a tap on the row opens nothing.
  Open({{"1"}, std::vector<std::string>{"13912345678"}});
  EXPECT_FALSE(Find("expand"));
  ASSERT_TRUE(driver_->selectRow(Query::id(kId + "disTableView"), 0, 0));
  driver_->settle();
  EXPECT_FALSE(CurrentAlert());
}

TEST_F(FactorScreen, NoNumberShowsTheErrorStateUntilAnotherKind) {
  Open({{"1", "2"}, std::nullopt, "a@example.com"});
  auto text = Get<platform::ui::TextView>("errorText");
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->isHidden());
  EXPECT_EQ(text->text(), L("factor_phone_error"));
  EXPECT_TRUE(screen_->disTableView()->isHidden());
  EXPECT_TRUE(screen_->sureBtn()->isHidden());
  auto seg = screen_->segmentedControl();
  ASSERT_TRUE(seg);
  const auto frame = seg->convertRectTo(seg->bounds(), nullptr);
  // Two equal segments put the middle of the second at three quarters of the width. The rectangle
  // was converted to screen coordinates, which tapAt takes.
  ASSERT_TRUE(driver_->tapAt({frame.minX() + frame.width() * 0.75, frame.midY()}));
  driver_->settle();
  EXPECT_TRUE(text->isHidden());
  EXPECT_FALSE(screen_->disTableView()->isHidden());
  EXPECT_EQ(Get<platform::ui::Label>("titleLabel")->text(), "a@example.com");
}

TEST_F(FactorScreen, AScreenWithoutAKindShowsOnlyItsWayOut) {
  // In the second list the first kind is "0", and that alone leaves the screen without a kind
  // although "2" follows.
  for (const std::vector<std::string>& kinds : {std::vector<std::string>{}, std::vector<std::string>{"0", "2"}}) {
    afterFactor_.clear();
    Open({kinds});
    EXPECT_TRUE(Find("backButton"));
    EXPECT_FALSE(Find("disTableView"));
    EXPECT_FALSE(Find("_sureBtn"));
    EXPECT_FALSE(screen_->canDragBack());
    ASSERT_TRUE(driver_->tap(Query::id(kId + "backButton")));
    EXPECT_EQ(Answer(0), L("giveup_and_quit_calibration"));
    driver_->settle();
    EXPECT_EQ(afterFactor_, std::vector<bool>{false});
  }
}

TEST_F(FactorScreen, ClosingMidCountdownLeavesItTickingHarmlessly) {
  Open({{"2"}, std::nullopt, "a@example.com"});
  // Weak, so that the test itself does not keep the button alive and spoil the check at the end.
  std::weak_ptr<platform::ui::Button> button = Get<platform::ui::Button>("factorButton_2");
  ASSERT_TRUE(driver_->tap(Query::id(kId + "factorButton_2")));
  ASSERT_TRUE(Until([&] { return !button.lock()->isEnabled(); }));
  driver_->advance(30);
  ASSERT_TRUE(driver_->tap(Query::id(kId + "backButton")));
  EXPECT_EQ(Answer(0), L("giveup_and_quit_calibration"));
  driver_->settle();
  EXPECT_EQ(afterFactor_, std::vector<bool>{false});
  std::weak_ptr<MultipleFactorViewController> screen = screen_;
  // The navigation controller holds the screen as its root, so both references have to go before
  // it can expire.
  screen_.reset();
  nav_.reset();
  driver_->settle();
  EXPECT_TRUE(screen.expired()) << "the countdown holds the screen weakly";
  EXPECT_TRUE(button.expired()) << "and its button";
  // 30 + 31 seconds carry the clock past the countdown's 60, so its remaining ticks run with
  // screen and button gone.
  driver_->advance(31);
}

}  // namespace
}  // namespace orv::app
