// Tables beyond plain rows: the section index, the delete and insert
// controls of editing, floating headers and animated row updates.
#include <map>

#include "platform/ui/table_view.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

using platform::testing::Query;

// Sections of rows named by their first content; index titles map to
// sections through `indexTarget`.
struct Sections : TableViewDataSource, TableViewDelegate {
  std::vector<long> counts{20, 20, 20, 20, 20};
  std::vector<std::string> titles;
  std::map<long, long> indexTarget;  // title index -> section (default: the same)
  std::set<IndexPath> notEditable, inserting;
  bool headers = true;
  CallLog log;

  long numberOfSectionsInTableView(TableView&) override { return static_cast<long>(counts.size()); }
  long numberOfRowsInSection(TableView&, long s) override { return counts[s]; }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
    auto cell = t.dequeueReusableCellWithIdentifier("Row");
    if (!cell) cell = make<TableViewCell>(TableViewCellStyle::kDefault, "Row");
    cell->textLabel()->setText(std::to_string(ip.section) + "." + std::to_string(ip.row));
    cell->accessoryType = TableViewCellAccessory::kDisclosureIndicator;
    return cell;
  }
  std::optional<std::string> titleForHeaderInSection(TableView&, long s) override {
    if (!headers) return std::nullopt;
    return "Section " + std::to_string(s);
  }
  std::vector<std::string> sectionIndexTitlesForTableView(TableView&) override { return titles; }
  long sectionForSectionIndexTitle(TableView&, const std::string& title, long index) override {
    log.add("index " + title);
    auto it = indexTarget.find(index);
    return it == indexTarget.end() ? index : it->second;
  }
  bool canEditRowAtIndexPath(TableView&, IndexPath ip) override { return !notEditable.count(ip); }
  TableViewCellEditingStyle editingStyleForRowAtIndexPath(TableView&, IndexPath ip) override {
    return inserting.count(ip) ? TableViewCellEditingStyle::kInsert : TableViewCellEditingStyle::kDelete;
  }
  std::string titleForDeleteConfirmationButtonForRowAtIndexPath(TableView&, IndexPath) override { return "Remove"; }
  void commitEditingStyle(TableView& t, TableViewCellEditingStyle style, IndexPath ip) override {
    log.add(std::string(style == TableViewCellEditingStyle::kDelete ? "delete " : "insert ") +
            std::to_string(ip.section) + "." + std::to_string(ip.row));
    if (style == TableViewCellEditingStyle::kDelete) {
      --counts[ip.section];
      t.deleteRowsAtIndexPaths({ip}, TableViewRowAnimation::kFade);
    }
  }
  void didSelectRowAtIndexPath(TableView&, IndexPath ip) override {
    log.add("didSelect " + std::to_string(ip.section) + "." + std::to_string(ip.row));
  }
};

class TableExtras : public UiTest {
 protected:
  void SetUp() override { build(); }
  void build(TableViewStyle style = TableViewStyle::kPlain) {
    if (window) window->setHidden(true);
    window = make<Window>(Rect(0, 0, 375, 667));
    table = make<TableView>(Rect(0, 0, 375, 667), style);
    table->setIdentifier("List.table");
    table->setDataSource(rows);
    table->setDelegate(rows);
    window->addSubview(table);
    window->makeKeyAndVisible();
    driver.advance(0);
  }
  void TearDown() override { window->setHidden(true); }
  // The screen point of a rectangle's centre in a view.
  Point centre(const View& v, const Rect& r) const {
    const Rect s = v.convertRectTo(r, nullptr);
    return {s.midX(), s.midY()};
  }
  Point titleCentre(long i) const {
    auto index = table->sectionIndexView();
    return centre(*index, index->rectForTitleAtIndex(i));
  }
  ::testing::AssertionResult tapIn(const std::shared_ptr<View>& root, const std::string& id) {
    return driver.tap(Query::id(id).within(root));
  }

  std::shared_ptr<Sections> rows = std::make_shared<Sections>();
  std::shared_ptr<Window> window;
  std::shared_ptr<TableView> table;
};

// Section index.

