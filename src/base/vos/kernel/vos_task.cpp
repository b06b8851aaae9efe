// Numbered tasks on detached POSIX threads.
//
// Life of an id: free -> in use (creation step 3) -> free (VOS_T_Delete by
// the task itself, or the start routine once the entry returned). The
// creator finishes its bookkeeping before the new thread runs the entry:
// the thread first waits for the start gate event 0x100, written last.
// The calling thread's task id is a thread_local set by the start routine,
// so VOS_GetCurrentTaskID needs no lock; since only a task deletes itself,
// the thread_local and the table cannot disagree.
#include <pthread.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/diagnose/log.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/kernel/vos_kernel_priv.h"
#include "base/vos/kernel/vos_tcb.h"

namespace orv::vos {
namespace {

// The kernel tables are never destroyed: a task thread of a tree that was
// not taken down still waits on them while the process ends, and destroying
// a condition with a waiter blocks the exit for good.
std::array<TaskEntry, VOS_MAX_TASK_NUM + 1>& g_pTaskCB = *new std::array<TaskEntry, VOS_MAX_TASK_NUM + 1>;
uint32_t g_liveTasks = 0;     // guarded by the global lock
uint32_t g_createdTasks = 0;  // guarded by the global lock
VOS_TASK_HOOKS_S g_taskHooks{};   // guarded by the global lock
std::condition_variable& g_taskGone = *new std::condition_variable;  // waited on with the global mutex
thread_local uint32_t t_taskId = 0;
thread_local uint32_t t_standIn = 0;  // VOS_StandInBegin

constexpr uintptr_t kStartArgTag = 0x10000;

uint32_t NameWord(const char* name) {
  char bytes[4] = {};
  for (int i = 0; i < 4 && name[i] != '\0'; ++i) bytes[i] = name[i];
  uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

uint32_t EntryNameWord(const TaskEntry& e) {
  uint32_t word = 0;
  std::memcpy(&word, e.name, sizeof(word));
  return word;
}

void FreeEntry(TaskEntry& e) {
  e.inUse = 0;
  e.ev.Reset();
  e.entry = nullptr;
  e.exitFn = nullptr;
  e.thread = 0;
  e.evReadCount = e.evWriteCount = 0;
  ++e.generation;
  g_taskGone.notify_all();
}

// Frees the caller's own entry. 0, or the recorded error number.
uint32_t DeleteOwnEntry(uint32_t id) {
  VOS_TASK_HOOKS_S hooks{};
  {
    GlobalGuard lock;
    TaskEntry& e = g_pTaskCB[id];
    if (e.inUse == 0) {
      VOS_SetErrorNo(VOS_ERRNO_TASK_BADID);
      return VOS_ERRNO_TASK_BADID;
    }
    if (g_liveTasks == 0) {
      VOS_SetErrorNo(VOS_ERRNO_TASK_COUNT);
      return VOS_ERRNO_TASK_COUNT;
    }
    --g_liveTasks;
    FreeEntry(e);
    hooks = g_taskHooks;
  }
  t_taskId = 0;
  if (hooks.pfnDeleted != nullptr) hooks.pfnDeleted(id);
  return 0;
}

void* TaskStart(void* arg) {
  const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg) & 0xFFFF);
  t_taskId = id;
  uint32_t got = 0;
  EventReadOn(id, VOS_EV_TASK_START, VOS_EV_WAIT | VOS_EV_ALL, 0, &got);

