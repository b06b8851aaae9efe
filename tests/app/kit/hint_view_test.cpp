// Hints through the driver: dismissal times, locked and unlocked touches,
// the panel's geometry by idiom and spinner, where the centre puts a queued
// hint, the order of the queue, a worker's show, the panel controller and
// the looks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "app/kit/hint_view.h"
#include "platform/main_queue.h"
#include "platform/ui/controls.h"
#include "platform/ui/render/renderer.h"
#include "support/kit_fixture.h"
#include "support/log_tail.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;

// Showing and dismissing a hint take effect through the main queue, so the tests call this before
// they look at the screen. Moving the driver's clock runs the work that falls due, which is why no
// drain follows an advance.
void drain() { platform::MainQueue::shared().runUntilIdle(); }

// A superview is enough to count as shown, whether the hint was placed by the centre or directly
// in a view.
bool onScreen(const std::shared_ptr<HintView>& hint) { return hint->superview() != nullptr; }

class Hint : public KitWindowTest {
 protected:
  std::shared_ptr<ui::View> host() { return window->rootViewController()->view(); }
  HintViewCenter& centre() { return HintViewCenter::defaultCenter(); }
  // The text and times are set first and updateContent comes last, because it builds the panel
  // from them; a hint that has only been through init has no panel.
  std::shared_ptr<HintView> toast(const std::string& text, double delay, double timeOut = 0) {
    auto hint = HintView::init();
    hint->setShowText(text);
    hint->setDelayTime(delay);
    hint->setTimeOut(timeOut);
    hint->updateContent();
    return hint;
  }
};

TEST_F(Hint, DismissalTimes) {
  struct Case {
    const char* name;
    // A factory and not a finished hint, so that each hint is created only when its own case runs.
    std::function<std::shared_ptr<HintView>()> make;
    double stays, goneBy;  // goneBy 0: stays until dismissed
  };
  const Case cases[] = {
      {"a toast's delay wins over its time-out",
       [&] { return toast("Saved", 2, 5); }, 1.99, 2.0},
      {"a wait view with a time-out", [] { return HintView::initLockViewWithIndicatorAndTitle("Signing in", true, 60); }, 59.9, 60},
      {"a wait view without one", [] { return HintView::initLockViewWithTitle("Loading", true); }, 600, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hint = c.make();
    hint->show();
    drain();
    ASSERT_TRUE(onScreen(hint));
    world.driver.advance(c.stays);
    EXPECT_TRUE(onScreen(hint));
    if (c.goneBy > 0) {
      // The toast is set to 2 and 5 seconds: it is still up at 1.99 and gone at 2.0, so the
      // shorter delay decided and the time-out did not prolong it.
      world.driver.advance(c.goneBy - c.stays);
      EXPECT_FALSE(onScreen(hint));
    } else {
      // Without a time-out the hint is still there after 600 seconds, and only an explicit
      // dismissal removes it.
      hint->dissmissLockView();
      drain();
      EXPECT_FALSE(onScreen(hint));
    }
    // Leaving the screen must also empty the queue and clear the host the centre remembers, or the
    // next hint would wait behind a finished one.
    EXPECT_EQ(centre().count(), 0u);
    EXPECT_FALSE(centre().showView());
  }
}

TEST_F(Hint, ALockedHintTakesTheTapAToastLetsItThrough) {
  int pressed = 0;
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{20, 100, 120, 44});
  button->setIdentifier("Probe.button");
  button->addTarget(button, [&](ui::Control&, const ui::Event*) { ++pressed; }, ui::kTouchUpInside);
  host()->addSubview(button);

  auto wait = HintView::initLockViewWithTitle("Working", true);
  wait->show();
  drain();
  // The driver refuses the tap and names the view in the way, so the message proves that it was
  // the hint which blocked the button.
  const auto refused = world.driver.tap(Query::id("Probe.button"));
  EXPECT_FALSE(refused);
  EXPECT_NE(std::string(refused.message()).find("HintView"), std::string::npos) << refused.message();
  EXPECT_EQ(pressed, 0);
  // The wait view has no time-out and is at the head of the queue, so the toast below could not
  // show until it is dismissed.
  wait->dissmissLockView();
  drain();

  auto open = toast("Copied", 3);
  open->show();
  drain();
  ASSERT_TRUE(onScreen(open));
  // An unlocked hint covers the screen too but has user interaction switched off, so the tap
  // reaches the button beneath.
  EXPECT_TRUE(world.driver.tap(Query::id("Probe.button")));
  EXPECT_EQ(pressed, 1);
  open->dissmissLockView();
  drain();
}

