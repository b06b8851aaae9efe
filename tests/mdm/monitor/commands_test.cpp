// Command sessions against the test gateway: every acknowledgement read by
// plistlib there, the nine execute functions, chaining until "Nothing", the
// command count, and the policy update's life cycle.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/tools/crypto.h"
#include "mdm/app/app.h"
#include "base/tools/string_tools.h"
#include "mdm/monitor/monitor_world.h"
#include "platform/location_manager.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "support/process.h"
#include "support/ui_observer.h"
#include "support/wait.h"
#include "sdk/config/config.h"
#include "sdk/context/ctx_records.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "support/store_env.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"

namespace {

using mdmtest::Value;

class Commands : public mdmtest::MonitorWorld {
 protected:
  // A file in the icon download folder, which a wipe of the workspace's
  // data removes: its path.
  std::string WipeProbe() {
    const std::string folder = home_ + "/OrvantaIconDownload";
    Mavlen_Make_Dir(folder.c_str());
    EXPECT_TRUE(fsmtest::StoreWrite(folder + "/probe", "x"));
    return folder + "/probe";
  }
};

std::string Cmd(const std::string& uuid, const std::string& type, const std::string& command = "") {
  return "{\"CommandUUID\":\"" + uuid + "\",\"RequestType\":\"" + type + "\"" +
         (command.empty() ? "" : ",\"Command\":" + command) + "}";
}

void ExpectAck(const Value& r, const std::string& uuid) {
  ASSERT_TRUE(r.contains("plist")) << r["error"].asString();
  EXPECT_EQ(r["plist"]["CommandUUID"].asString(), uuid);
  EXPECT_EQ(r["plist"]["Status"].asString(), "Acknowledged");
  EXPECT_EQ(r["plist"]["UDID"].asString(), mdmtest::kDeviceId);
}

TEST_F(Commands, EachTypeIsAcknowledgedAndUnknownOrOtherCaseRunsNothing) {
  struct Case {
    const char* type;
    const char* command;
  } cases[] = {
      {"ReportGPS", ""},
      {"OrvantaLock", ""},
      {"WifiConfigFinish", ""},
      {"SecurityInfoFinish", R"({"PasscodePresent":1,"PasscodeCompliant-WithProfiles":1})"},
      {"ResetScreenPasscode", ""},
      {"NoSuchCommand", ""},
      {"wificonfigfinish", ""},  // the lookup is exact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    g_ulIosWificonfigIsDownloaded.store(0);
    Queue(Cmd(std::string("u-") + c.type, c.type, c.command));
    Session();
    const auto results = Results();
    ASSERT_EQ(results.size(), 1u);
    ExpectAck(results[0], std::string("u-") + c.type);
    EXPECT_EQ(g_ulIosWificonfigIsDownloaded.load(), std::string(c.type) == "WifiConfigFinish" ? 1u : 0u);
  }
}

TEST_F(Commands, ThreeCommandsChainInOneSessionUntilNothing) {
  Queue(Cmd("c1", "ResetScreenPasscode") + "," + Cmd("c2", "WifiConfigFinish") + "," + Cmd("c3", "Unknown"));
  Session();
  const auto results = Results();
  ASSERT_EQ(results.size(), 3u);
  ExpectAck(results[0], "c1");
  ExpectAck(results[1], "c2");
  ExpectAck(results[2], "c3");
  EXPECT_EQ(g_ulPushCommandNumber.load(), 0u);
  // Nothing more is fetched without a new count.
  Queue(Cmd("c4", "ResetScreenPasscode"));
  ASSERT_EQ(MDM_Monitor_RunRound(2), 0u);
  EXPECT_TRUE(Results().empty());
}

TEST_F(Commands, AFunctionFailingWithItsOwnTextStillPostsTheDefaultAcknowledgement) {
  auto own = +[](MDM_CMD_S*, char* response, uint32_t capacity) -> uint32_t {
    std::snprintf(response, capacity, "%s", "<not-a-plist>");
    return 1;
  };
  std::snprintf(g_apCmdExecuteFunc[9].acRequestType, 64, "%s", "OwnText");
  g_apCmdExecuteFunc[9].pfnExecute = own;
  Queue(Cmd("o1", "OwnText"));
  Session();
  g_apCmdExecuteFunc[9] = {};
  const auto results = Results();
  ASSERT_EQ(results.size(), 1u);
  ExpectAck(results[0], "o1");
}

TEST_F(Commands, AFailedOrKickedOffFetchRunsNothing) {
  for (const char* reply : {R"({"status":500})", R"({"kickedoff":"1"})"}) {
    SCOPED_TRACE(reply);
    Mdm(std::string(R"("ioscmd":{"GetOrvantaCmd":)") + reply + "}");
    Queue(Cmd("k1", "ResetScreenPasscode"));
    Session();
    EXPECT_EQ(g_ulPushCommandNumber.load(), 0u);
    EXPECT_TRUE(Results().empty());
    Mdm(R"("ioscmd":{"GetOrvantaCmd":{"status":200}})");
  }
}

// The app layer raises the count while the monitor lowers it: every unit is
// one fetch.
TEST_F(Commands, CountRaisedFromAnotherThreadLosesNothing) {
  constexpr uint32_t kRaises = 40;
  gw_->PageRequests(true);
  std::atomic<bool> done{false};
  std::thread raiser([&] {
    for (uint32_t i = 0; i < kRaises; ++i) g_ulPushCommandNumber.fetch_add(1);
    done.store(true);
  });
  uint32_t round = 1;
  while (!done.load() || g_ulPushCommandNumber.load() > 0) {
    ASSERT_EQ(MDM_Monitor_RunRound(round++), 0u);
    ASSERT_LT(round, 10000u);
  }
  raiser.join();
  uint32_t fetches = 0;
  for (auto& r : gw_->PageRequests(true)) {
    if (r.path == "/ioscmd.html" && coretest::Target(r).find("ioscmd=GetOrvantaCmd") != std::string::npos) ++fetches;
  }
  EXPECT_EQ(fetches, kRaises);
}

TEST_F(Commands, ReportGpsWithoutConsentOrWithTheGpsOff) {
  rt_.runtime().locationSimulator().setServicesEnabled(false);
  for (uint32_t consent : {0u, 1u}) {
    SCOPED_TRACE(consent);
    g_stMavlenPolicyCfgSave.ulLocationState = consent;
    Queue(Cmd("g1", "ReportGPS"));
    Session();
    const auto results = Results();
    ASSERT_EQ(results.size(), 1u);
    ExpectAck(results[0], "g1");
    EXPECT_EQ(results[0]["plist"]["Location"].asString(), "0.0,0.0");
    EXPECT_EQ(results[0]["plist"]["GpsSwitch"].asString(), consent == 1 ? "off" : "clientoff");
  }
  g_stMavlenPolicyCfgSave.ulLocationState = 0;
}

TEST_F(Commands, WipeAcknowledgesBeforeTheSessionIsCleared) {
  const std::string probe = WipeProbe();
  Queue(Cmd("w1", "WipeDeviceDatas", R"({"Data":{"$text":"OrvantaData"}})"));
  Session();
  const auto results = Results();
  ASSERT_GE(results.size(), 1u);  // the monitor's own post needs the session the wipe ended
  ExpectAck(results[0], "w1");
  std::string bytes;
  EXPECT_FALSE(fsmtest::StoreRead(probe, &bytes));
}

TEST_F(Commands, WipeOfAllDataAloneWipesNothingAndTellsTheScreens) {
  orv::test::UiObserver ui;
  const std::string probe = WipeProbe();
  Queue(Cmd("w2", "WipeDeviceDatas", R"({"Data":{"$text":"ALLData"}})"));
  Session();
  const auto results = Results();
  ASSERT_FALSE(results.empty());
  ExpectAck(results[0], "w2");
  std::string bytes;
  EXPECT_TRUE(fsmtest::StoreRead(probe, &bytes));
  ASSERT_TRUE(ui.PumpUntil([&] { return !ui.received().empty(); }));
  EXPECT_EQ(ui.received()[0].userInfo["msgCode"].asString(), "WipeDevice");
  EXPECT_EQ(ui.received()[0].userInfo["state"].asString(), "0");
}

// The user logs out while the wipe's acknowledgement is under way: the
// clean-up took their data, so the late answer wipes nothing (another
// user's data may be there by then) and tells the screens nothing.
TEST_F(Commands, AWipeAnsweredAfterACleanUpWipesNothing) {
  orv::test::UiObserver ui;
  const std::string probe = WipeProbe();
  Queue(Cmd("w3", "WipeDeviceDatas", R"({"Data":{"$text":"OrvantaData"}})"));
  g_ulPushCommandNumber.fetch_add(1);
  uint32_t rc = 9;
  AnsweredAfterACleanUp("POST", "/mdm.html", "ok", [&] { rc = MDM_Monitor_RunRound(1); });
  EXPECT_EQ(rc, 0u);
  std::string bytes;
  EXPECT_TRUE(fsmtest::StoreRead(probe, &bytes));
  orv::platform::MainQueue::shared().runUntilIdle();
  for (const auto& r : ui.received()) EXPECT_NE(r.userInfo["msgCode"].asString(), "WipeDevice");
}

TEST_F(Commands, InstallMdmConfigOnceWhileUnderWayAndNotWhenInstalled) {
  Mdm(R"("ioscmd":{"ReqDeviceToken":{"body":"null"}})");
  for (int i = 0; i < 2; ++i) {
    Queue(Cmd("i1", "InstallMDMConfig"));
    Session();
    ExpectAck(Results().at(0), "i1");
    EXPECT_EQ(g_ulMDMConfigInstallState.load(), 1u);
  }
  g_ulMDMConfigInstallState.store(0);
  gw_->PageRequests(true);
  Mdm(R"("ioscmd":{"ReqDeviceToken":{"body":"abcdef"}})");
  Queue(Cmd("i2", "InstallMDMConfig"));
  Session();
  ExpectAck(Results().at(0), "i2");
  EXPECT_EQ(g_ulMDMConfigInstallState.load(), 0u);
}

TEST_F(Commands, SecurityInfoFinishClearsOrRaisesThePasscodeViolation) {
  Apply(Plist("<key>PasswordCheckFailHandle</key><integer>1</integer>"));
  struct Case {
    const char* command;
    uint32_t state;
  } cases[] = {
      {R"({"PasscodePresent":1,"PasscodeCompliant-WithProfiles":2})", 0},
      {R"({"PasscodePresent":0,"PasscodeCompliant-WithProfiles":1})", 1},
      {R"({"Other":1})", 0},  // both missing read as -1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Queue(Cmd("s1", "SecurityInfoFinish", c.command));
    Session();
    ExpectAck(Results().at(0), "s1");
    EXPECT_EQ(State(MDM_VIOLATION_LOCK_PWD), c.state);
  }
}

// The unregistration posts the logout acknowledgement and wipes only when
// the gateway's reply starts with "1".
TEST_F(Commands, ClientUnregistrationNeedsTheGatewaysYes) {
  Mdm(R"("post_replies":["0 refused"])");
  int32_t error = 0;
  EXPECT_EQ(MDM_Execute_ClientUnregisterDevice(&error), 1u);
  auto results = Results();
  ASSERT_EQ(results.size(), 1u);
  ExpectAck(results[0], "ClientLogoutDevice");
  char user[64] = "";
  Mavlen_Main_CopyUserID(user, sizeof user);
  EXPECT_STREQ(user, mdmtest::kUserId);
}

std::string Sha1Base64(const std::string& text) {
  unsigned char digest[20];
  Orvanta_SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  char out[64] = "";
  Tools_String_Base64EncodeTo(digest, sizeof digest, out);
  return out;
}

// The SDK's policy fetch needs its network status.
class PolicyCommands : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    if (HasFatalFailure()) return;
    // The SDK keeps the reply it parsed; the gateway sees its digest.
    UseSdkPolicyFetch();
  }
  void TearDown() override {
    EndSdkPolicyFetch();
    Commands::TearDown();
  }
};

