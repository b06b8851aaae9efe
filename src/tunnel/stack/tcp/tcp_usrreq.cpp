// TCP user requests from the socket layer and TCP socket options.
#include <arpa/inet.h>

#include <algorithm>

#include "base/vos/mbuf/sim_malloc.h"
#include "tunnel/stack/tcp/tcp_priv.h"

namespace {

// Carries out socket-layer requests and option calls on the TCP control block, which is found
// through the socket's protocol control block. Attach creates both blocks and must come first,
// since other requests return an error when either is missing. Connect, send and shutdown update
// state or queue data and then call TCPOutput to transmit; detach, disconnect and abort take the
// connection down. Both entry points take the stack lock before they look at the blocks. Options
// of other levels are passed on to the IP layer.
int32_t TCPAttach(SOCKET_S* so) {
  if (so->stSnd.ulHiWat == 0 || so->stRcv.ulHiWat == 0) {
    const int32_t err = SO_Reserve(so, TCP_SPACE, TCP_SPACE);
    if (err != 0) return err;
  }
  const int32_t err = INPCB_Alloc(so, &g_stTcpHead, &g_stTcpHash);
  if (err != 0) return err;
  INPCB_S* inp = so->pPcb;
  if (TCPNewTCPCB(inp) == nullptr) {
    // Only this bit's earlier value is put back, so a socket that already had no descriptor
    // reference still shows that after the failure.
    const uint32_t nofd = so->ulState & SS_NOFDREF;
    so->ulState &= ~SS_NOFDREF;  // keep the socket: the caller frees it
    INPCB_Detach(inp);
    so->ulState |= nofd;
    return WYX_ENOBUFS;
  }
  IntoTcpcb(inp)->sState = TCPS_CLOSED;
  if ((so->ulOptions & WYX_SO_LINGER) != 0 && so->sLinger == 0) so->sLinger = TCP_DEFAULT_LINGER;
  return 0;
}

int32_t TCPConnect(SOCKET_S* so, TCPCB* tp, WYX_SOCKADDR_IN_S* nam) {
  INPCB_S* inp = tp->pInp;
  // Port 0 means unbound, so the socket gets a local port before the address pair is fixed.
  if (inp->usLPort == 0) {
    const int32_t err = INPCB_Bind(inp, nullptr);
    if (err != 0) return err;
  }
  const int32_t err = INPCB_Connect(inp, nam);
  if (err != 0) return err;
  // The template carries the connection's addresses, so it is built after INPCB_Connect; if that
  // fails, the connect is undone.
  tp->pTemplate = TCPTemplate(tp);
  if (tp->pTemplate == nullptr) {
    INPCB_Disconnect(inp);
    return WYX_ENOBUFS;
  }
  tp->ucReqRcvScale = TCPRequestedScale(so);
  SO_IsConnecting(so);
  // State, handshake timer and sequence numbers must be in place before TCPOutput builds the SYN
  // from them. With every send pointer at the initial number, nothing counts as outstanding yet.
  tp->sState = TCPS_SYN_SENT;
  tp->asTimer[TCPT_KEEP] = TCPTV_KEEP_INIT;
  tp->ulIss = TCPNextIss();
  tp->ulSndUna = tp->ulSndNxt = tp->ulSndMax = tp->ulSndUp = tp->ulIss;
  return TCPOutput(tp);
}

}  // namespace

