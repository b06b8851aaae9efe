// State shared by the files of the SDK environment.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "sdk/context/ctx_state.h"

namespace orv::sdk::env {

// 0 never started, 2 started (also after a failed start), 1 done; 3 after
// the clean-up.
enum : uint32_t { kNeverInit = 0, kInitDone = 1, kInitStarted = 2, kCleanedUp = 3 };
extern std::atomic<uint32_t> g_ulIsInit;

// The work path the judges compare with (no trailing "/"); set by the start.
void SetJudgeWorkPath(const char* workPath);
std::string JudgeWorkPath();

// Fills the store's and the key space's hooks that belong to the SDK.
void InstallHooks();
// Fills the SDK's up-calls of the components below the start
// (sdk/context/sdk_hooks.h); the start's first act.
void FillUpCalls();

}  // namespace orv::sdk::env
