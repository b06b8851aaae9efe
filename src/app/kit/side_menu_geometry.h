// The side-menu container's geometry as plain values: open and close
// durations, the content frame for an offset (slide or scale style), the
// drag offset, the decision at the end of a drag, and the edge zone in
// which a swipe may open the menu.
//
// Plain values: no view types. Any thread.
#pragma once

namespace orv::app {

inline constexpr double kSideMenuWidthPhone = 270;
inline constexpr double kSideMenuWidthPad = 366;
inline constexpr double kSideMenuDuration = 0.35;
inline constexpr double kSideMenuEdgePhone = 50;
inline constexpr double kSideMenuEdgePad = 60;
inline constexpr double kSideMenuEdgeMaxVelocity = 1200;
inline constexpr double kSideMenuOpenPast = 20;
inline constexpr double kSideMenuScaleSpan = 600;
inline constexpr double kSideMenuMinScale = 0.8;

struct SideFrame {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;  // the content's scale in both directions
  bool operator==(const SideFrame&) const = default;
};

// A full open takes 0.35 s; a partial one the share of the distance left.
double sideMenuOpenDuration(double x, double menuWidth);
double sideMenuCloseDuration(double x, double menuWidth);

// Style 0: a slide of the content's own bounds (bx, by, bw, bh) to x =
// offset.
SideFrame sideMenuSlideFrame(double offset, double boundsY, double boundsWidth, double boundsHeight);
// Any other style: the content shrinks with the offset, s = max(|600 −
// |o|| / 600, 0.8), in a container whose frame is W × H as the platform
// reports it for portrait (exchanged in landscape), vertically centred.
SideFrame sideMenuScaleFrame(double offset, double containerBoundsY, double frameWidth, double frameHeight,
                             bool landscape);

// The content's x while a drag moves it: start + translation, kept within
// 0 … w, and 0 when no menu view is in place to show.
double sideMenuDragOffset(double startX, double translationX, double menuWidth, bool menuInPlace);

enum class SideRelease { kNothing, kOpen, kClose };
// At the end of a drag with the content at x: nothing at 0 or w, open when
// moving right past 20 points, else close.
SideRelease sideMenuRelease(double x, double menuWidth, double velocityX);

// Whether the edge swipe takes a touch at x (container coordinates) with
// the recogniser's horizontal velocity.
bool sideMenuEdgeAccepts(double x, double velocityX, bool pad);

}  // namespace orv::app
