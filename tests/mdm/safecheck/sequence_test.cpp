// The background safe-check sequence on the monitor's rounds and the
// virtual clock, and the policy and profile requests through the
// dispatcher against the test gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "base/vos/timer/vos_timer.h"

#include "base/vos/socket/activation_local.h"
#include "mdm/app/app.h"
#include "mdm/safecheck/safecheck_world.h"
#include "mdm/violation/violation.h"
#include "mdm/wifi/wifi.h"
#include "platform/json.h"
#include "platform/url_opener.h"
#include "security/fsm/fsm.h"
#include "support/log_tail.h"
#include "support/process.h"
#include "support/store_env.h"
#include "support/wait.h"
#include "workbench/login/login.h"

namespace {

using namespace std::chrono_literals;
using mdmtest::JsonText;

class Sequence : public mdmtest::SafeCheckWorld {
 protected:
  void ServePolicy(const std::string& dict) { Mdm("\"mdm_policy\":" + JsonText(Plist(dict))); }
  static uint32_t SafeState() { return MDM_Ctx_SafeCheckState(); }
  void Advance(std::chrono::seconds s) { rt_.runtime().virtualClock()->advanceBy(s); }
};

TEST_F(Sequence, AMissingProfileAsksForItAndStops) {
  orv::test::ShellRecorder recorder;
  SetProfile(false);
  MDM_SafeCheck_Start(0);
  EXPECT_EQ(SafeState(), 0u);
  ASSERT_EQ(MDM_Monitor_RunRound(1), 0u);
  EXPECT_EQ(SafeState(), 6u);
  EXPECT_EQ(NoticesWith(recorder, R"("msgCode":"InstallMdmConfig","id":99,"state":1})"), 1u);
}

// Installed profile: the import waits for the workspace, fetches and
// applies the policy, then the first full check is scheduled two minutes
// ahead, the OS and telephone steps run, and the last state ends at its
// deadline.
TEST_F(Sequence, WalksItsStatesOnTheMonitorRounds) {
  SetProfile(true);
  TokenAnswer(mdmtest::kDeviceId);
  ServePolicy("<key>IllegalActCheckTime</key><integer>10</integer><key>OSVersionHandler</key><integer>2</integer>"
              "<key>IOSVersionType</key><string>99.0</string>");
  {
    std::lock_guard lock(g_mtMavlenCTX);
    std::memset(g_stMavlenCTX.acPushToken, 'T', 32);
  }
  g_ulFastLoginState.store(1);
  g_eOrvanta_Status.store(2);  // still on the login pages
  MDM_SafeCheck_Start(0);
  ASSERT_EQ(MDM_Monitor_RunRound(1), 0u);
  EXPECT_EQ(SafeState(), 1u);
  // Waiting pushes the deadline: far beyond 300 s it still waits.
  for (uint32_t round = 2; round < 5; ++round) {
    Advance(200s);
    ASSERT_EQ(MDM_Monitor_RunRound(round), 0u);
    EXPECT_EQ(SafeState(), 1u);
  }
  EXPECT_EQ(Hits("ReqIOSAccessPolicy"), 0u);
  {
    orv::test::ShellRecorder recorder;
    EXPECT_EQ(Send(recorder, "mdm_currentOrvantaState", Param("OrvantaState", "3")).ret, "1");
  }
  ClearHits();
  ASSERT_EQ(MDM_Monitor_RunRound(5), 0u);
  EXPECT_EQ(SafeState(), 2u);
  EXPECT_EQ(Hits("ReqIOSAccessPolicy"), 1u);
  EXPECT_EQ(Hits("TriggerInstallProfile"), 1u);
  EXPECT_EQ(Mdm("")["tokens"].count(), 1u);
  EXPECT_EQ(g_ulFastLoginState.load(), 0u);
  EXPECT_EQ(g_pstSCMDMPolicyCur.load()->lIllegalActCheckTime, 10);

  ASSERT_EQ(MDM_Monitor_RunRound(7), 0u);
  EXPECT_EQ(SafeState(), 3u);
  EXPECT_EQ(g_ulActCheckCount.load(), (10u * 60 - 120) / 3);
  EXPECT_EQ(g_ulIsActCheckStart.load(), 1u);

  ASSERT_EQ(MDM_Monitor_RunRound(8), 0u);
  EXPECT_EQ(SafeState(), 4u);
  EXPECT_EQ(State(MDM_VIOLATION_OS_VER), 1u);

  g_stInstallAppList.lSimCheckFlag.store(-1);
  ASSERT_EQ(MDM_Monitor_RunRound(10), 0u);
  EXPECT_EQ(SafeState(), 5u);
  EXPECT_EQ(Hits("ReqTelephoneNumber"), 1u);
  EXPECT_EQ(g_stInstallAppList.lSimCheckFlag.load(), 1);

  ASSERT_EQ(MDM_Monitor_RunRound(11), 0u);
  EXPECT_EQ(SafeState(), 5u);
  Advance(301s);
  ASSERT_EQ(MDM_Monitor_RunRound(13), 0u);
  EXPECT_EQ(SafeState(), 6u);
}

TEST_F(Sequence, ShortCheckPeriodLeavesTheCountersAndAFailedTelephoneRequestIsSentTwice) {
  Apply(Plist("<key>IllegalActCheckTime</key><integer>2</integer>"));
  g_ulActCheckCount.store(7);
  g_ulIsActCheckStart.store(0);
  MDM_Ctx_SafeCheckSwitch(2, MDM_Execute_TriggerPolicyCheck);
  ASSERT_EQ(MDM_Monitor_RunRound(1), 0u);
  EXPECT_EQ(SafeState(), 3u);
  EXPECT_EQ(g_ulIsActCheckStart.load(), 0u);

  Mdm(R"("ioscmd":{"ReqTelephoneNumber":{"status":500,"body":"no"}})");
  ClearHits();
  g_stInstallAppList.lSimCheckFlag.store(-1);
  MDM_Ctx_SafeCheckSwitch(4, MDM_Execute_ReqTelephonenumber);
  ASSERT_EQ(MDM_Monitor_RunRound(2), 0u);
  EXPECT_EQ(SafeState(), 5u);
  EXPECT_EQ(Hits("ReqTelephoneNumber"), 2u);
  EXPECT_EQ(g_stInstallAppList.lSimCheckFlag.load(), -1);

  // The last state ends when the user leaves the workspace.
  ASSERT_EQ(MDM_Monitor_RunRound(4), 0u);
  EXPECT_EQ(SafeState(), 5u);
  g_eOrvanta_Status.store(1);
  ASSERT_EQ(MDM_Monitor_RunRound(5), 0u);
  EXPECT_EQ(SafeState(), 6u);
}

// ---- Requests ----

TEST_F(Sequence, EnableAnswersOnlyAfterTheMonitorTookThePolicyOver) {
  ServePolicy("<key>IllegalActCheckTime</key><integer>12</integer>");
  orv::test::ShellRecorder recorder;
  for (const char* request : {"mdm_enable", "mdm_enable_ios"}) {
    SCOPED_TRACE(request);
    static int seq = 100;
    const std::string id = std::string(request) + std::to_string(++seq);
    ASSERT_EQ(WUIKM_API_CWebserverSendRequest((std::string("mdm/") + request).c_str(), id.c_str(), "", seq), 0u);
    // The policy waits for the hand-over; no answer meanwhile.
    ASSERT_TRUE(orv::test::Eventually(
        [] { return g_stMDMCtx.ulPolicyStatus.load() == MDM_POLICY_STATUS_UPDATE; }, 20s));
    recorder.Pump();
    EXPECT_TRUE(recorder.Replies().empty() || recorder.Replies().back().requestId != id);
    ASSERT_EQ(MDM_Monitor_RunRound(1), 0u);
    ASSERT_TRUE(WhileClockMoves([&] { return !recorder.Replies().empty() && recorder.Replies().back().requestId == id; }));
    EXPECT_EQ(recorder.Replies().back().ret, "1");
    EXPECT_EQ(g_pstSCMDMPolicyCur.load()->lIllegalActCheckTime, 12);
    // A second fetch of the same policy is its unchanged mark: the stored
    // file is applied again.
  }
}

TEST_F(Sequence, EnableWithAStoppedMonitorReturnsAfterThirtySeconds) {
  ServePolicy("<key>IllegalActCheckTime</key><integer>12</integer>");
  orv::test::ShellRecorder recorder;
  orv::platform::VirtualClock* clock = rt_.runtime().virtualClock();
  const auto start = clock->now();
  orv::test::LogTail log;
  EXPECT_EQ(Send(recorder, "mdm_enable").ret, "1");
  EXPECT_GE(clock->now() - start, 30s);
  EXPECT_NE(log.take().find("the monitor did not take the policy over"), std::string::npos);
}

TEST_F(Sequence, EnableOfflineUsesTheStoredPolicyOrFails) {
  g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(1);
  orv::test::ShellRecorder recorder;
  ClearHits();
  EXPECT_EQ(Send(recorder, "mdm_enable").ret, "0");
  const std::string stored = Plist("<key>IllegalActCheckTime</key><integer>33</integer>");
  std::filesystem::create_directories(home_ + "/cfg");
  ASSERT_TRUE(fsmtest::StoreWrite(home_ + MDM_POLICY_FILE, stored));
  const auto sent = WUIKM_API_CWebserverSendRequest("mdm/mdm_enable", "offline-2", "", 900);
  ASSERT_EQ(sent, 0u);
  ASSERT_TRUE(orv::test::Eventually(
      [] { return g_stMDMCtx.ulPolicyStatus.load() == MDM_POLICY_STATUS_UPDATE; }, 20s));
  ASSERT_EQ(MDM_Monitor_RunRound(1), 0u);
  ASSERT_TRUE(WhileClockMoves([&] { return recorder.Replies().size() == 2; }));
  EXPECT_EQ(recorder.Replies().back().ret, "1");
  EXPECT_EQ(g_pstSCMDMPolicyCur.load()->lIllegalActCheckTime, 33);
  EXPECT_EQ(Hits("ReqIOSAccessPolicy"), 0u);
}

TEST_F(Sequence, ProfileCheckRequestsAnswerTheStateAndStartTheImport) {
  orv::test::ShellRecorder recorder;
  SetProfile(false);
  auto missing = Send(recorder, "mdm_checkMdmConfig");
  EXPECT_EQ(missing.ret, "1");
  EXPECT_EQ(missing.text, R"({"state":1})");
  EXPECT_EQ(SafeState(), 6u);

  SetProfile(true);
  TokenAnswer(mdmtest::kDeviceId);
  g_stMavlenPolicyCfgSave.ulSafeCheckMode = 1;
  auto installed = Send(recorder, "mdm_checkMdmConfig");
  EXPECT_EQ(installed.text, R"({"state":0})");
  EXPECT_EQ(SafeState(), 1u);

  SetProfile(false);
  EXPECT_EQ(Send(recorder, "mdm_checkMdmConfigOffline").text, R"({"state":1})");
  SetProfile(true);
  EXPECT_EQ(Send(recorder, "mdm_checkMdmConfigOffline").text, R"({"state":0})");
}

// The re-check: the same answers; only an installed profile tells the
// Wi-Fi provisioning its result.
TEST_F(Sequence, CheckAgainAnswersTheStateAndNotesThatItRan) {
  orv::test::ShellRecorder recorder;
  SetProfile(false);
  // The Wi-Fi result notice finishes the deployment: its words show it.
  g_stMavlenCTX.ulIsWifiInitDeployFinish.store(0);
  g_stMavlenCTX.ulWifiDeployResult.store(1);
  EXPECT_EQ(Send(recorder, "mdm_checkagainMDMConfig").text, R"({"state":1})");
  EXPECT_EQ(g_TAG_CheckMDMConfigAgain.load(), 1u);
  EXPECT_EQ(g_stMavlenCTX.ulIsWifiInitDeployFinish.load(), 0u);
  EXPECT_EQ(g_stMavlenCTX.ulWifiDeployResult.load(), 1u);
  SetProfile(true);
  TokenAnswer(mdmtest::kDeviceId);
  EXPECT_EQ(Send(recorder, "mdm_checkagainMDMConfig").text, R"({"state":0})");
  EXPECT_EQ(g_stMavlenCTX.ulIsWifiInitDeployFinish.load(), 1u);
  EXPECT_EQ(g_stMavlenCTX.ulWifiDeployResult.load(), 1024u);
}

TEST_F(Sequence, DownloadAddressCarriesTheWifiUuidAndTheReturnScheme) {
  orv::test::ShellRecorder recorder;
  EXPECT_EQ(Send(recorder, "mdm_getMdmConfigbysafari").ret, "1");
  const auto opened = rt_.runtime().urlOpener().openedURLs();
  ASSERT_EQ(opened.size(), 1u);
  const std::string prefix = "https://127.0.0.1:" + std::to_string(gw_->port()) +
                             "/configuration/config/config.html?UUID=" + std::string(mdmtest::kDeviceId) +
                             "&apath=";
  EXPECT_EQ(opened[0].rfind(prefix, 0), 0u) << opened[0];
  EXPECT_EQ(opened[0].substr(opened[0].size() - 2), ":&");
  EXPECT_EQ(g_TAG_DowmloadMDMConfig.load(), 1u);
}

TEST_F(Sequence, WorkspaceStateIsStoredThenCheckedAndStartsTheSequenceOnlyOnline) {
  orv::test::ShellRecorder recorder;
  const auto four = Send(recorder, "mdm_currentOrvantaState", Param("OrvantaState", "4"));
  EXPECT_EQ(four.ret, "0");
  EXPECT_EQ(g_eOrvanta_Status.load(), 4u);
  EXPECT_EQ(Send(recorder, "mdm_currentOrvantaState").ret, "0");

  g_stMavlenPolicyCfgSave.ulSafeCheckMode = 1;
  g_ulActCheckCount.store(9);
  g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(1);
  EXPECT_EQ(Send(recorder, "mdm_currentOrvantaState", Param("OrvantaState", "3")).ret, "1");
  EXPECT_EQ(g_ulActCheckCount.load(), 0u);
  EXPECT_EQ(SafeState(), 6u);
  g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(0);
  EXPECT_EQ(Send(recorder, "mdm_currentOrvantaState", Param("OrvantaState", "3")).ret, "1");
  EXPECT_EQ(SafeState(), 0u);
}

}  // namespace

