// The stack's TCP against the Linux kernel's TCP through the TUN harness:
// set-up and teardown, bulk data both ways (100 MB full duplex through
// wyx_select), loss/reordering/duplication,
// retransmission give-up, keep-alive, TIME-WAIT, half-close, MD5
// signatures and a zero window. The TCP timers are driven by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lossy_link.h"
#include "support/wait.h"
#include "tunnel/stack/harness.h"
#include "tunnel/stack/stack.h"
#include "tunnel/stack/tcp/tcp.h"

namespace {

using stacktest::RunInTask;

WYX_SOCKADDR_IN_S SockAddr(const char* ip, uint16_t port) {
  WYX_SOCKADDR_IN_S a{};
  a.ucLen = WYX_SOCKADDR_LEN;
  a.ucFamily = WYX_AF_INET;
  a.usPort = htons(port);
  a.ulAddr = stacktest::NetworkAddr(ip);
  return a;
}

// Deterministic byte stream: both ends generate the same bytes.
uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13 ^ i); }

// Returns a listening socket that the caller must close, or -1. The buffer size and the key are
// set before listen(), so they already apply to the first SYN and to the connections accepted from
// it.
int KernelListen(uint16_t port, const char* md5Key = nullptr, int rcvBuf = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (rcvBuf != 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof(rcvBuf));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = stacktest::NetworkAddr(stacktest::kKernelAddr);
  if (md5Key != nullptr) {
    // The kernel ties an MD5 key to a peer address, here the stack's; segments from that address
    // must then carry a valid signature.
    tcp_md5sig sig{};
    auto* peer = reinterpret_cast<sockaddr_in*>(&sig.tcpm_addr);
    peer->sin_family = AF_INET;
    peer->sin_addr.s_addr = stacktest::NetworkAddr(stacktest::kStackAddr);
    sig.tcpm_keylen = static_cast<uint16_t>(std::strlen(md5Key));
    std::memcpy(sig.tcpm_key, md5Key, sig.tcpm_keylen);
    if (setsockopt(fd, IPPROTO_TCP, TCP_MD5SIG, &sig, sizeof(sig)) != 0) {
      close(fd);
      return -1;
    }
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The bound keeps a kernel thread from waiting for good when the stack never connects, so the test
// can still join it.
int AcceptWithin(int lfd, int ms) {
  pollfd p{lfd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return -1;
  return accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
}

// Reads until EOF, checking the pattern; returns the bytes read or -1 on a
// mismatch or an error.
int64_t KernelDrain(int fd, uint64_t start = 0) {
  std::vector<uint8_t> buf(65536);
  uint64_t got = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 60 seconds apply to each wait for data, not to the whole transfer.
    if (poll(&p, 1, 60000) <= 0) return -1;
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n == 0) return static_cast<int64_t>(got);
    if (n < 0) return -1;
    for (ssize_t i = 0; i < n; ++i) {
      // The expected byte depends on its position in the stream, so a lost, repeated or shifted
      // block is found as well as a damaged byte.
      if (buf[static_cast<size_t>(i)] != PatternByte(start + got + static_cast<uint64_t>(i))) return -1;
    }
    got += static_cast<uint64_t>(n);
  }
}

bool KernelSend(int fd, uint64_t total) {
  std::vector<uint8_t> buf(32768);
  uint64_t sent = 0;
  while (sent < total) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), total - sent));
    for (size_t i = 0; i < n; ++i) buf[i] = PatternByte(sent + i);
    size_t off = 0;
    // write() may take only part of the block; the rest is offered again before the next block is
    // generated.
    while (off < n) {
      const ssize_t w = write(fd, buf.data() + off, n - off);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    sent += n;
  }
  return true;
}

// Stack side: writes `total` pattern bytes.
bool StackSend(int32_t fd, uint64_t total) {
  // Needs a blocking socket: on a non-blocking one a full send buffer would return WYX_EWOULDBLOCK
  // and end the transfer with false.
  std::vector<uint8_t> buf(16384);
  uint64_t sent = 0;
  while (sent < total) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), total - sent));
    for (size_t i = 0; i < n; ++i) buf[i] = PatternByte(sent + i);
    size_t off = 0;
    while (off < n) {
      const int32_t w = wyx_send(fd, buf.data() + off, static_cast<int32_t>(n - off), 0);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    sent += n;
  }
  return true;
}