  VOS_TASK_ENTRY_TYPE entry = nullptr;
  VOS_TASK_EXIT_TYPE exitFn = nullptr;
  uintptr_t args[4] = {};
  VOS_TASK_HOOKS_S hooks{};
  {
    GlobalGuard lock;
    const TaskEntry& e = g_pTaskCB[id];
    if (e.inUse == 0 || !pthread_equal(e.thread, pthread_self())) {
      t_taskId = 0;
      return nullptr;
    }
    entry = e.entry;
    exitFn = e.exitFn;
    std::memcpy(args, e.args, sizeof(args));
    // So that a profile or a debugger shows which task a thread runs.
    pthread_setname_np(pthread_self(), e.threadName);
    hooks = g_taskHooks;
  }
  if (exitFn != nullptr && hooks.pfnEntryStart != nullptr) hooks.pfnEntryStart(id);
  entry(args[0], args[1], args[2], args[3]);
  // An entry that returns inside a locked section would leave the global
  // lock owned by a dead thread.
  if (VOS_SplIsHeld() != 0) VOS_Splx(1);
  if (hooks.pfnExitPath != nullptr) {
    hooks.pfnExitPath(id);
  } else if (exitFn != nullptr) {
    exitFn();
  }
  DeleteOwnEntry(id);
  return nullptr;
}

}  // namespace

std::array<TaskEntry, VOS_MAX_TASK_NUM + 1>& TaskTable() { return g_pTaskCB; }

uint32_t SelfTaskId() { return t_taskId; }

}  // namespace orv::vos

using namespace orv::vos;

uint32_t VOS_CreateTaskEx(const char* name, const char* longName, uint32_t* id,
                          VOS_TASK_ENTRY_TYPE entry, uint32_t priority, uint32_t stackSize,
                          const uintptr_t args[4], uint32_t mode, VOS_TASK_EXIT_TYPE exitFn) {
  if (entry == nullptr || id == nullptr || args == nullptr || name == nullptr) {
    VOS_SetErrorNo(VOS_ERRNO_TASK_NULLARG);
    return VOS_ERRNO_TASK_NULLARG;
  }
  uint32_t newId = 0;
  {
    GlobalGuard lock;
    const uint32_t word = NameWord(name);
    for (uint32_t i = 1; i <= VOS_MAX_TASK_NUM; ++i) {
      if (g_pTaskCB[i].inUse != 0 && EntryNameWord(g_pTaskCB[i]) == word) {
        return VOS_ERRNO_TASK_CREATE;
      }
    }
    for (uint32_t i = 1; i <= VOS_MAX_TASK_NUM && newId == 0; ++i) {
      if (g_pTaskCB[i].inUse == 0) newId = i;
    }
    if (newId == 0 || priority >= 256) {
      VOS_SetErrorNo(VOS_ERRNO_TASK_CREATE);
      return VOS_ERRNO_TASK_CREATE;
    }
    TaskEntry& e = g_pTaskCB[newId];
    e.inUse = 1;
    std::memset(e.name, 0, sizeof(e.name));
    std::memcpy(e.name, &word, 4);
    std::memset(e.longName, 0, sizeof(e.longName));
    if (longName != nullptr) std::strncpy(e.longName, longName, sizeof(e.longName) - 1);
    std::memset(e.threadName, 0, sizeof(e.threadName));
    std::strncpy(e.threadName, name, sizeof(e.threadName) - 1);
    std::memcpy(e.args, args, sizeof(e.args));
    e.priority = e.initPriority = priority;
    e.entry = entry;
    e.exitFn = exitFn;
    e.stackSize = stackSize != 0 ? stackSize : VOS_DEFAULT_STACK_SIZE;
    e.mode = mode;
    e.evReadCount = e.evWriteCount = 0;
    e.ev.Reset();
    e.thread = 0;
    *id = newId;
  }

  // No scheduling priority: the default policy refuses any but 0. The
  // recorded priority and stack size are kept for the callers that read them.
  pthread_attr_t attr;
  pthread_t thread{};
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    rc = pthread_create(&thread, &attr, TaskStart,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(newId) | kStartArgTag));
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) {
    GlobalGuard lock;
    VOS_SetErrorNo(VOS_ERRNO_TASK_THREAD);
    FreeEntry(g_pTaskCB[newId]);
    *id = VOS_INVALID_TASKID;
    return VOS_ERRNO_TASK_THREAD;
  }
  {
    GlobalGuard lock;
    g_pTaskCB[newId].thread = thread;
    ++g_liveTasks;
    ++g_createdTasks;
  }
  VOS_EventWrite(newId, VOS_EV_TASK_START);
  return 0;
}

