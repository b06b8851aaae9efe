// The engine's queue as the manager drives it: acknowledgements let the
// next queued notice come, the notice alert acknowledges or quits, and a
// quit discards the queue and presents the login screen once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/login/login_view_controller.h"
#include "app/login/support/alerts.h"
#include "app/notice/notice_names.h"
#include "app/notice/notice_port.h"
#include "app/shell/ports.h"
#include "platform/bundle.h"
#include "support/notice_world.h"
#include "workbench/context/config.h"

namespace orv::app::notice_test {
namespace {

namespace ui = platform::ui;

// Queued notices whose reactions show nothing yet: the queue alone decides.
constexpr const char* kSafeIdle = R"({"msgCode":"safeapp","state":"5"})";
// Its code differs from the safe one's, so the queue takes both. A second notice with a code
// already waiting is refused.
constexpr const char* kRiskIdle = R"({"msgCode":"riskapp","state":"5"})";
constexpr const char* kLocationIdle = R"({"msgCode":"location","state":"3"})";

// Fixture for returns to the login screen. Tests count posts and walk the presented chain, because
// a return shows itself in both and a second one must add to neither.
class Return : public NoticeWorld {
 protected:
  void SetUp() override {
    NoticeWorld::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so the check keeps the lines
    // below from using a world that was not built.
    if (HasFatalFailure()) return;
    // Only names registered here reach posts_. Counting any other name gives 0 whether or not it
    // was posted.
    Hear(kDidReturnToLoginNotification);
    Hear(kThirdPartyGotoLoginNotification);
    // Starts at 1 so that a later 0 proves the quit turned it off.
    Mavlen_API_GetAccountConfig()->ulAutoLogin = 1;
  }
  static NoticeManager& Manager() { return NoticeManager::sharedManager(); }
  size_t PostsOf(const std::string& name) const {
    size_t n = 0;
    for (const auto& p : posts_) n += p.name == name;
    return n;
  }
  // The controllers presented from the main window's root, in order.
  std::vector<std::shared_ptr<ui::ViewController>> Presented() const {
    std::vector<std::shared_ptr<ui::ViewController>> chain;
    // The root itself is left out, so an empty result means nothing is presented over the
    // workspace.
    for (auto vc = window_->rootViewController()->presentedViewController(); vc; vc = vc->presentedViewController()) {
      chain.push_back(vc);
    }
    return chain;
  }
  // All three conditions are needed: a navigation controller, flow 99, and a login screen as its
  // first controller. A null controller gives false, since the cast of null is null.
  static bool IsLoginNavigation(const std::shared_ptr<ui::ViewController>& vc) {
    auto nav = std::dynamic_pointer_cast<BaseNavigationController>(vc);
    return nav && nav->flowName() == 99 && !nav->viewControllers().empty() &&
           std::dynamic_pointer_cast<LoginViewController>(nav->viewControllers().front());
  }
  // Quits and waits until the login screen is up.
  void QuitAndWait() {
    Manager().quitToLogin();
    // Expects exactly one post, and posts_ is not cleared within a test, so this helper only works
    // for a test's first return.
    ASSERT_TRUE(Until([&] { return PostsOf(kDidReturnToLoginNotification) == 1; }));
    ASSERT_TRUE(driver_->settle());
  }
};

TEST_F(Return, AnAcknowledgementLetsTheNextQueuedNoticeComeAndNoIdSendsNothing) {
  Queue(kSafeIdle);
  Queue(kRiskIdle);
  Queue(kSafeIdle);  // equal to the waiting one up to its state: refused
  // Two notices are queued but only the head reaches the screens; the second stays behind it until
  // the head is acknowledged.
  ASSERT_TRUE(ReceivedCount(1));
  EXPECT_EQ(Queued(), 2);
  // The queued text has no id, so 99 was added on the way to the screens. It is the id an
  // acknowledgement must hand back.
  EXPECT_EQ(ui_->received()[0].userInfo["id"].asString(), "99");

  // A missing id and an empty one must both leave the head in place, or the next notice would come
  // without an answer to the first.
  Manager().setNextMsg(std::nullopt);
  Manager().setNextMsg("");
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(shell::parkedBlockCount(), 0u);
  EXPECT_EQ(Received(), std::vector<std::string>{"safeapp"});
  EXPECT_EQ(Queued(), 2) << "nothing acknowledged";

  // Acknowledging the shown head removes it: the count goes from 2 to 1 and the risk notice
  // becomes the head and is shown.
  Manager().setNextMsg("99");
  ASSERT_TRUE(ReceivedCount(2));
  EXPECT_EQ(Received(), (std::vector<std::string>{"safeapp", "riskapp"}));
  EXPECT_EQ(Queued(), 1);
}

TEST_F(Return, TheNoticeAlertRunsItsCallbackThenAcknowledgesOnlyTheTwoLocationHints) {
  // No message: no alert, no callback.
  bool ran = false;
  Manager().showAlertWithTitle(std::nullopt, "99", [&] { ran = true; });
  Manager().showErrAndQuit(std::nullopt, "99");
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(login_test::ShownAlert());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(shell::ports::loginFlow()->recorder().calls().empty()) << "no login cache cleared";

  for (const char* hint : {"PRIVACY_MESSAGE_BEYOND_RANG_OF_POSITION_HINT", "PRIVACY_MESSAGE_FAILED_TO_OBTAIN_HINT"}) {
    SCOPED_TRACE(hint);
    // Received notices pile up over both passes, since clearing the queue does not clear them. The
    // first pass waits for 1 and then 2, the second starts at 2 and waits for 3 and then 4.
    const size_t before = ui_->received().size();
    Queue(kLocationIdle);
    Queue(kSafeIdle);
    ASSERT_TRUE(ReceivedCount(before + 1));
    // -1 tells a callback that never ran from one that saw an empty queue. The expected 2 is the
    // location notice still at the head plus its follower; after the acknowledgement it would be
    // 1.
    int queuedAtCallback = -1;
    Manager().showAlertWithTitle(L(hint), "99", [&] { queuedAtCallback = Queued(); });
    ASSERT_TRUE(driver_->settle());
    auto alert = login_test::ShownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), L("COMMON_HINT"));
    EXPECT_EQ(alert->message(), L(hint));
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{L("COMMON_CONFIRM")});
    ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
    ASSERT_TRUE(ReceivedCount(before + 2)) << "acknowledged: the next one comes";
    EXPECT_EQ(queuedAtCallback, 2) << "the callback ran before the acknowledgement";
    EXPECT_EQ(ui_->received().back().userInfo["msgCode"].asString(), "safeapp");
    EXPECT_TRUE(Presented().empty()) << "no return to the login screen";
    // The follower is still the head here. Left in place, it would keep the next pass's location
    // notice waiting behind it and unshown.
    MDM_API_ClearMsgCodeQueue();
  }

  // Any other text quits: the login cache first for the error alert.
  Queue(kSafeIdle);
  Manager().showErrAndQuit("Your device is not allowed.", "99");
  ASSERT_TRUE(driver_->settle());
  // Checked before the button is pressed: the cache is cleared when the alert is raised, while the
  // quit itself waits for the confirmation.
  EXPECT_EQ(shell::ports::loginFlow()->recorder().calls().front().text, "clearLoginCache");
  ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
  ASSERT_TRUE(Until([&] { return PostsOf(kDidReturnToLoginNotification) == 1; }));
  EXPECT_EQ(Queued(), 0) << "the queue discarded";
  EXPECT_EQ(Mavlen_API_GetAccountConfig()->ulAutoLogin, 0u);
}

