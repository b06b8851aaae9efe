// The controllers' life cycle in the platform's order, timed on the clock.
#include <algorithm>

#include "platform/notification_center.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"
#include "platform/ui/tab_bar_controller.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

// Checks the order and timing of controller callbacks by letting stub controllers write their
// callbacks, and their own destruction, into one shared CallLog. The LifeCycle fixture builds a
// window holding a navigation controller with A at its root, lets it settle and empties the log,
// so that a test sees what its own action caused. Actions are posted to the main queue to observe
// a single turn, or called directly, and the driver then moves the clock on. Expectations compare
// the joined log with literal text, so order and wording both count. Controllers hold a raw
// pointer to the log, which must outlive them.
struct Logged : ViewController {
  Logged(std::string n, CallLog* l) : name(std::move(n)), log(l) {}
  ~Logged() override { log->add(name + " released"); }
  void viewDidLoad() override { log->add(name + " load"); }
  void viewWillAppear(bool) override { log->add(name + " willAppear"); }
  void viewDidAppear(bool) override { log->add(name + " didAppear"); }
  void viewWillDisappear(bool) override { log->add(name + " willDisappear"); }
  void viewDidDisappear(bool) override { log->add(name + " didDisappear"); }
  void didReceiveMemoryWarning() override { log->add(name + " memoryWarning"); }
  bool shouldAutorotate() const override { return rotates; }
  unsigned supportedInterfaceOrientations() const override { return mask; }
  void willRotateToInterfaceOrientation(InterfaceOrientation o, double d) override {
    log->add(name + " willRotate " + std::to_string(static_cast<int>(o)) + " " + formatNumber(d));
  }
  void didRotateFromInterfaceOrientation(InterfaceOrientation o) override {
    log->add(name + " didRotate from " + std::to_string(static_cast<int>(o)));
  }
  std::string name;
  CallLog* log;
  bool rotates = true;
  unsigned mask = kOrientationMaskAll;
};

std::shared_ptr<Logged> vc(const char* name, CallLog& log) { return std::make_shared<Logged>(name, &log); }

class LifeCycle : public UiTest {
 public:
  // A window showing a navigation controller with A at its root.
  void show(bool withB = false, bool withC = false) {
    window = make<Window>();
    a = vc("A", log);
    nav = std::make_shared<NavigationController>(a);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    // B and C are handed over without keeping a reference here, so a later pop or dismissal can
    // drop the last one and put "released" into the log.
    if (withB) nav->pushViewController(vc("B", log), false);
    if (withC) a->presentViewController(vc("C", log), false);
    ASSERT_TRUE(driver.settle());
    // Removes the lines of the set-up itself, and also "released" lines left over when a test
    // calls show() in a loop.
    log.calls.clear();
  }
  // The window may be gone or never made, hence the check. Settling here runs pending work while
  // the log and the other members still exist.
  void TearDown() override {
    if (window) window->setHidden(true);
    driver.settle();
  }

  // Declared ahead of the window and the controllers because members are destroyed in reverse
  // order: ~Logged still writes through its pointer while those go.
  CallLog log;
  std::shared_ptr<Window> window;
  std::shared_ptr<NavigationController> nav;
  std::shared_ptr<Logged> a;
};