uint32_t VOS_CreateTask(const char* name, uint32_t* id, VOS_TASK_ENTRY_TYPE entry,
                        uint32_t priority, uint32_t stackSize, const uintptr_t args[4],
                        VOS_TASK_EXIT_TYPE exitFn) {
  const uint32_t rc = VOS_CreateTaskEx(name, nullptr, id, entry, priority, stackSize, args,
                                       VOS_TASK_MODE_PREEMPT, exitFn);
  if (rc == 0) {
    pthread_t thread{};
    {
      GlobalGuard lock;
      thread = TaskTable()[*id].thread;
    }
    TLOG(DIAG_LEVEL_NOTICE,
         "telvo: create a preempt task:[%s]  tid of TCB:%lu, osal id:%lu, in VOS_CreateTask ",
         name, static_cast<unsigned long>(*id), static_cast<unsigned long>(thread));
  }
  return rc;
}

uint32_t VOS_T_Create(const char* name, uint32_t priority, uint32_t /*modeWord*/,
                      uint32_t stackSize, uint32_t argFlag, VOS_TASK_ENTRY_TYPE entry,
                      VOS_TASK_EXIT_TYPE exitFn, uint32_t* id) {
  if (argFlag != 0) {
    VOS_SetErrorNo(VOS_ERRNO_TASK_NULLARG);
    return VOS_ERRNO_TASK_NULLARG;
  }
  const uintptr_t args[4] = {0, 0, 0, 0};
  return VOS_CreateTaskEx(name, nullptr, id, entry, priority,
                          stackSize != 0 ? stackSize : VOS_T_DEFAULT_STACK_SIZE, args,
                          VOS_TASK_MODE_WYX, exitFn);
}

uint32_t VOS_T_Delete(uint32_t id) {
  const uint32_t self = t_taskId;
  if (id == 0) {
    if (self == 0) {
      VOS_SetErrorNo(VOS_ERRNO_TASK_NOTTASK);
      return VOS_ERRNO_TASK_NOTTASK;
    }
    id = self;
  }
  {
    GlobalGuard lock;
    if (id > VOS_MAX_TASK_NUM || g_pTaskCB[id].inUse == 0) {
      VOS_SetErrorNo(VOS_ERRNO_TASK_BADID);
      return VOS_ERRNO_TASK_BADID;
    }
    if (id != self) {
      VOS_SetErrorNo(VOS_ERRNO_TASK_NOTTASK);
      return VOS_ERRNO_TASK_NOTTASK;
    }
  }
  const uint32_t rc = DeleteOwnEntry(id);
  if (rc != 0) return rc;
  // A held global lock must not die with the thread.
  if (VOS_SplIsHeld() != 0) VOS_Splx(1);
  pthread_exit(nullptr);
}

