// The stream side of the socket core with a scripted peer: listen queues
// and their limit, accept notices of asynchronous listeners, the receive
// rules of a stream (low-water mark, wait-all, out-of-band mark), the
// lingering close, and wyx_select waking on arriving data.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/vos/queue/vos_queue.h"
#include "segments.h"
#include "support/wait.h"
#include "tunnel/stack/harness.h"
#include "tunnel/stack/stack.h"
#include "tunnel/stack/tcp/tcp.h"
#include "tunnel/stack/tcp/tcp_priv.h"

namespace {

using segtest::Bytes;
using segtest::Conn;
using segtest::Inject;
using segtest::kAck;
using segtest::kFin;
using segtest::kRst;
using segtest::kSyn;
using segtest::kUrg;
using segtest::PeerSeg;
using segtest::Seg;

// The time limit turns a wake-up that never comes into a failed check instead of a hung test.
template <class Pred>
bool WaitFor(Pred pred, int ms = 20000) {
  return orv::test::Eventually(pred, std::chrono::milliseconds(ms), std::chrono::milliseconds(1));
}

// Reads a field of the stack's socket of a connection, by its ports.
template <class F>
auto WithSocket(uint16_t port, uint16_t peerPort, F f) {
  // The guard covers both the walk and the call of `f`, so `f` reads the socket while the list is
  // held still. The list is circular and ends at its head. Ports are stored in network order,
  // hence the ntohs.
  orv::stack::SplGuard lock;
  for (INPCB_S* p = g_stTcpHead.pNext; p != &g_stTcpHead; p = p->pNext) {
    if (ntohs(p->usLPort) == port && ntohs(p->usFPort) == peerPort && p->pSocket != nullptr) return f(p->pSocket);
  }
  // Without a match `f` still runs, with null, so each callback has to test its argument first.
  return f(static_cast<SOCKET_S*>(nullptr));
}

// True while a reader is waiting on the receive buffer; a connection that cannot be found counts
// as not asleep.
bool ReaderAsleep(const Conn& c) {
  return WithSocket(c.port, c.peerPort,
                    [](SOCKET_S* so) { return so != nullptr && (so->stRcv.usFlags & SB_WAIT) != 0; });
}

// Gives -1 when the lookup fails, which differs from the states 6 and 9 that the linger tests
// expect.
int32_t StateOf(const Conn& c) {
  TCP_CONN_INFO_S info{};
  return TCP_GetConnInfo(c.port, c.peerPort, &info) == 0 ? info.lState : -1;
}

// `off` is normally the number of bytes the peer has sent so far, so that the reset carries the
// sequence number the stack expects next. After 300 bytes on a default Conn that is 5000 + 1 + 300
// = 5301.
void Reset(const Conn& c, uint32_t off, uint32_t ackOff) { Inject(PeerSeg(c, off, {}, ackOff, kRst | kAck)); }

// Every test has to end its connections and close its descriptors, because TearDown expects both
// counts to be zero. That is why the tests reset a connection before closing it: an ordinary close
// would leave it waiting for a peer that exists only as injected segments. SetUp also throws away
// captured output, so packets left by an earlier test cannot upset a count.
class SocketCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stacktest::StartStack();
    segtest::StartCapture();
    (void)segtest::TakeCaptured();
  }
  void TearDown() override {
    EXPECT_EQ(TCP_Connections(), 0u);
    EXPECT_EQ(Stack_LiveSockets(), 0u);
  }
};

