// The screens' Wi-Fi, location and consent requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "mdm/app/app.h"
#include "mdm/geo/geo.h"
#include "mdm/wifi/wifi_world.h"
#include "mdm/wifireq/wifireq.h"
#include "support/ui_observer.h"
#include "support/wait.h"
#include "workbench/context/config.h"

namespace {

using mdmtest::Value;

// The globals the suite steers and reads: a test sets the device with g_rooted and g_gpsOn, sends
// a request through Call, waits for its threads with Idle, then checks g_fixes, the policy and
// context globals, the gateway's record or the UI messages. They are globals because the shell
// table takes plain function pointers, so its lambdas cannot capture, and atomic because request
// threads may run the hooks while the test thread reads.
std::atomic<uint32_t> g_rooted{0};
std::atomic<uint32_t> g_gpsOn{0};
std::atomic<uint32_t> g_fixes{0};

class Requests : public mdmtest::WifiWorld {
 protected:
  void SetUp() override {
    WifiWorld::SetUp();
    if (HasFatalFailure()) return;
    // These outlive a test, so each one starts from an unrooted device with location off and no
    // fix counted.
    g_rooted.store(0);
    g_gpsOn.store(0);
    g_fixes.store(0);
    Platform();
    // Taken once the world runs and before any request, so that Idle can tell request threads from
    // the engine's own.
    engineThreads_ = MDM_Thread_Running();
  }
  void TearDown() override {
    // The request threads must end first: the base class then takes away the keychain, the cached
    // reply and the login state.
    EXPECT_TRUE(Idle());
    WifiWorld::TearDown();
  }
  // The platform's answers this suite steers, over the app shell's table.
  static void Platform() {
    InstallAppShellHooks();
    // A copy of the table is changed and installed again, so every entry not replaced below keeps
    // the app shell's answer.
    ORVANTA_SHELL_FUNCS_S t = Orvanta_Shell_Installed();
    t.pfnGetRootState = +[](uint32_t* flag) -> uint32_t {
      *flag = g_rooted.load();
      return 0;
    };
    t.pfnGetGpsEnableState = +[](uint32_t* flag) -> uint32_t {
      *flag = g_gpsOn.load();
      // The state is also the return value here, unlike the root hook, which returns 0 whatever
      // the flag says.
      return g_gpsOn.load();
    };
    t.pfnGetGPS = +[]() -> uint32_t {
      // Counts the demand for a fix and delivers no position.
      g_fixes.fetch_add(1);
      return 0;
    };
    Orvanta_Shell_Install(&t);
  }
  // Runs one tag as a screen would. The tag takes a writable buffer, hence the copy of param; the
  // reply is read by its length, not to a terminator, and freed here. No reply and an empty reply
  // both come back as "".
  static std::string Call(uint32_t (*tag)(char*, uint32_t, char**, uint32_t*), const std::string& param,
                          uint32_t* rc) {
    std::string text = param;
    char* reply = nullptr;
    uint32_t length = 0;
    *rc = tag(text.data(), static_cast<uint32_t>(text.size()), &reply, &length);
    std::string out = reply != nullptr ? std::string(reply, length) : "";
    std::free(reply);
    return out;
  }
  // The Wi-Fi progress messages in order of arrival. One without a "state" is the outcome, so a
  // result of "success" is listed as "result:success".
  static std::vector<std::string> States(const orv::test::UiObserver& ui) {
    std::vector<std::string> out;
    for (const auto& r : ui.received()) {
      if (r.userInfo["msgCode"].asString() == "updateWifiConfigState") {
        out.push_back(r.userInfo.contains("state") ? r.userInfo["state"].asString()
                                                  : "result:" + r.userInfo["result"].asString());
      }
    }
    return out;
  }
  // The request threads ended: only the engine's own threads are left.
  bool Idle() const {
    // At most, not exactly, the first count: an engine thread that ended meanwhile must not make
    // the wait fail.
    return orv::test::Eventually([this] { return MDM_Thread_Running() <= engineThreads_; });
  }
  uint32_t engineThreads_ = 0;
};

// One sequence on shared state: g_ulAutoWifiConfig goes to 1 with START, to 0 with noNeeded and
// back to 1 with NONEEDED, so each step shows a change from the one before.
TEST_F(Requests, StartInAnyCaseInstallsAndTheExactWordsDoTheirOwn) {
  ASSERT_TRUE(FetchReply());
  g_ulIosWificonfigIsDownloaded.store(1);  // the download wait ends at once
  orv::test::UiObserver ui;
  Platform();
  uint32_t rc = 9;
  Call(MDM_TAG_ExecuteWifiAction, "action=START", &rc);
  EXPECT_EQ(rc, 0u);
  ASSERT_TRUE(Idle());
  // Idle only tells that the threads ended; the messages still have to be pumped to the observer.
  ASSERT_TRUE(ui.PumpUntil([&] { return States(ui).size() >= 3; }));
  EXPECT_EQ(States(ui), (std::vector<std::string>{"applycert", "install", "result:success"}));
  EXPECT_EQ(g_ulAutoWifiConfig.load(), 1u);
  // The qualification is needed: inside the fixture the bare name Requests means the fixture
  // class, which hides the inherited function. The call also clears the gateway's record.
  const auto installs = WifiWorld::Requests("/installwificonfig.html");
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0]["wifitype"].asString(), "0");

  // "noNeeded": the refusal is kept in memory and in its file.
  Call(MDM_TAG_ExecuteWifiAction, "action=noNeeded", &rc);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(g_ulAutoWifiConfig.load(), 0u);
  // Starts at a value that is never expected, so a read that succeeds without filling it in fails
  // the check below.
  uint32_t saved = 9;
  const std::string path = std::string(Mavlen_get_home_dir()) + "/Orvanta/encodeconfig/autowificonfig";
  ASSERT_EQ(Orvanta_API_AutoWiFiConfigRead(path.c_str(), &saved), 0u);
  EXPECT_EQ(saved, 0u);
  // The exact words are exact: "NONEEDED" is another action.
  Call(MDM_TAG_ExecuteWifiAction, "action=NONEEDED", &rc);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(g_ulAutoWifiConfig.load(), 1u);

  // "release": the deployment ends and the flagged list checks run.
  g_stMavlenCTX.ulIsWifiInitDeployFinish.store(2);
  // The values set before the release all differ from those expected after it: 2 becomes 1, 0
  // becomes 1024 and 1 becomes 0.
  g_stMavlenCTX.ulWifiDeployResult.store(0);
  g_wifiActionCheckBlackAndWhiteList.store(1);
  Call(MDM_TAG_ExecuteWifiAction, "action=release", &rc);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(g_stMavlenCTX.ulIsWifiInitDeployFinish.load(), 1u);
  EXPECT_EQ(g_stMavlenCTX.ulWifiDeployResult.load(), 1024u);
  EXPECT_EQ(g_wifiActionCheckBlackAndWhiteList.load(), 0u);

  // Without an "action" key the tag itself reports the failure.
  Call(MDM_TAG_ExecuteWifiAction, "other=1", &rc);
  EXPECT_EQ(rc, 1u);
  // Neither this fixture nor WifiWorld resets this flag, so the test does it for those that
  // follow.
  g_ulIosWificonfigIsDownloaded.store(0);
}

