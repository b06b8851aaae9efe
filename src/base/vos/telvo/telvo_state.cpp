// State of the task tree: the start-up chain list, the running and living
// counts, chain stages and the kernel hooks that run every task's exit path.
//
// The counts change only under the task-management lock; every change of
// the living count is announced on g_countCv for VOS_TelvoExit.
#include <array>
#include <cstdlib>
#include <string_view>

#include "base/diagnose/log.h"
#include "base/vos/telvo/telvo_priv.h"

std::atomic<uint32_t> g_enTelvoEnvState{TELVO_ENV_STARTING};
std::atomic<uint32_t> g_ulTelvoExitFlag{0};
std::atomic<uint32_t> ulWYXStartError{0};
std::atomic<uint32_t> ulWYXTaskInitLink[WYX_TASK_LINK_LEN];
std::atomic<uint32_t> ulWYXTID_SOCK{0};
std::atomic<uint32_t> g_ulWYXTID_CSWM{0};
std::atomic<uint32_t> g_ulWYXTID_CMTM{0};
std::atomic<uint32_t> g_ulWYXTID_VSOCK{0};
std::atomic<uint32_t> g_ulWYXTID_Diagnose{0};
std::atomic<uint32_t> ulWYXTID_WYXI{0};
std::atomic<uint32_t> ulSOCKTmrQueID{0};
std::atomic<uint32_t> ulSOCKCfgQueID{0};
std::atomic<uint32_t> ulSchedSockFlag{0};
std::atomic<int32_t> g_ulTelvoRunningTaskNum{0};
std::atomic<int32_t> g_ulTelvoLivingTaskNum{0};
std::atomic<uint32_t> g_ulReady2StartAllTask{0};
std::atomic<uint32_t> g_ulWYXRootPauseMs{310};
std::atomic<uint32_t> g_ulTelvoExitLimitMs{10000};
std::atomic<uint32_t> g_ulWYXProtectPeriodMs{100};

