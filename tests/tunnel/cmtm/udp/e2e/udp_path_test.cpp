// The UDP channel end to end: a mode-3 tunnel against the test gateway
// detects the UDP path, keeps it through key updates, and hands the tunnel
// to TLS when the path goes silent. The gateway decrypts every frame with
// its own cipher code and the key slot the frame names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "base/diagnose/log_control.h"
#include "security/cipher/cipher.h"
#include "support/gateway.h"
#include "support/tunnel_env.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "tunnel/cswm/cswm.h"
#include "udp_env.h"

namespace {

using namespace std::chrono_literals;
using orv::test::udp::Eventually;
using orv::test::udp::gw;

constexpr uint32_t kPathVip = 0x0A080002;  // the gateway's virtual IP, 10.8.0.2

// A detection clock one second further on every reading.
std::atomic<uint64_t> g_ticks{1000000};
uint64_t SecondPerReading() { return g_ticks.fetch_add(1000) + 1000; }

uint32_t Be32(const std::vector<uint8_t>& b, size_t off) {
  return uint32_t{b[off]} << 24 | uint32_t{b[off + 1]} << 16 | uint32_t{b[off + 2]} << 8 | b[off + 3];
}

using UdpPath = orv::test::udp::TunnelTest;

TEST_F(UdpPath, ModeThreeDetectsThePathAndKeepsItThroughKeyUpdates) {
  ASSERT_TRUE(OnlineInModeThree());
  // Online over TLS at once; the detection then moves the tunnel to UDP.
  ASSERT_TRUE(Eventually([] { return KVY_API_GetTunnelMode() == 3; }, 15s));
  std::vector<orv::test::GatewayUdpFrame> probes = Probes();
  ASSERT_FALSE(probes.empty());
  EXPECT_LE(probes.size(), CMTM_LOGIN_PROBES_MAX);
  CMTM_UDP_DETECT_STATE_S st{};
  CMTM_GetUdpDetectState(&st);
  for (const auto& p : probes) {
    ASSERT_EQ(p.bytes.size(), 32u);
    EXPECT_EQ(Be32(p.bytes, 12), kPathVip);
    EXPECT_EQ(Be32(p.bytes, 16), kPathVip);
    EXPECT_EQ(Be32(p.bytes, 28), st.detectId);
    EXPECT_EQ(p.flags & 0x50, 0x10);  // encrypted under slot 0, the register key
  }
  EXPECT_EQ(st.ackId, st.detectId);
  // The login detection sets the mode without a message. On a slow machine a
  // second probe can leave before the first answer comes; its answer comes
  // after the detection ended and announces mode 3 once more, never TLS.
  const std::vector<int> switches = Switches();
  EXPECT_LT(switches.size(), probes.size());
  EXPECT_EQ(std::count(switches.begin(), switches.end(), 3), std::ssize(switches));

  // A new key goes to slot 1; the gateway answers frames under it.
  ASSERT_EQ(gw().KeyUpdate(), 1);
  ASSERT_TRUE(Eventually([] { return gw().UdpSlot() == 1; }));
  EXPECT_EQ(KeyAnswers(), std::vector<int>{0});
  EXPECT_EQ(CMTM_UdpsCurrentSlot(), 1u);
  gw().UdpReceived(true);
  EXPECT_EQ(KVY_API_DetectUdpsTunnel(), 0);
  // The probe is on its way when the call returns; the gateway records it
  // when it arrives.
  ASSERT_TRUE(Eventually([&] {
    probes = Probes();
    return !probes.empty();
  })) << "no probe reached the gateway after the detection request";
  EXPECT_EQ(probes.back().flags & 0x40, 0x40);

  // A key whose check block fails is refused with 200 and changes nothing.
  ASSERT_EQ(gw().KeyUpdate(true), 0);
  ASSERT_TRUE(Eventually([] { return KeyAnswers().size() == 2; }));
  EXPECT_EQ(KeyAnswers()[1], 200);
  EXPECT_EQ(CMTM_UdpsCurrentSlot(), 1u);
  EXPECT_EQ(gw().UdpSlot(), 1);
  EXPECT_EQ(KVY_API_DetectUdpsTunnel(), 0);
}

TEST_F(UdpPath, ThreeEmptyReadsHandTheTunnelToTls) {
  ASSERT_TRUE(OnlineInModeThree());
  ASSERT_TRUE(Eventually([] { return KVY_API_GetTunnelMode() == 3; }, 15s));
  ASSERT_TRUE(gw().SendUdpEmpty(3));
  // One switch to TLS, last; on a slow machine late answers to the login
  // detection's extra probes may still have announced mode 3 before it.
  ASSERT_TRUE(Eventually([] {
    const std::vector<int> s = Switches();
    return !s.empty() && s.back() == 1 && std::count(s.begin(), s.end(), 3) == std::ssize(s) - 1;
  })) << ::testing::PrintToString(Switches());
  EXPECT_EQ(KVY_API_GetTunnelMode(), 1);
  // In TLS mode there is nothing to detect.
  gw().UdpReceived(true);
  EXPECT_EQ(KVY_API_DetectUdpsTunnel(), 0);
  EXPECT_TRUE(Probes().empty());
}

TEST_F(UdpPath, SilentGatewayLeavesTheTunnelOnTlsAfterSixProbes) {
  ASSERT_TRUE(gw().SetUdpSilent(true));
  ASSERT_TRUE(OnlineInModeThree());
  EXPECT_EQ(KVY_API_GetTunnelMode(), 1);
  // The detection gives up about 7 s after it started and says so with 206.
  ASSERT_TRUE(Eventually([] { return Switches() == std::vector<int>{1}; }, 30s));
  EXPECT_EQ(KVY_API_GetTunnelMode(), 1);
  EXPECT_EQ(Probes().size(), CMTM_LOGIN_PROBES_MAX);
}

TEST_F(UdpPath, NewUdpSocketIsDetectedAgainAndThirteenSilentProbesGiveUp) {
  ASSERT_TRUE(OnlineInModeThree());
  ASSERT_TRUE(Eventually([] { return KVY_API_GetTunnelMode() == 3; }, 15s));
  // What the connection manager does after re-creating the UDP socket: a
  // new detection id, probed from its poll loop until echoed, then 206.
  CMTM_API_SetUdpDetectStatus();
  ASSERT_TRUE(Eventually([] {
    const std::vector<int> s = Switches();
    return std::find(s.begin(), s.end(), 3) != s.end();
  }));
  EXPECT_EQ(KVY_API_GetTunnelMode(), 3);

  // Unanswered: one probe per second (the clock moves a second per reading
  // here), and the thirteenth unanswered one hands the tunnel to TLS.
  ASSERT_TRUE(gw().SetUdpSilent(true));
  gw().UdpReceived(true);
  CMTM_SetUdpDetectClock(SecondPerReading);
  CMTM_API_SetUdpDetectStatus();
  for (int i = 0; i < 40 && KVY_API_GetTunnelMode() == 3; ++i) CMTM_API_UdpResumeDetect();
  CMTM_SetUdpDetectClock(nullptr);
  EXPECT_EQ(KVY_API_GetTunnelMode(), 1);
  ASSERT_TRUE(Eventually([] { return Switches().back() == 1; }));
  ASSERT_TRUE(Eventually([] { return Probes().size() >= CMTM_RESUME_PROBES_MAX + 1; }));
  EXPECT_EQ(CMTM_GetUnansweredResumeProbes(), 0u);
}

// The login detection waits in a gate; the tunnel log tells where a destroy is.
struct DestroyWatch {
  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline bool parked = false;
  static inline bool open = false;
  static inline std::vector<std::string> lines;

