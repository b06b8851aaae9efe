// Application authentication against the gateway, the login flags the
// tunnel's status reports touch, and the user type the tunnel registration
// sends. The tunnel creation itself is declared with the tunnel control
// (sdk/gateway/tunnel/l4vpn.h).
#pragma once

#include <cstdint>
#include <string>

#include "sdk/context/sdk_ctx.h"
#include "security/keyspace/keyspace.h"


// ---- application authentication ------------------------------------------------------
// 0 authenticated; -1002 refused; -4 network unreachable or no usable reply;
// -3007 no gateway info given nor in the login parameters; other results of
// the gateway's app-authentication request. Verdicts 0 and -1002 are saved
// and set the runtime state; other results change nothing.
int Orvanta_API_DoAppAuthentication(const ORVANTA_GATEWAY_INFO_S* info);
// Runs the above on a detached thread over a copy of the info. 0 started;
// -100 missing input, no memory or no thread.
int Orvanta_Login_DoAppAuthenticationAsyn(const ORVANTA_GATEWAY_INFO_S* info);
// By the runtime state: refused → synchronously; authenticated → in the
// background; otherwise synchronously when a saved record is not an
// authenticated verdict of this app, else in the background.
int Orvanta_Login_CheckAppAuthentication(const ORVANTA_GATEWAY_INFO_S* info);
// Saves the verdict (0 authenticated, 1 refused) with this app's id and
// public key; without an app signature only a log.
void Orvanta_Login_SetAppAuthResult(uint32_t verdict);

// ---- login flags and session ---------------------------------------------------------
// Stores now as the configured user's last login time in the key space;
// 0, 1 without time, context or user.
int Orvanta_SDK_RefreshLoginTime(void);
// Stores the callback in the SDK context; without a context only a log.
void Orvanta_API_SetSessionUpdate_Callback(OrvantaSessionUpdateCallback callback);

// ---- user type (g_pcUserType) ----------------------------------------------------------
// The gateway authentication replaces it with a copy of its input's user
// type; the tunnel registration sends it. Null clears it.
void Orvanta_Login_SetUserType(const char* userType);
std::string Orvanta_Login_GetUserType(void);
