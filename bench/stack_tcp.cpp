// TCP through the user-space stack and a TUN device in a private network
// namespace (needs root), beside kernel-to-kernel TCP on loopback (the
// upper limit): bulk throughput both ways and connections per second.
// The stack's TCP timers run at their real 200 ms / 500 ms cadence.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/tun_bench.h"
#include "tunnel/stack/stack.h"

namespace {

using orv::bench::InTask;
using orv::bench::KernelAddr;
using orv::bench::kKernelHostAddr;
using orv::bench::kStackHostAddr;

// Bytes moved by one iteration of the bulk benchmarks. Their byte counters are iterations times
// this value, so an iteration must move exactly this much or end the benchmark.
constexpr int kChunk = 65536;

bool Setup() { return orv::bench::StartTunStack({"orvbtcp0", true}); }

// Takes the port and address in host byte order and converts both here. The leading 16 is the
// structure's length, the same value the callers pass beside the address.
WYX_SOCKADDR_IN_S StackAddr(uint16_t port, uint32_t hostAddr) {
  return WYX_SOCKADDR_IN_S{16, WYX_AF_INET, htons(port), htonl(hostAddr), {}};
}

int Listen(uint16_t port, const char* ip) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // Must precede bind. The framework may call a benchmark function several times, and each call
  // listens again on the same port, where earlier connections may still be in TIME-WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  const sockaddr_in a = KernelAddr(port, ip);
  bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  listen(s, 64);
  return s;
}

void AbortiveClose(int s) {
  // Linger on with zero seconds makes close() reset the connection instead of closing it in order,
  // so no TIME-WAIT entry holds a local port.
  const linger l{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  close(s);
}

// A kernel listener whose connections are drained by a thread.
struct DrainServer {
  // Takes exactly one connection. The socket is already listening when the thread starts, so a
  // client may connect as soon as the constructor returns.
  DrainServer(uint16_t port, const char* ip) : lfd(Listen(port, ip)), th([this] {
    std::vector<char> buf(1 << 16);
    const int c = accept(lfd, nullptr, nullptr);
    if (c < 0) return;
    // The bytes are dropped. The loop ends with 0 when the client closes, or with -1 on an error
    // such as a reset.
    while (read(c, buf.data(), buf.size()) > 0) {
    }
    close(c);
  }) {}
  ~DrainServer() {
    // Joined before lfd is closed because the thread uses it. The join waits for the client to
    // close, so the benchmark closes its socket before this object goes out of scope.
    th.join();
    close(lfd);
  }
  // Declared before th: members are initialised in this order, and the thread reads lfd at once.
  int lfd;
  std::thread th;
};

// A kernel thread that connects and sends until the peer closes.
struct Flood {
  Flood(uint16_t port, const char* ip) : th([port, ip] {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = KernelAddr(port, ip);
    // Up to 200 tries with a pause of 10 ms after each failure, about 2 seconds of waiting in all.
    for (int i = 0; i < 200 && connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<char> buf(1 << 16, 'k');
    // Blocks while the receiver's window is full and fails once the receiver has closed.
    // MSG_NOSIGNAL turns that failure into a return value; otherwise SIGPIPE would end the whole
    // program.
    while (send(s, buf.data(), buf.size(), MSG_NOSIGNAL) > 0) {
    }
    close(s);
  }) {}
  // Returns only after send() has failed, so the receiving side must close its connection before
  // this object is destroyed.
  ~Flood() { th.join(); }
  std::thread th;
};

void OursStackToKernel(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  DrainServer server(8100, "198.18.0.1");
  InTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S to = StackAddr(8100, kKernelHostAddr);
    // A return in here leaves only the lambda; the function goes on after InTask.
    if (wyx_connect(fd, &to, 16) != 0) return state.SkipWithError("connect failed");
    std::vector<char> buf(kChunk, 's');
    for (auto _ : state) {
      // One call has to take the whole chunk; a shorter count is treated as a failure, while the
      // kernel reference resumes after a partial send.
      if (wyx_send(fd, buf.data(), kChunk, 0) != kChunk) return state.SkipWithError("send failed");
    }
    wyx_close(fd);
  });
  state.SetBytesProcessed(state.iterations() * kChunk);
}

