// Ping and traceroute requested from the diagnostics task and run through
// the user-space stack against the real Linux kernel: the kernel side of the
// TUN answers pings and forwards to a second namespace, whose kernel answers
// the traceroute's probes with port-unreachable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/vos/diag/diag_task.h"
#include "probe_env.h"
#include "tunnel/probe/probe.h"
#include "tunnel/stack/stack.h"

namespace {

using probetest::NetworkAddr;
using probetest::Request;

// Fixture for probes run against the environment that probe_env.cpp brings up once for the whole
// process. Each test starts with short waits and an empty log and ends with the default waits
// restored, so a test may override the waits without affecting the next one.
class KernelProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!probetest::SetupError().empty()) {
      if (probetest::InCi()) {
        // In CI a missing TUN or namespace must not pass unnoticed, so it fails there and only
        // skips elsewhere. Either way the test body does not run.
        FAIL() << probetest::SetupError();
      }
      GTEST_SKIP() << probetest::SetupError();
    }
    // Short gaps and pauses keep the runs quick; the reply waits stay
    // documented unless a test needs its time-outs.
    const PROBE_WAITS_S quick{4000, 20, 2000, 0};
    Probe_SetWaits(&quick);
    // Drops lines left by earlier tests, so a later Logged() sees only what this test caused.
    probetest::TakeLog();
  }
  void TearDown() override {
    Probe_SetWaits(nullptr);
    // TearDown also runs after a skip, when there is no running stack to ask. Otherwise a socket
    // that a probe left open shows up here.
    if (probetest::SetupError().empty()) {
      EXPECT_EQ(Stack_LiveSockets(), 0u);
    }
  }
  // "<n>ms    " and, when `from` is given, "<n>ms    <address>\n".
  static bool IsDelay(const std::string& text, std::string* from = nullptr) {
    long ms = -1;
    char addr[16] = {};
    if (from == nullptr) {
      // sscanf stops after the number and ignores what follows, so the text is rebuilt from the
      // parsed value and compared whole. "12ms    " passes, while "12ms" or "012ms    " does not.
      return std::sscanf(text.c_str(), "%ld", &ms) == 1 && ms >= 0 && text == std::to_string(ms) + "ms    ";
    }
    // 15 characters hold the longest dotted address and leave room for the terminator. The blank
    // in the format matches any run of white space, so the rebuilt string below is what insists on
    // four spaces and the newline.
    if (std::sscanf(text.c_str(), "%ldms %15s", &ms, addr) != 2 || ms < 0) return false;
    *from = addr;
    return text == std::to_string(ms) + "ms    " + addr + "\n";
  }
  static bool Logged(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
};

TEST_F(KernelProbeTest, PingOfTheKernelSideReportsFourRepliesThenCompletes) {
  // 3,000 bytes go out and come back in fragments.
  for (const uint32_t payload : {4u, 56u, 3000u}) {
    const std::vector<std::string> texts = Request(DIAG_MSG_PING, NetworkAddr(probetest::kKernelAddr), payload);
    ASSERT_EQ(texts.size(), 5u) << payload;
    for (int seq = 0; seq < 4; ++seq) {
      int bytes = -1, gotSeq = -1, ms = -1, ttl = -1;
      char from[16] = {};
      // The count of 5 proves only that the fields were read; text after the last number goes
      // unchecked. Rebuilding the line from the parsed values then covers the ending " .\n" and
      // the exact spacing.
      ASSERT_EQ(std::sscanf(texts[seq].c_str(), "%d bytes from %15s icmp_seq = %d.time: %d ms, the TTL is %d", &bytes,
                            from, &gotSeq, &ms, &ttl),
                5)
          << texts[seq];
      const std::string expected = std::to_string(bytes) + " bytes from " + from + " icmp_seq = " +
                                   std::to_string(gotSeq) + ".time: " + std::to_string(ms) + " ms, the TTL is " +
                                   std::to_string(ttl) + " .\n";
      EXPECT_EQ(texts[seq], expected);
      EXPECT_EQ(bytes, static_cast<int>(payload));
      EXPECT_STREQ(from, probetest::kKernelAddr);
      EXPECT_EQ(gotSeq, seq);
      EXPECT_GE(ms, 0);
      EXPECT_LT(ms, 4000);
      EXPECT_EQ(ttl, 64);  // the kernel's default TTL
    }
    EXPECT_EQ(texts[4], "Ping complete!\n");
    // Each reply is also logged.
    const std::vector<std::string> log = probetest::TakeLog();
    // The log sink strips trailing newlines, so the callback text loses its own before the
    // comparison.
    EXPECT_TRUE(Logged(log, texts[0].substr(0, texts[0].size() - 1))) << texts[0];
  }
}

