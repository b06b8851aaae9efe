// When the receiver acknowledges in-order data: held for the delayed-ACK
// timer while it arrives, sent at once by the read that lets the window
// open by two segments. A sender limited to 15360 bytes in flight stalls for
// a whole timer period whenever that read-time update is missing.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "segments.h"
#include "tunnel/stack/harness.h"
#include "tunnel/stack/stack.h"
#include "tunnel/stack/tcp/tcp.h"

namespace {

using segtest::Bytes;
using segtest::Inject;
using segtest::kAck;
using segtest::kSyn;
using segtest::Out;
using segtest::PeerSeg;
using segtest::Seg;
using segtest::TakeCaptured;

constexpr uint32_t kSeg = 1260;

// A connection accepted on `port`; a non-zero `rcvbuf` is set on the
// listener first, so the accepted socket inherits it.
bool Accept(uint16_t port, int32_t rcvbuf, segtest::Conn* c) {
  c->port = port;
  c->peerPort = static_cast<uint16_t>(port + 1000);
  c->lfd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
  const WYX_SOCKADDR_IN_S me{16, WYX_AF_INET, htons(port), 0, {}};
  if (c->lfd <= 0 || wyx_bind(c->lfd, &me, 16) != 0) return false;
  if (rcvbuf != 0 && wyx_setsockopt(c->lfd, WYX_SOL_SOCKET, WYX_SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0) return false;
  if (wyx_listen(c->lfd, 5) != 0) return false;
  (void)TakeCaptured();
  Seg syn;
  syn.sport = c->peerPort;
  syn.dport = port;
  syn.seq = c->peerIss;
  syn.flags = kSyn;
  Inject(syn);
  const std::vector<Out> out = TakeCaptured();
  if (out.size() != 1 || out[0].flags != (kSyn | kAck)) return false;
  c->iss = out[0].seq;
  Inject(PeerSeg(*c, 0, {}, 0));
  c->fd = wyx_accept(c->lfd, nullptr, nullptr);
  const uint32_t on = 1;
  return c->fd > 0 && wyx_ioctl(c->fd, WYX_FIONBIO, const_cast<uint32_t*>(&on)) == 0;
}

// Sends `count` full segments from the peer starting at offset 0.
void Deliver(const segtest::Conn& c, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) Inject(PeerSeg(c, i * kSeg, Bytes(kSeg, i * kSeg), 0));
}

// Reads exactly `n` bytes (they are all buffered) and checks they are the
// peer's bytes from `from`.
void ReadExactly(const segtest::Conn& c, uint32_t from, uint32_t n) {
  std::vector<uint8_t> in(n);
  uint32_t got = 0;
  for (int32_t k; got < n && (k = wyx_recv(c.fd, in.data() + got, static_cast<int32_t>(n - got), 0)) > 0;)
    got += static_cast<uint32_t>(k);
  ASSERT_EQ(got, n);
  EXPECT_EQ(in, Bytes(n, from));
}

void Close(const segtest::Conn& c) {
  const int32_t linger[2] = {1, 0};
  wyx_setsockopt(c.fd, WYX_SOL_SOCKET, WYX_SO_LINGER, linger, sizeof(linger));
  EXPECT_EQ(wyx_close(c.fd), 0);
  EXPECT_EQ(wyx_close(c.lfd), 0);
  (void)TakeCaptured();
}

class ReceiveAckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stacktest::StartStack();
    segtest::StartCapture();
    (void)TakeCaptured();
  }
  void TearDown() override {
    EXPECT_EQ(TCP_Connections(), 0u);
    EXPECT_EQ(Stack_LiveSockets(), 0u);
  }
};

TEST_F(ReceiveAckTest, ReadOfTwoOrMoreSegmentsAcknowledgesAtOnceAndOneWaitsForTheTimer) {
  struct Case {
    uint32_t segments;
    bool ackOnRead;
  };
  const Case cases[] = {{1, false}, {2, true}, {5, true}, {12, true}};
  uint16_t port = 7300;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.segments);
    ASSERT_TRUE(stacktest::RunInTask([&] {
      segtest::Conn c;
      ASSERT_TRUE(Accept(port++, 0, &c));
      Deliver(c, k.segments);
      EXPECT_TRUE(TakeCaptured().empty()) << "in-order data is acknowledged by the timer or a read, not on arrival";
      ReadExactly(c, 0, k.segments * kSeg);
      std::vector<Out> sent = TakeCaptured();
      if (!k.ackOnRead) {
        EXPECT_TRUE(sent.empty());
        TCP_FastTimer();
        sent = TakeCaptured();
      }
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].flags, kAck);
      EXPECT_TRUE(sent[0].data.empty());
      EXPECT_EQ(sent[0].ack, c.peerIss + 1 + k.segments * kSeg);
      EXPECT_EQ(sent[0].win, 15360);
      // Nothing is owed any more: the timer adds no second ACK.
      TCP_FastTimer();
      EXPECT_TRUE(TakeCaptured().empty());
      Close(c);
    }));
  }
}

TEST_F(ReceiveAckTest, FullSmallBufferAdvertisesItsWindowAgainOnceTwoSegmentsAreRead) {
  ASSERT_TRUE(stacktest::RunInTask([&] {
    segtest::Conn c;
    ASSERT_TRUE(Accept(7400, static_cast<int32_t>(8 * kSeg), &c));
    Deliver(c, 8);
    TCP_FastTimer();
    std::vector<Out> sent = TakeCaptured();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ack, c.peerIss + 1 + 8 * kSeg);
    EXPECT_EQ(sent[0].win, 0) << "the full buffer closes the window";
    // One segment's room is not worth an update; the second one is.
    ReadExactly(c, 0, kSeg);
    EXPECT_TRUE(TakeCaptured().empty());
    ReadExactly(c, kSeg, kSeg);
    sent = TakeCaptured();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ack, c.peerIss + 1 + 8 * kSeg);
    EXPECT_EQ(sent[0].win, 2 * kSeg);
    Close(c);
  }));
}

}  // namespace
