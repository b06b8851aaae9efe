// The item popover: placement, anchor and arrow as functions (a 320 × 480
// host, status bar shown or not), the body and table sizes of the real
// controller, and through the driver: a row, a touch outside (merged when
// hit-tested twice), dismissals of a menu never shown, presenting again,
// no window or no host, and the current row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/ov_popover.h"
#include "app/kit/ov_popover_geometry.h"
#include "platform/ui/control.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/window.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;

// Each case puts a source in the 320 × 480 host and checks both the side chosen and the final
// frame. The rooms compared are top = origin y, bottom = 480 − y − height, left = origin x and
// right = 320 − x − width. On the cross axis the body is centred on the source: in the centre
// cases x = 140 + 20 − 75 = 85 and y = 225 + 15 − 55 = 185.
TEST(OvPopoverGeometry, PlacementByRequestAndClamps) {
  struct Case {
    const char* name;
    // The request is not the same scale as the result. A requested 0 lets the roomier of above and
    // below win, so it can come out as direction 1. A requested 3 takes the vertical pair when its
    // larger room is at least the larger horizontal one, and the left side otherwise. A requested
    // 7 stays horizontal and takes the roomier side. In the result 0 is below the source, 1 above,
    // 2 right and 3 left.
    std::int32_t requested;
    PopPoint origin;
    double sw, sh;
    double bw, bh;
    bool statusBar;
    std::int32_t direction;
    // The frame after the clamps. Above and below shorten the body to the room there is: at y 10 a
    // 110 high body keeps height 10. Sideways the body is moved first and cut only at the right
    // edge: x −145 becomes 0, and width 330 then becomes 320.
    PopRect frame;
  };
  // With the status bar shown, a frame starting too near the top is shifted by 20, not clamped to
  // 20: y 10 becomes 30, while y 40 stays. The shift comes after the shortening, so the 10 high
  // body at y 0 keeps its height and lands at y 20.
  const Case cases[] = {
      // Centre: top = bottom = 225, left = right = 140, maxV > maxH.
      {"centre, 0: tie goes up", 0, {140, 225}, 40, 30, 150, 110, false, 1, {85, 115, 150, 110}},
      {"centre, 1", 1, {140, 225}, 40, 30, 150, 110, false, 1, {85, 115, 150, 110}},
      {"centre, 2: right, moved in", 2, {140, 225}, 40, 30, 150, 110, false, 2, {170, 185, 150, 110}},
      {"centre, 3: vertical", 3, {140, 225}, 40, 30, 150, 110, false, 1, {85, 115, 150, 110}},
      {"centre, 7: tie goes left", 7, {140, 225}, 40, 30, 150, 110, false, 3, {0, 185, 150, 110}},
      {"maxV = maxH: vertical", 3, {160, 160}, 0, 160, 150, 110, false, 1, {85, 50, 150, 110}},
      // Near the top.
      {"top, 3: below", 3, {140, 10}, 40, 30, 150, 110, true, 0, {85, 40, 150, 110}},
      {"top, 0: below", 0, {140, 10}, 40, 30, 150, 110, false, 0, {85, 40, 150, 110}},
      {"top, 1: shortened", 1, {140, 10}, 40, 30, 150, 110, false, 1, {85, 0, 150, 10}},
      {"top, 1: shortened, then 20 down", 1, {140, 10}, 40, 30, 150, 110, true, 1, {85, 20, 150, 10}},
      {"top edge, 0: 20 down", 0, {140, 0}, 40, 10, 150, 110, true, 0, {85, 30, 150, 110}},
      {"top edge, 0: no status bar", 0, {140, 0}, 40, 10, 150, 110, false, 0, {85, 10, 150, 110}},
      // Near the bottom.
      {"bottom, 0: above", 0, {140, 440}, 40, 30, 150, 110, false, 1, {85, 330, 150, 110}},
      {"bottom, 3: above", 3, {140, 440}, 40, 30, 150, 110, true, 1, {85, 330, 150, 110}},
      {"tall body below: cut at the bottom", 0, {140, 100}, 40, 30, 150, 400, false, 0, {85, 130, 150, 350}},
      // Near the left.
      {"left, 3: left, moved to 0", 3, {5, 225}, 40, 30, 150, 110, false, 3, {0, 185, 150, 110}},
      {"left, 7: right", 7, {5, 225}, 40, 30, 150, 110, false, 2, {45, 185, 150, 110}},
      {"left, 2: right", 2, {5, 225}, 40, 30, 150, 110, false, 2, {45, 185, 150, 110}},
      {"left of 0: moved to 0 and cut", 0, {0, 300}, 40, 30, 330, 110, false, 1, {0, 190, 320, 110}},
      // Near the right.
      {"right, 3: left", 3, {275, 225}, 40, 30, 150, 110, false, 3, {125, 185, 150, 110}},
      {"right, 2: right, moved in", 2, {275, 225}, 40, 30, 150, 110, false, 2, {170, 185, 150, 110}},
      {"wider than the host: moved left below 0", 2, {275, 225}, 40, 30, 400, 110, false, 2, {-80, 185, 400, 110}},
  };
  // The host size is the same for every case, so the expected frames above hold only for 320 ×
  // 480.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PopoverPlaceInput in;
    in.requested = c.requested;
    in.origin = c.origin;
    in.sourceWidth = c.sw;
    in.sourceHeight = c.sh;
    in.bodyWidth = c.bw;
    in.bodyHeight = c.bh;
    in.hostWidth = 320;
    in.hostHeight = 480;
    in.statusBarShown = c.statusBar;
    const PopoverPlacement p = placePopover(in);
    EXPECT_EQ(p.direction, c.direction);
    EXPECT_EQ(p.frame, c.frame);
  }
}

