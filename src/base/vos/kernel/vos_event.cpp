// Event words: one 32-bit word per task, read only by its task, written by
// anyone. All state lives under the global lock; a waiting reader sleeps on
// its word's condition with the global lock fully released, and decides
// from the wanted/received bits (never from a wake-up count) whether its
// wait is satisfied.
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/kernel/vos_kernel_priv.h"
#include "base/vos/kernel/vos_tcb.h"

namespace orv::vos {
namespace {

bool Satisfied(const EventWord& w) {
  return (w.mode & VOS_EV_ANY) != 0 ? w.received != 0 : w.wanted == 0;
}

}  // namespace

uint32_t EventReadOn(uint32_t id, uint32_t events, uint32_t mode, uint32_t timeoutMs,
                     uint32_t* received) {
  const Deadline deadline(timeoutMs);
  const int held = VOS_SplIMP();
  EventWord& w = TaskTable()[id].ev;
  uint32_t result = 0;
  const bool noWait = (mode & VOS_EV_NOWAIT) != 0;
  const bool any = (mode & VOS_EV_ANY) != 0;

  if (events == 0 && !noWait) {
    *received = w.pending;
    w.pending = 0;
  } else {
    const uint32_t s = events & w.pending;
    const bool satisfied = any ? s != 0 : s == events;
    if (noWait || satisfied) {
      *received = s;
      w.pending &= ~events;
      if (!satisfied) result = VOS_ERRNO_EV_ABSENT;
    } else {
      w.pending &= ~s;
      w.received = s;
      w.wanted = events & ~s;
      w.mode = mode & VOS_EV_ANY;  // bit 0 clear: a reader waits
      const bool ok = WaitUnderGlobal(w.cond, deadline, [&w] { return Satisfied(w); });
      *received = w.received;
      if (!ok) result = VOS_ERRNO_EV_WAIT;
    }
  }
  w.wanted = 0;
  w.received = 0;
  w.mode = kEvModeNoReader;
  VOS_Splx(held);
  return result;
}

}  // namespace orv::vos

using namespace orv::vos;

uint32_t VOS_EventRead(uint32_t events, uint32_t mode, uint32_t timeoutMs, uint32_t* received) {
  const uint32_t self = SelfTaskId();
  if (self == 0) {
    VOS_SetErrorNo(VOS_ERRNO_EV_NOTTASK);
    return VOS_ERRNO_EV_NOTTASK;
  }
  uint32_t local = 0;
  const uint32_t rc = EventReadOn(self, events, mode, timeoutMs, received != nullptr ? received : &local);
  if (rc != 0) VOS_SetErrorNo(rc);
  return rc;
}

uint32_t VOS_EventWrite(uint32_t taskId, uint32_t events) {
  if (taskId == 0 || taskId > VOS_MAX_TASK_NUM) {
    VOS_SetErrorNo(VOS_ERRNO_EV_NOTTASK);
    return VOS_ERRNO_EV_NOTTASK;
  }
  const int held = VOS_SplIMP();
  TaskEntry& e = TaskTable()[taskId];
  if (e.inUse == 0) {
    VOS_Splx(held);
    VOS_SetErrorNo(VOS_ERRNO_EV_NOTTASK);
    return VOS_ERRNO_EV_NOTTASK;
  }
  EventWord& w = e.ev;
  w.pending |= events;
  bool wake = false;
  if ((w.mode & kEvModeNoReader) == 0) {
    const uint32_t h = events & w.wanted;
    w.pending &= ~h;
    w.wanted &= ~h;
    w.received |= h;
    wake = h != 0 && Satisfied(w);
  }
  // Woken under the lock, the reader would at once block on it again until
  // this writer lets go: two wake-ups for one. A writer that holds the lock
  // from further out cannot let go, and wakes it now.
  if (wake && held == 0) w.cond.notify_one();
  VOS_Splx(held);
  if (wake && held != 0) w.cond.notify_one();
  return 0;
}

uint32_t VOS_Ev_Read(uint32_t events, uint32_t* received, uint32_t flags, uint32_t timeoutMs) {
  const uint32_t self = SelfTaskId();
  if (self != 0) {
    const int held = VOS_SplIMP();
    ++TaskTable()[self].evReadCount;
    VOS_Splx(held);
  }
  uint32_t mode = (flags & VOS_EV_FLAG_WAIT) != 0 ? VOS_EV_WAIT : VOS_EV_NOWAIT;
  if ((flags & VOS_EV_FLAG_ANY) != 0) mode |= VOS_EV_ANY;
  const uint32_t rc = VOS_EventRead(events, mode, timeoutMs, received);
  if (rc == 0) return 0;
  return rc == VOS_ERRNO_EV_ABSENT ? VOS_EV_WYX_ABSENT : 1;
}

uint32_t VOS_Ev_Write(uint32_t taskId, uint32_t events) {
  const uint32_t rc = VOS_EventWrite(taskId, events);
  if (taskId != 0 && taskId <= VOS_MAX_TASK_NUM) {
    const int held = VOS_SplIMP();
    TaskEntry& e = TaskTable()[taskId];
    if (e.inUse != 0 && e.evWriteCount < e.evReadCount) ++e.evWriteCount;
    VOS_Splx(held);
  }
  return rc == 0 ? 0 : 1;
}

namespace {

uint32_t ReadCounter(uint32_t taskId, uint32_t TaskEntry::*field) {
  if (taskId == 0 || taskId > VOS_MAX_TASK_NUM) return 0;
  const int held = VOS_SplIMP();
  const TaskEntry& e = TaskTable()[taskId];
  const uint32_t v = e.inUse != 0 ? e.*field : 0;
  VOS_Splx(held);
  return v;
}

}  // namespace

uint32_t VOS_GetTaskEvReadFlag(uint32_t taskId) {
  return ReadCounter(taskId, &TaskEntry::evReadCount);
}
uint32_t VOS_GetTaskEvWriteFlag(uint32_t taskId) {
  return ReadCounter(taskId, &TaskEntry::evWriteCount);
}

uint32_t VOS_GetTaskEvPending(uint32_t taskId) {
  if (taskId == 0 || taskId > VOS_MAX_TASK_NUM) return 0;
  const int held = VOS_SplIMP();
  const uint32_t v = TaskTable()[taskId].ev.pending;
  VOS_Splx(held);
  return v;
}

uint32_t VOS_GetTaskEvWaiting(uint32_t taskId) {
  if (taskId == 0 || taskId > VOS_MAX_TASK_NUM) return 0;
  const int held = VOS_SplIMP();
  const TaskEntry& e = TaskTable()[taskId];
  const uint32_t v = e.inUse != 0 && (e.ev.mode & kEvModeNoReader) == 0 ? 1 : 0;
  VOS_Splx(held);
  return v;
}
