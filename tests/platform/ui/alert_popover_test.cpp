// The platform's alerts and action sheets, popovers and their placement,
// and the scripted user answering inside a nested run.
#include <optional>

#include "platform/device.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/popover.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

using platform::testing::Query;

// Serves both kinds of delegate; the overloads are told apart by their first parameter. An entry
// is the title, the event and, for buttons, the index, so a single joined string checks both the
// order and the arguments. Presentation is logged for alerts only, so a sheet's log begins with
// its click.
struct AlertLog : AlertViewDelegate, ActionSheetDelegate {
  CallLog log;
  // User and password joined by a slash, taken at the moment of the click.
  std::string fields;
  void willPresentAlertView(AlertView& a) override { log.add(a.title() + " willPresent"); }
  void didPresentAlertView(AlertView& a) override { log.add(a.title() + " didPresent"); }
  void clickedButtonAtIndex(AlertView& a, long i) override {
    log.add(a.title() + " clicked " + std::to_string(i));
    // Only this style is known here to have two fields; asking an alert for a field beyond its own
    // is reported as misuse.
    if (a.alertViewStyle() == AlertViewStyle::kLoginAndPasswordInput) {
      fields = a.textFieldAtIndex(0)->text() + "/" + a.textFieldAtIndex(1)->text();
    }
  }
  void willDismissWithButtonIndex(AlertView& a, long i) override {
    log.add(a.title() + " willDismiss " + std::to_string(i));
  }
  void didDismissWithButtonIndex(AlertView& a, long i) override {
    log.add(a.title() + " didDismiss " + std::to_string(i));
  }
  void clickedButtonAtIndex(ActionSheet& s, long i) override { log.add(s.title() + " clicked " + std::to_string(i)); }
  void willDismissWithButtonIndex(ActionSheet& s, long i) override {
    log.add(s.title() + " willDismiss " + std::to_string(i));
  }
  void didDismissWithButtonIndex(ActionSheet& s, long i) override {
    log.add(s.title() + " didDismiss " + std::to_string(i));
  }
};

class Alerts : public UiTest {
 protected:
  void SetUp() override {
    // An ordinary window that is key before any alert, so that a test can check that it becomes
    // key again afterwards.
    window = make<Window>(Rect(0, 0, 375, 667));
    window->makeKeyAndVisible();
    driver.advance(0);
  }
  void TearDown() override { window->setHidden(true); }
  std::shared_ptr<Window> window;
  std::shared_ptr<AlertLog> d = std::make_shared<AlertLog>();
};

TEST_F(Alerts, TwoAlertsStackAndUnstack) {
  auto a = make<AlertView>("A", "first", d, "Cancel", std::vector<std::string>{"OK"});
  // Without a cancel button the others start at 0, so Quit is button 1. In the first alert Cancel
  // takes 0 and OK is 1.
  auto b = make<AlertView>("B", "second", d, std::nullopt, std::vector<std::string>{"Retry", "Quit", "Help"});
  EXPECT_EQ(a->cancelButtonIndex(), 0);
  EXPECT_EQ(a->firstOtherButtonIndex(), 1);
  EXPECT_EQ(b->cancelButtonIndex(), -1);
  a->show();
  // Lets the presentation finish; didPresent must be in the log before the second alert is shown.
  driver.advance(0.3);
  b->show();
  driver.advance(0.3);
  EXPECT_EQ(d->log.joined(), "A willPresent, A didPresent, B willPresent, B didPresent");
  EXPECT_EQ(AlertCenter::current().top(), b);
  EXPECT_EQ(UiContext::current().keyWindow()->windowLevel(), kWindowLevelAlert);
  // The covered alert is only hidden: no dismissal is logged for it, and it comes back once the
  // one above has gone.
  EXPECT_TRUE(a->window()->isHidden());
  EXPECT_EQ(driver.find(Query::text("OK")), nullptr);  // A waits behind
  // Announced before the call that provokes it. The count of unmet expectations then proves that
  // the report really came, and the second show adds no new alert.
  rt.expectMisuse("an alert shown while it is on screen");
  b->show();
  EXPECT_EQ(rt.unmetMisuseExpectations(), 0u);
  // Emptied so that the next comparison holds the events of the dismissal only.
  d->log.calls.clear();
  ASSERT_TRUE(driver.pressAlertButton("Quit"));
  driver.advance(0.3);
  EXPECT_EQ(d->log.joined(), "B clicked 1, B willDismiss 1, B didDismiss 1");
  EXPECT_EQ(AlertCenter::current().top(), a);
  EXPECT_FALSE(a->window()->isHidden());
  EXPECT_TRUE(a->window()->isKeyWindow());
  d->log.calls.clear();
  // A dismissal by code reports willDismiss and didDismiss but no click, unlike the pressed button
  // above.
  a->dismissWithClickedButtonIndex(0, true);
  driver.advance(0.3);
  EXPECT_EQ(d->log.joined(), "A willDismiss 0, A didDismiss 0");
  // With the last alert gone, key status returns to the window that had it before the first one.
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_FALSE(a->isVisible());
}

