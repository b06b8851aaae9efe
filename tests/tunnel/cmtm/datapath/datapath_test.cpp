// The tunnel's data path end to end against the test gateway: packets out
// and back into the stack, port registration, names resolved by the
// gateway, and the side-channel messages.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/diagnose/log.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "support/activation.h"
#include "support/gateway.h"
#include "support/process.h"
#include "support/tunnel_env.h"
#include "support/tunnel_suite.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cmtm/control.h"
#include "tunnel/cmtm/openssl_tool.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/stack/stack.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Runs a real tunnel against a test gateway and checks what crosses it in both directions: IP
// packets over TLS and UDP, key and session messages, port registration, name lookups and push
// messages. The fixture brings the tunnel online before each test and afterwards tears it down and
// resets the hooks. A test acts through the client's API or lets the gateway send a control frame,
// then polls, because much of the effect arrives asynchronously. Outcomes are read from the
// gateway's received frames, the status reports, the log list and the captured stack input. The
// log and capture lists are globals under their own mutexes.
constexpr uint32_t kVip = 0xC6120002u;  // 198.18.0.2, what the fixture asks the gateway for

// Polls every 10 ms and asks once more after the deadline, so a change during the last sleep still
// counts and the condition is tried at least once even with a limit of zero. The condition runs
// repeatedly and must tolerate that.
template <typename F>
bool Eventually(F f, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

// ---- status reports ----
using Report = orv::test::StatusReport;
using orv::test::OnStatus;

// The report is written only when one was found; on a time-out the caller's variable keeps its old
// value.
bool WaitStatus(int status, Report* out, std::chrono::milliseconds limit = 20s) {
  const std::optional<Report> found = orv::test::Statuses().Wait(status, limit);
  if (found) *out = *found;
  return found.has_value();
}
void ClearReports() { orv::test::Statuses().Clear(); }

// ---- log lines ----
std::mutex g_logMu;
std::vector<std::string> g_log;
// Installed as the log receiver of the whole test environment. It locks because tests read the
// list while the tunnel may still be logging.
int LogSink(const char* line, uint32_t length, uint32_t level) {
  std::lock_guard lk(g_logMu);
  g_log.push_back(std::to_string(level) + "|" + std::string(line, length));
  return 0;
}
void ClearLog() {
  std::lock_guard lk(g_logMu);
  g_log.clear();
}
size_t LogCount(const std::string& text) {
  std::lock_guard lk(g_logMu);
  size_t n = 0;
  // Counts entries, not occurrences: a line that contains the text twice adds one. Tests use exact
  // counts to prove that something was logged once and not repeated.
  for (const auto& l : g_log) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}
// Lines at level 1 (ERR).
size_t ErrorLines() {
  std::lock_guard lk(g_logMu);
  size_t n = 0;
  // Looks at position 0 only, so "21|..." or a message that happens to contain "1|" is not taken
  // for an error.
  for (const auto& l : g_log) n += l.rfind("1|", 0) == 0 ? 1 : 0;
  return n;
}

// ---- packets ----
uint16_t Sum(const uint8_t* p, size_t n, uint32_t acc = 0) {
  // Adds the bytes as big-endian words: 45 00 00 1C gives 0x4500 + 0x001C = 0x451C. The start
  // value lets the UDP sum continue from the pseudo header.
  for (size_t i = 0; i + 1 < n; i += 2) acc += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  // An odd last byte is treated as if a zero byte followed it.
  if (n % 2 != 0) acc += static_cast<uint32_t>(p[n - 1] << 8);
  while (acc >> 16 != 0) acc = (acc & 0xFFFF) + (acc >> 16);
  return static_cast<uint16_t>(~acc & 0xFFFF);
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v >> 16);
  Put16(p + 2, v & 0xFFFF);
}

// A complete IPv4/UDP packet with both checksums.
Bytes UdpPacket(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const Bytes& payload,
                uint16_t ident = 0x1234) {
  // A 4-byte payload, as in the detection probes, makes a 32-byte packet with a UDP length of 12.
  Bytes p(28 + payload.size());
  p[0] = 0x45;
  Put16(&p[2], static_cast<uint32_t>(p.size()));
  Put16(&p[4], ident);
  p[8] = 64;
  p[9] = 17;
  Put32(&p[12], src);
  Put32(&p[16], dst);
  // The header sum has to follow the addresses and the other header fields, and its own two bytes
  // must still be zero at this point.
  Put16(&p[10], Sum(p.data(), 20));
  Put16(&p[20], sport);
  Put16(&p[22], dport);
  Put16(&p[24], static_cast<uint32_t>(8 + payload.size()));
  std::copy(payload.begin(), payload.end(), p.begin() + 28);
  // The pseudo header is not sent. It ties addresses, protocol and UDP length into the checksum,
  // so a packet delivered to another address fails the check.
  uint8_t pseudo[12];
  Put32(pseudo, src);
  Put32(pseudo + 4, dst);
  pseudo[8] = 0;
  pseudo[9] = 17;
  Put16(pseudo + 10, static_cast<uint32_t>(8 + payload.size()));
  // Undoes the complement that Sum applies, because the next call expects a plain running sum.
  uint32_t acc = static_cast<uint16_t>(~Sum(pseudo, 12));
  const uint16_t udp = Sum(&p[20], 8 + payload.size(), acc);
  Put16(&p[26], udp == 0 ? 0xFFFF : udp);
  return p;
}

int Send(const Bytes& p) {
  return CMTM_API_ProcPacketFromVsock(reinterpret_cast<const char*>(p.data()),
                                      static_cast<uint32_t>(p.size()), 0, 0);
}
int Receive(const Bytes& f) {
  return CMTM_API_ProcPacketFromCswm(reinterpret_cast<const char*>(f.data()),
                                     static_cast<uint32_t>(f.size()), 0, 0);
}

// ---- packets the data path hands to the stack (when captured) ----
std::mutex g_inMu;
std::vector<Bytes> g_stackIn;
// Stands in for the stack's input when a test installs it with CMTM_SetStackInput. The bytes are
// copied under the lock, so a test can compare them later.
int CaptureInput(const char* packet, uint32_t length) {
  std::lock_guard lk(g_inMu);
  g_stackIn.emplace_back(packet, packet + length);
  return 0;
}
std::vector<Bytes> StackIn() {
  std::lock_guard lk(g_inMu);
  return g_stackIn;
}

// ---- name answers ----
struct Answer {
  // Tests poll this count from their own thread while the callback may run on another, hence the
  // atomic.
  std::atomic<int> calls{0};
  uint32_t addresses[CMTM_DNS_ADDR_COUNT] = {};
};
void OnName(const uint32_t* addresses, void* data) {
  auto* a = static_cast<Answer*>(data);
  std::memcpy(a->addresses, addresses, sizeof a->addresses);
  // The count rises after the addresses are copied, so a test that sees the new count also sees
  // the complete addresses.
  a->calls.fetch_add(1);
}

// A clock in seconds that the cache test moves by hand; it takes effect only after
// CMTM_SetDnsClock(DnsNow).
std::atomic<uint64_t> g_dnsNow{1'000'000};
uint64_t DnsNow() { return g_dnsNow.load(); }


std::vector<uint8_t> Be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
std::vector<uint8_t> Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

