// The online tunnel session against a gateway that misbehaves: malformed
// control frames of every message type the client reads, a virtual IP pool,
// resumes that keep or change the address, and keep-alive answers that stop.
// The library starts once per process; every test creates its own session.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/diagnose/log.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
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
#include "tunnel/cswm/cswm.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

using orv::test::Eventually;

uint32_t HostAddr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return ntohl(a.s_addr);
}

Bytes Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
Bytes Text(const std::string& s) { return {s.begin(), s.end()}; }

// ---- status reports (notify form) ----
using Report = orv::test::StatusReport;
using orv::test::OnStatus;

void ClearReports() { orv::test::Statuses().Clear(); }
std::optional<Report> WaitStatus(int status, std::chrono::milliseconds limit = 20s) {
  return orv::test::Statuses().Wait(status, limit);
}
size_t OfflineReports() { return orv::test::Statuses().Count(CMTM_STATE_OFFLINE); }

// ---- log lines ----
std::mutex g_logMu;
std::vector<std::string> g_log;
int LogSink(const char* line, uint32_t length, uint32_t) {
  std::lock_guard lk(g_logMu);
  g_log.emplace_back(line, length);
  return 0;
}
void ClearLog() {
  std::lock_guard lk(g_logMu);
  g_log.clear();
}
size_t LogCount(const std::string& text) {
  std::lock_guard lk(g_logMu);
  size_t n = 0;
  for (const auto& l : g_log) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// ---- push messages (218) ----
struct Push {
  int type;
  Bytes value;
};
std::mutex g_pushMu;
std::vector<Push> g_pushes;
int OnPush(const MMTP_TLV_S* tlv, uint16_t) {
  std::lock_guard lk(g_pushMu);
  g_pushes.push_back({tlv->type, Bytes(tlv->value, tlv->value + tlv->length)});
  return 0;
}
std::vector<Push> Pushes() {
  std::lock_guard lk(g_pushMu);
  return g_pushes;
}
void ClearPushes() {
  std::lock_guard lk(g_pushMu);
  g_pushes.clear();
}

// ---- name answers ----
using Answer = orv::test::NameAnswer;
using orv::test::AskName;

void SendKeepAlive() { KVY_API_TunnelTCPKeepAlive(); }

orv::test::GatewayOptions HostileOptions() {
  orv::test::GatewayOptions options;
  options.virtual_ip = "198.18.0.2";
  return options;
}

auto* const g_env = static_cast<orv::test::TunnelSuiteEnv*>(::testing::AddGlobalTestEnvironment(
    new orv::test::TunnelSuiteEnv(HostileOptions(), LogSink)));

class Hostile : public orv::test::TunnelSuiteTest {
 protected:
  Hostile() : TunnelSuiteTest(g_env) {}
  void SetUp() override {
    TunnelSuiteTest::SetUp();
    if (!Ready()) return;
    // Fixed address and the configured session words, answers on.
    ASSERT_TRUE(Set(R"("virtual_ip":"198.18.0.2","resume_new_vip":false,"keepalive_reply":true,)"
                    R"("keepalive_result":1,"keepalive":30)"));
    for (int type : {3, 213, 219}) Unscript(type);
    CMTM_SetPushReceiver(OnPush);
    gw().Clear();
    ClearReports();
    ClearLog();
    ClearPushes();
  }
  void TearDown() override {
    EXPECT_TRUE(orv::test::EndTunnel());
    CMTM_SetPushReceiver(nullptr);
    CMTM_API_SetKeepAliveCallback(nullptr);
    if (g_env->gateway() != nullptr) {
      for (int type : {3, 213, 219}) Unscript(type);
    }
    TunnelSuiteTest::TearDown();
  }
  static orv::test::Gateway& gw() { return *g_env->gateway(); }

  static bool Set(const std::string& fields) {
    return gw().Command(R"({"cmd":"set",)" + fields + "}").find("\"ok\":true") != std::string::npos;
  }
  static void Unscript(int type) {
    gw().Command(R"({"cmd":"script","on":)" + std::to_string(type) + R"(,"frames":[]})");
  }
  // The gateway answers `type` with nothing.
  static bool Silence(int type) {
    return gw().Command(R"({"cmd":"script","on":)" + std::to_string(type) + R"(,"frames":[""]})")
               .find("\"ok\":true") != std::string::npos;
  }
  // `kind` played in place of the automatic answer to `on`.
  static bool HostileOn(const std::string& kind, int on, int type) {
    return gw().Command(R"({"cmd":"hostile","kind":")" + kind + R"(","on":)" + std::to_string(on) +
                        R"(,"type":)" + std::to_string(type) + "}")
               .find("\"ok\":true") != std::string::npos;
  }

  static bool Online() {
    KVY_REGISTER_INFO_S info = orv::test::LoopbackRegistration(gw().port());
    if (KVY_API_CreateTunnelEx(&info) != 0) return false;
    return WaitStatus(CMTM_STATE_ONLINE).has_value();
  }
  static int State() {
    int status = -1, error = 0;
    if (KVY_API_GetTunnelStatus(&status, &error) != 0) return -1;
    return status;
  }
  static bool Control(int type, const std::vector<std::pair<uint16_t, Bytes>>& tlvs) {
    uint32_t w1 = 0, w2 = 0;
    CMTM_GetSessionWords(&w1, &w2);
    return gw().SendControl(type, w1, w2, 77, tlvs);
  }
  // A good push goes through: the stream still has its frame boundaries.
  static bool PushGetsThrough(const std::string& text) {
    if (!Control(218, {{1, Text(text)}})) return false;
    return Eventually([&] {
      const auto p = Pushes();
      return !p.empty() && p.back().type == 1 && p.back().value == Text(text);
    });
  }
  static std::vector<orv::test::GatewayFrame> WaitType(int type, size_t n,
                                                       std::chrono::milliseconds limit = 10s) {
    return gw().WaitControl(type, n, limit);
  }
  // Virtual IPs of the gateway's sessions, in the order it opened them.
  static std::vector<std::string> SessionVips() {
    const std::string reply = gw().Command(R"({"cmd":"sessions"})");
    std::vector<std::string> out;
    const std::string key = "\"virtual_ip\":";
    for (size_t at = reply.find(key); at != std::string::npos; at = reply.find(key, at + 1)) {
      const size_t open = reply.find('"', at + key.size());
      const size_t close = open == std::string::npos ? open : reply.find('"', open + 1);
      if (close == std::string::npos) break;
      out.push_back(reply.substr(open + 1, close - open - 1));
    }
    return out;
  }
};

// ---- malformed frames while online ----

// Each malformed frame reaches the decoder of its message type and is refused
// there (its log line), the session stays online with its address, and the
// push after it is delivered whole. Frames that declare more bytes than came
// wait for them: the test sends the rest, so the frame is decoded exactly as
// declared and the stream stays in step.
TEST_F(Hostile, EveryMalformedFrameIsRefusedAndTheNextFrameStillWorks) {
  ASSERT_TRUE(Online());
  const uint32_t vip = CMTM_GetVirtualIp();
  uint32_t w1 = 0, w2 = 0;
  CMTM_GetSessionWords(&w1, &w2);
  const Bytes pastFrameRest(198, 'x');  // the 200-byte TLV has 2 bytes
  Bytes missingTlvs;                    // 4 empty TLVs of an unknown type
  for (int i = 0; i < 4; ++i) missingTlvs.insert(missingTlvs.end(), {0x77, 0x77, 0x00, 0x00});
  Bytes headerRest = {218, 0x00, 0x00};  // after byte 0: a push with no TLV
  for (uint32_t v : {w1, w2, 5u}) {
    const Bytes b = Be32(v);
    headerRest.insert(headerRest.end(), b.begin(), b.end());
  }
  struct Case {
    const char* kind;
    std::optional<int> type;
    Bytes rest;       // sent after the frame
    const char* log;  // the refusal
  };
  const std::vector<Case> cases = {
      {"header_only", std::nullopt, {}, "Unexpected tunnel register response msg!"},
      {"header_only", 8, {}, "Decoding TLV number is invalidation;Invalidation number is [0]!"},
      {"header_only", 200, {}, "UDPS exchange Cipher error"},
      {"header_only", 202, {}, "Decode syn compression id msg error!"},
      {"header_only", 203, {}, "Decode syn decompression id msg error!"},
      {"header_only", 204, {}, "Unknown MMTP msg type[204]!"},  // only the client sends it
      {"header_only", 205, {}, "Decode decompression error msg error!"},
      {"header_only", 214, {}, "invalid pstTmpRequest"},
      {"header_only", 218, {}, "Failed to decoder the Orvanta Message"},
      {"header_only", 221, {}, "Action not found, port=[0], action=[0]!"},
      {"header_only", 222, {}, "Action not found, port=[0], action=[1]!"},
      {"tlv_past_frame", std::nullopt, pastFrameRest, "Failure to proc DNS response: request not in list!"},
      {"tlv_past_frame", 200, pastFrameRest, "UDPS exchange Cipher error"},
      {"tlv_past_frame", 202, pastFrameRest, "Decode syn compression id msg error!"},
      {"tlv_past_frame", 205, pastFrameRest, "Decode decompression error msg error!"},
      {"tlv_past_frame", 221, pastFrameRest, "Action not found, port=[0], action=[0]!"},
      {"count_past_tlvs", std::nullopt, missingTlvs, "Action not found, port=[0], action=[0]!"},
      {"count_past_tlvs", 200, missingTlvs, "UDPS exchange Cipher error"},
      {"count_past_tlvs", 203, missingTlvs, "Decode syn decompression id msg error!"},
      {"count_past_tlvs", 214, missingTlvs, "invalid pstTmpRequest"},
      {"one_byte", std::nullopt, headerRest, "Failed to decoder the Orvanta Message"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.kind) + " type " + (c.type ? std::to_string(*c.type) : "default"));
    ClearLog();
    ASSERT_TRUE(gw().Hostile(c.kind, c.type));
    if (!c.rest.empty()) {
      ASSERT_TRUE(gw().SendFrame(c.rest));
    }
    EXPECT_TRUE(Eventually([&] { return LogCount(c.log) >= 1; }, 10s));
    ASSERT_TRUE(PushGetsThrough("next-" + std::to_string(i)));
    ASSERT_EQ(State(), CMTM_STATE_ONLINE);
  }
  EXPECT_EQ(CMTM_GetVirtualIp(), vip);
  EXPECT_EQ(OfflineReports(), 0u);
  // The refused key updates were answered as failed, never as updated.
  const auto answers = WaitType(201, 3);
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& a : answers) {
    ASSERT_EQ(a.bytes.size(), 21u);
    EXPECT_EQ(a.bytes[20], 200);
  }
  // Refused ids never enter the table.
  EXPECT_EQ(CMTM_RcSessionCount(), 0u);
}

