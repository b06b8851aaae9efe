// The safe-check suites' world: the monitor's world (manual rounds) with the
// MDM profile installed or missing as the platform sees it (the bundle's
// "MDMCheckClient.cer" trusted through the system CA folder or not there),
// the gateway's device-token answers scripted, the SDK's policy fetch able
// to reach the test gateway, and the requests sent through the dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/channel.h"
#include "mdm/monitor/monitor_world.h"
#include "mdm/safecheck/safecheck.h"
#include "platform/main_queue.h"
#include "sdk/config/config.h"
#include "sdk/context/ctx_records.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "support/log_tail.h"
#include "support/shell_recorder.h"
#include "support/wait.h"
#include "workbench/context/config.h"
#include "workbench/policy/policy.h"
#include "workbench/wuikm/wuikm.h"

namespace mdmtest {

class SafeCheckWorld : public MonitorWorld {
 protected:
  void SetUp() override {
    MonitorWorld::SetUp();
    if (HasFatalFailure()) return;
    g_stMavlenPolicyCfgSave.ulSafeCheckMode = 0;
    g_stMavlenCTX.ulWifiDeployResult.store(0);
    g_stMavlenCTX.ulLoginState.store(1);
    SetMainCfg("mdm.example.com", "uid-1");
    UseSdkPolicyFetch();
  }
  void TearDown() override {
    EndSdkPolicyFetch();
    g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(0);
    g_stMavlenCTX.ulLoginState.store(0);
    g_stMavlenPolicyCfgSave.ulSafeCheckMode = 0;
    g_acTmpMdmServerUrl[0] = '\0';
    g_acTmpMdmCertUid[0] = '\0';
    MonitorWorld::TearDown();
  }

  static void SetMainCfg(const std::string& url, const std::string& uid) {
    Orvanta_API_SetTmpMDMServerUrl(url.c_str(), static_cast<uint32_t>(url.size()));
    Orvanta_API_SetTmpMDMCertUid(uid.c_str(), static_cast<uint32_t>(uid.size()));
  }

  // The profile as the platform's check sees it.
  void SetProfile(bool installed) {
    const std::filesystem::path bundle = std::filesystem::path(rt_.root()) / "bundle";
    std::filesystem::create_directories(bundle);
    const auto cert = bundle / "MDMCheckClient.cer";
    if (installed) {
      std::filesystem::copy_file(gw_->ca_path(), cert, std::filesystem::copy_options::overwrite_existing);
    } else {
      std::filesystem::remove(cert);
    }
  }

  // The gateway's answer to "ReqDeviceToken": a plist holding the UDID.
  static void TokenAnswer(const std::string& udid) {
    Mdm(R"("ioscmd":{"ReqDeviceToken":{"plist":{"UDID":")" + udid + R"("}}})");
  }
  // Requests of the ioscmd value since the last clear.
  static size_t Hits(const std::string& value) {
    const Value state = Mdm("");
    return state["ioscmd_hits"].contains(value) ? state["ioscmd_hits"][value].count() : 0;
  }
  static void ClearHits() { Mdm(R"("clear_hits":true)"); }

  // Pumps main while moving the virtual clock in steps of 300 ms (the
  // engine's sleeps wait on it) until pred() holds or 60 s of real time.
  static bool WhileClockMoves(const std::function<bool()>& pred) {
    return orv::test::Eventually(
        [&] {
          orv::platform::MainQueue::shared().advance(std::chrono::milliseconds(300));
          return pred();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(1));
  }

  // Runs fn on a thread of its own while the clock moves.
  template <typename Fn>
  static auto OnClock(Fn fn) {
    auto done = std::async(std::launch::async, fn);
    EXPECT_TRUE(WhileClockMoves(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return done.get();
  }

  // Sends one request through the dispatcher and waits for its reply.
  static orv::test::ShellEvent Send(orv::test::ShellRecorder& recorder, const std::string& function,
                                    const std::string& params = "") {
    static int seq = 0;
    const std::string id = function + "-" + std::to_string(++seq);
    EXPECT_EQ(WUIKM_API_CWebserverSendRequest(("mdm/" + function).c_str(), id.c_str(), params.c_str(), seq), 0u);
    EXPECT_TRUE(WhileClockMoves([&] { return recorder.ReplyTo(id).has_value(); })) << function;
    return recorder.ReplyTo(id).value_or(orv::test::ShellEvent{});
  }
  static std::string Param(const std::string& key, const std::string& value) { return key + "=" + value + "&nxsp"; }

  // The notices the screens were shown whose text holds `needle`.
  static size_t NoticesWith(orv::test::ShellRecorder& recorder, const std::string& needle) {
    recorder.Pump();
    size_t n = 0;
    for (const auto& e : recorder.Notices()) n += e.text.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }

  // How often the user log holds the line so far.
  static size_t UserLogCount(const std::string& line) {
    std::ifstream in(orv::test::LogTail::folder() + "/user_log.txt", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t n = 0;
    for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  }

};

}  // namespace mdmtest
