// The app's popover: the arrowed background's layout per direction and
// offset, the tints the controller hands over, the frozen background
// class, and the table content with its title row, size and taps.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/kit/orvanta_popover_view_controller.h"
#include "app/kit/popover_controller.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/window.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;
// Half a turn in radians; the table below writes its turns as this value and its halves.
constexpr double kPi = std::numbers::pi;

// Reads the angle back out of the transform's a and b entries. atan2 answers between -pi and pi,
// so a half turn may come back with either sign and callers have to compare modulo a full turn.
double rotationOf(const ui::View& v) { return std::atan2(v.transform().b, v.transform().a); }

// Compares within 1e-9 because the frames come from halves and sums in floating point. The checks
// are non-fatal, so one wrong edge still lets the other three report.
void expectRect(const ui::Rect& got, const ui::Rect& want) {
  EXPECT_NEAR(got.minX(), want.minX(), 1e-9);
  EXPECT_NEAR(got.minY(), want.minY(), 1e-9);
  EXPECT_NEAR(got.width(), want.width(), 1e-9);
  EXPECT_NEAR(got.height(), want.height(), 1e-9);
}

// Lays out a fresh view for each direction at offsets 0 and 10, so no turn or frame carries over
// from an earlier case. A direction outside the four is tried once per offset.
TEST(PopoverBackground, LayoutByDirectionAndOffset) {
  KitWorld world(platform::Idiom::kPad);
  struct Case {
    unsigned direction;
    // Frame of the bordered body, which gives up space on the arrow's side and does not depend on
    // the offset.
    ui::Rect border;
    ui::Rect arrow;  // as seen, after the turn, for offset 0
    double turn;
  };
  const double W = 300, H = 200;
  // The arrow image is 24 wide and 15 high before its turn. A quarter turn about the centre shows
  // it as 15 by 24: for left, a box spanning x 0 to 24 appears from (24 - 15) / 2 = 4.5 to 19.5.
  // The border starts at 19, so the two overlap by half a point. On the right the arrow starts at
  // 280.5 and the border ends at 5 + 276 = 281, the same overlap.
  const Case cases[] = {
      {ui::kPopoverArrowUp, {0, 15, W, H - 15}, {W / 2 - 12, 0, 24, 15}, 0},
      {ui::kPopoverArrowDown, {0, 0, W, H - 15}, {W / 2 - 12, H - 15, 24, 15}, kPi},
      {ui::kPopoverArrowLeft, {19, 0, W - 24, H}, {4.5, H / 2 - 12, 15, 24}, -kPi / 2},
      {ui::kPopoverArrowRight, {5, 0, W - 24, H}, {W - 19.5, H / 2 - 12, 15, 24}, kPi / 2},
  };
  for (double offset : {0.0, 10.0}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "direction " << c.direction << ", offset " << offset);
      auto bg = ui::make<OvPopoverBackgroundView>(ui::Rect{0, 0, W, H});
      bg->arrowDirection = c.direction;
      bg->arrowOffset = offset;
      bg->layoutSubviews();
      expectRect(bg->borderImageView()->frame(), c.border);
      // The offset slides the arrow along the edge it sits on: x for up and down, y for left and
      // right. With offset 10 the up arrow moves from x 138 to 148 and the left arrow from y 88 to
      // 98.
      const bool vertical = c.direction == ui::kPopoverArrowUp || c.direction == ui::kPopoverArrowDown;
      ui::Rect arrow = c.arrow;
      (vertical ? arrow.origin.x : arrow.origin.y) += offset;
      expectRect(bg->arrowImageView()->frame(), arrow);
      // The same turn, whichever way a half turn reads back.
      EXPECT_NEAR(std::remainder(rotationOf(*bg->arrowImageView()) - c.turn, 2 * kPi), 0, 1e-9);
    }
    SCOPED_TRACE("any other direction");
    auto bg = ui::make<OvPopoverBackgroundView>(ui::Rect{0, 0, W, H});
    // Taken before the layout, as the reference for an arrow that must not move.
    const ui::Rect before = bg->arrowImageView()->frame();
    bg->arrowDirection = 0;
    bg->arrowOffset = offset;
    bg->layoutSubviews();
    // Without a known direction the border takes the whole bounds, and the arrow keeps its initial
    // frame and no turn even when the offset is 10.
    expectRect(bg->borderImageView()->frame(), {0, 0, W, H});
    expectRect(bg->arrowImageView()->frame(), before);
    EXPECT_EQ(rotationOf(*bg->arrowImageView()), 0);
  }
  // The same 15 and 24 that the layout cases use, read from views with an empty frame, so the
  // metrics do not depend on the size.
  EXPECT_EQ(OvPopoverBackgroundView(ui::Rect{}).arrowHeight(), 15);
  EXPECT_EQ(OvPopoverBackgroundView(ui::Rect{}).arrowBase(), 24);
  // The variant without an arrow reports zero height and zero insets, so it reserves no room for
  // an arrow or a frame, and it has nothing to draw as a subview.
  OvPopoverBackgroundViewWithoutArrow bare(ui::Rect{0, 0, 50, 50});
  EXPECT_TRUE(bare.subviews().empty());
  EXPECT_EQ(bare.arrowHeight(), 0);
  EXPECT_EQ(bare.contentViewInsets(), ui::EdgeInsets{});
  EXPECT_FALSE(bare.wantsDefaultContentAppearance());
}

