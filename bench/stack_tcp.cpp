// TCP through the user-space stack and a TUN device in a private network
// namespace (needs root), beside kernel-to-kernel TCP on loopback (the
// upper limit): bulk throughput both ways and connections per second.
// The stack's TCP timers run at their real 200 ms / 500 ms cadence.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/telvo/vos_telvo.h"
#include "tunnel/stack/stack.h"
#include "tunnel/stack/tcp/tcp.h"

namespace {

constexpr int kChunk = 65536;
std::atomic<int> g_tun{-1};
std::atomic<bool> g_ready{false};

uint32_t TunWrite(const uint8_t* data, uint32_t length) {
  return write(g_tun.load(), data, length) == static_cast<ssize_t>(length) ? 0 : 1;
}

void SockLoop(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  for (;;) {
    uint32_t got = 0;
    VOS_EventRead(WYX_EV_SOCK_PACKET, VOS_EV_ANY | VOS_EV_WAIT, 0, &got);
    if ((ulSchedSockFlag.fetch_and(~1u) & 1u) != 0) Que_Schedule();
  }
}

bool Setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (unshare(CLONE_NEWNET) != 0) return;
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, "orvbtcp0", IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &ifr) != 0) return;
    if (std::system("ip link set lo up && (sysctl -qw net.ipv6.conf.orvbtcp0.disable_ipv6=1 || true) && "
                    "ip addr add 198.18.0.1/24 dev orvbtcp0 && ip link set orvbtcp0 mtu 1400 up") != 0)
      return;
    g_tun.store(fd);
    SockInitIf();
    Que_Init();
    IP_AllInit();
    TCP_Register();
    uint32_t id = 0;
    const uintptr_t args[4] = {};
    VOS_CreateTaskEx("SOCK", nullptr, &id, SockLoop, 10, 0, args, VOS_TASK_MODE_PREEMPT, nullptr);
    ulWYXTID_SOCK.store(id);
    IP_API_SetVaddr(0xC6120002u, 0xFFFFFF00u);
    IF_SetLinkOutput(TunWrite);
    std::thread([] {
      std::vector<uint8_t> buf(65536);
      for (;;) {
        const ssize_t n = read(g_tun.load(), buf.data(), buf.size());
        if (n > 0) Que_API_ProcPacketFromCmtm(buf.data(), static_cast<uint32_t>(n));
      }
    }).detach();
    std::thread([] {
      for (unsigned n = 1;; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (n % 2 == 0) TCP_FastTimer();
        if (n % 5 == 0) TCP_SlowTimer();
      }
    }).detach();
    g_ready.store(true);
  });
  return g_ready.load();
}

void TaskEntry(uintptr_t body, uintptr_t, uintptr_t, uintptr_t) {
  (*reinterpret_cast<const std::function<void()>*>(body))();
}
void InTask(const std::function<void()>& body) {
  static std::atomic<unsigned> serial{0};
  char name[8];
  std::snprintf(name, sizeof(name), "t%03u", serial.fetch_add(1) % 1000);
  uint32_t id = 0;
  const uintptr_t args[4] = {reinterpret_cast<uintptr_t>(&body), 0, 0, 0};
  if (VOS_CreateTaskEx(name, nullptr, &id, TaskEntry, 10, 0, args, VOS_TASK_MODE_PREEMPT, nullptr) == 0)
    VOS_T_WaitDeleted(id, 0);
}

sockaddr_in Addr(uint16_t port, const char* ip) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

WYX_SOCKADDR_IN_S StackAddr(uint16_t port, uint32_t hostAddr) {
  return WYX_SOCKADDR_IN_S{16, WYX_AF_INET, htons(port), htonl(hostAddr), {}};
}

int Listen(uint16_t port, const char* ip) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  const sockaddr_in a = Addr(port, ip);
  bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  listen(s, 64);
  return s;
}

