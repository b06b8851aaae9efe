// The gesture lock's guard and its set and verify screen, on the virtual
// clock, with the key space real; another app of the key space is simulated
// by writing the shared items under another bundle identifier.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

namespace orv::sdk {
namespace {

using namespace std::chrono_literals;
using Guard = OrvantaGestureLockAgent;
using Store = OrvantaGestureLockConfigurationAgent;

// Stands in for the host app and takes both roles the guard reports to. It only counts the calls,
// so a test can tell "told once" from "told again" as well as from "never told".
class HostDelegate : public SDKObject,
                     public GestureLockCodeErrorTimesReachLimitDelegate,
                     public GestureLockUserCancelSettingDelegate {
 public:
  void CodeErrorTimesReachLimit() override { ++limits; }
  void UserCancelSettingGestureLock() override { ++cancels; }
  int limits = 0;
  int cancels = 0;
};

// Fixture for driving the guard as a user would. The clock is virtual, so no lock time is waited
// for in real time; touches go through the driver, and the results are read from the screen on
// show, the guard's timer and the stored items. Tests change the stored state directly to set up a
// case, so the order of store calls and screen calls in them matters.
class GestureGuard : public testing::GestureStoreTest {
 protected:
  // The app is launched with its own window on show before the guard is fetched. That window takes
  // the touches made outside the lock screen and is the one that must become key again after an
  // unlock.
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
    // Goes through all windows instead of asking Shown(), because a test can leave more than one
    // lock screen behind: hiding a lock window from outside brings up another one.
    for (const auto& w : ui::UiContext::current().windows()) {
      if (auto vc = std::dynamic_pointer_cast<OrvantaGestureLockViewController>(w->rootViewController())) {
        vc->dismissGestureLockWindow();
      }
    }
    driver_.settle();
    // The count is static and so spans the screens of the whole process. It has to reach zero
    // before the base class tears down, or a snapshot begun here could finish in the middle of a
    // later test.
    EXPECT_TRUE(driver_.runUntil([] { return OrvantaGestureLockViewController::snapshotsInFlight() == 0; }, 30))
        << "the lock screens' background snapshots";
    driver_.settle();
    guard_.reset();
    testing::GestureStoreTest::TearDown();
  }