// Nine SYNs arrive from ports 41000 to 41008. The eighth finds seven connections waiting and is
// still admitted; the ninth finds eight and gets no answer at all, not even a reset.
TEST_F(SocketCoreTest, ListenQueueOverItsLimitIgnoresFurtherSyns) {
  ASSERT_TRUE(stacktest::RunInTask([] {
    const int32_t lfd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S me{16, WYX_AF_INET, htons(7200), 0, {}};
    ASSERT_EQ(wyx_bind(lfd, &me, 16), 0);
    ASSERT_EQ(wyx_listen(lfd, 10), 0);  // clamped to 5: at most 7 waiting, one more admitted
    for (uint16_t i = 0; i < 9; ++i) {
      Seg syn;
      syn.sport = static_cast<uint16_t>(41000 + i);
      syn.dport = 7200;
      syn.seq = 9000;
      syn.flags = kSyn;
      Inject(syn);
    }
    const std::vector<segtest::Out> answers = segtest::TakeCaptured();
    // Fatal on failure, because the answers are indexed by port below.
    ASSERT_EQ(answers.size(), 8u);
    for (const segtest::Out& a : answers) EXPECT_EQ(a.flags, kSyn | kAck);
    EXPECT_EQ(answers.back().dport, 41007);
    // Two handshakes complete, in the order 41003 then 41001.
    for (uint16_t port : {41003, 41001}) {
      Conn c;
      c.port = 7200;
      c.peerPort = port;
      c.peerIss = 9000;
      // Inject handles one SYN at a time, so the answers are in port order and port 41003 finds
      // its own at index 3.
      c.iss = answers[port - 41000].seq;
      Inject(PeerSeg(c, 0, {}, 0));
    }
    // Accept follows the order in which handshakes completed, not the order of the SYNs: 41003
    // comes out before 41001.
    for (uint16_t port : {41003, 41001}) {
      WYX_SOCKADDR_IN_S peer{};
      int32_t len = 16;
      const int32_t fd = wyx_accept(lfd, &peer, &len);
      ASSERT_GT(fd, 0);
      EXPECT_EQ(ntohs(peer.usPort), port);
      // Linger switched on with zero seconds makes the close abort the connection with a reset, so
      // nothing lingers. Those resets are discarded after the loop and do not count among the
      // listener's.
      const int32_t linger[2] = {1, 0};
      wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_LINGER, linger, sizeof(linger));
      EXPECT_EQ(wyx_close(fd), 0);
    }
    (void)segtest::TakeCaptured();
    // Closing the listener aborts the six half-open connections with resets.
    EXPECT_EQ(wyx_close(lfd), 0);
    size_t resets = 0;
    for (const segtest::Out& o : segtest::TakeCaptured()) resets += (o.flags & kRst) != 0 ? 1 : 0;
    // Eight admitted less the two accepted.
    EXPECT_EQ(resets, 6u);
  }));
}

// On an asynchronous listener the descriptor is allotted when the handshake completes, not when
// accept is called. The notice carries that number, and accept must later return the same one.
TEST_F(SocketCoreTest, AsynchronousListenerGivesTheDescriptorInItsAcceptNotice) {
  uint32_t q = 0;
  ASSERT_EQ(VOS_Que_Create("ACCQ", 8, VOS_QUE_MODE_NONBLOCK, &q), 0u);
  ASSERT_TRUE(stacktest::RunInTask([q] {
    const int32_t lfd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S me{16, WYX_AF_INET, htons(7201), 0, {}};
    ASSERT_EQ(wyx_bind(lfd, &me, 16), 0);
    ASSERT_EQ(wyx_listen(lfd, 5), 0);
    // The second value comes back unchanged in msg[1], which lets the receiver tell whose notice
    // it is.
    WYX_ASYNC_ARG_S arg{q, 0xABCD, 0};
    ASSERT_EQ(wyx_ioctl(lfd, WYX_FIOASYNC, &arg), 0);
    // With nothing to accept, the call returns at once instead of blocking; this task could not
    // inject the peer's SYN if it slept here.
    EXPECT_EQ(wyx_accept(lfd, nullptr, nullptr), WYX_EINPROGRESS);
    Conn c;
    c.port = 7201;
    c.peerPort = 41100;
    Seg syn;
    syn.sport = c.peerPort;
    syn.dport = c.port;
    syn.seq = c.peerIss;
    syn.flags = kSyn;
    Inject(syn);
    const std::vector<segtest::Out> synack = segtest::TakeCaptured();
    ASSERT_EQ(synack.size(), 1u);
    c.iss = synack[0].seq;
    Inject(PeerSeg(c, 0, {}, 0));
    uintptr_t msg[4] = {};
    // The notice was queued while Inject ran, so a read without waiting must find it.
    ASSERT_EQ(VOS_Que_Read(q, msg, VOS_QUE_NOWAIT_FLAG, 0), 0u);
    EXPECT_EQ(msg[0], WYX_NOTICE_MAGIC);
    EXPECT_EQ(msg[1], 0xABCDu);
    EXPECT_EQ(msg[3] >> 16, WYX_NOTICE_ACCEPT);
    // The last word holds two values: the event in the bits from 16 up and the descriptor in the
    // low 16. Descriptor 4 would read as WYX_NOTICE_ACCEPT << 16 | 4.
    const int32_t noticed = static_cast<int32_t>(msg[3] & 0xFFFF);
    EXPECT_GT(noticed, lfd);
    EXPECT_EQ(wyx_accept(lfd, nullptr, nullptr), noticed);
    // The connection carries data under the descriptor it was given.
    Inject(PeerSeg(c, 0, Bytes(300), 0));
    char buf[400];
    EXPECT_EQ(wyx_recv(noticed, buf, sizeof(buf), 0), 300);
    // Offset 300 follows the 300 bytes just received.
    Reset(c, 300, 0);
    EXPECT_EQ(wyx_close(noticed), 0);
    EXPECT_EQ(wyx_close(lfd), 0);
  }));
  VOS_Que_Delete(q);
}