TEST_F(LifeCycle, TransitionsInThePlatformsOrder) {
  // One transition: which controllers to set up, how long the animated form takes, the action, and
  // the log split in two. atStart is what the action's own turn must write, atEnd what follows
  // once the transition is over.
  struct Case {
    const char* name;
    bool withB, withC;
    double seconds;
    std::function<void(LifeCycle&, bool animated)> act;
    const char* atStart;
    const char* atEnd;
  } cases[] = {
      {"push B on [A]", false, false, kPushDuration,
       [](LifeCycle& t, bool an) { t.nav->pushViewController(vc("B", t.log), an); },
       "B load, A willDisappear, B willAppear", "A didDisappear, B didAppear"},
      {"pop B from [A, B]", true, false, kPushDuration,
       [](LifeCycle& t, bool an) { t.nav->popViewControllerAnimated(an); }, "B willDisappear, A willAppear",
       "B didDisappear, A didAppear, B released"},
      {"present C over A", false, false, kPresentDuration,
       [](LifeCycle& t, bool an) {
         // The completion writes to the same log, which fixes its place after both "did" calls.
         t.a->presentViewController(vc("C", t.log), an, [&t] { t.log.add("completion"); });
       },
       "C load, A willDisappear, C willAppear", "A didDisappear, C didAppear, completion"},
      {"dismiss C", false, true, kPresentDuration,
       [](LifeCycle& t, bool an) {
         // Here the presented controller itself is asked to go; DismissalWithAChainAbove asks the
         // presenting one. "C released" after "completion" shows that C is kept alive until the
         // completion has run.
         t.a->presentedViewController()->dismissViewControllerAnimated(an, [&t] { t.log.add("completion"); });
       },
       "C willDisappear, A willAppear", "C didDisappear, A didAppear, completion, C released"},
  };
  for (bool animated : {true, false}) {
    for (const auto& c : cases) {
      const std::string name = std::string(c.name) + (animated ? ", animated" : ", not animated");
      show(c.withB, c.withC);
      std::string start;
      // Posting puts the action in a turn of its own. Reading the log inside the same closure
      // catches what was written inline, before later turns can add to it.
      rt.main().post([&] {
        c.act(*this, animated);
        start = log.joined();  // the action's own turn: only the start
      });
      rt.main().runUntilIdle();
      EXPECT_EQ(start, c.atStart) << name;
      if (animated) {
        // Running the queue dry must not finish an animated transition, as that takes time on the
        // clock.
        EXPECT_EQ(log.joined(), c.atStart) << name;
        // Stops a millisecond short of the duration, where nothing new may be logged; the last
        // millisecond then brings the whole end part. This pins the duration from both sides.
        driver.advance(c.seconds - 0.001);
        EXPECT_EQ(log.joined(), c.atStart) << name;
        driver.advance(0.001);
      }
      // The unanimated form must reach the same final text without the clock being advanced, so
      // its end comes from the queue alone.
      EXPECT_EQ(log.joined(), std::string(c.atStart) + ", " + c.atEnd) << name;
      // The next case builds its own window and controllers, so these are hidden, released and
      // settled first. What this writes to the log is cleared by the next show().
      window->setHidden(true);
      window.reset();
      nav.reset();
      a.reset();
      driver.settle();
    }
  }
}

// A navigation controller's own load comes before its top screen's, so a
// screen may read what the container set up while loading.
TEST_F(LifeCycle, ANavigationControllerLoadsBeforeItsTopScreen) {
  struct LoggedNav : NavigationController {
    LoggedNav(std::shared_ptr<ViewController> root, CallLog* l) : NavigationController(std::move(root)), log(l) {}
    // Replaces the base method without calling it, so the log line is all that this load does
    // here.
    void viewDidLoad() override { log->add("nav load"); }
    CallLog* log;
  };
  a = vc("A", log);
  auto container = std::make_shared<LoggedNav>(a, &log);
  // Asking for the view is what triggers loading; no window is involved.
  auto view = container->view();
  EXPECT_EQ(log.joined(), "nav load, A load");
  // Checked before the next line calls a->view(), since asking for a view can load it and would
  // hide a missing load.
  ASSERT_TRUE(a->isViewLoaded());
  EXPECT_EQ(a->view()->superview(), view.get());
  EXPECT_EQ(a->view()->frame(), container->contentFrame());
}

TEST_F(LifeCycle, UnanimatedTransitionEndsOnTheNextTurnNotInline) {
  show();
  bool done = false;
  rt.main().post([&] {
    a->presentViewController(vc("C", log), false, [&] { done = true; });
    // The closure is still in the turn that presented C, so the completion must not have run yet
    // although nothing is animated.
    EXPECT_FALSE(done);
    EXPECT_EQ(log.joined(), "C load, A willDisappear, C willAppear");
  });
  // Runs the remaining turns without advancing the clock, which is enough for an unanimated
  // presentation to complete.
  rt.main().runUntilIdle();
  EXPECT_TRUE(done);
}