// Shows popovers over a coloured window on a tablet screen, anchored to one source view, and takes
// them down again after each test.
class PopoverWorld : public ::testing::Test {
 protected:
  PopoverWorld() = default;
  // Takes the place of the member's own initializer, so a fixture built with a Measure still gets
  // the pad options from padScreen().
  explicit PopoverWorld(Measure measure) : world(padScreen(), measure) {}
  void SetUp() override {
    window = ui::make<ui::Window>();
    window->setRootViewController(std::make_shared<ui::ViewController>());
    // Green, so that a white or black popover pixel cannot be confused with what lies behind it.
    window->rootViewController()->view()->setBackgroundColor(ui::Color::rgba(0.2, 0.6, 0.3));
    // The anchor: its middle is at x 340, which is where the arrow's tip is expected.
    source = ui::make<ui::View>(ui::Rect{300, 200, 80, 40});
    window->rootViewController()->view()->addSubview(source);
    window->makeKeyAndVisible();
    ASSERT_TRUE(world.driver.settle());
  }
  // Popovers go before the window they are shown over. One that the test has already dismissed is
  // dismissed again here, so a second dismissal has to be harmless.
  void TearDown() override {
    for (auto& p : popovers) p->dismissPopoverAnimated(false);
    window->setHidden(true);
    world.driver.settle();
  }
  // Shares ownership with the fixture, so a popover outlives the test body and is still dismissed
  // when an ASSERT ends the test early.
  std::shared_ptr<OvPopoverController> keep(std::shared_ptr<OvPopoverController> p) {
    popovers.push_back(p);
    return p;
  }
  // Settles first so that pending layout and animation are in the picture, then returns a copy of
  // the bitmap, which stays valid after the popover is gone. The scale of 2 has to match the
  // factor in at().
  ui::Bitmap screen() {
    world.driver.settle();
    return *ui::render::Renderer::renderScreen(2)->bitmap();
  }
  // Takes points and reads the pixel at twice the coordinates, cutting off fractions: (4, 10.25)
  // reads pixel (8, 20). It suits only bitmaps made at scale 2.
  static std::array<std::uint8_t, 4> at(const ui::Bitmap& b, double x, double y) {
    return b.at(static_cast<int>(x * 2), static_cast<int>(y * 2));
  }
  // Assigning the pad profile replaces the whole device, including its system version, so the
  // version the kit chose is saved first and put back. Static because it runs while the fixture's
  // members are still being built.
  static platform::Runtime::Options padScreen() {
    auto options = KitRuntime(platform::Idiom::kPad);
    const auto version = options.device.systemVersion;
    options.device = platform::DeviceProfile::pad();
    options.device.systemVersion = version;
    return options;
  }
  // Declared first, so it is built before the window, the views and the popovers, and destroyed
  // after them.
  KitWorld world{padScreen()};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::View> source;
  std::vector<std::shared_ptr<OvPopoverController>> popovers;
};

