// The kit's navigation controller: the login service's hooks on its
// notifications with real stacks, the connection state in the top title,
// the bar's colours and head line, the drag-back guard and the swipe-back
// rule through the driver.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/kit/base_screens.h"
#include "app/kit/style.h"
#include "app/shell/login_state.h"
#include "app/shell/ports.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/window.h"
#include "support/kit_fixture.h"
#include "support/log_tail.h"

namespace orv::app::test {
namespace navigation_test {

namespace ports = shell::ports;

std::shared_ptr<BaseViewController> TitledScreen(const std::string& title) {
  auto screen = std::make_shared<BaseViewController>();
  screen->setTitle(title);
  return screen;
}

// A screen the swipe-back transition may not drag off.
class PinnedScreen : public BaseViewController {
 public:
  bool canDragBack() const override { return false; }
};

// The calls come back in the order they were recorded, so a test can check the sequence as well as
// the count.
std::vector<std::string> LockCalls() {
  std::vector<std::string> out;
  for (const auto& call : ports::gestureLock()->recorder().calls()) out.push_back(call.text);
  return out;
}

bool IsLoginFlow() { return ports::loginFlow()->observedState()->isLoginFlow().get(); }

// The tests below use 0 for offline, 1 for connected, which leaves the title bare, and 2 for
// connecting.
void SetNetStatus(std::int64_t status) { ports::loginFlow()->observedState()->setCurNetStatus(status); }

class Navigation : public KitWindowTest {
 protected:
  using KitWindowTest::KitWindowTest;
  void SetUp() override {
    KitWindowTest::SetUp();
    // The hooks listen to the notifications a stack sends when it is shown and destroyed, so they
    // have to be in place before a test presents its first one.
    shell::installLoginNavigationHooks();
  }
  // A stack presented over the window's root and settled.
  std::shared_ptr<BaseNavigationController> Present(std::shared_ptr<ui::ViewController> root,
                                                    std::int64_t flowName = 0, bool showNetWorkState = false) {
    auto nav = std::make_shared<BaseNavigationController>(std::move(root));
    // The flow name is set before the stack is presented, because the notification sent on
    // presenting already carries it.
    nav->setFlowName(flowName);
    nav->setShowNetWorkState(showNetWorkState);
    window->rootViewController()->presentViewController(nav, true);
    // EXPECT is used because a fatal assertion can only return from a void function, and this one
    // has to hand back the stack.
    EXPECT_TRUE(world.driver.settle());
    return nav;
  }
  // This takes the stack off the screen but does not destroy it: the caller still holds a
  // reference, and the tests that check destruction reset it themselves.
  void Dismiss(const std::shared_ptr<BaseNavigationController>& nav) {
    nav->dismissViewControllerAnimated(true);
    EXPECT_TRUE(world.driver.settle());
  }
};

TEST_F(Navigation, TheLoginStackTellsTheLockAndTheFlagFromPresentUntilDestruction) {
  orv::test::LogTail log;
  auto nav = Present(TitledScreen("Login"), shell::kLoginFlowName);
  // Presenting makes exactly one call to the lock; the other two come only when the stack is
  // destroyed.
  EXPECT_EQ(LockCalls(), std::vector<std::string>{"showAlertWithShowType 4"});
  EXPECT_TRUE(IsLoginFlow());
  Dismiss(nav);
  // Off screen but alive: the flow still counts as running.
  EXPECT_TRUE(IsLoginFlow());
  EXPECT_EQ(LockCalls().size(), 1u);
  // The last reference goes here, and destroying the stack sends the dismiss notification. The
  // hook then calls the lock with 6 and 3, in that order, and clears the login flag.
  nav.reset();
  EXPECT_EQ(LockCalls(), (std::vector<std::string>{"showAlertWithShowType 4", "showAlertWithShowType 6",
                                                   "showAlertWithShowType 3"}));
  EXPECT_FALSE(IsLoginFlow());
  const std::string lines = log.take();
  EXPECT_NE(lines.find("baseNavigationShouldShow:99"), std::string::npos) << lines;
  EXPECT_NE(lines.find("baseNavigationShowDismiss:99"), std::string::npos) << lines;
}

TEST_F(Navigation, OtherStacksOnlyLogTheirFlowName) {
  orv::test::LogTail log;
  auto nav = Present(TitledScreen("Settings"));
  EXPECT_NE(log.take().find("baseNavigationShouldShow:0"), std::string::npos);
  Dismiss(nav);
  nav.reset();
  // Neither showing nor destroying a stack with flow name 0 reaches the lock.
  EXPECT_TRUE(LockCalls().empty());
  EXPECT_FALSE(IsLoginFlow());
  const std::string lines = log.take();
  EXPECT_NE(lines.find("baseNavigationShowDismiss:0"), std::string::npos) << lines;
}

TEST_F(Navigation, TheStateTextReplacesABracketedPartElseIsAppended) {
  struct Step {
    std::int64_t state;
    std::string title;
  };
  struct Case {
    std::string title;
    std::vector<Step> steps;
  };
  // The steps of a case act on one title, each starting from the text the last one left. "Inbox
  // (3)" loses its count to "(Offline)"; state 1 then removes the brackets but keeps the space
  // before them, so state 2 gives "Inbox (Connecting)". The unknown state 7 adds nothing.
  const std::vector<Case> cases = {
      {"Home", {{0, "Home(Offline)"}, {2, "Home(Connecting)"}, {1, "Home"}, {7, "Home"}}},
      // A title's own bracketed count is lost to the state text.
      {"Inbox (3)", {{0, "Inbox (Offline)"}, {1, "Inbox "}, {2, "Inbox (Connecting)"}}},
      // "(" without ")" appends; the appended text closes the bracket, so
      // the next change replaces from the title's own "(".
      {"a(b", {{0, "a(b(Offline)"}, {2, "a(Connecting)"}, {1, "a"}}},
      {"a(b", {{1, "a(b"}, {1, "a(b"}}},
  };
  for (const auto& c : cases) {
    auto screen = TitledScreen(c.title);
    auto nav = Present(screen);
    for (const auto& step : c.steps) {
      orv::test::LogTail log;
      nav->changeNavigationItemTitleByState(step.state);
      EXPECT_EQ(screen->navigationItem().title(), step.title) << c.title << " state " << step.state;
      const std::string lines = log.take();
      // The newline in the searched text pins the end of the title, so a logged "Home(Offline)"
      // cannot pass for "Home".
      EXPECT_NE(lines.find("changeNavigationItemTitleByState:" + std::to_string(step.state) + " " + step.title + "\n"),
                std::string::npos)
          << lines;
    }
    Dismiss(nav);
  }
}

TEST_F(Navigation, AnEmptyTitleIsLeftAloneAndNothingIsLogged) {
  auto screen = TitledScreen("");
  auto nav = Present(screen);
  orv::test::LogTail log;
  // State 0 would append "(Offline)" to another title; here the method must leave before both the
  // change and its log line.
  nav->changeNavigationItemTitleByState(0);
  EXPECT_EQ(screen->navigationItem().title(), "");
  EXPECT_EQ(log.take().find("changeNavigationItemTitleByState"), std::string::npos);
  Dismiss(nav);
}

TEST_F(Navigation, TitlesFollowTheTunnelOnlyOnStacksThatShowItWhileOnScreen) {
  // The state is connected before the stack appears, so the title starts bare and the changes
  // below can be told apart.
  SetNetStatus(1);
  auto followed = TitledScreen("Home");
  auto nav = Present(followed, 0, true);
  EXPECT_EQ(followed->navigationItem().title(), "Home");
  SetNetStatus(0);
  EXPECT_EQ(followed->navigationItem().title(), "Home(Offline)");
  SetNetStatus(2);
  EXPECT_EQ(followed->navigationItem().title(), "Home(Connecting)");

  // Off screen under a presented stack that does not show the state: both
  // keep their titles; the first applies the state when it shows again.
  auto plain = TitledScreen("Mail");
  auto over = std::make_shared<BaseNavigationController>(plain);
  nav->presentViewController(over, true);
  ASSERT_TRUE(world.driver.settle());
  // Neither title moves: the first stack is covered, and the one on screen was not asked to show
  // the state.
  SetNetStatus(0);
  EXPECT_EQ(followed->navigationItem().title(), "Home(Connecting)");
  EXPECT_EQ(plain->navigationItem().title(), "Mail");
  // Uncovering the first stack makes it apply the state it missed, going from "Connecting" to
  // "Offline" without a new change of status.
  over->dismissViewControllerAnimated(true);
  ASSERT_TRUE(world.driver.settle());
  over.reset();
  EXPECT_EQ(followed->navigationItem().title(), "Home(Offline)");
  Dismiss(nav);
}

TEST_F(Navigation, TheBarTakesTheColourFileOrTheGivenColours) {
  auto nav = Present(TitledScreen("Home"));
  // The colour file's bar.
  const auto background = ui::Color::rgba(0xF8 / 255.0, 0xF8 / 255.0, 0xFA / 255.0);
  const auto line = ui::Color::rgba(0xC8 / 255.0, 0xC8 / 255.0, 0xCE / 255.0);
  const auto title = ui::Color::rgba(0x1C / 255.0, 0x1C / 255.0, 0x1E / 255.0);
  struct Case {
    std::optional<ui::Color> background, line, title;
    ui::Color wantBackground, wantLine, wantTitle;
  };
  // The rows run in turn on one bar. The third gives only a background and must get the file's
  // line and title colours back, not the white and black left by the second, so an absent colour
  // means the default and not "unchanged".
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, background, line, title},
      {ui::Color::black(), ui::Color::white(), ui::Color::black(), ui::Color::black(), ui::Color::white(),
       ui::Color::black()},
      {ui::Color::black(), std::nullopt, std::nullopt, ui::Color::black(), line, title},
  };
  auto& bar = nav->navigationBar();
  EXPECT_FALSE(bar.translucent);
  ASSERT_NE(bar.shadowImage, nullptr);
  EXPECT_EQ(bar.shadowImage->name(), "clear");
  for (const auto& c : cases) {
    nav->resetNavigationBarByBackgoundColor(c.background, c.line, c.title);
    EXPECT_EQ(nav->navigationBarBackgroundColor(), c.wantBackground);
    EXPECT_EQ(nav->navigationBarHeadLineColor(), c.wantLine);
    const auto image = bar.backgroundImage(ui::BarMetrics::kDefault);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->fillColor(), c.wantBackground);
    EXPECT_EQ(image->size(), (ui::Size{4, 128}));
    // The line's colour is that of a filled image, so it is read from the image and not from the
    // view's background.
    EXPECT_EQ(nav->headLine()->image()->fillColor(), c.wantLine);
    EXPECT_EQ(bar.titleTextAttributes.color, c.wantTitle);
    EXPECT_EQ(bar.titleTextAttributes.font, ui::Font::systemFont(18));
    EXPECT_EQ(bar.titleTextAttributes.shadowColor, ui::Color::clear());
    // One head line at a time.
    std::size_t lines = 0;
    // A reset may replace the head line but must not leave an earlier one behind. Each comparison
    // adds 1 or 0, so the sum is the number of head lines still in the bar after this pass.
    for (const auto& sub : bar.subviews()) lines += sub->identifier() == "BaseNavigationController._headLineImageV";
    EXPECT_EQ(lines, 1u);
  }
  Dismiss(nav);
}

