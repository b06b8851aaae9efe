// The context's record slots: readers take a shared record under the
// context's lock, writers publish a new one (sdk/context/config_records.h).
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"
#include "sdk/context/ctx_records.h"
#include "sdk/context/sdk_ctx.h"

namespace {

// Gives access to the records held by the SDK context, each in a shared-pointer slot chosen by a
// member pointer. Readers copy the pointer under the context's lock and use the record after
// releasing it; publishers swap in a new record under the same lock, so earlier readers keep the
// old one. The runtime record is instead changed in place, so its fields are copied or accessed
// while the lock is held. Without a context, reads give null or a fixed fallback and writes are
// dropped.
template <typename T>
std::shared_ptr<T> Slot(std::shared_ptr<T> ORVANTA_SDK_CTX_S::*field) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  if (ctx == nullptr) {
    // Before the start or after the clean-up: the caller answers -1001; work
    // still ending after a clean-up reads here, which is no error.
    TLOG(DIAG_LEVEL_NOTICE, "no SDK context: not started or cleaned up");
    return nullptr;
  }
  std::lock_guard guard(ctx->lock);
  return ctx->*field;
}

// Swaps the slot's record for the new one; a null record empties the slot.
template <typename T>
void Publish(std::shared_ptr<T> ORVANTA_SDK_CTX_S::*field, std::shared_ptr<T> record) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  if (ctx == nullptr) return;
  // Declared outside the locked block so that, if this is the last reference, the record is
  // destroyed after the lock is released. For the base record that includes wiping the password.
  std::shared_ptr<T> old;
  {
    std::lock_guard guard(ctx->lock);
    old = std::move(ctx->*field);
    ctx->*field = std::move(record);
  }
  // `old` goes here, outside the lock; a reader may still hold it.
}

}  // namespace

void orv::sdk::WipedText::Wipe() {
  // Overwrites the characters but leaves the value set at its old length, so callers assign or
  // destroy it next. An absent or empty text has nothing to overwrite.
  if (value_ && !value_->empty()) memset_s(value_->data(), value_->size(), 0, value_->size());
}

namespace orv::sdk::config {

void PublishBase(std::shared_ptr<const ORVANTA_BASE_CONFIG_S> r) {
  Publish(&ORVANTA_SDK_CTX_S::pstBaseConfig, std::move(r));
}
void PublishGateway(std::shared_ptr<const ORVANTA_GATEWAY_CONFIG_S> r) {
  Publish(&ORVANTA_SDK_CTX_S::pstGatewayConfig, std::move(r));
}
void PublishAppAuth(std::shared_ptr<const ORVANTA_APP_AUTH_RESULT_S> r) {
  Publish(&ORVANTA_SDK_CTX_S::pstAppAuthResult, std::move(r));
}
// A URL decision already running finishes on the policy it took; the next call to the getter sees
// this one.
void PublishPolicy(std::shared_ptr<const ORVANTA_POLICY_CFG_S> r) {
  Publish(&ORVANTA_SDK_CTX_S::pstPolicyConfig, std::move(r));
}
void PublishMdmPolicy(std::shared_ptr<const ORVANTA_MDM_POLICY_S> r) {
  Publish(&ORVANTA_SDK_CTX_S::pstMdmPolicy, std::move(r));
}

}  // namespace orv::sdk::config

std::shared_ptr<const ORVANTA_BASE_CONFIG_S> Orvanta_SDK_Config_GetBaseConfig(void) {
  return Slot(&ORVANTA_SDK_CTX_S::pstBaseConfig);
}
std::shared_ptr<const ORVANTA_GATEWAY_CONFIG_S> Orvanta_SDK_Config_GetGatewayConfig(void) {
  return Slot(&ORVANTA_SDK_CTX_S::pstGatewayConfig);
}
std::shared_ptr<const ORVANTA_APP_AUTH_RESULT_S> Orvanta_SDK_Config_GetAppAuthResult(void) {
  return Slot(&ORVANTA_SDK_CTX_S::pstAppAuthResult);
}
std::shared_ptr<const ORVANTA_POLICY_CFG_S> Orvanta_SDK_Config_GetPolicy(void) {
  return Slot(&ORVANTA_SDK_CTX_S::pstPolicyConfig);
}
std::shared_ptr<const ORVANTA_MDM_POLICY_S> Orvanta_SDK_Config_GetMdmPolicy(void) {
  return Slot(&ORVANTA_SDK_CTX_S::pstMdmPolicy);
}
// The lock covers only fetching the pointer. A caller must take it again around any field access,
// since the record is changed in place.
std::shared_ptr<ORVANTA_RUNTIME_CONFIG_S> Orvanta_SDK_Config_GetRuntimeConfig(void) {
  return Slot(&ORVANTA_SDK_CTX_S::pstRuntimeConfig);
}

