// IP input: validation, options, local acceptance and hand-over to the
// transport protocols. Runs in the SOCK task as the handler of queue 2.
#include <arpa/inet.h>

#include "base/vos/kernel/vos_owner.h"
#include "base/vos/telvo/vos_telvo.h"
#include "tunnel/stack/stack_priv.h"

using orv::stack::Count;
using orv::stack::Stats;

namespace {

// Carries a datagram from its queue to the transport protocol. IP_Input has ValidPacket check and
// trim it, sends headers with options through IP_DoOptions, and marks how the destination was
// matched before calling IP_DeliverToUp. There, fragments pass through IP_Reass, and whole
// datagrams go to the handler found through g_aucIpProtox. The mbuf changes hands along the way,
// so a caller must not touch it after delivery or after IP_DoOptions returns false.
uint16_t g_usIpId = 10001;

// The address list is circular: it is empty when the head points to itself.
bool HasAddress(IFNET_S* ifp) {
  return ifp != nullptr && ifp->pIpIf != nullptr && ifp->pIpIf->stAddrHead.pNext != &ifp->pIpIf->stAddrHead;
}

// IP_GetValidIpPkt: false drops the packet (the caller counts it).
bool ValidPacket(MBUF_S* m, IFNET_S* ifp) {
  if (m->ulTotalDataLength < sizeof(IP_HDR_S) || !PullUp(m, sizeof(IP_HDR_S))) return false;
  IP_HDR_S* ip = IpHdr(m);
  const uint32_t hlen = IP_HeaderLength(ip);
  if ((ip->ucVerHl >> 4) != 4 || hlen < sizeof(IP_HDR_S)) return false;
  if (!PullUp(m, hlen)) return false;
  // Fetched again in case PullUp moved the header.
  ip = IpHdr(m);
  // Summing an intact header together with its checksum field gives 0.
  if (inet_chksum(ip, hlen) != 0) return false;
  const uint32_t len = ntohs(ip->usLen);
  if (len < hlen) return false;
  const uint16_t off = ntohs(ip->usOff);
  // At the highest offset, no further fragment could follow.
  if ((off & IP_MF) != 0 && (off & IP_OFFMASK) == IP_OFFMASK) return false;
  // Keeps the rebuilt datagram within 16 bits: offset 8189 is byte 65512, and with a length of 28
  // that makes 65540, which is refused.
  if ((off & IP_OFFMASK) * 8u + len >= 65536u) return false;
  const uint32_t dst = ntohl(ip->ulDst);
  if ((dst >> 24) == 0) return false;
  if ((dst >> 28) == 15 && dst != 0xFFFFFFFFu) return false;
  if ((dst >> 24) == 127 && std::strcmp(ifp->szName, "InLoopBack0") != 0) return false;
  if (m->ulTotalDataLength < len) return false;
  // Cuts trailing padding, so a 46-byte buffer with a length field of 40 loses 6 bytes. Later code
  // can then take the buffer length as the datagram length.
  if (m->ulTotalDataLength > len) MBUF_CutTail(m, m->ulTotalDataLength - len);
  return true;
}

}  // namespace

uint16_t IP_NextId(void) { return g_usIpId++; }

uint32_t IP_Init(void) {
  g_usIpId = 10001;
  return 0;
}

uint32_t IP_Input(MBUF_S* m) {
  if (!Que_InInputPass()) ORV_ASSERT_ON_TASK(ulWYXTID_SOCK.load());
  if (m == nullptr) return 1;
  orv::stack::SplGuard lock;
  IFNET_S* ifp = IF_GetIfByIndex(PktInfo(m)->ulRcvIf);
  if (!HasAddress(ifp)) {
    Count(Stats().ipNoAddress);
    MBUF_Destroy(m);
    return 1;
  }
  if (!ValidPacket(m, ifp)) {
    Count(Stats().ipBadHeader);
    MBUF_Destroy(m);
    return 1;
  }
  PKTINFO_S* pi = PktInfo(m);
  pi->ulIpFlags &= ~IPF_FORME;
  Count(Stats().ipReceived);
  ifp->pIpIf->ulInPackets++;
  ifp->pIpIf->ulInBytes += m->ulTotalDataLength;
  IP_HDR_S* ip = IpHdr(m);
  const uint32_t dst = ntohl(ip->ulDst);
  if (IP_HeaderLength(ip) > sizeof(IP_HDR_S)) {
    // False can also mean that a multicast datagram was already delivered.
    if (!IP_DoOptions(m)) return 1;  // dropped there
    ip = IpHdr(m);
  } else if ((dst >> 28) == 14) {
    if (IP_FindMultiOnIpIf(ip->ulDst, ifp->pIpIf) == nullptr) {
      MBUF_Destroy(m);
      return 1;
    }
    pi->ulLinkFlags |= LINKF_MCAST;
    IP_DeliverToUp(m);
    return 0;
  }
  // IP_Forward: every unicast destination is local.
  if (!IP_IsBroadcast(ifp, ip->ulDst)) {
    pi->ulIpFlags |= IPF_FORME;
  } else {
    if ((pi->ulIpFlags & IPF_SRCROUTE) != 0) {
      MBUF_Destroy(m);
      return 1;
    }
    pi->ulIpFlags |= IPF_BCAST;
    pi->ulLinkFlags |= LINKF_BCAST;
  }
  IP_DeliverToUp(m);
  return 0;
}

void IP_DeliverToUp(MBUF_S* m) {
  IP_HDR_S* ip = IpHdr(m);
  const uint16_t off = ntohs(ip->usOff);
  // MF alone marks the first fragment, an offset alone the last one.
  if ((off & (IP_MF | IP_OFFMASK)) != 0) {
    Count(Stats().ipFragments);
    orv::stack::SplGuard lock;
    m = IP_Reass(m);
    // Null means that the fragment is being held or was dropped.
    if (m == nullptr) return;
    Count(Stats().ipReassembled);
    ip = IpHdr(m);
  }
  const uint32_t hlen = IP_HeaderLength(ip);
  // Handlers get the payload length in this field, for example 1480 instead of 1500 with a 20-byte
  // header.
  ip->usLen = htons(static_cast<uint16_t>(ntohs(ip->usLen) - hlen));
  const PROTOSW_S& pr = g_astInetSw[g_aucIpProtox[ip->ucProto]];
  Count(Stats().ipDelivered);
  if (pr.pfInput != nullptr) {
    pr.pfInput(m, hlen);
  } else {
    MBUF_Destroy(m);
  }
}

void IP_StrIpOptions(MBUF_S* m) {
  IP_HDR_S* ip = IpHdr(m);
  const uint32_t hlen = IP_HeaderLength(ip);
  if (hlen <= sizeof(IP_HDR_S)) return;
  // The header is contiguous here: slide its fixed part over the options.
  const uint32_t optLen = hlen - sizeof(IP_HDR_S);
  ip->ucVerHl = 0x45;
  // The ranges overlap when there are fewer than 20 option bytes, hence memmove. With 8 of them,
  // bytes 0 to 19 move to 8 to 27 and the first 8 are then cut off.
  std::memmove(MBUF_MTOD(m) + optLen, MBUF_MTOD(m), sizeof(IP_HDR_S));
  MBUF_CutAndFreeHead(m, optLen);
}
