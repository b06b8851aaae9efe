// Layout at the end of the turn and hit testing.
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

// Checks when views are laid out and which view a touch reaches. The layout tests count
// layoutSubviews calls while runUntilIdle runs the work posted to the main loop, which tells one
// pass from several. The hit tests build small scenes in windows, then ask the driver for the view
// at a point or press fingers and see which views noticed. The tests that loop over scenes hide
// each window and run the loop idle before the next, so that an old window cannot answer for a new
// one.
struct CountingView : View {
  using View::View;
  int layouts = 0;
  // Optional; it runs inside the pass, after the count, and may change frames or mark the view
  // again.
  std::function<void(CountingView&)> onLayout;
  void layoutSubviews() override {
    ++layouts;
    if (onLayout) onLayout(*this);
  }
};

class Layout : public UiTest {};

TEST_F(Layout, ThreeSizeChangesInOneTurnLayOutOnce) {
  auto v = make<CountingView>(Rect(0, 0, 10, 10));
  rt.main().runUntilIdle();
  // The layout owed to a new view has run by now, so the count starts with the changes below.
  v->layouts = 0;
  rt.main().post([&] {
    v->setFrame(Rect(0, 0, 20, 10));
    v->setFrame(Rect(0, 0, 30, 10));
    v->setFrame(Rect(0, 0, 40, 12));
    EXPECT_EQ(v->layouts, 0);  // nothing inline
  });
  rt.main().runUntilIdle();
  EXPECT_EQ(v->layouts, 1);
  // A move alone does not lay out.
  rt.main().post([&] { v->setFrame(Rect(5, 5, 40, 12)); });
  rt.main().runUntilIdle();
  // The size is still 40 by 12 and only the origin changed, so the count stays at 1.
  EXPECT_EQ(v->layouts, 1);
}

TEST_F(Layout, TaskPostedFromViewDidLoadSeesLaidOutFrames) {
  struct Screen : ViewController {
    std::shared_ptr<View> bar;
    Rect seen;
    void loadView() override {
      auto root = make<CountingView>(Rect(0, 0, 320, 480));
      // bar is null when this is set, since viewDidLoad makes it later. That works because the
      // lambda first runs in a layout pass after loading.
      root->onLayout = [this](CountingView& self) { bar->setFrame(Rect(10, 10, self.bounds().width() - 20, 44)); };
      setView(root);
    }
    void viewDidLoad() override {
      bar = make<View>();
      view()->addSubview(bar);
      // Posted while bar has no frame yet. Layout at the end of the current turn comes before the
      // next task, so the task sees 320 − 20 = 300 for the width.
      UiContext::current().main().post([this] { seen = bar->frame(); });
    }
  };
  auto vc = std::make_shared<Screen>();
  // Asking for the view is what loads it and runs viewDidLoad.
  vc->view();
  rt.main().runUntilIdle();
  EXPECT_EQ(vc->seen, Rect(10, 10, 300, 44));
}

TEST_F(Layout, LayoutIfNeededForcesAndClearsTheMark) {
  auto parent = make<CountingView>(Rect(0, 0, 100, 100));
  auto child = make<CountingView>(Rect(0, 0, 10, 10));
  parent->addSubview(child);
  // One call on the parent lays out the child too, without a turn of the loop. Both marks are then
  // gone, so the idle run below adds no pass.
  parent->layoutIfNeeded();
  EXPECT_EQ(parent->layouts, 1);
  EXPECT_EQ(child->layouts, 1);
  rt.main().runUntilIdle();
  EXPECT_EQ(parent->layouts, 1);
  EXPECT_EQ(child->layouts, 1);
}

TEST_F(Layout, PassThatChangesFramesRunsAgainInTheSameTurnBounded) {
  // The parent sizes its child; the child's size change is laid out in a
  // second round of the same turn.
  auto parent = make<CountingView>(Rect(0, 0, 100, 100));
  auto child = make<CountingView>(Rect(0, 0, 10, 10));
  Size childSeen;
  child->onLayout = [&](CountingView& c) { childSeen = c.bounds().size; };
  // Sets the child to 100 / 2 = 50 by 20, up from 10 by 10; that change of size is what calls for
  // the second round.
  parent->onLayout = [&](CountingView& p) { child->setFrame(Rect(0, 0, p.bounds().width() / 2, 20)); };
  parent->addSubview(child);
  // The task does nothing; it gives the loop a turn, at whose end layout runs.
  rt.main().post([] {});
  rt.main().runUntilIdle();
  EXPECT_EQ(childSeen, (Size{50, 20}));

  // A view that marks itself on every layout stops after 10 rounds.
  auto restless = make<CountingView>(Rect(0, 0, 10, 10));
  restless->onLayout = [](CountingView& v) { v.setNeedsLayout(); };
  rt.main().runUntilIdle();
  restless->layouts = 0;
  restless->setNeedsLayout();
  // Announced before the run, because the report comes while the loop is working.
  rt.expectMisuse("layout did not settle after 10 rounds");
  rt.main().runUntilIdle();
  EXPECT_EQ(restless->layouts, 10);
  // The mark is dropped at the limit, or the view would keep the loop busy in later turns as well.
  EXPECT_FALSE(restless->needsLayout());
}

