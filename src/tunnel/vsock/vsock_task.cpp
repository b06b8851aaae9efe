// The VSOCK task: it enters the stack for the virtual sockets. Each pass
// takes the queued calls, then retries waiting selects and parked calls; it
// never blocks inside the stack. Between its passes a send or receive may
// run on its caller's thread, and the thread ending an input batch may
// serve the waiters, each holding the task's work lock and standing in for
// the task.
#include <ctime>
#include <mutex>

#include "base/diagnose/log.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/kernel/vos_owner.h"
#include "base/vos/telvo/vos_telvo.h"
#include "security/cipher/cipher.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/vsock/vsock_priv.h"

std::atomic<VSOCK_GLOBAL_INFO_S*> g_pstGlobalInfo{nullptr};
std::atomic<uint32_t> g_ulVsockTaskId{0};
std::atomic<uint32_t> g_ulEvtWaitTime{VSOCK_WAIT_IDLE_MS};
VSOCK_TIME_S g_dlCurrentTime{};
std::atomic<VSOCK_MUTEX_S*> g_pstSelectMutex{nullptr};
std::atomic<uint32_t> g_ulVsockParkedEvents{0};
std::atomic<uint32_t> g_ulVsockWaitingSelects{0};
std::atomic<uint32_t> g_ulLastUseServerIP{0};
std::atomic<uint16_t> g_usLastUseServerPort{0};

namespace {

std::atomic<VSOCK_CLOCK_FUNC> g_clock{nullptr};

void MonotonicClock(uint32_t* seconds, uint32_t* microseconds) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  *seconds = static_cast<uint32_t>(ts.tv_sec);
  *microseconds = static_cast<uint32_t>(ts.tv_nsec / 1000);
}

void Log(uint32_t level, const char* function, const char* text) {
  WriteLog(DIAG_MODULE_DEFAULT, level, function, __LINE__, "%s", text);
}

}  // namespace

void VSOCK_SetClock(VSOCK_CLOCK_FUNC clock) { g_clock.store(clock); }

VSOCK_TIME_S VSOCK_Now(void) {
  VSOCK_TIME_S now{};
  const VSOCK_CLOCK_FUNC clock = g_clock.load();
  (clock != nullptr ? clock : MonotonicClock)(&now.ulSec, &now.ulUsec);
  return now;
}

int VSOCK_IsOnline(void) {
  if (KVY_GetInitState() != KVY_INIT_READY) return 0;
  int state = CMTM_STATE_OFFLINE;
  int error = 0;
  if (CMTM_API_GetLoginstate(&state, &error) != 0) return 0;
  return state == CMTM_STATE_ONLINE ? 1 : 0;
}

void VSOCK_SetBusy(const char* text) {
  VSOCK_GLOBAL_INFO_S* gi = g_pstGlobalInfo.load();
  if (gi == nullptr) return;
  if (gi->ulBusy == 0) {
    gi->ulBusy = 1;
    g_ulEvtWaitTime.store(VSOCK_WAIT_BUSY_MS);
    TLOG(DIAG_LEVEL_NOTICE, "%s", text);
  }
  gi->ulLastTraffic = g_dlCurrentTime.ulSec;
}

// ---- Global information ---------------------------------------------------------

VSOCK_GLOBAL_INFO_S* VSOCK_GlobalInfo(void) {
  VSOCK_GLOBAL_INFO_S* gi = g_pstGlobalInfo.load();
  if (gi == nullptr) TLOG(DIAG_LEVEL_WARN, "Global infomation is not initial!");
  return gi;
}

void VSOCK_GlobalInfo_Delete(void) {
  VSOCK_GLOBAL_INFO_S* gi = g_pstGlobalInfo.exchange(nullptr);
  if (gi == nullptr) return;
  // Calls still queued end with -4, waiting selects too; parked calls end
  // with -38 as their sockets go.
  VSOCK_EvtMgr_Delete(gi->pstEvtMgr);
  VSOCK_RecvStream_End(-1, VSOCK_EINTR);
  VSOCK_SocketTbl_Delete(gi->pstSocketTbl);
  VSOCK_BlkEvtMgr_Delete(gi->pstBlkEvtMgr);
  VSOCK_UtlFree(gi);
}

