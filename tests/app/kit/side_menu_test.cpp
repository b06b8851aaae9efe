// The side-menu container: its geometry as functions (durations, slide and
// scale frames, the drag offset, the release rule, the edge zone), and
// through the driver's pans and taps: edge drags, the mask, the two
// notifications, the toggle, the keyboard and a container without a menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "app/kit/base_side_view_controller.h"
#include "app/kit/side_menu_geometry.h"
#include "app/shell/ports.h"
#include "platform/notification_center.h"
#include "platform/ui/text_field.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;

// Checks the pure functions behind a drag: where the content follows the finger, what a release
// leads to, and how long the animation after it lasts.
TEST(SideMenuGeometry, DurationsReleaseAndDragOffsets) {
  struct Release {
    double x, velocity;
    SideRelease want;
    double duration;  // of the animation that follows
  };
  const double w = 270;
  // A release opens only past 20 points and while moving right; anything else part-way closes,
  // including a resting finger. At 0 or at the full width there is nothing left to do. The
  // duration is the share of 0.35 seconds that matches the distance left: from 21 that is 249 of
  // 270 points to open, from 200 it is 200 of 270 to close.
  const Release releases[] = {
      {21, 300, SideRelease::kOpen, 0.35 * 249 / 270},
      {20, 300, SideRelease::kClose, 0.35 * 20 / 270},
      {200, -50, SideRelease::kClose, 0.35 * 200 / 270},
      {200, 0, SideRelease::kClose, 0.35 * 200 / 270},
      {0, 300, SideRelease::kNothing, 0},
      {270, -300, SideRelease::kNothing, 0},
  };
  for (const auto& r : releases) {
    SCOPED_TRACE(testing::Message() << "x " << r.x << " velocity " << r.velocity);
    EXPECT_EQ(sideMenuRelease(r.x, w, r.velocity), r.want);
    // Only the duration that belongs to the wanted outcome is compared; a release that does
    // nothing has none.
    if (r.want == SideRelease::kOpen) {
      EXPECT_DOUBLE_EQ(sideMenuOpenDuration(r.x, w), r.duration);
    }
    if (r.want == SideRelease::kClose) {
      EXPECT_DOUBLE_EQ(sideMenuCloseDuration(r.x, w), r.duration);
    }
  }
  EXPECT_DOUBLE_EQ(sideMenuOpenDuration(0, w), 0.35);
  EXPECT_DOUBLE_EQ(sideMenuCloseDuration(w, w), 0.35);

  struct Drag {
    double start, translation;
    bool menu;
    double want;
  };
  // The offset is start plus translation, held between 0 and the menu's width: 0 + 400 becomes
  // 270, and 270 - 300 becomes 0. Without a menu view the result is 0 whatever the finger does.
  const Drag drags[] = {
      {0, 100, true, 100}, {0, 400, true, 270}, {270, 50, true, 270}, {270, -300, true, 0},
      {0, -40, true, 0},   {0, 100, false, 0},  {100, -20, false, 0},
  };
  for (const auto& d : drags) {
    EXPECT_EQ(sideMenuDragOffset(d.start, d.translation, w, d.menu), d.want)
        << d.start << " + " << d.translation << (d.menu ? "" : " without a menu view");
  }
}

