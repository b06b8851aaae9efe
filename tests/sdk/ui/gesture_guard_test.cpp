// The gesture lock's guard and its set and verify screen, on the virtual
// clock, with the key space real; another app of the key space is simulated
// by writing the shared items under another bundle identifier.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gesture_store_env.h"
#include "platform/testing/driver.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"
#include "sdk/context/sdk_hooks.h"
#include "sdk/product/net_status_manager.h"
#include "platform/user_defaults.h"
#include "sdk/ui/forget_gesture_lock_view_controller.h"
#include "sdk/ui/gesture_lock_agent.h"
#include "sdk/ui/gesture_lock_view_controller.h"
#include "sdk_ui_env.h"
#include "platform/bundle.h"
#include "platform/reachability.h"
#include "sdk/context/ctx_state.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/login_apppolicy.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/watchlog/watchlog.h"
#include "security/deviceid/device_id.h"
#include "support/gateway_suite.h"
#include "support/sdk_login_reset.h"

namespace orv::sdk {
namespace {

using namespace std::chrono_literals;
using Guard = OrvantaGestureLockAgent;
using Store = OrvantaGestureLockConfigurationAgent;

class HostDelegate : public SDKObject,
                     public GestureLockCodeErrorTimesReachLimitDelegate,
                     public GestureLockUserCancelSettingDelegate {
 public:
  void CodeErrorTimesReachLimit() override { ++limits; }
  void UserCancelSettingGestureLock() override { ++cancels; }
  int limits = 0;
  int cancels = 0;
};

class GestureGuard : public testing::GestureStoreTest {
 protected:
  void SetUp() override {
    testing::GestureStoreTest::SetUp();
    testing::CopySdkBundle(rt_);
    testing::ShowWhiteRoot(window_, driver_);
    driver_.app().launch();
    guard_ = Guard::getInstance();
  }

  void TearDown() override {
    // No screen appears any more; the snapshots of those that did come back.
    store_->setAppLockStatus(false);
    for (const auto& w : ui::UiContext::current().windows()) {
      if (auto vc = std::dynamic_pointer_cast<OrvantaGestureLockViewController>(w->rootViewController())) {
        vc->dismissGestureLockWindow();
      }
    }
    EXPECT_TRUE(SnapshotsBack()) << "the lock screens' background snapshots";
    driver_.settle();
    guard_.reset();
    testing::GestureStoreTest::TearDown();
  }

  // The screen on show, when the guard's window is up.
  std::shared_ptr<OrvantaGestureLockViewController> Shown() const {
    auto vc = Guard::gestureLockVC();
    return vc && vc->gestureLockWindow() && !vc->gestureLockWindow()->isHidden() ? vc : nullptr;
  }
  // Draws through the circles of `tags` on the shown grid.
  void Draw(const std::vector<int>& tags) {
    auto vc = Shown();
    ASSERT_TRUE(vc);
    ASSERT_TRUE(SnapshotsBack()) << "the screen's background snapshot";
    driver_.settle();
    DrawGesture(driver_, *vc, tags);
  }
  void Background() { driver_.app().enterBackground(); }
  void Foreground() {
    driver_.app().enterForeground();
    rt_.main().runUntilIdle();
    EXPECT_TRUE(SnapshotsBack()) << "the background snapshot of a screen shown on return";
  }
  std::string Msg() const { return Shown() ? Shown()->msgLabel()->text() : "<no screen>"; }

  platform::testing::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<Guard> guard_;
};

TEST_F(GestureGuard, ForegroundLocksAtTheLockTimeAndTimesTheRestBelowIt) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  store_->saveAppIdleTimeStart();
  Background();
  rt_.main().advance(179s);
  Foreground();
  EXPECT_FALSE(Shown()) << "179 s idle";
  ASSERT_TRUE(Guard::idleTimerRunning());
  EXPECT_EQ(Guard::idleTimerDueMillis() - Store::elapsedTimeMillis(), 1000);
  rt_.main().advance(1s);
  ASSERT_TRUE(Shown()) << "the timer's last second";
  EXPECT_EQ(Shown()->type(), kGestureLockTypeVerify);
  EXPECT_EQ(Item(kSDKAppStatusKey), "1") << "passed on to the other apps";

