// Header prediction against the general input path: the same script of
// peer segments and socket calls runs once with prediction and once
// without; every control-block value, buffer count and segment sent must
// come out the same, and the first run must really have used prediction.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tunnel/stack/harness.h"
#include "segments.h"
#include "tunnel/stack/stack.h"
#include "tunnel/stack/tcp/tcp.h"
#include "tunnel/stack/tcp/tcp_priv.h"

namespace {

using segtest::Bytes;
using segtest::Inject;
using segtest::kAck;
using segtest::kSyn;
using segtest::Seg;

constexpr uint16_t kPort = 7100;
constexpr uint32_t kIss = 100000;
constexpr uint32_t kPeerIss = 5000;

SOCKET_S* SocketOf(int32_t fd) {
  SOCK_TCB_S* t = Sock_FindTable(VOS_GetCurrentTaskID());
  return t != nullptr && fd > 0 && fd <= t->sSize ? t->pEntries[fd - 1].pSocket : nullptr;
}

// Everything the two paths might leave differently, as text for a readable diff.
std::string Snapshot(int32_t fd, const char* step) {
  orv::stack::SplGuard lock;
  std::ostringstream o;
  o << step << ":";
  SOCKET_S* so = SocketOf(fd);
  TCPCB* tp = so != nullptr ? SoToTcpcb(so) : nullptr;
  if (tp == nullptr) return o.str() + " gone";
  o << " state=" << tp->sState << " una=" << tp->ulSndUna - kIss << " nxt=" << tp->ulSndNxt - kIss
    << " max=" << tp->ulSndMax - kIss << " wnd=" << tp->ulSndWnd << " wl1=" << tp->ulSndWl1 - kPeerIss
    << " wl2=" << tp->ulSndWl2 - kIss << " cwnd=" << tp->ulSndCwnd << " ssth=" << tp->ulSndSsthresh
    << " maxwnd=" << tp->ulMaxSndWnd << " rcvnxt=" << tp->ulRcvNxt - kPeerIss << " rcvadv=" << tp->ulRcvAdv - kPeerIss
    << " rcvwnd=" << tp->ulRcvWnd << " rcvup=" << tp->ulRcvUp - kPeerIss << " dup=" << tp->sDupAcks
    << " flags=" << tp->usFlags << " delack=" << tp->bOnDelList << " rtt=" << tp->sRtt << " rtseq=" << tp->ulRtSeq
    << " srtt=" << tp->usSrtt << " var=" << tp->usRttVar << " rxtcur=" << tp->sRxtCur << " shift=" << tp->sRxtShift
    << " t=" << tp->asTimer[0] << "," << tp->asTimer[1] << "," << tp->asTimer[2] << "," << tp->asTimer[3]
    << " idle=" << tp->lIdle << " reass=" << (tp->pReass != nullptr) << " snd.cc=" << so->stSnd.ulCc
    << " rcv.cc=" << so->stRcv.ulCc;
  return o.str();
}

std::string Sent(const char* step) {
  std::ostringstream o;
  for (const segtest::Out& p : segtest::TakeCaptured()) {
    o << step << " sent seq=" << p.seq - kIss << " ack=" << p.ack - kPeerIss << " flags=" << int(p.flags)
      << " win=" << p.win << " len=" << p.data.size() << " bytes=";
    for (uint8_t b : p.tcp) o << int(b) << '.';
    o << '\n';
  }
  return o.str();
}

// Peer windows stay below the largest congestion window (15360): acks are
// predicted only while the congestion window covers the send window.
Seg Data(uint32_t off, size_t n, uint32_t ackOff, uint16_t win = 15000) {
  Seg s;
  s.dport = kPort;
  s.seq = kPeerIss + 1 + off;
  s.ack = kIss + 1 + ackOff;
  s.win = win;
  s.data = Bytes(n, off);
  return s;
}

// One run of the script; returns the trace of snapshots and segments sent.
std::vector<std::string> RunScript(bool predict) {
  std::vector<std::string> trace;
  TCP_SetHeaderPrediction(predict ? 1 : 0);
  TCP_SetISS(kIss);
  (void)segtest::TakeCaptured();
  EXPECT_TRUE(stacktest::RunInTask([&] {
    const int32_t lfd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
    const WYX_SOCKADDR_IN_S me{16, WYX_AF_INET, htons(kPort), 0, {}};
    ASSERT_EQ(wyx_bind(lfd, &me, 16), 0);
    ASSERT_EQ(wyx_listen(lfd, 5), 0);
    Seg syn;
    syn.dport = kPort;
    syn.seq = kPeerIss;
    syn.flags = kSyn;
    syn.opts = {2, 4, 0x05, 0xB4};
    syn.win = 15000;
    Inject(syn);
    Seg ack = Data(0, 0, 0);
    Inject(ack);
    const int32_t fd = wyx_accept(lfd, nullptr, nullptr);
    ASSERT_GT(fd, 0);
    trace.push_back(Sent("handshake"));
    const auto step = [&](const char* name) {
      trace.push_back(Snapshot(fd, name));
      trace.push_back(Sent(name));
    };
    step("established");
    Inject(Data(0, 1000, 0));
    step("in-order data 1");
    Inject(Data(1000, 1000, 0));
    step("in-order data 2");
    const std::vector<uint8_t> out = Bytes(3000, 77);
    ASSERT_EQ(wyx_send(fd, out.data(), 3000, 0), 3000);
    step("send 3000");
    Inject(Data(2000, 0, 1260));
    step("ack of one segment");
    Inject(Data(2000, 0, 3000));
    step("ack of everything");
    Inject(Data(3000, 500, 3000));
    step("out of order");
    Inject(Data(2000, 1000, 3000));
    step("gap filled");
    Inject(Data(3500, 800, 3000, 14000));
    step("window change");
    ASSERT_EQ(wyx_send(fd, out.data(), 2000, 0), 2000);
    step("send 2000");
    for (int i = 0; i < 3; ++i) Inject(Data(4300, 0, 3000, 14000));
    step("three duplicate acks");
    Inject(Data(4300, 0, 5000, 14000));
    step("recovery ack");
    Inject(Data(4300, 700, 5000, 14000));
    step("data after recovery");
    // A smaller window lets the congestion window (below its maximum since
    // the recovery) cover it again: the next ACKs are predicted and grow it.
    Inject(Data(5000, 0, 5000, 10000));
    step("window shrinks");
    ASSERT_EQ(wyx_send(fd, out.data(), 3000, 0), 3000);
    step("send 3000 more");
    Inject(Data(5000, 0, 6260, 10000));
    step("ack below the maximum window");
    Inject(Data(5000, 0, 8000, 10000));
    step("ack of the rest");
    TCP_FastTimer();
    step("delayed ack timer");
    std::vector<uint8_t> in(8000);
    int32_t got = 0;
    const uint32_t on = 1;
    wyx_ioctl(fd, WYX_FIONBIO, const_cast<uint32_t*>(&on));
    for (int32_t n; (n = wyx_recv(fd, in.data() + got, 8000 - got, 0)) > 0;) got += n;
    EXPECT_EQ(got, 5000);
    in.resize(5000);
    EXPECT_EQ(in, Bytes(5000, 0));
    step("read everything");
    const int32_t linger[2] = {1, 0};
    wyx_setsockopt(fd, WYX_SOL_SOCKET, WYX_SO_LINGER, linger, sizeof(linger));
    EXPECT_EQ(wyx_close(fd), 0);
    EXPECT_EQ(wyx_close(lfd), 0);
    trace.push_back(Sent("abortive close"));
  }));
  TCP_SetHeaderPrediction(1);
  return trace;
}

class HeaderPredictionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stacktest::StartStack();
    segtest::StartCapture();
  }
  void TearDown() override {
    EXPECT_EQ(TCP_Connections(), 0u);
    EXPECT_EQ(Stack_LiveSockets(), 0u);
  }
};

TEST_F(HeaderPredictionTest, PredictedSegmentsLeaveTheSameStateAndOutputAsTheGeneralPath) {
  uint64_t acks0 = 0, data0 = 0, acks1 = 0, data1 = 0, acks2 = 0, data2 = 0;
  TCP_GetPredictionCounts(&acks0, &data0);
  const std::vector<std::string> general = RunScript(false);
  TCP_GetPredictionCounts(&acks1, &data1);
  const std::vector<std::string> predicted = RunScript(true);
  TCP_GetPredictionCounts(&acks2, &data2);
  EXPECT_EQ(acks1 - acks0, 0u);
  EXPECT_EQ(data1 - data0, 0u);
  // Both pure ACKs for sent data, and the in-order data before and after
  // the out-of-order episode.
  EXPECT_GE(acks2 - acks1, 2u);
  EXPECT_GE(data2 - data1, 3u);
  ASSERT_EQ(general.size(), predicted.size());
  for (size_t i = 0; i < general.size(); ++i) EXPECT_EQ(predicted[i], general[i]);
}

}  // namespace