namespace {

TEST_F(Sequence, SmallRequestsOfTheDeviceManagementScreen) {
  orv::test::ShellRecorder recorder;
  ClearHits();
  EXPECT_EQ(Send(recorder, "mdm_noticeKvyDownload").ret, "1");
  EXPECT_EQ(Hits("TriggerInstallProfile"), 1u);

  // The background check starts the sequence only with MDM enabled.
  g_stMavlenPolicyCfgSave.ulMdmEnable = 0;
  EXPECT_EQ(Send(recorder, "mdm_backgroundsafecheck").ret, "1");
  EXPECT_EQ(SafeState(), 6u);
  g_stMavlenPolicyCfgSave.ulMdmEnable = 1;
  EXPECT_EQ(Send(recorder, "mdm_backgroundsafecheck").ret, "1");
  EXPECT_EQ(SafeState(), 0u);

  // The navigation wait answers only once no icon download holds the lock.
  std::unique_lock icons(Mavlen_API_GetPolicyConfig()->stIconMutex);
  orv::test::LogTail log;
  ASSERT_EQ(WUIKM_API_CWebserverSendRequest("mdm/mdm_waitNavigationInfo", "nav-1", "", 77), 0u);
  std::string lines;
  ASSERT_TRUE(orv::test::Eventually([&] {
    lines += log.take();
    return lines.find("Before waiting the download of navigation icon.") != std::string::npos;
  }));
  recorder.Pump();
  for (const auto& e : recorder.Replies()) EXPECT_NE(e.requestId, "nav-1");
  icons.unlock();
  ASSERT_TRUE(WhileClockMoves([&] {
    for (const auto& e : recorder.Replies()) {
      if (e.requestId == "nav-1") return e.ret == "1";
    }
    return false;
  }));
}

// A policy the gateway answers after a clean-up (logout, another user) is
// the previous user's: the import and the enable request neither use nor
// store it.
TEST_F(Sequence, APolicyAnsweredAfterACleanUpIsNeitherUsedNorStored) {
  const std::string late = Plist("<key>IllegalActCheckTime</key><integer>12</integer>");
  struct Case {
    const char* name;
    bool import;  // else the enable request's fetch
  };
  for (const Case c : {Case{"import", true}, Case{"enable", false}}) {
    SCOPED_TRACE(c.name);
    const int32_t before = g_pstSCMDMPolicyCur.load()->lIllegalActCheckTime;
    ClearHits();
    uint32_t rc = 9;
    if (c.import) {
      g_eOrvanta_Status.store(ORVANTA_STATUS_IN_WORKSPACE);
      MDM_SafeCheck_Start(1);
      ASSERT_EQ(SafeState(), 1u);
      AnsweredAfterACleanUp("GET", "/ioscmd.html", late, [&] { rc = MDM_Monitor_RunRound(1); });
      EXPECT_EQ(SafeState(), 6u);  // stopped, not on to the policy check
    } else {
      AnsweredAfterACleanUp("GET", "/ioscmd.html", late, [&] { rc = TAG_MDMPolicyGet(); });
      EXPECT_EQ(rc, 1u);
    }
    std::string stored;
    EXPECT_FALSE(fsmtest::StoreRead(home_ + MDM_POLICY_FILE, &stored)) << stored;
    EXPECT_EQ(g_pstSCMDMPolicyCur.load()->lIllegalActCheckTime, before);
    EXPECT_NE(g_stMDMCtx.ulPolicyStatus.load(), MDM_POLICY_STATUS_UPDATE);
    EXPECT_EQ(Hits("TriggerInstallProfile"), 0u);
  }
}

}  // namespace