// A push whose first TLV is as long as the largest value, or declared past
// the frame and completed later, reaches the receiver with exactly its bytes.
TEST_F(Hostile, PushWithLongOrLateTlvReachesTheReceiverWhole) {
  ASSERT_TRUE(Online());
  ASSERT_TRUE(gw().Hostile("dns_long_name", 218));
  ASSERT_TRUE(Eventually([] { return !Pushes().empty(); }));
  auto pushes = Pushes();
  EXPECT_EQ(pushes[0].type, 221);
  EXPECT_EQ(pushes[0].value, Bytes(768, 'n'));

  ClearPushes();
  ASSERT_TRUE(gw().Hostile("tlv_past_frame", 218));
  ASSERT_TRUE(gw().SendFrame(Bytes(198, 'x')));
  ASSERT_TRUE(Eventually([] { return !Pushes().empty(); }));
  pushes = Pushes();
  Bytes expected = Text("ab");
  expected.insert(expected.end(), 198, 'x');
  EXPECT_EQ(pushes[0].type, 221);
  EXPECT_EQ(pushes[0].value, expected);
  EXPECT_TRUE(PushGetsThrough("after"));
  EXPECT_EQ(State(), CMTM_STATE_ONLINE);
}

// A host name that fills the whole value has no terminator on the wire: it
// still answers the request for exactly that name, and no other.
TEST_F(Hostile, DnsAnswerWithUnterminatedLongestNameAnswersOnlyThatName) {
  ASSERT_TRUE(Online());
  ASSERT_TRUE(Silence(213));
  const std::string longest(768, 'n');
  Answer other, exact;
  ASSERT_EQ(AskName("intra.corp", 10, &other), 0);
  ASSERT_EQ(WaitType(213, 1).size(), 1u);
  ASSERT_TRUE(gw().Hostile("dns_long_name"));
  ASSERT_TRUE(Eventually([] { return LogCount("Failure to proc DNS response: request not in list!") == 1; }));
  EXPECT_EQ(other.calls.load(), 0);

  ASSERT_EQ(AskName(longest.c_str(), 768, &exact), 0);
  ASSERT_EQ(WaitType(213, 2).size(), 2u);
  ASSERT_TRUE(gw().Hostile("dns_long_name"));
  ASSERT_TRUE(Eventually([&] { return exact.calls.load() == 1; }));
  EXPECT_EQ(exact.addresses[0], HostAddr("198.18.7.7"));
  EXPECT_EQ(exact.addresses[1], 0u);
  EXPECT_EQ(other.calls.load(), 0);
  uint32_t cached[4] = {};
  EXPECT_EQ(CMTM_FindDNSCAcheNode(longest.c_str(), cached, sizeof cached), 0);
  EXPECT_EQ(cached[0], HostAddr("198.18.7.7"));

  // A good answer for the other name still arrives.
  Unscript(213);
  ASSERT_TRUE(gw().SetDns("intra.corp", {"10.1.2.3"}));
  Answer again;
  ASSERT_EQ(AskName("intra.corp", 10, &again), 0);
  // One answer for the name answers both requests.
  ASSERT_TRUE(other.Wait(10s));
  ASSERT_TRUE(again.Wait(10s));
  EXPECT_EQ(other.addresses[0], HostAddr("10.1.2.3"));
  EXPECT_EQ(again.addresses[0], HostAddr("10.1.2.3"));
  EXPECT_EQ(State(), CMTM_STATE_ONLINE);
}

