// The viewer's screens: each screen a golden test of the kit or the login
// renders, by the golden's name, built from the app's shipped resources in
// the viewer's runtime (`orvanta --window --screen NAME`).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device.h"

namespace viewer {

// The names, sorted.
std::vector<std::string> screenNames();
// The device family the screen's golden is drawn on; nullopt: no such screen.
std::optional<orv::platform::Idiom> screenIdiom(const std::string& name);
// Copies the app's resources from `resources` into the installed runtime's
// bundle, then builds the screen in a key window. What it returns keeps the
// screen's objects alive; null when the resources or the name are unknown.
std::shared_ptr<void> openScreen(const std::string& name, const std::string& resources);

}  // namespace viewer
