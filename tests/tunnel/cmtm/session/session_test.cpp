// The tunnel session end to end: the public API starts the task tree, the
// tunnel manager registers with the test gateway over TLS on loopback, and
// every outcome reaches the notify-form status callback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "base/vos/msg/vos_ipc.h"
#include "base/vos/socket/activation_local.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "security/crypt/app_crypt.h"
#include "support/gateway.h"
#include "support/process.h"
#include "support/resources.h"
#include "support/tunnel_env.h"
#include "support/wait.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "tunnel/cmtm/control.h"
#include "tunnel/cswm/cswm.h"

namespace {

using namespace std::chrono_literals;

using Report = orv::test::StatusReport;
using orv::test::OnPlainStatus;
using orv::test::OnStatus;

// Guards the pushed text below.
std::mutex g_mu;
std::condition_variable g_cv;

// Waits for a report with `status`; returns it, or {-1,...} on time-out.
Report WaitStatus(int status, std::chrono::milliseconds limit = 20s) {
  return orv::test::Statuses().WaitOrNone(status, limit);
}
void ClearReports() { orv::test::Statuses().Clear(); }
std::vector<Report> Reports() { return orv::test::Statuses().Reports(); }

using orv::test::Eventually;

std::atomic<uint32_t> g_fakeNow{1000};
uint32_t FakeNow() { return g_fakeNow.load(); }
void ShortSleep(uint32_t) { std::this_thread::sleep_for(50ms); }

std::atomic<int> g_ticks{0};
void CountTick() { ++g_ticks; }

using orv::test::InCi;
using orv::test::ReadText;

uint32_t HostAddr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return ntohl(a.s_addr);
}

// The library can be started once per process: one gateway and one start
// for every test here.
class SessionEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    VOS_SocketKeepActivationLocal();
    VOS_SetDocumentsDir(docs_.path().c_str());
    g_ulWYXRootPauseMs = 0;
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    CMTM_SetSleep(ShortSleep);
    gateway = std::make_unique<orv::test::Gateway>(orv::test::GatewayOptions{});
    if (!gateway->Start()) {
      startError = gateway->error();
      gateway.reset();
      return;
    }
    // Before the start the tunnel calls refuse.
    int status = 0, error = 0;
    EXPECT_EQ(KVY_API_GetTunnelStatus(&status, &error), 1);
    EXPECT_EQ(KVY_API_DestroyTunnel(), 1);
    KVY_REGISTER_INFO_S early{};
    EXPECT_EQ(KVY_API_CreateTunnelEx(&early), 1);
    ASSERT_EQ(KVY_API_InitEnv(), 0);
    ASSERT_EQ(KVY_API_InitEnv(), 0);  // later calls are harmless
    const std::string ca = ReadText(gateway->ca_path());
    ASSERT_EQ(KVY_API_LoadCACertFile(ca.c_str(), ca.c_str()), 0);
    CMTM_API_SetKeepAliveCallback(CountTick);
    // Made once per process at the first registration and kept: made here,
    // before any test's resource baseline.
    CMTM_StartBypassExpiry();
  }
  void TearDown() override {
    if (KVY_GetInitState() == KVY_INIT_READY) {
      EXPECT_EQ(KVY_API_CleanEnv(), 0);
    }
    gateway.reset();
    CMTM_SetSleep(nullptr);
    VOS_SetDocumentsDir(nullptr);
    VOS_SocketSetSeams(nullptr);
  }
  static inline std::unique_ptr<orv::test::Gateway> gateway;
  static inline std::string startError;

 private:
  orv::test::TempDir docs_;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SessionEnv);

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SessionEnv::gateway == nullptr) {
      if (InCi()) FAIL() << "test gateway did not start: " << SessionEnv::startError;
      GTEST_SKIP() << "test gateway not available: " << SessionEnv::startError;
    }
    resources_.Start();
    gw().SetReject(std::nullopt);
    gw().Command(R"({"cmd":"set","registration":true,"keepalive_reply":true,"virtual_ip":"198.18.0.2","keepalive":30,"sip_port":0})");
    gw().Clear();
    ClearReports();
  }
  void TearDown() override {
    int status = 0, error = 0;
    if (KVY_API_GetTunnelStatus(&status, &error) == 0 && status != CMTM_STATE_OFFLINE) {
      KVY_API_DestroyTunnel();
    }
    CMTM_SetClock(nullptr);
    // The next create starts from a manager without connections.
    EXPECT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
    resources_.ExpectBack();
  }
  orv::test::ResourceCheck resources_;
  static orv::test::Gateway& gw() { return *SessionEnv::gateway; }

  static KVY_REGISTER_INFO_S Info() {
    KVY_REGISTER_INFO_S info{};
    info.pfnStatusCallBack = reinterpret_cast<KVY_STATUS_CALLBACK>(OnStatus);
    std::strcpy(info.acServerAddr, "127.0.0.1");
    info.usServerPort = gw().port();
    info.usTunnelMode = 1;
    std::strcpy(info.acUserName, "alice");
    std::strcpy(info.acPassword, "p@ss w&rd");
    std::strcpy(info.acDeviceId, "dev-1");
    std::strcpy(info.acAppName, "app.one");
    info.ulConnectType = 0;
    return info;
  }

  // Creates and waits until online; false (test failed) otherwise.
  bool Online() {
    KVY_REGISTER_INFO_S info = Info();
    if (KVY_API_CreateTunnelEx(&info) != 0) {
      ADD_FAILURE() << "create refused";
      return false;
    }
    const Report r = WaitStatus(CMTM_STATE_ONLINE);
    if (r.status != CMTM_STATE_ONLINE) {
      ADD_FAILURE() << "not online";
      return false;
    }
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.error, 0);
    return true;
  }

  // Types of the control frames the gateway received, in order.
  static std::vector<int> ControlTypes() {
    std::vector<int> types;
    for (const auto& f : gw().Received()) {
      if (f.control) types.push_back(f.type);
    }
    return types;
  }
};

