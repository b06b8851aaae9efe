// What the login reply hands to the login facade, the watch log and the usage
// tracker. login_reply_stub.cpp remembers the password warnings asked for and
// passes them up to the facade, which shows them.
#pragma once

#include <cstdint>

#include "sdk/watchlog/watchlog.h"

namespace orv::sdk::login {
// The password warning for the gateway's extra error code (4301 will expire,
// 4300 expired): shown by the login facade's
// Orvanta_Gateway_ShowLoginErrorHint (sdk/facade/login_agent.h) through the
// up-calls, which notes it too; only noted while no facade installed it.
void AskLoginErrorHint(int32_t code);
// Called by the warning for every code it is given.
void NoteLoginErrorHint(int32_t code);
// The last hint asked for (-1 before any) and the number of hints.
struct ReplyHookState {
  int32_t hintCode = -1;
  int hintCount = 0;
};
ReplyHookState ReplyHooksForTesting();
void ResetReplyHooksForTesting();
}  // namespace orv::sdk::login
