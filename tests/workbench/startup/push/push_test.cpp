// Gateway push messages end to end: the test gateway sends message 218 over a
// real tunnel, the tunnel library hands its first item to the core's
// receiver, and the screens (a recorder in the app shell) get one policy
// update notice per message while the policy is held.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/scoped_runtime.h"
#include "support/gateway.h"
#include "support/shell_recorder.h"
#include "support/tunnel_env.h"
#include "support/tunnel_suite.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "workbench/context/context.h"
#include "workbench/startup/main.h"
#include "workbench/wuikm/wuikm.h"

namespace {

using namespace std::chrono_literals;

int QuietSink(const char*, uint32_t, uint32_t) { return 0; }

auto* const g_env = static_cast<orv::test::TunnelSuiteEnv*>(
    ::testing::AddGlobalTestEnvironment(new orv::test::TunnelSuiteEnv(orv::test::GatewayOptions{}, QuietSink)));

class Push : public orv::test::TunnelSuiteTest {
 protected:
  Push() : TunnelSuiteTest(g_env) {}
  void SetUp() override {
    TunnelSuiteTest::SetUp();
    if (!Ready()) return;
    orv::test::Statuses().Clear();
    WUIKM_CWebserver_CTXInit();
    ASSERT_EQ(Mavlen_Main_Init(), 0u);
  }
  void TearDown() override {
    if (g_env->gateway() != nullptr) {
      EXPECT_TRUE(orv::test::EndTunnel());
    }
    EXPECT_EQ(WUIKM_CWebserver_CTXStop(10000), 0u);
    rec_.Pump();
    TunnelSuiteTest::TearDown();
  }
  static orv::test::Gateway& gw() { return *g_env->gateway(); }

  orv::platform::testing::ScopedRuntime rt_{false};
  orv::test::ShellRecorder rec_;
};

TEST_F(Push, EachGatewayPushBecomesOnePolicyUpdateNotice) {
  if (!Ready()) return;
  g_ulMavlenPolicyHoldFlag.store(0);
  KVY_REGISTER_INFO_S info = orv::test::LoopbackRegistration(gw().port());
  ASSERT_EQ(KVY_API_CreateTunnelEx(&info), 0);
  ASSERT_TRUE(orv::test::Statuses().Wait(CMTM_STATE_ONLINE, 20s).has_value());
  uint32_t w1 = 0, w2 = 0;
  CMTM_GetSessionWords(&w1, &w2);
  const std::vector<uint8_t> body{'p', 'o', 'l', 'i', 'c', 'y'};
  ASSERT_TRUE(gw().SendControl(218, w1, w2, 5, {{1, body}}));
  ASSERT_TRUE(gw().SendControl(218, w1, w2, 6, {{1, body}}));
  ASSERT_TRUE(rec_.PumpUntil(2));
  rec_.Pump();
  const auto events = rec_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(rec_.Calls(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.kind, orv::test::ShellEvent::Kind::kNotice);
    EXPECT_EQ(e.text, R"({"msgCode":"updateGateWayPolicy"})");
  }
  EXPECT_EQ(g_ulMavlenPolicyHoldFlag.load(), 1u);
}

}  // namespace