void RefStackToKernel(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  DrainServer server(8101, "127.0.0.1");
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = KernelAddr(8101, "127.0.0.1");
  connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  std::vector<char> buf(kChunk, 's');
  for (auto _ : state) {
    // A send may take only part of the chunk: after 40000 bytes the next call offers the remaining
    // 25536 from that offset.
    for (size_t off = 0; off < buf.size();) {
      const ssize_t w = send(s, buf.data() + off, buf.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return state.SkipWithError("write failed");
      off += static_cast<size_t>(w);
    }
  }
  // Ends the drain thread's read loop, which lets the server's destructor join it on return.
  close(s);
  state.SetBytesProcessed(state.iterations() * kChunk);
}

void OursKernelToStack(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  InTask([&] {
    const int32_t lfd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S me = StackAddr(8200, kStackHostAddr);
    wyx_bind(lfd, &me, 16);
    wyx_listen(lfd, 5);
    // Started only after wyx_listen, so its connection finds a listener; the accept below then
    // takes it.
    Flood flood(8200, "198.18.0.2");
    const int32_t fd = wyx_accept(lfd, nullptr, nullptr);
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
      // Asking for no more than the rest keeps the count exact: with 40000 bytes received, the
      // next call may return at most 25536. Each call writes from the start of buf, as the content
      // is not used.
      for (int got = 0; got < kChunk;) {
        const int32_t n = wyx_recv(fd, buf.data(), kChunk - got, 0);
        if (n <= 0) return state.SkipWithError("recv failed");
        got += n;
      }
    }
    // Closing the connection makes the flood's send fail; its destructor joins the thread when the
    // lambda ends.
    wyx_close(fd);
    wyx_close(lfd);
  });
  state.SetBytesProcessed(state.iterations() * kChunk);
}

void RefKernelToStack(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  const int lfd = Listen(8201, "127.0.0.1");
  Flood flood(8201, "127.0.0.1");
  const int c = accept(lfd, nullptr, nullptr);
  std::vector<char> buf(kChunk);
  for (auto _ : state) {
    for (int got = 0; got < kChunk;) {
      const ssize_t n = read(c, buf.data(), static_cast<size_t>(kChunk - got));
      if (n <= 0) return state.SkipWithError("read failed");
      got += static_cast<int>(n);
    }
  }
  // Closed before flood goes out of scope, for the same reason as in OursKernelToStack.
  close(c);
  close(lfd);
  state.SetBytesProcessed(state.iterations() * kChunk);
}

// Connections per second: connect, accept, abortive close (no TIME-WAIT
// piles up over the run).
struct AcceptLoop {
  AcceptLoop(uint16_t port, const char* ip) : lfd(Listen(port, ip)), th([this] {
    while (!stop.load()) {
      pollfd p{lfd, POLLIN, 0};
      // The 20 ms limit lets the thread look at stop again when no client comes; a blocking accept
      // would not notice it.
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(lfd, nullptr, nullptr);
      if (c >= 0) close(c);
    }
  }) {}
  ~AcceptLoop() {
    // Set before the join, or the loop would not end; lfd is closed last because the thread still
    // polls it until then.
    stop.store(true);
    th.join();
    close(lfd);
  }
  int lfd;
  // Declared before th so that it is initialised when the thread first loads it.
  std::atomic<bool> stop{false};
  std::thread th;
};

void OursConnections(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  AcceptLoop server(8300, "198.18.0.1");
  InTask([&] {
    const WYX_SOCKADDR_IN_S to = StackAddr(8300, kKernelHostAddr);
    // Linger on, zero seconds: the counterpart of AbortiveClose for the stack's sockets.
    const int32_t lingerZero[2] = {1, 0};
    for (auto _ : state) {
      const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
      if (wyx_connect(fd, &to, 16) != 0) return state.SkipWithError("connect failed");
      wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_LINGER, lingerZero, sizeof(lingerZero));
      wyx_close(fd);
    }
  });
  // An iteration is one connection, so the item rate is connections per second.
  state.SetItemsProcessed(state.iterations());
}

void RefConnections(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  AcceptLoop server(8301, "127.0.0.1");
  const sockaddr_in a = KernelAddr(8301, "127.0.0.1");
  for (auto _ : state) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) return state.SkipWithError("connect");
    AbortiveClose(s);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Rates are taken from wall time: much of the work runs in other threads, which the CPU time of
// the benchmark's thread would leave out.
BENCHMARK(OursStackToKernel)->Name("ours/bulk_stack_to_kernel")->UseRealTime();
BENCHMARK(RefStackToKernel)->Name("ref/bulk_stack_to_kernel")->UseRealTime();
BENCHMARK(OursKernelToStack)->Name("ours/bulk_kernel_to_stack")->UseRealTime();
BENCHMARK(RefKernelToStack)->Name("ref/bulk_kernel_to_stack")->UseRealTime();
BENCHMARK(OursConnections)->Name("ours/connections")->UseRealTime();
BENCHMARK(RefConnections)->Name("ref/connections")->UseRealTime();
BENCHMARK_MAIN();