orv::test::GatewayOptions DataOptions() {
  orv::test::GatewayOptions options;
  options.virtual_ip = "198.18.0.2";
  // The name has two addresses so that tests can check their order and the zero fill behind them.
  // The segment runs from .1 to .254, which leaves .0 and .255 outside.
  options.extra_args = {"--dns", "intra.example=10.1.2.3,10.1.2.4", "--segment",
                        "198.18.0.1-198.18.0.254/255.255.255.0"};
  return options;
}

// GoogleTest owns the environment from here on. The pointer is kept only to reach the gateway and
// its error text.
auto* const g_env = static_cast<orv::test::TunnelSuiteEnv*>(::testing::AddGlobalTestEnvironment(
    new orv::test::TunnelSuiteEnv(DataOptions(), LogSink)));

class DataPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a gateway nothing here can run. That is a failure in CI, where the gateway is
    // expected, and a skip with the reason elsewhere.
    if (g_env->gateway() == nullptr) {
      if (orv::test::InCi()) FAIL() << g_env->error();
      GTEST_SKIP() << "test gateway not available: " << g_env->error();
    }
    gw().SetEcho(false);
    // These types are given scripts by some tests. Removing them here keeps one test's silence
    // from leaking into the next, even if that test stopped early.
    for (int type : {213, 219, 220}) Unscript(type);
    ClearReports();
    ASSERT_TRUE(Online());
    // The set-up exchange leaves frames and log lines behind. Clearing them last lets tests expect
    // exact numbers, such as one frame of a type.
    gw().Clear();
    ClearLog();
  }
  void TearDown() override {
    int status = 0, error = 0;
    // Several tests destroy the tunnel themselves, so it is destroyed here only if it is not
    // offline already.
    if (KVY_API_GetTunnelStatus(&status, &error) == 0 && status != CMTM_STATE_OFFLINE) {
      KVY_API_DestroyTunnel();
    }
    // Destroying does not close the connections at once. The next test must not start while one is
    // still there, so this waits until the mask is empty.
    EXPECT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
    CMTM_SetStackInput(nullptr);
    CMTM_SetDnsClock(nullptr);
    CMTM_SetPushReceiver(nullptr);
    CMTM_SetLoginDetectFlag(2);
    CMTM_SetMaxUdpDataSize(0);
    {
      std::lock_guard lk(g_inMu);
      g_stackIn.clear();
    }
  }
  static orv::test::Gateway& gw() { return *g_env->gateway(); }

  // Also called in the middle of a test to reconnect. The caller then has to clear the reports
  // first, because an old online report would end the wait too early.
  static bool Online() {
    KVY_REGISTER_INFO_S info = orv::test::LoopbackRegistration(gw().port());
    if (KVY_API_CreateTunnelEx(&info) != 0) return false;
    Report r{};
    return WaitStatus(CMTM_STATE_ONLINE, &r) && CMTM_GetVirtualIp() == kVip;
  }

  // The gateway answers `type` with nothing (the test answers instead).
  static void Silence(int type) {
    // The script holds one empty frame, so a request of this type gets no answer and stays pending
    // until the test sends its own.
    ASSERT_NE(gw().Command(R"({"cmd":"script","on":)" + std::to_string(type) + R"(,"frames":[""]})")
                  .find("true"),
              std::string::npos);
  }
  static void Unscript(int type) {
    gw().Command(R"({"cmd":"script","on":)" + std::to_string(type) + R"(,"frames":[]})");
  }
  static bool Control(int type, const std::vector<std::pair<uint16_t, Bytes>>& tlvs) {
    uint32_t w1 = 0, w2 = 0;
    // Fetches the current session words so that the frame is recognised as belonging to this
    // tunnel. Frames go out in the order of the calls.
    CMTM_GetSessionWords(&w1, &w2);
    return gw().SendControl(type, w1, w2, 77, tlvs);
  }
  // Control frames of `type` the gateway has received, once there are `n`.
  static std::vector<orv::test::GatewayFrame> WaitType(int type, size_t n,
                                                       std::chrono::milliseconds limit = 10s) {
    std::vector<orv::test::GatewayFrame> found;
    Eventually(
        [&] {
          // Received returns the whole record each time, so the list is rebuilt on every poll and
          // not added to. After a time-out it holds whatever has arrived, so callers check the
          // size before they index it.
          found.clear();
          for (auto& f : gw().Received()) {
            if (f.control && f.type == type) found.push_back(f);
          }
          return found.size() >= n;
        },
        limit);
    return found;
  }
  static std::vector<Bytes> DataFrames() {
    std::vector<Bytes> out;
    for (auto& f : gw().Received()) {
      if (!f.control) out.push_back(f.bytes);
    }
    return out;
  }
};

// TLVs of a control frame without extension: {type, value}.
std::vector<std::pair<int, Bytes>> Tlvs(const Bytes& frame) {
  std::vector<std::pair<int, Bytes>> out;
  // Skips the 16-byte header. A registration of port 5000 continues with 00 E8 00 02 13 88 and
  // yields {232, {0x13, 0x88}}.
  size_t off = 16;
  while (off + 4 <= frame.size()) {
    const int type = frame[off] << 8 | frame[off + 1];
    const size_t len = static_cast<size_t>(frame[off + 2] << 8 | frame[off + 3]);
    // Stops at a value that claims more than the frame holds and keeps the TLVs before it. A
    // comparison with the expected list then fails instead of reading past the end.
    if (off + 4 + len > frame.size()) break;
    out.emplace_back(type, Bytes(frame.begin() + static_cast<long>(off) + 4,
                                 frame.begin() + static_cast<long>(off + 4 + len)));
    off += 4 + len;
  }
  return out;
}

// ---- packets ----

TEST_F(DataPath, PacketReachesGatewayByteExactAndItsEchoReachesTheStack) {
  gw().SetEcho(true);
  STACK_STATS_S before{};
  Stack_GetStats(&before);
  // Source and destination are both the tunnel's address, so the packet passes the source check on
  // the way out and the unchanged echo is still addressed to this stack.
  const Bytes packet = UdpPacket(kVip, kVip, 40001, 40002, Text("hello through the tunnel"));
  ASSERT_EQ(Send(packet), 0);
  ASSERT_TRUE(Eventually([] { return !DataFrames().empty(); }));
  EXPECT_EQ(DataFrames().front(), packet);
  // The echo comes back over TLS into the stack's UDP input (checksum good,
  // no socket on the port).
  STACK_STATS_S after{};
  EXPECT_TRUE(Eventually([&] {
    Stack_GetStats(&after);
    // The counters are compared with the snapshot taken before the send, since they may already be
    // above zero.
    return after.udpReceived > before.udpReceived;
  }));
  EXPECT_EQ(after.udpBadSum, before.udpBadSum);
  EXPECT_GT(after.udpNoPort, before.udpNoPort);
}

