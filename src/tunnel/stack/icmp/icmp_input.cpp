// ICMP input: echo and mask requests are answered through queue 3, error
// messages become notices to the transport protocols, everything reaches
// raw sockets. The stack never originates ICMP error messages.
#include <arpa/inet.h>

#include "tunnel/stack/stack_priv.h"

using orv::stack::Count;
using orv::stack::Stats;

namespace {

// Checks an inbound ICMP message for length and checksum and counts it by type before acting on
// it. Echo requests and the mask requests it can answer are rewritten in place and queued for
// ICMP_DealReflectPkt, which finishes the reply. Errors are first reported to the transport
// protocol named in the quoted header. Whatever is neither answered nor dropped ends in RIP_Input,
// so the buffer has one taker on each path.
bool g_bMaskRepl = true;
uint32_t g_aulIcmpIn[20];

// Notice numbers for unreachable codes 0 to 12 (0: counted as bad).
constexpr int32_t kUnreachNotice[13] = {8, 9, 10, 11, 5, 13, 8, 9, 9, 8, 9, 8, 9};

}  // namespace

void IP_ICMPInit(void) {
  g_bMaskRepl = true;
  std::memset(g_aulIcmpIn, 0, sizeof(g_aulIcmpIn));
}

void ICMP_Error(MBUF_S* m) { MBUF_Destroy(m); }

void ICMP_ReflectEnQueue(MBUF_S* m) {
  orv::stack::SplGuard lock;
  PktInfo(m)->ulQueue = 3;
  Que_EnQueue(m);
}

void ICMP_Input(MBUF_S* m, uint32_t hlen) {
  IP_HDR_S* ip = IpHdr(m);
  const uint32_t icmplen = ntohs(ip->usLen);
  Count(Stats().icmpReceived);
  // usLen holds the payload length here, without the IP header. The min keeps a short message from
  // asking for more bytes than it has.
  if (icmplen < ICMP_MINLEN || !PullUp(m, hlen + std::min<uint32_t>(icmplen, ICMP_ADVLENMIN))) {
    Count(Stats().icmpBad);
    MBUF_Destroy(m);
    return;
  }
  if (IN_CksumFinish(IN_CksumPartial(m, hlen, icmplen, 0)) != 0) {
    Count(Stats().icmpBad);
    MBUF_Destroy(m);
    return;
  }
  // PullUp may have moved the data, so the header pointer is taken again.
  ip = IpHdr(m);
  auto* icp = reinterpret_cast<ICMP_HDR_S*>(MBUF_MTOD(m) + hlen);
  const uint8_t type = icp->ucType;
  const uint8_t code = icp->ucCode;
  IFNET_S* ifp = IF_GetIfByIndex(PktInfo(m)->ulRcvIf);
  // Types 0 to 18 have their own slot and the rest share slot 19.
  const uint32_t slot = type <= 18 ? type : 19;
  ++g_aulIcmpIn[slot];
  if (ifp != nullptr && ifp->pIpIf != nullptr) ++ifp->pIpIf->aulIcmpIn[slot];

  int32_t notice = -1;
  switch (type) {
    case ICMP_UNREACH:
      if (code <= 12) notice = kUnreachNotice[code];
      else Count(Stats().icmpBad);
      break;
    case ICMP_SOURCEQUENCH:
      if (code == 0) notice = 4;
      break;
    case ICMP_TIMXCEED:
      if (code <= 1) notice = 18 + code;
      break;
    case ICMP_PARAMPROB:
      if (code <= 1) notice = 20;
      break;
    case ICMP_ECHO:
      icp->ucType = ICMP_ECHOREPLY;
      ICMP_ReflectEnQueue(m);
      return;
    case ICMP_MASKREQ: {
      if (!g_bMaskRepl || icmplen < 12 || (ip->ulDst != 0 && ip->ulDst != 0xFFFFFFFFu) || ifp == nullptr) break;
      const uint32_t src = ip->ulSrc != 0 ? ip->ulSrc : ip->ulDst;
      IP_IFADDR_S* best = nullptr;
      const uint32_t wantNet = IP_IF_MaxIpAddr(ifp, src);
      for (IP_IFADDR_S* a = ifp->pIpIf->stAddrHead.pNext; a != &ifp->pIpIf->stAddrHead; a = a->pNext) {
        if (htonl(a->ulAddr) == wantNet) best = a;
      }
      if (best == nullptr) break;
      icp->ucType = ICMP_MASKREPLY;
      const uint32_t mask = htonl(best->ulSubnetMask);
      std::memcpy(MBUF_MTOD(m) + hlen + 8, &mask, 4);
      // Reflection turns the source into the destination, so a requester without an address yet is
      // reached by broadcast where the link has one.
      if (ip->ulSrc == 0) {
        ip->ulSrc = (ifp->ulFlags & IFF_BROADCAST) != 0 ? htonl(best->ulBcast) : htonl(best->ulAddr);
      }
      ICMP_ReflectEnQueue(m);
      return;
    }
    default:
      break;
  }
  if (notice >= 0) {
    if (icmplen < ICMP_ADVLENMIN || !PullUp(m, hlen + ICMP_MINLEN + sizeof(IP_HDR_S))) {
      Count(Stats().icmpBad);
      MBUF_Destroy(m);
      return;
    }
    const auto* quoted = reinterpret_cast<const IP_HDR_S*>(MBUF_MTOD(m) + hlen + ICMP_MINLEN);
    const uint32_t qhl = IP_HeaderLength(quoted);
    // The quoted datagram needs its full header plus 8 bytes: with a 20-byte header icmplen must
    // be at least 8 + 20 + 8 = 36.
    if (qhl < sizeof(IP_HDR_S) || icmplen < 16 + qhl ||
        !PullUp(m, std::min(m->ulTotalDataLength, hlen + ICMP_MINLEN + qhl + 8))) {
      Count(Stats().icmpBad);
      MBUF_Destroy(m);
      return;
    }
    quoted = reinterpret_cast<const IP_HDR_S*>(MBUF_MTOD(m) + hlen + ICMP_MINLEN);
    WYX_SOCKADDR_IN_S sa{};
    sa.ucLen = sizeof(sa);
    sa.ucFamily = WYX_AF_INET;
    // The quoted datagram was sent from here, so its destination is the peer the error concerns.
    sa.ulAddr = quoted->ulDst;
    const PROTOSW_S& pr = g_astInetSw[g_aucIpProtox[quoted->ucProto]];
    if (pr.pfCtlInput != nullptr) pr.pfCtlInput(notice, &sa, quoted);
  }
  RIP_Input(m, hlen);
}
