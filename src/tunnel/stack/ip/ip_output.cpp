// IP output: header completion, option insertion, source choice and the
// hand-over to the interface (fragmenting above its MTU).
#include <arpa/inet.h>

#include "tunnel/stack/stack_priv.h"

using orv::stack::Count;
using orv::stack::Stats;

namespace {

// Completes outgoing datagrams and passes them to an interface. IP_Output adds options through
// InsertOptions, whose buffer holds a 4-byte first hop followed by optLen option bytes, and fills
// in the header. Unicast then goes straight to IP_IF_Output, while multicast first takes its
// settings from the caller's options and may loop a copy back through IP_DeliverToUp. IP_IF_Output
// checks the size and either sends or calls IP_Frag. The mbuf is consumed whether or not sending
// succeeds.
bool InsertOptions(MBUF_S* m, const uint8_t* options, uint32_t optLen) {
  IP_HDR_S hdr;
  std::memcpy(&hdr, MBUF_MTOD(m), sizeof(hdr));
  if (ntohs(hdr.usLen) + optLen > IP_MAXPACKET) return true;  // options ignored
  MBUF_CutAndFreeHead(m, sizeof(hdr));
  if (!Prepend(m, sizeof(hdr) + optLen)) return false;
  uint32_t firstHop = 0;
  std::memcpy(&firstHop, options, 4);
  if (firstHop != 0) hdr.ulDst = firstHop;
  // The length nibble counts words, so optLen must be a multiple of 4: 8 option bytes give 28 / 4
  // = 7 and the byte 0x47.
  hdr.ucVerHl = static_cast<uint8_t>(0x40 | ((sizeof(hdr) + optLen) / 4));
  hdr.usLen = htons(static_cast<uint16_t>(ntohs(hdr.usLen) + optLen));
  std::memcpy(MBUF_MTOD(m), &hdr, sizeof(hdr));
  std::memcpy(MBUF_MTOD(m) + sizeof(hdr), options + 4, optLen);
  return true;
}

}  // namespace

int32_t IP_Output(MBUF_S* m, const uint8_t* options, uint32_t optLen, uint32_t flags, const void* moptions) {
  if (m == nullptr) return 1;
  orv::stack::SplGuard lock;
  if (!PullUp(m, sizeof(IP_HDR_S))) {
    MBUF_Destroy(m);
    return 1;
  }
  if (options != nullptr && optLen != 0) {
    if (!InsertOptions(m, options, optLen)) {
      MBUF_Destroy(m);
      return 1;
    }
  }
  // Taken only now, because InsertOptions replaces the header.
  IP_HDR_S* ip = IpHdr(m);
  if ((flags & IP_FLAG_RAWOUTPUT) == 0) {
    // Clears MF and the offset, since a new datagram is not yet a fragment.
    ip->usOff &= htons(IP_DF);
    ip->usId = htons(IP_NextId());
    ip->ucVerHl = static_cast<uint8_t>(0x40 | (IP_HeaderLength(ip) / 4));
  }
  PKTINFO_S* pi = PktInfo(m);
  const uint32_t dst = ntohl(ip->ulDst);
  if ((dst >> 28) != 14) {
    // ulSendIf is not set on this path, so it must already name an interface or IP_IF_Output
    // discards the packet.
    pi->ulIpFlags |= IPF_CHOOSESRC;
    pi->ulRouteDst = ip->ulDst;
    return IP_IF_Output(m);
  }
  const auto* mo = static_cast<const IP_MOPTIONS_S*>(moptions);
  const uint32_t mif = IP_MOptionsIf(mo);
  // Without a multicast interface the packet is dropped, yet 0 is returned.
  if (mo == nullptr || mif == WYX_MULTICAST_NOIF) {
    MBUF_Destroy(m);
    return 0;
  }
  IFNET_S* ifp = IF_GetIfByIndex(mif);
  ip->ucTtl = IP_MOptionsTtl(mo);
  if (ip->ulSrc == 0 && ifp != nullptr) ip->ulSrc = htonl(IP_Get_MainIpAddr(ifp->pIpIf));
  pi->ulSendIf = mif;
  pi->ulLinkFlags |= LINKF_MCAST;
  if (IP_MOptionsLoop(mo) && ifp != nullptr && IP_FindMultiOnIpIf(ip->ulDst, ifp->pIpIf) != nullptr) {
    // Delivery rewrites the length field, so the loop gets its own copy, made before m is sent.
    MBUF_S* copy = MBUF_RawCopy(m, 0, m->ulTotalDataLength, 0);
    if (copy != nullptr) {
      std::memcpy(copy->aucPacketInfo, m->aucPacketInfo, MBUF_PACKET_INFO_SIZE);
      IP_HDR_S* cip = IpHdr(copy);
      cip->usSum = 0;
      cip->usSum = inet_chksum(cip, IP_HeaderLength(cip));
      PktInfo(copy)->ulRcvIf = mif;
      // Replaces the copied flags, leaving the looped packet marked as local and nothing else.
      PktInfo(copy)->ulIpFlags = IPF_FORME;
      IP_DeliverToUp(copy);
    }
  }
  return IP_IF_Output(m);
}

int32_t IP_IF_Output(MBUF_S* m) {
  PKTINFO_S* pi = PktInfo(m);
  IFNET_S* ifp = IF_GetIfByIndex(pi->ulSendIf);
  if (ifp == nullptr || ifp->pIpIf == nullptr) {
    Count(Stats().ipOutDiscards);
    MBUF_Destroy(m);
    return 1;
  }
  // Ends output loops: the packet is discarded when its count reaches 20.
  if (++pi->ulPassCount >= 20) {
    Count(Stats().ipOutDiscards);
    MBUF_Destroy(m);
    return 1;
  }
  IP_HDR_S* ip = IpHdr(m);
  if (ip->ulSrc == 0) ip->ulSrc = IP_IF_MaxIpAddr(ifp, ip->ulDst);
  const uint32_t len = ntohs(ip->usLen);
  if (IP_IsBroadcast(ifp, ip->ulDst)) {
    // A broadcast is not fragmented, even when DF is clear.
    if (len > ifp->ulMtu) {
      Count(Stats().ipOutDiscards);
      MBUF_Destroy(m);
      return 1;
    }
    pi->ulLinkFlags |= LINKF_BCAST;
  }
  if (len > ifp->ulMtu) {
    if ((ntohs(ip->usOff) & IP_DF) != 0) {
      Count(Stats().ipOutDiscards);
      MBUF_Destroy(m);
      return 1;
    }
    // IP_Frag does its own counting and checksums, so the code below is skipped.
    return IP_Frag(m, ifp->ulMtu, ifp);
  }
  Count(Stats().ipSent);
  ifp->pIpIf->ulOutPackets++;
  ifp->pIpIf->ulOutBytes += len;
  if ((pi->ulLinkFlags & LINKF_MCAST) != 0) ifp->pIpIf->ulOutMcast++;
  // Computed after the source is filled in; the field must be zero while it is summed.
  ip->usSum = 0;
  ip->usSum = inet_chksum(ip, IP_HeaderLength(ip));
  return static_cast<int32_t>(ifp->pfOutput(m));
}