// ---- a gateway that does not speak the protocol ----

// A gateway that completes TLS and then answers the sign-up with bytes that
// are no control frame, a header declaring more than a frame holds, a TLS
// record cut off, or a register answer without its values: the sign-up ends
// at once with -100, the fault named, and no reconnect is tried.
TEST_F(Hostile, SignUpAnsweredWithWhatIsNoProtocolEndsAtOnce) {
  struct Case {
    const char* kind;
    int fault;
    const char* text;
  };
  const Case cases[] = {
      {"not_a_frame", CSWM_SIGNUP_NOT_A_FRAME, "it answered with bytes that are no control frame"},
      {"oversized_header", CSWM_SIGNUP_OVERSIZED, "it answered with a frame header longer than any frame"},
      {"truncated_tls", CSWM_SIGNUP_TLS_BROKEN, "its TLS stream broke off before the answer"},
      {"header_only", CSWM_SIGNUP_UNDECODABLE, "its answer could not be decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ClearReports();
    gw().Clear();
    ASSERT_TRUE(HostileOn(c.kind, 1, 2));
    KVY_REGISTER_INFO_S info = orv::test::LoopbackRegistration(gw().port());
    ASSERT_EQ(KVY_API_CreateTunnelEx(&info), 0);
    // Bounded well below the sign-up's own 30 s wait for its answer.
    const auto off = WaitStatus(CMTM_STATE_OFFLINE, 2s);
    Unscript(1);
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(off->error, -100);
    EXPECT_EQ(CMTM_API_GetSignUpFault(), c.fault);
    EXPECT_STREQ(CMTM_SignUpFaultText(CMTM_API_GetSignUpFault()), c.text);
    size_t requests = 0;  // register (1) or resume (3): one, no reconnect
    for (const auto& f : gw().Received()) requests += f.control && (f.type == 1 || f.type == 3) ? 1 : 0;
    EXPECT_EQ(requests, 1u);
    ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  }
  // The next sign-up starts without the fault.
  ClearReports();
  ASSERT_TRUE(Online());
  EXPECT_EQ(CMTM_API_GetSignUpFault(), 0);
}

// A frame that never completes is forgotten with its connection: after the
// gateway drops it, the resumed session reads frames from a clean start.
TEST_F(Hostile, UnfinishedFrameIsForgottenWhenTheConnectionIsResumed) {
  ASSERT_TRUE(Online());
  const uint32_t vip = CMTM_GetVirtualIp();
  ASSERT_TRUE(gw().Hostile("one_byte"));
  ASSERT_TRUE(gw().Hostile("tlv_past_frame"));
  ClearReports();
  gw().Clear();
  ASSERT_TRUE(gw().Drop());
  ASSERT_EQ(WaitType(3, 1, 30s).size(), 1u);
  ASSERT_TRUE(WaitStatus(CMTM_STATE_ONLINE, 30s).has_value());
  EXPECT_EQ(CMTM_GetVirtualIp(), vip);
  EXPECT_TRUE(PushGetsThrough("fresh stream"));
  EXPECT_EQ(OfflineReports(), 0u);
}

// Resume answers that decode wrongly end the session with -100; unsolicited
// ones while online too (a resume answer is always acted on).
TEST_F(Hostile, MalformedResumeAnswerEndsWithSystemError) {
  ASSERT_TRUE(Online());
  ASSERT_TRUE(HostileOn("header_only", 3, 4));
  ASSERT_TRUE(gw().Drop());
  auto off = WaitStatus(CMTM_STATE_OFFLINE, 30s);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->error, -100);
  ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  EXPECT_EQ(OfflineReports(), 1u);
  Unscript(3);

  ClearReports();
  ASSERT_TRUE(Online());
  ASSERT_TRUE(gw().Hostile("header_only", 4));
  off = WaitStatus(CMTM_STATE_OFFLINE);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->error, -100);
}

