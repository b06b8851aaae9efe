/*
 * Puts the SDK context into a logged-in state without any login exchange. The saved login is
 * written first, then the runtime record, and last the device network is copied into that record.
 * A failed ASSERT leaves only the function it stands in, so the callers above run on.
 */
#include "support/gateway_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/netstatus/netstatus.h"

namespace orv::test {

void SyncRuntimeNet() {
  ORVANTA_DEVICE_NET_STATUS_S device{};
  (void)Orvanta_API_GetDeviceNetStatus(&device);
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  ASSERT_NE(ctx, nullptr);
  std::lock_guard guard(ctx->lock);
  ASSERT_TRUE(ctx->pstRuntimeConfig);
  ctx->pstRuntimeConfig->ulDeviceNetStatus = device.ulStatus;
  ctx->pstRuntimeConfig->wifiSsid = device.acSSID;
}

void UseGatewaySession(uint16_t port) {
  // The parameter structs hold bare pointers into these strings, so they must outlive the save
  // call.
  std::string user = "alice", password = "pw", service = "SDK", host = "127.0.0.1";
  ORVANTA_USER_INFO_S info{};
  info.pcUserName = user.data();
  info.pcPassword = password.data();
  ORVANTA_GATEWAY_INFO_S gateway{host.data(), port, host.data(), port};
  ORVANTA_LOGIN_PARAM_S param{};
  param.pcServiceType = service.data();
  param.pstUserInfo = &info;
  param.pstGatewayInfo = &gateway;
  ASSERT_EQ(Orvanta_SDK_Config_SaveLoginParam(&param), 0);
  UseRuntimeSession(port);
}

void UseRuntimeSession(uint16_t port) {
  const std::string host = "127.0.0.1";
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  ASSERT_NE(ctx, nullptr);
  {
    // This guard ends before SyncRuntimeNet is called, because that function takes the same lock
    // itself.
    std::lock_guard guard(ctx->lock);
    if (!ctx->pstRuntimeConfig) ctx->pstRuntimeConfig = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    auto& r = *ctx->pstRuntimeConfig;
    r.userId = "7";
    r.sessionId = "s";
    r.ulNetAccessType = 2;
    r.outerDomain = r.innerDomain = r.outerAddress = r.innerAddress = r.detectedAddress = host;
    r.ulOuterPort = r.ulInnerPort = port;
  }
  SyncRuntimeNet();
}

}  // namespace orv::test