TEST_F(DataPath, WrongSourceIsDroppedAndNothingSentWhileOffline) {
  const Bytes wrong = UdpPacket(kVip + 1, 0xC6120063u, 1000, 2000, Text("wrong"));
  const Bytes good = UdpPacket(kVip, 0xC6120063u, 1000, 2000, Text("good"));
  // One byte short of an IPv4 header without options.
  const Bytes tooShort(good.begin(), good.begin() + 19);
  // A wrong source is dropped without an error: the call returns 0 just as for a packet that is
  // sent. Only the frames at the gateway tell the two apart.
  EXPECT_EQ(Send(wrong), 0);
  EXPECT_EQ(Send(tooShort), 1);
  EXPECT_EQ(CMTM_API_ProcPacketFromVsock(nullptr, 40, 0, 0), 1);
  EXPECT_EQ(Send(good), 0);
  // One queue in order: had the wrong one gone out it would come first.
  ASSERT_TRUE(Eventually([] { return !DataFrames().empty(); }));
  const auto frames = DataFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], good);

  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  // Once offline, both directions refuse even a well-formed packet.
  EXPECT_EQ(Send(good), 1);
  EXPECT_EQ(Receive(good), 1);
}

TEST_F(DataPath, ZeroSourceDestroysOnceUntilAGoodPacketRearms) {
  const Bytes zero = UdpPacket(0, 0xC6120063u, 1000, 2000, Text("zero"));
  const Bytes good = UdpPacket(kVip, 0xC6120063u, 1000, 2000, Text("good"));
  EXPECT_EQ(Send(zero), 1);
  Report r{};
  ASSERT_TRUE(WaitStatus(CMTM_STATE_OFFLINE, &r));
  EXPECT_EQ(r.error, -10);
  EXPECT_EQ(LogCount("API destroy tunnel because of meet wrong VIP !"), 1u);
  ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));

  // Still in a row: refused, but the new tunnel stays up.
  ClearReports();
  ASSERT_TRUE(Online());
  EXPECT_EQ(Send(zero), 1);
  int status = -1, error = 0;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, CMTM_STATE_ONLINE);
  // The log is not cleared within the test, so the count covers both tunnels: still 1 here and 2
  // at the end.
  EXPECT_EQ(LogCount("API destroy tunnel because of meet wrong VIP !"), 1u);

  // A good packet ends the row: the next zero source destroys again.
  EXPECT_EQ(Send(good), 0);
  ClearReports();
  EXPECT_EQ(Send(zero), 1);
  ASSERT_TRUE(WaitStatus(CMTM_STATE_OFFLINE, &r));
  EXPECT_EQ(r.error, -10);
  EXPECT_EQ(LogCount("API destroy tunnel because of meet wrong VIP !"), 2u);
}

TEST_F(DataPath, EveryPacketButProbesGoesByTlsWhileTheUdpLimitIsZero) {
  ASSERT_EQ(CMTM_GetMaxUdpDataSize(), 0u);
  const Bytes udp = UdpPacket(kVip, 0xC6120063u, 1000, 2000, Text("udp"));
  // Mode 1 (what the session runs in) and mode 3 with the limit 0 alike.
  ASSERT_EQ(Send(udp), 0);
  ASSERT_EQ(CMTM_API_SwitchMode(3), 0);
  ASSERT_EQ(WaitType(206, 1).size(), 1u);
  // The switch is announced to the gateway as message 206 with the mode in TLV 201. Waiting for it
  // shows that the first packet went out under mode 1 and the second after the change.
  EXPECT_EQ(Tlvs(WaitType(206, 1)[0].bytes), (std::vector<std::pair<int, Bytes>>{{201, {3}}}));
  ASSERT_EQ(Send(udp), 0);
  ASSERT_TRUE(Eventually([] { return DataFrames().size() >= 2; }));
  EXPECT_EQ(DataFrames(), (std::vector<Bytes>{udp, udp}));
  // A probe takes the UDP path, which this session has not opened.
  const Bytes probe = UdpPacket(kVip, kVip, 55300, 55300, Be32(1));
  EXPECT_EQ(CMTM_JudgeUdpDetectPackage(reinterpret_cast<const char*>(probe.data()), 32), 0);
  // The limit does not hold a probe back from the UDP path; it fails because no UDP channel is
  // open, and it does not fall back to TLS.
  EXPECT_EQ(Send(probe), 1);
  EXPECT_EQ(LogCount("Send data,get kvy udp info failure!"), 1u);
}

TEST_F(DataPath, ProbeRecognitionNeedsBothPortsEqualAddressesAndLength) {
  struct Case {
    const char* what;
    Bytes packet;
    uint32_t length;
    int expected;
  };
  const Bytes probe = UdpPacket(kVip, kVip, 55300, 55300, Be32(7));
  // 0 means probe and 1 means not. The length argument decides, not the packet's own length field:
  // the same 32-byte packet passes when announced as 28 bytes, enough for both headers, and fails
  // as 27.
  const std::vector<Case> cases = {
      {"probe", probe, 32, 0},
      {"28 bytes suffice", probe, 28, 0},
      {"27 bytes", probe, 27, 1},
      {"other source port", UdpPacket(kVip, kVip, 55301, 55300, Be32(7)), 32, 1},
      {"other destination port", UdpPacket(kVip, kVip, 55300, 5530, Be32(7)), 32, 1},
      {"addresses differ", UdpPacket(kVip, kVip + 1, 55300, 55300, Be32(7)), 32, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CMTM_JudgeUdpDetectPackage(reinterpret_cast<const char*>(c.packet.data()), c.length),
              c.expected)
        << c.what;
  }
  EXPECT_EQ(CMTM_JudgeUdpDetectPackage(nullptr, 32), 1);
}

TEST_F(DataPath, AddressKindFollowsTheAnnouncedSegments) {
  uint32_t kind = 0;
  // The ends .1 and .254 lie inside the segment and give kind 1, while .0 and .255 lie just
  // outside and give 2. One address of each kind is asked twice in a row, so a remembered answer
  // has to match the first one.
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {
      {0xC6120001u, 1}, {0xC61200FEu, 1}, {0xC6120063u, 1}, {0xC6120063u, 1},
      {0xC6120000u, 2}, {0xC61200FFu, 2}, {0x0A000001u, 2}, {0x0A000001u, 2}};
  for (const auto& [address, expected] : cases) {
    ASSERT_EQ(CMTM_API_GetIpType(address, &kind), 0);
    EXPECT_EQ(kind, expected) << std::hex << address;
  }
  EXPECT_EQ(CMTM_API_GetIpType(1, nullptr), 1);
  // The reset forgets the segments and both cached answers.
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  ASSERT_EQ(CMTM_API_GetIpType(0xC6120063u, &kind), 0);
  // The same address gave 1 above. A 1 here would mean that a segment or a cached answer had
  // outlived the tunnel.
  EXPECT_EQ(kind, 2u);
}

// ---- inbound frames of the UDP channel ----

struct UdpKey {
  // Sizes that AES-256-CBC needs: a 32-byte key and an initialisation vector of one 16-byte block.
  std::string key = orv::test::RandomBytes(32, 11);
  std::string iv = orv::test::RandomBytes(16, 12);
};