  static void Reset() {
    std::lock_guard lk(mu);
    parked = open = false;
    lines.clear();
  }
  static void Open() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
  static bool Parked() {
    std::lock_guard lk(mu);
    return parked;
  }
  static void Pause(uint32_t) {
    std::unique_lock lk(mu);
    parked = true;
    cv.notify_all();
    cv.wait_for(lk, 20s, [] { return open; });
  }
  // The reset of the destroy has cancelled the detection but not yet reported
  // offline: let the detection see its cancel now, and wait for it to end.
  static int Sink(const char* line, uint32_t length, uint32_t) {
    const std::string text(line, length);
    {
      std::lock_guard lk(mu);
      lines.push_back(text);
    }
    if (text.find("CMTM_RestoreEnv!") != std::string::npos) {
      Open();
      CMTM_JoinUdpDetectThread();
    }
    return 0;
  }
  static size_t Count(const std::string& what) {
    std::lock_guard lk(mu);
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.find(what) != std::string::npos; }));
  }
};

TEST_F(UdpPath, DestroyDuringTheLoginDetectionEndsTheSessionOnce) {
  DestroyWatch::Reset();
  ASSERT_TRUE(gw().SetUdpSilent(true));
  CMTM_SetUdpDetectSleep(DestroyWatch::Pause);
  ASSERT_TRUE(OnlineInModeThree());
  ASSERT_TRUE(Eventually(DestroyWatch::Parked));
  const DiagnoseLogSink before = Diagnose_GetLogCallBackPtr();
  Diagnose_API_SetLogCallBackPtr(DestroyWatch::Sink);
  EXPECT_EQ(KVY_API_DestroyTunnel(), 0);
  Diagnose_API_SetLogCallBackPtr(before);
  CMTM_SetUdpDetectSleep(nullptr);

  // The detection saw its cancel inside the destroy's reset, and left the
  // ending to that destroy: one destroy, one close request, offline with -9.
  EXPECT_EQ(DestroyWatch::Count("UDP detect failed because login was cancelled!"), 1u);
  EXPECT_EQ(DestroyWatch::Count("Destroy tunnel !"), 1u);
  int status = -1, error = 0;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, CMTM_STATE_OFFLINE);
  EXPECT_EQ(error, -9);
  size_t closes = 0;
  for (const auto& f : gw().Received()) closes += f.control && f.type == 5;
  EXPECT_EQ(closes, 1u);
}

