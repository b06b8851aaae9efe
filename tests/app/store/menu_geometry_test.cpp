// The workspace grid's arithmetic without views: columns and rows by
// device kind, the cell centres across pages, the page count, the page an
// offset shows, the badge text and the frames inside one icon.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/store/menu_geometry.h"

namespace orv::app {
namespace {

TEST(MenuGeometry, ColumnsAndRowsByGridSizeAndDeviceKind) {
  struct Case {
    MenuSize grid;
    bool pad;
    MenuRows rows;
    std::int32_t perPage;
  };
  const Case cases[] = {
      {{320, 300}, false, {3, 2}, 6},   // 320 / 106, 300 / 116
      {{768, 700}, true, {4, 4}, 16},   // 768 / 190, 700 / 175
      {{1024, 600}, true, {5, 3}, 15},  // a tablet turned to landscape
      {{318, 231}, false, {3, 1}, 3},   // just short of the next column and row
      {{100, 50}, false, {0, 0}, 0},    // smaller than one cell
      {{400, 90}, false, {3, 0}, 0},    // columns but no row
      {{0, 0}, true, {0, 0}, 0},
  };
  for (const auto& c : cases) {
    const MenuRows rows = menuGridRows(c.grid, menuItemSize(c.pad), c.pad);
    EXPECT_EQ(rows, c.rows) << c.grid.width << " x " << c.grid.height;
    EXPECT_EQ(menuPerPage(rows), c.perPage) << c.grid.width << " x " << c.grid.height;
  }
  EXPECT_EQ(menuItemSize(false), (MenuSize{106, 100}));
  EXPECT_EQ(menuItemSize(true), (MenuSize{110, 135}));
}

TEST(MenuGeometry, CentresFillEachPageRowByRowFromTheTopLeft) {
  const MenuSize grid{320, 300}, cell = menuItemSize(false);
  const MenuRows rows = menuGridRows(grid, cell, false);
  // hs = (320 − 318) / 4 = 0.5, vs = (300 − 10 − 200) / 3 = 30; the eighth
  // icon is the second cell of page 1.
  const std::vector<MenuPoint> want = {{53.5, 80}, {160, 80},    {266.5, 80}, {53.5, 210},
                                       {160, 210}, {266.5, 210}, {373.5, 80}, {480, 80}};
  EXPECT_EQ(menuCenters(8, grid, cell, rows, 320), want);
  EXPECT_TRUE(menuCenters(0, grid, cell, rows, 320).empty());

  // A tablet in landscape, 5 × 3: hs = (1024 − 550) / 6 = 79, vs = (600 −
  // 10 − 405) / 4 = 46.25; icon 14 is the last cell of page 0, icon 15 the
  // first of page 1 (pages 1024 apart).
  const MenuSize pad{1024, 600}, padCell = menuItemSize(true);
  const auto centres = menuCenters(16, pad, padCell, menuGridRows(pad, padCell, true), 1024);
  ASSERT_EQ(centres.size(), 16u);
  EXPECT_EQ(centres[0], (MenuPoint{134, 113.75}));
  EXPECT_EQ(centres[6], (MenuPoint{134 + 189, 113.75 + 181.25}));
  EXPECT_EQ(centres[14], (MenuPoint{134 + 4 * 189, 113.75 + 2 * 181.25}));
  EXPECT_EQ(centres[15], (MenuPoint{134 + 1024, 113.75}));
}

TEST(MenuGeometry, AGridWithoutACellPlacesNothingAndHasNoPage) {
  const MenuSize grid{100, 50}, cell = menuItemSize(false);
  const MenuRows rows = menuGridRows(grid, cell, false);
  EXPECT_TRUE(menuCenters(7, grid, cell, rows, 100).empty());
  EXPECT_EQ(menuPageCount(7, rows), 0);
  EXPECT_EQ(menuPageCount(7, {3, 0}), 0);
  EXPECT_EQ(menuPageCount(7, {0, 2}), 0);
}

TEST(MenuGeometry, PageCountCountsAPartialLastPage) {
  struct Case {
    std::int32_t count;
    MenuRows rows;
    std::int32_t pages;
  };
  const Case cases[] = {
      {0, {3, 2}, 0},  {1, {3, 2}, 1},  {6, {3, 2}, 1},  {7, {3, 2}, 2},
      {12, {3, 2}, 2}, {13, {3, 2}, 3}, {60, {5, 3}, 4}, {61, {5, 3}, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(menuPageCount(c.count, c.rows), c.pages) << c.count;
}

TEST(MenuGeometry, PageAtAnOffsetTruncatesTowardZero) {
  EXPECT_EQ(menuPageAtOffset(0, 320), 0);
  EXPECT_EQ(menuPageAtOffset(319.9, 320), 0);
  EXPECT_EQ(menuPageAtOffset(640, 320), 2);
  EXPECT_EQ(menuPageAtOffset(700, 320), 2);
  EXPECT_EQ(menuPageAtOffset(640, 0), 0);
}

TEST(MenuGeometry, BadgeTextByCount) {
  const std::pair<std::int32_t, std::optional<std::string>> cases[] = {
      {0, std::nullopt}, {1, "1"}, {99, "99"}, {100, "99+"}, {250, "99+"}, {-3, std::nullopt},
  };
  for (const auto& [count, text] : cases) EXPECT_EQ(menuBadgeText(count), text) << count;
}

TEST(MenuGeometry, FramesInsideAnIcon) {
  const MenuItemFrames phone = menuItemFrames(106, false);
  EXPECT_EQ(phone.picture, (MenuRect{23, 0, 60, 60}));
  EXPECT_EQ(phone.name, (MenuRect{0, 70, 106, 35}));
  EXPECT_EQ(phone.badge, (MenuRect{66, -7, 26, 18}));
  EXPECT_EQ(phone.nameFont, 13);
  EXPECT_EQ(phone.badgeFont, 10);
  EXPECT_EQ(phone.coverRadius, 10);
  const MenuItemFrames pad = menuItemFrames(110, true);
  EXPECT_EQ(pad.picture, (MenuRect{15, 0, 80, 80}));
  EXPECT_EQ(pad.name, (MenuRect{0, 90, 110, 40}));
  EXPECT_EQ(pad.badge, (MenuRect{73, -9, 30, 22}));
  EXPECT_EQ(pad.nameFont, 16);
  EXPECT_EQ(pad.badgeFont, 13);
  EXPECT_EQ(pad.coverRadius, 13);
}

}  // namespace
}  // namespace orv::app