TEST_F(DataPath, KeyUpdateIsAnsweredWithItsOutcome) {
  const UdpKey k;
  auto send = [&](const std::string& checkText, size_t checkLength) {
    // The check text is 16 characters and is followed by 16 more bytes, so the encrypted data is
    // long enough to cut to either 32 or 16 bytes below.
    std::string block = orv::test::OpensslEnc(true, "aes-256-cbc", k.key, k.iv,
                                              checkText + std::string(16, '\x5a'));
    block.resize(checkLength);
    // Message 200 carries the cipher id in TLV 204, the key in 205, the vector in 206 and the
    // encrypted check block in 207. The client can prove the key by decrypting the block and
    // comparing the text.
    return Control(200, {{204, Be32(427)},
                         {205, Text(k.key)},
                         {206, Text(k.iv)},
                         {207, Bytes(block.begin(), block.end())}});
  };
  struct Case {
    const char* what;
    std::string text;
    size_t length;
    uint8_t result;
  };
  const std::vector<Case> cases = {
      {"good key", "ORVANTA-UDPS-KEY", 32, 0},
      {"check text wrong", "ORVANTA-UDPS-KEX", 32, 200},
      {"check block short", "ORVANTA-UDPS-KEY", 16, 200},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(send(cases[i].text, cases[i].length));
    // The gateway's record is not cleared between cases, so case i waits for i + 1 answers and
    // looks at the last one.
    const auto answers = WaitType(201, i + 1);
    ASSERT_EQ(answers.size(), i + 1);
    EXPECT_EQ(Tlvs(answers[i].bytes),
              (std::vector<std::pair<int, Bytes>>{{3, {cases[i].result}}}));
  }
  EXPECT_EQ(LogCount("Udp key exchange update ok!"), 1u);
  // Both refusals, the wrong text and the short block, end in the same log line and the same
  // result 200.
  EXPECT_EQ(LogCount("UDPS exchange Cipher error:cipher id is [427]!"), 2u);
}

// The frame the gateway sends for `packet` on the UDP channel: bytes 2-5 and
// 12-15 exchanged, bytes 6.. encrypted under the key (zero fill).
Bytes SealForClient(const UdpKey& k, Bytes packet) {
  // Puts the source address into the six bytes that stay in clear and moves total length and
  // identification into the encrypted part. Swapping the same ranges again restores the packet.
  if (packet.size() > 16) std::swap_ranges(packet.begin() + 2, packet.begin() + 6, packet.begin() + 12);
  std::string body(packet.begin() + 6, packet.end());
  // CBC works on whole 16-byte blocks. A 43-byte packet leaves 37 bytes behind the clear part,
  // filled to 48, which makes a frame of 54.
  body.resize((body.size() + 15) / 16 * 16, '\0');
  const std::string sealed = orv::test::OpensslEnc(true, "aes-256-cbc", k.key, k.iv, body);
  Bytes frame(packet.begin(), packet.begin() + 6);
  // The low half of byte 0 keeps the IPv4 header length, while the version bits give way to the
  // encrypted flag and the key slot. The slot is read from the client, so a frame has to be sealed
  // after the key exchange it relies on.
  frame[0] = static_cast<uint8_t>((frame[0] & 0x0F) | CMTM_FRAME_ENCRYPTED |
                                  (CMTM_UdpsCurrentSlot() == 1 ? CMTM_FRAME_SLOT1 : 0));
  frame.insert(frame.end(), sealed.begin(), sealed.end());
  return frame;
}

TEST_F(DataPath, EncryptedFrameReachesTheStackRestoredAndProbeAnswersAreConsumed) {
  const UdpKey k;
  std::string block = orv::test::OpensslEnc(true, "aes-256-cbc", k.key, k.iv,
                                            "ORVANTA-UDPS-KEY" + std::string(16, '\x5a'));
  ASSERT_TRUE(Control(200, {{204, Be32(427)}, {205, Text(k.key)}, {206, Text(k.iv)},
                            {207, Bytes(block.begin(), block.end())}}));
  // The answer to the key message shows that the client has dealt with it; frames sealed before
  // that might not decrypt.
  ASSERT_EQ(WaitType(201, 1).size(), 1u);
  CMTM_SetStackInput(CaptureInput);

  const Bytes packet = UdpPacket(0xC6120063u, kVip, 5060, 5062, Text("voice frame 123"), 0xBEEF);
  ASSERT_EQ(Receive(SealForClient(k, packet)), 0);
  // No polling is needed: Receive runs the whole inbound path on this thread, so the packet has
  // been captured when it returns.
  ASSERT_EQ(StackIn().size(), 1u);
  EXPECT_EQ(StackIn()[0], packet);  // total length cuts the fill off

  // A detection answer while the login detection waits: acknowledged, not delivered.
  CMTM_SetLoginDetectFlag(0);
  const Bytes answer = UdpPacket(kVip, kVip, 55300, 55300, Be32(41));
  ASSERT_EQ(Receive(SealForClient(k, answer)), 0);
  CMTM_UDP_DETECT_STATE_S state{};
  CMTM_GetUdpDetectState(&state);
  // The payload of the answer, 41, is the id being acknowledged.
  EXPECT_EQ(state.ackId, 41u);
  EXPECT_EQ(state.flag, 1u);
  EXPECT_EQ(state.answers, 1u);
  EXPECT_EQ(StackIn().size(), 1u);

  // A frame that does not decrypt, or whose length field lies, never reaches the stack.
  Bytes broken = SealForClient(k, packet);
  // One byte less leaves 47 encrypted bytes, which is not a whole number of blocks.
  broken.pop_back();
  EXPECT_EQ(Receive(broken), 1);
  Bytes liar = packet;
  // The inner length field says 400 while the frame carries 43 packet bytes and their fill. It
  // decrypts well and has to be refused by the length check after that.
  Put16(&liar[2], 400);
  EXPECT_EQ(Receive(SealForClient(k, liar)), 1);
  EXPECT_EQ(StackIn().size(), 1u);
}

// A UDP socket standing in for the gateway's UDP port.
class UdpPeer {
 public:
  // Binds to port 0 on loopback and asks the system which port it chose, so parallel runs do not
  // collide. If a step fails, the port stays 0, which the test checks before it connects.
  UdpPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sin), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
      return;
    }
    port_ = ntohs(sin.sin_port);
    // Bounds the wait in Receive to 10 seconds, so a datagram that never comes gives an empty
    // result and not a hanging test.
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~UdpPeer() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }
  // One datagram (empty on time-out); remembers the sender.
  Bytes Receive() {
    Bytes buf(4096);
    socklen_t len = sizeof from_;
    // The sender's address is stored for Reply, which therefore works only after a datagram has
    // been received.
    const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from_), &len);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }
  bool Reply(const Bytes& frame) {
    return sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&from_),
                  sizeof from_) == static_cast<ssize_t>(frame.size());
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  sockaddr_in from_{};
};

