#include "tun_bench.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/telvo/vos_telvo.h"
#include "support/netns.h"
#include "tunnel/stack/stack.h"
#include "tunnel/stack/tcp/tcp.h"

namespace orv::bench {
namespace {

std::atomic<int> g_tun{-1};
std::atomic<bool> g_ready{false};
// The stack's threads end before the process's statics go: a SOCK task still
// waiting on its event at exit blocks the destruction of the task table.
std::atomic<bool> g_stop{false};
uint32_t g_sockTask = 0;
std::thread g_reader;
std::thread g_timers;

uint32_t TunWrite(const uint8_t* data, uint32_t length) {
  return write(g_tun.load(), data, length) == static_cast<ssize_t>(length) ? 0 : 1;
}

void SockLoop(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  while (!g_stop.load()) {
    uint32_t got = 0;
    VOS_EventRead(WYX_EV_SOCK_PACKET, VOS_EV_ANY | VOS_EV_WAIT, 0, &got);
    if ((ulSchedSockFlag.fetch_and(~1u) & 1u) != 0) Que_Schedule();
  }
}

// Like the connection manager's read pass: every packet that is there is
// read in one input batch, whose end takes them through the stack's input
// on this thread (the device is non-blocking).
void ReadTun() {
  constexpr int kPacketsPerPass = 64;
  std::vector<uint8_t> buf(65536);
  while (!g_stop.load()) {
    pollfd p{g_tun.load(), POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    Que_API_BeginInputBatch();
    for (int i = 0; i < kPacketsPerPass; ++i) {
      const ssize_t n = read(p.fd, buf.data(), buf.size());
      if (n <= 0) break;
      Que_API_ProcPacketFromCmtm(buf.data(), static_cast<uint32_t>(n));
    }
    Que_API_EndInputBatch();
  }
}

// TCP's timers at their real 200 ms / 500 ms cadence.
void TickTcp() {
  for (unsigned n = 1; !g_stop.load(); ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (n % 2 == 0) TCP_FastTimer();
    if (n % 5 == 0) TCP_SlowTimer();
  }
}

// At exit, before the statics of the task layer and the stack are destroyed.
void Stop() {
  g_stop.store(true);
  if (g_timers.joinable()) g_timers.join();
  if (g_reader.joinable()) g_reader.join();
  if (g_sockTask != 0) {
    VOS_EventWrite(g_sockTask, WYX_EV_SOCK_PACKET);
    VOS_T_WaitDeleted(g_sockTask, 5000);
  }
  close(g_tun.exchange(-1));
}

// Opens the TUN device in a new namespace and configures its kernel side;
// -1 when that failed.
int OpenTun(const char* device) {
  if (!orv::test::EnterPrivateNetworkNamespace()) return -1;
  return orv::test::OpenTestTun(nullptr, device);
}

void StartOnce(const TunStackOptions& options) {
  const int fd = OpenTun(options.device);
  if (fd < 0) return;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  g_tun.store(fd);
  SockInitIf();
  Que_Init();
  IP_AllInit();
  if (options.tcp) TCP_Register();
  const uintptr_t args[4] = {};
  VOS_CreateTaskEx("SOCK", nullptr, &g_sockTask, SockLoop, 10, 0, args, VOS_TASK_MODE_PREEMPT, nullptr);
  ulWYXTID_SOCK.store(g_sockTask);
  IP_API_SetVaddr(kStackHostAddr, 0xFFFFFF00u);
  IF_SetLinkOutput(TunWrite);
  g_reader = std::thread(ReadTun);
  if (options.tcp) g_timers = std::thread(TickTcp);
  std::atexit(Stop);
  g_ready.store(true);
}

void TaskEntry(uintptr_t body, uintptr_t, uintptr_t, uintptr_t) {
  (*reinterpret_cast<const std::function<void()>*>(body))();
}

}  // namespace

bool StartTunStack(const TunStackOptions& options) {
  static std::once_flag once;
  std::call_once(once, [&] { StartOnce(options); });
  return g_ready.load();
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

sockaddr_in KernelAddr(uint16_t port, const char* ip) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

}  // namespace orv::bench
