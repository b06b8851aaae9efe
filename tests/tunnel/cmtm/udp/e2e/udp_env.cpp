/*
 * Sets up the process-wide test environment for the UDP tunnel tests and the fixture each of them
 * runs in. The environment starts the tunnel library and one gateway before the first test and
 * takes both down after the last; the gateway and its start error are static, so the fixture and
 * the accessor function reach them without an instance. The fixture fails or skips when no gateway
 * is there, and otherwise empties the gateway's records and the reported statuses. After each test
 * it ends a leftover tunnel, joins the detection thread, and only then compares resources with the
 * baseline. The remaining helpers bring a tunnel online and filter what the gateway recorded.
 */
#include "udp_env.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/vos/socket/activation_local.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "security/crypt/app_crypt.h"
#include "support/process.h"
#include "support/tunnel_env.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "tunnel/cswm/cswm.h"

namespace orv::test::udp {
namespace {

using namespace std::chrono_literals;

bool WaitState(int state, std::chrono::milliseconds limit = 20s) {
  return orv::test::Statuses().Wait(state, limit).has_value();
}

// Ignores the requested time, so every wait the library makes through this hook lasts 50 ms.
void ShortSleep(uint32_t) { std::this_thread::sleep_for(50ms); }

class UdpEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    VOS_SocketKeepActivationLocal();
    VOS_SetDocumentsDir(docs_.path().c_str());
    g_ulWYXRootPauseMs = 0;
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    CMTM_SetSleep(ShortSleep);
    orv::test::GatewayOptions options;
    options.bypass = true;
    options.segments = {"10.8.0.1-10.8.0.200/255.255.255.0"};
    gateway = std::make_unique<orv::test::Gateway>(options);
    // A failed start is stored instead of asserted, so that each test can decide between failing
    // in CI and skipping elsewhere.
    if (!gateway->Start()) {
      startError = gateway->error();
      gateway.reset();
      return;
    }
    ASSERT_EQ(KVY_API_InitEnv(), 0);
    CMTM_API_InstallUdpHooks();
    const std::string ca = ReadText(gateway->ca_path());
    ASSERT_EQ(KVY_API_LoadCACertFile(ca.c_str(), ca.c_str()), 0);
    // Made once per process at the first registration and kept: made here,
    // before any test's resource baseline.
    CMTM_StartBypassExpiry();
  }
  void TearDown() override {
    // SetUp can return before the library is initialised, and then there is nothing to clean.
    if (KVY_GetInitState() == KVY_INIT_READY) {
      EXPECT_EQ(KVY_API_CleanEnv(), 0);
    }
    CMTM_JoinUdpDetectThread();
    gateway.reset();
    CMTM_SetSleep(nullptr);
    VOS_SetDocumentsDir(nullptr);
    VOS_SocketSetSeams(nullptr);
  }
  static inline std::unique_ptr<orv::test::Gateway> gateway;
  static inline std::string startError;

 private:
  orv::test::TempDir docs_;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new UdpEnv);

}  // namespace

// Dereferences without a check: call it only after the fixture's SetUp has found a gateway.
orv::test::Gateway& gw() { return *UdpEnv::gateway; }

void TunnelTest::SetUp() {
  if (UdpEnv::gateway == nullptr) {
    if (InCi()) FAIL() << "test gateway did not start: " << UdpEnv::startError;
    GTEST_SKIP() << "test gateway not available: " << UdpEnv::startError;
  }
  resources_.Start();
  gw().SetUdpSilent(false);
  gw().Clear();
  gw().UdpReceived(true);
  orv::test::Statuses().Clear();
}

void TunnelTest::TearDown() {
  int status = 0, error = 0;
  if (KVY_API_GetTunnelStatus(&status, &error) == 0 && status != CMTM_STATE_OFFLINE) {
    KVY_API_DestroyTunnel();
  }
  CMTM_JoinUdpDetectThread();
  // Connections may still be closing after the destroy, so the mask is polled until it is empty
  // before resources are counted.
  EXPECT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  resources_.ExpectBack();
}

bool TunnelTest::OnlineInModeThree() {
  KVY_REGISTER_INFO_S info{};
  info.pfnStatusCallBack = reinterpret_cast<KVY_STATUS_CALLBACK>(OnStatus);
  std::strcpy(info.acServerAddr, "127.0.0.1");
  info.usServerPort = gw().port();
  info.usTunnelMode = 3;
  std::strcpy(info.acUserName, "alice");
  std::strcpy(info.acPassword, "secret");
  std::strcpy(info.acDeviceId, "dev-1");
  std::strcpy(info.acAppName, "app.one");
  if (KVY_API_CreateTunnelEx(&info) != 0) return false;
  return WaitState(CMTM_STATE_ONLINE);
}

std::vector<int> TunnelTest::KeyAnswers() {
  std::vector<int> out;
  for (const auto& f : gw().Received()) {
    // Header 16, then TLV 3 of one byte.
    if (f.control && f.type == 201 && f.bytes.size() >= 21) out.push_back(f.bytes[20]);
  }
  return out;
}

std::vector<int> TunnelTest::Switches() {
  std::vector<int> out;
  for (const auto& f : gw().Received()) {
    // Same layout as the key answers: the value sits at offset 20, so a frame needs at least 21
    // bytes.
    if (f.control && f.type == 206 && f.bytes.size() >= 21) out.push_back(f.bytes[20]);
  }
  return out;
}

std::vector<orv::test::GatewayUdpFrame> TunnelTest::Probes() {
  std::vector<orv::test::GatewayUdpFrame> out;
  for (auto& f : gw().UdpReceived()) {
    if (f.kind == "probe") out.push_back(std::move(f));
  }
  return out;
}

}  // namespace orv::test::udp
