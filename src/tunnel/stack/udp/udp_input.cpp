// UDP input and demultiplexing; ICMP notices for UDP sockets.
#include <arpa/inet.h>

#include "tunnel/stack/stack_priv.h"
#include "tunnel/stack/udp/udp_priv.h"

using orv::stack::Count;
using orv::stack::Stats;

namespace {

// Appends the datagram (UDP header already stripped) to one socket.
void DeliverTo(SOCKET_S* so, MBUF_S* m, const WYX_SOCKADDR_IN_S& from, uint32_t dst) {
  // Callback sockets get the datagram directly; nothing is queued and no reader is woken here.
  if ((so->ulState & SS_CALLBACK) != 0) {
    SO_CallbackDatagram(so, m, &from, dst);
    return;
  }
  uint8_t ctl[12];
  uint32_t ctlLen = 0;
  if (so->pPcb != nullptr && (so->pPcb->ucFlags & INP_RECVDSTADDR) != 0) {
    // The control record is a 2-byte length of 12, a 2-byte level, a 4-byte type and the 4-byte
    // destination address: 2 + 2 + 4 + 4 = 12.
    const uint16_t len = 12, level = 0;
    const uint32_t type = 7;
    std::memcpy(ctl, &len, 2);
    std::memcpy(ctl + 2, &level, 2);
    std::memcpy(ctl + 4, &type, 4);
    std::memcpy(ctl + 8, &dst, 4);
    ctlLen = 12;
  }
  const uint32_t rc = SB_AppendAddr(so, &from, m, ctl, ctlLen);
  if (rc == 0) {
    SoRWakeUp(so);
    return;
  }
  Count(Stats().udpFullSocket);
  // After result 1 the chain is still ours to free; after any other failure it must not be touched
  // here.
  if (rc == 1) MBUF_Destroy(m);
}

}  // namespace