// The slide frame only shifts the content and keeps its size. The scale frame also shrinks it, in
// step with the offset down to a smallest scale.
TEST(SideMenuGeometry, SlideAndScaleFrames) {
  EXPECT_EQ(sideMenuSlideFrame(120, 0, 375, 667), (SideFrame{120, 0, 375, 667, 1}));
  struct Case {
    double offset;
    bool landscape;
    SideFrame want;
  };
  // Portrait 320 × 480 as the platform reports it; landscape exchanges it.
  const Case cases[] = {
      {0, false, {0, 0, 320, 480, 1}},
      {60, false, {60, 480 * 0.1 / 2, 320 * 0.9, 480 * 0.9, 0.9}},
      {120, false, {120, 480 * 0.2 / 2, 320 * 0.8, 480 * 0.8, 0.8}},
      {200, false, {200, 480 * 0.2 / 2, 320 * 0.8, 480 * 0.8, 0.8}},
      {0, true, {0, 0, 480, 320, 1}},
      {60, true, {60, 320 * 0.1 / 2, 480 * 0.9, 320 * 0.9, 0.9}},
      {120, true, {120, 320 * 0.2 / 2, 480 * 0.8, 320 * 0.8, 0.8}},
      {200, true, {200, 320 * 0.2 / 2, 480 * 0.8, 320 * 0.8, 0.8}},
      {-60, false, {320 * 0.1 - 60, 480 * 0.1 / 2, 320 * 0.9, 480 * 0.9, 0.9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << (c.landscape ? " landscape" : " portrait"));
    // Portrait sizes go in for both orientations; the flag alone makes the function exchange them.
    const SideFrame f = sideMenuScaleFrame(c.offset, 0, 320, 480, c.landscape);
    EXPECT_NEAR(f.scale, c.want.scale, 1e-12);
    EXPECT_NEAR(f.x, c.want.x, 1e-9);
    EXPECT_NEAR(f.y, c.want.y, 1e-9);
    EXPECT_NEAR(f.width, c.want.width, 1e-9);
    EXPECT_NEAR(f.height, c.want.height, 1e-9);
  }
}

// A drag is accepted by where it starts and how fast it moves right. The zone ends before 50
// points on a phone, and between 59 and 61 the wider tablet zone ends. 1199 passes and 1200 does
// not; a fast move left passes because the speed is compared with its sign.
TEST(SideMenuGeometry, EdgeZone) {
  struct Case {
    double x, velocity;
    bool pad, want;
  };
  const Case cases[] = {
      {49, 0, false, true},     {51, 0, false, false},   {50, 0, false, false}, {59, 0, true, true},
      {61, 0, true, false},     {10, 1199, false, true}, {10, 1200, false, false}, {10, -3000, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sideMenuEdgeAccepts(c.x, c.velocity, c.pad), c.want)
        << "x " << c.x << " velocity " << c.velocity << (c.pad ? " tablet" : " phone");
  }
}

// A phone window whose root is the container, with a content screen (a
// text field and a menu button) and a menu screen.
class SideMenu : public ::testing::Test {
 protected:
  SideMenu() = default;
  // For fixtures that choose their own Measure; the rest of the set-up stays the same.
  explicit SideMenu(Measure measure) : world(measure) {}
  // Both controllers are handed over before the container becomes the window's root. The content's
  // view is taken in when the container appears, so rootView() is checked only after settling.
  void SetUp() override {
    content = std::make_shared<ui::ViewController>();
    field = ui::make<ui::TextField>(ui::Rect{100, 100, 200, 30});
    field->setIdentifier("content.field");
    content->view()->addSubview(field);
    content->view()->setBackgroundColor(ui::Color::white());
    menu = std::make_shared<ui::ViewController>();
    menu->view()->setIdentifier("menu.view");
    side = std::make_shared<BaseSideViewController>();
    side->setRootViewController(content);
    side->setLeftViewController(menu);
    window = ui::make<ui::Window>();
    window->setRootViewController(side);
    window->makeKeyAndVisible();
    ASSERT_TRUE(world.driver.settle());
    ASSERT_EQ(side->rootView(), content->view());
  }
  void TearDown() override {
    window->setHidden(true);
    world.driver.settle();
  }
  // The content's left edge, which tells the menu's state: 0 is closed, 270 fully open, anything
  // between is part-way.
  double x() const { return side->rootView()->frame().minX(); }
  // A running total over the recorded calls; it is not reset between steps, so later checks in a
  // test include the earlier refreshes.
  std::size_t badgeRefreshes() {
    std::size_t n = 0;
    for (const auto& c : shell::ports::appStore()->recorder().calls()) n += c.text == "checkViolationInfoHitMsg";
    return n;
  }
  // A finger from the left edge, moving right and lifting while it moves.
  void edgeDrag(double fromX, double by) { world.driver.panAt({fromX, 300}, {by, 0}, 600, 10); }

  // First member, so the platform outlives the controllers and the window when the fixture is
  // destroyed.
  KitWorld world;
  std::shared_ptr<ui::ViewController> content, menu;
  std::shared_ptr<ui::TextField> field;
  std::shared_ptr<BaseSideViewController> side;
  std::shared_ptr<ui::Window> window;
};

// Goes through a first opening, a close by the mask, a second drag and the menu button, with the
// refresh count rising along the way.
TEST_F(SideMenu, EdgeDragOpensMaskClosesAndBadgeRefreshes) {
  EXPECT_EQ(side->menuViewShowWidth(), 270);
  EXPECT_EQ(side->view()->backgroundColor(), ui::Color::rgba(0.5, 0.6, 0.8, 1));
  EXPECT_TRUE(side->needSwipeShowMenu());
  // The container adds the menu's view lazily, so before the first opening it must have no
  // superview.
  EXPECT_FALSE(menu->view()->superview()) << "the menu view goes in only before a first opening";

  // Starts inside the 50-point zone and is released 100 points on, still moving right, which the
  // release rule answers by opening.
  edgeDrag(10, 100);
  EXPECT_EQ(badgeRefreshes(), 2u) << "at the drag's start and at its release part-way";
  EXPECT_EQ(menu->view()->superview(), side->view().get());
  // Subviews are ordered from back to front, so the element after the menu's view is the one lying
  // directly on it.
  const auto& subs = side->view()->subviews();
  const auto menuAt = std::find(subs.begin(), subs.end(), menu->view());
  ASSERT_NE(menuAt, subs.end());
  EXPECT_EQ(*(menuAt + 1), side->rootView()) << "directly below the content";
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 270);
  // The mask is a child of the content's view, so it travels with the content and covers the part
  // still showing.
  EXPECT_EQ(side->rootViewMask()->superview(), side->rootView().get());

  ASSERT_TRUE(world.driver.tap(Query::id("BaseSideViewController._rootViewMask")));
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 0);
  EXPECT_FALSE(side->rootViewMask()->superview());
  EXPECT_EQ(menu->view()->superview(), side->view().get()) << "the menu view stays under the content";

  edgeDrag(10, 100);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 270);
  EXPECT_EQ(badgeRefreshes(), 3u) << "a later edge drag refreshes once, at its release";
  // Closed without animation, so that the toggle after it starts from 0 and opens.
  side->hideSideViewController(false);
  ASSERT_TRUE(world.driver.settle());
  side->showOrHideSideViewContorller(true);
  // Read before settling: the refresh happens during the call and does not wait for the animation.
  EXPECT_EQ(badgeRefreshes(), 4u) << "the menu button refreshes once";
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 270);
}