// The gateway's close cancels the detection without a reset: the detection
// then ends the session itself.
TEST_F(UdpPath, GatewayCloseDuringTheLoginDetectionIsEndedByTheDetection) {
  DestroyWatch::Reset();
  ASSERT_TRUE(gw().SetUdpSilent(true));
  CMTM_SetUdpDetectSleep(DestroyWatch::Pause);
  ASSERT_TRUE(OnlineInModeThree());
  ASSERT_TRUE(Eventually(DestroyWatch::Parked));
  gw().Clear();
  ASSERT_TRUE(gw().SendControl(5, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, {}));
  ASSERT_FALSE(gw().WaitReceived(1, 10s).empty());  // answered with 6
  int status = -1, error = 0;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, CMTM_STATE_ONLINE);
  DestroyWatch::Open();
  EXPECT_TRUE(
      Eventually([&] { return KVY_API_GetTunnelStatus(&status, &error) == 0 && status == CMTM_STATE_OFFLINE; }));
  CMTM_SetUdpDetectSleep(nullptr);
  EXPECT_EQ(error, -11);
}

// A destroy while the login detection of a silent path runs, then a create
// again in the same process: the first detection ends with its session and
// its late result neither takes the new session's detection flags nor ends
// the new session; the new one detects its own path.
TEST_F(UdpPath, CreateAfterDestroyDuringTheLoginDetectionComesOnlineAndDetects) {
  ASSERT_TRUE(gw().SetUdpSilent(true));
  ASSERT_TRUE(OnlineInModeThree());
  ASSERT_TRUE(Eventually([] { return !Probes().empty(); }));  // the first detection runs
  EXPECT_EQ(KVY_API_DestroyTunnel(), 0);
  int status = -1, error = 0;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  ASSERT_EQ(status, CMTM_STATE_OFFLINE);

  ASSERT_TRUE(gw().SetUdpSilent(false));
  gw().Clear();
  gw().UdpReceived(true);
  orv::test::Statuses().Clear();
  ASSERT_TRUE(OnlineInModeThree());
  ASSERT_TRUE(Eventually([] { return KVY_API_GetTunnelMode() == 3; }, 15s));
  CMTM_JoinUdpDetectThread();
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, CMTM_STATE_ONLINE);
  EXPECT_EQ(error, 0);
  for (const auto& r : orv::test::Statuses().Reports()) EXPECT_NE(r.status, CMTM_STATE_OFFLINE);
  // Every probe of the new session carries its own detection id.
  CMTM_UDP_DETECT_STATE_S st{};
  CMTM_GetUdpDetectState(&st);
  EXPECT_EQ(st.ackId, st.detectId);
  for (const auto& p : Probes()) EXPECT_EQ(Be32(p.bytes, 28), st.detectId);
}

