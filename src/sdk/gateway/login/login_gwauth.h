// The SDK's public gateway authentication: the synchronous login of a user
// with the gateway and what surrounds it (the login without the gateway for
// an offline start, the repeated login with the saved parameters, the
// results of the last login, the unified-account logout).
//
// One authentication at a time is expected; the call blocks its thread for
// the address detection, the login exchange and at most 5 s of waiting for
// the first tunnel status.
#pragma once

#include <cstdint>

#include "base/tools/hash_table.h"
#include "security/keyspace/keyspace.h"

inline constexpr int ORVANTA_LOGIN_ERR_OFFLINE_TOO_LONG = -110;
inline constexpr int ORVANTA_LOGIN_NO_SWITCH = -107;
// Seconds the authentication waits for the first tunnel status after the
// start-up began a tunnel creation.
inline constexpr uint32_t ORVANTA_LOGIN_TUNNEL_WAIT_SECONDS = 5;

// `autoLogin` 1 (or the input's auto-login 1) marks an automatic login; the
// input's user name gains its suffix and its auto-login field may become 1.
// 0; -1001 no SDK context; the combining error (-100, -3006, -3007); an
// application-authentication error; -4 network unreachable; -110 offline
// longer than the MDM policy allows; -1002 application refused; the login
// exchange's error; -25 no key seed on first use; the key store's error;
// after the gateway accepted: -1106 the configuration files or -1104 the
// keychain did not keep the login (sdk/config/config.h).
int Orvanta_API_DoGatewayAuthentication_Sync(uint32_t autoLogin, ORVANTA_LOGIN_PARAM_S* input);

// Offline start of `userName`: 0 when it is the configured user, or, without
// a configuration, once the store's steady key is set for it; -1007 empty
// name; -1001 no SDK context or another user; -25 no key seed; the key
// store's error.
int Orvanta_API_LoginWithoutGatewayAuthentication(const char* userName);

// The login exchange with the saved parameters: its result; -3007 none saved.
int Orvanta_API_RedoGatewayAuthentication(void);

// ---- results of the last login ----------------------------------------------
// 0 with *copy a copy of the list (Tools_API_Hash_Free), null before the
// first successful login; -1007 missing output; 3 no memory.
int Orvanta_API_GetGatewayAuthenticationResult(TOOLS_HASH_S** copy);
// Clears the had-login flag; the list stays.
void Orvanta_API_ResetGatewayAuthenticationResult(void);
// 0 with *text a copy (std::free) of "Email_addr" / "serviceTicket", null
// when the reply had none; -100 no successful login yet or no memory;
// -1007 missing output.
int Orvanta_API_GetEmailAddress(char** text);
int Orvanta_API_GetServiceTicket(char** text);

// Type 0 deletes the unified account locally; another type logs out at the
// gateway first and keeps the account when that fails (its error).
int Orvanta_Logout_Unified_Account(uint32_t type);

// Stores the detail items of the kept login reply for `userName`.
int Orvanta_Login_SaveDetailUserinfo(const char* userName);

// ---- steps of the authentication ----------------------------------------------
// 0 when the login switches user or settings (another user: configuration
// erased and created again, the runtime session values put back), -107
// when it does not.
int Orvanta_Login_CheckUserSwith(const ORVANTA_LOGIN_PARAM_S* input);
// 0 after destroying the tunnel because user, authGateway, app name or the
// gateway side in use changed; non-zero when nothing changed (-1007 without
// user name or base configuration).
int Orvanta_Login_CheckNeedDestroyTunnel(const ORVANTA_LOGIN_PARAM_S* param);
// 0 after destroying the tunnel because the address of the side in use
// changed; 1 otherwise.
int Orvanta_Login_GatewayPolicyCheck(const ORVANTA_LOGIN_PARAM_S* param);
// 0 (wait) while the start-up's tunnel creation has not reported any status
// on a reachable device network; 1 otherwise.
int Orvanta_LoginNeedWaitTunnelStatus(void);
// Usage record of a login: result and milliseconds since `startMs`
// (Tracker_API_GetTimestamp).
void Orvanta_Tracker_Log(const char* action, uint32_t startMs, int result);
