// The task tree of the tunnel library: start-up and shutdown of the OS
// abstraction layer as one unit.
//
// Start (VOS_TelvoInit): layer tables, the clock task VCLK and ROOT; ROOT
// creates WYXR, which pauses (g_ulWYXRootPauseMs, 310 ms) and creates WYXI;
// WYXI creates the chain SOCK, CSWM, CMTM, VSOCK, DIAG and the protect task,
// passes the start token 0x1000 along the chain (each task initialises, then
// hands it on), and once it comes back releases every chain task.
//
// Stages. Each chain slot carries a stage (WYX_CHAIN_STAGE_*), written by
// its own task. A chain task enters its main loop only after WYXI has
// marked the tree released, however many tokens reach it: a surplus token
// (the protect task's re-send crossing the predecessor's token) cannot let
// it run early. The protect task re-sends only to a task that waits for its
// start token while its predecessor has finished initialising.
//
// Shutdown (VOS_TelvoExit): exit flag, SOCK's exit event, the tunnel
// manager's stop-all; every chain task leaves its loop and drops out of the
// running count; the last one out sends the exit token 0x40000 to the first
// living task of the chain, and the exit routines run in chain order, each
// task handing the token to its living successor. When no task with an exit
// routine lives, the clock task and every timer are stopped, then the
// stream adapter and the timer manager are released and the locks marked
// destroyed. The tree can then be started again.
//
// Counts: every chain task counts in the running count while in its main
// loop, and every task with an exit routine in the living count from its
// entry to its end.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/vos/kernel/vos_kernel.h"

// ---- Event bits of the tree ------------------------------------------------
inline constexpr uint32_t WYX_EV_SOCK_PACKET = 0x1;
inline constexpr uint32_t WYX_EV_START_TOKEN = 0x1000;
inline constexpr uint32_t WYX_EV_TIMER = 0x8000;
inline constexpr uint32_t WYX_EV_SOCK_EXIT = 0x20000;  // also wakes the tree's own chain bodies
inline constexpr uint32_t WYX_EV_EXIT_TOKEN = 0x40000;

inline constexpr uint32_t WYX_TASK_LINK_LEN = 60;
inline constexpr uint32_t WYX_CHAIN_PRIORITY = 31;

// ---- Limits registered at start ----------------------------------------------
struct VOS_TELVO_LIMITS_S {
  uint32_t ulMaxTask;        // 100
  uint32_t ulDefaultStack;   // 16 KiB
  uint32_t ulClockPriority;  // 40
  uint32_t ulSemaphores;     // 400
  uint32_t ulQueues;         // 200
  uint32_t ulAppEntries;     // 1
};
const VOS_TELVO_LIMITS_S* VOS_GetTelvoLimits(void);

// Application start table: {entry, phase 0..6}; one entry, WyxRoot in phase 3.
struct VOS_APP_START_S {
  uint32_t (*pfnEntry)(void);
  uint32_t ulPhase;
};
extern const VOS_APP_START_S g_aAppStartTable[1];

// ---- Process-wide state ---------------------------------------------------------
enum : uint32_t { TELVO_ENV_STARTING = 0, TELVO_ENV_FAILED = 1, TELVO_ENV_READY = 2 };
extern std::atomic<uint32_t> g_enTelvoEnvState;
extern std::atomic<uint32_t> g_ulTelvoExitFlag;
// 0, or 2 (name registry / IPC table), 3 (WYXR not created), 4 (WYXI not created).
extern std::atomic<uint32_t> ulWYXStartError;
extern std::atomic<uint32_t> ulWYXTaskInitLink[WYX_TASK_LINK_LEN];
extern std::atomic<uint32_t> ulWYXTID_SOCK;
extern std::atomic<uint32_t> g_ulWYXTID_CSWM;
extern std::atomic<uint32_t> g_ulWYXTID_CMTM;
extern std::atomic<uint32_t> g_ulWYXTID_VSOCK;
extern std::atomic<uint32_t> g_ulWYXTID_Diagnose;
extern std::atomic<uint32_t> ulWYXTID_WYXI;
extern std::atomic<uint32_t> ulSOCKTmrQueID;  // "SKTM", 2048 messages, non-blocking
extern std::atomic<uint32_t> ulSOCKCfgQueID;  // "SKCF", 100 messages, non-blocking
extern std::atomic<uint32_t> ulSchedSockFlag;  // bit 0: packet scheduling on
extern std::atomic<int32_t> g_ulTelvoRunningTaskNum;
extern std::atomic<int32_t> g_ulTelvoLivingTaskNum;
extern std::atomic<uint32_t> g_ulReady2StartAllTask;  // lets WYXR go on early

// Settable waits (tests and benchmarks shorten them).
extern std::atomic<uint32_t> g_ulWYXRootPauseMs;     // WYXR's pause, 310
extern std::atomic<uint32_t> g_ulTelvoExitLimitMs;   // VOS_TelvoExit's wait, 10000
extern std::atomic<uint32_t> g_ulWYXProtectPeriodMs; // protect task's pass, 100

// ---- Entry points ------------------------------------------------------------------