// Stack side: reads to EOF checking the pattern; -1 on mismatch, or the error.
int64_t StackDrain(int32_t fd) {
  // Needs a blocking socket too, since WYX_EWOULDBLOCK would be returned as an error. A result
  // counts as complete only when it equals the expected byte count, because an early EOF also
  // returns normally.
  std::vector<uint8_t> buf(16384);
  uint64_t got = 0;
  for (;;) {
    const int32_t n = wyx_recv(fd, buf.data(), static_cast<int32_t>(buf.size()), 0);
    if (n == 0) return static_cast<int64_t>(got);
    if (n < 0) return n;
    for (int32_t i = 0; i < n; ++i) {
      if (buf[static_cast<size_t>(i)] != PatternByte(got + static_cast<uint64_t>(i))) return -1;
    }
    got += static_cast<uint64_t>(n);
  }
}

// Runs `pred` until true or the bound passes (no assertion on time).
template <typename F>
bool WaitFor(F pred, int seconds = 60) {
  // Polls every 5 ms. On time-out it returns false and leaves it to the caller whether that
  // matters.
  return orv::test::Eventually(pred, std::chrono::seconds(seconds), std::chrono::milliseconds(5));
}

// The suite shares the stack, the TUN device and the impairment layer, while each test gets its
// own ticker thread in place of the real TCP clock. A test can pause the ticker and call the
// timers itself, or speed up the slow timer through slowEvery_. TearDown relies on the ticker
// running again, because connections left in TIME-WAIT end only through slow ticks.
class TcpKernelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stacktest::StartStack();
    TCP_Register();
    tun_ = new stacktest::Tun();
    std::string why;
    // The order matters: InstallLossyLink searches the open descriptors for the TUN device, so
    // Open must have succeeded first.
    if (!tun_->Open(&why)) skipWhy_ = why;
    else if (!tcptest::InstallLossyLink()) skipWhy_ = "no TUN descriptor to impair";
  }
  static void TearDownTestSuite() {
    delete tun_;
    tun_ = nullptr;
  }
  void SetUp() override {
    if (!skipWhy_.empty()) {
      if (stacktest::InCi()) FAIL() << skipWhy_;
      GTEST_SKIP() << skipWhy_;
    }
    // Accelerated clock: one fast tick per 10 ms, one slow tick per 25 ms.
    stop_ = false;
    // Runs until TearDown sets stop_. A step lasts at least 5 ms, so on a busy machine the TCP
    // clock slows down instead of skipping ticks.
    ticker_ = std::thread([this] {
      unsigned n = 0;
      while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Paused steps advance neither the timers nor ticks_.
        if (paused_.load()) continue;
        ++n;
        ticks_.fetch_add(1);
        if (n % 2 == 0) TCP_FastTimer();
        if (n % slowEvery_.load() == 0) TCP_SlowTimer();
      }
    });
  }
  void TearDown() override {
    // In a skipped test the ticker was never started, and joining it would throw.
    if (!skipWhy_.empty()) return;
    // Ends a blackout left by the test; otherwise the segments that close a connection would still
    // be lost. It also releases packets held back for reordering.
    tcptest::SetImpairment({}, {}, 1);
    // Connections left in TIME-WAIT end within 120 ticks.
    EXPECT_TRUE(WaitFor([] { return TCP_Connections() == 0; }));
    // Only after the wait: 120 slow ticks at 25 ms take about 3 seconds and come from this thread.
    stop_ = true;
    ticker_.join();
    EXPECT_EQ(Stack_LiveSockets(), 0u);
  }

  static inline stacktest::Tun* tun_ = nullptr;
  static inline std::string skipWhy_;
  std::thread ticker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  // With 5 the slow timer runs about every 25 ms, with 1 on each step. It is used as a divisor and
  // must not be 0.
  std::atomic<unsigned> slowEvery_{5};  // in 5 ms steps
  std::atomic<uint64_t> ticks_{0};

  // Lets `n` more ticker steps pass.
  bool Steps(uint64_t n) {
    const uint64_t until = ticks_.load() + n;
    return WaitFor([&] { return ticks_.load() >= until; });
  }
};

TEST_F(TcpKernelTest, ConnectToClosedKernelPortIsRefused) {
  ASSERT_TRUE(RunInTask([] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    ASSERT_GT(fd, 0);
    // The test opens no listener on this port, so the kernel answers the SYN with a reset and
    // connect reports that at once instead of timing out.
    const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, 5999);
    EXPECT_EQ(wyx_connect(fd, &to, sizeof(to)), WYX_ECONNREFUSED);
    EXPECT_EQ(wyx_close(fd), 0);
  }));
}