TEST_F(PolicyCommands, PolicyFromTheGatewayIsStoredAndInUseOneRoundLater) {
  const std::string policy = Plist(
      "<key>IllegalActCheckTime</key><integer>12</integer><key>OSVersionHandler</key><integer>0</integer>"
      "<key>Ssid</key><dict><key>Ssid</key><string>corp</string></dict>");
  Mdm("\"mdm_policy\":" + mdmtest::JsonText(policy));
  Queue(Cmd("p1", "GetMDMPolicy"));
  // Round 7 fetches it; its status asks for the hand-over at once, and the
  // counter set by the update makes that round's check the full one.
  Session(7);
  ExpectAck(Results().at(0), "p1");
  std::string stored;
  ASSERT_TRUE(fsmtest::StoreRead(home_ + MDM_POLICY_FILE, &stored));
  EXPECT_EQ(stored, policy);
  char sha1[64];
  MDM_GetPolicySha1(sha1, sizeof sha1);
  EXPECT_EQ(std::string(sha1), Sha1Base64(policy));
  EXPECT_EQ(g_stMDMCtx.ulPolicyStatus.load(), MDM_POLICY_STATUS_NORMAL);
  EXPECT_EQ(g_pstSCMDMPolicyCur.load()->lIllegalActCheckTime, 12);
  EXPECT_EQ(g_ulActCheckCount.load(), 0u);
  EXPECT_EQ(g_stInstallAppList.lSimCheckFlag.load(), 1);

  // The gateway finds the stored policy current: nothing is parsed.
  g_pstSCMDMPolicyCur.load()->lIllegalActCheckTime = 99;
  Queue(Cmd("p2", "GetMDMPolicy"));
  Session(9);
  ExpectAck(Results().at(0), "p2");
  EXPECT_EQ(g_stMDMCtx.ulPolicyStatus.load(), MDM_POLICY_STATUS_NORMAL);
  EXPECT_EQ(g_pstSCMDMPolicyCur.load()->lIllegalActCheckTime, 99);
}

