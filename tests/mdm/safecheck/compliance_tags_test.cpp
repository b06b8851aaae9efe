// The compliance check requests through the dispatcher: the jailbreak and
// OS checks, the app-access flags, the app-violation and blocked-login
// records at the gateway, and the list of violations in force.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mdm/app/app.h"
#include "mdm/installed/installed.h"
#include "mdm/safecheck/safecheck_world.h"
#include "mdm/violation/violation.h"
#include "platform/json.h"
#include "support/log_tail.h"
#include "support/store_env.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using orv::platform::Value;

// Read by the lambda put into the shell table, which cannot capture anything because the table
// holds plain function pointers.
uint32_t g_jailbroken = 0;

class Compliance : public mdmtest::SafeCheckWorld {
 protected:
  void SetUp() override {
    SafeCheckWorld::SetUp();
    // A fatal assertion in the base class returns only from the base's own SetUp, so without this
    // test the lines below would run on a world that is half built.
    if (HasFatalFailure()) return;
    g_jailbroken = 0;
    // The current table is copied and one entry changed, so whatever the base class has put into
    // it stays in place.
    ORVANTA_SHELL_FUNCS_S table = Orvanta_Shell_Installed();
    table.pfnGetRootState = [](uint32_t* flag) -> uint32_t {
      *flag = g_jailbroken;
      return 0;
    };
    Orvanta_Shell_Install(&table);
    gw_->PageRequests(true);
  }
  // The list as the screens read it.
  static Value List(orv::test::ShellRecorder& recorder) {
    // The reply must succeed and be strict JSON. If it cannot be read, an empty Value is returned,
    // and the callers' checks on the item count then fail in place of a crash here.
    const auto e = Send(recorder, "mdm_getViolationInfo");
    EXPECT_EQ(e.ret, "1");
    EXPECT_TRUE(e.strictJson) << e.text;
    const auto v = orv::platform::readJson(e.text);
    return v ? *v : Value();
  }
  // The login-failure texts the gateway's page decoded.
  static std::vector<std::string> LoginFailures() {
    // Asks the gateway for the page requests it has kept and picks those to the log page by path,
    // in the gateway's order. A reply that cannot be read gives an empty list, which a count check
    // then shows.
    std::vector<std::string> out;
    const auto reply = orv::platform::readJson(gw_->Command(R"({"cmd":"page_requests"})"));
    if (!reply) return out;
    for (const Value& r : (*reply)["requests"].asArray()) {
      if (r["path"].asString() == "/MdmUserLog.html") out.push_back(r["text"].asString());
    }
    return out;
  }
};

// Reports as the gateway's log page heard them: the check's own "root" or
// "noroot" (rule type bit 31), or, for a restricted jailbroken device, the
// violation's report with the policy's action word.
TEST_F(Compliance, JailbreakCheckByRestrictionAndDevice) {
  // Only the last case is a violation: the policy restricts jailbroken devices and the device is
  // one. Its report carries the 4 of RestrictRootHandle as rule type, the state turns to 1, and
  // the reply is something other than state 0. A jailbroken device without a restriction is
  // reported as "root" but raises nothing.
  struct Case {
    const char* name;
    const char* policy;
    uint32_t jailbroken;
    const char* logType;
    const char* ruleType;
    uint32_t type0;
    bool stateZeroReply;
  } cases[] = {
      {"free, not jailbroken", "", 0, "noroot", "2147483648", 0, true},
      {"free, jailbroken", "", 1, "root", "2147483648", 0, true},
      {"restricted, not jailbroken", "<key>RestrictRootHandle</key><integer>4</integer>", 0, "noroot", "2147483648",
       0, true},
      {"restricted, jailbroken", "<key>RestrictRootHandle</key><integer>4</integer>", 1, "root", "4", 1, false},
  };
  orv::test::ShellRecorder recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Apply(Plist(c.policy));
    g_jailbroken = c.jailbroken;
    gw_->PageRequests(true);
    const auto e = Send(recorder, "mdm_checkEscape");
    EXPECT_EQ(e.ret, "1");
    if (c.stateZeroReply) {
      EXPECT_EQ(e.text, R"({"state":0})");
    } else {
      EXPECT_NE(e.text, R"({"state":0})");
      EXPECT_TRUE(e.strictJson) << e.text;
    }
    EXPECT_EQ(State(MDM_VIOLATION_JAILBREAK), c.type0);
    // The report may reach the gateway after the request has been answered, so the test polls for
    // it instead of looking once.
    EXPECT_TRUE(orv::test::Eventually([&] {
      for (const mdmtest::Report& r : Reports()) {
        if (r.logType == c.logType && r.ruleType == c.ruleType) return true;
      }
      return false;
    }));
    for (const mdmtest::Report& r : Reports()) {
      // Never the other one of the pair.
      EXPECT_EQ(r.logType == "root" || r.logType == "noroot", r.logType == c.logType) << r.logType;
    }
    // Violation states outlive a case, so the one raised by the restricted, jailbroken device is
    // taken back here.
    MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_JAILBREAK, 0);
  }
}