int32_t TCPUserRequest(SOCKET_S* so, int32_t req, MBUF_S* m, WYX_SOCKADDR_IN_S* nam, MBUF_S* control) {
  orv::stack::SplGuard lock;
  if (control != nullptr) {
    MBUF_Destroy(control);
    if (m != nullptr) MBUF_Destroy(m);
    return WYX_ECONTROL;
  }
  INPCB_S* inp = so->pPcb;
  if (inp == nullptr && req != PRU_ATTACH) {
    // Only the send requests give up their chain here. For others, such as PRU_RCVOOB, where it is
    // a buffer to fill, it stays with the caller.
    if (m != nullptr && (req == PRU_SEND || req == PRU_SENDOOB)) MBUF_Destroy(m);
    return WYX_ENOPCB;
  }
  TCPCB* tp = nullptr;
  if (inp != nullptr) {
    tp = IntoTcpcb(inp);
    if (tp == nullptr) {
      if (m != nullptr && (req == PRU_SEND || req == PRU_SENDOOB)) MBUF_Destroy(m);
      return WYX_ENOTCPCB;
    }
  }
  int32_t error = 0;
  switch (req) {
    case PRU_ATTACH:
      if (inp != nullptr) return WYX_EISCONN;
      return TCPAttach(so);
    case PRU_DETACH:
      // Before SYN_SENT no peer knows of the connection, so it can be closed at once.
      if (tp->sState < TCPS_SYN_SENT) TCPClose(tp);
      else TCPDisconnect(tp);
      return 0;
    case PRU_BIND:
      return INPCB_Bind(inp, nam);
    case PRU_LISTEN:
      if (inp->usLPort == 0) error = INPCB_Bind(inp, nullptr);
      if (error == 0) tp->sState = TCPS_LISTEN;
      return error;
    case PRU_CONNECT:
      return TCPConnect(so, tp, nam);
    case PRU_ACCEPT:
      if (nam != nullptr) IN_SetPeerAddr(inp, nam);
      return 0;
    case PRU_DISCONNECT:
      TCPDisconnect(tp);
      return 0;
    case PRU_SHUTDOWN:
      SO_CantSendMore(so);
      tp = TCPUsrClosed(tp);
      // TCPUsrClosed can finish the connection and return null, in which case there is nothing
      // left to send from.
      if (tp != nullptr) error = TCPOutput(tp);
      return error;
    case PRU_RCVD:
      // The reader has freed buffer space, so output gets a chance to advertise a larger window.
      return TCPOutput(tp);
    case PRU_SEND:
      if (m != nullptr) {
        *PktInfo(m) = PKTINFO_S{};
        SB_Append(&so->stSnd, m);
      }
      return TCPOutput(tp);
    case PRU_ABORT:
      TCPDrop(tp, WYX_ECONNABORTED);
      return 0;
    case PRU_CONTROL:
    case PRU_SENSE:
      return 0;
    case PRU_RCVOOB: {
      // There is no byte to hand out if no urgent mark was seen, if urgent data is kept inline, if
      // the byte was already read or if it has not arrived.
      if ((so->ulOobMark == 0 && (so->ulState & SS_RCVATMARK) == 0) || (so->ulOptions & WYX_SO_OOBINLINE) != 0 ||
          (tp->ucOobFlags & TCPOOB_HADDATA) != 0 || (tp->ucOobFlags & TCPOOB_HAVEDATA) == 0)
        return WYX_EWOULDBLOCK;
      if (m != nullptr && MBUF_CopyDataFromBufferToMBuf(m, 0, 1, &tp->ucIobc) != 0) return WYX_ENOBUFS;
      // For this request nam carries the receive flags as an integer, not an address.
      const intptr_t peek = reinterpret_cast<intptr_t>(nam);
      // The test above proved HAVEDATA set and HADDATA clear, so the XOR swaps them and a second
      // read is refused. A peek leaves both as they were.
      if ((peek & WYX_MSG_PEEK) == 0) tp->ucOobFlags ^= (TCPOOB_HAVEDATA | TCPOOB_HADDATA);
      return 0;
    }
    case PRU_SENDOOB:
      // Urgent data may find the buffer up to 512 bytes over its limit: with a limit of 8192, 8704
      // queued bytes pass and 8705 fail. The signed 64-bit difference keeps the subtraction from
      // wrapping.
      if (static_cast<int64_t>(so->stSnd.ulHiWat) - static_cast<int64_t>(so->stSnd.ulCc) < -512) {
        if (m != nullptr) MBUF_Destroy(m);
        return WYX_ENOBUFS;
      }
      if (m != nullptr) {
        *PktInfo(m) = PKTINFO_S{};
        SB_Append(&so->stSnd, m);
      }
      // The urgent pointer lands just past the last queued byte: SND.UNA 1000 with 300 bytes
      // queued gives 1300.
      tp->ulSndUp = tp->ulSndUna + so->stSnd.ulCc;
      tp->ucForce = 1;
      error = TCPOutput(tp);
      tp->ucForce = 0;
      return error;
    case PRU_SOCKADDR:
      IN_SetSockAddr(inp, nam);
      return 0;
    case PRU_PEERADDR:
      IN_SetPeerAddr(inp, nam);
      return 0;
    case PRU_CONNECT2:
      return WYX_EOPNOTSUPP;
    case PRU_SLOWTIMO:
      // Here nam carries the timer index as an integer.
      TCPTimers(tp, static_cast<int32_t>(reinterpret_cast<intptr_t>(nam)));
      return 0;
    default:
      return WYX_EOPNOTSUPP;
  }
}

