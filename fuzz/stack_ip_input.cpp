// IP input from the inbound queue: any bytes handed in by the tunnel manager
// are validated, reassembled and delivered (ICMP, UDP, TCP) without harm.
// Random bytes rarely carry a right header checksum, let alone a whole
// datagram split into fragments, so each packet says what the harness is to
// fix on it.
//
// Input: a run of records [control][fragment byte][2-byte length][packet].
//   control bit 0: set the IP total length and header checksum;
//           bit 1: set the ICMP, UDP or TCP checksum over the payload;
//           bit 2: the datagram goes from the peer to our address;
//           bit 3: send the (fixed) datagram as fragments: fragment byte
//                  bits 0-3 give the payload per fragment ((n + 1) * 8
//                  bytes), bits 4-6 the order (in order, reversed, last
//                  first, every one twice, one left out, overlapping,
//                  every other first, the first twice);
//           bit 4: a TCP listener and a UDP socket stand behind port 80.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "tunnel/stack/stack.h"
#include "tunnel/stack/stack_priv.h"
#include "tunnel/stack/tcp/tcp.h"

namespace {

constexpr uint32_t kSelf = 0xC6120002u;
constexpr uint32_t kPeer = 0xC6120001u;

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v >> 16));
  Put16(p + 2, static_cast<uint16_t>(v));
}

uint16_t Checksum(const uint8_t* p, size_t n, uint32_t s) {
  for (size_t i = 0; i + 1 < n; i += 2) s += static_cast<uint32_t>(p[i]) << 8 | p[i + 1];
  if ((n & 1) != 0) s += static_cast<uint32_t>(p[n - 1]) << 8;
  while ((s >> 16) != 0) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint16_t>(~s);
}

size_t HeaderLength(const std::vector<uint8_t>& d) { return std::max<size_t>((d[0] & 0xF) * 4u, 20); }

void FixHeader(std::vector<uint8_t>& d) {
  d[0] = static_cast<uint8_t>(0x40 | std::max(d[0] & 0xF, 5));
  const size_t hl = HeaderLength(d);
  if (d.size() < hl) d.resize(hl);
  Put16(&d[2], static_cast<uint16_t>(d.size()));
  d[10] = d[11] = 0;
  Put16(&d[10], Checksum(d.data(), hl, 0));
}

void FixTransport(std::vector<uint8_t>& d) {
  const size_t hl = HeaderLength(d);
  if (d.size() < hl) return;
  uint8_t* t = d.data() + hl;
  const size_t n = d.size() - hl;
  uint32_t pseudo = 0;
  for (int i = 12; i < 20; i += 2) pseudo += static_cast<uint32_t>(d[i]) << 8 | d[i + 1];
  pseudo += d[9] + static_cast<uint32_t>(n);
  switch (d[9]) {
    case 1:  // ICMP: no pseudo-header
      if (n >= 4) {
        t[2] = t[3] = 0;
        Put16(t + 2, Checksum(t, n, 0));
      }
      break;
    case 6:
      if (n >= 20) {
        t[16] = t[17] = 0;
        Put16(t + 16, Checksum(t, n, pseudo));
      }
      break;
    case 17:
      if (n >= 8) {
        Put16(t + 4, static_cast<uint16_t>(n));
        t[6] = t[7] = 0;
        uint16_t sum = Checksum(t, n, pseudo);
        Put16(t + 6, sum == 0 ? 0xFFFF : sum);
      }
      break;
    default:
      break;
  }
}

void Hand(const std::vector<uint8_t>& pkt) {
  Que_API_ProcPacketFromCmtm(pkt.data(), static_cast<uint32_t>(pkt.size()));
}

