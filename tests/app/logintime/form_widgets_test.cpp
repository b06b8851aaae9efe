// The grouped forms' widgets: the bordered cell's lines by border type,
// their thickness by screen scale and their place after a resize; the
// selection control's parts; the two-button bar's frames on a phone and a
// pad, plain-initialised too; and their look in a three-row section over
// the bar on each device.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/support/kit_fixture.h"
#include "app/logintime/border_cell.h"
#include "app/logintime/bottom_view.h"
#include "app/logintime/select_control.h"
#include "platform/ui/table_view.h"
#include "platform/ui/window.h"

namespace orv::app {
namespace {

using test::KitWorld;
using test::Measure;

// The profile is taken by value, so setting the scale changes only this copy and not the caller's
// case.
platform::Runtime::Options WidgetDevice(platform::DeviceProfile profile, double scale = 2) {
  profile.scale = scale;
  return test::KitDevice(profile);
}

// (top shown, bottom shown)
using Lines = std::pair<bool, bool>;
// Turns the hidden flags round, so that true means a visible line, in the order top, bottom.
Lines LinesOf(const BorderCell& cell) {
  return {!cell.topLineView()->isHidden(), !cell.bottomLineView()->isHidden()};
}

// Types 0 and 1 show both lines and type 2 only the bottom one. The other values tried, 7 and -1,
// leave the lines as the previous type set them: 2 then 7 still gives only the bottom line.
TEST(BorderCellLines, ShowByTheLastTypeTheTableGave) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> types;
    Lines lines;
  } cases[] = {
      {"never set", {}, {false, false}},
      {"only row", {0}, {true, true}},
      {"first row", {1}, {true, true}},
      {"later row", {2}, {false, true}},
      {"1 then 2", {1, 2}, {false, true}},
      {"2 then 1", {2, 1}, {true, true}},
      {"7 after 1", {1, 7}, {true, true}},
      {"7 after 2", {2, 7}, {false, true}},
      {"7 alone", {7}, {false, false}},
      {"-1 after 2", {2, -1}, {false, true}},
  };
  KitWorld world;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cell lives on the stack, so its address can be compared with each line's superview
    // below.
    BorderCell cell;
    for (auto t : c.types) cell.setBorderType(t);
    EXPECT_EQ(LinesOf(cell), c.lines);
    // The getter returns the last value given even when the lines ignored it. An untouched cell
    // reports 0 although its lines are hidden, while setting 0 explicitly shows both.
    EXPECT_EQ(cell.borderType(), c.types.empty() ? 0 : c.types.back());
    // On the cell, not its content view, which is white.
    EXPECT_EQ(cell.topLineView()->superview(), &cell);
    EXPECT_EQ(cell.bottomLineView()->superview(), &cell);
    EXPECT_EQ(cell.contentView()->backgroundColor(), ui::Color::white());
    EXPECT_EQ(cell.topLineView()->backgroundColor(), ui::Color::rgba(200 / 255.0, 200 / 255.0, 200 / 255.0));
  }
}

// The width does not simply follow one over the scale: scale 1 gives 1, scale 2 gives 0.5, and
// scale 3 stays at 0.5.
TEST(BorderCellLines, AreAHairlineOfTheScreenAndFollowTheCellsSize) {
  struct Case {
    double scale;
    double width;
  } cases[] = {{1, 1}, {2, 0.5}, {3, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    KitWorld world(WidgetDevice(platform::DeviceProfile::phone(), c.scale));
    auto cell = ui::make<BorderCell>();
    cell->setBorderType(1);
    cell->setFrame({0, 0, 320, 44});
    // The lines get their frames in the layout pass, so setting the cell's frame has to be
    // followed by one before they are read.
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->lineWidth(), c.width);
    EXPECT_EQ(cell->topLineView()->frame(), (ui::Rect{0, 0, 320, c.width}));
    // The bottom line lies inside the cell: with a height of 44 and a width of 0.5 it starts at
    // 43.5 and ends at 44.
    EXPECT_EQ(cell->bottomLineView()->frame(), (ui::Rect{0, 44 - c.width, 320, c.width}));
    // A rotation or a taller row: the next pass moves both lines.
    cell->setFrame({0, 0, 568, 60});
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->topLineView()->frame(), (ui::Rect{0, 0, 568, c.width}));
    EXPECT_EQ(cell->bottomLineView()->frame(), (ui::Rect{0, 60 - c.width, 568, c.width}));
  }
}