// With C over A and D over C, dismissing from A takes down both. D, on top, and A hear the
// appearance calls; C had already disappeared when D came up.
TEST_F(LifeCycle, DismissalWithAChainAbove) {
  show(false, true);
  auto c = std::static_pointer_cast<Logged>(a->presentedViewController());
  c->presentViewController(vc("D", log), false);
  driver.settle();
  EXPECT_EQ(log.joined(), "D load, C willDisappear, D willAppear, C didDisappear, D didAppear");
  log.calls.clear();
  // This local reference would keep C alive and its "released" line would not appear.
  c.reset();
  a->dismissViewControllerAnimated(true, [&] { log.add("completion"); });
  EXPECT_EQ(log.joined(), "D willDisappear, A willAppear");
  driver.settle();
  const auto& calls = log.calls;
  // Two lines at the start, three at the end and two releases make seven. The check also guards
  // the iterator arithmetic below.
  ASSERT_GE(calls.size(), 7u) << log.joined();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.begin() + 5),
            (std::vector<std::string>{"D didDisappear", "A didAppear", "completion"}));
  // The two releases may come in either order, so they are searched for from index 5 on, after the
  // completion.
  EXPECT_NE(std::find(calls.begin() + 5, calls.end(), "C released"), calls.end());
  EXPECT_NE(std::find(calls.begin() + 5, calls.end(), "D released"), calls.end());
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(driver.topViewController(), a);
}

TEST_F(LifeCycle, PresentingWhilePresentingIsRefusedWithoutCompletion) {
  show();
  bool first = false, second = false;
  a->presentViewController(vc("C", log), true, [&] { first = true; });
  // The expected misuse text is registered before the call that provokes it, here and below.
  rt.expectMisuse("which presents or is in a transition");
  nav->presentViewController(vc("E", log), false, [&] { second = true; });
  driver.settle();
  EXPECT_TRUE(first);
  // A refused request drops its completion, while the presentation already under way finishes and
  // runs its own.
  EXPECT_FALSE(second);
  a->dismissViewControllerAnimated(false);
  driver.settle();
  // Kept in a variable so that the same controller can be pushed a second time further down.
  auto b = vc("B", log);
  nav->pushViewController(b, true);
  rt.expectMisuse("pushing Logged during a push");
  nav->pushViewController(vc("F", log), true);
  driver.settle();
  rt.expectMisuse("pushing Logged, which is already in a stack");
  nav->pushViewController(b, true);
  // A and B remain: neither F, refused during the push, nor the second push of B changed the
  // stack.
  EXPECT_EQ(nav->viewControllers().size(), 2u);
}

TEST_F(LifeCycle, ControllerReleasedDuringItsTransitionHearsNothingMore) {
  show();
  nav->pushViewController(vc("B", log), true);
  // The window lets go of the navigation controller first, so that nav.reset() below can drop the
  // last reference while the push of B is unfinished.
  window->setRootViewController(nullptr);
  // Cleared before the resets, because the releases looked for below may be written during them.
  log.calls.clear();
  nav.reset();
  a.reset();
  driver.settle();
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "B didAppear"), 0) << log.joined();
  EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), "B released"), log.calls.end()) << log.joined();
}

