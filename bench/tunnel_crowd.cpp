// Many echo streams at once through one tunnel (virtual sockets over the
// user-space stack, TLS to the test gateway, its TUN device, the kernel's
// TCP) beside as many TLS streams on the kernel's TCP to the same
// namespace's echo service. Figure: the aggregate echoed bytes per second.
// A virtual-socket call refused for want of an event (-12) is tried again
// after a pause that doubles from 1 ms up to 32 ms, as an application would;
// the refusals are counted.
// Needs root: it makes a private network namespace.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/netns.h"
#include "support/tunnel_env.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/vsock/vsock.h"

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kEchoPort = 7201;
constexpr uint16_t kTlsEchoPort = 7202;
const char* const kKernel = "198.18.0.1";
constexpr const char* kServeFlag = "--crowd-services";
constexpr size_t kChunk = 16384;

orv::test::TunnelLibrary g_library;
std::string g_why;
pid_t g_services = -1;

// ---- Kernel side: a plain and a TLS echo service, in a process of their own --

[[noreturn]] void ServeKernelSide(const char* cert, const char* key) {
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx, cert) != 1 || SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1) {
    _exit(1);
  }
  auto serve = [ctx](uint16_t port, bool tls) {
    const int l = orv::bench::ListenOn(port, 4096);
    if (l < 0) _exit(1);
    const int one = 1;
    for (;;) {
      const int c = accept(l, nullptr, nullptr);
      if (c < 0) continue;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread([ctx, c, tls] {
        SSL* ssl = nullptr;
        if (tls) {
          ssl = SSL_new(ctx);
          SSL_set_fd(ssl, c);
          if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            close(c);
            return;
          }
        }
        std::vector<char> buf(kChunk);
        for (;;) {
          const int k = ssl != nullptr ? SSL_read(ssl, buf.data(), static_cast<int>(buf.size()))
                                       : static_cast<int>(recv(c, buf.data(), buf.size(), 0));
          if (k <= 0) break;
          const int w = ssl != nullptr ? SSL_write(ssl, buf.data(), k)
                                       : static_cast<int>(send(c, buf.data(), static_cast<size_t>(k), MSG_NOSIGNAL));
          if (w != k) break;
        }
        if (ssl != nullptr) SSL_free(ssl);
        close(c);
      }).detach();
    }
  };
  std::thread(serve, kEchoPort, false).detach();
  serve(kTlsEchoPort, true);
  _exit(0);
}

bool Setup(const char* self) {
  // Loopback with an Ethernet-sized MTU, as the tests' crowd runs it (see
  // UseEthernetMtuOnLoopback); both sides of the comparison share it.
  if (!orv::test::EnterPrivateNetworkNamespace(&g_why) || !orv::test::UseEthernetMtuOnLoopback(&g_why)) return false;
  orv::test::GatewayOptions options;
  options.gateway_dir = ORV_SOURCE_DIR "/tests/gateway";
  options.tun = "orvgw0";
  options.vip_pool = "198.18.0.2";
  if (g_why = g_library.Start(options); !g_why.empty()) return false;
  const auto& files = g_library.gateway()->files();
  g_services = fork();
  if (g_services == 0) {
    execl(self, self, kServeFlag, files.at("server_cert").c_str(), files.at("server_key").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = orv::bench::LoopbackAccepts(kTlsEchoPort);
    if (!up) std::this_thread::sleep_for(50ms);
  }
  if (!up) {
    g_why = "the kernel-side services did not start";
    return false;
  }
  g_why = orv::test::OpenTunnel(g_library.gateway()->port(), "dev-crowd", "app.crowd");
  return g_why.empty();
}

// ---- One stream each way -------------------------------------------------------

std::atomic<uint64_t> g_refusals{0};

// A virtual-socket call, tried again while the sockets refuse for want of
// an event.
int Retried(const std::function<int()>& call) {
  auto pause = 1ms;
  for (;;) {
    const int rc = call();
    if (rc != KVY_ERR_NO_MEMORY) return rc;
    g_refusals.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(32));
  }
}