TEST(OvPopoverGeometry, AnchorContentRectAndArrow) {
  // The anchor is the middle of the source edge that faces the popover. For this frame the centre
  // is {30, 35}, so below gives the bottom edge at y 50 and right gives the right edge at x 50.
  const PopRect f{10, 20, 40, 30};
  EXPECT_EQ(popoverAnchor(f, 0), (PopPoint{30, 50}));
  EXPECT_EQ(popoverAnchor(f, 1), (PopPoint{30, 20}));
  EXPECT_EQ(popoverAnchor(f, 2), (PopPoint{50, 35}));
  EXPECT_EQ(popoverAnchor(f, 3), (PopPoint{10, 35}));
  // An unknown direction gives the zero point, and further down an empty content rectangle,
  // instead of falling back to one of the four sides.
  EXPECT_EQ(popoverAnchor(f, 9), (PopPoint{0, 0}));
  // Two rows of 50 with the defaults: 150 × 110.
  EXPECT_EQ(popoverContentRect(0, 0, 150, 110), (PopRect{1, 12, 146, 96}));
  // The arrow takes 10 from the side it sits on and the border takes 4 in all. Above and below
  // therefore leave 150 − 4 by 110 − 14, left and right 150 − 14 by 110 − 4. The origin moves by
  // 10 only when the arrow is at the top (direction 0) or at the left (direction 2).
  EXPECT_EQ(popoverContentRect(1, 0, 150, 110), (PopRect{2, 2, 146, 96}));
  EXPECT_EQ(popoverContentRect(2, 0, 150, 110), (PopRect{12, 2, 136, 106}));
  EXPECT_EQ(popoverContentRect(3, 0, 150, 110), (PopRect{2, 2, 136, 106}));
  EXPECT_EQ(popoverContentRect(4, 0, 150, 110), (PopRect{0, 0, 0, 0}));
  // The base keeps 7 from the start and ends 4 before the end.
  struct Arrow {
    double anchor, extent, start;
  };
  // The base is 10 wide and centred on the anchor, so the start is anchor − 5 held between 7 and
  // extent − 14. Anchor 13 gives 8, anchor 11 would give 6 and is held at 7, and anchor 149 would
  // give 144 and is held at 136. Anchors outside the body, such as 400, are held the same way.
  const Arrow arrows[] = {{0, 150, 7}, {11, 150, 7}, {12, 150, 7}, {13, 150, 8}, {75, 150, 70},
                          {141, 150, 136}, {149, 150, 136}, {400, 150, 136}};
  for (const auto& a : arrows) {
    const double s = popoverArrowStart(a.anchor, a.extent);
    EXPECT_EQ(s, a.start) << "anchor " << a.anchor;
    EXPECT_GE(s, 7);
    EXPECT_LE(s + 10, a.extent - 4);
  }
}