// Stack client: bulk to the kernel, half-close, bulk back, both closes.
TEST_F(TcpKernelTest, ConnectsAndMovesBulkDataBothWaysWithHalfClose) {
  // 8u << 20 is 8,388,608 bytes.
  constexpr uint64_t kUp = 8u << 20;
  constexpr uint64_t kDown = 8u << 20;
  const int lfd = KernelListen(5001);
  ASSERT_GE(lfd, 0);
  // -2 means the thread did not get as far as draining; KernelDrain itself returns -1 for a
  // mismatch or an error.
  std::atomic<int64_t> kernelGot{-2};
  std::atomic<bool> kernelSent{false};
  std::thread kernel([&] {
    const int c = AcceptWithin(lfd, 30000);
    if (c < 0) return;
    kernelGot = KernelDrain(c);  // EOF = the stack's FIN (half-close)
    // Sending starts only after the stack's FIN was read, so the whole downward transfer tests
    // receiving on a half-closed connection.
    kernelSent = KernelSend(c, kDown);
    close(c);
  });
  int64_t stackGot = -2;
  int32_t stateAfterShutdown = -1;
  ASSERT_TRUE(RunInTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, 5001);
    ASSERT_EQ(wyx_connect(fd, &to, sizeof(to)), 0);
    // The state numbers follow the BSD order, in which 4 is established.
    EXPECT_EQ(TCP_GetState(fd), 4);
    EXPECT_TRUE(StackSend(fd, kUp));
    // Closes the sending direction only; the descriptor must stay open for the drain below.
    EXPECT_EQ(wyx_shutdown(fd, 1), 0);
    stateAfterShutdown = TCP_GetState(fd);
    stackGot = StackDrain(fd);
    wyx_close(fd);
  }, 120000));
  kernel.join();
  close(lfd);
  // 6 is FIN-WAIT-1 and 9 is FIN-WAIT-2. Which of them is seen depends on whether the kernel has
  // already acknowledged the FIN, so both are accepted.
  EXPECT_TRUE(stateAfterShutdown == 6 || stateAfterShutdown == 9) << stateAfterShutdown;
  EXPECT_EQ(kernelGot.load(), static_cast<int64_t>(kUp));
  EXPECT_TRUE(kernelSent.load());
  EXPECT_EQ(stackGot, static_cast<int64_t>(kDown));
}

// Stack server: accepts a kernel client, receives, answers, closes first
// (TIME-WAIT is then on the kernel side).
TEST_F(TcpKernelTest, AcceptsKernelClientAndExchangesData) {
  constexpr uint64_t kBytes = 2u << 20;
  std::atomic<int32_t> listening{0};
  int64_t stackGot = -2;
  std::atomic<int64_t> kernelGot{-2};
  std::thread kernel([&] {
    // Connecting before the stack listens would be refused, so the client waits for the flag set
    // after wyx_listen.
    if (!WaitFor([&] { return listening.load() != 0; })) return;
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(6001);
    a.sin_addr.s_addr = stacktest::NetworkAddr(stacktest::kStackAddr);
    if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      close(c);
      return;
    }
    KernelSend(c, kBytes);
    // Ends the stack's drain with an EOF while this side can still read the answer. The kernel's
    // FIN is therefore the first one, and the stack closes passively.
    shutdown(c, SHUT_WR);
    kernelGot = KernelDrain(c);
    close(c);
  });
  ASSERT_TRUE(RunInTask([&] {
    const int32_t lfd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S me = SockAddr(stacktest::kStackAddr, 6001);
    ASSERT_EQ(wyx_bind(lfd, &me, sizeof(me)), 0);
    ASSERT_EQ(wyx_listen(lfd, 5), 0);
    // Must follow wyx_listen, since the kernel thread connects as soon as it sees the flag.
    listening = 1;
    WYX_SOCKADDR_IN_S peer{};
    int32_t len = sizeof(peer);
    const int32_t fd = wyx_accept(lfd, &peer, &len);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(peer.ulAddr, stacktest::NetworkAddr(stacktest::kKernelAddr));
    // Returns once the client has shut down its sending side; only then does the answer start, so
    // the two transfers run one after the other.
    stackGot = StackDrain(fd);
    EXPECT_TRUE(StackSend(fd, kBytes));
    EXPECT_EQ(wyx_close(fd), 0);
    EXPECT_EQ(wyx_close(lfd), 0);
  }, 120000));
  kernel.join();
  EXPECT_EQ(stackGot, static_cast<int64_t>(kBytes));
  EXPECT_EQ(kernelGot.load(), static_cast<int64_t>(kBytes));
}

