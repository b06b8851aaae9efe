// The layer's send and receive calls against plain send/recv: a 64-byte
// round trip over a loopback TCP pair, both ends driven by one thread.
#include "base/vos/socket/vos_socket.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Sends 64 bytes over a loopback TCP connection and back, through the layer's calls or through
// plain send and recv, which RoundTrip takes as parameters. LoopbackPair owns both ends, a
// connecting and b accepted, and closes them when RoundTrip returns. One thread drives both ends,
// so each send has to complete into the socket buffers before the matching receive is called.
struct LoopbackPair {
  int a = -1;
  int b = -1;
  LoopbackPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so bind picks a free one, and getsockname writes it back into
    // addr for the connect.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    a = ::socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the connection from the listen backlog, so this returns before accept
    // is called.
    if (::connect(a, reinterpret_cast<sockaddr*>(&addr), len) != 0) std::abort();
    b = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    int one = 1;
    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~LoopbackPair() {
    ::close(a);
    ::close(b);
  }
};

constexpr size_t kSize = 64;

template <typename SendFn, typename RecvFn>
void RoundTrip(benchmark::State& state, SendFn sendFn, RecvFn recvFn) {
  LoopbackPair pair;
  char out[kSize] = {1};
  char in[kSize];
  for (auto _ : state) {
    if (sendFn(pair.a, out, kSize, 0) != static_cast<ssize_t>(kSize)) std::abort();
    // MSG_WAITALL holds the call until all 64 bytes are in, so a short count means an error or a
    // closed connection.
    if (recvFn(pair.b, in, kSize, MSG_WAITALL) != static_cast<ssize_t>(kSize)) std::abort();
    if (sendFn(pair.b, in, kSize, 0) != static_cast<ssize_t>(kSize)) std::abort();
    if (recvFn(pair.a, out, kSize, MSG_WAITALL) != static_cast<ssize_t>(kSize)) std::abort();
    benchmark::DoNotOptimize(out);
  }
  // Each iteration carries 64 bytes each way, 128 in total.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kSize);
}

void BM_Ours(benchmark::State& state) { RoundTrip(state, VOS_Send, VOS_Recv); }
void BM_Ref(benchmark::State& state) {
  RoundTrip(
      state,
      [](int s, const void* b, size_t n, int f) { return ::send(s, b, n, f | MSG_NOSIGNAL); },
      [](int s, void* b, size_t n, int f) { return ::recv(s, b, n, f); });
}

BENCHMARK(BM_Ours)->Name("ours/loopback_round_trip_64");
BENCHMARK(BM_Ref)->Name("ref/loopback_round_trip_64");

}  // namespace

BENCHMARK_MAIN();