namespace {

using orv::platform::Value;

class Download : public Sequence {
 protected:
  // The Wi-Fi pages' requests of one path since the last call.
  static std::vector<Value> WifiRequests(const std::string& path) {
    const auto state = orv::platform::readJson(gw_->Command(R"({"cmd":"wifi","clear":true})"));
    std::vector<Value> out;
    if (!state) return out;
    for (size_t i = 0; i < (*state)["requests"].count(); ++i) {
      if ((*state)["requests"][i]["path"].asString() == path) out.push_back((*state)["requests"][i]);
    }
    return out;
  }
  std::string DownloadPrefix() const {
    return "https://127.0.0.1:" + std::to_string(gw_->port()) +
           "/configuration/config/config.html?UUID=" + std::string(mdmtest::kDeviceId) + "&apath=";
  }
};

// "mdm_getMdmConfig": a Wi-Fi profile that came through the browser is
// handed to the gateway's install page (type 1) before the download opens;
// a profile of the MDM channel, or none, only opens the download.
TEST_F(Download, GetConfigHandsTheBrowserProfileOverThenOpensTheDownload) {
  const std::string profile =
      "<plist><dict><key>SSID_STR</key><string>Corp &amp; Guests</string></dict></plist>";
  struct Case {
    const char* name;
    const char* dn;
    bool profileInUse;
    bool handedOver;
  } cases[] = {
      {"browser install", "CN=alice,OU=wifi2safari", true, true},
      {"MDM channel", "CN=alice,O=Corp", true, false},
      {"browser install without a profile", "CN=alice,OU=wifi2safari", false, false},
  };
  orv::test::ShellRecorder recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(MDM_SaveCertDN(c.dn), 0u);
    // The request reads the profile in use under the home folder.
    const std::string inUse = home_ + MDM_SECFILE_WIFI_USED;
    if (c.profileInUse) {
      std::filesystem::create_directories(home_ + "/encodeconfig");
      ASSERT_TRUE(fsmtest::StoreWrite(inUse, profile));
    } else {
      kvy_remove(inUse.c_str());
    }
    WifiRequests("");
    const size_t openedBefore = rt_.runtime().urlOpener().openedURLs().size();
    g_TAG_DowmloadMDMConfig.store(0);
    EXPECT_EQ(Send(recorder, "mdm_getMdmConfig").ret, "1");
    const auto installs = WifiRequests("/installwificonfig.html");
    if (c.handedOver) {
      ASSERT_EQ(installs.size(), 1u);
      EXPECT_EQ(installs[0]["wifitype"].asString(), "1");
      EXPECT_EQ(installs[0]["profile"].asString(), profile);
    } else {
      EXPECT_TRUE(installs.empty());
    }
    const auto opened = rt_.runtime().urlOpener().openedURLs();
    ASSERT_EQ(opened.size(), openedBefore + 1);
    EXPECT_EQ(opened.back().rfind(DownloadPrefix(), 0), 0u) << opened.back();
    EXPECT_EQ(g_TAG_DowmloadMDMConfig.load(), 1u);
  }
}