// TLV types of a control frame without extension.
std::vector<std::pair<int, std::string>> Tlvs(const std::vector<uint8_t>& frame) {
  std::vector<std::pair<int, std::string>> out;
  size_t off = 16;
  while (off + 4 <= frame.size()) {
    const int type = frame[off] << 8 | frame[off + 1];
    const size_t len = static_cast<size_t>(frame[off + 2] << 8 | frame[off + 3]);
    if (off + 4 + len > frame.size()) break;
    out.emplace_back(type, std::string(frame.begin() + off + 4, frame.begin() + off + 4 + len));
    off += 4 + len;
  }
  return out;
}

TEST_F(Session, CreateRegistersInOrderAndGoesOnlineWithAssignedAddress) {
  // The longest token the gateway may send survives whole in app-encrypted form.
  const std::string token(68, 'T');
  ASSERT_NE(gw().Command(R"({"cmd":"set","token":")" + token + R"(","sip_port":5062})").find("true"),
            std::string::npos);
  uint16_t sip = 0;
  EXPECT_EQ(CMTM_API_GetSipPort(&sip), 1);  // not online yet
  ASSERT_TRUE(Online());
  EXPECT_EQ(CMTM_GetVirtualIp(), HostAddr("198.18.0.2"));
  EXPECT_EQ(CMTM_GetNetmask(), HostAddr("255.255.255.0"));
  ASSERT_EQ(CMTM_API_GetSipPort(&sip), 0);
  EXPECT_EQ(sip, 5062);
  int status = -1, error = -1;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(error, 0);
  char* plain = nullptr;
  uint32_t plainLen = 0;
  ASSERT_EQ(Orvanta_DecodeAndDecrypt(KVY_API_GetTunnelToken(), &plain, &plainLen), 0);
  EXPECT_EQ(std::string(plain, plainLen), token);
  std::free(plain);

  const auto frames = gw().Received();
  ASSERT_FALSE(frames.empty());
  ASSERT_TRUE(frames[0].control);
  ASSERT_EQ(frames[0].type, 1);
  EXPECT_EQ(frames[0].error, "");
  const auto tlvs = Tlvs(frames[0].bytes);
  std::vector<int> order;
  for (const auto& [t, v] : tlvs) order.push_back(t);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 200, 230, 235, 224, 225}));
  ASSERT_EQ(tlvs.size(), 7u);
  EXPECT_EQ(tlvs[0].second, "alice");
  // Percent-encoded, decoded back by python's own parser.
  const auto decoded = orv::test::RunPython(
      "import urllib.parse,sys; sys.stdout.write(urllib.parse.unquote('" + tlvs[1].second + "'))");
  EXPECT_EQ(decoded.output, "p@ss w&rd");
  EXPECT_EQ(tlvs[2].second, "iPhone");
  EXPECT_EQ(tlvs[3].second, "app.one");
  EXPECT_EQ(tlvs[4].second, KVY_API_GetVersion());
  EXPECT_EQ(tlvs[5].second, std::string(1, '\x02'));
  EXPECT_EQ(tlvs[6].second, "dev-1");

  // A second create while online is refused and changes nothing.
  KVY_REGISTER_INFO_S again = Info();
  EXPECT_EQ(KVY_API_CreateTunnelEx(&again), 1);
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, 1);

  // Destroy: close request to the gateway, offline with -9.
  ClearReports();
  EXPECT_EQ(KVY_API_DestroyTunnel(), 0);
  const Report off = WaitStatus(CMTM_STATE_OFFLINE);
  EXPECT_EQ(off.error, -9);
  EXPECT_EQ(CMTM_API_GetSipPort(&sip), 1);
  const auto types = ControlTypes();
  EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end());
  EXPECT_EQ(KVY_API_DestroyTunnel(), 1);  // already offline
}

