// The policy round's schedule on the virtual clock with the test round
// entry: no policy, the full check, the SIM check's rounds and failures, its
// decisions against the gateway's telephone page, the OS violation once per
// run, and the SSID check with its throttle.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "mdm/app/app.h"
#include "mdm/installed/installed.h"
#include "mdm/monitor/monitor_world.h"
#include "support/store_env.h"
#include "support/ui_observer.h"
#include "support/wait.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/shell/shell.h"

namespace {

uint32_t g_notIPhone = 0;
uint32_t g_jailbroken = 0;

class Schedule : public mdmtest::MonitorWorld {
 protected:
  void SetUp() override {
    MonitorWorld::SetUp();
    if (HasFatalFailure()) return;
    // The test device's model names no phone: the family is scripted here.
    g_notIPhone = 0;
    ORVANTA_SHELL_FUNCS_S table = Orvanta_Shell_Installed();
    table.pfnFamilyTypeIsIPhone = [] { return g_notIPhone; };
    g_jailbroken = 0;
    table.pfnGetRootState = [](uint32_t* flag) -> uint32_t {
      *flag = g_jailbroken;
      return 0;
    };
    Orvanta_Shell_Install(&table);
  }
  static uint32_t TelephoneAsks() {
    uint32_t n = 0;
    for (auto& r : gw_->PageRequests(true)) {
      if (r.path == "/ioscmd.html" && coretest::Target(r).find("ioscmd=GetTelephoneNumber") != std::string::npos) ++n;
    }
    return n;
  }
  static void TelephoneReply(const std::string& json) {
    Mdm(R"("ioscmd":{"GetTelephoneNumber":{"body":")" +
        std::string("<plist><dict><key>RequestType</key><string>gettelephonenum</string></dict></plist>") + "\"}}");
    std::string escaped;
    for (char c : json) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    Mdm(R"("telephone":{"body":")" + escaped + "\"}");
  }
  std::string MdmConfig() const {
    std::string bytes;
    return fsmtest::StoreRead(home_ + MDM_CONFIG_FILE, &bytes) ? bytes : "<missing>";
  }
};

TEST_F(Schedule, WithoutAPolicyNoPolicyRoundRunsWhileCommandsStill) {
  Queue(R"({"CommandUUID":"n1","RequestType":"ResetScreenPasscode"})");
  for (uint32_t round = 1; round <= 6; ++round) {
    if (round == 3) g_ulPushCommandNumber.fetch_add(1);
    ASSERT_EQ(MDM_Monitor_RunRound(round), 0u);
  }
  EXPECT_EQ(Results().size(), 1u);
  EXPECT_EQ(g_stMDMCtx.ulPolicyStatus.load(), MDM_POLICY_STATUS_NONE);
  EXPECT_EQ(g_stInstallAppList.lSimCheckFlag.load(), -1);  // a full check would arm it
}

TEST_F(Schedule, FullCheckTwoHundredRoundsAfterTheWhiteCheckWithTenMinutes) {
  Apply(Plist("<key>IllegalActCheckTime</key><integer>10</integer>"));
  g_ulIsActCheckStart.store(1);  // the white check of the previous full check ran
  for (uint32_t i = 0; i < 200; ++i) {
    MDM_Monitor_ExeCheckPolicy();
    ASSERT_EQ(g_stInstallAppList.lSimCheckFlag.load(), -1) << i;
  }
  EXPECT_EQ(g_ulActCheckCount.load(), 200u);
  MDM_Monitor_ExeCheckPolicy();
  EXPECT_EQ(g_stInstallAppList.lSimCheckFlag.load(), 1);
  EXPECT_EQ(g_stInstallAppList.lRootCheckFlag.load(), 1);
  EXPECT_EQ(g_ulActCheckCount.load(), 0u);
  EXPECT_EQ(g_ulIsActCheckStart.load(), 0u);
  // No counting until the next white check.
  MDM_Monitor_ExeCheckPolicy();
  EXPECT_EQ(g_ulActCheckCount.load(), 0u);
}

TEST_F(Schedule, SimCheckOnEveryFifthArmedRoundAndDisarmedAfterTwentyFailures) {
  Apply(Plist("<key>IllegalActCheckTime</key><integer>10</integer><key>ChangeSIMHandle</key><integer>1</integer>"));
  g_ulActCheckCount.store(0);
  g_stInstallAppList.lSimCheckFlag.store(1);
  gw_->PageRequests(true);
  for (uint32_t i = 0; i < 11; ++i) MDM_Monitor_ExeCheckPolicy();
  EXPECT_EQ(TelephoneAsks(), 3u);  // rounds 1, 6 and 11 of the armed run
  EXPECT_EQ(MDM_Monitor_SimFailures(), 3u);
  for (int i = 0; i < 200 && MDM_Monitor_SimFailures() < 20; ++i) {
    MDM_Monitor_ExeCheckPolicy();
    ASSERT_EQ(g_stInstallAppList.lSimCheckFlag.load(), 1);
  }
  ASSERT_EQ(MDM_Monitor_SimFailures(), 20u);
  for (int i = 0; i < 5 && MDM_Monitor_SimFailures() == 20; ++i) MDM_Monitor_ExeCheckPolicy();
  EXPECT_EQ(MDM_Monitor_SimFailures(), 21u);
  EXPECT_EQ(g_stInstallAppList.lSimCheckFlag.load(), 0);
}

