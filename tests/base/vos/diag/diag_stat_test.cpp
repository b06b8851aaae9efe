// The statistics routine: its counter line (formatted independently by
// Python's printf-style operator from the documented format and value
// order), the increases kept between runs, and the stall check of the
// socket adapter's thread on an injected clock.
#include <sstream>
#include <string>

#include "base/diagnose/diagnose_fixture.h"
#include "base/vos/diag/diag_task.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/timer/vos_timer.h"
#include "support/process.h"

namespace {

using orv::test::CapturingSink;

std::atomic<int64_t> g_nowMicros{0};
void FakeClock(struct timeval* now) {
  now->tv_sec = static_cast<time_t>(g_nowMicros.load() / 1000000);
  now->tv_usec = static_cast<suseconds_t>(g_nowMicros.load() % 1000000);
}
int Ready() { return 1; }
uint32_t Online() { return 1; }
uint32_t Counter() { return 7; }
uint32_t RecvDrops() { return 11; }
uint32_t SendDrops() { return 12; }
uint32_t CapDrops() { return 13; }
uint32_t Bypass() { return 1; }
int32_t Reconnect() { return -1; }
uint32_t Ssl() { return 1; }

// The message part of a captured line (after "magic[...]:"), without LF.
std::string Message(const orv::test::CapturedLine& l) {
  const size_t at = l.text.find("]:", l.text.find("magic["));
  return l.text.substr(at + 2, l.text.size() - at - 3);
}

// The free system memory moves between two reads: blank its digits.
std::string NormaliseFreeMemory(std::string s) {
  const size_t at = s.find("sysFM(");
  if (at == std::string::npos) return s;
  const size_t end = s.find(" KB)", at);
  if (end == std::string::npos) return s;
  return s.replace(at + 6, end - at - 6, "N");
}

class StatisticLineTest : public orv::test::DiagnoseTest {
 protected:
  void SetUp() override {
    DiagnoseTest::SetUp();
    g_nowMicros = 1'700'000'000LL * 1'000'000;
    VOS_Tm_SetClock(FakeClock);
    VOS_TimerInit();  // time base of the elapsed minutes
    Diagnose_SetTunnelReadySource(Ready);
    const DIAGNOSE_TUNNEL_SOURCES_S src{Online, Counter, RecvDrops, SendDrops, CapDrops,
                                        Bypass, Reconnect, Ssl};
    Diagnose_SetTunnelSources(&src);
    g_ulStatisticSwitch.store(1);
    Diagnose_SetLogLevel(DIAG_LEVEL_NOTICE);
    Capture();
  }
  void TearDown() override {
    Diagnose_SetTunnelSources(nullptr);
    VOS_Tm_SetClock(nullptr);
    DiagnoseTest::TearDown();
  }
};

TEST_F(StatisticLineTest, LineMatchesTheDocumentedFormatAndKeepsIncreases) {
  for (uint32_t i = 0; i < 15; ++i) Diagnose_SetStatisticItem(i, 1000 + i);
  for (uint32_t i = 0; i < DIAG_STAT_INFO_EX_COUNT; ++i) Diagnose_SetStatisticInfoEx(i, 50 + 3 * i);
  Diagnose_SetStatisticInfoEx(18, 200);  // SSL: 200 - X20
  Diagnose_SetStatisticInfoEx(21, 300);  // UDP: X19 - 300 is below 0: shown as 0
  Diagnose_SetStatisticItem(2, 100);
  Diagnose_SetStatisticItem(3, 200);
  Diagnose_SetStatisticItem(4, 300);
  Diagnose_SetStatisticItem(5, 400);
  g_ulRunThreadState = 1;
  g_ulRealActiveNetworkTimes = 5;
  g_ulENomemTimes = 6;
  g_ulLocalSocketRecv = 8;
  g_ulLocalSocketSend = 9;
  g_uliPhoneENomemOccurTime = 1234;

  g_nowMicros += 125LL * 1'000'000;
  Diagnose_ShowStatistic(0);  // primes the kept values (and the stall check)
  Diagnose_SetStatisticItem(2, 150);  // +50
  Diagnose_SetStatisticItem(3, 190);  // went down: shown as 0
  Diagnose_SetStatisticItem(5, 410);  // +10
  g_nowMicros += 21LL * 1'000'000;    // state 1 and counter still for over 20 s
  CapturingSink::Take();
  Diagnose_ShowStatistic(0);
  const auto lines = CapturingSink::Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, DIAG_LEVEL_ERR);
  EXPECT_EQ(Message(lines[0]), "Maybe ioctl dead in its thread, now is [1, 7]");
  EXPECT_EQ(lines[1].level, DIAG_LEVEL_NOTICE);

  // S n: counter n of the record (counter 15 = 6144 - counter 14); X n.
  std::ostringstream py;
  py << "S = [" << 1000 << ", " << 1001 << ", 150, 190, 300, 410";
  for (int i = 6; i < 15; ++i) py << ", " << 1000 + i;
  py << ", " << 6144 - 1014 << "]\n";
  py << "X = [50 + 3 * i for i in range(31)]\nX[18] = 200\nX[21] = 300\n";
  py << R"PY(
fmt = ("s(%lu, %lu),r(%lu, %lu)in %ds;vsock(%luB, %luB, %lu, %lu), sock(%lu, %lu, %lu, %lu), "
       "times(%lu, %lu, %lu, %lu), delay(%lu, %lu)ms, m(%lu, %lu)KB, p:%lu, s:%lu, "
       "t(%lu, %lu, %luB, %luB), u(%lu, %lu, %luB, %luB), c(%lu, %lu, %lu, %lu), "
       "e(%lu, %lu)/(%lu, %lu), k:%lu, d(%lu, %lu), de(%lu), s(%s, %lu, %lu), SSL(%lu), "
       "UDP(%lu), r_d(%lu), s_d(%lu), c_d(%lu), dur(%lu m), vs(%lu, %lu, %lu), sysFM(%lu KB), "
       "ls(%lu, %lu),bypass[%lu]:[%u][%d],connlist[%lu](sslcon[%lu]:[%lu][%lu][%lu])")
inc = lambda now, base: max(now - base, 0)
vals = [inc(190, 200), inc(410, 400), inc(150, 100), inc(300, 300), 20,
        S[0], S[1], S[2], S[3], S[4], S[5], S[7], S[6], S[8], S[9], S[10], S[11],
        S[12], S[13], S[14], S[15], X[0], X[1], X[2], X[3], X[6], X[7], X[4], X[5], X[8], X[9],
        X[22], X[23], 5, 6, X[14], X[15], X[16], X[17], X[10], X[12], X[11], X[13],
        "online", 7, 1, inc(X[18], X[20]), inc(X[19], X[21]), 11, 12, 13, 146 // 60, X[24], X[25], X[26],
        0, 8, 9, 1, 1234, -1, X[27], 1, X[28], X[29], X[30]]
print(fmt % tuple(vals), end="")
)PY";
  const auto expected = orv::test::RunPython(py.str());
  ASSERT_EQ(expected.status, 0);
  EXPECT_EQ(NormaliseFreeMemory(Message(lines[1])), NormaliseFreeMemory(expected.output));
}

TEST_F(StatisticLineTest, SwitchOffLeavesOnlyTheStallCheck) {
  g_ulStatisticSwitch.store(0);
  g_ulRunThreadState = 2;  // moving: no stall
  Diagnose_ShowStatistic(0);
  g_nowMicros += 60LL * 1'000'000;
  Diagnose_ShowStatistic(0);
  EXPECT_TRUE(CapturingSink::Take().empty());
}

}  // namespace
