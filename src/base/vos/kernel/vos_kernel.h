// Kernel of the OS abstraction layer: the owner-aware locks, numbered tasks
// (ids 1 to 100) on POSIX threads, and one 32-bit event word per task.
//
// Lock rules. The global lock (VOS_SplIMP / VOS_Splx) guards the task table,
// every event word, the semaphore and queue tables and the IPC module table.
// A holder may take it again: the nested call returns 0 and the matching
// VOS_Splx(0) does nothing. Every blocking wait of the layer (event reads,
// waiting queue reads and writes, semaphore P) fully releases the global lock
// while it blocks, even for a nested holder, and gives it back to the caller
// with its ownership intact when it wakes.
//
// Event words. A task's word has one reader (the task) and any number of
// writers. Whether a waiting read is satisfied is decided from the pending,
// wanted and received bits under the global lock, so a write racing a
// time-out can never leave a wake-up behind for the next read.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "base/vos/kernel/vos_error.h"

// ---- Locks ----------------------------------------------------------------

// Global lock. Returns 1 when this call took the lock, 0 when the caller
// already held it. Pass the result back to VOS_Splx.
int VOS_SplIMP(void);
void VOS_Splx(int value);
uint32_t VOS_SplImp_X(int* value);
uint32_t VOS_SplX_X(int value);
// 1 when the calling thread holds the global lock.
int VOS_SplIsHeld(void);

// Task-management lock (running and living counts of the task tree).
int VOS_SplIMP4TaskManage(void);
void VOS_Splx4TaskManage(int value);

// Both process-wide mutexes live for the whole process, so a start after a
// shutdown finds them usable; these two only mark the layer's lock state.
uint32_t VOS_SplInit(void);
void VOS_SplDestroy(void);

// Per-object owner-aware lock, allocated with SIM_MALLOC.
struct VOS_SPL_EX_S;
uint32_t VOS_SplInitEx(VOS_SPL_EX_S** lock);  // 0, or 1 (null address, no memory)
int VOS_SplIMPEx(VOS_SPL_EX_S* lock);         // 1 taken, 0 nested or null lock
void VOS_SplxEx(VOS_SPL_EX_S* lock, int value);
void VOS_SplDestroyEx(VOS_SPL_EX_S* lock);

// ---- Tasks ----------------------------------------------------------------

inline constexpr uint32_t VOS_MAX_TASK_NUM = 100;       // ids 1..100
inline constexpr uint32_t VOS_INVALID_TASKID = 0xFFFFFFFFu;  // "-1"
inline constexpr uint32_t VOS_DEFAULT_STACK_SIZE = 16 * 1024;
inline constexpr uint32_t VOS_T_DEFAULT_STACK_SIZE = 40960;
inline constexpr uint32_t VOS_TASK_MODE_WYX = 0;
inline constexpr uint32_t VOS_TASK_MODE_PREEMPT = 1;
inline constexpr uint32_t VOS_EV_TASK_START = 0x100;  // start gate of a new task

