// The hint centre's rules and the hint panel's geometry.
//
// Queue: first in, first out; index 0 is the hint shown or next to show. A
// hint whose text equals the last queued text is dropped (only the last is
// compared). The head is placed only while no queued hint shows; removing
// any hint, queued or not, clears the shown mark, so the head is placed
// again.
//
// Plain values: no view types. Owner: main (the centre's thread).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/plain_rect.h"

namespace orv::app {

class HintQueue {
 public:
  struct Entry {
    const void* id = nullptr;
    std::optional<std::string> text;  // none: never a duplicate
  };

  // The duplicate test: the last queued entry has a text equal to this one.
  bool isSameForLastObject(const std::optional<std::string>& text) const;
  // Appends unless a duplicate; true when appended (then check the queue).
  bool add(Entry entry);
  // Takes the hint out (when queued) and clears the shown mark.
  void remove(const void* id);
  // The head to place now, or null: nothing queued, or a queued hint shows.
  const void* check() const;
  // The head was placed.
  void markShown() { shown_ = true; }
  bool showing() const { return shown_; }
  std::size_t count() const { return entries_.size(); }
  std::vector<const void*> ids() const;

 private:
  std::vector<Entry> entries_;
  bool shown_ = false;
};

struct HintMetrics {
  double margin;    // m
  double maxWidth;  // W: where the text wraps
  double fontSize;
  double spinnerY;
  double queuedLift;  // a queued panel's centre above the host's bottom
};
HintMetrics hintMetrics(bool pad);

struct HintPanel {
  PlainRect label;   // in the panel
  PlainSize panel;   // (2m + w + X, 2m + h)
  bool spinner = false;
};
// `text` is the text's size measured within W.
HintPanel layoutHintPanel(PlainSize text, bool pad, bool spinner);

// The panel's centre in the hint, once the hint has its host's bounds: a
// queued hint's near the host's bottom, a direct one's 30 below the
// middle.
struct PlainPoint {
  double x = 0, y = 0;
  bool operator==(const PlainPoint&) const = default;
};
PlainPoint queuedHintCenter(double hostCenterX, double hostHeight, bool pad);
PlainPoint directHintCenter(double viewCenterX, double viewCenterY);

}  // namespace orv::app