TEST_F(Navigation, ThePushedScreensBackChevronTakesTheBarsTitleColour) {
  // The colour file's dark title on the light bar, then a white title set
  // while the pushed screen shows.
  auto nav = Present(TitledScreen("Home"));
  auto pushed = TitledScreen("Next");
  nav->pushViewController(pushed, false);
  ASSERT_TRUE(world.driver.settle());
  // Returns how many inked pixels differ from the wanted colour over both button states, or -1
  // when an image is missing or nearly empty. Expecting 0 therefore also fails when no chevron was
  // drawn at all.
  auto chevronOffColour = [&](ui::Color want) {
    auto item = pushed->navigationItem().leftBarButtonItem();
    auto* button = item ? dynamic_cast<ui::Button*>(item->customView.get()) : nullptr;
    EXPECT_NE(button, nullptr);
    long off = 0;
    for (const auto state : {ui::kStateNormal, ui::kStateHighlighted}) {
      const auto image = button ? button->imageForState(state) : nullptr;
      const auto bitmap = image ? image->bitmap() : nullptr;
      if (!bitmap) return -1L;
      long inked = 0;
      for (int y = 0; y < bitmap->height; ++y) {
        for (int x = 0; x < bitmap->width; ++x) {
          const auto p = bitmap->at(x, y);
          // Pixels covered less than half, mostly on the smoothed edges, are left out of both
          // counts.
          if (p[3] < 128) continue;
          ++inked;
          // Premultiplied: each channel is the colour times the coverage.
          const double a = p[3] / 255.0;
          // A channel may be off by 0.05. The dark title's red is 0x1C / 255, about 0.11, so a
          // fully covered pixel of a white chevron would read 1.0 and be counted.
          off += std::abs(p[0] / 255.0 - want.red * a) > 0.05 || std::abs(p[1] / 255.0 - want.green * a) > 0.05 ||
                 std::abs(p[2] / 255.0 - want.blue * a) > 0.05;
        }
      }
      if (inked < 10) return -1L;  // no chevron drawn
    }
    return off;
  };
  EXPECT_EQ(chevronOffColour(ui::Color::rgba(0x1C / 255.0, 0x1C / 255.0, 0x1E / 255.0)), 0);
  // Only the title colour is given. The screen was pushed before this, so its existing button has
  // to be recoloured without another push.
  nav->resetNavigationBarByBackgoundColor(std::nullopt, std::nullopt, ui::Color::white());
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(chevronOffColour(ui::Color::white()), 0);
  Dismiss(nav);
}