int32_t TCPCtlOutput(int32_t op, SOCKET_S* so, int32_t level, int32_t name, std::vector<uint8_t>* value) {
  orv::stack::SplGuard lock;
  INPCB_S* inp = so->pPcb;
  if (inp == nullptr) return WYX_ECONNRESET;
  if (level != WYX_SOL_TCP) return IP_CtlOutput(op, so, level, name, value);
  TCPCB* tp = IntoTcpcb(inp);
  if (tp == nullptr) return WYX_ECONNRESET;
  const auto put32 = [value](uint32_t v) {
    value->resize(4);
    std::memcpy(value->data(), &v, 4);
  };
  const auto get32 = [value](uint32_t* v) {
    if (value == nullptr || value->size() < 4) return false;
    std::memcpy(v, value->data(), 4);
    return true;
  };
  if (op == 0) {  // get
    if (value == nullptr) return WYX_EINVAL;
    switch (name) {
      case 1: put32((tp->usFlags & TF_NODELAY) != 0 ? 1u : 0u); return 0;
      case 2: put32(tp->usMaxSeg); return 0;
      case 7: put32(inp->ulFAddr); return 0;
      case 8:
        value->clear();
        if (tp->pcMd5Key != nullptr) {
          value->resize(4);
          std::memcpy(value->data(), tp->pcMd5Key, 4);
        }
        return 0;
      default: return WYX_ENOPROTOOPT;
    }
  }
  uint32_t v = 0;
  switch (name) {
    case 1:
      if (!get32(&v)) return WYX_EINVAL;
      if (v != 0) tp->usFlags |= TF_NODELAY;
      else tp->usFlags &= static_cast<uint16_t>(~TF_NODELAY);
      return 0;
    case 2:
      if (!get32(&v)) return WYX_EINVAL;
      // The segment size can only be lowered: from 1460, 1000 is accepted, and then 1460 is
      // refused.
      if (v == 0 || v > tp->usMaxSeg) return WYX_ENOPROTOOPT;
      tp->usMaxSeg = static_cast<uint16_t>(v);
      return 0;
    case 7: {
      if (!get32(&v)) return WYX_EINVAL;
      // The new peer address must not give this connection the same addresses and ports as another
      // in its instance. List and hash are both checked before anything changes, so a refusal
      // leaves the connection as it was.
      const uint32_t inst = INPCB_Instance(inp);
      for (INPCB_S* p = g_stTcpHead.pNext; p != &g_stTcpHead; p = p->pNext) {
        if (p != inp && p->ulFAddr == v && p->usFPort == inp->usFPort && p->ulLAddr == inp->ulLAddr &&
            p->usLPort == inp->usLPort && INPCB_Instance(p) == inst)
          return WYX_ENOPROTOOPT;
      }
      if (INPCB_HashSearch(&g_stTcpHash, v, inp->usFPort, inp->ulLAddr, inp->usLPort, false, inst) != nullptr)
        return WYX_ENOPROTOOPT;
      inp->ulFAddr = v;
      // Lookups use the peer address as part of their key, so the block is filed again, and the
      // template is changed to match.
      INPCB_ReSort(inp);
      if (tp->pTemplate != nullptr) tp->pTemplate->stIp.ulDst = v;
      return 0;
    }
    case 8: {
      if (value == nullptr || value->empty()) {
        if (tp->pcMd5Key != nullptr) {
          // The key is wiped before its memory goes back to the allocator.
          std::memset(tp->pcMd5Key, 0, TCP_MD5_KEYMAX + 1);
          SIM_Free(tp->pcMd5Key);
          tp->pcMd5Key = nullptr;
        }
        return 0;
      }
      if (value->size() > TCP_MD5_KEYMAX) return WYX_EINVAL;
      if (tp->pcMd5Key == nullptr) {
        tp->pcMd5Key = static_cast<char*>(SIM_Malloc(TCP_MD5_KEYMAX + 1));
        if (tp->pcMd5Key == nullptr) return WYX_ENOMEM;
      }
      // Clearing the whole buffer removes the tail of a longer old key, and the extra byte keeps a
      // zero after a key of full length.
      std::memset(tp->pcMd5Key, 0, TCP_MD5_KEYMAX + 1);
      std::memcpy(tp->pcMd5Key, value->data(), value->size());
      return 0;
    }
    default:
      return WYX_ENOPROTOOPT;
  }
}
