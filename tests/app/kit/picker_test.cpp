// The picker with its magnifier: the row arithmetic as tables, then the
// widget through the driver (its fixed height, the report at reload,
// snapping after a drag, tap steps, label reuse and the row inset) and its
// look.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/picker_geometry.h"
#include "app/kit/picker_view.h"
#include "platform/ui/window.h"
#include "support/kit_fixture.h"
#include "support/log_tail.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;

TEST(PickerGeometry, RowsOffsetsAndTaps) {
  // Rows are 40 high and the nearest one wins, with a half rounded up: 19 is still row 0, 20 is
  // already row 1, and 61 (1.525 rows) is row 2.
  const std::pair<double, int> rows[] = {{0, 0}, {19, 0}, {20, 1}, {61, 2}, {79.9, 2}, {80, 2}, {120, 3}};
  for (const auto& [offset, row] : rows) EXPECT_EQ(picker::rowForOffset(offset), row) << offset;

  struct Range {
    double top;
    int count;
    int first, last;
  };
  // The ranges fit labels at y = 80 + 40 × row, the 80 putting row 0 in the band at offset 0. For
  // 400 to 600 that gives row 8 at 400 up to row 13, which starts exactly at 600 and still counts.
  // With 3 items the last row is held at 2, below the first, and that is how an empty range looks.
  for (const auto& c : {Range{0, 3, 0, 2}, Range{0, 30, 0, 3}, Range{400, 3, 8, 2}, Range{400, 30, 8, 13}}) {
    SCOPED_TRACE(std::to_string(c.top) + " " + std::to_string(c.count));
    const auto r = picker::visibleRows(c.top, c.top + picker::kPickerHeight, c.count);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.last, c.last);
    EXPECT_EQ(r.empty(), c.last < c.first);
  }

  // Five bands of 40 from the top, counted from the middle one: y 39 is band 0 and gives −2, y 100
  // is band 2 and gives 0, y 199 is band 4 and gives 2.
  const std::pair<double, int> taps[] = {{0, -2}, {39, -2}, {40, -1}, {100, 0}, {199, 2}};
  for (const auto& [y, steps] : taps) EXPECT_EQ(picker::stepsForTap(y), steps) << y;

  // Only a step of two has a second try, one row in the same direction. A step of one that fails
  // has nothing shorter left.
  EXPECT_EQ(picker::retriedStep(-2), -1);
  EXPECT_EQ(picker::retriedStep(2), 1);
  for (int s : {-1, 0, 1, 3}) EXPECT_EQ(picker::retriedStep(s), std::nullopt) << s;

  struct Step {
    int current, steps, count;
    std::optional<int> target;
  };
  // From row 3 of 5 two down would be row 5, which is not there, so one down gives 4. From row 4
  // both fail and there is no target. Steps of three are refused even where the row exists, as
  // from row 1 of 9 to row 4. An empty list has no target at all.
  for (const auto& c : {Step{1, -2, 5, 0}, Step{0, -2, 5, std::nullopt}, Step{0, -1, 5, std::nullopt},
                        Step{3, 2, 5, 4}, Step{4, 2, 5, std::nullopt}, Step{3, 2, 6, 5}, Step{2, 2, 4, 3}, Step{2, 0, 5, 2},
                        Step{1, 3, 9, std::nullopt}, Step{4, -3, 9, std::nullopt}, Step{0, 1, 0, std::nullopt}}) {
    SCOPED_TRACE(std::to_string(c.current) + " " + std::to_string(c.steps) + " " + std::to_string(c.count));
    EXPECT_EQ(picker::stepTarget(c.current, c.steps, c.count), c.target);
  }
}

