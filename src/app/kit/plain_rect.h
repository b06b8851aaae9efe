// Rectangles and sizes as plain values, for the kit's layout functions,
// which hold no view types.
#pragma once

namespace orv::app {

struct PlainSize {
  double width = 0, height = 0;
  bool operator==(const PlainSize&) const = default;
};

struct PlainRect {
  double x = 0, y = 0, width = 0, height = 0;
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  bool operator==(const PlainRect&) const = default;
};

}  // namespace orv::app
