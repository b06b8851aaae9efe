// The SDK environment: the one start of the SDK's C core per process, its
// reset (wipe the current user and start again with the key space's default
// user), its clean-up, the sandbox clear and the offline-denial decision
// that the MDM policy orders, and the two judging callbacks of the store.
//
// Start state: never started, started (also after a failed start), done.
// A start after a failed start or after the clean-up answers -1001 (the SDK
// is unusable); a start after a successful one answers 0 and changes
// nothing. Start, reset and clean-up run on the caller's thread, one at a
// time.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/common/sdk_ctx.h"
#include "security/keyspace/keyspace.h"

// 0, or the failing step's code: 2 null work path, 3 out of memory, the
// directory, store, tunnel-library, HTTP, configuration, network-status or
// semaphore code; -1001 after a failed start or after the clean-up.
int Orvanta_API_InitEnv(const char* userName, const char* workPath);
int Orvanta_API_ResetEnv(void);
// The tunnel library's clean-up result.
int Orvanta_API_CleanEnv(void);

void Orvanta_API_SetLogCallBack(OrvantaLogCallback callback);
// Writes the text to standard error; 0.
int Orvanta_DefaultConsoleLogCB(const char* text, uint32_t length, uint32_t level);
void Orvanta_API_SetCATreatCallback(void (*callback)(void));
// A copy of the gateway's entry version; empty when none.
std::string Orvanta_API_getEntryVersion(void);
void Orvanta_API_setEntryVersion(const char* version);

// 0 offline use denied, 1 allowed.
uint32_t Orvanta_SDK_isDenailOffline(void);
uint32_t Orvanta_API_isDenailOffline(void);
void Orvanta_SDK_ProcessPolicy(void);
void Orvanta_SDK_ClearSandboxAndReset(void);
// *out: a new login param of the public account, or null.
void Orvanta_SDK_GetUnifiedLoginParam(ORVANTA_LOGIN_PARAM_S** out);

// Account switch at start-up: 1 when the public account logged in more
// recently than this app and is another user.
uint32_t Orvanta_Need_Switch_Account(const char* currentName);
// 1 for a null name, a missing public account or a key-space error; else
// strcmp of the name and the public account.
int Orvanta_Equal_To_PubAccount(const char* name);
void Orvanta_SDK_SyncPubAccount(const char* name);

// Key judge: decision 1 encrypts with `key`; 0 and -1 are the two other
// choices (the store does not call it).
struct ORVANTA_JUDGE_KEY_S {
  int32_t decision;
  uint8_t key[64];
};
int Orvanta_API_JudgeKeyCallBack(const char* path, ORVANTA_JUDGE_KEY_S* out);
// Offset in the path where the store starts encoding names (the length:
// nothing encoded); -1 for a null path or before the work path is known.
int Orvanta_API_JudgePathCallBack(const char* path, int length);

void* Orvanta_makeSureNetworkEnvReady(void* any);

// Set when the start began the tunnel creation; the gateway authentication
// clears it when it ends.
uint32_t Orvanta_API_GetTunnelInit(void);
void Orvanta_SDK_SetTunnelInit(uint32_t value);