// Follows the tint, which the background class holds as shared state: presenting the arrowed
// popover sets it to white, presenting the one without an arrow clears it, and a view made
// afterwards falls back to black.
TEST_F(PopoverWorld, WhiteFrameAndArrowThenBlackAfterAPopoverWithoutArrow) {
  auto content = std::make_shared<ui::ViewController>();
  content->setContentSizeForViewInPopover({200, 120});
  auto popover = keep(OvPopoverController::initWithContentViewController(content));
  EXPECT_EQ(popover->tintColor(), ui::Color::white());
  // Offers a plain background class; the presented view must still be the app's own.
  popover->setPopoverBackgroundViewClass([] { return ui::make<ui::PopoverBackgroundView>(); });
  popover->presentPopoverFromRect(source->bounds(), source.get(), ui::kPopoverArrowUp, false);
  ASSERT_TRUE(popover->isPopoverVisible());
  ASSERT_TRUE(std::dynamic_pointer_cast<OvPopoverBackgroundView>(popover->backgroundView()))
      << "setting the class changes nothing";
  EXPECT_EQ(OvPopoverBackgroundView::currentTintColor(), ui::Color::white());
  const ui::Rect f = popover->popoverFrame();
  // The arrow's offset counts from the middle of the popover's edge, so the tip is the middle plus
  // the offset. It stays on the source even when the popover itself is not centred there.
  const double tipX = f.midX() + popover->backgroundView()->arrowOffset;
  EXPECT_NEAR(tipX, source->convertRectTo(source->bounds(), nullptr).midX(), 1e-9) << "the arrow at the source";
  const auto shot = screen();
  const auto white = std::array<std::uint8_t, 4>{255, 255, 255, 255};
  EXPECT_EQ(at(shot, f.minX() + 4, f.midY()), white) << "the frame";
  // The arrow fills the top 15 points of the frame, so 12 points down is well inside it, near its
  // wide end.
  EXPECT_EQ(at(shot, tipX, f.minY() + 12), white) << "the arrow near its base";
  EXPECT_NE(at(shot, f.minX() + 2, f.minY() + 2), white) << "beside the arrow, above the frame";
  popover->dismissPopoverAnimated(false);

  auto bare = keep(OvPopoverController::initWithContentViewControllerWithoutArrow(std::make_shared<ui::ViewController>()));
  // No tint at all, as opposed to the white default of the arrowed popover; this empty value is
  // what clears the shared tint below.
  EXPECT_FALSE(bare->tintColor());
  bare->presentPopoverFromRect(source->bounds(), source.get(), ui::kPopoverArrowAny, false);
  EXPECT_TRUE(std::dynamic_pointer_cast<OvPopoverBackgroundViewWithoutArrow>(bare->backgroundView()));
  EXPECT_FALSE(OvPopoverBackgroundView::currentTintColor()) << "the arrowed class's tint is cleared";
  bare->dismissPopoverAnimated(false);

  // Built by hand after the tint was cleared, so it shows what the class draws without a
  // controller handing it a colour.
  auto later = ui::make<OvPopoverBackgroundView>(ui::Rect{0, 0, 100, 100});
  later->arrowDirection = ui::kPopoverArrowUp;
  later->layoutSubviews();
  auto image = ui::snapshotView(*later, 2);
  ASSERT_TRUE(image && image->bitmap());
  // Pixel (8, 100) is the point (4, 50) at scale 2. The border covers y 15 to 100 for an upward
  // arrow, so this point lies in its left edge.
  EXPECT_EQ(image->bitmap()->at(8, 100), (std::array<std::uint8_t, 4>{0, 0, 0, 255})) << "black without a tint";
}

