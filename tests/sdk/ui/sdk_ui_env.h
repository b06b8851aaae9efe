// What the SDK user interface's suites share.
#pragma once

#include <filesystem>

#include "platform/testing/scoped_runtime.h"

namespace orv::sdk::testing {

// The SDK bundle of the tree copied into the runtime's main bundle; its path.
std::filesystem::path CopySdkBundle(platform::testing::ScopedRuntime& rt);

}  // namespace orv::sdk::testing
