// The swipe-menu cell: its numbers as functions, then the cell itself in a
// swipe-menu table through the driver (opening, scrolling past it, the
// open row's taps, the panel colours, reuse, a cell without Delete), and
// its look closed, open and pinned on phone and tablet.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/context_menu_cell.h"
#include "app/kit/context_menu_cell_geometry.h"
#include "app/kit/context_menu_table.h"
#include "app/kit/style.h"
#include "platform/ui/image.h"
#include "platform/ui/window.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;
namespace cm = context_menu;

// The width is the title plus padding on both sides, rounded, capped at half the cell less 10, and
// raised by one when its whole part is odd. The parity step comes after the cap, so a button can
// end one point above the cap: in a 330-point cell, 165 - 10 = 155 becomes 156.
TEST(ContextMenuGeometry, ButtonWidthIsThePaddedTitleCappedAndMadeEven) {
  const struct {
    double title, padding, cell, width;
  } cases[] = {
      {32, 15, 320, 62},       // 62, already even
      {31, 15, 320, 62},       // 61 made even
      {31.6, 15, 320, 62},     // rounds to 62
      {30.4, 15, 320, 60},     // rounds to 60
      {1000, 15, 320, 150},    // half the cell less 10
      {1000, 15, 330, 156},    // 155 made even
      {1000, 15, 375, 178.5},  // 177.5: its whole part is odd
      {0, 0, 320, 0},
  };
  for (const auto& c : cases) {
    // Several rows share a title width, so the trace names the cell width as well to tell a
    // failing case apart.
    SCOPED_TRACE(testing::Message() << c.title << " in " << c.cell);
    EXPECT_DOUBLE_EQ(cm::menuOptionButtonWidth(c.title, c.padding, c.cell), c.width);
  }
}

// Both buttons share one width, so one title has to be chosen for measuring. A tie answers false,
// which picks the More title: "Mehr" against "Mehr" and the two-character Chinese pair both do so.
TEST(ContextMenuGeometry, TheLongerTitleByCharactersIsMeasured) {
  const struct {
    const char *more, *del;
    bool deleteLonger;
  } cases[] = {{"More", "Delete", true}, {"Delete", "More", false}, {"Mehr", "Mehr", false},
               {"更多", "删除", false},  {"Mehr", "Lösch", true},   {"Löschen", "Mehr1", false}};
  for (const auto& c : cases) EXPECT_EQ(cm::deleteTitleIsLonger(c.more, c.del), c.deleteLonger) << c.more << c.del;
}

TEST(ContextMenuGeometry, DragSamplesStayBetweenClosedAndTheBounce) {
  // Menu 124 wide (two 62-point buttons), bounce 30.
  const struct {
    double x, delta, want;
  } cases[] = {{0, -40, -40}, {-40, -30, -70}, {-150, -50, -154}, {-154, -1, -154},
               {-10, 30, 0},  {0, 5, 0},       {-124, 54, -70}};
  // The new position is x plus delta, held between -(124 + 30) = -154 and 0. From -150 a step of
  // -50 would reach -200 and stops at -154; from -10 a step of 30 would reach 20 and stops at 0.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(cm::panelXForDrag(c.x, c.delta, 124, 30), c.want) << c.x << c.delta;
}

// Speeds beyond 100 either way decide alone. Below that, moving left opens past half the menu, 124
// / 2 = 62 points, and moving right closes once less than 0.3 of it, 37.2 points, is uncovered.
// Past that mark the earlier decision stands, so -70 at speed 50 gives true or false according to
// `previous`.
TEST(ContextMenuGeometry, TheReleaseDecisionFollowsThresholdsAndFlicks) {
  const struct {
    double x, velocity;
    bool previous, want;
    const char* what;
  } cases[] = {
      {-70, -20, false, true, "slow leftward past half opens"},
      {-60, -20, false, false, "slow leftward short of half keeps closed"},
      {-30, 20, true, false, "slow rightward short of 0.3 closes"},
      {-40, 20, true, true, "slow rightward past 0.3 keeps open"},
      {-5, -101, false, true, "leftward flick opens anywhere"},
      {-150, 101, true, false, "rightward flick closes anywhere"},
      {-5, -100, false, false, "exactly 100 is no flick"},
      {-150, 100, true, true, "exactly 100 is no flick either way"},
      {-70, 50, true, true, "rightward far left keeps open"},
      {-70, 50, false, false, "rightward far left keeps closed"},
      {-20, 0, true, true, "a still finger keeps the decision"},
  };
  // At velocity 0 neither direction applies: -20 lies inside the closing range, yet the earlier
  // true survives.
  for (const auto& c : cases) EXPECT_EQ(cm::shouldDisplayAfterDrag(c.x, c.velocity, 124, c.previous), c.want) << c.what;
}

