// The whole tunnel through a gateway proxy: the public API creates the
// tunnel with the proxy settings of the register record, the connection
// manager reaches the test gateway on loopback through a real squid,
// tinyproxy or dante, and the outcome reaches the status callback.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/vos/socket/activation_local.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "daemons.h"
#include "peers.h"
#include "security/crypt/app_crypt.h"
#include "support/gateway.h"
#include "support/process.h"
#include "support/tunnel_env.h"
#include "support/wait.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/proxy/proxy.h"

namespace {

using namespace std::chrono_literals;
using namespace orv::test::proxy;

using Report = orv::test::StatusReport;
using orv::test::OnStatus;

// The first report with `status`; {-1, -1, ...} when none came in time.
Report WaitStatus(int status, std::chrono::milliseconds limit = 30s) {
  return orv::test::Statuses().WaitOrNone(status, limit);
}
std::vector<Report> Reports() { return orv::test::Statuses().Reports(); }
void ClearReports() { orv::test::Statuses().Clear(); }

using orv::test::Eventually;

void ShortSleep(uint32_t) { std::this_thread::sleep_for(50ms); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// User name TLV (type 1) of a register request frame; empty when absent.
std::string UserNameOf(const std::vector<uint8_t>& frame) {
  size_t off = 16;
  while (off + 4 <= frame.size()) {
    const int type = frame[off] << 8 | frame[off + 1];
    const size_t len = static_cast<size_t>(frame[off + 2] << 8 | frame[off + 3]);
    if (off + 4 + len > frame.size()) break;
    if (type == 1) return std::string(frame.begin() + off + 4, frame.begin() + off + 4 + len);
    off += 4 + len;
  }
  return {};
}

// The library starts once per process; this suite starts it for itself.
class TunnelThroughProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    VOS_SocketKeepActivationLocal();
    docs_ = std::make_unique<orv::test::TempDir>();
    VOS_SetDocumentsDir(docs_->path().c_str());
    g_ulWYXRootPauseMs = 0;
    CMTM_SetSleep(ShortSleep);
    if (Orvanta_SetRootKey(nullptr, 0, nullptr, 0) != 0) {
      startError_ = "no app key";
      return;
    }
    gateway_ = std::make_unique<orv::test::Gateway>(orv::test::GatewayOptions{});
    if (!gateway_->Start()) {
      startError_ = gateway_->error();
      gateway_.reset();
      return;
    }
    if (KVY_API_InitEnv() != 0) {
      startError_ = "library start failed";
      return;
    }
    CSWM_API_InstallProxies();
    const std::string ca = ReadText(gateway_->ca_path());
    if (KVY_API_LoadCACertFile(ca.c_str(), ca.c_str()) != 0) startError_ = "CA not loaded";
  }
  static void TearDownTestSuite() {
    if (KVY_GetInitState() == KVY_INIT_READY) KVY_API_CleanEnv();
    Socks5_SetSecretCipher(nullptr, nullptr);
    CSWM_SetProxyInfoReader(nullptr);
    CSWM_SetProxyTypeReporter(nullptr);
    CSWM_SetProxyHooks(nullptr);
    gateway_.reset();
    CMTM_SetSleep(nullptr);
    VOS_SetDocumentsDir(nullptr);
    VOS_SocketSetSeams(nullptr);
    docs_.reset();
  }

  void SetUp() override {
    if (gateway_ == nullptr || !startError_.empty() || KVY_GetInitState() != KVY_INIT_READY) {
      if (InCi()) FAIL() << "tunnel did not start: " << startError_;
      GTEST_SKIP() << "tunnel not available: " << startError_;
    }
    gateway_->Clear();
    ClearReports();
  }
  void TearDown() override {
    EXPECT_TRUE(orv::test::EndTunnel());
    CSWM_SetProxyRecvTimeout(30000);
    Socks5_Close();
  }

  static KVY_REGISTER_INFO_S Info(uint16_t proxyPort, uint16_t kind, const std::string& user,
                                  const std::string& password) {
    KVY_REGISTER_INFO_S info = orv::test::LoopbackRegistration(gateway_->port());
    std::strcpy(info.acPassword, "gateway pw");
    std::strcpy(info.acProxyAddr, "localhost");  // a name: resolved by the proxy client
    info.usProxyPort = proxyPort;
    info.usProxyType = kind;
    std::strcpy(info.acProxyUserName, user.c_str());
    std::strcpy(info.acProxyPassword, password.c_str());
    return info;
  }

 public:
  static orv::test::Gateway& gw() { return *gateway_; }

 protected:
  static inline std::unique_ptr<orv::test::TempDir> docs_;
  static inline std::unique_ptr<orv::test::Gateway> gateway_;
  static inline std::string startError_;
};

