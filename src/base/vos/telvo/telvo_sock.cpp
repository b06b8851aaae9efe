// The stack task SOCK: its start-up step of the chain, its main loop (timer
// expiries of every layer timer, packet scheduling) and its exit routine.
#include <chrono>
#include <thread>

#include "base/diagnose/log.h"
#include "base/vos/queue/vos_queue.h"
#include "base/vos/telvo/telvo_priv.h"
#include "base/vos/timer/vos_timer.h"

namespace {

using namespace orv::vos::telvo;

constexpr uint32_t kTimerQueueLen = 2048;
constexpr uint32_t kCfgQueueLen = 100;
constexpr uint32_t kSockQueueMode = 6;  // non-blocking
constexpr uint32_t kYieldEvery = 0x200;
constexpr uint32_t kSockInitError = 99;

std::atomic<uint64_t> g_schedulePasses{0};
std::atomic<uint64_t> g_scheduleYields{0};

// Taking each id with exchange(0) hands it to one caller, so a second call deletes nothing, and a
// queue that was never created is skipped as 0.
void DeleteSockQueues() {
  for (auto* q : {&ulSOCKTmrQueID, &ulSOCKCfgQueID}) {
    const uint32_t id = q->exchange(0);
    if (id != 0) VOS_Que_Delete(id);
  }
}

}  // namespace

// Stops at the first failing step and undoes nothing itself. Each queue id is published as soon as
// its queue exists, so WYX_SockRun can give back a half-made set through DeleteSockQueues. An
// unset hook counts as success.
uint32_t WYX_SockRunInit(void) {
  TLOG(DIAG_LEVEL_NOTICE, "telvo SockRunInit");
  uint32_t id = 0;
  if (VOS_Que_Create("SKTM", kTimerQueueLen, kSockQueueMode, &id) != 0) return 1;
  ulSOCKTmrQueID.store(id);
  TLOG(DIAG_LEVEL_NOTICE, "telvo SockRunInit create que");
  if (VOS_Que_Create("SKCF", kCfgQueueLen, kSockQueueMode, &id) != 0) return 1;
  ulSOCKCfgQueID.store(id);
  TLOG(DIAG_LEVEL_NOTICE, "telvo SockRunInit create que");
  if (Hooks().pfnQueInit != nullptr && Hooks().pfnQueInit() != 0) return 1;
  TLOG(DIAG_LEVEL_NOTICE, "telvo SockRunInit que init");
  if (Hooks().pfnIpAllInit != nullptr && Hooks().pfnIpAllInit() != 0) return 1;
  TLOG(DIAG_LEVEL_NOTICE, "telvo SockRunInit ipall init");
  return 0;
}

void WYX_SockTimerIntr(void) {
  const uint32_t queue = ulSOCKTmrQueID.load();
  // One timer event can stand for several queued expiries, so the queue is drained until a read
  // fails. This relies on the non-blocking queue mode: an empty queue must end the loop, not stall
  // the task.
  uintptr_t msg[4] = {};
  while (VOS_Que_Read(queue, msg, 0, 0) == 0) VOS_Timer_RunExpiry(msg);
}

void WYX_SockRun(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  TLOG(DIAG_LEVEL_NOTICE, "telvo sock run start");
  WYX_ChainWaitStart();
  TLOG(DIAG_LEVEL_NOTICE, "telvo sock run ev read 1");
  const bool initOk = WYX_SockRunInit() == 0;
  if (!initOk) {
    // WYX_InitializeTask moves the state to READY only from STARTING, so a failure stored here
    // survives the end of the chain.
    g_enTelvoEnvState.store(TELVO_ENV_FAILED);
    VOS_SetErrorNo(kSockInitError);
    // Out of the exit chain before anyone can send it the exit token: it
    // deletes itself after the release and would swallow the token.
    SetStage(VOS_GetCurrentTaskID(), WYX_CHAIN_STAGE_GONE);
  }
  TLOG(DIAG_LEVEL_NOTICE, "telvo sock run init");
  // Passed on even after a failed init: WYXI waits for the token without a time limit, and
  // withholding it would hang the start.
  if (WYX_ChainPassToken() != 0) g_enTelvoEnvState.store(TELVO_ENV_FAILED);
  TLOG(DIAG_LEVEL_NOTICE, "telvo sock run ev write");
  if (!initOk) {
    WaitReleaseMark();
    TLOG(DIAG_LEVEL_NOTICE, "telvo sock run ev read 2");
    g_enTelvoEnvState.store(TELVO_ENV_FAILED);
    // Its exit routine will never run: give back what the init made.
    DeleteSockQueues();
    VOS_T_Delete(0);
    return;
  }
  WYX_ChainWaitRelease();
  TLOG(DIAG_LEVEL_NOTICE, "telvo sock run ev read 2");
  TLOG(DIAG_LEVEL_NOTICE, "telvo sock run AdjTelvoRunningTaskNum");

  uint32_t scheduleCount = 0;
  while (VOS_TelvoIsExiting() == 0) {
    uint32_t got = 0;
    VOS_Ev_Read(WYX_EV_SOCK_PACKET | WYX_EV_TIMER | WYX_EV_SOCK_EXIT, &got,
                VOS_EV_FLAG_WAIT | VOS_EV_FLAG_ANY, 0);
    if ((got & WYX_EV_SOCK_EXIT) != 0) return;
    // Shutdown sets the exit flag before it writes the wake-up events, so a timer or packet event
    // may wake the task first.
    if (VOS_TelvoIsExiting() != 0) break;
    if ((got & WYX_EV_TIMER) != 0) WYX_SockTimerIntr();
    if ((got & WYX_EV_SOCK_PACKET) != 0 && (ulSchedSockFlag.load() & 1) != 0) {
      // The count rises by one per pass and restarts at 0, so bit 0x200 first shows at 512: after
      // 512 passes the next one sleeps 1 ms first, then leaves the count at 1. The test works only
      // while kYieldEvery is a single bit.
      if ((scheduleCount & kYieldEvery) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        scheduleCount = 0;
        g_scheduleYields.fetch_add(1, std::memory_order_relaxed);
      }
      if (Hooks().pfnQueSchedule != nullptr) Hooks().pfnQueSchedule();
      ++scheduleCount;
      g_schedulePasses.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

void WYX_SockRunExit(void) {
  DeleteSockQueues();
  if (Hooks().pfnSockTimersStop != nullptr) Hooks().pfnSockTimersStop();
}

uint64_t WYX_GetSockSchedulePasses(void) { return g_schedulePasses.load(std::memory_order_relaxed); }
uint64_t WYX_GetSockScheduleYields(void) { return g_scheduleYields.load(std::memory_order_relaxed); }
