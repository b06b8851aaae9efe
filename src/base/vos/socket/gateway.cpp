// Gateway-connection functions, network state, system facts and the layer's
// start and stop of the socket adapter.
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/diagnose/log.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/socket/socket_priv.h"
#include "base/vos/socket/vos_socket.h"

// Ties gateway connections to the single ssl_stream adapter and tracks whether the network is
// usable. Opening, closing and repairing a connection run in the adapter under one socket lock,
// which exists once VOS_SocketInit has run. The network status is an atomic written under a mutex,
// so threads can poll it or sleep until it becomes 1. Further calls report free memory, platform
// facts and the configuration directory.
std::atomic<uint32_t> g_ulConnectStatus{1};
std::atomic<uint32_t> g_ulRunThreadState{0};

namespace {

constexpr int kAssumedMss = 1410;
constexpr int kLargestMss = 1460;
constexpr uint32_t kTunnelOverhead = 20;

std::atomic<int (*)(void)> g_wakeHook{nullptr};
std::atomic<VOS_SPL_EX_S*> g_pMut{nullptr};

// Waits for the network to become usable; the setters notify under it.
std::mutex g_netMu;
std::condition_variable g_netCv;

// Writing under the mutex closes the gap between a waiter's test of the status and its going to
// sleep; otherwise the notify could fall into that gap and the waiter would sleep out its full
// time.
void StoreConnectStatus(uint32_t state) {
  {
    std::lock_guard lk(g_netMu);
    g_ulConnectStatus.store(state, std::memory_order_relaxed);
  }
  g_netCv.notify_all();
}

std::mutex g_docMu;
std::string g_documentsDir;  // empty: $HOME/Documents

// Holds the socket lock for a scope (a no-op before VOS_SocketInit).
class SocketLock {
 public:
  // The pointer is read once, so the destructor releases exactly what was taken even if
  // VOS_SocketInit publishes a lock in between. lock_ must stay declared before taken_, whose
  // initialiser uses it.
  SocketLock() : lock_(g_pMut.load(std::memory_order_acquire)), taken_(VOS_SplIMPEx(lock_)) {}
  ~SocketLock() { VOS_SplxEx(lock_, taken_); }
  SocketLock(const SocketLock&) = delete;
  SocketLock& operator=(const SocketLock&) = delete;

 private:
  VOS_SPL_EX_S* lock_;
  int taken_;
};

}  // namespace

namespace orv::vos::socket {

void WakePollLoop() {
  int (*wake)(void) = g_wakeHook.load(std::memory_order_acquire);
  if (wake != nullptr) wake();
}

std::string DocumentsDir() {
  std::lock_guard lock(g_docMu);
  if (!g_documentsDir.empty()) return g_documentsDir;
  const char* home = getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/Documents";
}

}  // namespace orv::vos::socket

using namespace orv::vos::socket;

void VOS_SetPollWakeHook(int (*wake)(void)) { g_wakeHook.store(wake, std::memory_order_release); }

void VOS_SetDocumentsDir(const char* path) {
  std::lock_guard lock(g_docMu);
  g_documentsDir = path != nullptr ? path : "";
}

uint32_t VOS_SocketInit(void) {
  if (g_pMut.load(std::memory_order_acquire) == nullptr) {
    VOS_SPL_EX_S* lock = nullptr;
    if (VOS_SplInitEx(&lock) != 0 || lock == nullptr) return 1;
    VOS_SPL_EX_S* expected = nullptr;
    // Two threads may get here together: the loser of the exchange destroys its own lock and the
    // winner's stays in use.
    if (!g_pMut.compare_exchange_strong(expected, lock)) VOS_SplDestroyEx(lock);
  }
  VOS_SocketActivate();
  return 0;
}

void VOS_SocketRelease(void) { ssl_stream::ReleaseInstance(); }

// Returns 0 when the descriptor is not open and -1 once it went to the adapter, which may hold the
// last socket open until VOS_NetConnected.
int VOS_CloseSocket(int s) {
  if (s < 0 || ::fcntl(s, F_GETFD) == -1) return 0;
  SocketLock lock;
  ssl_stream::GetInstance()->closeConn(s);
  return -1;
}

