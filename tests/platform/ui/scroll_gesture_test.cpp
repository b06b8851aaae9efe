// Scroll views in the platform's delegate order with motion on the clock,
// and gesture recognisers: kinds, conflicts, requirements and the touches
// of the view.
#include <cmath>

#include "platform/notification_center.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

using platform::testing::Query;

// Logs delegate calls; a run of didScroll shows once as "didScroll+".
struct ScrollLog : ScrollViewDelegate {
  // A scroll after another callback starts a new "didScroll+", so the log still tells drag
  // scrolling from decelerating scrolling.
  CallLog log;
  // Counts each didScroll, including those the log folds away, for tests that care about the
  // number of steps.
  int scrolls = 0;
  // Holds the velocity handed to the latest willEndDragging, in points per millisecond.
  Point velocity;
  void add(const std::string& s) {
    if (s == "didScroll") {
      ++scrolls;
      // Only neighbouring calls are folded: the last entry has to be "didScroll+" already,
      // otherwise a new one is added below.
      if (!log.calls.empty() && log.calls.back() == "didScroll+") return;
      return log.add("didScroll+");
    }
    log.add(s);
  }
  void scrollViewDidScroll(ScrollView&) override { add("didScroll"); }
  void scrollViewWillBeginDragging(ScrollView&) override { add("willBeginDragging"); }
  // The pointer argument is left unnamed and unwritten, so this delegate never changes where the
  // motion comes to rest.
  void scrollViewWillEndDragging(ScrollView&, Point v, Point*) override {
    velocity = v;
    add("willEndDragging");
  }
  void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
    add(std::string("didEndDragging ") + (decelerate ? "YES" : "NO"));
  }
  void scrollViewWillBeginDecelerating(ScrollView&) override { add("willBeginDecelerating"); }
  void scrollViewDidEndDecelerating(ScrollView&) override { add("didEndDecelerating"); }
  void scrollViewDidEndScrollingAnimation(ScrollView&) override { add("didEndScrollingAnimation"); }
};

// Fixture with one scroll view that fills a 375 by 667 window. Its content is as wide as the view
// and 2000 high, so it scrolls only vertically, with offsets from 0 to 2000 - 667 = 1333 at rest.
class Scrolling : public UiTest {
 protected:
  void SetUp() override {
    window = make<Window>(Rect(0, 0, 375, 667));
    scroll = make<ScrollView>(Rect(0, 0, 375, 667));
    scroll->setIdentifier("Screen.scroll");
    scroll->setContentSize({375, 2000});
    scroll->setDelegate(delegate);
    window->addSubview(scroll);
    window->makeKeyAndVisible();
    driver.advance(0);
  }
  void TearDown() override { window->setHidden(true); }

  std::shared_ptr<Window> window;
  std::shared_ptr<ScrollView> scroll;
  std::shared_ptr<ScrollLog> delegate = std::make_shared<ScrollLog>();
};

