// The login service object over the real bridge and label dispatcher: the
// engine's module answered from a scripted label table (its handlers are
// not this object's), the workspace core's module real. Its replies are
// routed by name ending; its observed state is the shell's; its navigation
// hooks act on real navigation stacks; its alert finds the login screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/hint_view.h"
#include "app/login/login_manager.h"
#include "app/login/login_manager_port.h"
#include "app/login/login_manager_rules.h"
#include "app/login/login_view_controller.h"
#include "app/login/support/alerts.h"
#include "app/login/support/screen_world.h"
#include "app/shell/bridge.h"
#include "app/shell/login_state.h"
#include "app/shell/ports.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/ui/ui_context.h"
#include "support/log_tail.h"
#include "support/ui_observer.h"
#include "workbench/wuikm/wuikm.h"

namespace orv::app {
namespace manager_test {
namespace {

using platform::Value;
using login_test::PressAlert;
using login_test::ShownAlert;
using platform::testing::Query;

// The engine's module as a label table: function name -> reply text; a
// function not in the table answers "{}".
struct ScriptedEngine {
  // Held around each use of the two members below, because the label handler may run on another
  // thread while a test fills or reads them.
  std::mutex mu;
  // Keyed by the bare function name, such as "mdm_upgrade"; the "mdm/" prefix belongs to the
  // reply's notification name and is not part of the key.
  std::map<std::string, std::string> replies;
  std::vector<std::string> calls;  // "function?parameters"
};
// The label is registered as a plain function that receives only the request, so its state has to
// be reachable without an object. It outlives a single test, which is why SetUp clears it.
ScriptedEngine& Engine() {
  static ScriptedEngine e;
  return e;
}
uint32_t ScriptedMdmLabel(WUIKM_REQUEST_S* request) {
  std::string reply = "{}";
  {
    std::lock_guard lk(Engine().mu);
    // A request without parameters is recorded with nothing after the question mark, as in
    // "mdmcheckbindaccede?".
    Engine().calls.push_back(std::string(request->acName) + "?" + (request->pcParam ? request->pcParam : ""));
    const auto it = Engine().replies.find(request->acName);
    if (it != Engine().replies.end()) reply = it->second;
  }
  // The block holds the terminating zero but the reported length leaves it out: for "{}" three
  // bytes are allocated and copied, and ulReplyLen is 2.
  request->pcReply = static_cast<char*>(std::malloc(reply.size() + 1));
  std::memcpy(request->pcReply, reply.c_str(), reply.size() + 1);
  request->ulReplyLen = static_cast<uint32_t>(reply.size());
  return 0;
}

// The workspace lock as the hooks see it.
class RecordingLock : public shell::ports::GestureLock {
 public:
  void showAlertWithShowType(int type) override { types.push_back(type); }
  // Kept in call order, since the navigation test compares the whole sequence and not just how
  // often the lock was told something.
  std::vector<int> types;
};

std::string L(const char* key) { return platform::Bundle::main().localizedString(key); }

// A request goes from the manager through the bridge to ScriptedMdmLabel, which records it and
// answers from the table; the reply comes back as a notification on the main queue. Tests
// therefore pump main before they look at a callback's result, and use the driver to settle
// whatever touches screens.
class LoginManagerTest : public login_test::ScreenWorld {
 protected:
  // Set in the constructor because googletest runs that before SetUp, so the value is in place
  // when MdmWorld::SetUp is called.
  LoginManagerTest() { startEngine_ = false; }

  void SetUp() override {
    MdmWorld::SetUp();
    // A fatal assertion in the base only returns from the base's function, so it has to be asked
    // for here before screens are built on a world that did not start.
    if (HasFatalFailure()) return;
    StartScreens();
    {
      std::lock_guard lk(Engine().mu);
      Engine().replies.clear();
      Engine().calls.clear();
    }
    ASSERT_EQ(WUIKM_API_LabelRegister("mdm", ScriptedMdmLabel), 0u);
    // The reset comes before the two binds, which it would otherwise undo.
    shell::ports::resetAll();
    bindLoginManagerPort();
    shell::ports::bindGestureLock(lock_);
    HintViewCenter::resignKeyWindow(window_);
    ASSERT_TRUE(driver_->settle());
  }
  void TearDown() override {
    // Screens are settled and released while the world beneath them is still up; the base is torn
    // down last.
    SettleScreens();
    ReleaseScreens();
    MdmWorld::TearDown();
  }

