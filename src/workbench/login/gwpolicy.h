// The gateway policy request of the screens ("mavlen_getGateWayPolicy"): the
// work that follows a login (policy fetch for gateways that do not send it
// with the login reply, account and settings saved, the gateway's navigation
// apps and their icons, the asset information, the Wi-Fi hook) and the
// policy reply.
//
// The handler runs on the dispatcher's poll thread. The threads it starts
// (self-defined information, icons, keep-alive, Wi-Fi) are tracked platform
// threads, never joined by the handler.
#pragma once

#include <atomic>
#include <cstdint>

struct MAVLEN_POLICY_CFG_SAVE_S;

// Handler of "mavlen_getGateWayPolicy": 1 only for missing out pointers, else
// 0 (no reply when there is no e-mail address or the reply cannot be built).
uint32_t Mavlen_API_GetGatewayPolicy(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);

// Fetches the current policy through the SDK, parses and saves it: the parse
// result (0 when the current policy was parsed and saved), 1 when the fetch
// failed. A fetch failing with -4 is tried once more per process.
uint32_t Orvanta_GetandSaveCurrentPolicy(void);
// 1 until the one extra fetch of the process was used.
extern std::atomic<uint32_t> g_orvanta_GetandSaveCurrentPolicyAgain;

// The policy reply as a new JSON text (std::free), or null.
char* Orvanta_GatewayPolicyToJson(const MAVLEN_POLICY_CFG_SAVE_S* policy, uint32_t mdmconfigInstall,
                                  const char* emailAddress, int32_t errorCode);

// Runs the self-defined information hook on a new thread (nothing while no
// hook is set).
void Mavlen_GetSelfDefinedInfoThread(void);
using MAVLEN_SELFDEFINED_INFO_FN = void (*)(void);
// Installs the body the self-defined information thread runs (null: none).
void Mavlen_SetSelfDefinedInfoHook(MAVLEN_SELFDEFINED_INFO_FN hook);
