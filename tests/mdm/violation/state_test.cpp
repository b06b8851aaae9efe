// The violation state and its 52-byte file: the byte layout against Python's
// struct, the first start without a file, the raise and clear rules with
// their reports, and what the state query answers before and after a check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/hex.h"
#include "support/process.h"
#include "support/wait.h"
#include "violation_world.h"

namespace {

using mdmtest::ViolationWorld;

class State : public ViolationWorld {};

using orv::test::Hex;

std::string Python(const std::string& program, const std::string& input = {}) {
  const auto r = orv::test::RunPython(program, input);
  EXPECT_EQ(r.status, 0) << program;
  return r.output;
}

TEST_F(State, TheFileIsTheLayoutPythonReadsAndWrites) {
  uint32_t times[MDM_VIOLATION_NUM];
  for (uint32_t i = 0; i < MDM_VIOLATION_NUM; ++i) times[i] = 0x01020304u * (i + 1) + i;
  ASSERT_EQ(MDM_API_SaveIllegalActStateAndTime(0x80000805u, times), 0u);
  const std::string bytes = Stored(MDM_ILLEGAL_ACT_FILE);
  ASSERT_EQ(bytes.size(), 52u);
  std::string expected = std::to_string(0x80000805u);
  for (uint32_t t : times) expected += " " + std::to_string(t);
  EXPECT_EQ(Python("import struct,sys\nprint(' '.join(map(str, struct.unpack('<13I', bytes.fromhex(sys.stdin.read())))),"
                   "end='')\n",
                   Hex(bytes)),
            expected);

  // A file Python packed is read field by field.
  const std::string packed = Python(
      "import struct,sys\nsys.stdout.write(struct.pack('<13I', 0x00000a03, *range(1700000000, 1700000012)).hex())\n");
  std::string raw;
  for (size_t i = 0; i + 1 < packed.size(); i += 2) raw += static_cast<char>(std::stoi(packed.substr(i, 2), nullptr, 16));
  Store(MDM_ILLEGAL_ACT_FILE, raw);
  uint32_t state = 0;
  uint32_t read[MDM_VIOLATION_NUM] = {};
  ASSERT_EQ(MDM_API_ReadIllegalActStateAndTime(&state, read), 0u);
  EXPECT_EQ(state, 0x00000a03u);
  for (uint32_t i = 0; i < MDM_VIOLATION_NUM; ++i) EXPECT_EQ(read[i], 1700000000u + i);
  MDM_Violation_StateInit();
  EXPECT_EQ(MDM_API_IllegalActFileExists(), 1u);
  EXPECT_EQ(g_ulIllegalActState, 0x00000a03u);
  EXPECT_EQ(g_aulIllegalActCheckTime[11], 1700000011u);

  // A short file reads as missing: every bit set at start.
  Store(MDM_ILLEGAL_ACT_FILE, raw.substr(0, 51));
  EXPECT_EQ(MDM_API_ReadIllegalActStateAndTime(&state, read), 1u);
  MDM_Violation_StateInit();
  EXPECT_EQ(g_ulIllegalActState, 0xFFFFFFFFu);
  for (uint32_t t : g_aulIllegalActCheckTime) EXPECT_EQ(t, 0u);
}

TEST_F(State, FirstStartClearsWithoutARepairReportAndRewritesTheFile) {
  EXPECT_EQ(MDM_API_IllegalActFileExists(), 0u);
  EXPECT_EQ(g_ulIllegalActState, 0xFFFFFFFFu);
  EXPECT_EQ(g_funcIllegalActFileExists.load(), MDM_API_IllegalActFileExists);
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_SIM_CHANGE, 0), 0u);
  const std::string bytes = Stored(MDM_ILLEGAL_ACT_FILE);
  ASSERT_EQ(bytes.size(), 52u);
  EXPECT_EQ(Python("import struct,sys\nv=struct.unpack('<13I', bytes.fromhex(sys.stdin.read()))\n"
                   "print(hex(v[0]), sum(v[1:]), end='')\n",
                   Hex(bytes)),
            "0xfffffff7 0");
  EXPECT_TRUE(Reports().empty());
  // Kept across a restart.
  MDM_Violation_StateInit();
  EXPECT_EQ(MDM_API_IllegalActFileExists(), 1u);
  EXPECT_EQ(g_ulIllegalActState, 0xFFFFFFF7u);
}

