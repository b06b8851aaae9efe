// Debug checks of the ownership rules that comments state ("under the global
// lock", "on the SOCK task only"), for the entry points that rely on them.
// Compiled in when ORV_ASSERT_OWNERSHIP is defined (the ci and tsan presets);
// otherwise each check is empty and its argument is not evaluated.
//
// ORV_ASSERT_SPL_HELD()     the calling thread holds the global lock.
// ORV_ASSERT_ON_TASK(owner) the calling task is `owner`, the id its component
//                           stored when the task was created. An owner of 0,
//                           or one no longer alive, means no such task runs
//                           (its tree is not started, or has ended): the
//                           caller then drives the component alone, as unit
//                           tests without a tree do.
//
// A failed check prints file:line and the expectation to stderr and aborts.
#pragma once

#include <cstdint>

#include "base/vos/kernel/vos_kernel.h"

namespace orv::vos {

// Stands in for task `id` for a scope (VOS_StandInBegin): the owner checks
// and the stack's descriptor tables then take the thread for that task.
class StandIn {
 public:
  explicit StandIn(uint32_t id) : previous_(VOS_StandInBegin(id)) {}
  ~StandIn() { VOS_StandInEnd(previous_); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

 private:
  uint32_t previous_;
};

// A wake batch for a scope (VOS_WakeAfterBatch).
class WakeBatch {
 public:
  WakeBatch() { VOS_WakeBatchBegin(); }
  ~WakeBatch() { VOS_WakeBatchEnd(); }
  WakeBatch(const WakeBatch&) = delete;
  WakeBatch& operator=(const WakeBatch&) = delete;
};

}  // namespace orv::vos

#ifdef ORV_ASSERT_OWNERSHIP

#include <cstdio>
#include <cstdlib>

namespace orv::vos {

[[noreturn]] inline void OwnershipFailed(const char* file, int line, const char* expectation, uint32_t owner) {
  std::fprintf(stderr, "%s:%d: ownership check failed: expected %s (owner task %u, calling task %u)\n", file, line,
               expectation, static_cast<unsigned>(owner), static_cast<unsigned>(VOS_GetCurrentTaskID()));
  std::fflush(stderr);
  std::abort();
}

// Whether the owner still lives is asked only on a mismatch: that look-up
// takes the global lock.
inline void CheckOnTask(uint32_t owner, const char* file, int line, const char* expectation) {
  if (owner == 0 || VOS_GetCurrentTaskID() == owner) return;
  if (VOS_CheckTaskIDValid(owner) != 0) OwnershipFailed(file, line, expectation, owner);
}

}  // namespace orv::vos

#define ORV_ASSERT_SPL_HELD()                                                                        \
  (VOS_SplIsHeld() != 0 ? static_cast<void>(0)                                                       \
                        : orv::vos::OwnershipFailed(__FILE__, __LINE__, "the global lock held", 0))
#define ORV_ASSERT_ON_TASK(owner) orv::vos::CheckOnTask((owner), __FILE__, __LINE__, "to run on task " #owner)

#else

#define ORV_ASSERT_SPL_HELD() static_cast<void>(0)
#define ORV_ASSERT_ON_TASK(owner) static_cast<void>(0)

#endif
