// The kit's segmented control (images per segment size, their looks, the
// version rule) and the tab button's selection line.
#include <gtest/gtest.h>

#include <memory>

#include "app/kit/segmented_control.h"
#include "app/kit/tab_button.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

// Image size is the control's size divided among its segments: 300 / 3 = 100 wide and the full 30
// high. The divider needs no control and is a fixed 1 by 10.
TEST(SegmentedControl, ImagesFollowTheSegmentSize) {
  KitWorld world;
  BaseSegmentedControl control(ui::Rect{0, 0, 300, 30}, {"SMS", "Mail", "Token"});
  auto outline = control.getBackGroundImage();
  auto filled = control.getSelectedBackGroundImageWithAlpha(1);
  ASSERT_TRUE(outline && filled);
  EXPECT_EQ(outline->size(), (ui::Size{100, 30}));
  EXPECT_EQ(filled->size(), (ui::Size{100, 30}));
  EXPECT_EQ(BaseSegmentedControl::getDividerImage()->size(), (ui::Size{1, 10}));

  // With no segments there is no segment width to draw for, so both getters answer null and
  // callers must expect that.
  BaseSegmentedControl empty(ui::Rect{0, 0, 300, 30});
  EXPECT_EQ(empty.getBackGroundImage(), nullptr);
  EXPECT_EQ(empty.getSelectedBackGroundImageWithAlpha(1), nullptr);
}

// Below version 7 the constructor applies the kit's images itself; from 7.0 the control has none
// until defaultUISetting() is called.
TEST(SegmentedControl, KitLookOnlyBelowVersionSevenUntilAsked) {
  for (const char* version : {"6.1", "7.0"}) {
    SCOPED_TRACE(version);
    KitWorld world(platform::Idiom::kPhone, version);
    BaseSegmentedControl control(ui::Rect{0, 0, 200, 30}, {"A", "B"});
    const bool old = std::string(version) == "6.1";
    EXPECT_EQ(control.backgroundImage(ui::kStateNormal) != nullptr, old);
    // Under 6.1 this applies the look a second time, under 7.0 for the first time; the result must
    // be the same.
    control.defaultUISetting();
    ASSERT_TRUE(control.backgroundImage(ui::kStateSelected));
    // Two segments in 200 points give 100 each.
    EXPECT_EQ(control.backgroundImage(ui::kStateHighlighted)->size(), (ui::Size{100, 30}));
    ASSERT_TRUE(control.dividerImage(ui::kStateNormal, ui::kStateNormal));
    const auto normal = control.titleTextAttributes(ui::kStateNormal);
    const auto selected = control.titleTextAttributes(ui::kStateSelected);
    ASSERT_TRUE(normal && selected);
    EXPECT_EQ(normal->color, kSegmentBlue);
    EXPECT_EQ(normal->font, ui::Font::systemFont(13));
    // Highlighting changes the background only; the title keeps its normal blue and turns white
    // just for the selected state.
    EXPECT_EQ(control.titleTextAttributes(ui::kStateHighlighted), normal);
    EXPECT_EQ(selected->color, ui::Color::white());
    // A clear shadow colour means no shadow shows behind the white title.
    EXPECT_EQ(selected->shadowColor, ui::Color::clear());
  }
}

// Draws segments of 80 by 32 points (240 / 3) and compares each look with its golden image, then
// checks the fill by its alpha in the middle.
TEST(SegmentedControl, SegmentLooks) {
  KitWorld world;
  BaseSegmentedControl control(ui::Rect{0, 0, 240, 32}, {"A", "B", "C"});
  struct Case {
    const char* golden;
    std::shared_ptr<ui::Image> image;
  };
  for (const auto& c : {Case{"segment-normal", control.getBackGroundImage()},
                        Case{"segment-selected", control.getSelectedBackGroundImageWithAlpha(1)},
                        Case{"segment-highlighted", control.getSelectedBackGroundImageWithAlpha(0.1)}}) {
    SCOPED_TRACE(c.golden);
    ASSERT_TRUE(c.image && c.image->bitmap());
    EXPECT_TRUE(ui::test::matchesGoldenPng(*c.image->bitmap(), c.golden));
  }
  // The outline is hollow; the highlighted fill is faint, the selected one full.
  const auto centre = [](const ui::Image& i) { return i.bitmap()->at(i.bitmap()->width / 2, i.bitmap()->height / 2); };
  EXPECT_EQ(centre(*control.getBackGroundImage())[3], 0);
  EXPECT_EQ(centre(*control.getSelectedBackGroundImageWithAlpha(1))[3], 255);
  // 0.1 * 255 = 25.5, so the tolerance of 1 allows for rounding either way.
  EXPECT_NEAR(centre(*control.getSelectedBackGroundImageWithAlpha(0.1))[3], 26, 1);
}

// Selection and layout are separate here: setSelected() shows or hides the line immediately, while
// its frame is brought up to date by a layout pass.
TEST(TabButton, LineShowsExactlyWhileSelectedAndFollowsTheWidth) {
  KitWorld world;
  auto button = ui::make<TabButton>(ui::Rect{0, 0, 100, 44});
  const auto& line = button->selectLineView();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->isHidden());
  EXPECT_EQ(button->titleColorForState(ui::kStateSelected), kTabBlue);
  EXPECT_EQ(button->titleColorForState(ui::kStateNormal), ui::Color::black());
  button->setSelected(true);
  EXPECT_FALSE(line->isHidden());
  button->layoutIfNeeded();
  // Two points high along the bottom edge: 44 - 2 = 42.
  EXPECT_EQ(line->frame(), (ui::Rect{0, 42, 100, 2}));
  // Selecting a selected button must leave the line showing, so the state is set and not toggled.
  button->setSelected(true);
  EXPECT_FALSE(line->isHidden());
  button->setSelected(false);
  EXPECT_TRUE(line->isHidden());
  // The width changes while the line is hidden; layout still moves it, so it fits when the button
  // is next selected.
  button->setFrame({0, 0, 200, 44});
  button->layoutIfNeeded();
  EXPECT_EQ(line->frame(), (ui::Rect{0, 42, 200, 2}));
}

}  // namespace
}  // namespace orv::app::test
