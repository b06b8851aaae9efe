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

#include "peers.h"
#include "support/process.h"
#include "tunnel/proxy/proxy.h"

namespace {

using namespace orv::test::proxy;
constexpr uint32_t kLoopback = 0x7F000001;

bool Executable(const char* path) { return access(path, X_OK) == 0; }

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  chmod(path.c_str(), 0644);
}

CMTM_PROXY_INFO_S Block(uint16_t port, uint16_t kind, const char* user, const char* pw) {
  CMTM_PROXY_INFO_S b{};
  std::strcpy(b.acProxyAddr, "localhost");  // names resolve too
  b.usProxyPort = port;
  b.usProxyType = kind;
  std::strcpy(b.acUserName, user);
  std::strcpy(b.acPassword, pw);
  return b;
}

// Squid with Basic (htpasswd made here) or NTLM (the fake helper).
class Squid {
 public:
  Squid(const orv::test::TempDir& dir, bool ntlm) : port_(FreeTcpPort()) {
    chmod(dir.path().c_str(), 0777);  // squid drops to the proxy user
    service_ = "orvh23p" + std::to_string(port_);
    auto pw = orv::test::RunCommand("openssl passwd -apr1 'open sesame'");
    Write(dir.file("htpasswd"), "alice:" + pw.output);
    std::string auth =
        ntlm ? "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2\n"
             : "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir.file("htpasswd") +
                   "\nauth_param basic realm orv\n";
    Write(dir.file("squid.conf"),
          "http_port 127.0.0.1:" + std::to_string(port_) + "\npid_filename " + dir.file("squid.pid") +
              "\ncache_log " + dir.file("cache.log") + "\naccess_log none\ncache deny all\n" +
              "coredump_dir " + dir.path() + "\ncache_effective_user proxy\n" + auth +
              "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n"
              "shutdown_lifetime 0 seconds\n");
    daemon_ = std::make_unique<Daemon>(
        std::vector<std::string>{"/usr/sbin/squid", "-N", "-n", service_, "-f", dir.file("squid.conf")},
        dir.file("squid.out"));
    ready_ = WaitForPort(port_, 15000);
  }
  ~Squid() {
    daemon_.reset();
    for (const char* part : {"metadata", "queues", "readers"})
      std::remove(("/dev/shm/" + service_ + "-cf__" + part + ".shm").c_str());
  }
  uint16_t port() const { return port_; }
  bool ready() const { return ready_; }

 private:
  uint16_t port_;
  std::string service_;
  std::unique_ptr<Daemon> daemon_;
  bool ready_ = false;
};

// Account tools fail while another test holds the password-file lock.
bool Retried(const std::string& command) {
  return orv::test::RunCommand("for i in $(seq 50); do " + command +
                               " >/dev/null 2>&1 && exit 0; sleep 0.1; done; exit 1")
             .status == 0;
}

// Dante with user-name authentication against a system user made here.
class Dante {
 public:
  explicit Dante(const orv::test::TempDir& dir) : port_(FreeTcpPort()) {
    user_ = "orvh23" + std::to_string(port_);
    made_ = Retried("useradd -M -s /usr/sbin/nologin " + user_) &&
            Retried("echo '" + user_ + ":dante pass' | chpasswd");
    Write(dir.file("danted.conf"),
          "logoutput: " + dir.file("danted.log") + "\ninternal: 127.0.0.1 port = " +
              std::to_string(port_) +
              "\nexternal: 127.0.0.1\nsocksmethod: username\nclientmethod: none\n"
              "user.privileged: root\nuser.unprivileged: nobody\n"
              "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
              "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect udpassociate udpreply }\n");
    daemon_ = std::make_unique<Daemon>(
        std::vector<std::string>{"/usr/sbin/danted", "-f", dir.file("danted.conf"), "-p",
                                 dir.file("danted.pid")},
        dir.file("danted.out"));
    ready_ = made_ && WaitForPort(port_, 15000);
  }
  ~Dante() {
    daemon_.reset();
    if (made_) Retried("userdel " + user_);
  }
  uint16_t port() const { return port_; }
  bool ready() const { return ready_; }
  const std::string& user() const { return user_; }

 private:
  uint16_t port_;
  std::string user_;
  bool made_ = false;
  std::unique_ptr<Daemon> daemon_;
  bool ready_ = false;
};

bool Root() { return geteuid() == 0; }

