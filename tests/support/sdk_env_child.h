// The SDK start runs once per process: every scenario runs in a child
// process of its own, over a fresh platform runtime (virtual clock), a
// keychain and a work folder in a temporary folder.
#pragma once

#include <functional>
#include <string>

#include "platform/testing/scoped_runtime.h"

namespace orv::sdk::test {

struct ChildEnv {
  std::string root;  // temporary folder of the scenario
  std::string work;  // root + "/work" (not created)
  platform::testing::ScopedRuntime* runtime = nullptr;
};

// Runs `scenario` in a child process; the child's failed expectations fail
// the calling test (their messages appear in its output).
void RunInChild(const std::function<void(ChildEnv&)>& scenario);

}  // namespace orv::sdk::test