TEST_F(Session, EveryRegisterResultEndsOfflineWithItsError) {
  const std::vector<std::pair<int, int>> table = {
      {1, -10},   {2, -8},    {3, -7},    {4, -9},    {5, -7},    {202, -5},  {204, -6},
      {205, -99}, {206, -15}, {207, -16}, {209, -17}, {210, -100}, {211, -19}, {212, -20},
      {213, -21}, {214, -30}, {215, -31}, {217, -22}, {99, -100}};
  for (const auto& [result, expected] : table) {
    SCOPED_TRACE("result " + std::to_string(result));
    ClearReports();
    ASSERT_TRUE(gw().SetReject(result));
    KVY_REGISTER_INFO_S info = Info();
    ASSERT_EQ(KVY_API_CreateTunnelEx(&info), 0);
    const Report r = WaitStatus(CMTM_STATE_OFFLINE);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.error, expected);
    EXPECT_EQ(r.extra, -1);
    // Exactly one report, and never online.
    EXPECT_EQ(Reports().size(), 1u);
    int status = -1, error = 0;
    ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(error, expected);
    ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  }
}

TEST_F(Session, WrongPasswordWithAttemptsLeftReportsThemOnce) {
  ASSERT_NE(gw().Command(R"({"cmd":"reject","result":202,"attempts_left":2})").find("true"),
            std::string::npos);
  KVY_REGISTER_INFO_S info = Info();
  ASSERT_EQ(KVY_API_CreateTunnelEx(&info), 0);
  const Report r = WaitStatus(CMTM_STATE_OFFLINE);
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(r.error, -5);
  EXPECT_EQ(r.extra, 2);
}

TEST_F(Session, MainApplicationRegistersWithEveryFieldInOrder) {
  KVY_REGISTER_INFO_S info = Info();
  info.ulConnectType = 1;
  info.acAppName[0] = '\0';  // not needed and not sent for the main application
  std::strcpy(info.acAuthId, "auth-7");
  std::strcpy(info.acUserType, "staff");
  std::strcpy(info.acTicket, "tk-1");
  std::strcpy(info.acAppId, "com.example.main");
  std::strcpy(info.acAppKeyDigest, "d1g3st");
  ASSERT_EQ(KVY_API_CreateTunnelEx(&info), 0);
  ASSERT_EQ(WaitStatus(CMTM_STATE_ONLINE).status, 1);
  // The caller's plain password is wiped once the library holds it.
  EXPECT_EQ(std::string(info.acPassword), "");
  const auto frames = gw().Received();
  ASSERT_FALSE(frames.empty());
  ASSERT_EQ(frames[0].type, 1);
  EXPECT_EQ(frames[0].error, "");
  std::vector<int> order;
  std::map<int, std::string> values;
  for (const auto& [t, v] : Tlvs(frames[0].bytes)) {
    order.push_back(t);
    values[t] = v;
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 239, 240, 200, 231, 235, 224, 225, 236, 237}));
  EXPECT_EQ(values[231], "auth-7");
  EXPECT_EQ(values[239], "staff");
  EXPECT_EQ(values[240], "tk-1");
  EXPECT_EQ(values[224], std::string(1, '\x03'));
  EXPECT_EQ(values[236], "com.example.main");
  EXPECT_EQ(values[237], "d1g3st");
}

