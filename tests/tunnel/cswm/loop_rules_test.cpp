// Rules of the poll loop and the UDP send path driven with a test clock:
// resume-request resends, the UDP drop window after device send errors,
// and the Base64 codec of the gateway sockets against Python's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "base/vos/socket/activation_local.h"
#include "base/vos/socket/vos_socket.h"
#include "support/hex.h"
#include "support/process.h"
#include "support/resources.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/cswm/cswm_priv.h"

namespace {

std::atomic<uint32_t> g_now{1000};
uint32_t TestNow() { return g_now.load(); }
void NoSleep(uint64_t) {}

// A TLS connection in service on `sock` with no session, in the list.
CSWM_CONN_S* AddTlsConnection(int sock) {
  auto* conn = static_cast<CSWM_CONN_S*>(calloc(1, sizeof(CSWM_CONN_S)));
  new (conn) CSWM_CONN_S{};
  conn->iSock = sock;
  conn->ulType = CSWM_CONN_TLS;
  conn->pstSslCtx = static_cast<CSWM_SSL_CTX_S*>(calloc(1, sizeof(CSWM_SSL_CTX_S)));
  conn->pstSslCtx->iSock = -1;
  conn->ulFlags = CSWM_FLAG_ESTABLISHED;
  return CSWM_AddConnToCTX(conn) == 0 ? conn : nullptr;
}

class LoopRules : public ::testing::Test {
 protected:
  void SetUp() override {
    resources_.Start();
    CSWM_SetClock(TestNow);
    CSWM_SetSleep(NoSleep);
    VOS_SetDocumentsDir(docs_.path().c_str());
  }
  void TearDown() override {
    CSWM_SetClock(nullptr);
    CSWM_SetSleep(nullptr);
    CSWM_SetTunnelManagerHooks(nullptr);
    VOS_SetDocumentsDir(nullptr);
    g_uliPhoneENomem = 0;
    g_uliPhoneENomemOccurTime = 0;
    g_biPhoneNotifyFlg = 0;
    g_ulTunnelResumeReqStartTime = 0;
    g_ulTunnelResumeReqInterval = 8;
    resources_.ExpectBack();
  }
  // A TLS connection in service over one end of a socket pair.
  CSWM_CONN_S* OpenTls() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return nullptr;
    peer_ = pair[1];
    return AddTlsConnection(pair[0]);
  }
  // The loop and its connections gone, as at the end of a run.
  void EndLoop() {
    if (peer_ >= 0) close(std::exchange(peer_, -1));
    CSWM_Finish();
    VOS_SplDestroyEx(g_pstListSection.exchange(nullptr));
  }
  orv::test::TempDir docs_;
  orv::test::ResourceCheck resources_;
  int peer_ = -1;
};

TEST_F(LoopRules, UnansweredResumeRequestIsResentAfterDoublingIntervals) {
  ASSERT_EQ(CSWM_Init(), 0u);
  // A TLS connection in service with no session: only the resend rule acts.
  CSWM_CONN_S* conn = OpenTls();
  ASSERT_NE(conn, nullptr);
  g_pstCSWMCTX.load()->pstSslConn = conn;
  g_bCSWMIdleState = 0;  // 10 ms passes

  const std::vector<uint32_t> expected = {16, 32, 64, 8, 16};
  uint32_t interval = 8;
  for (uint32_t next : expected) {
    g_ulTunnelResumeReqInterval = interval;
    const uint32_t sent = g_now.load();
    g_ulTunnelResumeReqStartTime = sent;
    g_now += interval;  // exactly the interval: still waiting
    CSWM_Poll();
    EXPECT_EQ(g_ulTunnelResumeReqStartTime.load(), sent);
    EXPECT_EQ(conn->ulFlags.load() & CSWM_FLAG_LOST, 0u);
    g_now += 1;  // more than the interval: resend through a resume
    CSWM_Poll();
    EXPECT_EQ(g_ulTunnelResumeReqStartTime.load(), 0u);
    EXPECT_EQ(g_ulTunnelResumeReqInterval.load(), next);
    EXPECT_EQ(conn->ulFlags.load() & (CSWM_FLAG_LOST | CSWM_FLAG_ESTABLISHED), CSWM_FLAG_LOST);
    conn->ulFlags = CSWM_FLAG_ESTABLISHED;  // back in service for the next round
    interval = next;
  }
  EndLoop();
  EXPECT_EQ(g_ulConnMask.load(), 0u);
}