class Picker : public KitWindowTest {
 protected:
  using KitWindowTest::KitWindowTest;
  // A picker at y 100 of the root view with the items, reloaded.
  std::shared_ptr<BasePickerView> show(std::vector<std::string> items, double height = 300) {
    auto picker = ui::make<BasePickerView>(ui::Rect{0, kTop, 375, height});
    picker->datas = std::move(items);
    // Set before reloadData, because the reload reports the first item during the call and that
    // report would otherwise be lost.
    picker->didWhenSelected = [this](int row, const std::string& item) { reports.emplace_back(row, item); };
    window->rootViewController()->view()->addSubview(picker);
    picker->reloadData();
    // Remembered for tapPicker, so taps go to the picker shown last even when an earlier one is
    // still in scope.
    shown = picker;
    return picker;
  }
  // A tap at y of the last picker shown (its own coordinates), in the
  // middle.
  void tapPicker(double y) { ASSERT_TRUE(world.driver.tapAt(shown->convertPointTo({187, y}, nullptr))); }
  // At rest this is 40 × the selected row; during a drag or a snap it can be any value between.
  double offset(const BasePickerView& p) const { return p.pickView()->contentView()->contentOffset().y; }

  static constexpr double kTop = 100;
  std::vector<std::pair<int, std::string>> reports;
  std::shared_ptr<BasePickerView> shown;
};

using Reports = std::vector<std::pair<int, std::string>>;

TEST_F(Picker, AnyFrameHeightGivesTwoHundredWithTheBandInTheMiddle) {
  // The height passed in is ignored, whether zero, smaller or larger than 200. The band is the
  // middle fifth, from 80 to 120.
  for (double h : {0.0, 40.0, 480.0}) {
    SCOPED_TRACE(h);
    auto picker = show({"a"}, h);
    EXPECT_EQ(picker->frame(), (ui::Rect{0, kTop, 375, 200}));
    EXPECT_EQ(picker->pickView()->frame(), (ui::Rect{0, 0, 375, 200}));
    EXPECT_EQ(picker->magnView()->frame(), (ui::Rect{0, 80, 375, 40}));
    EXPECT_EQ(picker->maskView()->frame(), (ui::Rect{0, 0, 375, 200}));
    EXPECT_TRUE(picker->clipsToBounds());
    // The magnifier and the mask lie over the rows. If they took touches, drags and taps would no
    // longer reach the rows below.
    EXPECT_FALSE(picker->magnView()->isUserInteractionEnabled());
    EXPECT_FALSE(picker->maskView()->isUserInteractionEnabled());
    EXPECT_EQ(picker->magnView()->viewToMagnify(), picker->pickView());
    // The centre of the picker, 375 / 2 and 200 / 2, so what is magnified is the selected row.
    EXPECT_EQ(picker->magnView()->touchPoint(), (ui::Point{187.5, 100}));
    picker->removeFromSuperview();
  }
}

TEST_F(Picker, ReloadReportsTheFirstItemAtOnceAndAnEmptyListNothing) {
  auto picker = show({"north", "east", "south"});
  EXPECT_EQ(reports, (Reports{{0, "north"}}));
  world.driver.advance(0.2);
  // This local set hides the fixture's member of the same name. tapPicker below still uses the
  // member.
  std::set<std::string> shown;
  for (const auto& l : picker->pickView()->visibleViews()) shown.insert(l->text());
  EXPECT_EQ(shown, (std::set<std::string>{"north", "east", "south"}));
  picker->removeFromSuperview();

  reports.clear();
  auto empty = show({});
  world.driver.advance(0.2);
  EXPECT_TRUE(empty->pickView()->visibleViews().empty());
  // One tap each above, on and below the band. Even the middle one, which stays on the current
  // row, must report nothing when there is no item.
  for (double y : {20.0, 100.0, 180.0}) tapPicker(y);
  EXPECT_TRUE(world.driver.settle());
  EXPECT_TRUE(reports.empty());
  // Row 0 is the answer for an empty list too, so it does not prove that an item exists.
  EXPECT_EQ(empty->pickView()->selectedRow(), 0);
}

