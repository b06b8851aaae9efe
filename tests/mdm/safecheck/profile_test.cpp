// The MDM profile check over its conditions, the check thread, the
// postponed check, and the gateway's device-token question with the device
// id its answer may carry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mdm/common/common.h"
#include "mdm/safecheck/safecheck_world.h"
#include "mdm/violation/violation.h"
#include "mdm/wifi/wifi.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "security/deviceid/device_id.h"
#include "support/log_tail.h"
#include "support/wait.h"
#include "workbench/context/context.h"
#include "workbench/device/device.h"
#include "workbench/shell/shell.h"

namespace {

using namespace std::chrono_literals;

class Profile : public mdmtest::SafeCheckWorld {
 protected:
  // Waits for the violation thread to leave type 10 in `state`.
  static bool Type10Becomes(uint32_t state) {
    return orv::test::Eventually([&] { return State(MDM_VIOLATION_MDM_CFG) == state; }, 10s);
  }
  std::string DeviceIdNow() {
    char device[64] = "";
    Mavlen_Main_CopyDeviceID(device, sizeof device);
    return device;
  }
  std::string AuthIdNow() {
    char auth[64] = "";
    Mavlen_Main_CopyAuthID(auth, sizeof auth);
    return auth;
  }
  static std::string Keychain() {
    char* content = nullptr;
    if (!MdmDeviceIdInfo::VOS_MDM_GetKeychain("keychaindeviceid", &content) || content == nullptr) return {};
    std::string out = content;
    std::free(content);
    return out;
  }
};

// Flag 0, 1, 2 and 3 against the Wi-Fi deployment, the MDM switch, the
// profile, the kind of login, the main configuration and the gateway's
// token: the result, type 10, the Wi-Fi profile files and whether the
// gateway was asked.
TEST_F(Profile, CheckFollowsItsConditionsInOrder) {
  enum Token { kHasToken, kNoToken };
  struct Case {
    const char* name;
    uint32_t flag;
    uint32_t deployFinished;
    uint32_t deployType;  // 1: through the browser
    uint32_t mdmEnable;
    bool installed;
    uint32_t offline;
    bool mainChanged;
    Token token;
    uint32_t result;
    int type10;  // -1 left alone, else the state it ends in
    size_t asked;
  };
  const Case cases[] = {
      {"deployment unfinished", 0, 0, 0, 1, false, 0, false, kHasToken, 0, -1, 0},
      {"deployed by browser", 0, 1, 1, 1, false, 0, false, kHasToken, 0, -1, 0},
      {"flag 3 skips the deployment", 3, 0, 1, 1, true, 0, false, kHasToken, 0, 0, 1},
      {"MDM disabled", 0, 1, 0, 0, false, 0, false, kHasToken, 0, -1, 0},
      {"profile missing", 0, 1, 0, 1, false, 0, false, kHasToken, 1, 1, 0},
      {"check thread's flag", 1, 1, 0, 1, true, 0, false, kHasToken, 0, 0, 0},
      {"offline login", 0, 1, 0, 1, true, 1, false, kHasToken, 0, 0, 0},
      {"flag 2 asks even offline", 2, 1, 0, 1, true, 1, false, kHasToken, 0, 0, 1},
      {"main configuration changed", 0, 1, 0, 1, true, 0, true, kHasToken, 1, 1, 0},
      {"gateway without token", 0, 1, 0, 1, true, 0, false, kNoToken, 1, 1, MDM_DEVICE_TOKEN_TRIES},
      {"gateway holds the token", 0, 1, 0, 1, true, 0, false, kHasToken, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_stMavlenCTX.ulIsWifiInitDeployFinish.store(c.deployFinished);
    g_stMavlenCTX.ulWifiDeployResult.store(c.deployType);
    g_stMavlenPolicyCfgSave.ulMdmEnable = c.mdmEnable;
    g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(c.offline);
    SetProfile(c.installed);
    SetMainCfg("mdm.example.com", "uid-1");
    Orvanta_API_SaveMdmCertUidAndServerUrl();
    if (c.mainChanged) SetMainCfg("mdm2.example.com", "uid-1");
    if (c.token == kHasToken) {
      TokenAnswer(mdmtest::kDeviceId);
    } else {
      TokenAnswer("null");
    }
    ClearHits();
    // The opposite of what the case expects, so that a change shows.
    const uint32_t before = c.type10 == 1 ? 0 : 1;
    MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_MDM_CFG, before);
    ASSERT_EQ(MDM_WriteSecurityFile("/encodeconfig/wifi.mobileconfig", "profile"), 0u);
    ASSERT_EQ(MDM_WriteSecurityFile("/encodeconfig/wifi_used.mobileconfig", "profile"), 0u);
    EXPECT_EQ(OnClock([&] { return MDM_API_CheckMDMCofigWithFlag(c.flag); }), c.result);
    EXPECT_EQ(Hits("ReqDeviceToken"), c.asked);
    if (c.type10 >= 0) {
      EXPECT_TRUE(Type10Becomes(static_cast<uint32_t>(c.type10)));
    }
    // The Wi-Fi profile files go with a failed check (the last profile
    // did not come through the browser).
    for (const char* file : {"/encodeconfig/wifi.mobileconfig", "/encodeconfig/wifi_used.mobileconfig"}) {
      char* text = MDM_ReadSecurityFile(file);
      EXPECT_EQ(text == nullptr, c.result == 1) << file;
      std::free(text);
    }
    if (c.type10 < 0) {
      EXPECT_EQ(State(MDM_VIOLATION_MDM_CFG), before);
    }
  }
}

TEST_F(Profile, CheckThreadClearsOrAsksForTheOfflineInstall) {
  orv::test::ShellRecorder recorder;
  SetProfile(false);
  ASSERT_EQ(MDM_API_CheckMDMConfig_Thread(), 0u);
  ASSERT_TRUE(orv::platform::MainQueue::shared().runUntil(
      [&] { return NoticesWith(recorder, R"("type":"offline")") == 1; }, 20s));
  EXPECT_EQ(NoticesWith(recorder, R"("msgCode":"InstallMdmConfig","id":99,"state":1,"type":"offline")"), 1u);
  MDM_API_SendNextMsgCodeToUI();

  SetProfile(true);
  ASSERT_EQ(MDM_API_CheckMDMConfig_Thread(), 0u);
  ASSERT_TRUE(orv::platform::MainQueue::shared().runUntil(
      [&] { return NoticesWith(recorder, R"({"msgCode":"mdmcfg","state":1})") == 1; }, 20s));
  EXPECT_TRUE(Type10Becomes(0));
  // Only inside the workspace.
  g_eOrvanta_Status.store(2);
  SetProfile(false);
  MDM_Execute_CheckMDMConfigThread();
  EXPECT_EQ(NoticesWith(recorder, R"("type":"offline")"), 1u);
  EXPECT_EQ(NoticesWith(recorder, R"("msgCode":"mdmcfg")"), 1u);
}

// The platform's profile check, held until the test lets it answer.
std::atomic<bool> g_heldCheckEntered{false};
std::atomic<bool> g_heldCheckReleased{false};
std::atomic<uint32_t> g_heldCheckAnswer{1};
uint32_t HeldProfileCheck() {
  g_heldCheckEntered.store(true);
  orv::test::Eventually([] { return g_heldCheckReleased.load(); }, 30s, 1ms);
  return g_heldCheckAnswer.load();
}

// The user logs out while the check thread waits for the platform's answer:
// whatever it answers, the thread deletes no Wi-Fi profile, raises or clears
// no violation and shows no notice after the clean-up.
TEST_F(Profile, ACheckThreadAnsweredAfterACleanUpWritesNothing) {
  struct Case {
    const char* name;
    uint32_t answer;  // 1: the profile is missing
    uint32_t type10;  // the state before, the opposite of what the answer sets
  } cases[] = {{"missing", 1, 0}, {"in place", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orv::test::ShellRecorder recorder;
    g_stMavlenCTX.ulIsWifiInitDeployFinish.store(1);
    g_stMavlenCTX.ulWifiDeployResult.store(0);
    g_stMavlenPolicyCfgSave.ulMdmEnable = 1;
    MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_MDM_CFG, c.type10);
    ASSERT_EQ(MDM_WriteSecurityFile("/encodeconfig/wifi.mobileconfig", "profile"), 0u);
    ASSERT_EQ(MDM_WriteSecurityFile("/encodeconfig/wifi_used.mobileconfig", "profile"), 0u);
    const uint32_t threads = MDM_Thread_Running();
    g_heldCheckEntered.store(false);
    g_heldCheckReleased.store(false);
    g_heldCheckAnswer.store(c.answer);
    const ORVANTA_SHELL_FUNCS_S previous = Orvanta_Shell_Installed();
    ORVANTA_SHELL_FUNCS_S held = previous;
    held.pfnCheckMdmCfg = HeldProfileCheck;
    Orvanta_Shell_Install(&held);
    std::thread check([] { MDM_Execute_CheckMDMConfigThread(); });
    EXPECT_TRUE(orv::test::Eventually([] { return g_heldCheckEntered.load(); })) << "the platform's check";
    CleanWorkSpacecfg();  // the user logs out while the platform answers
    g_heldCheckReleased.store(true);
    check.join();
    Orvanta_Shell_Install(&previous);
    EXPECT_TRUE(orv::test::Eventually([&] { return MDM_Thread_Running() <= threads; }))
        << "the threads the check started to end";
    for (const char* file : {"/encodeconfig/wifi.mobileconfig", "/encodeconfig/wifi_used.mobileconfig"}) {
      char* text = MDM_ReadSecurityFile(file);
      EXPECT_NE(text, nullptr) << file;
      std::free(text);
    }
    EXPECT_EQ(State(MDM_VIOLATION_MDM_CFG), c.type10);
    orv::platform::MainQueue::shared().runUntilIdle();
    EXPECT_EQ(NoticesWith(recorder, "InstallMdmConfig"), 0u);
    EXPECT_EQ(NoticesWith(recorder, "mdmcfg"), 0u);
  }
}

TEST_F(Profile, PostponedCheckIgnoresItsFirstCall) {
  orv::test::ShellRecorder recorder;
  SetProfile(false);
  orv::test::LogTail log;
  EXPECT_EQ(MDM_API_PostponeCheckMDMConfig(), 0u);
  EXPECT_NE(log.take().find("first check is ignored"), std::string::npos);
  EXPECT_EQ(NoticesWith(recorder, "InstallMdmConfig"), 0u);
  EXPECT_EQ(MDM_API_PostponeCheckMDMConfig(), 0u);
  EXPECT_EQ(NoticesWith(recorder, R"("msgCode":"InstallMdmConfig","id":99,"state":1})"), 1u);
}

// The full check of a policy round reaches the postponed check through the
// monitor's hook.
TEST_F(Profile, FullCheckOfTheMonitorRunsThePostponedCheck) {
  orv::test::ShellRecorder recorder;
  SetProfile(false);
  Apply(Plist("<key>IllegalActCheckTime</key><integer>0</integer>"));
  MDM_Monitor_ExeCheckPolicy();
  EXPECT_EQ(NoticesWith(recorder, "InstallMdmConfig"), 0u);
  MDM_Monitor_ExeCheckPolicy();
  EXPECT_EQ(NoticesWith(recorder, "InstallMdmConfig"), 1u);
}

TEST_F(Profile, TokenAbsentTenTimesGivesUpAfterTenSecondsOfTheClock) {
  TokenAnswer("null");
  ClearHits();
  orv::platform::VirtualClock* clock = rt_.runtime().virtualClock();
  const auto start = clock->now();
  EXPECT_EQ(OnClock([] { return MDM_CheckDeviceTokenInGateway(); }), 1u);
  EXPECT_EQ(Hits("ReqDeviceToken"), MDM_DEVICE_TOKEN_TRIES);
  EXPECT_GE(clock->now() - start, 10s);
}

// An earlier check that found the token after three answers without one
// leaves a later check its full ten tries.
TEST_F(Profile, EveryTokenCheckCountsItsOwnTries) {
  Mdm(R"("ioscmd_sequence":{"ReqDeviceToken":[{"plist":{"UDID":"null"}},{"plist":{"UDID":"null"}},)"
      R"({"plist":{"UDID":"null"}},{"plist":{"UDID":"dev-1","Token":"ok"}}]})");
  ClearHits();
  orv::test::LogTail log;
  EXPECT_EQ(OnClock([] { return MDM_CheckDeviceTokenInGateway(); }), 0u);
  EXPECT_EQ(Hits("ReqDeviceToken"), 4u);
  EXPECT_NE(log.take().find("Get device token finally!"), std::string::npos);
  TokenAnswer("null");
  Mdm(R"("ioscmd_sequence":{"ReqDeviceToken":[{"plist":{"UDID":"null"}}]})");
  ClearHits();
  EXPECT_EQ(OnClock([] { return MDM_CheckDeviceTokenInGateway(); }), 1u);
  EXPECT_EQ(Hits("ReqDeviceToken"), MDM_DEVICE_TOKEN_TRIES);
}

// Replies without a UDID: no text at all is taken as "holds it"; a
// kicked-off or refused request carries no UDID, so the device-id step
// answers 1 first.
TEST_F(Profile, TokenRepliesWithoutAUdid) {
  struct Case {
    const char* name;
    const char* reply;
    uint32_t result;
  } cases[] = {
      {"no reply text", R"({"status":200,"body":""})", 0},
      {"kicked off", R"({"kickedoff":"1","body":""})", 1},
      {"refused", R"({"status":500,"body":"no"})", 1},
      {"no UDID key", R"({"plist":{"Token":"x"}})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdm(std::string(R"("ioscmd":{"ReqDeviceToken":)") + c.reply + "}");
    ClearHits();
    EXPECT_EQ(OnClock([] { return MDM_CheckDeviceTokenInGateway(); }), c.result);
    EXPECT_EQ(Hits("ReqDeviceToken"), 1u);
  }
}

// The device-id items live in the process's keychain, which outlives the
// test: they are put back as they were.
class KeptDeviceIdItems {
 public:
  KeptDeviceIdItems() {
    for (const char* item : kItems) kept_.push_back(Read(item));
  }
  ~KeptDeviceIdItems() {
    for (size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].empty()) {
        DeviceInfoSupport::resetKeychainItemIdentifer(kItems[i]);
      } else {
        DeviceInfoSupport::setKeychainIdentifier(kItems[i], kept_[i].c_str());
      }
    }
  }