// A conversation list of real swipe-menu cells; rows of `pinned` are
// pinned.
class CellList : public DAContextMenuTableViewController {
 public:
  long rows = 30;
  std::vector<long> pinned;
  std::vector<long> selected;
  int hides = 0;

  void viewDidLoad() override {
    DAContextMenuTableViewController::viewDidLoad();
    tableView()->registerClass("cell", [](const std::string& id) {
      return std::make_shared<DAContextMenuCell>(ui::TableViewCellStyle::kDefault, id);
    });
    tableView()->rowHeight = 68;
  }
  long numberOfRowsInSection(ui::TableView&, long) override { return rows; }
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override {
    // The static cast holds because "cell" is registered in viewDidLoad with a factory that makes
    // this one type.
    auto cell = std::static_pointer_cast<DAContextMenuCell>(t.dequeueReusableCellWithIdentifier("cell", ip));
    // Cells are recycled, so both identifiers are rewritten on each pass; the driver's queries
    // would otherwise find a cell under the row it showed before.
    cell->setIdentifier("Row[" + std::to_string(ip.row) + "]");
    cell->actualContentView()->setIdentifier("Row[" + std::to_string(ip.row) + "].content");
    cell->delegate = std::dynamic_pointer_cast<DAContextMenuCellDelegate>(selfVc());
    // Assigned for pinned and unpinned rows alike, so a recycled cell does not carry an old pin to
    // another row.
    cell->isTop = std::find(pinned.begin(), pinned.end(), ip.row) != pinned.end();
    cell->appName()->setText(ip.row == 0 ? "Mail" : "App " + std::to_string(ip.row));
    cell->content()->setText("Your report for the week is ready to read");
    cell->chatdate()->setText("Yesterday 09:41");
    cell->numLabel()->setText("3");
    // A recycled cell that still has its picture keeps it, which saves drawing the same square
    // again.
    if (!cell->headImage()->image()) {
      cell->headImage()->setImage(UnificationOfStyle::USGetImageWithSize({44, 44}, ui::Color{0.2, 0.5, 0.9, 1}));
    }
    // Even rows show the badge and odd rows hide it, so the looks contain both forms.
    cell->numLabel()->setHidden(ip.row % 2 != 0);
    // This follows isTop because the panel colour set with the selection state depends on the pin.
    cell->setSelected(false, false);
    return cell;
  }
  void didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override { selected.push_back(ip.row); }
  // The count lets the reuse test see how often the cell reports a closed menu. The call must
  // still reach the base class, which is the delegate the table relies on to leave its editing
  // state.
  void contextMenuDidHideInCell(DAContextMenuCell& cell) override {
    ++hides;
    DAContextMenuTableViewController::contextMenuDidHideInCell(cell);
  }
};

class MenuCell : public KitWindowTest {
 protected:
  MenuCell() = default;
  explicit MenuCell(Measure m) : KitWindowTest(m) {}
  // Takes device options too, for looks on something other than the default device; the tablet
  // fixture below uses it.
  MenuCell(const platform::Runtime::Options& options, Measure m) : KitWindowTest(options, m) {}
  void SetUp() override {
    KitWindowTest::SetUp();
    window->setRootViewController(list);
    // Rows exist only after the table has been laid out, so the fixture settles before a test asks
    // for a cell.
    ASSERT_TRUE(world.driver.settle());
  }
  // This asks the table for the cell it is showing, not the data source for a new one. The result
  // can be null for a row that has scrolled away.
  std::shared_ptr<DAContextMenuCell> cell(long row) {
    return std::dynamic_pointer_cast<DAContextMenuCell>(list->tableView()->cellForRowAtIndexPath({0, row}));
  }
  ::testing::AssertionResult swipeOpen(long row) {
    // The drag is longer than half of the 168-point menu that the fixed measurer gives, so
    // distance alone is enough to open it. Returning a result instead of asserting here lets the
    // calling test stop at its own line.
    auto r = world.driver.pan(Query::id("Row[" + std::to_string(row) + "].content"), {-150, 0});
    if (!r) return r;
    // The panel may still be moving when the finger lifts, so the state is read only after things
    // settle.
    world.driver.settle();
    if (cell(row)->isContextMenuHidden()) return ::testing::AssertionFailure() << "row " << row << " stayed closed";
    return ::testing::AssertionSuccess();
  }
  // The row's rectangle is in table coordinates; converting to a null view gives the window
  // coordinates that the driver's touches use.
  ui::Point rowPoint(long row) {
    auto table = list->tableView();
    return table->convertPointTo(table->rectForRowAtIndexPath({0, row}).center(), nullptr);
  }

