// What the login reply hands to the login facade, the watch log and the usage
// tracker. Until those services take these over, login_reply_stub.cpp keeps
// the values so that the login's effect can be observed.
#pragma once

#include <cstdint>

// Shows the password warning for the gateway's extra error code (4301 will
// expire, 4300 expired) later on the main queue.
void Orvanta_Gateway_ShowLoginErrorHint(int32_t code);
// The gateway's watch-log switch (0 off, 1 on) and interval in minutes.
void Watchlog_API_SetState(uint32_t state, uint32_t minutes);
// The gateway's usage-tracker switch.
void Tracker_API_SetUsageSwitch(uint32_t enable);

namespace orv::sdk::login {
// The last values handed over (the code -1 before any hint).
struct ReplyHookState {
  int32_t hintCode = -1;
  int hintCount = 0;
  uint32_t watchlogState = 0;
  uint32_t watchlogMinutes = 0;
  int watchlogCalls = 0;
  uint32_t trackerSwitch = 0;
};
ReplyHookState ReplyHooksForTesting();
void ResetReplyHooksForTesting();
}  // namespace orv::sdk::login
