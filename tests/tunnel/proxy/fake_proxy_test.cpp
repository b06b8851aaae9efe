// Proxy answers real servers do not give on demand, from a scripted fake.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "peers.h"
#include "tunnel/proxy/proxy.h"

namespace {

using namespace orv::test::proxy;
constexpr uint32_t kLoopback = 0x7F000001;

CMTM_PROXY_INFO_S Block(uint16_t port, uint16_t kind, const char* user = "u", const char* pw = "p") {
  CMTM_PROXY_INFO_S b{};
  std::strcpy(b.acProxyAddr, "127.0.0.1");
  b.usProxyPort = port;
  b.usProxyType = kind;
  std::strcpy(b.acUserName, user);
  std::strcpy(b.acPassword, pw);
  return b;
}

struct Outcome {
  int ret;
  int error;
  int sock;
};

// Runs one exchange and gathers its three results. iSock starts at -1, so a socket number of 0 or
// more comes from the call, and the test then has to close it. The block is passed by pointer
// because the call may rewrite it, as the automatic kind does with usProxyType.
Outcome Connect(CMTM_PROXY_INFO_S* block, uint16_t gatewayPort = 443) {
  CSWM_SSL_CTX_S ssl{};
  ssl.iSock = -1;
  int error = 0;
  int ret = CSWM_ConnectWithProxy(&ssl, kLoopback, gatewayPort, block, &error);
  return {ret, error, ssl.iSock};
}

// Serves echo after the proxy said yes.
void Echo(int fd) {
  // The loop ends when the client closes, or when recv fails, for example at the receive timeout
  // that FakeProxy sets on its accepted sockets.
  char buf[1024];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
}

// The timeout, the type reporter and the SOCKS5 context outlive a single test, so TearDown resets
// them even after a failed assertion. The 5000 set here keeps an exchange that gets no answer
// shorter than the 30000 put back afterwards.
class ProxyFake : public ::testing::Test {
 protected:
  void SetUp() override { CSWM_SetProxyRecvTimeout(5000); }
  void TearDown() override {
    Socks5_Close();
    CSWM_SetProxyRecvTimeout(30000);
    CSWM_SetProxyTypeReporter(nullptr);
  }
};

TEST_F(ProxyFake, RefusalsMapToProxyAndCredentialErrors) {
  // The answer that carries this padding has no blank line, so the client can at no point hold a
  // complete head, although the status says 200.
  const std::string pad(9000, 'a');
  const struct {
    const char* name;
    uint16_t kind;
    FakeProxy::Script script;
    int ret;
    int error;
  } cases[] = {
      {"malformed status line", 1,
       [](int fd, int) { ReadHead(fd); SendText(fd, "HTTP/1.1 OK\r\n\r\n"); }, 1, -2},
      {"oversized head", 1,
       [&](int fd, int) { ReadHead(fd); SendText(fd, "HTTP/1.1 200 OK\r\nX-Pad: " + pad); }, 1, -2},
      {"forbidden", 1,
       [](int fd, int) { ReadHead(fd); SendText(fd, "HTTP/1.1 403 No\r\nContent-Length: 0\r\n\r\n"); },
       1, -2},
      {"407 without Basic or NTLM", 1,
       [](int fd, int) {
         // The answer is complete and has an empty body, so what decides the result is the lack of
         // a scheme the client can use.
         ReadHead(fd);
         SendText(fd, "HTTP/1.1 407 x\r\nProxy-Authenticate: Digest realm=x\r\nContent-Length: 0\r\n\r\n");
       },
       2, -3},
      {"Basic credentials rejected", 1,
       [](int fd, int) {
         // The script ignores the connection index, so a retry with credentials on a new
         // connection meets the same 407 again. That second refusal has to end the exchange
         // instead of starting another round.
         ReadHead(fd);
         SendText(fd, "HTTP/1.0 407 x\r\nProxy-Authenticate: Basic realm=x\r\n\r\n");
       },
       2, -3},
      {"SOCKS5 method 0xFF", 2,
       [](int fd, int) { ReadBytes(fd, 4); SendText(fd, std::string("\x05\xFF", 2)); }, 1, -2},
      {"SOCKS5 credentials rejected", 2,
       [](int fd, int) {
         // Four bytes are a SOCKS5 greeting with two methods: version, count and the two method
         // numbers. Answering 02 picks user name and password.
         ReadBytes(fd, 4);
         SendText(fd, std::string("\x05\x02", 2));
         ReadBytes(fd, 5);  // 01 01 'u' 01 'p'
         SendText(fd, std::string("\x01\x01", 2));
       },
       2, -3},
      {"SOCKS5 connect refused", 2,
       [](int fd, int) {
         ReadBytes(fd, 4);
         SendText(fd, std::string("\x05\x00", 2));
         // Ten bytes are a connect request for an IPv4 address: version, command, reserved,
         // address type, four address bytes and two port bytes.
         ReadBytes(fd, 10);
         // The second byte is the reply code. 05 means connection refused, and any value but 00 is
         // a failure.
         SendText(fd, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
       },
       1, -2},
      {"SOCKS5 short reply", 2,
       [](int fd, int) {
         ReadBytes(fd, 4);
         SendText(fd, std::string("\x05\x00", 2));
         ReadBytes(fd, 10);
         // Half of a ten-byte reply, after which the fake closes the connection. The reply code 00
         // is already there, but it must not count as success without the rest.
         SendText(fd, std::string("\x05\x00\x00\x01\x7f", 5));
       },
       1, -2},
  };
  // Each case has its own fake, whose destructor joins the script's thread before the next case
  // starts.
  for (const auto& c : cases) {
    FakeProxy fake(c.script);
    auto block = Block(fake.port(), c.kind);
    Outcome o = Connect(&block);
    EXPECT_EQ(o.ret, c.ret) << c.name;
    EXPECT_EQ(o.error, c.error) << c.name;
  }
  // Kind 9 is not a known proxy kind. It gives an error of its own, -100, which differs from the
  // -2 of a proxy that refuses.
  CMTM_PROXY_INFO_S block = Block(1, 9);
  EXPECT_EQ(Connect(&block).error, -100);
}

// Lengths that do not fit the one-byte fields are refused before anything is
// sent, as are empty user names.
TEST_F(ProxyFake, Socks5CredentialsThatCannotBeEncodedAreRefused) {
  // One byte more than a one-byte length can express: 255 is the largest, and 256 would wrap to 0.
  std::string longName(256, 'n');
  const struct {
    const char* name;
    std::string user;
    std::string password;
  } cases[] = {{"user name of 256 bytes", longName, "p"},
               {"password of 256 bytes", "u", std::string(256, 'p')},
               {"empty user name", "", "p"}};
  for (const auto& c : cases) {
    // 99 stands for "the script has no result yet", while 0 means the client closed without
    // sending credentials. It is declared before the fake, so it outlives the thread that writes
    // it.
    std::atomic<size_t> authBytes{99};
    FakeProxy fake([&](int fd, int) {
      ReadBytes(fd, 4);
      SendText(fd, std::string("\x05\x02", 2));
      // 600 is more than any of these credential messages would need, so the read returns at the
      // client's close or at the receive timeout and counts whatever was sent.
      authBytes = ReadBytes(fd, 600).size();  // until the client closes
    });
    CMTM_PROXY_INFO_S block = Block(fake.port(), 2);
    // Clears the defaults that Block put in. strcpy would not do here, since its terminator would
    // be a 257th byte.
    std::memset(block.acUserName, 0, sizeof block.acUserName);
    std::memcpy(block.acUserName, c.user.data(), c.user.size());  // no terminator at 256
    std::memset(block.acPassword, 0, sizeof block.acPassword);
    std::memcpy(block.acPassword, c.password.data(), c.password.size());
    Outcome o = Connect(&block);
    EXPECT_EQ(o.error, -3) << c.name;
    // Connect can return before the fake's thread has seen the close, so this waits up to 500
    // times 10 ms for the count.
    for (int i = 0; i < 500 && authBytes == 99; ++i) poll(nullptr, 0, 10);
    EXPECT_EQ(authBytes.load(), 0u) << c.name;
  }
}

// A 407 with a body on a kept HTTP/1.1 connection: the body is read off and
// the Basic request goes on the same connection.
TEST_F(ProxyFake, BasicRetryOnKeptConnectionSkipsThe407Body) {
  std::string second;
  FakeProxy fake([&](int fd, int) {
    ReadHead(fd);
    // The body is 21 bytes, 19 of markup and the line end. Any of them left unread would be taken
    // for the start of the next answer.
    SendText(fd,
             "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\n"
             "Content-Length: 21\r\n\r\n<html>denied</html>\r\n");
    second = ReadHead(fd);
    SendText(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    Echo(fd);
  });
  auto block = Block(fake.port(), 1, "alice", "secret");
  Outcome o = Connect(&block);
  ASSERT_EQ(o.ret, 0);
  EXPECT_EQ(RoundTrip(o.sock, "tunnel bytes"), "tunnel bytes");
  close(o.sock);
  EXPECT_EQ(fake.connections(), 1);
  // The script stored this head before it answered 200, and the round trip above needed that
  // answer, so the string is complete by now.
  EXPECT_NE(second.find("Proxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n"), std::string::npos)
      << second;
}

TEST_F(ProxyFake, ClosingProxyGetsTheAuthenticatedRequestOnANewConnection) {
  FakeProxy fake([&](int fd, int index) {
    std::string head = ReadHead(fd);
    if (index == 0) {
      // The header announces the close and the return carries it out, so the request with
      // credentials can succeed only on connection index 1.
      SendText(fd, "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\n"
                   "Proxy-Connection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    // Without credentials the connection closes unanswered, and the check of o.ret fails.
    if (head.find("Proxy-Authorization: Basic ") == std::string::npos) return;
    SendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
    Echo(fd);
  });
  auto block = Block(fake.port(), 1);
  Outcome o = Connect(&block);
  ASSERT_EQ(o.ret, 0);
  EXPECT_EQ(RoundTrip(o.sock, "x"), "x");
  close(o.sock);
  EXPECT_EQ(fake.connections(), 2);
}

// Kind 3 falls back to HTTP when SOCKS5 is refused, and remembers HTTP.
TEST_F(ProxyFake, AutomaticKindFallsBackToHttpAndReportsIt) {
  // The reporter is a lambda without captures, so it can reach the variable only if that is
  // static. A static keeps its value when the test is repeated in one process, hence the reset.
  static std::atomic<int> reported{0};
  reported = 0;
  CSWM_SetProxyTypeReporter([](uint16_t kind) { reported = kind; });
  FakeProxy fake([](int fd, int index) {
    // The first connection is the SOCKS5 attempt, and FF turns down all offered methods. The HTTP
    // attempt arrives as a new connection.
    if (index == 0) {
      ReadBytes(fd, 4);
      SendText(fd, std::string("\x05\xFF", 2));
      return;
    }
    ReadHead(fd);
    SendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
    Echo(fd);
  });
  auto block = Block(fake.port(), 3);
  Outcome o = Connect(&block);
  ASSERT_EQ(o.ret, 0);
  EXPECT_EQ(RoundTrip(o.sock, "auto"), "auto");
  close(o.sock);
  // The kind found is written back into the caller's block as well as passed to the reporter.
  EXPECT_EQ(block.usProxyType, 1);
  EXPECT_EQ(reported.load(), 1);
}

TEST_F(ProxyFake, SilentProxyEndsAtTheReceiveTimeout) {
  CSWM_SetProxyRecvTimeout(200);
  std::promise<void> done;
  auto finished = done.get_future();
  FakeProxy fake([&](int fd, int) {
    ReadBytes(fd, 4);
    finished.wait_for(std::chrono::seconds(10));  // stay silent until the client gave up
  });
  auto block = Block(fake.port(), 2);
  Outcome o = Connect(&block);
  // Releases the script. Without this the fake's destructor would wait for the rest of the ten
  // seconds.
  done.set_value();
  EXPECT_EQ(o.ret, 1);
  EXPECT_EQ(o.error, -2);
}

// The teardown ends a pending wait by shutting the socket down; the exchange
// itself closes it.
TEST_F(ProxyFake, AbortWaitEndsAPendingExchange) {
  std::promise<void> done;
  auto finished = done.get_future();
  FakeProxy fake([&](int fd, int) {
    ReadHead(fd);
    finished.wait_for(std::chrono::seconds(10));
  });
  auto block = Block(fake.port(), 1);
  // Connect blocks until the exchange ends, so it runs on a thread of its own while this one
  // aborts it.
  auto result = std::async(std::launch::async, [&] { return Connect(&block); });
  // The abort needs a published socket to shut down, so wait up to ten seconds for the exchange to
  // set it.
  for (int i = 0; i < 1000 && g_iProxySock.load() < 0; ++i) poll(nullptr, 0, 10);
  ASSERT_GE(g_iProxySock.load(), 0);
  CSWM_ProxyAbortWait();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Outcome o = result.get();
  done.set_value();
  EXPECT_EQ(o.error, -2);
  EXPECT_EQ(g_iProxySock.load(), -1);
}

// UDP association: a relay of 0.0.0.0 is the proxy itself; only datagrams of
// address type 1 from the relay are taken, whole ones only.
TEST_F(ProxyFake, UdpAssociationTreatsZeroRelayAsTheProxy) {
  // Stands in for the relay. It binds to port 0, so the system picks the port and getsockname
  // reads it back.
  int relay = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in ra{};
  ra.sin_family = AF_INET;
  ra.sin_addr.s_addr = htonl(kLoopback);
  ASSERT_EQ(bind(relay, reinterpret_cast<sockaddr*>(&ra), sizeof ra), 0);
  socklen_t len = sizeof ra;
  getsockname(relay, reinterpret_cast<sockaddr*>(&ra), &len);
  uint16_t relayPort = ntohs(ra.sin_port);
  std::string request;
  FakeProxy fake([&](int fd, int) {
    ReadBytes(fd, 4);
    SendText(fd, std::string("\x05\x00", 2));
    request = ReadBytes(fd, 10);
    std::string reply("\x05\x00\x00\x01\x00\x00\x00\x00", 8);
    reply += static_cast<char>(relayPort >> 8);
    reply += static_cast<char>(relayPort & 0xFF);
    SendText(fd, reply);
    ReadBytes(fd, 1);  // hold the association until the client closes
  });
  auto block = Block(fake.port(), 2);
  int usock = -1;
  ASSERT_EQ(CSWM_Socks5UdpOpenWithProxy(kLoopback, 5000, &block, &usock), 0);
  SOCKS5_CTX_S* ctx = Socks5_Context();
  EXPECT_EQ(ctx->ulRelayAddr, kLoopback);
  EXPECT_EQ(ctx->usRelayPort, relayPort);
  ASSERT_EQ(request.size(), 10u);
  // Command 03 asks for a UDP association. The client leaves its address zero and gives just the
  // port it will send from.
  EXPECT_EQ(request.substr(0, 8), std::string("\x05\x03\x00\x01\x00\x00\x00\x00", 8));
  EXPECT_EQ((static_cast<uint8_t>(request[8]) << 8) | static_cast<uint8_t>(request[9]),
            ctx->usLocalUdpPort);
  EXPECT_GE(ctx->usLocalUdpPort, SOCKS5_FIRST_UDP_PORT);

  // 14 is the ten-byte SOCKS5 UDP header plus the four bytes of payload.
  ASSERT_EQ(Socks5_udp_Send("ping", 4), 14);
  char in[64];
  sockaddr_in client{};
  len = sizeof client;
  ASSERT_EQ(recvfrom(relay, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&client), &len), 14);
  EXPECT_EQ(std::string(in, 14), std::string("\x00\x00\x00\x01\x7f\x00\x00\x01\x13\x88ping", 14));

  // Sends one datagram to the client's UDP socket and returns the payload taken from it, or the
  // numeric result as text, so "0" means it was dropped. Polling first makes sure that the result
  // belongs to this datagram and not to an empty socket.
  auto deliver = [&](int from, const std::string& dgram) {
    sendto(from, dgram.data(), dgram.size(), 0, reinterpret_cast<sockaddr*>(&client), len);
    pollfd p{usock, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    char out[64];
    int n = Socks5_udp_Recv(out, sizeof out);
    return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::to_string(n);
  };
  const std::string head("\x00\x00\x00\x01\x7f\x00\x00\x01\x13\x88", 10);
  EXPECT_EQ(deliver(relay, head + "pong"), "pong");
  EXPECT_EQ(deliver(relay, std::string("\x00\x00\x00\x03", 4) + head.substr(4) + "pong"), "0");
  // A fragment of a larger datagram is dropped, not handed on as a frame.
  EXPECT_EQ(deliver(relay, std::string("\x00\x00\x01\x01", 4) + head.substr(4) + "pong"), "0");
  // The bytes are the same as in the accepted datagram; just the sending port differs.
  int stranger = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(deliver(stranger, head + "pong"), "0");
  close(stranger);
  close(relay);
  Socks5_Close();  // ends the association, so the fake's script returns
  EXPECT_EQ(Socks5_GetControlSocket(), -1);
  // The UDP socket was handed to us: closing the association left it open.
  EXPECT_NE(fcntl(usock, F_GETFD), -1);
  close(usock);
}

// A stream may cut any reply: every piece is read before the step decides.
TEST_F(ProxyFake, Socks5RepliesInPiecesAreReadWhole) {
  // Sends the reply in two parts, split after `cut` bytes.
  auto sendPieces = [](int fd, const std::string& reply, size_t cut) {
    SendText(fd, reply.substr(0, cut));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a segment of its own
    SendText(fd, reply.substr(cut));
  };
  FakeProxy fake([&](int fd, int) {
    ReadBytes(fd, 4);
    sendPieces(fd, std::string("\x05\x02", 2), 1);
    const std::string auth = ReadBytes(fd, 5);  // 01 01 'u' 01 'p'
    sendPieces(fd, std::string("\x01\x00", 2), 1);
    ReadBytes(fd, 10);
    // The cut falls after the four fixed bytes, so the address and port arrive separately. 01 BB
    // is port 443.
    sendPieces(fd, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x01\xbb", 10), 4);
    Echo(fd);
  });
  auto block = Block(fake.port(), 2);
  const Outcome o = Connect(&block);
  ASSERT_EQ(o.ret, 0) << o.error;
  ASSERT_GE(o.sock, 0);
  EXPECT_EQ(RoundTrip(o.sock, "tunnel bytes"), "tunnel bytes");
  close(o.sock);
}

// Kind 1 is HTTP, which has no UDP association here: the call fails and leaves the caller's socket
// at -1.
TEST_F(ProxyFake, HttpProxyRefusesUdpChannel) {
  auto block = Block(1, 1);
  int s = -1;
  EXPECT_EQ(CSWM_Socks5UdpOpenWithProxy(kLoopback, 5000, &block, &s), 1);
  EXPECT_EQ(s, -1);
}

// The context keeps the password sealed between associations; a process that
// ends without Socks5_Close must not leave that text behind (the leak checker
// runs when the child exits and fails its exit code).
TEST(Socks5Context, SealedPasswordGoesWithTheContextWhenTheProcessEnds) {
  // In this style the child runs the test binary afresh instead of continuing from a fork. Exit
  // code 3 separates a password that was not sealed from other failures.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SOCKS5_INIT_S init{};
        init.ulProxyAddr = kLoopback;
        init.usProxyPort = 1080;
        std::strcpy(init.acUserName, "u");
        std::strcpy(init.acPassword, "secret");
        const bool sealed = Socks5_Init(&init) == 0 && Socks5_Context()->pcEncPassword != nullptr;
        std::exit(sealed ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