TEST_F(Requests, AJailbrokenDeviceWithAReplyGetsOnlyTheRootNotice) {
  ASSERT_TRUE(FetchReply());
  g_rooted.store(1);
  // An accepted start would store 1, so finding 2 afterwards shows that the choice was not
  // touched.
  g_ulAutoWifiConfig.store(2);
  orv::test::UiObserver ui;
  Platform();
  uint32_t rc = 9;
  Call(MDM_TAG_ExecuteWifiAction, "action=start", &rc);
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(ui.PumpUntil([&] { return !States(ui).empty(); }));
  // The condition never holds, so this pumps for the full 50 ms and gives an unwanted second state
  // time to arrive before the exact comparison.
  ui.PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(States(ui), (std::vector<std::string>{"root"}));
  EXPECT_EQ(g_ulAutoWifiConfig.load(), 2u);
  EXPECT_TRUE(WifiWorld::Requests("/installwificonfig.html").empty());
  // Without a cached reply the bar does not apply.
  MDM_CertConfig_SetAutoCertRsp(nullptr);
  // g_rooted is still 1, so only the dropped reply can account for this answer.
  EXPECT_EQ(MDM_TAG_WifiForbidByRoot(), 1u);
}

TEST_F(Requests, AManualRepairAsksTheUserWithActionFour) {
  orv::test::UiObserver ui;
  Platform();
  uint32_t rc = 9;
  Call(MDM_TAG_ManualRepairWifi, "", &rc);  // fetches the reply itself
  EXPECT_EQ(rc, 0u);
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(ui.PumpUntil([&] {
    for (const auto& r : ui.received()) {
      if (r.userInfo["msgCode"].asString() == "deployWifiConfig") return true;
    }
    return false;
  }));
  for (const auto& r : ui.received()) {
    // Other messages may be mixed in; the wait above made sure that at least one has this code, so
    // the checks do run.
    if (r.userInfo["msgCode"].asString() != "deployWifiConfig") continue;
    EXPECT_EQ(r.userInfo["action"].asString(), "4");
    EXPECT_EQ(r.userInfo["ssid"][0]["ssid"].asString(), "Corp-WLAN");
  }
}