TEST_F(TableExtras, IndexTitlesScrollToTheSectionsTheDataSourceNames) {
  EXPECT_EQ(table->sectionIndexView(), nullptr) << "no titles, no strip";
  rows->titles = {"A", "B", "C", "D", "E", "#"};
  rows->counts.back() = 5;  // the last section is short: 3,850 points in all
  rows->indexTarget = {{3, 1}, {5, -1}};
  table->reloadData();
  driver.advance(0);
  auto index = table->sectionIndexView();
  ASSERT_TRUE(index);
  EXPECT_EQ(index->frame(), Rect(375 - kSectionIndexWidth, 0, kSectionIndexWidth, 667));
  // Six 14-point slots centred in the strip.
  EXPECT_EQ(index->rectForTitleAtIndex(0), Rect(0, (667 - 6 * 14) / 2.0, kSectionIndexWidth, 14));
  EXPECT_EQ(driver.hitTestScreen(titleCentre(2)), index);
  // Cells keep the strip's width free at their right.
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->contentView()->frame().maxX(),
            375 - kSectionIndexWidth - kAccessoryWidth);

  struct Case {
    long title;
    double offset;  // the table's offset after the tap
  } cases[] = {
      {2, 2 * (22 + 20 * 44)},  // "C": section 2's top
      {3, 22 + 20 * 44},        // "D": the data source names section 1
      {5, 22 + 20 * 44},        // "#": none, the table stays
      {4, 3850 - 667},          // "E": the last section, held at the end
      {0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(driver.tapAt(titleCentre(c.title)));
    EXPECT_EQ(table->contentOffset().y, c.offset);
    // The strip stays at the right edge of what shows.
    EXPECT_EQ(index->frame().minY(), c.offset);
  }
  EXPECT_EQ(rows->log.joined(), "index C, index D, index #, index E, index A");
  EXPECT_EQ(rows->log.calls.size(), 5u) << "a tap on the index selects no row";
}

TEST_F(TableExtras, AMoveAlongTheIndexStepsThroughTheSectionsWithoutDraggingTheTable) {
  rows->titles = {"A", "B", "C", "D", "E"};
  rows->counts.back() = 5;
  table->reloadData();
  driver.advance(0);
  auto touch = driver.press(titleCentre(0));
  for (long i = 1; i <= 3; ++i) driver.move(touch, titleCentre(i));
  EXPECT_EQ(table->contentOffset().y, 3 * 902);
  // Past the last title: the last section.
  driver.move(touch, {titleCentre(4).x, 660});
  driver.release(touch);
  driver.settle();
  EXPECT_EQ(table->contentOffset().y, 3850 - 667);
  EXPECT_EQ(rows->log.joined(), "index A, index B, index C, index D, index E");
  EXPECT_FALSE(table->isDragging());
}

// Editing controls.

TEST_F(TableExtras, TheDeleteControlRevealsTheDeleteButtonWhichCommits) {
  rows->counts = {4};
  rows->notEditable = {{0, 1}};
  rows->inserting = {{0, 3}};
  table->allowsSelectionDuringEditing = true;
  table->reloadData();
  table->setEditing(true, false);
  driver.advance(0);
  auto cell = [&](long r) { return table->cellForRowAtIndexPath({0, r}); };
  // Rows that can be edited show their control and move right; the other
  // keeps its place and has none.
  ASSERT_TRUE(cell(0)->editingControl());
  EXPECT_EQ(cell(0)->editingControl()->editingStyle(), TableViewCellEditingStyle::kDelete);
  EXPECT_EQ(cell(0)->editingControl()->frame(), Rect(0, 0, kEditingIndent, 44));
  EXPECT_EQ(cell(1)->editingControl(), nullptr);
  EXPECT_EQ(cell(1)->contentView()->frame().origin.x, 0);
  EXPECT_EQ(cell(3)->editingControl()->editingStyle(), TableViewCellEditingStyle::kInsert);

  // The circle shows the Delete button (the delegate's title) at the right
  // in place of the accessory; the data source hears nothing yet.
  ASSERT_TRUE(tapIn(cell(0), "TableViewCell.editingControl"));
  auto button = cell(0)->deleteConfirmationButton();
  ASSERT_TRUE(button);
  EXPECT_EQ(button->currentTitle(), "Remove");
  EXPECT_EQ(button->frame().maxX(), 375);
  EXPECT_GE(button->frame().width(), kDeleteConfirmationMinWidth);
  EXPECT_EQ(cell(0)->contentView()->frame().maxX(), button->frame().minX());
  EXPECT_TRUE(cell(0)->editingControl()->rotated);
  EXPECT_EQ(rows->log.joined(), "");
  // Another row's circle moves the button there.
  ASSERT_TRUE(tapIn(cell(2), "TableViewCell.editingControl"));
  EXPECT_FALSE(cell(0)->showingDeleteConfirmation());
  EXPECT_FALSE(cell(0)->editingControl()->rotated);
  EXPECT_TRUE(cell(2)->showingDeleteConfirmation());
  // A tap elsewhere on the table only hides it: nothing is selected.
  ASSERT_TRUE(driver.tapAt(centre(*cell(1), cell(1)->bounds())));
  EXPECT_FALSE(cell(2)->showingDeleteConfirmation());
  EXPECT_EQ(rows->log.joined(), "");
  EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
  // The insert circle commits at once.
  ASSERT_TRUE(tapIn(cell(3), "TableViewCell.editingControl"));
  EXPECT_EQ(rows->log.joined(), "insert 0.3");
  // The Delete button commits; the data source's update removes the row.
  ASSERT_TRUE(tapIn(cell(2), "TableViewCell.editingControl"));
  ASSERT_TRUE(tapIn(cell(2), "TableViewCell.deleteButton"));
  EXPECT_EQ(rows->log.joined(), "insert 0.3, delete 0.2");
  EXPECT_TRUE(driver.settle());
  EXPECT_EQ(table->numberOfRowsInSection(0), 3);
  for (const auto& c : table->visibleCells()) EXPECT_FALSE(c->showingDeleteConfirmation());

  // Leaving editing takes the controls and a shown button away.
  ASSERT_TRUE(tapIn(cell(0), "TableViewCell.editingControl"));
  table->setEditing(false, false);
  driver.advance(0);
  EXPECT_FALSE(cell(0)->showingDeleteConfirmation());
  EXPECT_EQ(cell(0)->editingControl(), nullptr);
  EXPECT_EQ(cell(0)->contentView()->frame().origin.x, 0);
}

