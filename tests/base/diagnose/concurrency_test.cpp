// Every thread logs and counts at once; run under the tsan preset as well.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "diagnose_fixture.h"

namespace orv::test {
namespace {

std::atomic<uint32_t> g_sinkLines{0};
std::atomic<uint32_t> g_badLines{0};

int CheckingSink(const char* line, uint32_t length, uint32_t level) {
  // The whole line must parse, up to and including its single LF.
  int y, mo, d, h, mi, s, worker, index, used = -1;
  unsigned long ms, tid, src;
  char levelText[16];
  const int fields = sscanf(line, "VO-ViZ %d-%d-%d %d:%d:%d:%lu Level[%15[A-Z]] magic[%lu %lu]:worker %d line %d\n%n",
                            &y, &mo, &d, &h, &mi, &s, &ms, levelText, &tid, &src, &worker, &index, &used);
  const bool ok = fields == 12 && used == static_cast<int>(length) && strlen(line) == length &&
                  line[length - 1] == '\n' && ms < 1000 &&
                  ((level == 1 && strcmp(levelText, "ERR") == 0) ||
                   (level == 2 && strcmp(levelText, "WARN") == 0));
  if (!ok) g_badLines.fetch_add(1);
  g_sinkLines.fetch_add(1);
  return 0;
}

using DiagnoseConcurrencyTest = DiagnoseTest;

TEST_F(DiagnoseConcurrencyTest, LoggingAndCountingFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  g_sinkLines = 0;
  g_badLines = 0;
  g_ulStatisticSwitch = 1;
  Diagnose_SetLogLevel(2);
  Diagnose_API_SetLogCallBackPtr(&CheckingSink);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &go] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        // ERR and WARN pass at level 2, NOTICE and DEBUG are filtered.
        TLOG(1 + (i % 4), "worker %d line %d", t, i);
        Diagnose_API_StaUDPPktNumInSysInterface(i, DIAG_STA_UDP_RECV);
        Diagnose_API_StaTCPFlowInSecInterface(3, DIAG_STA_TCP_SEND);
        Diagnose_API_StaTLSConnectTimes();
        Diagnose_AddStatisticInfoEx(7, 1);
        // The diagnostics task may change the level and the sink meanwhile.
        if (t == 0 && i % 50 == 0) Diagnose_API_SetLogCallBackPtr(&CheckingSink);
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(g_sinkLines.load(), kThreads * kPerThread / 2u);
  EXPECT_EQ(g_badLines.load(), 0u);
  EXPECT_EQ(Diagnose_GetStatisticItem(DIAG_STAT_SYS_UDP_RECV_PKTS), uint32_t{kThreads * kPerThread});
  EXPECT_EQ(Diagnose_GetStatisticItem(DIAG_STAT_VSOCK_TCP_SEND_BYTES), 3u * kThreads * kPerThread);
  EXPECT_EQ(Diagnose_GetStatisticItem(DIAG_STAT_TLS_CONNECT), uint32_t{kThreads * kPerThread});
  EXPECT_EQ(Diagnose_GetStatisticInfoEx(7), uint32_t{kThreads * kPerThread});
}

}  // namespace
}  // namespace orv::test
