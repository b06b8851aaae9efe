// The picker's row arithmetic: rows of 40 points in a 200-point picker,
// the selected row in the band from 80 to 120, 80 points of content before
// the first row and after the last, so an offset of 40 i shows row i in
// the band.
#pragma once

#include <optional>

namespace orv::app::picker {

inline constexpr double kRowHeight = 40;
inline constexpr double kPickerHeight = 200;
inline constexpr double kBandTop = 80;
// Rows above the band (and below it) in the picker.
inline constexpr int kRowsAroundBand = 2;

// Content height for `rows` rows.
double contentHeight(int rows);
// The content y of row `row`'s label.
double rowY(int row);
// The row a label at content y `y` shows.
int rowOfLabelY(double y);
// The row an offset settles on: offset / 40, halves away from zero.
int rowForOffset(double offsetY);

struct RowRange {
  int first = 0;
  int last = -1;
  bool empty() const { return last < first; }
  bool contains(int row) const { return row >= first && row <= last; }
};
// Rows whose labels meet the visible content from `top` to `bottom`.
RowRange visibleRows(double top, double bottom, int rowsCount);

// Steps of a tap at `y` in the picker: -2 (top band) to 2 (bottom band).
int stepsForTap(double y);
// The smaller step tried when a two-row step has no row: -2 → -1, 2 → 1.
std::optional<int> retriedStep(int steps);
// The row `steps` from `current` lands on, retried once as above; none
// when the step is out of range or no row is left.
std::optional<int> stepTarget(int current, int steps, int rowsCount);

}  // namespace orv::app::picker