// A descriptor reserved by the accept notice must be released if the peer resets before anyone
// accepts. The notice has already been read by then, so its number no longer names a connection.
TEST_F(SocketCoreTest, ConnectionResetBeforeAcceptGivesItsDescriptorBack) {
  uint32_t q = 0;
  ASSERT_EQ(VOS_Que_Create("ACCR", 8, VOS_QUE_MODE_NONBLOCK, &q), 0u);
  ASSERT_TRUE(stacktest::RunInTask([q] {
    const int32_t lfd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S me{16, WYX_AF_INET, htons(7210), 0, {}};
    ASSERT_EQ(wyx_bind(lfd, &me, 16), 0);
    ASSERT_EQ(wyx_listen(lfd, 5), 0);
    WYX_ASYNC_ARG_S arg{q, 1, 0};
    ASSERT_EQ(wyx_ioctl(lfd, WYX_FIOASYNC, &arg), 0);
    Conn c;
    c.port = 7210;
    c.peerPort = 42000;
    Seg syn;
    syn.sport = c.peerPort;
    syn.dport = c.port;
    syn.seq = c.peerIss;
    syn.flags = kSyn;
    Inject(syn);
    const std::vector<segtest::Out> synack = segtest::TakeCaptured();
    ASSERT_EQ(synack.size(), 1u);
    c.iss = synack[0].seq;
    Inject(PeerSeg(c, 0, {}, 0));
    uintptr_t msg[4] = {};
    ASSERT_EQ(VOS_Que_Read(q, msg, VOS_QUE_NOWAIT_FLAG, 0), 0u);
    const int32_t noticed = static_cast<int32_t>(msg[3] & 0xFFFF);
    EXPECT_EQ(noticed, lfd + 1);
    Reset(c, 0, 0);
    // The one left is the listener.
    EXPECT_EQ(TCP_Connections(), 1u);
    EXPECT_EQ(wyx_accept(lfd, nullptr, nullptr), WYX_EINPROGRESS);
    // Getting the same number for an unrelated socket shows that the reserved entry was freed.
    const int32_t next = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
    EXPECT_EQ(next, noticed);
    EXPECT_EQ(wyx_close(next), 0);
    EXPECT_EQ(wyx_close(lfd), 0);
  }));
  VOS_Que_Delete(q);
}

