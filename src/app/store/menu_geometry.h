// The workspace grid's arithmetic as plain values: the icon cell of a
// device kind, the columns and rows a grid size holds, each icon's centre
// across the pages and the page count; the icon's badge text and the
// frames inside one icon.
//
// A grid with no column or no row places nothing and has no page, so no
// division ever sees a zero count.
//
// Plain values: no view types. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::app {

struct MenuSize {
  double width = 0, height = 0;
  bool operator==(const MenuSize&) const = default;
};
struct MenuPoint {
  double x = 0, y = 0;
  bool operator==(const MenuPoint&) const = default;
};
struct MenuRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const MenuRect&) const = default;
};

// One icon's cell: 110 × 135 on a tablet, 106 × 100 on a phone.
MenuSize menuItemSize(bool pad);

// Whole columns and rows of one page (held as floats, as the grid keeps
// them); a gap of 80 × 40 per cell on a tablet, 0 × 16 on a phone.
struct MenuRows {
  double columns = 0, rows = 0;
  bool operator==(const MenuRows&) const = default;
};
MenuRows menuGridRows(MenuSize grid, MenuSize cell, bool pad);

// Icons on one page; 0 when the grid holds no column or no row.
std::int32_t menuPerPage(MenuRows rows);

// The centre of each of `count` icons: pages of `pageWidth` side by side,
// each filled row by row from its top-left cell, the spacing equal before,
// between and after the cells, 10 points kept free at the bottom. None when
// a page holds no icon.
std::vector<MenuPoint> menuCenters(std::size_t count, MenuSize grid, MenuSize cell, MenuRows rows, double pageWidth);

// Pages for `count` icons: a partial last page counts; 0 when a page holds
// no icon.
std::int32_t menuPageCount(std::int32_t count, MenuRows rows);

// The page a horizontal offset shows, truncated toward zero (0 for a page
// width of 0).
std::int32_t menuPageAtOffset(double offsetX, double pageWidth);

// The badge's text for a count: none at or below 0, the number up to 99,
// "99+" above.
std::optional<std::string> menuBadgeText(std::int32_t count);

// The frames inside an icon of width `width`.
struct MenuItemFrames {
  MenuRect picture;  // the touch square, the picture and the press cover
  MenuRect name;
  MenuRect badge;
  double nameFont = 0, badgeFont = 0;
  double coverRadius = 0;
};
MenuItemFrames menuItemFrames(double width, bool pad);

}  // namespace orv::app