TEST(SelectControlParts, ArrowThenGreyRightAlignedValue) {
  KitWorld world;
  auto control = ui::make<selectControl>();
  EXPECT_EQ(control->frame(), ui::Rect{});
  ASSERT_EQ(control->subviews().size(), 2u);
  EXPECT_EQ(control->subviews()[0], control->arrowImgV());
  EXPECT_EQ(control->subviews()[1], control->valueLabel());
  EXPECT_TRUE(control->arrowImgV()->image() != nullptr) << "expand_off";
  // A reference to the control's own label, so the frame read after the layout below is the new
  // one.
  const auto& label = *control->valueLabel();
  EXPECT_EQ(label.backgroundColor(), ui::Color::clear());
  EXPECT_EQ(label.font(), ui::Font::systemFont(16));
  EXPECT_EQ(label.textAlignment(), ui::TextAlignment::kRight);
  EXPECT_EQ(label.textColor(), ui::Color::white(0.5));
  control->setFrame({10, 0, 200, 40});
  control->layoutIfNeeded();
  // In a control 200 wide the value ends at 162 and the arrow runs from 165 to 189, which leaves 3
  // between them and 11 at the right edge.
  EXPECT_EQ(label.frame(), (ui::Rect{0, 7, 162, 25}));
  EXPECT_EQ(control->arrowImgV()->frame(), (ui::Rect{165, 8, 24, 24}));
}

