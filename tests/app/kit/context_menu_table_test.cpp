// The swipe-menu table with the test cell, through the driver: one menu at
// a time, the overlay that passes touches to the open cell only, scrolling
// off while a menu is open, the open row not selected, the other rows made
// inert on request.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/kit/context_menu_table.h"
#include "platform/ui/window.h"
#include "support/context_menu_cell.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;

// A conversation list: swipe-menu rows, and plain rows (no recogniser)
// where asked.
class Conversations : public DAContextMenuTableViewController {
 public:
  long rows = 30;
  // Row 3 is plain by default, which gives the inert-rows test a visible row without a recogniser.
  std::set<long> plainRows{3};
  std::vector<long> selected;
  int deletes = 0, mores = 0;

  void viewDidLoad() override {
    DAContextMenuTableViewController::viewDidLoad();
    // Menu and plain rows use separate reuse identifiers, so a dequeued "menu" cell is always of
    // the type the static cast below expects.
    tableView()->registerClass("menu", [](const std::string& id) { return std::make_shared<TestContextMenuCell>(id); });
    tableView()->registerClass<ui::TableViewCell>("plain");
  }
  long numberOfRowsInSection(ui::TableView&, long) override { return rows; }
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override {
    if (plainRows.count(ip.row)) {
      auto cell = t.dequeueReusableCellWithIdentifier("plain", ip);
      cell->setIdentifier("Row[" + std::to_string(ip.row) + "].cell");
      cell->textLabel()->setText("Note " + std::to_string(ip.row));
      return cell;
    }
    auto cell = std::static_pointer_cast<TestContextMenuCell>(t.dequeueReusableCellWithIdentifier("menu", ip));
    cell->setRow(ip.row);
    cell->delegate = std::dynamic_pointer_cast<DAContextMenuCellDelegate>(selfVc());
    return cell;
  }
  void didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override { selected.push_back(ip.row); }
  // Counts the call and passes it on, so the tests see both the callback and what the table does
  // with it.
  void contextMenuCellDidSelectMoreOption(DAContextMenuCell& cell) override {
    ++mores;
    DAContextMenuTableViewController::contextMenuCellDidSelectMoreOption(cell);
  }
  void contextMenuCellDidSelectDeleteOption(DAContextMenuCell& cell) override {
    ++deletes;
    // The base call is what puts the cell behind the others and ends editing, as the delete test
    // expects.
    DAContextMenuTableViewController::contextMenuCellDidSelectDeleteOption(cell);
  }
};

class SwipeMenu : public KitWindowTest {
 protected:
  void SetUp() override {
    KitWindowTest::SetUp();
    window->setRootViewController(list);
    ASSERT_TRUE(world.driver.settle());
  }
  // Gives null for a plain row such as 3 as well as for a row that is not showing, so open() is
  // only for visible menu rows.
  std::shared_ptr<TestContextMenuCell> cell(long row) {
    return std::dynamic_pointer_cast<TestContextMenuCell>(
        list->tableView()->cellForRowAtIndexPath({0, row}));
  }
  // Drags a row's content leftward until its menu opens.
  void open(long row) {
    // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
    ASSERT_TRUE(world.driver.drag(Query::id("Row[" + std::to_string(row) + "].content"), {-120, 0}));
    ASSERT_TRUE(world.driver.settle());
    ASSERT_TRUE(cell(row)->menuOpen());
  }
  // The centre of a row, on the screen.
  ui::Point rowPoint(long row) {
    auto table = list->tableView();
    // The table's own coordinates move with scrolling, so the point is converted to the window's
    // before a touch is sent there.
    return table->convertPointTo(table->rectForRowAtIndexPath({0, row}).center(), nullptr);
  }
  // Checks the whole closed state together, so that a close which resets only part of it fails.
  void expectClosed() {
    EXPECT_FALSE(list->customEditing());
    EXPECT_FALSE(list->customEditingAnimationInProgress());
    EXPECT_EQ(list->cellDisplayingMenuOptions(), nullptr);
    EXPECT_TRUE(list->tableView()->isScrollEnabled());
    // Two states count as closed: no overlay has been made yet, or one is kept but taken out of
    // the table.
    EXPECT_TRUE(!list->overlayView() || !list->overlayView()->superview());
  }