uint32_t VOS_GetUDPSMaxDataSize(int s, uint32_t* size) {
  if (size == nullptr) return 1;
  int mss = 0;
  socklen_t len = sizeof mss;
  if (::getsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &mss, &len) != 0) {
    int err = errno;
    TLOG(DIAG_LEVEL_ERR, "Fail to get the mss value, mss is %d, errno is %d[%s].\r\n", mss, err,
         strerror(err));
    mss = 0;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Through getsockopt, the mss value is %d.", mss);
  // An MSS of 1460 is kept and gives 1460 - 20 = 1440; 1461 or a failed getsockopt falls back to
  // 1410 and gives 1390.
  if (mss <= 0 || mss > kLargestMss) {
    TLOG(DIAG_LEVEL_WARN,
         "In iPhone platform, get invalid mss value: %d, so assume the MSS to be 1410.\n", mss);
    mss = kAssumedMss;
  }
  // An MSS below the tunnel overhead leaves no payload rather than wrapping.
  uint32_t value = static_cast<uint32_t>(mss);
  *size = value > kTunnelOverhead ? value - kTunnelOverhead : 0;
  return 0;
}

int VOS_OpenConnToHost(int s) {
  int rc = 0;
  {
    SocketLock lock;
    rc = ssl_stream::GetInstance()->openConnToHost(s);
  }
  // The pause comes after the lock's scope has ended, so other threads can use the gateway
  // functions during these three seconds.
  if (rc < 0) PauseMicros(3'000'000);
  return rc;
}

void VOS_SocketActivate(void) {
  g_ulRunThreadState.store(7, std::memory_order_relaxed);
  // Negative means that no socket could be created; an activation that is busy or not yet due
  // returns 0 and causes no delay.
  if (ssl_stream::GetInstance()->streamActiveNetwork() < 0) {
    TLOG(DIAG_LEVEL_ERR, "Active network failed, task delay 2 seconds");
    PauseMicros(2'000'000);
  }
  g_ulRunThreadState.store(8, std::memory_order_relaxed);
}

void VOS_SetNetWorkFlgYes(void) {
  ssl_stream::GetInstance()->streamSetNetWorkFlgYes();
  StoreConnectStatus(1);
}

void VOS_SetNetState(uint32_t state) {
  // Stored before the wake-up, so that the woken loop finds the new state.
  StoreConnectStatus(state);
  WakePollLoop();
}

uint32_t VOS_GetNetState(void) {
  return g_ulConnectStatus.load(std::memory_order_relaxed) == 1 ? 0 : 1;
}

uint32_t VOS_WaitNetUsable(uint32_t ms) {
  std::unique_lock lk(g_netMu);
  g_netCv.wait_for(lk, std::chrono::milliseconds(ms),
                   [] { return g_ulConnectStatus.load(std::memory_order_relaxed) == 1; });
  // A time-out has no code of its own: the status is read again, giving 0 if it is 1 and 1
  // otherwise.
  return VOS_GetNetState();
}

uint32_t VOS_GetConnected(void) {
  if (g_ulConnectStatus.load(std::memory_order_relaxed) == 0) return 1;
  return ssl_stream::GetInstance()->connected() ? 0 : 1;
}

void VOS_NetConnected(void) {
  SocketLock lock;
  ssl_stream::GetInstance()->repair();
}

uint32_t VOS_GetSysFreeMem(void) {
  double bytes = ssl_stream::GetInstance()->getAvailableMemory();
  // Bytes to KiB, rounded down; the adapter's fallback of 2147483647 bytes becomes 2097151.
  return static_cast<uint32_t>(static_cast<uint64_t>(bytes) >> 10);
}

uint32_t VOS_GetSystemInfo(VOS_SYSTEM_INFO_S* info) {
  if (info == nullptr) return 1;
  *info = VOS_SYSTEM_INFO_S{};
  info->ulPlatformType = 9;
  std::snprintf(info->acPlatformName, sizeof info->acPlatformName, "%s", "iPhone");
  return 0;
}

char* VOS_GetCfgFilePath(char* buffer) {
  if (buffer == nullptr) return nullptr;
  std::string dir = DocumentsDir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The terminating null must fit too, so the longest path is VOS_CFG_PATH_LEN - 1 characters and
  // the caller's buffer must hold VOS_CFG_PATH_LEN bytes.
  if (dir.size() >= VOS_CFG_PATH_LEN) return nullptr;
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return buffer;
}
