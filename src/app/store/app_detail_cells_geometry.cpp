/*
 * Computes the frames by plain arithmetic, moving a running x or y past each piece placed, so
 * equal input gives equal frames and no view is touched.
 */
#include "app/store/app_detail_cells_geometry.h"

namespace orv::app::detail_cells {

namespace {
constexpr double kGap = 9;
constexpr double kFirstPlaceholderX = 20;
}  // namespace

ui::Size screenshotSize(bool pad) { return pad ? ui::Size{300, 401} : ui::Size{168, 300}; }

ui::Rect placeholderFrame(std::size_t i, ui::Size s) {
  // Phone screenshot 2 stands at 20 + 2 × (168 + 9) = 374.
  return {kFirstPlaceholderX + static_cast<double>(i) * (s.width + kGap), kGap, s.width, s.height};
}

LinedUp linedUp(const std::vector<double>& widths) {
  LinedUp out;
  double x = kGap;
  for (const double w : widths) {
    out.x.push_back(x);
    // Widths {168, 168} give x 9 and 186 and an end of 363; no widths give an end of 9.
    x += w + kGap;
  }
  out.end = x;
  return out;
}

IntroduceLayout introduceLayout(double width, bool hasScreenshots, ui::Size s, double line, double titleHeight) {
  IntroduceLayout out;
  double y = 0;
  if (hasScreenshots) {
    out.stripShown = true;
    out.strip = {0, 0, width, s.height + 2 * kGap};
    out.separator = {0, out.strip.height(), width, line};
    y = out.separator.maxY();
  }
  // On a phone with a line of 0.5, y is 318.5 after the strip and 320.5 here; the title stands at
  // 323.5 and, with a title height of 30, the description at 350.5.
  y += 2;
  out.title = {10, y + 3, 150, 30};
  y += titleHeight;
  out.descriptionY = y;
  out.descriptionWidth = width - 18;
  return out;
}

InformationLayout informationLayout(double frameWidth, double boundsWidth, bool contactShown, bool organisationShown,
                                    double line) {
  InformationLayout out;
  out.separator = {0, 0, frameWidth, line};
  out.title = {10, 10, 150, 28};
  // The first line shown stands at 28 + 8 = 36, whichever it is; with both, the organisation moves
  // to 66.
  double y = out.title.height() + 8;
  if (contactShown) {
    out.contact = ui::Rect{10, y, boundsWidth - 20, 30};
    y += 30;
  }
  if (organisationShown) out.organisation = ui::Rect{10, y, boundsWidth - 20, 30};
  out.titleHidden = !contactShown && !organisationShown;
  return out;
}

}  // namespace orv::app::detail_cells
