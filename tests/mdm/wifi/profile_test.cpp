// Wi-Fi profiles end to end: the decision after a policy fetch, the
// installation through the MDM channel or the browser, the download wait on
// the clock, the identity in the keychain, the removal for a user without
// Wi-Fi configuration, and the bounded wait for the MDM profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/tools/queue.h"
#include "mdm/common/common.h"
#include "mdm/parse/parse.h"
#include "mdm/safecheck/safecheck.h"
#include "mdm/violation/violation.h"
#include "mdm/wifi/wifi_world.h"
#include "platform/keychain.h"
#include "platform/main_queue.h"
#include "support/ui_observer.h"
#include "support/wait.h"
#include "workbench/device/device.h"

namespace {

using mdmtest::Value;

constexpr const char* kOddSsid = "Corp \"5G\"\\Lab";

class Profile : public mdmtest::WifiWorld {
 protected:
  void SetUp() override {
    WifiWorld::SetUp();
    if (HasFatalFailure()) return;
    MDM_API_ClearMsgCodeQueue();
  }
  void TearDown() override {
    // The start-up's hooks back, whatever a case installed.
    const MDM_WIFI_HOOKS_S hooks{MDM_API_CheckMDMCofig, MDM_Monitor_IOS_ExcuteBlackCheck,
                                 MDM_Monitor_IOS_ExcuteWhiteCheck, &g_ulIosWificonfigIsDownloaded,
                                 &g_ulPushCommandNumber};
    MDM_Wifi_SetHooks(&hooks);
    g_TAG_CheckMDMConfigAgain.store(0);
    g_TAG_DowmloadMDMConfig.store(0);
    WifiWorld::TearDown();
  }

  // The observer takes the table over; the platform hooks go back on top.
  static void KeepHooks() { InstallAppShellHooks(); }