namespace orv::vos::telvo {

std::atomic<bool> g_chainReleased{false};
std::atomic<bool> g_firstTokenSent{false};
// Never destroyed, as the count below.
std::mutex& g_startMu = *new std::mutex;
std::condition_variable& g_startCv = *new std::condition_variable;
bool g_treeSettled = false;
// Never destroyed: the task threads of a tree that was not shut down still
// announce while the process ends, after the static destructors have run.
std::mutex& g_countMu = *new std::mutex;
std::condition_variable& g_countCv = *new std::condition_variable;
std::atomic<uint32_t> g_vclkTask{0};
std::atomic<uint32_t> g_rootTask{0};
std::atomic<uint32_t> g_wyxrTask{0};
std::atomic<uint32_t> g_protectTask{0};
std::atomic<int32_t> g_helpersAlive{0};
std::atomic<int32_t> g_clockAlive{0};

namespace {

std::array<std::atomic<uint32_t>, VOS_MAX_TASK_NUM + 1> g_stage{};
// Guarded by the task-management lock.
std::array<bool, VOS_MAX_TASK_NUM + 1> g_inRunning{};
std::array<bool, VOS_MAX_TASK_NUM + 1> g_inLiving{};
// Helper task leaving: 1 helper, 2 clock (guarded by the task-management lock).
std::array<uint8_t, VOS_MAX_TASK_NUM + 1> g_helperLeaving{};

bool ValidId(uint32_t id) { return id != 0 && id <= VOS_MAX_TASK_NUM; }

// Notifies under the mutex: a waiter that sees the new count cannot go on
// (and the process end destroy the condition) while this call still runs.
void AnnounceCount() {
  std::lock_guard lk(g_countMu);
  g_countCv.notify_all();
}

uint32_t FirstLiving() {
  for (uint32_t i = 0; i < WYX_TASK_LINK_LEN; ++i) {
    const uint32_t id = ulWYXTaskInitLink[i].load();
    if (id == 0) return 0;
    if (g_stage[id].load() != WYX_CHAIN_STAGE_GONE) return id;
  }
  return 0;
}

// Running count change for the calling chain task, remembered so that a
// task that never joined never leaves.
void AdjustOwnRunning(uint32_t id, bool join) {
  bool change = false;
  {
    const int held = VOS_SplIMP4TaskManage();
    if (g_inRunning[id] != join) {
      g_inRunning[id] = join;
      change = true;
    }
    VOS_Splx4TaskManage(held);
  }
  if (change) WYX_AdjTelvoRunningTaskNum(join ? 1 : -1);
}

void OnEntryStart(uint32_t id) {
  const int held = VOS_SplIMP4TaskManage();
  g_inLiving[id] = true;
  g_ulTelvoLivingTaskNum.fetch_add(1);
  VOS_Splx4TaskManage(held);
  AnnounceCount();
}

void OnDeleted(uint32_t id) {
  if (WYX_IsInLivingTaskArray(id) != 0) g_stage[id].store(WYX_CHAIN_STAGE_GONE);
  bool counted = false;
  uint8_t helper = 0;
  {
    const int held = VOS_SplIMP4TaskManage();
    counted = g_inLiving[id];
    g_inLiving[id] = false;
    g_inRunning[id] = false;
    if (counted) g_ulTelvoLivingTaskNum.fetch_sub(1);
    helper = g_helperLeaving[id];
    g_helperLeaving[id] = 0;
    if (helper == 1) g_helpersAlive.fetch_sub(1);
    if (helper == 2) g_clockAlive.fetch_sub(1);
    VOS_Splx4TaskManage(held);
  }
  if (counted || helper != 0) AnnounceCount();
}

// Marks a helper task of the tree whose entry has returned.
void NoteHelperLeaving(uint32_t id) {
  char name[5] = {};
  if (VOS_GetTaskName(id, name) != 0) return;
  const std::string_view n(name);
  uint8_t kind = 0;
  if (n == "VCLK") kind = 2;
  if (n == "ROOT" || n == "WYXR" || n == "WYXI" || n == "PROT") kind = 1;
  if (kind == 0) return;
  const int held = VOS_SplIMP4TaskManage();
  g_helperLeaving[id] = kind;
  VOS_Splx4TaskManage(held);
}

void OnExitPath(uint32_t id) {
  const VOS_TASK_EXIT_TYPE exitFn = VOS_GetTaskExitRoutine(id);
  if (WYX_IsInLivingTaskArray(id) == 0) {
    NoteHelperLeaving(id);
    if (exitFn != nullptr) exitFn();
    return;
  }
  if (g_stage[id].load() == WYX_CHAIN_STAGE_GONE) {
    // Left the chain after a failed initialisation: no exit token comes.
    if (exitFn != nullptr) exitFn();
    return;
  }
  SetStage(id, WYX_CHAIN_STAGE_LEAVING);
  AdjustOwnRunning(id, false);
  uint32_t got = 0;
  while (VOS_Ev_Read(WYX_EV_EXIT_TOKEN, &got, VOS_EV_FLAG_WAIT, 0) != 0) {
  }
  if (exitFn != nullptr) exitFn();
  const uint32_t next = WYX_GetLivingTaskFollowMe(id);
  if (next != 0) VOS_Ev_Write(next, WYX_EV_EXIT_TOKEN);
}

}  // namespace

// GONE is final until the next start resets every stage.
void SetStage(uint32_t taskId, uint32_t stage) {
  if (!ValidId(taskId)) return;
  uint32_t now = g_stage[taskId].load();
  while (now != WYX_CHAIN_STAGE_GONE && !g_stage[taskId].compare_exchange_weak(now, stage)) {
  }
}

void ResetStages() {
  for (auto& s : g_stage) s.store(WYX_CHAIN_STAGE_NONE);
}

void SettleTree() {
  std::lock_guard lk(g_startMu);
  g_treeSettled = true;
  g_startCv.notify_all();
}

uint32_t CreateHelper(const char* name, uint32_t priority, VOS_TASK_ENTRY_TYPE entry,
                      bool preempt, uint32_t* id) {
  const bool clock = std::string_view(name) == "VCLK";
  std::atomic<int32_t>& count = clock ? g_clockAlive : g_helpersAlive;
  count.fetch_add(1);
  const uintptr_t args[4] = {0, 0, 0, 0};
  const uint32_t rc = preempt ? VOS_CreateTask(name, id, entry, priority, 0, args, nullptr)
                              : VOS_T_Create(name, priority, 0, 0, 0, entry, nullptr, id);
  if (rc != 0) {
    count.fetch_sub(1);
    AnnounceCount();
  }
  return rc;
}

void InstallTaskHooks() {
  const VOS_TASK_HOOKS_S hooks{OnEntryStart, OnExitPath, OnDeleted};
  VOS_SetTaskHooks(&hooks);
}

void RemoveTaskHooks() { VOS_SetTaskHooks(nullptr); }

}  // namespace orv::vos::telvo

using namespace orv::vos::telvo;

int VOS_TelvoIsExiting(void) { return g_ulTelvoExitFlag.load() != 0 ? 1 : 0; }

int VOS_API_GetEnvState(void) { return static_cast<int>(g_enTelvoEnvState.load()); }

// The tree's own invariants only (see the header): nothing above can go on
// when its tasks' event calls on themselves fail.
void VOS_FatalError(void) { std::_Exit(-1); }

uint32_t WYX_GetTaskFollowMe(uint32_t taskId) {
  for (uint32_t i = 0; i + 1 < WYX_TASK_LINK_LEN; ++i) {
    const uint32_t id = ulWYXTaskInitLink[i].load();
    if (id == 0) break;
    if (id == taskId) {
      const uint32_t next = ulWYXTaskInitLink[i + 1].load();
      return next != 0 ? next : ulWYXTID_WYXI.load();
    }
  }
  return ulWYXTID_WYXI.load();
}

