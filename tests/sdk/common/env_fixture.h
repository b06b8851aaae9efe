// The SDK start runs once per process: every scenario runs in a child
// process of its own, over a fresh platform runtime (virtual clock), a
// keychain and a work folder in a temporary folder.
#pragma once

#include <gtest/gtest.h>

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

// Writes an app-wide encrypted value under `key` to a plain configuration
// file of the "OrvantaSDK" folder under `work` (as an earlier run left it).
void WritePlainConfig(const std::string& work, const char* file, const char* key, const std::string& value);

// A 31-digit login time `seconds` after 1970.
std::string LoginTime(long seconds);

}  // namespace orv::sdk::test
