// Virtual sockets through the whole tunnel (user-space stack, TLS to the
// test gateway, the gateway's TUN device, the kernel's TCP) beside the same
// bytes over plain TLS on the kernel's TCP between the same namespace's
// endpoints (the limit). Needs root: it makes a private network namespace.
// The gateway's packets are moved by its native relay; the kernel-side
// services are native too, in a process of their own.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
#include "tunnel/cswm/cswm.h"
#include "tunnel/vsock/vsock.h"

namespace {

using namespace std::chrono_literals;

// 100 MB each way; ORV_BENCH_BULK_MB shortens a run while investigating.
const size_t kBulk = [] {
  // Unset, zero or non-numeric input gives 0 here and falls back to 100. The shift counts a
  // megabyte as 2^20 bytes, so the default is 104,857,600 bytes.
  const char* mb = std::getenv("ORV_BENCH_BULK_MB");
  const unsigned long n = mb != nullptr ? std::strtoul(mb, nullptr, 10) : 0;
  return static_cast<size_t>(n != 0 ? n : 100) << 20;
}();
constexpr uint16_t kSourcePort = 7101;  // sends what it is asked for
constexpr uint16_t kSinkPort = 7102;    // reads everything, answers the count
constexpr uint16_t kEchoPort = 7103;
constexpr uint16_t kTlsPort = 7104;     // the reference: the same services over TLS
const char* const kKernel = "198.18.0.1";

std::unique_ptr<orv::test::Gateway> g_gw;
std::string g_why;
// Filled by Spawn; main kills and reaps these processes once the gateway is gone.
std::vector<pid_t> g_children;

pid_t Spawn(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> v;
    for (const std::string& s : argv) v.push_back(const_cast<char*>(s.c_str()));
    v.push_back(nullptr);
    execvp(v[0], v.data());
    // Reached when execvp fails. _exit skips the static destructors, which in this forked copy
    // would otherwise run on the parent's g_gw.
    _exit(127);
  }
  g_children.push_back(pid);
  return pid;
}

// Returns -1 when the status call itself fails, so callers compare against the state they wait
// for.
int State() {
  int status = -1, error = 0;
  return KVY_API_GetTunnelStatus(&status, &error) == 0 ? status : -1;
}

// Polls f once a millisecond until it holds or the limit passes. The check after the loop catches
// a condition that came true during the last sleep, and means f runs at least once even with a
// zero limit.
template <typename F>
bool Eventually(F f, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return f();
}


// A zero return from the create call is not taken as a finished tunnel: success means the status
// reached ONLINE within 30 s. Establish times this whole function, so its figure includes up to
// about a millisecond of polling delay.
bool CreateTunnel() {
  KVY_REGISTER_INFO_S info = orv::test::LoopbackRegistration(g_gw->port(), "dev-bench", "app.bench");
  if (KVY_API_CreateTunnelEx(&info) != 0) return false;
  return Eventually([] { return State() == CMTM_STATE_ONLINE; }, 30s);
}

// Waits for the connection mask to clear as well as for OFFLINE, so that Establish does not begin
// its next timed create while the old connections are still being taken down.
bool DestroyTunnel() {
  KVY_API_DestroyTunnel();
  return Eventually([] { return State() == CMTM_STATE_OFFLINE && CSWM_API_GetConnMask() == 0; }, 30s);
}

// The kernel-side services, plain and over TLS, native and in another
// process (this program run again with kServeFlag): the figures are the
// client's, not the server's.
constexpr const char* kServeFlag = "--kernel-services";

