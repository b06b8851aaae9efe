// The diagnostics task DIAG: its start-up step of the task tree's chain,
// its request loop on queue "DIAGNOSE" (module 80), and its exit routine.
#include <atomic>
#include <cstring>

#include "base/diagnose/log.h"
#include "base/diagnose/log_control.h"
#include "base/diagnose/statistics.h"
#include "base/vos/diag/diag_task.h"
#include "base/vos/msg/vos_ipc.h"
#include "base/vos/queue/vos_queue.h"
#include "base/vos/telvo/vos_telvo.h"
#include "base/vos/timer/vos_timer.h"

// Read by value when Diagnose_Init creates the timer, so a new period must be stored before that.
std::atomic<uint32_t> g_ulDiagStatPeriodMs{DIAG_STAT_PERIOD_MS};

namespace {

// Marks "no timer", both before Diagnose_Init succeeds and after the exit routine has run.
constexpr uint32_t kNoTimer = 0xFFFFFFFFu;
constexpr uint32_t kDiagQueueMode = 10;  // blocking
constexpr uint32_t kDefaultLevel = DIAG_LEVEL_NOTICE;

// 0 means no queue; the exit routine then skips draining and deleting.
std::atomic<uint32_t> g_diagQueue{0};
std::atomic<uint32_t> g_statTimer{kNoTimer};
std::atomic<DIAGNOSE_PING_FUNC> g_pingRunner{nullptr};
std::atomic<DIAGNOSE_TRACERT_FUNC> g_tracertRunner{nullptr};

// The chain's event calls on the task itself fail only for a task the
// kernel lost: the tree cannot go on.
[[noreturn]] void ChainStepFailed() { VOS_FatalError(); }

// Handles one queue message: msg[0] is the kind, msg[1] the payload pointer and msg[2] its length
// in bytes. Once the first check has passed, the payload belongs to this function, so the cases
// leave by break, not return, to reach IPC_FreeMsg at the end.
void HandleRequest(const uintptr_t msg[4]) {
  void* payload = reinterpret_cast<void*>(msg[1]);
  if (msg[0] != IPC_QUE_NOTICE || payload == nullptr) {
    TLOG(DIAG_LEVEL_ERR, " The pulMsg is NULL!");
    return;
  }
  const auto length = static_cast<uint32_t>(msg[2]);
  DIAGNOSE_REQ_MSG_S req{};
  // Copies the smaller of the two sizes, so a short payload is not read past its end and a long
  // one cannot overrun req. With a length of 4, only the first four bytes of req are filled and
  // the rest stay zero.
  std::memcpy(&req, payload, length < sizeof(req) ? length : sizeof(req));
  switch (req.ucType) {
    case DIAG_MSG_WAKE:
      break;
    case DIAG_MSG_PING:
    case DIAG_MSG_TRACERT: {
      // A short record leaves the missing fields zero: no callback.
      const DIAGNOSE_RESULT_CB callback = length >= sizeof(req) ? req.pfnCallback : nullptr;
      if (req.ucType == DIAG_MSG_PING) {
        // Loaded once into a local, so the pointer tested is the pointer called even if
        // Diagnose_SetProbeRunners changes it meanwhile.
        if (const DIAGNOSE_PING_FUNC ping = g_pingRunner.load(std::memory_order_acquire)) {
          ping(req.ulDstAddr, req.ulLength, callback);
          break;
        }
      } else if (const DIAGNOSE_TRACERT_FUNC tracert = g_tracertRunner.load(std::memory_order_acquire)) {
        tracert(req.ulDstAddr, callback);
        break;
      }
      // Both need the user-space stack's raw sockets, which are not installed.
      TLOG(DIAG_LEVEL_ERR, "Ping and traceroute are not available.");
      // Answers the requester even without a runner; only a full-length record can carry a
      // callback.
      if (length >= sizeof(req) && req.pfnCallback != nullptr) {
        req.pfnCallback(req.ucType == DIAG_MSG_PING ? "Ping failed!\n" : "Tracert failed!\n");
      }
      break;
    }
    default:
      TLOG(DIAG_LEVEL_WARN, " Receive unknown message!");
      break;
  }
  IPC_FreeMsg(payload);
}

}  // namespace

// Defaults come first and the configuration file second, so that LogLevel= or StatisticSwitch= in
// the file wins; in the reverse order the defaults would overwrite them. The SOCK task's id and
// timer queue must already be published, because the timer is created for that task and
// Diagnose_ShowStatistic runs there.
uint32_t Diagnose_Init(void) {
  g_ulStatisticSwitch.store(1, std::memory_order_relaxed);
  Diagnose_SetRtpStates(DIAG_RTP_STATE_ONE, DIAG_RTP_STATE_ONE);
  Diagnose_SetLogLevel(kDefaultLevel);
  Diagnose_ReadClientCfg();

  uint32_t id = kNoTimer;
  const uint32_t sock = ulWYXTID_SOCK.load();
  // Owner 0 would mean this task, which never reads the stack's timer queue.
  if (sock == 0 || VOS_Timer_Create(sock, ulSOCKTmrQueID.load(), g_ulDiagStatPeriodMs.load(),
                                    Diagnose_ShowStatistic, 0, &id, VOS_TIMER_LOOP) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failed to create show statistic timer!");
    return 1;
  }
  // Stored only on success, so the exit routine never deletes a timer that was not created.
  g_statTimer.store(id);
  return 0;
}

