// Stand-in until the login facade shows the password hint: it remembers the
// code it was given.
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
