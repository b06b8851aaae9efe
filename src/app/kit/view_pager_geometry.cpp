/*
 * Places the pager's tabs side by side and picks the strip rectangle to scroll into view; both
 * functions work from their arguments alone and keep no state.
 */
#include "app/kit/view_pager_geometry.h"

namespace orv::app::pager {

StripLayout layoutStrip(const std::vector<double>& naturalWidths, double stripWidth) {
  StripLayout out;
  double total = 0;
  for (double w : naturalWidths) total += w;
  // Widths 80 and 120 in a strip of 300 get 50 each: spans 0 to 130 and 130 to 300.
  if (stripWidth > total && !naturalWidths.empty()) {
    out.extra = (stripWidth - total) / static_cast<double>(naturalWidths.size());
  }
  double x = 0;
  for (double w : naturalWidths) {
    out.tabs.push_back({x, w + out.extra});
    x += w + out.extra;
  }
  out.contentWidth = x;
  return out;
}

ui::Rect visibleRectForTab(ui::Rect r, double progress, const StripMetrics& m) {
  // Needs the tab's own width, so it comes before the width becomes the strip's.
  r.origin.x += progress * r.width();
  if (m.currentTabCenter == 0) {
    r.origin.x -= m.tabOffset;
    r.size.width = m.stripWidth;
    return r;
  }
  r.origin.x += r.width() / 2 - m.stripWidth / 2;
  r.size.width = m.stripWidth;
  if (r.origin.x < 0) r.origin.x = 0;
  if (r.origin.x + r.width() > m.contentWidth) r.origin.x = m.contentWidth - m.stripWidth;
  return r;
}

}  // namespace orv::app::pager