  std::shared_ptr<Conversations> list = std::make_shared<Conversations>();
};

TEST_F(SwipeMenu, ALeftwardDragOpensOneMenuAndATapElsewhereOnlyClosesIt) {
  expectClosed();
  open(1);
  auto table = list->tableView();
  EXPECT_TRUE(list->customEditing());
  EXPECT_EQ(list->cellDisplayingMenuOptions(), cell(1));
  EXPECT_FALSE(table->isScrollEnabled());
  ASSERT_TRUE(list->overlayView());
  // Last among the subviews means on top, which is how the overlay meets touches before any row
  // does.
  EXPECT_EQ(table->subviews().back(), list->overlayView());
  // A scrolling view's bounds start at its content offset, so matching them covers the visible
  // part of the table.
  EXPECT_EQ(list->overlayView()->frame(), table->bounds());
  EXPECT_EQ(cell(1)->contentX(), -TestContextMenuCell::kMenuWidth);
  // Rows are 44 high here, so row 1 starts at 1 × 44.
  EXPECT_EQ(list->getFrameOfEditingCell(), (ui::Rect{0, 44, 375, 44}));

  // A second row cannot start a drag: the overlay takes the touch and
  // closes the open menu.
  ASSERT_TRUE(world.driver.pan(Query::id("Row[4].content"), {-120, 0}));
  EXPECT_TRUE(world.driver.settle());
  // The whole gesture is used up by closing row 1; row 4 does not open even though the drag was
  // long enough to open a menu.
  EXPECT_FALSE(cell(4)->menuOpen());
  EXPECT_EQ(cell(4)->contentX(), 0);
  EXPECT_FALSE(cell(1)->menuOpen());
  expectClosed();

  // A tap on another row closes the menu and selects nothing.
  open(2);
  // The hit test shows why the tap selects nothing: the overlay, not row 6, receives it.
  EXPECT_EQ(world.driver.hitTestScreen(rowPoint(6)), list->overlayView());
  ASSERT_TRUE(world.driver.tapAt(rowPoint(6)));
  EXPECT_TRUE(world.driver.settle());
  EXPECT_TRUE(list->selected.empty());
  EXPECT_FALSE(cell(2)->menuOpen());
  expectClosed();
  // The same overlay serves the next time.
  auto overlay = list->overlayView();
  open(5);
  // Comparing pointers shows that the overlay is put back for the next menu instead of being built
  // again.
  EXPECT_EQ(list->overlayView(), overlay);
}

TEST_F(SwipeMenu, TheTableScrollsOnlyWhileNoMenuIsOpen) {
  open(1);
  auto table = list->tableView();
  ASSERT_TRUE(world.driver.drag(Query::id("Row[8].content"), {0, -200}));
  EXPECT_TRUE(world.driver.settle());
  // The drag's only effect was to close the menu; the table did not move under it.
  EXPECT_EQ(table->contentOffset().y, 0);
  expectClosed();
  // The identical drag is repeated, so the open menu is the only difference between the two
  // results.
  ASSERT_TRUE(world.driver.drag(Query::id("Row[8].content"), {0, -200}));
  EXPECT_TRUE(world.driver.settle());
  // The limit is well below the 200 points dragged, so the check does not depend on the exact
  // distance scrolled.
  EXPECT_GT(table->contentOffset().y, 100);
  EXPECT_TRUE(list->selected.empty());
}

