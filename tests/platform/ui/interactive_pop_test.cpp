// The navigation controller's edge pan: completed and cancelled pops with
// their appearance calls, a refusing delegate, and the driver's swipe back.
#include "platform/ui/gesture.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

// Pans from the left edge of a two-screen navigation stack and checks whether the top screen is
// popped, by the order of appearance calls and the depth of the stack. Both screens write to one
// log, which SetUp clears after pushing B over A, so that a test sees only its own calls.
struct Screen2 : ViewController {
  Screen2(std::string n, CallLog* l) : name(std::move(n)), log(l) {}
  void viewWillAppear(bool) override { log->add(name + " willAppear"); }
  void viewDidAppear(bool) override { log->add(name + " didAppear"); }
  void viewWillDisappear(bool) override { log->add(name + " willDisappear"); }
  void viewDidDisappear(bool) override { log->add(name + " didDisappear"); }
  std::string name;
  CallLog* log;
};

struct Refuse : GestureRecognizerDelegate {
  bool gestureRecognizerShouldBegin(GestureRecognizer&) override { return false; }
};

class InteractivePop : public UiTest {
 protected:
  void SetUp() override {
    a = std::make_shared<Screen2>("A", &log);
    b = std::make_shared<Screen2>("B", &log);
    nav = std::make_shared<NavigationController>(a);
    window = make<Window>(Rect(0, 0, 375, 667));
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
    nav->pushViewController(b, true);
    driver.settle();
    log.calls.clear();
  }
  void TearDown() override { window->setHidden(true); }

  // Declared before the screens and so destroyed after them; they write to it through bare
  // pointers.
  CallLog log;
  std::shared_ptr<Screen2> a, b;
  std::shared_ptr<NavigationController> nav;
  std::shared_ptr<Window> window;
};

// Half of 375 is 187.5, so 200 completes the pop, 100 needs the fling, and 120 at rest is
// cancelled. A cancelled pop logs a second, reversed set of calls, while a refused one logs
// nothing.
TEST_F(InteractivePop, OutcomesByWhereAndHowTheFingerLifts) {
  struct Case {
    const char* name;
    Point translation;
    double velocity;  // 0: rests before lifting
    bool refuse;
    const char* expected;
    std::size_t depth;
  } cases[] = {
      {"past half the width", {200, 0}, 0, false,
       "B willDisappear, A willAppear, B didDisappear, A didAppear", 1},
      {"a rightward fling short of half", {100, 0}, 1500, false,
       "B willDisappear, A willAppear, B didDisappear, A didAppear", 1},
      {"released early", {120, 0}, 0, false,
       "B willDisappear, A willAppear, A willDisappear, B willAppear, A didDisappear, B didAppear", 2},
      {"a refusing delegate", {300, 0}, 0, true, "", 2},
  };
  // The recognizer is handed a weak pointer, so this local has to keep the delegate alive.
  auto refuse = std::make_shared<Refuse>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A completed pop leaves A alone, so the next case needs a new B.
    if (nav->viewControllers().size() < 2) {
      b = std::make_shared<Screen2>("B", &log);
      nav->pushViewController(b, false);
      driver.settle();
    }
    nav->interactivePopGestureRecognizer()->setDelegate(c.refuse ? std::weak_ptr<GestureRecognizerDelegate>(refuse)
                                                                  : std::weak_ptr<GestureRecognizerDelegate>());
    // Drops the calls made by pushing B again.
    log.calls.clear();
    driver.panAt({5, 300}, c.translation, c.velocity, 10);
    EXPECT_TRUE(driver.settle());
    EXPECT_EQ(log.joined(), c.expected);
    EXPECT_EQ(nav->viewControllers().size(), c.depth);
    // No leftover offset from the drag, whichever way it ended.
    EXPECT_EQ(nav->topViewController()->view()->frame().origin.x, 0);
    EXPECT_TRUE(nav->topViewController()->view()->window());
  }
  // With the root alone, the edge pan never begins.
  log.calls.clear();
  // The last case was refused, so B is still there and must go first.
  nav->popViewControllerAnimated(false);
  driver.settle();
  log.calls.clear();
  // True although nothing is popped: the stack and the log, not this result, tell whether the
  // gesture worked.
  EXPECT_TRUE(driver.swipeBack());
  driver.settle();
  EXPECT_EQ(log.joined(), "");
}

TEST_F(InteractivePop, DriverSwipesBackUnlessTheDelegateRefuses) {
  auto refuse = std::make_shared<Refuse>();
  nav->interactivePopGestureRecognizer()->setDelegate(refuse);
  EXPECT_TRUE(driver.swipeBack());
  driver.settle();
  EXPECT_EQ(nav->topViewController(), b);
  nav->interactivePopGestureRecognizer()->setDelegate({});
  EXPECT_TRUE(driver.swipeBack());
  driver.settle();
  EXPECT_EQ(nav->topViewController(), a);
}

}  // namespace
}  // namespace orv::platform::ui::test