// Floating headers.

TEST_F(TableExtras, APlainTablesHeaderStaysAtTheTopUntilItsSectionEnds) {
  // Sections of 22 + 20 × 44 = 902 points.
  struct Case {
    double offset;
    double header0;  // < 0: not shown
    double header1;
  } cases[] = {
      {0, 0, -1},        // in place
      {100, 100, -1},    // pinned at the top
      {300, 300, 902},   // section 1's in place below
      {890, 880, 902},   // pushed up by its section's end
      {902, -1, 902},    // section 0 has left, section 1's at its place
      {1000, -1, 1000},  // and pinned in turn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    table->setContentOffset({0, c.offset});
    driver.advance(0);
    for (long s : {0, 1}) {
      const double want = s == 0 ? c.header0 : c.header1;
      auto h = table->headerViewForSection(s);
      if (want < 0) {
        EXPECT_EQ(h, nullptr) << s;
      } else {
        ASSERT_TRUE(h) << s;
        EXPECT_EQ(h->frame().minY(), want) << s;
      }
    }
    // Rows keep their places under it.
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}).minY(), 902 + 22);
  }
  // A tap on the pinned header selects nothing under it; a row below it is
  // selected as usual.
  table->setContentOffset({0, 100});
  driver.advance(0);
  ASSERT_TRUE(driver.tapAt({100, 11}));
  ASSERT_TRUE(driver.tapAt({100, 60}));
  EXPECT_EQ(rows->log.joined(), "didSelect 0.3");  // 100 + 60 - 22 = 138: row 3

  // A grouped table's headers scroll with their sections.
  build(TableViewStyle::kGrouped);
  table->setContentOffset({0, 100});
  driver.advance(0);
  ASSERT_TRUE(table->headerViewForSection(0));
  EXPECT_EQ(table->headerViewForSection(0)->frame().minY(), 0);
}

// Row animations.

// Frames of the visible cells and section views by path, and their alphas.
struct TableLayout {
  std::map<IndexPath, Rect> cells;
  std::map<long, Rect> headers;
  std::size_t subviews = 0;
  bool operator==(const TableLayout&) const = default;
};

TableLayout layoutOf(TableView& t) {
  TableLayout out;
  for (const auto& ip : t.indexPathsForVisibleRows()) {
    auto c = t.cellForRowAtIndexPath(ip);
    out.cells[ip] = c->frame();
    EXPECT_EQ(c->alpha(), 1);
  }
  for (long s = 0; s < t.numberOfSections(); ++s) {
    if (auto h = t.headerViewForSection(s)) out.headers[s] = h->frame();
  }
  out.subviews = t.subviews().size();
  return out;
}