TEST(NavigationBySystem, TheBarImageAndShadowFollowTheSystemVersion) {
  struct Case {
    std::string version;
    double imageHeight;
    bool clearShadow;
  };
  // Version 5.1 gets a 44-point image and no shadow image, 6.1 adds the clear shadow, and 7.0 has
  // the 128-point image as well.
  for (const Case& c : std::vector<Case>{{"5.1", 44, false}, {"6.1", 44, true}, {"7.0", 128, true}}) {
    KitWorld world(platform::Idiom::kPhone, c.version);
    auto nav = std::make_shared<BaseNavigationController>(TitledScreen("Home"));
    // Loading the view is enough to set up the bar; the stack needs no window here.
    nav->view();
    const auto image = nav->navigationBar().backgroundImage(ui::BarMetrics::kDefault);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), (ui::Size{4, c.imageHeight})) << c.version;
    EXPECT_EQ(nav->navigationBar().shadowImage != nullptr, c.clearShadow) << c.version;
  }
}

TEST_F(Navigation, TheHeadLineLiesAlongTheBarsBottomAndFollowsARotation) {
  auto nav = Present(TitledScreen("Home"));
  auto& bar = nav->navigationBar();
  const double hairline = UnificationOfStyle::USSharedStyle().theMinLineWidth();
  auto line = nav->headLine();
  ASSERT_NE(line, nullptr);
  // The line takes the last strip of the bar: its top is the bar's height less the line's own
  // thickness, so it ends exactly at the bottom edge.
  EXPECT_EQ(line->frame(), ui::Rect(0, bar.bounds().height() - hairline, bar.bounds().width(), hairline));
  ASSERT_TRUE(world.driver.rotate(ui::InterfaceOrientation::kLandscapeLeft));
  ASSERT_TRUE(world.driver.settle());
  // This confirms that the bar really took its wide shape. Without it, an unchanged bar would let
  // the next check pass with the old frame.
  EXPECT_GT(bar.bounds().width(), bar.bounds().height() * 10);
  // The same line object is measured again, so it must have been moved and widened, not merely
  // replaced by a new one.
  EXPECT_EQ(line->frame(), ui::Rect(0, bar.bounds().height() - hairline, bar.bounds().width(), hairline));
  ASSERT_TRUE(world.driver.rotate(ui::InterfaceOrientation::kPortrait));
  ASSERT_TRUE(world.driver.settle());
  Dismiss(nav);
}