TEST_F(DataPath, UdpChannelCarriesSmallUdpPacketsEncryptedBothWays) {
  const UdpKey k;
  const std::string block = orv::test::OpensslEnc(true, "aes-256-cbc", k.key, k.iv,
                                                  "ORVANTA-UDPS-KEY" + std::string(16, '\x5a'));
  ASSERT_TRUE(Control(200, {{204, Be32(427)}, {205, Text(k.key)}, {206, Text(k.iv)},
                            {207, Bytes(block.begin(), block.end())}}));
  ASSERT_EQ(WaitType(201, 1).size(), 1u);
  UdpPeer peer;
  ASSERT_NE(peer.port(), 0);
  char loopback[] = "127.0.0.1";
  ASSERT_EQ(CSWM_API_CreateUDPConnect(loopback, peer.port()), 0);
  ASSERT_EQ(CMTM_API_SwitchMode(3), 0);
  // Mode 3, an open UDP channel and a limit above zero are all needed before ordinary packets
  // leave by UDP; with the limit at 0 they would still take TLS.
  CMTM_SetMaxUdpDataSize(100);
  CMTM_SetStackInput(CaptureInput);

  // 28 + 40 = 68 bytes, below the limit of 100. Of these, 62 lie behind the six clear bytes and
  // are filled to 64, which gives a frame of 70.
  const Bytes small = UdpPacket(kVip, 0xC6120063u, 5060, 5062, Bytes(40, 0x61), 0x0102);
  ASSERT_EQ(Send(small), 0);
  const Bytes frame = peer.Receive();
  ASSERT_EQ(frame.size(), 6u + 64u);  // 62 bytes behind the header, filled to 64
  // The mask hides the slot bit, which is compared on the next line. What remains is 0x05 for the
  // header length and 0x10 for encryption.
  EXPECT_EQ(frame[0] & 0xBF, 0x15);   // header length kept, encrypted flag, version bit is the slot
  EXPECT_EQ(frame[0] & CMTM_FRAME_SLOT1, CMTM_UdpsCurrentSlot() == 1 ? CMTM_FRAME_SLOT1 : 0);
  EXPECT_EQ(Bytes(frame.begin() + 2, frame.begin() + 6), Be32(kVip));  // source address in clear
  Bytes swapped = small;
  // Repeats the client's exchange of bytes on the original, so the decrypted part can be compared
  // byte for byte, including the zero fill from 62 to 64.
  std::swap_ranges(swapped.begin() + 2, swapped.begin() + 6, swapped.begin() + 12);
  const std::string plain = orv::test::OpensslEnc(false, "aes-256-cbc", k.key, k.iv,
                                                  std::string(frame.begin() + 6, frame.end()));
  Bytes expected(swapped.begin() + 6, swapped.end());
  expected.resize(64, 0);
  EXPECT_EQ(Bytes(plain.begin(), plain.end()), expected);

  // Longer than the limit, fragmentable, or TCP without the gateway's leave: TLS.
  const Bytes large = UdpPacket(kVip, 0xC6120063u, 5060, 5062, Bytes(80, 0x62));
  Bytes dontFragment = small;
  // Bit 0x40 of byte 6 is the don't-fragment flag of IPv4. The header checksum is left as it was,
  // here and in the TCP copy, and the gateway receives both byte for byte.
  dontFragment[6] = 0x40;
  Bytes tcp = small;
  tcp[9] = 6;
  for (const Bytes& p : {large, dontFragment, tcp}) ASSERT_EQ(Send(p), 0);
  ASSERT_TRUE(Eventually([] { return DataFrames().size() >= 3; }));
  EXPECT_EQ(DataFrames(), (std::vector<Bytes>{large, dontFragment, tcp}));

  // The way back: the connection manager's UDP receive into the stack.
  const Bytes back = UdpPacket(0xC6120063u, kVip, 5062, 5060, Bytes(33, 0x63), 0x0A0B);
  // Goes to the address that the earlier Receive stored, which is the client's UDP socket. This
  // time the frame enters through the connection manager and not through a direct call, so the
  // check below has to poll.
  ASSERT_TRUE(peer.Reply(SealForClient(k, back)));
  ASSERT_TRUE(Eventually([] { return !StackIn().empty(); }));
  EXPECT_EQ(StackIn()[0], back);
}

