// The pager's tab strip as plain arithmetic: where each tab sits for the
// natural widths of the tab views and the strip's width, and which
// rectangle of the strip to scroll into view for the active tab, at rest
// or part-way through a swipe.
#pragma once

#include <vector>

#include "platform/ui/geometry.h"

namespace orv::app::pager {

namespace ui = platform::ui;

// A tab is its view's width plus this much.
inline constexpr double kTabPadding = 26;

struct TabSpan {
  double x = 0;
  double width = 0;
};

struct StripLayout {
  std::vector<TabSpan> tabs;
  // Added to every natural width (0 when the tabs fill or overflow the
  // strip, which then scrolls).
  double extra = 0;
  // The strip's content width.
  double contentWidth = 0;
};

// Tabs of `naturalWidths` (already with their padding) laid side by side
// from x 0 in a strip `stripWidth` wide; a narrower set shares the free
// width equally.
StripLayout layoutStrip(const std::vector<double>& naturalWidths, double stripWidth);

struct StripMetrics {
  double stripWidth = 0;    // the strip's frame width
  double contentWidth = 0;  // the strip's content width
  double tabOffset = 56;
  double currentTabCenter = 0;
};

// The rectangle to show for the tab at `tabFrame`, moved by `progress`
// tab widths (a swipe's progress, 0 at rest): the tab `tabOffset` from the
// left edge, or with `currentTabCenter` non-zero centred but flush with
// the strip's ends.
ui::Rect visibleRectForTab(ui::Rect tabFrame, double progress, const StripMetrics& m);

}  // namespace orv::app::pager