int WYX_AdjTelvoRunningTaskNum(int32_t delta) {
  const int held = VOS_SplIMP4TaskManage();
  const int32_t now = g_ulTelvoRunningTaskNum.fetch_add(delta) + delta;
  VOS_Splx4TaskManage(held);
  if (delta < 0 && now == 0) {
    // The first task still alive: one that ended early must not swallow it.
    const uint32_t first = FirstLiving();
    if (first != 0) VOS_Ev_Write(first, WYX_EV_EXIT_TOKEN);
    TLOG(DIAG_LEVEL_NOTICE, "telvo AdjTelvoRunningTaskNum ev write");
  }
  return 0;
}

uint32_t WYX_GetLivingTaskFollowMe(uint32_t taskId) {
  bool found = false;
  for (uint32_t i = 0; i + 1 < WYX_TASK_LINK_LEN; ++i) {
    const uint32_t id = ulWYXTaskInitLink[i].load();
    if (id == 0) return 0;
    if (found && g_stage[id].load() != WYX_CHAIN_STAGE_GONE) return id;
    if (id == taskId) found = true;
  }
  return 0;
}

int WYX_IsInLivingTaskArray(uint32_t taskId) {
  if (taskId == 0) return 0;
  for (uint32_t i = 0; i < WYX_TASK_LINK_LEN; ++i) {
    const uint32_t id = ulWYXTaskInitLink[i].load();
    if (id == 0) return 0;
    if (id == taskId) return 1;
  }
  return 0;
}

int32_t WYX_GetTelvoLivingTaskNum(void) {
  const int held = VOS_SplIMP4TaskManage();
  const int32_t n = g_ulTelvoLivingTaskNum.load();
  VOS_Splx4TaskManage(held);
  return n;
}

int WYX_AdjTelvoLivingTaskNum(int32_t delta) {
  const int held = VOS_SplIMP4TaskManage();
  g_ulTelvoLivingTaskNum.fetch_add(delta);
  VOS_Splx4TaskManage(held);
  AnnounceCount();
  return 0;
}

uint32_t WYX_GetChainStage(uint32_t taskId) {
  if (WYX_IsInLivingTaskArray(taskId) == 0) return WYX_CHAIN_STAGE_NONE;
  return g_stage[taskId].load();
}

uint32_t WYX_ChainWaitStart(void) {
  const uint32_t self = VOS_GetCurrentTaskID();
  SetStage(self, WYX_CHAIN_STAGE_AWAIT_START);
  uint32_t got = 0;
  const uint32_t rc = VOS_Ev_Read(WYX_EV_START_TOKEN, &got, VOS_EV_FLAG_WAIT, 0);
  SetStage(self, WYX_CHAIN_STAGE_INITIALISING);
  return rc == 0 ? 0 : 1;
}

uint32_t WYX_ChainPassToken(void) {
  const uint32_t self = VOS_GetCurrentTaskID();
  const uint32_t rc = VOS_Ev_Write(WYX_GetTaskFollowMe(self), WYX_EV_START_TOKEN);
  SetStage(self, WYX_CHAIN_STAGE_INITIALISED);
  return rc;
}

uint32_t orv::vos::telvo::WaitReleaseMark() {
  // A surplus token may arrive before the release: only the released mark
  // lets the task on. WYXI sets it before it writes the release tokens, so
  // the release token itself always finds it.
  do {
    uint32_t got = 0;
    if (VOS_Ev_Read(WYX_EV_START_TOKEN, &got, VOS_EV_FLAG_WAIT, 0) != 0) return 1;
  } while (!g_chainReleased.load());
  return 0;
}

uint32_t WYX_ChainInitFailed(const char* what) {
  const uint32_t self = VOS_GetCurrentTaskID();
  TLOG(DIAG_LEVEL_ERR, "telvo start failed: %s", what != nullptr ? what : "a chain task");
  g_enTelvoEnvState.store(TELVO_ENV_FAILED);
  // Out of the exit chain before anyone can send it the exit token.
  SetStage(self, WYX_CHAIN_STAGE_GONE);
  uint32_t rc = WYX_ChainPassToken();
  if (WaitReleaseMark() != 0) rc = 1;
  return rc == 0 ? 0 : 1;
}

uint32_t WYX_ChainWaitRelease(void) {
  const uint32_t self = VOS_GetCurrentTaskID();
  if (WaitReleaseMark() != 0) return 1;
  SetStage(self, WYX_CHAIN_STAGE_RUNNING);
  if (ValidId(self)) AdjustOwnRunning(self, true);
  return 0;
}