TEST_F(TableExtras, AnimatedUpdatesMoveInFramesAndEndAsWithoutAnimation) {
  using K = TableViewRowAnimation;
  enum class Op { kDeleteRow, kInsertRow, kDeleteSection, kReloadRow };
  struct Case {
    const char* name;
    Op op;
    K kind;
    // Halfway: the leaving cell's (or the entering one's) x and alpha
    // relative to its resting place.
    int xSign;
    bool faded;
  } cases[] = {
      {"delete fade", Op::kDeleteRow, K::kFade, 0, true},
      {"delete left", Op::kDeleteRow, K::kLeft, -1, false},
      {"delete right", Op::kDeleteRow, K::kRight, 1, false},
      {"delete automatic", Op::kDeleteRow, K::kAutomatic, 0, true},
      {"insert fade", Op::kInsertRow, K::kFade, 0, true},
      {"insert right", Op::kInsertRow, K::kRight, 1, false},
      {"delete section top", Op::kDeleteSection, K::kTop, 0, true},
      {"reload fade", Op::kReloadRow, K::kFade, 0, true},
  };
  auto apply = [&](Op op, K kind) {
    switch (op) {
      case Op::kDeleteRow:
        rows->counts = {4, 3};
        table->deleteRowsAtIndexPaths({{0, 1}}, kind);
        break;
      case Op::kInsertRow:
        rows->counts = {6, 3};
        table->insertRowsAtIndexPaths({{0, 1}}, kind);
        break;
      case Op::kDeleteSection:
        rows->counts = {3};
        table->deleteSections({0}, kind);
        break;
      case Op::kReloadRow:
        table->reloadRowsAtIndexPaths({{0, 1}}, kind);
        break;
    }
  };
  auto reset = [&] {
    rows->counts = {5, 3};
    table->reloadData();
    driver.advance(0);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The layout the same update gives without animation.
    reset();
    apply(c.op, K::kNone);
    EXPECT_FALSE(table->isAnimatingRows());
    driver.advance(0);
    const TableLayout expected = layoutOf(*table);

    reset();
    auto old1 = table->cellForRowAtIndexPath({0, 1});
    const double lastY = table->rectForRowAtIndexPath({1, 2}).minY();
    apply(c.op, c.kind);
    EXPECT_TRUE(table->isAnimatingRows());
    driver.advance(0);
    // The last row moves through several frames, one each 1/60 s.
    std::set<double> ys;
    auto last = table->cellForRowAtIndexPath({c.op == Op::kDeleteSection ? 0 : 1, 2});
    ASSERT_TRUE(last);
    for (int i = 0; i < 9; ++i) {
      ys.insert(last->frame().minY());
      driver.advance(1.0 / 60);
    }
    if (c.op != Op::kReloadRow) {
      EXPECT_GE(ys.size(), 8u);
      EXPECT_TRUE(ys.count(lastY)) << "it starts where it was";
    } else {
      EXPECT_EQ(ys.size(), 1u) << "a reload moves no other row";
    }
    // Halfway (9 of 18 frames): the cell that leaves or enters.
    std::shared_ptr<TableViewCell> moving;
    Rect rest;
    if (c.op == Op::kInsertRow) {
      moving = table->cellForRowAtIndexPath({0, 1});
      rest = table->rectForRowAtIndexPath({0, 1});
    } else {
      moving = old1;
      rest = Rect(0, 22 + 44, 375, 44);
      EXPECT_EQ(old1->superview(), table.get()) << "the leaving cell still shows";
      EXPECT_EQ(table->indexPathForCell(old1.get()), std::nullopt);
    }
    ASSERT_TRUE(moving);
    const double dx = moving->frame().minX() - rest.minX();
    if (c.xSign == 0) {
      EXPECT_EQ(dx, 0);
    } else {
      EXPECT_GT(dx * c.xSign, 100);
    }
    if (c.faded) {
      EXPECT_GT(moving->alpha(), 0.05);
      EXPECT_LT(moving->alpha(), 0.95);
    } else {
      EXPECT_EQ(moving->alpha(), 1);
    }
    // The end: what the update gives without animation, the leaving cell
    // gone back to its queue.
    EXPECT_TRUE(driver.settle());
    EXPECT_FALSE(table->isAnimatingRows());
    EXPECT_EQ(layoutOf(*table), expected);
    if (c.op != Op::kInsertRow) {
      EXPECT_NE(old1->superview(), table.get());
    }
  }
}

TEST_F(TableExtras, AnUpdateDuringAnAnimationEndsItFirst) {
  rows->counts = {5, 3};
  table->reloadData();
  driver.advance(0);
  auto gone = table->cellForRowAtIndexPath({0, 0});
  rows->counts = {4, 3};
  table->deleteRowsAtIndexPaths({{0, 0}}, TableViewRowAnimation::kFade);
  driver.advance(0.1);
  rows->counts = {3, 3};
  table->deleteRowsAtIndexPaths({{0, 0}}, TableViewRowAnimation::kNone);
  EXPECT_NE(gone->superview(), table.get());
  EXPECT_EQ(gone->alpha(), 1);
  EXPECT_FALSE(table->isAnimatingRows());
  driver.advance(0);
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->frame(), Rect(0, 22, 375, 44));
  EXPECT_EQ(table->cellForRowAtIndexPath({1, 0})->frame(), Rect(0, 22 + 3 * 44 + 22, 375, 44));
}

}  // namespace
}  // namespace orv::platform::ui::test