// One connection's byte stream, plain or TLS.
struct Stream {
  // Neither handle is owned here: the connection's thread in ServeKernelSide frees the SSL object
  // and closes the descriptor.
  int fd = -1;
  SSL* ssl = nullptr;
  int Read(void* p, int n) { return ssl != nullptr ? SSL_read(ssl, p, n) : static_cast<int>(recv(fd, p, n, 0)); }
  // Loops over partial writes. The 1 MiB cap keeps each length within the int that SSL_write
  // takes. MSG_NOSIGNAL covers the plain path; the TLS path relies on SIGPIPE being ignored for
  // the process.
  bool WriteAll(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
      const int chunk = static_cast<int>(std::min<size_t>(n, 1 << 20));
      const int k = ssl != nullptr ? SSL_write(ssl, b, chunk)
                                   : static_cast<int>(send(fd, b, static_cast<size_t>(chunk), MSG_NOSIGNAL));
      if (k <= 0) return false;
      b += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  // The request line is read byte by byte: an upload's first bytes may
  // arrive with it, and they belong to the count.
  long long Request() {
    // Stops at the newline, at 32 characters or when the stream ends. Text that is no number
    // yields 0, for which Source sends nothing and Sink answers 0 at once.
    std::string line;
    char c = 0;
    while (line.size() < 32 && Read(&c, 1) == 1 && c != '\n') line += c;
    return std::atoll(line.c_str());
  }
};

// Sends exactly the requested number of zero bytes in 64 KiB blocks, 1,600 of them for
// 104,857,600. The block is shared by all connection threads, which is fine because it is just
// read.
void Source(Stream& s) {
  static const std::vector<uint8_t> block(65536);
  for (long long n = s.Request(); n > 0;) {
    const size_t k = static_cast<size_t>(std::min<long long>(n, static_cast<long long>(block.size())));
    if (!s.WriteAll(block.data(), k)) return;
    n -= static_cast<long long>(k);
  }
}

// Answers after the last requested byte has been read, or with a smaller count if the stream ends
// early. Upload waits for this answer, so its time covers delivery and not merely filling send
// buffers.
void Sink(Stream& s) {
  const long long n = s.Request();
  std::vector<uint8_t> buf(1 << 20);
  long long got = 0;
  while (got < n) {
    const int k = s.Read(buf.data(), static_cast<int>(buf.size()));
    if (k <= 0) break;
    got += k;
  }
  const std::string answer = std::to_string(got) + "\n";
  s.WriteAll(answer.data(), answer.size());
}

void Echo(Stream& s) {
  std::vector<uint8_t> buf(65536);
  for (;;) {
    const int k = s.Read(buf.data(), static_cast<int>(buf.size()));
    if (k <= 0 || !s.WriteAll(buf.data(), static_cast<size_t>(k))) return;
  }
}

// Body of the spawned process. Three detached threads accept on the plain ports while the main
// thread serves the TLS port, which keeps the process and ctx alive. It runs until main in the
// parent kills it.
[[noreturn]] void ServeKernelSide(const char* cert, const char* key) {
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "kernel-side services: certificate\n");
    _exit(1);
  }
  // A null fn marks the TLS port, where the client's first byte chooses the service. Failing to
  // listen on one port ends the whole process, not just that thread.
  auto serve = [ctx](uint16_t port, void (*fn)(Stream&)) {
    const int l = orv::bench::ListenOn(port, 64);
    if (l < 0) _exit(1);
    const int one = 1;
    for (;;) {
      const int c = accept(l, nullptr, nullptr);
      if (c < 0) continue;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // One thread for each connection, so a long transfer does not hold up the next accept. The
      // descriptor and fn are captured by value because the loop moves on at once.
      std::thread([ctx, c, fn] {
        Stream s{c, nullptr};
        if (fn == nullptr) {
          s.ssl = SSL_new(ctx);
          SSL_set_fd(s.ssl, c);
          char kind = 0;
          // Reads exactly one byte, leaving the request line for Request. An unknown kind falls
          // through and the connection is closed.
          if (SSL_accept(s.ssl) == 1 && SSL_read(s.ssl, &kind, 1) == 1) {
            if (kind == 'S') Source(s);
            if (kind == 'K') Sink(s);
            if (kind == 'E') Echo(s);
          }
          // SSL_set_fd does not hand the descriptor over to the SSL object, so it is closed
          // separately, after the object that uses it is gone.
          SSL_free(s.ssl);
        } else {
          fn(s);
        }
        close(c);
      }).detach();
    }
  };
  std::thread(serve, kSourcePort, &Source).detach();
  std::thread(serve, kSinkPort, &Sink).detach();
  std::thread(serve, kEchoPort, &Echo).detach();
  serve(kTlsPort, nullptr);
  _exit(0);
}

// Runs this same binary through /proc/self/exe. It must follow the gateway's start, which supplies
// the certificate and key, and the switch of namespace, which the child inherits. The wait is 200
// tries 50 ms apart, about 10 s; after that it prints a message and Setup carries on.
void StartServices() {
  Spawn({"/proc/self/exe", kServeFlag, g_gw->files().at("server_cert"), g_gw->files().at("server_key")});
  // Ready once the TLS port accepts.
  for (int i = 0; i < 200; ++i) {
    if (orv::bench::LoopbackAccepts(kTlsPort)) return;
    std::this_thread::sleep_for(50ms);
  }
  std::fprintf(stderr, "the kernel-side services did not start\n");
}

