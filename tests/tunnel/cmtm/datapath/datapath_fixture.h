// Shared by the data-path suites (one file per unit): the test gateway's
// start, the fixture that brings the tunnel online for each test, and the
// packet, status, log and name helpers they use.
#pragma once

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
#include "support/gateway.h"
#include "support/name_answer.h"
#include "support/process.h"
#include "support/resources.h"
#include "support/tunnel_env.h"
#include "support/tunnel_suite.h"
#include "support/wait.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cmtm/control.h"
#include "tunnel/cmtm/openssl_tool.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/stack/stack.h"

namespace datapathtest {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Sets up a tunnel against a test gateway and gives the data-path suites the tools to drive and
// observe it. A global test environment owns the gateway; for each test the fixture resets the
// gateway's scripts, brings the tunnel online and empties what was recorded on the way. Tests push
// packets in with Send and Receive, or control frames through the gateway, and read the outcome
// from status reports, received frames and the log and stack-input lists. Those two lists are
// shared globals, each guarded by its own mutex, and are emptied between tests.
constexpr uint32_t kVip = 0xC6120002u;  // 198.18.0.2, what the fixture asks the gateway for

using orv::test::Eventually;

// ---- status reports ----
using Report = orv::test::StatusReport;
using orv::test::OnStatus;

inline bool WaitStatus(int status, Report* out, std::chrono::milliseconds limit = 20s) {
  const std::optional<Report> found = orv::test::Statuses().Wait(status, limit);
  if (found) *out = *found;
  return found.has_value();
}
inline void ClearReports() { orv::test::Statuses().Clear(); }

// ---- log lines ----
inline std::mutex g_logMu;
// Entries read "level|text". The prefix lets ErrorLines pick level 1 by looking for "1|" at
// position 0, while LogCount searches the whole entry. Being inline, the list is one object for
// all units that include this header.
inline std::vector<std::string> g_log;
inline int LogSink(const char* line, uint32_t length, uint32_t level) {
  std::lock_guard lk(g_logMu);
  g_log.push_back(std::to_string(level) + "|" + std::string(line, length));
  return 0;
}
inline void ClearLog() {
  std::lock_guard lk(g_logMu);
  g_log.clear();
}
inline size_t LogCount(const std::string& text) {
  std::lock_guard lk(g_logMu);
  size_t n = 0;
  for (const auto& l : g_log) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}
// Lines at level 1 (ERR).
inline size_t ErrorLines() {
  std::lock_guard lk(g_logMu);
  size_t n = 0;
  for (const auto& l : g_log) n += l.rfind("1|", 0) == 0 ? 1 : 0;
  return n;
}

// ---- packets ----
inline uint16_t Sum(const uint8_t* p, size_t n, uint32_t acc = 0) {
  // Internet checksum over big-endian 16-bit words. The 32-bit accumulator collects the carries,
  // which are folded back in before the complement is taken; an odd last byte counts as the high
  // half of a word.
  for (size_t i = 0; i + 1 < n; i += 2) acc += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (n % 2 != 0) acc += static_cast<uint32_t>(p[n - 1] << 8);
  while (acc >> 16 != 0) acc = (acc & 0xFFFF) + (acc >> 16);
  return static_cast<uint16_t>(~acc & 0xFFFF);
}
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v >> 16);
  Put16(p + 2, v & 0xFFFF);
}

// A complete IPv4/UDP packet with both checksums.
inline Bytes UdpPacket(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const Bytes& payload,
                uint16_t ident = 0x1234) {
  // 20 bytes of IPv4 header and 8 of UDP header go before the payload. The vector starts zeroed,
  // and both checksums depend on that, since each is computed while its own field is still 0.
  Bytes p(28 + payload.size());
  p[0] = 0x45;
  Put16(&p[2], static_cast<uint32_t>(p.size()));
  Put16(&p[4], ident);
  p[8] = 64;
  p[9] = 17;
  Put32(&p[12], src);
  Put32(&p[16], dst);
  Put16(&p[10], Sum(p.data(), 20));
  Put16(&p[20], sport);
  Put16(&p[22], dport);
  Put16(&p[24], static_cast<uint32_t>(8 + payload.size()));
  std::copy(payload.begin(), payload.end(), p.begin() + 28);
  uint8_t pseudo[12];
  Put32(pseudo, src);
  Put32(pseudo + 4, dst);
  pseudo[8] = 0;
  pseudo[9] = 17;
  Put16(pseudo + 10, static_cast<uint32_t>(8 + payload.size()));
  // Sum returns the complement, so it is inverted again to serve as the starting value for the UDP
  // part.
  uint32_t acc = static_cast<uint16_t>(~Sum(pseudo, 12));
  const uint16_t udp = Sum(&p[20], 8 + payload.size(), acc);
  // In UDP over IPv4 a checksum field of 0 means that none was computed, so a result of 0 is sent
  // as its equivalent 0xFFFF.
  Put16(&p[26], udp == 0 ? 0xFFFF : udp);
  return p;
}

inline int Send(const Bytes& p) {
  return CMTM_API_ProcPacketFromVsock(reinterpret_cast<const char*>(p.data()),
                                      static_cast<uint32_t>(p.size()), 0, 0);
}
inline int Receive(const Bytes& f) {
  return CMTM_API_ProcPacketFromCswm(reinterpret_cast<const char*>(f.data()),
                                     static_cast<uint32_t>(f.size()), 0, 0);
}