TEST_F(Session, PlainFormHearsStatusAndErrorAsArguments) {
  // The plain form is the one a process gets before any CreateTunnelEx.
  CMTM_SetCreateType(0);
  ASSERT_TRUE(gw().SetReject(207));
  KVY_REGISTER_INFO_S info = Info();
  info.pfnStatusCallBack = reinterpret_cast<KVY_STATUS_CALLBACK>(OnPlainStatus);
  ASSERT_EQ(KVY_API_CreateTunnel(&info), 0);
  const Report r = WaitStatus(CMTM_STATE_OFFLINE);
  CMTM_SetCreateType(1);
  EXPECT_EQ(r.kind, -2);
  EXPECT_EQ(r.error, -16);
}

std::string g_pushed;
int OnPush(const MMTP_TLV_S* tlv, uint16_t) {
  std::lock_guard lk(g_mu);
  g_pushed.assign(reinterpret_cast<const char*>(tlv->value), tlv->length);
  g_cv.notify_all();
  return 0;
}

TEST_F(Session, PushMessageReachesTheRegisteredReceiverAndTokenIsResent) {
  EXPECT_EQ(KVY_API_RegisterProcessFuctionOrvanta(nullptr), 1);
  ASSERT_EQ(KVY_API_RegisterProcessFuctionOrvanta(OnPush), 0);
  // The longest token the request can carry back (67 bytes).
  ASSERT_NE(gw().Command(R"({"cmd":"set","token":")" + std::string(67, 'K') + R"("})").find("true"),
            std::string::npos);
  ASSERT_TRUE(Online());
  uint32_t w1 = 0, w2 = 0;
  CMTM_GetSessionWords(&w1, &w2);
  ASSERT_TRUE(gw().SendControl(218, w1, w2, 9, {{1, {'h', 'i'}}}));
  {
    std::unique_lock lk(g_mu);
    EXPECT_TRUE(g_cv.wait_for(lk, 10s, [] { return g_pushed == "hi"; }));
  }
  // The next create hands the gateway its own token back (TLV 234, plain).
  const std::string kept = KVY_API_GetTunnelToken();
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  ASSERT_NE(WaitStatus(CMTM_STATE_OFFLINE).status, -1);
  ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  gw().Clear();
  ClearReports();
  KVY_REGISTER_INFO_S info = Info();
  std::strcpy(info.acTunnelToken, kept.c_str());
  ASSERT_EQ(KVY_API_CreateTunnelEx(&info), 0);
  ASSERT_EQ(WaitStatus(CMTM_STATE_ONLINE).status, 1);
  const auto frames = gw().Received();
  ASSERT_FALSE(frames.empty());
  ASSERT_EQ(frames[0].type, 1);
  std::string sent;
  for (const auto& [t, v] : Tlvs(frames[0].bytes)) {
    if (t == 234) sent = v;
  }
  char* plain = nullptr;
  uint32_t plainLen = 0;
  ASSERT_EQ(Orvanta_DecodeAndDecrypt(kept.c_str(), &plain, &plainLen), 0);
  EXPECT_EQ(sent, std::string(plain, plainLen));
  EXPECT_EQ(sent, std::string(67, 'K'));
  std::free(plain);
}

// A keep-alive with answer, sent and awaited: 0 no answer in time, 1 another
// code, 2 alive. The gateway answers in order, so every frame it sent before
// has been handled when this returns 1 or 2.
int AskKeepAlive(uint32_t seconds) {
  struct Outcome {
    std::mutex mu;
    int status = -1;
  } outcome;
  auto* req = static_cast<CMTM_KEEPALIVE_REQ_S*>(std::calloc(1, sizeof(CMTM_KEEPALIVE_REQ_S)));
  req->ulTimeoutSeconds = seconds;
  req->pvUserData = &outcome;
  req->pfnResult = [](void* user, int status) {
    auto* o = static_cast<Outcome*>(user);
    std::lock_guard lk(o->mu);
    o->status = status;
  };
  CMTM_KeepaliveWithResponse(req);
  std::lock_guard lk(outcome.mu);
  return outcome.status;
}