  static LoginManager& M() { return LoginManager::shareManage(); }
  // Pumps main until `done`, the name of what was waited for on failure.
  static ::testing::AssertionResult PumpFor(const char* what, const std::function<bool()>& done) {
    // Returning an AssertionResult lets ASSERT_TRUE at the call site print which wait ran out,
    // which a plain bool could not.
    if (orv::test::UiObserver::PumpUntil(done)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "timed out waiting for " << what;
  }

  // The port and the fixture share the object, so a test can read or clear the recorded types
  // while the hooks keep writing to it.
  std::shared_ptr<RecordingLock> lock_ = std::make_shared<RecordingLock>();
};

// ---- the reply dispatcher ----

// One routed request: how to send it with a recording callback, and its tag.
struct Row {
  const char* function;
  // The callback keeps the bare pointer to the vector, so the vector must stay alive and in place
  // until the reply has arrived.
  std::function<void(LoginManager&, std::vector<std::pair<std::int64_t, Value>>*)> send;
};

std::vector<Row> Rows() {
  using Calls = std::vector<std::pair<std::int64_t, Value>>;
  auto two = [](Calls* c) { return [c](std::int64_t code, const Value& data) { c->emplace_back(code, data); }; };
  // The bind check and the navigation wait take a callback with a third argument. This adapter
  // checks that it is false and then records the same pair as the other one, so the tests can
  // treat all rows alike.
  auto three = [](Calls* c) {
    return [c](std::int64_t code, const Value& data, bool flag) {
      EXPECT_FALSE(flag);
      c->emplace_back(code, data);
    };
  };
  // One pair is enough to show the form sent: {"k": "v"} reaches the engine as "k=v&nxsp", with
  // the separator after the last pair too. The lambdas below copy the value, so the rows stay
  // usable after this function returns.
  const Value info = Value::dict({{"k", "v"}});
  return {
      {"mdm_checkbind", [=](LoginManager& m, Calls* c) { m.checkBindWithInfo(info, three(c)); }},
      {"mdm_enable_ios", [=](LoginManager& m, Calls* c) { m.safetyStrategyWithInfo(info, two(c)); }},
      {"mdm_checkEscape", [=](LoginManager& m, Calls* c) { m.CheckEscapeWithInfo(info, two(c)); }},
      {"mdm_checkselfversion", [=](LoginManager& m, Calls* c) { m.checkSelfVersionWithInfo(info, two(c)); }},
      {"mdm_registerAsset", [=](LoginManager& m, Calls* c) { m.registerWithInfo(info, two(c)); }},
      {"mdm_upgrade", [=](LoginManager& m, Calls* c) { m.updateWithInfo(info, two(c)); }},
      {"mdm_logoutpreviousassets", [=](LoginManager& m, Calls* c) { m.bindLogoutWithInfo(info, two(c)); }},
      {"mdm_waitNavigationInfo", [=](LoginManager& m, Calls* c) { m.waitNavigationWithInfo(info, three(c)); }},
      {"mdm_getAssetGroups", [=](LoginManager& m, Calls* c) { m.getAssetGroupsWithInfo(info, two(c)); }},
  };
}

TEST_F(LoginManagerTest, EveryRoutedReplyReachesItsSlotOnceAndASecondPostFindsNoObserver) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.function);
    {
      std::lock_guard lk(Engine().mu);
      // The reply carries its own function name, so data that landed in another row's slot would
      // show the wrong name.
      Engine().replies[row.function] = std::string("{\"row\":\"") + row.function + "\"}";
      // Cleared for each row, so that the count of one further down speaks for this request alone.
      Engine().calls.clear();
    }
    std::vector<std::pair<std::int64_t, Value>> calls;
    row.send(M(), &calls);
    ASSERT_TRUE(PumpFor("the reply", [&] { return !calls.empty(); }));
    // The scripted text has no "ret" member, yet the code is 1: the success code is not read from
    // the engine's text.
    EXPECT_EQ(calls[0].first, 1);
    // The asset-group slot gets no data; every other gets the reply.
    if (std::string(row.function) == "mdm_getAssetGroups") {
      EXPECT_TRUE(calls[0].second.isNull());
    } else {
      EXPECT_EQ(calls[0].second["row"].asString(), row.function);
    }
    {
      std::lock_guard lk(Engine().mu);
      ASSERT_EQ(Engine().calls.size(), 1u);
      // The registration adds its type (no certificate here).
      const std::string sent = std::string(row.function) == "mdm_registerAsset" ? "k=v&nxspregisterType=1&nxsp" : "k=v&nxsp";
      EXPECT_EQ(Engine().calls[0], std::string(row.function) + "?" + sent);
    }
    // A second reply under the same name finds no observer.
    shell::deliverReply(std::string("mdm/") + row.function, Value::dict({{"ret", "1"}}));
    // Draining the queue gives a wrongly surviving observer the chance to call back before the
    // count is compared.
    platform::MainQueue::shared().runUntilIdle();
    EXPECT_EQ(calls.size(), 1u);
  }
}

TEST_F(LoginManagerTest, UnroutedRepliesEndTheirObservationAndCallNothing) {
  std::vector<std::pair<std::int64_t, Value>> calls;
  // Filling all nine slots first means a reply sent to the wrong one would be heard instead of
  // going unnoticed.
  for (const Row& row : Rows()) row.send(M(), &calls);
  ASSERT_TRUE(PumpFor("the nine replies", [&] { return calls.size() == 9; }));
  calls.clear();
  // Every slot now holds a recording callback: the accede reply and a name
  // that ends in no row reach none of them.
  auto& center = platform::NotificationCenter::defaultCenter();
  const std::size_t registrations = center.registrationCount();
  // The accede request takes no callback and the next one uses a made-up name, so both replies
  // come back under names that no row's function name ends.
  M().checkbindaccede();
  M().sendObserved("mdm/mdm_unrouted", Value());
  // Nothing has pumped main since the two sends, so neither reply can have ended its observation
  // yet and the count must be exactly two higher.
  ASSERT_EQ(center.registrationCount(), registrations + 2) << "both replies observed";
  ASSERT_TRUE(PumpFor("the engine's two answers", [&] {
    std::lock_guard lk(Engine().mu);
    // Nine row requests plus the two unrouted ones; the list has not been cleared in between.
    return Engine().calls.size() == 11;
  }));
  // Each observation ends when its reply arrives on main: until both have,
  // a reply may still be on its way.
  ASSERT_TRUE(PumpFor("the observations to end", [&] { return center.registrationCount() == registrations; }));
  platform::MainQueue::shared().runUntilIdle();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(login_rules::routeOfReply("mdm/mdmcheckbindaccede"), std::nullopt);
}

TEST_F(LoginManagerTest, AReplyWithoutRetIsAFailureAndWithoutOutputdataHasNoData) {
  std::vector<std::pair<std::int64_t, Value>> calls;
  // This request only serves to place the callback in its slot. The slot keeps it after the reply,
  // so the two direct calls further down reach the same callback without another request.
  M().safetyStrategyWithInfo(Value(), [&](std::int64_t code, const Value& data) { calls.emplace_back(code, data); });
  ASSERT_TRUE(PumpFor("the scripted reply", [&] { return !calls.empty(); }));
  calls.clear();
  // Calling the handler directly skips the notification center and the engine, which allows a
  // reply dictionary the bridge did not build. With no "ret" the code is 0 and with no
  // "outputdata" the data is null.
  M().onLoginManagerCallback(platform::Notification{"mdm/mdm_enable_ios", nullptr, Value::dict({})});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, 0);
  EXPECT_TRUE(calls[0].second.isNull());
  // The text "1" arrives as the number 1, and "outputdata" is handed on as it stands, here a plain
  // string instead of a dictionary.
  M().onLoginManagerCallback(
      platform::Notification{"mdm/mdm_enable_ios", nullptr, Value::dict({{"ret", "1"}, {"outputdata", "x"}})});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].first, 1);
  EXPECT_EQ(calls[1].second.asString(), "x");
}

