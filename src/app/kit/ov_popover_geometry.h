// The item popover's placement as plain values: the room on each side of
// the source, the side chosen for the requested direction, the clamps into
// the host view, the anchor of a source view by drawn direction, and the
// content rectangle and arrow position inside the body.
//
// Directions: 0 below (arrow on top), 1 above, 2 to the right, 3 to the
// left; as a request 3 lets the room decide, other values pick the wider
// horizontal side.
//
// Plain values: no view types. Any thread.
#pragma once

#include <cstdint>

namespace orv::app {

inline constexpr double kPopoverArrowHeight = 10;
inline constexpr double kPopoverArrowHalfBase = 5;
inline constexpr double kPopoverMargin = 2;
inline constexpr double kPopoverCornerRadius = 2;
// The arrow's base keeps this far from the body's start.
inline constexpr double kPopoverArrowMinStart = 7;
inline constexpr double kPopoverStatusBar = 20;
inline constexpr double kPopoverDefaultWidth = 150;
inline constexpr double kPopoverDefaultRowHeight = 50;

struct PopPoint {
  double x = 0, y = 0;
  bool operator==(const PopPoint&) const = default;
};

struct PopRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PopRect&) const = default;
};

struct PopoverRoom {
  double top = 0, bottom = 0, left = 0, right = 0;
  double maxV = 0, maxH = 0;
};

// Room around the source rectangle (origin P, size S) in a host of W × H.
PopoverRoom popoverRoom(PopPoint origin, double sourceWidth, double sourceHeight, double hostWidth,
                        double hostHeight);

// The drawn direction for a request (ties go up and left).
std::int32_t popoverDirection(std::int32_t requested, const PopoverRoom& room);

struct PopoverPlacement {
  std::int32_t direction = 0;
  PopRect frame;
};

struct PopoverPlaceInput {
  std::int32_t requested = 3;
  PopPoint origin;  // the source's origin in the host (or the anchor point)
  double sourceWidth = 0, sourceHeight = 0;
  double bodyWidth = 0, bodyHeight = 0;
  double hostWidth = 0, hostHeight = 0;
  bool statusBarShown = false;
};

// Side, alignment on the source's centre line, then the clamps (a) to (e)
// in order.
PopoverPlacement placePopover(const PopoverPlaceInput& in);

// Where a source view of frame `f` anchors the menu for the body's drawn
// direction; (0, 0) for any other.
PopPoint popoverAnchor(const PopRect& f, std::int32_t drawnDirection);

// The rectangle the content (the table) takes inside a body of `width` ×
// `height` whose bounds start at `boundsX`.
PopRect popoverContentRect(std::int32_t direction, double boundsX, double width, double height);

// The start of the arrow's base along an edge of length `extent` for an
// anchor at `anchor` (body coordinates): 7 at least, extent − 14 at most.
double popoverArrowStart(double anchor, double extent);

}  // namespace orv::app
