// kvy_select on the VSOCK task: the stack's select is only ever polled; a
// select that finds nothing waits in the select list and is tried again on
// every pass until something is ready or its time-out has passed. A pass
// polls the union of every waiting select's sets once and answers each
// select from that one poll: readiness is the descriptor's, whoever asks.
// (One stack select per waiting select made a pass cost their number times
// the table, enough with hundreds of waiters to keep the task busy for good
// and the stack's input starved.)
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/diagnose/log.h"
#include "base/vos/kernel/vos_owner.h"
#include "tunnel/vsock/vsock_priv.h"

namespace {

uint32_t Words(int32_t count) {
  if (count < 1) return 0;
  const uint32_t words = static_cast<uint32_t>(count) / 32 + 1;
  return words < WYX_FD_SETWORDS ? words : WYX_FD_SETWORDS;
}

VSOCK_EVT_MGR_S* Manager() {
  VSOCK_GLOBAL_INFO_S* gi = g_pstGlobalInfo.load();
  return gi != nullptr ? gi->pstEvtMgr : nullptr;
}

// The bits of word `w` a select of `count` descriptors looks at: the stack
// looks at descriptors 1 to count.
uint32_t Looked(int32_t count, uint32_t w) {
  uint32_t mask = 0xFFFFFFFFu;
  if (w == 0) mask &= 0x7FFFFFFFu;
  const uint32_t last = static_cast<uint32_t>(count) / 32;
  if (w > last) return 0;
  if (w == last) {
    const uint32_t bit = static_cast<uint32_t>(count) % 32;
    if (bit < 31) mask &= ~(0xFFFFFFFFu >> (bit + 1));
  }
  return mask;
}

// True while a select that found nothing keeps waiting: no time-out, or one
// not yet passed (a zero time-out never waits).
bool KeepsWaiting(const VSOCK_EVENT_S* event, const VSOCK_SELECT_ARG_S* arg) {
  if (arg->lHasTimeout == 0) return true;
  if (arg->stTimeout.ulSec == 0 && arg->stTimeout.ulUsec == 0) return false;
  int64_t sec = int64_t{g_dlCurrentTime.ulSec} - event->stStart.ulSec;
  int64_t usec = int64_t{g_dlCurrentTime.ulUsec} - event->stStart.ulUsec;
  if (usec < 0) {
    usec += 1000000;
    --sec;
  }
  int64_t remSec = int64_t{arg->stTimeout.ulSec} - sec;
  if (int64_t{arg->stTimeout.ulUsec} - usec < 0) --remSec;
  return remSec >= 0;
}

// Ends or parks a select after a poll that gave `rc` and, when rc >= 0, the
// ready descriptors in `sets` (the caller's copies). 1 while it waits.
// A failing stack select completes with its error: waiting would never end.
int Settle(VSOCK_EVT_MGR_S* manager, VSOCK_EVENT_S* event, int32_t rc, uint32_t* const sets[3]) {
  auto* arg = reinterpret_cast<VSOCK_SELECT_ARG_S*>(event->aulArgs[0]);
  if (rc == 0 && KeepsWaiting(event, arg)) {
    VsockLock lk(g_pstSelectMutex.load());
    if (!VSOCK_List_Contains(&manager->stSelectList, event)) {
      VSOCK_List_Append(&manager->stSelectList, event);
      g_ulVsockWaitingSelects.fetch_add(1);
    }
    return 1;
  }
  if (rc >= 0) {
    const uint32_t words = Words(arg->lCount);
    for (int i = 0; i < 3; ++i) {
      if (sets[i] != nullptr) std::memcpy(arg->apulUser[i], sets[i], words * sizeof(uint32_t));
    }
  }
  {
    VsockLock lk(g_pstSelectMutex.load());
    if (VSOCK_List_Contains(&manager->stSelectList, event)) {
      VSOCK_List_Remove(&manager->stSelectList, event);
      g_ulVsockWaitingSelects.fetch_sub(1);
    }
  }
  VSOCK_EvtNotify(event, rc);
  return 0;
}

}  // namespace