  std::shared_ptr<CellList> list = std::make_shared<CellList>();
};

// Most later numbers rest on this test: 84 for one button and 168 for the menu come from the
// default titles, padding and font checked here.
TEST_F(MenuCell, SetUpGivesTheTitlesMetricsAndClosedState) {
  auto c = cell(0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->moreOptionsButtonTitle(), "More");
  EXPECT_EQ(c->deleteButtonTitle(), "Delete");
  EXPECT_EQ(c->menuOptionButtonTitlePadding(), 15);
  EXPECT_EQ(c->menuOptionsAnimationDuration, 0.3);
  EXPECT_EQ(c->bounceValue, 30);
  EXPECT_TRUE(c->isContextMenuHidden());
  EXPECT_FALSE(c->shouldDisplayContextMenuView());
  EXPECT_TRUE(c->editable());
  // A radius of half the height turns the badge's ends into half circles.
  EXPECT_EQ(c->numLabel()->layer().cornerRadius, c->numLabel()->bounds().height() / 2);
  EXPECT_TRUE(c->headImage()->layer().maskShape);
  // The fixed measurer at the button's 18 points: "Delete" 6 × 9 = 54,
  // + 30 = 84.
  ASSERT_EQ(c->moreOptionsButton()->titleLabel()->font().pointSize, 18);
  // "Delete" has six characters against four in "More", so it is the one measured, and 84 is
  // already even and needs no adjustment.
  EXPECT_EQ(c->menuOptionButtonWidth(), 84);
  EXPECT_EQ(c->contextMenuWidth(), 168);
  const double width = c->bounds().width(), height = c->bounds().height();
  // Buttons are placed from the right edge inwards, Delete first and More one button width to its
  // left. Both stop 0.1 short of the cell's height.
  EXPECT_EQ(c->deleteButton()->frame(), (ui::Rect{width - 84, 0, 84, height - 0.1}));
  EXPECT_EQ(c->moreOptionsButton()->frame(), (ui::Rect{width - 168, 0, 84, height - 0.1}));
  // The menu lies under the panel.
  const auto& subs = c->contentView()->subviews();
  // Subviews are ordered back to front, so the first lies lowest. With the panel last, it covers
  // the buttons until it slides away.
  EXPECT_EQ(subs.front(), c->contextMenuView());
  EXPECT_EQ(subs.back(), c->actualContentView());
}

TEST_F(MenuCell, ALeftwardSwipeOpensAndTheTableTakesTheCellAsOpen) {
  ASSERT_TRUE(swipeOpen(1));
  auto c = cell(1);
  // The panel rests at exactly minus the menu width, not where the finger let go: a drag of 150
  // still ends at -168.
  EXPECT_EQ(c->actualContentView()->frame().minX(), -c->contextMenuWidth());
  EXPECT_TRUE(c->shouldDisplayContextMenuView());
  EXPECT_EQ(list->cellDisplayingMenuOptions(), c);
  EXPECT_TRUE(list->customEditing());
  // Scrolling is off while the menu is open and has to come back when it closes.
  EXPECT_FALSE(list->tableView()->isScrollEnabled());
  // The buttons are uncovered and take their taps.
  EXPECT_EQ(
      world.driver.hitTestScreen(c->deleteButton()->convertPointTo(c->deleteButton()->bounds().center(), nullptr)),
      c->deleteButton());
  // A rightward swipe closes it again.
  ASSERT_TRUE(world.driver.pan(Query::id("Row[1].content"), {150, 0}));
  EXPECT_TRUE(world.driver.settle());
  // Even without a flick this drag closes the menu: -168 + 150 = -18, which is inside the closing
  // range of 0.3 × 168 = 50.4 points.
  EXPECT_TRUE(c->isContextMenuHidden());
  EXPECT_EQ(c->actualContentView()->frame().minX(), 0);
  EXPECT_FALSE(list->customEditing());
  EXPECT_EQ(list->cellDisplayingMenuOptions(), nullptr);
}

