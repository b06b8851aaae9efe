/*
 * Turns a scroll offset counted in items into what the carousel draws, through functions that keep
 * no state. visibleSlots takes each item's position from itemPosition, has place turn it into
 * points, scales and depth, then filters and sorts the slots by the result. scrollTarget and
 * glideTarget say where a motion ends; on a wrapping strip that may lie outside [0, count), so a
 * caller brings it back with normalizedOffset once the motion is over.
 */
#include "app/kit/carousel_geometry.h"

#include <algorithm>
#include <cmath>

namespace orv::app::carousel {

double normalizedOffset(const Strip& s, double offset) {
  if (s.count <= 0) return 0;
  if (s.wraps()) {
    const double n = s.count;
    const double r = std::fmod(offset, n);
    // fmod keeps the sign; -0.0 and a remainder rounding up to n both mean 0.
    const double out = r < 0 ? r + n : r;
    return out >= n ? 0 : out;
  }
  return std::clamp(offset, 0.0, static_cast<double>(s.count - 1));
}

double itemPosition(const Strip& s, int index, double offset) {
  const double p = index - offset;
  if (!s.wraps()) return p;
  const double n = s.count;
  // Of 5 items at offset 0, item 4 has p = 4; floor(6.5 / 5) is 1, so it lands at -1, just left of
  // the middle.
  return p - n * std::floor((p + n / 2) / n);
}

int currentItemIndex(const Strip& s, double offset) {
  if (s.count <= 0) return 0;
  const long nearest = std::lround(normalizedOffset(s, offset));
  // 4.6 in a strip of 5 rounds to 5, which the remainder turns into item 0.
  if (s.wraps()) return static_cast<int>(nearest % s.count);
  return static_cast<int>(std::clamp<long>(nearest, 0, s.count - 1));
}

double scrollTarget(const Strip& s, double offset, int index) {
  if (s.count <= 0) return 0;
  if (s.wraps()) {
    const int i = ((index % s.count) + s.count) % s.count;
    return offset + itemPosition(s, i, offset);
  }
  return std::clamp(index, 0, s.count - 1);
}

double glideTarget(const Strip& s, double offset, double velocity, double rate) {
  // The integral of velocity * rate^t from release to rest: at rate 0.95, about 19.5 items for
  // each item per second.
  const double distance = rate > 0 && rate < 1 ? velocity / -std::log(rate) : 0;
  const double rest = std::round(offset + distance);
  if (s.count <= 0) return 0;
  if (s.wraps()) return rest;
  return std::clamp(rest, 0.0, static_cast<double>(s.count - 1));
}

Placement place(const Strip& s, double position) {
  Placement p;
  p.x = position * s.step();
  if (s.type == kCarouselTypeCoverFlow2) {
    const double c = std::clamp(position, -1.0, 1.0);
    const double back = 1 - (1 - kCoverFlowSetBack) * std::fabs(c);
    p.scaleX = std::cos(c * kCoverFlowTilt) * back;
    p.scaleY = back;
    p.depth = -std::fabs(position);
  }
  return p;
}

std::vector<Slot> visibleSlots(const Strip& s, double offset, double boundsWidth, double itemViewWidth,
                               int placeholders) {
  std::vector<Slot> candidates;
  for (int i = 0; i < s.count; ++i) candidates.push_back({i, false, itemPosition(s, i, offset)});
  if (!s.wraps() && placeholders >= 2) {
    candidates.push_back({0, true, -1 - offset});
    candidates.push_back({1, true, s.count - offset});
  }
  std::vector<Slot> out;
  for (const Slot& c : candidates) {
    const Placement p = place(s, c.position);
    if (std::fabs(p.x) - itemViewWidth / 2 * p.scaleX < boundsWidth / 2) out.push_back(c);
  }
  // Stable, so a linear strip, whose depths are all 0, keeps its index order.
  std::stable_sort(out.begin(), out.end(), [&](const Slot& a, const Slot& b) {
    return place(s, a.position).depth < place(s, b.position).depth;
  });
  return out;
}

}  // namespace orv::app::carousel
