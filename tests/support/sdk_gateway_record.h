// The loopback test gateway as the SDK's current gateway: a runtime record
// in the context (which must exist) with the session ids on the internet
// address 127.0.0.1 and the gateway's TLS port; `more` fills further fields
// before the record is published.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/context/config_records.h"
#include "sdk/context/sdk_ctx.h"
#include "support/gateway.h"

namespace orv::test {

inline std::shared_ptr<ORVANTA_RUNTIME_CONFIG_S> UseGatewayAsCurrent(
    const Gateway& gw, std::string userId, std::string sessionId,
    const std::function<void(ORVANTA_RUNTIME_CONFIG_S&)>& more = {}) {
  auto runtime = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
  runtime->userId = std::move(userId);
  runtime->sessionId = std::move(sessionId);
  runtime->ulNetAccessType = 2;
  runtime->outerDomain = "127.0.0.1";
  runtime->ulOuterPort = gw.port();
  if (more) more(*runtime);
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  std::lock_guard guard(ctx->lock);
  ctx->pstRuntimeConfig = runtime;
  return runtime;
}

}  // namespace orv::test