TEST_F(LoginManagerTest, RequestsWithoutACallbackAreAnsweredWithoutACall) {
  // Making the manager first keeps anything it registers on creation out of the baseline count
  // taken next.
  M();
  const std::size_t registrations = platform::NotificationCenter::defaultCenter().registrationCount();
  const Value info = Value::dict({});
  // Each of the nine requests is still sent and observed; only the slot for its answer is empty,
  // so the handler has to test the slot before calling it.
  M().checkBindWithInfo(info, nullptr);
  M().safetyStrategyWithInfo(info, nullptr);
  M().CheckEscapeWithInfo(info, nullptr);
  M().checkSelfVersionWithInfo(info, nullptr);
  M().registerWithInfo(info, nullptr);
  M().updateWithInfo(info, nullptr);
  M().bindLogoutWithInfo(info, nullptr);
  M().waitNavigationWithInfo(info, nullptr);
  M().getAssetGroupsWithInfo(info, nullptr);
  ASSERT_TRUE(PumpFor("the nine answers", [&] {
    std::lock_guard lk(Engine().mu);
    return Engine().calls.size() == 9;
  }));
  // Every reply handled ends its observation; an empty slot called on the
  // way would have ended the process.
  auto& centre = platform::NotificationCenter::defaultCenter();
  ASSERT_TRUE(PumpFor("every observation to end", [&] { return centre.registrationCount() == registrations; }));
  // removeObserver returns how many registrations it took away, so zero confirms that nothing is
  // left in the manager's name.
  EXPECT_EQ(centre.removeObserver(&M()), 0u);
}