// The re-check timer on the tunnel library's socket task, whose clock task
// follows the virtual clock: two minutes after an installed answer the
// postponed check runs and asks for the profile now missing; a second
// request replaces the first timer.
class CheckAgainTimer : public Sequence {
 protected:
  void SetUp() override {
    Sequence::SetUp();
    if (HasFatalFailure()) return;
    VOS_SocketKeepActivationLocal();
    VOS_SetDocumentsDir(docs_.path().c_str());
    g_ulWYXRootPauseMs = 0;
    ASSERT_EQ(VOS_TelvoInit(), 0);
    treeUp_ = true;
  }
  void TearDown() override {
    // The timer goes with the request module; the tree after it.
    safecheckDeleteTimer();
    if (treeUp_) {
      EXPECT_EQ(VOS_TelvoExit(), 0);
    }
    g_ulWYXRootPauseMs = 310;
    VOS_SetDocumentsDir(nullptr);
    VOS_SocketSetSeams(nullptr);
    Sequence::TearDown();
  }
  static void safecheckDeleteTimer() {
    if (const uint32_t id = g_ulMdmConfigCheckAgainTimerID.exchange(0); id != 0) VOS_Timer_Delete(id);
    g_bIsFirstCreationofMDMConfigCheckAgainTimer.store(1);
  }
  // An installed answer to the re-check, which arms the timer; then the
  // profile goes missing.
  void CheckAgainThenLoseTheProfile(orv::test::ShellRecorder& recorder) {
    SetProfile(true);
    EXPECT_EQ(Send(recorder, "mdm_checkagainMDMConfig").text, R"({"state":0})");
    SetProfile(false);
  }
  static size_t Asked(orv::test::ShellRecorder& recorder) {
    orv::platform::MainQueue::shared().runUntilIdle();
    return NoticesWith(recorder, R"("msgCode":"InstallMdmConfig","id":99,"state":1})");
  }
  // A notice that must not come is given a moment to come all the same.
  static bool ShowsSoon(const std::function<bool()>& pred) {
    return orv::test::Eventually(
        [&] {
          orv::platform::MainQueue::shared().runUntilIdle();
          return pred();
        },
        std::chrono::milliseconds(500));
  }
  static bool Shows(const std::function<bool()>& pred) {
    return orv::test::Eventually([&] {
      orv::platform::MainQueue::shared().runUntilIdle();
      return pred();
    });
  }

