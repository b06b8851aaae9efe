// The device network record, the SDK network status at start, host-name
// resolution with its retries and the private-address test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/reachability.h"
#include "platform/resolver.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/netstatus/netstatus.h"

namespace {

using orv::platform::NetworkStatus;
using orv::platform::ScriptedReachability;
using orv::platform::WifiNetwork;

TEST(NetStatusHost, IntranetRanges) {
  const struct {
    const char* address;
    int expect;
  } cases[] = {
      {"10.0.0.1", 1},     {"10.255.255.255", 1}, {"11.0.0.1", 0},     {"9.255.255.255", 0},
      {"172.0.0.1", 1},    {"172.5.0.1", 1},      {"172.20.1.1", 1},   {"172.40.1.1", 1},
      {"172.63.255.1", 1}, {"172.64.0.1", 0},     {"171.255.0.1", 0},  {"192.168.0.1", 1},
      {"192.169.0.1", 0},  {"192.167.255.1", 0},  {"127.0.0.1", 0},    {"8.8.8.8", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // inet_addr gives network byte order, which is the order the function takes.
    EXPECT_EQ(Orvanta_CheckIntranet(inet_addr(c.address)), c.expect);
  }
}

// Only the characters are looked at, not the form: an empty text and ".." give 1, while one
// trailing space gives 0. A result of 1 therefore does not mean a usable address.
TEST(NetStatusHost, DigitsAndDotsOnly) {
  const struct {
    const char* text;
    int expect;
  } cases[] = {
      {"10.1.2.3", 1}, {"1234", 1}, {"", 1}, {"..", 1}, {"10.1.2.a", 0}, {"gw.test", 0}, {"10.1.2.3 ", 0},
      {"-1.2.3.4", 0}, {nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(Orvanta_IsIPAddress(c.text), c.expect);
  }
}

TEST(NetStatusHost, ResolvesWithThreeTries) {
  orv::platform::testing::ScopedRuntime rt(false);
  // Answers come from this table: gw.test has two addresses, of which the first is expected, and
  // broken.test fails in the resolver.
  orv::platform::Resolver::shared().setNameTable({
      {"gw.test", {{"192.0.2.10", "192.0.2.11"}, {}, 0}},
      {"broken.test", {{}, {}, EAI_FAIL}},
  });
  const struct {
    const char* name;
    // Counts the terminator too: 5 leaves room for the four characters "192." and the closing
    // zero.
    uint32_t size;
    int rc;
    const char* text;  // expected text and address
    // The least time for the waits: three tries have two waits between them, 1 s + 3 s = 4 s. A
    // name that resolves at once has none.
    std::chrono::seconds atLeast;
  } cases[] = {
      {"gw.test", 32, 0, "192.0.2.10", std::chrono::seconds(0)},
      {"10.1.2.3", 32, 0, "10.1.2.3", std::chrono::seconds(0)},  // not in the table: taken as it is
      {"gw.test", 5, 0, "192.", std::chrono::seconds(0)},        // cut to the buffer
      {"broken.test", 32, 1, nullptr, std::chrono::seconds(4)},  // waits 1 s and 3 s between tries
      {"unknown.test", 32, 1, nullptr, std::chrono::seconds(4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char text[32];
    // With the buffer full of 'x', a result without its terminator would run on and fail the text
    // comparison.
    std::memset(text, 'x', sizeof(text));
    // A marker value: a failed lookup must leave the caller's address untouched, so 7 is expected
    // back.
    uint32_t address = 7;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Orvanta_GetHostByName(c.name, text, c.size, &address), c.rc);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.atLeast);
    // The upper bound catches extra waiting: a failing name must be given up before 6 s, a
    // resolving one must return before 2 s.
    EXPECT_LT(took, c.atLeast + std::chrono::seconds(2));
    if (c.text != nullptr) {
      EXPECT_STREQ(text, c.text);
      // In the cut row the text is no longer the whole address, yet the numeric result must still
      // be the full 192.0.2.10.
      EXPECT_EQ(address, inet_addr(c.rc == 0 && c.size == 32 ? c.text : "192.0.2.10"));
    } else {
      EXPECT_EQ(address, 7u);
    }
  }
  EXPECT_EQ(Orvanta_GetHostByName(nullptr, nullptr, 0, nullptr), 1);
}

// Leaves the start of the network status to the tests, so that they can see the record before it
// and choose device and policy first.
class DeviceNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::sdk::netstatus::ResetForTesting();
    // The runtime and the test share this source: a later set() changes what the SDK reads without
    // installing it again.
    source = std::make_shared<ScriptedReachability>();
    orv::platform::Runtime::current().setReachabilitySource(source);
    ASSERT_TRUE(orv::sdk::CreateCtx());
  }
  void TearDown() override {
    orv::sdk::DestroyCtx();
    orv::sdk::netstatus::ResetForTesting();
  }
  // No value publishes a null policy, which is a different case from a policy with mode 0: on
  // Wi-Fi the first gives SDK status 0, the second 1.
  void SetPolicy(std::optional<uint32_t> mode) {
    if (!mode) {
      orv::sdk::config::PublishPolicy(nullptr);
      return;
    }
    auto policy = std::make_shared<ORVANTA_POLICY_CFG_S>();
    policy->ulL4VpnMode = *mode;
    orv::sdk::config::PublishPolicy(policy);
  }
  // The record is filled with 0x5a first, so a field the call leaves unwritten shows up as garbage
  // instead of a plausible zero. It uses EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  static ORVANTA_DEVICE_NET_STATUS_S Current() {
    ORVANTA_DEVICE_NET_STATUS_S r;
    std::memset(&r, 0x5a, sizeof(r));
    EXPECT_EQ(Orvanta_API_GetDeviceNetStatus(&r), 0);
    return r;
  }