// The login detection has made its UDP socket but not yet listed its
// connection when a destroy ends the session: the reset deletes the
// connections before this one is listed, and the connection must not stay
// behind the ended session.
struct UdpSocketGate {
  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline bool parked = false;
  static inline bool open = false;

  static bool Parked() {
    std::lock_guard lk(mu);
    return parked;
  }
  static void Open() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
  static int Sink(const char* line, uint32_t length, uint32_t) {
    if (std::string(line, length).find("Create udp was done!") == std::string::npos) return 0;
    std::unique_lock lk(mu);
    parked = true;
    cv.wait_for(lk, 20s, [] { return open; });
    return 0;
  }
};

TEST_F(UdpPath, ConnectionMadeWhileADestroyEndsTheSessionIsDeleted) {
  const DiagnoseLogSink before = Diagnose_GetLogCallBackPtr();
  Diagnose_API_SetLogCallBackPtr(UdpSocketGate::Sink);
  ASSERT_TRUE(OnlineInModeThree());
  const bool parked = Eventually(UdpSocketGate::Parked);
  if (parked) {
    EXPECT_EQ(KVY_API_DestroyTunnel(), 0);
  }
  UdpSocketGate::Open();
  CMTM_JoinUdpDetectThread();
  Diagnose_API_SetLogCallBackPtr(before);
  ASSERT_TRUE(parked);
  int status = -1, error = 0;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, CMTM_STATE_OFFLINE);
  EXPECT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
}

TEST_F(UdpPath, MalformedDatagramsAreRefusedAndThePathStaysUsable) {
  ASSERT_TRUE(OnlineInModeThree());
  ASSERT_TRUE(Eventually([] { return KVY_API_GetTunnelMode() == 3; }, 15s));
  using Bytes = std::vector<uint8_t>;
  // Raw datagrams: too short for a frame, header only, a payload that is
  // not whole blocks, a slot that holds no key.
  const std::vector<Bytes> raw = {
      {0x15},
      {0x15, 0, 0, 0, 0, 0},
      Bytes(6 + 15, 0x15),
      Bytes(6 + 16, 0x55),
  };
  for (const Bytes& b : raw) ASSERT_TRUE(gw().SendUdpRaw(b));
  // Well encrypted, badly made: a total length past the packet, and 40
  // bytes on the ports of the bypass packets (which are 64 bytes long).
  Bytes longClaim(40, 0);
  longClaim[0] = 0x45;
  longClaim[2] = 0x03;  // 1000 bytes
  longClaim[9] = 17;
  Bytes shortDetect(40, 0);
  shortDetect[0] = 0x45;
  shortDetect[3] = 40;
  shortDetect[9] = 17;
  for (size_t off : {20u, 22u}) {
    shortDetect[off] = 55302 >> 8;
    shortDetect[off + 1] = 55302 & 0xFF;
  }
  Bytes shortGetDst = shortDetect;
  shortGetDst[21] = shortGetDst[23] = 55301 & 0xFF;
  for (const Bytes& b : {longClaim, shortDetect, shortGetDst}) ASSERT_TRUE(gw().SendUdp(b));
  // The channel still works, and nothing was sent back for any of them.
  EXPECT_EQ(KVY_API_DetectUdpsTunnel(), 0);
  int status = 0, error = 0;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, CMTM_STATE_ONLINE);
  for (const auto& f : gw().UdpReceived()) EXPECT_EQ(f.kind, "probe");
}

}  // namespace
