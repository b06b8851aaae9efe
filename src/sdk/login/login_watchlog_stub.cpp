// Stand-ins until the watch log and the usage tracker take the login reply's
// switches: the watch log's state and interval are applied to its audit
// context (nothing is stored), the usage switch is only kept.
#include <atomic>

#include "base/diagnose/log.h"
#include "sdk/login/login_reply_hooks.h"
#include "sdk/watchlog/watchlog_audit.h"

namespace {
std::atomic<uint32_t> g_usageSwitch{0};
}  // namespace

void Watchlog_API_SetState(uint32_t state, uint32_t minutes) {
  TLOG(DIAG_LEVEL_NOTICE, "setwatchlog status:%u,ulMinutes:%u", state, minutes);
  if (state == 0) return;
  if (KVY_API_SetWatchLogState(state) != 0 || KVY_API_SetSendInterval(minutes) != 0) {
    TLOG(DIAG_LEVEL_ERR, "setwatchlog state failed ");
  }
}

void Tracker_API_SetUsageSwitch(uint32_t enable) { g_usageSwitch.store(enable); }
uint32_t Tracker_API_GetEnable(void) { return g_usageSwitch.load(); }