TEST_F(State, RaisingTwiceKeepsTheFirstTimeAndReportsTwice) {
  Policy([](MDM_POLICY_S& p) { p.lRestrictRootHandle = 0x5; });
  const uint32_t first = Now();
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_JAILBREAK, 1), 0u);
  rt_.runtime().virtualClock()->advanceBy(std::chrono::seconds(90));
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_JAILBREAK, 1), 0u);
  uint32_t state = 0, time = 0;
  ASSERT_EQ(MDM_API_GetIllegalActStateAndTime(MDM_VIOLATION_JAILBREAK, &state, &time, 7), 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(time, first);
  const auto reports = WaitReports(2);
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& r : reports) {
    EXPECT_EQ(r.logType, "root");
    EXPECT_EQ(r.ruleType, "5");
    EXPECT_EQ(r.deviceId, mdmtest::kDeviceId);
  }
  EXPECT_EQ(SdkResults()["0"], "5");
  // The clear reports the repair and tells the SDK.
  ASSERT_TRUE(gw_->ClearPages());
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_JAILBREAK, 0), 0u);
  const auto repair = WaitReports(1);
  ASSERT_EQ(repair.size(), 1u);
  EXPECT_EQ(repair[0].logType, "noroot");
  EXPECT_EQ(repair[0].ruleType, "0");
  EXPECT_EQ(SdkResults().count("0"), 0u);
  ASSERT_EQ(MDM_API_GetIllegalActStateAndTime(MDM_VIOLATION_JAILBREAK, &state, &time, 7), 0u);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(time, 0u);
}

TEST_F(State, AGeoFenceRepairTheGatewayRefusesKeepsTheViolation) {
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_LOCATION, 1), 0u);
  const uint32_t raised = g_aulIllegalActCheckTime[MDM_VIOLATION_LOCATION];
  ASSERT_NE(raised, 0u);
  WaitReports(1);
  Page("POST", "/orvantalog.html", {coretest::Reply(500)});
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_LOCATION, 0), 0u);
  EXPECT_NE(g_ulIllegalActState & (1u << MDM_VIOLATION_LOCATION), 0u);
  EXPECT_EQ(g_aulIllegalActCheckTime[MDM_VIOLATION_LOCATION], raised);
  // Taken the next time.
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_LOCATION, 0), 0u);
  EXPECT_EQ(g_ulIllegalActState & (1u << MDM_VIOLATION_LOCATION), 0u);
  EXPECT_EQ(g_aulIllegalActCheckTime[MDM_VIOLATION_LOCATION], 0u);
}

TEST_F(State, TheQueryAnswersTheInitialValueUntilATypeIsEvaluated) {
  uint32_t state = 0, time = 0;
  EXPECT_EQ(MDM_API_GetIllegalActStateAndTime(MDM_VIOLATION_OS_VER, nullptr, &time, 0), 1u);
  EXPECT_EQ(MDM_API_GetIllegalActStateAndTime(MDM_VIOLATION_OS_VER, &state, nullptr, 0), 1u);
  EXPECT_EQ(MDM_API_GetIllegalActStateAndTime(MDM_VIOLATION_NUM, &state, &time, 0), 1u);
  struct Case {
    const char* what;
    uint32_t type;
    int change;  // -1 none, else yes
    uint32_t state;
    bool timed;
  };
  // Every bit is set at a first start, so a clear always finds its bit.
  const Case cases[] = {
      {"not evaluated", MDM_VIOLATION_OS_VER, -1, 5, false},
      {"raised", MDM_VIOLATION_OS_VER, 1, 1, true},
      {"cleared", MDM_VIOLATION_OS_VER, 0, 0, false},
      {"cleared without a time", MDM_VIOLATION_USB_DEBUG, 0, 0, false},
      {"another type stays not evaluated", MDM_VIOLATION_MDM_ACTIVE, -1, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.change >= 0) MDM_API_SetIllegalActStateAndTime(c.type, static_cast<uint32_t>(c.change));
    ASSERT_EQ(MDM_API_GetIllegalActStateAndTime(c.type, &state, &time, 5), 0u);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(time != 0, c.timed);
  }
}

TEST_F(State, AChangeOnItsOwnThreadLandsAndTheSdkIsToldOfRepairs) {
  MDM_SetIllegalActStateAndTimeByThread(MDM_VIOLATION_SIM_CHANGE, 1);
  ASSERT_TRUE(orv::test::Eventually([] {
    uint32_t state = 0, time = 0;
    MDM_API_GetIllegalActStateAndTime(MDM_VIOLATION_SIM_CHANGE, &state, &time, 0);
    return state == 1;
  }));
  WaitReports(1);
  EXPECT_EQ(SdkResults().count("3"), 1u);
  EXPECT_EQ(g_funcptrRestoreIllegalActStateAndTimeForSdk.load(), MDM_API_RestoreIllegalActStateAndTimeForSdk);
  EXPECT_EQ(g_funcptrRestoreIllegalActStateAndTimeForSdk.load()(), 0u);
  EXPECT_TRUE(SdkResults().empty());
}

}  // namespace
