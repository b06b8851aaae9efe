// The SDK start runs once per process: every scenario runs in a child
// process of its own, over a fresh platform runtime (virtual clock), a
// keychain and a work folder in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/testing/scoped_runtime.h"
#include "security/keyspace/keyspace.h"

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

// A login param of "alice" (password "pw", a gateway) for the app of the
// service type; the record points into this object.
class AliceParam {
 public:
  explicit AliceParam(std::string service);
  AliceParam(const AliceParam&) = delete;
  AliceParam& operator=(const AliceParam&) = delete;
  ORVANTA_LOGIN_PARAM_S* get() { return &param_; }

 private:
  std::string service_, user_ = "alice", password_ = "pw", internet_ = "gw.example.net",
                        intranet_ = "10.0.0.5";
  ORVANTA_USER_INFO_S info_{};
  ORVANTA_GATEWAY_INFO_S gateway_{};
  ORVANTA_LOGIN_PARAM_S param_{};
};

// A 31-digit login time `seconds` after 1970.
std::string LoginTime(long seconds);

}  // namespace orv::sdk::test