// Two drags that must end closed for different reasons: one starts too far in and is never taken
// up, the other is followed but is moving the wrong way when it ends.
TEST_F(SideMenu, ReleaseOutsideTheZoneOrMovingLeftDoesNotOpen) {
  edgeDrag(60, 100);  // past 50 points on a phone
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 0);
  // A drag that is not accepted must not refresh the badge either.
  EXPECT_EQ(badgeRefreshes(), 0u);
  // Out and back: released moving left, so it closes.
  auto touch = world.driver.press({10, 300});
  // Twelve points per frame, ten times, brings the finger from 10 to 130.
  for (int i = 1; i <= 10; ++i) {
    world.driver.advance(1.0 / 60);
    world.driver.move(touch, {10.0 + 12 * i, 300});
  }
  EXPECT_GT(x(), 20) << "the content follows the finger";
  // Back to 90 at eight points per frame. That is still 80 points right of the start and past the
  // 20-point limit, so the direction at release alone decides that it closes.
  for (int i = 1; i <= 5; ++i) {
    world.driver.advance(1.0 / 60);
    world.driver.move(touch, {130.0 - 8 * i, 300});
  }
  world.driver.release(touch);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 0);
}

// Covers two ways out of an open menu: dragging the content back by its mask, and the hide
// notification.
TEST_F(SideMenu, DragOnTheMaskMovesTheContentAndNotificationCloses) {
  side->showLeftViewController(false);
  ASSERT_TRUE(world.driver.settle());
  ASSERT_EQ(x(), 270);
  // The open content begins at 270, so this press lands 50 points inside it, on the mask.
  const ui::Point start{320, 300};
  auto touch = world.driver.press(start);
  // Sixty points to the left in all. From 270 that leaves about 210, hence the bounds of 200 and
  // 270 below.
  for (int i = 1; i <= 6; ++i) {
    world.driver.advance(1.0 / 60);
    world.driver.move(touch, {start.x - 10 * i, start.y});
  }
  EXPECT_LT(x(), 270);
  EXPECT_GT(x(), 200);
  // A pause followed by a move to the same place lets the finger come to rest, so the release does
  // not carry the speed of the drag.
  world.driver.advance(0.1);
  world.driver.move(touch, {start.x - 60, start.y});
  world.driver.release(touch);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 0) << "released without moving right: closed";

  side->showLeftViewController(false);
  ASSERT_TRUE(world.driver.settle());
  platform::NotificationCenter::defaultCenter().post(kBaseSideViewControllerHideNotification);
  // Looked up before settling, while the animation is still attached to the layer.
  const auto* slide = side->rootView()->layer().animationForKey("position");
  ASSERT_NE(slide, nullptr) << "closed animated";
  // The content has the full 270 points to go, so the duration is the whole 0.35 seconds.
  EXPECT_DOUBLE_EQ(slide->duration, 0.35);
  // The mask goes as soon as closing starts and not when the animation ends.
  EXPECT_FALSE(side->rootViewMask()->superview());
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 0);
}

