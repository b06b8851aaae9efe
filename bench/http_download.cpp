// A 100 MB HTTP download through the tunnel (test gateway with TUN
// forwarding in a private network namespace, name resolved by the gateway,
// the web server on the kernel side) beside the same download over plain
// HTTPS on loopback. Needs root.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "security/crypt/app_crypt.h"
#include "support/gateway.h"
#include "support/tunnel_env.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/http/kvy_http.h"
#include "tunnel/http/peer_fixture.h"

namespace {

using namespace std::chrono_literals;
using orv::test::httpt::HttpPeer;
using orv::test::httpt::TestPki;

// 100 MB; ORV_BENCH_HTTP_MB sets another size for a quick look.
const long long kSize = [] {
  const char* mb = std::getenv("ORV_BENCH_HTTP_MB");
  long long n = mb ? std::atoll(mb) : 0;
  return (n > 0 ? n : 100LL) * 1000 * 1000;
}();
constexpr const char* kKernelAddr = "198.18.0.1";


int State() {
  int status = -1, error = 0;
  if (KVY_API_GetTunnelStatus(&status, &error) != 0) return -1;
  return status;
}

struct Env {
  std::string error;
  std::unique_ptr<orv::test::Gateway> gateway;
  HttpPeer tunnelSide;  // plain HTTP behind the tunnel
  HttpPeer loopback;    // HTTPS on loopback, the reference
  orv::test::TempDir docs;

  Env() { error = Start(); }
  ~Env() {
    kvy_http_wait_idle(10000);
    if (KVY_GetInitState() == KVY_INIT_READY) {
      KVY_API_DestroyTunnel();
      for (int i = 0; i < 1500 && State() != CMTM_STATE_OFFLINE; ++i) std::this_thread::sleep_for(20ms);
      KVY_API_CleanEnv();
    }
  }

  std::string Start() {
    std::string why;
    if (!orv::test::EnterPrivateNetworkNamespace(&why)) return why;
    const TestPki& pki = TestPki::Get();
    if (!pki.ok()) return "test PKI";
    orv::test::GatewayOptions options;
    options.tun = "orvbench0";
    options.tun_addr = std::string(kKernelAddr) + "/16";
    options.vip_pool = "198.18.0.2";
    options.dns = {std::string("intranet.example=") + kKernelAddr};
    gateway = std::make_unique<orv::test::Gateway>(options);
    if (!gateway->Start()) return "gateway: " + gateway->error();
    if (!tunnelSide.Start({}, {}, kKernelAddr)) return "web server";
    if (!loopback.Start(pki.cert("localhost"), pki.key("localhost"))) return "TLS web server";

    orv::test::KeepActivationOnLoopback();
    VOS_SetDocumentsDir(docs.path().c_str());
    g_ulWYXRootPauseMs = 0;
    if (Orvanta_SetRootKey(nullptr, 0, nullptr, 0) != 0 || KVY_API_InitEnv() != 0) return "library";
    const std::string ca = orv::test::ReadText(gateway->ca_path());
    if (KVY_API_LoadCACertFile(ca.c_str(), "") != 0) return "gateway CA";
    KVY_REGISTER_INFO_S info = orv::test::LoopbackRegistration(gateway->port(), "dev-bench", "app.bench");
    if (KVY_API_CreateTunnelEx(&info) != 0) return "tunnel refused";
    for (int i = 0; i < 1500 && State() != CMTM_STATE_ONLINE; ++i) std::this_thread::sleep_for(20ms);
    if (State() != CMTM_STATE_ONLINE) return "tunnel offline";
    kvy_global_init(CURL_GLOBAL_ALL);
    return "";
  }
};

// Made on first use, ended in main() (not at static destruction, when the
// tunnel library's own globals may be gone already).
std::unique_ptr<Env> g_env;
Env& E() {
  if (!g_env) g_env = std::make_unique<Env>();
  return *g_env;
}

size_t Count(char*, size_t size, size_t nmemb, void* userdata) {
  *static_cast<long long*>(userdata) += static_cast<long long>(size * nmemb);
  return size * nmemb;
}

void Download(benchmark::State& state, bool tunnel) {
  Env& env = E();
  if (!env.error.empty()) return state.SkipWithError(("needs root: " + env.error).c_str());
  std::string url = tunnel ? "http://intranet.example:" + std::to_string(env.tunnelSide.port())
                           : "https://localhost:" + std::to_string(env.loopback.port());
  url += "/big?n=" + std::to_string(kSize);
  KVY_HTTP_HANDLE* h = kvy_http_initHandle();
  long long got = 0;
  kvy_http_setopt(h, CURLOPT_URL, url.c_str());
  kvy_http_setopt(h, CURLOPT_WRITEFUNCTION, &Count);
  kvy_http_setopt(h, CURLOPT_WRITEDATA, &got);
  kvy_http_setopt(h, CURLOPT_MTM, tunnel ? 1L : 0L);
  if (!tunnel) kvy_http_setopt(h, CURLOPT_CAINFO, TestPki::Get().ca().c_str());
  for (auto _ : state) {
    got = 0;
    int rc = kvy_http_perform(h);
    if (rc != 0 || got != kSize) {
      state.SkipWithError(("transfer failed: " + std::string(kvy_http_strerror(rc))).c_str());
      break;
    }
  }
  kvy_http_cleanupHandle(h);
  state.SetBytesProcessed(state.iterations() * kSize);
}

void OursTunnel(benchmark::State& state) { Download(state, true); }
void RefLoopbackHttps(benchmark::State& state) { Download(state, false); }

}  // namespace

BENCHMARK(OursTunnel)->Name("ours/download_100MB")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(RefLoopbackHttps)->Name("ref/download_100MB")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_env.reset();
  return 0;
}