int VOS_T_Delay(uint32_t ms) {
  if (t_taskId == 0) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

uint32_t VOS_GetCurrentTaskID(void) {
  if (t_standIn != 0) return t_standIn;
  return t_taskId != 0 ? t_taskId : VOS_INVALID_TASKID;
}

uint32_t VOS_GetOwnTaskID(void) { return t_taskId != 0 ? t_taskId : VOS_INVALID_TASKID; }

uint32_t VOS_StandInBegin(uint32_t id) {
  const uint32_t previous = t_standIn;
  t_standIn = id;
  return previous;
}

void VOS_StandInEnd(uint32_t previous) { t_standIn = previous; }

namespace {
struct HeldWake {
  void (*wake)(uintptr_t);
  uintptr_t arg;
};
constexpr int kHeldWakesMax = 64;
thread_local HeldWake t_heldWakes[kHeldWakesMax];
thread_local int t_heldWakeCount = 0;
thread_local int t_wakeBatchDepth = 0;
}  // namespace

bool VOS_WakeAfterBatch(void (*wake)(uintptr_t), uintptr_t arg) {
  if (t_wakeBatchDepth == 0 || t_heldWakeCount == kHeldWakesMax) return false;
  t_heldWakes[t_heldWakeCount++] = {wake, arg};
  return true;
}

void VOS_WakeBatchBegin(void) { ++t_wakeBatchDepth; }

void VOS_WakeBatchFlush(void) {
  // A wake-up may hold another (it runs inside the batch): taken in order.
  for (int i = 0; i < t_heldWakeCount; ++i) t_heldWakes[i].wake(t_heldWakes[i].arg);
  t_heldWakeCount = 0;
}

void VOS_WakeBatchEnd(void) {
  if (t_wakeBatchDepth == 0 || --t_wakeBatchDepth > 0) return;
  VOS_WakeBatchFlush();
}

int VOS_T_GetSelfID(uint32_t* id) {
  if (id == nullptr) return -1;
  *id = VOS_GetCurrentTaskID();
  return *id == VOS_INVALID_TASKID ? -1 : 0;
}

uint32_t VOS_CheckTaskIDValid(uint32_t id) {
  if (id == 0) return 1;
  if (id > VOS_MAX_TASK_NUM) return 0;
  GlobalGuard lock;
  return g_pTaskCB[id].inUse != 0 ? 1 : 0;
}

pthread_t OSAL_GetSelfHandleID(void) { return pthread_self(); }

namespace {

template <class F>
auto ReadEntry(uint32_t id, F field) -> decltype(field(g_pTaskCB[1])) {
  if (id == 0 || id > VOS_MAX_TASK_NUM) return {};
  GlobalGuard lock;
  if (g_pTaskCB[id].inUse == 0) return {};
  return field(g_pTaskCB[id]);
}

}  // namespace

VOS_TASK_EXIT_TYPE VOS_GetTaskExitRoutine(uint32_t id) {
  return ReadEntry(id, [](const TaskEntry& e) { return e.exitFn; });
}
uint32_t VOS_GetTaskPriority(uint32_t id) {
  return ReadEntry(id, [](const TaskEntry& e) { return e.priority; });
}
uint32_t VOS_GetTaskStackSize(uint32_t id) {
  return ReadEntry(id, [](const TaskEntry& e) { return e.stackSize; });
}
uint32_t VOS_GetTaskMode(uint32_t id) {
  return ReadEntry(id, [](const TaskEntry& e) { return e.mode; });
}

uint32_t VOS_GetTaskName(uint32_t id, char name[5]) {
  if (name == nullptr || id == 0 || id > VOS_MAX_TASK_NUM) return 1;
  GlobalGuard lock;
  if (g_pTaskCB[id].inUse == 0) return 1;
  std::memcpy(name, g_pTaskCB[id].name, 5);
  return 0;
}

uint32_t VOS_GetLiveTaskNum(void) {
  GlobalGuard lock;
  return g_liveTasks;
}

uint32_t VOS_T_WaitDeleted(uint32_t id, uint32_t timeoutMs) {
  if (id == 0 || id > VOS_MAX_TASK_NUM) return 0;
  if (id == t_taskId) return 1;  // a task never outlives its own wait
  const Deadline deadline(timeoutMs);
  GlobalGuard lock;
  TaskEntry& e = g_pTaskCB[id];
  if (e.inUse == 0) return 0;
  const uint64_t gen = e.generation;
  return WaitUnderGlobal(g_taskGone, deadline, [&] { return e.generation != gen; }) ? 0 : 1;
}

void VOS_SetTaskHooks(const VOS_TASK_HOOKS_S* hooks) {
  GlobalGuard lock;
  g_taskHooks = hooks != nullptr ? *hooks : VOS_TASK_HOOKS_S{};
}