  // Exactly the lock time away locks on return; a stored 0 keeps 180.
  Put(kSDKAppStatusKey, "0");
  store_->setAppLockStatus(false);
  Shown()->dismissGestureLockWindow();
  Put(kSDKAppLockTimeKey, "0");
  store_->saveAppIdleTimeStart();
  Background();
  rt_.main().advance(180s);
  Foreground();
  EXPECT_EQ(Guard::gestureLockTime(), 180);
  EXPECT_TRUE(Shown()) << "exactly 180 s";
}

TEST_F(GestureGuard, AnotherAppsLockAndUnlockReachThisOneOnItsReturn) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  store_->saveAppIdleTimeStart();
  Background();
  PutAsOtherApp(kSDKAppStatusKey, "1");
  Foreground();
  ASSERT_TRUE(Shown()) << "another app locked: this one locks whatever its idle time";

  Put(kGestureCodeErrorTimeKey, "2");
  Put(kLoginCodeErrorTimeKey, "3");
  Background();
  rt_.main().advance(5s);
  PutAsOtherApp(kSDKAppStatusKey, "0");
  PutAsOtherApp(kSharedUnlockTimeKey, std::to_string(Store::elapsedTimeMillis()).c_str());
  rt_.main().advance(5s);
  Foreground();
  EXPECT_FALSE(Shown()) << "unlocked elsewhere";
  EXPECT_EQ(Item(kGestureCodeErrorTimeKey), "0");
  EXPECT_EQ(Item(kLoginCodeErrorTimeKey), "0");
  ASSERT_TRUE(Guard::idleTimerRunning());
  EXPECT_EQ(Guard::idleTimerDueMillis() - Store::elapsedTimeMillis(), 180000) << "the full lock time";
}

TEST_F(GestureGuard, WithoutACodeNothingLocksAndAnOpenSetScreenClosesOnReturn) {
  guard_->verifyGestureLock();
  EXPECT_FALSE(Shown()) << "no code";
  guard_->setGestureLockWithCancelButton(true);
  ASSERT_TRUE(Shown());
  EXPECT_EQ(Shown()->type(), kGestureLockTypeSet);
  Background();
  Foreground();
  EXPECT_FALSE(Shown()) << "a set screen with no code stored closes";
  EXPECT_FALSE(store_->getAppLockStatus());
}

TEST_F(GestureGuard, StopClosesTheScreenAndKeepsItClosedUntilTheNextStart) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  guard_->verifyGestureLock();
  ASSERT_TRUE(Shown());
  EXPECT_TRUE(guard_->stopGestrueLock());
  EXPECT_FALSE(Shown());
  store_->setAppLockStatus(false);
  guard_->verifyGestureLock();
  EXPECT_FALSE(Shown()) << "stopped";
  EXPECT_TRUE(guard_->startGestrueLock());
  EXPECT_FALSE(store_->getGestureLockStopedStatus());
}

TEST_F(GestureGuard, TouchesThatBeginOrEndRestartTheIdleTimerOnEveryWindowMovesDoNot) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  // A touch on the app's window starts the timer.
  auto touch = driver_.press(ui::Point{100, 300});
  rt_.main().runUntilIdle();
  ASSERT_TRUE(Guard::idleTimerRunning());
  const int64_t due = Guard::idleTimerDueMillis();
  rt_.main().advance(10s);
  driver_.move(touch, {120, 320});
  rt_.main().runUntilIdle();
  EXPECT_EQ(Guard::idleTimerDueMillis(), due) << "a move does not count";
  driver_.release(touch);
  rt_.main().runUntilIdle();
  EXPECT_EQ(Guard::idleTimerDueMillis(), due + 10000) << "an end does";

  // A window made later carries the observer too: the lock window.
  guard_->verifyGestureLock();
  ASSERT_TRUE(Shown());
  ASSERT_TRUE(SnapshotsBack());
  driver_.settle();
  rt_.main().advance(20s);
  auto onLock = driver_.press(ui::Point{5, 100});
  rt_.main().runUntilIdle();
  EXPECT_EQ(Guard::idleTimerDueMillis(), Store::elapsedTimeMillis() + 180000);
  driver_.release(onLock);
}