// Hit testing: each case builds its scene in a window of 375 × 667 and
// names the view a touch at `point` must reach.
struct HitScene {
  std::shared_ptr<Window> window;
  std::shared_ptr<View> container;  // (0, 0, 200, 200)
  std::shared_ptr<View> target;     // (50, 50, 100, 100) in container
};

// Answers with a view that is not one of its subviews. The pointer is weak, so the overlay does
// not keep that view alive, and the answer is null once it is gone.
struct Overlay : View {
  using View::View;
  std::weak_ptr<View> answer;
  std::shared_ptr<View> hitTest(Point p, const Event* e) override {
    if (!pointInside(p, e)) return nullptr;
    return answer.lock();
  }
};

// A negative inset grows the area by 30 on each side. At (50, 50, 100, 100) it takes points from
// 20 to 180 in its parent, so (170, 170) hits although the frame ends at 150.
struct WideTouch : View {
  using View::View;
  bool pointInside(Point p, const Event*) const override { return bounds().insetBy(-30, -30).contains(p); }
};

class HitTesting : public UiTest {};

// A view that is hidden, has an alpha below 0.01 or has interaction off drops out with its whole
// subtree, and the search goes on behind it. A parent also limits its children: (250, 250) lies in
// the moved target, but outside the container's 200 by 200, so the window answers.
TEST_F(HitTesting, SkipsAndOverridesAsThePlatform) {
  struct Case {
    const char* name;
    std::function<void(HitScene&)> setUp;
    Point point;
    const char* expected;  // "target", "container", "window", "other"
  };
  // Filled by the overlay case through a reference capture, so it has to outlive the table.
  std::shared_ptr<View> other;
  const Case cases[] = {
      {"plain", [](HitScene&) {}, {100, 100}, "target"},
      {"hidden", [](HitScene& s) { s.target->setHidden(true); }, {100, 100}, "container"},
      {"alpha 0.005", [](HitScene& s) { s.target->setAlpha(0.005); }, {100, 100}, "container"},
      {"alpha 0.01", [](HitScene& s) { s.target->setAlpha(0.01); }, {100, 100}, "target"},
      {"interaction off on the parent", [](HitScene& s) { s.container->setUserInteractionEnabled(false); },
       {100, 100}, "window"},
      {"subview outside its parent's bounds",
       [](HitScene& s) { s.target->setFrame(Rect(180, 180, 100, 100)); }, {250, 250}, "window"},
      {"pointInside override",
       [](HitScene& s) {
         auto wide = make<WideTouch>(Rect(50, 50, 100, 100));
         s.target->removeFromSuperview();
         s.target = wide;
         s.container->addSubview(wide);
       },
       {170, 170}, "target"},
      {"overlay answering another view",
       [&other](HitScene& s) {
         other = make<View>(Rect(300, 0, 10, 10));
         s.window->addSubview(other);
         auto overlay = make<Overlay>(Rect(0, 0, 375, 667));
         overlay->answer = other;
         s.window->addSubview(overlay);
       },
       {100, 100}, "other"},
  };
  for (const auto& c : cases) {
    HitScene s{make<Window>(Rect(0, 0, 375, 667)), make<View>(Rect(0, 0, 200, 200)),
               make<View>(Rect(50, 50, 100, 100))};
    s.window->addSubview(s.container);
    s.container->addSubview(s.target);
    // Must run before the expected view is looked up, as a case may replace s.target or fill
    // other.
    c.setUp(s);
    s.window->makeKeyAndVisible();
    auto hit = driver.hitTestScreen(c.point);
    const std::string want = c.expected;
    const View* expected = want == "target"      ? s.target.get()
                           : want == "container" ? s.container.get()
                           : want == "other"     ? other.get()
                                                 : s.window.get();
    EXPECT_EQ(hit.get(), expected) << c.name << ": got " << (hit ? driver.describe(*hit) : "nothing");
    s.window->setHidden(true);
    rt.main().runUntilIdle();
  }
}

// Passes the touch on to View after counting, so the usual handling still happens.
struct BeganCounter : View {
  using View::View;
  int began = 0;
  void touchesBegan(const Touches& t, const Event& e) override {
    ++began;
    View::touchesBegan(t, e);
  }
};

