// UDP start-up, output and user requests.
#include <arpa/inet.h>

#include "base/diagnose/log.h"
#include "tunnel/stack/stack_priv.h"
#include "tunnel/stack/udp/udp_priv.h"

using orv::stack::Count;
using orv::stack::Stats;

namespace {
// Keeps the UDP socket list and hash table, builds outgoing datagrams and answers the socket
// layer's requests. The accessors set up the list and table on first use, so other code reaches
// them that way. A send request goes to the output routine, which may lend the control block a
// destination for one datagram, writes the headers in front of the data and passes the chain to
// IP. That routine consumes the chain whether or not it succeeds; for other valid requests the
// dispatcher frees it at the end.
INPCB_S g_stUdpHead;
INPCB_HASH_S g_stUdpHash;
bool g_bUdpInit = false;
constexpr uint32_t kSendSpace = 9216;
constexpr uint32_t kRecvSpace = 41600;
}  // namespace

INPCB_S* UDP_Head(void) {
  if (!g_bUdpInit) UDP_Init();
  return &g_stUdpHead;
}
INPCB_HASH_S* UDP_Hash(void) {
  if (!g_bUdpInit) UDP_Init();
  return &g_stUdpHash;
}

void UDP_Init(void) {
  TLOG(DIAG_LEVEL_NOTICE, "telvo upd init");
  if (!g_bUdpInit) {
    INPCB_InitHead(&g_stUdpHead);
    g_stUdpHash = INPCB_HASH_S{};
    g_bUdpInit = true;
  }
  TLOG(DIAG_LEVEL_NOTICE, "telvo upd init end");
}

void UDP_ResetAll(void) {
  if (g_bUdpInit) INPCB_FreeHash(&g_stUdpHash);
  // With the flag cleared, the next accessor call starts again with an empty list and table.
  g_bUdpInit = false;
}

uint32_t UDP_PseudoSum(uint32_t src, uint32_t dst, uint16_t udpLen) {
  const uint32_t s = ntohl(src);
  const uint32_t d = ntohl(dst);
  return (s >> 16) + (s & 0xFFFF) + (d >> 16) + (d & 0xFFFF) + WYX_IPPROTO_UDP + udpLen;
}

int32_t UDP_Output(INPCB_S* inp, MBUF_S* m, WYX_SOCKADDR_IN_S* addr) {
  SOCKET_S* so = inp->pSocket;
  // An unconnected send overwrites these fields for one datagram and puts them back at the end.
  // The local port is not saved, so one bound during the send stays with the socket.
  const uint32_t savedF = inp->ulFAddr;
  const uint16_t savedFP = inp->usFPort;
  const uint32_t savedL = inp->ulLAddr;
  if (addr != nullptr) {
    int32_t err = 0;
    // The implicit bind comes last, so a rejected address does not leave the socket holding a
    // port.
    if ((so->ulState & SS_ISCONNECTED) != 0) err = WYX_EISCONN;
    else if (addr->ucLen != WYX_SOCKADDR_LEN) err = WYX_EINVAL;
    else if (addr->ucFamily != WYX_AF_INET) err = WYX_EAFNOSUPPORT;
    else if (addr->usPort == 0) err = WYX_EADDRNOTAVAIL;
    else if (inp->usLPort == 0) err = INPCB_Bind(inp, nullptr);
    if (err != 0) {
      MBUF_Destroy(m);
      return err;
    }
    inp->ulFAddr = addr->ulAddr;
    inp->usFPort = addr->usPort;
    // The checksum covers the source address, so an unbound socket borrows the default interface's
    // main address before the sum is made.
    if (inp->ulLAddr == 0 && (so->ulOptions & WYX_SO_UDPCHECKSUM) != 0) {
      IFNET_S* ifp = IP_GetDefaultIf();
      if (ifp != nullptr) inp->ulLAddr = htonl(IP_Get_MainIpAddr(ifp->pIpIf));
    }
  } else if ((so->ulState & SS_ISCONNECTED) == 0) {
    MBUF_Destroy(m);
    return WYX_ENOTCONN;
  }
  const uint32_t dataLen = m->ulTotalDataLength;
  int32_t result = 0;
  // The limit counts data plus both headers and is tested before the lengths are narrowed to 16
  // bits.
  if (dataLen + sizeof(UDP_IP_HDR_S) > IP_MAXPACKET) {
    MBUF_Destroy(m);
    result = WYX_EMSGSIZE;
  } else if (!Prepend(m, sizeof(UDP_IP_HDR_S))) {
    MBUF_Destroy(m);
    result = WYX_ENOBUFS;
  } else {
    auto* ui = reinterpret_cast<UDP_IP_HDR_S*>(MBUF_MTOD(m));
    *ui = UDP_IP_HDR_S{};
    PKTINFO_S* pi = PktInfo(m);
    uint32_t src = inp->ulLAddr;
    // The source is picked in rising priority: the bound address, then the per-interface one, then
    // the override. A zero address in either option leaves the earlier choice standing.
    if ((so->ulOptions & WYX_SO_SENDBYIF) != 0) {
      if (so->ulSrcAddr != 0) src = so->ulSrcAddr;
      pi->ulSendIf = so->ulSendIf;
    }
    if ((so->ulOptions & WYX_SO_SRCOVERRIDE) != 0 && so->ulSrcOverride != 0) src = so->ulSrcOverride;
    const uint16_t ulen = static_cast<uint16_t>(dataLen + sizeof(UDP_HDR_S));
    ui->stIp.ucVerHl = 0x45;
    ui->stIp.ucProto = WYX_IPPROTO_UDP;
    ui->stIp.ulSrc = src;
    ui->stIp.ulDst = inp->ulFAddr;
    ui->stUdp.usSrcPort = inp->usLPort;
    ui->stUdp.usDstPort = inp->usFPort;
    ui->stUdp.usLen = htons(ulen);
    // The header was zeroed, so the checksum field adds nothing to its own sum. With no source
    // address known, it stays zero, which tells the receiver that no checksum was made.
    if ((so->ulOptions & WYX_SO_UDPCHECKSUM) != 0 && src != 0) {
      const uint16_t sum =
          IN_CksumFinish(IN_CksumPartial(m, sizeof(IP_HDR_S), ulen, UDP_PseudoSum(src, inp->ulFAddr, ulen)));
      // A computed zero is sent as 0xFFFF, its equal in ones' complement, because zero on the wire
      // means no checksum.
      ui->stUdp.usSum = sum == 0 ? 0xFFFF : sum;
    }
    // The two lengths differ by the IP header: 100 data bytes give a UDP length of 108 and an IP
    // length of 128.
    ui->stIp.usLen = htons(static_cast<uint16_t>(dataLen + sizeof(UDP_IP_HDR_S)));
    ui->stIp.ucTtl = inp->ucTtl;
    ui->stIp.ucTos = inp->ucTos;
    Count(Stats().udpSent);
    result = IP_Output(m, inp->pucOptions, inp->pucOptions != nullptr ? inp->ulOptLen : 0,
                       so->ulOptions & (WYX_SO_DONTROUTE | WYX_SO_BROADCAST), inp->pMOptions);
  }
  // This runs after failures too, so the socket is unconnected again whatever the result.
  if (addr != nullptr) {
    inp->ulFAddr = savedF;
    inp->usFPort = savedFP;
    inp->ulLAddr = savedL;
  }
  return result;
}