// Version 99.0 stands for one the device cannot meet and 1.0 for one it does. With action word 0
// even 99.0 answers state 0 and raises nothing; with 2 it raises the violation. The last policy
// must then clear what the second one raised, so the order of the three steps matters.
TEST_F(Compliance, OsCheckAnswersByItsActionWord) {
  orv::test::ShellRecorder recorder;
  Apply(Plist("<key>OSVersionHandler</key><integer>0</integer><key>IOSVersionType</key><string>99.0</string>"));
  EXPECT_EQ(Send(recorder, "MdmCheckOSVer").text, R"({"state":0})");
  EXPECT_EQ(State(MDM_VIOLATION_OS_VER), 0u);
  Apply(Plist("<key>OSVersionHandler</key><integer>2</integer><key>IOSVersionType</key><string>99.0</string>"));
  const auto old = Send(recorder, "MdmCheckOSVer");
  EXPECT_NE(old.text, R"({"state":0})");
  EXPECT_EQ(State(MDM_VIOLATION_OS_VER), 1u);
  Apply(Plist("<key>OSVersionHandler</key><integer>2</integer><key>IOSVersionType</key><string>1.0</string>"));
  EXPECT_EQ(Send(recorder, "MdmCheckOSVer").text, R"({"state":0})");
  EXPECT_EQ(State(MDM_VIOLATION_OS_VER), 0u);
}

// The two flags are separate bits, 0x1 and 0x10, so value 2 does not mean bit value 2. An unknown
// number such as 7 sets no bit and logs nothing, but the request still answers 1 and still clears
// the entered flag.
TEST_F(Compliance, AccessAppSetsItsBitsAndClearsTheEnteredFlag) {
  struct Case {
    const char* value;
    uint32_t bits;
    const char* line;
  } cases[] = {
      {"1", 0x1, "Need to check the access privilege of white application list."},
      {"2", 0x10, "Need to check the access privilege of black application list."},
      {"7", 0, nullptr},
  };
  orv::test::ShellRecorder recorder;
  const std::string both = "Need to check the access privilege of white and black application list.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The bits are emptied for each case because they could add up; with both set, the line for
    // both lists might be due, and the test expects that line never to be written.
    g_stInstallAppList.ulAccessCheckFlags.store(0);
    g_lEnterPlatFormFlag.store(1);
    // The log may already hold the same line, so the test compares counts before and after instead
    // of looking for the text alone.
    const size_t lineBefore = c.line != nullptr ? UserLogCount(c.line) : 0;
    const size_t bothBefore = UserLogCount(both);
    EXPECT_EQ(Send(recorder, "mdm_checkAccessApp", Param("checkState", c.value)).ret, "1");
    EXPECT_EQ(g_stInstallAppList.ulAccessCheckFlags.load(), c.bits);
    EXPECT_EQ(g_lEnterPlatFormFlag.load(), 0);
    if (c.line != nullptr) {
      EXPECT_EQ(UserLogCount(c.line), lineBefore + 1);
    }
    EXPECT_EQ(UserLogCount(both), bothBefore);
  }
  // "0" without the sequence asks for the telephone number and arms the
  // SIM check.
  ClearHits();
  // -1 is neither on nor off, so the 1 read afterwards must come from this request.
  g_stInstallAppList.lSimCheckFlag.store(-1);
  EXPECT_EQ(Send(recorder, "mdm_checkAccessApp", Param("checkState", "0")).ret, "1");
  EXPECT_EQ(Hits("ReqTelephoneNumber"), 1u);
  EXPECT_EQ(g_stInstallAppList.lSimCheckFlag.load(), 1);
  // With the safe-check mode the sequence starts instead.
  g_stMavlenPolicyCfgSave.ulSafeCheckMode = 1;
  // The request before this one left a hit on the telephone number page; without clearing it, the
  // expected 0 could not be told from that older hit.
  ClearHits();
  EXPECT_EQ(Send(recorder, "mdm_checkAccessApp", Param("checkState", "0")).ret, "1");
  EXPECT_EQ(Hits("ReqTelephoneNumber"), 0u);
  EXPECT_EQ(MDM_Ctx_SafeCheckState(), 0u);
  // Leaving out checkState altogether makes the request fail, unlike the unknown value 7 above.
  EXPECT_EQ(Send(recorder, "mdm_checkAccessApp").ret, "0");
}

