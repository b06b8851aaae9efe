// The SDK's hints: the queue shows one at a time in arrival order on the
// top-most screen, toasts go after their delay, locking hints stay and
// block touches; on the virtual clock, through the driver.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/runtime.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/ui/sdk_hint_center.h"
#include "sdk/ui/sdk_hint_queue.h"
#include "sdk/ui/sdk_hint_view.h"
#include "sdk/ui/sdk_ui_install.h"

namespace orv::sdk {
namespace {

using platform::testing::Query;

// Checks the hints' geometry and queue rule as plain functions, then shows real hints over a live
// screen. A hint that is shown joins the centre's list, the head of the list is put on the top
// screen's view, and the next follows when the head's delay ends or it is dismissed. Showing()
// looks among the subviews of that view, so the tests tell what is visible from what is queued.
// The wait hint goes past the queue, and the last test comes in through the SDK's service.
TEST(SdkHintRules, BoxesAndPlacesByDevice) {
  struct Case {
    bool pad;
    ui::Size text;
    ui::Rect label, content, waitLabel, waitContent;
    ui::Point centre;  // in a 320 × 480 screen
  } cases[] = {
      {false, {32.5, 20}, {6, 6, 32.5, 20}, {0, 0, 44, 32}, {6, 55, 52.5, 20}, {0, 0, 64, 82}, {160, 380}},
      {true, {100, 48.7}, {8, 8, 100, 48.7}, {0, 0, 116, 64}, {8, 55, 120, 48.7}, {0, 0, 136, 114}, {160, 340}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pad ? "pad" : "phone");
    const HintMetrics m = hintMetrics(c.pad);
    EXPECT_EQ(m.fontSize, c.pad ? 20 : 16);
    EXPECT_EQ(m.widestText, c.pad ? 528 : 264);
    // The box is the text plus the inset on both sides, cut to whole points: 32.5 + 2 * 6 = 44.5
    // gives 44 on a phone, and 48.7 + 2 * 8 = 64.7 gives 64 on a pad.
    EXPECT_EQ(hintContentFrames(m, c.text).label, c.label);
    EXPECT_EQ(hintContentFrames(m, c.text).content, c.content);
    // The wait label is 20 wider than the text, and its box is 50 higher than the plain one: 20 +
    // 12 + 50 = 82 on a phone.
    EXPECT_EQ(waitContentFrames(m, c.text).label, c.waitLabel);
    EXPECT_EQ(waitContentFrames(m, c.text).content, c.waitContent);
    // The centre lies 100 above the bottom on a phone and 140 on a pad, so 480 gives 380 and 340.
    EXPECT_EQ(hintContentCenter({0, 0, 320, 480}, c.pad), c.centre);
  }
  OneAtATimeQueue<int> q;
  q.add(1);
  q.add(1);
  q.add(2);
  // The flag tells whether something is already on show. With false the head is returned, and with
  // true nothing is.
  EXPECT_EQ(q.next(false), 1);
  EXPECT_EQ(q.next(true), std::nullopt);
  q.remove(1);
  EXPECT_EQ(q.items(), (std::vector<int>{2}));
}

class SdkHints : public ::testing::Test {
 protected:
  // Called by each test and not from SetUp(), because one test needs a hint queued before any
  // window exists.
  void Show() {
    window = ui::make<ui::Window>();
    root = std::make_shared<ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // The button's centre is (160, 380), the point that the locking test touches directly.
    under = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{100, 360, 120, 40});
    under->setIdentifier("under");
    under->addTarget(
        under, [this](ui::Control&, const ui::Event*) { ++taps; }, ui::kTouchUpInside);
    root->view()->addSubview(under);
    driver.settle();
  }
  void TearDown() override {
    // The installed interface is taken out again so that it does not reach the next test.
    InstallSdkUi(nullptr);
    if (window) window->setHidden(true);
    driver.settle();
  }
  static OrvantaHintViewCenter& Center() { return OrvantaHintViewCenter::defaultCenter(); }
  // The hint on screen, null when none.
  static std::shared_ptr<OrvantaHintView> Showing() {
    auto view = Center().showView();
    // There is no host view until a hint has been put on a screen.
    if (!view) return nullptr;
    for (const auto& sub : view->subviews()) {
      if (auto hint = std::dynamic_pointer_cast<OrvantaHintView>(sub)) return hint;
    }
    return nullptr;
  }