// The queue holds a single message and is filled beforehand, so the accept notice cannot be
// written. The application would never learn of the connection, so the stack has to reset it
// rather than keep it.
TEST_F(SocketCoreTest, FullAcceptNoticeQueueResetsTheNewConnection) {
  uint32_t q = 0;
  ASSERT_EQ(VOS_Que_Create("ACCF", 1, VOS_QUE_MODE_NONBLOCK, &q), 0u);
  const uintptr_t filler[4] = {1, 2, 3, 4};
  ASSERT_EQ(VOS_Que_Write(q, filler, VOS_QUE_NOWAIT_FLAG, 0), 0u);
  ASSERT_TRUE(stacktest::RunInTask([q] {
    const int32_t lfd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S me{16, WYX_AF_INET, htons(7202), 0, {}};
    ASSERT_EQ(wyx_bind(lfd, &me, 16), 0);
    ASSERT_EQ(wyx_listen(lfd, 5), 0);
    WYX_ASYNC_ARG_S arg{q, 1, 0};
    ASSERT_EQ(wyx_ioctl(lfd, WYX_FIOASYNC, &arg), 0);
    Conn c;
    c.port = 7202;
    c.peerPort = 41200;
    Seg syn;
    syn.sport = c.peerPort;
    syn.dport = c.port;
    syn.seq = c.peerIss;
    syn.flags = kSyn;
    Inject(syn);
    const std::vector<segtest::Out> synack = segtest::TakeCaptured();
    ASSERT_EQ(synack.size(), 1u);
    c.iss = synack[0].seq;
    Inject(PeerSeg(c, 0, {}, 0));
    const std::vector<segtest::Out> answer = segtest::TakeCaptured();
    // The SYN's answer was already taken, so this one packet is the reaction to the final ACK.
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_NE(answer[0].flags & kRst, 0);
    EXPECT_EQ(TCP_Connections(), 1u);  // the listener alone
    EXPECT_EQ(wyx_accept(lfd, nullptr, nullptr), WYX_EINPROGRESS);
    // No descriptor was left behind: the next one is the listener's neighbour.
    const int32_t next = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
    EXPECT_EQ(next, lfd + 1);
    EXPECT_EQ(wyx_close(next), 0);
    EXPECT_EQ(wyx_close(lfd), 0);
  }));
  VOS_Que_Delete(q);
}

// A receive waits until the smaller of the request and the low-water mark is there. With 1000
// bytes queued and a mark of 1500, a request for 4000 has to wait while one for 400 is served.
TEST_F(SocketCoreTest, StreamBelowTheLowWaterMarkIsNotReadable) {
  ASSERT_TRUE(stacktest::RunInTask([] {
    Conn c;
    ASSERT_TRUE(segtest::Establish(7203, 41300, &c));
    const uint32_t lowat = 1500, on = 1;
    ASSERT_EQ(wyx_setsockopt(c.fd, WYX_SOL_SOCKET, WYX_SO_RCVLOWAT, &lowat, 4), 0);
    // Non-blocking, because this task also plays the peer and could not inject more data while
    // asleep in a receive.
    ASSERT_EQ(wyx_ioctl(c.fd, WYX_FIONBIO, const_cast<uint32_t*>(&on)), 0);
    const std::vector<uint8_t> data = Bytes(2000);
    Inject(PeerSeg(c, 0, {data.begin(), data.begin() + 1000}, 0));
    std::vector<uint8_t> buf(4000);
    EXPECT_EQ(wyx_recv(c.fd, buf.data(), 4000, 0), WYX_EWOULDBLOCK);
    uint32_t rset[WYX_FD_SETWORDS] = {};
    WYX_FD_SET(static_cast<uint32_t>(c.fd), rset);
    // Zero time makes select a plain poll, which must agree with the receive above that the stream
    // is not ready.
    const WYX_TIMEVAL_S poll{0, 0};
    EXPECT_EQ(wyx_select(c.fd + 1, rset, nullptr, nullptr, &poll), 0);
    // A request no larger than what is there is served at once.
    EXPECT_EQ(wyx_recv(c.fd, buf.data(), 400, 0), 400);
    Inject(PeerSeg(c, 1000, {data.begin() + 1000, data.end()}, 0));
    // 600 bytes were left and 1000 arrived; 1600 passes the mark of 1500, so all of it is returned
    // though 4000 were asked for.
    EXPECT_EQ(wyx_recv(c.fd, buf.data() + 400, 4000, 0), 1600);
    buf.resize(2000);
    EXPECT_EQ(buf, data);
    Reset(c, 2000, 0);
    EXPECT_EQ(wyx_close(c.fd), 0);
    EXPECT_EQ(wyx_close(c.lfd), 0);
  }));
}