TEST_F(Compliance, CleanAppReportsTheListWordWithoutWifiWhenNoProfileIsUsed) {
  orv::test::ShellRecorder recorder;
  // Both action words contain 0x8: 14 is 8 + 4 + 2 and 10 is 8 + 2. Without a Wi-Fi profile in use
  // that bit is removed before the report, so 14 is sent as 6.
  Apply(Plist("<key>BlackListHandle</key><integer>14</integer><key>WhiteListHandle</key><integer>10</integer>"));
  EXPECT_EQ(Send(recorder, "mdm_cleanApp", Param("checkType", "riskapp")).ret, "1");
  auto reports = WaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].logType, "disallowedapp");
  EXPECT_EQ(reports[0].ruleType, "6");  // 14 without 0x8
  EXPECT_NE(reports[0].logInfo.find("Disallowed applications: %s$nxsp;"), std::string::npos);
  // A Wi-Fi profile in use keeps the bit.
  std::filesystem::create_directories(home_ + "/encodeconfig");
  // The file has to exist before the second request. Without it the white list's 10 would be
  // reported as 2.
  ASSERT_TRUE(fsmtest::StoreWrite(home_ + "/encodeconfig/wifi_used.mobileconfig", "<plist/>"));
  EXPECT_EQ(Send(recorder, "mdm_cleanApp", Param("checkType", "safeapp")).ret, "1");
  // Waits for two because the first report is still in the gateway's list; the new one is at index
  // 1.
  reports = WaitReports(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].logType, "requiredapp");
  EXPECT_EQ(reports[1].ruleType, "10");
  EXPECT_NE(reports[1].logInfo.find("Uninstall applicatoins: %s$nxsp;"), std::string::npos);
  // A check type that is neither riskapp nor safeapp is answered with success but adds no report.
  EXPECT_EQ(Send(recorder, "mdm_cleanApp", Param("checkType", "other")).ret, "1");
  EXPECT_EQ(Reports().size(), 2u);
}

TEST_F(Compliance, BlockedLoginTextsNameTheUser) {
  // The order matters: the requests go out in this order, and the gateway's texts are compared
  // with the entries by index.
  const std::vector<std::pair<std::string, std::string>> keywords = {
      {"configurate", "because the MDM configuration file is not installed."},
      {"strategy", "because obtaining the policy failed."},
      {"version", "because the current version is earlier than the required version."},
      {"root", "because the device is jailbroken."},
      {"password", "because the screen-lock password does not meet requirements."},
      {"blackApp", "because the forbidden applications are installed."},
      {"whiteApp", "because the required applications are not installed."},
      {"sim", "because the SIM card was replaced."},
      {"ssid", "because the SSID is invalid."},
  };
  char user[288] = "";
  // The name is taken from the program itself, so the expected text holds whatever user the test
  // world has set up.
  Mavlen_Main_CopyUserName(user, sizeof user);
  orv::test::ShellRecorder recorder;
  for (const auto& [keyword, reason] : keywords) {
    EXPECT_EQ(Send(recorder, "mdm_recodeFailedLog", Param("violationType", keyword)).ret, "1") << keyword;
  }
  // Waits up to 20 seconds for one POST for each keyword, so that the texts are not collected
  // while some are still on their way.
  gw_->WaitPageRequests(keywords.size(), 20s, "POST", "/MdmUserLog.html");
  const auto texts = LoginFailures();
  // Fatal, because the loop below indexes texts by the length of keywords.
  ASSERT_EQ(texts.size(), keywords.size());
  for (size_t i = 0; i < keywords.size(); ++i) {
    // For "sim" the sentence ends in "was blocked, because the SIM card was replaced." It is
    // searched for inside the text, so the page may carry more around it.
    const std::string expected = "MDM Login Failure: The login request of user " + std::string(user) +
                                 " was blocked, " + keywords[i].second;
    EXPECT_NE(texts[i].find(expected), std::string::npos) << texts[i];
  }
  // An unknown keyword is refused with 0, and no further text reaches the gateway.
  EXPECT_EQ(Send(recorder, "mdm_recodeFailedLog", Param("violationType", "unknown")).ret, "0");
  EXPECT_EQ(LoginFailures().size(), keywords.size());
}