// What a tunnel destroy waits for: the output lists empty (the close request
// written) and then no connection left.
TEST_F(LoopRules, DestroyWaitsSeeOutputSentAndConnectionsGone) {
  ASSERT_EQ(CSWM_Init(), 0u);
  EXPECT_EQ(CSWM_API_OutputSent(), 1);
  EXPECT_EQ(CSWM_API_ConnectionsGone(), 1);
  CSWM_CONN_S* conn = OpenTls();
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(CSWM_API_ConnectionsGone(), 0);
  EXPECT_EQ(CSWM_API_OutputSent(), 1);
  const char frame[16] = {};
  CSWM_OUTPUT_IOBUF_S* first = CSWM_AllocIOBuf(frame, sizeof frame, CSWM_DATA_MARKER_CONTROL);
  CSWM_OUTPUT_IOBUF_S* second = CSWM_AllocIOBuf(frame, sizeof frame, CSWM_DATA_MARKER_CONTROL);
  ASSERT_EQ(CSWM_AddOutputIOBufToConn(conn, first), 0);
  ASSERT_EQ(CSWM_AddOutputIOBufToConn(conn, second), 0);
  EXPECT_EQ(CSWM_API_OutputSent(), 0);
  CSWM_FreeIOBufAndDataBuf(CSWM_DelOutputIOBufFromConn(conn));
  EXPECT_EQ(CSWM_API_OutputSent(), 0);  // one still queued
  CSWM_FreeIOBufAndDataBuf(CSWM_DelOutputIOBufFromConn(conn));
  EXPECT_EQ(CSWM_API_OutputSent(), 1);
  EXPECT_EQ(CSWM_API_ConnectionsGone(), 0);
  EndLoop();
  EXPECT_EQ(CSWM_API_ConnectionsGone(), 1);
}

// The close request, the tunnel's last frame, goes behind the packets
// queued before it: the resets and acknowledgements of the tunnel's end
// reach the gateway before the session ends there.
TEST_F(LoopRules, LastFrameGoesBehindQueuedPackets) {
  ASSERT_EQ(CSWM_Init(), 0u);
  CSWM_CONN_S* conn = OpenTls();
  ASSERT_NE(conn, nullptr);
  g_pstCSWMCTX.load()->pstSslConn = conn;
  const char packet[40] = {0x45};
  const char request[16] = {};
  ASSERT_EQ(CSWM_AddOutputIOBufToConn(conn, CSWM_AllocIOBuf(packet, sizeof packet, CSWM_DATA_MARKER_DATA)), 0);
  ASSERT_EQ(CSWM_API_AddLastOutputIOBufToSSLConn(
                CSWM_AllocIOBuf(request, sizeof request, CSWM_DATA_MARKER_CONTROL)),
            0);
  std::vector<uint32_t> order;
  while (CSWM_OUTPUT_IOBUF_S* b = CSWM_DelOutputIOBufFromConn(conn)) {
    order.push_back(b->ulLength);
    CSWM_FreeIOBufAndDataBuf(b);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{sizeof packet, sizeof request}));
  EndLoop();
}

std::atomic<uint64_t> g_slept{0};  // micros the code under test slept
void RecordSleep(uint64_t micros) { g_slept += micros; }

// A reconnect step waits for its connect, not a fixed 100 ms: a listening
// gateway is reached in the step without any sleep; a refused connect keeps
// the step's pace (it sleeps what is left of the 100 ms).
TEST_F(LoopRules, ReconnectStepEndsWithItsConnect) {
  VOS_SocketKeepActivationLocal();
  CSWM_SetSleep(RecordSleep);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len), 0);
  const uint16_t port = ntohs(sin.sin_port);
  const struct {
    const char* name;
    bool listening;
    int rc;
    int failed;
  } cases[] = {
      {"listening gateway", true, 0, 0},
      {"refused", false, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.listening) {
      ASSERT_EQ(listen(listener, 4), 0);
    } else {
      close(listener);  // nothing listens on the port any more
    }
    CSWM_CONN_S conn{};
    conn.iSock = -1;
    conn.ulType = CSWM_CONN_TLS;
    conn.ulGatewayAddr = INADDR_LOOPBACK;
    conn.usGatewayPort = port;
    g_slept = 0;
    int failed = -1;
    EXPECT_EQ(CSWM_TcpNonBlockReconnect(&conn, &failed), c.rc);
    if (c.rc == 0) {
      EXPECT_GE(conn.iSock, 0);
      EXPECT_EQ(g_slept.load(), 0u);
      VOS_CloseSocket(conn.iSock);
    } else {
      EXPECT_EQ(failed, c.failed);
      EXPECT_EQ(conn.iSock, -1);
      EXPECT_GT(g_slept.load(), 0u);
      EXPECT_LE(g_slept.load(), 100'000u);
    }
  }
  VOS_SocketSetSeams(nullptr);
}