// The user logs out while the gateway holds the policy's answer: the late
// policy is neither taken into use nor stored, and its digest not kept.
TEST_F(PolicyCommands, APolicyAnsweredAfterACleanUpIsNeitherUsedNorStored) {
  char before[64];
  MDM_GetPolicySha1(before, sizeof before);
  auto cmd = std::make_unique<MDM_CMD_S>();
  std::snprintf(cmd->acCommandUUID, sizeof cmd->acCommandUUID, "%s", "p3");
  std::snprintf(cmd->acRequestType, sizeof cmd->acRequestType, "%s", "GetMDMPolicy");
  std::vector<char> response(MDM_MONITOR_REQ_LEN);
  uint32_t rc = 9;
  AnsweredAfterACleanUp("GET", "/ioscmd.html", Plist("<key>IllegalActCheckTime</key><integer>12</integer>"),
                        [&] { rc = MDM_Execute_UpdateMDMPolicy(cmd.get(), response.data(), MDM_MONITOR_REQ_LEN); });
  EXPECT_EQ(rc, 1u);
  std::string stored;
  EXPECT_FALSE(fsmtest::StoreRead(home_ + MDM_POLICY_FILE, &stored)) << stored;
  char after[64];
  MDM_GetPolicySha1(after, sizeof after);
  EXPECT_STREQ(after, before);
  EXPECT_NE(g_stMDMCtx.ulPolicyStatus.load(), MDM_POLICY_STATUS_UPDATE);
  EXPECT_EQ(g_ulActCheckCount.load(), 0u);
}

}  // namespace

