// The SDK session of a workspace benchmark against the loopback test
// gateway: a new SDK context whose runtime record names the gateway at
// 127.0.0.1:<port> on the internet side with the given ids, and the SDK's
// HTTP client started. Header-only: every benchmark program is one file.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/context/config_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"

namespace orv::bench {

// True when the HTTP client started.
inline bool StartGatewaySession(uint16_t port, const std::string& userId, const std::string& sessionId) {
  orv::sdk::CreateCtx();
  auto record = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
  record->userId = userId;
  record->sessionId = sessionId;
  record->ulNetAccessType = 2;
  record->outerDomain = "127.0.0.1";
  record->ulOuterPort = port;
  {
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    std::lock_guard guard(ctx->lock);
    ctx->pstRuntimeConfig = record;
  }
  return Orvanta_HttpClient_API_Init() == 0;
}

}  // namespace orv::bench
