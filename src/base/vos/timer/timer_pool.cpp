// Timer record pool and the create / delete / expiry bookkeeping.
//
// Every field of every record, the group table and the free list are
// guarded by the global lock. Record states: free (0x5A, on the free list),
// active (0xA5), or deleted-draining (0x5A, off the free list while expiries
// it queued are still waiting in the owner's queue).
#include <array>
#include <deque>
#include <memory>

#include "base/vos/kernel/vos_error.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/kernel/vos_kernel_priv.h"
#include "base/vos/queue/vos_queue.h"
#include "base/vos/timer/timer_priv.h"

namespace orv::vos::timer {
namespace {

using Group = std::array<Record, VOS_TIMER_GROUP_SIZE>;
constexpr uint32_t kGroups = VOS_TIMER_ID_LIMIT / VOS_TIMER_GROUP_SIZE;

Group m_FirstGrp;
std::array<Group*, kGroups> g_pWYXVOS_RelTM{};
std::array<std::unique_ptr<Group>, kGroups> g_ownedGroups;  // groups 1..1023
std::deque<uint32_t> g_freeList;  // head at the front, tail at the back
uint64_t g_lifeCounter = 0;

void InstallGroup(uint32_t g, Group* group) {
  for (uint32_t i = 0; i < VOS_TIMER_GROUP_SIZE; ++i) {
    (*group)[i] = Record{};
    (*group)[i].id = g * VOS_TIMER_GROUP_SIZE + i;
    g_freeList.push_back(g * VOS_TIMER_GROUP_SIZE + i);
  }
  g_pWYXVOS_RelTM[g] = group;
}

bool GrowPool() {
  for (uint32_t g = 1; g < kGroups; ++g) {
    if (g_pWYXVOS_RelTM[g] != nullptr) continue;
    g_ownedGroups[g] = std::make_unique<Group>();
    InstallGroup(g, g_ownedGroups[g].get());
    return true;
  }
  return false;
}


}  // namespace

Record* Find(uint32_t id) {
  if (id >= VOS_TIMER_ID_LIMIT) return nullptr;
  Group* group = g_pWYXVOS_RelTM[id / VOS_TIMER_GROUP_SIZE];
  return group != nullptr ? &(*group)[id % VOS_TIMER_GROUP_SIZE] : nullptr;
}

Record* Allocate() {
  if (g_freeList.empty()) return nullptr;
  // The last free record is handed out only once a new group stands behind
  // it, as the pool always did.
  if (g_freeList.size() == 1 && !GrowPool()) return nullptr;
  Record* rec = Find(g_freeList.front());
  g_freeList.pop_front();
  return rec;
}

void Release(Record& rec) {
  rec.state = VOS_TIMER_STATE_FREE;
  rec.draining = false;
  g_freeList.push_back(rec.id);
}

uint64_t NextLife() { return ++g_lifeCounter; }

void timerExpireCB(uint32_t id, uint64_t life) {
  GlobalGuard lock;
  Record* rec = Find(id);
  if (rec == nullptr || rec->state != VOS_TIMER_STATE_ACTIVE || rec->life != life) return;
  const uintptr_t msg[4] = {0, id, reinterpret_cast<uintptr_t>(rec->routine), rec->argument};
  if (VOS_Que_Write(rec->queue, msg, 0xA0000000u, 0) != 0) return;  // full: dropped
  ++rec->inFlight;
  ++rec->expiries;
  VOS_EventWrite(rec->owner, VOS_EV_TIMER);
}

}  // namespace orv::vos::timer

using namespace orv::vos::timer;
using orv::vos::GlobalGuard;
using orv::vos::GlobalLockSuspend;

uint32_t VOS_TimerInit(void) {
  GlobalGuard lock;
  g_freeList.clear();
  g_pWYXVOS_RelTM.fill(nullptr);
  for (auto& g : g_ownedGroups) g.reset();
  InstallGroup(0, &m_FirstGrp);
  TakeTimeBase();
  Enable();
  return 0;
}

