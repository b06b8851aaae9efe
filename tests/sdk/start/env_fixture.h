// Helpers of the SDK environment's tests; the scenarios run in child
// processes (support/sdk_env_child.h).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "security/keyspace/keyspace.h"
#include "support/sdk_env_child.h"

namespace orv::sdk::test {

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