// The order matters: the namespace comes first so that the gateway and the services are created
// inside it, then the gateway, whose port and CA the tunnel needs, and the client library last.
bool Setup() {
  if (!orv::test::EnterPrivateNetworkNamespace(&g_why)) return false;
  orv::test::GatewayOptions options;
  options.gateway_dir = ORV_SOURCE_DIR "/tests/gateway";
  options.tun = "orvgw0";
  options.vip_pool = "198.18.0.2";
  g_gw = std::make_unique<orv::test::Gateway>(options);
  if (!g_gw->Start()) {
    g_why = "gateway: " + g_gw->error();
    return false;
  }
  StartServices();
  VOS_SocketKeepActivationLocal();
  // Static, so the object lives until the program exits, past KVY_API_CleanEnv in main, instead of
  // ending with Setup.
  static orv::test::TempDir docs;
  VOS_SetDocumentsDir(docs.path().c_str());
  g_ulWYXRootPauseMs = 0;
  if (Orvanta_SetRootKey(nullptr, 0, nullptr, 0) != 0 || KVY_API_InitEnv() != 0) {
    g_why = "library start";
    return false;
  }
  const std::string ca = orv::test::ReadText(g_gw->ca_path());
  // The call receives the CA's text, not its path, and the short-circuit keeps the order: no
  // tunnel is attempted unless the CA was loaded.
  if (KVY_API_LoadCACertFile(ca.c_str(), ca.c_str()) != 0 || !CreateTunnel()) {
    g_why = "tunnel";
    return false;
  }
  return true;
}

// ---- Transports: virtual sockets, or TLS over a kernel socket --------------------

struct Conn {
  // Open returns derived objects through this base, so deleting them must reach the destructor
  // that closes the socket.
  virtual ~Conn() = default;
  // Both calls may move fewer than n bytes, and a result of zero or less means the transfer cannot
  // go on; SendAll and the receive loops rely on this.
  virtual int Send(const void* p, int n) = 0;
  virtual int Recv(void* p, int n) = 0;
};

struct VirtualConn : Conn {
  int s = -1;
  explicit VirtualConn(uint16_t port) {
    s = kvy_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    inet_pton(AF_INET, kKernel, &sin.sin_addr);
    // Virtual sockets count as valid above 0, whereas TlsConn accepts descriptor 0. Resetting s to
    // -1 after a failed connect keeps the destructor from closing it a second time.
    if (s > 0 && kvy_connect(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
      kvy_close(s);
      s = -1;
    }
  }
  ~VirtualConn() override {
    if (s > 0) kvy_close(s);
  }
  int Send(const void* p, int n) override { return kvy_send(s, p, n, 0); }
  int Recv(void* p, int n) override { return kvy_recv(s, p, n, 0); }
};

// The constructor reports failure by leaving ssl null: Send and Recv then return -1, and Establish
// tests the pointer directly. The destructor copes with each stage at which the constructor may
// have stopped.
struct TlsConn : Conn {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  int fd = -1;
  TlsConn(char kind) {
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, g_gw->ca_path().c_str(), nullptr);
    fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(kTlsPort);
    inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) return;
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
      SSL_free(ssl);
      ssl = nullptr;
      return;
    }
    // Must precede the request line, since the server reads this byte first to choose between
    // Source, Sink and Echo.
    SSL_write(ssl, &kind, 1);
  }
  ~TlsConn() override {
    if (ssl != nullptr) SSL_free(ssl);
    if (fd >= 0) close(fd);
    SSL_CTX_free(ctx);
  }
  int Send(const void* p, int n) override { return ssl != nullptr ? SSL_write(ssl, p, n) : -1; }
  int Recv(void* p, int n) override { return ssl != nullptr ? SSL_read(ssl, p, n) : -1; }
};

// The same letter selects a port through the tunnel and a first byte over TLS. A connection is
// returned even if it could not be established; that shows up at the first send.
std::unique_ptr<Conn> Open(bool tunnel, char kind) {
  if (tunnel) return std::make_unique<VirtualConn>(kind == 'S' ? kSourcePort : kind == 'K' ? kSinkPort : kEchoPort);
  return std::make_unique<TlsConn>(kind);
}

// Sends in pieces of at most 64 KiB and resumes after a short write. The return code is printed
// here because callers only learn that something failed.
bool SendAll(Conn& c, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    const int k = c.Send(b, static_cast<int>(std::min<size_t>(n, 65536)));
    if (k <= 0) {
      std::fprintf(stderr, "send returned %d\n", k);
      return false;
    }
    b += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Opens a fresh connection in each iteration, so connecting, and the handshake in the TLS case,
// are part of the measured time.
void Download(benchmark::State& state, bool tunnel) {
  if (!g_why.empty()) return state.SkipWithError(g_why.c_str());
  std::vector<uint8_t> buf(65536);
  const double cpu0 = orv::bench::ProcessCpuSeconds();
  for (auto _ : state) {
    auto c = Open(tunnel, 'S');
    const std::string ask = std::to_string(kBulk) + "\n";
    if (!SendAll(*c, ask.data(), ask.size())) return state.SkipWithError("request");
    size_t got = 0;
    while (got < kBulk) {
      const int k = c->Recv(buf.data(), static_cast<int>(buf.size()));
      // An early return is allowed after SkipWithError, and it also destroys c, which closes the
      // connection.
      if (k <= 0) return state.SkipWithError("download ended early");
      got += static_cast<size_t>(k);
    }
  }
  state.counters["cpu_s_per_100MB"] = orv::bench::CpuPer100MB(orv::bench::ProcessCpuSeconds() - cpu0,
                                                              static_cast<double>(state.iterations() * kBulk));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulk));
}