// Echoes `bytes` on one virtual socket; true when all came back.
bool TunnelStream(size_t bytes) {
  const int fd = Retried([] { return kvy_socket(AF_INET, SOCK_STREAM, 0); });
  if (fd <= 0) return false;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(kEchoPort);
  inet_pton(AF_INET, kKernel, &sin.sin_addr);
  bool ok = Retried([&] { return kvy_connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin); }) == 0;
  std::vector<char> out(kChunk, 'x'), in(kChunk);
  for (size_t done = 0; ok && done < bytes;) {
    const int n = static_cast<int>(std::min(kChunk, bytes - done));
    for (int sent = 0; ok && sent < n;) {
      const int k = Retried([&] { return kvy_send(fd, out.data() + sent, n - sent, 0); });
      ok = k > 0;
      sent += std::max(k, 0);
    }
    for (int got = 0; ok && got < n;) {
      const int k = Retried([&] { return kvy_recv(fd, in.data() + got, n - got, 0); });
      ok = k > 0;
      got += std::max(k, 0);
    }
    done += static_cast<size_t>(n);
  }
  Retried([fd] { return kvy_close(fd); });
  return ok;
}

// Echoes `bytes` over TLS on a kernel socket; true when all came back.
bool TlsStream(SSL_CTX* ctx, size_t bytes) {
  const int fd = orv::bench::ConnectLoopback(kTlsEchoPort);
  bool ok = fd >= 0;
  SSL* ssl = ok ? SSL_new(ctx) : nullptr;
  if (ssl != nullptr) {
    SSL_set_fd(ssl, fd);
    ok = SSL_connect(ssl) == 1;
  }
  std::vector<char> out(kChunk, 'x'), in(kChunk);
  for (size_t done = 0; ok && done < bytes;) {
    const int n = static_cast<int>(std::min(kChunk, bytes - done));
    ok = SSL_write(ssl, out.data(), n) == n;
    for (int got = 0; ok && got < n;) {
      const int k = SSL_read(ssl, in.data() + got, n - got);
      ok = k > 0;
      got += std::max(k, 0);
    }
    done += static_cast<size_t>(n);
  }
  if (ssl != nullptr) SSL_free(ssl);
  if (fd >= 0) close(fd);
  return ok;
}

// Runs `count` threads with small stacks, each calling body(); false when
// a thread could not start or a body failed.
bool RunCrowd(int count, const std::function<bool()>& body) {
  std::atomic<int> failed{0};
  struct Arg {
    const std::function<bool()>* body;
    std::atomic<int>* failed;
  } arg{&body, &failed};
  std::vector<pthread_t> threads(static_cast<size_t>(count));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  int started = 0;
  for (; started < count; ++started) {
    auto run = [](void* p) -> void* {
      auto* a = static_cast<Arg*>(p);
      if (!(*a->body)()) a->failed->fetch_add(1);
      return nullptr;
    };
    if (pthread_create(&threads[static_cast<size_t>(started)], &attr, run, &arg) != 0) break;
  }
  pthread_attr_destroy(&attr);
  for (int i = 0; i < started; ++i) pthread_join(threads[static_cast<size_t>(i)], nullptr);
  return started == count && failed.load() == 0;
}

// Each stream echoes 32 MiB / streams, at least 64 KiB.
size_t PerStream(int streams) { return std::max<size_t>(size_t{64} << 10, (size_t{32} << 20) / static_cast<size_t>(streams)); }

void Crowd(benchmark::State& state, bool tunnel) {
  if (!g_why.empty()) return state.SkipWithError(g_why.c_str());
  const int streams = static_cast<int>(state.range(0));
  const size_t bytes = PerStream(streams);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, g_library.gateway()->ca_path().c_str(), nullptr);
  g_refusals.store(0);
  for (auto _ : state) {
    const bool ok = RunCrowd(streams, [&] { return tunnel ? TunnelStream(bytes) : TlsStream(ctx, bytes); });
    if (!ok) {
      SSL_CTX_free(ctx);
      return state.SkipWithError("a stream failed");
    }
  }
  SSL_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * static_cast<size_t>(streams)));
  state.counters["refused_calls"] = static_cast<double>(g_refusals.load());
}

}  // namespace

BENCHMARK_CAPTURE(Crowd, tunnel, true)
    ->Name("ours/echo_streams")
    ->Arg(1)->Arg(10)->Arg(100)->Arg(1000)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Crowd, tls, false)
    ->Name("ref/echo_streams")
    ->Arg(1)->Arg(10)->Arg(100)->Arg(1000)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kServeFlag) == 0) ServeKernelSide(argv[2], argv[3]);
  signal(SIGPIPE, SIG_IGN);
  if (!Setup(argv[0]) && g_why.empty()) g_why = "set-up failed";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_why.empty()) orv::test::EndTunnel();
  g_library.Stop();
  if (g_services > 0) {
    kill(g_services, SIGKILL);
    waitpid(g_services, nullptr, 0);
  }
  return 0;
}
