// The tunnel checks of the network status against the real tunnel library
// and the test gateway in a private network namespace: TCP probes through
// the tunnel's sockets to a kernel server behind the gateway's TUN device,
// the keep-alive by gateway entry version, and the tunnel-availability check
// by keep-alive answer, gateway DNS and last server.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/start/sdk_env.h"
#include "security/crypt/app_crypt.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/tunnel_env.h"
#include "support/wait.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/http/kvy_http.h"
#include "tunnel/vsock/vsock.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kKernel = "198.18.0.1";      // the kernel's side of the gateway's TUN
constexpr uint16_t kListening = 7100;              // accepts connections
constexpr uint16_t kClosed = 7101;                 // nothing listens: refused
constexpr const char* kBlackhole = "203.0.113.9";  // routed nowhere: SYNs vanish
constexpr const char* kIntranetName = "wiki.intra.example";
constexpr int kRegisterRequest = 1;
constexpr int kResumeRequest = 3;
constexpr int kKeepAliveRequest = 7;
constexpr int kDnsRequest = 213;

class TunnelNetEnv : public orv::test::PrivateTunnelEnv {
 public:
  TunnelNetEnv() : PrivateTunnelEnv(Options()) {}
  void TearDown() override {
    orv::test::EndTunnel();
    server_.reset();
    PrivateTunnelEnv::TearDown();
  }

 protected:
  std::string StartMore() override {
    if (std::system("sysctl -qw net.ipv4.ip_forward=1") != 0) return "sysctl failed";
    if (std::system((std::string("ip route add blackhole ") + kBlackhole + "/32").c_str()) != 0) {
      return "blackhole route";
    }
    const std::string py =
        "import socket\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
        "s.bind(('0.0.0.0'," + std::to_string(kListening) + ")); s.listen(64)\n"
        "keep=[]\n"
        "while True:\n"
        "    c,_=s.accept(); keep.append(c)\n";
    server_ = std::make_unique<orv::test::ChildProcess>(std::vector<std::string>{"python3", "-c", py});
    const std::string wait = "for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(kListening) +
                             ") 2>/dev/null && exit 0; sleep 0.05; done; exit 1";
    if (std::system(("bash -c '" + wait + "'").c_str()) != 0) return "kernel server did not start";
    return "";
  }

  static orv::test::GatewayOptions Options() {
    orv::test::GatewayOptions options;
    options.tun = "orvgw0";
    options.tun_addr = std::string(kKernel) + "/16";
    options.vip_pool = "198.18.0.2";
    options.dns = {std::string(kIntranetName) + "=" + kKernel};
    return options;
  }

 private:
  std::unique_ptr<orv::test::ChildProcess> server_;
};
auto* const g_env = static_cast<TunnelNetEnv*>(::testing::AddGlobalTestEnvironment(new TunnelNetEnv));

int State() { return orv::test::TunnelState(); }

uint32_t Addr(const char* dotted) { return inet_addr(dotted); }