  orv::platform::testing::ScopedRuntime rt;
  std::shared_ptr<ScriptedReachability> source;
};

TEST_F(DeviceNetTest, StartReadsTheDeviceAndSetsTheSdkStatus) {
  // Before the first start the record says 999, the same value as for a device without a network,
  // and has no name.
  EXPECT_EQ(Current().ulStatus, 999u);
  EXPECT_STREQ(Current().acSSID, "");
  const std::string longName(200, 'n');
  const struct {
    const char* name;
    NetworkStatus reach;
    std::optional<WifiNetwork> wifi;
    std::optional<uint32_t> tunnelMode;  // no policy when unset
    // The device's status: 0 on Wi-Fi, 1 on cellular, 999 without a network and 99 for a
    // reachability value that is none of these.
    uint32_t device;
    std::string ssid;
    // The SDK's status after the start: 1 needs both a network and a policy of mode 0 or 1; mode 2
    // or no policy leaves it at 0.
    uint32_t sdk;
  } cases[] = {
      {"none", orv::platform::NotReachable, std::nullopt, 0, 999, "", 0},
      {"wifi", orv::platform::ReachableViaWiFi, WifiNetwork{"office", "b1"}, 0, 0, "office", 1},
      {"wifi without a policy", orv::platform::ReachableViaWiFi, WifiNetwork{"office", "b1"}, std::nullopt, 0,
       "office", 0},
      {"wifi without tunnel", orv::platform::ReachableViaWiFi, WifiNetwork{"office", "b1"}, 2, 0, "office", 0},
      {"cellular", orv::platform::ReachableViaWWAN, std::nullopt, 1, 1, "", 1},
      {"other", static_cast<NetworkStatus>(7), std::nullopt, 0, 99, "", 1},
      {"long name", orv::platform::ReachableViaWiFi, WifiNetwork{longName, "b"}, 0, 0, longName.substr(0, 127), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset the cellular row would still carry "office" from the Wi-Fi rows before it.
    orv::sdk::netstatus::ResetForTesting();
    source->set(c.reach, c.wifi);
    SetPolicy(c.tunnelMode);
    ORVANTA_DEVICE_NET_STATUS_S fresh{};
    // Reads the device directly into the caller's record, so it already works before the start
    // below fills the stored one.
    ASSERT_EQ(Orvanta_SDK_GetCurDeviceNetStatus(&fresh), 0);
    EXPECT_EQ(fresh.ulStatus, c.device);
    EXPECT_EQ(std::string(fresh.acSSID), c.ssid);
    EXPECT_EQ(Orvanta_API_InitNetStatus(), 0);
    const auto now = Current();
    EXPECT_EQ(now.ulStatus, c.device);
    EXPECT_EQ(std::string(now.acSSID), c.ssid);
    EXPECT_EQ(Orvanta_API_GetNetStatus(), c.sdk);
  }
  EXPECT_EQ(Orvanta_API_GetDeviceNetStatus(nullptr), 1);
  EXPECT_EQ(Orvanta_SDK_GetCurDeviceNetStatus(nullptr), 1);
}

// Two starts without a reset between them: the second updates the status but leaves the stored
// name.
TEST_F(DeviceNetTest, CellularKeepsTheLastWifiName) {
  source->set(orv::platform::ReachableViaWiFi, WifiNetwork{"office", "b1"});
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  source->set(orv::platform::ReachableViaWWAN);
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  EXPECT_EQ(Current().ulStatus, 1u);
  EXPECT_STREQ(Current().acSSID, "office");
}

// The result is 0 for the same network and 1 for a change. On Wi-Fi both status and name must
// match the stored record.
TEST_F(DeviceNetTest, SameWithLast) {
  source->set(orv::platform::ReachableViaWiFi, WifiNetwork{"office", "b1"});
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  const struct {
    uint32_t status;
    const char* ssid;
    int expect;
  } onWifi[] = {
      {0, "office", 0}, {0, "home", 1}, {0, "", 1}, {1, "office", 1}, {999, "office", 1},
  };
  for (const auto& c : onWifi) {
    SCOPED_TRACE(std::to_string(c.status) + c.ssid);
    // The name starts zeroed and the copy stops one short of its size, so it stays terminated.
    ORVANTA_DEVICE_NET_STATUS_S r{c.status, {}};
    std::strncpy(r.acSSID, c.ssid, sizeof(r.acSSID) - 1);
    EXPECT_EQ(Orvanta_IsDeviceNetSameWithLast(&r), c.expect);
  }
  // Off Wi-Fi the name does not count.
  source->set(orv::platform::ReachableViaWWAN);
  // Brings the stored status to 1; "elsewhere" then counts as the same network although the stored
  // name differs.
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  ORVANTA_DEVICE_NET_STATUS_S cellular{1, "elsewhere"};
  EXPECT_EQ(Orvanta_IsDeviceNetSameWithLast(&cellular), 0);
  // A null record counts as a change.
  EXPECT_EQ(Orvanta_IsDeviceNetSameWithLast(nullptr), 1);
}

}  // namespace
