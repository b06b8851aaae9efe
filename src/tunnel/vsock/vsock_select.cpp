// kvy_select on the VSOCK task: the stack's select is only ever polled; a
// select that finds nothing waits in the select list and is tried again on
// every pass until something is ready or its time-out has passed.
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
  bool wait = false;
  // A failing stack select completes with its error: waiting would never end.
  if (rc == 0) {
    if (arg->lHasTimeout == 0) {
      wait = true;
    } else if (arg->stTimeout.ulSec != 0 || arg->stTimeout.ulUsec != 0) {
      int64_t sec = int64_t{g_dlCurrentTime.ulSec} - event->stStart.ulSec;
      int64_t usec = int64_t{g_dlCurrentTime.ulUsec} - event->stStart.ulUsec;
      if (usec < 0) {
        usec += 1000000;
        --sec;
      }
      int64_t remSec = int64_t{arg->stTimeout.ulSec} - sec;
      if (int64_t{arg->stTimeout.ulUsec} - usec < 0) --remSec;
      wait = remSec >= 0;
    }
  }
  if (wait) {
    VsockLock lk(g_pstSelectMutex.load());
    if (!VSOCK_List_Contains(&manager->stSelectList, event)) {
      VSOCK_List_Append(&manager->stSelectList, event);
      g_ulVsockWaitingSelects.fetch_add(1);
    }
    return 1;
  }
  if (rc >= 0) {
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
  for (VSOCK_EVENT_S* e : waiting) VSOCK_EvtHandle_Select(e);
}