TEST_F(Hint, PanelGeometryBySpinnerAndWidth) {
  // Fixed measurer, phone: 16-point text is 8 points a character, 20 high.
  auto plain = HintView::initLockViewWithTitle("Saved", false, 0);
  auto spinning = HintView::initLockViewWithIndicatorAndTitle("Saved", false, 0);
  EXPECT_FALSE(plain->acitveView());
  ASSERT_TRUE(spinning->acitveView());
  EXPECT_TRUE(spinning->acitveView()->isAnimating());
  EXPECT_EQ(spinning->acitveView()->frame(), (ui::Rect{5, 5, 20, 20}));
  EXPECT_EQ(plain->label()->frame(), (ui::Rect{6, 6, 40, 20}));
  // The spinner takes 5 points of margin and 20 of width, which moves the label from 6 to 31 and
  // widens the panel by the same 25. "Saved" is 5 × 8 = 40 wide, so the panel grows from 52 to 77.
  EXPECT_EQ(spinning->label()->frame().minX(), plain->label()->frame().minX() + 25);
  EXPECT_EQ(spinning->contentView()->frame().width(), plain->contentView()->frame().width() + 25);
  // One 20-point line with 6 points above and below.
  EXPECT_EQ(plain->contentHeight(), 32);
  EXPECT_FALSE(plain->isUserInteractionEnabled()) << "unlocked";
  EXPECT_EQ(plain->frame(), ui::Screen::main().bounds());
  // The given rectangle is ignored: a hint spans the screen, and only the panel inside it is sized
  // to the text.
  EXPECT_EQ(HintView::initWithFrame({1, 2, 3, 4})->frame(), ui::Screen::main().bounds());
  EXPECT_FALSE(HintView::init()->contentView()) << "init alone builds no panel";
  EXPECT_EQ(plain->contentView()->layer().cornerRadius, 6);
  EXPECT_EQ(plain->contentView()->backgroundColor(), ui::Color::rgba(0, 0, 0, 0.7));
  EXPECT_EQ(plain->label()->font(), ui::Font::systemFont(16));

  const std::string words = "the gateway did not answer in time so the request will be sent again shortly";
  // The 76 characters measure 608 points, and a line of 264 holds 33 of them, so three lines are
  // needed: 3 × 20 = 60, and 72 with the margins.
  auto wrapped = HintView::initLockViewWithTitle(words, true);
  EXPECT_LE(wrapped->label()->frame().width(), 264);
  EXPECT_GT(wrapped->label()->frame().width(), 200);
  EXPECT_EQ(wrapped->label()->frame().height(), 60) << "three lines";
  EXPECT_EQ(wrapped->contentHeight(), 72);
  EXPECT_TRUE(wrapped->isUserInteractionEnabled()) << "locked";
  EXPECT_TRUE(wrapped->acitveView()) << "a locked hint spins";
}

TEST(HintTablet, WrapsAt528AndSitsHigher) {
  KitWorld world(platform::Idiom::kPad);
  auto window = ui::make<ui::Window>();
  window->setRootViewController(std::make_shared<ui::ViewController>());
  window->makeKeyAndVisible();
  // This tells the centre which window to place its hints in; the window has to have its root
  // controller by the time the hint is shown.
  HintViewCenter::resignKeyWindow(window);
  std::string words;
  // Ninety characters of 10 points each make 900, more than one line of 528 but less than two.
  for (int i = 0; i < 10; ++i) words += "sentence ";
  auto hint = HintView::initLockViewWithTitle(words, false, 0);
  EXPECT_LE(hint->label()->frame().width(), 528);
  EXPECT_GT(hint->label()->frame().width(), 264);
  EXPECT_EQ(hint->label()->frame().height(), 48) << "two 24-point lines of 20-point text";
  EXPECT_EQ(hint->label()->frame().minX(), 8);
  hint->show();
  platform::MainQueue::shared().runUntilIdle();
  const auto hostView = window->rootViewController()->view();
  EXPECT_EQ(hint->superview(), hostView.get());
  // The panel's centre sits 140 points above the bottom on a tablet, against 100 on a phone.
  EXPECT_EQ(hint->contentView()->center(), (ui::Point{hostView->center().x, hostView->bounds().height() - 140}));
  hint->dissmissLockView();
  platform::MainQueue::shared().runUntilIdle();
  window->setHidden(true);
}