  platform::testing::ScopedRuntime rt;
  platform::testing::Driver driver;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<ui::Button> under;
  int taps = 0;
};

TEST_F(SdkHints, TwoEqualToastsAreShownInTurnEachForItsDelay) {
  Show();
  OrvantaHintView::showUnLockViewWithTitle(std::nullopt, 1);
  EXPECT_TRUE(Center().hintViews().empty()) << "nil shows nothing";
  OrvantaHintView::showUnLockViewWithTitle("same", 2);
  OrvantaHintView::showUnLockViewWithTitle("same", 2);
  // The hint on show stays in the list until it ends, so both are counted.
  ASSERT_EQ(Center().hintViews().size(), 2u);
  // Holding the first hint keeps its address in use, so the later comparison cannot mistake a new
  // hint for it.
  auto first = Showing();
  ASSERT_TRUE(first);
  EXPECT_EQ(Center().showView(), root->view());
  EXPECT_EQ(first->frame(), root->view()->bounds());
  EXPECT_EQ(first->contentView()->center(), hintContentCenter(root->view()->bounds(), false));
  driver.advance(1.9);
  EXPECT_EQ(Showing(), first);
  driver.advance(0.1);
  auto second = Showing();
  ASSERT_TRUE(second) << "the next is shown at once";
  EXPECT_NE(second, first);
  EXPECT_EQ(second->showText(), "same");
  // The second toast's two seconds start when it appears, so it ends four seconds after the first
  // was shown.
  driver.advance(2);
  EXPECT_EQ(Showing(), nullptr);
  EXPECT_TRUE(Center().hintViews().empty());
}

TEST_F(SdkHints, ALockingHintStaysUntilDismissedAndBlocksTouches) {
  Show();
  OrvantaHintView::showUnLockViewWithTitle("toast", 2);
  ASSERT_TRUE(driver.tap(Query::id("under")));
  EXPECT_EQ(taps, 1) << "a toast lets the tap through";
  auto lock = OrvantaHintView::initLockViewWithTitle("wait here", true);
  lock->show();
  // The toast has to end first, as the locking hint waits behind it.
  driver.advance(2);
  EXPECT_EQ(Showing(), lock);
  driver.advance(600);
  EXPECT_EQ(Showing(), lock) << "no delay: no timer";
  // The driver refuses to tap a covered button, so a raw touch at the button's centre follows to
  // prove that the touch itself is absorbed.
  ASSERT_FALSE(driver.tap(Query::id("under")));
  driver.tapAt({160, 380});
  EXPECT_EQ(taps, 1) << "the locking hint absorbs it";
  lock->dissmissLockView();
  EXPECT_EQ(Showing(), nullptr);
  ASSERT_TRUE(driver.tap(Query::id("under")));
  EXPECT_EQ(taps, 2);
}

TEST_F(SdkHints, DismissingAWaitingHintShowsTheHeadAgainWithASecondTimer) {
  Show();
  OrvantaHintView::showUnLockViewWithTitle("head", 3);
  auto head = Showing();
  auto waiting = OrvantaHintView::initLockViewWithTitle("waiting", true);
  waiting->show();
  driver.advance(1);
  waiting->dissmissLockView();
  EXPECT_EQ(Showing(), head) << "shown again in the same place";
  EXPECT_EQ(Center().hintViews().size(), 1u);
  // One second has passed, so two more reach the end of the head's first timer. The second timer,
  // started at the repeated show, would only end at four seconds.
  driver.advance(2);
  EXPECT_EQ(Showing(), nullptr) << "its first timer still ends it at 3 s";
}

TEST_F(SdkHints, WithoutAKeyWindowTheHeadWaitsUntilTheNextAdd) {
  OrvantaHintView::showUnLockViewWithTitle("early", 1);
  // Five seconds are far beyond the hint's delay of one, so a timer started by the add would have
  // removed it.
  driver.advance(5);
  ASSERT_EQ(Center().hintViews().size(), 1u) << "no screen: not shown, no timer";
  EXPECT_EQ(Center().showView(), nullptr);
  Show();
  // Adding a second hint makes the centre try again, and it shows the head, not the new one.
  OrvantaHintView::showUnLockViewWithTitle("next", 1);
  auto shown = Showing();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->showText(), "early");
  // The delay of "early" counts from its showing just now, so one second ends it and "next" takes
  // its place.
  driver.advance(1);
  ASSERT_TRUE(Showing());
  EXPECT_EQ(Showing()->showText(), "next");
}

TEST_F(SdkHints, TheWaitHintCoversTheTopScreenButItsTopAndSpins) {
  Show();
  auto wait = OrvantaHintView::initWithWaitView("loading");
  wait->showWait();
  const ui::Rect bounds = root->view()->bounds();
  EXPECT_EQ(wait->superview(), root->view().get());
  // The top 45 points stay uncovered, and the hint's height shrinks by the same amount.
  EXPECT_EQ(wait->frame(), (ui::Rect{0, 45, bounds.size.width, bounds.size.height - 45}));
  // The box sits 20 points below the middle of the hint itself, not of the screen.
  EXPECT_EQ(wait->contentView()->center(), (ui::Point{bounds.size.width / 2, (bounds.size.height - 45) / 2 + 20}));
  EXPECT_TRUE(driver.find(Query::id("OrvantaHintView.indicator")));
  EXPECT_TRUE(Center().hintViews().empty()) << "not through the queue";
}

TEST_F(SdkHints, TheServicesHintsReachTheRealHintOnceInstalled) {
  Show();
  // The installation has to come before the service call, which then ends in the same queue as a
  // direct one.
  Orvanta_SDK_UI_Install();
  GetSdkUi()->showUnLockViewWithTitle("from the service", 1);
  auto shown = Showing();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->showText(), "from the service");
  EXPECT_TRUE(driver.find(Query::text("from the service")));
}

}  // namespace
}  // namespace orv::sdk
