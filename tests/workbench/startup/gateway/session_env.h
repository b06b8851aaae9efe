// The gateway fixture of the session keeping: ids, device and user in the
// login context, the workspace state, the keep-alive answers of the login
// page, and the session threads stopped before the runtime goes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core_gateway_env.h"
#include "support/shell_recorder.h"
#include "workbench/login/login.h"
#include "workbench/login/session.h"

namespace sessiontest {

using coretest::Reply;

// Keep-alive requests are answered from this route of the test gateway.
inline constexpr const char* kKeepAliveRoute = "/mavlenlogin.html#keepalive";
inline constexpr const char* kAssetCheck = "/orvantacheckassetbindafterlogin.html";
inline constexpr const char* kAssetBind = "/orvantacheckassetbind.html";

class SessionGateway : public coretest::CoreGateway {
 protected:
  void SetUp() override {
    CoreGateway::SetUp();
    Mavlen_Main_UpdateSessionInfo("u7", "s9");
    Mavlen_Main_SetDeviceID("dev-1");
    Mavlen_Main_SetUUID("uuid-1");
    Mavlen_Main_SetUgDeviceID("ug-1");
    Orvanta_API_SetClientVersion("3.1.0");
    {
      std::lock_guard guard(g_mtMavlenCTX);
      std::snprintf(g_stMavlenCTX.acUserName, sizeof g_stMavlenCTX.acUserName, "%s", "alice");
    }
    g_stMavlenCTX.ulKeepAliveTimer.store(0);
    g_eOrvanta_Status.store(ORVANTA_STATUS_IN_WORKSPACE);
  }
  void TearDown() override {
    Mavlen_Session_StopThreads();
    g_stMavlenCTX.ulKeepAliveTimer.store(0);
    g_eOrvanta_Status.store(0);
    Mavlen_Main_UpdateSessionInfo("", "");
    CoreGateway::TearDown();
  }
  // Keep-alive requests the login page got (UserID and no UserName).
  static std::vector<orv::test::GatewayPageRequest> KeepAlives() {
    std::vector<orv::test::GatewayPageRequest> out;
    for (auto& r : gw_->PageRequests()) {
      if (r.path == "/mavlenlogin.html" && r.query.find("UserName=") == std::string::npos) out.push_back(r);
    }
    return out;
  }
  static size_t Count(const char* path) {
    size_t n = 0;
    for (auto& r : gw_->PageRequests()) n += r.path == path ? 1 : 0;
    return n;
  }
  void Advance(std::chrono::milliseconds d) { rt_.main().advance(d); }
};

}  // namespace sessiontest