TEST_F(LoginManagerTest, APairSeparatorInTheDictionarySendsNothingAndFailsOnTheNextTurn) {
  std::vector<std::pair<std::int64_t, Value>> calls;
  // The log capture has to exist before the request, because the line about the refused parameter
  // is looked for in what it collected.
  orv::test::LogTail log;
  // Joined as it stands, this value would give "packageURL=1&nxspforceUpdate=2&nxsp", which reads
  // as two pairs and slips in a forceUpdate the caller did not pass as a key. That is why the
  // whole request is refused.
  M().updateWithInfo(Value::dict({{"packageURL", "1&nxspforceUpdate=2"}}), [&](std::int64_t code, const Value& data) {
    calls.emplace_back(code, data);
  });
  // The failure comes later, like a real reply, so a caller can rely on its callback not running
  // inside the request call.
  EXPECT_TRUE(calls.empty()) << "not before the next main-queue turn";
  platform::MainQueue::shared().runUntilIdle();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, 0);
  EXPECT_TRUE(calls[0].second.isNull());
  EXPECT_EQ(platform::NotificationCenter::defaultCenter().removeObserver(&M(), "mdm/mdm_upgrade"), 0u)
      << "the failure ended the observation";
  const std::string lines = log.take();
  EXPECT_NE(lines.find("mdm/mdm_upgrade: parameter 0 (packageURL) holds the pair separator"), std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("forceUpdate"), std::string::npos) << "the value is never logged: " << lines;
  std::lock_guard lk(Engine().mu);
  EXPECT_TRUE(Engine().calls.empty()) << "nothing reached the engine";
}

// ---- the observed state ----

TEST_F(LoginManagerTest, TheObservedStateIsThePortsAndItsPropertiesTellEverySet) {
  auto state = M().observedState();
  // Both sides hand out the same object, not equal copies, so an observer added through the port
  // hears what the manager sets.
  EXPECT_EQ(shell::ports::loginFlow()->observedState(), state);
  int isLogin = 0, isLoginFlow = 0, anim = 0, net = 0, realName = 0;
  auto r1 = state->isLogin().observe([&](const bool&) { ++isLogin; });
  auto r2 = state->isLoginFlow().observe([&](const bool&) { ++isLoginFlow; });
  auto r3 = state->isInBeginAnimation().observe([&](const bool&) { ++anim; });
  auto r4 = state->curNetStatus().observe([&](const std::int64_t&) { ++net; });
  // The real user name is observed on the manager itself and is not taken from the shared state
  // object.
  auto r5 = M().realUserNameObservable().observe([&](const std::optional<std::string>&) { ++realName; });
  // The second round sets the same values again. The expected count of 2 shows that an equal value
  // is still reported, and that starting to observe does not report the current one.
  for (int i = 0; i < 2; ++i) {
    M().setIsLogin(true);
    M().setIsLoginFlow(false);
    M().setIsInBeginAnimation(false);
    M().setCurNetStatus(0);
    M().setRealUserName(std::string("Bob"));
  }
  EXPECT_EQ(isLogin, 2);
  EXPECT_EQ(isLoginFlow, 2);
  EXPECT_EQ(anim, 2);
  EXPECT_EQ(net, 2);
  EXPECT_EQ(realName, 2);
  EXPECT_TRUE(shell::ports::loginFlow()->observedState()->isLogin().get());
}