TEST_F(Navigation, ShowHeadLineActsOnlyOnAChange) {
  auto nav = Present(TitledScreen("Home"));
  auto line = nav->headLine();
  // The current value leaves the line as it is, even when someone else
  // hid it.
  line->setHidden(true);
  // The setter compares with its stored value, which is already true, and returns without touching
  // the view. The line therefore stays hidden.
  nav->setShowHeadLine(true);
  EXPECT_TRUE(line->isHidden());
  // The view is brought back in step with the stored value before the real changes are tried.
  line->setHidden(false);
  nav->setShowHeadLine(false);
  EXPECT_TRUE(line->isHidden());
  nav->setShowHeadLine(true);
  EXPECT_FALSE(line->isHidden());
  Dismiss(nav);
}

using NavigationLook = Painted<Navigation>;

TEST_F(NavigationLook, GoldenBarWithAndWithoutTheHeadLine) {
  auto nav = Present(TitledScreen("Inbox"));
  auto& bar = nav->navigationBar();
  EXPECT_TRUE(world.expectGolden(bar, "navigation-bar-head-line"));
  nav->setShowHeadLine(false);
  EXPECT_TRUE(world.expectGolden(bar, "navigation-bar-no-head-line"));
  Dismiss(nav);
}

TEST_F(Navigation, ASecondBackWithinASecondDoesNothing) {
  auto nav = Present(TitledScreen("One"));
  nav->pushViewController(TitledScreen("Two"), false);
  ASSERT_TRUE(world.driver.settle());
  nav->pushViewController(TitledScreen("Three"), false);
  ASSERT_TRUE(world.driver.settle());
  ASSERT_EQ(nav->viewControllers().size(), 3u);
  // The first back pops from three screens to two and closes the guard for one second. The call at
  // 0.5 is ignored, the guard is still closed at 0.999 and opens at 1.0, after which another back
  // reaches the root.
  nav->backToLastViewController();
  EXPECT_FALSE(nav->canDragBack());
  world.driver.advance(0.5);
  nav->backToLastViewController();
  world.driver.advance(0.499);
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_FALSE(nav->canDragBack());
  world.driver.advance(0.001);
  EXPECT_TRUE(nav->canDragBack());
  nav->backToLastViewController();
  ASSERT_TRUE(world.driver.settle());
  // The guard closed by the last back is given its full second to open again before the stack is
  // dismissed.
  world.driver.advance(1.0);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  Dismiss(nav);
}

