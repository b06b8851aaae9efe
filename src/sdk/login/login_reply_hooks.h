// What the login reply hands to the login facade, the watch log and the usage
// tracker. login_reply_stub.cpp remembers the password warnings asked for.
#pragma once

#include <cstdint>

#include "sdk/watchlog/watchlog.h"

// Shows the password warning for the gateway's extra error code (4301 will
// expire, 4300 expired) later on the main queue (the login facade's
// login_agent.cpp).
void Orvanta_Gateway_ShowLoginErrorHint(int32_t code);

namespace orv::sdk::login {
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
