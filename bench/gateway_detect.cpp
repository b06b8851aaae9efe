// Address detection with both sides listening on loopback against one plain
// blocking connect and close: the race ends when a side answers, not on a
// polling tick.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/reachability.h"
#include "platform/runtime.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/gateway_detect.h"
#include "sdk/gateway/netstatus/netstatus.h"

namespace {

// A loopback listener; the kernel completes handshakes, the backlog is
// drained now and then.
struct Listener {
  // Leaves sin_port at zero so that bind picks a free port, then reads it back with getsockname
  // and keeps it in host byte order. The socket is non-blocking because Drain depends on accept
  // returning at once.
  explicit Listener(const char* address) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr(address);
    bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at));
    listen(fd, 1024);
    socklen_t len = sizeof(at);
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    port = ntohs(at.sin_port);
  }
  ~Listener() { close(fd); }
  // Closes queued connections until accept returns -1 on an empty queue. On a blocking socket the
  // last accept would hang here.
  void Drain() const {
    for (int c; (c = accept(fd, nullptr, nullptr)) >= 0;) close(c);
  }
  int fd;
  uint16_t port;
};

// The lambda runs once, on the first call, and later calls return the stored result, so a failed
// set-up is not tried again.
bool Ready() {
  static const bool ready = [] {
    static orv::platform::Runtime runtime;
    runtime.install();
    runtime.setReachabilitySource(std::make_shared<orv::platform::ScriptedReachability>(
        orv::platform::ReachableViaWiFi, orv::platform::WifiNetwork{"bench", "b"}));
    Orvanta_API_InitNetStatus();
    if (!orv::sdk::CreateCtx()) return false;
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    // The configuration pointer is replaced under the context lock, which is released when the
    // lambda returns.
    std::lock_guard lk(ctx->lock);
    ctx->pstRuntimeConfig = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    return true;
  }();
  return ready;
}

void OursNetDetect(benchmark::State& state) {
  if (!Ready()) return state.SkipWithError("set-up failed");
  Listener outer("127.0.0.1"), inner("127.0.0.2");
  std::string a = "127.0.0.1", b = "127.0.0.2";
  // The record holds bare pointers into a and b, so both strings have to outlive each use of it.
  ORVANTA_GATEWAY_INFO_S info{a.data(), outer.port, b.data(), inner.port};
  for (auto _ : state) {
    if (Orvanta_API_NetDetect(&info) == 0) return state.SkipWithError("no choice");
    // Emptying both queues off the clock keeps finished connections from filling the backlog of
    // 1024 over many iterations.
    state.PauseTiming();
    outer.Drain();
    inner.Drain();
    state.ResumeTiming();
  }
  // Keeps the listeners and both strings alive, and the queues moving, until the live count falls
  // to zero.
  while (orv::sdk::login::LiveDetectParamsForTesting() != 0) {
    outer.Drain();
    inner.Drain();
  }
}

// No accept is needed for connect to return, since the kernel finishes the handshake from the
// backlog.
void RefConnect(benchmark::State& state) {
  Listener outer("127.0.0.1");
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = inet_addr("127.0.0.1");
  at.sin_port = htons(outer.port);
  for (auto _ : state) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
      close(fd);
      return state.SkipWithError("connect failed");
    }
    close(fd);
    state.PauseTiming();
    outer.Drain();
    state.ResumeTiming();
  }
}

}  // namespace

// Wall time is reported because time spent waiting on sockets hardly shows as CPU time.
BENCHMARK(OursNetDetect)->Name("ours/net_detect")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RefConnect)->Name("ref/net_detect")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