TEST_F(Picker, ASlowDragSettlesOnTheNearestRowAndReportsWhileSnapping) {
  auto picker = show({"a", "b", "c", "d", "e"});
  world.driver.advance(0.2);
  reports.clear();
  // Dragging up by 61 scrolls to offset 61, whose nearest row is 2 at offset 80. The reload's own
  // report was cleared first.
  ASSERT_TRUE(world.driver.drag(Query::id("VQPickerView.contentView"), {0, -61}));
  // Told at once, while the snap animates towards 80.
  EXPECT_EQ(reports, (Reports{{2, "c"}}));
  EXPECT_EQ(offset(*picker), 61);
  EXPECT_TRUE(world.driver.settle());
  EXPECT_EQ(offset(*picker), 80);
  EXPECT_EQ(picker->pickView()->selectedRow(), 2);
  // The end of the snap does not report the row a second time.
  EXPECT_EQ(reports.size(), 1u);
  // No tap yet: the reports say so.
  EXPECT_FALSE(picker->pickView()->isSelected());
}

TEST_F(Picker, TapsStepUpToTwoRowsAndRetryOneAtTheEnds) {
  auto picker = show({"a", "b", "c", "d", "e"});
  world.driver.advance(0.2);
  picker->pickView()->setSelectedRow(1);
  picker->pickView()->setSelectedRow(5);  // past the rows: ignored
  EXPECT_EQ(offset(*picker), 40);
  reports.clear();
  // The cases run in order on one picker, so each starts from the row the case before it left.
  // Reordering them changes what is expected.
  struct Case {
    double y;
    std::optional<int> reported;
    int row;
  };
  // Top band on row 1: two up is not there, one up is.
  for (const auto& c : {Case{20, 0, 0}, Case{20, std::nullopt, 0}, Case{100, 0, 0}, Case{180, 2, 2},
                        Case{150, 3, 3}, Case{180, 4, 4}, Case{180, std::nullopt, 4}, Case{60, 3, 3}}) {
    SCOPED_TRACE(c.y);
    reports.clear();
    // A failed assertion inside tapPicker leaves only that function; the checks below still run
    // for this case.
    tapPicker(c.y);
    EXPECT_TRUE(world.driver.settle());
    if (c.reported) {
      // The items are single letters, so the expected text follows from the row: 2 gives "c". A
      // tap on the band reports the current row again, while a tap with no target reports nothing.
      EXPECT_EQ(reports, (Reports{{*c.reported, std::string(1, static_cast<char>('a' + *c.reported))}}));
    } else {
      EXPECT_TRUE(reports.empty());
    }
    EXPECT_EQ(picker->pickView()->selectedRow(), c.row);
    EXPECT_EQ(offset(*picker), 40 * c.row);
  }
  EXPECT_TRUE(picker->pickView()->isSelected());
}

TEST_F(Picker, ScrollingReusesAtMostSixLabels) {
  std::vector<std::string> items;
  for (int i = 0; i < 30; ++i) items.push_back("item " + std::to_string(i));
  auto picker = show(items);
  auto rows = picker->pickView();
  // Collects every label ever seen, visible or waiting, so its size is the number of labels made.
  std::set<const ui::Label*> made;
  auto check = [&] {
    EXPECT_LE(rows->visibleViews().size(), 6u);
    for (const auto& l : rows->visibleViews()) {
      made.insert(l.get());
      EXPECT_EQ(l->superview(), rows->contentView().get());
      // The text is compared with the row worked out from the label's position, which catches a
      // reused label that still carries its old text.
      EXPECT_EQ(l->text(), items[static_cast<std::size_t>(picker::rowOfLabelY(l->frame().origin.y))]);
    }
    for (const auto& l : rows->recycledViews()) {
      made.insert(l.get());
      EXPECT_EQ(l->superview(), nullptr);
    }
  };
  const double end = 40 * 29;
  // Steps of 7 down and 13 up do not divide the row height, so the offsets fall at many different
  // points within a row.
  for (double y = 0; y <= end; y += 7) {
    rows->contentView()->setContentOffset({0, y});
    check();
  }
  for (double y = end; y >= 0; y -= 13) {
    rows->contentView()->setContentOffset({0, y});
    check();
  }
  // A label is made only when none waits for reuse, so never more than the
  // most ever shown at once.
  EXPECT_LE(made.size(), 6u);
  // No label is lost: each one made is still either on screen or waiting for reuse.
  EXPECT_EQ(made.size(), rows->visibleViews().size() + rows->recycledViews().size());
}

