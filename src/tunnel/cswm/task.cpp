// The CSWM task of the task tree: initialisation, the wait for the first
// TLS connection, the poll loop until the tree exits, and the exit routine;
// the idle machine with its local wake-up socket pair.
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/vos/msg/vos_ipc.h"
#include "base/vos/queue/vos_queue.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "tunnel/cswm/cswm_priv.h"

std::atomic<uint32_t> g_bCSWMIdleState{1};
std::atomic<uint32_t> g_bCSWMIdleMachineOk{0};

using namespace orv::cswm;

namespace {

constexpr uint32_t kQueueLength = 128;
constexpr uint32_t kQueueMode = 10;
std::atomic<uint32_t> g_cswmQueue{0};
// Wake-ups come from any thread, also while the task tree shuts down: the
// context and its client socket are released only under this mutex.
std::mutex g_notifyMu;

void Step(const char* text) { TLOG(DIAG_LEVEL_NOTICE, "%s", text); }

void CloseLocal(int s) {
  if (s >= 0) VOS_CloseLocalSocket(s);
}

void FreeCtx(CSWM_CTX_S* ctx) {
  if (ctx == nullptr) return;
  std::free(ctx->pcSslRecvBuf);
  std::free(ctx->pcUdpRecvBuf);
  std::free(ctx->pcDrainBuf);
  CloseLocal(ctx->iServerSock);
  CloseLocal(ctx->iAcceptSock.load());
  CloseLocal(ctx->iClientSock.load());
  ctx->~CSWM_CTX_S();
  std::free(ctx);
}

}  // namespace

uint32_t CSWM_Init(void) {
  VOS_SPL_EX_S* lock = nullptr;
  if (VOS_SplInitEx(&lock) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Init CompressionSection Error!");
    return 1;
  }
  g_pstListSection.store(lock);
  void* mem = std::calloc(1, sizeof(CSWM_CTX_S));
  if (mem == nullptr) {
    VOS_SplDestroyEx(g_pstListSection.exchange(nullptr));
    return 1;
  }
  auto* ctx = new (mem) CSWM_CTX_S{};
  ctx->iServerSock = -1;
  ctx->iAcceptSock.store(-1);
  ctx->iClientSock.store(-1);
  ctx->lTimeoutUsec = 10000;
  bool ok = true;
  ctx->iServerSock = VOS_CreateLocalServerSocket();
  if (ctx->iServerSock < 0) {
    TLOG(DIAG_LEVEL_ERR, "Create local server socket was failed!");
    ok = false;
  }
  if (ok) {
    ctx->iClientSock.store(VOS_CreateLocalClientSocket());
    if (ctx->iClientSock.load() < 0) {
      TLOG(DIAG_LEVEL_ERR, "Create local client socket was failed!");
      ok = false;
    }
  }
  if (ok) {
    ctx->pcDrainBuf = static_cast<char*>(std::malloc(CSWM_BUF_SIZE));
    g_bCSWMIdleState.store(1);
    ctx->pcSslRecvBuf = static_cast<char*>(std::calloc(1, CSWM_BUF_SIZE));
    ctx->pcUdpRecvBuf = static_cast<char*>(std::calloc(1, CSWM_BUF_SIZE));
    ok = ctx->pcDrainBuf != nullptr && ctx->pcSslRecvBuf != nullptr &&
         ctx->pcUdpRecvBuf != nullptr;
  }
  if (!ok) {
    FreeCtx(ctx);
    VOS_SplDestroyEx(g_pstListSection.exchange(nullptr));
    return 1;
  }
  g_ulTunnelResumeReqInterval.store(8);
  g_pstCSWMCTX.store(ctx);
  VOS_SetPollWakeHook(CSWM_API_NotifyLocalServerSocket);
  return 0;
}

void CSWM_Finish(void) {
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  if (ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! ctx is NULL.");
    return;
  }
  VOS_SetPollWakeHook(nullptr);
  {
    ListLock lock;
    CSWM_CONN_S* c = ctx->pstConnList;
    while (c != nullptr) {
      CSWM_CONN_S* next = c->pstNext;
      CSWM_DelConn(c);
      c = next;
    }
    std::lock_guard wake(g_notifyMu);
    g_bCSWMIdleMachineOk.store(0);
    g_pstCSWMCTX.store(nullptr);
  }
  FreeCtx(ctx);
}

namespace orv::cswm {

std::mutex& WorkLock() {
  static std::mutex& work = *new std::mutex;  // writers may outlive the statics
  return work;
}

bool& WorkOpen() {
  static bool open = false;
  return open;
}

}  // namespace orv::cswm

namespace {
void SetWorkOpen(bool open) {
  std::lock_guard work(WorkLock());
  WorkOpen() = open;
}
}  // namespace