// A resume answer that stalls the stream leaves the request unanswered: the
// connection manager sends it again on a new connection, which is answered.
TEST_F(Hostile, StalledResumeAnswerIsRecoveredByTheResentRequest) {
  for (const char* kind : {"tlv_past_frame", "one_byte"}) {
    SCOPED_TRACE(kind);
    ClearReports();
    gw().Clear();
    ASSERT_TRUE(Online());
    const uint32_t vip = CMTM_GetVirtualIp();
    ASSERT_TRUE(HostileOn(kind, 3, 4));
    ClearReports();
    ASSERT_TRUE(gw().Drop());
    ASSERT_EQ(WaitType(3, 1, 30s).size(), 1u);
    Unscript(3);
    ASSERT_EQ(WaitType(3, 2, 60s).size(), 2u);
    ASSERT_TRUE(WaitStatus(CMTM_STATE_ONLINE, 30s).has_value());
    EXPECT_EQ(CMTM_GetVirtualIp(), vip);
    EXPECT_EQ(OfflineReports(), 0u);
    EXPECT_TRUE(PushGetsThrough(std::string("resumed after ") + kind));
    ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
    ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  }
}

// ---- the virtual IP pool and resume ----

TEST_F(Hostile, PoolHandsEachRegistrationTheNextAddressAndItsOwnWords) {
  ASSERT_TRUE(Set(R"("vip_pool":"198.18.0.2")"));
  ASSERT_TRUE(Online());
  EXPECT_EQ(CMTM_GetVirtualIp(), HostAddr("198.18.0.2"));
  uint32_t a1 = 0, a2 = 0;
  CMTM_GetSessionWords(&a1, &a2);
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  ClearReports();
  ASSERT_TRUE(Online());
  EXPECT_EQ(CMTM_GetVirtualIp(), HostAddr("198.18.0.3"));
  uint32_t b1 = 0, b2 = 0;
  CMTM_GetSessionWords(&b1, &b2);
  EXPECT_EQ(b1, a1);
  EXPECT_EQ(b2, a2 + 1);
  const auto vips = SessionVips();
  ASSERT_GE(vips.size(), 2u);
  EXPECT_EQ(vips[vips.size() - 2], "198.18.0.2");
  EXPECT_EQ(vips.back(), "198.18.0.3");
}