uint32_t VSOCK_GlobalInfo_Init(void) {
  auto fail = [] {
    TLOG(DIAG_LEVEL_WARN, "Create global infomation failed!");
    VSOCK_GlobalInfo_Finish();
    return 1u;
  };
  if (g_pstSelectMutex.load() == nullptr) {
    VSOCK_MUTEX_S* m = VSOCK_MutexCreate(0);
    if (m == nullptr) {
      TLOG(DIAG_LEVEL_WARN, "Create global select mutex failed!");
      return fail();
    }
    g_pstSelectMutex.store(m);
  }
  auto* gi = static_cast<VSOCK_GLOBAL_INFO_S*>(VSOCK_UtlMalloc(sizeof(VSOCK_GLOBAL_INFO_S)));
  if (gi == nullptr) {
    Log(DIAG_LEVEL_WARN, "VSOCK_GlobalInfo_Create", "Memory allocation failure");
    return fail();
  }
  g_pstGlobalInfo.store(gi);
  gi->pstEvtMgr = VSOCK_EvtMgr_Create();
  if (gi->pstEvtMgr == nullptr) return fail();
  gi->pstSocketTbl = VSOCK_SocketTbl_Create();
  if (gi->pstSocketTbl == nullptr) {
    Log(DIAG_LEVEL_WARN, "VSOCK_GlobalInfo_Create", "Socket table cannot allocate memory");
    return fail();
  }
  gi->pstBlkEvtMgr = VSOCK_BlkEvtMgr_Create();
  if (gi->pstBlkEvtMgr == nullptr) {
    Log(DIAG_LEVEL_WARN, "VSOCK_GlobalInfo_Create", "Blocked event manage cannot allocate memory");
    return fail();
  }
  g_ulEvtWaitTime.store(VSOCK_WAIT_IDLE_MS);
  return 0;
}

void VSOCK_GlobalInfo_Finish(void) {
  VSOCK_GlobalInfo_Delete();
  VSOCK_MutexDestroy(g_pstSelectMutex.exchange(nullptr));
  // A call made before the next start finds the queue closed.
  VSOCK_EvtQueue_Delete(VSOCK_CallQueue());
}

// ---- Dispatch ---------------------------------------------------------------------

namespace {

int StreamSocket(int32_t fd) {
  int32_t type = 0;
  int32_t length = sizeof type;
  return wyx_getsockopt(fd, WYX_SOL_SOCKET, WYX_SO_TYPE, &type, &length) == 0 && type == WYX_SOCK_STREAM;
}

// The handlers' one way in: each of them runs on the VSOCK task.
void Dispatch(VSOCK_EVENT_S* e) {
  ORV_ASSERT_ON_TASK(g_ulVsockTaskId.load());
  switch (e->ulType) {
    case VSOCK_EVT_SOCKET: return VSOCK_PubEvt_Socket(e);
    case VSOCK_EVT_SETSOCKOPT: return VSOCK_PubEvt_Setsockopt(e);
    case VSOCK_EVT_GETSOCKOPT: return VSOCK_PubEvt_Getsockopt(e);
    case VSOCK_EVT_IOCTL: return VSOCK_PubEvt_Ioctl(e);
    case VSOCK_EVT_FCNTL: return VSOCK_PubEvt_Fcntl(e);
    case VSOCK_EVT_BIND: return VSOCK_PubEvt_Bind(e);
    case VSOCK_EVT_LISTEN: return VSOCK_PubEvt_Listen(e);
    case VSOCK_EVT_ACCEPT: return VSOCK_PubEvt_Accept(e);
    case VSOCK_EVT_CONNECT: return VSOCK_PubEvt_Connect(e);
    case VSOCK_EVT_CLOSE: return VSOCK_PubEvt_Close(e);
    case VSOCK_EVT_SHUTDOWN: return VSOCK_PubEvt_Shutdown(e);
    case VSOCK_EVT_RECV: return VSOCK_PubEvt_Recv(e);
    case VSOCK_EVT_RECVFROM: return VSOCK_PubEvt_Recvfrom(e);
    case VSOCK_EVT_SEND: return VSOCK_PubEvt_Send(e);
    case VSOCK_EVT_SENDTO: return VSOCK_PubEvt_Sendto(e);
    case VSOCK_EVT_SELECT: return VSOCK_PubEvt_Select(e);
    case VSOCK_EVT_GETSOCKNAME: return VSOCK_PubEvt_Getsockname(e);
    case VSOCK_EVT_GETPEERNAME: return VSOCK_PubEvt_Getpeername(e);
    case VSOCK_EVT_SETUSETLS: return VSOCK_PubEvt_Setusetls(e);
    default:
      TLOG(DIAG_LEVEL_WARN, "Event type not exist!");
      // No caller may be left waiting on an event nobody completes.
      VSOCK_EvtNotify(e, WYX_EINVAL);
      return;
  }
}

}  // namespace

