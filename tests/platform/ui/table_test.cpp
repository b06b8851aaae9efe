// Tables: cells only for visible rows and their reuse, updates and their
// counts, selection and editing, grouped geometry.
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_controller.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

using platform::testing::Query;

// Rows per section; cells made only when the queue has none.
struct Rows : TableViewDataSource, TableViewDelegate {
  // One entry per section, holding that section's row count. The default is a single section of
  // 10,000 rows, which at 44 points a row gives the 440,000 points of content the first test
  // expects.
  std::vector<long> counts{10000};
  int created = 0;
  int reused = 0;
  double header = -1, footer = -1;  // < 0: the table's defaults
  CallLog log;

  long numberOfSectionsInTableView(TableView&) override { return static_cast<long>(counts.size()); }
  long numberOfRowsInSection(TableView&, long s) override { return counts[s]; }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
    auto cell = t.dequeueReusableCellWithIdentifier("Row");
    if (cell) {
      ++reused;
    } else {
      ++created;
      cell = make<TableViewCell>(TableViewCellStyle::kSubtitle, "Row");
    }
    cell->textLabel()->setText("Row " + std::to_string(ip.section) + "." + std::to_string(ip.row));
    return cell;
  }
  double heightForHeaderInSection(TableView& t, long s) override {
    // The qualified call reaches the base's own answer; an unqualified call would dispatch back to
    // this override and recurse without end.
    return header < 0 ? TableViewDelegate::heightForHeaderInSection(t, s) : header;
  }
  double heightForFooterInSection(TableView& t, long s) override {
    return footer < 0 ? TableViewDelegate::heightForFooterInSection(t, s) : footer;
  }
  std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, IndexPath ip) override {
    log.add("willSelect " + std::to_string(ip.row));
    // Returning the path unchanged lets the selection go ahead on the row that was asked for.
    return ip;
  }
  void didSelectRowAtIndexPath(TableView&, IndexPath ip) override { log.add("didSelect " + std::to_string(ip.row)); }
  void didDeselectRowAtIndexPath(TableView&, IndexPath ip) override {
    log.add("didDeselect " + std::to_string(ip.row));
  }
};

class Tables : public UiTest {
 protected:
  void SetUp() override { build(TableViewStyle::kPlain); }
  void build(TableViewStyle style) {
    // A test may build again with another style, so the window from SetUp is hidden before it is
    // replaced. On the first call there is none yet.
    if (window) window->setHidden(true);
    window = make<Window>(Rect(0, 0, 375, 667));
    table = make<TableView>(Rect(0, 0, 375, 667), style);
    table->setIdentifier("List.table");
    table->setDataSource(rows);
    table->setDelegate(rows);
    window->addSubview(table);
    window->makeKeyAndVisible();
    // Cells are asked for only in the layout pass, so without this turn a test would find no
    // cells. It adds no time to the virtual clock.
    driver.advance(0);
  }
  void TearDown() override { window->setHidden(true); }

  std::shared_ptr<Rows> rows = std::make_shared<Rows>();
  std::shared_ptr<Window> window;
  std::shared_ptr<TableView> table;
};

TEST_F(Tables, OnlyVisibleRowsHaveCellsAndScrolledAwayOnesAreReused) {
  // 667 / 44: rows 0 to 15 meet the bounds.
  EXPECT_EQ(rows->created, 16);
  EXPECT_EQ(table->visibleCells().size(), 16u);
  EXPECT_EQ(table->contentSize().height, 440000);
  auto first = table->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frame(), Rect(0, 0, 375, 44));
  EXPECT_EQ(first->textLabel()->text(), "Row 0.0");
  // Steps of 10 points are smaller than a row, so no row is skipped. At offset 40 the bounds run
  // from 40 to 707 and meet rows 0 (0 to 44) to 16 (704 to 748), which is the case of 17 rows.
  for (int y = 10; y <= 1000; y += 10) {
    table->setContentOffset({0, static_cast<double>(y)});
    driver.advance(0);
  }
  // Where 17 rows meet the bounds one more cell is made; every other row
  // reused a cell that left.
  EXPECT_EQ(rows->created, 17);
  // Rows 0 to 37 have come on screen, 38 in all. With 17 cells made, at least 21 requests were
  // served from the queue.
  EXPECT_GT(rows->reused, 20);
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
  // The first row's cell serves a row on screen now.
  ASSERT_TRUE(table->indexPathForCell(first.get()));
  EXPECT_GE(table->indexPathForCell(first.get())->row, 22);
  const auto visible = table->indexPathsForVisibleRows();
  ASSERT_FALSE(visible.empty());
  EXPECT_EQ(visible.front(), (IndexPath{0, 22}));  // 968 to 1012 meets 1000
  EXPECT_EQ(visible.back(), (IndexPath{0, 37}));   // 1628 to 1672 meets 1667
  // The point is in content coordinates, not relative to what shows: 1013 lies in row 23, which
  // spans 1012 to 1056.
  EXPECT_EQ(table->indexPathForRowAtPoint({10, 1013}), (IndexPath{0, 23}));
}