TEST_F(MenuCell, ASlowShortDragSnapsBackAndAMostlyVerticalSwipeScrolls) {
  // 40 points slowly: the decision stays NO.
  ASSERT_TRUE(world.driver.pan(Query::id("Row[2].content"), {-40, 0}, 50));
  EXPECT_TRUE(world.driver.settle());
  // The drag covers less than half the menu, 84 points, and its speed of 50 is under the flick
  // limit of 100, so neither rule opens it.
  EXPECT_TRUE(cell(2)->isContextMenuHidden());
  EXPECT_EQ(cell(2)->actualContentView()->frame().minX(), 0);
  // Diagonal but more vertical: the panel stays, the table scrolls.
  ASSERT_TRUE(world.driver.drag(Query::id("Row[5].content"), {-60, -200}));
  EXPECT_TRUE(world.driver.settle());
  EXPECT_GT(list->tableView()->contentOffset().y, 100);
  for (long row : {4L, 5L, 6L}) {
    // A row may have left the screen during the scroll, and then there is no cell to check.
    if (auto c = cell(row)) {
      EXPECT_EQ(c->actualContentView()->frame().minX(), 0) << row;
    }
  }
  EXPECT_FALSE(list->customEditing());
}

TEST_F(MenuCell, TheOpenRowIsNeitherSelectedNorRecolouredByATap) {
  ASSERT_TRUE(swipeOpen(1));
  auto c = cell(1);
  // Taken while the menu is open, so the later comparisons show whether the press or the selection
  // call painted the panel.
  const std::optional<ui::Color> before = c->actualContentView()->backgroundColor();
  const ui::Point p = rowPoint(1);
  // With the menu open the panel is shifted left, so the touch goes 150 points left of the row's
  // centre, onto the panel and away from the buttons. It is held down because a highlight would
  // show only during the press.
  auto touch = world.driver.press(ui::Point{p.x - 150, p.y});
  EXPECT_FALSE(c->isHighlighted());
  // Selection while open is ignored entirely.
  c->setSelected(true, false);
  EXPECT_FALSE(c->isSelected());
  EXPECT_EQ(c->actualContentView()->backgroundColor(), before);
  world.driver.release(touch);
  EXPECT_TRUE(world.driver.settle());
  EXPECT_TRUE(list->selected.empty());
  EXPECT_EQ(c->actualContentView()->backgroundColor(), before);
}

TEST_F(MenuCell, SelectedColoursDependOnThePin) {
  list->pinned = {0};
  // The pin is read when a row is configured, so changing the list has no effect on visible cells
  // until a reload.
  list->tableView()->reloadData();
  ASSERT_TRUE(world.driver.settle());
  const struct {
    long row;
    bool selected;
    ui::Color color;
  } cases[] = {{0, false, DAContextMenuCell::kPinnedColor},
               {0, true, DAContextMenuCell::kPinnedColor},
               {1, false, ui::Color::white()},
               {1, true, DAContextMenuCell::kSelectedColor}};
  // A pinned row keeps its colour whether selected or not; only an unpinned row changes, from
  // white to the selected colour.
  for (const auto& c : cases) {
    cell(c.row)->setSelected(c.selected, false);
    EXPECT_EQ(cell(c.row)->actualContentView()->backgroundColor(), std::optional(c.color))
        << c.row << " " << c.selected;
  }
  EXPECT_EQ(DAContextMenuCell::kSelectedColor, (ui::Color{223 / 255.0, 235 / 255.0, 247 / 255.0, 1}));
  // Selection through the table paints the same.
  ASSERT_TRUE(world.driver.selectRow(Query::kind<ui::TableView>(), 0, 3));
  EXPECT_EQ(list->selected, std::vector<long>{3});
  EXPECT_EQ(cell(3)->actualContentView()->backgroundColor(), std::optional(DAContextMenuCell::kSelectedColor));
}