class TunnelCheck : public orv::test::PrivateTunnelTest {
 protected:
  TunnelCheck() : PrivateTunnelTest(g_env) {}
  void SetUp() override {
    PrivateTunnelTest::SetUp();
    if (!Ready()) return;
    orv::sdk::netstatus::ResetForTesting();
    g_env->gateway()->SetKeepaliveReply(true);
    g_env->gateway()->Clear();
  }
  void TearDown() override {
    Orvanta_API_setEntryVersion(nullptr);
    if (g_env->gateway() != nullptr) g_env->gateway()->SetKeepaliveReply(true);
    // Workers the checks started end before the runtime goes.
    EXPECT_TRUE(orv::test::Eventually([&] { return rt.runtime().threads().running() == 0; }, 40s));
  }
  static bool Online() {
    if (State() == CMTM_STATE_ONLINE) return true;
    if (!orv::test::Eventually([] { return State() == CMTM_STATE_OFFLINE; }, 20s)) return false;
    return orv::test::OpenTunnel(g_env->gateway()->port(), "dev-net", "app.net").empty();
  }
  // The SDK's own creation on Wi-Fi "Office": online, the record kept
  // (password only encrypted), the gateway's records cleared.
  static ::testing::AssertionResult OnlineThroughTheSdk(orv::platform::Runtime& runtime) {
    runtime.setReachabilitySource(std::make_shared<orv::platform::ScriptedReachability>(
        orv::platform::ReachableViaWiFi, orv::platform::WifiNetwork{"Office", "o"}));
    if (Orvanta_API_InitNetStatus() != 0) return ::testing::AssertionFailure() << "network status";
    KVY_REGISTER_INFO_S info = orv::test::LoopbackRegistration(g_env->gateway()->port(), "dev-net", "app.net");
    if (Orvanta_L4VPN_CreateTunnel(&info) != 0) return ::testing::AssertionFailure() << "creation refused";
    if (!orv::test::Eventually([] { return State() == CMTM_STATE_ONLINE; }, 30s)) {
      return ::testing::AssertionFailure() << "not online";
    }
    if (Orvanta_L4VPN_HasKeptRecord() != 1) return ::testing::AssertionFailure() << "no kept record";
    if (!g_env->gateway()->Clear()) return ::testing::AssertionFailure() << "gateway records not cleared";
    return ::testing::AssertionSuccess();
  }
  static size_t Count(int type) {
    size_t n = 0;
    for (const auto& f : g_env->gateway()->Received()) n += f.control && f.type == type ? 1 : 0;
    return n;
  }

  orv::platform::testing::ScopedRuntime rt{false};
};

TEST_F(TunnelCheck, TcpProbeThroughTheTunnel) {
  ASSERT_TRUE(Online());
  const struct {
    const char* name;
    const char* address;
    uint16_t port;
    int expect;
    int maxSelects;
  } cases[] = {
      {"listening kernel server", kKernel, kListening, 0, 6},
      {"refused port", kKernel, kClosed, 1, 6},
      {"silent address: every select of the time-out", kBlackhole, 80, 1, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Orvanta_ProbeServerWithTCPConnect(Addr(c.address), htons(c.port), 3), c.expect);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LE(orv::sdk::netstatus::LastProbeSelectsForTesting(), c.maxSelects);
    if (std::string(c.address) == kBlackhole) {
      EXPECT_EQ(orv::sdk::netstatus::LastProbeSelectsForTesting(), 6);
      EXPECT_GE(took, 2500ms);
      EXPECT_LT(took, 6s);
    }
  }
  // The policy's TCP probe decides intranet through the tunnel, and
  // internet once the tunnel is gone.
  ORVANTA_POLICY_CFG_S policy;
  policy.ulIntranetDistinguishType = 0;
  policy.intranetDistinguishIp = kKernel;
  policy.ulIntranetDistinguishPort = kListening;
  policy.ulIntranetDistinguishTimeout = 3;
  uint32_t result = 0;
  ASSERT_EQ(Orvanta_ProbeInnerOuterNetwork(&policy, "Office", 0, &result), 0);
  EXPECT_EQ(result, 1u);
  ASSERT_TRUE(orv::test::EndTunnel());
  ASSERT_EQ(Orvanta_ProbeInnerOuterNetwork(&policy, "Office", 0, &result), 0);
  EXPECT_EQ(result, 2u);
  EXPECT_EQ(Orvanta_IsTunnelAvailable(1), 0);  // offline: no check at all
}

