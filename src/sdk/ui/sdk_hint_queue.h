// The rules of the SDK's hints, without views: the sizes by device, the
// content box around a measured text, where the box stands, and the queue
// that shows one hint at a time in arrival order.
//
// Owner: main (the queue); the functions are pure.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/ui/geometry.h"

namespace orv::sdk {

struct HintMetrics {
  double fontSize = 16;
  double inset = 6;
  double widestText = 264;
};

// A tablet: font 20, inset 8, text up to 528 wide; anything else 16, 6, 264.
inline HintMetrics hintMetrics(bool pad) { return pad ? HintMetrics{20, 8, 528} : HintMetrics{16, 6, 264}; }

struct HintContentFrames {
  platform::ui::Rect label;
  platform::ui::Rect content;
};

// The toast's box: the label inset on every side, sizes truncated to whole
// points.
inline HintContentFrames hintContentFrames(const HintMetrics& m, platform::ui::Size text) {
  return {{m.inset, m.inset, text.width, text.height},
          {0, 0, std::trunc(text.width + 2 * m.inset), std::trunc(text.height + 2 * m.inset)}};
}

// The wait box: the label below a spinner, 20 points wider.
inline HintContentFrames waitContentFrames(const HintMetrics& m, platform::ui::Size text) {
  return {{m.inset, 55, text.width + 20, text.height},
          {0, 0, std::trunc(text.width + 2 * m.inset + 20), std::trunc(text.height + 2 * m.inset + 50)}};
}

// The box's centre in the screen it is shown on: 140 points above the
// bottom on a tablet, 100 otherwise.
inline platform::ui::Point hintContentCenter(platform::ui::Rect bounds, bool pad) {
  return {bounds.origin.x + bounds.size.width / 2, bounds.size.height - (pad ? 140 : 100)};
}

// The hint and alert queues: arrival order, no duplicate check: the same hint added twice is queued
// twice, and removing it takes every entry.
template <class T>
class OneAtATimeQueue {
 public:
  void add(T item) { items_.push_back(std::move(item)); }
  void remove(const T& item) { items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end()); }
  // The hint to show now: the head, when nothing is shown.
  std::optional<T> next(bool showing) const {
    if (showing || items_.empty()) return std::nullopt;
    return items_.front();
  }
  const std::vector<T>& items() const { return items_; }

 private:
  std::vector<T> items_;
};

}  // namespace orv::sdk
