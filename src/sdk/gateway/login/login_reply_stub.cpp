// The last password warning the login reply asked for; the warning itself
// is shown by the login facade (Orvanta_Gateway_ShowLoginErrorHint).
#include <mutex>

#include "sdk/context/sdk_hooks.h"
#include "sdk/gateway/login/login_reply_hooks.h"

namespace {
std::mutex g_lock;  // guards g_state
orv::sdk::login::ReplyHookState g_state;
}  // namespace

namespace orv::sdk::login {
void AskLoginErrorHint(int32_t code) {
  if (const auto show = GetUpCalls().showLoginErrorHint) {
    show(code);
    return;
  }
  NoteLoginErrorHint(code);
}
void NoteLoginErrorHint(int32_t code) {
  std::lock_guard guard(g_lock);
  g_state.hintCode = code;
  ++g_state.hintCount;
}
ReplyHookState ReplyHooksForTesting() {
  std::lock_guard guard(g_lock);
  return g_state;
}
void ResetReplyHooksForTesting() {
  std::lock_guard guard(g_lock);
  g_state = ReplyHookState{};
}
}  // namespace orv::sdk::login