class RealProxy : public ::testing::Test {
 protected:
  void TearDown() override {
    Socks5_Close();
    CSWM_SetProxyRecvTimeout(30000);
  }
  int Connect(CMTM_PROXY_INFO_S* block, int* error) {
    CSWM_SSL_CTX_S ssl{};
    ssl.iSock = -1;
    *error = 0;
    int r = CSWM_ConnectWithProxy(&ssl, kLoopback, echo_.port(), block, error);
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
  ORV_NEED_REAL_PEER(Root() && Executable("/usr/sbin/squid"), "squid as root");
  Squid squid(dir_, false);
  ORV_NEED_REAL_PEER(squid.ready(), "squid did not start");
  auto block = Block(squid.port(), 1, "alice", "open sesame");
  int error;
  ASSERT_EQ(Connect(&block, &error), 0) << error;
  ExpectEcho();
  auto wrong = Block(squid.port(), 1, "alice", "wrong");
  EXPECT_EQ(Connect(&wrong, &error), 2);
  EXPECT_EQ(error, -3);
}

TEST_F(RealProxy, SquidNtlmCompletesTheHandshake) {
  ORV_NEED_REAL_PEER(Root() && Executable("/usr/lib/squid/ntlm_fake_auth"), "squid NTLM helper");
  Squid squid(dir_, true);
  ORV_NEED_REAL_PEER(squid.ready(), "squid did not start");
  auto block = Block(squid.port(), 1, "bob", "pw");
  std::strcpy(block.acDomain, "CORP");
  int error;
  ASSERT_EQ(Connect(&block, &error), 0) << error;
  ExpectEcho();
}

TEST_F(RealProxy, TinyproxyHttp10Connect) {
  ORV_NEED_REAL_PEER(Root() && Executable("/usr/bin/tinyproxy"), "tinyproxy as root");
  uint16_t port = FreeTcpPort();
  chmod(dir_.path().c_str(), 0777);
  Write(dir_.file("tinyproxy.conf"), "User nobody\nGroup nogroup\nPort " + std::to_string(port) +
                                         "\nListen 127.0.0.1\nTimeout 60\nLogLevel Info\nMaxClients 10\n"
                                         "Allow 127.0.0.1\nPidFile \"" + dir_.file("tp.pid") + "\"\n");
  Daemon tp({"/usr/bin/tinyproxy", "-d", "-c", dir_.file("tinyproxy.conf")}, dir_.file("tp.out"));
  ORV_NEED_REAL_PEER(WaitForPort(port, 15000), "tinyproxy did not start");
  auto block = Block(port, 1, "", "");
  int error;
  ASSERT_EQ(Connect(&block, &error), 0) << error;
  ExpectEcho();
}

TEST_F(RealProxy, DanteConnectAndUdpAssociate) {
  ORV_NEED_REAL_PEER(Root() && Executable("/usr/sbin/danted"), "danted as root");
  Dante dante(dir_);
  ORV_NEED_REAL_PEER(dante.ready(), "danted did not start");
  auto block = Block(dante.port(), 2, dante.user().c_str(), "dante pass");
  int error;
  ASSERT_EQ(Connect(&block, &error), 0) << error;
  ExpectEcho();

  auto wrong = Block(dante.port(), 2, dante.user().c_str(), "nope");
  EXPECT_EQ(Connect(&wrong, &error), 2);
  EXPECT_EQ(error, -3);

  UdpEcho udp;
  int usock = -1;
  ASSERT_EQ(CSWM_Socks5UdpOpenWithProxy(kLoopback, udp.port(), &block, &usock), 0);
  ASSERT_EQ(Socks5_udp_Send("datagram", 8), 18);
  char buf[64];
  int n = 0;
  for (int i = 0; i < 50 && n == 0; ++i) {  // bounded: foreign datagrams give 0
    pollfd p{usock, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) n = Socks5_udp_Recv(buf, sizeof buf);
  }
  close(usock);
  ASSERT_EQ(n, 8);
  EXPECT_EQ(std::string(buf, 8), "datagram");
}

// Kind 3 takes SOCKS5 when it works and HTTP when it does not.
TEST_F(RealProxy, AutomaticKindPicksTheProxyThatAnswers) {
  ORV_NEED_REAL_PEER(Root() && Executable("/usr/sbin/danted") && Executable("/usr/sbin/squid"),
                     "danted and squid as root");
  {
    Dante dante(dir_);
    ORV_NEED_REAL_PEER(dante.ready(), "danted did not start");
    auto block = Block(dante.port(), 3, dante.user().c_str(), "dante pass");
    int error;
    ASSERT_EQ(Connect(&block, &error), 0) << error;
    EXPECT_EQ(block.usProxyType, 2);
    ExpectEcho();
  }
  orv::test::TempDir other;
  Squid squid(other, false);
  ORV_NEED_REAL_PEER(squid.ready(), "squid did not start");
  CSWM_SetProxyRecvTimeout(1000);  // squid waits for a line after the SOCKS5 greeting
  auto block = Block(squid.port(), 3, "alice", "open sesame");
  int error;
  ASSERT_EQ(Connect(&block, &error), 0) << error;
  EXPECT_EQ(block.usProxyType, 1);
  ExpectEcho();
}

}  // namespace
