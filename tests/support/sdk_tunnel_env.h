// A real tunnel up in a private network namespace with the SDK's context and
// HTTP client pool on top: for tests of client requests that travel through
// the tunnel to the pages on the gateway's TUN side.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "support/tunnel_env.h"
#include "tunnel/http/kvy_http.h"

namespace orv::test {

class SdkTunnelEnv : public PrivateTunnelEnv {
 public:
  // The gateway forwards its TUN device `tun` (198.18.0.1/16, the tunnel's
  // address 198.18.0.2); the tunnel registers as `deviceId`/`appName`.
  SdkTunnelEnv(const char* tun, const char* deviceId, const char* appName)
      : PrivateTunnelEnv(Options(tun)), deviceId_(deviceId), appName_(appName) {}

  void TearDown() override {
    Orvanta_HttpClient_API_Fini();
    orv::sdk::DestroyCtx();
    if (TunnelState() != CMTM_STATE_OFFLINE && TunnelState() != -1) {
      KVY_API_DestroyTunnel();
      Eventually([] { return TunnelState() == CMTM_STATE_OFFLINE && CSWM_API_GetConnMask() == 0; },
                 std::chrono::seconds(30));
    }
    kvy_http_wait_idle(10000);
    PrivateTunnelEnv::TearDown();
  }

 protected:
  // The tunnel, then a context whose runtime holds user "7" and session "s",
  // then the client pool.
  std::string StartMore() override {
    if (std::string why = OpenTunnel(gateway()->port(), deviceId_, appName_); !why.empty()) return why;
    if (!orv::sdk::CreateCtx()) return "context";
    auto runtime = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    runtime->userId = "7";
    runtime->sessionId = "s";
    Orvanta_API_GetCtx()->pstRuntimeConfig = runtime;
    if (Orvanta_HttpClient_API_Init() != 0) return "client pool";
    return "";
  }

 private:
  static GatewayOptions Options(const char* tun) {
    GatewayOptions options;
    options.tun = tun;
    options.tun_addr = "198.18.0.1/16";
    options.vip_pool = "198.18.0.2";
    return options;
  }

  const char* deviceId_;
  const char* appName_;
};

}  // namespace orv::test