// Online through the proxy, registered at the gateway; losing the proxy
// breaks the tunnel, which shows that the traffic ran through it. `stop`
// ends the proxy; `learned` is the kind the session keeps afterwards.
void ExpectTunnelThrough(KVY_REGISTER_INFO_S info, const std::function<void()>& stop,
                         uint16_t learned) {
  const std::string user = info.acProxyUserName;
  ASSERT_EQ(KVY_API_CreateTunnelEx(&info), 0);
  // The caller's plain proxy password is wiped once the library holds it.
  EXPECT_STREQ(info.acProxyPassword, "");
  const Report online = WaitStatus(CMTM_STATE_ONLINE);
  ASSERT_EQ(online.status, CMTM_STATE_ONLINE) << "not online";
  EXPECT_EQ(online.error, 0);
  const auto frames = TunnelThroughProxy::gw().Received();
  ASSERT_FALSE(frames.empty());
  ASSERT_TRUE(frames[0].control);
  EXPECT_EQ(frames[0].type, 1);
  EXPECT_EQ(frames[0].error, "");
  EXPECT_EQ(UserNameOf(frames[0].bytes), "alice");

  CMTM_PROXY_INFO_S block{};
  ASSERT_EQ(CMTM_API_GetProxyInfo(&block), 0);
  EXPECT_EQ(block.usProxyType, learned);
  EXPECT_STREQ(block.acUserName, user.c_str());

  ClearReports();
  stop();
  EXPECT_EQ(WaitStatus(CMTM_STATE_CONNECTING).status, CMTM_STATE_CONNECTING);
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  EXPECT_EQ(WaitStatus(CMTM_STATE_OFFLINE).error, -9);
}

TEST_F(TunnelThroughProxy, SquidBasicCarriesTheTunnel) {
  ORV_NEED_REAL_PEER(CanRunDaemon("/usr/sbin/squid"), "squid as root");
  orv::test::TempDir dir;
  auto squid = std::make_unique<SquidBasic>(dir, "open sesame");
  ORV_NEED_REAL_PEER(squid->ready(), "squid did not start");
  ExpectTunnelThrough(Info(squid->port(), CSWM_PROXY_HTTP, "alice", "open sesame"),
                      [&] { squid.reset(); }, CSWM_PROXY_HTTP);
}

TEST_F(TunnelThroughProxy, TinyproxyCarriesTheTunnelWithoutCredentials) {
  ORV_NEED_REAL_PEER(CanRunDaemon("/usr/bin/tinyproxy"), "tinyproxy as root");
  orv::test::TempDir dir;
  auto tiny = std::make_unique<Tinyproxy>(dir);
  ORV_NEED_REAL_PEER(tiny->ready(), "tinyproxy did not start");
  ExpectTunnelThrough(Info(tiny->port(), CSWM_PROXY_HTTP, "", ""), [&] { tiny.reset(); },
                      CSWM_PROXY_HTTP);
}

TEST_F(TunnelThroughProxy, DanteCarriesTheTunnelWithTheSealedPassword) {
  ORV_NEED_REAL_PEER(CanRunDaemon("/usr/sbin/danted"), "danted as root");
  orv::test::TempDir dir;
  auto dante = std::make_unique<DanteUser>(dir, "dante pass");
  ORV_NEED_REAL_PEER(dante->ready(), "danted did not start");
  const std::string user = dante->user();
  // The SOCKS5 context keeps the password as app-encrypted text.
  auto sealed = [] {
    const SOCKS5_CTX_S* c = Socks5_Context();
    if (c == nullptr || c->pcEncPassword == nullptr) return std::string("<none>");
    char* plain = nullptr;
    uint32_t length = 0;
    if (Orvanta_DecodeAndDecrypt(c->pcEncPassword, &plain, &length) != 0) return std::string("<not app text>");
    std::string out(plain, length);
    std::free(plain);
    return out;
  };
  ExpectTunnelThrough(Info(dante->port(), CSWM_PROXY_SOCKS5, user, "dante pass"),
                      [&] { dante.reset(); }, CSWM_PROXY_SOCKS5);
  // Read once the connection manager is done with the context.
  ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  EXPECT_EQ(sealed(), "dante pass");
}

TEST_F(TunnelThroughProxy, AutomaticKindLearnsSocks5FromDante) {
  ORV_NEED_REAL_PEER(CanRunDaemon("/usr/sbin/danted"), "danted as root");
  orv::test::TempDir dir;
  auto dante = std::make_unique<DanteUser>(dir, "dante pass");
  ORV_NEED_REAL_PEER(dante->ready(), "danted did not start");
  ExpectTunnelThrough(Info(dante->port(), CSWM_PROXY_AUTO, dante->user(), "dante pass"),
                      [&] { dante.reset(); }, CSWM_PROXY_SOCKS5);
}

