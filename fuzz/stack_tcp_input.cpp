// TCP input against one connection set up in a chosen state, driven by a
// script of peer segments, application calls and timer ticks. Plain bytes
// could never guess the sequence numbers the stack picks, so a segment is
// described relative to the connection (offsets from what it expects next)
// and the harness fills in numbers, lengths and the checksum.
//
// Input: a set-up byte, then operations until the input ends.
//   set-up  bits 0-1: 0 a listener only, 1 an active open (SYN-SENT),
//                     2 a passive connection made established,
//                     3 an active connection made established;
//           bit 2 the handshake carries MSS, window scale and timestamps;
//           bit 3 out-of-band data inline; bit 4 small socket buffers;
//           bit 5 no header prediction; bit 6 keep-alive; bit 7 Nagle off.
//   op      kind = op & 7:
//     0-2   a segment: flags, seq offset (2, signed, from the next byte the
//           connection expects), ack offset (2, signed, from its oldest
//           unacknowledged byte, or its highest sent with op bit 3), window
//           (2), urgent pointer (1), options (op bits 4-6: none, MSS, window
//           scale, timestamps, NOP NOP timestamps, SACK permitted, signature,
//           raw; MSS takes 2 bytes, scale 1, timestamps a signed step of the
//           peer's clock, raw a length byte and bytes), data length (1, in
//           units of 4 bytes);
//     3     a raw segment: 2-byte length and the TCP header and data, the
//           checksum fixed unless op bit 3;
//     4     the application sends 64 * next byte bytes (urgent with op bit 3);
//     5     the application reads (the urgent byte with op bit 3);
//     6     the application shuts down reading, writing, both, or closes
//           (op bits 3-4);
//     7     timer ticks: next byte rounds of the fast and slow timers.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tunnel/stack/stack_priv.h"
#include "tunnel/stack/tcp/tcp.h"
#include "tunnel/stack/tcp/tcp_priv.h"