// Runs the toggle through its cases on one container; each part closes the menu again, so the next
// one starts from 0.
TEST_F(SideMenu, ToggleSwipeSwitchKeyboardAndNoMenu) {
  side->showOrHideSideViewContorller(true);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 270) << "closed -> open";
  // Puts the content part-way without an animation. The toggle treats any offset like this as
  // open, so it closes instead of completing the opening.
  side->layoutCurrentViewWithOffset(100);
  side->showOrHideSideViewContorller(true);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 0) << "partly open -> closed";

  auto& center = platform::NotificationCenter::defaultCenter();
  // The flag travels in the notification's dictionary under "object", with no sender. It is
  // handled during the post, so the property can be read straight after.
  center.post(kBaseSideViewControllerSwipShouldBeenAdd, nullptr, platform::Value::dict({{"object", false}}));
  EXPECT_FALSE(side->needSwipeShowMenu());
  edgeDrag(10, 100);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 0) << "no edge swipe";
  // The switch governs the edge swipe alone; the toggle does not ask it.
  side->showOrHideSideViewContorller(true);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 270) << "the menu button still works";
  // Closed before the swipe is allowed again, otherwise the drag below would begin with the menu
  // already open.
  side->hideSideViewController(false);
  ASSERT_TRUE(world.driver.settle());
  center.post(kBaseSideViewControllerSwipShouldBeenAdd, nullptr, platform::Value::dict({{"object", true}}));
  edgeDrag(10, 100);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 270) << "the edge swipe is back";
  side->hideSideViewController(false);
  ASSERT_TRUE(world.driver.settle());

  // The field sits in the content, so it would keep the keyboard up over the menu unless the
  // container ended editing.
  ASSERT_TRUE(field->becomeFirstResponder());
  ASSERT_TRUE(world.driver.settle());
  side->showOrHideSideViewContorller(true);
  // Checked before settling, so the field has to give up focus within the call itself.
  EXPECT_FALSE(field->isFirstResponder()) << "the keyboard goes before the menu shows";
  ASSERT_TRUE(world.driver.settle());

  side->hideSideViewController(false);
  ASSERT_TRUE(world.driver.settle());
  // Taking the menu away while closed; after this both the toggle and an edge drag must leave the
  // content at 0.
  side->setLeftViewController(nullptr);
  side->showOrHideSideViewContorller(true);
  edgeDrag(10, 100);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(x(), 0) << "no menu controller: nothing opens";
}

// A new root is swapped in two steps: the parent links change at once, the views when the
// container next appears. Between the two, rootView() still belongs to the old controller.
TEST_F(SideMenu, NewRootWaitsForTheNextAppearance) {
  auto next = std::make_shared<ui::ViewController>();
  side->setRootViewController(next);
  EXPECT_EQ(next->parentViewController(), side.get());
  EXPECT_EQ(content->parentViewController(), nullptr);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(side->rootView(), content->view()) << "the content view changes only on appearance";
  // Hiding the window and showing it again gives the container the new appearance that the swap
  // waits for.
  window->setHidden(true);
  world.driver.settle();
  window->makeKeyAndVisible();
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(side->rootView(), next->view());
  // The old view must be out of the hierarchy, and the new one must fill the container as a closed
  // menu leaves it.
  EXPECT_EQ(content->view()->superview(), nullptr);
  EXPECT_EQ(side->rootView()->frame(), side->view()->bounds());
}

using SideMenuLook = Painted<SideMenu>;

TEST_F(SideMenuLook, OpenGolden) {
  // The menu's view gets a dark colour so that the golden image shows where it ends and the white
  // content begins.
  menu->view()->setBackgroundColor(ui::Color::rgba(0.2, 0.25, 0.3));
  // Opened without animation and settled, so the picture is taken at the final position.
  side->showLeftViewController(false);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_TRUE(world.expectGolden(*side->view(), "side-menu-open-phone"));
}

}  // namespace
}  // namespace orv::app::test
