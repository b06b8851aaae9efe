/*
 * Turns a side menu's offset, sizes and velocity into frames, durations and decisions. Nothing is
 * kept between calls, so the caller carries the offset from one to the next.
 */
#include "app/kit/side_menu_geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orv::app {

// From x = 90 with a width of 270, two thirds remain, about 0.23 s. The width must not be 0, as it
// is the divisor.
double sideMenuOpenDuration(double x, double menuWidth) {
  return std::fabs(menuWidth - x) / menuWidth * kSideMenuDuration;
}

double sideMenuCloseDuration(double x, double menuWidth) { return std::fabs(x / menuWidth) * kSideMenuDuration; }

SideFrame sideMenuSlideFrame(double offset, double boundsY, double boundsWidth, double boundsHeight) {
  return {offset, boundsY, boundsWidth, boundsHeight, 1};
}

SideFrame sideMenuScaleFrame(double offset, double containerBoundsY, double frameWidth, double frameHeight,
                             bool landscape) {
  double W = frameWidth, H = frameHeight;
  if (landscape) std::swap(W, H);
  // An offset of 60 gives 0.9; at 120 the scale reaches its floor of 0.8.
  const double s = std::max(std::fabs(kSideMenuScaleSpan - std::fabs(offset)) / kSideMenuScaleSpan, kSideMenuMinScale);
  SideFrame f;
  f.scale = s;
  // For an offset of 0 or less, this puts the scaled content's right edge at W + offset.
  f.x = offset > 0 ? offset : W * (1 - s) + offset;
  f.y = containerBoundsY + H * (1 - s) / 2;
  f.width = s * W;
  f.height = s * H;
  return f;
}

double sideMenuDragOffset(double startX, double translationX, double menuWidth, bool menuInPlace) {
  double o = startX + translationX;
  if (o > 0) o = menuInPlace ? std::min(o, menuWidth) : 0;
  if (o < 0) o = 0;
  return o;
}

SideRelease sideMenuRelease(double x, double menuWidth, double velocityX) {
  // The exact comparison works for drag offsets because sideMenuDragOffset clamps to exactly these
  // two values.
  if (x == 0 || x == menuWidth) return SideRelease::kNothing;
  return velocityX > 0 && x > kSideMenuOpenPast ? SideRelease::kOpen : SideRelease::kClose;
}

bool sideMenuEdgeAccepts(double x, double velocityX, bool pad) {
  return x < (pad ? kSideMenuEdgePad : kSideMenuEdgePhone) && velocityX < kSideMenuEdgeMaxVelocity;
}

}  // namespace orv::app
