// The usage records the tunnel control and the network status write through
// the tracker of a started SDK: tunnel creation and reconnection with their
// durations on the virtual clock, and device network changes with the state
// names; a change to Wi-Fi also sends the waiting records.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "env_fixture.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_threads.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/watchlog/watchlog.h"
#include "support/wait.h"
#include "watchlog_env.h"

namespace orv::sdk::test {
namespace {

using namespace std::chrono_literals;
namespace l4 = orv::sdk::l4vpn;

std::vector<std::string> Operations(const std::string& folder) {
  std::vector<std::string> ops;
  for (const std::string& record : Records(AllRecords(folder))) ops.push_back(Between(record, "operation"));
  return ops;
}

std::string Op(const char* action, const char* label, const char* fragment) {
  return std::string(R"({"action":")") + action + R"(","category":"sdk", "label":")" + label + "\"," + fragment + "}";
}

void Report(int status, int error) {
  KVY_STATUS_NOTIFY_S record{};
  record.iStatus = status;
  record.iErrorCode = error;
  ASSERT_EQ(Orvanta_L4VPN_StatusNotifyCallback(0, &record, nullptr), 0);
}

TEST(TunnelTracker, TunnelAndNetworkRecords) {
  RunInChild([](ChildEnv& env) {
    orv::test::Gateway gw;
    ASSERT_TRUE(gw.Start()) << gw.error();
    auto source = std::make_shared<platform::ScriptedReachability>(platform::ReachableViaWiFi,
                                                                    platform::WifiNetwork{"office", "b1"});
    platform::Runtime::current().setReachabilitySource(source);
    StartSdk(env, gw);
    Tracker_API_SetUsageSwitch(1);
    ASSERT_EQ(Tracker_API_SetEnable(), 0);
    ASSERT_TRUE(Tracker_API_WaitIdle(20000));
    auto* clock = env.runtime->runtime().virtualClock();
    ASSERT_NE(clock, nullptr);
    const std::string usage = std::string(Orvanta_SDK_Config_GetWorkPath()) + "/Tracker";
    // The status reports reach neither the network status nor a worker here.
    l4::SetStatusPassForTesting([](uint32_t, int) {});
    l4::SetWorkerEntriesForTesting([] { return 0; }, [] { return 0; });

    // A creation begins (refused for its name, after the begin time was
    // taken); 7 s later the tunnel is online.
    KVY_REGISTER_INFO_S tooLong{};
    std::memset(tooLong.acUserName, '@', sizeof tooLong.acUserName - 1);
    ASSERT_EQ(Orvanta_L4VPN_CreateTunnel(&tooLong), 1);
    clock->advanceBy(7s);
    Report(1, 0);
    // A logged pair leaves the last status as it was: a second online
    // report is a creation again. Then connecting for 12 s and online: a
    // reconnection; offline, connecting and online with an error: a failed
    // one.
    Report(1, 0);
    Report(2, -12);
    clock->advanceBy(12s);
    Report(1, 0);
    Report(0, -12);
    Report(2, -99);
    clock->advanceBy(3s);
    Report(1, -7);
    ASSERT_TRUE(Tracker_API_WaitIdle(20000));
    // The records so far, as written; what the steps below expect grows from
    // this list, not from a second read of the folder.
    std::vector<std::string> expected{
        Op("tunnel", "create", R"("result":"success","ErrorCode":0,"keep-time":7)"),
        Op("tunnel", "create", R"("result":"success","ErrorCode":0,"keep-time":7)"),
        Op("tunnel", "reconnect", R"("result":"success","ErrorCode":0,"keep-time":12)"),
        Op("tunnel", "reconnect", R"("result":"fail","ErrorCode":-7,"keep-time":3)"),
    };
    EXPECT_EQ(Operations(usage), expected);

    // Device changes: each worker records the move from the state recorded
    // last (Wi-Fi at start); the unreachable device starts no worker, so its
    // state is never recorded. Wi-Fi sends the records to the gateway.
    const struct {
      platform::NetworkStatus to;
      const char* ssid;
      const char* fragment;  // null: no record
    } steps[] = {
        {platform::ReachableViaWWAN, nullptr, R"("old-state":"wifi","new-state":"3g")"},
        {platform::NotReachable, nullptr, nullptr},
        {platform::ReachableViaWiFi, "home", R"("old-state":"3g","new-state":"wifi")"},
        {platform::ReachableViaWiFi, "cafe", nullptr},
    };
    size_t uploads = 0;
    for (const auto& step : steps) {
      SCOPED_TRACE(step.to);
      if (step.ssid != nullptr) {
        source->set(step.to, platform::WifiNetwork{step.ssid, "b2"});
      } else {
        source->set(step.to);
      }
      ORVANTA_DEVICE_NET_STATUS_S device{};
      ASSERT_EQ(Orvanta_SDK_GetCurDeviceNetStatus(&device), 0);
      // Unreachable answers what the delegates' callback answered.
      const int rc = Orvanta_ProcDeviceNetChangeAsync(&device);
      if (step.to != platform::NotReachable) {
        ASSERT_EQ(rc, 0);
      }
      if (step.fragment != nullptr) expected.push_back(Op("network", "change", step.fragment));
      // The folder is read only once the change's worker has queued its
      // record and the tracker has written it: a read beside the tracker's
      // write fails, and the store makes a usage record of the failure.
      ASSERT_EQ(orv::sdk::JoinThreads(90s), std::vector<std::string>{});
      ASSERT_TRUE(Tracker_API_WaitIdle(90000));
      if (step.to == platform::ReachableViaWiFi) {
        // The records so far leave with the upload the change queued.
        ASSERT_TRUE(orv::test::Eventually([&] { return Uploads(gw).size() == uploads + 1; }, 90s));
        ++uploads;
        const auto sent = Uploads(gw).back();
        EXPECT_EQ(sent.path, "/mdm_sdkAppLog.html");
        std::vector<std::string> ops;
        for (const std::string& record : Records(sent.inflated)) ops.push_back(Between(record, "operation"));
        EXPECT_EQ(ops, std::vector<std::string>(expected.begin(), expected.end() - (step.fragment ? 1 : 0)));
        expected.erase(expected.begin(), expected.end() - (step.fragment ? 1 : 0));
      }
      EXPECT_EQ(Operations(usage), expected);
    }
    EXPECT_EQ(Uploads(gw).size(), 2u);
    orv::sdk::netstatus::ResetForTesting();
    l4::ResetForTesting();
  });
}

}  // namespace
}  // namespace orv::sdk::test