  orv::test::TempDir docs_;
  bool treeUp_ = false;
};

TEST_F(CheckAgainTimer, FiresAfterTwoMinutesAndASecondRequestReplacesTheFirst) {
  orv::test::ShellRecorder recorder;
  TokenAnswer(mdmtest::kDeviceId);
  // The first postponed check after start-up is the ignored one.
  ASSERT_EQ(MDM_API_PostponeCheckMDMConfig(), 0u);

  CheckAgainThenLoseTheProfile(recorder);
  EXPECT_NE(g_ulMdmConfigCheckAgainTimerID.load(), 0u);
  Advance(119s);
  EXPECT_FALSE(ShowsSoon([&] { return Asked(recorder) != 0; }));
  Advance(2s);
  EXPECT_TRUE(Shows([&] { return Asked(recorder) == 1; }));
  MDM_API_SendNextMsgCodeToUI();

  // A second request two thirds of the way replaces the timer: nothing at
  // the first one's moment, the notice at the second one's.
  CheckAgainThenLoseTheProfile(recorder);
  Advance(60s);
  CheckAgainThenLoseTheProfile(recorder);
  Advance(61s);
  EXPECT_FALSE(ShowsSoon([&] { return Asked(recorder) != 1; }));
  Advance(60s);
  EXPECT_TRUE(Shows([&] { return Asked(recorder) == 2; }));
}

}  // namespace