// Seeded loss, duplication and reordering in both directions: data
// arrives intact both ways.
TEST_F(TcpKernelTest, DataSurvivesLossReorderingAndDuplication) {
  // 30 per mille is 3% each for loss, duplication and reordering, without a blackout.
  const tcptest::Impairment imp{30, 30, 30, false};
  // Set before the connection is opened, so the handshake is exposed to the impairment as well.
  tcptest::SetImpairment(imp, imp, 42);
  constexpr uint64_t kBytes = 2u << 20;
  const int lfd = KernelListen(5002);
  ASSERT_GE(lfd, 0);
  std::atomic<int64_t> kernelGot{-2};
  std::thread kernel([&] {
    const int c = AcceptWithin(lfd, 30000);
    if (c < 0) return;
    kernelGot = KernelDrain(c);
    KernelSend(c, kBytes);
    close(c);
  });
  int64_t stackGot = -2;
  ASSERT_TRUE(RunInTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, 5002);
    ASSERT_EQ(wyx_connect(fd, &to, sizeof(to)), 0);
    EXPECT_TRUE(StackSend(fd, kBytes));
    EXPECT_EQ(wyx_shutdown(fd, 1), 0);
    stackGot = StackDrain(fd);
    wyx_close(fd);
  }, 180000));
  kernel.join();
  close(lfd);
  // Read here because TearDown calls SetImpairment, which resets the counters. Without these
  // checks the test would also pass on a link that impaired nothing.
  const tcptest::ImpairStats st = tcptest::GetImpairStats();
  EXPECT_GT(st.dropped, 0u);
  EXPECT_GT(st.duplicated, 0u);
  EXPECT_GT(st.reordered, 0u);
  EXPECT_EQ(kernelGot.load(), static_cast<int64_t>(kBytes));
  EXPECT_EQ(stackGot, static_cast<int64_t>(kBytes));
}

// Everything from the kernel is lost after set-up: the stack retransmits
// with back-off and gives up with -61.
TEST_F(TcpKernelTest, RetransmissionGivesUpWithTimedOut) {
  const int lfd = KernelListen(5003);
  ASSERT_GE(lfd, 0);
  std::atomic<bool> done{false};
  std::thread kernel([&] {
    const int c = AcceptWithin(lfd, 30000);
    // Keeps the accepted socket open until the stack has given up, so the connection ends through
    // silence and not through a close by the peer.
    WaitFor([&] { return done.load(); }, 120);
    if (c >= 0) close(c);
  });
  int32_t result = 0;
  ASSERT_TRUE(RunInTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, 5003);
    ASSERT_EQ(wyx_connect(fd, &to, sizeof(to)), 0);
    tcptest::Impairment off;
    off.blackout = true;
    // Comes after connect, so the handshake succeeds and only the data goes unanswered. Both
    // directions are cut: the kernel does not even see the segment.
    tcptest::SetImpairment(off, off, 1);
    // Runs the slow timer on each 5 ms step, five times the usual rate, to get through the growing
    // retransmission intervals sooner.
    slowEvery_ = 1;
    // Succeeds in spite of the blackout, because send only places the bytes in the send buffer.
    ASSERT_EQ(wyx_send(fd, "hello", 5, 0), 5);
    char c = 0;
    result = wyx_recv(fd, &c, 1, 0);  // wakes when the connection is dropped
    wyx_close(fd);
  }, 180000));
  // Set only after the task has returned; the kernel thread waits for it before closing its
  // socket, and the join below depends on that.
  done = true;
  kernel.join();
  close(lfd);
  EXPECT_EQ(result, WYX_ETIMEDOUT);
}


// Active close by the stack: TIME-WAIT holds the block for exactly 2MSL
// (120 slow ticks), driven here tick by tick.
TEST_F(TcpKernelTest, TimeWaitLastsTwoMslAfterActiveClose) {
  const int lfd = KernelListen(5004);
  ASSERT_GE(lfd, 0);
  std::thread kernel([&] {
    const int c = AcceptWithin(lfd, 30000);
    if (c < 0) return;
    KernelDrain(c);
    close(c);
  });
  // From here on only the loop below advances the slow timer, which makes the tick count exact. No
  // retransmission timer runs meanwhile either, so the exchange relies on the link losing nothing.
  paused_ = true;
  int32_t stateBeforeClose = -1;
  ASSERT_TRUE(RunInTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, 5004);
    ASSERT_EQ(wyx_connect(fd, &to, sizeof(to)), 0);
    EXPECT_TRUE(StackSend(fd, 1000));
    ASSERT_EQ(wyx_shutdown(fd, 1), 0);
    EXPECT_EQ(StackDrain(fd), 0);  // the kernel's FIN
    // 10 is TIME-WAIT. The stack sent its FIN first, so it is the side that enters this state once
    // the kernel's FIN has arrived.
    WaitFor([&] { return TCP_GetState(fd) == 10; });
    stateBeforeClose = TCP_GetState(fd);
    // Releases the descriptor but not the control block, which is why one connection is still
    // counted below.
    EXPECT_EQ(wyx_close(fd), 0);
  }));
  kernel.join();
  close(lfd);
  EXPECT_EQ(stateBeforeClose, 10);
  EXPECT_EQ(TCP_Connections(), 1u);
  // After 119 ticks the block must still exist; the single call after the check is the 120th and
  // must free it.
  for (int i = 0; i < 119; ++i) TCP_SlowTimer();
  EXPECT_EQ(TCP_Connections(), 1u);
  TCP_SlowTimer();
  EXPECT_EQ(TCP_Connections(), 0u);
  // TearDown needs the ticker for whatever connections remain.
  paused_ = false;
}