TEST_F(SwipeMenu, TheOpenCellsButtonsTakeTheirTaps) {
  open(2);
  ASSERT_TRUE(world.driver.tap(Query::id("Row[2].more")));
  EXPECT_EQ(list->mores, 1);
  // More leaves the menu open, which also lets the Delete button be tapped next without another
  // swipe.
  EXPECT_TRUE(list->customEditing());
  // Delete: the cell goes behind its siblings and editing ends.
  ASSERT_TRUE(world.driver.tap(Query::id("Row[2].delete")));
  EXPECT_EQ(list->deletes, 1);
  // The first subview is the one drawn lowest, so the deleted row's cell now lies under its
  // neighbours.
  EXPECT_EQ(list->tableView()->subviews().front(), cell(2));
  expectClosed();
  EXPECT_TRUE(list->selected.empty());
}

TEST_F(SwipeMenu, SelectingTheOpenRowClosesItWithoutHighlight) {
  open(1);
  auto touch = world.driver.press(rowPoint(1));
  // Checked with the finger still down, since a highlight would be gone after the release.
  EXPECT_FALSE(cell(1)->isHighlighted());
  world.driver.release(touch);
  EXPECT_TRUE(world.driver.settle());
  EXPECT_TRUE(list->selected.empty());
  EXPECT_FALSE(cell(1)->isSelected());
  EXPECT_FALSE(cell(1)->menuOpen());
  expectClosed();
  // Closed, the row selects as usual.
  ASSERT_TRUE(world.driver.selectRow(Query::kind<ui::TableView>(), 0, 1));
  // A single entry also confirms that the earlier tap on the open row was not recorded late.
  EXPECT_EQ(list->selected, std::vector<long>{1});
}

TEST_F(SwipeMenu, OtherRowsWithoutRecognisersAreInertOnlyWhenAsked) {
  // Both settings run on the same list, so the second pass also shows that rows disabled by the
  // first do not stay disabled.
  for (bool inert : {true, false}) {
    SCOPED_TRACE(inert);
    // Set before the menu opens, because opening is when the other rows are made inert.
    list->shouldDisableUserInteractionWhileEditing = inert;
    open(1);
    auto table = list->tableView();
    int without = 0, with = 0;
    for (const auto& sub : table->subviews()) {
      // The overlay and the open cell are left out, as both must keep taking touches whatever the
      // setting.
      if (sub == list->overlayView() || sub == list->cellDisplayingMenuOptions()) continue;
      const bool plain = sub->gestureRecognizers().empty();
      (plain ? without : with) += 1;
      // A row is disabled only when the setting is on and it has no recogniser. With the setting
      // off, even the plain row stays enabled.
      EXPECT_EQ(sub->isUserInteractionEnabled(), !(inert && plain)) << platform::testing::Driver::describe(*sub);
    }
    // Without these two counts the loop could pass while having met only one kind of row.
    EXPECT_GT(without, 0);
    EXPECT_GT(with, 0);
    EXPECT_TRUE(list->cellDisplayingMenuOptions()->isUserInteractionEnabled());
    list->hideMenuOptionsAnimated(true);
    EXPECT_TRUE(world.driver.settle());
    expectClosed();
    // Closing must give every subview its interaction back, or a row would stay dead after the
    // menu is gone.
    for (const auto& sub : table->subviews()) EXPECT_TRUE(sub->isUserInteractionEnabled());
  }
}

TEST_F(SwipeMenu, WithoutAnOpenMenuThereIsNothingToCloseOrFrame) {
  // With no cell in editing there is no row to measure, so callers get an empty rectangle.
  EXPECT_EQ(list->getFrameOfEditingCell(), ui::Rect{});
  list->hideMenuOptionsAnimated(true);
  list->hideMenuOptionsAnimated(false);
  EXPECT_TRUE(world.driver.settle());
  expectClosed();
  // The overlay is made when a menu first opens, so hiding with nothing open must not create one.
  EXPECT_EQ(list->overlayView(), nullptr);
  // A short leftward drag opens nothing and leaves editing off.
  ASSERT_TRUE(world.driver.drag(Query::id("Row[1].content"), {-40, 0}));
  EXPECT_TRUE(world.driver.settle());
  // The same gesture with 120 points opens a menu in the other tests; 40 is too short.
  EXPECT_FALSE(cell(1)->menuOpen());
  expectClosed();
}

}  // namespace
}  // namespace orv::app::test