TEST_F(Session, KeepAliveAnsweredUnansweredAndTicking) {
  ASSERT_TRUE(gw().Command(R"({"cmd":"set","keepalive":1})").find("true") != std::string::npos);
  ASSERT_TRUE(Online());
  EXPECT_EQ(CMTM_GetKeepAliveInterval(), 1u);
  // The tick calls the application's keep-alive while online.
  const int before = g_ticks.load();
  EXPECT_TRUE(Eventually([&] { return g_ticks.load() >= before + 2; }));

  const auto ask = AskKeepAlive;
  EXPECT_EQ(ask(10), 2);
  ASSERT_TRUE(gw().Command(R"({"cmd":"set","keepalive_result":0})").find("true") != std::string::npos);
  EXPECT_EQ(ask(10), 1);
  ASSERT_TRUE(gw().Command(R"({"cmd":"set","keepalive_reply":false})").find("true") != std::string::npos);
  EXPECT_EQ(ask(1), 0);
  gw().Command(R"({"cmd":"set","keepalive_result":1})");
  // Unanswered keep-alives do not end the session by themselves.
  int status = -1, error = 0;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, 1);
  const auto types = ControlTypes();
  EXPECT_GE(std::count(types.begin(), types.end(), 7), 3);
}

TEST_F(Session, KickByTheGatewayEndsWithMinus11AndIsAnswered) {
  ASSERT_TRUE(Online());
  ClearReports();
  gw().Clear();
  ASSERT_TRUE(gw().SendControl(5, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, {}));
  const Report r = WaitStatus(CMTM_STATE_OFFLINE);
  EXPECT_EQ(r.error, -11);
  const auto frames = gw().WaitReceived(1, 10s);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].type, 6);
  EXPECT_EQ(Reports().size(), 1u);
}

// The register answer is taken once: another one once the session is online,
// a refusal or an acceptance with another address, changes nothing.
TEST_F(Session, RegisterAnswerAfterTheAwaitedOneChangesNothing) {
  ASSERT_TRUE(Online());
  ClearReports();
  const uint32_t vip = CMTM_GetVirtualIp();
  uint32_t w1 = 0, w2 = 0;
  CMTM_GetSessionWords(&w1, &w2);
  ASSERT_TRUE(gw().SendControl(2, w1, w2, 50, {{3, {205}}}));
  ASSERT_TRUE(gw().SendControl(2, w1, w2, 51,
                               {{3, {0}}, {4, {198, 18, 0, 99}}, {5, {255, 255, 255, 0}}}));
  ASSERT_EQ(AskKeepAlive(10), 2);  // both answers were handled before this one
  EXPECT_TRUE(Reports().empty());
  int status = -1, error = 0;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, CMTM_STATE_ONLINE);
  EXPECT_EQ(CMTM_GetVirtualIp(), vip);
}

// The application's callback below creates a second session as soon as it
// hears the first one end.
KVY_REGISTER_INFO_S g_again{};
std::atomic<int> g_againResult{-1};
int CreateAgainOnOffline(int kind, KVY_STATUS_NOTIFY_S* record, void* extra) {
  OnStatus(kind, record, extra);
  int none = -1;
  if (record != nullptr && record->iStatus == CMTM_STATE_OFFLINE &&
      g_againResult.compare_exchange_strong(none, -2)) {
    g_againResult.store(KVY_API_CreateTunnelEx(&g_again));
  }
  return 0;
}

// The offline report comes when the reset is complete: a create made from it
// keeps its register copy and reaches online.
TEST_F(Session, CreateFromTheOfflineReportGetsItsNewSession) {
  g_again = Info();
  g_againResult.store(-1);
  KVY_REGISTER_INFO_S info = Info();
  info.pfnStatusCallBack = reinterpret_cast<KVY_STATUS_CALLBACK>(CreateAgainOnOffline);
  ASSERT_EQ(KVY_API_CreateTunnelEx(&info), 0);
  ASSERT_EQ(WaitStatus(CMTM_STATE_ONLINE).status, CMTM_STATE_ONLINE);
  ClearReports();
  ASSERT_TRUE(gw().SendControl(5, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, {}));  // the gateway's kick
  EXPECT_EQ(WaitStatus(CMTM_STATE_OFFLINE).error, -11);
  const Report r = WaitStatus(CMTM_STATE_ONLINE);
  EXPECT_EQ(g_againResult.load(), 0);
  EXPECT_EQ(r.status, CMTM_STATE_ONLINE);
  EXPECT_EQ(r.error, 0);
}