TEST_F(Hostile, PoolResumeWithTheSameAddressKeepsTheSession) {
  ASSERT_TRUE(Set(R"("vip_pool":"198.18.0.2")"));
  ASSERT_TRUE(Online());
  const uint32_t vip = CMTM_GetVirtualIp();
  uint32_t w1 = 0, w2 = 0;
  CMTM_GetSessionWords(&w1, &w2);
  ClearReports();
  gw().Clear();
  ASSERT_TRUE(gw().Drop());
  const auto resumes = WaitType(3, 1, 30s);
  ASSERT_EQ(resumes.size(), 1u);
  // The request names the session by its words.
  ASSERT_GE(resumes[0].bytes.size(), 16u);
  EXPECT_EQ(Bytes(resumes[0].bytes.begin() + 4, resumes[0].bytes.begin() + 8), Be32(w1));
  EXPECT_EQ(Bytes(resumes[0].bytes.begin() + 8, resumes[0].bytes.begin() + 12), Be32(w2));
  ASSERT_TRUE(WaitStatus(CMTM_STATE_ONLINE, 30s).has_value());
  EXPECT_EQ(CMTM_GetVirtualIp(), vip);
  EXPECT_EQ(OfflineReports(), 0u);
  EXPECT_TRUE(PushGetsThrough("same session"));
}