int VSOCK_EvtHandle_Select(VSOCK_EVENT_S* event) {
  if (event == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "EvtHandle_Select Parameter error");
    return WYX_EINVAL;
  }
  auto* arg = reinterpret_cast<VSOCK_SELECT_ARG_S*>(event->aulArgs[0]);
  VSOCK_EVT_MGR_S* manager = Manager();
  if (arg == nullptr || manager == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "Select Parameter error");
    VSOCK_EvtNotify(event, WYX_EINVAL);
    return 0;
  }
  const uint32_t words = Words(arg->lCount);
  uint32_t* sets[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (arg->apulUser[i] == nullptr) continue;
    std::memset(arg->aaulCopy[i], 0, sizeof arg->aaulCopy[i]);
    std::memcpy(arg->aaulCopy[i], arg->apulUser[i], words * sizeof(uint32_t));
    sets[i] = arg->aaulCopy[i];
  }
  const WYX_TIMEVAL_S zero{0, 0};
  const int32_t rc = wyx_select(arg->lCount, sets[0], sets[1], sets[2], &zero);
  return Settle(manager, event, rc, sets);
}

void VSOCK_SelectEvt_Polling(VSOCK_EVT_MGR_S* manager) {
  ORV_ASSERT_ON_TASK(g_ulVsockTaskId.load());
  if (manager == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "SelectEvt_Polling Parameter error");
    return;
  }
  std::vector<VSOCK_EVENT_S*> waiting;
  {
    VsockLock lk(g_pstSelectMutex.load());
    for (VSOCK_EVENT_S* e = manager->stSelectList.pstHead; e != nullptr; e = e->pstNext) waiting.push_back(e);
  }
  if (waiting.empty()) return;
  // The union of the waiting sets, polled once.
  uint32_t ready[3][WYX_FD_SETWORDS] = {};
  bool used[3] = {};
  int32_t count = 0;
  for (VSOCK_EVENT_S* e : waiting) {
    const auto* arg = reinterpret_cast<const VSOCK_SELECT_ARG_S*>(e->aulArgs[0]);
    const uint32_t words = Words(arg->lCount);
    count = std::max(count, arg->lCount);
    for (int i = 0; i < 3; ++i) {
      if (arg->apulUser[i] == nullptr) continue;
      used[i] = true;
      for (uint32_t w = 0; w < words; ++w) ready[i][w] |= arg->apulUser[i][w] & Looked(arg->lCount, w);
    }
  }
  const WYX_TIMEVAL_S zero{0, 0};
  const int32_t rc = wyx_select(count, used[0] ? ready[0] : nullptr, used[1] ? ready[1] : nullptr,
                                used[2] ? ready[2] : nullptr, &zero);
  if (rc < 0) {
    // Some descriptor is bad: each select learns on its own poll whether it
    // is one of its own.
    for (VSOCK_EVENT_S* e : waiting) VSOCK_EvtHandle_Select(e);
    return;
  }
  for (VSOCK_EVENT_S* e : waiting) {
    auto* arg = reinterpret_cast<VSOCK_SELECT_ARG_S*>(e->aulArgs[0]);
    const uint32_t words = Words(arg->lCount);
    uint32_t* sets[3] = {};
    int32_t mine = 0;
    for (int i = 0; i < 3; ++i) {
      if (arg->apulUser[i] == nullptr) continue;
      sets[i] = arg->aaulCopy[i];
      for (uint32_t w = 0; w < words; ++w) {
        sets[i][w] = arg->apulUser[i][w] & ready[i][w] & Looked(arg->lCount, w);
        if (sets[i][w] != 0) mine = 1;
      }
    }
    Settle(manager, e, mine, sets);
  }
}
