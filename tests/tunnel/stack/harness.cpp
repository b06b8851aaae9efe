#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/telvo/vos_telvo.h"
#include "support/netns.h"
#include "tunnel/stack/stack.h"

namespace stacktest {
namespace {

std::atomic<int> g_tunFd{-1};
std::atomic<bool> g_stop{false};
std::atomic<uint32_t> g_sockTask{0};

uint32_t WriteToTun(const uint8_t* data, uint32_t length) {
  const int fd = g_tunFd.load();
  if (fd < 0) return 1;
  return write(fd, data, length) == static_cast<ssize_t>(length) ? 0 : 1;
}

void SockLoop(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  for (;;) {
    uint32_t got = 0;
    VOS_EventRead(WYX_EV_SOCK_PACKET | WYX_EV_SOCK_EXIT, VOS_EV_ANY | VOS_EV_WAIT, 0, &got);
    if ((got & WYX_EV_SOCK_EXIT) != 0) return;
    if ((ulSchedSockFlag.fetch_and(~1u) & 1u) != 0) Que_Schedule();
  }
}

}  // namespace

void StartStack() {
  static std::once_flag once;
  std::call_once(once, [] {
    SockInitIf();
    Que_Init();
    IP_AllInit();
    uint32_t id = 0;
    const uintptr_t args[4] = {0, 0, 0, 0};
    VOS_CreateTaskEx("SOCK", nullptr, &id, SockLoop, 10, 0, args, VOS_TASK_MODE_PREEMPT, nullptr);
    g_sockTask.store(id);
    ulWYXTID_SOCK.store(id);
    IP_API_SetVaddr(kStackAddrHost, 0xFFFFFF00u);
  });
}

void StopStack() {
  const uint32_t id = g_sockTask.exchange(0);
  if (id == 0) return;
  VOS_EventWrite(id, WYX_EV_SOCK_EXIT);
  VOS_T_WaitDeleted(id, 10000);
  ulWYXTID_SOCK.store(0);
  Que_FlushAll();
}

namespace {
// The SOCK task ends before the process does: its wait must not outlive
// the task table.
class StackEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { StopStack(); }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new StackEnvironment);
}  // namespace

bool Tun::Open(std::string* why) {
  if (!orv::test::EnterPrivateNetworkNamespace(why)) return false;
  if (g_tunFd.load() >= 0) return true;
  const int fd = orv::test::OpenTestTun(why);
  if (fd < 0) return false;
  g_tunFd.store(fd);
  IF_SetLinkOutput(WriteToTun);
  g_stop.store(false);
  reader_ = std::thread([] {
    std::vector<uint8_t> buf(65536);
    while (!g_stop.load()) {
      pollfd p{g_tunFd.load(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(p.fd, buf.data(), buf.size());
      if (n > 0) Que_API_ProcPacketFromCmtm(buf.data(), static_cast<uint32_t>(n));
    }
  });
  return true;
}

void Tun::Close() {
  if (!reader_.joinable()) return;
  g_stop.store(true);
  reader_.join();
  // The SOCK task keeps running after a suite and writes to the device
  // under the stack's global lock (IP output takes it), through whatever
  // link a suite installed: with the output cleared under that lock no
  // write is in flight or can start when the descriptor goes.
  const int held = VOS_SplIMP();
  IF_SetLinkOutput(nullptr);
  const int fd = g_tunFd.exchange(-1);
  VOS_Splx(held);
  if (fd >= 0) close(fd);
}

namespace {
void BodyEntry(uintptr_t body, uintptr_t, uintptr_t, uintptr_t) {
  (*reinterpret_cast<const std::function<void()>*>(body))();
}
std::atomic<unsigned> g_taskSerial{0};
}  // namespace

bool RunInTask(const std::function<void()>& body, uint32_t timeoutMs) {
  char name[8];
  std::snprintf(name, sizeof(name), "s%03u", g_taskSerial.fetch_add(1) % 1000);
  uint32_t id = 0;
  const uintptr_t args[4] = {reinterpret_cast<uintptr_t>(&body), 0, 0, 0};
  if (VOS_CreateTaskEx(name, nullptr, &id, BodyEntry, 10, 0, args, VOS_TASK_MODE_PREEMPT, nullptr) != 0) return false;
  if (VOS_T_WaitDeleted(id, timeoutMs) == 0) return true;
  std::abort();  // the body still runs on our stack frame: never return under it
}

}  // namespace stacktest
