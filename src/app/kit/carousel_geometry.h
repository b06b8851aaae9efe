// The carousel's placement as plain arithmetic: where each item sits for a
// scroll offset (counted in items) in the two arrangements, which items and
// placeholder slots are visible, the current item, the short way round to an
// item when the strip wraps, and where a released drag comes to rest.
//
// A position is an item's place relative to the offset: 0 in the middle,
// 1 one step to the right. One step is the item width times the spacing.
// The view layer has affine transforms only: the cover-flow arrangement
// turns a neighbour by squeezing it across (the cosine of its tilt) and
// sets it back by scaling it about its centre.
#pragma once

#include <vector>

namespace orv::app::carousel {

// Arrangements the carousel draws.
enum CarouselType : int {
  kCarouselTypeLinear = 0,      // a flat strip
  kCarouselTypeCoverFlow2 = 8,  // the middle item flat, its neighbours turned and set back
};

// Options asked through the delegate's valueForOption.
enum CarouselOption : int {
  kCarouselOptionWrap = 0,     // non-zero: the last item is followed by the first
  kCarouselOptionSpacing = 9,  // the step as a share of the item width
};

// The cover-flow arrangement's tilt of a neighbour (radians) and how much of
// its size it keeps when set back.
inline constexpr double kCoverFlowTilt = 0.75;
inline constexpr double kCoverFlowSetBack = 0.8;

struct Strip {
  int type = kCarouselTypeLinear;
  int count = 0;         // items
  bool wrap = false;     // wrapping as asked; it takes effect with two items or more
  double itemWidth = 0;  // the step between items before the spacing
  double spacing = 1;
  double step() const { return itemWidth * spacing; }
  bool wraps() const { return wrap && count > 1; }
};

// The offset brought into [0, count) when the strip wraps, else clamped to
// [0, count - 1] (0 for an empty strip).
double normalizedOffset(const Strip& s, double offset);

// The position of item `index` at `offset`: index - offset, brought into
// [-count/2, count/2) when the strip wraps.
double itemPosition(const Strip& s, int index, double offset);

// The item nearest the middle (0 for an empty strip).
int currentItemIndex(const Strip& s, double offset);

// The offset a scroll to item `index` ends at: the item itself, or, when the
// strip wraps, the offset of the same item the shorter way round from
// `offset` (it may lie outside [0, count)).
double scrollTarget(const Strip& s, double offset, int index);

// Where the finger's release leaves the strip: the offset moving at
// `velocity` items per second keeps `rate` of its speed per second until it
// stops, and rests on the nearest item. 0 < rate < 1; other rates do not
// glide.
double glideTarget(const Strip& s, double offset, double velocity, double rate);

// An item's place at a position: its centre's distance from the carousel's
// middle (points), its scale across and up, and its depth (larger in front).
struct Placement {
  double x = 0;
  double scaleX = 1;
  double scaleY = 1;
  double depth = 0;
};
Placement place(const Strip& s, double position);

// A slot shown: an item, or a placeholder slot (0 before the first item, 1
// after the last), at its position.
struct Slot {
  int index = 0;
  bool placeholder = false;
  double position = 0;
  bool operator==(const Slot&) const = default;
};

// The slots that overlap a carousel `boundsWidth` wide at `offset`, for
// items `itemViewWidth` wide, front-most last. Placeholder slots (when
// `placeholders` is 2) stand beside the ends of a strip that does not wrap.
std::vector<Slot> visibleSlots(const Strip& s, double offset, double boundsWidth, double itemViewWidth,
                               int placeholders);

}  // namespace orv::app::carousel