TEST_F(GestureGuard, TheTenSecondSaveWritesTheTouchTimeOnlyAfterATouch) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  rt_.main().advance(10s);
  EXPECT_EQ(Item(kAppIdleTimeStartKey), "<absent>");
  rt_.main().advance(5s);
  auto touch = driver_.press(ui::Point{100, 300});
  driver_.release(touch);
  const int64_t at = Store::elapsedTimeMillis();
  rt_.main().advance(5s);
  EXPECT_EQ(Item(kAppIdleTimeStartKey), std::to_string(at));
  EXPECT_FALSE(Guard::getTouchScreenStatus());
}

TEST_F(GestureGuard, SettingWhileTheVerifyScreenShowsDoesNothing) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  guard_->verifyGestureLock();
  auto verify = Shown();
  ASSERT_TRUE(verify);
  guard_->setGestureLockWithCancelButton(true);
  EXPECT_EQ(Shown(), verify);
  EXPECT_EQ(Shown()->type(), kGestureLockTypeVerify);
}

TEST_F(GestureGuard, TheStartUpLockStaysInThisAppTheNextLockIsShared) {
  UpCalls calls = GetUpCalls();
  const UpCalls saved = calls;
  calls.lockWhenInit = [] { return true; };
  InstallUpCalls(calls);
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  store_->setStartGestureLockInSDKInitStatus(true);
  EXPECT_TRUE(guard_->startGestrueLock());
  ASSERT_TRUE(Shown());
  EXPECT_EQ(Item(kSDKAppStatusKey), "<absent>") << "the start-up lock is not passed on";
  Draw({1, 2, 3, 6});
  ASSERT_FALSE(Shown());
  guard_->verifyGestureLock();
  EXPECT_EQ(Item(kSDKAppStatusKey), "1");
  InstallUpCalls(saved);
}

TEST_F(GestureGuard, VerifyCountsWrongGesturesAndUnlocksOnTheRightOne) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  Put(kGestureCodeErrorTimeKey, "0");
  guard_->verifyGestureLock();
  ASSERT_TRUE(Shown());
  auto lockWindow = Shown()->gestureLockWindow();
  EXPECT_EQ(lockWindow->windowLevel(), ui::kWindowLevelStatusBar + 10000);
  EXPECT_TRUE(lockWindow->isKeyWindow());
  Draw({1, 2, 3, 5});
  EXPECT_EQ(Msg(), "Wrong gesture, 4 attempts left");
  for (int i = 0; i < 3; ++i) Draw({1, 2, 3, 5});
  EXPECT_EQ(Msg(), "Wrong gesture, 1 attempts left");
  EXPECT_TRUE(Shown()->lockView()->isUserInteractionEnabled());
  Draw({1, 2, 3, 5});
  EXPECT_EQ(Msg(), "Too many wrong gestures") << "the fifth wrong one is the limit at once";
  EXPECT_FALSE(Shown()->lockView()->isUserInteractionEnabled());

  // A new screen at the limit shows it and never verifies.
  Shown()->dismissGestureLockWindow();
  store_->setAppLockStatus(false);
  guard_->verifyGestureLock();
  ASSERT_TRUE(Shown());
  EXPECT_EQ(Msg(), "Too many wrong gestures");
  EXPECT_FALSE(Shown()->lockView()->isUserInteractionEnabled());

  // The right gesture (under the limit) unlocks and writes the unlock time.
  Put(kGestureCodeErrorTimeKey, "1");
  Shown()->dismissGestureLockWindow();
  store_->setAppLockStatus(false);
  guard_->verifyGestureLock();
  ASSERT_TRUE(SnapshotsBack());
  rt_.main().advance(3s);
  Draw({1, 2, 3, 6});
  EXPECT_FALSE(Shown());
  EXPECT_FALSE(store_->getAppLockStatus());
  EXPECT_EQ(Item(kGestureCodeErrorTimeKey), "0");
  EXPECT_EQ(Item(kSDKAppStatusKey), "0");
  EXPECT_EQ(Item(kSharedUnlockTimeKey), std::to_string(Store::elapsedTimeMillis()));
  EXPECT_TRUE(window_->isKeyWindow()) << "the previous key window is key again";
}

