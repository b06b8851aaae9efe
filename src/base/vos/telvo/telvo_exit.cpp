// Shutdown of the task tree.
//
// Order: exit flag and wake-ups; wait (bounded) until no task with an exit
// routine lives and the tree's helper tasks have ended; stop the clock run
// loop and with it every platform timer, and wait for the clock task; only
// then release the stream adapter and the timer manager and mark the locks
// destroyed. Nothing is released while a task of the tree could still use
// it: on a time-out everything stays as it is and the result is 1.
#include <chrono>
#include <string_view>

#include "base/diagnose/log.h"
#include "base/vos/diag/diag_task.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/telvo_priv.h"
#include "base/vos/timer/vos_timer.h"

namespace orv::vos::telvo {

extern std::atomic<bool> g_treeUp;

namespace {

using Clock = std::chrono::steady_clock;

uint32_t RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // VOS_T_WaitDeleted reads 0 as "no limit": never hand it 0.
  return left.count() > 1 ? static_cast<uint32_t>(left.count()) : 1;
}

template <class Pred>
bool WaitCounts(Clock::time_point deadline, Pred pred) {
  std::unique_lock lk(g_countMu);
  return g_countCv.wait_until(lk, deadline, pred);
}

bool Named(uint32_t id, std::string_view name) {
  char actual[5] = {};
  return id != 0 && VOS_GetTaskName(id, actual) == 0 && name == actual;
}

void WakeChain() {
  // SOCK and the tree's own chain bodies leave their loops on this event.
  for (uint32_t slot = 0; slot < kChainTasks; ++slot) {
    const uint32_t id = SlotTaskId(slot).load();
    if (id == 0 || WYX_GetChainStage(id) == WYX_CHAIN_STAGE_GONE) continue;
    if (slot == 0 || Slot(slot).standardBody) VOS_Ev_Write(id, WYX_EV_SOCK_EXIT);
  }
  if (Named(g_protectTask.load(), "PROT")) VOS_EventWrite(g_protectTask.load(), WYX_EV_SOCK_EXIT);
  if (Hooks().pfnStopAllThread != nullptr) {
    Hooks().pfnStopAllThread();
  } else {
    Diagnose_WakeForExit();
  }
}

}  // namespace

int Shutdown() {
  g_ulTelvoExitFlag.store(1);
  WakeChain();
  const auto deadline = Clock::now() + std::chrono::milliseconds(g_ulTelvoExitLimitMs.load());
  if (!WaitCounts(deadline, [] {
        return g_ulTelvoLivingTaskNum.load() <= 0 && g_helpersAlive.load() <= 0;
      })) {
    TLOG(DIAG_LEVEL_ERR, "telvo exit - tasks still living: %d",
         static_cast<int>(g_ulTelvoLivingTaskNum.load()));
    return 1;
  }
  // No task of the tree is left to take an expiry or touch the manager.
  VOS_TimerRelease(RemainingMs(deadline));
  if (!WaitCounts(deadline, [] { return g_clockAlive.load() <= 0; })) return 1;
  VOS_SocketRelease();
  VOS_SplDestroy();
  RemoveTaskHooks();
  g_treeUp.store(false);
  return 0;
}

}  // namespace orv::vos::telvo

int VOS_TelvoExit(void) {
  if (!orv::vos::telvo::g_treeUp.load()) return 0;
  return orv::vos::telvo::Shutdown();
}