// The datagram cut into fragments, each with its own fixed header.
void Fragment(const std::vector<uint8_t>& d, uint8_t how) {
  const size_t hl = HeaderLength(d);
  if (d.size() <= hl) return;
  const size_t per = ((how & 0xF) + 1) * 8u;
  const size_t payload = d.size() - hl;
  struct Piece {
    size_t at, n;
    bool last;
  };
  std::vector<Piece> pieces;
  for (size_t at = 0; at < payload; at += per) {
    pieces.push_back({at, std::min(per, payload - at), at + per >= payload});
  }
  const uint32_t order = (how >> 4) & 7;
  std::vector<Piece> sent;
  switch (order) {
    case 1:
      sent.assign(pieces.rbegin(), pieces.rend());
      break;
    case 2:
      sent.push_back(pieces.back());
      sent.insert(sent.end(), pieces.begin(), pieces.end() - 1);
      break;
    case 3:
      for (const Piece& p : pieces) {
        sent.push_back(p);
        sent.push_back(p);
      }
      break;
    case 4:  // one missing: the entry waits for the timer
      sent = pieces;
      if (sent.size() > 1) sent.erase(sent.begin() + static_cast<long>(sent.size() / 2));
      break;
    case 5:  // each also repeats the 8 bytes before it
      for (Piece p : pieces) {
        if (p.at >= 8) {
          p.at -= 8;
          p.n += 8;
        }
        sent.push_back(p);
      }
      break;
    case 6:
      for (size_t i = 1; i < pieces.size(); i += 2) sent.push_back(pieces[i]);
      for (size_t i = 0; i < pieces.size(); i += 2) sent.push_back(pieces[i]);
      break;
    case 7:
      sent = pieces;
      sent.insert(sent.begin(), pieces.front());
      break;
    default:
      sent = pieces;
      break;
  }
  const uint16_t df = static_cast<uint16_t>((d[6] << 8 | d[7]) & 0x4000);
  for (const Piece& p : sent) {
    std::vector<uint8_t> f(d.begin(), d.begin() + static_cast<long>(hl));
    f.insert(f.end(), d.begin() + static_cast<long>(hl + p.at), d.begin() + static_cast<long>(hl + p.at + p.n));
    Put16(&f[6], static_cast<uint16_t>(df | (p.last ? 0 : 0x2000) | (p.at / 8)));
    FixHeader(f);
    Hand(f);
  }
}

void Setup() {
  SockInitIf();
  Que_Init();
  IP_AllInit();
  IP_API_SetVaddr(kSelf, 0xFFFFFF00u);
  TCP_Register();
}

// Sockets that ICMP errors and delivered datagrams can reach.
struct Sockets {
  SOCKET_S* tcp = nullptr;
  SOCKET_S* udp = nullptr;
  Sockets() {
    WYX_SOCKADDR_IN_S a{};
    a.ucLen = WYX_SOCKADDR_LEN;
    a.ucFamily = WYX_AF_INET;
    a.usPort = htons(80);
    a.ulAddr = htonl(kSelf);
    if (SO_Create(0, WYX_AF_INET, &tcp, WYX_SOCK_STREAM, 0) == 0) {
      SO_Bind(tcp, &a);
      SO_Listen(tcp, 5);
    }
    if (SO_Create(0, WYX_AF_INET, &udp, WYX_SOCK_DGRAM, 0) == 0) {
      udp->ulState |= SS_NBIO;
      SO_Bind(udp, &a);
    }
  }
  ~Sockets() {
    orv::stack::SplGuard lock;
    if (tcp != nullptr) SO_Close(tcp);
    if (udp != nullptr) SO_Close(udp);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag once;
  std::call_once(once, Setup);
  if (size > 1 << 16) return 0;
  std::optional<Sockets> sockets;
  for (size_t at = 0; at + 4 <= size;) {
    const uint8_t control = data[at];
    const uint8_t how = data[at + 1];
    const size_t n = std::min(static_cast<size_t>(data[at + 2]) << 8 | data[at + 3], size - at - 4);
    std::vector<uint8_t> d(data + at + 4, data + at + 4 + n);
    at += 4 + n;
    if ((control & 0x10) != 0 && !sockets) sockets.emplace();
    if (d.size() < 20 && (control & 1) != 0) d.resize(20);
    if (d.size() >= 20) {
      if ((control & 4) != 0) {
        Put32(&d[12], kPeer);
        Put32(&d[16], kSelf);
      }
      if ((control & 1) != 0) FixHeader(d);
      if ((control & 2) != 0) FixTransport(d);
    }
    if ((control & 8) != 0 && d.size() >= 20) {
      Fragment(d, how);
    } else {
      Hand(d);
    }
    Que_Schedule();
  }
  Que_Schedule();
  Que_Schedule();
  PF_SlowTimO();
  Que_FlushAll();
  IP_StopTimers();  // frees every reassembly entry: each input starts clean
  return 0;
}