// Takes over the chain: each path frees it, delivers it or passes it to ICMP_Error. Length and
// checksum are checked before any socket lookup.
void UDP_Input(MBUF_S* m, uint32_t hlen) {
  Count(Stats().udpReceived);
  // With options removed, the UDP header sits right behind the fixed IP header, as the combined
  // layout expects.
  if (hlen > sizeof(IP_HDR_S)) {
    IP_StrIpOptions(m);
    hlen = sizeof(IP_HDR_S);
  }
  if (!PullUp(m, sizeof(UDP_IP_HDR_S))) {
    Count(Stats().udpBadHeader);
    MBUF_Destroy(m);
    return;
  }
  auto* ui = reinterpret_cast<UDP_IP_HDR_S*>(MBUF_MTOD(m));
  // usLen is taken as the byte count after the IP header. If it is 40 and the UDP length is 28,
  // the last 12 bytes are cut as padding; a UDP length under 8 or over 40 is rejected.
  const uint32_t ipPayload = ntohs(ui->stIp.usLen);
  const uint32_t ulen = ntohs(ui->stUdp.usLen);
  if (ulen > ipPayload || ulen < sizeof(UDP_HDR_S)) {
    Count(Stats().udpBadLength);
    MBUF_Destroy(m);
    return;
  }
  if (ulen < ipPayload) {
    MBUF_CutTail(m, ipPayload - ulen);
    ui = reinterpret_cast<UDP_IP_HDR_S*>(MBUF_MTOD(m));
  }
  // A zero checksum means the sender did not compute one. Otherwise the sum over pseudo-header and
  // datagram, checksum included, must finish as zero.
  if (ui->stUdp.usSum != 0) {
    const uint32_t pseudo = UDP_PseudoSum(ui->stIp.ulSrc, ui->stIp.ulDst, static_cast<uint16_t>(ulen));
    if (IN_CksumFinish(IN_CksumPartial(m, sizeof(IP_HDR_S), ulen, pseudo)) != 0) {
      Count(Stats().udpBadSum);
      MBUF_Destroy(m);
      return;
    }
  }
  // The addresses and ports are copied out now because the headers are cut off before delivery.
  WYX_SOCKADDR_IN_S from{};
  from.ucLen = sizeof(from);
  from.ucFamily = WYX_AF_INET;
  from.usPort = ui->stUdp.usSrcPort;
  from.ulAddr = ui->stIp.ulSrc;
  const uint32_t src = ui->stIp.ulSrc;
  const uint32_t dst = ui->stIp.ulDst;
  const uint16_t sport = ui->stUdp.usSrcPort;
  const uint16_t dport = ui->stUdp.usDstPort;
  IFNET_S* ifp = IF_GetIfByIndex(PktInfo(m)->ulRcvIf);
  const bool multi = (ntohl(dst) >> 28) == 14 || IP_IsBroadcast(ifp, dst);

  if (multi) {
    if (sport == 0) {
      MBUF_Destroy(m);
      return;
    }
    MBUF_CutAndFreeHead(m, sizeof(UDP_IP_HDR_S));
    SOCKET_S* last = nullptr;
    INPCB_S* head = UDP_Head();
    for (INPCB_S* inp = head->pNext; inp != head; inp = inp->pNext) {
      if (inp->usLPort != dport) continue;
      if (inp->ulLAddr != 0 && inp->ulLAddr != dst) continue;
      if (inp->ulFAddr != 0 && (inp->ulFAddr != src || inp->usFPort != sport)) continue;
      // Delivery lags one match behind, so the last socket gets the original: three matches cost
      // two copies, a single match none. If a copy fails, only that socket misses the datagram.
      if (last != nullptr) {
        MBUF_S* copy = MBUF_ReferenceCopy(m, 0, m->ulTotalDataLength);
        if (copy != nullptr) DeliverTo(last, copy, from, dst);
      }
      last = inp->pSocket;
      // A socket without a reuse option ends the search, so later matches get nothing.
      if ((last->ulOptions & (WYX_SO_REUSEADDR | WYX_SO_REUSEPORT)) == 0) break;
    }
    if (last == nullptr) {
      Count(Stats().udpNoPortBcast);
      MBUF_Destroy(m);
      return;
    }
    DeliverTo(last, m, from, dst);
    return;
  }
  INPCB_S* inp = INPCB_HashSearch(UDP_Hash(), src, sport, dst, dport, true, 0);
  if (inp == nullptr) inp = INPCB_HashSearch(UDP_Hash(), src, sport, dst, dport, true, WYX_INSTANCE_ANY);
  if (inp == nullptr || inp->pSocket == nullptr) {
    Count(Stats().udpNoPort);
    // The headers have not been cut on this path, so the error can still quote them.
    ICMP_Error(m);
    return;
  }
  SOCKET_S* so = inp->pSocket;
  if ((so->ulState & SS_CALLBACK) != 0) {
    // Callback mode gets the datagram from the UDP header on.
    MBUF_CutAndFreeHead(m, sizeof(IP_HDR_S));
    SO_CallbackDatagram(so, m, &from, dst);
    return;
  }
  MBUF_CutAndFreeHead(m, sizeof(UDP_IP_HDR_S));
  DeliverTo(so, m, from, dst);
}

namespace {
void UdpNotify(INPCB_S* inp, int32_t err) {
  SOCKET_S* so = inp->pSocket;
  if (so == nullptr) return;
  // The error is stored before both sides are woken, so a blocked reader or writer finds it on
  // waking.
  so->sError = static_cast<int16_t>(err);
  SoRWakeUp(so);
  SoWWakeUp(so);
  if ((so->ulState & SS_ASYNC) != 0) SO_Notify(so, WYX_NOTICE_READ, 0);
}
}  // namespace

void UDP_CtlInput(int32_t notice, const WYX_SOCKADDR_IN_S* sa, const IP_HDR_S* quoted) {
  if (sa == nullptr || (notice >= 14 && notice <= 17)) return;
  // Notices that map to no error are dropped, except 6, which is still passed on.
  if (INPCB_NoticeError(notice) == 0 && notice != 6) return;
  orv::stack::SplGuard lock;
  if (quoted != nullptr) {
    const auto* uh = reinterpret_cast<const UDP_HDR_S*>(reinterpret_cast<const uint8_t*>(quoted) +
                                                        IP_HeaderLength(quoted));
    // The quoted packet is one we sent, so its destination is the remote side and its source the
    // local one.
    INPCB_Notify(UDP_Head(), sa->ulAddr, uh->usDstPort, quoted->ulSrc, uh->usSrcPort, notice, UdpNotify);
  } else {
    INPCB_Notify(UDP_Head(), sa->ulAddr, 0, 0, 0, notice, UdpNotify);
  }
}
