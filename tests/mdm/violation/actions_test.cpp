// The action tables cell by cell: for every violation type and single action
// bit, the notice the real-time handlers queue or the reply the login handlers
// write, and the user-log sentence (typos and double blanks as they are);
// then the dispatchers' rules for combined bits, the workspace status, the
// Wi-Fi rule and the clean-app counters.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mdm/wifi/wifi.h"
#include "support/log_tail.h"
#include "violation_world.h"

namespace {

using mdmtest::ViolationWorld;

// The member stands without its braces so that it can be put behind a comma in a notice, handed
// bare to the real-time handlers, or wrapped in braces for the login handlers.
constexpr const char* kList = R"("items":[{"appName":"a"}])";
// The position of a bit here is its column in RealTimeTable: 0x80 is column 4 and 0x100 is column
// 5. A bit added here needs a further cell in every row, since the test indexes the rows without a
// bounds check.
constexpr uint32_t kRealTimeBits[] = {0x1, 0x2, 0x4, 0x8, 0x80, 0x100};
constexpr uint32_t kLoginBits[] = {0x1, 0x2, 0x4, 0x8, 0x80, 0x100};

// The two members are judged apart: {"", sentence} is a cell that logs without a notice, while a
// cell empty in both demands silence in the queue and in the log.
struct Cell {
  std::string text;      // notice or reply; empty: none
  std::string sentence;  // user-log line; empty: none
};

// The state is written as a bare number, and extra must bring its own leading comma.
// Code("location", 2, R"(,"mode":0)") gives {"msgCode":"location","state":2,"mode":0}.
std::string Code(const char* code, int state, const std::string& extra = {}) {
  return std::string(R"({"msgCode":")") + code + R"(","state":)" + std::to_string(state) + extra + "}";
}
// For "riskapp" and 1 this gives {"msgCode":"riskapp","state":1,"items":[{"appName":"a"}]}.
std::string WithList(const char* code, int state) { return Code(code, state, std::string(",") + kList); }

// These openings end in a comma and a blank, so that an action's ending can follow directly.
// Sentences that break the pattern are spelled out whole in the tables.
const std::string kRoot = "The device is jailbroken, ";
const std::string kBlack = "Illegal application has been installed on the device, ";
const std::string kWhite = "Application in white list hasn't been installed on the device, ";
const std::string kSim = "This SIM card is illegal, ";
const std::string kOs = "OS version of the device is invalid, ";
const std::string kPwd = "Lock screen password is invalid, ";
const std::string kUsb = "USB debugging is active, ";
const std::string kAudit = "audit infomation is reported to gateway.";
const std::string kWarn = "warn message is sent to user.";
const std::string kForbid = "user is forced to logout.";
const std::string kWifi = "configuration of WIFI is going to be wiped out.";
// The content is the version that SetUp puts into the policy, so the two must change together.
// Warn and forbid both expect this same notice with state 1.
const std::string kOsNotice = Code("CheckOSVer", 1, R"(,"content":"9.0")");

// Real-time table by type, in the order of kRealTimeBits.
std::vector<std::vector<Cell>> RealTimeTable() {
  const Cell none;
  return {
      {{Code("break", 0), kRoot + kAudit},
       {Code("break", 1), kRoot + kWarn},
       {Code("break", 2), kRoot + kForbid},
       {Code("break", 8), kRoot + kWifi},
       none,
       {Code("break", 10), kRoot + "the data Of Orvanta is going to be wiped out."}},
      {{"", kBlack + kAudit},
       {WithList("riskapp", 1), kBlack + kWarn},
       {WithList("riskapp", 2), kBlack + kForbid},
       {WithList("riskapp", 8), kBlack + kWifi},
       none,
       {WithList("riskapp", 11), kBlack + "the data of Orvanta  is going to be wiped out."}},
      {{"", kWhite + kAudit},
       {WithList("safeapp", 1), kWhite + kWarn},
       {WithList("safeapp", 2), kWhite + kForbid},
       {WithList("safeapp", 8), kWhite + kWifi},
       none,
       {WithList("safeapp", 11), kWhite + "the data of Orvanta is going to be wiped out."}},
      {{"", kSim + kAudit},
       {Code("sim", 1), kSim + kWarn},
       {Code("sim", 2), "This SIM card is illegal,user is forced to logout."},
       {Code("sim", 8), kSim + kWifi},
       none,
       {Code("sim", 10), kSim + "the data of Orvanta is going to be wiped out."}},
      {{"", kOs + kAudit}, {kOsNotice, kOs + "warn message is sended to user."}, {kOsNotice, kOs + kForbid}, none, none, none},
      {none, none, {Code("password", 1), kPwd + kForbid}, none, none, none},
      {none, none, {"", "Device manager isn't active, " + kForbid}, none, none, none},
      {{"", kUsb + kAudit}, {"", kUsb + kWarn}, {"", kUsb + kForbid}, none, none, none},
      {{"", kPwd + kAudit}, none, {Code("password", 1), kPwd + kForbid}, none, none, none},
      {none, none, none, none, none, none},
      {none, none, none, none, none, none},
      {none,
       {Code("location", 11, R"(,"mode":1)"), ""},
       {Code("location", 2, R"(,"mode":1)"), "location isn't active, forbid message is sended to user."},
       {Code("location", 8, R"(,"mode":1)"), "Location isn't active, configuration of WIFI is going to be wiped out."},
       none,
       {Code("location", 10, R"(,"mode":1)"), "Location isn't active, the app installed is going to be wiped out."}},
  };
}

// Login table by type, in the order of kLoginBits; the reply is {"state":0}
// where no handler writes.
std::vector<std::vector<Cell>> LoginTable() {
  // The leading comma lets the list follow the state directly: state(1, list) gives
  // {"state":1,"items":[{"appName":"a"}]}.
  const std::string list = std::string(",") + kList;
  // Unlike the real-time table's empty cell, a login cell without a handler still expects a reply,
  // because the login screen's buffer is filled in any case.
  const Cell zero{R"({"state":0})", ""};
  auto state = [](int s, const std::string& extra = {}) { return R"({"state":)" + std::to_string(s) + extra + "}"; };
  // For the two list types, bits 0x8 and 0x100 share state 8 and log this closed sentence, which
  // names no action, in place of an opening with an ending.
  const std::string blackWhole = "Illegal application has been installed on the device.";
  const std::string whiteWhole = "Application in white list hasn't been installed on the device.";
  // Six cells, one for each entry of kLoginBits; the count has to follow that array.
  const std::vector<Cell> quiet(6, zero);
  return {
      {{state(0), kRoot + kAudit},
       {state(1), kRoot + kWarn},
       {state(2), kRoot + kForbid},
       {state(8), kRoot + kWifi},
       zero,
       {state(10), kRoot + "the data of Orvanta is going to be wiped out."}},
      {{state(0), kBlack + kAudit},
       {state(1, list), kBlack + kWarn},
       {state(2, list), kBlack + kForbid},
       {state(8, list), blackWhole},
       zero,
       {state(8, list), blackWhole}},
      {{state(0), kWhite + kAudit},
       {state(1, list), kWhite + kWarn},
       {state(2, list), kWhite + kForbid},
       {state(8, list), whiteWhole},
       zero,
       {state(8, list), whiteWhole}},
      quiet,
      {{state(0), kOs + kAudit},
       {state(1, R"(,"content":"9.0")"), kOs + kWarn},
       {state(1, R"(,"content":"9.0")"), kOs + kForbid},
       zero,
       zero,
       zero},
      {zero, {state(1), kPwd + kWarn}, {state(2), kPwd + kForbid}, zero, zero, zero},
      quiet,
      quiet,
      {{state(0), kPwd + kAudit}, {state(1), kPwd + kWarn}, {state(2), kPwd + kForbid}, zero, zero, zero},
      quiet,
      quiet,
      quiet,
  };
}

// Runs the handlers directly through the dispatchers and observes them in two places: the front of
// the notice queue and the part of the user log written since the last look. The log position is
// fixture state that Sentences moves forward, so a test that skips a check carries the unread
// lines into its next one.
class Actions : public ViolationWorld {
 protected:
  void SetUp() override {
    ViolationWorld::SetUp();
    // A fatal assertion in the base SetUp leaves that function alone, so this one has to stop by
    // itself before it touches an engine that did not start.
    if (HasFatalFailure()) return;
    Policy([](MDM_POLICY_S& p) { std::snprintf(p.ucVer, sizeof p.ucVer, "9.0"); });
    // Taken last, so that sentences logged while the world started are not counted as a handler's.
    userLogStart_ = UserLog().size();
  }

  // Read in binary so that the size of the text is a byte offset into the file, which
  // userLogStart_ relies on. A log that cannot be opened reads as empty.
  static std::string UserLog() {
    std::ifstream in(orv::test::LogTail::folder() + "/user_log.txt", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The handlers' sentences logged since the last call.
  std::vector<std::string> Sentences() {
    const std::string all = UserLog();
    // substr throws when the start lies past the end. If the log has become shorter than the
    // remembered offset, the minimum yields an empty text instead.
    const std::string fresh = all.substr(std::min(userLogStart_, all.size()));
    // Moved to the end of what was just read, so a sentence is returned by one call and not by the
    // next.
    userLogStart_ = all.size();
    // A line without one of these fragments is ignored, so a handler sentence with new wording
    // needs a marker here or it would pass unseen. The last fragment lacks its first letter
    // because the location sentences start with both "location" and "Location".
    static const char* markers[] = {"jailbroken, ", "Illegal application", "Application in white list",
                                    "SIM card is illegal", "OS version of the device", "Device manager",
                                    "USB debugging", "Lock screen password", "ocation isn't active"};
    std::vector<std::string> out;
    std::istringstream lines(fresh);
    for (std::string line; std::getline(lines, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      for (const char* m : markers) {
        if (line.find(m) != std::string::npos) {
          out.push_back(line);
          // One match is enough; going on could add the same line twice and upset the count of one
          // in ExpectSentence.
          break;
        }
      }
    }
    return out;
  }
  // Reads the log through Sentences and so uses up the new lines: call it once per action, after
  // the handler has run.
  void ExpectSentence(const std::string& expected) {
    const auto got = Sentences();
    if (expected.empty()) {
      // The message is built when the expectation fails, and then the vector has an element, so
      // front() is not reached on an empty one.
      EXPECT_TRUE(got.empty()) << got.front();
      return;
    }
    // Exactly one sentence is allowed, so a handler that logs twice fails here. The assertion
    // leaves this helper but not the calling test.
    ASSERT_EQ(got.size(), 1u);
    // Compares the end of the line, since the log may put text of its own before the sentence.
    EXPECT_TRUE(got[0].ends_with(expected)) << got[0];
  }
  // Looks at the front entry without removing it; an empty queue gives an empty string, which is
  // how the tables write "no notice".
  static std::string Head() {
    auto* head = static_cast<MDM_MSGCODE_INFO_S*>(ORVANTA_Queue_Peek(g_pstMsgCodeQueue.load()));
    return head != nullptr ? head->acText : "";
  }
  static int32_t Queued() { return g_pstMsgCodeQueue.load()->count; }

  // Builds the record afresh for each call, with pointers into the fixture, so a test changes the
  // list or the location mode by setting the member first. The word may hold several action bits.
  uint32_t RealTime(uint32_t type, int32_t word) {
    MDM_VIOLATION_PARAM_S record{};
    record.pcDeviceId = const_cast<char*>(mdmtest::kDeviceId);
    record.pcAppList = list_.data();
    record.pcLocationMode = &outside_;
    return MDM_Execute_Handle_IllegalAct_Realtime(type, word, &record);
  }

  // A writable copy, because the record takes a plain char pointer.
  std::string list_ = kList;
  // A number and not a digit character: 1 comes out as "mode":1 in the location notice and 0 as
  // "mode":0.
  char outside_ = 1;
  size_t userLogStart_ = 0;
};

TEST_F(Actions, EveryRealTimeCellQueuesItsNoticeAndLogsItsSentence) {
  const auto table = RealTimeTable();
  // Checked before the loops, since a violation type without a row would otherwise be read past
  // the end of the table.
  ASSERT_EQ(table.size(), MDM_VIOLATION_NUM);
  for (uint32_t type = 0; type < MDM_VIOLATION_NUM; ++type) {
    for (size_t b = 0; b < std::size(kRealTimeBits); ++b) {
      SCOPED_TRACE("type " + std::to_string(type) + " bit " + std::to_string(kRealTimeBits[b]));
      // Without this the notice of an earlier cell would stay in front and Head would show that
      // one.
      MDM_API_ClearMsgCodeQueue();
      // Puts the clean-app counters back to their state after a policy update, so the list cells
      // for 0x100 show state 11 with the list and not state 10.
      MDM_API_InitRealTimeCheckBlackAndWhiteListTimes();
      ASSERT_EQ(RealTime(type, static_cast<int32_t>(kRealTimeBits[b])), 0u);
      EXPECT_EQ(Head(), table[type][b].text);
      ExpectSentence(table[type][b].sentence);
    }
  }
}

TEST_F(Actions, EveryLoginCellWritesItsReplyAndLogsItsSentence) {
  const auto table = LoginTable();
  ASSERT_EQ(table.size(), MDM_VIOLATION_NUM);
  // The login handlers cut the list member out of a whole object, so the braces are needed here,
  // unlike in the real-time record.
  std::string appList = std::string("{") + kList + "}";
  for (uint32_t type = 0; type < MDM_VIOLATION_NUM; ++type) {
    for (size_t b = 0; b < std::size(kLoginBits); ++b) {
      SCOPED_TRACE("type " + std::to_string(type) + " bit " + std::to_string(kLoginBits[b]));
      // The filler shows that the buffer is written even where no handler exists: a zero cell must
      // turn it into {"state":0}.
      char reply[512] = "untouched";
      uint32_t length = 0;
      MDM_LOGIN_VIOLATION_PARAM_S record{const_cast<char*>(mdmtest::kDeviceId), reply, appList.data(), sizeof reply,
                                         &length, 0};
      ASSERT_EQ(MDM_Execute_Handle_IllegalAct_Login(type, static_cast<int32_t>(kLoginBits[b]), &record), 0u);
      EXPECT_EQ(std::string(reply), table[type][b].text);
      // The length leaves out the terminating null, so {"state":0} counts 11.
      EXPECT_EQ(length, table[type][b].text.size());
      ExpectSentence(table[type][b].sentence);
    }
  }
  // The whole login table has run by now, and none of it may have put a notice into the queue.
  EXPECT_EQ(Queued(), 0);
}

TEST_F(Actions, TheHighestBitThatWritesWins) {
  struct Case {
    uint32_t type;
    int32_t word;
    std::string notice;
  };
  // In the second case 0x80 is the higher bit but has no notice, so the warn notice with state 1
  // stands. In the first, 0x4 overrides the two bits below it and gives state 2.
  const Case cases[] = {
      {MDM_VIOLATION_JAILBREAK, 0x1 | 0x2 | 0x4, Code("break", 2)},
      {MDM_VIOLATION_JAILBREAK, 0x2 | 0x80, Code("break", 1)},
      {MDM_VIOLATION_BLACK_LIST, 0x1 | 0x2, WithList("riskapp", 1)},
      {MDM_VIOLATION_LOCK_PWD, 0x1 | 0x2 | 0x4, Code("password", 1)},
      {MDM_VIOLATION_LOCATION, 0x80, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    MDM_API_ClearMsgCodeQueue();
    ASSERT_EQ(RealTime(c.type, c.word), 0u);
    EXPECT_EQ(Head(), c.notice);
    // Several bits still leave a single entry: the dispatcher queues the final notice, not one per
    // bit.
    EXPECT_EQ(Queued(), c.notice.empty() ? 0 : 1);
  }
  // The login reply of the last writer: forbid after warn.
  char reply[256];
  uint32_t length = 0;
  // The list may be null here because the jailbreak replies carry none.
  MDM_LOGIN_VIOLATION_PARAM_S record{const_cast<char*>(mdmtest::kDeviceId), reply, nullptr, sizeof reply, &length, 0};
  ASSERT_EQ(MDM_Execute_Handle_IllegalAct_Login(MDM_VIOLATION_JAILBREAK, 0x1 | 0x2 | 0x4, &record), 0u);
  EXPECT_STREQ(reply, R"({"state":2})");
}

TEST_F(Actions, OutsideTheWorkspaceTheViolationIsRaisedAndReportedWithoutANotice) {
  // Status 2 is short of the workspace state, so the handlers stay silent while the dispatcher
  // still returns 0.
  g_eOrvanta_Status.store(2);
  ASSERT_EQ(RealTime(MDM_VIOLATION_JAILBREAK, 0x2), 0u);
  EXPECT_EQ(Queued(), 0);
  // A check time other than 0 marks the violation as raised.
  EXPECT_NE(g_aulIllegalActCheckTime[MDM_VIOLATION_JAILBREAK], 0u);
  // The report travels through the gateway, so the test waits for it before reading its fields.
  ASSERT_EQ(WaitReports(1).size(), 1u);
  EXPECT_EQ(Reports()[0].logType, "root");
  EXPECT_TRUE(Sentences().empty());

  // Action word 0: nothing raised, nothing reported.
  g_eOrvanta_Status.store(ORVANTA_STATUS_IN_WORKSPACE);
  ASSERT_EQ(RealTime(MDM_VIOLATION_SIM_CHANGE, 0), 0u);
  EXPECT_EQ(g_aulIllegalActCheckTime[MDM_VIOLATION_SIM_CHANGE], 0u);
  EXPECT_EQ(Queued(), 0);
  // The count still stands at the jailbreak report from the first half.
  EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(Actions, TheLoginListChecksUseThePolicyWordAndRaiseEvenWithoutActions) {
  Policy([](MDM_POLICY_S& p) {
    p.lBlackListHandle = 0;
    p.lWhiteListHandle = 0x4;
  });
  char appList[] = R"({"items":[{"appName":"a"}]})";
  char reply[256];
  uint32_t length = 0;
  ASSERT_EQ(MDM_Execute_BlackListPolicyWhenLogin(appList, reply, sizeof reply, &length), 0u);
  EXPECT_STREQ(reply, R"({"state":0})");
  EXPECT_EQ(length, 11u);
  // The black-list word is 0, so the reply says state 0, yet the violation is raised all the same.
  EXPECT_NE(g_aulIllegalActCheckTime[MDM_VIOLATION_BLACK_LIST], 0u);
  ASSERT_EQ(MDM_Execute_WhiteListPolicyWhenLogin(appList, reply, sizeof reply, &length), 0u);
  // Word 0x4 is the forbid bit, hence state 2, followed by the list cut out of appList.
  EXPECT_EQ(std::string(reply), std::string(R"({"state":2,)") + kList + "}");
  EXPECT_EQ(MDM_Execute_BlackListPolicyWhenLogin(nullptr, reply, sizeof reply, &length), 1u);
  EXPECT_EQ(MDM_Execute_WhiteListPolicyWhenLogin(appList, nullptr, sizeof reply, &length), 1u);

  // A list member that cannot be cut leaves the earlier reply.
  char noList[] = R"({"items":{}})";
  ASSERT_EQ(MDM_Execute_WhiteListPolicyWhenLogin(noList, reply, sizeof reply, &length), 0u);
  EXPECT_STREQ(reply, R"({"state":0})");
}

TEST_F(Actions, TheCleanAppRuleShowsTheListOnceAfterEachPolicyUpdate) {
  struct Step {
    bool policyUpdate;
    int state;
  };
  // Counters start at 0 before any policy: the list twice, then not.
  const Step steps[] = {{false, 11}, {false, 11}, {false, 10}, {true, 11}, {false, 10}, {false, 10}, {true, 11}};
  for (uint32_t type : {MDM_VIOLATION_BLACK_LIST, MDM_VIOLATION_WHITE_LIST}) {
    const char* code = type == MDM_VIOLATION_BLACK_LIST ? "riskapp" : "safeapp";
    // Both counters are set back for each type, so that the second type starts from the same state
    // as the first.
    g_stCheckBlackorWhiteListTimes.ulBlackList.store(0);
    g_stCheckBlackorWhiteListTimes.ulWhiteList.store(0);
    int i = 0;
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(code) + " step " + std::to_string(i++));
      if (s.policyUpdate) MDM_API_InitRealTimeCheckBlackAndWhiteListTimes();
      // The notice of the step before must be gone, or Head would repeat its state.
      MDM_API_ClearMsgCodeQueue();
      ASSERT_EQ(RealTime(type, 0x100), 0u);
      // State 11 carries the list and state 10 comes without it, so the two differ in more than
      // the number.
      EXPECT_EQ(Head(), s.state == 11 ? WithList(code, 11) : Code(code, 10));
    }
  }
}

TEST_F(Actions, TheWifiRuleRemovesAnInstalledProfile) {
  // The provisioning's own copy, which its removal (installed as a hook by
  // the engine's start-up) deletes.
  ASSERT_EQ(MDM_WriteSecurityFile(MDM_SECFILE_WIFI, "<plist/>"), 0u);
  // No profile is in use yet, so the notice says state 8 with the list and the stored copy stays.
  ASSERT_EQ(RealTime(MDM_VIOLATION_WHITE_LIST, 0x8), 0u);
  EXPECT_EQ(Head(), WithList("safeapp", 8));
  char* kept = MDM_ReadSecurityFile(MDM_SECFILE_WIFI);
  EXPECT_NE(kept, nullptr) << "no profile installed: nothing removed";
  std::free(kept);
  // With this file present the same action bit reports state 9 without a list, and the stored copy
  // goes.
  Store("/encodeconfig/wifi_used.mobileconfig", "<plist/>");
  for (uint32_t type : {MDM_VIOLATION_BLACK_LIST, MDM_VIOLATION_WHITE_LIST}) {
    MDM_API_ClearMsgCodeQueue();
    // Written again in each round, because the round before has deleted it.
    ASSERT_EQ(MDM_WriteSecurityFile(MDM_SECFILE_WIFI, "<plist/>"), 0u);
    ASSERT_EQ(RealTime(type, 0x8), 0u);
    EXPECT_EQ(Head(), Code(type == MDM_VIOLATION_BLACK_LIST ? "riskapp" : "safeapp", 9));
    char* left = MDM_ReadSecurityFile(MDM_SECFILE_WIFI);
    EXPECT_EQ(left, nullptr);
    std::free(left);
  }
  MDM_WipeWifiData();
}

TEST_F(Actions, TheLocationModeAndTheFormattedListMember) {
  outside_ = 0;
  // Bit 0x4 gives state 2 as in the table, and the mode now follows the changed member.
  ASSERT_EQ(RealTime(MDM_VIOLATION_LOCATION, 0x4), 0u);
  EXPECT_EQ(Head(), Code("location", 2, R"(,"mode":0)"));
  struct Case {
    const char* text;
    const char* member;  // null: 1
  };
  // The good cases keep what lies between the opening brace and the last closing bracket, whatever
  // surrounds them. The bad ones lack a bracket, lack a brace, or have the two in the wrong order.
  const Case cases[] = {
      {R"({"items":[1,2]})", R"("items":[1,2])"},
      {R"(x{"a":[1],"b":[2]}y)", R"("a":[1],"b":[2])"},
      {R"({"items":{}})", nullptr},
      {R"("items":[1])", nullptr},
      {R"(]{)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char* out = nullptr;
    if (c.member == nullptr) {
      EXPECT_EQ(MDM_Execute_FormatMessage(c.text, &out), 1u);
    } else {
      ASSERT_EQ(MDM_Execute_FormatMessage(c.text, &out), 0u);
      EXPECT_STREQ(out, c.member);
      // On success the text belongs to the caller.
      std::free(out);
    }
  }
  // The member is cut at 40,959 characters.
  const std::string big = "{\"items\":[" + std::string(50000, '1') + "]}";
  char* out = nullptr;
  ASSERT_EQ(MDM_Execute_FormatMessage(big.c_str(), &out), 0u);
  EXPECT_EQ(std::strlen(out), 40959u);
  std::free(out);
}

TEST_F(Actions, TheTablesAreFilledOnlyWhereDispatched) {
  for (uint32_t type = 0; type < MDM_VIOLATION_NUM; ++type) {
    for (uint32_t slot = 0; slot < MDM_ACTION_SLOTS; ++slot) {
      SCOPED_TRACE("type " + std::to_string(type) + " slot " + std::to_string(slot));
      // Slots match bit positions: 0x1 to 0x8 are slots 0 to 3, 0x80 is slot 7 and 0x100 is slot
      // 8. Slots 4 to 6 stay null.
      const bool used = type != MDM_VIOLATION_MDM_CFG && (slot < 4 || slot > 6);
      EXPECT_EQ(g_apRealTimeViolationHandler[type][slot] != nullptr, used);
      EXPECT_EQ(g_apBackgroundViolationHandler[type][slot] != nullptr, used);
      // Login has no handler in slot 7, which is why the 0x80 column of LoginTable holds nothing
      // but the zero reply.
      EXPECT_EQ(g_apLoginViolationHandler[type][slot] != nullptr, used && slot != 7);
    }
  }
}

}  // namespace
