// Touches and events as the window delivers them.
//
// Owner: main.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/geometry.h"

namespace orv::platform::ui {

class View;
class Window;

enum class TouchPhase { kBegan, kMoved, kStationary, kEnded, kCancelled };

struct Touch {
  TouchPhase phase = TouchPhase::kBegan;
  Point windowLocation;            // in the window's coordinates
  Point previousWindowLocation;
  int tapCount = 1;
  std::weak_ptr<Window> window;
  std::weak_ptr<View> view;        // the hit-tested view, fixed at began
  bool cancelled = false;          // its view left the window: no later phase

  // Location in `view`'s coordinates (the window's when null).
  Point locationInView(const View* view) const;
};

struct Event {
  enum class Type { kTouches, kMotion, kRemoteControl };
  Type type = Type::kTouches;
  std::vector<std::shared_ptr<Touch>> touches;
  double timestamp = 0;  // seconds on the clock
};

}  // namespace orv::platform::ui
