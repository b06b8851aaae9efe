// The safety-check row: what each state shows, the text rule, the fonts of
// the two idioms, the layout, and its look in a golden.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/support/kit_fixture.h"
#include "app/login/safety_check_cell.h"

namespace orv::app {
namespace {

namespace ui = platform::ui;

// One reading of the cell's right side. The defaulted equality compares all four flags at once, so
// an element left on by mistake fails a row as surely as one left off.
struct Shown {
  bool spinner, animating, check, label;
  bool operator==(const Shown&) const = default;
};

// Turns each view's hidden flag round, so true means shown. Spinning is read apart from
// visibility: a spinner shown but standing still does not equal {true, true, ...}.
Shown Visible(const SafetyCheckCell& cell) {
  return {!cell.activeityView()->isHidden(), cell.activeityView()->isAnimating(), !cell.checkImgV()->isHidden(),
          !cell.rightLab()->isHidden()};
}

TEST(SafetyCheckCell, EachStateShowsItsElementAndAlwaysTheText) {
  test::KitWorld world;
  struct Row {
    std::vector<int> states;
    Shown want;
  };
  // Each row lists the states set in order, then what must show after the last. {2, 1} and {1, 2}
  // prove that a new state clears the earlier element; {7} shows that an unlisted number leaves
  // just the text, as 0 and 3 do.
  const Row rows[] = {
      {{0}, {false, false, false, true}},       {{1}, {true, true, false, true}},
      {{2}, {false, false, true, true}},        {{3}, {false, false, false, true}},
      {{2, 1}, {true, true, false, true}},      {{1, 2}, {false, false, true, true}},
      {{1, 0}, {false, false, false, true}},    {{7}, {false, false, false, true}},
  };
  for (const Row& r : rows) {
    // A new cell for each row, so nothing set by the row before can carry over. Each list needs at
    // least one state, since back() on an empty vector is undefined.
    SafetyCheckCell cell(ui::TableViewCellStyle::kDefault, "cell");
    for (int s : r.states) cell.setState(s);
    EXPECT_EQ(Visible(cell), r.want) << "last state " << r.states.back() << " of " << r.states.size();
    EXPECT_EQ(cell.state(), r.states.back());
  }
  // Before any state everything on the right is hidden, the line too.
  SafetyCheckCell fresh;
  EXPECT_EQ(Visible(fresh), (Shown{false, false, false, false}));
  EXPECT_TRUE(fresh.lineView()->isHidden());
  EXPECT_TRUE(fresh.checkImgV()->image() != nullptr) << "the bundle's \"right 2\"";
  EXPECT_EQ(fresh.selectionStyle, ui::TableViewCellSelectionStyle::kNone);
  // The line sits on the cell, not in the content view.
  EXPECT_EQ(fresh.lineView()->superview(), &fresh);
  fresh.setLineHide(false);
  EXPECT_FALSE(fresh.lineView()->isHidden());
  EXPECT_FALSE(fresh.lineHide());
  fresh.setLineHide(true);
  EXPECT_TRUE(fresh.lineView()->isHidden());
}

TEST(SafetyCheckCell, AnEqualTextLeavesTheLabelAlone) {
  test::KitWorld world;
  SafetyCheckCell cell;
  cell.setRightText("3/7");
  EXPECT_EQ(cell.rightLab()->text(), "3/7");
  EXPECT_EQ(cell.rightText(), "3/7");
  // Someone else wrote the label: the same text again does not touch it.
  cell.rightLab()->setText("edited");
  // Joined at run time into a separate string, so the rule is tested on equal contents.
  cell.setRightText(std::string("3/") + "7");
  EXPECT_EQ(cell.rightLab()->text(), "edited");
  cell.setRightText("4/7");
  EXPECT_EQ(cell.rightLab()->text(), "4/7");
}

TEST(SafetyCheckCell, FontsFollowTheIdiomAndTheLayoutTheCellSize) {
  for (const auto& [idiom, size] : {std::pair{platform::Idiom::kPhone, 16.0}, std::pair{platform::Idiom::kPad, 19.0}}) {
    // Built before the cell, which takes its font sizes under this idiom: 16 on the phone, 19 on
    // the pad.
    test::KitWorld world(idiom);
    auto cell = std::make_shared<SafetyCheckCell>();
    EXPECT_EQ(cell->rightLab()->font().pointSize, size);
    EXPECT_EQ(cell->textLabel()->font().pointSize, size);
    EXPECT_EQ(cell->rightLab()->textAlignment(), ui::TextAlignment::kRight);
    cell->setFrame({0, 0, 300, 50});
    cell->layoutIfNeeded();
    // In a 300 by 50 cell the 20-point square ends 5 short of the right edge (300 - 5 - 20 = 275)
    // and is centred vertically ((50 - 20) / 2 = 15).
    EXPECT_EQ(cell->activeityView()->frame(), ui::Rect(275, 15, 20, 20));
    EXPECT_EQ(cell->checkImgV()->frame(), ui::Rect(275, 15, 20, 20));
    // Full width and centred: (50 - 25) / 2 = 12.5.
    EXPECT_EQ(cell->rightLab()->frame(), ui::Rect(0, 12.5, 300, 25));
    EXPECT_EQ(cell->lineView()->frame(), ui::Rect(0, 49, 300, 1));
  }
}

TEST(SafetyCheckCell, GoldenOfAHeaderAndTheThreeItemStates) {
  test::KitWorld world(test::Measure::kPainted);
  // Four rows of 44 make 176; another entry in the table below needs a taller sheet.
  auto sheet = ui::make<ui::View>(ui::Rect(0, 0, 320, 4 * 44));
  sheet->setBackgroundColor(ui::Color::white());
  struct Row {
    const char* title;
    int state;
    const char* right;
    bool line;
  };
  const Row rows[] = {{"Checking 2 of 3", 0, "2/3", true},
                      {"Jailbreak", 2, "", false},
                      {"Certificate", 1, "", false},
                      {"Profile", 3, "Missing", false}};
  double y = 0;
  for (const Row& r : rows) {
    auto cell = std::make_shared<SafetyCheckCell>();
    cell->setFrame({0, y, 320, 44});
    cell->textLabel()->setText(r.title);
    cell->setRightText(r.right);
    cell->setState(r.state);
    // The table says whether the line shows, the setter whether it hides, hence the negation.
    cell->setLineHide(!r.line);
    sheet->addSubview(cell);
    y += 44;
  }
  EXPECT_TRUE(world.expectGolden(*sheet, "safety_check_cell"));
}

}  // namespace
}  // namespace orv::app