// Records the rows chosen, and whether the menu was fading by then.
struct SelectionLog : OVPopoverViewControllerDelegate {
  void popoverDidSelectedAtIndex(std::int32_t index) override {
    selected.push_back(index);
    auto m = menu.lock();
    // If the menu is already gone the lock is empty and this becomes false, so the flag says
    // something only while the test still holds the menu.
    fadingAtSelection = m && m->view()->layer().animationForKey("opacity") != nullptr;
  }
  // Weak, because the log only looks at the menu and must not keep it alive.
  std::weak_ptr<OVPopoverViewController> menu;
  std::vector<std::int32_t> selected;
  // Starts true so that a test expecting false fails when the delegate was never called.
  bool fadingAtSelection = true;
};

// The first window's first subview is the host.
class OvPopover : public KitWindowTest {
 protected:
  using KitWindowTest::KitWindowTest;
  std::shared_ptr<ui::View> host() { return window->rootViewController()->view(); }
  // The frame is in the host's coordinates. The host keeps the button, so a caller that wants it
  // gone has to remove it from its superview.
  std::shared_ptr<ui::Button> addSource(ui::Rect frame) {
    auto b = ui::make<ui::Button>(ui::ButtonType::kCustom, frame);
    b->setIdentifier("source");
    host()->addSubview(b);
    return b;
  }
  // Replaces the fixture's menu and points the log at the new one. The controller gets the
  // delegate as a weak pointer, so it is the fixture's log member that keeps it alive. The
  // completion count is not reset: tests that make several menus see a running total.
  std::shared_ptr<OVPopoverViewController> makeMenu(std::vector<std::string> items) {
    menu = OVPopoverViewController::initWithItems(std::move(items), std::weak_ptr<OVPopoverViewControllerDelegate>(log));
    log->menu = menu;
    menu->setCompletion([this] { ++completions; });
    return menu;
  }
  // A row without a cell gives the clear colour, which equals neither the highlight nor white, so
  // the comparison fails with a message instead of reading a null cell.
  ui::Color rowColour(long row) {
    auto cell = menu->tableView()->cellForRowAtIndexPath({0, row});
    return cell ? cell->textLabel()->textColor() : ui::Color::clear();
  }

  std::shared_ptr<SelectionLog> log = std::make_shared<SelectionLog>();
  std::shared_ptr<OVPopoverViewController> menu;
  int completions = 0;
};

