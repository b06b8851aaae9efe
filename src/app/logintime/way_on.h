// The way on after a registration's policy, shared by the agreement and the
// registration form: the navigation wait (in safe-check mode "1") and the
// page choice, then the page itself.
//
// Owner: main.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/ui/view_controller.h"

namespace orv::app {

// Chooses the page after login; `page` gets it, `failed` runs when the
// navigation wait fails. Callers capture their screens weakly.
void forwardToPageAfterPolicy(std::function<void(const std::string&)> page, std::function<void()> failed);

// "safetyCheck" pushes a new safety check onto `screen`'s stack, animated;
// "workspace" posts "checkVersion" and dismisses the login stack; anything
// else does nothing.
void showPageAfterLogin(platform::ui::ViewController& screen, const std::optional<std::string>& page);

}  // namespace orv::app