 private:
  static std::string Read(const char* item) {
    char* content = nullptr;
    if (!DeviceInfoSupport::getKeychainIdentifier(item, &content) || content == nullptr) return {};
    std::string out = content;
    std::free(content);
    return out;
  }
  static constexpr const char* kItems[] = {DEVICEID_ITEM_DEVICE_ID, DEVICEID_ITEM_APP_DEVICE_ID};
  std::vector<std::string> kept_;
};

TEST_F(Profile, ANewUdidIsAdoptedEverywhere) {
  KeptDeviceIdItems kept;
  const std::string auth = AuthIdNow();
  TokenAnswer("dev-2");
  EXPECT_EQ(OnClock([] { return MDM_CheckDeviceTokenInGateway(); }), 0u);
  EXPECT_EQ(DeviceIdNow(), "dev-2");
  EXPECT_NE(AuthIdNow(), auth);
  const auto runtime = Orvanta_SDK_Config_GetRuntimeConfig();
  ASSERT_TRUE(runtime != nullptr);
  EXPECT_EQ(runtime->mainAppDeviceId.value_or(""), "dev-2");
  EXPECT_EQ(Keychain(), "dev-2");
}

TEST_F(Profile, TheCurrentIdsChangeNothing) {
  const std::string auth = AuthIdNow();
  const std::string keychain = Keychain();
  for (const char* udid : {mdmtest::kDeviceId, mdmtest::kUuid, "NULL", ""}) {
    SCOPED_TRACE(udid);
    EXPECT_EQ(MDM_API_ParseUDID(("<plist><dict><key>UDID</key><string>" + std::string(udid) +
                                 "</string></dict></plist>").c_str()),
              0u);
    EXPECT_EQ(DeviceIdNow(), mdmtest::kDeviceId);
    EXPECT_EQ(AuthIdNow(), auth);
    EXPECT_EQ(Keychain(), keychain);
  }
  EXPECT_EQ(MDM_API_ParseUDID("<plist><dict></dict></plist>"), 1u);
  EXPECT_EQ(MDM_API_ParseUDID(nullptr), 1u);
}

}  // namespace