TEST_F(DataPath, UnknownCompressedIdIsReportedOnce) {
  // Bytes 2 to 5 hold the id: 00 00 30 39 is 12345. No session with this id has been announced.
  Bytes frame = {0xC8, 0xF0, 0x00, 0x00, 0x30, 0x39, 0xFF, 0xFF, 0, 1, 0, 2, 0, 0, 0, 3, 'x'};
  // Compressed frames cannot travel in the TLS stream; they come as UDP datagrams.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Receive(frame), 0);
  CMTM_RC_SESSION_S session{};
  ASSERT_EQ(CMTM_FindSessionById(12345, &session), 0);
  EXPECT_EQ(session.active, 0u);
  EXPECT_EQ(session.lifetime, 10u);
  // A later message on the same queue marks the end of what was sent.
  ASSERT_EQ(CMTM_API_RegisterPort(4321), 0);
  ASSERT_EQ(WaitType(219, 1).size(), 1u);
  const auto errors = WaitType(205, 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(Tlvs(errors[0].bytes),
            (std::vector<std::pair<int, Bytes>>{{3, {201}}, {209, Be32(12345)}}));
  // The gateway's own 205 for the id removes the placeholder.
  ASSERT_TRUE(Control(205, {{3, {201}}, {209, Be32(12345)}}));
  EXPECT_TRUE(Eventually([] { return CMTM_FindSessionById(12345, nullptr) != 0; }));
  // The placeholder is gone, so the repeated message finds nothing and leaves the log line checked
  // below.
  ASSERT_TRUE(Control(205, {{3, {201}}, {209, Be32(12345)}}));
  EXPECT_TRUE(Eventually([] { return LogCount("Can not find the error decompression ID [12345]!") == 1; }));
}

TEST_F(DataPath, AnnouncedIdsEnterTheTableAndDecompressionIdsAreAcknowledged) {
  // Besides the id in TLV 209, the announcement carries addresses, ports, type of service, payload
  // type and a 32-bit value in TLV 212. The lookup below needs the addresses, the ports and that
  // value together.
  const std::vector<std::pair<uint16_t, Bytes>> fields = {
      {209, Be32(900)}, {4, Be32(kVip)},       {210, Be16(5004)}, {211, {0xB8}},
      {212, Be32(0xCAFE)}, {213, {96}},        {214, Be32(0xC6120063u)}, {215, Be16(5006)}};
  ASSERT_TRUE(Control(202, fields));
  ASSERT_TRUE(Eventually([] { return CMTM_FindSessionById(900, nullptr) == 0; }));
  CMTM_RC_SESSION_S s{};
  ASSERT_EQ(CMTM_FindSessionByAddrInfo(kVip, 5004, 0xC6120063u, 5006, 0xCAFE, &s), 0);
  EXPECT_EQ(s.id, 900u);
  EXPECT_EQ(s.active, 1u);
  EXPECT_EQ(s.tos, 0xB8);
  EXPECT_EQ(s.payloadType, 96);
  // Differs from the announced session in TLV 212 alone, 0xCAFF against 0xCAFE, and must not be
  // found.
  EXPECT_NE(CMTM_FindSessionByAddrInfo(kVip, 5004, 0xC6120063u, 5006, 0xCAFF, &s), 0);

  auto decomp = fields;
  // Same stream under a new id. Message 203 is acknowledged with a 204 that names the id, while
  // the 202 before it brought none.
  decomp[0].second = Be32(901);
  ASSERT_TRUE(Control(203, decomp));
  const auto acks = WaitType(204, 1);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(Tlvs(acks[0].bytes), (std::vector<std::pair<int, Bytes>>{{209, Be32(901)}}));
  EXPECT_EQ(CMTM_FindSessionById(901, nullptr), 0);
  // Known and active: the frame is rebuilt and handed to the stack.
  const Bytes frame = {0xC8, 0xF0, 0x00, 0x00, 0x03, 0x85, 0xFF, 0xFF, 0, 1, 0, 2, 0, 0, 0, 3};
  EXPECT_EQ(Receive(frame), 0);
  // The reset empties the table.
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  // Checked without waiting, so the table has to be empty by the time the destroy call returns.
  EXPECT_EQ(CMTM_RcSessionCount(), 0u);
}

// Makes a fresh record for one call of CMTM_AddRcSession; the tests do not touch it again
// afterwards. calloc leaves the remaining fields zero, so these sessions differ by id and, where
// given, by ssrc.
CMTM_RC_SESSION_S* NewRc(uint32_t id, uint32_t lifetime, uint32_t active, uint32_t ssrc = 1) {
  auto* s = static_cast<CMTM_RC_SESSION_S*>(std::calloc(1, sizeof(CMTM_RC_SESSION_S)));
  s->id = id;
  s->lifetime = lifetime;
  s->active = active;
  s->ssrc = ssrc;
  return s;
}

TEST_F(DataPath, RtpTableReplacesOnlyByActiveSessionsAndAgesThemOut) {
  ASSERT_EQ(CMTM_AddRcSession(NewRc(1, 12, 1, 111)), 0);
  ASSERT_EQ(CMTM_AddRcSession(NewRc(2, 5, 0)), 0);
  // A placeholder never displaces a known id; an announced one does.
  ASSERT_EQ(CMTM_AddRcSession(NewRc(1, 10, 0, 222)), 0);
  CMTM_RC_SESSION_S s{};
  ASSERT_EQ(CMTM_FindSessionById(1, &s), 0);
  EXPECT_EQ(s.ssrc, 111u);
  ASSERT_EQ(CMTM_AddRcSession(NewRc(1, 12, 1, 333)), 0);
  ASSERT_EQ(CMTM_FindSessionById(1, &s), 0);
  EXPECT_EQ(s.ssrc, 333u);
  EXPECT_EQ(CMTM_RcSessionCount(), 2u);
  EXPECT_EQ(CMTM_AddRcSession(nullptr), 1);
  EXPECT_EQ(CMTM_DeleteRcSession(nullptr), 1);

  // A find of an active id renews it with the decompression lifetime.
  EXPECT_EQ(s.lifetime, CMTM_GetRcLifetime(1));

  // Each step takes 5 s; a session with 5 s or less left goes.
  ASSERT_EQ(CMTM_CleanSessionTable(), 0);
  ASSERT_EQ(CMTM_AddRcSession(NewRc(1, 12, 1)), 0);
  ASSERT_EQ(CMTM_AddRcSession(NewRc(2, 5, 0)), 0);
  // Id 2 has 5 seconds and goes at once. Id 1 falls from 12 to 7, then to 2, and goes at the third
  // step.
  CMTM_RcIdExpireTimer();
  EXPECT_EQ(CMTM_RcSessionCount(), 1u);
  CMTM_RcIdExpireTimer();
  EXPECT_EQ(CMTM_RcSessionCount(), 1u);
  CMTM_RcIdExpireTimer();
  EXPECT_EQ(CMTM_RcSessionCount(), 0u);
}

// ---- port registration ----

TEST_F(DataPath, PortActionsArePendingUntilAnsweredOncePerPort) {
  // The gateway would otherwise answer by itself and end the pending actions before they can be
  // looked at.
  Silence(219);
  Silence(220);
  EXPECT_EQ(CMTM_API_RegisterPort(0), 1);
  EXPECT_EQ(CMTM_API_UnRegisterPort(0), 1);
  ASSERT_EQ(CMTM_API_RegisterPort(5000), 0);
  // The repeat sends a second request, but the port keeps a single pending action.
  ASSERT_EQ(CMTM_API_RegisterPort(5000), 0);
  const auto requests = WaitType(219, 2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Tlvs(requests[1].bytes), (std::vector<std::pair<int, Bytes>>{{232, Be16(5000)}}));
  // 9 is neither action, so the comparison below also proves that the value was written.
  uint16_t action = 9;
  EXPECT_EQ(CMTM_GetPortAction(5000, &action), 1u);
  EXPECT_EQ(action, CMTM_PORT_REGISTER);

  ASSERT_TRUE(Control(221, {{3, {0}}, {232, Be16(5000)}}));
  ASSERT_TRUE(Eventually([] { return CMTM_GetPortAction(5000, nullptr) == 0; }));
  EXPECT_EQ(LogCount("port register/unregister successfully, port=[5000], action=[0]!"), 1u);
  // 222 answers an unregister, and nothing of that kind is pending. The log shows which action a
  // message stands for: 0 for register with 221, 1 for unregister with 222.
  ASSERT_TRUE(Control(222, {{3, {0}}, {232, Be16(5000)}}));
  EXPECT_TRUE(Eventually([] {
    return LogCount("Failure to delete port register action: Action not found, port=[5000], action=[1]!") == 1;
  }));

  // An unregister replaces the port's pending register.
  ASSERT_EQ(CMTM_API_RegisterPort(6000), 0);
  ASSERT_EQ(CMTM_API_UnRegisterPort(6000), 0);
  ASSERT_EQ(WaitType(220, 1).size(), 1u);
  // Still one entry for the port, now with the other action. It is left unanswered on purpose for
  // the reset check at the end.
  EXPECT_EQ(CMTM_GetPortAction(6000, &action), 1u);
  EXPECT_EQ(action, CMTM_PORT_UNREGISTER);

  // A refusal is reported and ends the action.
  ASSERT_EQ(CMTM_API_RegisterPort(7000), 0);
  // Any answer ends the wait, good or bad: result 5 removes the action just as 0 did, and only the
  // log line differs.
  ASSERT_TRUE(Control(221, {{3, {5}}, {232, Be16(7000)}}));
  ASSERT_TRUE(Eventually([] { return CMTM_GetPortAction(7000, nullptr) == 0; }));
  EXPECT_EQ(LogCount("Gateway refused port register/unregister, port=[7000], action=[0], result=[5]!"), 1u);

  // The reset forgets every pending action.
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  EXPECT_EQ(CMTM_GetPortAction(6000, nullptr), 0u);
}

TEST_F(DataPath, PendingPortActionsAreSentAgainAfterAResume) {
  Silence(219);
  ASSERT_EQ(CMTM_API_RegisterPort(8080), 0);
  ASSERT_EQ(CMTM_API_RegisterPort(8443), 0);
  ASSERT_EQ(WaitType(219, 2).size(), 2u);
  // Forgets the first two requests, so what is counted next was sent after the connection was
  // lost.
  gw().Clear();
  ASSERT_TRUE(gw().Drop());
  // Allows 40 seconds instead of 10, because the client first has to notice the loss and resume
  // the session. The ports return in the order in which they were registered.
  const auto again = WaitType(219, 2, 40s);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(Tlvs(again[0].bytes), (std::vector<std::pair<int, Bytes>>{{232, Be16(8080)}}));
  EXPECT_EQ(Tlvs(again[1].bytes), (std::vector<std::pair<int, Bytes>>{{232, Be16(8443)}}));
  // They follow the resume answer.
  std::vector<int> order;
  for (auto& f : gw().Received()) {
    if (f.control) order.push_back(f.type);
  }
  ASSERT_FALSE(order.empty());
  // The first control frame after the drop is the resume request, type 3, so the port requests did
  // not overtake it.
  EXPECT_EQ(order.front(), 3);
}

// ---- names ----

TEST_F(DataPath, GatewayAnswersNamesAndOnlyRealAddressesAreCached) {
  Answer known, unknown;
  const std::string host = "intra.example";
  ASSERT_EQ(CMTM_API_SendDNSRequestMsg(host.c_str(), static_cast<unsigned>(host.size()), OnName, &known), 0);
  ASSERT_TRUE(Eventually([&] { return known.calls.load() == 1; }));
  EXPECT_EQ(known.addresses[0], 0x0A010203u);
  EXPECT_EQ(known.addresses[1], 0x0A010204u);
  // Slots beyond the two addresses received are zero, which marks the end of the list.
  EXPECT_EQ(known.addresses[2], 0u);
  const auto requests = WaitType(213, 1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Tlvs(requests[0].bytes), (std::vector<std::pair<int, Bytes>>{{219, Text(host)}}));
  uint32_t cached[4] = {};
  // Names match without regard to case, so one answer serves other spellings.
  ASSERT_EQ(CMTM_FindDNSCAcheNode("INTRA.example", cached, sizeof cached), 0);
  EXPECT_EQ(cached[0], 0x0A010203u);
  EXPECT_EQ(cached[1], 0x0A010204u);

  // The public lookup answers a cached name at once, on the caller's thread,
  // without asking the gateway again; a name it has not cached goes to it.
  Answer hit;
  ASSERT_EQ(KVY_API_ParseURL("Intra.Example", 13, OnName, &hit), 0);
  EXPECT_EQ(hit.calls.load(), 1);
  EXPECT_EQ(hit.addresses[0], 0x0A010203u);
  EXPECT_EQ(hit.addresses[1], 0x0A010204u);
  EXPECT_EQ(hit.addresses[4], 0u);
  // A null name, a length of zero or below, or a missing callback is refused with 1 and the
  // callback is not run, as the unchanged count shows.
  for (const auto& [name, length, callback] : std::vector<std::tuple<const char*, int, CMTM_DNS_CALLBACK>>{
           {nullptr, 5, OnName}, {"intra.example", 0, OnName}, {"intra.example", -1, OnName},
           {"intra.example", 13, nullptr}}) {
    EXPECT_EQ(KVY_API_ParseURL(name, length, callback, &hit), 1);
  }
  EXPECT_EQ(hit.calls.load(), 1);

  ASSERT_EQ(KVY_API_ParseURL("nowhere.example", 15, OnName, &unknown), 0);
  ASSERT_TRUE(Eventually([&] { return unknown.calls.load() == 1; }));
  // Two requests in all: one for the first name and one for this one. The cached lookup and the
  // refused calls sent nothing.
  EXPECT_EQ(WaitType(213, 2).size(), 2u);
  // An unknown name is still answered, with address 0, so a caller has to test the address and not
  // just wait for the callback. Such an answer is not cached.
  EXPECT_EQ(unknown.addresses[0], 0u);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("nowhere.example", cached, sizeof cached), 1);

  // The destroy empties the cache.
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("intra.example", cached, sizeof cached), 1);
}