namespace {

// The loop on its own thread: one round a second of the platform clock.
class MonitorThread : public mdmtest::MonitorWorld {
 public:
  MonitorThread() { monitorThread_ = true; }

 protected:
  // The result posts of up to five rounds, one second of the clock each,
  // until `count` arrived.
  std::vector<Value> ResultsWithinRounds(size_t count) {
    orv::platform::VirtualClock* clock = rt_.runtime().virtualClock();
    std::vector<Value> results;
    for (int second = 0; second < 5 && results.size() < count; ++second) {
      if (!orv::test::Eventually([&] { return clock->nextDeadline().has_value(); })) {
        ADD_FAILURE() << "the monitor waits on no deadline";
        break;
      }
      clock->advanceBy(std::chrono::seconds(1));
      orv::test::Eventually([&] {
        for (auto& r : Results()) results.push_back(r);
        return results.size() >= count;
      }, std::chrono::milliseconds(500));
    }
    return results;
  }
};

TEST_F(MonitorThread, FetchesOnItsRoundsAndEndsWithTheEngine) {
  ASSERT_TRUE(orv::test::Eventually([] { return MDM_Get_Monitor_Flag() == 1; }));
  Queue(Cmd("t1", "ResetScreenPasscode") + "," + Cmd("t2", "WifiConfigFinish"));
  g_ulPushCommandNumber.fetch_add(1);
  const std::vector<Value> results = ResultsWithinRounds(2);
  ASSERT_EQ(results.size(), 2u);
  ExpectAck(results[0], "t1");
  ExpectAck(results[1], "t2");
  EXPECT_EQ(g_ulIosWificonfigIsDownloaded.load(), 1u);
}

// The lock reaches the screens from the monitor's own thread, where the
// command runs, and the gateway has its acknowledgement.
TEST_F(MonitorThread, LockCommandPostsTheLockOnTheMonitorsThread) {
  ASSERT_TRUE(orv::test::Eventually([] { return MDM_Get_Monitor_Flag() == 1; }));
  std::mutex mu;
  std::vector<std::string> threads;
  auto reg = orv::platform::NotificationCenter::defaultCenter().addObserver(
      "OrvantaWindowLockByGestureOrvantaLock", nullptr, [&](const orv::platform::Notification&) {
        char name[16] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mu);
        threads.emplace_back(name);
      });
  Queue(Cmd("l1", "OrvantaLock"));
  g_ulPushCommandNumber.fetch_add(1);
  const std::vector<Value> results = ResultsWithinRounds(1);
  ASSERT_EQ(results.size(), 1u);
  ExpectAck(results[0], "l1");
  std::lock_guard lock(mu);
  EXPECT_EQ(threads, std::vector<std::string>{"mdm monitor"});
}

}  // namespace
