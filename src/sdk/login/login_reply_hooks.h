// What the login reply hands to the login facade, the watch log and the usage
// tracker. Until those services take these over, login_reply_stub.cpp (the
// hint) and login_watchlog_stub.cpp (the two switches) stand in for them.
#pragma once

#include <cstdint>

// Shows the password warning for the gateway's extra error code (4301 will
// expire, 4300 expired) later on the main queue.
void Orvanta_Gateway_ShowLoginErrorHint(int32_t code);
// The gateway's watch-log switch (0 off, 1 on) and interval in minutes.
void Watchlog_API_SetState(uint32_t state, uint32_t minutes);
// The gateway's usage-tracker switch, and its reading.
void Tracker_API_SetUsageSwitch(uint32_t enable);
uint32_t Tracker_API_GetEnable(void);

namespace orv::sdk::login {
// The last hint asked for (-1 before any) and the number of hints.
struct ReplyHookState {
  int32_t hintCode = -1;
  int hintCount = 0;
};
ReplyHookState ReplyHooksForTesting();
void ResetReplyHooksForTesting();
}  // namespace orv::sdk::login