// Keep-alive with socket values (idle 1 s, interval 1 s, 2 probes): a
// live kernel peer answers the probes; a silent one gets the connection
// dropped with -61.
TEST_F(TcpKernelTest, KeepAliveProbesLivePeerAndDropsSilentOne) {
  const int lfd = KernelListen(5005);
  ASSERT_GE(lfd, 0);
  std::atomic<bool> done{false};
  std::thread kernel([&] {
    const int c = AcceptWithin(lfd, 30000);
    // The accepted socket is neither read nor closed until the end; the kernel's TCP answers the
    // probes without help from this thread.
    WaitFor([&] { return done.load(); }, 120);
    if (c >= 0) close(c);
  });
  int32_t result = 0;
  TCP_CONN_INFO_S alive{};
  ASSERT_TRUE(RunInTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const int32_t on = 1;
    ASSERT_EQ(wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_KEEPALIVE, &on, sizeof(on)), 0);
    // The option value is 8 bytes: a 32-bit idle time at offset 0, a 16-bit interval at 4 and a
    // 16-bit probe count at 6, in host byte order.
    uint8_t values[8] = {};
    const uint32_t idle = 1;
    const uint16_t intvl = 1, cnt = 2;
    std::memcpy(values, &idle, 4);
    std::memcpy(values + 4, &intvl, 2);
    std::memcpy(values + 6, &cnt, 2);
    ASSERT_EQ(wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_KEEPALIVEVALUES, values, sizeof(values)), 0);
    const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, 5005);
    ASSERT_EQ(wyx_connect(fd, &to, sizeof(to)), 0);
    WYX_SOCKADDR_IN_S me{};
    int32_t len = sizeof(me);
    ASSERT_EQ(wyx_getsockname(fd, &me, &len), 0);
    // TCP_GetConnInfo finds the connection by local and remote port, so the port chosen by connect
    // has to be read back first.
    const uint16_t lport = ntohs(me.usPort);
    // Live peer: several probes answered, still established.
    EXPECT_TRUE(WaitFor([&] {
      // The limit is 2 unanswered probes. Reaching 4 on a connection that still exists shows that
      // answers arrived in between and restarted the count.
      return TCP_GetConnInfo(lport, 5005, &alive) == 0 && alive.ulKeepProbes >= 4;
    }));
    tcptest::Impairment off;
    off.blackout = true;
    tcptest::SetImpairment(off, off, 1);
    char c = 0;
    // Nothing is ever sent on this connection, so only the keep-alive probes can discover that the
    // peer has gone silent.
    result = wyx_recv(fd, &c, 1, 0);
    wyx_close(fd);
  }, 120000));
  done = true;
  kernel.join();
  close(lfd);
  // `alive` keeps the last snapshot taken before the blackout, so this checks the state with a
  // live peer and not the dropped connection.
  EXPECT_EQ(alive.lState, 4);
  EXPECT_EQ(result, WYX_ETIMEDOUT);
}

