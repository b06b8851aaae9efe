// The monitor's test world: the engine started with manual rounds, the test
// gateway's MDM pages scripted through the "mdm" command, the posted
// acknowledgements read back as plistlib read them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mdm/context/context.h"
#include "mdm/monitor/monitor.h"
#include "mdm/support/world.h"
#include "mdm/violation/violation.h"
#include "platform/json.h"
#include "platform/main_queue.h"
#include "sdk/config/config.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "support/gateway.h"
#include "support/log_tail.h"
#include "workbench/device/device.h"

namespace mdmtest {

using orv::platform::Value;

using orv::test::JsonText;

class MonitorWorld : public MdmWorld {
 protected:
  void SetUp() override {
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    MDM_Monitor_ResetRunState();
    g_ulPushCommandNumber.store(0);
    g_ulActCheckCount.store(0);
    g_ulIsActCheckStart.store(0);
    g_ulMDMConfigInstallState.store(0);
    g_ulIosWificonfigIsDownloaded.store(0);
    Mdm(R"("clear_results":true)");
  }
  void TearDown() override {
    g_ulPushCommandNumber.store(0);
    // Notices handed to the screens and not looked at.
    orv::platform::MainQueue::shared().runUntilIdle();
    MdmWorld::TearDown();
    orv::platform::MainQueue::shared().runUntilIdle();
    if (HasFailure()) std::fprintf(stderr, "---- engine log ----\n%s\n", log_.take().c_str());
  }

  orv::test::LogTail log_;

  // The SDK's policy fetch: its network status, configuration and gateway
  // (the test gateway, as the current session's). Undone by EndSdkPolicyFetch.
  void UseSdkPolicyFetch() {
    orv::sdk::netstatus::ResetForTesting();
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    ASSERT_EQ(Orvanta_SDK_Config_SetPath((home_ + "/sdk").c_str()), 0);
    ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
    previousGateway_ = Orvanta_SDK_Config_GetGatewayConfig();
    auto gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
    gateway->internetAddress = "127.0.0.1";
    gateway->ulInternetPort = gw_->port();
    orv::sdk::config::PublishGateway(gateway);
    orv::test::UseGatewayAsCurrent(*gw_, kUserId, kSessionId);
  }
  void EndSdkPolicyFetch() {
    Orvanta_SDK_Config_Uninit();
    orv::sdk::config::PublishGateway(previousGateway_);
    orv::sdk::netstatus::StopTunnelReports();
    orv::sdk::netstatus::ResetForTesting();
  }
  std::shared_ptr<const ORVANTA_GATEWAY_CONFIG_S> previousGateway_;

  static Value Mdm(const std::string& json) {
    const std::string line = gw_->Command("{\"cmd\":\"mdm\"" + (json.empty() ? "" : "," + json) + "}");
    auto v = orv::platform::readJson(line);
    EXPECT_TRUE(v.has_value()) << line;
    return v ? *v : Value();
  }
  // The result posts since the last call, as plistlib read them.
  static std::vector<Value> Results() {
    const Value state = Mdm(R"("clear_results":true)");
    std::vector<Value> out;
    for (size_t i = 0; i < state["results"].count(); ++i) out.push_back(state["results"][i]);
    return out;
  }
  static void Queue(const std::string& commandsJson) { Mdm("\"commands\":[" + commandsJson + "]"); }
  // One command session: the count raised by one and a round run.
  static void Session(uint32_t round = 1) {
    g_ulPushCommandNumber.fetch_add(1);
    ASSERT_EQ(MDM_Monitor_RunRound(round), 0u);
  }
  // Takes the policy text into use as a policy update does, then swaps it
  // in: the current record.
  static MDM_POLICY_S* Apply(const std::string& plist) {
    char* text = strdup(plist.c_str());
    const uint32_t rc = MDM_Get_Policy_Parse_Save(text, 1, 0);
    EXPECT_EQ(rc, 0u);
    if (rc == 0) std::free(text);  // a failed parse frees it
    bool swapped = false;
    EXPECT_TRUE(MDM_Monitor_IsPolicyReady(&swapped));
    EXPECT_TRUE(swapped);
    return g_pstSCMDMPolicyCur.load();
  }
  static std::string Plist(const std::string& dict) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>" +
           dict + "</dict></plist>";
  }
  // Runs `call` on a thread of its own while the gateway holds its answer
  // (`body`) to `method` `path`, cleans up the user's data meanwhile as a
  // logout does, then lets the answer go and waits for `call` to end.
  static void AnsweredAfterACleanUp(const std::string& method, const std::string& path, const std::string& body,
                                    const std::function<void()>& call) {
    orv::test::GatewayPageReply late;
    late.body = body;
    late.gate = "late" + path;
    ASSERT_TRUE(gw_->SetPage(method, path, {late}));
    gw_->PageRequests(true);
    std::thread running(call);
    EXPECT_EQ(gw_->WaitPageRequests(1, std::chrono::seconds(20), method, path).size(), 1u) << "the request of " << path;
    CleanWorkSpacecfg();
    EXPECT_TRUE(gw_->ReleasePage(late.gate));
    running.join();
  }
  static uint32_t State(uint32_t type) {
    uint32_t state = 9;
    uint32_t time = 0;
    MDM_API_GetIllegalActStateAndTime(type, &state, &time, 7);
    return state;
  }
};

}  // namespace mdmtest