// A finger held on one view while a second comes down on another: an
// exclusive view on either side shuts the second out until the first lifts.
TEST_F(HitTesting, AnExclusiveViewsTouchShutsOutTheOthersTouches) {
  struct Case {
    const char* name;
    bool heldExclusive;
    bool otherExclusive;
    bool otherReached;
  };
  const Case cases[] = {
      {"neither exclusive", false, false, true},
      {"the held view exclusive", true, false, false},
      {"the other view exclusive", false, true, false},
      {"both exclusive", true, true, false},
  };
  for (const auto& c : cases) {
    auto window = make<Window>(Rect(0, 0, 375, 667));
    auto held = make<BeganCounter>(Rect(0, 0, 100, 100));
    auto other = make<BeganCounter>(Rect(200, 0, 100, 100));
    held->setExclusiveTouch(c.heldExclusive);
    other->setExclusiveTouch(c.otherExclusive);
    window->addSubview(held);
    window->addSubview(other);
    window->makeKeyAndVisible();

    // The first finger stays down while the second lands; the outcome depends on this overlap.
    auto first = driver.press(Point{50, 50});
    auto second = driver.press(Point{250, 50});
    EXPECT_EQ(held->began, 1) << c.name;
    EXPECT_EQ(other->began, c.otherReached ? 1 : 0) << c.name;
    // A touch that was shut out has no view, so the weak pointer gives null and the comparison is
    // false.
    EXPECT_EQ(second->view.lock() == other, c.otherReached) << c.name;
    driver.release(second);
    driver.release(first);

    // A fresh press after both lifts, since the touch that was shut out is not delivered late.
    auto later = driver.press(Point{250, 50});
    EXPECT_EQ(later->view.lock(), other) << c.name << ": once the first finger lifts the other view is free";
    driver.release(later);

    window->setHidden(true);
    rt.main().runUntilIdle();
  }
}

// The alert window is shown first and still wins over the normal one: level counts before order.
// With the alert hidden, two windows of the same level are left and the one shown last wins.
TEST_F(HitTesting, WindowsByLevelThenOrderMadeVisible) {
  auto normal = make<Window>(Rect(0, 0, 375, 667));
  auto alert = make<Window>(Rect(0, 0, 375, 667));
  alert->setWindowLevel(kWindowLevelAlert);
  auto later = make<Window>(Rect(0, 0, 375, 667));
  alert->makeKeyAndVisible();
  normal->makeKeyAndVisible();
  EXPECT_EQ(driver.hitTestScreen({10, 10}).get(), alert.get());
  // Clearing hidden is enough to take part in hit testing; the window does not have to become key.
  later->setHidden(false);
  alert->setHidden(true);
  EXPECT_EQ(driver.hitTestScreen({10, 10}).get(), later.get());
  rt.main().runUntilIdle();
}

// The type of the event a hit test sees: touches while the window delivers
// a touch, none for the driver's own probes, so a view that acts on
// touches in its hit test acts once per delivered touch.
struct TypeRecorder : View {
  using View::View;
  std::vector<Event::Type> seen;
  // Counted apart, so a call without an event shows up as a failed expectation and not as a null
  // access.
  int nulls = 0;
  std::shared_ptr<View> hitTest(Point p, const Event* e) override {
    if (e) {
      seen.push_back(e->type);
    } else {
      ++nulls;
    }
    // The base class still decides the answer, so recording does not change which view is hit.
    return View::hitTest(p, e);
  }
};

class EventType : public UiTest {};

TEST_F(EventType, DeliveryCarriesTouchesAndProbesCarryNone) {
  auto window = make<Window>(Rect(0, 0, 320, 480));
  auto recorder = make<TypeRecorder>(Rect(0, 0, 320, 480));
  recorder->setIdentifier("recorder");
  window->addSubview(recorder);
  window->makeKeyAndVisible();

  ASSERT_TRUE(driver.hitTestScreen({10, 10}));
  // Exactly one entry: a probe asks the view once.
  EXPECT_EQ(recorder->seen, std::vector<Event::Type>{Event::Type::kNone});

  // Forgets the probe, so the counts below belong to the tap alone.
  recorder->seen.clear();
  ASSERT_TRUE(driver.tap(platform::testing::Query::id("recorder")));
  const auto touches = std::count(recorder->seen.begin(), recorder->seen.end(), Event::Type::kTouches);
  EXPECT_EQ(touches, 1) << "one delivery hit test per touch that begins";
  // What is left after the touches must all be kNone, which rules out a third type. The number of
  // probes a tap makes is left open.
  EXPECT_EQ(recorder->seen.size() - static_cast<std::size_t>(touches),
            static_cast<std::size_t>(std::count(recorder->seen.begin(), recorder->seen.end(), Event::Type::kNone)))
      << "every other hit test is a probe";
  EXPECT_EQ(recorder->nulls, 0) << "no hit test goes without an event";

  window->setHidden(true);
  rt.main().runUntilIdle();
}

}  // namespace
}  // namespace orv::platform::ui::test