TEST_F(Hint, QueuedNearTheBottomDirectBelowTheMiddle) {
  auto queued = toast("Queued", 2);
  queued->show();
  drain();
  EXPECT_EQ(queued->superview(), host().get());
  EXPECT_EQ(centre().showView(), host());
  EXPECT_EQ(queued->frame(), host()->bounds());
  EXPECT_EQ(queued->contentView()->center(), (ui::Point{host()->center().x, host()->bounds().height() - 100}));

  auto panel = ui::make<ui::View>(ui::Rect{20, 40, 300, 400});
  host()->addSubview(panel);
  auto direct = HintView::initLockViewWithTitle("Direct", true);
  orv::test::LogTail log;
  // Showing in a given view goes round the queue, so this hint appears at once although a toast is
  // already up, and the centre's count stays at 1.
  direct->showInView(panel);
  drain();
  EXPECT_NE(log.take().find("showInView hintV:<HintView: 0x"), std::string::npos);
  EXPECT_EQ(direct->superview(), panel.get());
  EXPECT_EQ(direct->frame(), panel->bounds());
  // The middle of the 300 by 400 panel is (150, 200). The panel's own origin of (20, 40) plays no
  // part, as the centre is in its coordinates.
  EXPECT_EQ(direct->contentView()->center(), (ui::Point{150, 230})) << "30 below the middle of the view itself";
  EXPECT_EQ(centre().count(), 1u) << "outside the queue";

  // The owner's layout changed: placed again for the new size.
  panel->setFrame({0, 0, 200, 300});
  // The hint does not have to be shown again: its frame follows the new bounds, and the middle
  // (100, 150) plus 30 gives (100, 180).
  direct->reSetPositionInView(panel);
  drain();
  EXPECT_EQ(direct->frame(), panel->bounds());
  EXPECT_EQ(direct->contentView()->center(), (ui::Point{100, 180}));
  // Six characters are 48 wide, the margins add 12 and the spinner 25, which makes 85.
  EXPECT_EQ(direct->contentView()->frame().size, (ui::Size{85, 32})) << "the panel keeps its size";
  direct->dissmissLockView();
  drain();
  EXPECT_FALSE(onScreen(direct));
  // Dismissing the direct hint cleared the mark: the head is placed again.
  EXPECT_TRUE(onScreen(queued));
  EXPECT_EQ(centre().showView(), host());
  world.driver.advance(2);
  EXPECT_FALSE(onScreen(queued));
}

TEST_F(Hint, OneAtATimeInOrderAndDuplicatesOfTheLast) {
  orv::test::LogTail log;
  auto a = toast("one", 2);
  auto b = toast("two", 2);
  // Only the last queued text is compared. This "one" follows "two" and is accepted, although an
  // equal text is still on screen; the next "one" follows it and is dropped.
  auto a2 = toast("one", 2);
  auto dup = toast("one", 2);
  for (const auto& h : {a, b, a2, dup}) h->show();
  drain();
  EXPECT_EQ(centre().count(), 3u) << "the fourth repeats the last queued text";
  EXPECT_NE(log.take().find("show hintV:<HintView: 0x"), std::string::npos);
  EXPECT_TRUE(onScreen(a));
  EXPECT_FALSE(onScreen(b));
  // Each hint's two seconds count from when it appears, not from when it was queued: the first
  // leaves at 2, the second at 4 and the third at 6.
  world.driver.advance(2);
  EXPECT_FALSE(onScreen(a));
  EXPECT_TRUE(onScreen(b));
  EXPECT_FALSE(onScreen(a2));
  world.driver.advance(2);
  EXPECT_TRUE(onScreen(a2));
  world.driver.advance(2);
  EXPECT_FALSE(onScreen(a2));
  EXPECT_FALSE(onScreen(dup)) << "a dropped hint never shows";
  EXPECT_EQ(centre().count(), 0u);

  // The same text again once the queue is empty shows.
  auto again = toast("one", 2);
  again->show();
  drain();
  EXPECT_TRUE(onScreen(again));
  world.driver.advance(2);
}