TEST_F(TunnelCheck, AvailabilityByEntryVersion) {
  ASSERT_TRUE(Online());
  // A name the gateway's DNS resolved before, for the lookup branch.
  ASSERT_NE(KVY_API_L4ParseURLWithTimeout(kIntranetName, 10), 0u);
  ASSERT_EQ(CMTM_GetLastParsedUrl(), kIntranetName);
  const struct {
    const char* version;  // null: none given
    bool replies;
    int available;
    size_t keepAlives;   // messages 7 the check sent
    size_t dnsRequests;  // messages 213 the check sent
  } cases[] = {
      {"2.6.0001.0111", true, 1, 1, 0},   // keep-alive with answer
      {"2.6.0001.0111", false, 0, 1, 0},  // no answer: not available
      {"2.7", false, 0, 1, 0},            // "2.7" sorts after "2.6..." as text
      {"2.6.0001.0110", false, 1, 0, 1},  // older gateway: the name again
      {nullptr, false, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version ? c.version : "(none)") + (c.replies ? " answering" : " silent"));
    Orvanta_API_setEntryVersion(c.version);
    ASSERT_TRUE(g_env->gateway()->SetKeepaliveReply(c.replies));
    ASSERT_TRUE(g_env->gateway()->Clear());
    EXPECT_EQ(Orvanta_IsTunnelAvailable(2), c.available);
    ASSERT_TRUE(orv::test::Eventually([&] { return rt.runtime().threads().running() == 0; }, 20s));
    EXPECT_EQ(Count(kKeepAliveRequest), c.keepAlives);
    EXPECT_EQ(Count(kDnsRequest), c.dnsRequests);
  }
}

TEST_F(TunnelCheck, KeepAliveSendsThePlainOneToOlderGateways) {
  ASSERT_TRUE(Online());
  ASSERT_NE(KVY_API_L4ParseURLWithTimeout(kIntranetName, 10), 0u);
  const struct {
    const char* version;
    size_t keepAlives;
    size_t dnsRequests;
  } cases[] = {
      {"2.6.0001.0110", 1, 1},  // the plain keep-alive, then the name again
      {"2.6.0001.0111", 1, 0},  // only the check's keep-alive with answer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Orvanta_API_setEntryVersion(c.version);
    ASSERT_TRUE(g_env->gateway()->Clear());
    Orvanta_KeepAlive();
    ASSERT_TRUE(orv::test::Eventually([&] { return rt.runtime().threads().running() == 0; }, 30s));
    EXPECT_EQ(Count(kKeepAliveRequest), c.keepAlives);
    EXPECT_EQ(Count(kDnsRequest), c.dnsRequests);
    EXPECT_EQ(State(), CMTM_STATE_ONLINE);  // available: no reconnect
  }
}

TEST_F(TunnelCheck, SilentGatewayForcesAReconnect) {
  ASSERT_TRUE(orv::test::EndTunnel());
  ASSERT_TRUE(OnlineThroughTheSdk(rt.runtime()));
  // The gateway stops answering keep-alives: the check finds the tunnel
  // unusable and forces a reconnect.
  Orvanta_API_setEntryVersion("2.6.0001.0111");
  ASSERT_TRUE(g_env->gateway()->SetKeepaliveReply(false));
  Orvanta_DetectAndReconnectTunnelWithTimeOut(1);
  // The network goes down under the tunnel and up again: the library
  // resumes its session with the gateway, or, when it has not left online
  // within the reconnect's second (a loaded machine), the kept record
  // registers anew.
  EXPECT_TRUE(orv::test::Eventually(
      [] { return Count(kResumeRequest) + Count(kRegisterRequest) >= 1; }, 30s));
  EXPECT_TRUE(orv::test::Eventually([] { return State() == CMTM_STATE_ONLINE; }, 30s));
  // Answering again: available, nothing more registers.
  ASSERT_TRUE(g_env->gateway()->SetKeepaliveReply(true));
  ASSERT_TRUE(orv::test::Eventually([&] { return rt.runtime().threads().running() == 0; }, 40s));
  ASSERT_TRUE(g_env->gateway()->Clear());
  Orvanta_DetectAndReconnectTunnelWithTimeOut(2);
  EXPECT_EQ(Count(kResumeRequest), 0u);
  EXPECT_EQ(Count(kRegisterRequest), 0u);
  EXPECT_EQ(State(), CMTM_STATE_ONLINE);
  EXPECT_EQ(Orvanta_L4VPN_DestroyTunnel(), 0);
  EXPECT_TRUE(orv::test::Eventually([&] { return rt.runtime().threads().running() == 0; }, 40s));
  orv::sdk::l4vpn::ResetForTesting();
}