  // The screen on show, when the guard's window is up.
  std::shared_ptr<OrvantaGestureLockViewController> Shown() const {
    // Null unless the controller exists, has a window and that window is visible. A controller
    // whose window is merely hidden counts as not shown, so tests can use the result directly as
    // the answer to "is it locked on screen".
    auto vc = Guard::gestureLockVC();
    return vc && vc->gestureLockWindow() && !vc->gestureLockWindow()->isHidden() ? vc : nullptr;
  }
  // Draws through the circles of `tags` on the shown grid.
  void Draw(const std::vector<int>& tags) {
    // A failed assertion here leaves only Draw, not the calling test, which goes on with its own
    // checks.
    auto vc = Shown();
    ASSERT_TRUE(vc);
    driver_.settle();
    auto& grid = *vc->lockView();
    auto at = [&](int tag) {
      // Tags count from 1 and the frames from 0, so tag 6 is frames()[5]. The centre is relative
      // to the grid, hence the grid's origin is added to get the point to touch.
      const gesture::GPoint c = grid.grid().frames()[tag - 1].center();
      return ui::Point{grid.frame().origin.x + c.x, grid.frame().origin.y + c.y};
    };
    auto touch = driver_.press(at(tags.front()));
    // One press, moves and one release make a single gesture. Lifting between circles would hand
    // in several short ones.
    for (std::size_t i = 1; i < tags.size(); ++i) driver_.move(touch, at(tags[i]));
    driver_.release(touch);
    driver_.settle();
  }
  void Background() { driver_.app().enterBackground(); }
  void Foreground() {
    driver_.app().enterForeground();
    // Work that the return to the foreground leaves on the main queue is run here, so callers can
    // check the screen and the timer straight away.
    rt_.main().runUntilIdle();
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
  // The lock time is 180 s and 179 s of it passed in the background, so the restarted timer has
  // 180 - 179 = 1 s left, not a fresh 180 s.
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
  // The boundary belongs to locking: 179 s away did not lock above, 180 s away does. The stored 0
  // must not be taken as a lock time of zero, which the check of gestureLockTime() makes sure of.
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
  // No virtual time passes between saving the idle start and this return, so idle time cannot be
  // the cause of the lock; only the shared status can.
  Foreground();
  ASSERT_TRUE(Shown()) << "another app locked: this one locks whatever its idle time";

  // Both counts start above zero so that their reset by the other app's unlock can be seen.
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
  // The other app unlocked 5 s before this return. The timer still gets 180000 ms from now, not
  // the 175000 that counting from the shared unlock time would give.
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
  // A closed set screen must not leave the app marked as locked, since there is no code to unlock
  // it with.
  EXPECT_FALSE(store_->getAppLockStatus());
}

TEST_F(GestureGuard, StopClosesTheScreenAndKeepsItClosedUntilTheNextStart) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  guard_->verifyGestureLock();
  ASSERT_TRUE(Shown());
  EXPECT_TRUE(guard_->stopGestrueLock());
  EXPECT_FALSE(Shown());
  // With the lock status cleared, a leftover locked state cannot be what keeps the next screen
  // away; the stop alone must do it.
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
  // The due time is absolute, so a restart shows as a shift. The press at time t gives t + 180 s;
  // the move 10 s later leaves that alone, and the release at the same moment gives t + 190 s,
  // which is due + 10000.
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
  driver_.settle();
  // Without a restart by the next touch, the timer would have at most 160 s left after these 20 s,
  // so the full 180000 ms expected below proves that the touch on the lock window was seen.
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
  // The touch came 15 s into the test and this look is at 20 s. The stored value must be the time
  // of the touch, not of the save, and the save clears the touch flag so that the next one has
  // nothing to write.
  EXPECT_EQ(Item(kAppIdleTimeStartKey), std::to_string(at));
  EXPECT_FALSE(Guard::getTouchScreenStatus());
}

TEST_F(GestureGuard, SettingWhileTheVerifyScreenShowsDoesNothing) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  guard_->verifyGestureLock();
  auto verify = Shown();
  ASSERT_TRUE(verify);
  guard_->setGestureLockWithCancelButton(true);
  // Compares the objects, not just the type: the verify screen must be the same one, not a
  // replacement of the same kind.
  EXPECT_EQ(Shown(), verify);
  EXPECT_EQ(Shown()->type(), kGestureLockTypeVerify);
}

TEST_F(GestureGuard, TheStartUpLockStaysInThisAppTheNextLockIsShared) {
  UpCalls calls = GetUpCalls();
  // The hooks are shared by the process, so the previous set is kept and put back at the end of
  // the test.
  const UpCalls saved = calls;
  calls.lockWhenInit = [] { return true; };
  InstallUpCalls(calls);
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  store_->setStartGestureLockInSDKInitStatus(true);
  EXPECT_TRUE(guard_->startGestrueLock());
  ASSERT_TRUE(Shown());
  EXPECT_EQ(Item(kSDKAppStatusKey), "<absent>") << "the start-up lock is not passed on";
  // A code is the tags joined in drawing order, so this gesture spells the stored "1236" and
  // unlocks. The lock that follows is then an ordinary one and is written to the shared status.
  Draw({1, 2, 3, 6});
  ASSERT_FALSE(Shown());
  guard_->verifyGestureLock();
  EXPECT_EQ(Item(kSDKAppStatusKey), "1");
  InstallUpCalls(saved);
}

TEST_F(GestureGuard, VerifyCountsWrongGesturesAndUnlocksOnTheRightOne) {
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  // The limit is 5. From a stored 0 the first wrong gesture makes the count 1 and leaves 5 - 1 = 4
  // attempts; three more make it 4 and leave 1; the fifth reaches the limit.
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
  // Only the lock status is reset. The error count stays as the fifth gesture left it, so the next
  // screen begins at the limit.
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
  // Three seconds between locking and drawing keep the two moments apart, so the unlock time
  // checked below cannot be the time the screen came up.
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
    // The first controller may still be among the windows although its own is hidden, so it is
    // ruled out by identity. Type and window level then make sure that the other one is a real
    // verify screen above the status bar.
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
  // Three points are refused before they count as a first pattern: the next gesture is still
  // answered as the first of the pair.
  Draw({1, 2, 3});
  EXPECT_EQ(Msg(), "Join at least 4 points");
  Draw({1, 2, 3, 6});
  EXPECT_EQ(Msg(), "Draw the pattern again");
  Draw({1, 2, 3, 5});
  EXPECT_EQ(Msg(), "The patterns do not match");
  EXPECT_FALSE(Shown()->resetBtn()->isHidden());
  Shown()->didClickBtn(kGestureLockResetTag);
  EXPECT_TRUE(Shown()->resetBtn()->isHidden());
  // Shows that the reset dropped 1236 as the first pattern. Were it still held, this gesture would
  // be reported as not matching instead of being taken as a new first.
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
  // Runs the button's action directly, without a tap.
  Shown()->myNavigationItem()->leftBarButtonItem()->action();
  EXPECT_FALSE(Shown());
  // One cancel in all: neither the timed close after setting the gesture nor the dismissal of the
  // policy screen may reach the host as a cancel by the user.
  EXPECT_EQ(host->cancels, 1);
}

