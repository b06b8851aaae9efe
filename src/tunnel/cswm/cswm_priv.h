// Internals of the connection manager shared by its files.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/diagnose/log.h"
#include "base/vos/kernel/vos_kernel.h"
#include "tunnel/cswm/cswm.h"

inline constexpr uint32_t CSWM_BUF_SIZE = 16384;

// Context (one per process). The list and every output list are guarded by
// g_pstListSection; the buffers and sockets belong to the CSWM task.
struct CSWM_CTX_S {
  CSWM_CONN_S* pstConnList;
  std::atomic<CSWM_CONN_S*> pstSslConn;
  std::atomic<CSWM_CONN_S*> pstUdpConn;
  char* pcSslRecvBuf;
  char* pcUdpRecvBuf;
  char* pcDrainBuf;
  long lTimeoutSec;
  long lTimeoutUsec;
  int iServerSock;
  std::atomic<int> iAcceptSock;
  std::atomic<int> iClientSock;
  // A wake byte is on its way or unread: more would wake the task no sooner.
  std::atomic<bool> bWakePending;
};

extern std::atomic<VOS_SPL_EX_S*> g_pstListSection;

namespace orv::cswm {

// Holds the list lock for a scope (owner-aware: nesting is harmless).
class ListLock {
 public:
  ListLock() : lock_(g_pstListSection.load()), taken_(VOS_SplIMPEx(lock_)) {}
  ~ListLock() { VOS_SplxEx(lock_, taken_); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  VOS_SPL_EX_S* lock_;
  int taken_;
};

// Held by whoever acts as the CSWM task: the task during its poll except
// while it waits in select, or a thread writing its own output meanwhile
// (CSWM_API_EndOutputHere). Connections, their sessions and buffers are
// touched only under it once listed.
std::mutex& WorkLock();
// Under WorkLock: true while the task runs its loop.
bool& WorkOpen();
// Queued output this thread holds back from waking the task; true when held.
bool HoldOutputWake(CSWM_CONN_S* conn);
// The task's write loop for one TLS connection (serve.cpp).
void WriteQueued(CSWM_CONN_S* conn);
// Nothing queued on the connection (under the list lock).
bool OutputEmpty(CSWM_CONN_S* conn);
// Its tunnel was destroyed: it is deleted once its output is written, and
// nothing it receives reaches a session any more.
bool Ended(const CSWM_CONN_S* conn);

// Seam calls (defaults when no hook is registered).
const CSWM_TUNNEL_HOOKS_S& Tunnel();
const CSWM_PROXY_HOOKS_S& Proxy();
void ProcPacket(const char* frame, uint32_t length, uint32_t addr, uint16_t port);
void ChangeStatus(int status, int error);
bool ReadProxyInfo(CMTM_PROXY_INFO_S* out);
void WipeProxyInfo(CMTM_PROXY_INFO_S* info);
bool TcpExitOrSuspended();
void SleepMicros(uint64_t micros);

// Counters for the diagnostics report.
struct Counters {
  std::atomic<uint64_t> passes{0}, selects{0}, readSet{0}, writeSet{0}, readable{0},
      writable{0}, visited{0};
  std::atomic<uint64_t> bytesRead[2]{}, bytesWritten[2]{}, bufsQueued[2]{}, bufsTaken[2]{};
  // Output written by the thread that queued it (CSWM_API_EndOutputHere).
  std::atomic<uint64_t> writtenHere{0};
};
Counters& Stats();

// Deframer of a TLS connection (created on first use).
CswmDeframer& DeframerOf(CSWM_CONN_S* conn);
void FreeDeframer(CSWM_CONN_S* conn);

// Session record helpers.
CSWM_SSL_CTX_S* NewSslCtx();
void FreeSslObjects(CSWM_SSL_CTX_S* sslCtx);
void LogLocalAddress(int sock, const char* when);

}  // namespace orv::cswm