// Runs one drag per case on the shared scroll view, lets the motion finish, then compares the
// folded callback log and the final offset. An empty setup means the defaults that the loop
// restores.
TEST_F(Scrolling, DelegateOrderOfDragsAndMotion) {
  struct Case {
    const char* name;
    std::function<void(ScrollView&)> setup;
    // Travel of the finger, not of the offset. The content follows the finger, so {0, -100} raises
    // the vertical offset by 100.
    Point finger;
    // Whether the finger still has speed when it lifts; this alone separates the two drag cases
    // and the two paging cases.
    bool fling;
    const char* expected;
    // A predicate and not a value, because the fling case only sets a lower bound (above 1000)
    // while the others name an exact offset.
    std::function<bool(Point)> offsetOk;
  } cases[] = {
      {"drag without deceleration", {}, {0, -100}, false,
       "willBeginDragging, didScroll+, willEndDragging, didEndDragging NO", [](Point p) { return p.y == 100; }},
      {"drag with deceleration", {}, {0, -100}, true,
       "willBeginDragging, didScroll+, willEndDragging, didEndDragging YES, willBeginDecelerating, didScroll+, "
       "didEndDecelerating",
       [](Point p) { return p.y > 1000; }},
      {"paging: a small drag returns",
       [](ScrollView& s) {
         // Pages are as wide as the view, 375 points. A slow drag of 100 is less than half a page,
         // so it goes back to 0. The way back runs as a deceleration, which is why didEndDragging
         // says YES without a fling.
         s.pagingEnabled = true;
         s.setContentSize({375 * 3, 667});
       },
       {-100, 0}, false,
       "willBeginDragging, didScroll+, willEndDragging, didEndDragging YES, willBeginDecelerating, didScroll+, "
       "didEndDecelerating",
       [](Point p) { return p.x == 0; }},
      {"paging: a fling turns the page",
       [](ScrollView& s) {
         s.pagingEnabled = true;
         // Three pages of 375 make the content 1125 wide, and its height equals the view's, so
         // only horizontal travel is left. The finger moves the same 100 points as in the case
         // before, but with the fling the view ends on the next page, at 375.
         s.setContentSize({375 * 3, 667});
       },
       {-100, 0}, true,
       "willBeginDragging, didScroll+, willEndDragging, didEndDragging YES, willBeginDecelerating, didScroll+, "
       "didEndDecelerating",
       [](Point p) { return p.x == 375; }},
      {"bounce off at the top", [](ScrollView& s) { s.bounces = false; }, {0, 100}, false,
       "willBeginDragging, willEndDragging, didEndDragging NO", [](Point p) { return p.y == 0; }},
      {"bounce off at the bottom",
       [](ScrollView& s) {
         s.bounces = false;
         // Starts at the largest offset, 1333, so the drag has nowhere to go. The dragging
         // callbacks still come, but no didScroll stands between them.
         s.setContentOffset({0, 2000 - 667});
       },
       {0, -100}, false, "willBeginDragging, willEndDragging, didEndDragging NO",
       [](Point p) { return p.y == 2000 - 667; }},
      {"bounce on at the top returns", {}, {0, 100}, false,
       "willBeginDragging, didScroll+, willEndDragging, didEndDragging YES, willBeginDecelerating, didScroll+, "
       "didEndDecelerating",
       [](Point p) { return p.y == 0; }},
      {"scrolling off ignores a drag", [](ScrollView& s) { s.setScrollEnabled(false); }, {0, -100}, true, "",
       [](Point p) { return p.y == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one scroll view, so each property that a setup may change is put back first.
    // Without this the paging cases would leave a content size of 1125 by 667 to those after them.
    scroll->pagingEnabled = false;
    scroll->bounces = true;
    scroll->setScrollEnabled(true);
    scroll->setContentSize({375, 2000});
    scroll->setContentOffset({0, 0});
    if (c.setup) c.setup(*scroll);
    // Cleared after the reset and the setup, because moving the offset there can itself report
    // didScroll, which is no part of the drag.
    delegate->log.calls.clear();
    ASSERT_TRUE(driver.drag(Query::id("Screen.scroll"), c.finger, c.fling));
    // Runs the clock until motion stops. Before this a decelerating case would lack its
    // didEndDecelerating and its final offset.
    EXPECT_TRUE(driver.settle());
    EXPECT_EQ(delegate->log.joined(), c.expected);
    EXPECT_TRUE(c.offsetOk(scroll->contentOffset())) << formatNumber(scroll->contentOffset().x) << ", "
                                                     << formatNumber(scroll->contentOffset().y);
  }
}

TEST_F(Scrolling, AFlingReportsItsVelocityAndDecaysAtTheNormalRate) {
  ASSERT_TRUE(driver.pan(Query::id("Screen.scroll"), {0, -100}, 1000));
  // 1,000 points a second upwards: the offset grows at one point per millisecond.
  EXPECT_NEAR(delegate->velocity.y, 1.0, 1e-6);
  EXPECT_EQ(delegate->velocity.x, 0);
  // Read before the clock runs on, since the decay distance below is measured from the point of
  // release.
  const double released = scroll->contentOffset().y;
  EXPECT_TRUE(driver.settle());
  // Speed shrinks by the factor 0.998 each millisecond, so from 1 point per millisecond the
  // distance is 0.998 + 0.998² + ... = 0.998 / (1 - 0.998) = 499 points. From an offset of 100
  // that ends near 599, well short of the limit of 1333, so no edge disturbs the decay.
  EXPECT_NEAR(scroll->contentOffset().y, released + 0.998 / 0.002, 0.5);
}

TEST_F(Scrolling, AnimatedOffsetScrollsInFramesAndEndsOnce) {
  scroll->setContentOffset({0, 300}, true);
  EXPECT_EQ(scroll->contentOffset().y, 0);  // nothing moves before the clock does
  // Stops part of the way through the animation, so the offset must lie strictly between its start
  // and its target.
  driver.advance(0.15);
  EXPECT_GT(scroll->contentOffset().y, 0);
  EXPECT_LT(scroll->contentOffset().y, 300);
  EXPECT_TRUE(driver.settle());
  // A move made by code reports no dragging or decelerating, only scrolls and a single end of
  // animation.
  EXPECT_EQ(delegate->log.joined(), "didScroll+, didEndScrollingAnimation");
  // The log shows the run as one entry, so the counter is what proves that the move was made in
  // many steps and not in one jump.
  EXPECT_GE(delegate->scrolls, 17);
  EXPECT_EQ(scroll->contentOffset().y, 300);
  // Visible already: nothing moves.
  delegate->log.calls.clear();
  // At offset 300 the view shows 300 to 967, which already holds the rectangle from 400 to 410.
  scroll->scrollRectToVisible(Rect(0, 400, 10, 10), false);
  EXPECT_EQ(delegate->log.joined(), "");
  // The rectangle ends at 1950, below the visible part. The view moves just far enough to put that
  // edge at its bottom: 1950 - 667 = 1283.
  scroll->scrollRectToVisible(Rect(0, 1900, 10, 50), false);
  EXPECT_EQ(scroll->contentOffset().y, 1950 - 667);
}

// A login screen's keyboard avoidance: the scroll view moves up by the part
// of the button the keyboard would cover.
TEST_F(Scrolling, KeyboardOverlapMovesTheScrollView) {
  // The field spans 300 to 330, above the keyboard's top edge at 451, so it can be tapped and
  // needs no move itself. The button is the view at risk.
  auto field = make<TextField>(Rect(20, 300, 200, 30));
  field->setIdentifier("Login.user");
  scroll->addSubview(field);
  auto button = make<Button>(ButtonType::kSystem, Rect(20, 460, 200, 40));
  scroll->addSubview(button);
  // The handler refers to the test's local variables, so it must not run after the test has ended.
  auto reg = NotificationCenter::defaultCenter().addObserver(
      kKeyboardWillShowNotification, nullptr, [&](const Notification& n) {
        // The frame is in content coordinates. It can be compared with a height in the view
        // because the offset is still 0 when the keyboard appears.
        const double bottom = button->frame().maxY();
        const double top = scroll->bounds().height() - rectFromValue(n.userInfo[kKeyboardBoundsUserInfoKey]).height();
        const double overlap = bottom - top;
        if (overlap > 0) {
          View::animate(0.25, [&] { scroll->setContentOffset({0, scroll->contentOffset().y + overlap}); });
        }
      });
  ASSERT_TRUE(driver.tap(Query::id("Login.user")));
  // As long as the animation in the handler, so the offset is checked at its end.
  driver.advance(0.25);
  // The button ends at 460 + 40 = 500 and a keyboard 216 high starts at 667 - 216 = 451, which
  // gives an overlap of 49.
  EXPECT_EQ(scroll->contentOffset().y, 500 - (667 - 216));
}

// Gestures.
class Gestures : public UiTest {
 public:
  using UiTest::driver;
  // Only declared here, because it creates a Simultaneous and that type is defined below the
  // class.
  void SetUp() override;
  void TearDown() override { window->setHidden(true); }
  void setUpViews() {
    window = make<Window>(Rect(0, 0, 375, 667));
    outer = make<View>(Rect(0, 0, 375, 667));
    outer->setIdentifier("G.outer");
    // Covers x from 50 to 325 and y from 100 to 500. Strokes from {180, 300} therefore hit this
    // view, while those from {5, 300} hit only the outer one and leave no "view" entries in the
    // log.
    inner = make<LoggingView>(Rect(50, 100, 275, 400));
    inner->setIdentifier("G.inner");
    // Must be set before the first touch, since the touch methods use the pointer without a check.
    // View and recognisers write to the same log, which is what makes their relative order
    // visible.
    inner->log = &log;
    outer->addSubview(inner);
    window->addSubview(outer);
    window->makeKeyAndVisible();
    driver.advance(0);
  }

  // Moves are not logged, so "view" entries show only how a touch starts and how it finishes.
  struct LoggingView : View {
    using View::View;
    CallLog* log = nullptr;
    void touchesBegan(const Touches&, const Event&) override { log->add("view began"); }
    void touchesEnded(const Touches&, const Event&) override { log->add("view ended"); }
    void touchesCancelled(const Touches&, const Event&) override { log->add("view cancelled"); }
  };

  // Attaches a new recogniser whose handler logs its name and state, such as "pan began". The
  // recogniser is returned so that a case can configure it further.
  template <class G>
  std::shared_ptr<G> add(View& v, const std::string& name) {
    auto g = std::make_shared<G>();
    g->addTarget(owner, [this, name](GestureRecognizer& r) {
      // Indexed by the numeric value of the state, so the words must stay in the order of the
      // GestureState enumerators.
      static const char* words[] = {"possible", "began", "changed", "ended", "cancelled", "failed"};
      log.add(name + " " + words[static_cast<int>(r.state())]);
    });
    v.addGestureRecognizer(g);
    return g;
  }

  std::shared_ptr<Window> window;
  std::shared_ptr<View> outer;
  std::shared_ptr<LoggingView> inner;
  // The number is never read; the object only serves as the target that handlers are registered
  // with.
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  // Kept by the fixture so that the setup functions of the cases can reach it and it lives as long
  // as the views.
  std::shared_ptr<GestureRecognizerDelegate> simultaneous;
  CallLog log;
};

struct Simultaneous : GestureRecognizerDelegate {
  bool shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) override { return true; }
};

void Gestures::SetUp() {
  simultaneous = std::make_shared<Simultaneous>();
  setUpViews();
}

// Tap, long press and pan share one view, and each stroke must be claimed by exactly one of them.
// A pan needs 10 points of travel: 9.9 still counts as a tap, 10 begins the pan. The crossing step
// reports both began and changed, so a stroke made in one step logs began, changed, ended.
TEST_F(Gestures, KindsAndTheirThresholds) {
  struct Case {
    const char* name;
    std::function<void(Gestures&)> act;
    const char* expected;
  } cases[] = {
      {"release at 0.49 s is a tap",
       [](Gestures& g) {
         auto t = g.driver.press({180, 300});
         // Just under the 0.5 seconds of a long press, so the release still makes a tap. The view
         // hears its cancellation before the tap reports.
         g.driver.advance(0.49);
         g.driver.release(t);
       },
       "view began, view cancelled, tap ended"},
      {"held 0.5 s is a long press",
       [](Gestures& g) {
         auto t = g.driver.press({180, 300});
         // The long press begins while the finger is down, at 0.5 seconds exactly. The release
         // then only ends it, and the tap stays silent.
         g.driver.advance(0.5);
         g.driver.release(t);
       },
       "view began, view cancelled, long began, long ended"},
      {"pan below the hysteresis is a tap", [](Gestures& g) { g.driver.panAt({180, 300}, {0, 9.9}, 0, 3); },
       "view began, view cancelled, tap ended"},
      {"pan at the hysteresis", [](Gestures& g) { g.driver.panAt({180, 300}, {0, 10}, 0, 1); },
       "view began, view cancelled, pan began, pan changed, pan ended"},
      {"swipe right", [](Gestures& g) { EXPECT_TRUE(g.driver.swipe(Query::id("G.inner"), kSwipeRight)); },
       "view began, view cancelled, pan began, pan changed, pan changed, pan ended"},
  };
  auto tap = add<TapGestureRecognizer>(*inner, "tap");
  auto longPress = add<LongPressGestureRecognizer>(*inner, "long");
  auto pan = add<PanGestureRecognizer>(*inner, "pan");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.calls.clear();
    c.act(*this);
    EXPECT_EQ(log.joined(), c.expected);
    // Back to possible even where the tap had ended or lost, so the same recogniser can serve the
    // next case.
    EXPECT_EQ(tap->state(), GestureState::kPossible);
  }
  // A swipe recogniser beside the pan takes the quick stroke when both may.
  auto simultaneous = std::make_shared<Simultaneous>();
  auto swipe = add<SwipeGestureRecognizer>(*inner, "swipe");
  // The swipe's delegate lets it recognise beside the pan. Its "swipe ended" then appears among
  // the pan's changes without stopping them.
  swipe->setDelegate(simultaneous);
  log.calls.clear();
  EXPECT_TRUE(driver.swipe(Query::id("G.inner"), kSwipeRight));
  EXPECT_EQ(log.joined(), "view began, view cancelled, pan began, pan changed, swipe ended, pan changed, pan ended");
  log.calls.clear();
  // No direction was set on the swipe, and it answers to a stroke to the right only. The same
  // stroke to the left leaves the pan alone in the log.
  EXPECT_TRUE(driver.swipe(Query::id("G.inner"), kSwipeLeft));
  EXPECT_EQ(log.joined(), "view began, view cancelled, pan began, pan changed, pan changed, pan ended");
}

