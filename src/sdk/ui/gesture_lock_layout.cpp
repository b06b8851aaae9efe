/*
 * Computes the frames of the gesture screen's parts from the screen size alone. The grid's frame
 * comes first; the labels hang off its top edge and the preview off the main label, while the head
 * image and the forgot button are placed from the screen's sides.
 */
#include "sdk/ui/gesture_lock_layout.h"

#include <algorithm>

namespace orv::sdk::gesture {

namespace {

// Upper bounds are inclusive: width 375 gives b, 376 gives c.
double byWidth(double w, double a, double b, double c, double d) {
  if (w <= 320) return a;
  if (w <= 375) return b;
  if (w <= 414) return c;
  return d;
}

GRect centredAt(double cx, double cy, double w, double h) { return {cx - w / 2, cy - h / 2, w, h}; }

}  // namespace

double previewSide(double screenWidth) { return byWidth(screenWidth, 30, 36, 42, 48); }
double headSide(double screenWidth) { return byWidth(screenWidth, 50, 60, 70, 80); }

LockLayout lockLayout(bool pad, bool landscape, double screenWidth, double screenHeight) {
  const double s = std::min(screenWidth, screenHeight);
  const double l = std::max(screenWidth, screenHeight);
  const double w = screenWidth;
  LockLayout out;
  out.grid = gridFrame(pad, landscape, screenWidth, screenHeight);
  const double top = out.grid.y;
  const double cx = pad ? (landscape ? l / 2 : s / 2) : w / 2;
  const bool small = !pad && screenHeight == 480;
  double msgY = top - 30, extraY = top - 8;
  if (small) msgY = top - 15, extraY = top;
  if (pad && landscape) msgY = top - 20, extraY = top;
  out.msgLabel = centredAt(cx, msgY, w - 20, 40);
  out.msgLabelExtra = centredAt(cx, extraY, w, 15);
  const double p = previewSide(w);
  if (pad) {
    // Centred 30 above the label's top, so a 48-point preview ends 6 above it.
    out.preview = centredAt(cx, out.msgLabel.y - 30, p, p);
  } else {
    // The preview's bottom sits 10 above the label: with the label at y 150, a 36-point preview
    // spans 104 to 140.
    out.preview = {cx - p / 2, out.msgLabel.y - 10 - p, p, p};
  }
  const double h = headSide(w);
  if (pad) {
    out.head = landscape ? centredAt(l / 2, s / 7 + 10, h, h) : centredAt(s / 2, l / 4 - 10, h, h);
    out.forgetButton = landscape ? GRect{l / 4, s - 60, l / 2, 20} : GRect{s / 4, l - 60, s / 2, 20};
  } else {
    out.head = centredAt(w / 2, screenHeight / 5 + (small ? 20 : 5), h, h);
    out.forgetButton = {0, screenHeight - (small ? 35 : 60), w, 20};
  }
  return out;
}

}  // namespace orv::sdk::gesture