TEST_F(Schedule, NoSimCheckOnAPad) {
  Apply(Plist("<key>ChangeSIMHandle</key><integer>1</integer>"));
  g_notIPhone = 1;
  g_stInstallAppList.lSimCheckFlag.store(1);
  gw_->PageRequests(true);
  for (int i = 0; i < 11; ++i) MDM_Monitor_ExeCheckPolicy();
  EXPECT_EQ(TelephoneAsks(), 0u);
  EXPECT_EQ(State(MDM_VIOLATION_SIM_CHANGE), 7u);
  EXPECT_EQ(g_stInstallAppList.lSimCheckFlag.load(), 1);
}

TEST_F(Schedule, SimDecisionsAgainstTheFirstIccidSeen) {
  Apply(Plist("<key>ChangeSIMHandle</key><integer>1</integer>"));
  struct Case {
    const char* reply;
    uint32_t state;  // 7: no decision
    const char* config;
    const char* report;  // the log type the gateway is sent, or none
  } cases[] = {
      // No ICCID and no reference yet: nothing kept, nothing decided.
      {R"({"telephoneNumber":"111"})", 7, "<missing>", nullptr},
      {R"({"telephoneNumber":"111","ICCID":"AAA"})", 0, "PhoneNumber=111&nxspICCID=AAA", nullptr},
      {R"({"telephoneNumber":"222","ICCID":"BBB"})", 1, "PhoneNumber=111&nxspICCID=AAA", "SIM"},
      // A reply without ICCID is a failed check, not another SIM card.
      {R"({"telephoneNumber":"222"})", 1, "PhoneNumber=111&nxspICCID=AAA", nullptr},
      {R"({"telephoneNumber":"111","ICCID":"AAA"})", 0, "PhoneNumber=111&nxspICCID=AAA", "restore_SIM"},
  };
  uint32_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    TelephoneReply(c.reply);
    gw_->PageRequests(true);
    g_stInstallAppList.lSimCheckFlag.store(1);
    MDM_Monitor_IOS_ExcuteSIMCheck();
    const std::vector<mdmtest::Report> reports = Reports();
    if (c.report == nullptr) {
      EXPECT_TRUE(reports.empty()) << reports[0].logType;
    } else {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].logType, c.report);
      EXPECT_EQ(reports[0].ruleType, std::string(c.report) == "SIM" ? "1" : "0");
      EXPECT_EQ(reports[0].logInfo, std::string(c.report) == "SIM"
                                        ? "The SIM card is invalid.$nxsp;该设备的SIM卡不合法。"
                                        : "The SIM card is valid.$nxsp;该设备的SIM卡合法。");
      EXPECT_EQ(reports[0].deviceId, mdmtest::kDeviceId);
    }
    const bool decided = std::string(c.reply).find("ICCID") != std::string::npos;
    if (!decided) ++failures;
    EXPECT_EQ(MDM_Monitor_SimFailures(), failures);
    EXPECT_EQ(g_stInstallAppList.lSimCheckFlag.load(), decided ? 0 : 1);
    if (c.state != 7) EXPECT_EQ(State(MDM_VIOLATION_SIM_CHANGE), c.state);
    else EXPECT_EQ(State(MDM_VIOLATION_SIM_CHANGE), 7u);
    EXPECT_EQ(MdmConfig(), c.config);
  }
  EXPECT_STREQ(g_pstSCMDMPolicyCur.load()->acPhoneNumber, "111");
}

