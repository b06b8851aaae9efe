// Turning a queued request into its reply (handler of queue 3).
#include <arpa/inet.h>

#include "tunnel/stack/stack_priv.h"

using orv::stack::Count;
using orv::stack::Stats;

namespace {

// Security, record-route and timestamp options of the request, padded.
uint32_t ReplyOptions(const uint8_t* opts, uint32_t cnt, uint8_t* out) {
  return IP_FilterOptions(opts, cnt, out, [](uint8_t opt) {
    return opt == IPOPT_SECURITY || opt == IPOPT_RR || opt == IPOPT_TS;
  });
}

}  // namespace

// Consumes m. The steps depend on their order: the reply source is chosen while the receive data
// in PKTINFO_S still stands, options are copied out before they are stripped, and the checksum is
// taken over the final ICMP bytes.
uint32_t ICMP_DealReflectPkt(MBUF_S* m) {
  if (m == nullptr) return 1;
  orv::stack::SplGuard lock;
  IP_HDR_S* ip = IpHdr(m);
  const uint32_t hlen = IP_HeaderLength(ip);
  const uint32_t icmplen = ntohs(ip->usLen);  // payload length since delivery
  PKTINFO_S* pi = PktInfo(m);
  IFNET_S* ifp = IF_GetIfByIndex(pi->ulRcvIf);
  const uint32_t requestDst = ip->ulDst;
  uint32_t src = 0;
  // A request to one of our addresses is answered from that address; otherwise the receiving
  // interface supplies one, matched to the broadcast address or to the requester.
  if ((pi->ulIpFlags & IPF_FORME) != 0) src = requestDst;
  else if ((pi->ulIpFlags & IPF_BCAST) != 0) src = IP_IF_MaxIpAddr(ifp, requestDst);
  else src = IP_IF_MaxIpAddr(ifp, ip->ulSrc);
  if (src == 0 || ifp == nullptr) {
    Count(Stats().icmpBad);
    MBUF_Destroy(m);
    return 1;
  }
  ip->ulDst = ip->ulSrc;
  ip->ulSrc = src;
  ip->ucTtl = IP_DEFAULT_TTL;
  uint8_t opts[4 + 40] = {};
  uint32_t optLen = 0;
  if (hlen > sizeof(IP_HDR_S)) {
    optLen = ReplyOptions(MBUF_MTOD(m) + sizeof(IP_HDR_S), hlen - sizeof(IP_HDR_S), opts + 4);
    IP_StrIpOptions(m);
    ip = IpHdr(m);
  }
  *pi = PKTINFO_S{};
  pi->ulReplyOptLen = optLen;
  auto* icp = reinterpret_cast<ICMP_HDR_S*>(MBUF_MTOD(m) + sizeof(IP_HDR_S));
  // The old checksum must not be part of the new sum.
  icp->usSum = 0;
  icp->usSum = IN_CksumFinish(IN_CksumPartial(m, sizeof(IP_HDR_S), icmplen, 0));
  // Back to total length: a 64-byte ICMP message gives 84.
  ip->usLen = htons(static_cast<uint16_t>(sizeof(IP_HDR_S) + icmplen));
  Count(Stats().icmpReplies);
  return static_cast<uint32_t>(IP_Output(m, optLen != 0 ? opts : nullptr, optLen, 0, nullptr));
}