TEST_F(Session, ResumeKeepsTheSessionWhenTheAddressIsTheSame) {
  ASSERT_TRUE(Online());
  ClearReports();
  gw().Clear();
  ASSERT_TRUE(gw().Drop());
  const auto frames = gw().WaitReceived(1, 30s);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].type, 3);
  EXPECT_EQ(WaitStatus(CMTM_STATE_ONLINE, 30s).error, 0);
  int status = -1, error = 0;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, 1);
  // "Back online" from the UDP path reaches a notify-form receiver in its form.
  ClearReports();
  CMTM_StatusCallbackNotifyUIOnline();
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, 0);
  EXPECT_EQ(reports[0].status, 1);
  EXPECT_EQ(reports[0].error, 0);
  EXPECT_EQ(reports[0].extra, -1);
}

TEST_F(Session, ResumeWithAnotherAddressEndsWithMinus10) {
  ASSERT_TRUE(Online());
  ClearReports();
  ASSERT_TRUE(gw().Command(R"({"cmd":"set","virtual_ip":"198.18.0.9"})").find("true") != std::string::npos);
  ASSERT_TRUE(gw().Drop());
  const Report r = WaitStatus(CMTM_STATE_OFFLINE, 30s);
  EXPECT_EQ(r.error, -10);
}

// An address change destroys the session so that the application can create
// a new one at once; a second change before that create destroys nothing.
// The reconnect that the change starts may be reported as "connecting" first,
// but it never outlives the destroy: exactly one offline report (-9), last,
// and the session stays offline until the next create.
TEST_F(Session, ResumeAfterAddressChangeDestroysOnceUntilTheNextCreate) {
  ASSERT_TRUE(Online());
  ClearReports();
  gw().Clear();
  EXPECT_EQ(KVY_API_Resume(nullptr), 1);
  EXPECT_EQ(KVY_API_Resume("127.0.0.1"), 0);
  EXPECT_EQ(WaitStatus(CMTM_STATE_OFFLINE).error, -9);
  EXPECT_EQ(KVY_API_Resume("127.0.0.1"), 0);
  ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  const auto reports = Reports();
  ASSERT_FALSE(reports.empty());
  for (size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].status, CMTM_STATE_CONNECTING) << "report " << i;
  }
  EXPECT_EQ(reports.back().status, CMTM_STATE_OFFLINE);
  EXPECT_EQ(reports.back().error, -9);
  EXPECT_LE(reports.size(), 2u);
  int status = -1, error = 0;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, CMTM_STATE_OFFLINE);
  EXPECT_EQ(error, -9);
  // A create clears the flag: the next address change destroys again.
  ClearReports();
  ASSERT_TRUE(Online());
  EXPECT_EQ(KVY_API_Resume("127.0.0.1"), 0);
  EXPECT_EQ(WaitStatus(CMTM_STATE_OFFLINE).error, -9);
}

// The connection manager reports "connecting" when it starts a reconnect; one
// that began before a destroy may report after the session ended. That must
// neither revive the session nor reach the application.
TEST_F(Session, LateConnectingReportOfAnEndedSessionChangesNothing) {
  ASSERT_TRUE(Online());
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  ASSERT_EQ(WaitStatus(CMTM_STATE_OFFLINE).error, -9);
  ClearReports();
  CMTM_API_ChangeStatus(CMTM_STATE_CONNECTING, 0);
  EXPECT_TRUE(Reports().empty());
  int status = -1, error = 0;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, CMTM_STATE_OFFLINE);
  EXPECT_EQ(error, -9);
  ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  ASSERT_TRUE(Online());  // the next create is not refused
}

// Every create sends the connection manager a receive notice; more of them
// than its queue holds (128) must not make later creates fail.
TEST_F(Session, ReceiveNoticesOfManyTunnelsNeverFillTheConnectionManagerQueue) {
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(Eventually(
        [] {
          if (CSWM_API_SendIpc(CSWM_IPC_OPEN_TLS_RECV, IPC_MID_CMTM) == 0) return true;
          CSWM_API_NotifyLocalServerSocket();
          return false;
        },
        5s))
        << "notice " << i;
  }
  ASSERT_TRUE(Online());
}