// The forced reconnect waits for the library's report that the tunnel left
// online, not for a look at the clock: on a virtual clock that never moves
// it still ends, and the library resumes its session (no new registration).
TEST_F(TunnelCheck, ForcedReconnectEndsWithTheLibrarysReport) {
  ASSERT_TRUE(orv::test::EndTunnel());
  orv::platform::testing::ScopedRuntime still;  // virtual clock, for this test only
  auto& clock = static_cast<orv::platform::VirtualClock&>(still.runtime().clock());
  ASSERT_TRUE(OnlineThroughTheSdk(still.runtime()));
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    Orvanta_ForceTunnelReconnect();
    returned = true;
  });
  EXPECT_TRUE(orv::test::Eventually([&] { return returned.load(); }, 10s));
  // Left waiting on the clock: let its looks pass so the thread ends.
  while (!returned.load()) clock.advanceBy(100ms);
  caller.join();
  EXPECT_TRUE(orv::test::Eventually([] { return State() == CMTM_STATE_ONLINE; }, 30s));
  EXPECT_EQ(Count(kResumeRequest), 1u);
  EXPECT_EQ(Count(kRegisterRequest), 0u);
  EXPECT_EQ(Orvanta_L4VPN_DestroyTunnel(), 0);
  EXPECT_TRUE(orv::sdk::l4vpn::WaitWorkersForTesting(30));
  EXPECT_TRUE(orv::test::Eventually([&] { return still.runtime().threads().running() == 0; }, 30s));
  orv::sdk::l4vpn::ResetForTesting();
}

TEST_F(TunnelCheck, LastServerProbe) {
  ASSERT_TRUE(Online());
  const struct {
    const char* name;
    const char* server;  // null: none used yet
    uint16_t port;
    bool online;
    int expect;
  } cases[] = {
      {"no server yet", nullptr, 0, true, 1},
      {"server accepts", kKernel, kListening, true, 1},
      {"server refuses", kKernel, kClosed, true, 0},
      {"tunnel offline", kKernel, kListening, false, 0},
      {"offline, no server yet", nullptr, 0, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.online) {
      ASSERT_TRUE(orv::test::EndTunnel());
    }
    g_ulLastUseServerIP.store(c.server ? Addr(c.server) : 0);
    g_usLastUseServerPort.store(htons(c.port));
    EXPECT_EQ(Orvanta_DetectTunnelWithTime(2), c.expect);
  }
  g_ulLastUseServerIP.store(0);
  g_usLastUseServerPort.store(0);
}

// The SDK's own tunnel, created from its configuration, through gateway
// drops, refusals and network changes.
class SdkTunnel : public TunnelCheck {
 protected:
  void SetUp() override {
    TunnelCheck::SetUp();
    if (!Ready()) return;
    ASSERT_TRUE(orv::test::EndTunnel());
    orv::sdk::l4vpn::ResetForTesting();
    source = std::make_shared<orv::platform::ScriptedReachability>(orv::platform::ReachableViaWiFi,
                                                                   orv::platform::WifiNetwork{"Home", "h"});
    rt.runtime().setReachabilitySource(source);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    {
      ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
      std::lock_guard lk(ctx->lock);
      ctx->pstRuntimeConfig = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
      ctx->pstRuntimeConfig->uuid = "uuid-net";
      ctx->pstRuntimeConfig->mainAppDeviceId = "dev-net";
    }
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = "alice";
    base->appName = "app.net";
    base->ulUseSecureTransfer = 1;
    char* cipher = nullptr;
    ASSERT_EQ(Orvanta_EncryptAndEncode("secret", 6, &cipher), 0);
    base->password.Set(cipher);
    std::free(cipher);
    orv::sdk::config::PublishBase(base);
    auto gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
    gateway->internetTunnelAddress = "127.0.0.1";
    gateway->ulInternetTunnelPort = g_env->gateway()->port();
    gateway->internetAddress = "127.0.0.1";
    gateway->ulInternetPort = g_env->gateway()->port();
    orv::sdk::config::PublishGateway(gateway);
    orv::sdk::config::PublishPolicy(std::make_shared<ORVANTA_POLICY_CFG_S>());  // tunnel mode 2
    ASSERT_EQ(Orvanta_SDK_Config_UseL4VPN(), 1u);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    Orvanta_API_SetNetStatusManagerChangeCallback(OnChange);
    {
      std::lock_guard lk(g_changesMu);
      g_changes.clear();
    }
    ASSERT_TRUE(g_env->gateway()->SetReject(std::nullopt));
    ASSERT_TRUE(g_env->gateway()->Clear());
    ASSERT_EQ(Orvanta_API_CreateTunnel(), 0);
    ASSERT_TRUE(orv::test::Eventually([] { return State() == CMTM_STATE_ONLINE; }, 30s));
    // The SDK heard it: its status is 1.
    ASSERT_TRUE(orv::test::Eventually([] { return Orvanta_API_GetNetStatus() == 1; }, 10s));
  }
  void TearDown() override {
    if (Orvanta_API_GetCtx() != nullptr) {
      if (g_env->gateway() != nullptr) g_env->gateway()->SetReject(std::nullopt);
      Orvanta_L4VPN_DestroyTunnel();
      EXPECT_TRUE(orv::test::EndTunnel());
      orv::sdk::netstatus::StopTunnelReports();
      orv::sdk::DestroyCtx();
    }
    Orvanta_API_SetNetStatusManagerChangeCallback(nullptr);
    orv::sdk::l4vpn::ResetForTesting();
    orv::sdk::netstatus::ResetForTesting();
    TunnelCheck::TearDown();
  }
  static int OnChange(uint32_t oldStatus, uint32_t newStatus, int32_t error) {
    std::lock_guard lk(g_changesMu);
    g_changes.push_back({oldStatus, newStatus, error});
    return 0;
  }
  static std::vector<std::array<int64_t, 3>> Changes() {
    std::lock_guard lk(g_changesMu);
    return g_changes;
  }
  static size_t Registrations() { return Count(kRegisterRequest); }