TEST_F(Alerts, LoginStyleHasAPlainAndASecureFieldTheFirstFocused) {
  auto a = make<AlertView>("Sign in", "", d, "Cancel", std::vector<std::string>{"Go"});
  a->setAlertViewStyle(AlertViewStyle::kLoginAndPasswordInput);
  a->show();
  driver.advance(0.3);
  EXPECT_FALSE(a->textFieldAtIndex(0)->isSecureTextEntry());
  EXPECT_TRUE(a->textFieldAtIndex(1)->isSecureTextEntry());
  EXPECT_TRUE(a->textFieldAtIndex(0)->isFirstResponder());
  EXPECT_TRUE(UiContext::current().keyboard().isVisible());
  // Index 2 is one past the two fields. The call reports the misuse and returns null instead of
  // failing hard.
  rt.expectMisuse("beyond this alert's fields");
  EXPECT_EQ(a->textFieldAtIndex(2), nullptr);
  // The texts go into the fields in order before button 1, Go, is pressed.
  ASSERT_TRUE(driver.pressAlertButton(1, {"ann", "s3cret"}));
  // Checked before time advances, so the delegate must have been called, with the fields still
  // readable, during the press itself.
  EXPECT_EQ(d->fields, "ann/s3cret");
  driver.advance(0.3);
  EXPECT_FALSE(UiContext::current().keyboard().isVisible());
}

TEST_F(Alerts, ScriptedUserAnswersInsideANestedRun) {
  auto a = make<AlertView>("Trust", "the gateway?", d, "No", std::vector<std::string>{"Yes"});
  // Stays -1 if the wait ends without a click, which is not the index of either button.
  long answer = -1;
  driver.respondToAlerts([](platform::testing::Driver& drv, ButtonSheet& s) {
    // Presses the last button; with No and Yes that is index 1, the answer expected below.
    EXPECT_TRUE(drv.pressAlertButton(s.numberOfButtons() - 1));
  });
  auto& main = UiContext::current().main();
  // Posted, so that the wait runs inside a task of the main loop. The loop that delivers the click
  // is therefore entered a second time from within itself.
  main.post([&] {
    // A screen's modal wait: show, then run the loop until answered.
    a->show();
    // Taken from the main loop's own clock. It bounds the wait, so a missing answer ends in a
    // failed check and not in a hang.
    const auto deadline = main.clock().now() + std::chrono::seconds(10);
    auto clicked = [&] {
      return std::any_of(d->log.calls.begin(), d->log.calls.end(),
                         [](const std::string& c) { return c.find("clicked") != std::string::npos; });
    };
    while (!clicked()) {
      // False means the loop has nothing more to run before the deadline, and the wait is given
      // up.
      if (!main.runOnceBefore(deadline)) break;
    }
    // Entry 1 follows willPresent and reads "Trust clicked 1". The text from its last space on is
    // " 1", and stol skips the blank.
    if (clicked()) answer = std::stol(d->log.calls[1].substr(d->log.calls[1].rfind(' ')));
  });
  driver.advance(0);
  EXPECT_EQ(answer, 1);
  // There is no didPresent, because the answer came before the presentation was over. didDismiss
  // is missing too, as the dismissal still needs the time advanced below.
  EXPECT_EQ(d->log.joined(), "Trust willPresent, Trust clicked 1, Trust willDismiss 1");
  // An empty function takes the scripted user away again.
  driver.respondToAlerts({});
  driver.advance(0.3);
}