void Upload(benchmark::State& state, bool tunnel) {
  if (!g_why.empty()) return state.SkipWithError(g_why.c_str());
  std::vector<uint8_t> buf(65536, 0x5A);
  const double cpu0 = orv::bench::ProcessCpuSeconds();
  for (auto _ : state) {
    auto c = Open(tunnel, 'K');
    const std::string ask = std::to_string(kBulk) + "\n";
    if (!SendAll(*c, ask.data(), ask.size())) return state.SkipWithError("request");
    // kBulk is a whole number of MiB, so the default goes out as 1,600 full buffers; the min would
    // keep the total exact for a size that is not a multiple of the buffer.
    for (size_t sent = 0; sent < kBulk; sent += buf.size()) {
      if (!SendAll(*c, buf.data(), std::min(buf.size(), kBulk - sent))) return state.SkipWithError("upload");
    }
    // Zero-filled and read one byte short of its size, so strtoull always finds a terminator.
    char answer[32] = {};
    if (c->Recv(answer, sizeof answer - 1) <= 0 || std::strtoull(answer, nullptr, 10) != kBulk) {
      return state.SkipWithError("the sink did not get every byte");
    }
  }
  state.counters["cpu_s_per_100MB"] = orv::bench::CpuPer100MB(orv::bench::ProcessCpuSeconds() - cpu0,
                                                              static_cast<double>(state.iterations() * kBulk));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulk));
}

void PingPong(benchmark::State& state, bool tunnel) {
  if (!g_why.empty()) return state.SkipWithError(g_why.c_str());
  // Opened once outside the loop, so no round trip includes the cost of connecting.
  auto c = Open(tunnel, 'E');
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    uint8_t b = 0x42;
    if (c->Send(&b, 1) != 1 || c->Recv(&b, 1) != 1) return state.SkipWithError("echo");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    // Picks from the sorted samples by index: with 2,000 of them the median is us[1000] and the
    // 99th percentile us[1980].
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
}

// Setup leaves the tunnel online, so each round tears it down with the clock paused and times just
// the creation. The last round leaves it online again for main to destroy. The TLS case times
// connect, handshake and the closing of c.
void Establish(benchmark::State& state, bool tunnel) {
  if (!g_why.empty()) return state.SkipWithError(g_why.c_str());
  for (auto _ : state) {
    if (tunnel) {
      state.PauseTiming();
      if (!DestroyTunnel()) return state.SkipWithError("destroy");
      state.ResumeTiming();
      if (!CreateTunnel()) return state.SkipWithError("create");
    } else {
      TlsConn c('E');
      if (c.ssl == nullptr) return state.SkipWithError("TLS");
    }
  }
}

}  // namespace

// The last capture argument becomes the tunnel parameter. Real time is used because much of the
// work happens outside the benchmark's own thread, in the gateway and the services' process.
BENCHMARK_CAPTURE(Download, tunnel, true)->Name("ours/download_100MB")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Download, tls, false)->Name("ref/download_100MB")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Upload, tunnel, true)->Name("ours/upload_100MB")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Upload, tls, false)->Name("ref/upload_100MB")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PingPong, tunnel, true)->Name("ours/ping_pong_1B")->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PingPong, tls, false)->Name("ref/ping_pong_1B")->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Establish, tunnel, true)->Name("ours/establish")->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Establish, tls, false)->Name("ref/establish")->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Has to come before Setup: the spawned copy must become the server instead of building a
  // namespace and gateway of its own. The four arguments are program, flag, certificate and key.
  if (argc == 4 && std::strcmp(argv[1], kServeFlag) == 0) ServeKernelSide(argv[2], argv[3]);
  signal(SIGPIPE, SIG_IGN);
  // A failed set-up does not end the run: each benchmark sees g_why and reports it as its error.
  if (!Setup() && g_why.empty()) g_why = "set-up failed";
  const orv::bench::CpuLatencyHold latency;
  benchmark::AddCustomContext("cpu_wakeup_latency", latency.held() ? "held at 0" : "not held (needs root)");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // An empty g_why means Setup got through, so there is a tunnel to destroy and a library to clean
  // up. This happens before the gateway goes, while the tunnel's peer is still there.
  if (g_why.empty()) {
    DestroyTunnel();
    KVY_API_CleanEnv();
  }
  g_gw.reset();
  for (pid_t pid : g_children) {
    // The services loop forever and have to be killed; waitpid then reaps them so no zombies
    // remain.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return 0;
}