TEST_F(Hint, DismissingADroppedDuplicatePlacesTheShownOneAgainWithAFreshTimer) {
  auto shown = toast("two", 2);
  auto dropped = toast("two", 2);
  shown->show();
  // Its text equals the last queued one, so it never enters the queue and the count stays at 1.
  dropped->show();
  drain();
  ASSERT_TRUE(onScreen(shown));
  EXPECT_EQ(centre().count(), 1u);
  world.driver.advance(1);
  // A dismissal makes the centre place its head again even when the dismissed hint was never
  // queued. The shown toast was due at 2 seconds; placed again at 1 it is due at 3, so it is still
  // up at 2.5.
  dropped->dissmissLockView();
  drain();
  EXPECT_TRUE(onScreen(shown));
  world.driver.advance(1.5);
  EXPECT_TRUE(onScreen(shown)) << "its timer started again at 1 s";
  world.driver.advance(0.5);
  EXPECT_FALSE(onScreen(shown));
}

TEST_F(Hint, APresentedControllerGetsTheHint) {
  auto presented = std::make_shared<ui::ViewController>();
  window->rootViewController()->presentViewController(presented, false);
  ASSERT_TRUE(world.driver.settle());
  // The centre is given the same window again, yet must pick the view of the controller presented
  // over the root, as a hint in the root's view would be covered.
  HintViewCenter::resignKeyWindow(window);
  auto hint = toast("Over the sheet", 1);
  hint->show();
  drain();
  EXPECT_EQ(hint->superview(), presented->view().get());
  // The toast runs out before the controller goes, so the queue is empty when its host disappears.
  world.driver.advance(1);
  window->rootViewController()->dismissViewControllerAnimated(false);
  ASSERT_TRUE(world.driver.settle());
}

TEST_F(Hint, NoRootControllerWaitsForTheNextCheck) {
  auto bare = ui::make<ui::Window>();
  bare->makeKeyAndVisible();
  HintViewCenter::resignKeyWindow(bare);
  HintViewCenter::resignKeyWindow(nullptr);  // ignored
  EXPECT_EQ(HintViewCenter::keyWinodw(), bare);
  orv::test::LogTail log;
  auto waiting = toast("waiting", 1);
  // With no controller to host it, the hint is not lost: it stays at the head of the queue and off
  // screen.
  waiting->show();
  drain();
  EXPECT_NE(log.take().find("showWithHintView,topViewController is nil"), std::string::npos);
  EXPECT_FALSE(onScreen(waiting));
  EXPECT_EQ(centre().count(), 1u);
  auto root = std::make_shared<ui::ViewController>();
  bare->setRootViewController(root);
  auto next = toast("next", 1);
  // Showing a second hint makes the centre look again, and now it finds the new root controller.
  // It places the waiting head, not the hint just shown.
  next->show();
  drain();
  EXPECT_EQ(waiting->superview(), root->view().get()) << "the head went first";
  EXPECT_FALSE(onScreen(next));
  // One second for each of the two hints, one after the other.
  world.driver.advance(2);
  EXPECT_EQ(centre().count(), 0u);
  bare->setHidden(true);
}