  static std::vector<Value> Notices(const orv::test::UiObserver& ui, const std::string& code) {
    std::vector<Value> out;
    for (const auto& r : ui.received()) {
      if (r.name == "msgCode" && r.userInfo["msgCode"].asString() == code) out.push_back(r.userInfo);
    }
    return out;
  }
  // The results ("success", "failed") the screens were told, in order.
  static std::vector<std::string> WifiResults(const orv::test::UiObserver& ui) {
    std::vector<std::string> out;
    for (const Value& v : Notices(ui, "updateWifiConfigState")) {
      if (v.contains("result")) out.push_back(v["result"].asString());
    }
    return out;
  }
  static std::string Head() {
    auto* head = static_cast<MDM_MSGCODE_INFO_S*>(ORVANTA_Queue_Peek(g_pstMsgCodeQueue.load()));
    return head != nullptr ? head->acText : "";
  }
};

// The core starts the Wi-Fi process after a login; before the workspace it
// waits on the clock. The engine counts it, so a shutdown's stop reaches it
// and waits for its end.
TEST_F(Profile, AShutdownStopsAndWaitsForTheWifiProcessWaitingForTheWorkspace) {
  g_eOrvanta_Status.store(2);
  const uint32_t before = MDM_Thread_Running();
  std::atomic<bool> ended{false};
  std::thread process([&] {
    MDM_WifiAutoProcessThread(nullptr);
    ended.store(true);
  });
  EXPECT_TRUE(orv::test::Eventually([&] { return MDM_Thread_Running() > before; }, std::chrono::seconds(10)))
      << "the waiting process counted as an engine thread";
  EXPECT_TRUE(MDM_Thread_StopAll(10000));
  EXPECT_TRUE(orv::test::Eventually([&] { return ended.load(); }, std::chrono::seconds(10))) << "the process ended";
  if (!ended.load()) {
    // Uncounted, it may have missed the stop: the workspace lets it go.
    g_ulAutoWifiConfig.store(0);
    g_eOrvanta_Status.store(ORVANTA_STATUS_IN_WORKSPACE);
    for (int i = 0; i < 60 && !ended.load(); ++i) Advance(std::chrono::seconds(1));
  }
  process.join();
}

TEST_F(Profile, AFetchAsksTheUserAndStartInstallsThroughTheMdmChannel) {
  RemoveIdentities();
  Wifi(std::string(R"("profile":{"ssids":[)") + R"("Corp \"5G\"\\Lab","Guest"]})");
  g_ulAutoWifiConfig.store(2);  // never asked
  // The MDM profile is in place: this case is the Wi-Fi flow. The real
  // check asks the gateway, and an answer late on a loaded machine sent the
  // flow into its wait for the profile, on a clock nobody turns here.
  const MDM_WIFI_HOOKS_S hooks{[]() -> uint32_t { return 0; }, MDM_Monitor_IOS_ExcuteBlackCheck,
                               MDM_Monitor_IOS_ExcuteWhiteCheck, &g_ulIosWificonfigIsDownloaded, &g_ulPushCommandNumber};
  MDM_Wifi_SetHooks(&hooks);
  orv::test::UiObserver ui;
  KeepHooks();
  MDM_WifiAutoProcessThread(nullptr);
  ASSERT_TRUE(ui.PumpUntil([&] { return !Notices(ui, "deployWifiConfig").empty(); }));
  const Value decision = Notices(ui, "deployWifiConfig")[0];
  EXPECT_EQ(decision["action"].asString(), "1");
  ASSERT_EQ(decision["ssid"].count(), 2u);
  EXPECT_EQ(decision["ssid"][0]["ssid"].asString(), kOddSsid);
  EXPECT_EQ(decision["ssid"][1]["ssid"].asString(), "Guest");
  EXPECT_EQ(g_stMavlenCTX.ulIsWifiInitDeployFinish.load(), 2u);  // running until the result

  // The user's "start": the certificate first, then the installation.
  ASSERT_EQ(MDM_InstallProfileProcess(), 0u);
  const auto installs = Requests("/installwificonfig.html");
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0]["wifitype"].asString(), "0");
  EXPECT_NE(installs[0]["profile"].asString().find("Guest"), std::string::npos);
  // The gateway queued the download report; the monitor's session runs it.
  Session();
  Advance(std::chrono::seconds(3));
  ASSERT_TRUE(ui.PumpUntil([&] { return !Notices(ui, "updateWifiConfigState").empty() &&
                                        Notices(ui, "updateWifiConfigState").back().contains("result"); }));
  const auto states = Notices(ui, "updateWifiConfigState");
  EXPECT_EQ(states.front()["state"].asString(), "install");
  EXPECT_EQ(states.back()["result"].asString(), "success");
  EXPECT_EQ(g_stMavlenCTX.ulIsWifiInitDeployFinish.load(), 1u);
  EXPECT_EQ(g_stMavlenCTX.ulWifiDeployResult.load(), 1024u);

  // The identity with its pass phrase, and the profile files.
  const auto subjects = IdentitySubjects();
  EXPECT_TRUE(std::any_of(subjects.begin(), subjects.end(),
                          [](const std::string& s) { return s.find("CN=wifi-identity") != std::string::npos; }));
  {
    MdmLock lock(&g_stCertConfigMng.stLock);
    EXPECT_EQ(Read(MDM_SECFILE_WIFI), g_stCertConfigMng.pstAutoCertRsp->pcWiFiConfigFile);
  }
  EXPECT_NE(Read(MDM_SECFILE_WIFI_USED).find("<key>SSID_STR</key>"), std::string::npos);
  EXPECT_NE(Read(MDM_SECFILE_AUTOCERT).find("<key>AutoCertConfig</key><integer>1</integer>"), std::string::npos);
  EXPECT_NE(Read(MDM_SECFILE_CERT), "<missing>");

  // The same profile again is not installed; a renewed certificate is.
  EXPECT_EQ(MDM_InstallProfile(), 0u);
  EXPECT_TRUE(Requests("/installwificonfig.html").empty());
  {
    MdmLock lock(&g_stCertConfigMng.stLock);
    g_stCertConfigMng.ulRenewState = 1;
  }
  EXPECT_EQ(MDM_InstallProfile(), 0u);
  EXPECT_EQ(Requests("/installwificonfig.html").size(), 1u);
  g_ulIosWificonfigIsDownloaded.store(1);  // lets the second wait end at once
  Advance(std::chrono::seconds(3));
}

TEST_F(Profile, ABrowserDnInstallsThroughTheBrowserAndQueuesItsNotice) {
  Wifi(R"("autocert":{"CSRDN_text":"CN=%UserName%,OU=wifi2safari,O=Corp"})");
  ASSERT_TRUE(FetchReply());
  ASSERT_EQ(MDM_InstallProfileProcess(), 0u);
  const auto installs = Requests("/installwificonfig.html");
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0]["wifitype"].asString(), "1");
  EXPECT_EQ(Head(), R"({"msgCode":"InstallMdmConfig","state":1,"type":"wifi"})");
  EXPECT_EQ(g_stMavlenCTX.ulWifiDeployResult.load(), 1024u);
  // No download report is queued for the browser path.
  EXPECT_EQ(Mdm("")["queued"].asInt(), 0);
}

