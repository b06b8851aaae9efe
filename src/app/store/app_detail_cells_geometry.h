// The detail screen's introduction and information cells as plain
// geometry: the screenshot size of a device kind, where the placeholders
// stand before any answer and where the screenshots line up after one, and
// the frames of each cell's layout.
//
// Plain values. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/ui/geometry.h"

namespace orv::app::detail_cells {

namespace ui = platform::ui;

// One screenshot: 300 × 401 on a tablet, 168 × 300 on a phone.
ui::Size screenshotSize(bool pad);

// Screenshot i's placeholder before any answer: 20 points in, then one
// screenshot and 9 points apart, 9 below the top.
ui::Rect placeholderFrame(std::size_t i, ui::Size s);

// The x of each screenshot of these widths lined up from 9 points in, 9
// apart; the strip's content width (9 past the last) is `end`.
struct LinedUp {
  std::vector<double> x;
  double end = 0;
};
LinedUp linedUp(const std::vector<double>& widths);

// The introduction cell: the strip and separator when there are
// screenshots, the title, and where the description starts.
struct IntroduceLayout {
  bool stripShown = false;
  ui::Rect strip;
  ui::Rect separator;
  ui::Rect title;
  double descriptionY = 0;
  double descriptionWidth = 0;  // the width the description wraps in
};
// `width` the cell's, `line` the thinnest line, `titleHeight` the title's
// bounds height once placed (30).
IntroduceLayout introduceLayout(double width, bool hasScreenshots, ui::Size s, double line, double titleHeight);

// The information cell: the lines shown go under the title one below the
// other; with neither the title and separator hide as well.
struct InformationLayout {
  ui::Rect separator;
  ui::Rect title;
  std::optional<ui::Rect> contact;
  std::optional<ui::Rect> organisation;
  bool titleHidden = false;
};
InformationLayout informationLayout(double frameWidth, double boundsWidth, bool contactShown, bool organisationShown,
                                    double line);

}  // namespace orv::app::detail_cells
