// Start-up of the task tree: VOS_TelvoInit, the layer's tables, ROOT, WYXR,
// WYXI with the start-up chain, and the protect task.
//
// VOS_TelvoInit waits (on g_startCv, not by polling) until WYXI has
// finished or a step before it failed. Every failure -- including the
// start errors 2, 3 and 4 that would otherwise leave the state at 0 -- sets
// the state to 1, and a failed start is taken down again before returning.
#include <mutex>

#include "base/diagnose/log.h"
#include "base/vos/msg/vos_ipc.h"
#include "base/vos/queue/vos_queue.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/telvo_priv.h"
#include "base/vos/timer/vos_timer.h"

namespace orv::vos::telvo {

// Set while a tree is up (from VOS_TelvoInit to a completed shutdown).
std::atomic<bool> g_treeUp{false};
int Shutdown();  // telvo_exit.cpp

namespace {

constexpr VOS_TELVO_LIMITS_S kLimits{VOS_MAX_TASK_NUM, VOS_DEFAULT_STACK_SIZE, 40, 400, 200, 1};
constexpr uint32_t kPriorityClock = 40;
constexpr uint32_t kPriorityRoot = 46;
constexpr uint32_t kPriorityWyx = 40;
constexpr uint32_t kFirstTokenTries = 6;

void FailStart(uint32_t startError) {
  if (startError != 0) ulWYXStartError.store(startError);
  g_enTelvoEnvState.store(TELVO_ENV_FAILED);
}

void ResetTree() {
  g_enTelvoEnvState.store(TELVO_ENV_STARTING);
  g_ulTelvoExitFlag.store(0);
  ulWYXStartError.store(0);
  for (auto& id : ulWYXTaskInitLink) id.store(0);
  for (auto* id : {&ulWYXTID_SOCK, &g_ulWYXTID_CSWM, &g_ulWYXTID_CMTM, &g_ulWYXTID_VSOCK,
                   &g_ulWYXTID_Diagnose, &ulWYXTID_WYXI, &ulSOCKTmrQueID, &ulSOCKCfgQueID,
                   &g_vclkTask, &g_rootTask, &g_wyxrTask, &g_protectTask}) {
    id->store(0);
  }
  ulSchedSockFlag.store(0);
  g_ulTelvoRunningTaskNum.store(0);
  g_chainReleased.store(false);
  g_firstTokenSent.store(false);
  ResetStages();
  std::lock_guard lk(g_startMu);
  g_treeSettled = false;
}

// False when a task of the tree could not be made (no thread): the start
// fails, nothing waits for a settling that would never come.
bool VOS_Main() {
  VOS_SplInit();
  InstallTaskHooks();
  // Task, semaphore and queue tables are static: nothing to allocate.
  VOS_TimerInit();
  VOS_SocketInit();
  uint32_t id = 0;
  if (CreateHelper("VCLK", kPriorityClock, VOS_ClockTask, true, &id) != 0) {
    TLOG(DIAG_LEVEL_ERR, "telvo init - the clock task could not be made");
    return false;
  }
  g_vclkTask.store(id);
  if (CreateHelper("ROOT", kPriorityRoot, VOS_RootTask, true, &id) != 0) {
    TLOG(DIAG_LEVEL_ERR, "telvo init - the root task could not be made");
    return false;
  }
  g_rootTask.store(id);
  return true;
}

// A chain task that waits for its start token nobody has written, whose
// predecessor has finished initialising (slot 0: WYXI wrote the first token).
bool WaitsUnserved(uint32_t index, uint32_t id) {
  if (WYX_GetChainStage(id) != WYX_CHAIN_STAGE_AWAIT_START) return false;
  if (VOS_GetTaskEvReadFlag(id) == 0 || VOS_GetTaskEvWriteFlag(id) != 0) return false;
  if (index == 0) return g_firstTokenSent.load();
  return WYX_GetChainStage(ulWYXTaskInitLink[index - 1].load()) >= WYX_CHAIN_STAGE_INITIALISED;
}

}  // namespace

std::atomic<uint32_t>& SlotTaskId(uint32_t slot) {
  switch (slot) {
    case 0: return ulWYXTID_SOCK;
    case WYX_SLOT_CSWM: return g_ulWYXTID_CSWM;
    case WYX_SLOT_CMTM: return g_ulWYXTID_CMTM;
    case WYX_SLOT_VSOCK: return g_ulWYXTID_VSOCK;
    default: return g_ulWYXTID_Diagnose;
  }
}

}  // namespace orv::vos::telvo