TEST_F(GestureGuard, ClosingTheLockWindowFromOutsideBringsUpANewScreen) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  guard_->verifyGestureLock();
  auto first = Shown();
  ASSERT_TRUE(first);
  first->gestureLockWindow()->setHidden(true);
  rt_.main().runUntilIdle();
  const auto windows = ui::UiContext::current().windows();
  bool another = false;
  for (const auto& w : windows) {
    auto vc = std::dynamic_pointer_cast<OrvantaGestureLockViewController>(w->rootViewController());
    if (vc && vc != first && vc->type() == kGestureLockTypeVerify && w->windowLevel() > ui::kWindowLevelStatusBar) {
      another = true;
    }
  }
  EXPECT_TRUE(another);
}

TEST_F(GestureGuard, SettingTakesTwoEqualGesturesOfFourOrMore) {
  auto host = std::make_shared<HostDelegate>();
  guard_->setGestureLockDelegate(host);
  guard_->setGestureLockWithCancelButton(true);
  ASSERT_TRUE(Shown());
  ASSERT_TRUE(Shown()->myNavigationItem()->leftBarButtonItem()) << "asked by the user: Cancel";
  Draw({1, 2, 3});
  EXPECT_EQ(Msg(), "Join at least 4 points");
  Draw({1, 2, 3, 6});
  EXPECT_EQ(Msg(), "Draw the pattern again");
  Draw({1, 2, 3, 5});
  EXPECT_EQ(Msg(), "The patterns do not match");
  EXPECT_FALSE(Shown()->resetBtn()->isHidden());
  Shown()->didClickBtn(kGestureLockResetTag);
  EXPECT_TRUE(Shown()->resetBtn()->isHidden());
  Draw({7, 8, 9, 6});
  EXPECT_EQ(Msg(), "Draw the pattern again") << "after reset a new first";
  Draw({7, 8, 9, 6});
  EXPECT_EQ(Msg(), "Gesture set");
  EXPECT_TRUE(store_->verifyGestureLockCode("7896"));
  EXPECT_TRUE(Shown());
  rt_.main().advance(1s);
  EXPECT_FALSE(Shown()) << "closed a second later";
  EXPECT_FALSE(store_->getAppLockStatus());

  // By policy: no Cancel. Asked by the user: cancel tells the host.
  guard_->setGestureLockWithCancelButton(false);
  ASSERT_TRUE(Shown());
  EXPECT_FALSE(Shown()->myNavigationItem()->leftBarButtonItem());
  Shown()->dismissGestureLockWindow();
  store_->setAppLockStatus(false);
  guard_->setGestureLockWithCancelButton(true);
  ASSERT_TRUE(Shown());
  Shown()->myNavigationItem()->leftBarButtonItem()->action();
  EXPECT_FALSE(Shown());
  EXPECT_EQ(host->cancels, 1);
}

bool OverriddenFormat(const std::string& key, std::string* text) {
  if (key != "Gesture_Lock_Attempts_Remaining") return false;
  *text = "%s%n left: %@";
  return true;
}

TEST_F(GestureGuard, AnOverriddenFormatTextIsFilledOnlyAtItsPlaceholder) {
  SetErrorTextHook(&OverriddenFormat);
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  Put(kGestureCodeErrorTimeKey, "0");
  guard_->verifyGestureLock();
  Draw({1, 2, 3, 5});
  EXPECT_EQ(Msg(), "%s%n left: 4");
  SetErrorTextHook(nullptr);
}

