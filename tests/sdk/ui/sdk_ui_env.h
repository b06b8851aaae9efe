// What the SDK user interface's suites share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/device.h"
#include "platform/runtime.h"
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

// A phone or a tablet on the virtual clock, for the suites that render.
platform::Runtime::Options GoldenDevice(platform::Idiom idiom);

// `view`, laid out and rendered at scale 2, against the reviewed golden
// "sdk-<what>-phone" or "-tablet" (ORV_UPDATE_GOLDEN=1 rewrites it); a
// render that cuts a label or a title fails.
::testing::AssertionResult MatchesSdkGolden(platform::ui::View& view, const std::string& what, platform::Idiom idiom);

}  // namespace orv::sdk::testing
