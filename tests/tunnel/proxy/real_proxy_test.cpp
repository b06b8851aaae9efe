// Through real proxy daemons on loopback to a loopback echo "gateway".
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "daemons.h"
#include "peers.h"
#include "support/process.h"
#include "tunnel/proxy/proxy.h"

namespace {

using namespace orv::test::proxy;
// Opens connections through real squid, tinyproxy and dante daemons and checks that bytes come
// back from an echo server, which plays the gateway. A test starts its daemon, skips or fails if
// that is not possible, fills a proxy block and hands it to Connect, which leaves the socket in
// the fixture for ExpectEcho to use and close. Refused credentials show as result 2 with error -3.
// The proxy client keeps its SOCKS5 state and receive time-out outside the fixture, so TearDown
// resets both.
constexpr uint32_t kProxyLoopback = 0x7F000001;

bool Executable(const char* path) { return access(path, X_OK) == 0; }

// Value initialisation leaves the fields not set here at zero; the NTLM test fills in acDomain
// afterwards. Both texts must fit the block's arrays with their terminator, since strcpy checks no
// length.
CMTM_PROXY_INFO_S ProxyBlock(uint16_t port, uint16_t kind, const char* user, const char* pw) {
  CMTM_PROXY_INFO_S b{};
  std::strcpy(b.acProxyAddr, "localhost");  // names resolve too
  b.usProxyPort = port;
  b.usProxyType = kind;
  std::strcpy(b.acUserName, user);
  std::strcpy(b.acPassword, pw);
  return b;
}

// The shared daemons: squid with Basic ("open sesame") or NTLM, dante
// with a user made for the run ("dante pass").
struct Squid : SquidBasic {
  Squid(const orv::test::TempDir& dir, bool ntlm) : SquidBasic(dir, "open sesame", ntlm) {}
};
struct Dante : DanteUser {
  explicit Dante(const orv::test::TempDir& dir) : DanteUser(dir, "dante pass") {}
};

bool Root() { return geteuid() == 0; }

class RealProxy : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so the 5000 ms time-out of the automatic test cannot carry
  // over into a later one.
  void TearDown() override {
    Socks5_Close();
    CSWM_SetProxyRecvTimeout(30000);
  }
  // Stores the socket whatever the result, so a test that connects again has to run ExpectEcho
  // first, or the earlier descriptor is lost.
  int Connect(CMTM_PROXY_INFO_S* block, int* error) {
    CSWM_SSL_CTX_S ssl{};
    ssl.iSock = -1;
    *error = 0;
    int r = CSWM_ConnectWithProxy(&ssl, kProxyLoopback, echo_.port(), block, error);
    sock_ = ssl.iSock;
    return r;
  }
  void ExpectEcho() {
    ASSERT_GE(sock_, 0);
    EXPECT_EQ(RoundTrip(sock_, "hello through the proxy"), "hello through the proxy");
    close(sock_);
    sock_ = -1;
  }
  TcpEcho echo_;
  orv::test::TempDir dir_;
  int sock_ = -1;
};

TEST_F(RealProxy, SquidBasicAcceptsRightCredentialsOnly) {
  // The macro has to stand in the test body itself, because its skip or failure returns from the
  // function it expands in.
  ORV_NEED_REAL_PEER(Root() && Executable("/usr/sbin/squid"), "squid as root");
  Squid squid(dir_, false);
  ORV_NEED_REAL_PEER(squid.ready(), "squid did not start");
  auto block = ProxyBlock(squid.port(), 1, "alice", "open sesame");
  int error;
  ASSERT_EQ(Connect(&block, &error), 0) << error;
  ExpectEcho();
  // The login that just worked shows that the proxy is up, so this refusal can only come from the
  // password.
  auto wrong = ProxyBlock(squid.port(), 1, "alice", "wrong");
  EXPECT_EQ(Connect(&wrong, &error), 2);
  EXPECT_EQ(error, -3);
}