TEST_F(LoginManagerTest, OnlyAChangedTunnelStatePostsAndAWorkersChangePostsOnMain) {
  int posts = 0;
  auto reg = platform::NotificationCenter::defaultCenter().addObserver(
      shell::kUpdateNavigationBarTitleNotification, nullptr, [&](const platform::Notification&) { ++posts; });
  M().init();
  // Zero is already the current value, so this set must not post. The title notification follows
  // changes, unlike the property observers, which hear equal values too.
  M().setCurNetStatus(0);
  platform::MainQueue::shared().runUntilIdle();
  EXPECT_EQ(posts, 0) << "equal values post nothing, init neither";
  LoginManager& m = M();
  // The worker is joined before anything is checked, so the new value is visible here, while its
  // post is still waiting in the main queue. The counter is only touched on main and needs no
  // lock.
  std::thread worker([&m] { m.setCurNetStatus(1); });
  worker.join();
  EXPECT_EQ(M().curNetStatus(), 1) << "stored on the calling thread";
  EXPECT_EQ(posts, 0) << "the post waits for main";
  platform::MainQueue::shared().runUntilIdle();
  EXPECT_EQ(posts, 1);
  // A change back from 1 to 0 made on main posts inside the setter, which is why the count is 2
  // without another turn of the queue.
  M().setCurNetStatus(0);
  EXPECT_EQ(posts, 2) << "on main at once";
}

TEST_F(LoginManagerTest, DefaultsOfANewManager) {
  LoginManager& m = M();
  EXPECT_TRUE(m.firstLogin());
  EXPECT_FALSE(m.isLogin());
  EXPECT_FALSE(m.fromThirdPart());
  EXPECT_EQ(m.itSSOLoginIndex(), 0u);
  // The organisation list starts with one entry, the localized default text with the value "0",
  // while the asset list next to it starts empty.
  EXPECT_EQ(m.defaultOrgGroup(), Value::array({Value::dict({{"text", L("SETTING_SYS_DEFAULT")}, {"value", "0"}})}));
  EXPECT_EQ(m.defaultAssetGroup().count(), 0u);
  // The registration data starts with two empty dictionaries under its group keys, not as null.
  EXPECT_EQ(m.registerInfoFromBind(),
            Value::dict({{"orgGroup", Value(Value::Dict{})}, {"assetGroup", Value(Value::Dict{})}}));
  ASSERT_TRUE(m.autoLoginCallback()) << "the automatic login's slot holds a callback that does nothing";
  // Calling the slot shows that the initial callback accepts a null value and can be invoked
  // before an automatic login has set its own.
  m.autoLoginCallback()(1, Value(), false);
}

// ---- the navigation hooks ----

TEST_F(LoginManagerTest, LoginStacksStopTheLockWhileShownAndTheFirstDismissStartsIt) {
  LoginManager::shared();
  shell::installLoginNavigationHooks();  // once per runtime: no second observer
  auto root = window_->rootViewController();
  auto first = std::make_shared<BaseNavigationController>(std::make_shared<ui::ViewController>());
  // The flow name is set before presenting, because the hooks tell a login stack from any other by
  // it at the moment the stack appears.
  first->setFlowName(shell::kLoginFlowName);
  root->presentViewController(first, false);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(lock_->types, (std::vector<int>{4}));
  EXPECT_TRUE(M().isLoginFlow());

  auto second = std::make_shared<BaseNavigationController>(std::make_shared<ui::ViewController>());
  second->setFlowName(shell::kLoginFlowName);
  first->presentViewController(second, false);
  ASSERT_TRUE(driver_->settle());
  // Presenting a login stack on top of another reports again; the hooks do not merge the two into
  // one.
  EXPECT_EQ(lock_->types, (std::vector<int>{4, 4}));

  // The top stack's last reference dropped fires its dismiss; the stack
  // under it appears again, which is a present of its own.
  first->dismissViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
  // The test's own reference kept the dismissed stack alive, so its dismiss hook had not run yet.
  // Dropping the reference is what fires it.
  second.reset();
  ASSERT_TRUE(driver_->settle());
  // The first two 4s are the presents, the third is the lower stack appearing again, and 6 then 3
  // come from the upper stack's dismissal. The reappearance comes first because the upper stack
  // was still referenced when it happened.
  EXPECT_EQ(lock_->types, (std::vector<int>{4, 4, 4, 6, 3}));
  EXPECT_FALSE(M().isLoginFlow()) << "the first dismiss of two stacked login stacks";

  lock_->types.clear();
  // This stack gets no flow name, so presenting and dropping it should leave the lock alone.
  auto other = std::make_shared<BaseNavigationController>(std::make_shared<ui::ViewController>());
  first->presentViewController(other, false);
  ASSERT_TRUE(driver_->settle());
  EXPECT_TRUE(lock_->types.empty()) << "another flow's present changes nothing";
  first->dismissViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
  other.reset();
  ASSERT_TRUE(driver_->settle());
  // The single 4 belongs to the login stack appearing again once the other one is gone. It also
  // turns isLoginFlow back to true after the earlier dismiss had cleared it.
  EXPECT_EQ(lock_->types, (std::vector<int>{4})) << "another flow's dismiss changes nothing";
  EXPECT_TRUE(M().isLoginFlow());
  lock_->types.clear();
  // Dismissing from the root takes away the last login stack; nothing of the login flow reappears
  // beneath it, so only 6 and 3 follow once the reference is dropped.
  root->dismissViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
  first.reset();
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(lock_->types, (std::vector<int>{6, 3}));
  EXPECT_FALSE(M().isLoginFlow());
}