// The reader sleeps in a task on its own thread while the main thread sends three pieces of 1000
// bytes. Without the wait-all flag the first piece could already end the call. The value -1000 in
// `got` means that the receive has not returned yet.
TEST_F(SocketCoreTest, WaitAllReceiveCollectsTheWholeRequest) {
  Conn c;
  std::atomic<bool> ready{false};
  std::atomic<int32_t> got{-1000};
  std::vector<uint8_t> buf(3000);
  std::thread app([&] {
    EXPECT_TRUE(stacktest::RunInTask([&] {
      ASSERT_TRUE(segtest::Establish(7204, 41400, &c));
      // Set only after Establish has filled `c`, since the main thread reads `c` as soon as it
      // sees this flag.
      ready = true;
      got = wyx_recv(c.fd, buf.data(), 3000, WYX_MSG_WAITALL);
      Reset(c, 3000, 0);
      EXPECT_EQ(wyx_close(c.fd), 0);
      EXPECT_EQ(wyx_close(c.lfd), 0);
    }));
  });
  ASSERT_TRUE(WaitFor([&] { return ready.load(); }));
  const std::vector<uint8_t> data = Bytes(3000);
  for (uint32_t off = 0; off < 3000; off += 1000) {
    // Each piece arrives while the reader sleeps.
    EXPECT_TRUE(WaitFor([&] { return ReaderAsleep(c); }));
    Inject(PeerSeg(c, off, {data.begin() + off, data.begin() + off + 1000}, 0));
  }
  EXPECT_TRUE(WaitFor([&] { return got.load() != -1000; }));
  if (got.load() == -1000) Reset(c, 0, 0);  // free the reader
  app.join();
  EXPECT_EQ(got.load(), 3000);
  EXPECT_EQ(buf, data);
}

// The 1000 bytes come out in three parts: 499 before the mark, the urgent byte through the
// out-of-band call, and the remaining 500. A normal receive never delivers the urgent byte itself.
TEST_F(SocketCoreTest, ReceiveStopsAtTheOutOfBandMark) {
  ASSERT_TRUE(stacktest::RunInTask([] {
    Conn c;
    ASSERT_TRUE(segtest::Establish(7205, 41500, &c));
    const std::vector<uint8_t> data = Bytes(1000);
    Seg s = PeerSeg(c, 0, data, 0, kAck | kUrg);
    s.urp = 500;  // the urgent byte is the 500th
    Inject(s);
    std::vector<uint8_t> buf(4000);
    // Stops short even though 1000 bytes are queued and the buffer has room for them.
    ASSERT_EQ(wyx_recv(c.fd, buf.data(), 4000, 0), 499);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 499, buf.begin()));
    uint32_t atMark = 0;
    EXPECT_EQ(wyx_ioctl(c.fd, WYX_SIOCATMARK, &atMark), 0);
    EXPECT_EQ(atMark, 1u);
    uint8_t urgent = 0;
    // Peeking leaves the byte in place, so the next call still gets it; that one consumes it and a
    // third finds nothing.
    EXPECT_EQ(wyx_recv(c.fd, &urgent, 1, WYX_MSG_OOB | WYX_MSG_PEEK), 1);
    EXPECT_EQ(wyx_recv(c.fd, &urgent, 1, WYX_MSG_OOB), 1);
    EXPECT_EQ(urgent, data[499]);
    EXPECT_EQ(wyx_recv(c.fd, &urgent, 1, WYX_MSG_OOB), WYX_EWOULDBLOCK);
    // The read position stands at the mark now, and this receive goes past it to the end of the
    // data.
    ASSERT_EQ(wyx_recv(c.fd, buf.data(), 4000, 0), 500);
    EXPECT_TRUE(std::equal(data.begin() + 500, data.end(), buf.begin()));
    Reset(c, 1000, 0);
    EXPECT_EQ(wyx_close(c.fd), 0);
    EXPECT_EQ(wyx_close(c.lfd), 0);
  }));
}