// A wrong proxy password ends the create offline with -3 (proxy settings),
// once, before anything reaches the gateway.
TEST_F(TunnelThroughProxy, WrongProxyPasswordEndsOfflineWithProxySettingsError) {
  ORV_NEED_REAL_PEER(CanRunDaemon("/usr/sbin/squid") && CanRunDaemon("/usr/sbin/danted"),
                     "squid and danted as root");
  orv::test::TempDir squidDir, danteDir;
  SquidBasic squid(squidDir, "open sesame");
  DanteUser dante(danteDir, "dante pass");
  ORV_NEED_REAL_PEER(squid.ready() && dante.ready(), "proxies did not start");
  struct Case {
    const char* name;
    KVY_REGISTER_INFO_S info;
  };
  const std::vector<Case> cases = {
      {"squid", Info(squid.port(), CSWM_PROXY_HTTP, "alice", "open says me")},
      {"dante", Info(dante.port(), CSWM_PROXY_SOCKS5, dante.user(), "dante fail")},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    ClearReports();
    gw().Clear();
    ASSERT_EQ(KVY_API_CreateTunnelEx(&c.info), 0);
    const Report r = WaitStatus(CMTM_STATE_OFFLINE);
    EXPECT_EQ(r.error, -3);
    EXPECT_EQ(Reports().size(), 1u);
    int status = -1, error = 0;
    ASSERT_EQ(KVY_API_GetTunnelStatus(&status, &error), 0);
    EXPECT_EQ(status, CMTM_STATE_OFFLINE);
    EXPECT_EQ(error, -3);
    EXPECT_TRUE(gw().Received().empty());
    ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  }
}

// A proxy that never answers: only the teardown's abort can end the wait
// before the (here very long) receive time-out.
TEST_F(TunnelThroughProxy, DestroyWhileTheProxyAnswerIsAwaitedEndsTheLogin) {
  std::atomic<bool> peerClosed{false};
  FakeProxy silent([&](int fd, int) {
    ReadHead(fd);  // the CONNECT request
    char byte;
    // Hold the connection until the client lets go (bounded by the
    // fake's 5 s receive time-out per read).
    for (int i = 0; i < 24; ++i) {
      const ssize_t n = recv(fd, &byte, 1, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    peerClosed = true;
  });
  CSWM_SetProxyRecvTimeout(600000);
  KVY_REGISTER_INFO_S info = Info(silent.port(), CSWM_PROXY_HTTP, "", "");
  ASSERT_EQ(KVY_API_CreateTunnelEx(&info), 0);
  ASSERT_TRUE(Eventually([] { return g_iProxySock.load() >= 0; }));
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  const Report r = WaitStatus(CMTM_STATE_OFFLINE, 20s);
  EXPECT_EQ(r.status, CMTM_STATE_OFFLINE);
  // The aborted exchange ends the create as a failed proxy connection.
  EXPECT_EQ(r.error, -2);
  EXPECT_EQ(Reports().size(), 1u);
  EXPECT_EQ(g_iProxySock.load(), -1);
  EXPECT_TRUE(Eventually([&] { return peerClosed.load(); }));
  EXPECT_EQ(silent.connections(), 1);
}

// The SOCKS5 password is kept as app-encrypted text, which cannot hold an
// empty text: a proxy that needs no authentication still gets its request.
TEST_F(TunnelThroughProxy, Socks5WithoutAuthenticationNeedsNoPassword) {
  TcpEcho echo;
  std::mutex mu;
  std::string request;
  bool done = false;
  FakeProxy socks([&](int fd, int) {
    const std::string hello = ReadBytes(fd, 4);
    if (hello == std::string("\x05\x02\x00\x02", 4)) {
      SendText(fd, std::string("\x05\x00", 2));
      const std::string got = ReadBytes(fd, 10);
      std::lock_guard lk(mu);
      request = got;
    }
    SendText(fd, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
    std::lock_guard lk(mu);
    done = true;
  });
  CMTM_PROXY_INFO_S block{};
  std::strcpy(block.acProxyAddr, "127.0.0.1");
  block.usProxyPort = socks.port();
  block.usProxyType = CSWM_PROXY_SOCKS5;
  CSWM_SSL_CTX_S ssl{};
  ssl.iSock = -1;
  int error = 0;
  ASSERT_EQ(CSWM_ConnectWithProxy(&ssl, 0x7F000001, echo.port(), &block, &error), 0) << error;
  EXPECT_GE(ssl.iSock, 0);
  if (ssl.iSock >= 0) VOS_CloseSocket(ssl.iSock);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(mu);
    return done;
  }));
  EXPECT_EQ(socks.connections(), 1);
  std::lock_guard lk(mu);
  const uint16_t port = echo.port();
  EXPECT_EQ(request, std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) +
                         static_cast<char>(port >> 8) + static_cast<char>(port & 0xFF));
}

}  // namespace
