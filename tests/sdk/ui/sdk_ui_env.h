// What the SDK user interface's suites share.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace orv::sdk::testing {

// The SDK bundle of the tree copied into the runtime's main bundle, with a
// host application's logo beside it; the SDK bundle's path.
std::filesystem::path CopySdkBundle(platform::testing::ScopedRuntime& rt);

// A new key window (kept in `window`) whose root screen is plain white, settled.
std::shared_ptr<platform::ui::ViewController> ShowWhiteRoot(std::shared_ptr<platform::ui::Window>& window,
                                                            platform::testing::Driver& driver);

}  // namespace orv::sdk::testing
