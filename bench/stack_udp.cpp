// UDP through the user-space stack and a TUN device in a private network
// namespace (needs root), beside the same traffic between two kernel
// sockets in that namespace. Datagrams of 1000 bytes; items are datagrams.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/tun_bench.h"
#include "tunnel/stack/stack.h"

namespace {

using orv::bench::InTask;
using orv::bench::KernelAddr;
using orv::bench::kKernelHostAddr;

// Also the factor by which Finish turns datagrams into bytes.
constexpr int kPayload = 1000;

// The namespace, the TUN device, the stack and its SOCK task: once.
bool Setup() { return orv::bench::StartTunStack({"orvbench0", false}); }

int KernelSocket(uint16_t port) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  // Asks for 4 MiB so that datagrams can queue while the reader is not running; the kernel may cap
  // the request at its own limit.
  int size = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  const sockaddr_in a = KernelAddr(port);
  bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  return s;
}

// A kernel socket drained by a thread, counting datagrams.
struct Sink {
  // The thread starts in the last initialiser, after fd, stop and count, all of which it uses.
  // Keep th the last member.
  explicit Sink(uint16_t port) : fd(KernelSocket(port)), th([this] {
    char buf[2048];
    while (!stop.load()) {
      pollfd p{fd, POLLIN, 0};
      // poll waits at most 20 ms, so stop is seen soon even when nothing arrives. Only a datagram
      // really received is counted.
      if (poll(&p, 1, 20) > 0 && recv(fd, buf, sizeof(buf), 0) > 0) count.fetch_add(1);
    }
  }) {}
  ~Sink() {
    // The flag comes first so the thread can leave its loop, and the socket is closed only when
    // nothing polls it any more.
    stop.store(true);
    th.join();
    close(fd);
  }
  int fd;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> count{0};
  std::thread th;
};

// Rates are based on datagrams received, not sent, as UDP may drop some: 16 sent and 15 received
// count as 15 items and 15000 bytes.
void Finish(benchmark::State& state, uint64_t delivered) {
  state.SetItemsProcessed(static_cast<int64_t>(delivered));
  state.SetBytesProcessed(static_cast<int64_t>(delivered) * kPayload);
}

void OursStackToKernel(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  Sink sink(7100);
  InTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
    const WYX_SOCKADDR_IN_S to{16, WYX_AF_INET, htons(7100), htonl(kKernelHostAddr), {}};
    std::vector<char> payload(kPayload, 'x');
    // The result is not checked; a datagram that does not get through is simply absent from the
    // sink's count.
    for (auto _ : state) wyx_sendto(fd, payload.data(), kPayload, 0, &to, 16);
    wyx_close(fd);
  });
  // The sink's thread is still running here, which is why count is atomic.
  Finish(state, sink.count.load());
}

void RefStackToKernel(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  Sink sink(7101);
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in to = KernelAddr(7101);
  std::vector<char> payload(kPayload, 'x');
  for (auto _ : state) sendto(s, payload.data(), kPayload, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  close(s);
  Finish(state, sink.count.load());
}

// Kernel -> receiver: each iteration sends a burst of 16 datagrams and
// receives what arrives of it.
constexpr int kBurst = 16;

void OursKernelToStack(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  // The stack's address, so a plain kernel socket sends these datagrams through the TUN device to
  // the socket bound below.
  const sockaddr_in to = KernelAddr(7200, "198.18.0.2");
  uint64_t delivered = 0;
  InTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
    // Address 0 binds the port on any local address.
    const WYX_SOCKADDR_IN_S me{16, WYX_AF_INET, htons(7200), 0, {}};
    wyx_bind(fd, &me, 16);
    // One second and zero microseconds. Without a timeout, a lost datagram would leave wyx_recv
    // waiting for something that never comes.
    const uint32_t timeo[2] = {1, 0};
    wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_RCVTIMEO, timeo, sizeof(timeo));
    std::vector<char> payload(kPayload, 'y'), buf(2048);
    for (auto _ : state) {
      for (int i = 0; i < kBurst; ++i)
        sendto(s, payload.data(), kPayload, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
      for (int i = 0; i < kBurst; ++i) {
        // The first timeout ends the burst, so losses cost one wait and not one for each missing
        // datagram: if 14 of 16 arrive, 14 are counted, the 15th call times out and the 16th is
        // not made.
        if (wyx_recv(fd, buf.data(), static_cast<int32_t>(buf.size()), 0) <= 0) break;
        ++delivered;
      }
    }
    wyx_close(fd);
  });
  // Closed only after InTask, because the lambda sends on s.
  close(s);
  Finish(state, delivered);
}

void RefKernelToStack(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  // Bound before the first send, since a datagram to an unbound port is lost.
  const int r = KernelSocket(7201);
  // The same one-second limit as on the stack's socket, so a loss costs both sides alike.
  timeval tv{1, 0};
  setsockopt(r, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  const sockaddr_in to = KernelAddr(7201);
  std::vector<char> payload(kPayload, 'y'), buf(2048);
  uint64_t delivered = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i)
      sendto(s, payload.data(), kPayload, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    for (int i = 0; i < kBurst; ++i) {
      // Stops at the first timeout, as in OursKernelToStack, so both count deliveries the same
      // way.
      if (recv(r, buf.data(), buf.size(), 0) <= 0) break;
      ++delivered;
    }
  }
  close(s);
  close(r);
  Finish(state, delivered);
}

}  // namespace

// Wall time, because the sending or receiving happens partly in other threads.
BENCHMARK(OursStackToKernel)->Name("ours/stack_to_kernel")->UseRealTime();
BENCHMARK(RefStackToKernel)->Name("ref/stack_to_kernel")->UseRealTime();
BENCHMARK(OursKernelToStack)->Name("ours/kernel_to_stack")->UseRealTime();
BENCHMARK(RefKernelToStack)->Name("ref/kernel_to_stack")->UseRealTime();

BENCHMARK_MAIN();