// On a pad the sheet is a popover without its cancel button, whether shown
// from a rectangle (with its arrow) or in a view (centred over it, no
// arrow); a tap outside answers the cancel index.
TEST(ActionSheets, OnAPadATapOutsideAnswersTheCancelIndex) {
  struct Case {
    const char* name;
    bool inView;
    unsigned direction;
    std::optional<Rect> frame;  // of the popover, when fixed
  } cases[] = {
      {"from a rectangle", false, kPopoverArrowUp, std::nullopt},
      // 272 x 132 of title and two buttons inside 8-point insets, centred
      // over the view at (300, 450).
      {"in a view", true, kPopoverArrowUnknown, Rect(156, 376, 288, 148)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new runtime for each case, so the second one starts without alerts or windows from the
    // first.
    platform::testing::ScopedRuntime rt(Runtime::Options{true, {}, DeviceProfile::pad()});
    platform::testing::Driver driver;
    auto window = make<Window>();
    auto anchor = make<View>(Rect(600, 100, 40, 40));
    auto container = make<View>(Rect(100, 200, 400, 500));
    window->addSubview(anchor);
    window->addSubview(container);
    window->makeKeyAndVisible();
    auto d = std::make_shared<AlertLog>();
    // The indices run destructive, others, cancel: Delete is 0, Mail 1 and Cancel 2.
    auto sheet = make<ActionSheet>("Share", d, "Cancel", "Delete", std::vector<std::string>{"Mail"});
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->cancelButtonIndex(), 2);
    if (c.inView) {
      sheet->showInView(container.get());
    } else {
      sheet->showFromRect(anchor->bounds(), anchor.get(), true);
    }
    driver.advance(0.3);
    // The index 2 stays valid although no button is shown for it, and that is how a tap outside
    // can still answer it.
    EXPECT_EQ(sheet->buttonAtIndex(2), nullptr);  // no cancel button in a popover
    ASSERT_TRUE(sheet->buttonAtIndex(1));
    // The popover's background is the direct parent of the sheet. The cast gives null for any
    // other view, which the next line catches.
    auto* background = dynamic_cast<PopoverBackgroundView*>(sheet->superview());
    ASSERT_TRUE(background);
    EXPECT_EQ(background->arrowDirection, c.direction);
    // Half the size taken off the centre gives the origin: 300 - 144 = 156 and 450 - 74 = 376.
    if (c.frame) {
      EXPECT_EQ(background->frame(), *c.frame);
    }
    // Outside the popover in both cases; the centred one, for example, ends at y = 376 + 148 =
    // 524.
    EXPECT_TRUE(driver.tapAt({100, 900}));
    driver.advance(0.3);
    // A tap outside is reported in full as a click on the cancel button, so a delegate needs no
    // separate path for it.
    EXPECT_EQ(d->log.joined(), "Share clicked 2, Share willDismiss 2, Share didDismiss 2");
    EXPECT_EQ(AlertCenter::current().top(), nullptr);
    window->setHidden(true);
  }
}