TEST_F(OvPopover, BodyAndTableSizesByDirection) {
  struct Case {
    std::int32_t requested;
    ui::Rect source;
    std::int32_t drawn;
    ui::Size table;
  };
  // Each source has ample room on the requested side, so the drawn direction equals the request
  // and the body keeps its full size. Only the table changes, by the side that gives up 10 for the
  // arrow.
  const Case cases[] = {
      {0, {150, 40, 60, 30}, 0, {146, 96}},
      {1, {150, 400, 60, 30}, 1, {146, 96}},
      {2, {20, 300, 60, 30}, 2, {136, 106}},
      {3, {300, 100, 60, 450}, 3, {136, 106}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    auto source = addSource(c.source);
    makeMenu({"New folder", "Manage files"});
    // Known before anything is presented: two rows of 50 plus 10 for the arrow.
    EXPECT_EQ(menu->contentSize(), ui::Size(150, 110));
    // Set before presenting, as the placement is worked out from it when the menu is presented.
    menu->setArrowDirection(c.requested);
    menu->presentPopoverFromView(source);
    ASSERT_TRUE(world.driver.settle());
    EXPECT_EQ(menu->contentView()->arrowDirection, c.drawn);
    EXPECT_EQ(menu->contentView()->frame().size, ui::Size(150, 110));
    EXPECT_EQ(menu->tableView()->frame().size, c.table);
    EXPECT_EQ(menu->origin(), c.source.center()) << "the source's centre";
    menu->dismissPopover();
    source->removeFromSuperview();
  }
  makeMenu({});
  EXPECT_EQ(menu->contentSize(), ui::Size(150, 10)) << "no items: only the arrow's height";
  menu->setRowHeight(40);
  menu->setContentWidth(200);
  // With no rows the row height has no effect and the height stays 10. The new width reaches the
  // content view at once, without presenting.
  EXPECT_EQ(menu->contentView()->frame(), ui::Rect(0, 0, 200, 10));
}

TEST_F(OvPopover, RowTapTellsTheDelegateThenFadesAndCompletesOnce) {
  auto source = addSource({250, 100, 60, 30});
  makeMenu({"New folder", "Manage files"});
  menu->presentPopoverFromView(source);
  // Read before settling, while the fade is still running on the layer.
  const auto* fadeIn = menu->view()->layer().animationForKey("opacity");
  ASSERT_NE(fadeIn, nullptr);
  EXPECT_DOUBLE_EQ(fadeIn->duration, 0.2);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(menu->hostView(), host());
  ASSERT_TRUE(world.driver.tap(Query::id("OVPopoverViewController.items[1]")));
  EXPECT_EQ(log->selected, std::vector<std::int32_t>{1});
  EXPECT_FALSE(log->fadingAtSelection) << "the delegate hears it before the fade";
  EXPECT_EQ(completions, 0);
  // The fade out lasts 0.2 as well. At 0.19 the completion must still be waiting, and at 0.21 it
  // has run and the view has left the host.
  world.driver.advance(0.19);
  EXPECT_EQ(completions, 0);
  world.driver.advance(0.02);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(menu->view()->superview(), nullptr);
  EXPECT_EQ(menu->hostView(), nullptr);
  ASSERT_TRUE(world.driver.settle());
  // Settling again shows that nothing left over from the fade runs the completion a second time.
  EXPECT_EQ(completions, 1);
}

TEST_F(OvPopover, TouchOutsideDismissesOnceEvenWhenHitTestedTwice) {
  auto source = addSource({250, 100, 60, 30});
  makeMenu({"New folder", "Manage files"});
  menu->presentPopoverFromView(source);
  ASSERT_TRUE(world.driver.settle());
  // This point lies far below both the source and the body, so the touch reaches the backdrop and
  // no row is chosen.
  ASSERT_TRUE(world.driver.tapAt({30, 600}));
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(log->selected.empty());
  EXPECT_EQ(menu->view()->superview(), nullptr);

  // The platform may hit-test one touch more than once.
  menu->presentPopoverFromView(source);
  ASSERT_TRUE(world.driver.settle());
  // Built by hand, because the driver's taps do not let a test choose how often or with which
  // event type the backdrop is hit-tested.
  ui::Event touch;
  touch.type = ui::Event::Type::kTouches;
  ui::Event probe;
  probe.type = ui::Event::Type::kNone;
  auto backdrop = menu->touchView();
  // The backdrop claims the point for every event, even a null one, but starts the dismissal only
  // for the touch type. Without that distinction a mere probe would close the menu.
  EXPECT_EQ(backdrop->hitTest({30, 600}, &probe), backdrop);
  EXPECT_EQ(backdrop->hitTest({30, 600}, nullptr), backdrop);
  EXPECT_FALSE(menu->view()->layer().animationForKey("opacity")) << "only touches dismiss";
  EXPECT_EQ(backdrop->hitTest({30, 600}, &touch), backdrop);
  EXPECT_EQ(backdrop->hitTest({30, 600}, &touch), backdrop);
  // Both calls arrive while the fade from the first touch is under way and must join it. The
  // expected 2 is one completion from the first half of the test and one from here.
  menu->dismissPopoverAnimated(true);
  menu->dismissPopover();
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(completions, 2) << "one completion for the one dismissal";
}

TEST_F(OvPopover, DismissNeverShownPresentAgainAndNoHost) {
  makeMenu({"a", "b"});
  menu->dismissPopover();
  EXPECT_EQ(completions, 1) << "a menu never shown still completes";

  auto source = addSource({20, 20, 60, 30});
  // The same controller can be presented after a dismissal, even one that had nothing to take
  // away.
  menu->presentPopoverFromView(source);
  ASSERT_TRUE(world.driver.settle());
  const ui::Rect first = menu->contentView()->frame();
  source->setFrame({200, 500, 60, 30});
  menu->presentPopoverFromView(source);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(completions, 1) << "presenting again runs no completion";
  EXPECT_NE(menu->contentView()->frame(), first) << "placed anew";
  EXPECT_EQ(menu->view()->superview(), host().get());
  menu->dismissPopover();
  // Checked without settling: a dismissal without animation runs the completion before it returns.
  EXPECT_EQ(completions, 2);

  // A first window without subviews: nothing shown, nothing run.
  window->setHidden(true);
  auto bare = ui::make<ui::Window>();
  bare->makeKeyAndVisible();
  world.driver.settle();
  std::vector<std::shared_ptr<ui::Window>> visible = ui::UiContext::current().windows();
  ASSERT_FALSE(visible.empty());
  ASSERT_TRUE(visible.front()->subviews().empty());
  menu->presentPopoverFromPoint({10, 10});
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(menu->view()->superview(), nullptr);
  EXPECT_EQ(completions, 2);
  bare->setHidden(true);
  world.driver.settle();
}

TEST(OvPopoverNoWindow, DismissedAtOnceWithTheCompletion) {
  KitWorld world;
  int completions = 0;
  auto menu = OVPopoverViewController::initWithItems({"a"});
  menu->setCompletion([&] { ++completions; });
  // Without any window, presenting counts as a dismissal and the completion runs inside the call,
  // before settling. That differs from a window without subviews, where the completion stays
  // unrun.
  menu->presentPopoverFromPoint({10, 10});
  EXPECT_EQ(completions, 1);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(menu->view()->superview(), nullptr);
}

TEST_F(OvPopover, CurrentRowColoursAndOnlyTheNewRowRedrawn) {
  auto source = addSource({150, 40, 60, 30});
  makeMenu({"one", "two", "three"});
  menu->presentPopoverFromView(source);
  ASSERT_TRUE(world.driver.settle());
  const ui::Color blue = kOvPopoverHighlight;
  EXPECT_EQ(rowColour(0), blue) << "never set: the first row is current";
  EXPECT_EQ(rowColour(1), ui::Color::white());
  auto cell = menu->tableView()->cellForRowAtIndexPath({0, 1});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->backgroundColor(), kOvPopoverFill);
  ASSERT_TRUE(cell->selectedBackgroundView());
  EXPECT_EQ(cell->selectedBackgroundView()->backgroundColor(), kOvPopoverSelected);
  EXPECT_EQ(cell->reuseIdentifier(), "CELL");

  // Only the row that becomes current is reloaded, so for a while two rows carry the highlight.
  // Code that relies on a single blue row must reload the old one itself.
  menu->setCurrentIndex(1);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(rowColour(1), blue);
  EXPECT_EQ(rowColour(0), blue) << "the previous row keeps its colour until shown again";
  menu->dismissPopover();

  makeMenu({"one", "two"});
  // A colour unlike the default, so that white rows show that neither highlight was used.
  menu->setHighlightColor(ui::Color::rgba(1, 0, 0));
  menu->setCurrentIndex(5);  // outside the items: stored, no row reloaded
  EXPECT_EQ(menu->currentIndex(), 5);
  menu->presentPopoverFromView(source);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(rowColour(0), ui::Color::white());
  EXPECT_EQ(rowColour(1), ui::Color::white());
  // Again with the table on screen, where reloading row 5 of a two-row table would be out of
  // range.
  menu->setCurrentIndex(5);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(rowColour(0), ui::Color::white());
  menu->dismissPopover();
}

