// A 100 MB HTTP download through the tunnel (test gateway with TUN
// forwarding in a private network namespace, name resolved by the gateway,
// the web server on the kernel side) beside the same download over plain
// HTTPS on loopback. Both web servers are one nginx in its own process, so
// the figures and the CPU counters are the client's. Needs root.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "support/cpu_time.h"
#include "support/gateway.h"
#include "support/loopback.h"
#include "support/process.h"
#include "support/tunnel_env.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/http/kvy_http.h"
#include "tunnel/http/peer_fixture.h"

namespace {

using namespace std::chrono_literals;
using orv::test::httpt::TestPki;

// 100 MB; ORV_BENCH_HTTP_MB sets another size for a quick look.
const long long kSize = [] {
  const char* mb = std::getenv("ORV_BENCH_HTTP_MB");
  long long n = mb ? std::atoll(mb) : 0;
  return (n > 0 ? n : 100LL) * 1000 * 1000;
}();
constexpr const char* kKernelAddr = "198.18.0.1";
// The namespace is private, so fixed ports are free.
constexpr uint16_t kPlainPort = 8080;  // plain HTTP, reached through the tunnel
constexpr uint16_t kTlsPort = 8443;    // HTTPS on loopback, the reference

// nginx serving one sparse file of kSize bytes as /big, plain on every
// address (the tunnel's far side) and TLS on loopback.
class WebServer {
 public:
  bool Start(const orv::test::TempDir& dir, const TestPki& pki) {
    std::ofstream(dir.file("big")).close();
    if (truncate(dir.file("big").c_str(), kSize) != 0) return false;
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << dir.file("nginx.pid") << ";\nerror_log " << dir.file("error.log") << ";\n"
         << "events { worker_connections 64; }\nhttp {\n  access_log off;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << kind << "_temp_path " << dir.path() << ";\n";
    }
    conf << "  server { listen " << kPlainPort << "; root " << dir.path() << "; }\n"
         << "  server { listen 127.0.0.1:" << kTlsPort << " ssl; root " << dir.path() << ";\n"
         << "    ssl_certificate " << pki.cert("localhost") << ";\n"
         << "    ssl_certificate_key " << pki.key("localhost") << "; }\n}\n";
    std::ofstream(dir.file("nginx.conf")) << conf.str();
    process_ = std::make_unique<orv::test::ChildProcess>(std::vector<std::string>{
        "nginx", "-c", dir.file("nginx.conf"), "-e", dir.file("error.log")});
    if (!process_->running()) return false;
    // Ready once both ports accept.
    for (int i = 0; i < 200; ++i) {
      if (orv::bench::LoopbackAccepts(kPlainPort) && orv::bench::LoopbackAccepts(kTlsPort)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::unique_ptr<orv::test::ChildProcess> process_;
};

int State() {
  int status = -1, error = 0;
  if (KVY_API_GetTunnelStatus(&status, &error) != 0) return -1;
  return status;
}

struct Env {
  std::string error;
  std::unique_ptr<orv::test::Gateway> gateway;
  orv::test::TempDir docs;
  orv::test::TempDir www;
  WebServer web;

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
    if (!web.Start(www, pki)) return "web server (nginx)";

    VOS_SocketKeepActivationLocal();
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
  std::string url = tunnel ? "http://intranet.example:" + std::to_string(kPlainPort)
                           : "https://localhost:" + std::to_string(kTlsPort);
  url += "/big";
  KVY_HTTP_HANDLE* h = kvy_http_initHandle();
  long long got = 0;
  kvy_http_setopt(h, CURLOPT_URL, url.c_str());
  kvy_http_setopt(h, CURLOPT_WRITEFUNCTION, &Count);
  kvy_http_setopt(h, CURLOPT_WRITEDATA, &got);
  kvy_http_setopt(h, CURLOPT_MTM, tunnel ? 1L : 0L);
  if (!tunnel) kvy_http_setopt(h, CURLOPT_CAINFO, TestPki::Get().ca().c_str());
  const double cpu0 = orv::bench::ProcessCpuSeconds();
  for (auto _ : state) {
    got = 0;
    int rc = kvy_http_perform(h);
    if (rc != 0 || got != kSize) {
      state.SkipWithError(("transfer failed: " + std::string(kvy_http_strerror(rc))).c_str());
      break;
    }
  }
  const double cpu = orv::bench::ProcessCpuSeconds() - cpu0;
  kvy_http_cleanupHandle(h);
  state.SetBytesProcessed(state.iterations() * kSize);
  if (state.iterations() > 0) {
    state.counters["cpu_s_per_100MB"] =
        orv::bench::CpuPer100MB(cpu, static_cast<double>(state.iterations() * kSize));
  }
}

void OursTunnel(benchmark::State& state) { Download(state, true); }
void RefLoopbackHttps(benchmark::State& state) { Download(state, false); }

}  // namespace

BENCHMARK(OursTunnel)->Name("ours/download_100MB")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(RefLoopbackHttps)->Name("ref/download_100MB")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  const orv::bench::CpuLatencyHold latency;
  benchmark::AddCustomContext("cpu_wakeup_latency", latency.held() ? "held at 0" : "not held (needs root)");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_env.reset();
  return 0;
}
