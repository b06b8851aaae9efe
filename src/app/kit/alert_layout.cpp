/*
 * Lays out an alert's body with one running y that each part present moves on by its height and
 * gap, then places the buttons in a row or a stack. The final y is the body's height. The body's
 * centre depends on the view size, idiom and style, not on that height.
 */
#include "app/kit/alert_layout.h"

#include <algorithm>


namespace orv::app {
namespace {

// CornerRadiusButton's corner types (its header is a view's).
constexpr std::int32_t kBottomBoth = 1, kNone = 3, kBottomLeft = 4, kBottomRight = 5;

}  // namespace

double alertMessageMaxHeight(double systemMajorVersion) { return systemMajorVersion < 7 ? 400 : 200; }

AlertLayout layoutAlert(const AlertLayoutInput& in) {
  AlertLayout out;
  const double m = in.margin;
  double y = 15;
  if (in.title) {
    out.title = PlainRect{15, y, kAlertTextWidth, in.title->height};
    y += in.title->height + 15;
  }
  if (in.style == 4) {
    // Eight rows give 5 × 44 = 220; a negative count gives 0.
    const double h = kAlertRowHeight * static_cast<double>(std::clamp<long>(in.rowCount, 0, kAlertVisibleRows));
    out.table = PlainRect{0, y, kAlertWidth, h};
    y += h;
  }
  if (in.message) {
    out.message = PlainRect{15, y, kAlertTextWidth, in.message->height};
    y += in.message->height + 10;
  }
  for (int i = 0; i < in.fieldCount; ++i) {
    if (i > 0) y += 8;
    out.fields.push_back({15, y, kAlertTextWidth, kAlertFieldHeight});
    y += kAlertFieldHeight;
  }
  if (in.fieldCount > 0) y += 10;
  // Taken before the separator and buttons are added, so the fill ends above them.
  out.fillHeight = y;
  y += m;  // the one-pixel separator above the buttons

  const int n = in.buttonCount;
  if (n == 2 || n == 3) {
    const double w = kAlertWidth / n - m / n;
    // Two buttons with m = 0.5 are 134.75 wide and the second starts at 135.25, leaving m between
    // them.
    for (int i = 0; i < n; ++i) out.buttons.push_back({i * (kAlertWidth / n + m / n), y, w, kAlertButtonHeight});
    if (n == 2) {
      out.cornerTypes = {kBottomLeft, kBottomRight};
    } else {
      out.cornerTypes = {kBottomLeft, kNone, kBottomRight};
    }
    y += kAlertButtonHeight;
  } else {
    for (int i = 0; i < n; ++i) {
      out.buttons.push_back({0, y, kAlertWidth, kAlertButtonHeight});
      out.cornerTypes.push_back(i == n - 1 ? kBottomBoth : kNone);
      y += kAlertButtonHeight + m;
    }
  }
  out.body = {kAlertWidth, y};

  // A phone's keyboard covers the lower part: an alert with fields rises so
  // that its fields stay above it.
  double offset = 0;
  const double c = in.view.height / 2;
  if (!in.pad && in.style >= 1 && in.style <= 3) {
    const double t = in.view.height - 290;
    // Holds for views lower than 540: at 480, t is 190 against 220, so the centre rises by 30,
    // from 200 to 170.
    if (t < c - 20) offset = (c - 20) - t;
  }
  out.bodyCenterX = in.view.width / 2;
  out.bodyCenterY = c - 40 - offset;
  return out;
}

}  // namespace orv::app