TEST_F(Profile, TheDownloadWaitCountsSixtyOneChecksAndTakesAFlagAtTheLast) {
  struct Case {
    int setBeforeCheck;  // 0: never
    const char* result;
  } cases[] = {{0, "failed"}, {61, "success"}, {30, "success"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setBeforeCheck);
    orv::test::UiObserver ui;
    KeepHooks();
    g_ulIosWificonfigIsDownloaded.store(0);
    g_ulPushCommandNumber.store(0);
    ASSERT_TRUE(MDM_Thread_Start("wait", [] { MDM_GetWifiSuccessNotice(); }));
    for (int check = 1; check <= 61; ++check) {
      if (check == c.setBeforeCheck) g_ulIosWificonfigIsDownloaded.store(1);
      Advance(std::chrono::seconds(3));
      ASSERT_TRUE(ui.PumpUntil([&] { return g_ulPushCommandNumber.load() >= static_cast<uint32_t>(check) ||
                                            !Notices(ui, "updateWifiConfigState").empty(); }));
      if (!Notices(ui, "updateWifiConfigState").empty()) break;
    }
    ASSERT_TRUE(ui.PumpUntil([&] { return !Notices(ui, "updateWifiConfigState").empty(); }));
    EXPECT_EQ(Notices(ui, "updateWifiConfigState")[0]["result"].asString(), c.result);
    EXPECT_EQ(g_ulPushCommandNumber.load(), c.setBeforeCheck == 0 ? 61u : static_cast<uint32_t>(c.setBeforeCheck));
    EXPECT_EQ(g_ulIosWificonfigIsDownloaded.load(), 0u);
  }
  g_ulPushCommandNumber.store(0);
}

TEST_F(Profile, AUserWithoutWifiConfigurationKeepsOnlyANolvexProfile) {
  Wifi(R"("autocert":{"Result":0,"FailedReason":3})");
  ASSERT_TRUE(FetchReply());
  struct Case {
    const char* ssid;
    bool kept;
  } cases[] = {{"guest-NOLVEX-2", true}, {"Corp-WLAN", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssid);
    Mdm(R"("clear_results":true)");
    const std::string profile = std::string("<plist><dict><key>PayloadContent</key><array><dict><key>AutoJoin</key>"
                                            "<true/><key>SSID_STR</key><string>") + c.ssid +
                                "</string></dict></array></dict></plist>";
    ASSERT_EQ(MDM_WriteSecurityFile(MDM_SECFILE_WIFI_USED, profile.c_str()), 0u);
    ASSERT_EQ(MDM_WriteSecurityFile(MDM_SECFILE_WIFI, "reference"), 0u);
    uint32_t action = 9;
    EXPECT_EQ(MDM_IsWifiConfigNeedUpdate(&action), 0u);
    EXPECT_EQ(Read(MDM_SECFILE_WIFI_USED) != "<missing>", c.kept);
    EXPECT_EQ(Read(MDM_SECFILE_WIFI) != "<missing>", c.kept);
    EXPECT_EQ(Mdm(R"("clear_results":true)")["removals"].count(), c.kept ? 0u : 1u);
  }
}

TEST_F(Profile, AnIdentityWhosePassPhraseIsNotUtf8IsNotImported) {
  struct Case {
    const char* text;
    uint32_t invalid;
  } cases[] = {{"plain", 0}, {"caf\xC3\xA9", 0}, {"\xE2\x82\xAC", 0}, {"cut \xE2\x82", 0},
               {"key \xF0\x9F\x94\x91", 1}, {"\x80", 1}, {"\xC3(", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsUTF8(c.text, static_cast<uint32_t>(std::strlen(c.text))), c.invalid);
  }
  RemoveIdentities();
  Wifi(R"("profile":{"p12_pass":"key \ud83d\udd11"})");
  const std::string mobileconfig = Wifi(R"("mobileconfig":true)")["mobileconfig"].asString();
  MDM_CONFIG_S* config = MDM_ConfigParse(mobileconfig.c_str());
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(MDM_SaveCertificates(config), 1u);
  EXPECT_TRUE(IdentitySubjects().empty());
  MDM_ConfigDestory(config);
  // The same identity under a plain pass phrase goes in.
  Wifi(R"("profile":{"p12_pass":"plain-pass"})");
  config = MDM_ConfigParse(Wifi(R"("mobileconfig":true)")["mobileconfig"].asString().c_str());
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(MDM_SaveCertificates(config), 0u);
  EXPECT_EQ(IdentitySubjects().size(), 1u);
  MDM_ConfigDestory(config);
}