TEST_F(Requests, LocationRequestsAnswerFromTheServicesAndTheSavedPolicy) {
  uint32_t rc = 9;
  g_ulGPSLocationFlag.store(0);
  // With the services on, the reply is state 1 and one fix is asked for; with them off, state 0
  // and none. Both return 0, as off is an answer and not an error.
  struct Case {
    uint32_t on;
    const char* reply;
    uint32_t fixes;
  } cases[] = {{1, R"({"state":1})", 1}, {0, R"({"state":0})", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    g_gpsOn.store(c.on);
    g_fixes.store(0);
    EXPECT_EQ(Call(MDM_TAG_CheckGps, "", &rc), c.reply);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(g_fixes.load(), c.fixes);
    g_ulGPSLocationFlag.store(0);  // no fix comes in this world
  }

  // The saved texts first; the refresh asks for a new fix.
  {
    // The saved policy is shared with other threads, hence the lock; the block ends it before the
    // tag is called.
    std::lock_guard parse(g_mtMavlenPolicyParse);
    std::snprintf(g_stMavlenPolicyCfgSave.acLatitude, 32, "%s", "31.2304");
    std::snprintf(g_stMavlenPolicyCfgSave.acLongitude, 32, "%s", "121.4737");
  }
  g_gpsOn.store(1);
  g_fixes.store(0);
  g_ulGPSLocationFlag.store(0);
  const Value position = *orv::platform::readJson(Call(MDM_TAG_GetGpsInfo, "", &rc));
  EXPECT_EQ(position["latitude"].asString(), "31.2304");
  EXPECT_EQ(position["longitude"].asString(), "121.4737");
  // The fix is counted only after the request's threads have ended, since the reply does not wait
  // for it.
  ASSERT_TRUE(Idle());
  EXPECT_EQ(g_fixes.load(), 1u);
  g_ulGPSLocationFlag.store(0);

  // Reporting on answers 1, which the screens see as "ret" "0".
  for (uint32_t on : {1u, 0u}) {
    {
      std::lock_guard parse(g_mtMavlenPolicyParse);
      g_stMavlenPolicyCfgSave.ulPostLocationEn = on;
    }
    // The answer travels in the return code alone, so 1 means on here, where other tags use it for
    // failure.
    EXPECT_EQ(Call(MDM_TAG_GetPostLocationEn, "", &rc), "");
    EXPECT_EQ(rc, on);
  }
}

TEST_F(Requests, TheConsentIsKeptAndAMissingValueFails) {
  uint32_t rc = 9;
  // Both flags start opposite to what the consent must leave: 0 becomes 1 and 1 becomes 0.
  Location_state_alreadySet.store(0);
  Location_Message_Sended_WaitingResult.store(1);
  Call(MDM_TAG_SetLocationState, "locationstate=1", &rc);
  EXPECT_EQ(rc, 0u);
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    EXPECT_EQ(g_stMavlenPolicyCfgSave.ulLocationState, 1u);
    EXPECT_EQ(g_stMavlenPolicyCfgSave.ulLocSendMesState, 2u);
  }
  EXPECT_EQ(Location_state_alreadySet.load(), 1u);
  EXPECT_EQ(Location_Message_Sended_WaitingResult.load(), 0u);
  // The second tag writes the same saved field, turning the 1 from above into 0.
  Call(MDM_TAG_SetUserPrivacyInfo, "locationstate=0", &rc);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulLocationState, 0u);
  Call(MDM_TAG_SetUserPrivacyInfo, "other=1", &rc);
  EXPECT_EQ(rc, 1u);
  Call(MDM_TAG_SetLocationState, "", &rc);
  EXPECT_EQ(rc, 1u);
}

// The rows share one state and their order matters: 2 and then 0 are accepted, so the three
// refused rows must still find 0 in memory and in the file. The empty value would look like 0
// either way; its return code 1 shows that it was refused.
TEST_F(Requests, TheAutoConfigurationChoiceTakesOnlyZeroOneAndTwo) {
  const std::string path = std::string(Mavlen_get_home_dir()) + "/Orvanta/encodeconfig/autowificonfig";
  struct Case {
    const char* record;
    uint32_t rc;
    uint32_t value;
  } cases[] = {{"autoConfigEnterpriseWiFi=2", 0, 2}, {"autoConfigEnterpriseWiFi=0", 0, 0},
               {"autoConfigEnterpriseWiFi=3", 1, 0}, {"autoConfigEnterpriseWiFi=", 1, 0}, {"other=1", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(MDM_SaveEnterpriseWiFiAutoConfig(c.record), c.rc);
    EXPECT_EQ(g_ulAutoWifiConfig.load(), c.value);
    uint32_t saved = 9;
    ASSERT_EQ(Orvanta_API_AutoWiFiConfigRead(path.c_str(), &saved), 0u);
    EXPECT_EQ(saved, c.value);
  }
}

}  // namespace