  static inline std::mutex g_changesMu;
  static inline std::vector<std::array<int64_t, 3>> g_changes;
  std::shared_ptr<orv::platform::ScriptedReachability> source;
};

TEST_F(SdkTunnel, GatewayDropThenOnlineAgain) {
  const struct {
    const char* name;
    std::optional<int> refused;  // the gateway's answer to resumes and registrations
  } cases[] = {
      {"the library resumes", std::nullopt},
      {"resume refused outside the no-recreate set (-10): the SDK registers anew", 1},
  };
  // The back-off's draw: 8 gives r = 0, so a second re-creation waits 2 s.
  orv::sdk::l4vpn::SetBackoffSeedForTesting(8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(orv::test::Eventually([] { return State() == CMTM_STATE_ONLINE; }, 30s));
    {
      std::lock_guard lk(g_changesMu);
      g_changes.clear();
    }
    ASSERT_TRUE(g_env->gateway()->SetReject(c.refused));
    ASSERT_TRUE(g_env->gateway()->Clear());
    ASSERT_TRUE(g_env->gateway()->Drop());
    // The tunnel leaves online: the SDK tells its delegates.
    ASSERT_TRUE(orv::test::Eventually([&] {
      for (const auto& change : Changes()) {
        if (change[0] == 1 && change[1] != 1) return true;
      }
      return false;
    }, 30s));
    if (c.refused) {
      // The library registers nothing after a refusal: this registration
      // (refused too) is the SDK's re-creation.
      ASSERT_TRUE(orv::test::Eventually([] { return Registrations() >= 1; }, 30s));
      EXPECT_GE(Count(kResumeRequest), 1u);
    }
    ASSERT_TRUE(g_env->gateway()->SetReject(std::nullopt));
    // Online again, and the SDK says so: the status word first, then its
    // delegates, from the report's worker.
    EXPECT_TRUE(orv::test::Eventually(
        [] { return State() == CMTM_STATE_ONLINE && Orvanta_API_GetNetStatus() == 1; }, 30s));
    EXPECT_TRUE(orv::test::Eventually([] { return Changes().back()[1] == 1; }, 30s))
        << "the last change told: " << Changes().back()[0] << " to " << Changes().back()[1];
    if (!c.refused) {
      EXPECT_GE(Count(kResumeRequest), 1u);
    }
  }
}