TEST_F(LifeCycle, WindowsBecomeVisibleAndKeyInOrder) {
  auto& center = NotificationCenter::defaultCenter();
  std::vector<Registration> regs;
  for (const char* n : {kWindowDidBecomeVisibleNotification, kWindowDidBecomeKeyNotification,
                        kWindowDidResignKeyNotification, kWindowDidBecomeHiddenNotification}) {
    regs.push_back(center.addObserver(n, nullptr, [this, n](const Notification& note) {
      // Compares addresses at the time of the notification, and whatever is not the fixture's
      // window counts as W2. The member must therefore be assigned before its first notification.
      const std::string which = note.object == window.get() ? "W1" : "W2";
      // Cuts eight characters off the front of the name, which leaves texts such as
      // "DidBecomeKeyNotification W1".
      log.add(std::string(n).substr(8) + " " + which);
    }));
  }
  window = make<Window>();
  window->setRootViewController(vc("R1", log));
  auto second = make<Window>();
  second->setRootViewController(vc("R2", log));
  second->setWindowLevel(kWindowLevelAlert);
  // Two posts make two turns. The second is already queued when the first runs, so the end of R1's
  // appearance lines up behind it: "R1 didAppear" comes after W2 has become key.
  rt.main().post([&] { window->makeKeyAndVisible(); });
  rt.main().post([&] { second->makeKeyAndVisible(); });
  rt.main().runUntilIdle();
  EXPECT_EQ(log.joined(),
            "DidBecomeVisibleNotification W1, R1 load, R1 willAppear, DidBecomeKeyNotification W1, "
            "DidBecomeVisibleNotification W2, R2 load, R2 willAppear, DidResignKeyNotification W1, "
            "DidBecomeKeyNotification W2, R1 didAppear, R2 didAppear");
  const auto windows = UiContext::current().windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0], window);
  log.calls.clear();
  second->setHidden(true);
  // Hiding writes both disappearance calls inline, with no queue run in between, and the window
  // resigns key before it reports being hidden.
  EXPECT_EQ(log.joined(), "R2 willDisappear, R2 didDisappear, DidResignKeyNotification W2, DidBecomeHiddenNotification W2");
  driver.app().launch();
  // Discards what launching may have logged, so the warning is seen alone.
  log.calls.clear();
  driver.app().memoryWarning();
  // R2 hears the warning too, although its window was hidden above.
  EXPECT_EQ(log.joined(), "R1 memoryWarning, R2 memoryWarning");
  regs.clear();
}

TEST_F(LifeCycle, RotationAskedOfTheTopControllerAndTimed) {
  show();
  std::vector<Registration> regs;
  for (const char* n : {kWillChangeStatusBarOrientationNotification, kDidChangeStatusBarOrientationNotification}) {
    regs.push_back(NotificationCenter::defaultCenter().addObserver(
        n, nullptr, [this, n](const Notification&) {
          // Compares pointers, not text, which works because n was copied from this same constant.
          log.add(n == kWillChangeStatusBarOrientationNotification ? "will-change" : "did-change");
        }));
  }
  // A presented controller that refuses landscape decides for the window.
  auto c = vc("C", log);
  c->mask = kOrientationMaskPortrait;
  a->presentViewController(c, false);
  driver.settle();
  log.calls.clear();
  EXPECT_FALSE(driver.rotate(InterfaceOrientation::kLandscapeLeft));
  // A refusal leaves no trace: no notification, no callback to A underneath, and unchanged screen
  // bounds.
  EXPECT_EQ(log.joined(), "");
  EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 375, 667));
  a->dismissViewControllerAnimated(false);
  c.reset();
  driver.settle();
  log.calls.clear();

  EXPECT_TRUE(driver.rotate(InterfaceOrientation::kLandscapeLeft));
  // 4 is the numeric value of kLandscapeLeft and 0.4 the duration in seconds. Bounds, mode size
  // and orientation checked below have changed by now, before the rotation time has passed.
  EXPECT_EQ(log.joined(), "will-change, A willRotate 4 0.4");
  EXPECT_EQ(window->bounds(), Rect(0, 0, 667, 375));
  EXPECT_EQ(Screen::main().currentModeSize(), (Size{1334, 750}));
  EXPECT_EQ(StatusBar::orientation(), InterfaceOrientation::kLandscapeLeft);
  // 64 + 311 = 375, so the view reaches the bottom of the turned window.
  EXPECT_EQ(a->view()->frame(), Rect(0, 64, 667, 311));  // below the bar, laid out
  driver.advance(0.399);
  // Still the two lines from the start at 0.399 s; the step to 0.4 s adds the other two.
  EXPECT_EQ(log.calls.size(), 2u);
  driver.advance(0.001);
  EXPECT_EQ(log.joined(), "will-change, A willRotate 4 0.4, A didRotate from 1, did-change");
  regs.clear();
}