namespace {

// One call taken from the queue or run by its caller.
void HandleCall(VSOCK_EVENT_S* e) {
  if (e->ulType != VSOCK_EVT_CLOSE) {
    if (VSOCK_IsOnline() == 0) return VSOCK_EvtNotify(e, VSOCK_EOFFLINE);
    const bool sending = e->ulType == VSOCK_EVT_SEND || e->ulType == VSOCK_EVT_SENDTO;
    if (sending && g_bTunnelSuspend.load() != 0) {
      // Datagrams may be lost; a stream must not lose bytes it reported
      // as sent, so its caller is told to try again.
      const int32_t fd = static_cast<int32_t>(e->aulArgs[0]);
      const int32_t length = static_cast<int32_t>(e->aulArgs[2]);
      if (VSOCK_SocketOf(fd) == nullptr) return VSOCK_EvtNotify(e, VSOCK_ENOTSOCK);
      return VSOCK_EvtNotify(e, StreamSocket(fd) != 0 ? WYX_EWOULDBLOCK : length);
    }
  }
  e->stStart = g_dlCurrentTime;
  if (e->ulType == VSOCK_EVT_SEND || e->ulType == VSOCK_EVT_SENDTO) {
    VSOCK_SetBusy("VSOCK changes state from idle to busy");
  }
  Dispatch(e);
}

}  // namespace

void VSOCK_PubEvt_PreHandle(VSOCK_EVT_MGR_S* manager) {
  if (manager == nullptr) return;
  while (VSOCK_EVENT_S* e = VSOCK_EvtDeque(manager->pstEvtQueue)) HandleCall(e);
}

// ---- Task body ------------------------------------------------------------------------