TEST_F(RealProxy, SquidNtlmCompletesTheHandshake) {
  ORV_NEED_REAL_PEER(Root() && Executable("/usr/lib/squid/ntlm_fake_auth"), "squid NTLM helper");
  Squid squid(dir_, true);
  ORV_NEED_REAL_PEER(squid.ready(), "squid did not start");
  auto block = ProxyBlock(squid.port(), 1, "bob", "pw");
  std::strcpy(block.acDomain, "CORP");
  int error;
  ASSERT_EQ(Connect(&block, &error), 0) << error;
  ExpectEcho();
}

TEST_F(RealProxy, TinyproxyHttp10Connect) {
  ORV_NEED_REAL_PEER(Root() && Executable("/usr/bin/tinyproxy"), "tinyproxy as root");
  Tinyproxy tp(dir_);
  ORV_NEED_REAL_PEER(tp.ready(), "tinyproxy did not start");
  auto block = ProxyBlock(tp.port(), 1, "", "");
  int error;
  ASSERT_EQ(Connect(&block, &error), 0) << error;
  ExpectEcho();
}

TEST_F(RealProxy, DanteConnectAndUdpAssociate) {
  ORV_NEED_REAL_PEER(Root() && Executable("/usr/sbin/danted"), "danted as root");
  Dante dante(dir_);
  ORV_NEED_REAL_PEER(dante.ready(), "danted did not start");
  auto block = ProxyBlock(dante.port(), 2, dante.user().c_str(), "dante pass");
  int error;
  ASSERT_EQ(Connect(&block, &error), 0) << error;
  ExpectEcho();

  auto wrong = ProxyBlock(dante.port(), 2, dante.user().c_str(), "nope");
  EXPECT_EQ(Connect(&wrong, &error), 2);
  EXPECT_EQ(error, -3);

  UdpEcho udp;
  int usock = -1;
  ASSERT_EQ(CSWM_Socks5UdpOpenWithProxy(kProxyLoopback, udp.port(), &block, &usock), 0);
  // The count includes the SOCKS5 UDP header: 10 bytes for an IPv4 target plus 8 of payload give
  // 18.
  ASSERT_EQ(Socks5_udp_Send("datagram", 8), 18);
  char buf[64];
  int n = 0;
  // Fifty polls of 100 ms wait 5 seconds at most.
  for (int i = 0; i < 50 && n == 0; ++i) {  // bounded: foreign datagrams give 0
    pollfd p{usock, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) n = Socks5_udp_Recv(buf, sizeof buf);
  }
  // Closed before the assertion, which would return from the test with the descriptor still open.
  close(usock);
  ASSERT_EQ(n, 8);
  EXPECT_EQ(std::string(buf, 8), "datagram");
}

// Kind 3 takes SOCKS5 when it works and HTTP when it does not.
TEST_F(RealProxy, AutomaticKindPicksTheProxyThatAnswers) {
  ORV_NEED_REAL_PEER(Root() && Executable("/usr/sbin/danted") && Executable("/usr/sbin/squid"),
                     "danted and squid as root");
  {
    // This scope ends dante before squid is started.
    Dante dante(dir_);
    ORV_NEED_REAL_PEER(dante.ready(), "danted did not start");
    auto block = ProxyBlock(dante.port(), 3, dante.user().c_str(), "dante pass");
    int error;
    ASSERT_EQ(Connect(&block, &error), 0) << error;
    // The connect writes the kind that worked back into the block, so 3 has become 2 here.
    EXPECT_EQ(block.usProxyType, 2);
    ExpectEcho();
  }
  orv::test::TempDir other;
  Squid squid(other, false);
  ORV_NEED_REAL_PEER(squid.ready(), "squid did not start");
  // Squid waits for a line after the SOCKS5 greeting, so the SOCKS5 try ends
  // by this time-out; the HTTP exchange that follows waits on squid's
  // password helper under the same bound, which a loaded machine stretches.
  CSWM_SetProxyRecvTimeout(5000);
  auto block = ProxyBlock(squid.port(), 3, "alice", "open sesame");
  int error;
  ASSERT_EQ(Connect(&block, &error), 0) << error;
  EXPECT_EQ(block.usProxyType, 1);
  ExpectEcho();
}

}  // namespace
