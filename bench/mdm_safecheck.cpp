// The MDM profile check and "mdm_enable" against the loopback test gateway:
// - the profile check's trust evaluation of the bundle's "MDMCheckClient.cer"
//   (file read, the platform store's evaluation, its log line) beside the
//   same file read and parsed by OpenSSL and X509_verify_cert of its
//   certificate against an X509_STORE holding the same anchors, built once;
// - "mdm_enable" on the real clock with the monitor's thread running its
//   one-second rounds (the policy fetched, parsed, applied, the profile
//   install triggered, and the answer held until the monitor took the new
//   policy over) beside the SDK's policy fetch alone. The gateway serves one
//   policy: after the first request (not timed) both sides fetch it as
//   unchanged, and "mdm_enable" applies the stored copy, as at every login
//   after the first.
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/channel.h"
#include "app/shell/ios_support.h"
#include "app/shell/vos_hooks.h"
#include "mdm/context/context.h"
#include "mdm/monitor/monitor.h"
#include "mdm/safecheck/safecheck.h"
#include "mdm/startup/startup.h"
#include "platform/main_queue.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/trust_store.h"
#include "sdk/config/config.h"
#include "sdk/context/config_records.h"
#include "sdk/context/ctx_records.h"
#include "sdk/gateway/login/login_apppolicy.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "security/doclist/mavlen.h"
#include "support/bench_env.h"
#include "support/gateway.h"
#include "support/core_session.h"
#include "support/sdk_gateway_record.h"
#include "support/store_bench.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/gateway/conn.h"
#include "workbench/shell/shell.h"
#include "workbench/startup/main.h"
#include "workbench/wuikm/wuikm.h"

namespace {

namespace fs = std::filesystem;

// The machine's CA bundle joins the gateway's CA in the runtime's system
// folder, so the store is the size of a device's (some 150 roots), not one.
constexpr const char* kMachineBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The policy served; a check period far beyond the run keeps the monitor's
// full checks out of the figures.
constexpr int kCheckPeriod = 600;
std::string PolicyPlist(int checkTime) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>IllegalActCheckTime</key><integer>" +
         std::to_string(checkTime) + "</integer></dict></plist>";
}

orv::platform::Runtime::Options RuntimeOptions(const std::string& dir) {
  orv::platform::Runtime::Options options;
  options.root = dir + "/root";
  options.systemCaFolder = dir + "/ca";
  return options;
}

// The gateway started first: the runtime's system folder holds its CA.
struct Env {
  std::unique_ptr<orv::test::Gateway> gateway = std::make_unique<orv::test::Gateway>();
  std::string dir = orv::bench::StartStore("orv_bench_safecheck", "work");
  std::string error;
  bool gatewayUp = gateway->Start();
  bool folders = MakeFolders();
  orv::platform::Runtime rt{RuntimeOptions(dir)};
  orv::platform::Runtime* previous = rt.install();
  bool engine = false;

  bool MakeFolders() {
    if (!gatewayUp) {
      error = "gateway: " + gateway->error();
      return false;
    }
    std::error_code ec;
    fs::create_directories(dir + "/ca", ec);
    fs::create_directories(dir + "/root", ec);
    fs::copy_file(gateway->ca_path(), dir + "/ca/gateway.pem", ec);
    if (!ec) fs::copy_file(kMachineBundle, dir + "/ca/machine.pem", ec);
    if (ec) error = "CA folder: " + ec.message();
    return !ec;
  }