uint32_t VOS_Timer_Create(uint32_t ownerTask, uint32_t queueId, uint32_t periodMs,
                          VOS_TIMER_FUNC routine, uintptr_t argument, uint32_t* id,
                          uint32_t flags) {
  if (VOS_CheckTaskIDValid(ownerTask) == 0 || VOS_Que_CheckIDValid(queueId) == 0 ||
      routine == nullptr || (flags & 0xFF & ~(VOS_TIMER_LOOP | VOS_TIMER_FLAG_KEPT)) != 0) {
    return VOS_FAIL(VOS_ERRNO_TIMER_ARG);
  }
  if (periodMs == 0 || periodMs > VOS_TIMER_MAX_PERIOD_MS) return VOS_ERRNO_TIMER_ARG;
  if (ownerTask == 0) {
    ownerTask = VOS_GetCurrentTaskID();
    // Not a task: nobody could ever take the expiries.
    if (ownerTask == VOS_INVALID_TASKID) return VOS_FAIL(VOS_ERRNO_TIMER_ARG);
  }

  uint32_t timerId = 0;
  uint64_t life = 0;
  {
    GlobalGuard lock;
    Record* rec = Allocate();
    if (rec == nullptr) return VOS_FAIL(VOS_ERRNO_TIMER_NORES);
    rec->period = periodMs;
    rec->routine = routine;
    rec->argument = argument;
    rec->flags = static_cast<uint8_t>(flags & 0xFF);
    rec->state = VOS_TIMER_STATE_ACTIVE;
    rec->expiries = 0;
    rec->inFlight = 0;
    rec->draining = false;
    rec->owner = ownerTask;
    rec->queue = queueId;
    rec->life = NextLife();
    timerId = rec->id;
    life = rec->life;
  }

  // The clock thread's expiry takes the global lock: never wait for it
  // while holding that lock.
  bool scheduled = false;
  {
    GlobalLockSuspend suspend;
    std::shared_ptr<osal_timer_manager> manager = getInstance();
    scheduled = manager != nullptr &&
                manager->timerCreat(timerId, life, periodMs, (flags & VOS_TIMER_LOOP) != 0);
  }
  if (!scheduled) {
    GlobalGuard lock;
    Record* rec = Find(timerId);
    if (rec != nullptr && rec->life == life && rec->state == VOS_TIMER_STATE_ACTIVE) {
      rec->life = NextLife();
      Release(*rec);
    }
    return VOS_FAIL(VOS_ERRNO_TIMER_NORES);
  }
  if (id != nullptr) *id = timerId;
  return 0;
}

uint32_t VOS_Timer_Delete(uint32_t id) {
  uint64_t life = 0;
  {
    GlobalGuard lock;
    Record* rec = Find(id);
    if (rec == nullptr) return VOS_FAIL(VOS_ERRNO_TIMER_BADID);
    if (rec->state != VOS_TIMER_STATE_ACTIVE) return VOS_FAIL(VOS_ERRNO_TIMER_FREE);
    life = rec->life;
    rec->life = NextLife();  // an expiry firing from now on finds another life
    rec->state = VOS_TIMER_STATE_FREE;
    if (rec->inFlight == 0) {
      Release(*rec);
    } else {
      rec->draining = true;
    }
  }
  GlobalLockSuspend suspend;
  std::shared_ptr<osal_timer_manager> manager = getInstance();
  if (manager != nullptr) manager->timerCancel(id, life);
  return 0;
}

uint32_t VOS_Timer_RunExpiry(const uintptr_t msg[4]) {
  if (msg == nullptr || msg[0] != 0 || msg[1] >= VOS_TIMER_ID_LIMIT) return 1;
  VOS_TIMER_FUNC routine = nullptr;
  uintptr_t argument = 0;
  {
    GlobalGuard lock;
    Record* rec = Find(static_cast<uint32_t>(msg[1]));
    if (rec == nullptr || rec->inFlight == 0) return 1;
    --rec->inFlight;
    if (rec->state == VOS_TIMER_STATE_ACTIVE) {
      routine = rec->routine;
      argument = rec->argument;
    } else if (rec->draining && rec->inFlight == 0) {
      Release(*rec);
    }
  }
  if (routine == nullptr) return 1;
  routine(argument);
  return 0;
}

uint8_t VOS_Timer_GetState(uint32_t id) {
  GlobalGuard lock;
  const Record* rec = Find(id);
  return rec != nullptr ? rec->state : 0;
}

uint32_t VOS_Timer_GetExpiryCount(uint32_t id) {
  GlobalGuard lock;
  const Record* rec = Find(id);
  return rec != nullptr ? rec->expiries : 0;
}

uint32_t VOS_Timer_ActiveCount(void) {
  GlobalGuard lock;
  uint32_t n = 0;
  for (Group* group : g_pWYXVOS_RelTM) {
    if (group == nullptr) continue;
    for (const Record& rec : *group) n += rec.state == VOS_TIMER_STATE_ACTIVE ? 1 : 0;
  }
  return n;
}
