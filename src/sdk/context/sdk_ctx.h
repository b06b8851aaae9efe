// The SDK context: created once by the environment start, freed only by its
// clean-up. Every SDK component reaches it through Orvanta_API_GetCtx.
//
// Lock: `lock` guards the six record pointers and every field of the runtime
// record. Records other than the runtime record are immutable once
// published (see sdk/context/config_records.h): take a shared pointer under
// the lock and read it after letting go. The two callbacks are atomics and
// survive a configuration uninit, a reset and a user switch.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "sdk/context/config_records.h"

using OrvantaLogCallback = int (*)(const char* text, uint32_t length, uint32_t level);
using OrvantaSessionUpdateCallback = void (*)(const char* userId, const char* sessionId);

struct ORVANTA_SDK_CTX_S {
  std::shared_ptr<const ORVANTA_GATEWAY_CONFIG_S> pstGatewayConfig;
  std::shared_ptr<const ORVANTA_BASE_CONFIG_S> pstBaseConfig;
  std::shared_ptr<const ORVANTA_APP_AUTH_RESULT_S> pstAppAuthResult;
  std::shared_ptr<const ORVANTA_POLICY_CFG_S> pstPolicyConfig;
  std::shared_ptr<ORVANTA_RUNTIME_CONFIG_S> pstRuntimeConfig;
  std::atomic<OrvantaLogCallback> pfLogCallBack{nullptr};
  std::atomic<OrvantaSessionUpdateCallback> pfSessionUpdate{nullptr};
  std::shared_ptr<const ORVANTA_MDM_POLICY_S> pstMdmPolicy;
  mutable std::mutex lock;
};

// The context, or null before the start and after the clean-up.
ORVANTA_SDK_CTX_S* Orvanta_API_GetCtx(void);

namespace orv::sdk {
// Creates the zeroed context when there is none; false when out of memory.
// The environment start and the configuration tests use it.
bool CreateCtx();
// Frees the context (the environment clean-up).
void DestroyCtx();

// A use of the context by work that may still run when the clean-up begins
// (a login on a worker thread): while one is held the context and what the
// clean-up tears down after it stay; the clean-up refuses new uses and waits
// for those held. Must not wait on a thread that may be running the
// clean-up (the main queue's synchronous run).
class CtxUse {
 public:
  CtxUse();
  ~CtxUse();
  CtxUse(const CtxUse&) = delete;
  CtxUse& operator=(const CtxUse&) = delete;
  // False without a context or once the clean-up began: nothing to use.
  explicit operator bool() const { return held_; }

 private:
  bool held_ = false;
};

// The clean-up's first step: refuses new uses and waits, at most `bound`,
// for the held ones to end. Returns how many are still held. CreateCtx
// opens the context to uses again.
std::size_t CloseCtxUses(std::chrono::milliseconds bound);
}  // namespace orv::sdk