TEST_F(Tables, ReloadAsksForCellsAtTheLayoutPassOnly) {
  const auto before = table->cellRequests();
  table->reloadData();
  EXPECT_EQ(table->cellRequests(), before);
  // The old cells are detached by the reload itself, so until the next layout pass even a visible
  // row has no cell.
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
  driver.advance(0);
  EXPECT_EQ(table->cellRequests(), before + 16);
  EXPECT_EQ(rows->created, 16);  // the queued cells came back
}

// An update is accepted when the old counts, plus the inserts and minus the deletes, equal what
// the data source reports now. Inserting one row into {3, 2} needs {4, 2}; if the data still says
// {3, 2}, it is misuse.
TEST_F(Tables, UpdatesWhoseCountsDoNotAddUpAreMisuse) {
  struct Case {
    const char* name;
    std::vector<long> after;
    std::function<void(TableView&)> update;
    bool misuse;
  } cases[] = {
      {"insert counted", {4, 2}, [](TableView& t) { t.insertRowsAtIndexPaths({{0, 1}}); }, false},
      {"insert not in the data", {3, 2}, [](TableView& t) { t.insertRowsAtIndexPaths({{0, 1}}); }, true},
      {"delete and insert in one batch", {3, 3},
       [](TableView& t) {
         // The counts are judged for the batch as a whole. Section 0 goes 3 - 1 + 1 = 3 and
         // section 1 goes 2 + 1 = 3, whereas the delete alone would leave 2 rows in section 0
         // against the data's 3.
         t.beginUpdates();
         t.deleteRowsAtIndexPaths({{0, 0}});
         t.insertRowsAtIndexPaths({{0, 2}, {1, 0}});
         t.endUpdates();
       },
       false},
      {"a section deleted", {2}, [](TableView& t) { t.deleteSections({0}); }, false},
      {"a section inserted but not in the data", {2}, [](TableView& t) { t.insertSections({1}); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rows->counts = {3, 2};
    table->reloadData();
    // The table must know the counts {3, 2} before the data changes, as they are the base the
    // update is checked against.
    driver.advance(0);
    rows->counts = c.after;
    // The expectation is armed before the update runs; the check for unmet expectations after it
    // fails if the misuse was not reported.
    if (c.misuse) rt.expectMisuse("invalid table update");
    c.update(*table);
    EXPECT_EQ(rt.unmetMisuseExpectations(), 0u);
    driver.advance(0);
    // After a misuse too, the table ends with the data source's section count, not the one its own
    // sums would give.
    EXPECT_EQ(table->numberOfSections(), static_cast<long>(c.after.size()));
  }
}

TEST_F(Tables, TouchSelectsAndEditingCollectsSeveralRows) {
  ASSERT_TRUE(driver.selectRow(Query::id("List.table"), 0, 2));
  ASSERT_TRUE(driver.selectRow(Query::id("List.table"), 0, 5));
  // With single selection the new row is asked about first, then the old one is deselected, and
  // only then is the new one announced.
  EXPECT_EQ(rows->log.joined(), "willSelect 2, didSelect 2, willSelect 5, didDeselect 2, didSelect 5");
  EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 5}));
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 5})->isSelected());
  EXPECT_FALSE(table->cellForRowAtIndexPath({0, 2})->isSelected());

  table->allowsMultipleSelectionDuringEditing = true;
  table->setEditing(true, false);
  driver.advance(0);
  // Entering editing drops the selection made before it, so the rows collected below start from
  // none.
  EXPECT_EQ(table->indexPathsForSelectedRows().size(), 0u);
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isEditing());
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->contentView()->frame().origin.x, kEditingIndent);
  rows->log.calls.clear();
  // Row 1 comes twice, and its second touch takes it out again: that logs didDeselect with no
  // willSelect. Row 40 starts at 1,760 points, below the screen, so the driver has to scroll to
  // it.
  for (long r : {1, 3, 1, 40}) ASSERT_TRUE(driver.selectRow(Query::id("List.table"), 0, r));
  EXPECT_EQ(rows->log.joined(), "willSelect 1, didSelect 1, willSelect 3, didSelect 3, didDeselect 1, willSelect 40, "
                                "didSelect 40");
  EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 3}, {0, 40}}));
  // Row 40 is on screen now; row 3 scrolled away keeps its selection.
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 3}), nullptr);
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 40})->isSelected());
}