std::atomic<int> g_online{0};
void Online() { g_online++; }

TEST_F(LoopRules, UdpSendsAreDroppedForFiveSecondsAfterADeviceError) {
  CSWM_TUNNEL_HOOKS_S hooks{};
  hooks.pfnStatusCallbackNotifyUIOnline = Online;
  g_online = 0;
  CSWM_SetTunnelManagerHooks(&hooks);
  const int rx = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  socklen_t len = sizeof sin;
  getsockname(rx, reinterpret_cast<sockaddr*>(&sin), &len);
  const int tx = CSWM_CreateUdpSocket();
  ASSERT_GE(tx, 0);
  const uint16_t port = ntohs(sin.sin_port);
  const char data[] = "datagram";

  g_uliPhoneENomem = CSWM_ENOMEM_UDP;
  g_uliPhoneDropUdpsDuration = 5;
  g_uliPhoneENomemOccurTime = g_now.load();
  g_biPhoneNotifyFlg = 1;
  g_now += 5;
  EXPECT_EQ(CSWM_SendUDPData(tx, INADDR_LOOPBACK, port, data, 8, 0, 0), 0);  // inside the window
  EXPECT_EQ(g_online.load(), 0);
  g_now += 1;
  EXPECT_EQ(CSWM_SendUDPData(tx, INADDR_LOOPBACK, port, data, 8, 0, 0), 8);
  EXPECT_EQ(g_online.load(), 1);
  EXPECT_EQ(g_biPhoneNotifyFlg.load(), 0u);
  EXPECT_EQ(g_uliPhoneENomem.load() & 0x3u, 0u);
  char got[16];
  EXPECT_EQ(recv(rx, got, sizeof got, 0), 8);
  // A TCP or TLS error drops UDP for as long as it is recorded.
  g_uliPhoneENomem = CSWM_TCP_ERROR_BITS;
  g_uliPhoneENomemOccurTime = 1;
  EXPECT_EQ(CSWM_SendUDPData(tx, INADDR_LOOPBACK, port, data, 8, 0, 0), 0);
  EXPECT_EQ(CSWM_API_DropPacket(), 1);
  close(tx);
  close(rx);
}

TEST(GatewayBase64, MatchesPythonBothWays) {
  const std::vector<std::string> inputs = {"", "f", "fo", "foo", "foob", "user:p\xe4ss",
                                           std::string("\x00\xff\x10\x80", 4)};
  std::string hexLines;
  for (const std::string& in : inputs) hexLines += orv::test::Hex(in) + '\n';
  const auto ref = orv::test::RunPython(
      "import base64,sys\n"
      "for l in sys.stdin.read().split('\\n')[:-1]: print(base64.b64encode(bytes.fromhex(l)).decode())",
      hexLines);
  ASSERT_EQ(ref.status, 0);
  std::vector<std::string> expected;
  for (size_t at = 0; at < ref.output.size();) {
    const size_t nl = ref.output.find('\n', at);
    expected.push_back(ref.output.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& in = inputs[i];
    std::vector<char> out(in.size() * 4 / 3 + 8);
    const int n = CSWM_Base64Encode(in.data(), static_cast<int>(in.size()), out.data());
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(n)), expected[i]);
    // Decoding skips blanks and line breaks inside the text.
    std::string text = expected[i];
    if (text.size() > 2) text.insert(2, " \r\n");
    std::vector<char> buf(text.begin(), text.end());
    const int m = CSWM_Base64Decode(buf.data(), static_cast<int>(buf.size()));
    EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(m)), in);
  }
}

}  // namespace

namespace {

TEST(GatewaySocketOptions, TimeOutTakesAnEightByteTimeValue) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  const KVY_TIMEVAL_S value{3, 500000};  // whole ticks at any kernel HZ
  ASSERT_EQ(kvy_setsockopt_timeout(s, SO_RCVTIMEO, &value), 0);
  timeval got{};
  socklen_t len = sizeof got;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &got, &len), 0);
  EXPECT_EQ(got.tv_sec, 3);
  EXPECT_EQ(got.tv_usec, 500000);
  EXPECT_EQ(kvy_setsockopt_timeout(s, SO_KEEPALIVE, &value), -1);  // not a time option
  close(s);
}

}  // namespace
