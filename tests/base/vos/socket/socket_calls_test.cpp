/*
 * Tests the wrappers around the system socket calls: how they classify errors, when they pause,
 * which ioctl commands they let through and how they size a datagram payload. Most tests cause a
 * real condition on loopback or on an unreachable address, then check the return value, errno and
 * the global counters. Pauses and the clock go through the fixture, so a test can compare
 * requested pauses and set the time that gets recorded.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "base/vos/socket/socket_priv.h"
#include "socket_fixture.h"

namespace orv::vos::test {
namespace {

using CallsTest = SocketTest;

// Needs an open descriptor: on a bad one F_GETFL gives -1, which has every bit set and would read
// as non-blocking.
bool NonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

TEST(SocketErrorClassification, FollowsLinuxErrnoSymbols) {
  struct Case {
    int err;
    uint64_t pause;
    bool count;
    uint32_t dropBit;
  };
  // Only the first two rows call for action. ENOMEM pauses two seconds and is counted,
  // EHOSTUNREACH pauses one second without being counted, and each has its own drop bit.
  const Case cases[] = {
      {ENOMEM, 2'000'000, true, VOS_UDP_DROP_ENOMEM},
      {EHOSTUNREACH, 1'000'000, false, VOS_UDP_DROP_EHOSTUNREACH},
      // The device's number for an unreachable host means something else here.
      {65, 0, false, 0},
      {ENETUNREACH, 0, false, 0},
      {ECONNREFUSED, 0, false, 0},
      {EINPROGRESS, 0, false, 0},
      {EAGAIN, 0, false, 0},
  };
  for (const Case& c : cases) {
    auto act = orv::vos::socket::ClassifyError(c.err);
    EXPECT_EQ(act.pauseMicros, c.pause) << c.err;
    EXPECT_EQ(act.countNomem, c.count) << c.err;
    EXPECT_EQ(act.dropBit, c.dropBit) << c.err;
  }
}

TEST_F(CallsTest, StreamSocketsAreNonBlockingAndNeverRaiseSigpipe) {
  REQUIRE_NETNS();
  Fd tcp(VOS_Socket(AF_INET, SOCK_STREAM, 0));
  Fd udp(VOS_Socket(AF_INET, SOCK_DGRAM, 0));
  ASSERT_GE(tcp.get(), 0);
  ASSERT_GE(udp.get(), 0);
  EXPECT_TRUE(NonBlocking(tcp.get()));
  EXPECT_FALSE(NonBlocking(udp.get()));

  struct sigaction current {};
  // With a null new action sigaction only reports the current setting, which applies to the whole
  // process.
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);

  // Writing into a connection the peer has closed fails with an error
  // instead of ending the process.
  TcpPair pair = MakeLoopbackPair();
  ASSERT_GE(pair.peer.get(), 0);
  pair.peer.reset();
  const char data[512] = {};
  int err = 0;
  // The first send after the peer closes can still succeed, because the error appears only once
  // the peer's reset has come back. The loop therefore sends until one fails.
  for (int i = 0; i < 1000 && err == 0; ++i) {
    if (VOS_Send(pair.client.get(), data, sizeof data, 0) < 0) err = errno;
  }
  EXPECT_TRUE(err == EPIPE || err == ECONNRESET) << std::strerror(err);
}

TEST_F(CallsTest, ConnectThroughUnreachableRoutePausesOneSecondAndKeepsErrno) {
  REQUIRE_NETNS();
  Fd s(VOS_Socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in to = Address(kUnreachableHost, 80);
  // Cleared so that a value left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(VOS_Connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), -1);
  EXPECT_EQ(errno, EHOSTUNREACH);
  EXPECT_EQ(VOS_GetSocketError(), EHOSTUNREACH);
  EXPECT_EQ(Pauses(), std::vector<uint64_t>{1'000'000});
  EXPECT_EQ(g_ulENomemTimes.load(), 0u);
  // connect never opens the UDP drop window.
  EXPECT_EQ(g_uliPhoneENomem.load(), 0u);
}

TEST_F(CallsTest, ConnectInProgressOrRefusedDoesNotPause) {
  REQUIRE_NETNS();
  Fd s(VOS_Socket(AF_INET, SOCK_STREAM, 0));
  // The socket is non-blocking, so a connect to loopback may be under way or already refused when
  // the call returns; neither counts as a reason to pause.
  sockaddr_in to = Loopback(1);
  EXPECT_EQ(VOS_Connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), -1);
  EXPECT_TRUE(errno == EINPROGRESS || errno == ECONNREFUSED) << std::strerror(errno);
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(CallsTest, SendtoUnreachableOpensTheDropWindowAtTheInjectedTime) {
  REQUIRE_NETNS();
  SetNow(424242);
  Fd udp(VOS_Socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in to = Address(kUnreachableHost, 9);
  EXPECT_EQ(VOS_Sendto(udp.get(), "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), -1);
  EXPECT_EQ(errno, EHOSTUNREACH);
  // Unlike connect, a failed send does not pause. It records the reason, a duration of 5 and the
  // time set above.
  EXPECT_EQ(g_uliPhoneENomem.load(), VOS_UDP_DROP_EHOSTUNREACH);
  EXPECT_EQ(g_uliPhoneDropUdpsDuration.load(), 5u);
  EXPECT_EQ(g_uliPhoneENomemOccurTime.load(), 424242u);
  EXPECT_TRUE(Pauses().empty());
  EXPECT_EQ(g_ulENomemTimes.load(), 0u);

  // A later successful send leaves the record to the connection manager.
  SetNow(424250);
  Fd sink(::socket(AF_INET, SOCK_DGRAM, 0));
  // Port 0 lets the system choose a free port, and getsockname below fills in the one to send to.
  sockaddr_in local = Loopback(0);
  socklen_t len = sizeof local;
  ASSERT_EQ(::bind(sink.get(), reinterpret_cast<sockaddr*>(&local), len), 0);
  ASSERT_EQ(::getsockname(sink.get(), reinterpret_cast<sockaddr*>(&local), &len), 0);
  EXPECT_EQ(VOS_Sendto(udp.get(), "ok", 2, 0, reinterpret_cast<sockaddr*>(&local), len), 2);
  char buf[4] = {};
  EXPECT_EQ(VOS_Recvfrom(sink.get(), buf, sizeof buf, 0, nullptr, nullptr), 2);
  EXPECT_EQ(std::string(buf, 2), "ok");
  // The clock now says 424250, so the old time proves that the successful send did not touch the
  // record.
  EXPECT_EQ(g_uliPhoneENomemOccurTime.load(), 424242u);
}

TEST_F(CallsTest, RecvfromWithNothingWaitingKeepsErrnoWithoutPause) {
  REQUIRE_NETNS();
  Fd udp(VOS_Socket(AF_INET, SOCK_DGRAM, 0));
  char buf[8];
  // UDP sockets from VOS_Socket are blocking, so without MSG_DONTWAIT this call would wait for a
  // datagram that never comes.
  EXPECT_EQ(VOS_Recvfrom(udp.get(), buf, sizeof buf, MSG_DONTWAIT, nullptr, nullptr), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(CallsTest, IoctlPassesOnlyTheAllowedCommands) {
  REQUIRE_NETNS();
  Fd s(VOS_Socket(AF_INET, SOCK_STREAM, 0));
  // release() hands the descriptor to the pair, so that s does not close it as well.
  TcpPair pair = MakeLoopbackPair(s.release());
  ASSERT_GE(pair.peer.get(), 0);
  int fd = pair.client.get();
  // These five bytes stay unread so that FIONREAD has something to count further down.
  ASSERT_EQ(::send(pair.peer.get(), "hello", 5, 0), 5);

  // Refused commands never reach the system: the ioctl markers stay unset.
  struct Refused {
    unsigned long command;
    int value;
  };
  for (Refused r : {Refused{FIONBIO, 2}, Refused{FIONBIO, -1}, Refused{FIOASYNC, 1},
                    Refused{SIOCGIFFLAGS, 0}, Refused{FIOCLEX, 0}}) {
    // Reset on each pass so that a marker left by an earlier ioctl cannot be mistaken for this
    // one.
    g_ulRunThreadState = 0;
    int arg = r.value;
    EXPECT_EQ(VOS_IoctlSocket(fd, r.command, &arg), -1) << r.command << " " << r.value;
    EXPECT_EQ(g_ulRunThreadState.load(), 0u);
  }
  EXPECT_EQ(VOS_IoctlSocket(fd, FIONBIO, nullptr), -1);
  EXPECT_TRUE(NonBlocking(fd));  // FIONBIO 2 changed nothing

  int off = 0;
  // FIONBIO is accepted with exactly 0 or 1, while the values 2 and -1 were refused above.
  EXPECT_EQ(VOS_IoctlSocket(fd, FIONBIO, &off), 0);
  EXPECT_FALSE(NonBlocking(fd));
  EXPECT_EQ(g_ulRunThreadState.load(), 10u);
  int on = 1;
  EXPECT_EQ(VOS_IoctlSocket(fd, FIONBIO, &on), 0);
  EXPECT_TRUE(NonBlocking(fd));

  pollfd p{fd, POLLIN, 0};
  // The bytes may not have arrived yet, so wait for them before asking how many are pending.
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  int pending = -1;
  EXPECT_EQ(VOS_IoctlSocket(fd, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 5);
  int mark = -1;
  EXPECT_EQ(VOS_IoctlSocket(fd, SIOCATMARK, &mark), 0);
  EXPECT_EQ(mark, 0);
}

TEST_F(CallsTest, MssDecidesTheUsableUdpsPayload) {
  REQUIRE_NETNS();
  // Timestamps would take 12 bytes off the reported segment size.
  ASSERT_TRUE(Sh("echo 0 > /proc/sys/net/ipv4/tcp_timestamps"));
  struct Case {
    int loMtu;
    uint32_t usable;
  };
  // The MSS is the MTU less 40 bytes of IP and TCP headers, and the usable payload is 20 less
  // again: 1500 gives 1460, then 1440. An MTU of 1540 gives 1500, which is over 1460, so 1410 is
  // assumed and 1390 remains.
  const Case cases[] = {
      {1500, 1440},   // MSS 1460: the largest accepted as is
      {1540, 1390},   // MSS 1500: above 1460, assume 1410
      {1040, 980},    // MSS 1000
      {65536, 1390},  // loopback default
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Sh("ip link set lo mtu " + std::to_string(c.loMtu)));
    TcpPair pair = MakeLoopbackPair(VOS_Socket(AF_INET, SOCK_STREAM, 0));
    uint32_t usable = 0;
    EXPECT_EQ(VOS_GetUDPSMaxDataSize(pair.client.get(), &usable), 0u);
    EXPECT_EQ(usable, c.usable) << "mtu " << c.loMtu;
  }
  // The MTU belongs to the interface, not to the test, so it is put back for whatever runs next.
  Sh("ip link set lo mtu 65536");

  // No readable MSS (not a TCP socket) also assumes 1410.
  Fd udp(::socket(AF_INET, SOCK_DGRAM, 0));
  uint32_t usable = 0;
  EXPECT_EQ(VOS_GetUDPSMaxDataSize(udp.get(), &usable), 0u);
  EXPECT_EQ(usable, 1390u);
  EXPECT_EQ(VOS_GetUDPSMaxDataSize(udp.get(), nullptr), 1u);
}

TEST(SocketCalls, InetNtoaFillsSixteenBytes) {
  struct Case {
    uint32_t host;
    const char* text;
  };
  for (Case c :
       {Case{0xFFFFFFFF, "255.255.255.255"}, Case{0x0A000001, "10.0.0.1"}, Case{0, "0.0.0.0"}}) {
    // One byte longer than the function may write, so the last 'Z' acts as a guard.
    char out[17];
    std::memset(out, 'Z', sizeof out);
    in_addr a{htonl(c.host)};
    VOS_Inet_ntoa_b(a, out);
    EXPECT_STREQ(out, c.text);
    for (size_t i = std::strlen(c.text); i < 16; ++i) EXPECT_EQ(out[i], '\0') << i;
    EXPECT_EQ(out[16], 'Z');  // nothing past the 16 bytes
  }
  VOS_Inet_ntoa_b(in_addr{0}, nullptr);  // must not crash
  EXPECT_EQ(VOS_Inet_addr("10.0.0.1"), htonl(0x0A000001));
  EXPECT_EQ(VOS_Gethostbyname(nullptr), nullptr);
}

TEST_F(CallsTest, SleepsKeepErrnoAndZeroSecondsDoesNotPause) {
  // Set beforehand because callers may sleep between a failed call and reading its error, so the
  // sleeps must leave it alone.
  errno = EHOSTUNREACH;
  VOS_sleep(0);
  VOS_sleep(2);
  EXPECT_EQ(VOS_usleep(500), 0);
  EXPECT_EQ(errno, EHOSTUNREACH);
  // Two entries for three calls: sleeping 0 seconds requests no pause, 2 seconds become 2000000
  // microseconds, and 500 passes through unchanged.
  EXPECT_EQ(Pauses(), (std::vector<uint64_t>{2'000'000, 500}));
}

}  // namespace
}  // namespace orv::vos::test
