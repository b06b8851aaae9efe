// Tunnel creation by the SDK against the tunnel library called directly with
// the same registration record, both to the test gateway on loopback:
// creation until online, and a forced reconnect from online to online
// against a destroy and a new creation.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/keychain.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/gateway.h"
#include "support/tunnel_env.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cswm/cswm.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tunnel status as the two callers hear it: the SDK through its online
// hook and its offline pass, the direct caller through its own callback.
std::mutex g_mu;
std::condition_variable g_cv;
int g_online = 0;  // online reports so far
int g_offline = 0;

void Heard(int status) {
  std::lock_guard lk(g_mu);
  (status == 1 ? g_online : g_offline) += 1;
  g_cv.notify_all();
}
void SdkOnline(int status) { Heard(status); }
int DirectStatus(int, KVY_STATUS_NOTIFY_S* record, void*) {
  if (record != nullptr && (record->iStatus == 1 || record->iStatus == 0)) Heard(record->iStatus);
  return 0;
}
int Online() {
  std::lock_guard lk(g_mu);
  return g_online;
}
bool WaitOnline(int after) {
  std::unique_lock lk(g_mu);
  return g_cv.wait_for(lk, 30s, [&] { return g_online > after; });
}
bool WaitOffline() {
  // A re-creation the SDK started must not outlive its case.
  if (!orv::sdk::l4vpn::WaitWorkersForTesting(30)) return false;
  return orv::test::Eventually(
      [] { return orv::test::TunnelState() == CMTM_STATE_OFFLINE && CSWM_API_GetConnMask() == 0; }, 30s);
}

char* AppId() { return strdup("a.b.app"); }

struct Env {
  orv::platform::Runtime runtime;
  orv::test::TempDir dir;
  std::unique_ptr<orv::platform::Keychain> keychain;
  orv::test::TunnelLibrary library;
  KVY_REGISTER_INFO_S record{};  // what the SDK registered, for the direct calls
  std::string error;

