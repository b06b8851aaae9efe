// TCP segment input: validation, connection lookup, the listener's new
// connections, window trimming, RST/SYN/ACK processing, urgent data, data
// and FIN.
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>

#include "base/vos/mbuf/sim_malloc.h"
#include "tunnel/stack/tcp/tcp.h"
#include "tunnel/stack/tcp/tcp_priv.h"

namespace {

struct Seg {
  TCP_IP_HDR_S hdr;  // as received (network order), the IP part holding addresses
  uint8_t opts[TCP_MAXOLEN];
  uint32_t optLen;
  uint32_t seq, ack, win, urp;
  uint32_t len;  // data bytes
  uint8_t flags;
  bool bcast;
  TCP_OPT_RESULT_S ts;
};

void DropWithReset(TCPCB* tp, const Seg& s) {
  if ((s.flags & TH_RST) != 0 || s.bcast) return;
  if ((s.flags & TH_ACK) != 0) {
    TCPRespond(tp, &s.hdr, true, 0, s.ack, TH_RST);
  } else {
    const uint32_t len = s.len + ((s.flags & TH_SYN) != 0 ? 1 : 0) + ((s.flags & TH_FIN) != 0 ? 1 : 0);
    TCPRespond(tp, &s.hdr, true, s.seq + len, 0, TH_RST | TH_ACK);
  }
}

void AdoptScales(TCPCB* tp) {
  if ((tp->usFlags & (TF_RCVD_SCALE | TF_REQ_SCALE)) == (TF_RCVD_SCALE | TF_REQ_SCALE)) {
    tp->ucSndScale = tp->ucReqSndScale;
    tp->ucRcvScale = tp->ucReqRcvScale;
  }
}

int16_t KeepIdleTicks(const SOCKET_S* so) {
  if (so != nullptr && (so->ulOptions & WYX_SO_KEEPALIVEVALUES) != 0 && so->ulKaIdle != 0)
    return static_cast<int16_t>(std::min<uint32_t>(so->ulKaIdle * 2, 0x7FFF));
  return static_cast<int16_t>(TCPTV_KEEP_IDLE);
}

void EnterTimeWait(TCPCB* tp, SOCKET_S* so) {
  tp->sState = TCPS_TIME_WAIT;
  for (int16_t& t : tp->asTimer) t = 0;
  tp->asTimer[TCPT_2MSL] = TCPTV_MSL2;
  SO_IsDisconnected(so);
}

// Parses the header of a segment; false drops it.
bool ParseHeader(MBUF_S* m, uint32_t hlen, Seg* s) {
  if (hlen > sizeof(IP_HDR_S)) {
    if (!PullUp(m, hlen)) return false;
    IP_StrIpOptions(m);
  }
  if (!PullUp(m, sizeof(TCP_IP_HDR_S))) return false;
  auto* ti = reinterpret_cast<TCP_IP_HDR_S*>(MBUF_MTOD(m));
  const uint32_t tlen = ntohs(ti->stIp.usLen);
  if (tlen < sizeof(TCP_HDR_S) || m->ulTotalDataLength < sizeof(IP_HDR_S) + tlen) return false;
  if (m->ulTotalDataLength > sizeof(IP_HDR_S) + tlen)
    MBUF_CutTail(m, m->ulTotalDataLength - static_cast<uint32_t>(sizeof(IP_HDR_S)) - tlen);
  const uint32_t src = ntohl(ti->stIp.ulSrc);
  const uint32_t dst = ntohl(ti->stIp.ulDst);
  const uint32_t pseudo = (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + WYX_IPPROTO_TCP + tlen;
  if (IN_CksumFinish(IN_CksumPartial(m, sizeof(IP_HDR_S), tlen, pseudo)) != 0) return false;
  const uint32_t off = (ti->stTcp.ucOff >> 4) * 4u;
  if (off < sizeof(TCP_HDR_S) || off > tlen) return false;
  s->optLen = off - sizeof(TCP_HDR_S);
  if (s->optLen != 0) {
    if (!PullUp(m, sizeof(TCP_IP_HDR_S) + s->optLen)) return false;
    ti = reinterpret_cast<TCP_IP_HDR_S*>(MBUF_MTOD(m));
    std::memcpy(s->opts, MBUF_MTOD(m) + sizeof(TCP_IP_HDR_S), s->optLen);
  }
  s->hdr = *ti;
  s->hdr.stIp.usLen = htons(static_cast<uint16_t>(tlen));
  s->seq = ntohl(ti->stTcp.ulSeq);
  s->ack = ntohl(ti->stTcp.ulAck);
  s->win = ntohs(ti->stTcp.usWin);
  s->urp = ntohs(ti->stTcp.usUrp);
  s->flags = ti->stTcp.ucFlags;
  s->len = tlen - off;
  const PKTINFO_S* pi = PktInfo(m);
  s->bcast = (pi->ulLinkFlags & (LINKF_BCAST | LINKF_MCAST)) != 0 || (pi->ulIpFlags & IPF_BCAST) != 0 ||
             (ntohl(ti->stIp.ulDst) >> 28) == 14;
  MBUF_CutAndFreeHead(m, sizeof(IP_HDR_S) + off);
  return true;
}

bool QuickTimestamp(Seg* s) {
  if (s->optLen != TCPOLEN_TSTAMP_APPA || (s->flags & TH_SYN) != 0) return false;
  const uint8_t* p = s->opts;
  if (p[0] != TCPOPT_NOP || p[1] != TCPOPT_NOP || p[2] != TCPOPT_TIMESTAMP || p[3] != TCPOLEN_TIMESTAMP) return false;
  uint32_t v, e;
  std::memcpy(&v, p + 4, 4);
  std::memcpy(&e, p + 8, 4);
  s->ts = {true, ntohl(v), ntohl(e)};
  return true;
}

// A SYN on a listener: a new socket and control block in SYN-RECEIVED.
TCPCB* Accept(TCPCB* listener, MBUF_S* m, Seg* s) {
  SOCKET_S* head = listener->pInp->pSocket;
  SOCKET_S* so = SO_NewConn(head, 0);
  if (so == nullptr) return nullptr;
  INPCB_S* inp = so->pPcb;
  TCPCB* tp = IntoTcpcb(inp);
  inp->ulLAddr = s->hdr.stIp.ulDst;
  inp->usLPort = s->hdr.stTcp.usDstPort;
  if (listener->pcMd5Key != nullptr) {
    tp->pcMd5Key = static_cast<char*>(SIM_Malloc(TCP_MD5_KEYMAX + 1));
    if (tp->pcMd5Key == nullptr || std::strlen(listener->pcMd5Key) > TCP_MD5_KEYMAX) {
      SO_Abort(so);
      return nullptr;
    }
    std::memcpy(tp->pcMd5Key, listener->pcMd5Key, TCP_MD5_KEYMAX + 1);
  }
  tp->ucReqRcvScale = TCPRequestedScale(so);
  WYX_SOCKADDR_IN_S peer{};
  peer.ucLen = WYX_SOCKADDR_LEN;
  peer.ucFamily = WYX_AF_INET;
  peer.ulAddr = s->hdr.stIp.ulSrc;
  peer.usPort = s->hdr.stTcp.usSrcPort;
  if (INPCB_Connect(inp, &peer) != 0) {
    SO_Abort(so);
    return nullptr;
  }
  tp->pTemplate = TCPTemplate(tp);
  if (tp->pTemplate == nullptr) {
    TCPDrop(tp, WYX_ENOBUFS);
    return nullptr;
  }
  if (s->optLen != 0 && TCPDoOptions(tp, s->len + sizeof(TCP_HDR_S) + s->optLen, s->opts, s->optLen, &s->hdr, m,
                                     s->flags, &s->ts) == 1) {
    SO_Abort(so);
    return nullptr;
  }
  tp->ulIss = TCPNextIss();
  tp->ulSndUna = tp->ulSndNxt = tp->ulSndMax = tp->ulSndUp = tp->ulIss;
  tp->ulIrs = s->seq;
  tp->ulRcvNxt = tp->ulRcvAdv = tp->ulIrs + 1;
  tp->usFlags |= TF_ACKNOW;
  tp->sState = TCPS_SYN_RECEIVED;
  tp->asTimer[TCPT_KEEP] = TCPTV_KEEP_INIT;
  return tp;
}

// The connection becomes ESTABLISHED and data queued before is presented.
// An asynchronous listener that could not queue the accept notice leaves
// the new connection with -56: it is aborted instead (the peer gets a
// reset) and false returned.
bool Establish(TCPCB* tp, SOCKET_S* so) {
  SO_IsConnected(so);
  if (so->sError == WYX_ENOTICEFULL) {
    SO_Abort(so);
    return false;
  }
  tp->sState = TCPS_ESTABLISHED;
  tp->asTimer[TCPT_KEEP] = KeepIdleTicks(so);
  AdoptScales(tp);
  (void)TCPReass(tp, nullptr, 0, 0, false);
  return true;
}

// Moves the urgent byte of this segment out of its data.
void PullOutOfBand(TCPCB* tp, MBUF_S* m, Seg* s) {
  const uint32_t cnt = s->urp - 1;
  if (cnt >= m->ulTotalDataLength) return;
  MBUF_CopyDataFromMBufToBuffer(m, cnt, 1, &tp->ucIobc);
  tp->ucOobFlags |= TCPOOB_HAVEDATA;
  MBUF_CutPart(m, cnt, 1);
  --s->len;
}

// A segment covering the last ACK sent refreshes the recent timestamp.
void UpdateTsRecent(TCPCB* tp, const Seg& s) {
  if (s.ts.bTs && SEQ_LEQ(s.seq, tp->ulLastAckSent) &&
      SEQ_LT(tp->ulLastAckSent, s.seq + s.len + ((s.flags & (TH_SYN | TH_FIN)) != 0 ? 1 : 0))) {
    tp->ulTsRecentAge = ulTCPNow;
    tp->ulTsRecent = s.ts.ulTsVal;
  }
}

// Round-trip sample of an ACK for new data: the timestamp echo, else the
// timed segment when this ACK covers it.
void SampleRtt(TCPCB* tp, const Seg& s) {
  if (s.ts.bTs && s.ts.ulTsEcr != 0 && (tp->usFlags & TF_RCVD_TSTMP) != 0)
    TCPXmitTimer(tp, static_cast<int16_t>(ulTCPNow - s.ts.ulTsEcr + 1));
  else if (tp->sRtt != 0 && SEQ_GT(s.ack, tp->ulRtSeq))
    TCPXmitTimer(tp, tp->sRtt);
}

void GrowCwnd(TCPCB* tp) {
  const uint32_t cw = tp->ulSndCwnd;
  uint32_t incr = tp->usMaxSeg;
  if (cw > tp->ulSndSsthresh) incr = incr * incr / cw + incr / 8;
  tp->ulSndCwnd = std::min<uint32_t>(cw + incr, TCP_MAXWIN << tp->ucSndScale);
}

void OweWriteNotice(SOCKET_S* so) {
  if ((so->ulState & SS_OWEWRITE) != 0 && (so->ulState & SS_ASYNC) != 0 && SB_Space(&so->stSnd) > so->stSnd.ulLoWat) {
    so->ulState &= ~SS_OWEWRITE;
    SO_Notify(so, WYX_NOTICE_WRITE, 0);
  }
}

// The RFC 793 rule for taking the peer's window from a segment.
bool WindowIsNewer(const TCPCB* tp, const Seg& s) {
  return SEQ_LT(tp->ulSndWl1, s.seq) ||
         (tp->ulSndWl1 == s.seq && (SEQ_LT(tp->ulSndWl2, s.ack) || (tp->ulSndWl2 == s.ack && s.win > tp->ulSndWnd)));
}

void TakeWindow(TCPCB* tp, const Seg& s) {
  tp->ulSndWnd = s.win;
  tp->ulSndWl1 = s.seq;
  tp->ulSndWl2 = s.ack;
  if (tp->ulSndWnd > tp->ulMaxSndWnd) tp->ulMaxSndWnd = tp->ulSndWnd;
}

// Something is waiting that a window or an ACK may let out: unsent bytes,
// or a FIN not yet sent.
bool SendWaiting(const TCPCB* tp, const SOCKET_S* so) {
  return so->stSnd.ulCc > tp->ulSndNxt - tp->ulSndUna ||
         (tp->sState >= TCPS_FIN_WAIT_1 && (tp->usFlags & TF_SENTFIN) == 0);
}

std::atomic<bool> g_bPredict{true};
std::atomic<uint64_t> g_ullPredAcks{0}, g_ullPredData{0};

// Header prediction: an ESTABLISHED connection's pure ACK for outstanding
// data, or its next in-order data with nothing to reassemble, handled
// without the general path and with the same result. Returns false when
// the segment is not one of those two (nothing was changed then).
bool HeaderPredict(TCPCB* tp, SOCKET_S* so, orv::vos::MbufPtr& m, const Seg& s) {
  if (!g_bPredict.load(std::memory_order_relaxed)) return false;
  if (tp->sState != TCPS_ESTABLISHED || (s.flags & (TH_SYN | TH_FIN | TH_RST | TH_URG | TH_ACK)) != TH_ACK)
    return false;
  if (s.seq != tp->ulRcvNxt || s.win != tp->ulSndWnd || tp->ulSndNxt != tp->ulSndMax) return false;
  if (s.ts.bTs && (tp->usFlags & TF_RCVD_TSTMP) != 0 && tp->ulTsRecent != 0 &&
      static_cast<int32_t>(s.ts.ulTsVal - tp->ulTsRecent) < 0)
    return false;
  const bool pureAck = s.len == 0 && SEQ_GT(s.ack, tp->ulSndUna) && SEQ_LEQ(s.ack, tp->ulSndMax) &&
                       tp->ulSndCwnd >= tp->ulSndWnd;
  const bool pureData = s.len != 0 && s.ack == tp->ulSndUna && tp->pReass == nullptr &&
                        s.len <= SB_Space(&so->stRcv) && (so->ulState & SS_CANTRCVMORE) == 0;
  if (!pureAck && !pureData) return false;

  UpdateTsRecent(tp, s);
  if (pureAck) {
    g_ullPredAcks.fetch_add(1, std::memory_order_relaxed);
    // Leaving fast recovery: the inflated window falls back to the threshold.
    if (tp->sDupAcks > static_cast<int16_t>(TCP_REXMT_THRESH) && tp->ulSndCwnd > tp->ulSndSsthresh)
      tp->ulSndCwnd = tp->ulSndSsthresh;
    tp->sDupAcks = 0;
    SampleRtt(tp, s);
    const uint32_t acked = s.ack - tp->ulSndUna;
    if (s.ack == tp->ulSndMax) tp->asTimer[TCPT_REXMT] = 0;
    else if (tp->asTimer[TCPT_PERSIST] == 0) tp->asTimer[TCPT_REXMT] = tp->sRxtCur;
    GrowCwnd(tp);
    SB_Drop(&so->stSnd, acked);
    tp->ulSndWnd -= std::min(tp->ulSndWnd, acked);
    SoWWakeUp(so);
    OweWriteNotice(so);
    tp->ulSndUna = s.ack;
    if (WindowIsNewer(tp, s)) TakeWindow(tp, s);
    if (SEQ_GT(tp->ulRcvNxt, tp->ulRcvUp)) tp->ulRcvUp = tp->ulRcvNxt;
    if (so->stSnd.ulCc != 0) (void)TCPOutput(tp);
    return true;
  }
  g_ullPredData.fetch_add(1, std::memory_order_relaxed);
  tp->sDupAcks = 0;
  if (WindowIsNewer(tp, s)) TakeWindow(tp, s);
  if (SEQ_GT(tp->ulRcvNxt, tp->ulRcvUp)) tp->ulRcvUp = tp->ulRcvNxt;
  tp->ulRcvNxt += s.len;
  tp->usFlags |= TF_DELACK;
  TCPDelAckAdd(tp);
  TCPDeliver(tp, m.release());
  TCPReadersReady(tp);
  return true;
}

// Answers at once with an ACK; the segment goes no further.
bool AckAndStop(TCPCB* tp) {
  tp->usFlags |= TF_ACKNOW;
  (void)TCPOutput(tp);
  return false;
}

// The connection of a segment, its options checked; null drops the segment
// (one for no connection at all is answered with a reset).
TCPCB* FindConnection(MBUF_S* m, Seg& s) {
  const bool quickTs = QuickTimestamp(&s);
  INPCB_S* inp = g_pTcpLast;
  if (inp == nullptr || inp->ulFAddr != s.hdr.stIp.ulSrc || inp->usFPort != s.hdr.stTcp.usSrcPort ||
      inp->ulLAddr != s.hdr.stIp.ulDst || inp->usLPort != s.hdr.stTcp.usDstPort) {
    inp = INPCB_HashSearch(&g_stTcpHash, s.hdr.stIp.ulSrc, s.hdr.stTcp.usSrcPort, s.hdr.stIp.ulDst,
                           s.hdr.stTcp.usDstPort, true, 0);
    if (inp != nullptr) g_pTcpLast = inp;
  }
  TCPCB* tp = IntoTcpcb(inp);
  if (tp == nullptr) {
    DropWithReset(nullptr, s);
    return nullptr;
  }
  if (tp->sState == TCPS_CLOSED) return nullptr;
  if (tp->sState != TCPS_LISTEN && s.optLen != 0 && (!quickTs || tp->pcMd5Key != nullptr)) {
    const uint32_t tcpLen = sizeof(TCP_HDR_S) + s.optLen + s.len;
    if (TCPDoOptions(tp, tcpLen, s.opts, s.optLen, &s.hdr, m, s.flags, &s.ts) == 1) return nullptr;
  } else if (tp->sState != TCPS_LISTEN && tp->pcMd5Key != nullptr) {
    return nullptr;  // a key is set and the segment carries no signature
  }
  if ((s.flags & TH_SYN) == 0) s.win <<= tp->ucSndScale;
  return tp;
}

// A listener takes a bare SYN only: the new connection, or null.
TCPCB* Listen(TCPCB* listener, MBUF_S* m, Seg& s) {
  if ((s.flags & TH_RST) != 0 || (s.flags & TH_SYN) == 0 || s.bcast) return nullptr;
  if ((s.flags & TH_ACK) != 0) {
    DropWithReset(listener, s);
    return nullptr;
  }
  return Accept(listener, m, &s);
}

// SYN-SENT: the peer's SYN opens the connection (ESTABLISHED when it also
// acknowledges ours, SYN-RECEIVED for a simultaneous open). False ends the
// segment.
bool SynSent(TCPCB* tp, SOCKET_S* so, const Seg& s) {
  if ((s.flags & TH_ACK) != 0 && (SEQ_LEQ(s.ack, tp->ulIss) || SEQ_GT(s.ack, tp->ulSndMax))) {
    DropWithReset(tp, s);
    return false;
  }
  if ((s.flags & TH_RST) != 0) {
    if ((s.flags & TH_ACK) != 0) TCPDrop(tp, WYX_ECONNREFUSED);
    return false;
  }
  if ((s.flags & TH_SYN) == 0) return false;
  if ((s.flags & TH_ACK) != 0) {
    tp->ulSndUna = s.ack;
    if (SEQ_LT(tp->ulSndNxt, tp->ulSndUna)) tp->ulSndNxt = tp->ulSndUna;
  }
  tp->asTimer[TCPT_REXMT] = 0;
  tp->ulIrs = s.seq;
  tp->ulRcvNxt = tp->ulRcvAdv = s.seq + 1;
  tp->usFlags |= TF_ACKNOW;
  if ((s.flags & TH_ACK) != 0 && SEQ_GT(tp->ulSndUna, tp->ulIss)) {
    if (!Establish(tp, so)) return false;
    if (tp->sRtt != 0) TCPXmitTimer(tp, tp->sRtt);
  } else {
    tp->sState = TCPS_SYN_RECEIVED;
  }
  return true;
}

// After a SYN was taken: skip it, cut data beyond the window.
void SkipSyn(TCPCB* tp, MBUF_S* m, Seg& s) {
  ++s.seq;
  if (s.len > tp->ulRcvWnd) {
    MBUF_CutTail(m, s.len - tp->ulRcvWnd);
    s.len = tp->ulRcvWnd;
    s.flags &= static_cast<uint8_t>(~TH_FIN);
  }
  tp->ulSndWl1 = s.seq - 1;
  tp->ulRcvUp = s.seq;
  s.flags &= static_cast<uint8_t>(~TH_SYN);
}

// A reset counts only inside the window; there it closes the connection.
void TakeReset(TCPCB* tp, SOCKET_S* so, const Seg& s) {
  const bool inWindow = tp->ulRcvWnd == 0 ? s.seq == tp->ulRcvNxt
                                           : SEQ_GEQ(s.seq, tp->ulRcvNxt) &&
                                                 SEQ_LT(s.seq, tp->ulRcvNxt + tp->ulRcvWnd);
  if (!inWindow) return;
  switch (tp->sState) {
    case TCPS_SYN_RECEIVED:
      so->sError = WYX_ECONNREFUSED;
      tp->sState = TCPS_CLOSED;
      TCPClose(tp);
      return;
    case TCPS_ESTABLISHED:
    case TCPS_FIN_WAIT_1:
    case TCPS_FIN_WAIT_2:
    case TCPS_CLOSE_WAIT:
      if (tp->sState == TCPS_ESTABLISHED && (so->ulState & SS_ASYNC) != 0) SO_Notify(so, WYX_NOTICE_CLOSE, 0);
      so->sError = WYX_ECONNRESET;
      tp->sState = TCPS_CLOSED;
      TCPClose(tp);
      return;
    default:
      TCPClose(tp);
      return;
  }
}

// Drops the bytes (and a SYN) before the next expected one; a wholly
// duplicate segment is acknowledged at once, its ACK still looked at.
void TrimFront(TCPCB* tp, MBUF_S* m, Seg& s) {
  int32_t todrop = static_cast<int32_t>(tp->ulRcvNxt - s.seq);
  if (todrop <= 0) return;
  if ((s.flags & TH_SYN) != 0) {
    s.flags &= static_cast<uint8_t>(~TH_SYN);
    ++s.seq;
    if (s.urp > 1) --s.urp;
    else s.flags &= static_cast<uint8_t>(~TH_URG);
    --todrop;
  }
  if (static_cast<uint32_t>(todrop) > s.len || (static_cast<uint32_t>(todrop) == s.len && (s.flags & TH_FIN) == 0)) {
    s.flags &= static_cast<uint8_t>(~TH_FIN);
    tp->usFlags |= TF_ACKNOW;
    todrop = static_cast<int32_t>(s.len);
  }
  if (todrop > 0) MBUF_CutAndFreeHead(m, static_cast<uint32_t>(todrop));
  s.seq += static_cast<uint32_t>(todrop);
  s.len -= static_cast<uint32_t>(todrop);
  if (s.urp > static_cast<uint32_t>(todrop)) {
    s.urp -= static_cast<uint32_t>(todrop);
  } else {
    s.flags &= static_cast<uint8_t>(~TH_URG);
    s.urp = 0;
  }
}

// Everything before the ACK of a synchronised connection: PAWS, resets,
// trimming to the receive window, the recent timestamp, a SYN inside the
// window and segments without ACK. False ends the segment.
bool TrimToWindow(TCPCB* tp, SOCKET_S* so, MBUF_S* m, Seg& s) {
  if (s.ts.bTs && (tp->usFlags & TF_RCVD_TSTMP) != 0 && tp->ulTsRecent != 0 &&
      static_cast<int32_t>(s.ts.ulTsVal - tp->ulTsRecent) < 0 && (s.flags & TH_RST) == 0) {
    if (ulTCPNow - tp->ulTsRecentAge <= TCP_PAWS_IDLE) return AckAndStop(tp);
    tp->ulTsRecent = 0;
  }
  if ((s.flags & TH_RST) != 0) {
    TakeReset(tp, so, s);
    return false;
  }
  TrimFront(tp, m, s);
  if ((so->ulState & SS_NOFDREF) != 0 && tp->sState > TCPS_CLOSE_WAIT && s.len != 0) {
    TCPClose(tp);
    DropWithReset(nullptr, s);
    return false;
  }
  const int32_t todrop = static_cast<int32_t>((s.seq + s.len) - (tp->ulRcvNxt + tp->ulRcvWnd));
  if (todrop > 0) {
    if (static_cast<uint32_t>(todrop) >= s.len) {
      if (tp->ulRcvWnd != 0 || s.seq != tp->ulRcvNxt) return AckAndStop(tp);
      tp->usFlags |= TF_ACKNOW;  // a probe of our closed window
    }
    const uint32_t cut = std::min<uint32_t>(static_cast<uint32_t>(todrop), s.len);
    if (cut != 0) MBUF_CutTail(m, cut);
    s.len -= cut;
    s.flags &= static_cast<uint8_t>(~(TH_PUSH | TH_FIN));
  }
  UpdateTsRecent(tp, s);
  if ((s.flags & TH_SYN) != 0) {
    TCPDrop(tp, WYX_ECONNRESET);
    DropWithReset(nullptr, s);
    return false;
  }
  return (s.flags & TH_ACK) != 0;
}

// SYN-RECEIVED: an acceptable ACK establishes the connection. False ends
// the segment.
bool SynReceivedAck(TCPCB* tp, SOCKET_S* so, const Seg& s) {
  if (SEQ_GT(tp->ulSndUna, s.ack) || SEQ_GT(s.ack, tp->ulSndMax)) {
    DropWithReset(tp, s);
    return false;
  }
  if (!Establish(tp, so)) return false;
  tp->ulSndWl1 = s.seq - 1;
  return true;
}

// An ACK of nothing new. A pure one with the same window while data is
// outstanding is a duplicate: the third starts a fast retransmit, later
// ones inflate the window. False ends the segment.
bool DuplicateAck(TCPCB* tp, const Seg& s) {
  if (s.len != 0 || s.win != tp->ulSndWnd || tp->asTimer[TCPT_REXMT] == 0 || s.ack != tp->ulSndUna) {
    tp->sDupAcks = 0;
    return true;
  }
  if (++tp->sDupAcks == static_cast<int16_t>(TCP_REXMT_THRESH)) {
    const uint32_t onxt = tp->ulSndNxt;
    const uint32_t win = std::max<uint32_t>(std::min(tp->ulSndWnd, tp->ulSndCwnd) / 2 / tp->usMaxSeg, 2);
    tp->ulSndSsthresh = win * tp->usMaxSeg;
    tp->asTimer[TCPT_REXMT] = 0;
    tp->sRtt = 0;
    tp->ulSndNxt = s.ack;
    tp->ulSndCwnd = tp->usMaxSeg;
    (void)TCPOutput(tp);
    tp->ulSndCwnd = tp->ulSndSsthresh + tp->usMaxSeg * static_cast<uint32_t>(tp->sDupAcks);
    if (SEQ_GT(onxt, tp->ulSndNxt)) tp->ulSndNxt = onxt;
    return false;
  }
  if (tp->sDupAcks > static_cast<int16_t>(TCP_REXMT_THRESH)) {
    tp->ulSndCwnd += tp->usMaxSeg;
    (void)TCPOutput(tp);
    return false;
  }
  return true;
}

// Our FIN acknowledged in a closing state: the state moves on. False ends
// the segment (the connection is gone, or TIME-WAIT answered at once).
bool AfterAckInClosing(TCPCB* tp, SOCKET_S* so, bool ourFinAcked) {
  switch (tp->sState) {
    case TCPS_FIN_WAIT_1:
      if (ourFinAcked) {
        if ((so->ulState & SS_CANTRCVMORE) != 0) {
          SO_IsDisconnected(so);
          tp->asTimer[TCPT_2MSL] = static_cast<int16_t>(TCPTV_MAXIDLE);
        }
        tp->sState = TCPS_FIN_WAIT_2;
      }
      return true;
    case TCPS_CLOSING:
      if (ourFinAcked) EnterTimeWait(tp, so);
      return true;
    case TCPS_LAST_ACK:
      if (!ourFinAcked) return true;
      TCPClose(tp);
      return false;
    case TCPS_TIME_WAIT:
      tp->asTimer[TCPT_2MSL] = TCPTV_MSL2;
      return AckAndStop(tp);
    default:
      return true;
  }
}

// An ACK of new data: the send buffer drops what it covers, the
// retransmit timer and congestion window follow. False ends the segment.
bool NewAck(TCPCB* tp, SOCKET_S* so, const Seg& s, bool* needOutput) {
  // Leaving fast recovery: the inflated window falls back to the threshold.
  if (tp->sDupAcks > static_cast<int16_t>(TCP_REXMT_THRESH) && tp->ulSndCwnd > tp->ulSndSsthresh)
    tp->ulSndCwnd = tp->ulSndSsthresh;
  tp->sDupAcks = 0;
  if (SEQ_GT(s.ack, tp->ulSndMax)) return AckAndStop(tp);
  const uint32_t acked = s.ack - tp->ulSndUna;
  SampleRtt(tp, s);
  const bool allAcked = s.ack == tp->ulSndMax;
  if (allAcked) tp->asTimer[TCPT_REXMT] = 0;
  else if (tp->asTimer[TCPT_PERSIST] == 0) tp->asTimer[TCPT_REXMT] = tp->sRxtCur;
  GrowCwnd(tp);
  bool ourFinAcked = false;
  if (acked > so->stSnd.ulCc) {
    tp->ulSndWnd -= std::min(tp->ulSndWnd, so->stSnd.ulCc);
    SB_Drop(&so->stSnd, so->stSnd.ulCc);
    ourFinAcked = true;
  } else {
    SB_Drop(&so->stSnd, acked);
    tp->ulSndWnd -= std::min(tp->ulSndWnd, acked);
  }
  SoWWakeUp(so);
  OweWriteNotice(so);
  tp->ulSndUna = s.ack;
  if (SEQ_LT(tp->ulSndNxt, tp->ulSndUna)) tp->ulSndNxt = tp->ulSndUna;
  // Everything sent is acknowledged: more data or the FIN may follow.
  if (allAcked && (so->stSnd.ulCc != 0 || tp->sState >= TCPS_FIN_WAIT_1)) *needOutput = true;
  return AfterAckInClosing(tp, so, ourFinAcked);
}

// ACK processing. False ends the segment.
bool ProcessAck(TCPCB* tp, SOCKET_S* so, const Seg& s, bool* needOutput) {
  if (tp->sState == TCPS_SYN_RECEIVED && !SynReceivedAck(tp, so, s)) return false;
  if (SEQ_LEQ(s.ack, tp->ulSndUna)) return DuplicateAck(tp, s);
  return NewAck(tp, so, s, needOutput);
}

// Urgent data: the mark moves forward, and the urgent byte leaves the data
// unless it is read inline.
void TakeUrgent(TCPCB* tp, SOCKET_S* so, MBUF_S* m, Seg& s) {
  if ((s.flags & TH_URG) == 0 || s.urp == 0 || tp->sState >= TCPS_TIME_WAIT) {
    if (SEQ_GT(tp->ulRcvNxt, tp->ulRcvUp)) tp->ulRcvUp = tp->ulRcvNxt;
    return;
  }
  if (s.urp + so->stRcv.ulCc > TCP_URG_LIMIT) {
    s.urp = 0;
    s.flags &= static_cast<uint8_t>(~TH_URG);
    return;
  }
  if (SEQ_GT(s.seq + s.urp, tp->ulRcvUp)) {
    tp->ulRcvUp = s.seq + s.urp;
    so->ulOobMark = so->stRcv.ulCc + (tp->ulRcvUp - tp->ulRcvNxt) - 1;
    if (so->ulOobMark == 0) so->ulState |= SS_RCVATMARK;
    SO_HasOutOfBand(so);
    tp->ucOobFlags &= static_cast<uint8_t>(~(TCPOOB_HAVEDATA | TCPOOB_HADDATA));
  }
  if (s.urp <= s.len && (so->ulOptions & WYX_SO_OOBINLINE) == 0 && s.seq == tp->ulRcvNxt) PullOutOfBand(tp, m, &s);
}

// The peer's FIN: nothing more to receive, and the state moves on.
void TakeFin(TCPCB* tp, SOCKET_S* so) {
  if (!TCPS_HaveReceivedFin(tp->sState)) {
    if ((so->ulState & SS_ASYNC) != 0) SO_Notify(so, WYX_NOTICE_CLOSE, 0);
    SO_CantRcvMore(so);
    tp->usFlags |= TF_ACKNOW;
    ++tp->ulRcvNxt;
  }
  switch (tp->sState) {
    case TCPS_SYN_RECEIVED:
    case TCPS_ESTABLISHED:
      tp->sState = TCPS_CLOSE_WAIT;
      break;
    case TCPS_FIN_WAIT_1:
      tp->sState = TCPS_CLOSING;
      break;
    case TCPS_FIN_WAIT_2:
      EnterTimeWait(tp, so);
      break;
    case TCPS_TIME_WAIT:
      tp->asTimer[TCPT_2MSL] = TCPTV_MSL2;
      tp->usFlags |= TF_ACKNOW;
      break;
    default:
      break;
  }
}

// Data and FIN: the next in-order data of an established connection goes
// straight to the socket, anything else through reassembly.
void DataAndFin(TCPCB* tp, SOCKET_S* so, orv::vos::MbufPtr m, const Seg& s) {
  bool fin = (s.flags & TH_FIN) != 0;
  if ((s.len != 0 || fin) && !TCPS_HaveReceivedFin(tp->sState)) {
    if (s.seq == tp->ulRcvNxt && tp->pReass == nullptr && tp->sState == TCPS_ESTABLISHED) {
      tp->usFlags |= TF_DELACK;
      TCPDelAckAdd(tp);
      tp->ulRcvNxt += s.len;
      if (s.len != 0) {
        TCPDeliver(tp, m.release());
        TCPReadersReady(tp);
      }
    } else {
      fin = TCPReass(tp, m.release(), s.seq, s.len, fin) != 0;
      tp->usFlags |= TF_ACKNOW;
    }
  } else {
    fin = fin && tp->sState == TCPS_TIME_WAIT;
  }
  if (fin) TakeFin(tp, so);
}

}  // namespace

void TCP_SetHeaderPrediction(int32_t on) { g_bPredict.store(on != 0, std::memory_order_relaxed); }

void TCP_GetPredictionCounts(uint64_t* acks, uint64_t* data) {
  if (acks != nullptr) *acks = g_ullPredAcks.load(std::memory_order_relaxed);
  if (data != nullptr) *data = g_ullPredData.load(std::memory_order_relaxed);
}

// Segment input, phase by phase. The packet's owner destroys it on every
// exit that did not hand it on to the socket or the reassembly list.
void TCPInput(MBUF_S* packet, uint32_t hlen) {
  orv::stack::SplGuard lock;
  orv::vos::MbufPtr m(packet);
  Seg s{};
  if (!ParseHeader(m.get(), hlen, &s)) return;
  TCPCB* tp = FindConnection(m.get(), s);
  if (tp == nullptr) return;
  if (tp->sState == TCPS_LISTEN) {
    tp = Listen(tp, m.get(), s);
    if (tp == nullptr) return;
  }
  SOCKET_S* so = tp->pInp->pSocket;
  tp->lIdle = 0;
  if (TCPS_HaveEstablished(tp->sState)) tp->asTimer[TCPT_KEEP] = KeepIdleTicks(so);
  {
    const uint32_t space = SB_Space(&so->stRcv);
    tp->ulRcvWnd = std::max<uint32_t>(space, static_cast<uint32_t>(std::max<int32_t>(0, tp->ulRcvAdv - tp->ulRcvNxt)));
  }
  if (HeaderPredict(tp, so, m, s)) return;

  bool needOutput = false;
  if (tp->sState == TCPS_SYN_RECEIVED && (s.flags & TH_SYN) != 0 && s.seq == tp->ulIrs && tp->ulSndMax == tp->ulIss) {
    SkipSyn(tp, m.get(), s);  // fresh from the listener
  } else if (tp->sState == TCPS_SYN_SENT) {
    if (!SynSent(tp, so, s)) return;
    SkipSyn(tp, m.get(), s);
  } else if (!TrimToWindow(tp, so, m.get(), s) || !ProcessAck(tp, so, s, &needOutput)) {
    return;
  }

  // Window update; it calls for output only when it may let something out
  // (in-order data is acknowledged through the delayed-ACK list instead).
  if ((s.flags & TH_ACK) != 0 && WindowIsNewer(tp, s)) {
    TakeWindow(tp, s);
    if (SendWaiting(tp, so)) needOutput = true;
  }
  TakeUrgent(tp, so, m.get(), s);
  DataAndFin(tp, so, std::move(m), s);
  if (needOutput || (tp->usFlags & TF_ACKNOW) != 0) (void)TCPOutput(tp);
}