// The forgot screen's answers to the gateway's result codes, over the
// verify screen; the online check itself needs the test gateway.
TEST_F(GestureGuard, ForgotScreenCountsOnlyWrongPasswordsAndStopsAtTheLimit) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  guard_->verifyGestureLock();
  ASSERT_TRUE(Shown());
  Shown()->forgetGestureButtonClick();
  auto forgot = Shown()->forgetGestureLockVC();
  ASSERT_TRUE(forgot);
  ASSERT_TRUE(SnapshotsBack());
  driver_.settle();
  EXPECT_TRUE(store_->getForgotGestureLockViewControllerStatus());
  EXPECT_EQ(forgot->resultLabel()->text(), "") << "no count stored";
  forgot->SecTextFieldDoneButtonClick();
  EXPECT_EQ(forgot->resultLabel()->text(), "Enter your login password") << "empty password";
  EXPECT_EQ(store_->getLoginCodeErrorTimes(), -1) << "not counted";
  forgot->receiveGatewayAuthenticationResult(-4);
  EXPECT_EQ(forgot->resultLabel()->text(), "No network: the password cannot be checked");
  forgot->receiveGatewayAuthenticationResult(-1);
  EXPECT_EQ(forgot->resultLabel()->text(), "The password cannot be checked now");
  EXPECT_EQ(store_->getLoginCodeErrorTimes(), -1) << "only a wrong password counts";
  forgot->receiveGatewayAuthenticationResult(-5);
  EXPECT_EQ(Item(kLoginCodeErrorTimeKey), "0") << "the first wrong one from a missing count";
  EXPECT_EQ(forgot->resultLabel()->text(), "Wrong password, 5 attempts left");
  EXPECT_TRUE(forgot->okButtonOnDialogueView()->isEnabled());

  // The limit: auto-login off, the host told, nothing enabled again.
  auto host = std::make_shared<HostDelegate>();
  guard_->setGestureLockDelegate(host);
  int exited = -1;
  rt_.runtime().setExitTrap([&](int status) { exited = status; });
  for (int i = 0; i < 5; ++i) forgot->receiveGatewayAuthenticationResult(-5);
  EXPECT_EQ(forgot->resultLabel()->text(), "Too many wrong passwords");
  EXPECT_EQ(OrvantaGestureLockAgent::OrvantaGestureLockGetAutoLoginStatus(), 0);
  rt_.main().advance(2s);
  EXPECT_EQ(host->limits, 1);
  EXPECT_EQ(exited, -1) << "a host delegate: the process goes on";

  // Without a host delegate the process ends 1.5 s later with 0.
  guard_->setGestureLockDelegate(nullptr);
  forgot->handleEventWhenLoginErrorCodeTimesReachLimit();
  rt_.main().advance(1400ms);
  EXPECT_EQ(exited, -1);
  rt_.main().advance(100ms);
  EXPECT_EQ(exited, 0);

  // Cancel over the verify screen only takes the dialogue away.
  forgot->cancelButtonClick();
  EXPECT_FALSE(forgot->view()->superview());
  EXPECT_TRUE(Shown());
  EXPECT_FALSE(store_->getForgotGestureLockViewControllerStatus());
}


// ---- the forgot screen against the test gateway --------------------------------------------

