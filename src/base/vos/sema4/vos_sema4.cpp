// The numbered semaphore table (ids 1 to 399). Slot bookkeeping is under the
// table's own lock, not the global lock: every virtual-socket call creates,
// signals and deletes one, and under the global lock each of them waited
// for the stack. Counts live in each slot's counting semaphore, whose P
// and V run with no table lock held (a caller's global lock is given up
// for the wait).
#include "base/vos/sema4/vos_sema4.h"

#include <array>
#include <cstring>
#include <mutex>

#include "base/vos/kernel/vos_error.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/kernel/vos_kernel_priv.h"

namespace {

using orv::vos::CountingSem;

// Never destroyed, like the table.
std::mutex& g_tableMutex = *new std::mutex;
using TableGuard = std::lock_guard<std::mutex>;

struct SemSlot {
  uint16_t inUse = 0;
  CountingSem sem;
  char name[5] = {};
};

// Slot 0 never used. Never destroyed (see the task table).
std::array<SemSlot, VOS_SM_MAX_ID + 1>& VOS_SM_a = *new std::array<SemSlot, VOS_SM_MAX_ID + 1>;


// Looks up an in-use slot under the table lock; null when absent.
SemSlot* FindLocked(uint32_t id) {
  if (id == 0 || id > VOS_SM_MAX_ID || VOS_SM_a[id].inUse == 0) return nullptr;
  return &VOS_SM_a[id];
}

// An in-use slot's semaphore and its current life, for a P or V made with
// no table lock held; null when absent.
CountingSem* FindLife(uint32_t id, uint64_t* generation) {
  TableGuard lock(g_tableMutex);
  SemSlot* s = FindLocked(id);
  if (s == nullptr) return nullptr;
  *generation = s->sem.Generation();
  return &s->sem;
}

}  // namespace

uint32_t VOS_SmCCreate(const char* name, uint32_t initCount, uint32_t maxCount,
                       uint32_t /*flags*/, uint32_t* id) {
  if (id == nullptr) return VOS_FAIL(VOS_ERRNO_SM_BADID);
  TableGuard lock(g_tableMutex);
  for (uint32_t i = 1; i <= VOS_SM_MAX_ID; ++i) {
    SemSlot& s = VOS_SM_a[i];
    if (s.inUse != 0) continue;
    if (s.sem.Create(static_cast<int32_t>(initCount), static_cast<int32_t>(maxCount)) != 0) {
      return VOS_FAIL(VOS_ERRNO_SM_CREATE);
    }
    s.inUse = 1;
    std::memset(s.name, 0, sizeof(s.name));
    if (name != nullptr) std::strncpy(s.name, name, 4);
    *id = i;
    return 0;
  }
  return VOS_FAIL(VOS_ERRNO_SM_CREATE);
}

uint32_t VOS_SmP(uint32_t id, uint32_t timeoutMs) {
  uint64_t generation = 0;
  CountingSem* sem = FindLife(id, &generation);
  if (sem == nullptr) return VOS_FAIL(VOS_ERRNO_SM_BADID);
  // Recorded only: a P from a thread outside the layer's tasks still runs.
  if (VOS_GetCurrentTaskID() == VOS_INVALID_TASKID) VOS_SetErrorNo(VOS_ERRNO_SM_BADID);
  uint32_t rc = 0;
  {
    orv::vos::GlobalLockSuspend suspend;
    rc = sem->P(timeoutMs, generation);
  }
  if (rc == CountingSem::kOk) return 0;
  return VOS_FAIL(rc == CountingSem::kTimeout ? VOS_ERRNO_SM_TIMEOUT : VOS_ERRNO_SM_PFAIL);
}

uint32_t VOS_SmTryP(uint32_t id) {
  TableGuard lock(g_tableMutex);
  SemSlot* s = FindLocked(id);
  if (s == nullptr) return VOS_FAIL(VOS_ERRNO_SM_BADID);
  if (s->sem.TryP() != 0) return VOS_FAIL(VOS_ERRNO_SM_PFAIL);
  return 0;
}

uint32_t VOS_SmV(uint32_t id) {
  uint64_t generation = 0;
  CountingSem* sem = FindLife(id, &generation);
  if (sem == nullptr) return VOS_FAIL(VOS_ERRNO_SM_BADID);
  // Signalled with no lock held: the woken waiter's next step (often the
  // delete) does not wait for this thread. A delete in between is a bad id.
  if (sem->V(generation) != 0) return VOS_FAIL(VOS_ERRNO_SM_BADID);
  return 0;
}

uint32_t VOS_SmVAfterBatch(uint32_t id) {
  if (VOS_WakeAfterBatch([](uintptr_t held) { VOS_SmV(static_cast<uint32_t>(held)); }, id)) return 0;
  return VOS_SmV(id);
}

uint32_t VOS_SmDelete(uint32_t id) {
  TableGuard lock(g_tableMutex);
  SemSlot* s = FindLocked(id);
  if (s == nullptr) return VOS_FAIL(VOS_ERRNO_SM_BADID);
  if (s->sem.Delete() != 0) return VOS_FAIL(VOS_ERRNO_SM_DELETE);
  s->inUse = 0;
  std::memset(s->name, 0, sizeof(s->name));
  return 0;
}

uint32_t VOS_SmGetCount(uint32_t id, int32_t* count) {
  if (count == nullptr) return VOS_FAIL(VOS_ERRNO_SM_BADID);
  TableGuard lock(g_tableMutex);
  SemSlot* s = FindLocked(id);
  if (s == nullptr) return VOS_FAIL(VOS_ERRNO_SM_BADID);
  *count = s->sem.Count();
  return 0;
}

uint32_t VOS_SmInUse(void) {
  TableGuard lock(g_tableMutex);
  uint32_t n = 0;
  for (uint32_t i = 1; i <= VOS_SM_MAX_ID; ++i) n += VOS_SM_a[i].inUse != 0 ? 1 : 0;
  return n;
}

uint32_t VOS_SmErrToWyx(uint32_t err) {
  switch (err) {
    case 0: return 0;
    case VOS_ERRNO_SM_CREATE: return VOS_SM_WYX_CREATE;
    case VOS_ERRNO_SM_BADID: return VOS_SM_WYX_BADID;
    case VOS_ERRNO_SM_TIMEOUT:
    case VOS_ERRNO_SM_PFAIL: return VOS_SM_WYX_P;
    case VOS_ERRNO_SM_VFAIL: return VOS_SM_WYX_V;
    case VOS_ERRNO_SM_DELETE: return VOS_SM_WYX_DELETE;
    default: return VOS_SM_WYX_OTHER;
  }
}

uint32_t VOS_Sm_Create(const char* name, uint32_t initCount, uint32_t maxCount, uint32_t flags,
                       uint32_t* id) {
  if (id == nullptr) return VOS_SM_WYX_OTHER;
  return VOS_SmErrToWyx(VOS_SmCCreate(name, initCount, maxCount, flags, id));
}

uint32_t VOS_Sm_P(uint32_t id, uint32_t flags, uint32_t timeoutMs) {
  return VOS_SmErrToWyx((flags & VOS_SM_WAIT) != 0 ? VOS_SmP(id, timeoutMs) : VOS_SmTryP(id));
}

uint32_t VOS_Sm_V(uint32_t id) { return VOS_SmErrToWyx(VOS_SmV(id)); }
uint32_t VOS_Sm_Delete(uint32_t id) { return VOS_SmErrToWyx(VOS_SmDelete(id)); }