// MD5 signatures against the kernel's TCP_MD5SIG: the same key connects
// and carries data; a wrong key never gets an answer.
TEST_F(TcpKernelTest, Md5SignedConnectionWithKernel) {
  const char* key = "orvanta-shared-secret";
  const int lfd = KernelListen(5006, key);
  if (lfd < 0) {
    if (stacktest::InCi()) FAIL() << "kernel without TCP_MD5SIG";
    GTEST_SKIP() << "kernel without TCP_MD5SIG";
  }
  std::atomic<int64_t> kernelGot{-2};
  std::thread kernel([&] {
    const int c = AcceptWithin(lfd, 30000);
    if (c < 0) return;
    kernelGot = KernelDrain(c);
    close(c);
  });
  ASSERT_TRUE(RunInTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    // Option 8 carries the key. It is set before connect because the SYN must already be signed,
    // or the listener would ignore it.
    ASSERT_EQ(wyx_setsockopt(fd, WYX_SOL_TCP, 8, key, static_cast<int32_t>(std::strlen(key))), 0);
    const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, 5006);
    ASSERT_EQ(wyx_connect(fd, &to, sizeof(to)), 0);
    EXPECT_TRUE(StackSend(fd, 300000));
    wyx_close(fd);
  }, 120000));
  kernel.join();
  // 300000 bytes do not fit into one segment, so signatures are checked on a series of data
  // segments and not just on the handshake.
  EXPECT_EQ(kernelGot.load(), 300000);

  std::atomic<int> accepted{0};
  std::atomic<bool> done{false};
  std::thread kernel2([&] {
    while (!done.load()) {
      // The short wait lets the loop notice `done` soon after the stack's attempt has ended.
      const int c = AcceptWithin(lfd, 50);
      if (c >= 0) {
        ++accepted;
        close(c);
      }
    }
  });
  int32_t rc = 0;
  ASSERT_TRUE(RunInTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    // The listener still has the first key, so each SYN signed with this one fails the kernel's
    // check.
    ASSERT_EQ(wyx_setsockopt(fd, WYX_SOL_TCP, 8, "wrong-key", 9), 0);
    const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, 5006);
    // The kernel drops a wrongly signed SYN without a reset, so the result is a time-out and not a
    // refusal.
    rc = wyx_connect(fd, &to, sizeof(to));  // ends with the 75 s establishment time-out
    wyx_close(fd);
  }, 120000));
  done = true;
  kernel2.join();
  close(lfd);
  EXPECT_EQ(rc, WYX_ETIMEDOUT);
  // The time-out alone would not show that the kernel side stayed unconnected as well.
  EXPECT_EQ(accepted.load(), 0);
}

// A kernel receiver that stops reading: the stack fills the window, probes
// the zero window, and delivers everything once the reader resumes.
TEST_F(TcpKernelTest, ZeroWindowIsProbedAndTransferCompletes) {
  // Far more than the small receive buffer below can hold, so the sender is certain to meet a
  // closed window while nobody reads.
  constexpr uint64_t kBytes = 600000;
  // Linux doubles the requested 4096 to 8192 bytes for its own bookkeeping; the window stays small
  // either way.
  const int lfd = KernelListen(5007, nullptr, 4096);
  ASSERT_GE(lfd, 0);
  std::atomic<int64_t> kernelGot{-2};
  std::atomic<uint16_t> stackPort{0};
  TCP_CONN_INFO_S seen{};
  std::thread kernel([&] {
    const int c = AcceptWithin(lfd, 30000);
    if (c < 0) return;
    WaitFor([&] { return stackPort.load() != 0; });
    // Holds off reading until the stack has seen a window of 0 and sent at least 3 probes. If that
    // does not happen, the wait ends after 60 seconds, the drain lets the sender finish, and the
    // checks on `seen` fail.
    WaitFor([&] {
      return TCP_GetConnInfo(stackPort.load(), 5007, &seen) == 0 && seen.ulSndWnd == 0 && seen.ulProbes >= 3;
    });
    kernelGot = KernelDrain(c);
    close(c);
  });
  ASSERT_TRUE(RunInTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, 5007);
    ASSERT_EQ(wyx_connect(fd, &to, sizeof(to)), 0);
    WYX_SOCKADDR_IN_S me{};
    int32_t len = sizeof(me);
    ASSERT_EQ(wyx_getsockname(fd, &me, &len), 0);
    // Hands the kernel thread the port it needs to look up this connection; it must be set before
    // StackSend blocks on the full window.
    stackPort = ntohs(me.usPort);
    EXPECT_TRUE(StackSend(fd, kBytes));
    wyx_close(fd);
  }, 120000));
  kernel.join();
  close(lfd);
  // `seen` is the last snapshot taken by the kernel thread; reading it without a lock is fine
  // after the join.
  EXPECT_EQ(seen.ulSndWnd, 0u);
  EXPECT_GE(seen.ulProbes, 3u);
  EXPECT_EQ(kernelGot.load(), static_cast<int64_t>(kBytes));
}