namespace {
// Held by whoever acts as the task: the task for each pass, or a thread
// between passes (a caller's own send or receive, the end of an input
// batch serving the waiters). Those others only try it: the task's pass
// never waits for them, nor they for it.
std::mutex g_work;
bool g_workOpen = false;  // under g_work: the task is in its loop

// Set while a parked call or a select waits, so the stack's wake-ups cut the
// task's event wait short instead of leaving readiness to the next 10 or
// 300 ms poll.
std::atomic<bool> g_waiters{false};
// Set by the first wake-up after the task's last look: later ones until the
// task wakes add nothing (it scans every waiter on each pass).
std::atomic<bool> g_activityPending{false};

// The event wait the task is in (or about to be in): a call parked by
// another thread is timed on the task's passes, so a task asleep for the
// idle wait is woken to take the shorter one.
std::atomic<uint32_t> g_sleepMs{VSOCK_WAIT_IDLE_MS};

void NoteWaiters(const VSOCK_GLOBAL_INFO_S* gi) {
  g_waiters.store(gi->pstBlkEvtMgr->lCount >= 1 || gi->pstEvtMgr->stSelectList.ulCount != 0,
                  std::memory_order_relaxed);
}

// The task's work lock taken without waiting, with the thread standing in
// for the task; empty when the task is inside a pass or not running.
class StandInForTask {
 public:
  StandInForTask() : work_(g_work, std::try_to_lock) {
    if (!work_.owns_lock() || !g_workOpen) return;
    gi_ = g_pstGlobalInfo.load();
    if (gi_ == nullptr) return;
    previous_ = VOS_StandInBegin(g_ulVsockTaskId.load());
    g_dlCurrentTime = VSOCK_Now();
  }
  ~StandInForTask() {
    if (gi_ != nullptr) VOS_StandInEnd(previous_);
  }
  StandInForTask(const StandInForTask&) = delete;
  StandInForTask& operator=(const StandInForTask&) = delete;
  VSOCK_GLOBAL_INFO_S* info() const { return gi_; }

 private:
  // First made, last gone: completions are signalled after the unlock, so
  // that a woken caller's next call finds the task free.
  orv::vos::WakeBatch wakes_;
  std::unique_lock<std::mutex> work_;
  VSOCK_GLOBAL_INFO_S* gi_ = nullptr;
  uint32_t previous_ = 0;
};

// The waiters' part of a pass, run by the thread that ended an input batch
// while the task is idle: a parked receive is answered without a hand-off
// to the task.
bool ServeWaitersHere() {
  StandInForTask here;
  VSOCK_GLOBAL_INFO_S* gi = here.info();
  if (gi == nullptr) return false;
  NoteWaiters(gi);
  VSOCK_SelectEvt_Polling(gi->pstEvtMgr);
  VSOCK_BlkEvt_Polling(gi->pstBlkEvtMgr);
  NoteWaiters(gi);
  return true;
}

void OnStackActivity(int atBatchEnd) {
  // Inside no stack call here: the receive streams are filled on this
  // thread. Elsewhere (a stack call in progress) the task fills them.
  if (atBatchEnd != 0) VSOCK_RecvStream_Serve();
  const bool wake =
      g_waiters.load(std::memory_order_relaxed) || (atBatchEnd == 0 && VSOCK_RecvStream_Count() != 0);
  if (!wake) return;
  if (atBatchEnd != 0 && ServeWaitersHere()) return;
  if (g_activityPending.exchange(true)) return;
  const uint32_t task = g_ulVsockTaskId.load(std::memory_order_relaxed);
  if (task != 0) VOS_EventWrite(task, VSOCK_EV_ACTIVITY);
}

bool RunsHere(uint32_t kind) {
  return kind == VSOCK_EVT_SEND || kind == VSOCK_EVT_SENDTO || kind == VSOCK_EVT_RECV || kind == VSOCK_EVT_RECVFROM;
}

}  // namespace

bool VSOCK_RunCallHere(VSOCK_EVENT_S* e) {
  if (!RunsHere(e->ulType)) return false;
  StandInForTask here;
  VSOCK_GLOBAL_INFO_S* gi = here.info();
  // A queued call goes first, as the task would take it.
  if (gi == nullptr || !VSOCK_EvtQueue_OpenAndEmpty(gi->pstEvtMgr->pstEvtQueue)) return false;
  HandleCall(e);
  if (e->pstList != nullptr) {
    // Parked: from now on the stack's wake-ups reach a waiter; what landed
    // before they could is looked at once more.
    NoteWaiters(gi);
    VSOCK_EvtHandle_Retry(e);
  }
  if (e->pstList != nullptr && g_sleepMs.load(std::memory_order_relaxed) > g_ulEvtWaitTime.load()) {
    const uint32_t task = g_ulVsockTaskId.load();
    auto wake = [](uintptr_t id) { VOS_EventWrite(static_cast<uint32_t>(id), VSOCK_EV_ACTIVITY); };
    if (task != 0 && !VOS_WakeAfterBatch(wake, task)) wake(task);
  }
  return true;
}