int32_t UDP_UsrReq(SOCKET_S* so, int32_t req, MBUF_S* m, WYX_SOCKADDR_IN_S* nam, MBUF_S* control) {
  if (control != nullptr || so == nullptr) {
    if (control != nullptr) MBUF_Destroy(control);
    if (m != nullptr) MBUF_Destroy(m);
    return WYX_EINVAL;
  }
  orv::stack::SplGuard lock;
  INPCB_S* inp = so->pPcb;
  if (req != PRU_ATTACH && inp == nullptr) {
    if (m != nullptr) MBUF_Destroy(m);
    return WYX_EINVAL;
  }
  int32_t err = 0;
  switch (req) {
    case PRU_ATTACH:
      if (inp != nullptr) {
        err = WYX_EINVAL;
        break;
      }
      err = SO_Reserve(so, kSendSpace, kRecvSpace);
      if (err == 0) err = INPCB_Alloc(so, UDP_Head(), UDP_Hash());
      if (err == 0) {
        // A new socket starts with checksums on, which is also what makes an unbound send look up
        // a source address.
        so->pPcb->ucTtl = IP_DEFAULT_TTL;
        so->ulOptions |= WYX_SO_UDPCHECKSUM;
      }
      break;
    case PRU_DETACH:
      INPCB_Detach(inp);
      break;
    case PRU_BIND:
      err = INPCB_Bind(inp, nam);
      break;
    case PRU_CONNECT:
      // A nonzero peer address is the mark of a connected socket, so it must be disconnected
      // before connecting elsewhere.
      if (inp->ulFAddr != 0) {
        err = WYX_EISCONN;
        break;
      }
      err = INPCB_Connect(inp, nam);
      if (err == 0) SO_IsConnected(so);
      break;
    case PRU_DISCONNECT:
      if (inp->ulFAddr == 0) {
        err = WYX_ENOTCONN;
        break;
      }
      // The local address is dropped along with the peer, so a later send or connect chooses one
      // again.
      inp->ulLAddr = 0;
      INPCB_Disconnect(inp);
      so->ulState &= ~SS_ISCONNECTED;
      break;
    case PRU_SHUTDOWN:
      SO_CantSendMore(so);
      break;
    case PRU_SEND:
      err = UDP_Output(inp, m, nam);
      // UDP_Output has already consumed the chain; clearing the pointer prevents a second free
      // below.
      m = nullptr;
      break;
    case PRU_ABORT:
      SO_IsDisconnected(so);
      INPCB_Detach(inp);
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