uint32_t Diagnose_GetStatTimerId(void) { return g_statTimer.load(); }

// Null takes a runner away, and requests then get the "not available" answer. The two stores are
// separate, so a request handled between them can meet one new runner and one old.
void Diagnose_SetProbeRunners(DIAGNOSE_PING_FUNC ping, DIAGNOSE_TRACERT_FUNC tracert) {
  g_pingRunner.store(ping, std::memory_order_release);
  g_tracertRunner.store(tracert, std::memory_order_release);
}

// Waits for its turn in the chain, builds queue, message channel and diagnostics in that order,
// passes the token on, and serves requests only after the release. The channel needs the queue's
// id, and the token is passed only once Diagnose_Init has succeeded.
void Diagnose_TaskEntry(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  TLOG(DIAG_LEVEL_NOTICE, "telvo diagnose task entry start");
  if (WYX_ChainWaitStart() != 0) ChainStepFailed();
  TLOG(DIAG_LEVEL_NOTICE, "telvo diagnose task entry ev read 1");
  // What the environment refuses fails the start; the exit routine gives
  // back what was made.
  uint32_t queue = 0;
  if (VOS_Que_Create("DIAGNOSE", DIAG_QUE_LEN, kDiagQueueMode, &queue) != 0) {
    WYX_ChainInitFailed("the diagnostics queue");
    return;
  }
  // Published before the next step can fail, so Diagnose_TaskEntryExit finds the queue on every
  // later return.
  g_diagQueue.store(queue);
  TLOG(DIAG_LEVEL_NOTICE, "telvo diagnose task entry que create");
  if (IPC_Create(IPC_MID_DIAG, IPC_MODE_QUEUE, queue, nullptr) != 0) {
    WYX_ChainInitFailed("the diagnostics message channel");
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "telvo diagnose task entry ipc create");
  if (Diagnose_Init() != 0) {
    WYX_ChainInitFailed("the diagnostics");
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "telvo diagnose task entry init");
  if (WYX_ChainPassToken() != 0) ChainStepFailed();
  TLOG(DIAG_LEVEL_NOTICE, "telvo diagnose task entry ev write");
  if (WYX_ChainWaitRelease() != 0) ChainStepFailed();
  TLOG(DIAG_LEVEL_NOTICE, "telvo diagnose task entry ev read 2");

  for (;;) {
    uintptr_t msg[4] = {};
    if (VOS_Que_Read(queue, msg, VOS_QUE_WAIT, 0) != 0) {
      TLOG(DIAG_LEVEL_NOTICE, "telvo diagnose task entry end");
      break;
    }
    // Checked after the read because the task sleeps there; raising the exit flag alone does not
    // wake it. The message just taken no longer sits in the queue for the exit routine to drain,
    // so its payload is freed here.
    if (VOS_TelvoIsExiting() != 0) {
      if (msg[0] == IPC_QUE_NOTICE) IPC_FreeMsg(reinterpret_cast<void*>(msg[1]));
      TLOG(DIAG_LEVEL_NOTICE, "telvo diagnose task entry exsit");
      break;
    }
    HandleRequest(msg);
  }
}

// Removes the channel first, then drains the queue, then deletes it, so that requests do not keep
// arriving during the drain. The exchanges reset both ids, so a second call finds no queue or
// timer to delete, and a start that failed halfway is handled the same way.
void Diagnose_TaskEntryExit(void) {
  IPC_Delete(IPC_MID_DIAG);
  const uint32_t queue = g_diagQueue.exchange(0);
  if (queue != 0) {
    // Requests still queued own their payloads.
    uintptr_t msg[4] = {};
    // Reads without VOS_QUE_WAIT, so the loop ends at an empty queue instead of blocking.
    while (VOS_Que_Read(queue, msg, 0, 0) == 0) {
      if (msg[0] == IPC_QUE_NOTICE) IPC_FreeMsg(reinterpret_cast<void*>(msg[1]));
    }
    VOS_Que_Delete(queue);
  }
  const uint32_t timer = g_statTimer.exchange(kNoTimer);
  if (timer != kNoTimer) VOS_Timer_Delete(timer);
}

// Sends an empty request to get the task out of its blocking read. The exit flag must be up before
// this call: otherwise HandleRequest takes the wake as a no-op and the task goes back to sleep.
// Returns 1 when the message could not be allocated or sent, in which case nothing was queued to
// wake the task.
uint32_t Diagnose_WakeForExit(void) {
  auto* req = static_cast<DIAGNOSE_REQ_MSG_S*>(IPC_AllocMsg(sizeof(DIAGNOSE_REQ_MSG_S)));
  if (req == nullptr) return 1;
  std::memset(req, 0, sizeof(*req));
  req->ucType = DIAG_MSG_WAKE;
  const uint32_t rc = IPC_Send(IPC_MID_DIAG, 0, IPC_MID_DIAG, 0, req, sizeof(*req));
  IPC_FreeMsg(req);
  return rc == 0 ? 0 : 1;
}