void CSWM_TaskEntry(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  Step("telvo cswm task entry start");
  // The chain's event calls on the task itself fail only for a task the
  // kernel lost: the tree cannot go on. What the environment refuses (a
  // queue, the local socket in the Documents folder) fails the start and
  // the exit routine gives back what was made.
  if (WYX_ChainWaitStart() != 0) VOS_FatalError();
  Step("telvo cswm task entry ev read 1");
  uint32_t queue = 0;
  if (VOS_Que_Create("CSWMQ", kQueueLength, kQueueMode, &queue) != 0) {
    WYX_ChainInitFailed("the connection manager's queue");
    return;
  }
  g_cswmQueue.store(queue);
  Step("telvo cswm task entry que create");
  if (IPC_Create(IPC_MID_CSWM, IPC_MODE_QUEUE, queue, nullptr) != 0) {
    WYX_ChainInitFailed("the connection manager's message channel");
    return;
  }
  Step("telvo cswm task entry ipc create");
  if (CSWM_Init() != 0) {
    WYX_ChainInitFailed("the connection manager (its local socket in the Documents folder)");
    return;
  }
  Step("telvo cswm task entry init");
  if (WYX_ChainPassToken() != 0) VOS_FatalError();
  Step("telvo cswm task entry ev write");
  if (WYX_ChainWaitRelease() != 0) VOS_FatalError();
  Step("telvo cswm task entry ev read 2");
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  // The tunnel manager's task connects once it runs; a tree that exits
  // before that must not leave this task stuck in accept().
  while (VOS_TelvoIsExiting() == 0) {
    pollfd pfd{ctx->iServerSock, POLLIN, 0};
    if (::poll(&pfd, 1, 100) > 0) {
      const int accepted = VOS_AcceptLocalClientSocket(ctx->iServerSock);
      if (accepted >= 0) ctx->iAcceptSock.store(accepted);
      break;
    }
  }
  Step("telvo cswm task entry accept local sock");

  uintptr_t msg[4] = {};
  if (VOS_Que_Read(queue, msg, VOS_QUE_WAIT, 0) == 0 && msg[0] == IPC_QUE_NOTICE) {
    IPC_FreeMsg(reinterpret_cast<void*>(msg[1]));
  }
  Step("telvo cswm task entry que read");
  SetWorkOpen(true);
  while (VOS_TelvoIsExiting() == 0) {
    // Every tunnel created later sends another "open the TLS receive"
    // notice; the loop needs none of them, but left queued they fill the
    // queue and the create after the 128th is refused.
    while (VOS_Que_Read(queue, msg, 0, 0) == 0) {
      if (msg[0] == IPC_QUE_NOTICE) IPC_FreeMsg(reinterpret_cast<void*>(msg[1]));
    }
    if (g_pstCSWMCTX.load() != nullptr) {
      CSWM_Poll();
    } else {
      SleepMicros(10000);
    }
  }
  // Nobody writes for the task once it has left its loop: the exit frees
  // the connections.
  SetWorkOpen(false);
}

void CSWM_TaskEntryExit(void) {
  IPC_Delete(IPC_MID_CSWM);
  const uint32_t queue = g_cswmQueue.exchange(0);
  if (queue != 0) {
    uintptr_t msg[4] = {};
    while (VOS_Que_Read(queue, msg, 0, 0) == 0) {
      if (msg[0] == IPC_QUE_NOTICE) IPC_FreeMsg(reinterpret_cast<void*>(msg[1]));
    }
    VOS_Que_Delete(queue);
  }
  CSWM_Finish();
  VOS_SplDestroyEx(g_pstListSection.exchange(nullptr));
}

uint32_t CSWM_API_InstallTask(void) {
  const WYX_CHAIN_TASK_S routines{CSWM_TaskEntry, CSWM_TaskEntryExit, nullptr};
  return WYX_SetChainTask(WYX_SLOT_CSWM, &routines);
}

uint32_t CSWM_API_SendIpc(uint8_t type, uint32_t srcModule) {
  auto* payload = static_cast<uint8_t*>(IPC_AllocMsg(4));
  if (payload == nullptr) return 1;
  payload[0] = type;
  payload[1] = 0;
  payload[2] = 0;
  payload[3] = 0;
  const uint32_t rc = IPC_Send(srcModule, 0, IPC_MID_CSWM, 0xDDC80000u, payload, 4);
  IPC_FreeMsg(payload);
  return rc == 0 ? 0 : 1;
}

uint32_t CSWM_API_WakeForExit(void) {
  const uint32_t rc = CSWM_API_SendIpc(CSWM_IPC_EXIT, IPC_MID_CSWM);
  CSWM_API_NotifyLocalServerSocket();  // a loop in select wakes at once
  return rc;
}

// ---- idle machine ---------------------------------------------------------------------

int CSWM_API_Set_IdleState(int state) {
  if (g_bCSWMIdleMachineOk.load() == 1) {
    const uint32_t value = state == 1 ? 1 : 0;
    if (g_bCSWMIdleState.exchange(value) != value) {
      TLOG(DIAG_LEVEL_NOTICE, "idle state change to %s", value == 1 ? "IDLE" : "BUSY");
    }
  } else if (state == 1) {
    g_bCSWMIdleState.store(0);
    TLOG(DIAG_LEVEL_NOTICE, "idle state change to BUSY because idle machine is not OK!");
  } else {
    g_bCSWMIdleState.store(0);
  }
  return 0;
}

int CSWM_API_NotifyLocalServerSocket(void) {
  std::lock_guard wake(g_notifyMu);
  if (g_bCSWMIdleMachineOk.load() != 1) return 0;
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  if (ctx == nullptr) return 0;
  const int client = ctx->iClientSock.load();
  if (client == 0 || client == -1) return 0;
  // One byte per wake-up, not one per packet: the task clears the mark only
  // after draining the socket, and looks at every output list after that.
  if (ctx->bWakePending.exchange(true)) return 0;
  if (VOS_NotifyLocalServerSocket(client) != 0) {
    ctx->bWakePending.store(false);
    g_bCSWMIdleState.store(0);
    g_bCSWMIdleMachineOk.store(0);
  }
  return 0;
}

int CSWM_API_Connect2LocalSeverSocket(void) {
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  if (ctx == nullptr) return 1;
  const uint32_t rc = VOS_Connect2LocalSeverSocket(ctx->iClientSock.load());
  if (rc != 0) {
    g_bCSWMIdleState.store(0);
    g_bCSWMIdleMachineOk.store(0);
    return 1;
  }
  g_bCSWMIdleMachineOk.store(1);
  return 0;
}