TEST_F(MenuCell, AReusedCellStartsClosedAndItsDelegateHears) {
  ASSERT_TRUE(swipeOpen(2));
  auto c = cell(2);
  // Read after the swipe, so the check below measures only what the reuse call adds.
  const int hides = list->hides;
  // Called directly to put an open cell through reuse without having to scroll it off the screen.
  c->prepareForReuse();
  EXPECT_TRUE(world.driver.settle());
  EXPECT_TRUE(c->isContextMenuHidden());
  EXPECT_FALSE(c->shouldDisplayContextMenuView());
  EXPECT_EQ(c->actualContentView()->frame().minX(), 0);
  // Exactly one more: a close reported twice would show here as well as one not reported. The
  // table leaves its editing state through the same delegate call.
  EXPECT_EQ(list->hides, hides + 1);
  EXPECT_FALSE(list->customEditing());
}

TEST_F(MenuCell, WithoutEditableTheMoreButtonAloneSitsAtTheRightEdge) {
  auto c = cell(0);
  c->setEditable(false);
  // Forces the layout now, since the frames below are read without settling first.
  c->layoutIfNeeded();
  // The button is gone, not merely hidden, so code that reads it must allow for null.
  EXPECT_EQ(c->deleteButton(), nullptr);
  const double width = c->bounds().width();
  // The longer title is still measured: 84.
  EXPECT_EQ(c->moreOptionsButton()->frame().minX(), width - 84);
  // One button makes the whole menu, so the width is 84 and not 168.
  EXPECT_EQ(c->contextMenuWidth(), 84);
  ASSERT_TRUE(swipeOpen(0));
  // The 150-point drag exceeds this menu plus its bounce, 84 + 30 = 114, and the panel still comes
  // to rest at -84.
  EXPECT_EQ(c->actualContentView()->frame().minX(), -84);
  // The More button takes its tap and the menu stays open for the delegate
  // to decide.
  int mores = 0;
  // Overrides everything except the delete callback, so that the call to deleteButtonTapped below
  // runs against a delegate that does not handle it.
  class Counting : public DAContextMenuCellDelegate {
   public:
    explicit Counting(int& n) : n_(n) {}
    bool shouldShowMenuOptionsViewInCell(DAContextMenuCell&) override { return true; }
    void contextMenuWillShowInCell(DAContextMenuCell&) override {}
    void contextMenuDidShowInCell(DAContextMenuCell&) override {}
    void contextMenuWillHideInCell(DAContextMenuCell&) override {}
    void contextMenuDidHideInCell(DAContextMenuCell&) override {}
    void contextMenuCellDidSelectMoreOption(DAContextMenuCell&) override { ++n_; }

   private:
    // A reference to the test's own counter, which therefore has to outlive this object's last
    // callback.
    int& n_;
  };
  auto counting = std::make_shared<Counting>(mores);
  // Replaced only after the menu is open, because the swipe above goes through the table as
  // delegate. From here on the table does not hear the button.
  c->delegate = counting;
  // Fires the button's actions without a touch, so the result does not depend on hit testing.
  c->moreOptionsButton()->sendActionsForControlEvents(ui::kTouchUpInside);
  c->deleteButtonTapped();  // optional, not implemented: nothing
  EXPECT_EQ(mores, 1);
  // The cell does not close itself on More; closing is left to whoever handles the callback.
  EXPECT_FALSE(c->isContextMenuHidden());
}

using MenuCellLook = Painted<MenuCell>;

TEST_F(MenuCellLook, ClosedOpenAndPinnedRows) {
  list->pinned = {2};
  // The reload configures the rows again, so it comes before the swipe and not after it.
  list->tableView()->reloadData();
  ASSERT_TRUE(world.driver.settle());
  // One picture then holds all three states: row 1 open, row 2 pinned and the others closed.
  ASSERT_TRUE(swipeOpen(1));
  EXPECT_TRUE(world.expectGolden(*list->tableView(), "context-menu-cell-phone"));
}

class MenuCellTabletLook : public MenuCell {
 protected:
  // A golden needs painted text, so this fixture asks for that measurer along with the tablet
  // profile.
  MenuCellTabletLook() : MenuCell(KitDevice(platform::DeviceProfile::pad()), Measure::kPainted) {}
};

TEST_F(MenuCellTabletLook, ClosedOpenAndPinnedRows) {
  list->pinned = {2};
  list->tableView()->reloadData();
  ASSERT_TRUE(world.driver.settle());
  ASSERT_TRUE(swipeOpen(1));
  // The tablet has its own golden, as row width and layout differ from the phone's.
  EXPECT_TRUE(world.expectGolden(*list->tableView(), "context-menu-cell-tablet"));
}

}  // namespace
}  // namespace orv::app::test
