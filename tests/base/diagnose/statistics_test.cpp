/*
 * Checks the statistics counters through their public calls: which word a reporting call moves,
 * what the calls return while counting is off, and how the record is handed out. The reporting
 * calls sit in one table that two tests run, once with g_ulStatisticSwitch set and once without.
 * Snapshots of the whole record reveal side effects on other words. The calls take no handle and
 * share one record, so a test needs a known starting state before it compares.
 */
#include <functional>

#include "diagnose_fixture.h"

namespace orv::test {
namespace {

using StatisticsTest = DiagnoseTest;

struct CounterCase {
  const char* name;
  std::function<uint32_t()> call;
  uint32_t index;     // counter expected to move, or kNone
  uint32_t expected;  // its value afterwards
};
// Marks a case that must move nothing. Such cases expect 0, so the comparison asks for 0 in every
// word.
constexpr uint32_t kNone = 99;

// UDP calls add one packet whatever the size, so 120 and 0 both give 1, while a negative size is
// ignored. TCP calls add the byte count itself, so 1500 gives 1500. A kind of the other protocol
// moves nothing.
std::vector<CounterCase> CounterCases() {
  return {
      {"udp recv", [] { return Diagnose_API_StaUDPPktNumInSysInterface(120, DIAG_STA_UDP_RECV); }, 4, 1},
      {"udp send", [] { return Diagnose_API_StaUDPPktNumInSysInterface(0, DIAG_STA_UDP_SEND); }, 5, 1},
      {"udp negative count", [] { return Diagnose_API_StaUDPPktNumInSysInterface(-1, DIAG_STA_UDP_RECV); }, kNone, 0},
      {"udp other kind", [] { return Diagnose_API_StaUDPPktNumInSysInterface(5, DIAG_STA_TCP_RECV); }, kNone, 0},
      {"tcp recv", [] { return Diagnose_API_StaTCPFlowInSecInterface(1500, DIAG_STA_TCP_RECV); }, 0, 1500},
      {"tcp send", [] { return Diagnose_API_StaTCPFlowInSecInterface(77, DIAG_STA_TCP_SEND); }, 1, 77},
      {"tcp zero bytes", [] { return Diagnose_API_StaTCPFlowInSecInterface(0, DIAG_STA_TCP_SEND); }, kNone, 0},
      {"tcp other kind", [] { return Diagnose_API_StaTCPFlowInSecInterface(10, DIAG_STA_UDP_SEND); }, kNone, 0},
      {"tls connect", [] { return Diagnose_API_StaTLSConnectTimes(); }, 8, 1},
      {"tls failed", [] { return Diagnose_API_StaTLSConFailedTimes(); }, 9, 1},
      {"tls reconnect", [] { return Diagnose_API_StaTLSReConTimes(); }, 10, 1},
      {"tls reconnect failed", [] { return Diagnose_API_StaTLSReConFailedTimes(); }, 11, 1},
  };
}

std::vector<uint32_t> Snapshot() {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < DIAG_STAT_ITEM_COUNT; ++i) v.push_back(Diagnose_GetStatisticItem(i));
  return v;
}

TEST_F(StatisticsTest, CountersMoveOnlyTheirOwnWordWhileOn) {
  g_ulStatisticSwitch = 1;
  for (const auto& c : CounterCases()) {
    Diagnose_ResetStatistics();
    // 0 tells that counting is on, not that something was counted: the ignored inputs return it
    // too.
    EXPECT_EQ(c.call(), 0u) << c.name;
    const auto after = Snapshot();
    for (uint32_t i = 0; i < DIAG_STAT_ITEM_COUNT; ++i)
      EXPECT_EQ(after[i], i == c.index ? c.expected : 0u) << c.name << " counter " << i;
  }
}

TEST_F(StatisticsTest, CountersReturnOneAndChangeNothingWhileOff) {
  // A non-zero word makes an unwanted reset visible as well as an unwanted addition. The switch is
  // not set in this test, which needs it to be off at the start.
  Diagnose_SetStatisticItem(4, 3);
  const auto before = Snapshot();
  for (const auto& c : CounterCases()) EXPECT_EQ(c.call(), 1u) << c.name;
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(StatisticsTest, AccessorsIgnoreIndexesOutOfRange) {
  Diagnose_AddStatisticItem(DIAG_STAT_ITEM_COUNT, 5);
  Diagnose_SetStatisticInfoEx(DIAG_STAT_INFO_EX_COUNT, 5);
  EXPECT_EQ(Diagnose_GetStatisticItem(DIAG_STAT_ITEM_COUNT), 0u);
  EXPECT_EQ(Diagnose_GetStatisticInfoEx(DIAG_STAT_INFO_EX_COUNT), 0u);
  Diagnose_AddStatisticInfoEx(30, 2);
  Diagnose_AddStatisticInfoEx(30, 3);
  DIAGNOSE_STATISTIC_INFO_EX_S ex{};
  Diagnose_CopyStatisticInfoEx(&ex);
  EXPECT_EQ(ex.aulInfo[30], 5u);
  EXPECT_EQ(ex.aulInfo[0], 0u);
}

TEST_F(StatisticsTest, ResultCopiesRecordOnlyWhenTunnelReady) {
  Capture();
  for (uint32_t i = 0; i < DIAG_STAT_ITEM_COUNT; ++i) Diagnose_SetStatisticItem(i, 100 + i);
  // Item 15 starts as 115, so the 5144 read below must have been computed by the call as 6144 -
  // 1000.
  Diagnose_SetStatisticItem(DIAG_STAT_MEM_USED_KB, 1000);

  KVY_STATISTIC_ITEM_S out{};
  // The marker shows that a refused call leaves the caller's struct alone.
  out.aulItem[0] = 0xABCD;
  EXPECT_EQ(KVY_API_GetStatisticResult(&out), 1u);  // library not initialised
  EXPECT_EQ(out.aulItem[0], 0xABCDu);

  Diagnose_SetTunnelReadySource([] { return 1; });
  EXPECT_EQ(KVY_API_GetStatisticResult(&out), 0u);
  for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(out.aulItem[i], 100 + i) << i;
  EXPECT_EQ(out.aulItem[14], 1000u);
  EXPECT_EQ(out.aulItem[15], 6144u - 1000u);
  // The computed word is stored back into the record, not just into the copy.
  EXPECT_EQ(Diagnose_GetStatisticItem(15), 5144u);
  EXPECT_TRUE(CapturingSink::Take().empty());

  EXPECT_EQ(KVY_API_GetStatisticResult(nullptr), 1u);
  const auto lines = CapturingSink::Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, DIAG_LEVEL_ERR);
  EXPECT_TRUE(lines[0].text.ends_with("]:Statistic information struct is NULL!\n")) << lines[0].text;
}

}  // namespace
}  // namespace orv::test
