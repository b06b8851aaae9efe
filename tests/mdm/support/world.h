// The MDM engine's test world, shared by every engine suite: a platform
// runtime on the virtual clock with a sandbox, the test gateway over real
// TLS as the current gateway, the app shell's hooks installed over the
// runtime, the dispatcher and the workspace core started, a session as a
// sign-in leaves it (ids, device, workspace state 3), MDM enabled by the
// gateway policy, and the engine started; everything stopped in reverse,
// with no engine thread left.
//
// Handler tests send to the dispatcher with ShellRecorder (strict-JSON
// check of every reply); tests of what the screens see use AdptBridge and
// the real channel with UiObserver.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/shell/channel.h"
#include "app/shell/vos_hooks.h"
#include "mdm/common/common.h"
#include "mdm/monitor/monitor.h"
#include "mdm/startup/startup.h"
#include "platform/json.h"
#include "platform/threads.h"
#include "support/process.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/shell/shell.h"
#include "workbench/startup/main.h"
#include "workbench/startup/gateway/core_gateway_env.h"
#include "workbench/wuikm/wuikm.h"

namespace mdmtest {

inline constexpr const char* kUserId = "u7";
inline constexpr const char* kSessionId = "s9";
inline constexpr const char* kDeviceId = "dev-1";
inline constexpr const char* kUuid = "uuid-1";

// One report as the gateway's log page decoded it.
struct Report {
  std::string logType;
  std::string ruleType;
  std::string logInfo;  // percent-decoded UTF-8 from the GBK body
  std::string deviceId;
};

class MdmWorld : public coretest::CoreGateway {
 protected:
  using CoreGateway::CoreGateway;

  void SetUp() override {
    CoreGateway::SetUp();
    if (HasFatalFailure()) return;
    previousShell_ = Orvanta_Shell_Installed();
    InstallAppShellHooks();
    WUIKM_CWebserver_CTXInit();
    ASSERT_EQ(Mavlen_Main_Init(), 0u);
    g_stMavlenPolicyCfgSave.ulMdmEnable = 1;
    if (startEngine_) StartEngine();
    SignIn();
  }
  void TearDown() override {
    if (engineRunning_) StopEngine();
    EXPECT_EQ(WUIKM_CWebserver_CTXStop(10000), 0u);
    g_eOrvanta_Status.store(0);
    g_stMavlenPolicyCfgSave.ulMdmEnable = 0;
    g_stMavlenCTX.ulIsWifiInitDeployFinish.store(0);
    Mavlen_Main_UpdateSessionInfo("", "");
    Orvanta_Shell_Install(&previousShell_);
    CoreGateway::TearDown();
  }

  // The app shell's entries of the core's table over the runtime.
  static void InstallAppShellHooks() {
    const ORVANTA_SHELL_FUNCS_S table = orv::app::shell::hookEntries(orv::app::shell::channelEntries());
    Orvanta_Shell_Install(&table);
  }

  // Gives the client a bundle identifier of its own, as the platform hook
  // reports it; the identifier, or empty when the hook did not answer.
  static std::string InstallOwnPackageName() {
    ORVANTA_SHELL_FUNCS_S t = Orvanta_Shell_Installed();
    t.pfnGetPackageName = +[](char** out) -> uint32_t {
      *out = strdup("com.example.orvanta");
      return 0;
    };
    Orvanta_Shell_Install(&t);
    char* own = nullptr;
    if (VOS_MDM_GetPackageName(&own) != 0 || own == nullptr) return {};
    std::string name = own;
    std::free(own);
    return name;
  }

  // Reports the log page received since the last clear, in order.
  static std::vector<Report> Reports() {
    std::vector<Report> out;
    const auto reply = orv::platform::readJson(gw_->Command(R"({"cmd":"page_requests"})"));
    if (!reply) return out;
    for (const orv::platform::Value& r : (*reply)["requests"].asArray()) {
      if (r["path"].asString() != "/orvantalog.html") continue;
      const orv::platform::Value& f = r["fields"];
      out.push_back({f["logtype"].asString(), f["ruletype"].asString(), PercentDecodedGbk(f["logInfo"].asString()),
                     f["DeviceID"].asString()});
    }
    return out;
  }
  // Waits for n reports in all.
  static std::vector<Report> WaitReports(size_t n) {
    gw_->WaitPageRequests(n, std::chrono::seconds(10), "POST", "/orvantalog.html");
    return Reports();
  }
  // The app names travel percent-encoded GBK inside the text.
  static std::string PercentDecodedGbk(const std::string& text) {
    const auto r = orv::test::RunPython(
        "import sys, urllib.parse\n"
        "sys.stdout.write(urllib.parse.unquote(sys.stdin.read(), encoding='gbk'))\n",
        text);
    EXPECT_EQ(r.status, 0);
    return r.output;
  }

  // The ids a sign-in leaves in the login context, and the workspace state.
  static void SignIn() {
    Mavlen_Main_UpdateSessionInfo(kUserId, kSessionId);
    Mavlen_Main_SetDeviceID(kDeviceId);
    Mavlen_Main_SetUUID(kUuid);
    g_stMavlenCTX.ulIsWifiInitDeployFinish.store(1);
    g_eOrvanta_Status.store(ORVANTA_STATUS_IN_WORKSPACE);
  }

  void StartEngine() {
    // The monitor's rounds run only where a suite asks for its thread.
    MDM_Monitor_SetManualRounds(!monitorThread_);
    MDM_API_IOSInit();
    engineRunning_ = true;
  }
  void StopEngine() {
    EXPECT_EQ(MDM_API_Shutdown(), 0u);
    EXPECT_EQ(MDM_Thread_Running(), 0u);
    engineRunning_ = false;
  }

  // A suite that starts the engine itself clears this in its constructor.
  bool startEngine_ = true;
  // A suite that runs the monitor thread sets this in its constructor.
  bool monitorThread_ = false;
  bool engineRunning_ = false;
  ORVANTA_SHELL_FUNCS_S previousShell_{};
};

}  // namespace mdmtest
