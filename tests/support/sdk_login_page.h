// The SDK's own login page as the login agent presents it: the top screen of
// an SDK navigation controller presented over the key window's root. For the
// test programs that link the SDK's user interface.
#pragma once

#include <memory>

#include "platform/ui/view_controller.h"
#include "sdk/ui/sdk_base_navigation_controller.h"
#include "sdk/ui/sdk_login_view_controller.h"

namespace orv::test {

// The login page presented over `root`; null when `root` presents anything
// else or nothing.
inline std::shared_ptr<sdk::OrvantaLoginViewController> PresentedSdkLoginPage(const platform::ui::ViewController& root) {
  auto nav = std::dynamic_pointer_cast<sdk::OrvantaBaseNavigationController>(root.presentedViewController());
  return nav ? std::dynamic_pointer_cast<sdk::OrvantaLoginViewController>(nav->topViewController()) : nullptr;
}

}  // namespace orv::test