void AbortiveClose(int s) {
  const linger l{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  close(s);
}

// A kernel listener whose connections are drained by a thread.
struct DrainServer {
  DrainServer(uint16_t port, const char* ip) : lfd(Listen(port, ip)), th([this] {
    std::vector<char> buf(1 << 16);
    const int c = accept(lfd, nullptr, nullptr);
    if (c < 0) return;
    while (read(c, buf.data(), buf.size()) > 0) {
    }
    close(c);
  }) {}
  ~DrainServer() {
    th.join();
    close(lfd);
  }
  int lfd;
  std::thread th;
};

// A kernel thread that connects and sends until the peer closes.
struct Flood {
  Flood(uint16_t port, const char* ip) : th([port, ip] {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Addr(port, ip);
    for (int i = 0; i < 200 && connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<char> buf(1 << 16, 'k');
    while (send(s, buf.data(), buf.size(), MSG_NOSIGNAL) > 0) {
    }
    close(s);
  }) {}
  ~Flood() { th.join(); }
  std::thread th;
};

void OursStackToKernel(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  DrainServer server(8100, "198.18.0.1");
  InTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S to = StackAddr(8100, 0xC6120001u);
    if (wyx_connect(fd, &to, 16) != 0) return state.SkipWithError("connect failed");
    std::vector<char> buf(kChunk, 's');
    for (auto _ : state) {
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
  const sockaddr_in a = Addr(8101, "127.0.0.1");
  connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  std::vector<char> buf(kChunk, 's');
  for (auto _ : state) {
    for (size_t off = 0; off < buf.size();) {
      const ssize_t w = send(s, buf.data() + off, buf.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return state.SkipWithError("write failed");
      off += static_cast<size_t>(w);
    }
  }
  close(s);
  state.SetBytesProcessed(state.iterations() * kChunk);
}

void OursKernelToStack(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  InTask([&] {
    const int32_t lfd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S me = StackAddr(8200, 0xC6120002u);
    wyx_bind(lfd, &me, 16);
    wyx_listen(lfd, 5);
    Flood flood(8200, "198.18.0.2");
    const int32_t fd = wyx_accept(lfd, nullptr, nullptr);
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
      for (int got = 0; got < kChunk;) {
        const int32_t n = wyx_recv(fd, buf.data(), kChunk - got, 0);
        if (n <= 0) return state.SkipWithError("recv failed");
        got += n;
      }
    }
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
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(lfd, nullptr, nullptr);
      if (c >= 0) close(c);
    }
  }) {}
  ~AcceptLoop() {
    stop.store(true);
    th.join();
    close(lfd);
  }
  int lfd;
  std::atomic<bool> stop{false};
  std::thread th;
};

void OursConnections(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  AcceptLoop server(8300, "198.18.0.1");
  InTask([&] {
    const WYX_SOCKADDR_IN_S to = StackAddr(8300, 0xC6120001u);
    const int32_t lingerZero[2] = {1, 0};
    for (auto _ : state) {
      const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
      if (wyx_connect(fd, &to, 16) != 0) return state.SkipWithError("connect failed");
      wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_LINGER, lingerZero, sizeof(lingerZero));
      wyx_close(fd);
    }
  });
  state.SetItemsProcessed(state.iterations());
}

void RefConnections(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  AcceptLoop server(8301, "127.0.0.1");
  const sockaddr_in a = Addr(8301, "127.0.0.1");
  for (auto _ : state) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) return state.SkipWithError("connect");
    AbortiveClose(s);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(OursStackToKernel)->Name("ours/bulk_stack_to_kernel")->UseRealTime();
BENCHMARK(RefStackToKernel)->Name("ref/bulk_stack_to_kernel")->UseRealTime();
BENCHMARK(OursKernelToStack)->Name("ours/bulk_kernel_to_stack")->UseRealTime();
BENCHMARK(RefKernelToStack)->Name("ref/bulk_kernel_to_stack")->UseRealTime();
BENCHMARK(OursConnections)->Name("ours/connections")->UseRealTime();
BENCHMARK(RefConnections)->Name("ref/connections")->UseRealTime();
BENCHMARK_MAIN();