// ---- the common alert and the login screen ----

TEST_F(LoginManagerTest, TheAlertShowsNothingForNoneTheMailTextForEmptyAndTheTextOtherwise) {
  // No text and an empty text are different requests: nullopt shows nothing, while "" falls back
  // to the mail address message.
  M().showAlertWithTitle(std::nullopt);
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(ShownAlert());
  const std::pair<std::string, std::string> cases[] = {{"", L("LOGIN_FAIL_LOGININ_CHANGE_MAILADDRESS")},
                                                       {"Refused.", "Refused."}};
  for (const auto& [text, shown] : cases) {
    M().showAlertWithTitle(text);
    ASSERT_TRUE(driver_->settle());
    auto alert = ShownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), L("COMMON_HINT"));
    EXPECT_EQ(alert->message(), shown);
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{L("COMMON_CONFIRM")});
    // Pressing the only button closes the alert, so the second case starts without one on screen.
    ASSERT_TRUE(PressAlert(*driver_, 0));
    EXPECT_FALSE(ShownAlert());
  }
}

TEST_F(LoginManagerTest, TheLoginScreenIsFoundUnderPresentedStacks) {
  EXPECT_EQ(M().loginViewController(), nullptr) << "nothing presented";
  auto login = LoginViewController::getLoginViewController();
  auto nav = std::make_shared<BaseNavigationController>(login);
  window_->rootViewController()->presentViewController(nav, false);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(M().loginViewController(), login);
  // The screen put on top holds no login screen, so the search has to look through the whole chain
  // of presentations and not just at the topmost stack.
  auto over = std::make_shared<BaseNavigationController>(std::make_shared<ui::ViewController>());
  nav->presentViewController(over, false);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(M().loginViewController(), login) << "two presentations deep";
  // Taken down from the top: the first dismissal removes the covering stack, the second the login
  // stack under it.
  nav->dismissViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
  window_->rootViewController()->dismissViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
}

TEST_F(LoginManagerTest, TheAlertsButtonPopsTheLoginScreenUnderAPresentedStackBackToTheTop) {
  auto login = LoginViewController::getLoginViewController();
  auto nav = std::make_shared<BaseNavigationController>(login);
  window_->rootViewController()->presentViewController(nav, false);
  ASSERT_TRUE(driver_->settle());
  // Something has to lie above the login screen in its own stack, or popping back would change
  // nothing that could be checked.
  auto pushed = std::make_shared<ui::ViewController>();
  nav->pushViewController(pushed, false);
  ASSERT_TRUE(driver_->settle());
  auto over = std::make_shared<BaseNavigationController>(std::make_shared<ui::ViewController>());
  nav->presentViewController(over, false);
  ASSERT_TRUE(driver_->settle());
  // Once the test drops its strong reference, the weak one tells whether popping really released
  // the screen; a leftover owner would keep it from expiring.
  std::weak_ptr<ui::ViewController> popped = pushed;
  pushed.reset();

  M().showAlertWithTitle(std::string("Refused."));
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(ShownAlert());
  // With the alert's window as key window, a search that began at the key window would look in the
  // wrong place. This fixes the situation before the lookup is tried.
  ASSERT_EQ(platform::ui::UiContext::current().keyWindow(), BaseAlertViewCenter::defaultCenter().alertWindow());
  EXPECT_EQ(M().loginViewController(), login) << "found while the alert's own window is key";
  ASSERT_TRUE(driver_->tap(Query::id("BaseAlertView.button[0]").within(ShownAlert()->view())));
  // The alert's closing (0.2 s) runs the button's block. (The stack is
  // covered, so its animated pop ends at once.)
  driver_->advance(0.5);
  ASSERT_TRUE(driver_->settle());
  // Only the login screen remains in its stack. The covering stack is still presented at this
  // point and is dismissed below.
  EXPECT_EQ(nav->viewControllers(), std::vector<std::shared_ptr<ui::ViewController>>{login});
  EXPECT_TRUE(popped.expired());
  EXPECT_FALSE(ShownAlert());

  nav->dismissViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
  window_->rootViewController()->dismissViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
}