// Alice's login record saved by a first login at the test gateway, which the
// forgot screen's check signs in with again (the typed password in it).
class ForgotAtTheGateway : public orv::test::GatewaySuite<GestureGuard> {
 protected:
  void SetUp() override {
    ASSERT_NE(gw_, nullptr);
    // The network-down case stops the suite's gateway: the next case
    // starts it again (on a new port).
    if (!gw_->running()) {
      ASSERT_TRUE(gw_->Start()) << gw_->error();
    }
    ASSERT_TRUE(gw_->ClearPages(true));
    for (const auto& u : gw_->Users()) gw_->RemoveUser(u.name, u.suffix);
    ASSERT_TRUE(gw_->SetUser({"alice", "", "pw", {}}));
    GestureGuard::SetUp();
    if (HasFatalFailure()) return;
    // The login reads the app's bundle identifier.
    std::ofstream(platform::Bundle::main().bundlePath() + "/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n";
    orv::deviceid::setKeychain(kc_.get());
    netstatus::ResetForTesting();
    l4vpn::ResetForTesting();
    reach_ = std::make_shared<platform::ScriptedReachability>(platform::ReachableViaWiFi,
                                                              platform::WifiNetwork{"office", "b1"});
    platform::Runtime::current().setReachabilitySource(reach_);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    ASSERT_EQ(Orvanta_SDK_Config_Init(nullptr), 0);
    ASSERT_TRUE(orv::test::StartSdkForLogin());
  }
  void TearDown() override {
    WaitForPolicyFetches();
    Tracker_API_Stop();
    Orvanta_HttpClient_API_Fini();
    Orvanta_Login_FreeGatewayAuthenticationResult();
    Orvanta_Login_CleanLoginFlag();
    Orvanta_SDK_SetTunnelInit(0);
    GestureGuard::TearDown();
    netstatus::ResetForTesting();
    l4vpn::ResetForTesting();
    orv::deviceid::setKeychain(nullptr);
  }

  // Alice signs in once with "pw", which saves her login record.
  void FirstLogin() {
    auto* p = static_cast<ORVANTA_LOGIN_PARAM_S*>(std::calloc(1, sizeof(ORVANTA_LOGIN_PARAM_S)));
    p->pcServiceType = strdup("SDK");
    p->pcUserType = strdup("0");
    p->pcAppName = strdup("mail");
    p->pstGatewayInfo = static_cast<ORVANTA_GATEWAY_INFO_S*>(std::calloc(1, sizeof(ORVANTA_GATEWAY_INFO_S)));
    p->pstGatewayInfo->pcInternetAddress = strdup("127.0.0.1");
    p->pstGatewayInfo->ulInternetPort = gw_->port();
    p->pstUserInfo = static_cast<ORVANTA_USER_INFO_S*>(std::calloc(1, sizeof(ORVANTA_USER_INFO_S)));
    p->pstUserInfo->pcUserName = strdup("alice");
    p->pstUserInfo->pcPassword = strdup("pw");
    p->ulAutoLogin = 1;
    p->ulConnectType = ORVANTA_LOGIN_UNSET;
    p->ulTokenEnable = 1;
    const int rc = Orvanta_API_DoGatewayAuthentication_Sync(0, p);
    Orvanta_API_FreeLoginParam(p);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(SavedPassword(), "pw");
    gw_->PageRequests(true);
  }
  // The password of alice's saved login record, or "<no record>".
  static std::string SavedPassword() {
    ORVANTA_LOGIN_PARAM_S* saved = nullptr;
    if (KeySpace_API_GetLoginParam("alice", &saved) != 0 || saved == nullptr) return "<no record>";
    std::string out = saved->pstUserInfo != nullptr && saved->pstUserInfo->pcPassword != nullptr
                          ? saved->pstUserInfo->pcPassword
                          : "";
    Orvanta_API_FreeLoginParam(saved);
    return out;
  }
  size_t Logins() {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) n += r.path.ends_with("mavlenlogin.html") ? 1 : 0;
    return n;
  }
  // Every right password fetches the policy in the background; those
  // fetches end before the SDK goes.
  void WaitForPolicyFetches() {
    EXPECT_TRUE(Await([&] { return policyFetchesOwed_ == 0 || PolicyFetches() >= policyFetchesOwed_; }))
        << "the policy fetches after the right passwords";
    EXPECT_EQ(Orvanta_API_GetAppPolicy_Sync(0, nullptr), -1007) << "waits for the fetch holding the policy";
  }
  size_t PolicyFetches() {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) n += r.path.ends_with("getgatewaypolicy.html") ? 1 : 0;
    return n;
  }
  // The forgot dialogue over the verify screen, or presented by the guard
  // over the app's window.
  std::shared_ptr<OrvantaForgetGestureLockViewController> OpenForgot(bool fromLockView) {
    if (fromLockView) {
      guard_->verifyGestureLock();
      if (!Shown()) return nullptr;
      Shown()->forgetGestureButtonClick();
      EXPECT_TRUE(SnapshotsBack()) << "the verify screen's background snapshot";
      driver_.settle();
      return Shown()->forgetGestureLockVC();
    }
    guard_->modifyGestureLock();
    driver_.settle();
    return std::dynamic_pointer_cast<OrvantaForgetGestureLockViewController>(
        window_->rootViewController()->presentedViewController());
  }
  // Pumps main until `done` holds: the check's login runs on a worker that
  // waits on the virtual clock between its tries, so time moves a second
  // at a time whenever main has nothing to run (bounded: a minute).
  bool Await(const std::function<bool()>& done) {
    for (int second = 0; second < 60; ++second) {
      if (rt_.main().runUntil(done, 500ms)) return true;
      rt_.main().advance(1s);
    }
    return done();
  }
  // Types `password` and submits it; returns the status line once the
  // check has answered.
  std::string Submit(OrvantaForgetGestureLockViewController& forgot, const std::string& password) {
    forgot.userPwdField()->setSafeCode(password);
    forgot.SecTextFieldDoneButtonClick();
    EXPECT_TRUE(Await([&] { return !forgot.indicator()->isAnimating(); })) << "the gateway's answer to the password";
    driver_.settle();
    return forgot.resultLabel()->text();
  }

  std::shared_ptr<platform::ScriptedReachability> reach_;
  size_t policyFetchesOwed_ = 0;
};

