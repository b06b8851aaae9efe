/*
 * Lays out a paged icon grid from sizes alone. The column and row counts of menuGridRows go
 * through menuPerPage in both menuCenters and menuPageCount, so one test decides that an empty
 * grid gets no centres and no pages. The other functions turn an offset, a count or a width into a
 * page index, a badge text or the frames of one icon.
 */
#include "app/store/menu_geometry.h"

#include <cmath>

namespace orv::app {

MenuSize menuItemSize(bool pad) { return pad ? MenuSize{110, 135} : MenuSize{106, 100}; }

MenuRows menuGridRows(MenuSize grid, MenuSize cell, bool pad) {
  const double hGap = pad ? 80 : 0, vGap = pad ? 40 : 16;
  const double across = cell.width + hGap, down = cell.height + vGap;
  if (across <= 0 || down <= 0) return {};
  // A 320 × 400 phone grid with 106 × 100 cells gives 320 / 106 and 400 / 116, so 3 columns and 3
  // rows.
  return {std::trunc(grid.width / across), std::trunc(grid.height / down)};
}

std::int32_t menuPerPage(MenuRows rows) {
  const auto columns = static_cast<std::int32_t>(rows.columns), lines = static_cast<std::int32_t>(rows.rows);
  return columns > 0 && lines > 0 ? columns * lines : 0;
}

std::vector<MenuPoint> menuCenters(std::size_t count, MenuSize grid, MenuSize cell, MenuRows rows, double pageWidth) {
  const std::int32_t perPage = menuPerPage(rows);
  std::vector<MenuPoint> out;
  if (perPage == 0) return out;
  const auto columns = static_cast<std::int32_t>(rows.columns), lines = static_cast<std::int32_t>(rows.rows);
  const double hs = (grid.width - cell.width * columns) / (columns + 1);
  const double vs = (grid.height - 10 - cell.height * lines) / (lines + 1);
  out.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    const auto i = static_cast<std::int64_t>(n);
    // perPage is a multiple of columns, so i % columns needs no page taken off first: with 3 × 3 a
    // page, icon 10 is page 1, row 0, column 1.
    const std::int64_t page = i / perPage, row = (i % perPage) / columns, column = i % columns;
    out.push_back(
        {hs + cell.width / 2 + static_cast<double>(column) * (hs + cell.width) + static_cast<double>(page) * pageWidth,
         vs + cell.height / 2 + static_cast<double>(row) * (vs + cell.height)});
  }
  return out;
}

std::int32_t menuPageCount(std::int32_t count, MenuRows rows) {
  const std::int32_t perPage = menuPerPage(rows);
  if (perPage == 0 || count <= 0) return 0;
  return count / perPage + (count % perPage > 0 ? 1 : 0);
}

std::int32_t menuPageAtOffset(double offsetX, double pageWidth) {
  if (pageWidth <= 0) return 0;
  return static_cast<std::int32_t>(std::trunc(offsetX / pageWidth));
}

std::optional<std::string> menuBadgeText(std::int32_t count) {
  if (count <= 0) return std::nullopt;
  if (count >= 100) return "99+";
  return std::to_string(count);
}

MenuItemFrames menuItemFrames(double width, bool pad) {
  const double square = pad ? 80 : 60;
  MenuItemFrames f;
  f.picture = {(width - square) / 2, 0, square, square};
  f.name = {0, square + 10, width, pad ? 40.0 : 35.0};
  // The badge straddles the picture's right edge: at width 106 the picture ends at 83 and the
  // badge runs from 66 to 92.
  f.badge = pad ? MenuRect{(width - 20) - (width - 80) / 2 - 2, -9, 30, 22}
                : MenuRect{(width - 15) - (width - 60) / 2 - 2, -7, 26, 18};
  f.nameFont = pad ? 16 : 13;
  f.badgeFont = pad ? 13 : 10;
  f.coverRadius = pad ? 13 : 10;
  return f;
}

}  // namespace orv::app