TEST_F(Tables, GroupedHeadersAndFootersShiftTheRows) {
  rows->counts = {3, 2};
  rows->header = 30;
  rows->footer = 20;
  // SetUp has already built a plain table, so the grouped one replaces it after the counts and
  // heights are set.
  build(TableViewStyle::kGrouped);
  auto header = make<View>(Rect(0, 0, 10, 50));
  table->setTableHeaderView(header);
  driver.advance(0);
  // Table header 50, then section 0: header 30, 3 × 44, footer 20.
  EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}), Rect(0, 80, 375, 44));
  // Section 0 takes 30 + 132 + 20 = 182 points, so section 1 starts at 232 and its first row at
  // 262.
  EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}), Rect(0, 50 + 182 + 30, 375, 44));
  EXPECT_EQ(table->cellForRowAtIndexPath({1, 1})->frame(), Rect(0, 306, 375, 44));
  EXPECT_EQ(table->rectForFooterInSection(1), Rect(0, 350, 375, 20));
  EXPECT_EQ(table->headerViewForSection(1)->frame(), Rect(0, 232, 375, 30));
  EXPECT_EQ(table->contentSize().height, 370);
  // The table stretches its header to its own width and keeps the header's height of 50.
  EXPECT_EQ(header->frame(), Rect(0, 0, 375, 50));
  // Without a delegate figure: default heights 44 for rows, and no header
  // without a title.
  rows->header = rows->footer = -1;
  // The rectangles are right straight after the reload, with no layout pass, because they come
  // from counts and heights and not from cells.
  table->reloadData();
  EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}), Rect(0, 50 + 132, 375, 44));
}

TEST_F(Tables, ControllerIsTheTablesSourceAndClearsTheSelectionOnAppearing) {
  struct List : TableViewController {
    long numberOfRowsInSection(TableView&, long) override { return 3; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath) override {
      // Given an index path, the table makes a cell of the registered class when the queue is
      // empty, so the result is used without a null check. The overload without a path can return
      // null.
      auto cell = t.dequeueReusableCellWithIdentifier("Cell", {});
      cell->textLabel()->setText("item");
      return cell;
    }
    void viewDidLoad() override { tableView()->registerClass<TableViewCell>("Cell"); }
  };
  auto list = std::make_shared<List>();
  auto w = make<Window>(Rect(0, 0, 375, 667));
  w->setRootViewController(list);
  w->makeKeyAndVisible();
  driver.advance(0);
  ASSERT_EQ(list->tableView()->visibleCells().size(), 3u);
  // The row is selected while the window is hidden, so that showing it again is an appearance that
  // finds a selection to clear.
  w->setHidden(true);
  list->tableView()->selectRowAtIndexPath(IndexPath{0, 1}, false, TableViewScrollPosition::kNone);
  EXPECT_EQ(list->tableView()->indexPathForSelectedRow(), (IndexPath{0, 1}));
  w->makeKeyAndVisible();
  driver.advance(0);
  EXPECT_EQ(list->tableView()->indexPathForSelectedRow(), std::nullopt);
  rt.expectMisuse("no cell class registered");
  EXPECT_EQ(list->tableView()->dequeueReusableCellWithIdentifier("Other", IndexPath{}), nullptr);
  // This window is local to the test, and TearDown hides only the fixture's.
  w->setHidden(true);
}

}  // namespace
}  // namespace orv::platform::ui::test