// ---- the port ----

TEST_F(LoginManagerTest, ThePortsMembersReachTheManager) {
  // The values are set on one side and read on the other, in both directions, which shows that the
  // port passes through to the manager and keeps no copy of its own.
  auto port = shell::ports::loginFlow();
  LoginManager& m = M();
  port->setFirstLogin(false);
  EXPECT_FALSE(m.firstLogin());
  port->setSrcPackageName("com.example.caller");
  EXPECT_EQ(m.srcPackageName(), "com.example.caller");
  port->setIsAutoLogin(true);
  EXPECT_TRUE(m.isAutoLogin());
  // The index is kept as given; neither side limits it to the number of passwords stored.
  port->setItSSOLoginIndex(99);
  EXPECT_EQ(m.itSSOLoginIndex(), 99u);
  EXPECT_EQ(port->itSSOLoginIndex(), 99u);
  port->setNextLoginUseITSSO(true);
  EXPECT_TRUE(m.nextLoginUseITSSO());
  m.setNeedUpdateITSSOInfo(true);
  EXPECT_TRUE(port->needUpdateITSSOInfo());
  port->setIsRunByThirdAppUpdate(true);
  EXPECT_TRUE(m.isRunByThirdAppUpdate());
  EXPECT_TRUE(port->isRunByThirdAppUpdate());
  port->setCurNetStatusErrCode(-3);
  EXPECT_EQ(m.curNetStatusErrCode(), -3);
  m.setIsLogoutingDevice(true);
  EXPECT_TRUE(port->isLogoutingDevice());
  m.setOfflinelogin(true);
  EXPECT_TRUE(port->offlinelogin());
  m.setChkcertEnable(1);
  EXPECT_EQ(port->chkcertEnable(), 1);
  port->setIcon("/photo.png");
  EXPECT_EQ(m.icon(), "/photo.png");
  EXPECT_EQ(port->icon(), "/photo.png");
  m.setMailAddr(std::string("bob@corp.example"));
  EXPECT_EQ(port->mailAddr(), "bob@corp.example");
  m.setFactorTypes(std::vector<std::string>{"1", "2"});
  EXPECT_EQ(port->factorTypes(), (std::vector<std::string>{"1", "2"}));
  m.setPhoneNumbers(std::vector<std::string>{"555"});
  EXPECT_EQ(port->phoneNumbers(), std::vector<std::string>{"555"});
  port->setRegisterType(2);
  EXPECT_EQ(m.registerType(), 2);
  EXPECT_EQ(port->registerType(), 2);
  EXPECT_EQ(port->registerInfoFromBind(), m.registerInfoFromBind());
  m.setAssetcodeEn(std::string("1"));
  EXPECT_EQ(port->assetcodeEn(), "1");
  port->setIsBind(true);
  EXPECT_TRUE(m.isBind());
  m.setRealUserName(std::string("Bob"));
  port->clearFullNameAndOrgName();
  // Clearing through the port leaves an empty text, not nullopt, so a reader has to treat "" as no
  // name as well.
  EXPECT_EQ(m.realUserName(), "");
  // The settings members still reach the settings object.
  port->applyGatewayForKey(Value("gw.example"), "internetAddress");
  EXPECT_EQ(LoginSetting::shareManage().settingText("internetAddress", ""), "gw.example");
  EXPECT_EQ(port->getSettingWithKey("internetAddress", Value()).asString(), "gw.example");
}