using namespace orv::vos::telvo;

const VOS_APP_START_S g_aAppStartTable[1] = {{WyxRoot, 3}};

const VOS_TELVO_LIMITS_S* VOS_GetTelvoLimits(void) { return &kLimits; }

int VOS_TelvoInit(void) {
  bool expected = false;
  if (!g_treeUp.compare_exchange_strong(expected, true)) return 1;
  ResetTree();
  SnapshotSlots();
  TLOG(DIAG_LEVEL_NOTICE, "telvo init - start");
  TLOG(DIAG_LEVEL_NOTICE, "telvo init - cfg RegisterBasicInfo");
  if (!VOS_Main()) {
    FailStart(0);
    Shutdown();
    return 1;
  }
  TLOG(DIAG_LEVEL_NOTICE, "telvo init - vos main ok");
  TLOG(DIAG_LEVEL_NOTICE, "telvo init - EnableDispatching");
  {
    std::unique_lock lk(g_startMu);
    g_startCv.wait(lk, [] { return g_treeSettled; });
  }
  TLOG(DIAG_LEVEL_NOTICE, "telvo init - env state inited");
  if (g_enTelvoEnvState.load() == TELVO_ENV_READY) return 0;
  // Half started: take it down so that nothing keeps running unseen.
  Shutdown();
  return 1;
}

void VOS_RootTask(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  for (uint32_t phase = 0; phase <= 6; ++phase) {
    for (const VOS_APP_START_S& app : g_aAppStartTable) {
      if (app.ulPhase == phase && app.pfnEntry != nullptr) app.pfnEntry();
    }
  }
}

uint32_t WyxRoot(void) {
  ulWYXStartError.store(0);
  if (VOS_NameRegInit() != 0 || IPC_Init() != 0) {
    FailStart(2);
    SettleTree();
    return 2;
  }
  uint32_t id = 0;
  if (CreateHelper("WYXR", kPriorityWyx, WYX_Root, false, &id) != 0) {
    FailStart(3);
    SettleTree();
    return 3;
  }
  g_wyxrTask.store(id);
  return 0;
}

void WYX_Root(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  TLOG(DIAG_LEVEL_NOTICE, "\r\nWYX_Root begin...\n\r");
  const uint32_t rounds = (g_ulWYXRootPauseMs.load() + 9) / 10;
  for (uint32_t i = 0; i < rounds && g_ulReady2StartAllTask.load() == 0; ++i) VOS_T_Delay(10);
  TLOG(DIAG_LEVEL_NOTICE, "\r\nWYX_Root end...\n\r");
  uint32_t id = 0;
  if (CreateHelper("WYXI", kPriorityWyx, WYX_InitializeTask, false, &id) != 0) {
    FailStart(4);
    SettleTree();
    return;
  }
  ulWYXTID_WYXI.store(id);
}