// ---- packets the data path hands to the stack (when captured) ----
inline std::mutex g_inMu;
inline std::vector<Bytes> g_stackIn;
inline int CaptureInput(const char* packet, uint32_t length) {
  std::lock_guard lk(g_inMu);
  g_stackIn.emplace_back(packet, packet + length);
  return 0;
}
inline std::vector<Bytes> StackIn() {
  std::lock_guard lk(g_inMu);
  return g_stackIn;
}

// ---- name answers ----
using Answer = orv::test::NameAnswer;
using orv::test::AskName;
using orv::test::OnName;
using orv::test::ParseName;

inline std::atomic<uint64_t> g_dnsNow{1'000'000};
inline uint64_t DnsNow() { return g_dnsNow.load(); }


inline std::vector<uint8_t> Be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline std::vector<uint8_t> Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
inline std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

inline orv::test::GatewayOptions DataOptions() {
  orv::test::GatewayOptions options;
  options.virtual_ip = "198.18.0.2";
  // One name with two addresses, and one segment that holds the tunnel's own address. Tests
  // compare against these values.
  options.extra_args = {"--dns", "intra.example=10.1.2.3,10.1.2.4", "--segment",
                        "198.18.0.1-198.18.0.254/255.255.255.0"};
  return options;
}

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so it must not be deleted here, and as an inline variable it is registered once per
// program.
inline auto* const g_env = static_cast<orv::test::TunnelSuiteEnv*>(::testing::AddGlobalTestEnvironment(
    new orv::test::TunnelSuiteEnv(DataOptions(), LogSink)));

class DataPath : public orv::test::TunnelSuiteTest {
 protected:
  DataPath() : TunnelSuiteTest(g_env) {}
  void SetUp() override {
    TunnelSuiteTest::SetUp();
    // A skip or failure in the base SetUp returns only from that function, so this one has to
    // check for itself before it uses the gateway.
    if (!Ready()) return;
    gw().SetEcho(false);
    for (int type : {213, 219, 220}) Unscript(type);
    // Has to come before Online, or an online report of an earlier tunnel could satisfy its wait.
    ClearReports();
    ASSERT_TRUE(Online());
    // Drops the frames of the connection set-up, so tests can count from zero.
    gw().Clear();
    ClearLog();
  }
  void TearDown() override {
    // The tunnel ends before the hooks and the captured packets are reset, so that late traffic
    // does not land in the next test's lists.
    EXPECT_TRUE(orv::test::EndTunnel());
    CMTM_SetStackInput(nullptr);
    CMTM_SetDnsClock(nullptr);
    CMTM_SetPushReceiver(nullptr);
    CMTM_SetLoginDetectFlag(2);
    CMTM_SetMaxUdpDataSize(0);
    {
      std::lock_guard lk(g_inMu);
      g_stackIn.clear();
    }
    TunnelSuiteTest::TearDown();
  }
  static orv::test::Gateway& gw() { return *g_env->gateway(); }

  static bool Online() {
    KVY_REGISTER_INFO_S info = orv::test::LoopbackRegistration(gw().port());
    if (KVY_API_CreateTunnelEx(&info) != 0) return false;
    Report r{};
    // Online means both the status report and the expected address; a tunnel with another address
    // would make the packets built from kVip fail the source check.
    return WaitStatus(CMTM_STATE_ONLINE, &r) && CMTM_GetVirtualIp() == kVip;
  }

  // The gateway answers `type` with nothing (the test answers instead).
  static void Silence(int type) {
    ASSERT_NE(gw().Command(R"({"cmd":"script","on":)" + std::to_string(type) + R"(,"frames":[""]})")
                  .find("true"),
              std::string::npos);
  }
  static void Unscript(int type) {
    // An empty list takes the script away, unlike the single empty frame in Silence, which
    // replaces the answer by nothing.
    gw().Command(R"({"cmd":"script","on":)" + std::to_string(type) + R"(,"frames":[]})");
  }
  static bool Control(int type, const std::vector<std::pair<uint16_t, Bytes>>& tlvs) {
    uint32_t w1 = 0, w2 = 0;
    // The words are read on each call, so the frame fits the session that is current after a
    // reconnect.
    CMTM_GetSessionWords(&w1, &w2);
    return gw().SendControl(type, w1, w2, 77, tlvs);
  }
  // Control frames of `type` the gateway has received, once there are `n`.
  static std::vector<orv::test::GatewayFrame> WaitType(int type, size_t n,
                                                       std::chrono::milliseconds limit = 10s) {
    return gw().WaitControl(type, n, limit);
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
inline std::vector<std::pair<int, Bytes>> Tlvs(const Bytes& frame) {
  std::vector<std::pair<int, Bytes>> out;
  size_t off = 16;
  while (off + 4 <= frame.size()) {
    const int type = frame[off] << 8 | frame[off + 1];
    const size_t len = static_cast<size_t>(frame[off + 2] << 8 | frame[off + 3]);
    // A value that runs past the frame ends the walk; the TLVs read so far are still returned.
    if (off + 4 + len > frame.size()) break;
    out.emplace_back(type, Bytes(frame.begin() + static_cast<long>(off) + 4,
                                 frame.begin() + static_cast<long>(off + 4 + len)));
    off += 4 + len;
  }
  return out;
}

}  // namespace datapathtest