  Env() {
    if (!error.empty()) return;
    rt.mainQueue().bindCurrentThread();
    rt.setReachabilitySource(std::make_shared<orv::platform::ScriptedReachability>(orv::platform::ReachableViaWiFi));
    // The profile as installed: the bundle's certificate is a trusted CA.
    std::error_code ec;
    const std::string bundle = rt.sandbox().bundle();
    fs::create_directories(bundle, ec);
    fs::copy_file(gateway->ca_path(), bundle + "/MDMCheckClient.cer", ec);
    if (ec) {
      error = "bundle: " + ec.message();
      return;
    }
    std::snprintf(g_homePath, sizeof g_homePath, "%s/work", dir.c_str());
    fs::create_directories(std::string(g_homePath) + "/cfg", ec);
    Mavlen_Make_Dir((std::string(g_homePath) + "/Orvanta/config").c_str());
    error = orv::bench::StartCoreSession(gateway->port(), "u7", "s9");
    if (!error.empty()) return;
    // The SDK's policy fetch: its network status, configuration and the
    // gateway's address.
    orv::sdk::netstatus::ResetForTesting();
    auto record = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
    record->internetAddress = "127.0.0.1";
    record->ulInternetPort = gateway->port();
    if (Orvanta_API_InitNetStatus() != 0 || Orvanta_SDK_Config_SetPath((dir + "/sdk").c_str()) != 0 ||
        Orvanta_SDK_Config_Init("alice") != 0) {
      error = "SDK configuration";
      return;
    }
    orv::sdk::config::PublishGateway(record);
    // The configuration's start replaced the session's record.
    orv::test::UseGatewayAsCurrent(*gateway, "u7", "s9");
    g_stMavlenPolicyCfgSave.ulMdmEnable = 1;
    // The monitor's own thread, one round a second of the real clock.
    MDM_Monitor_SetManualRounds(false);
    MDM_API_IOSInit();
    engine = true;
    Mavlen_Main_UpdateSessionInfo("u7", "s9");
    Mavlen_Main_SetDeviceID("dev-1");
    Mavlen_Main_SetUUID("uuid-1");
    g_stMavlenCTX.ulIsWifiInitDeployFinish.store(1);
    g_eOrvanta_Status.store(ORVANTA_STATUS_IN_WORKSPACE);
    // One request of each kind first: a path that fails is not measured.
    if (orv::app::shell::IOSSupport::judgeCfgProfile() != 1) {
      error = "the profile check does not find the certificate trusted";
      return;
    }
    const std::string served =
        gateway->Command(R"({"cmd":"mdm","mdm_policy":)" + orv::test::JsonText(PolicyPlist(kCheckPeriod)) + "}");
    if (served.find("\"ok\":true") == std::string::npos) {
      error = "gateway command";
      return;
    }
    const uint32_t rc = TAG_MdmEnable(nullptr, 0, nullptr, nullptr);
    if (rc != 0 || !TookOver()) {
      error = "mdm_enable did not take the served policy over: " + Outcome(rc);
      return;
    }
  }
  ~Env() {
    if (engine) MDM_API_Shutdown();
    if (gatewayUp) {
      WUIKM_CWebserver_CTXStop(10000);
      Orvanta_SDK_Config_Uninit();
      orv::sdk::netstatus::StopTunnelReports();
      rt.mainQueue().runUntilIdle();
    }
    rt.uninstall(previous);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The answer, the policy state and the check period in force.
  static std::string Outcome(uint32_t rc) {
    return "answer " + std::to_string(rc) + ", policy state " + std::to_string(g_stMDMCtx.ulPolicyStatus.load()) +
           ", check period " + std::to_string(g_pstSCMDMPolicyCur.load()->lIllegalActCheckTime);
  }
  // The monitor holds the served policy and no update waits.
  static bool TookOver() {
    return g_stMDMCtx.ulPolicyStatus.load() != MDM_POLICY_STATUS_UPDATE &&
           g_pstSCMDMPolicyCur.load()->lIllegalActCheckTime == kCheckPeriod;
  }
};

bool Ready(benchmark::State& state) { return orv::bench::Ready<Env>(state); }

void OursProfileTrust(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    if (orv::app::shell::IOSSupport::judgeCfgProfile() != 1) {
      state.SkipWithError("the profile check failed");
      return;
    }
  }
  state.counters["anchors"] = static_cast<double>(orv::platform::TrustStore::shared().systemCertificateCount());
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

void RefProfileTrust(benchmark::State& state) {
  if (!Ready(state)) return;
  Env& env = orv::bench::TheEnv<Env>();
  // The same anchors: every certificate of the runtime's system folder.
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  size_t anchors = 0;
  for (const char* name : {"/ca/gateway.pem", "/ca/machine.pem"}) {
    const std::string pem = ReadAll(env.dir + name);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);
    while (X509* raw = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      std::unique_ptr<X509, X509Free> x(raw);
      anchors += X509_STORE_add_cert(store.get(), x.get()) == 1 ? 1 : 0;
    }
  }
  const std::string file = env.rt.sandbox().bundle() + "/MDMCheckClient.cer";
  // Like the check, each round reads the file and parses its certificate.
  for (auto _ : state) {
    const std::string pem = ReadAll(file);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);
    std::unique_ptr<X509, X509Free> leaf(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!leaf || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr) != 1 ||
        X509_verify_cert(ctx.get()) != 1) {
      state.SkipWithError("X509_verify_cert");
      return;
    }
  }
  state.counters["anchors"] = static_cast<double>(anchors);
}

// Wall time: the answer waits on the monitor's thread. Each request comes
// at a random point of the monitor's one-second period (an untimed pause
// first): back to back, the requests would fall into step with the rounds.
void OursMdmEnable(benchmark::State& state) {
  if (!Ready(state)) return;
  Env& env = orv::bench::TheEnv<Env>();
  std::mt19937 random(65);
  std::uniform_int_distribution<int> phase(0, 999);
  double longest = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
    // The monitor swaps in a new record when it takes the policy over.
    const MDM_POLICY_S* before = g_pstSCMDMPolicyCur.load();
    const auto start = std::chrono::steady_clock::now();
    const uint32_t rc = TAG_MdmEnable(nullptr, 0, nullptr, nullptr);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    longest = std::max(longest, took * 1000);
    if (rc != 0 || !Env::TookOver() || g_pstSCMDMPolicyCur.load() == before) {
      state.SkipWithError(("mdm_enable did not take the served policy over: " + Env::Outcome(rc)).c_str());
      return;
    }
    // The notices the request left for the screens.
    env.rt.mainQueue().runUntilIdle();
  }
  state.counters["longest_ms"] = longest;
}

void RefPolicyFetch(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    char* text = nullptr;
    uint32_t unchanged = 0;
    const int rc = Orvanta_API_GetAppMdmPolicy_Sync(&text, &unchanged);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const bool fetched =
        rc == 0 && text != nullptr && unchanged == 1 && std::strstr(text, "<requestcheckresult>0") != nullptr;
    std::free(text);
    if (!fetched) {
      state.SkipWithError("the policy fetch");
      return;
    }
  }
}

}  // namespace

BENCHMARK(OursProfileTrust)->Name("ours/mdm_profile_trust")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefProfileTrust)->Name("ref/mdm_profile_trust")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursMdmEnable)->Name("ours/mdm_enable")->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(RefPolicyFetch)->Name("ref/mdm_enable")->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