TEST_F(Profile, AnIdentityThatDoesNotReadFailsTheInstallAndKeepsNothing) {
  RemoveIdentities();
  const std::string good = Wifi(R"("mobileconfig":true)")["mobileconfig"].asString();
  const size_t payload = good.find("<string>identity.p12</string>");
  ASSERT_NE(payload, std::string::npos);
  const size_t open = good.find("<data>", payload);
  const size_t close = good.find("</data>", open);
  ASSERT_NE(close, std::string::npos);
  std::string garbage = good;
  garbage.replace(open + 6, close - open - 6, "bm90IGEgcGtjczEy");  // "not a pkcs12"
  std::string wrongPass = good;
  const size_t pass = wrongPass.find("<string>p12-secret</string>");
  ASSERT_NE(pass, std::string::npos);
  wrongPass.replace(pass, std::strlen("<string>p12-secret</string>"), "<string>not-the-pass</string>");
  orv::test::UiObserver ui;
  KeepHooks();
  for (const std::string* text : {&garbage, &wrongPass}) {
    SCOPED_TRACE(text == &garbage ? "content" : "pass phrase");
    const size_t before = WifiResults(ui).size();
    MDM_CONFIG_S* config = MDM_ConfigParse(text->c_str());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(MDM_DoInstallProfile(config, text->c_str()), 1u);
    ASSERT_TRUE(ui.PumpUntil([&] { return WifiResults(ui).size() > before; }));
    EXPECT_EQ(WifiResults(ui).back(), "failed");
    EXPECT_TRUE(Requests("/installwificonfig.html").empty());
    EXPECT_TRUE(IdentitySubjects().empty());
    EXPECT_EQ(Read(MDM_SECFILE_WIFI_USED), "<missing>");
  }
  // The profile as the gateway made it installs, identity and all.
  g_ulIosWificonfigIsDownloaded.store(1);  // the download wait ends at once
  EXPECT_EQ(MDM_DoInstallProfile(MDM_ConfigParse(good.c_str()), good.c_str()), 0u);
  EXPECT_EQ(Requests("/installwificonfig.html").size(), 1u);
  EXPECT_EQ(IdentitySubjects().size(), 1u);
  Advance(std::chrono::seconds(3));
}

// The identity reads, the gateway takes the profile, then the keychain
// refuses the import: the failure is what the screens hear, never a
// "success" from the download wait.
TEST_F(Profile, AnIdentityTheKeychainRefusesReportsTheFailureAndNoSuccess) {
  RemoveIdentities();
  const std::string profile = Wifi(R"("mobileconfig":true)")["mobileconfig"].asString();
  orv::test::UiObserver ui;
  KeepHooks();
  g_ulIosWificonfigIsDownloaded.store(1);  // a download wait would report at once
  const uint32_t threads = MDM_Thread_Running();
  keychain_->failNext(1000, orv::platform::keychain_status::kIO);
  EXPECT_EQ(MDM_DoInstallProfile(MDM_ConfigParse(profile.c_str()), profile.c_str()), 1u);
  keychain_->failNext(0, 0);
  EXPECT_EQ(Requests("/installwificonfig.html").size(), 1u);
  EXPECT_TRUE(IdentitySubjects().empty());
  EXPECT_EQ(Read(MDM_SECFILE_WIFI_USED), "<missing>");
  ASSERT_TRUE(orv::test::Eventually([&] { return MDM_Thread_Running() <= threads; }))
      << "the threads the installation started to end";
  ASSERT_TRUE(ui.PumpUntil([&] { return !WifiResults(ui).empty(); }));
  orv::platform::MainQueue::shared().runUntilIdle();
  EXPECT_EQ(WifiResults(ui), std::vector<std::string>{"failed"});
}