TEST_F(Compliance, ViolationListItemsAndTheirContents) {
  orv::test::ShellRecorder recorder;
  EXPECT_EQ(Send(recorder, "mdm_getViolationInfo").text, R"({"items":[]})");
  struct Case {
    const char* name;
    const char* ssids;
    std::vector<std::string> content;
  } cases[] = {
      // The parse puts each SSID at the front of the policy's list.
      {"two SSIDs", "<key>Ssid</key><string>b</string><key>Ssid</key><string>a</string>", {"a", "b"}},
      {"a quote and a backslash", "<key>Ssid</key><string>we\"st\\1</string>", {"we\"st\\1"}},
      {"no SSID", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The action word must not be 0, since the listing clears a type whose action word is 0 and
    // the Wi-Fi item would be missing.
    Apply(Plist(std::string("<key>SsidHandle</key><integer>2</integer>") + c.ssids));
    // The violation is set directly, without a Wi-Fi check, so the listing is tested apart from
    // how the violation arose.
    MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_ILLEGAL_WIFI, 1);
    const Value list = List(recorder);
    ASSERT_EQ(list["items"].count(), 1u);
    // The index is written as size_t because a bare 0 is also a null pointer constant and could be
    // taken for a text key.
    const Value& item = list["items"][size_t{0}];
    EXPECT_EQ(item["id"].asInt(), 5);
    EXPECT_EQ(item["time"].asString().size(), 11u);
    // With no SSID in the policy the item is still listed, with empty content. The quote and the
    // backslash must come back unchanged, which shows that they were escaped in the reply.
    ASSERT_EQ(item["content"].count(), c.content.size());
    for (size_t i = 0; i < c.content.size(); ++i) EXPECT_EQ(item["content"][i].asString(), c.content[i]);
    // Taken back so that each case starts without a Wi-Fi item and the OS and SIM part below
    // counts only its own two.
    MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_ILLEGAL_WIFI, 0);
  }
  // OS and SIM contents; a type whose action word is 0 is cleared.
  Apply(Plist("<key>OSVersionHandler</key><integer>2</integer><key>IOSVersionType</key><string>99.0</string>"
              "<key>ChangeSIMHandle</key><integer>2</integer>"));
  std::filesystem::create_directories(home_ + "/cfg");
  // Supplies the saved number that the SIM item shows as "phone". The current one reads "none" in
  // the same item.
  ASSERT_TRUE(fsmtest::StoreWrite(home_ + "/cfg/mdmConfig", "PhoneNumber=139&nxspICCID=8986"));
  MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_OS_VER, 1);
  MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_SIM_CHANGE, 1);
  MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_BLACK_LIST, 1);
  const Value list = List(recorder);
  // Three violations are raised but two listed: the policy has no BlackListHandle, so that type is
  // dropped. Items follow their ids, SIM with 3 before OS with 4, although OS was raised first.
  ASSERT_EQ(list["items"].count(), 2u);
  const Value& sim = list["items"][size_t{0}];
  EXPECT_EQ(sim["id"].asInt(), 3);
  EXPECT_EQ(sim["content"]["currentPhone"].asString(), "none");
  EXPECT_EQ(sim["content"]["phone"].asString(), "139");
  const Value& os = list["items"][size_t{1}];
  EXPECT_EQ(os["id"].asInt(), 4);
  ASSERT_EQ(os["content"].count(), 2u);
  EXPECT_EQ(os["content"][size_t{0}].asString(), "99.0");
  // Reading the list is not a pure query: the type left out of it has also had its state cleared.
  EXPECT_EQ(State(MDM_VIOLATION_BLACK_LIST), 0u);
}

}  // namespace

