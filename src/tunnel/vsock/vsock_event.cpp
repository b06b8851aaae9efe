// Event records, their queues and the event manager; the memory helpers
// and the lock wrapper of the virtual sockets.
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/diagnose/log.h"
#include "base/vos/kernel/vos_error.h"
#include "base/vos/mbuf/sim_malloc.h"
#include "base/vos/sema4/vos_sema4.h"
#include "tunnel/vsock/vsock_priv.h"

// ---- Memory ---------------------------------------------------------------------

void* VSOCK_UtlMalloc(uint32_t size) {
  // A zero size gives null just as a failed allocation does, so a null result alone does not prove
  // that memory ran out.
  if (size == 0) return nullptr;
  void* p = SIM_Malloc(size);
  // Callers rely on the zeroing: a fresh event starts with null links and no list, and a fresh
  // manager starts with null queue pointers.
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

void* VSOCK_UtlCalloc(uint32_t count, uint32_t size) {
  // The division catches a product that would wrap. With count and size both 65536, UINT32_MAX /
  // 65536 is 65535, so the request is refused instead of becoming an allocation of 0 bytes.
  if (count == 0 || size == 0 || count > UINT32_MAX / size) return nullptr;
  return VSOCK_UtlMalloc(count * size);
}

void VSOCK_UtlFree(void* pointer) {
  if (pointer != nullptr) SIM_Free(pointer);
}

// ---- Locks ------------------------------------------------------------------------

struct VSOCK_MUTEX_S {
  int kind = 0;
  std::mutex mutex;
};

VSOCK_MUTEX_S* VSOCK_MutexCreate(int kind) {
  if (kind != 0) {
    TLOG(DIAG_LEVEL_WARN, "VSOCK_MutexCreate Parameter error");
    return nullptr;
  }
  return new (std::nothrow) VSOCK_MUTEX_S{};
}

int VSOCK_MutexLock(VSOCK_MUTEX_S* mutex) {
  // A null mutex yields -1 here and in the unlock alike, so a VsockLock built on null does nothing
  // at either end.
  if (mutex == nullptr || mutex->kind != 0) return -1;
  mutex->mutex.lock();
  return 0;
}

int VSOCK_MutexUnlock(VSOCK_MUTEX_S* mutex) {
  if (mutex == nullptr || mutex->kind != 0) return -1;
  mutex->mutex.unlock();
  return 0;
}

void VSOCK_MutexDestroy(VSOCK_MUTEX_S* mutex) { delete mutex; }

// ---- Lists --------------------------------------------------------------------------

void VSOCK_List_Append(VSOCK_EVT_LIST_S* list, VSOCK_EVENT_S* event) {
  // The back pointer is what VSOCK_List_Contains tests. The event must be in no list at this
  // point, because the single pair of links is overwritten without a look at its old neighbours.
  event->pstList = list;
  event->pstNext = nullptr;
  event->pstPrev = list->pstTail;
  if (list->pstTail != nullptr) {
    list->pstTail->pstNext = event;
  } else {
    list->pstHead = event;
  }
  list->pstTail = event;
  ++list->ulCount;
}

void VSOCK_List_Remove(VSOCK_EVT_LIST_S* list, VSOCK_EVENT_S* event) {
  // This makes removing an event that sits elsewhere, or nowhere, a no-op. Without it the head,
  // tail and count of this list would be changed for an event it does not hold.
  if (!VSOCK_List_Contains(list, event)) return;
  // A missing neighbour means the event is at that end, so the head or tail moves instead.
  // Removing B from A-B-C links A to C; removing the sole event leaves head and tail both null.
  if (event->pstPrev != nullptr) {
    event->pstPrev->pstNext = event->pstNext;
  } else {
    list->pstHead = event->pstNext;
  }
  if (event->pstNext != nullptr) {
    event->pstNext->pstPrev = event->pstPrev;
  } else {
    list->pstTail = event->pstPrev;
  }
  event->pstNext = event->pstPrev = nullptr;
  event->pstList = nullptr;
  --list->ulCount;
}

bool VSOCK_List_Contains(const VSOCK_EVT_LIST_S* list, const VSOCK_EVENT_S* event) {
  return event != nullptr && list != nullptr && event->pstList == list;
}

// ---- Events ---------------------------------------------------------------------------

VSOCK_EVENT_S* VSOCK_EvtCreate(void) {
  auto* event = static_cast<VSOCK_EVENT_S*>(VSOCK_UtlMalloc(sizeof(VSOCK_EVENT_S)));
  if (event == nullptr) return nullptr;
  if (VOS_SmCCreate("VSEV", 0, 0xFFFFFFFFu, 0, &event->ulSemId) != 0) {
    TLOG(DIAG_LEVEL_WARN, "Sm create failded!");
    VSOCK_UtlFree(event);
    return nullptr;
  }
  event->pstSelf = event;
  event->stTimeout = {VSOCK_DEFAULT_TIMEOUT, 0};
  // Stays -1 until VSOCK_EvtNotify or an interrupted wait writes the real result.
  event->lResult = -1;
  return event;
}

void VSOCK_EvtReset(VSOCK_EVENT_S* event) {
  if (event == nullptr) return;
  // The semaphore id is carried across the wipe. If it were lost, VSOCK_EvtDelete would see 0 and
  // never release the semaphore.
  const uint32_t sem = event->ulSemId;
  std::memset(event, 0, sizeof(*event));
  event->ulSemId = sem;
  event->pstSelf = event;
  event->stTimeout = {VSOCK_DEFAULT_TIMEOUT, 0};
  event->lResult = -1;
}

void VSOCK_EvtDelete(VSOCK_EVENT_S* event) {
  if (event == nullptr) return;
  if (event->ulSemId != 0) VOS_SmDelete(event->ulSemId);
  VSOCK_UtlFree(event);
}

void VSOCK_EvtNotify(VSOCK_EVENT_S* event, int result) {
  if (event == nullptr) return;
  // The result goes in before the signal, since the woken caller may read it and delete the event
  // at once. Nothing may touch the event after the signal.
  event->lResult = result;
  // From here on the event is the caller's. A thread acting as the task
  // signals when it lets the task go (see StandInForTask).
  VOS_SmVAfterBatch(event->ulSemId);
}

void VSOCK_EvtWait(VSOCK_EVENT_S* event) {
  // Other failures go back to waiting. Returning early would let the caller delete an event that
  // the task or a list still holds.
  for (;;) {
    const uint32_t rc = VOS_SmP(event->ulSemId, 0);
    if (rc == 0) return;
    // Only a torn-down semaphore table ends the wait without a signal.
    if (rc == VOS_ERRNO_SM_BADID) {
      event->lResult = VSOCK_EINTR;
      return;
    }
  }
}

// ---- Queues --------------------------------------------------------------------------

namespace {
// The call queue outlives every start of the task: callers reach it without
// touching the task's global information, which the exit releases.
std::mutex g_callQueueMutex;
// The final 1 is ulClosed: the queue refuses events until VSOCK_EvtMgr_Create opens it.
VSOCK_EVT_QUEUE_S g_callQueue{&g_callQueueMutex, {}, VSOCK_QUEUE_MAX, 0, 1};
}  // namespace

VSOCK_EVT_QUEUE_S* VSOCK_EvtQueue_Create(uint32_t capacity, uint32_t mode, int locked) {
  // Value initialisation leaves the list empty and ulClosed at 0, so a queue made here accepts
  // events straight away, unlike the call queue.
  auto* queue = new (std::nothrow) VSOCK_EVT_QUEUE_S{};
  if (queue == nullptr) return nullptr;
  if (locked != 0) {
    // With locked == 0 the mutex pointer stays null and the queue functions skip locking, which
    // leaves the caller to keep other threads out.
    queue->pMutex = new (std::nothrow) std::mutex;
    if (queue->pMutex == nullptr) {
      delete queue;
      return nullptr;
    }
  }
  queue->ulCapacity = capacity;
  queue->ulMode = mode;
  return queue;
}

namespace {
// Completes every event left in the queue with -4 and closes it.
void DrainQueue(VSOCK_EVT_QUEUE_S* queue) {
  std::vector<VSOCK_EVENT_S*> left;
  {
    std::unique_lock<std::mutex> lk;
    if (queue->pMutex != nullptr) lk = std::unique_lock(*queue->pMutex);
    // Closing happens under the lock that VSOCK_EvtEnque takes, so an event is either in the list
    // now and gets drained, or is refused. None can slip in behind the drain.
    queue->ulClosed = 1;
    while (queue->stList.pstHead != nullptr) {
      VSOCK_EVENT_S* e = queue->stList.pstHead;
      VSOCK_List_Remove(&queue->stList, e);
      left.push_back(e);
    }
  }
  // Signalled after the lock is dropped and from a separate array, because an event may be deleted
  // by its caller as soon as it is notified, and its links can no longer be followed.
  for (VSOCK_EVENT_S* e : left) VSOCK_EvtNotify(e, VSOCK_EINTR);
}
}  // namespace

void VSOCK_EvtQueue_Delete(VSOCK_EVT_QUEUE_S* queue) {
  if (queue == nullptr) return;
  DrainQueue(queue);
  // The call queue and its mutex are static objects, so they are only drained and closed, never
  // deleted. A later VSOCK_EvtMgr_Create opens the queue again.
  if (queue == &g_callQueue) return;
  delete queue->pMutex;
  delete queue;
}

uint32_t VSOCK_EvtEnque(VSOCK_EVT_QUEUE_S* queue, VSOCK_EVENT_S* event) {
  if (queue == nullptr || event == nullptr) return 1;
  std::unique_lock<std::mutex> lk;
  if (queue->pMutex != nullptr) lk = std::unique_lock(*queue->pMutex);
  // The test and the append share one lock, so the count cannot pass the capacity: with 10240
  // events queued, the next is refused. A refused event still belongs to the caller.
  if (queue->ulClosed != 0 || queue->stList.ulCount >= queue->ulCapacity) return 1;
  VSOCK_List_Append(&queue->stList, event);
  return 0;
}

bool VSOCK_EvtQueue_OpenAndEmpty(VSOCK_EVT_QUEUE_S* queue) {
  if (queue == nullptr) return false;
  std::unique_lock<std::mutex> lk;
  if (queue->pMutex != nullptr) lk = std::unique_lock(*queue->pMutex);
  // The answer holds only while the lock is held; another thread may enqueue right after the
  // return.
  return queue->ulClosed == 0 && queue->stList.pstHead == nullptr;
}

VSOCK_EVENT_S* VSOCK_EvtDeque(VSOCK_EVT_QUEUE_S* queue) {
  if (queue == nullptr) return nullptr;
  std::unique_lock<std::mutex> lk;
  if (queue->pMutex != nullptr) lk = std::unique_lock(*queue->pMutex);
  VSOCK_EVENT_S* e = queue->stList.pstHead;
  // Removal clears the links and the list pointer, so the event can go straight into a pending or
  // select list.
  if (e != nullptr) VSOCK_List_Remove(&queue->stList, e);
  return e;
}

VSOCK_EVENT_S* VSOCK_QueEvt_Create(VSOCK_EVT_MGR_S* manager, int32_t* error) {
  VSOCK_EVT_QUEUE_S* queue = manager != nullptr ? manager->pstEvtQueue : &g_callQueue;
  {
    // This is an early refusal only. The lock is released before the event is made, so the queue
    // may fill or close meanwhile, and VSOCK_EvtEnque checks both again.
    std::unique_lock<std::mutex> lk;
    if (queue->pMutex != nullptr) lk = std::unique_lock(*queue->pMutex);
    if (queue->ulClosed != 0) {
      *error = VSOCK_EUNDEF;
      return nullptr;
    }
    if (queue->stList.ulCount >= queue->ulCapacity) {
      TLOG(DIAG_LEVEL_WARN, "Event queue pool has full!");
      *error = VSOCK_ENOMEM;
      return nullptr;
    }
  }
  // The event is created but not queued. *error is written only on failure, so callers must test
  // the returned pointer first.
  VSOCK_EVENT_S* event = VSOCK_EvtCreate();
  if (event == nullptr) *error = VSOCK_ENOMEM;
  return event;
}

void VSOCK_QueEvt_Delete(VSOCK_EVT_MGR_S*, VSOCK_EVENT_S* event) {
  // The reset keeps the semaphore id, which the delete then needs. Both accept null.
  VSOCK_EvtReset(event);
  VSOCK_EvtDelete(event);
}

// The call queue of the running task (closed while no task runs).
VSOCK_EVT_QUEUE_S* VSOCK_CallQueue(void) { return &g_callQueue; }

namespace {
void OpenCallQueue() {
  std::lock_guard lk(g_callQueueMutex);
  g_callQueue.ulClosed = 0;
}
}  // namespace

VSOCK_EVT_MGR_S* VSOCK_EvtMgr_Create(void) {
  auto* manager = static_cast<VSOCK_EVT_MGR_S*>(VSOCK_UtlMalloc(sizeof(VSOCK_EVT_MGR_S)));
  if (manager == nullptr) {
    WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_WARN, "VSOCK_EvtMgr_Create", __LINE__,
             "Event manager cannot allocate memory");
    return nullptr;
  }
  // Calls are accepted from here on. If a later step fails, VSOCK_EvtMgr_Delete closes the queue
  // again and completes those already in it with VSOCK_EINTR.
  OpenCallQueue();
  manager->pstEvtQueue = &g_callQueue;
  manager->pstFreeQueue = VSOCK_EvtQueue_Create(12800, 0, 1);
  if (manager->pstFreeQueue == nullptr) {
    WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_WARN, "VSOCK_EvtMgr_Create", __LINE__, "Creating free queue Failed!");
    // The manager was zeroed, so queues not yet made are null and the delete skips them.
    VSOCK_EvtMgr_Delete(manager);
    return nullptr;
  }
  manager->pstOptQueue = VSOCK_EvtQueue_Create(12800, 0, 1);
  if (manager->pstOptQueue == nullptr) {
    WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_WARN, "VSOCK_EvtMgr_Create", __LINE__, "Creating opt queue Failed!");
    VSOCK_EvtMgr_Delete(manager);
    return nullptr;
  }
  return manager;
}

void VSOCK_EvtMgr_Delete(VSOCK_EVT_MGR_S* manager) {
  if (manager == nullptr) return;
  // Waiting selects end with -4.
  std::vector<VSOCK_EVENT_S*> selects;
  {
    VsockLock lk(g_pstSelectMutex.load());
    while (manager->stSelectList.pstHead != nullptr) {
      VSOCK_EVENT_S* e = manager->stSelectList.pstHead;
      VSOCK_List_Remove(&manager->stSelectList, e);
      // The counter drops together with the list removal, under the select lock, so that it keeps
      // matching the number of waiting selects.
      g_ulVsockWaitingSelects.fetch_sub(1);
      selects.push_back(e);
    }
  }
  // Notified outside the select lock, so no woken thread has to wait for it.
  for (VSOCK_EVENT_S* e : selects) VSOCK_EvtNotify(e, VSOCK_EINTR);
  // This is the call queue: it ends up drained and closed but stays allocated for callers that
  // still reach it.
  VSOCK_EvtQueue_Delete(manager->pstEvtQueue);
  VSOCK_EvtQueue_Delete(manager->pstFreeQueue);
  VSOCK_EvtQueue_Delete(manager->pstOptQueue);
  VSOCK_UtlFree(manager);
}