void WYX_InitializeTask(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  ulWYXTID_WYXI.store(VOS_GetCurrentTaskID());
  for (auto& id : ulWYXTaskInitLink) id.store(0);
  ulWYXTID_SOCK.store(0);
  ulSOCKTmrQueID.store(0);
  ulSOCKCfgQueID.store(0);
  ulSchedSockFlag.store(0);
  if (Hooks().pfnSockInitIf != nullptr) Hooks().pfnSockInitIf();

  uint32_t linked = 0;
  for (uint32_t slot = 0; slot < kChainTasks; ++slot) {
    const ChainTask& t = Slot(slot);
    if (slot == WYX_SLOT_VSOCK) TLOG(DIAG_LEVEL_NOTICE, "WYX_TASK_VSOCK create...");
    if (slot == WYX_SLOT_DIAG) TLOG(DIAG_LEVEL_NOTICE, "WYX_TASK_Diagnose create...");
    uint32_t id = 0;
    if (VOS_T_Create(t.name, WYX_CHAIN_PRIORITY, 0, 0, 0, t.entry, t.exitFn, &id) != 0) {
      FailStart(0);
      continue;
    }
    SlotTaskId(slot).store(id);
    ulWYXTaskInitLink[linked++].store(id);
  }

  uint32_t id = 0;
  if (CreateHelper("PROTECT_TASK", WYX_CHAIN_PRIORITY, WYX_TASK_PROTECT, false, &id) != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "WYX_TASK_PROTECT create failed");
  } else {
    g_protectTask.store(id);
    TLOG(DIAG_LEVEL_NOTICE, "WYX_TASK_PROTECT create success");
  }

  bool started = false;
  if (linked != 0) {
    const uint32_t first = ulWYXTaskInitLink[0].load();
    for (uint32_t attempt = 1; attempt <= kFirstTokenTries && !started; ++attempt) {
      started = VOS_Ev_Write(first, WYX_EV_START_TOKEN) == 0;
      if (!started) TLOG(DIAG_LEVEL_NOTICE, "task init notify fist task try[%d] ", attempt);
    }
    g_firstTokenSent.store(started);
  }
  if (started) {
    TLOG(DIAG_LEVEL_NOTICE, "task init wait all task finish");
    uint32_t got = 0;
    while (VOS_Ev_Read(WYX_EV_START_TOKEN, &got, VOS_EV_FLAG_WAIT, 0) != 0) {
    }
    TLOG(DIAG_LEVEL_NOTICE, "task init all task finished");
  } else {
    // No chain, or the token never left: waiting would never end.
    FailStart(0);
  }
  g_chainReleased.store(true);
  for (uint32_t i = 0; i < WYX_TASK_LINK_LEN; ++i) {
    const uint32_t task = ulWYXTaskInitLink[i].load();
    if (task == 0) break;
    VOS_Ev_Write(task, WYX_EV_START_TOKEN);
  }
  uint32_t starting = TELVO_ENV_STARTING;
  g_enTelvoEnvState.compare_exchange_strong(starting, TELVO_ENV_READY);
  SettleTree();
}

void WYX_TASK_PROTECT(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  TLOG(DIAG_LEVEL_NOTICE, "telvo protect task start");
  for (;;) {
    // A pass every period; the shutdown wakes it early so it need not wait.
    uint32_t got = 0;
    VOS_EventRead(WYX_EV_SOCK_EXIT, VOS_EV_WAIT, g_ulWYXProtectPeriodMs.load(), &got);
    if (VOS_TelvoIsExiting() != 0) break;
    bool wrote = false;
    for (uint32_t i = 0; i < WYX_TASK_LINK_LEN && !wrote; ++i) {
      const uint32_t id = ulWYXTaskInitLink[i].load();
      if (id == 0) break;
      if (!WaitsUnserved(i, id)) continue;
      TLOG(DIAG_LEVEL_NOTICE, "telvo protect task re ev write index[%lu] task[%lu]",
           static_cast<unsigned long>(i), static_cast<unsigned long>(id));
      VOS_Ev_Write(id, WYX_EV_START_TOKEN);
      wrote = true;
    }
    if (!wrote) break;
  }
  TLOG(DIAG_LEVEL_NOTICE, "telvo protect task finish");
}