using VOS_TASK_ENTRY_TYPE = void (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
using VOS_TASK_EXIT_TYPE = void (*)(void);

// Creates a task: `name` keeps its first four characters and must differ in
// them from every live task; priority 0..255 and stack size are recorded
// only (threads run with the default policy and stack). The new thread
// starts its entry once the creator has finished bookkeeping (event 0x100).
uint32_t VOS_CreateTaskEx(const char* name, const char* longName, uint32_t* id,
                          VOS_TASK_ENTRY_TYPE entry, uint32_t priority, uint32_t stackSize,
                          const uintptr_t args[4], uint32_t mode, VOS_TASK_EXIT_TYPE exitFn);
uint32_t VOS_CreateTask(const char* name, uint32_t* id, VOS_TASK_ENTRY_TYPE entry,
                        uint32_t priority, uint32_t stackSize, const uintptr_t args[4],
                        VOS_TASK_EXIT_TYPE exitFn);
// WYX-style: stack 0 means 40960; argFlag must be 0 (four zero arguments).
uint32_t VOS_T_Create(const char* name, uint32_t priority, uint32_t modeWord, uint32_t stackSize,
                      uint32_t argFlag, VOS_TASK_ENTRY_TYPE entry, VOS_TASK_EXIT_TYPE exitFn,
                      uint32_t* id);
// Deletes the calling task (id 0 or its own id) and ends its thread; does
// not return then. Deleting another task is refused with 0x20000005 and
// changes nothing: its thread would otherwise run on under a freed id.
uint32_t VOS_T_Delete(uint32_t id);
int VOS_T_Delay(uint32_t ms);
uint32_t VOS_GetCurrentTaskID(void);
// Makes the calling thread stand in for task `id` in VOS_GetCurrentTaskID
// (ownership: descriptor tables, checks) until VOS_StandInEnd, for a
// component whose own lock makes the holder its task for a moment. Its
// events, delays and deletion stay the thread's own. Returns the previous
// stand-in (0 for none), which VOS_StandInEnd restores.
uint32_t VOS_StandInBegin(uint32_t id);
void VOS_StandInEnd(uint32_t previous);
// The calling thread's own task, whatever it stands in for
// (VOS_INVALID_TASKID for a thread that is no task).
uint32_t VOS_GetOwnTaskID(void);
int VOS_T_GetSelfID(uint32_t* id);
// Wake-ups held until the calling thread's outermost wake batch ends: a
// thread holding a lock the woken thread needs next, or with more to send
// first, wakes it afterwards. True when held; false outside a batch or with
// 64 held already, and the caller then wakes at once. Only for a waiter
// nothing inside the batch waits on.
bool VOS_WakeAfterBatch(void (*wake)(uintptr_t), uintptr_t arg);
void VOS_WakeBatchBegin(void);
// Runs the held wake-ups now, keeping the batch open.
void VOS_WakeBatchFlush(void);
void VOS_WakeBatchEnd(void);
uint32_t VOS_CheckTaskIDValid(uint32_t id);
pthread_t OSAL_GetSelfHandleID(void);

// Read-outs of a task entry (0 / null for an id not in use).
VOS_TASK_EXIT_TYPE VOS_GetTaskExitRoutine(uint32_t id);
uint32_t VOS_GetTaskPriority(uint32_t id);
uint32_t VOS_GetTaskStackSize(uint32_t id);
uint32_t VOS_GetTaskMode(uint32_t id);
// Copies the 4-character name (NUL-terminated, 5 bytes); 0, or 1 when unused.
uint32_t VOS_GetTaskName(uint32_t id, char name[5]);
uint32_t VOS_GetLiveTaskNum(void);

// Waits until task `id` has been deleted (or was not in use); 0 when gone,
// 1 on time-out (timeoutMs 0 = no limit). Lets a stopper wait for a task's
// end without polling.
uint32_t VOS_T_WaitDeleted(uint32_t id, uint32_t timeoutMs);

// Seams for the task tree. All optional; each runs on the task's thread.
//  entryStart: before the entry routine of a task that has an exit routine.
//  exitPath:   after the entry routine returns, before the task is deleted.
//              Without it, the task's exit routine (if any) runs here.
//  deleted:    after the task's entry was freed (global lock not held).
struct VOS_TASK_HOOKS_S {
  void (*pfnEntryStart)(uint32_t taskId);
  void (*pfnExitPath)(uint32_t taskId);
  void (*pfnDeleted)(uint32_t taskId);
};
void VOS_SetTaskHooks(const VOS_TASK_HOOKS_S* hooks);

// ---- Events ---------------------------------------------------------------

inline constexpr uint32_t VOS_EV_NOWAIT = 0x1;  // VOS_EventRead mode bits
inline constexpr uint32_t VOS_EV_ANY = 0x2;
inline constexpr uint32_t VOS_EV_WAIT = 0x0;
inline constexpr uint32_t VOS_EV_ALL = 0x0;

inline constexpr uint32_t VOS_EV_FLAG_WAIT = 0x40000000;  // VOS_Ev_Read flags
inline constexpr uint32_t VOS_EV_FLAG_ANY = 0x04000000;
inline constexpr uint32_t VOS_EV_WYX_ABSENT = 512;

uint32_t VOS_EventRead(uint32_t events, uint32_t mode, uint32_t timeoutMs, uint32_t* received);
// Id 0 is refused with 0x20000101 (it reaches no task).
uint32_t VOS_EventWrite(uint32_t taskId, uint32_t events);
uint32_t VOS_Ev_Read(uint32_t events, uint32_t* received, uint32_t flags, uint32_t timeoutMs);
uint32_t VOS_Ev_Write(uint32_t taskId, uint32_t events);
uint32_t VOS_GetTaskEvReadFlag(uint32_t taskId);
uint32_t VOS_GetTaskEvWriteFlag(uint32_t taskId);
// Pending bits of a task's word (diagnostics and tests); 0 for a bad id.
uint32_t VOS_GetTaskEvPending(uint32_t taskId);
// 1 while the task's reader waits in an event read.
uint32_t VOS_GetTaskEvWaiting(uint32_t taskId);