TEST_F(DataPath, RequestsForOneNameShareTheFirstAnswer) {
  Silence(213);
  Answer first, second;
  ASSERT_EQ(CMTM_API_SendDNSRequestMsg("Wiki.Corp", 9, OnName, &first), 0);
  ASSERT_EQ(CMTM_API_SendDNSRequestMsg("WIKI.CORP", 9, OnName, &second), 0);
  // Each call sends its own request, but waiting entries are kept per callback and data pointer,
  // so this pair is answered once although it asked twice.
  ASSERT_EQ(CMTM_API_SendDNSRequestMsg("wiki.corp", 9, OnName, &first), 0);  // same pair again
  ASSERT_EQ(WaitType(213, 3).size(), 3u);
  // TLV 221 names the host and 220 holds the address. The spelling differs from all three requests
  // and still has to match them.
  ASSERT_TRUE(Control(214, {{221, Text("wiki.CORP")}, {220, Be32(0x0A000005u)}}));
  ASSERT_TRUE(Eventually([&] { return first.calls.load() == 1 && second.calls.load() == 1; }));
  EXPECT_EQ(first.addresses[0], 0x0A000005u);
  EXPECT_EQ(second.addresses[0], 0x0A000005u);
  // The other answers find nothing pending.
  ASSERT_TRUE(Control(214, {{221, Text("Wiki.Corp")}, {220, Be32(0x0A000005u)}}));
  // One answer settled all requests for the name, so a further one is logged and runs no callback.
  ASSERT_TRUE(Eventually([] {
    return LogCount("Failure to proc DNS response: request not in list!") == 1;
  }));
  EXPECT_EQ(first.calls.load(), 1);
  EXPECT_EQ(second.calls.load(), 1);

  // An answer without a name goes to the oldest pending request, uncached.
  Answer a, b;
  ASSERT_EQ(CMTM_API_SendDNSRequestMsg("a.corp", 6, OnName, &a), 0);
  ASSERT_EQ(CMTM_API_SendDNSRequestMsg("b.corp", 6, OnName, &b), 0);
  // Without TLV 221 the client cannot tell which name is meant, so the answer goes by age and must
  // not enter the cache, where it could be filed under the wrong name.
  ASSERT_TRUE(Control(214, {{220, Be32(0x0A000006u)}}));
  ASSERT_TRUE(Eventually([&] { return a.calls.load() == 1; }));
  EXPECT_EQ(a.addresses[0], 0x0A000006u);
  EXPECT_EQ(b.calls.load(), 0);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("a.corp", nullptr, 0), 1);

  // The reset answers what is still pending with no address.
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  // No polling here: destroying the tunnel runs the leftover callbacks before it returns. The zero
  // address tells the caller that no answer came.
  EXPECT_EQ(b.calls.load(), 1);
  EXPECT_EQ(b.addresses[0], 0u);
  EXPECT_EQ(LogCount("CMTM_ClearDNSRequest!"), 1u);
}

TEST_F(DataPath, RequestThatCannotBeSentIsNeverAnswered) {
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  Answer lost;
  EXPECT_EQ(CMTM_API_SendDNSRequestMsg("late.corp", 9, OnName, &lost), 1);
  EXPECT_EQ(CMTM_API_SendDNSRequestMsg(nullptr, 9, OnName, &lost), 1);
  EXPECT_EQ(CMTM_API_SendDNSRequestMsg("late.corp", 9, nullptr, &lost), 1);
  // One character over 768, the longest value that fits a TLV.
  const std::string longName(769, 'a');
  EXPECT_EQ(CMTM_API_SendDNSRequestMsg(longName.c_str(), 769, OnName, &lost), 1);
  // Clearing answers whatever is still pending, so a count of zero afterwards shows that the
  // failed calls left no entry behind.
  CMTM_ClearDNSRequest();
  EXPECT_EQ(lost.calls.load(), 0);
}