TEST_F(Hint, AWorkersShowAndTheClassToastsLandOnMain) {
  auto hint = toast("from a worker", 1);
  // The hint is captured by value, so the worker holds its own reference for as long as it runs.
  std::thread worker([hint] {
    hint->show();
    HintView::showUnLockViewWithTitle("class toast", 3);
  });
  // Joining before the drain makes sure both shows are already on the main queue, in the order the
  // worker made them.
  worker.join();
  EXPECT_FALSE(onScreen(hint)) << "nothing before main runs";
  drain();
  EXPECT_TRUE(onScreen(hint));
  EXPECT_EQ(centre().count(), 2u);
  world.driver.advance(1);
  ASSERT_EQ(centre().count(), 1u);
  auto label = world.driver.find(Query::text("class toast"));
  ASSERT_TRUE(label);
  world.driver.advance(3);
  EXPECT_EQ(centre().count(), 0u);
  EXPECT_FALSE(world.driver.find(Query::text("class toast")));

  auto panel = ui::make<ui::View>(ui::Rect{0, 0, 300, 300});
  host()->addSubview(panel);
  // Given a view, the class method shows the toast inside it and not through the queue's host, so
  // the query is limited to that panel.
  HintView::showUnLockViewWithTitle("in a view", panel, 0.5);
  drain();
  EXPECT_TRUE(world.driver.find(Query::text("in a view").within(panel)));
  world.driver.advance(0.5);
  EXPECT_FALSE(world.driver.find(Query::text("in a view")));
}

TEST_F(Hint, ADestroyedHintCancelsItsDismissal) {
  auto panel = ui::make<ui::View>(ui::Rect{0, 0, 300, 300});
  host()->addSubview(panel);
  {
    auto hint = toast("short lived", 5);
    hint->showInView(panel);
    drain();
    ASSERT_TRUE(onScreen(hint));
    const auto labels = platform::MainQueue::shared().pendingLabels();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "hint dismissal"), labels.end());
    // The panel's reference goes here and the local one at the end of the scope, which destroys
    // the hint. A pending dismissal that kept the hint alive, or outlived it, would still be
    // listed below.
    hint->removeFromSuperview();
  }
  const auto labels = platform::MainQueue::shared().pendingLabels();
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "hint dismissal"), labels.end()) << "gone with the hint";
}

TEST(HintController, PanelLabelAndRotationByIdiom) {
  for (auto idiom : {platform::Idiom::kPhone, platform::Idiom::kPad}) {
    SCOPED_TRACE(static_cast<int>(idiom));
    KitWorld world(idiom);
    const bool pad = idiom == platform::Idiom::kPad;
    auto controller = std::make_shared<HintViewController>();
    controller->showHintView("Please wait", true);
    auto panel = controller->view();
    EXPECT_EQ(panel->frame(), (ui::Rect{10, 10, 300, 300}));
    EXPECT_EQ(panel->backgroundColor(), ui::Color::rgba(37 / 255.0, 49 / 255.0, 59 / 255.0, 0.8));
    EXPECT_EQ(panel->layer().shadowOpacity, 0.8);
    const double m = pad ? 8 : 6, size = pad ? 20 : 16;
    // "Please wait" has 11 characters of half the font size: 88 by 20 on a phone, 110 by 24 on a
    // tablet.
    EXPECT_EQ(controller->label()->frame(), (ui::Rect{m, m, 11 * size / 2, std::ceil(1.2 * size)}));
    EXPECT_EQ(controller->label()->font(), ui::Font::systemFont(size));
    EXPECT_EQ(controller->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::kLandscapeLeft), pad);
    EXPECT_TRUE(controller->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::kPortrait));
    EXPECT_EQ(controller->supportedInterfaceOrientations(), pad ? ui::kOrientationMaskAll : ui::kOrientationMaskPortrait);
  }
}

TEST(HintLooks, ToastOnAPhoneWaitViewOnATablet) {
  {
    KitWorld world(Measure::kPainted);
    auto hint = HintView::initLockViewWithTitle("Settings saved", false, 0);
    EXPECT_TRUE(world.expectGolden(*hint->contentView(), "hint-toast-phone"));
  }
  {
    KitWorld world(platform::Idiom::kPad, "8.1", Measure::kPainted);
    auto hint = HintView::initLockViewWithIndicatorAndTitle("Signing in to the gateway", true, 0);
    hint->acitveView()->stopAnimating();  // a still frame
    // The spinner is shown explicitly, so that stopping it for a repeatable picture does not leave
    // it out of the picture.
    hint->acitveView()->setHidden(false);
    EXPECT_TRUE(world.expectGolden(*hint->contentView(), "hint-wait-tablet"));
  }
}

}  // namespace
}  // namespace orv::app::test