TEST_F(Hostile, PoolResumeWithAnotherAddressEndsWithMinus10) {
  ASSERT_TRUE(Set(R"("vip_pool":"198.18.0.2","resume_new_vip":true)"));
  ASSERT_TRUE(Online());
  EXPECT_EQ(CMTM_GetVirtualIp(), HostAddr("198.18.0.2"));
  ClearReports();
  ASSERT_TRUE(gw().Drop());
  const auto off = WaitStatus(CMTM_STATE_OFFLINE, 30s);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->error, -10);
  ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  EXPECT_EQ(OfflineReports(), 1u);
  EXPECT_EQ(State(), CMTM_STATE_OFFLINE);
  // The gateway did hand a new address.
  EXPECT_EQ(SessionVips().back(), "198.18.0.3");
}

// ---- keep-alive ----

struct KeepAliveOutcome {
  std::mutex mu;
  std::condition_variable cv;
  int status = -1;
};

int AskKeepAlive(uint32_t seconds) {
  KeepAliveOutcome outcome;
  auto* req = static_cast<CMTM_KEEPALIVE_REQ_S*>(std::calloc(1, sizeof(CMTM_KEEPALIVE_REQ_S)));
  req->ulTimeoutSeconds = seconds;
  req->pvUserData = &outcome;
  req->pfnResult = [](void* user, int status) {
    auto* o = static_cast<KeepAliveOutcome*>(user);
    std::lock_guard lk(o->mu);
    o->status = status;
    o->cv.notify_all();
  };
  CMTM_KeepaliveWithResponse(req);  // returns after the result callback
  std::lock_guard lk(outcome.mu);
  return outcome.status;
}

// Keep-alive answers that stop mid-session are seen as "no answer", but by
// themselves never end the session; answers that come back are seen again.
TEST_F(Hostile, KeepAliveAnswersStoppingMidSessionLeaveItOnline) {
  ASSERT_TRUE(Set(R"("keepalive":1)"));
  CMTM_API_SetKeepAliveCallback(SendKeepAlive);
  ASSERT_TRUE(Online());
  EXPECT_EQ(AskKeepAlive(10), 2);

  ASSERT_TRUE(gw().SetKeepaliveReply(false));
  gw().Clear();
  // The periodic ones go on unanswered.
  EXPECT_EQ(WaitType(7, 3, 20s).size(), 3u);
  EXPECT_EQ(AskKeepAlive(1), 0);
  EXPECT_EQ(State(), CMTM_STATE_ONLINE);
  EXPECT_EQ(OfflineReports(), 0u);

  ASSERT_TRUE(gw().SetKeepaliveReply(true));
  EXPECT_EQ(AskKeepAlive(10), 2);
  EXPECT_TRUE(PushGetsThrough("still here"));
}

// A malformed keep-alive answer is no answer: the waiting caller times out
// with 0 and the session stays online.
TEST_F(Hostile, MalformedKeepAliveAnswerIsNoAnswer) {
  ASSERT_TRUE(Online());
  ASSERT_TRUE(gw().SetKeepaliveReply(false));
  gw().Clear();
  auto asked = std::async(std::launch::async, [] { return AskKeepAlive(3); });
  ASSERT_EQ(WaitType(7, 1).size(), 1u);
  ASSERT_TRUE(gw().Hostile("header_only", 8));
  EXPECT_EQ(asked.get(), 0);
  EXPECT_EQ(State(), CMTM_STATE_ONLINE);
  ASSERT_TRUE(gw().SetKeepaliveReply(true));
  EXPECT_EQ(AskKeepAlive(10), 2);
}

}  // namespace
