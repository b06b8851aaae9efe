// The task table shared by the task and event code of the kernel.
// Every field is guarded by the global lock.
#pragma once

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <cstdint>

#include "base/vos/kernel/vos_kernel.h"

namespace orv::vos {

inline constexpr uint32_t kEvModeNoReader = 0x1;

struct EventWord {
  uint32_t pending = 0;
  uint32_t wanted = 0;    // bits the waiting reader still lacks
  uint32_t received = 0;  // bits collected for the waiting reader
  uint32_t mode = kEvModeNoReader;  // bit 0: no reader waits; bit 1: any-of
  std::condition_variable cond;     // waited on with the global mutex

  void Reset() {
    pending = wanted = received = 0;
    mode = kEvModeNoReader;
  }
};

struct TaskEntry {
  uint32_t inUse = 0;
  char name[5] = {};
  char longName[51] = {};
  char threadName[16] = {};  // the name as given, cut to what the OS keeps
  uintptr_t args[4] = {};
  uint32_t priority = 0;
  uint32_t initPriority = 0;
  uint32_t mode = 0;
  uint32_t stackSize = 0;
  VOS_TASK_ENTRY_TYPE entry = nullptr;
  VOS_TASK_EXIT_TYPE exitFn = nullptr;
  pthread_t thread = 0;
  EventWord ev;
  uint32_t evReadCount = 0;
  uint32_t evWriteCount = 0;
  uint64_t generation = 0;  // bumped each time the id is freed
};

// Index 0 is never used.
std::array<TaskEntry, VOS_MAX_TASK_NUM + 1>& TaskTable();

// Task id of the calling thread, 0 when it is not a task.
uint32_t SelfTaskId();

// Event read on task `id`'s word; the caller must be that task's thread (or
// its start routine). Takes the global lock itself (nested-aware).
uint32_t EventReadOn(uint32_t id, uint32_t events, uint32_t mode, uint32_t timeoutMs,
                     uint32_t* received);

}  // namespace orv::vos