TEST_F(DataPath, CacheKeepsAnswersOneDayAndFiveHundredNames) {
  CMTM_SetDnsClock(DnsNow);
  CMTM_ClearDNSCache();
  const uint32_t addrs[4] = {0x0A000001u, 0x0A000002u, 0, 0};
  // The first address decides. Zero or all ones there makes the answer unusable even though the
  // other slots are filled.
  const uint32_t none[4] = {0, 1, 2, 3};
  const uint32_t all[4] = {0xFFFFFFFFu, 1, 2, 3};
  EXPECT_EQ(CMTM_AddDNSCacheNode("", addrs), 1);
  EXPECT_EQ(CMTM_AddDNSCacheNode("zero.corp", none), 1);
  EXPECT_EQ(CMTM_AddDNSCacheNode("ones.corp", all), 1);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("", nullptr, 0), 1);

  const uint64_t t0 = g_dnsNow.load();
  ASSERT_EQ(CMTM_AddDNSCacheNode("day.corp", addrs), 0);
  uint32_t out[4] = {};
  // One second short of a day still counts; at 86400 seconds the entry has expired.
  g_dnsNow = t0 + 86399;
  // The last argument is the size in bytes, so 8 allows two addresses.
  ASSERT_EQ(CMTM_FindDNSCAcheNode("DAY.corp", out, 8), 0);
  EXPECT_EQ(out[0], 0x0A000001u);
  EXPECT_EQ(out[1], 0x0A000002u);
  EXPECT_EQ(out[2], 0u);  // only the 8 bytes asked for
  g_dnsNow = t0 + 86400;
  EXPECT_EQ(CMTM_FindDNSCAcheNode("day.corp", out, sizeof out), 1);
  // A new answer renews the entry in place.
  ASSERT_EQ(CMTM_AddDNSCacheNode("Day.Corp", addrs), 0);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("day.corp", out, sizeof out), 0);

  CMTM_ClearDNSCache();
  // 501 names go into a cache of 500, so adding host500 pushes out host0, the oldest.
  for (int i = 0; i <= 500; ++i) {
    const std::string name = "host" + std::to_string(i) + ".corp";
    ASSERT_EQ(CMTM_AddDNSCacheNode(name.c_str(), addrs), 0);
  }
  EXPECT_EQ(CMTM_FindDNSCAcheNode("host0.corp", out, sizeof out), 1);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("host1.corp", out, sizeof out), 0);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("host500.corp", out, sizeof out), 0);
  // The next one replaces the next oldest.
  ASSERT_EQ(CMTM_AddDNSCacheNode("host501.corp", addrs), 0);
  // host1 was looked up a moment ago and goes all the same: age is counted from when an answer was
  // stored, and a find does not refresh it.
  EXPECT_EQ(CMTM_FindDNSCAcheNode("host1.corp", out, sizeof out), 1);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("host2.corp", out, sizeof out), 0);
  CMTM_ClearDNSCache();
  EXPECT_EQ(CMTM_FindDNSCAcheNode("host2.corp", out, sizeof out), 1);
}

// ---- push and device-management messages ----

std::mutex g_pushMu;
std::vector<std::pair<std::string, uint16_t>> g_pushes;
// Records the text of the first TLV and the number of all TLVs. Copying through the length
// matters, because the value is not treated as a terminated string.
int OnPush(const MMTP_TLV_S* tlv, uint16_t count) {
  std::lock_guard lk(g_pushMu);
  g_pushes.emplace_back(std::string(reinterpret_cast<const char*>(tlv->value), tlv->length), count);
  return 0;
}

TEST_F(DataPath, PushMessagesReachTheReceiverOrAreIgnored) {
  {
    // The fixture does not reset this list, so the test empties it itself, for instance when tests
    // are repeated in one process.
    std::lock_guard lk(g_pushMu);
    g_pushes.clear();
  }
  ASSERT_TRUE(Control(218, {{1, Text("nobody")}}));
  ASSERT_TRUE(Eventually([] { return LogCount("Process Orvanta Message!") == 1; }));
  // With no receiver installed the message is noted and dropped, and that is not an error.
  EXPECT_EQ(ErrorLines(), 0u);

  CMTM_SetPushReceiver(OnPush);
  ASSERT_TRUE(Control(218, {{1, Text("hello")}, {2, Text("x")}}));
  ASSERT_TRUE(Eventually([] {
    std::lock_guard lk(g_pushMu);
    return !g_pushes.empty();
  }));
  std::lock_guard lk(g_pushMu);
  // Two TLVs in one message make one call with a count of 2, not one call for each TLV.
  ASSERT_EQ(g_pushes.size(), 1u);
  EXPECT_EQ(g_pushes[0].first, "hello");
  EXPECT_EQ(g_pushes[0].second, 2);
}

std::mutex g_sideMu;
std::vector<std::string> g_side;
// The three receivers write to one list with a prefix of their own, so the final comparison checks
// the content and also the order of arrival.
int OnMdm(const MMTP_TLV_S* tlv, uint16_t count) {
  std::lock_guard lk(g_sideMu);
  g_side.push_back("mdm:" + std::string(reinterpret_cast<const char*>(tlv->value), tlv->length) +
                   ":" + std::to_string(count));
  return 0;
}
void OnTicket(int result, const char* ticket) {
  std::lock_guard lk(g_sideMu);
  g_side.push_back("ticket:" + std::to_string(result) + ":" + ticket);
}
void OnIdentity(const MMTP_SERVICE_TICKET_INFO_S* info) {
  std::lock_guard lk(g_sideMu);
  g_side.push_back(std::string("identity:") + info->employeeId + ":" + info->oldEmployeeId + ":" +
                   info->userId);
}

TEST_F(DataPath, DeviceAndTicketMessagesReachTheirReceiversOnlyWhenRegistered) {
  {
    std::lock_guard lk(g_sideMu);
    g_side.clear();
  }
  const std::vector<std::pair<int, std::vector<std::pair<uint16_t, Bytes>>>> messages = {
      {217, {{5, Text("wipe")}}},
      {224, {{224, Text("TGT-1")}}},
      {226, {{226, Text("e1")}, {227, Text("e0")}, {228, Text("u9")}}},
  };
  // Nobody listens: the tickets end with the failure line, the device message quietly.
  for (const auto& [type, tlvs] : messages) ASSERT_TRUE(Control(type, tlvs));
  // Messages 224 and 226 each leave this line, which makes 2, while 217 leaves only its normal
  // line.
  ASSERT_TRUE(Eventually([] { return LogCount("proc service ticket response error!") == 2; }));
  EXPECT_EQ(LogCount("Process mdm msg!"), 1u);

  CMTM_SetMdmReceiver(OnMdm);
  CMTM_SetServiceTicketReceiver(OnTicket);
  CMTM_SetServiceIdentityReceiver(OnIdentity);
  for (const auto& [type, tlvs] : messages) ASSERT_TRUE(Control(type, tlvs));
  // The outcome is kept and asserted after the receivers are removed. A failed assertion returns
  // from the test at once, and TearDown does not reset these three hooks.
  const bool all = Eventually([] {
    std::lock_guard lk(g_sideMu);
    return g_side.size() >= 3;
  });
  CMTM_SetMdmReceiver(nullptr);
  CMTM_SetServiceTicketReceiver(nullptr);
  CMTM_SetServiceIdentityReceiver(nullptr);
  ASSERT_TRUE(all);
  // Taken only after the wait, because both the receivers and the polling condition need the same
  // mutex.
  std::lock_guard lk(g_sideMu);
  EXPECT_EQ(g_side, (std::vector<std::string>{"mdm:wipe:1", "ticket:0:TGT-1", "identity:e1:e0:u9"}));
}

}  // namespace