TEST_F(Return, AQuitTurnsAutoLoginOffDiscardsTheQueueAndPresentsTheLoginScreenOnce) {
  Queue(kSafeIdle);
  Queue(kRiskIdle);
  ASSERT_TRUE(ReceivedCount(1));
  QuitAndWait();
  EXPECT_EQ(Mavlen_API_GetAccountConfig()->ulAutoLogin, 0u);
  EXPECT_EQ(Queued(), 0);
  bool forgotten = false;
  for (const auto& c : shell::ports::loginFlow()->recorder().calls()) {
    // rfind with position 0 matches only at the start of the text, so this finds a recorded
    // applyGatewayForKey call that also names the password key.
    forgotten |= c.text.rfind("applyGatewayForKey", 0) == 0 && c.text.find(" password") != std::string::npos;
  }
  EXPECT_TRUE(forgotten) << "the password emptied in memory";
  auto chain = Presented();
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_TRUE(IsLoginNavigation(chain[0]));
  // The top controller is the navigation, while loginViewController gives the login screen inside
  // it.
  EXPECT_EQ(Manager().getTopViewController(), chain[0]);
  EXPECT_EQ(Manager().loginViewController(),
            std::dynamic_pointer_cast<BaseNavigationController>(chain[0])->viewControllers().front());

  // Up already: nothing stacks, nothing is posted; with the safety check of
  // another application running, that screen is told to go back.
  Manager().returnLoginViewController();
  Manager().quitToLogin();
  // With the login screen already up no post follows, so the wait is on the parked blocks instead.
  // Checking earlier could miss a second screen still on its way.
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; }));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Presented().size(), 1u);
  EXPECT_EQ(PostsOf(kDidReturnToLoginNotification), 1u);
  EXPECT_EQ(PostsOf(kThirdPartyGotoLoginNotification), 0u);
  shell::ports::loginFlow()->setThirdPartyCheck(true);
  Manager().returnLoginViewController();
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Presented().size(), 1u);
  EXPECT_EQ(PostsOf(kThirdPartyGotoLoginNotification), 1u);
}

