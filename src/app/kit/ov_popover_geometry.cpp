/*
 * Works out where a popover body goes beside a source rectangle, in plain numbers with no state
 * kept between calls. placePopover measures the room with popoverRoom, lets popoverDirection
 * settle the side, then centres the body on the source and fits it to the host. The remaining
 * functions give the anchor on a source, the content's rectangle inside the body and the arrow's
 * place along an edge.
 */
#include "app/kit/ov_popover_geometry.h"

namespace orv::app {

PopoverRoom popoverRoom(PopPoint p, double sw, double sh, double hostWidth, double hostHeight) {
  PopoverRoom r;
  r.top = p.y;
  r.bottom = hostHeight - (p.y + sh);
  r.left = p.x;
  r.right = hostWidth - (p.x + sw);
  r.maxV = r.top >= r.bottom ? r.top : r.bottom;
  r.maxH = r.left >= r.right ? r.left : r.right;
  return r;
}

std::int32_t popoverDirection(std::int32_t r, const PopoverRoom& room) {
  const bool vertical = r == 0 || r == 1 || (r == 3 && room.maxV >= room.maxH);
  // Request 0 is only a wish: with 300 above and 200 below it becomes 1. Request 1 stands whatever
  // the room.
  if (vertical) return room.top >= room.bottom || r == 1 ? 1 : 0;
  return r == 2 || (room.right > room.left && r != 3) ? 2 : 3;
}

PopoverPlacement placePopover(const PopoverPlaceInput& in) {
  const PopPoint P = in.origin;
  const double sw = in.sourceWidth, sh = in.sourceHeight;
  const PopoverRoom room = popoverRoom(P, sw, sh, in.hostWidth, in.hostHeight);
  double W = in.bodyWidth, H = in.bodyHeight;
  PopoverPlacement out;
  out.direction = popoverDirection(in.requested, room);
  double x = 0, y = 0;
  switch (out.direction) {
    case 1:
      x = P.x + sw / 2 - W / 2;
      y = P.y - H;
      break;
    case 0:
      x = P.x + sw / 2 - W / 2;
      y = P.y + sh;
      break;
    case 2:
      x = P.x + sw;
      y = P.y + sh / 2 - H / 2;
      break;
    default:
      x = P.x - W;
      y = P.y + sh / 2 - H / 2;
      break;
  }
  // (a) to (e), in this order.
  if (x + W > in.hostWidth) {
    x = in.hostWidth - W;
  } else if (x < 0) {
    x = 0;
  }
  if (y < 0) {
    // y is negative here, so this shortens the body and keeps its lower edge in place: y -50 with
    // H 150 becomes y 0 with H 100.
    H += y;
    y = 0;
  }
  if (x + W > in.hostWidth) W = in.hostWidth - x;
  if (y + H > in.hostHeight) H = in.hostHeight - y;
  if (in.statusBarShown && y <= kPopoverStatusBar) y += kPopoverStatusBar;
  out.frame = {x, y, W, H};
  return out;
}

PopPoint popoverAnchor(const PopRect& f, std::int32_t d) {
  switch (d) {
    case 0:
      return {f.x + f.width / 2, f.y + f.height};
    case 1:
      return {f.x + f.width / 2, f.y};
    case 2:
      return {f.x + f.width, f.y + f.height / 2};
    case 3:
      return {f.x, f.y + f.height / 2};
    default:
      return {0, 0};
  }
}

PopRect popoverContentRect(std::int32_t d, double boundsX, double W, double H) {
  const double a = kPopoverArrowHeight, m = kPopoverMargin;
  switch (d) {
    case 0:
      // The left inset is 1, not the margin: the body's look depends on it.
      return {boundsX + 1, a + m, W - 2 * m, H - a - 2 * m};
    case 1:
      return {m, m, W - 2 * m, H - a - 2 * m};
    case 2:
      return {a + m, m, W - a - 2 * m, H - 2 * m};
    case 3:
      return {m, m, W - a - 2 * m, H - 2 * m};
    default:
      return {0, 0, 0, 0};
  }
}

double popoverArrowStart(double anchor, double extent) {
  double s = anchor - kPopoverArrowHalfBase;
  if (s < kPopoverArrowMinStart) {
    s = kPopoverArrowMinStart;
  } else if (s + 14 > extent) {
    // Anchor 95 on an edge of 100 gives 90 at first; 90 + 14 passes the end, so the arrow starts
    // at 86.
    s = extent - 14;
  }
  return s;
}

}  // namespace orv::app