// Copies the whole record while the lock is held, so the fields belong together and can be read
// afterwards without locking.
std::optional<ORVANTA_RUNTIME_CONFIG_S> Orvanta_SDK_Config_CopyRuntimeConfig(void) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  if (ctx == nullptr) return std::nullopt;
  std::lock_guard guard(ctx->lock);
  if (!ctx->pstRuntimeConfig) return std::nullopt;
  return *ctx->pstRuntimeConfig;
}

// An absent result means either no base record or a record without a user name.
std::optional<std::string> Orvanta_SDK_Config_GetCurrentUsername(void) {
  auto base = Orvanta_SDK_Config_GetBaseConfig();
  if (!base) return std::nullopt;
  return base->userName;
}

std::optional<std::string> Orvanta_SDK_Config_GetDeviceID(void) {
  auto runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (!runtime) return std::nullopt;
  return runtime->mainAppDeviceId;
}

namespace {
// The old value must be null or come from malloc, as it is freed here. An absent value becomes
// null, which differs from an empty text.
void ReplaceOut(char** out, const std::optional<std::string>& value) {
  free(*out);
  *out = value ? strdup(value->c_str()) : nullptr;
}
}  // namespace

// The runtime copy is taken before either output is touched, so on a return of 1 the caller's old
// texts are still valid. On success the caller owns both new texts.
int Orvanta_SDK_Config_GetSessionID(char** userId, char** sessionId) {
  if (userId == nullptr || sessionId == nullptr) return 1;
  auto runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (!runtime) return 1;
  ReplaceOut(userId, runtime->userId);
  ReplaceOut(sessionId, runtime->sessionId);
  return 0;
}

int Orvanta_API_Config_GetSessionID(char** userId, char** sessionId) {
  return Orvanta_SDK_Config_GetSessionID(userId, sessionId);
}

// Answers 1 while either record is missing, the same result the records' default values give
// (secure transfer 1, mode 2). The two records are taken one after the other, not under one lock.
uint32_t Orvanta_SDK_Config_UseL4VPN(void) {
  auto base = Orvanta_SDK_Config_GetBaseConfig();
  auto policy = Orvanta_SDK_Config_GetPolicy();
  if (!base || !policy) return 1;
  return base->ulUseSecureTransfer == 1 && policy->ulL4VpnMode == 2 ? 1 : 0;
}

// Reads the same field as Orvanta_SDK_Config_GetAppAuthRuntime but answers 1 instead of 0 when
// there is no context or runtime record, so the two are not interchangeable.
uint32_t Orvanta_SDK_Config_IsAppAuthRel(void) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  if (ctx == nullptr) return 1;
  std::lock_guard guard(ctx->lock);
  return ctx->pstRuntimeConfig ? ctx->pstRuntimeConfig->ulAppAuthState : 1;
}

uint32_t Orvanta_SDK_Config_GetAppAuthRuntime(void) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  if (ctx == nullptr) return 0;
  std::lock_guard guard(ctx->lock);
  return ctx->pstRuntimeConfig ? ctx->pstRuntimeConfig->ulAppAuthState : 0;
}

// Changes the shared record in place under the lock. Without a context or runtime record the state
// is dropped and the caller is not told.
void Orvanta_SDK_Config_SetAppAuthRuntime(uint32_t state) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  if (ctx == nullptr) return;
  std::lock_guard guard(ctx->lock);
  if (ctx->pstRuntimeConfig) ctx->pstRuntimeConfig->ulAppAuthState = state;
}