// Replaces a single text and returns false for other keys, which leaves them to the usual lookup.
// The replacement carries printf directives on purpose: they must come out unchanged, and only %@
// may be filled.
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
  // The hook is not part of the fixture, so it has to be taken out here or later tests would get
  // the overridden text.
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
  driver_.settle();
  EXPECT_TRUE(store_->getForgotGestureLockViewControllerStatus());
  EXPECT_EQ(forgot->resultLabel()->text(), "") << "no count stored";
  forgot->SecTextFieldDoneButtonClick();
  EXPECT_EQ(forgot->resultLabel()->text(), "Enter your login password") << "empty password";
  // -1 stands for a missing count, which differs from a stored 0. An empty password is answered on
  // the screen and must not create the item.
  EXPECT_EQ(store_->getLoginCodeErrorTimes(), -1) << "not counted";
  forgot->receiveGatewayAuthenticationResult(-4);
  EXPECT_EQ(forgot->resultLabel()->text(), "No network: the password cannot be checked");
  forgot->receiveGatewayAuthenticationResult(-1);
  EXPECT_EQ(forgot->resultLabel()->text(), "The password cannot be checked now");
  EXPECT_EQ(store_->getLoginCodeErrorTimes(), -1) << "only a wrong password counts";
  forgot->receiveGatewayAuthenticationResult(-5);
  // The missing count reads as -1, so the first wrong password brings it to 0 and the text shows 5
  // - 0 = 5 attempts left.
  EXPECT_EQ(Item(kLoginCodeErrorTimeKey), "0") << "the first wrong one from a missing count";
  EXPECT_EQ(forgot->resultLabel()->text(), "Wrong password, 5 attempts left");
  EXPECT_TRUE(forgot->okButtonOnDialogueView()->isEnabled());

  // The limit: auto-login off, the host told, nothing enabled again.
  auto host = std::make_shared<HostDelegate>();
  guard_->setGestureLockDelegate(host);
  int exited = -1;
  // The trap records the exit status in place of ending the test process. The start value -1 means
  // "not ended", since the status expected at the end is 0.
  rt_.runtime().setExitTrap([&](int status) { exited = status; });
  // Takes the count from 0 to 5, which is the limit.
  for (int i = 0; i < 5; ++i) forgot->receiveGatewayAuthenticationResult(-5);
  EXPECT_EQ(forgot->resultLabel()->text(), "Too many wrong passwords");
  EXPECT_EQ(OrvantaGestureLockAgent::OrvantaGestureLockGetAutoLoginStatus(), 0);
  // Longer than the 1.5 s after which the process would end without a host delegate, so an exit
  // that should not happen would show by now.
  rt_.main().advance(2s);
  EXPECT_EQ(host->limits, 1);
  EXPECT_EQ(exited, -1) << "a host delegate: the process goes on";

  // Without a host delegate the process ends 1.5 s later with 0.
  guard_->setGestureLockDelegate(nullptr);
  forgot->handleEventWhenLoginErrorCodeTimesReachLimit();
  // Checks the delay from both sides: nothing at 1400 ms, the exit at 1400 + 100 = 1500 ms.
  rt_.main().advance(1400ms);
  EXPECT_EQ(exited, -1);
  rt_.main().advance(100ms);
  EXPECT_EQ(exited, 0);

  // Cancel over the verify screen only takes the dialogue away.
  forgot->cancelButtonClick();
  EXPECT_FALSE(forgot->view()->superview());
  // Leaving the dialogue is not an unlock: the verify screen below it stays up.
  EXPECT_TRUE(Shown());
  EXPECT_FALSE(store_->getForgotGestureLockViewControllerStatus());
}

}  // namespace
}  // namespace orv::sdk
