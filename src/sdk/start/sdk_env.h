// The SDK environment: the one start of the SDK's C core per process, its
// reset (wipe the current user and start again with the key space's default
// user), its clean-up, the sandbox clear that the MDM policy orders, and
// the two judging callbacks of the store. It includes the declarations it
// used to hold and that now live with their components below it: the
// callbacks and entry version (sdk/context/ctx_state.h), the offline denial
// (sdk/config/config.h) and the public account
// (sdk/gateway/login/login_account.h).
//
// Start state: never started, started (also after a failed start), done.
// A start after a failed start or after the clean-up answers -1001 (the SDK
// is unusable); a start after a successful one answers 0 and changes
// nothing. Start, reset and clean-up run on the caller's thread, one at a
// time.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/config/config.h"
#include "sdk/context/ctx_state.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/login_account.h"
#include "security/keyspace/keyspace.h"

// 0, or the failing step's code: 2 null work path, 3 out of memory, the
// directory, store, tunnel-library, HTTP, configuration, network-status or
// semaphore code; -1001 after a failed start or after the clean-up. A start
// that could keep nothing names what is missing (sdk/config/config.h):
// -1101 no bundle identifier, -1102 work folder not writable, -1103 no
// Documents folder, -1104 the keychain refuses the key space, -1105 the
// steady key, -1106 a configuration file. No failure ends the process.
// The tunnel's local sockets go to the platform sandbox's Documents folder
// (platform/app_defaults.h lists what a program gets without any file).
int Orvanta_API_InitEnv(const char* userName, const char* workPath);
int Orvanta_API_ResetEnv(void);
// The tunnel library's clean-up result.
int Orvanta_API_CleanEnv(void);

// The sandbox clear the MDM policy orders after its days without login.
void Orvanta_SDK_ProcessPolicy(void);
void Orvanta_SDK_ClearSandboxAndReset(void);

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