TEST_F(Profile, AnInstallationAnsweredAfterACleanUpKeepsNothing) {
  RemoveIdentities();
  const std::string profile = Wifi(R"("mobileconfig":true)")["mobileconfig"].asString();
  g_ulIosWificonfigIsDownloaded.store(1);  // the download wait ends at once
  uint32_t rc = 9;
  AnsweredAfterACleanUp(
      "POST", "/installwificonfig.html",
      "<plist><dict><key>Result</key><integer>1</integer><key>FailedReason</key><integer>0</integer></dict></plist>",
      [&] { rc = MDM_DoInstallProfile(MDM_ConfigParse(profile.c_str()), profile.c_str()); });
  EXPECT_EQ(rc, 1u);
  EXPECT_TRUE(IdentitySubjects().empty());
  EXPECT_EQ(Read(MDM_SECFILE_WIFI_USED), "<missing>");
  Advance(std::chrono::seconds(3));
}

TEST_F(Profile, ASecondInstallWhileOneRunsAnswersBusy) {
  ASSERT_TRUE(FetchReply());
  MDM_ProcAutoCertConfig();
  g_ulIosWificonfigIsDownloaded.store(1);  // the download wait ends at once
  // The gateway holds the first installation's answer while the second comes.
  Wifi(R"("install_delay_ms":3000)");
  std::atomic<uint32_t> first{9};
  std::thread running([&] { first.store(MDM_InstallProfile()); });
  ASSERT_TRUE(orv::test::Eventually([] {
    const Value state = Wifi("");
    for (size_t i = 0; i < state["requests"].count(); ++i) {
      if (state["requests"][i]["path"].asString() == "/installwificonfig.html") return true;
    }
    return false;
  }));
  EXPECT_EQ(MDM_InstallProfile(), 1u);
  EXPECT_EQ(MDM_RepairWifiConfig(), 1u);
  running.join();
  EXPECT_EQ(first.load(), 0u);
  EXPECT_EQ(g_ulWifiInstallState.load(), 0u);  // released after the run
  EXPECT_EQ(Requests("/installwificonfig.html").size(), 1u);
  Wifi(R"("install_delay_ms":0)");
  Advance(std::chrono::seconds(3));
}

TEST_F(Profile, TheWaitForAMissingMdmProfileEndsTheDeploymentAfterItsBound) {
  const MDM_WIFI_HOOKS_S missing{+[]() -> uint32_t { return 1; }, nullptr, nullptr, &g_ulIosWificonfigIsDownloaded,
                                 &g_ulPushCommandNumber};
  MDM_Wifi_SetHooks(&missing);
  ASSERT_TRUE(FetchReply());
  g_stMavlenCTX.ulWifiDeployResult.store(0);
  g_stMavlenCTX.ulIsWifiInitDeployFinish.store(2);
  // The user opened the download and never came back.
  g_TAG_DowmloadMDMConfig.store(1);
  orv::test::UiObserver ui;
  KeepHooks();
  ASSERT_TRUE(MDM_Thread_Start("update", [] { MDM_DoWifiConfigUpdate(1); }));
  ASSERT_TRUE(ui.PumpUntil([] { return !Head().empty(); }));
  EXPECT_EQ(Head(), R"({"msgCode":"InstallMdmConfig","state":1})");
  Advance(std::chrono::seconds(599));
  EXPECT_EQ(g_stMavlenCTX.ulIsWifiInitDeployFinish.load(), 2u);
  Advance(std::chrono::seconds(2));
  ASSERT_TRUE(orv::test::Eventually([] { return g_stMavlenCTX.ulIsWifiInitDeployFinish.load() == 1; }));
  EXPECT_EQ(g_stMavlenCTX.ulWifiDeployResult.load(), 1024u);
  ui.PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(Notices(ui, "deployWifiConfig").empty());

  // Installed in time: the decision follows.
  g_stMavlenCTX.ulWifiDeployResult.store(0);
  g_TAG_DowmloadMDMConfig.store(1);
  ASSERT_TRUE(MDM_Thread_Start("update", [] { MDM_DoWifiConfigUpdate(1); }));
  Advance(std::chrono::seconds(5));
  g_TAG_CheckMDMConfigAgain.store(1);
  Advance(std::chrono::seconds(1));
  ASSERT_TRUE(ui.PumpUntil([&] { return !Notices(ui, "deployWifiConfig").empty(); }));
  EXPECT_EQ(g_TAG_DowmloadMDMConfig.load(), 0u);
}

}  // namespace