TEST(BottomViewBar, ButtonsOnAPhoneAndAPad) {
  struct Case {
    const char* name;
    platform::DeviceProfile device;
    // Both buttons are placed from the bar's middle, 160 here. On the phone they leave a gap of 1
    // (159.5 to 160.5) and reach half a point past each edge; on the pad they leave a gap of 20
    // (150 to 170), so the left one starts at -50.
    ui::Rect left, right;
  } cases[] = {
      {"phone", platform::DeviceProfile::phone(), {-0.5, 1, 160, 49}, {160.5, 1, 160, 49}},
      {"pad", platform::DeviceProfile::pad(), {-50, 8, 200, 34}, {170, 8, 200, 34}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KitWorld world(WidgetDevice(c.device));
    const bool pad = c.device.idiom == platform::Idiom::kPad;
    // Plain initialisation: zero size until the owner gives a frame, laid
    // out at the next pass.
    auto bar = ui::make<BottomView>();
    EXPECT_EQ(bar->frame(), ui::Rect{});
    // A pass at zero size comes first, so the frames checked below show that a later size is laid
    // out again.
    bar->layoutIfNeeded();
    bar->setFrame({0, 0, 320, 50});
    bar->layoutIfNeeded();
    EXPECT_EQ(bar->backImageView()->frame(), (ui::Rect{0, 0, 320, 50}));
    EXPECT_EQ(bar->leftBtn()->frame(), c.left);
    EXPECT_EQ(bar->rightBtn()->frame(), c.right);
    ASSERT_EQ(bar->subviews().size(), 3u);
    EXPECT_EQ(bar->subviews()[0], bar->backImageView());
    EXPECT_EQ(bar->subviews()[1], bar->leftBtn());
    EXPECT_EQ(bar->subviews()[2], bar->rightBtn());
    // The background lies behind the buttons and takes no touches itself.
    EXPECT_FALSE(bar->backImageView()->isUserInteractionEnabled());
    EXPECT_EQ(bar->backImageView()->image() != nullptr, pad);
    // The tags tell the two buttons apart: 0 for the left, 1 for the right.
    EXPECT_EQ(bar->leftBtn()->tag(), 0);
    EXPECT_EQ(bar->rightBtn()->tag(), 1);
    // The left button has no title until the owner sets one, while the right one starts with
    // "Agree".
    EXPECT_EQ(bar->leftBtn()->titleForState(ui::kStateNormal), std::nullopt);
    EXPECT_EQ(bar->rightBtn()->titleForState(ui::kStateNormal), "Agree");
    EXPECT_EQ(bar->rightBtn()->titleColorForState(ui::kStateNormal),
              ui::Color::rgba(49 / 255.0, 128 / 255.0, 252 / 255.0));
    EXPECT_EQ(bar->rightBtn()->titleColorForState(ui::kStateHighlighted), ui::Color::white(0.5));
    EXPECT_EQ(bar->leftBtn()->layer().cornerRadius, pad ? 4 : 0);
    EXPECT_EQ(bar->leftBtn()->layer().borderWidth, pad ? 1 : 0);
    // The owner's new size moves the buttons at the next pass.
    bar->setFrame({0, 0, 768, 60});
    bar->layoutIfNeeded();
    // The middle of 768 is 384, so the right button starts at 384 + 10 = 394 on the pad and at 384
    // + 0.5 = 384.5 on the phone.
    EXPECT_EQ(bar->rightBtn()->frame().origin.x, pad ? 394 : 384.5);
  }
}

// A three-row section of bordered cells, the first with a selection
// control, over the two-button bar.
class ThreeRows : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  void viewDidLoad() override {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::rgba(0.94, 0.94, 0.96));
    const ui::Rect b = view()->bounds();
    // The table ends 50 above the view's bottom, exactly where the bar begins, so the two do not
    // overlap.
    table = ui::make<ui::TableView>(ui::Rect{0, 0, b.size.width, b.size.height - 50}, ui::TableViewStyle::kGrouped);
    table->setBackgroundColor(ui::Color::clear());
    // shared_from_this gives a pointer to a base type, hence the cast. It needs a controller
    // already owned by a shared_ptr, which the test's make_shared provides.
    auto me = std::dynamic_pointer_cast<ThreeRows>(shared_from_this());
    table->setDataSource(me);
    table->setDelegate(me);
    view()->addSubview(table);
    bar = ui::make<BottomView>(ui::Rect{0, b.size.height - 50, b.size.width, 50});
    bar->leftBtn()->setTitle("Cancel", ui::kStateNormal);
    view()->addSubview(bar);
  }
  long numberOfRowsInSection(ui::TableView&, long) override { return 3; }
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override {
    auto cell = ui::make<BorderCell>(ui::TableViewCellStyle::kDefault);
    // The first row draws both of its lines and the later rows only the bottom one, so
    // neighbouring rows share a single line instead of showing a double one.
    cell->setBorderType(ip.row == 0 ? 1 : 2);
    cell->textLabel()->setText(ip.row == 0 ? "Organisation" : ip.row == 1 ? "Asset number" : "Description");
    if (ip.row == 0) {
      // Placed to fit the 44-point row: it runs from 2 to 42 and so keeps clear of the lines at
      // the row's edges.
      auto choice = ui::make<selectControl>(ui::Rect{140, 2, 170, 40});
      choice->valueLabel()->setText("Head office");
      cell->contentView()->addSubview(choice);
    }
    return cell;
  }
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 44; }
  std::shared_ptr<ui::TableView> table;
  std::shared_ptr<BottomView> bar;
};

TEST(FormWidgetsLook, AThreeRowSectionOverTheBar) {
  struct Case {
    const char* name;
    platform::DeviceProfile device;
  } cases[] = {
      {"form_widgets_phone", platform::DeviceProfile::phone()},
      {"form_widgets_tablet", platform::DeviceProfile::pad()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own world, because the device is fixed when the world is built.
    KitWorld world(WidgetDevice(c.device), Measure::kPainted);
    auto window = ui::make<ui::Window>();
    auto screen = std::make_shared<ThreeRows>();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    ASSERT_TRUE(world.driver.settle());
    EXPECT_TRUE(world.expectGolden(*window, c.name));
    window->setHidden(true);
    world.driver.settle();
  }
}

}  // namespace
}  // namespace orv::app
