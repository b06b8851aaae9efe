// Stand-ins until the login facade shows the password hint and the watch log
// and the usage tracker take their switches: each remembers what it got.
#include <mutex>

#include "base/diagnose/log.h"
#include "sdk/login/login_reply_hooks.h"

namespace {
std::mutex g_lock;  // guards g_state
orv::sdk::login::ReplyHookState g_state;
}  // namespace

void Orvanta_Gateway_ShowLoginErrorHint(int32_t code) {
  TLOG(DIAG_LEVEL_NOTICE, "login hint %d (no hint view yet)", code);
  std::lock_guard guard(g_lock);
  g_state.hintCode = code;
  ++g_state.hintCount;
}

void Watchlog_API_SetState(uint32_t state, uint32_t minutes) {
  TLOG(DIAG_LEVEL_NOTICE, "setwatchlog status:%u,ulMinutes:%u", state, minutes);
  std::lock_guard guard(g_lock);
  g_state.watchlogState = state;
  g_state.watchlogMinutes = minutes;
  ++g_state.watchlogCalls;
}

void Tracker_API_SetUsageSwitch(uint32_t enable) {
  std::lock_guard guard(g_lock);
  g_state.trackerSwitch = enable;
}

namespace orv::sdk::login {
ReplyHookState ReplyHooksForTesting() {
  std::lock_guard guard(g_lock);
  return g_state;
}
void ResetReplyHooksForTesting() {
  std::lock_guard guard(g_lock);
  g_state = ReplyHookState{};
}
}  // namespace orv::sdk::login