TEST(PopoverPlacement, PermittedSideWithTheMostRoomArrowAtTheSource) {
  const Rect screen(0, 0, 768, 1024);
  const Size size{320, 400};
  // One source near each corner and one in the middle, so that the frame is pushed against
  // different edges of the screen.
  const Rect sources[] = {Rect(5, 30, 40, 30), Rect(720, 30, 40, 30), Rect(5, 980, 40, 40),
                          Rect(720, 980, 40, 40), Rect(364, 500, 40, 20)};
  // Only one direction is permitted at a time, so it must be used even where there is little room.
  for (unsigned dir : {kPopoverArrowUp, kPopoverArrowDown, kPopoverArrowLeft, kPopoverArrowRight}) {
    for (const auto& src : sources) {
      SCOPED_TRACE(std::to_string(dir) + " " + describe(src));
      const auto p = placePopover(src, size, 13, dir, screen, 20);
      EXPECT_EQ(p.direction, dir);
      const Rect f = p.frame;
      // The top 20 points stay free. The frame has to remain within these limits even when the
      // arrow has no room.
      EXPECT_GE(f.minY(), 20);
      EXPECT_LE(f.maxY(), 1024);
      EXPECT_GE(f.minX(), 0);
      EXPECT_LE(f.maxX(), 768);
      // Where the arrow fits, its tip touches the source's side at its centre.
      const double room = dir == kPopoverArrowUp     ? 1024 - src.maxY()
                          : dir == kPopoverArrowDown ? src.minY() - 20
                          : dir == kPopoverArrowLeft ? 768 - src.maxX()
                                                     : src.minX();
      // The arrow is 13 points high. Below the source at (5, 980) only 1024 - 1020 = 4 points are
      // left, so there the limits above are all that is checked.
      if (room < 13) continue;
      switch (dir) {
        case kPopoverArrowUp:
          EXPECT_EQ(f.minY(), std::max(20.0, src.maxY()));
          // The offset is counted from the middle of the frame. A frame that was shifted to stay
          // on screen thus still has its arrow at the centre of the source.
          EXPECT_EQ(f.midX() + p.arrowOffset, src.midX());
          break;
        case kPopoverArrowDown:
          // The arrow points down, so the popover sits above the source. Its bottom meets the
          // source's top unless that would push the frame over the 20-point line, where it stops.
          EXPECT_EQ(f.maxY(), std::max(src.minY(), 20 + f.height()));
          EXPECT_EQ(f.midX() + p.arrowOffset, src.midX());
          break;
        case kPopoverArrowLeft:
          // An arrow to the left means the popover is on the right of the source, and for a right
          // arrow it is the reverse.
          EXPECT_EQ(f.minX(), src.maxX());
          EXPECT_EQ(f.midY() + p.arrowOffset, src.midY());
          break;
        case kPopoverArrowRight:
          EXPECT_EQ(f.maxX(), src.minX());
          EXPECT_EQ(f.midY() + p.arrowOffset, src.midY());
          break;
      }
    }
  }
  // Any direction: the side with the most room.
  struct Case {
    Rect source;
    unsigned expected;
  } cases[] = {{Rect(364, 30, 40, 30), kPopoverArrowUp},
               {Rect(364, 980, 40, 30), kPopoverArrowDown},
               {Rect(5, 500, 40, 30), kPopoverArrowLeft},
               {Rect(720, 500, 40, 30), kPopoverArrowRight}};
  for (const auto& c : cases) {
    // For the source at (364, 30) there are 964 points below, 364 on either side and 10 above, so
    // the popover goes below and its arrow points up.
    EXPECT_EQ(placePopover(c.source, size, 13, kPopoverArrowAny, screen, 20).direction, c.expected);
  }
  // A centred popover over a source near the left edge keeps its margin.
  const auto p = placePopover(Rect(5, 30, 40, 30), size, 13, kPopoverArrowUp, screen, 20);
  EXPECT_EQ(p.frame.minX(), kPopoverScreenMargin);
  // The source's centre is at 25 and half the width is 160, so centring would start at -135. The
  // frame stops at the margin and the arrow moves left by the difference, hence the negative
  // offset.
  EXPECT_EQ(p.arrowOffset, 25 - (kPopoverScreenMargin + 160));
}

struct PopoverLog : PopoverControllerDelegate {
  // Refuses at first, so that a tap outside can be seen to ask without closing anything.
  bool allow = false;
  int asked = 0, dismissed = 0;
  // The comma counts the question first and then returns the answer.
  bool popoverControllerShouldDismissPopover(PopoverController&) override { return ++asked, allow; }
  void popoverControllerDidDismissPopover(PopoverController&) override { ++dismissed; }
};