TEST_F(Picker, RowInsetWidensTheLabelsItHasAndNarrowsLaterOnes) {
  std::vector<std::string> items;
  for (int i = 0; i < 30; ++i) items.push_back(std::to_string(i));
  auto picker = show(items);
  auto rows = picker->pickView();
  ASSERT_EQ(rows->visibleViews().size(), 4u);
  // The default inset of 30 is taken off on both sides, giving 315.
  for (const auto& l : rows->visibleViews()) EXPECT_EQ(l->frame().width(), 375 - 2 * 30);
  // Labels already there get x 20 and width 375 − 20 = 355, while labels made later are narrowed
  // on both sides to 375 − 40 = 335. The widths expected at the end depend on this difference.
  rows->setRowIndent(20);
  rows->setRowFont(ui::Font::systemFont(12));
  for (const auto& l : rows->visibleViews()) {
    EXPECT_EQ(l->frame().origin.x, 20);
    EXPECT_EQ(l->frame().width(), 375 - 20);
  }
  // Rows 8 to 13: the four labels come back, two are made.
  rows->contentView()->setContentOffset({0, 400});
  std::multiset<double> widths;
  for (const auto& l : rows->visibleViews()) {
    widths.insert(l->frame().width());
    EXPECT_EQ(l->frame().origin.x, 20);
    EXPECT_EQ(l->font(), ui::Font::systemFont(12));
  }
  EXPECT_EQ(widths, (std::multiset<double>{335, 335, 355, 355, 355, 355}));
}

TEST_F(Picker, ARowOutsideTheListIsRefusedWithALogLine) {
  auto picker = show({"a", "b"});
  reports.clear();
  orv::test::LogTail log;
  picker->didSelectRow(*picker->pickView(), 1, true);
  // Index 2 is the first one past a list of two, so the upper bound is exclusive.
  picker->didSelectRow(*picker->pickView(), 2, true);
  picker->didSelectRow(*picker->pickView(), -1, false);
  EXPECT_EQ(reports, (Reports{{1, "b"}}));
  const std::string lines = log.take();
  std::size_t count = 0;
  // Searching on from one past each hit counts the lines: two refusals, and none for the valid row
  // 1.
  for (auto at = lines.find("BasePicker select index beyond bounds"); at != std::string::npos;
       at = lines.find("BasePicker select index beyond bounds", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << lines;
  // Without a block nothing is reported or logged.
  picker->didWhenSelected = nullptr;
  picker->didSelectRow(*picker->pickView(), 5, false);
  // The tail was emptied by the earlier take, so only lines from the last call could be found
  // here.
  EXPECT_EQ(log.take().find("beyond bounds"), std::string::npos);
}

using PickerLook = Painted<Picker>;

TEST_F(PickerLook, LookWithFiveItemsAndTheMagnifiedBand) {
  auto picker = show({"Sales", "Support", "Research", "Finance", "Legal"});
  // Row 2 of five leaves two rows above and two below the band, which fills the whole height.
  picker->pickView()->setSelectedRow(2);
  world.driver.advance(0.2);
  // The fade: opaque at the edges, clear in the middle of the band.
  auto mask = picker->getMaskImage();
  ASSERT_TRUE(mask && mask->bitmap());
  const auto& bits = *mask->bitmap();
  // Index 3 is the alpha value. The column in the middle is sampled at the top, the centre and the
  // bottom.
  EXPECT_EQ(bits.at(bits.width / 2, 0)[3], 255);
  EXPECT_LE(bits.at(bits.width / 2, bits.height / 2)[3], 2);
  EXPECT_EQ(bits.at(bits.width / 2, bits.height - 1)[3], 255);
  EXPECT_TRUE(world.expectGolden(*picker, "picker-five-items"));
}

}  // namespace
}  // namespace orv::app::test