TEST_F(SdkTunnel, RefusalOfTheNoRecreateSetEndsTheTunnel) {
  Orvanta_Login_SetHadLogin();
  // The device limit (-20) answers every registration and resume now.
  ASSERT_TRUE(g_env->gateway()->SetReject(212));
  ASSERT_TRUE(g_env->gateway()->Clear());
  ASSERT_TRUE(g_env->gateway()->Drop());
  int status = -1, error = 0;
  ASSERT_TRUE(orv::test::Eventually([&] {
    return KVY_API_GetTunnelStatus(&status, &error) == 0 && status == CMTM_STATE_OFFLINE && error == -20;
  }, 30s)) << status << " " << error;
  ASSERT_TRUE(orv::test::Eventually([] {
    const auto changes = Changes();
    return !changes.empty() && changes.back()[1] == 0 && changes.back()[2] == -20;
  }, 10s));
  // No worker re-creates: the registrations stay what the library itself
  // sent, and the had-login flag is cleared.
  EXPECT_TRUE(orv::sdk::l4vpn::WaitWorkersForTesting(5));
  const size_t sent = Registrations();
  EXPECT_EQ(Orvanta_Login_GetHadLogin(), 0u);
  ASSERT_TRUE(g_env->gateway()->SetReject(std::nullopt));
  EXPECT_TRUE(orv::sdk::l4vpn::WaitWorkersForTesting(5));
  EXPECT_EQ(Registrations(), sent);
  EXPECT_EQ(State(), CMTM_STATE_OFFLINE);
  EXPECT_EQ(Orvanta_API_GetNetStatus(), 0u);
}

TEST_F(SdkTunnel, NetworkChangeMovesTheTunnelToTheNewlyDetectedGateway) {
  // Office Wi-Fi reaches the gateway by its intranet addresses only.
  auto gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>(*Orvanta_SDK_Config_GetGatewayConfig());
  gateway->internetAddress.reset();
  gateway->internetTunnelAddress.reset();
  gateway->intranetAddress = gateway->intranetTunnelAddress = "127.0.0.1";
  gateway->ulIntranetPort = gateway->ulIntranetTunnelPort = g_env->gateway()->port();
  orv::sdk::config::PublishGateway(gateway);
  const uint32_t before = Orvanta_SDK_Config_GetRuntimeConfig()->ulNetAccessType;
  ASSERT_NE(before, 1u);
  ASSERT_TRUE(g_env->gateway()->Clear());
  source->set(orv::platform::ReachableViaWiFi, orv::platform::WifiNetwork{"Office", "o"});
  ORVANTA_DEVICE_NET_STATUS_S device{};
  ASSERT_EQ(Orvanta_SDK_GetCurDeviceNetStatus(&device), 0);
  ASSERT_EQ(Orvanta_ProcDeviceNetChangeAsync(&device), 0);
  // The worker moves the tunnel: intranet now, the kept record on the
  // detected address; the library's connections move there and its session
  // ends, and the SDK registers anew: online again.
  ASSERT_TRUE(orv::test::Eventually([] { return Registrations() >= 1; }, 30s));
  EXPECT_TRUE(orv::test::Eventually([] { return State() == CMTM_STATE_ONLINE; }, 30s));
  EXPECT_EQ(Orvanta_SDK_Config_GetRuntimeConfig()->ulNetAccessType, 1u);
  EXPECT_EQ(Orvanta_IsInnerSSID("Office"), 1);
  KVY_REGISTER_INFO_S kept{};
  ASSERT_TRUE(orv::sdk::l4vpn::CopyKeptForTesting(&kept));
  EXPECT_STREQ(kept.acServerAddr, "127.0.0.1");
  EXPECT_EQ(kept.usServerPort, g_env->gateway()->port());
  ASSERT_TRUE(orv::test::Eventually([] {
    const auto changes = Changes();
    return !changes.empty() && changes.back()[1] == 1;
  }, 30s));
  EXPECT_TRUE(orv::test::Eventually([&] { return rt.runtime().threads().running() == 0; }, 40s));
  EXPECT_EQ(State(), CMTM_STATE_ONLINE);
}

}  // namespace
