// Internals of the task tree shared by its files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/vos/telvo/vos_telvo.h"

namespace orv::vos::telvo {

inline constexpr uint32_t kChainTasks = 5;  // SOCK, CSWM, CMTM, VSOCK, DIAG

// One chain task as WYXI creates it (slot 0 is SOCK).
struct ChainTask {
  const char* name;
  VOS_TASK_ENTRY_TYPE entry;
  VOS_TASK_EXIT_TYPE exitFn;
  uint32_t (*init)(void);
  bool standardBody;  // the tree's own body: woken by WYX_EV_SOCK_EXIT
};

// Routines of every slot for this start (snapshot taken by VOS_TelvoInit).
const ChainTask& Slot(uint32_t slot);
// The task id variable of a slot (ulWYXTID_SOCK, g_ulWYXTID_CSWM, ...).
std::atomic<uint32_t>& SlotTaskId(uint32_t slot);
void SnapshotSlots();
const WYX_TUNNEL_HOOKS_S& Hooks();

// Standard body of a chain task without a body of its own.
void StandardChainBody(uintptr_t slot, uintptr_t, uintptr_t, uintptr_t);

// Stage words, indexed by task id.
void SetStage(uint32_t taskId, uint32_t stage);
void ResetStages();
// Set by WYXI just before it writes the release tokens.
extern std::atomic<bool> g_chainReleased;
// Set by WYXI once the first start token was written.
extern std::atomic<bool> g_firstTokenSent;
// Contract step 4 alone: waits for the release without joining the
// running count. 0, or 1 when the event read failed.
uint32_t WaitReleaseMark();

// Start-up progress: WYXI finished (or can no longer run). VOS_TelvoInit
// waits for it on g_startCv.
extern std::mutex& g_startMu;
extern std::condition_variable& g_startCv;
extern bool g_treeSettled;  // guarded by g_startMu
void SettleTree();          // marks it and wakes VOS_TelvoInit

// Living-count changes are announced here (VOS_TelvoExit waits on it).
extern std::mutex& g_countMu;
extern std::condition_variable& g_countCv;

// Kernel hooks of the tree (living count, exit path).
void InstallTaskHooks();
void RemoveTaskHooks();

// Task ids of the tree's helper tasks (diagnostics).
extern std::atomic<uint32_t> g_vclkTask;
extern std::atomic<uint32_t> g_rootTask;
extern std::atomic<uint32_t> g_wyxrTask;
extern std::atomic<uint32_t> g_protectTask;

// Helper tasks of the tree (ROOT, WYXR, WYXI, PROT) and the clock task not
// yet deleted; counted up by the creator before the creation, down when the
// task's entry is freed (announced on g_countCv). The shutdown waits for
// them, so that a following start finds their names free.
extern std::atomic<int32_t> g_helpersAlive;
extern std::atomic<int32_t> g_clockAlive;
// VOS_T_Create / VOS_CreateTask of a helper task with the counting above.
uint32_t CreateHelper(const char* name, uint32_t priority, VOS_TASK_ENTRY_TYPE entry,
                      bool preempt, uint32_t* id);

}  // namespace orv::vos::telvo