void VSOCK_TaskEntry(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  TLOG(DIAG_LEVEL_NOTICE, "telvo vsock start");
  // The chain's event calls on the task itself fail only for a task the
  // kernel lost: the tree cannot go on. A failed init fails the start.
  if (WYX_ChainWaitStart() != 0) VOS_FatalError();
  TLOG(DIAG_LEVEL_NOTICE, "telvo vsock ev read 1");
  if (VSOCK_GlobalInfo_Init() != 0) {
    WYX_ChainInitFailed("the socket layer's state");
    return;
  }
  g_ulVsockTaskId.store(VOS_GetCurrentTaskID());
  TLOG(DIAG_LEVEL_NOTICE, "telvo vsock ev write");
  if (WYX_ChainPassToken() != 0) VOS_FatalError();
  if (WYX_ChainWaitRelease() != 0) VOS_FatalError();
  TLOG(DIAG_LEVEL_NOTICE, "telvo vsock ev read 2");
  VSOCK_GLOBAL_INFO_S* gi = g_pstGlobalInfo.load();
  SO_SetActivityHook(OnStackActivity);
  {
    std::lock_guard work(g_work);
    g_workOpen = true;
  }
  while (VOS_TelvoIsExiting() == 0) {
    uint32_t got = 0;
    const uint32_t waitMs = g_ulEvtWaitTime.load();
    g_sleepMs.store(waitMs, std::memory_order_relaxed);
    VOS_EventRead(VSOCK_EV_WAIT_MASK | WYX_EV_SOCK_EXIT, VOS_EV_ANY | VOS_EV_WAIT, waitMs, &got);
    if (VOS_TelvoIsExiting() != 0) break;
    orv::vos::WakeBatch wakes;  // signalled after the unlock
    std::lock_guard work(g_work);
    // Cleared before the polls below: activity after this point wakes the
    // task again.
    g_activityPending.store(false);
    g_dlCurrentTime = VSOCK_Now();
    if (gi->ulBusy != 0 && g_dlCurrentTime.ulSec - gi->ulLastTraffic > VSOCK_IDLE_AFTER_S) {
      gi->ulBusy = 0;
      g_ulEvtWaitTime.store(VSOCK_WAIT_IDLE_MS);
      Log(DIAG_LEVEL_NOTICE, "VSOCK_Evt_Polling", "VSOCK changes state  from busy to idle.");
    }
    // The queue is looked at on every pass, not only on 0x40: a call that
    // lands between two reads is never left behind.
    VSOCK_PubEvt_PreHandle(gi->pstEvtMgr);
    // Noted before the polls: a wake-up after a poll found nothing is then
    // never missed.
    NoteWaiters(gi);
    VSOCK_SelectEvt_Polling(gi->pstEvtMgr);
    VSOCK_BlkEvt_Polling(gi->pstBlkEvtMgr);
    VSOCK_RecvStream_Poll();
    NoteWaiters(gi);
  }
  {
    // No thread acts as the task once it has left its loop: the exit
    // releases what they would touch.
    std::lock_guard work(g_work);
    g_workOpen = false;
  }
  SO_SetActivityHook(nullptr);
  g_waiters.store(false);
  g_activityPending.store(false);
}

void VSOCK_TaskEntryExit(void) {
  VSOCK_GlobalInfo_Finish();
  g_ulVsockTaskId.store(0);
}

uint32_t VSOCK_API_InstallTask(void) {
  static const WYX_CHAIN_TASK_S routines{VSOCK_TaskEntry, VSOCK_TaskEntryExit, nullptr};
  return WYX_SetChainTask(WYX_SLOT_VSOCK, &routines);
}