TEST_F(ForgotAtTheGateway, TheRightPasswordResetsTheCountersAndOpensTheSetScreenWithCancel) {
  ASSERT_NO_FATAL_FAILURE(FirstLogin());
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  for (bool fromLockView : {true, false}) {
    SCOPED_TRACE(fromLockView ? "over the verify screen" : "presented by the guard");
    Put(kGestureCodeErrorTimeKey, "3");
    Put(kLoginCodeErrorTimeKey, "2");
    const size_t logins = Logins();
    auto forgot = OpenForgot(fromLockView);
    ASSERT_TRUE(forgot);
    std::weak_ptr<OrvantaForgetGestureLockViewController> weak = forgot;
    forgot->userPwdField()->setSafeCode("pw");
    forgot->SecTextFieldDoneButtonClick();
    forgot.reset();
    ASSERT_TRUE(Await([&] { return Shown() && Shown()->type() == kGestureLockTypeSet; }))
        << "the set screen after the right password";
    ++policyFetchesOwed_;
    EXPECT_EQ(Logins(), logins + 1) << "checked by a login at the gateway";
    EXPECT_EQ(Item(kGestureCodeErrorTimeKey), "0");
    EXPECT_EQ(Item(kLoginCodeErrorTimeKey), "0");
    EXPECT_TRUE(Shown()->myNavigationItem()->leftBarButtonItem()) << "Cancel shown";
    auto stale = weak.lock();
    EXPECT_TRUE(!stale || !stale->view()->window()) << "the dialogue is gone";
    stale.reset();
    Shown()->myNavigationItem()->leftBarButtonItem()->action();
    ASSERT_FALSE(Shown());
    store_->setAppLockStatus(false);
    WaitForPolicyFetches();
  }
}