namespace {

// The forbidden-app check refreshes the installed list from the gateway
// first: with no forbidden app installed it answers the empty list; with one
// the login handling's reply names it.
TEST_F(Compliance, MustUninstallAnswersFromTheRefreshedList) {
  // The gateway's installed list as its page serves it to the refresh.
  Mdm(R"("installed":"{\"isJsonNormal\":\"true\",\"webInfo\":{\"data\":[{\"appName\":\"Mail\",)"
      R"(\"appSize\":\"1\",\"identifier\":\"com.example.mail\",\"version\":\"1\",)"
      R"(\"installedByCmd\":0}]}}")");
  // The gateway lists one installed app, com.example.mail. The two policies differ only in the
  // forbidden app, games first and mail second, so the change in the answer comes from the policy
  // alone.
  orv::test::ShellRecorder recorder;
  Apply(Plist("<key>BlackListHandle</key><integer>2</integer>"
              "<key>L0</key><dict><key>UnallowedAppID</key><string>com.example.games</string></dict>"));
  g_stInstallAppList.ulAccessCheckFlags.store(0);
  const auto none = Send(recorder, "mdm_checkMustUninstall");
  EXPECT_EQ(none.ret, "1");
  EXPECT_EQ(none.text, R"({"start":0,"count":0,"totalCnt":0,"items":[],"state":0})");
  // The bit is set although nothing was found: it marks the check as passed, not a violation.
  EXPECT_EQ(g_stInstallAppList.ulAccessCheckFlags.load(), 0x1u);
  EXPECT_EQ(State(MDM_VIOLATION_BLACK_LIST), 0u);

  Apply(Plist("<key>BlackListHandle</key><integer>2</integer>"
              "<key>L0</key><dict><key>UnallowedAppID</key><string>com.example.mail</string></dict>"));
  const auto found = Send(recorder, "mdm_checkMustUninstall");
  EXPECT_EQ(found.ret, "1");
  EXPECT_TRUE(found.strictJson) << found.text;
  EXPECT_NE(found.text.find("com.example.mail"), std::string::npos) << found.text;
  // The request that names the app also raises the violation, so the screens' list and this reply
  // agree without a further check.
  EXPECT_EQ(State(MDM_VIOLATION_BLACK_LIST), 1u);
}

}  // namespace

namespace {

// Holds what the platform reports as the current network. It is a global because the lambda in the
// shell table cannot capture; each case points it at a string literal, which stays valid for the
// whole run.
const char* g_ssid = "";

// The Wi-Fi check by the SSID the platform reports: off the policy's list it
// raises type 5 and answers state 2; on it, or with no SSID known, it clears
// type 5.
TEST_F(Compliance, SsidCheckRaisesOrClearsTheWifiViolation) {
  ORVANTA_SHELL_FUNCS_S table = Orvanta_Shell_Installed();
  table.pfnGetSSID = [] { return g_ssid; };
  Orvanta_Shell_Install(&table);
  // The list holds only "corp". "Corp" raises the violation, so names are compared with case.
  // "..." counts as no known SSID and clears it, and with allowSsid false even "guest", which is
  // not on the list, gets state 0.
  struct Case {
    const char* allow;
    const char* ssid;
    const char* reply;
    uint32_t type5;
  } cases[] = {
      {"<true/>", "guest", R"({"state":2})", 1}, {"<true/>", "corp", R"({"state":0})", 0},
      {"<true/>", "Corp", R"({"state":2})", 1},  {"<true/>", "...", R"({"state":0})", 0},
      {"<false/>", "guest", R"({"state":0})", 0},
  };
  orv::test::ShellRecorder recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.allow) + c.ssid);
    Apply(Plist(std::string("<key>SsidHandle</key><integer>2</integer><key>allowSsid</key>") + c.allow +
                "<key>Ssid</key><dict><key>Ssid</key><string>corp</string></dict>"));
    g_ssid = c.ssid;
    // The opposite first, so that the request's own change shows.
    MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_ILLEGAL_WIFI, c.type5 == 1 ? 0 : 1);
    // The reply and the stored state are both checked, since state 2 in the answer must go with
    // type 5 raised, and state 0 with type 5 cleared.
    const auto e = Send(recorder, "mdm_checkssid");
    EXPECT_EQ(e.ret, "1");
    EXPECT_EQ(e.text, c.reply);
    EXPECT_EQ(State(MDM_VIOLATION_ILLEGAL_WIFI), c.type5);
  }
}

