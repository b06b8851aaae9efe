/*
 * Converts between rows, content positions, scroll offsets and taps for the picker, as pure
 * functions that share only the header's constants.
 */
#include "app/kit/picker_geometry.h"

#include <algorithm>
#include <cmath>

namespace orv::app::picker {

double contentHeight(int rows) { return kRowHeight * rows + 2 * kBandTop; }

double rowY(int row) { return kBandTop + kRowHeight * row; }

// Undoes rowY: row 3 lies at 80 + 120 = 200, and 200 / 40 - 2 is 3 again.
int rowOfLabelY(double y) { return static_cast<int>(std::floor(y / kRowHeight)) - kRowsAroundBand; }

int rowForOffset(double offsetY) { return static_cast<int>(std::round(offsetY / kRowHeight)); }

RowRange visibleRows(double top, double bottom, int rowsCount) {
  RowRange r;
  r.first = std::max(0, static_cast<int>(std::floor(top / kRowHeight)) - kRowsAroundBand);
  // With no rows this is at most -1 while first is at least 0, so the range is empty.
  r.last = std::min(rowsCount - 1, static_cast<int>(std::floor(bottom / kRowHeight)) - kRowsAroundBand);
  return r;
}

int stepsForTap(double y) { return static_cast<int>(std::floor(y / kRowHeight)) - kRowsAroundBand; }

std::optional<int> retriedStep(int steps) {
  if (steps == -2) return -1;
  if (steps == 2) return 1;
  return std::nullopt;
}

std::optional<int> stepTarget(int current, int steps, int rowsCount) {
  if (steps > 2 || steps < -2) return std::nullopt;
  const int target = current + steps;
  if (target >= 0 && target < rowsCount) return target;
  // Recurses once at most, since a step of 1 or -1 has no retry.
  if (auto retry = retriedStep(steps)) return stepTarget(current, *retry, rowsCount);
  return std::nullopt;
}

}  // namespace orv::app::picker