// Closes with a linger time while the main thread plays the peer.
class LingerTest : public SocketCoreTest {
 protected:
  // The application side sends four bytes and closes in a task, while the calling thread waits for
  // the FIN and acknowledges it only if `ackFin` is set. The connection's state after the close is
  // left in finalState_ for the test to check.
  void CloseLingering(uint16_t port, uint16_t peerPort, int32_t seconds, bool ackFin) {
    Conn c;
    std::atomic<bool> ready{false}, closed{false};
    std::atomic<int32_t> result{-1000};
    std::thread app([&] {
      EXPECT_TRUE(stacktest::RunInTask([&] {
        ASSERT_TRUE(segtest::Establish(port, peerPort, &c));
        EXPECT_EQ(wyx_close(c.lfd), 0);
        ASSERT_EQ(wyx_send(c.fd, "data", 4, 0), 4);
        const int32_t linger[2] = {1, seconds};
        ASSERT_EQ(wyx_setsockopt(c.fd, WYX_SOL_SOCKET, WYX_SO_LINGER, linger, sizeof(linger)), 0);
        ready = true;
        result = wyx_close(c.fd);
        closed = true;
      }));
    });
    ASSERT_TRUE(WaitFor([&] { return ready.load(); }));
    // The data and then the FIN leave before the close sleeps.
    bool finSeen = false;
    // TakeCaptured empties the list on every poll, so the packets are gathered here until one
    // carries the FIN.
    std::vector<segtest::Out> seen;
    WaitFor([&] {
      for (segtest::Out& o : segtest::TakeCaptured()) seen.push_back(std::move(o));
      for (const segtest::Out& o : seen) finSeen = finSeen || (o.flags & kFin) != 0;
      return finSeen;
    });
    EXPECT_TRUE(finSeen);
    if (ackFin) Inject(PeerSeg(c, 0, {}, 5));  // four bytes and the FIN
    EXPECT_TRUE(WaitFor([&] { return closed.load(); }));
    // Has to be read before the resets below, which remove the connection and would turn the
    // answer into -1.
    finalState_ = StateOf(c);
    // A close that is still asleep would make the join wait for the whole linger time.
    if (!closed.load()) Reset(c, 0, 0);
    app.join();
    EXPECT_EQ(result.load(), 0);
    // The close has returned, but the connection outlives its descriptor and would be counted in
    // TearDown.
    Reset(c, 0, ackFin ? 5 : 0);  // ends what is left of the connection
  }
  int32_t finalState_ = -1;
};

TEST_F(LingerTest, LingeringCloseReturnsOnceThePeerAcknowledgesTheFin) {
  // A linger time far beyond the test's bound: only the wake-up ends it.
  CloseLingering(7206, 41600, 600, true);
  EXPECT_EQ(finalState_, 9);  // FIN-WAIT-2
}

TEST_F(LingerTest, LingeringCloseGivesUpAfterTheLingerTime) {
  // With no acknowledgement, the close returns 0 after about one second and the connection stays
  // in the stack.
  CloseLingering(7207, 41700, 1, false);
  EXPECT_EQ(finalState_, 6);  // FIN-WAIT-1: the FIN is still unacknowledged
}

// The null time limit means that only arriving data can end this select.
TEST_F(SocketCoreTest, SelectWithoutTimeLimitWakesWhenDataArrives) {
  Conn c;
  std::atomic<bool> ready{false};
  std::atomic<int32_t> result{-1000};
  std::atomic<bool> marked{false};
  std::thread app([&] {
    EXPECT_TRUE(stacktest::RunInTask([&] {
      ASSERT_TRUE(segtest::Establish(7208, 41800, &c));
      ready = true;
      uint32_t rset[WYX_FD_SETWORDS] = {};
      WYX_FD_SET(static_cast<uint32_t>(c.fd), rset);
      result = wyx_select(c.fd + 1, rset, nullptr, nullptr, nullptr);
      marked = WYX_FD_ISSET(static_cast<uint32_t>(c.fd), rset);
      Reset(c, 10, 0);
      EXPECT_EQ(wyx_close(c.fd), 0);
      EXPECT_EQ(wyx_close(c.lfd), 0);
    }));
  });
  ASSERT_TRUE(WaitFor([&] { return ready.load(); }));
  // Data sent before the selector is recorded would be found by select's first look, and the
  // wake-up would go untested.
  EXPECT_TRUE(WaitFor([&] {
    return WithSocket(c.port, c.peerPort, [](SOCKET_S* so) { return so != nullptr && so->stRcv.ulSelTask != 0; });
  }));
  Inject(PeerSeg(c, 0, Bytes(10), 0));
  EXPECT_TRUE(WaitFor([&] { return result.load() != -1000; }));
  // Without this a selector that missed its wake-up would sleep on and block the join.
  if (result.load() == -1000) Reset(c, 10, 0);
  app.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_TRUE(marked.load());
}