TEST_F(LoginManagerTest, ThePortsRequestAndRegistrationMembersAnswerFromTheManager) {
  {
    std::lock_guard lk(Engine().mu);
    // The three scripted replies go in before the first request; functions that are not listed
    // answer "{}", which is enough for update, register and logout.
    Engine().replies["mdm_checkselfversion"] = R"({"appVersion":"9.0"})";
    Engine().replies["mdm_checkbind"] = R"({"state":"1","factorType":"3"})";
    Engine().replies["mdm_getAssetGroups"] = R"({"totalCount":"1","data":[{"value":"g1","text":"A"}]})";
  }
  auto port = shell::ports::loginFlow();
  LoginManager& m = M();
  std::vector<std::string> heard;
  // The adapter records the request's label with its code, so "version " and code 1 become
  // "version 1".
  auto two = [&heard](const char* what) {
    return [&heard, what](std::int64_t code, const Value&) { heard.push_back(what + std::to_string(code)); };
  };
  port->checkSelfVersionWithInfo(Value::dict({{"appVersion", "1"}}), two("version "));
  // The port's update callback receives the code alone, without data, unlike the manager's own
  // method of that name.
  port->updateWithInfo(Value::dict({{"packageURL", "u"}}), [&](std::int64_t code) {
    heard.push_back("update " + std::to_string(code));
  });
  port->checkBindWithInfo(Value::dict({{"language", "1"}}), two("bind "));
  port->registerWithInfo(Value::dict({{"assetType", "1"}}), two("register "));
  // The port reports that the groups have arrived and passes no arguments; the groups themselves
  // are read from the manager afterwards.
  port->getAssetGroupsWithInfo(Value::dict({{"organizationId", "o1"}}), [&] { heard.push_back("groups"); });
  port->bindLogoutWithInfo(Value(), two("logout "));
  // The accede request has no callback and so is not among the six answers; it is waited for
  // separately in the engine's call list.
  port->checkbindaccede();
  ASSERT_TRUE(PumpFor("the six answers", [&] { return heard.size() == 6; }));
  // The answers may come back in any order, so they are sorted before being compared with a fixed
  // list.
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<std::string>{"bind 1", "groups", "logout 1", "register 1", "update 1", "version 1"}));
  // What the service kept of the replies.
  EXPECT_EQ(m.appVersion(), std::optional<std::string>("9.0"));
  // The single factor type "3" in the bind reply becomes a list of one text.
  EXPECT_EQ(port->factorTypes(), std::vector<std::string>{"3"});
  // Only the "data" list of the reply is kept; "totalCount" is not part of the stored value.
  EXPECT_EQ(m.assetGroup(), Value::array({Value::dict({{"value", "g1"}, {"text", "A"}})}));
  ASSERT_TRUE(PumpFor("the accede request", [] {
    std::lock_guard lk(Engine().mu);
    return std::count(Engine().calls.begin(), Engine().calls.end(), "mdmcheckbindaccede?") == 1;
  }));
  {
    std::lock_guard lk(Engine().mu);
    // The caller passed only assetType; registerType=1 was added by the manager on the way, as
    // with a direct request.
    EXPECT_EQ(std::count(Engine().calls.begin(), Engine().calls.end(), "mdm_registerAsset?assetType=1&nxspregisterType=1&nxsp"),
              1);
  }
  // The registration data.
  port->applyRegisterInfoFromBind(Value("x@y"), "assetEmailAddress");
  EXPECT_EQ(m.registerInfoFromBind()["assetEmailAddress"], Value("x@y"));
  EXPECT_EQ(port->getDefaultRegisterInfo(), m.getDefaultRegisterInfo());
  EXPECT_EQ(port->getDefaultRegisterInfo()["assetEmailAddress"], Value("x@y"));
  // The number is nested under "checkresult" in the input but ends up at the top level of the
  // registration data.
  port->saveRegisterInfo(Value::dict({{"checkresult", Value::dict({{"assetNumber", "N"}})}}));
  EXPECT_EQ(m.registerInfoFromBind()["assetNumber"], Value("N"));
  m.setIsBind(true);
  // The cache clearing resets the bound flag and also drops the saved asset number, so both are
  // set beforehand to make the change visible.
  port->clearLoginCache();
  EXPECT_FALSE(m.isBind());
  EXPECT_FALSE(m.registerInfoFromBind().contains("assetNumber"));
}

TEST_F(LoginManagerTest, TheNoticesPortRecordsTheLogSendingWithItsDictionaryOrNull) {
  auto notices = shell::ports::notices();
  notices->sendLogByAddressInfo(Value::dict({{"mail", "a@b"}}));
  // A null value is recorded as a call of its own with the null's description, so sending without
  // address information still leaves a trace.
  notices->sendLogByAddressInfo(Value());
  std::vector<std::string> calls;
  for (const auto& c : notices->recorder().calls()) calls.push_back(c.text);
  EXPECT_EQ(calls, (std::vector<std::string>{"sendLogByAddressInfo " + Value::dict({{"mail", "a@b"}}).description(),
                                             "sendLogByAddressInfo " + Value().description()}));
}

}  // namespace
}  // namespace manager_test
}  // namespace orv::app