// Writes both callbacks into one list, so a test can check their order as well as their arguments.
struct Taps : OrvantaPopoverDelegate {
  std::vector<std::string> calls;
  void clickThePopoverAtIndex(std::int32_t index) override { calls.push_back("click " + std::to_string(index)); }
  void dismissPopoverViewController(OrvantaPopoverViewController&) override { calls.push_back("dismiss"); }
};

using PopoverLook = Painted<PopoverWorld>;

// Presents a six-entry menu and checks its size, its title row and its taps, then swaps the
// entries while the table is on screen.
TEST_F(PopoverLook, ContentRowsSizeAndTaps) {
  auto content = std::make_shared<OrvantaPopoverViewController>();
  auto taps = std::make_shared<Taps>();
  content->delegate = taps;
  content->setTableViewArray({"Content download", "Move", "Rename", "Star", "Share", "Delete"});
  // Each entry takes 44 points: 6 * 44 = 264. The width is a fixed 240.
  EXPECT_EQ(content->contentSizeForViewInPopover(), (ui::Size{240, 264}));
  auto popover = keep(OvPopoverController::initWithContentViewController(content));
  // Set before presenting, so the content already knows its popover when a row is tapped.
  content->popover = popover;
  popover->presentPopoverFromRect(source->bounds(), source.get(), ui::kPopoverArrowUp, false);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_NEAR(popover->popoverFrame().width(), 240, 1e-9);
  // The frame is the content's height plus the 15 points of the arrow: 279. The width gets nothing
  // added.
  EXPECT_NEAR(popover->popoverFrame().height(), 264 + 15, 1e-9);
  EXPECT_TRUE(world.expectGolden(*popover->backgroundView()->window(), "popover-pad-up"));

  auto table = content->tableView();
  ASSERT_TRUE(table);
  EXPECT_FALSE(table->isScrollEnabled());
  EXPECT_FALSE(table->scrollsToTop);
  // Row 0 is the title: a 15-point blue font and no selection style set it apart from the rows
  // below.
  auto title = table->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(title);
  EXPECT_EQ(title->textLabel()->font(), ui::Font::systemFont(15));
  EXPECT_EQ(title->selectionStyle, ui::TableViewCellSelectionStyle::kNone);
  EXPECT_EQ(title->textLabel()->textColor(), ui::Color::rgba(21 / 255.0, 126 / 255.0, 251 / 255.0));
  EXPECT_NE(table->cellForRowAtIndexPath({0, 1})->textLabel()->font(), ui::Font::systemFont(15));

  const auto tableQuery = Query::id("OrvantaPopoverViewController.tableView");
  // The driver does reach the row, so the empty list that follows comes from the content ignoring
  // it and not from a missed tap.
  EXPECT_TRUE(world.driver.selectRow(tableQuery, 0, 0));
  EXPECT_TRUE(taps->calls.empty()) << "the title row ignores taps";
  EXPECT_TRUE(world.driver.selectRow(tableQuery, 0, 2));
  // Dismissal is reported before the click. The index is the table row with the title counted as
  // 0, so 2 means "Rename".
  EXPECT_EQ(taps->calls, (std::vector<std::string>{"dismiss", "click 2"}));

  // New entries resize the table at once, 2 * 44 = 88, but the table goes on reporting its six
  // loaded rows until reloadData().
  content->setTableViewArray({"Move", "Rename"});
  EXPECT_EQ(table->frame().size, (ui::Size{240, 88}));
  EXPECT_EQ(table->numberOfRowsInSection(0), 6) << "no reload";
  table->reloadData();
  EXPECT_EQ(table->numberOfRowsInSection(0), 2);
}

}  // namespace
}  // namespace orv::app::test
