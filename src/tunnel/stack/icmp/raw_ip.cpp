// Raw IP sockets: every matching socket gets a copy of a datagram of its
// protocol; sends build (or take) the IP header and go to IP output.
#include <arpa/inet.h>

#include "tunnel/stack/stack_priv.h"

using orv::stack::Count;
using orv::stack::Stats;

namespace {

// Keeps the raw sockets' control blocks on one ring and moves datagrams in both directions.
// RIP_Input takes ownership of a received datagram, tests it against each control block and hands
// it, or a copy, to Deliver, which ends in the socket's callback or receive buffer. RIP_UsrReq
// drives the socket's life: attach must come first, since requests such as bind, connect and send
// use the control block it creates, and send goes through RIP_Output to IP_Output. RIP_CtlOutput
// handles the header-included switch itself and leaves the other options to IP_CtlOutput.
INPCB_S g_stRawHead;
bool g_bRawInit = false;
constexpr uint32_t kRawSpace = 8192;

INPCB_S* RawHead() {
  if (!g_bRawInit) {
    INPCB_InitHead(&g_stRawHead);
    g_bRawInit = true;
  }
  return &g_stRawHead;
}

// Protocol 0 and address 0 are wildcards. INP_RECVANY lifts both address tests but not the
// protocol test.
bool Matches(const INPCB_S* inp, const IP_HDR_S* ip) {
  if (inp->ucProto != 0 && inp->ucProto != ip->ucProto) return false;
  const bool any = (inp->ucFlags & INP_RECVANY) != 0;
  if (inp->ulLAddr != 0 && inp->ulLAddr != ip->ulDst && !any) return false;
  if (inp->ulFAddr != 0 && inp->ulFAddr != ip->ulSrc && !any) return false;
  return true;
}

void Deliver(SOCKET_S* so, MBUF_S* m, const WYX_SOCKADDR_IN_S& from, uint32_t dst) {
  // The callback path takes over m, so nothing is freed here.
  if ((so->ulState & SS_CALLBACK) != 0) {
    SO_CallbackDatagram(so, m, &from, dst);
    return;
  }
  const uint32_t rc = SB_AppendAddr(so, &from, m, nullptr, 0);
  if (rc == 0) {
    Count(Stats().rawDelivered);
    SoRWakeUp(so);
  } else {
    Count(Stats().rawFull);
    // Of the failures, only rc 1 leaves m to be freed here.
    if (rc == 1) MBUF_Destroy(m);
  }
}

}  // namespace

void RIP_Init(void) { (void)RawHead(); }

// Only clears the flag; the ring itself is set up afresh by the next RawHead call.
void RIP_ResetAll(void) { g_bRawInit = false; }

void RIP_Input(MBUF_S* m, uint32_t hlen) {
  IP_HDR_S* ip = IpHdr(m);
  // Raw readers see the datagram as it arrived: total length restored.
  ip->usLen = htons(static_cast<uint16_t>(ntohs(ip->usLen) + hlen));
  WYX_SOCKADDR_IN_S from{};
  from.ucLen = sizeof(from);
  from.ucFamily = WYX_AF_INET;
  from.ulAddr = ip->ulSrc;
  const uint32_t dst = ip->ulDst;
  INPCB_S* head = RawHead();
  SOCKET_S* last = nullptr;
  for (INPCB_S* inp = head->pNext; inp != head; inp = inp->pNext) {
    if (!Matches(inp, ip)) continue;
    // Delivery lags one match behind, so the last matching socket gets the original: three matches
    // cost two copies, one match none. A failed copy only costs that socket its datagram.
    if (last != nullptr) {
      MBUF_S* copy = MBUF_ReferenceCopy(m, 0, m->ulTotalDataLength);
      if (copy != nullptr) {
        std::memcpy(copy->aucPacketInfo, m->aucPacketInfo, MBUF_PACKET_INFO_SIZE);
        Deliver(last, copy, from, dst);
      }
    }
    last = inp->pSocket;
  }
  if (last != nullptr) Deliver(last, m, from, dst);
  else MBUF_Destroy(m);
}

// m is given up on each path, so the caller must not touch it afterwards.
int32_t RIP_Output(MBUF_S* m, SOCKET_S* so, uint32_t dst) {
  INPCB_S* inp = so->pPcb;
  uint32_t flags = 0;
  if ((inp->ucFlags & INP_HDRINCL) != 0) {
    if (!PullUp(m, sizeof(IP_HDR_S))) {
      MBUF_Destroy(m);
      return WYX_EINVAL;
    }
    IP_HDR_S* ip = IpHdr(m);
    // In the caller's own header an id of 0 is filled in and the length is always overwritten.
    if (ip->usId == 0) ip->usId = htons(IP_NextId());
    ip->usLen = htons(static_cast<uint16_t>(m->ulTotalDataLength));
    flags |= IP_FLAG_RAWOUTPUT;
  } else {
    // The header must fit as well: with a limit of 65535 the payload may have 65515 bytes.
    if (m->ulTotalDataLength + sizeof(IP_HDR_S) > IP_MAXPACKET) {
      MBUF_Destroy(m);
      return WYX_EMSGSIZE;
    }
    if (!Prepend(m, sizeof(IP_HDR_S))) {
      MBUF_Destroy(m);
      return WYX_ENOBUFS;
    }
    IP_HDR_S* ip = IpHdr(m);
    *ip = IP_HDR_S{};
    // Version 4 and five 4-byte words; stored options are not counted here but passed to
    // IP_Output.
    ip->ucVerHl = 0x45;
    ip->ucTos = inp->ucTos;
    ip->ucTtl = inp->ucTtl;
    ip->ucProto = inp->ucProto;
    ip->usLen = htons(static_cast<uint16_t>(m->ulTotalDataLength));
    ip->ulSrc = inp->ulLAddr;
    ip->ulDst = dst;
  }
  // A failed PullUp does not stop the send.
  if (IpHdr(m)->ucProto == WYX_IPPROTO_ICMP) (void)PullUp(m, std::min<uint32_t>(48, m->ulTotalDataLength));
  PKTINFO_S* pi = PktInfo(m);
  if ((so->ulOptions & WYX_SO_SENDBYIF) != 0) {
    if (so->ulSrcAddr != 0) IpHdr(m)->ulSrc = so->ulSrcAddr;
    pi->ulSendIf = so->ulSendIf;
  }
  // Comes second, so its interface wins when both options are set.
  if ((so->ulOptions & WYX_SO_ROUTEBYIF) != 0) {
    pi->ulSendIf = so->ulRouteIf;
    pi->ulRouteDst = so->ulRouteDst;
  }
  const uint8_t* opts = (flags & IP_FLAG_RAWOUTPUT) == 0 ? inp->pucOptions : nullptr;
  return IP_Output(m, opts, opts != nullptr ? inp->ulOptLen : 0, flags, inp->pMOptions);
}