// Each case attaches its own recognisers, makes one stroke and compares the shared log. In the pan
// cases the last argument of panAt is the number of steps, and the winner logs one "changed" per
// step.
TEST_F(Gestures, ConflictsRequirementsAndTheViewsTouches) {
  struct Case {
    const char* name;
    std::function<void(Gestures&)> setup;
    std::function<void(Gestures&)> act;
    const char* expected;
  } cases[] = {
      {"the nearest pan wins",
       [](Gestures& g) {
         // The touch lies inside both views, so both pans could take it. The one on the touched
         // view begins, and the outer one logs nothing at all.
         g.add<PanGestureRecognizer>(*g.inner, "inner");
         g.add<PanGestureRecognizer>(*g.outer, "outer");
       },
       [](Gestures& g) { g.driver.panAt({180, 300}, {0, 30}, 0, 2); },
       "view began, view cancelled, inner began, inner changed, inner changed, inner ended"},
      {"simultaneous pans",
       [](Gestures& g) {
         // Only one of the two pans has the delegate; consent from one side is enough for both to
         // run.
         g.add<PanGestureRecognizer>(*g.inner, "inner")->setDelegate(g.simultaneous);
         g.add<PanGestureRecognizer>(*g.outer, "outer");
       },
       [](Gestures& g) { g.driver.panAt({180, 300}, {0, 30}, 0, 1); },
       "view began, view cancelled, inner began, outer began, inner changed, outer changed, inner ended, outer ended"},
      {"edge pan required to fail, starting at the edge",
       [](Gestures& g) {
         auto content = g.add<PanGestureRecognizer>(*g.outer, "content");
         auto edge = g.add<ScreenEdgePanGestureRecognizer>(*g.outer, "edge");
         // Makes the content pan wait for the edge pan's failure. A start at x = 5 lets the edge
         // pan begin, so the content pan never does.
         content->requireGestureRecognizerToFail(edge);
       },
       [](Gestures& g) { g.driver.panAt({5, 300}, {60, 0}, 0, 2); },
       "edge began, edge changed, edge changed, edge ended"},
      {"edge pan required to fail, starting inside",
       [](Gestures& g) {
         auto content = g.add<PanGestureRecognizer>(*g.outer, "content");
         auto edge = g.add<ScreenEdgePanGestureRecognizer>(*g.outer, "edge");
         // The stroke starts at x = 180, away from the edge. The edge pan fails and the waiting
         // content pan takes the stroke.
         content->requireGestureRecognizerToFail(edge);
       },
       [](Gestures& g) { g.driver.panAt({180, 300}, {60, 0}, 0, 2); },
       "view began, view cancelled, content began, content changed, content changed, content ended"},
      {"edge pan vertical stroke at the edge fails it",
       [](Gestures& g) {
         auto content = g.add<PanGestureRecognizer>(*g.outer, "content");
         auto edge = g.add<ScreenEdgePanGestureRecognizer>(*g.outer, "edge");
         // Here the start is at the edge but the movement is vertical, which also fails the edge
         // pan. The content pan loses nothing by waiting: it still reports both steps.
         content->requireGestureRecognizerToFail(edge);
       },
       [](Gestures& g) { g.driver.panAt({5, 300}, {0, 60}, 0, 2); },
       "content began, content changed, content changed, content ended"},
      {"cancelsTouchesInView on", [](Gestures& g) { g.add<TapGestureRecognizer>(*g.inner, "tap"); },
       [](Gestures& g) { EXPECT_TRUE(g.driver.tap(Query::id("G.inner"))); },
       "view began, view cancelled, tap ended"},
      {"cancelsTouchesInView off",
       [](Gestures& g) { g.add<TapGestureRecognizer>(*g.inner, "tap")->setCancelsTouchesInView(false); },
       [](Gestures& g) { EXPECT_TRUE(g.driver.tap(Query::id("G.inner"))); }, "view began, tap ended, view ended"},
      {"delaysTouchesBegan holds the view's began until the tap fails",
       [](Gestures& g) {
         auto t = g.add<TapGestureRecognizer>(*g.inner, "tap");
         // Two taps are required, and the stroke of 30 points is no tap, so the recogniser fails.
         // The held began is then delivered, and as nothing was recognised the view gets a normal
         // end and no cancellation.
         t->numberOfTapsRequired = 2;
         t->setDelaysTouchesBegan(true);
       },
       [](Gestures& g) { g.driver.panAt({180, 300}, {0, 30}, 0, 1); }, "view began, view ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The views are shared by the cases, so leftover recognisers would compete in the next one.
    // The list is read again on each round because every removal changes it.
    for (View* v : {outer.get(), static_cast<View*>(inner.get())}) {
      while (!v->gestureRecognizers().empty()) v->removeGestureRecognizer(v->gestureRecognizers().front().get());
    }
    c.setup(*this);
    // Cleared between setup and stroke, so the comparison covers only what the stroke causes.
    log.calls.clear();
    c.act(*this);
    EXPECT_EQ(log.joined(), c.expected);
  }
}

struct OnlyInside : GestureRecognizerDelegate {
  // Compares the location in the window, not in the recogniser's view.
  bool shouldReceiveTouch(GestureRecognizer&, const Touch& t) override { return t.windowLocation.y < 300; }
};

// The touch at y = 200 is offered to the tap, which cancels it in the view. The one at y = 400 is
// withheld, so the view keeps it from began to ended.
TEST_F(Gestures, ADelegateChoosesTheTouchesItsRecogniserHears) {
  auto only = std::make_shared<OnlyInside>();
  add<TapGestureRecognizer>(*inner, "tap")->setDelegate(only);
  EXPECT_TRUE(driver.tapAt({180, 200}));
  EXPECT_TRUE(driver.tapAt({180, 400}));
  EXPECT_EQ(log.joined(), "view began, view cancelled, tap ended, view began, view ended");
}

TEST_F(Scrolling, ScrollToTopAsksTheDelegateThenAnimates) {
  // Keeps the logging of its base and adds a switchable answer, so the same delegate can first
  // refuse and then allow.
  struct Refusing : ScrollLog {
    bool allow = false;
    bool scrollViewShouldScrollToTop(ScrollView&) override { return allow; }
  };
  auto d = std::make_shared<Refusing>();
  scroll->setDelegate(d);
  scroll->setContentOffset({0, 500});
  // Drops the didScroll of the jump to 500, so the log holds only what scrollToTop causes.
  d->log.calls.clear();
  scroll->scrollToTop();
  EXPECT_TRUE(driver.settle());
  EXPECT_EQ(scroll->contentOffset().y, 500);
  d->allow = true;
  scroll->scrollToTop();
  EXPECT_TRUE(driver.settle());
  EXPECT_EQ(scroll->contentOffset().y, 0);
  // The log was not cleared between the two calls, so this also shows that the refused one
  // scrolled nothing. The allowed one reports scrolls but no didEndScrollingAnimation.
  EXPECT_EQ(d->log.joined(), "didScroll+");
}

// A view lists its recognisers in the order added; one added elsewhere
// leaves the first view's list, a removed one leaves the order of the rest.
TEST_F(Gestures, AViewListsItsRecognisersInOrder) {
  auto tap = add<TapGestureRecognizer>(*inner, "tap");
  auto pan = add<PanGestureRecognizer>(*inner, "pan");
  auto press = add<LongPressGestureRecognizer>(*inner, "press");
  using List = std::vector<std::shared_ptr<GestureRecognizer>>;
  EXPECT_EQ(inner->gestureRecognizers(), (List{tap, pan, press}));
  inner->removeGestureRecognizer(pan.get());
  EXPECT_EQ(inner->gestureRecognizers(), (List{tap, press}));
  EXPECT_EQ(pan->view(), nullptr);
  // Added to the second view without being removed from the first: the move alone takes it out of
  // the old list and changes its view().
  outer->addGestureRecognizer(tap);
  EXPECT_EQ(inner->gestureRecognizers(), (List{press}));
  EXPECT_EQ(outer->gestureRecognizers(), (List{tap}));
  EXPECT_EQ(tap->view(), outer.get());
  EXPECT_TRUE(make<View>()->gestureRecognizers().empty());
}

// Both the button and the scroll view's tap could claim a touch on the button. The button must
// win, and the tap must still work everywhere else.
TEST_F(Gestures, AButtonUnderAScrollViewsTapStillFires) {
  auto scroll = make<ScrollView>(Rect(0, 0, 375, 667));
  scroll->setContentSize({375, 1000});
  auto button = make<Button>(ButtonType::kSystem, Rect(20, 400, 200, 40));
  button->setTitle("Log in", kStateNormal);
  scroll->addSubview(button);
  auto field = make<TextField>(Rect(20, 200, 200, 30));
  field->setIdentifier("Login.user");
  scroll->addSubview(field);
  // Added after the inner view and larger than it, so the scroll view takes the touches and no
  // "view" entries reach the log.
  outer->addSubview(scroll);
  // Ends editing on a tap anywhere on the scroll view.
  add<TapGestureRecognizer>(*scroll, "tap")->addTarget(owner, [&](GestureRecognizer&) { scroll->endEditing(true); });
  button->addTarget(owner, [&](Control&, const Event*) { log.add("login"); }, kTouchUpInside);
  driver.advance(0);
  ASSERT_TRUE(driver.tap(Query::id("Login.user")));
  log.calls.clear();
  EXPECT_TRUE(driver.tap(Query::text("Log in")));
  EXPECT_EQ(log.joined(), "login");
  // Editing goes on, which confirms that the tap handler did not run for the touch on the button.
  EXPECT_TRUE(field->isFirstResponder());
  // Clear of the field (y 200 to 230) and of the button (y 400 to 440), so only the scroll view's
  // tap can answer.
  EXPECT_TRUE(driver.tapAt({300, 100}));
  EXPECT_EQ(log.joined(), "login, tap ended");
  EXPECT_FALSE(field->isFirstResponder());
}

}  // namespace
}  // namespace orv::platform::ui::test
