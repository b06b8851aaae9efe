// The SDK's parts a gateway login uses, started as the SDK's start does;
// and what a login leaves, ended in the order the fixtures of login tests
// need: the tracker and the HTTP client stop before the results, flags and
// configuration go, the context last.
#pragma once

#include <gtest/gtest.h>

#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/start/sdk_env.h"
#include "sdk/watchlog/watchlog.h"
#include "security/deviceid/device_id.h"

namespace orv::test {

// After the configuration's start: the HTTP client and the tracker up, no
// login result, flag or tunnel left from before.
inline ::testing::AssertionResult StartSdkForLogin() {
  if (Orvanta_HttpClient_API_Init() != 0) return ::testing::AssertionFailure() << "the HTTP client did not start";
  if (Tracker_API_InitEnv() != 0) return ::testing::AssertionFailure() << "the tracker did not start";
  Orvanta_Login_FreeGatewayAuthenticationResult();
  Orvanta_Login_CleanLoginFlag();
  Orvanta_SDK_SetTunnelInit(0);
  return ::testing::AssertionSuccess();
}

inline void ResetSdkAfterLogin() {
  Tracker_API_Stop();
  Orvanta_HttpClient_API_Fini();
  Orvanta_Login_FreeGatewayAuthenticationResult();
  Orvanta_Login_CleanLoginFlag();
  Orvanta_SDK_SetTunnelInit(0);
  Orvanta_SDK_Config_Uninit();
  orv::sdk::DestroyCtx();
  orv::sdk::netstatus::ResetForTesting();
  orv::sdk::l4vpn::ResetForTesting();
  orv::deviceid::setKeychain(nullptr);
}

}  // namespace orv::test
