// The SDK's usage tracker switched on for one test, as a login leaves it:
// the key space holding its switch, its records written through the store
// under the SDK's work folder, and the events of one usage category read
// back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/keychain.h"
#include "platform/value.h"
#include "sdk/config/config.h"
#include "sdk/watchlog/watchlog.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "support/gateway.h"
#include "support/keyspace_env.h"
#include "support/sdk_gateway_record.h"
#include "support/watchlog_records.h"

namespace orv::test {

class UsageTracker {
 public:
  // `home` the test's sandbox, the gateway the SDK's current one under these
  // session ids; `category` the events read back. Failures are reported, the
  // tracker then stays off.
  UsageTracker(const std::string& home, const Gateway& gw, std::string category, const std::string& userId,
               const std::string& sessionId)
      : category_(std::move(category)) {
    savedKeySpace_ = KVY_GetInitState();
    keychain_ = InstallAppKeySpace(home + "/keychain");
    EXPECT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    KVY_SetInitState(KVY_INIT_READY);
    EXPECT_EQ(Orvanta_SDK_Config_SetPath((home + "/sdk").c_str()), 0);
    EXPECT_EQ(Orvanta_SDK_Config_Init(nullptr), 0);
    UseGatewayAsCurrent(gw, userId, sessionId);
    EXPECT_EQ(Orvanta_KeySpace_API_WriteItem("tracker", "tracker_enable", "1"), 0);
    EXPECT_EQ(Tracker_API_InitEnv(), 0);
  }
  ~UsageTracker() {
    // The worker ends before the runtime it waits on; later tests of the
    // process find the tracker off.
    Tracker_API_Stop();
    Tracker_API_SetUsageSwitch(0);
    Orvanta_SDK_Config_Uninit();
    KVY_SetInitState(savedKeySpace_);
    RemoveAppKeySpace();
    keychain_.reset();
  }
  UsageTracker(const UsageTracker&) = delete;
  UsageTracker& operator=(const UsageTracker&) = delete;

  // The events of `category` the tracker recorded so far (the SDK records
  // its own beside them), each operation as a dictionary.
  static std::vector<platform::Value> EventsOf(const std::string& category) {
    EXPECT_TRUE(Tracker_API_WaitIdle(20000)) << "the tracker's records written";
    std::vector<platform::Value> out;
    const std::string folder = std::string(Orvanta_SDK_Config_GetWorkPath()) + "/Tracker";
    for (const std::string& record : Records(AllRecords(folder))) {
      const auto operation = platform::readJson(Between(record, "operation"));
      EXPECT_TRUE(operation.has_value()) << record;
      if (operation && (*operation)["category"] == platform::Value(category)) out.push_back(*operation);
    }
    return out;
  }
  std::vector<platform::Value> Events() const { return EventsOf(category_); }

 private:
  std::string category_;
  std::unique_ptr<platform::Keychain> keychain_;
  std::uint32_t savedKeySpace_ = KVY_INIT_NONE;
};

}  // namespace orv::test