using OvPopoverLook = Painted<OvPopover>;

TEST_F(OvPopoverLook, BelowAndLeftGolden) {
  auto source = addSource({290, 60, 60, 30});
  source->setBackgroundColor(ui::Color::rgba(0.2, 0.5, 0.9));
  makeMenu({"New folder", "Manage files"});
  menu->setArrowDirection(0);
  menu->presentPopoverFromView(source);
  // Settled first, so that the golden image holds the finished popover and not a step of the fade.
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(menu->contentView()->arrowDirection, 0);
  // The 150 wide body is wider than the source: centred on x 320 it would start at 245, and any
  // clamp at the right edge only moves it further left.
  EXPECT_LT(menu->contentView()->frame().minX(), source->frame().minX()) << "left of the source";
  EXPECT_TRUE(world.expectGolden(*host(), "ov-popover-below-left"));
  menu->dismissPopover();
}

TEST(DiagnoseViewSize, SetsBothContentSizes) {
  KitWorld world;
  auto content = std::make_shared<DiagnoseView>();
  content->popover = std::make_shared<ui::PopoverController>(content);
  content->showSize = {280, 190};
  // Called directly, without a window. It copies the one showSize both to the popover controller
  // and to the content's own size, which must agree.
  content->viewWillAppear(false);
  EXPECT_EQ(content->popover->popoverContentSize(), ui::Size(280, 190));
  EXPECT_EQ(content->contentSizeForViewInPopover(), ui::Size(280, 190));
  content->popover.reset();  // the two hold each other
}

}  // namespace
}  // namespace orv::app::test