// 0 when the tree is ready; 1 when it failed (the half-started tree has then
// been taken down again) or a tree is still up.
int VOS_TelvoInit(void);
// 0 when every task with an exit routine ended (and the clock task with
// them); 1 when they did not end within g_ulTelvoExitLimitMs.
int VOS_TelvoExit(void);
int VOS_TelvoIsExiting(void);
int VOS_API_GetEnvState(void);
// Ends the process with status -1 (no fatal-error routine is registered).
// Only for a broken invariant of the tree itself (an event call of a task on
// its own id failing): a task whose start meets its environment (a folder,
// a socket, a queue, a thread it cannot have) reports it with
// WYX_ChainInitFailed, and the start returns the error instead.
[[noreturn]] void VOS_FatalError(void);

uint32_t WYX_GetTaskFollowMe(uint32_t taskId);
int WYX_AdjTelvoRunningTaskNum(int32_t delta);
uint32_t WYX_GetLivingTaskFollowMe(uint32_t taskId);
int WYX_IsInLivingTaskArray(uint32_t taskId);
int32_t WYX_GetTelvoLivingTaskNum(void);
int WYX_AdjTelvoLivingTaskNum(int32_t delta);

// Task bodies of the tree.
void VOS_RootTask(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
uint32_t WyxRoot(void);
void WYX_Root(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
void WYX_InitializeTask(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
void WYX_TASK_PROTECT(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
void WYX_SockRun(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
uint32_t WYX_SockRunInit(void);
void WYX_SockTimerIntr(void);
void WYX_SockRunExit(void);

// ---- Chain contract, for the bodies of chain tasks ------------------------------------
// Stages of a chain slot, in order.
enum : uint32_t {
  WYX_CHAIN_STAGE_NONE = 0,      // created, not yet waiting
  WYX_CHAIN_STAGE_AWAIT_START,   // waits for its start token
  WYX_CHAIN_STAGE_INITIALISING,
  WYX_CHAIN_STAGE_INITIALISED,   // has handed the token on
  WYX_CHAIN_STAGE_RUNNING,       // released, in its main loop
  WYX_CHAIN_STAGE_LEAVING,       // left its loop, in its exit path
  WYX_CHAIN_STAGE_GONE,
};
// Stage of the chain task `taskId` (NONE when it is not in the chain).
uint32_t WYX_GetChainStage(uint32_t taskId);

// Contract steps for the calling chain task. Each returns 0, or 1 when the
// event call failed.
uint32_t WYX_ChainWaitStart(void);    // step 1
uint32_t WYX_ChainPassToken(void);    // step 3
// Step 4 and 5: waits until WYXI has released the tree, then joins the
// running count.
uint32_t WYX_ChainWaitRelease(void);
// In place of steps 3 to 5, when the task's initialisation failed: logs
// `what`, marks the start failed (VOS_TelvoInit then takes the tree down and
// returns 1), leaves the exit chain, hands the token on so that the chain
// completes and waits for the release. The task then returns from its entry
// and its exit routine runs at once, on its own: it must release whatever
// part of the initialisation was done. 0, or 1 when an event call failed.
uint32_t WYX_ChainInitFailed(const char* what);

// ---- Seams for the tunnel library ------------------------------------------------------
// Chain slots whose bodies belong to the tunnel library and the diagnostics.
enum : uint32_t { WYX_SLOT_CSWM = 1, WYX_SLOT_CMTM = 2, WYX_SLOT_VSOCK = 3, WYX_SLOT_DIAG = 4 };

// Routines of one chain task. A null entry runs the tree's standard chain
// body: the contract with `pfnInit` (null: nothing to initialise; non-zero
// result: fatal) as its initialisation and a main loop that waits for the
// exit. A null exit routine releases nothing.
struct WYX_CHAIN_TASK_S {
  VOS_TASK_ENTRY_TYPE pfnEntry;
  VOS_TASK_EXIT_TYPE pfnExit;
  uint32_t (*pfnInit)(void);
};
// Null restores the slot's default (DIAG: the diagnostics task; the other
// slots: the standard body). Takes effect at the next start. 0, or 1 for a
// bad slot.
uint32_t WYX_SetChainTask(uint32_t slot, const WYX_CHAIN_TASK_S* routines);

// Routines of the stack and the tunnel manager that the tree calls. Null
// members do nothing (initialisers succeed).
struct WYX_TUNNEL_HOOKS_S {
  uint32_t (*pfnSockInitIf)(void);    // WYXI, before creating the chain
  uint32_t (*pfnQueInit)(void);       // SOCK initialisation: packet queue
  uint32_t (*pfnIpAllInit)(void);     // SOCK initialisation: IP layer
  void (*pfnQueSchedule)(void);       // one packet-scheduling pass on SOCK
  void (*pfnSockTimersStop)(void);    // SOCK exit: the stack's protocol timers
  // VOS_TelvoExit: stop the tunnel manager's threads. Null: the tree wakes
  // the diagnostics task itself (type-0 message to module 80).
  void (*pfnStopAllThread)(void);
};
void WYX_SetTunnelHooks(const WYX_TUNNEL_HOOKS_S* hooks);

// Counts of packet-scheduling passes and 1 ms yields of SOCK (diagnostics).
uint64_t WYX_GetSockSchedulePasses(void);
uint64_t WYX_GetSockScheduleYields(void);