TEST_F(LifeCycle, StatusBarFigures) {
  std::vector<Registration> regs;
  for (const char* n : {kWillChangeStatusBarFrameNotification, kDidChangeStatusBarFrameNotification}) {
    regs.push_back(NotificationCenter::defaultCenter().addObserver(n, nullptr, [this](const Notification&) {
      log.add(formatNumber(StatusBar::height()));
    }));
  }
  EXPECT_EQ(StatusBar::frame(), Rect(0, 0, 375, 20));
  StatusBar::setInCall(true);
  StatusBar::setInCall(true);  // no change, no notification
  StatusBar::setHidden(true);
  // Both notifications log the height current at that moment: 20 before and 40 after the in-call
  // change, then 40 before and 0 after hiding. The repeated setInCall(true) adds nothing.
  EXPECT_EQ(log.joined(), "20, 40, 40, 0");
  StatusBar::setNetworkActivityIndicatorVisible(true);
  EXPECT_TRUE(StatusBar::networkActivityIndicatorVisible());
  regs.clear();
}

// The data-network item follows the runtime's reachability as it changes;
// on the cellular network it shows the device's own type.
TEST(StatusBarNetwork, DataNetworkTypeFollowsReachability) {
  for (const int cellular : {4, 2}) {
    SCOPED_TRACE(cellular);
    DeviceProfile device;
    device.cellularDataNetworkType = cellular;
    // Built anew in each pass because the device profile is given at construction, and so that no
    // network state carries over.
    platform::testing::ScopedRuntime rt(Runtime::Options{true, {}, device});
    platform::testing::Driver driver;
    auto net = std::make_shared<ScriptedReachability>();
    rt.runtime().setReachabilitySource(net);
    EXPECT_EQ(StatusBar::dataNetworkType(), 0);
    net->set(ReachableViaWiFi, WifiNetwork{"corp", "00:11:22:33:44:55"});
    EXPECT_EQ(StatusBar::dataNetworkType(), 5);
    net->set(ReachableViaWWAN);
    EXPECT_EQ(StatusBar::dataNetworkType(), cellular);
    net->set(NotReachable);
    EXPECT_EQ(StatusBar::dataNetworkType(), 0);
  }
}

TEST_F(LifeCycle, TabBarHiddenOnlyWhileTheAskingControllerIsTop) {
  window = make<Window>();
  auto tab = std::make_shared<TabBarController>();
  a = vc("A", log);
  nav = std::make_shared<NavigationController>(a);
  tab->setViewControllers({nav, vc("Other", log)});
  window->setRootViewController(tab);
  window->makeKeyAndVisible();
  driver.settle();
  auto b = vc("B", log);
  b->setHidesBottomBarWhenPushed(true);
  nav->pushViewController(b, true);
  // Holds as soon as the push has begun, before its animation has run.
  EXPECT_TRUE(tab->isTabBarHidden());
  driver.settle();
  EXPECT_EQ(b->view()->frame().maxY(), 667);
  nav->pushViewController(vc("C", log), true);
  driver.settle();
  // B is still in the stack and still asks for a hidden bar, but C on top does not, so the bar is
  // back. Popping C hides it again.
  EXPECT_FALSE(tab->isTabBarHidden());
  nav->popViewControllerAnimated(true);
  driver.settle();
  EXPECT_TRUE(tab->isTabBarHidden());
  nav->popToRootViewControllerAnimated(true);
  driver.settle();
  EXPECT_FALSE(tab->isTabBarHidden());
  // With the bar shown, A's view ends where the bar begins; B's view above went down to 667.
  EXPECT_EQ(a->view()->frame().maxY(), 667 - TabBar::kHeight);
  b.reset();
}

}  // namespace
}  // namespace orv::platform::ui::test