// The root check of a policy round, as the gateway's log page hears it: a
// device that is not jailbroken and a jailbroken one the policy allows are
// only reported (with the root check's own rule type); a restricted one
// raises the violation with the policy's action word, and its clearing
// adds the repair report (rule type 0) before the check's own.
TEST_F(Schedule, RootCheckOutcomesReachTheGateway) {
  using Sent = std::vector<std::pair<std::string, std::string>>;  // log type, rule type
  struct Case {
    uint32_t jailbroken;
    const char* policy;
    Sent sent;
    uint32_t state;
  } cases[] = {
      {0, "", {{"noroot", "2147483648"}}, 0},
      {1, "", {{"root", "2147483648"}}, 0},
      {1, "<key>RestrictRootHandle</key><integer>3</integer>", {{"root", "3"}}, 1},
      {0, "<key>RestrictRootHandle</key><integer>3</integer>", {{"noroot", "0"}, {"noroot", "2147483648"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.jailbroken) + " " + c.policy);
    // Ten minutes between full checks: this round is not one.
    Apply(Plist(std::string("<key>IllegalActCheckTime</key><integer>10</integer>") + c.policy));
    g_jailbroken = c.jailbroken;
    gw_->PageRequests(true);
    g_stInstallAppList.lRootCheckFlag.store(1);
    MDM_Monitor_ExeCheckPolicy();
    EXPECT_EQ(g_stInstallAppList.lRootCheckFlag.load(), 0);
    Sent sent;
    for (const mdmtest::Report& r : WaitReports(c.sent.size())) {
      sent.emplace_back(r.logType, r.ruleType);
      EXPECT_EQ(r.logInfo, c.jailbroken != 0 ? "The device is jailbroken.$nxsp;该设备已越狱。"
                                             : "The device is not jailbroken.$nxsp;该设备未越狱。");
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(State(MDM_VIOLATION_JAILBREAK), c.state);
  }
}

TEST_F(Schedule, OsViolationDispatchedOncePerRunWhileItsStateClears) {
  MDM_POLICY_S* policy =
      Apply(Plist("<key>OSVersionHandler</key><integer>2</integer><key>IOSVersionType</key><string>99.0</string>"));
  MDM_Monitor_CheckOSVer();
  EXPECT_EQ(State(MDM_VIOLATION_OS_VER), 1u);
  MDM_API_SetIllegalActStateAndTimeNew(MDM_VIOLATION_OS_VER, 0, nullptr);
  MDM_Monitor_CheckOSVer();
  EXPECT_EQ(State(MDM_VIOLATION_OS_VER), 0u);  // not dispatched again in this run
  {
    MdmLock lock(&policy->stLock);
    std::snprintf(policy->ucVer, sizeof policy->ucVer, "%s", "1.0");
  }
  MDM_API_SetIllegalActStateAndTimeNew(MDM_VIOLATION_OS_VER, 1, nullptr);
  MDM_Monitor_CheckOSVer();
  EXPECT_EQ(State(MDM_VIOLATION_OS_VER), 0u);  // complies: cleared
}

TEST(SsidThrottle, BroadcastsStartAThreadByMinuteCountAndSecond) {
  struct Case {
    const char* name;
    int64_t first;
    int64_t second;
    bool due;
  } cases[] = {
      {"same second", 43200, 43200, false},
      {"next second", 43230, 43231, false},
      {"12:00:59 then 12:01:00", 43259, 43260, true},
      {"12:00:30 then 13:00:31", 43230, 46831, true},
      {"two seconds later", 43230, 43232, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MDM_Monitor_ResetRunState();
    EXPECT_TRUE(MDM_Monitor_SsidBroadcastDue(c.first));
    EXPECT_EQ(MDM_Monitor_SsidBroadcastDue(c.second), c.due);
  }
}

const char* g_ssid = "guest";

class Ssid : public mdmtest::MonitorWorld {
 protected:
  void SetUp() override {
    MonitorWorld::SetUp();
    if (HasFatalFailure()) return;
    ORVANTA_SHELL_FUNCS_S table = Orvanta_Shell_Installed();
    table.pfnGetSSID = [] { return g_ssid; };
    Orvanta_Shell_Install(&table);
  }
};

TEST_F(Ssid, OnlyAnSsidOffTheListViolatesAndOnlyWhenChecked) {
  struct Case {
    const char* allow;
    const char* ssid;
    uint32_t result;
  } cases[] = {{"<false/>", "guest", 0}, {"<true/>", "guest", 1}, {"<true/>", "corp", 0},
               {"<true/>", "...", 0},    {"<true/>", "", 0},       {"<true/>", "Corp", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.allow) + c.ssid);
    Apply(Plist(std::string("<key>allowSsid</key>") + c.allow +
                "<key>Ssid</key><dict><key>Ssid</key><string>corp</string></dict>"));
    g_ssid = c.ssid;
    uint32_t result = 9;
    EXPECT_EQ(MDM_Execute_CheckNormalMDMSsid(&result), 0u);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(Ssid, TheBroadcastThreadWaitsTenSecondsOnTheClock) {
  Apply(Plist("<key>allowSsid</key><true/><key>Ssid</key><dict><key>Ssid</key><string>corp</string></dict>"));
  g_ssid = "guest";
  orv::platform::VirtualClock* clock = rt_.runtime().virtualClock();
  ASSERT_EQ(Mdm_API_CreateCheckSsidThread(), 0u);
  // The engine's sleeps wait in slices of a second.
  for (int step = 0; step < 10; ++step) {
    ASSERT_TRUE(orv::test::Eventually([&] {
      const auto next = clock->nextDeadline();
      return next.has_value() && *next - clock->now() == std::chrono::seconds(1);
    })) << step;
    EXPECT_EQ(State(MDM_VIOLATION_ILLEGAL_WIFI), 7u) << step;
    clock->advanceBy(std::chrono::seconds(1));
  }
  EXPECT_TRUE(orv::test::Eventually([&] { return State(MDM_VIOLATION_ILLEGAL_WIFI) == 1; }));
}

}  // namespace
