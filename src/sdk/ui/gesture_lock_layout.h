// Where the gesture screen's parts go, without views: the phone's fixed
// layout and the tablet's layout per orientation. S and L are the main
// screen's short and long sides, W and H its current width and height.
//
// Owner: any thread (plain functions).
#pragma once

#include "sdk/ui/pc_gesture.h"

namespace orv::sdk::gesture {

// Side of the set screen's preview (30, 36, 42, 48 by the screen's width)
// and of the verify screen's head image (50, 60, 70, 80).
double previewSide(double screenWidth);
double headSide(double screenWidth);

struct LockLayout {
  GRect grid;
  GRect msgLabel;       // (W − 20) × 40
  GRect msgLabelExtra;  // W × 15
  GRect preview;
  GRect head;
  GRect forgetButton;
};

// `pad` and `landscape` pick the rows; `grid` is the grid's frame as laid.
LockLayout lockLayout(bool pad, bool landscape, double screenWidth, double screenHeight);

}  // namespace orv::sdk::gesture