int32_t RIP_UsrReq(SOCKET_S* so, int32_t req, MBUF_S* m, WYX_SOCKADDR_IN_S* nam, MBUF_S* control) {
  orv::stack::SplGuard lock;
  if (control != nullptr) MBUF_Destroy(control);
  INPCB_S* inp = so->pPcb;
  int32_t err = 0;
  switch (req) {
    case PRU_ATTACH: {
      if (inp != nullptr) {
        err = WYX_EINVAL;
        break;
      }
      if (SO_Reserve(so, kRawSpace, kRawSpace) != 0 || INPCB_Alloc(so, RawHead(), nullptr) != 0) {
        err = WYX_ENOBUFS;
        break;
      }
      // Read through so->pPcb, because inp was fetched before INPCB_Alloc and is still null.
      so->pPcb->ucProto = static_cast<uint8_t>(so->lCreateProto);
      so->pPcb->ucTtl = IP_DEFAULT_TTL;
      break;
    }
    case PRU_DETACH:
      if (inp == nullptr) err = WYX_EINVAL;
      else INPCB_Detach(inp);
      break;
    case PRU_BIND:
      // Only the wildcard address can be bound, so bind does not narrow what Matches accepts.
      if (nam == nullptr || (nam->ucFamily != WYX_AF_INET && nam->ucFamily != 3) || nam->ulAddr != 0) {
        err = WYX_EADDRNOTAVAIL;
        break;
      }
      inp->ulLAddr = 0;
      break;
    case PRU_CONNECT:
      if (nam == nullptr || (nam->ucFamily != WYX_AF_INET && nam->ucFamily != 3)) {
        err = WYX_EAFNOSUPPORT;
        break;
      }
      // No packet is sent: the peer address becomes both the receive filter and the destination of
      // later sends.
      inp->ulFAddr = nam->ulAddr;
      SO_IsConnected(so);
      break;
    case PRU_DISCONNECT:
      if ((so->ulState & SS_ISCONNECTED) == 0) {
        err = WYX_ENOTCONN;
        break;
      }
      SO_IsDisconnected(so);
      INPCB_Detach(inp);
      break;
    case PRU_SHUTDOWN:
      SO_CantSendMore(so);
      break;
    case PRU_SEND: {
      uint32_t dst = 0;
      if ((so->ulState & SS_ISCONNECTED) != 0) {
        if (nam != nullptr) {
          err = WYX_EISCONN;
          break;
        }
        dst = inp->ulFAddr;
      } else {
        if (nam == nullptr) {
          err = WYX_ENOTCONN;
          break;
        }
        dst = nam->ulAddr;
      }
      err = RIP_Output(m, so, dst);
      // RIP_Output has consumed m; clearing it keeps the common exit from freeing it twice.
      m = nullptr;
      break;
    }
    case PRU_ABORT:
      SO_IsDisconnected(so);
      if (inp != nullptr) INPCB_Detach(inp);
      break;
    case PRU_CONTROL:
    case PRU_SENSE:
      break;
    case PRU_SOCKADDR:
      IN_SetSockAddr(inp, nam);
      break;
    case PRU_PEERADDR:
      IN_SetPeerAddr(inp, nam);
      break;
    default:
      err = WYX_EOPNOTSUPP;
      break;
  }
  if (m != nullptr) MBUF_Destroy(m);
  return err;
}

int32_t RIP_CtlOutput(int32_t op, SOCKET_S* so, int32_t level, int32_t name, std::vector<uint8_t>* value) {
  if (level == WYX_SOL_IP && name == WYX_IP_HDRINCL) {
    orv::stack::SplGuard lock;
    INPCB_S* inp = so->pPcb;
    if (inp == nullptr) return WYX_EINVAL;
    if (op == 0) {
      const uint32_t v = (inp->ucFlags & INP_HDRINCL) != 0 ? 1 : 0;
      value->assign(reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 4);
      return 0;
    }
    // Longer values are accepted, but only the first four bytes count.
    if (value == nullptr || value->size() < 4) return WYX_EUNDEF;
    uint32_t v = 0;
    std::memcpy(&v, value->data(), 4);
    if (v != 0) inp->ucFlags |= INP_HDRINCL; else inp->ucFlags &= static_cast<uint8_t>(~INP_HDRINCL);
    return 0;
  }
  return IP_CtlOutput(op, so, level, name, value);
}