namespace {

constexpr uint32_t kPeer = 0x0A000001u;
constexpr uint32_t kSelf = 0x0A000002u;
constexpr uint16_t kListenPort = 80;
constexpr uint16_t kPeerPort = 40000;  // the passive connection's peer
constexpr uint16_t kActivePort = 3000;  // our end of the active connection
constexpr uint16_t kServerPort = 8080;  // its peer
constexpr uint32_t kPeerIss = 0x10000000u;

struct Reader {
  const uint8_t* p;
  size_t n;
  bool more() const { return n != 0; }
  uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
};

SOCKET_S* Listener() {
  static SOCKET_S* listener = [] {
    SockInitIf();
    Que_Init();
    IP_AllInit();
    IP_API_SetVaddr(kSelf, 0xFFFFFF00u);
    TCP_Register();
    SOCKET_S* so = nullptr;
    if (SO_Create(0, WYX_AF_INET, &so, WYX_SOCK_STREAM, 0) != 0) return static_cast<SOCKET_S*>(nullptr);
    WYX_SOCKADDR_IN_S a{};
    a.ucLen = WYX_SOCKADDR_LEN;
    a.ucFamily = WYX_AF_INET;
    a.usPort = htons(kListenPort);
    a.ulAddr = htonl(kSelf);
    SO_Bind(so, &a);
    SO_Listen(so, 5);
    return so;
  }();
  return listener;
}

uint32_t Sum(const uint8_t* p, size_t n, uint32_t s) {
  for (size_t i = 0; i + 1 < n; i += 2) s += static_cast<uint32_t>(p[i]) << 8 | p[i + 1];
  if ((n & 1) != 0) s += static_cast<uint32_t>(p[n - 1]) << 8;
  return s;
}

// Hands one TCP segment (header, options, data) from the peer to TCP input,
// as IP delivers it: IP header in front, its length the segment's.
void Deliver(std::vector<uint8_t> seg, bool fixSum) {
  if (seg.size() > 1500) return;
  if (fixSum && seg.size() >= 20) {
    seg[16] = seg[17] = 0;
    uint32_t s = Sum(seg.data(), seg.size(), 0);
    s += (kPeer >> 16) + (kPeer & 0xFFFF) + (kSelf >> 16) + (kSelf & 0xFFFF) + WYX_IPPROTO_TCP +
         static_cast<uint32_t>(seg.size());
    while ((s >> 16) != 0) s = (s & 0xFFFF) + (s >> 16);
    const uint16_t sum = static_cast<uint16_t>(~s);
    seg[16] = static_cast<uint8_t>(sum >> 8);
    seg[17] = static_cast<uint8_t>(sum);
  }
  std::vector<uint8_t> pkt(20 + seg.size());
  auto* ip = reinterpret_cast<IP_HDR_S*>(pkt.data());
  ip->ucVerHl = 0x45;
  ip->ucTtl = 64;
  ip->ucProto = WYX_IPPROTO_TCP;
  ip->ulSrc = htonl(kPeer);
  ip->ulDst = htonl(kSelf);
  ip->usLen = htons(static_cast<uint16_t>(seg.size()));
  if (!seg.empty()) std::memcpy(pkt.data() + 20, seg.data(), seg.size());
  MBUF_S* m = MBUF_CreateByCopyBuffer(0, static_cast<uint32_t>(pkt.size()), pkt.data(), MT_STACK);
  if (m == nullptr) return;
  *PktInfo(m) = PKTINFO_S{};
  TCPInput(m, 20);
}

struct Segment {
  uint16_t sport, dport;
  uint32_t seq, ack;
  uint8_t flags;
  uint16_t win;
  uint16_t urp;
  std::vector<uint8_t> opts;
  size_t dataLen;
};

void Send(const Segment& s) {
  std::vector<uint8_t> opts = s.opts;
  opts.resize(std::min<size_t>((opts.size() + 3) / 4 * 4, 40), TCPOPT_EOL);
  std::vector<uint8_t> seg(20 + opts.size() + s.dataLen);
  auto put16 = [&](size_t at, uint16_t v) {
    seg[at] = static_cast<uint8_t>(v >> 8);
    seg[at + 1] = static_cast<uint8_t>(v);
  };
  put16(0, s.sport);
  put16(2, s.dport);
  put16(4, static_cast<uint16_t>(s.seq >> 16));
  put16(6, static_cast<uint16_t>(s.seq));
  put16(8, static_cast<uint16_t>(s.ack >> 16));
  put16(10, static_cast<uint16_t>(s.ack));
  seg[12] = static_cast<uint8_t>((20 + opts.size()) / 4 << 4);
  seg[13] = s.flags;
  put16(14, s.win);
  put16(18, s.urp);
  std::copy(opts.begin(), opts.end(), seg.begin() + 20);
  for (size_t i = 0; i < s.dataLen; ++i) seg[20 + opts.size() + i] = static_cast<uint8_t>('a' + i % 26);
  Deliver(std::move(seg), true);
}

// The connection under test, found again before every use (a segment or a
// timer may have freed it).
struct Conn {
  bool active = false;
  SOCKET_S* app = nullptr;  // the socket the application holds, if any
  bool closed = false;      // the application closed it: the stack owns it
  uint16_t localPort() const { return active ? kActivePort : kListenPort; }
  uint16_t peerPort() const { return active ? kServerPort : kPeerPort; }
  TCPCB* find() const {
    INPCB_S* inp = INPCB_HashSearch(&g_stTcpHash, htonl(kPeer), htons(peerPort()), htonl(kSelf),
                                    htons(localPort()), false, 0);
    TCPCB* tp = IntoTcpcb(inp);
    return tp != nullptr && tp->sState != TCPS_LISTEN ? tp : nullptr;
  }
  // The socket for an application call: a passive connection is accepted
  // first, as the application would.
  SOCKET_S* socket() {
    if (closed) return nullptr;
    if (app == nullptr && !active) {
      TCPCB* tp = find();
      if (tp == nullptr) return nullptr;
      SOCKET_S* so = tp->pInp->pSocket;
      SO_RemoveFromQueue(so);
      WYX_SOCKADDR_IN_S peer{};
      SO_Accept(so, &peer);
      app = so;
      Configure(app);
    }
    return app;
  }
  uint8_t setup = 0;
  void Configure(SOCKET_S* so) const {
    so->ulState |= SS_NBIO;  // the harness never waits
    std::vector<uint8_t> on = {1, 0, 0, 0};
    if ((setup & 0x08) != 0) SO_SetOpt(so, WYX_SOL_SOCKET, WYX_SO_OOBINLINE, &on);
    if ((setup & 0x10) != 0) SO_Reserve(so, 1024, 1024);
    if ((setup & 0x40) != 0) SO_SetOpt(so, WYX_SOL_SOCKET, WYX_SO_KEEPALIVE, &on);
    if ((setup & 0x80) != 0) SO_SetOpt(so, WYX_SOL_TCP, 1, &on);
  }
};

std::vector<uint8_t> HandshakeOptions() {
  return {TCPOPT_MAXSEG, 4, 0x05, 0xB4, TCPOPT_NOP, TCPOPT_WINDOW, 3, 7, 4, 2, TCPOPT_TIMESTAMP, 10,
          0, 0, 0, 1, 0, 0, 0, 0};
}

void Open(Conn* c, uint8_t setup) {
  c->setup = setup;
  const bool opts = (setup & 0x04) != 0;
  switch (setup & 3) {
    case 0:
      return;
    case 2: {  // passive: SYN, our SYN-ACK, the peer's ACK
      Send({kPeerPort, kListenPort, kPeerIss, 0, TH_SYN, 8192, 0, opts ? HandshakeOptions() : std::vector<uint8_t>{}, 0});
      TCPCB* tp = c->find();
      if (tp == nullptr) return;
      std::vector<uint8_t> ts;
      if (opts) ts = {TCPOPT_NOP, TCPOPT_NOP, TCPOPT_TIMESTAMP, 10, 0, 0, 0, 2, 0, 0, 0, 0};
      Send({kPeerPort, kListenPort, kPeerIss + 1, tp->ulIss + 1, TH_ACK, 8192, 0, ts, 0});
      return;
    }
    default: {  // active: connect, and for 3 the peer's SYN-ACK
      SOCKET_S* so = nullptr;
      if (SO_Create(0, WYX_AF_INET, &so, WYX_SOCK_STREAM, 0) != 0) return;
      c->active = true;
      c->app = so;
      c->Configure(so);
      std::vector<uint8_t> on = {1, 0, 0, 0};
      SO_SetOpt(so, WYX_SOL_SOCKET, WYX_SO_REUSEADDR, &on);
      WYX_SOCKADDR_IN_S a{};
      a.ucLen = WYX_SOCKADDR_LEN;
      a.ucFamily = WYX_AF_INET;
      a.ulAddr = htonl(kSelf);
      a.usPort = htons(kActivePort);
      SO_Bind(so, &a);
      a.ulAddr = htonl(kPeer);
      a.usPort = htons(kServerPort);
      SO_Connect(so, &a);
      if ((setup & 3) != 3) return;
      TCPCB* tp = c->find();
      if (tp == nullptr) return;
      Send({kServerPort, kActivePort, kPeerIss, tp->ulIss + 1, TH_SYN | TH_ACK, 8192, 0,
            opts ? HandshakeOptions() : std::vector<uint8_t>{}, 0});
      return;
    }
  }
}

// Timestamps carry the peer's clock (its last value plus a signed step) and
// echo ours.
std::vector<uint8_t> Options(uint32_t kind, Reader& r, const TCPCB* tp) {
  auto be32 = [](uint32_t v) {
    return std::vector<uint8_t>{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  };
  std::vector<uint8_t> o;
  switch (kind) {
    case 1:
      o = {TCPOPT_MAXSEG, 4, r.u8(), r.u8()};
      break;
    case 2:
      o = {TCPOPT_NOP, TCPOPT_WINDOW, 3, r.u8()};
      break;
    case 3:
    case 4: {
      if (kind == 4) o = {TCPOPT_NOP, TCPOPT_NOP};
      o.push_back(TCPOPT_TIMESTAMP);
      o.push_back(10);
      const uint32_t val = (tp != nullptr ? tp->ulTsRecent : 1) + static_cast<uint32_t>(static_cast<int8_t>(r.u8()));
      for (uint8_t b : be32(val)) o.push_back(b);
      for (uint8_t b : be32(ulTCPNow)) o.push_back(b);
      break;
    }
    case 5:
      o = {TCPOPT_NOP, TCPOPT_NOP, 4, 2};
      break;
    case 6:
      o = {TCPOPT_SIGNATURE, 18};
      o.resize(18, 0x5A);
      break;
    case 7: {
      const size_t n = std::min<size_t>(r.u8(), 40);
      for (size_t i = 0; i < n; ++i) o.push_back(r.u8());
      break;
    }
    default:
      break;
  }
  return o;
}

void Segments(Conn* c, uint8_t op, Reader& r) {
  const TCPCB* tp = c->find();
  Segment s{};
  s.sport = c->peerPort();
  s.dport = c->localPort();
  s.flags = r.u8();
  const auto seqOff = static_cast<int16_t>(r.u16());
  const auto ackOff = static_cast<int16_t>(r.u16());
  s.win = r.u16();
  s.urp = r.u8();
  s.seq = (tp != nullptr ? tp->ulRcvNxt : kPeerIss) + static_cast<uint32_t>(seqOff);
  s.ack = (tp != nullptr ? ((op & 8) != 0 ? tp->ulSndMax : tp->ulSndUna) : 0) + static_cast<uint32_t>(ackOff);
  s.opts = Options((op >> 4) & 7, r, tp);
  s.dataLen = r.u8() * 4u;
  Send(s);
}

void Raw(uint8_t op, Reader& r) {
  const size_t len = std::min<size_t>(r.u16(), r.n);
  std::vector<uint8_t> seg(r.p, r.p + len);
  r.p += len;
  r.n -= len;
  Deliver(std::move(seg), (op & 8) == 0);
}

void App(Conn* c, uint8_t op, Reader& r) {
  SOCKET_S* so = c->socket();
  const uint8_t arg = (op & 7) == 4 || (op & 7) == 5 ? r.u8() : 0;
  if (so == nullptr) return;
  switch (op & 7) {
    case 4: {
      std::vector<uint8_t> data(64u * arg + 1, 'x');
      SO_Send(so, nullptr, data.data(), static_cast<int32_t>(data.size()), nullptr, 0,
              (op & 8) != 0 ? WYX_MSG_OOB : 0);
      return;
    }
    case 5: {
      std::vector<uint8_t> buf(64u * arg + 1);
      int32_t flags = (op & 8) != 0 ? WYX_MSG_OOB : 0;
      SO_Receive(so, nullptr, nullptr, buf.data(), static_cast<int32_t>(buf.size()), nullptr, nullptr, &flags);
      return;
    }
    default: {
      const int how = (op >> 3) & 3;
      if (how < 3) {
        SO_Shutdown(so, how);
      } else {
        SO_Close(so);
        c->closed = true;
      }
      return;
    }
  }
}

// Every connection of the input goes: the stack starts clean for the next.
void Cleanup(Conn* c, SOCKET_S* listener) {
  orv::stack::SplGuard lock;
  while (listener->pQ0 != nullptr) SO_Abort(listener->pQ0);
  while (listener->pQ != nullptr) SO_Abort(listener->pQ);
  if (c->app != nullptr && !c->closed) {
    if (c->app->pPcb != nullptr) SO_Abort(c->app);
    SO_Close(c->app);
  }
  for (;;) {
    INPCB_S* inp = g_stTcpHead.pNext;
    while (inp != &g_stTcpHead && inp->pSocket == listener) inp = inp->pNext;
    if (inp == &g_stTcpHead) break;
    TCPDrop(IntoTcpcb(inp), 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SOCKET_S* listener = Listener();
  if (listener == nullptr || size < 1 || size > 4096) return 0;
  Reader r{data, size};
  const uint8_t setup = r.u8();
  TCP_SetHeaderPrediction((setup & 0x20) == 0);
  Conn c;
  Open(&c, setup);
  while (r.more()) {
    const uint8_t op = r.u8();
    switch (op & 7) {
      case 0:
      case 1:
      case 2:
        Segments(&c, op, r);
        break;
      case 3:
        Raw(op, r);
        break;
      case 7: {
        const int n = r.u8() % 64;
        for (int i = 0; i < n; ++i) {
          TCP_FastTimer();
          TCP_SlowTimer();
        }
        break;
      }
      default:
        App(&c, op, r);
        break;
    }
  }
  Cleanup(&c, listener);
  return 0;
}