TEST_F(ForgotAtTheGateway, FiveWrongPasswordsReachTheLimitAndDisableTheSavedLogin) {
  ASSERT_NO_FATAL_FAILURE(FirstLogin());
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  OrvantaGestureLockAgent::OrvantaGestureLockSetAutoLogin(true);
  auto host = std::make_shared<HostDelegate>();
  guard_->setGestureLockDelegate(host);
  int exited = -1;
  rt_.runtime().setExitTrap([&](int status) { exited = status; });
  const auto before = Orvanta_SDK_Config_GetBaseConfig();
  ASSERT_TRUE(before);
  ASSERT_NE(before->ulAutoLogin, 0u) << "saved with auto-login";
  Put(kLoginCodeErrorTimeKey, "0");
  auto forgot = OpenForgot(true);
  ASSERT_TRUE(forgot);
  for (int left = 4; left >= 1; --left) {
    EXPECT_EQ(Submit(*forgot, "wrong"), "Wrong password, " + std::to_string(left) + " attempts left");
    EXPECT_TRUE(forgot->okButtonOnDialogueView()->isEnabled());
  }
  EXPECT_EQ(SavedPassword(), "pw") << "kept under the limit";
  EXPECT_EQ(Submit(*forgot, "wrong"), "Too many wrong passwords");
  EXPECT_EQ(Logins(), 5u);
  EXPECT_EQ(Item(kLoginCodeErrorTimeKey), "5");
  EXPECT_EQ(OrvantaGestureLockAgent::OrvantaGestureLockGetAutoLoginStatus(), 0);
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  ASSERT_TRUE(base);
  EXPECT_EQ(base->ulAutoLogin, 0u);
  EXPECT_EQ(SavedPassword(), "") << "the saved password is gone";
  rt_.main().advance(2s);
  EXPECT_EQ(host->limits, 1);
  EXPECT_EQ(exited, -1) << "the host decides";
  EXPECT_FALSE(forgot->okButtonOnDialogueView()->isEnabled());
}

TEST_F(ForgotAtTheGateway, WithTheGatewayDownThePasswordIsNotCounted) {
  ASSERT_NO_FATAL_FAILURE(FirstLogin());
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  Put(kLoginCodeErrorTimeKey, "2");
  auto forgot = OpenForgot(true);
  ASSERT_TRUE(forgot);
  ASSERT_TRUE(gw_->Stop());
  forgot->userPwdField()->setSafeCode("pw");
  forgot->SecTextFieldDoneButtonClick();
  // The login tries the refused port once a second through its window.
  EXPECT_TRUE(Await([&] { return !forgot->indicator()->isAnimating(); })) << "the check gave up";
  EXPECT_EQ(forgot->resultLabel()->text(), "No network: the password cannot be checked");
  EXPECT_EQ(Item(kLoginCodeErrorTimeKey), "2");
  EXPECT_TRUE(forgot->okButtonOnDialogueView()->isEnabled());
  EXPECT_EQ(SavedPassword(), "pw");
}

TEST_F(ForgotAtTheGateway, WithoutASavedLoginTheCheckCannotBeMade) {
  // No first login: the base configuration names alice, the key space holds
  // no login record of hers.
  SetBaseUser("alice");
  ORVANTA_GATEWAY_INFO_S* gateway = nullptr;
  ASSERT_EQ(KeySpace_API_GetGatewayInfo(&gateway), 0);
  ASSERT_EQ(gateway, nullptr) << "nothing saved";
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  Put(kLoginCodeErrorTimeKey, "1");
  // What a check clears before it signs in: kept, as no check is made.
  ASSERT_EQ(KeySpace_API_SaveSSOInfo("alice", "sso-alice"), 0);
  const auto runtime = Orvanta_SDK_Config_GetRuntimeConfig();
  ASSERT_TRUE(runtime);
  runtime->ssoToken.Set("token-alice");
  auto forgot = OpenForgot(true);
  ASSERT_TRUE(forgot);
  EXPECT_EQ(Submit(*forgot, "pw"), "The password cannot be checked now");
  EXPECT_EQ(Item(kLoginCodeErrorTimeKey), "1");
  EXPECT_EQ(Logins(), 0u);
  EXPECT_TRUE(forgot->okButtonOnDialogueView()->isEnabled());
  char* sso = nullptr;
  EXPECT_EQ(KeySpace_API_GetSSOInfo("alice", &sso), 0);
  EXPECT_STREQ(sso, "sso-alice") << "the saved single sign-on kept";
  std::free(sso);
  EXPECT_EQ(runtime->ssoToken.Get(), std::optional<std::string>("token-alice")) << "the running token kept";
}

}  // namespace
}  // namespace orv::sdk