// 100 MB each way at once through one non-blocking stack socket driven by
// wyx_select; the kernel writes and reads on two threads. Every byte is
// checked on both sides.
TEST_F(TcpKernelTest, FullDuplexHundredMegabytesArriveIntactBothWays) {
  // 100u << 20 is 104,857,600 bytes.
  constexpr uint64_t kBytes = 100u << 20;
  const int lfd = KernelListen(5009);
  ASSERT_GE(lfd, 0);
  std::atomic<int64_t> kernelGot{-2};
  std::atomic<bool> kernelSent{false};
  std::thread kernel([&] {
    const int c = AcceptWithin(lfd, 30000);
    if (c < 0) return;
    // Writing needs its own thread: with one thread for both directions, a write blocked on a full
    // buffer would stop the reading that the other side may be waiting for.
    std::thread writer([&] {
      kernelSent = KernelSend(c, kBytes);
      // Gives the stack its EOF, without which the loop below would not finish, while this side
      // goes on reading.
      shutdown(c, SHUT_WR);
    });
    kernelGot = KernelDrain(c);
    // The writer still uses `c`, so it must finish before the descriptor is closed.
    writer.join();
    close(c);
  });
  uint64_t stackGot = 0;
  uint64_t stackSent = 0;
  bool mismatch = false;
  int32_t failure = 0;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunInTask([&] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, 5009);
    ASSERT_EQ(wyx_connect(fd, &to, sizeof(to)), 0);
    const uint32_t on = 1;
    // In blocking mode a send into a full buffer would stop this task from receiving, and both
    // ends could wait for each other.
    ASSERT_EQ(wyx_ioctl(fd, WYX_FIONBIO, const_cast<uint32_t*>(&on)), 0);
    std::vector<uint8_t> out(16384), in(16384);
    bool eof = false, shut = false;
    // Either direction may finish first.
    while ((!eof || stackSent < kBytes) && failure == 0) {
      // Built anew in each round, because wyx_select overwrites the sets with its result. A
      // finished direction is left out: a socket with nothing more to send would keep reporting
      // writable and turn the loop into a busy one.
      uint32_t rset[WYX_FD_SETWORDS] = {}, wset[WYX_FD_SETWORDS] = {};
      if (!eof) WYX_FD_SET(static_cast<uint32_t>(fd), rset);
      if (stackSent < kBytes) WYX_FD_SET(static_cast<uint32_t>(fd), wset);
      const WYX_TIMEVAL_S limit{60, 0};
      const int32_t ready = wyx_select(fd + 1, rset, wset, nullptr, &limit);
      if (ready <= 0) {
        // A result of 0 means 60 seconds without progress. It is stored as an error so that a
        // stalled transfer ends the loop and is reported.
        failure = ready == 0 ? WYX_EWAITTIMEOUT : ready;
        break;
      }
      if (WYX_FD_ISSET(static_cast<uint32_t>(fd), wset)) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), kBytes - stackSent));
        for (size_t i = 0; i < n; ++i) out[i] = PatternByte(stackSent + i);
        const int32_t w = wyx_send(fd, out.data(), static_cast<int32_t>(n), 0);
        // A partial send is fine: the next round generates the pattern again from the new
        // stackSent.
        if (w > 0) stackSent += static_cast<uint64_t>(w);
        else if (w != WYX_EWOULDBLOCK) failure = w;
      }
      // `shut` keeps the FIN to one call, since the loop can go on reading for many rounds after
      // the last byte was sent.
      if (stackSent == kBytes && !shut) {
        shut = true;
        EXPECT_EQ(wyx_shutdown(fd, 1), 0);
      }
      if (WYX_FD_ISSET(static_cast<uint32_t>(fd), rset)) {
        // Reads until the receive buffer is empty, so that one wyx_select call can cover several
        // reads.
        for (;;) {
          const int32_t n = wyx_recv(fd, in.data(), static_cast<int32_t>(in.size()), 0);
          if (n == WYX_EWOULDBLOCK) break;
          if (n <= 0) {
            eof = n == 0;
            if (n < 0) failure = n;
            break;
          }
          // After the first mismatch the comparison stops but the reading continues; the kernel's
          // writer could otherwise block, and the byte count would be lost.
          for (int32_t i = 0; i < n && !mismatch; ++i) {
            mismatch = in[static_cast<size_t>(i)] != PatternByte(stackGot + static_cast<uint64_t>(i));
          }
          stackGot += static_cast<uint64_t>(n);
        }
      }
    }
    wyx_close(fd);
  }, 600000));
  kernel.join();
  close(lfd);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The duration is recorded for the report only; no limit is placed on it.
  RecordProperty("bytes_each_way", std::to_string(kBytes));
  RecordProperty("seconds", std::to_string(secs));
  EXPECT_EQ(failure, 0);
  EXPECT_FALSE(mismatch);
  EXPECT_EQ(stackSent, kBytes);
  EXPECT_EQ(stackGot, kBytes);
  EXPECT_TRUE(kernelSent.load());
  EXPECT_EQ(kernelGot.load(), static_cast<int64_t>(kBytes));
}