TEST_F(Session, RegisterResponseThatNeverComesEndsOffline) {
  CMTM_SetClock(FakeNow);
  ASSERT_TRUE(gw().Command(R"({"cmd":"set","registration":false})").find("true") != std::string::npos);
  KVY_REGISTER_INFO_S info = Info();
  ASSERT_EQ(KVY_API_CreateTunnelEx(&info), 0);
  ASSERT_FALSE(gw().WaitReceived(1, 10s).empty());
  int status = -1, error = 0;
  ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
  EXPECT_EQ(status, 2);
  g_fakeNow += CMTM_REGISTER_WAIT_SECONDS;
  const Report r = WaitStatus(CMTM_STATE_OFFLINE);
  EXPECT_EQ(r.error, -99);
}

TEST_F(Session, MalformedRegisterAnswersEndInACleanError) {
  CMTM_SetClock(FakeNow);
  // Answers that lie about their TLVs. Those that decode wrongly end the
  // session at once with -100; those that declare more bytes than ever come
  // stall the stream and end when the register wait runs out (-99).
  struct Case {
    const char* hex;
    int error;
  };
  const std::vector<Case> hostile = {
      {"90020000" "00000001" "00000002" "00000001", -100},                    // no TLV at all
      {"90020002" "00000001" "00000002" "00000001" "0003000100" "00040002" "0102", -100},  // VIP of 2 bytes
      {"90020005" "00000001" "00000002" "00000001" "0003000100", -99},        // count past the frame
      {"90020001" "00000001" "00000002" "00000001" "00040300" "0102", -99},   // length past the frame
  };
  for (const Case& c : hostile) {
    SCOPED_TRACE(c.hex);
    ClearReports();
    gw().Clear();
    ASSERT_NE(gw().Command(std::string(R"({"cmd":"script","on":1,"frames":[")") + c.hex + R"("]})")
                  .find("true"),
              std::string::npos);
    KVY_REGISTER_INFO_S info = Info();
    ASSERT_EQ(KVY_API_CreateTunnelEx(&info), 0);
    ASSERT_FALSE(gw().WaitReceived(1, 10s).empty());
    if (c.error == -99) g_fakeNow += CMTM_REGISTER_WAIT_SECONDS;
    const Report r = WaitStatus(CMTM_STATE_OFFLINE, 30s);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(Reports().size(), 1u);
    ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  }
  gw().Command(R"({"cmd":"script","on":1,"frames":[]})");
}

}  // namespace

// Puts every thread of the process on one core and the calling thread at idle
// priority, so that a thread it wakes runs before it goes on; undone when
// destroyed.
class ManagerRunsFirst {
 public:
  ManagerRunsFirst() {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return;
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &mine)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      const pid_t tid = static_cast<pid_t>(std::stoi(entry.path().filename().string()));
      cpu_set_t before;
      CPU_ZERO(&before);
      if (sched_getaffinity(tid, sizeof before, &before) != 0) continue;
      if (sched_setaffinity(tid, sizeof one, &one) == 0) saved_.emplace_back(tid, before);
    }
    sched_param none{};
    idle_ = pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0;
  }
  ~ManagerRunsFirst() {
    sched_param none{};
    if (idle_) pthread_setschedparam(pthread_self(), SCHED_OTHER, &none);
    for (const auto& [tid, mask] : saved_) sched_setaffinity(tid, sizeof mask, &mask);
  }
  bool ready() const { return idle_ && !saved_.empty(); }

 private:
  std::vector<std::pair<pid_t, cpu_set_t>> saved_;
  bool idle_ = false;
};

// The manager task may take the create message and fail it before the
// caller's create call has returned (one busy core): the refused connect's
// error still reaches the report and the status poll.
TEST_F(Session, RefusedConnectKeepsItsErrorWhenTheManagerRunsFirst) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ClearReports();
    KVY_REGISTER_INFO_S info = Info();
    info.usServerPort = 1;  // nothing listens there
    {
      ManagerRunsFirst order;
      ASSERT_TRUE(order.ready());
      ASSERT_EQ(KVY_API_CreateTunnelEx(&info), 0);
    }
    const Report r = WaitStatus(CMTM_STATE_OFFLINE);
    EXPECT_EQ(r.status, CMTM_STATE_OFFLINE);
    EXPECT_EQ(r.error, -1);
    int status = -1, error = 0;
    ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
    EXPECT_EQ(status, CMTM_STATE_OFFLINE);
    EXPECT_EQ(error, -1);
    ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  }
}