TEST_F(Navigation, CanDragBackFollowsANumberInTheNotificationOnly) {
  auto nav = Present(TitledScreen("One"));
  // The order matters, as values that are not numbers leave the guard as it was: the string "1"
  // keeps the false of the row before it, and the null keeps the true set by the number 1. A
  // boolean counts as a number here.
  const std::vector<std::pair<platform::Value, bool>> cases = {
      {platform::Value(false), false}, {platform::Value("1"), false}, {platform::Value(1), true},
      {platform::Value(), true},       {platform::Value(0), false},
  };
  for (const auto& [object, want] : cases) {
    nav->setCanDragBackNotification({"any", nullptr, platform::Value::dict({{"object", object}})});
    EXPECT_EQ(nav->canDragBack(), want) << object.description();
  }
  Dismiss(nav);
}

TEST_F(Navigation, SwipeBackAsksTheTopScreenAndNeedsTwoScreens) {
  SwipeBackTransition::enable();
  auto nav = Present(TitledScreen("Root"));
  // A stack of one never pops.
  ASSERT_TRUE(world.driver.swipeBack());
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(nav->viewControllers().size(), 1u);

  // There are two screens now, so the depth would allow a pop; only the top screen's refusal keeps
  // the count at 2.
  nav->pushViewController(std::make_shared<PinnedScreen>(), false);
  ASSERT_TRUE(world.driver.settle());
  ASSERT_TRUE(world.driver.swipeBack());
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(nav->viewControllers().size(), 2u);

  nav->pushViewController(TitledScreen("Free"), false);
  ASSERT_TRUE(world.driver.settle());
  ASSERT_TRUE(world.driver.swipeBack());
  ASSERT_TRUE(world.driver.settle());
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  // The swipe removed the free screen and uncovered the pinned one, which shows that the answer is
  // asked of the screen on top and not of those below it.
  EXPECT_NE(dynamic_cast<PinnedScreen*>(nav->topViewController().get()), nullptr);
  Dismiss(nav);
}

}  // namespace navigation_test
}  // namespace orv::app::test