  Env() {
    runtime.install();
    runtime.setReachabilitySource(std::make_shared<orv::platform::ScriptedReachability>(
        orv::platform::ReachableViaWiFi, orv::platform::WifiNetwork{"bench", "b"}));
    keychain = std::make_unique<orv::platform::Keychain>(orv::platform::KeychainConfig{
        {"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, dir.file("keychain")});
    orv::keyspace::setKeychain(keychain.get());
    KeySpace_Hooks hooks{};
    hooks.getAppId = AppId;
    KeySpace_SetHooks(&hooks);
    orv::test::GatewayOptions options;
    options.gateway_dir = ORV_SOURCE_DIR "/tests/gateway";
    options.virtual_ip.clear();
    options.vip_pool = "198.18.0.2";
    if (error = library.Start(options); !error.empty()) return;
    orv::sdk::CreateCtx();
    auto rt = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    rt->uuid = "uuid-bench";
    rt->mainAppDeviceId = "dev-bench";
    Orvanta_API_GetCtx()->pstRuntimeConfig = rt;
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = "alice";
    base->appName = "app.bench";
    base->ulUseSecureTransfer = 1;
    char* cipher = nullptr;
    Orvanta_EncryptAndEncode("secret", 6, &cipher);
    base->password.Set(cipher != nullptr ? cipher : "");
    std::free(cipher);
    orv::sdk::config::PublishBase(base);
    auto gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
    gateway->internetTunnelAddress = "127.0.0.1";
    gateway->ulInternetTunnelPort = library.gateway()->port();
    orv::sdk::config::PublishGateway(gateway);
    orv::sdk::config::PublishPolicy(std::make_shared<ORVANTA_POLICY_CFG_S>());
    Orvanta_API_InitNetStatus();
    g_fNotifyTunnelStatusChanged.store(SdkOnline);
    // The re-creations the status callback starts after an offline report
    // (a destroy during the UDP detection gives one) would create tunnels
    // behind the cases' backs: not measured, so not run.
    orv::sdk::l4vpn::SetWorkerEntriesForTesting([] { return 0; }, [] { return 0; });
    // One creation by the SDK gives the record; the direct calls register
    // it with the password the SDK decrypted and their own callback.
    const int before = Online();
    if (Orvanta_API_CreateTunnel() != 0 || !WaitOnline(before) ||
        !orv::sdk::l4vpn::CopyKeptForTesting(&record)) {
      error = "the SDK's tunnel did not come online";
      return;
    }
    std::strcpy(record.acPassword, "secret");
    record.pfnStatusCallBack = reinterpret_cast<KVY_STATUS_CALLBACK>(DirectStatus);
    Orvanta_L4VPN_DestroyTunnel();
    if (!WaitOffline()) error = "the tunnel did not end";
  }
  ~Env() {
    if (error.empty()) {
      Orvanta_L4VPN_DestroyTunnel();
      KVY_API_DestroyTunnel();
      WaitOffline();
    }
    orv::sdk::netstatus::StopTunnelReports();
    orv::sdk::DestroyCtx();
    library.Stop();
    orv::keyspace::setKeychain(nullptr);
  }
};

Env* g_env = nullptr;

bool Ready(benchmark::State& state) {
  if (g_env->error.empty()) return true;
  state.SkipWithError(g_env->error.c_str());
  return false;
}

// Offline to online; the tunnel is ended (untimed) after each.
void Create(benchmark::State& state, bool sdk) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    const int before = Online();
    const auto start = Clock::now();
    int rc;
    if (sdk) {
      rc = Orvanta_API_CreateTunnel();
    } else {
      KVY_REGISTER_INFO_S copy = g_env->record;
      rc = KVY_API_CreateTunnelEx(&copy);
    }
    if (rc != 0 || !WaitOnline(before)) {
      state.SkipWithError("no tunnel");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (sdk) Orvanta_L4VPN_DestroyTunnel();
    else KVY_API_DestroyTunnel();
    if (!WaitOffline()) {
      state.SkipWithError("the tunnel did not end");
      return;
    }
  }
}

// Online to online again: the SDK's forced reconnect, or a destroy and a
// new creation of the same record.
void Reconnect(benchmark::State& state, bool sdk) {
  if (!Ready(state)) return;
  const int first = Online();
  if ((sdk ? Orvanta_API_CreateTunnel() : [] {
        KVY_REGISTER_INFO_S copy = g_env->record;
        return KVY_API_CreateTunnelEx(&copy);
      }()) != 0 ||
      !WaitOnline(first)) {
    state.SkipWithError("no tunnel");
    return;
  }
  for (auto _ : state) {
    const int before = Online();
    const auto start = Clock::now();
    if (sdk) {
      Orvanta_ForceTunnelReconnect();
    } else {
      KVY_API_DestroyTunnel();
      if (!WaitOffline()) {
        state.SkipWithError("the tunnel did not end");
        return;
      }
      KVY_REGISTER_INFO_S copy = g_env->record;
      if (KVY_API_CreateTunnelEx(&copy) != 0) {
        state.SkipWithError("no tunnel");
        return;
      }
    }
    if (!WaitOnline(before)) {
      state.SkipWithError("not online again");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (sdk) Orvanta_L4VPN_DestroyTunnel();
  else KVY_API_DestroyTunnel();
  WaitOffline();
}

}  // namespace

BENCHMARK_CAPTURE(Create, sdk, true)->Name("ours/create")->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Create, direct, false)->Name("ref/create")->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reconnect, sdk, true)->Name("ours/reconnect")->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reconnect, direct, false)->Name("ref/reconnect")->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env env;
  g_env = &env;
  if (!env.error.empty()) std::fprintf(stderr, "set-up: %s\n", env.error.c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_env = nullptr;
  return 0;
}