// Two tasks select on one socket (the second through a descriptor entry
// of its own table that refers to the same socket): only one can be
// recorded on the receive side, and the other must still wake.
TEST_F(SocketCoreTest, CollidingSelectorsBothWakeWhenDataArrives) {
  Conn c;
  std::atomic<SOCKET_S*> shared{nullptr};
  std::atomic<bool> done{false};
  std::atomic<int32_t> results[2] = {-1000, -1000};
  // Runs in both tasks, each with its own slot in `results`. The limit of 30 seconds is longer
  // than the 20 seconds the main thread waits; a select that misses its wake-up ends with 0 and
  // fails the final check instead of hanging.
  const auto selectOn = [&](int32_t fd, int which) {
    uint32_t rset[WYX_FD_SETWORDS] = {};
    WYX_FD_SET(static_cast<uint32_t>(fd), rset);
    const WYX_TIMEVAL_S limit{30, 0};
    const int32_t n = wyx_select(fd + 1, rset, nullptr, nullptr, &limit);
    results[which] = n == 1 && WYX_FD_ISSET(static_cast<uint32_t>(fd), rset) ? 1 : n;
  };
  std::thread first([&] {
    EXPECT_TRUE(stacktest::RunInTask([&] {
      ASSERT_TRUE(segtest::Establish(7209, 41900, &c));
      {
        orv::stack::SplGuard lock;
        // Descriptors count from 1, so entry c.fd - 1 belongs to c.fd. The table is looked up by
        // task, which is why this task has to publish the socket for the other one.
        shared = Sock_FindTable(VOS_GetCurrentTaskID())->pEntries[c.fd - 1].pSocket;
      }
      // Afterwards the task stays until `done` is set: closing its descriptor earlier would take
      // the socket away while the other task still selects on it.
      selectOn(c.fd, 0);
      while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Reset(c, 10, 0);
      EXPECT_EQ(wyx_close(c.fd), 0);
      EXPECT_EQ(wyx_close(c.lfd), 0);
    }));
  });
  std::thread second([&] {
    EXPECT_TRUE(stacktest::RunInTask([&] {
      if (!WaitFor([&] { return shared.load() != nullptr; })) return;
      const int32_t fd = wyx_socket(WYX_AF_INET, WYX_SOCK_DGRAM, 0);
      ASSERT_GT(fd, 0);
      SOCKET_S* own = nullptr;
      {
        orv::stack::SplGuard lock;
        // The datagram socket only serves to obtain a valid table entry; its pointer is kept in
        // `own` while the entry refers to the shared stream socket.
        SOCK_FILE_S& e = Sock_FindTable(VOS_GetCurrentTaskID())->pEntries[fd - 1];
        own = e.pSocket;
        e.pSocket = shared.load();
      }
      selectOn(fd, 1);
      {
        orv::stack::SplGuard lock;
        // Restored before the close, which would otherwise act on the first task's stream socket
        // and leave the datagram socket behind.
        Sock_FindTable(VOS_GetCurrentTaskID())->pEntries[fd - 1].pSocket = own;
      }
      EXPECT_EQ(wyx_close(fd), 0);
    }));
  });
  // A set collision mark shows that the second selector found the first already recorded, so the
  // data arrives while both sleep.
  EXPECT_TRUE(WaitFor([&] {
    return WithSocket(7209, 41900, [](SOCKET_S* so) { return so != nullptr && so->stRcv.ucSelColl != 0; });
  }));
  Inject(PeerSeg(c, 0, Bytes(10), 0));
  EXPECT_TRUE(WaitFor([&] { return results[0].load() != -1000 && results[1].load() != -1000; }));
  // Set even if the wait above failed, as the first task loops until it sees this.
  done = true;
  first.join();
  second.join();
  EXPECT_EQ(results[0].load(), 1);
  EXPECT_EQ(results[1].load(), 1);
}

}  // namespace