TEST_F(KernelProbeTest, PingOfAnAddressNobodyAnswersTimesOutFourTimes) {
  // Only the first value matters here: it drops from the fixture's 4000 to 150, so four unanswered
  // requests end quickly.
  const PROBE_WAITS_S shortWait{150, 0, 2000, 0};
  Probe_SetWaits(&shortWait);
  const std::vector<std::string> texts = Request(DIAG_MSG_PING, NetworkAddr(probetest::kSilentAddr), 56);
  EXPECT_EQ(texts, (std::vector<std::string>{"Request time out!\n", "Request time out!\n", "Request time out!\n",
                                             "Request time out!\n", "Ping complete!\n"}));
}

TEST_F(KernelProbeTest, PingWithPayloadBelowFourBytesFails) {
  // The payload begins with a four-byte timestamp, so three bytes cannot hold it and 4 is the
  // smallest size that works.
  EXPECT_EQ(Request(DIAG_MSG_PING, NetworkAddr(probetest::kKernelAddr), 3), std::vector<std::string>{"Ping failed!\n"});
  EXPECT_TRUE(Logged(probetest::TakeLog(), "Send packet len is too short!"));
  // More than one datagram can carry.
  EXPECT_EQ(Request(DIAG_MSG_PING, NetworkAddr(probetest::kKernelAddr), 70000),
            std::vector<std::string>{"Ping failed!\n"});
}

TEST_F(KernelProbeTest, RequestsWithoutCallbackAreLoggedAndDropped) {
  ASSERT_TRUE(probetest::RequestWithoutCallback(DIAG_MSG_PING, NetworkAddr(probetest::kKernelAddr), 56));
  // With no callback there is no final text to wait for, so the log line is the only sign that the
  // task has handled the request.
  EXPECT_TRUE(probetest::WaitForLog("Ping callback function pointer is NULL!"));
  ASSERT_TRUE(probetest::RequestWithoutCallback(DIAG_MSG_TRACERT, NetworkAddr(probetest::kFarAddr), 0));
  EXPECT_TRUE(probetest::WaitForLog("pCallBackTracert is NULL!"));
  // The task still serves the next request.
  EXPECT_EQ(Request(DIAG_MSG_PING, NetworkAddr(probetest::kKernelAddr), 1), std::vector<std::string>{"Ping failed!\n"});
}

TEST_F(KernelProbeTest, TracerouteThroughForwardingKernelReachesTheFarNamespace) {
  const std::vector<std::string> texts = Request(DIAG_MSG_TRACERT, NetworkAddr(probetest::kFarAddr), 0);
  // Each hop gives a heading and three delays, and one final text follows: 2 * 4 + 1 = 9.
  ASSERT_EQ(texts.size(), 9u);
  std::string from;
  EXPECT_EQ(texts[0], "\n1    ");
  EXPECT_TRUE(IsDelay(texts[1])) << texts[1];
  EXPECT_TRUE(IsDelay(texts[2])) << texts[2];
  // Only the third delay of a hop carries the address and the line end.
  EXPECT_TRUE(IsDelay(texts[3], &from)) << texts[3];
  EXPECT_EQ(from, probetest::kKernelAddr);  // the forwarding hop
  EXPECT_EQ(texts[4], "\n2    ");
  EXPECT_TRUE(IsDelay(texts[5])) << texts[5];
  EXPECT_TRUE(IsDelay(texts[6])) << texts[6];
  EXPECT_TRUE(IsDelay(texts[7], &from)) << texts[7];
  EXPECT_EQ(from, probetest::kFarAddr);
  EXPECT_EQ(texts[8], "Tracert complete!\n");
  // Reached before the last TTL: no failure line.
  EXPECT_FALSE(Logged(probetest::TakeLog(), "Tracert failed."));
}

TEST_F(KernelProbeTest, TracerouteThatNeverArrivesTimesOutEveryTtlAndStillCompletes) {
  // The third value falls from 2000 to 30, because 20 TTLs with three probes each mean 60 waits
  // that must fit into Request's 30-second limit.
  const PROBE_WAITS_S shortWait{4000, 0, 30, 0};
  Probe_SetWaits(&shortWait);
  const std::vector<std::string> texts = Request(DIAG_MSG_TRACERT, NetworkAddr(probetest::kSilentAddr), 0);
  std::vector<std::string> expected;
  for (int ttl = 1; ttl <= 20; ++ttl) {
    expected.push_back("\n" + std::to_string(ttl) + "    ");
    // The third star and the time-out notice arrive as one text, so a TTL gives four texts and the
    // whole run 20 * 4 + 1 = 81.
    expected.insert(expected.end(), {"*    ", "*    ", "*    Request time out.\n"});
  }
  expected.push_back("Tracert complete!\n");
  EXPECT_EQ(texts, expected);
  EXPECT_TRUE(Logged(probetest::TakeLog(), "Tracert failed."));
}

}  // namespace