// The required-app check refreshes the installed list from the gateway
// first: with every required app installed it answers the empty list; with
// one missing the login handling's reply names it.
TEST_F(Compliance, MustInstallAnswersFromTheRefreshedList) {
  Mdm(R"("installed":"{\"isJsonNormal\":\"true\",\"webInfo\":{\"data\":[{\"appName\":\"Mail\",)"
      R"(\"appSize\":\"1\",\"identifier\":\"com.example.mail\",\"version\":\"1\",)"
      R"(\"installedByCmd\":0}]}}")");
  orv::test::ShellRecorder recorder;
  // The required app is the one the gateway lists as installed, so nothing is missing and the
  // reply is the empty list.
  Apply(Plist("<key>WhiteListHandle</key><integer>2</integer>"
              "<key>L0</key><dict><key>RequiredAppID</key><string>com.example.mail</string></dict>"));
  g_stInstallAppList.ulAccessCheckFlags.store(0);
  // Raised by hand first, so that the 0 read after the request proves that the check cleared it
  // and not that it was never set.
  MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_WHITE_LIST, 1);
  const auto none = Send(recorder, "mdm_checkMustInstall");
  EXPECT_EQ(none.ret, "1");
  EXPECT_EQ(none.text, R"({"start":0,"count":0,"totalCnt":0,"items":[],"state":0})");
  // This is the white list's own bit; the forbidden-app check sets 0x1 in the same word.
  EXPECT_EQ(g_stInstallAppList.ulAccessCheckFlags.load(), 0x10u);
  EXPECT_EQ(State(MDM_VIOLATION_WHITE_LIST), 0u);

  // The installed list stays the same and the policy now asks for an app that is not in it, so
  // this request must raise the violation again.
  Apply(Plist("<key>WhiteListHandle</key><integer>2</integer>"
              "<key>L0</key><dict><key>RequiredAppID</key><string>com.example.vpn</string></dict>"));
  const auto missing = Send(recorder, "mdm_checkMustInstall");
  EXPECT_EQ(missing.ret, "1");
  EXPECT_TRUE(missing.strictJson) << missing.text;
  EXPECT_NE(missing.text.find("com.example.vpn"), std::string::npos) << missing.text;
  // Only the missing app may be named. The installed one would appear if the reply were built from
  // the installed list and not from what is required.
  EXPECT_EQ(missing.text.find("com.example.mail"), std::string::npos) << missing.text;
  EXPECT_EQ(State(MDM_VIOLATION_WHITE_LIST), 1u);
}

// "0" without the sequence also refreshes the installed list twice (the
// list checks, then the screens' reload): the gateway's list reaches the
// cache and the black-list check raises the forbidden app found in it.
TEST_F(Compliance, AccessAppZeroRefreshesTheListAndChecksItAgainstThePolicy) {
  Mdm(R"("installed":"{\"isJsonNormal\":\"true\",\"webInfo\":{\"data\":[{\"appName\":\"Games\",)"
      R"(\"appSize\":\"1\",\"identifier\":\"com.example.games\",\"version\":\"1\",)"
      R"(\"installedByCmd\":0}]}}")");
  Apply(Plist("<key>BlackListHandle</key><integer>2</integer>"
              "<key>L0</key><dict><key>UnallowedAppID</key><string>com.example.games</string></dict>"));
  orv::test::ShellRecorder recorder;
  ClearHits();
  g_stInstallAppList.ulAccessCheckFlags.store(0);
  // Cleared beforehand, as a state left at 1 would satisfy the wait below before any check has
  // run.
  MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_BLACK_LIST, 0);
  EXPECT_EQ(Send(recorder, "mdm_checkAccessApp", Param("checkState", "0")).ret, "1");
  // The request is answered before its checks need be done, so this and the later conditions are
  // polled.
  EXPECT_TRUE(WhileClockMoves([] { return State(MDM_VIOLATION_BLACK_LIST) == 1; }));
  EXPECT_GE(Hits("ReqApp"), 1u);
  std::vector<std::string> cached;
  // The walk goes on as long as the callback returns true, so the whole cache is collected.
  MDM_App_WalkInstalledList([&](const MDM_APP_INFO_S& app) {
    cached.emplace_back(app.acIdentifier);
    return true;
  });
  // Exactly one entry is expected even after more than one refresh: a refresh must replace the
  // cached list, and appending would give the app twice.
  EXPECT_EQ(cached, std::vector<std::string>{"com.example.games"});
  // No required app: the white-list check marks its bit.
  EXPECT_TRUE(WhileClockMoves([] { return (g_stInstallAppList.ulAccessCheckFlags.load() & 0x10u) != 0; }));
  // The notice tells the screens to reload their app list, the last visible effect of this
  // request.
  EXPECT_TRUE(WhileClockMoves([&] { return NoticesWith(recorder, "refreshapplist") >= 1; }));
}

}  // namespace
