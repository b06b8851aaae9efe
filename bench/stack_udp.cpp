// UDP through the user-space stack and a TUN device in a private network
// namespace (needs root), beside the same traffic between two kernel
// sockets in that namespace. Datagrams of 1000 bytes; items are datagrams.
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
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/telvo/vos_telvo.h"
#include "tunnel/stack/stack.h"

namespace {

constexpr int kPayload = 1000;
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

// The namespace, the TUN device, the stack and its SOCK task: once.
bool Setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (unshare(CLONE_NEWNET) != 0) return;
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, "orvbench0", IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &ifr) != 0) return;
    if (std::system("ip link set lo up && (sysctl -qw net.ipv6.conf.orvbench0.disable_ipv6=1 || true) && "
                    "ip addr add 198.18.0.1/24 dev orvbench0 && ip link set orvbench0 mtu 1400 up") != 0)
      return;
    g_tun.store(fd);
    SockInitIf();
    Que_Init();
    IP_AllInit();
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
  std::snprintf(name, sizeof(name), "b%03u", serial.fetch_add(1) % 1000);
  uint32_t id = 0;
  const uintptr_t args[4] = {reinterpret_cast<uintptr_t>(&body), 0, 0, 0};
  if (VOS_CreateTaskEx(name, nullptr, &id, TaskEntry, 10, 0, args, VOS_TASK_MODE_PREEMPT, nullptr) == 0)
    VOS_T_WaitDeleted(id, 0);
}

sockaddr_in KernelAddr(uint16_t port, const char* ip = "198.18.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

int KernelSocket(uint16_t port) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  int size = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  const sockaddr_in a = KernelAddr(port);
  bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  return s;
}

// A kernel socket drained by a thread, counting datagrams.
struct Sink {
  explicit Sink(uint16_t port) : fd(KernelSocket(port)), th([this] {
    char buf[2048];
    while (!stop.load()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && recv(fd, buf, sizeof(buf), 0) > 0) count.fetch_add(1);
    }
  }) {}
  ~Sink() {
    stop.store(true);
    th.join();
    close(fd);
  }
  int fd;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> count{0};
  std::thread th;
};

void Finish(benchmark::State& state, uint64_t delivered) {
  state.SetItemsProcessed(static_cast<int64_t>(delivered));
  state.SetBytesProcessed(static_cast<int64_t>(delivered) * kPayload);
}

void OursStackToKernel(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  Sink sink(7100);
  InTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
    const WYX_SOCKADDR_IN_S to{16, WYX_AF_INET, htons(7100), htonl(0xC6120001u), {}};
    std::vector<char> payload(kPayload, 'x');
    for (auto _ : state) wyx_sendto(fd, payload.data(), kPayload, 0, &to, 16);
    wyx_close(fd);
  });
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
  const sockaddr_in to = KernelAddr(7200, "198.18.0.2");
  uint64_t delivered = 0;
  InTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
    const WYX_SOCKADDR_IN_S me{16, WYX_AF_INET, htons(7200), 0, {}};
    wyx_bind(fd, &me, 16);
    const uint32_t timeo[2] = {1, 0};
    wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_RCVTIMEO, timeo, sizeof(timeo));
    std::vector<char> payload(kPayload, 'y'), buf(2048);
    for (auto _ : state) {
      for (int i = 0; i < kBurst; ++i)
        sendto(s, payload.data(), kPayload, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
      for (int i = 0; i < kBurst; ++i) {
        if (wyx_recv(fd, buf.data(), static_cast<int32_t>(buf.size()), 0) <= 0) break;
        ++delivered;
      }
    }
    wyx_close(fd);
  });
  close(s);
  Finish(state, delivered);
}

void RefKernelToStack(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("needs root for a network namespace");
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  const int r = KernelSocket(7201);
  timeval tv{1, 0};
  setsockopt(r, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  const sockaddr_in to = KernelAddr(7201);
  std::vector<char> payload(kPayload, 'y'), buf(2048);
  uint64_t delivered = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i)
      sendto(s, payload.data(), kPayload, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    for (int i = 0; i < kBurst; ++i) {
      if (recv(r, buf.data(), buf.size(), 0) <= 0) break;
      ++delivered;
    }
  }
  close(s);
  close(r);
  Finish(state, delivered);
}

}  // namespace

BENCHMARK(OursStackToKernel)->Name("ours/stack_to_kernel")->UseRealTime();
BENCHMARK(RefStackToKernel)->Name("ref/stack_to_kernel")->UseRealTime();
BENCHMARK(OursKernelToStack)->Name("ours/kernel_to_stack")->UseRealTime();
BENCHMARK(RefKernelToStack)->Name("ref/kernel_to_stack")->UseRealTime();

BENCHMARK_MAIN();
