// Feeds TCP segments to the stack's TCP input with a listener on port 80
// and timer ticks in between. Input: one control byte (bit 0: fix the
// checksum, bit 1: tick the timers after each segment), then segments as
// [2-byte big-endian length][TCP header and data].
#include <arpa/inet.h>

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

SOCKET_S* Setup() {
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
    a.usPort = htons(80);
    a.ulAddr = htonl(kSelf);
    SO_Bind(so, &a);
    SO_Listen(so, 5);
    return so;
  }();
  return listener;
}

void Feed(const uint8_t* seg, size_t len, bool fixSum) {
  if (len > 1500) return;
  std::vector<uint8_t> pkt(20 + len);
  auto* ip = reinterpret_cast<IP_HDR_S*>(pkt.data());
  ip->ucVerHl = 0x45;
  ip->ucTtl = 64;
  ip->ucProto = WYX_IPPROTO_TCP;
  ip->ulSrc = htonl(kPeer);
  ip->ulDst = htonl(kSelf);
  std::memcpy(pkt.data() + 20, seg, len);
  if (fixSum && len >= 20) {
    pkt[20 + 16] = pkt[20 + 17] = 0;
    // Checksum over the pseudo-header and the segment.
    std::vector<uint8_t> ps(12 + len);
    std::memcpy(ps.data(), &ip->ulSrc, 4);
    std::memcpy(ps.data() + 4, &ip->ulDst, 4);
    ps[9] = WYX_IPPROTO_TCP;
    ps[10] = static_cast<uint8_t>(len >> 8);
    ps[11] = static_cast<uint8_t>(len);
    std::memcpy(ps.data() + 12, pkt.data() + 20, len);
    const uint16_t sum = inet_chksum(ps.data(), static_cast<uint32_t>(ps.size()));
    std::memcpy(pkt.data() + 20 + 16, &sum, 2);
  }
  ip->usLen = htons(static_cast<uint16_t>(len));  // as IP hands it up: the payload length
  MBUF_S* m = MBUF_CreateByCopyBuffer(0, static_cast<uint32_t>(pkt.size()), pkt.data(), MT_STACK);
  if (m == nullptr) return;
  *PktInfo(m) = PKTINFO_S{};
  TCPInput(m, 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SOCKET_S* listener = Setup();
  if (listener == nullptr || size < 1) return 0;
  const uint8_t control = data[0];
  size_t i = 1;
  while (i + 2 <= size) {
    const size_t len = static_cast<size_t>(data[i]) << 8 | data[i + 1];
    i += 2;
    const size_t n = len < size - i ? len : size - i;
    Feed(data + i, n, (control & 1) != 0);
    i += n;
    if ((control & 2) != 0) {
      TCP_FastTimer();
      TCP_SlowTimer();
    }
  }
  // Every connection the input made goes again.
  orv::stack::SplGuard lock;
  while (listener->pQ0 != nullptr) SO_Abort(listener->pQ0);
  while (listener->pQ != nullptr) SO_Abort(listener->pQ);
  return 0;
}