TEST_F(Return, ALoginNavigationPresentedBySomeoneElseStacksNoSecond) {
  // As the launch presents it.
  auto launchNav = std::make_shared<BaseNavigationController>(LoginViewController::getLoginViewController());
  launchNav->setFlowName(99);
  window_->rootViewController()->presentViewController(launchNav, false);
  ASSERT_TRUE(driver_->settle());
  Manager().returnLoginViewController();
  ASSERT_TRUE(driver_->settle());
  ASSERT_EQ(Presented().size(), 1u);
  EXPECT_EQ(Presented()[0], launchNav);
  EXPECT_EQ(PostsOf(kDidReturnToLoginNotification), 0u);
  // The manager keeps a login controller only for a screen it presented itself; this one was found
  // on the chain, which is enough to stop a second.
  EXPECT_FALSE(Manager().loginViewController());
  driver_->advance(1);
  // Empties the chain so the second half starts from the bare root. No return has been posted so
  // far, so the wait below can still expect exactly one.
  window_->rootViewController()->dismissViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());

  // A navigation of another flow, or of flow 99 over another screen, is no
  // login screen: the return presents over it.
  auto other = std::make_shared<BaseNavigationController>(std::make_shared<BaseViewController>());
  // The flow number matches but the first controller is a plain one, so the number alone must not
  // count as a login screen.
  other->setFlowName(99);
  window_->rootViewController()->presentViewController(other, false);
  ASSERT_TRUE(driver_->settle());
  Manager().returnLoginViewController();
  ASSERT_TRUE(Until([&] { return PostsOf(kDidReturnToLoginNotification) == 1; }));
  auto chain = Presented();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], other);
  EXPECT_TRUE(IsLoginNavigation(chain[1]));
}

TEST_F(Return, TheWifiScreenOfTheTopScreenIsTakenDownFirst) {
  auto top = window_->rootViewController();
  auto wifi = std::make_shared<BaseViewController>();
  // Attached both as a child controller and as a subview, since the return has to undo both links
  // as well as drop the manager's own reference. The three checks after the wait cover one each.
  top->addChildViewController(wifi);
  top->view()->addSubview(wifi->view());
  Manager().wifi = wifi;
  Manager().returnLoginViewController();
  ASSERT_TRUE(Until([&] { return PostsOf(kDidReturnToLoginNotification) == 1; }));
  EXPECT_FALSE(Manager().wifi);
  EXPECT_TRUE(top->childViewControllers().empty());
  EXPECT_FALSE(wifi->view()->superview());
  EXPECT_EQ(Presented().size(), 1u);
}

TEST_F(Return, TheNoticesPortAnswersFromTheManager) {
  bindNoticeManagerPort();
  auto port = shell::ports::notices();
  port->setRootViewController(7);
  // Read back from the shared manager, which shows that the port passes the value on and does not
  // merely record it.
  EXPECT_EQ(Manager().rootViewController, 7u);
  port->returnLoginViewController();
  ASSERT_TRUE(Until([&] { return PostsOf(kDidReturnToLoginNotification) == 1; }));
  EXPECT_TRUE(IsLoginNavigation(Presented().at(0)));
  Queue(kSafeIdle);
  ASSERT_TRUE(ReceivedCount(1));
  port->quitToLogin();
  // The login screen is up since the earlier return, so this quit posts nothing to wait for. The
  // emptied queue and the absence of parked blocks mark its end.
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([] { return Queued() == 0 && shell::parkedBlockCount() == 0; }));
  EXPECT_EQ(Mavlen_API_GetAccountConfig()->ulAutoLogin, 0u);
  // Members whose work is not in this client yet keep recording.
  port->showWebAppByUrl("https://app.example/", "App", true);
  // The recorder joins the call's name and its arguments with spaces and writes the flag true as
  // 1.
  EXPECT_EQ(port->recorder().calls().back().text, "showWebAppByUrl https://app.example/ App 1");
}

}  // namespace
}  // namespace orv::app::notice_test