// Walks through the TCP-level options on an unconnected socket: for each it tries values inside
// and outside the limits and reads back what was stored.
TEST_F(TcpKernelTest, TcpSocketOptionsFollowTheirLimits) {
  ASSERT_TRUE(RunInTask([] {
    const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    ASSERT_GT(fd, 0);
    int32_t v = 1400;
    // A value out of range is answered like an unknown option: 1400 and 0 are refused with
    // WYX_ENOPROTOOPT, 1000 is accepted.
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_TCP, 2, &v, 4), WYX_ENOPROTOOPT);
    v = 1000;
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_TCP, 2, &v, 4), 0);
    int32_t got = 0;
    int32_t len = 4;
    EXPECT_EQ(wyx_getsockopt(fd, WYX_SOL_TCP, 2, &got, &len), 0);
    EXPECT_EQ(got, 1000);
    v = 0;
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_TCP, 2, &v, 4), WYX_ENOPROTOOPT);
    // The value is out of range here too, but the length of 2 decides the result: it is WYX_EINVAL
    // instead of the code returned for a bad value.
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_TCP, 2, &v, 2), WYX_EINVAL);
    v = 1;
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_TCP, 1, &v, 4), 0);
    len = 4;
    EXPECT_EQ(wyx_getsockopt(fd, WYX_SOL_TCP, 1, &got, &len), 0);
    EXPECT_EQ(got, 1);
    const std::string k255(255, 'k');
    const std::string k256(256, 'k');
    // 255 bytes is the longest key accepted, so 256 is the first length to fail.
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_TCP, 8, k256.data(), 256), WYX_EINVAL);
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_TCP, 8, k255.data(), 255), 0);
    char four[8] = {};
    len = sizeof(four);
    // The buffer has room for 8 bytes, yet only the first 4 of the 255-byte key come back, and the
    // length says so.
    EXPECT_EQ(wyx_getsockopt(fd, WYX_SOL_TCP, 8, four, &len), 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(four, 4), "kkkk");
    // A key of length 0 removes the stored one: the next read returns length 0.
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_TCP, 8, "", 0), 0);
    len = sizeof(four);
    EXPECT_EQ(wyx_getsockopt(fd, WYX_SOL_TCP, 8, four, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(wyx_setsockopt(fd, WYX_SOL_TCP, 99, &v, 4), WYX_ENOPROTOOPT);
    EXPECT_EQ(wyx_close(fd), 0);
  }));
}

// Two connections opened within one slow tick take initial sequence
// numbers 64000 apart, starting from the value the test set.
TEST_F(TcpKernelTest, InitialSequenceNumbersStepBy64000) {
  // No thread accepts here. The kernel completes handshakes on its own up to the backlog of 8,
  // which is enough for two connects to succeed.
  const int lfd = KernelListen(5008);
  ASSERT_GE(lfd, 0);
  // Keeps slow ticks from running between the two connects, so that the step caused by a
  // connection is measured alone.
  paused_ = true;
  TCP_SetISS(0xFFFF0000u);
  uint32_t iss[2] = {0, 0};
  ASSERT_TRUE(RunInTask([&] {
    for (uint32_t& out : iss) {
      const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
      const WYX_SOCKADDR_IN_S to = SockAddr(stacktest::kKernelAddr, 5008);
      ASSERT_EQ(wyx_connect(fd, &to, sizeof(to)), 0);
      WYX_SOCKADDR_IN_S me{};
      int32_t len = sizeof(me);
      ASSERT_EQ(wyx_getsockname(fd, &me, &len), 0);
      TCP_CONN_INFO_S info{};
      // Must be read while the connection is open, as the abortive close below discards the
      // control block.
      ASSERT_EQ(TCP_GetConnInfo(ntohs(me.usPort), 5008, &info), 0);
      out = info.ulIss;
      const int32_t linger[2] = {1, 0};  // abortive close: no TIME-WAIT left behind
      wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_LINGER, linger, sizeof(linger));
      wyx_close(fd);
    }
  }));
  paused_ = false;
  close(lfd);
  EXPECT_EQ(iss[0], 0xFFFF0000u);
  // 64000 is 0xFA00, so the second connection starts at 0xFFFFFA00, just below the 32-bit wrap.
  EXPECT_EQ(iss[1], 0xFFFF0000u + 64000u);
}

}  // namespace
