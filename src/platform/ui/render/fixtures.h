// Fixture screens of the renderer: small screens of the platform's views
// that render tests compare with reviewed goldens and the viewer shows in
// its window. Each builds its windows on the current view context and
// shows them.
//
// Owner: main.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/layer.h"

namespace orv::platform::ui {
class Window;
class Button;
}  // namespace orv::platform::ui

namespace orv::platform::ui::render {

struct Fixture {
  std::string name;
  // Kept alive while shown (the platform keeps no windows).
  std::vector<std::shared_ptr<Window>> windows;
  // The button a test or the viewer's smoke run presses, when the screen
  // has one; its action counts the presses.
  std::shared_ptr<Button> button;
  std::shared_ptr<int> presses = std::make_shared<int>(0);
  // Data sources and delegates the views hold weakly.
  std::vector<std::shared_ptr<void>> keep;
};

std::vector<std::string> fixtureNames();
// Nullopt for an unknown name.
std::optional<Fixture> makeFixture(const std::string& name);

// The icon mask of the style object: a rounded square whose sides keep a
// straight middle of a thirteenth and whose corners bulge towards control
// points `r` outside the frame's corners.
BezierPath iconMaskPath(double w, double h, double r);

}  // namespace orv::platform::ui::render
