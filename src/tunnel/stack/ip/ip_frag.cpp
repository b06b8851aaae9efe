// Fragmentation of datagrams larger than the interface MTU. Every fragment
// is built before the first one leaves, so a shortage sends nothing.
#include <arpa/inet.h>

#include <vector>

#include "tunnel/stack/stack_priv.h"

using orv::stack::Count;
using orv::stack::Stats;

namespace {

// Options a later fragment carries: those with the copy bit, padded to 4.
uint32_t CopiedOptions(const uint8_t* opts, uint32_t cnt, uint8_t* out) {
  return IP_FilterOptions(opts, cnt, out, [](uint8_t opt) { return (opt & IPOPT_COPIED) != 0; });
}

}  // namespace

// Takes over m on every path. It returns 3 when DF forbids splitting, -1 when the MTU leaves no
// room for 8 data bytes, -2 when a fragment can't be built, and otherwise the result of the last
// pfOutput call.
int32_t IP_Frag(MBUF_S* m, uint32_t mtu, IFNET_S* ifp) {
  IP_HDR_S* ip = IpHdr(m);
  const uint32_t hlen = IP_HeaderLength(ip);
  const uint32_t total = ntohs(ip->usLen);
  if ((ntohs(ip->usOff) & IP_DF) != 0) {
    MBUF_Destroy(m);
    return 3;
  }
  // The first test keeps the unsigned subtraction from wrapping.
  if (mtu <= hlen || ((mtu - hlen) & ~7u) < 8) {
    MBUF_Destroy(m);
    return -1;
  }
  // Offsets count units of 8 bytes, so each chunk but the last must be a multiple of 8. With an
  // MTU of 1500 and a 20-byte header it is 1480; a datagram of 4000 bytes then carries 1480, 1480
  // and 1020 at offsets 0, 185 and 370.
  const uint32_t chunk = (mtu - hlen) & ~7u;
  const uint16_t off0 = ntohs(ip->usOff);
  const uint32_t baseOff = off0 & IP_OFFMASK;
  // The datagram may itself be a fragment: its own offset is added to each piece, and its MF bit
  // passes to the last one.
  const bool lastMore = (off0 & IP_MF) != 0;
  uint8_t opts[40];
  const uint32_t optLen = CopiedOptions(MBUF_MTOD(m) + sizeof(IP_HDR_S), hlen - sizeof(IP_HDR_S), opts);
  const uint32_t mhlen = sizeof(IP_HDR_S) + optLen;

  std::vector<MBUF_S*> frags;
  bool ok = true;
  for (uint32_t off = hlen + chunk; off < total && ok; off += chunk) {
    const uint32_t n = std::min(chunk, total - off);
    MBUF_S* f = MBUF_ReferenceCopy(m, off, n);
    if (f == nullptr || !Prepend(f, mhlen)) {
      if (f != nullptr) MBUF_Destroy(f);
      ok = false;
      break;
    }
    std::memcpy(f->aucPacketInfo, m->aucPacketInfo, MBUF_PACKET_INFO_SIZE);
    // Copied from m while its header is still unchanged; m is trimmed after the loop.
    IP_HDR_S h = *IpHdr(m);
    h.ucVerHl = static_cast<uint8_t>(0x40 | (mhlen / 4));
    const bool last = off + n >= total;
    uint16_t fo = static_cast<uint16_t>(baseOff + (off - hlen) / 8);
    if (!last || lastMore) fo |= IP_MF;
    h.usOff = htons(fo);
    h.usLen = htons(static_cast<uint16_t>(mhlen + n));
    h.usSum = 0;
    std::memcpy(MBUF_MTOD(f), &h, sizeof(h));
    std::memcpy(MBUF_MTOD(f) + sizeof(h), opts, optLen);
    IpHdr(f)->usSum = inet_chksum(MBUF_MTOD(f), mhlen);
    frags.push_back(f);
  }
  if (!ok) {
    for (MBUF_S* f : frags) MBUF_Destroy(f);
    MBUF_Destroy(m);
    return -2;
  }
  // The first fragment keeps the whole header and the first chunk.
  MBUF_CutTail(m, total - (hlen + chunk));
  ip = IpHdr(m);
  ip->usLen = htons(static_cast<uint16_t>(hlen + chunk));
  ip->usOff = htons(static_cast<uint16_t>(off0 | IP_MF));
  ip->usSum = 0;
  ip->usSum = inet_chksum(ip, hlen);
  int32_t result = 0;
  Count(Stats().ipFragmentsSent);
  ifp->pIpIf->ulOutPackets++;
  ifp->pIpIf->ulOutBytes += hlen + chunk;
  result = static_cast<int32_t>(ifp->pfOutput(m));
  for (MBUF_S* f : frags) {
    Count(Stats().ipFragmentsSent);
    ifp->pIpIf->ulOutPackets++;
    // Read before pfOutput, which takes the fragment over.
    ifp->pIpIf->ulOutBytes += f->ulTotalDataLength;
    result = static_cast<int32_t>(ifp->pfOutput(f));
  }
  return result;
}