TEST(Popovers, DelegateHearsOnlyTapsOutsideAndPassthroughViewsTakeTheirs) {
  platform::testing::ScopedRuntime rt(Runtime::Options{true, {}, DeviceProfile::pad()});
  platform::testing::Driver driver;
  auto window = make<Window>();
  auto source = make<View>(Rect(100, 100, 40, 40));
  auto pass = make<Button>(ButtonType::kSystem, Rect(600, 900, 100, 40));
  pass->setTitle("Pass", kStateNormal);
  int passTaps = 0;
  auto owner = std::make_shared<int>(0);
  pass->addTarget(owner, [&](Control&, const Event*) { ++passTaps; }, kTouchUpInside);
  window->addSubview(source);
  window->addSubview(pass);
  window->makeKeyAndVisible();
  auto content = std::make_shared<ViewController>();
  auto popover = std::make_shared<PopoverController>(content);
  auto d = std::make_shared<PopoverLog>();
  popover->delegate = d;
  popover->passthroughViews = {pass};
  popover->setPopoverContentSize({200, 300});
  popover->presentPopoverFromRect(source->bounds(), source.get(), kPopoverArrowAny, true);
  driver.advance(0);
  EXPECT_TRUE(popover->isPopoverVisible());
  // The source is near the upper left corner, so of all the directions permitted the side below it
  // has the most room.
  EXPECT_EQ(popover->popoverArrowDirection(), kPopoverArrowUp);
  EXPECT_EQ(popover->popoverFrame().size, (Size{216, 329}));  // insets 8 and the 13-point arrow
  // A view listed as passthrough gets its tap while the popover is open, and the delegate is not
  // asked about it.
  EXPECT_TRUE(driver.tap(Query::text("Pass")));
  EXPECT_EQ(passTaps, 1);
  EXPECT_EQ(d->asked, 0);
  // Below and to the right of the popover, which starts under the source at y = 140 and ends at
  // 140 + 329 = 469. The refusal leaves it visible.
  EXPECT_TRUE(driver.tapAt({500, 500}));
  EXPECT_EQ(d->asked, 1);
  EXPECT_TRUE(popover->isPopoverVisible());
  d->allow = true;
  // The same tap now closes it, and the delegate hears of the dismissal once.
  EXPECT_TRUE(driver.tapAt({500, 500}));
  EXPECT_EQ(d->dismissed, 1);
  EXPECT_FALSE(popover->isPopoverVisible());
  popover->presentPopoverFromRect(source->bounds(), source.get(), kPopoverArrowAny, true);
  popover->dismissPopoverAnimated(true);
  EXPECT_EQ(d->dismissed, 1);  // not after a dismissal by code
  popover->presentPopoverFromRect(source->bounds(), source.get(), kPopoverArrowAny, true);
  // Has to be announced before reset(), since the report is made while the controller is being
  // released.
  rt.expectMisuse("released while its popover is visible");
  popover.reset();
  EXPECT_EQ(rt.unmetMisuseExpectations(), 0u);
  window->setHidden(true);
}


TEST(Popovers, ContentAsksItsSizeUnlessThePopoverSetsOne) {
  platform::testing::ScopedRuntime rt(Runtime::Options{true, {}, DeviceProfile::pad()});
  platform::testing::Driver driver;
  auto window = make<Window>();
  auto source = make<View>(Rect(100, 100, 40, 40));
  window->addSubview(source);
  window->makeKeyAndVisible();
  auto content = std::make_shared<ViewController>();
  EXPECT_EQ(content->contentSizeForViewInPopover(), (Size{320, 480}));
  content->setContentSizeForViewInPopover({240, 264});
  auto popover = std::make_shared<PopoverController>(content);
  // The popover's frame without its insets and arrow, which is the room left for the content. The
  // arrow is taken off the height, which is right only for an arrow pointing up or down, so the
  // calls below ask for kPopoverArrowUp.
  const auto bodyOf = [&] {
    const EdgeInsets in = popover->backgroundView()->contentViewInsets();
    const Rect f = popover->popoverFrame();
    return Size{f.width() - in.left - in.right, f.height() - in.top - in.bottom - popover->backgroundView()->arrowHeight()};
  };
  popover->presentPopoverFromRect(source->bounds(), source.get(), kPopoverArrowUp, false);
  driver.advance(0);
  ASSERT_TRUE(popover->isPopoverVisible());
  // Nothing was set on the popover itself, so the size comes from the content and replaces the
  // default of 320 by 480.
  EXPECT_EQ(bodyOf(), (Size{240, 264}));
  popover->dismissPopoverAnimated(false);
  driver.advance(0);

  popover->setPopoverContentSize({200, 100});
  // Set after the popover's own size and larger than it, so neither the later call nor the bigger
  // value decides.
  content->setContentSizeForViewInPopover({300, 300});
  popover->presentPopoverFromRect(source->bounds(), source.get(), kPopoverArrowUp, false);
  driver.advance(0);
  EXPECT_EQ(bodyOf(), (Size{200, 100})) << "the popover's own size wins";
  popover->dismissPopoverAnimated(false);
  driver.advance(0);
  window->setHidden(true);
}

}  // namespace
}  // namespace orv::platform::ui::test
