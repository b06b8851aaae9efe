// TCP output: decides whether a segment is due, builds it in a scratch
// buffer (header, options, data), signs and checksums it, sends it.
#include <arpa/inet.h>

#include <algorithm>

#include "base/vos/kernel/vos_owner.h"
#include "tunnel/stack/tcp/tcp_priv.h"

namespace {

// Indexed by sState, so the order must follow the TCPS_ enum. Entry 0 is how TCPDrop gets a reset
// sent, and entries 6 to 8 are the states that still owe or repeat a FIN.
constexpr uint8_t kOutFlags[] = {TH_RST | TH_ACK, 0,      TH_SYN,          TH_SYN | TH_ACK, TH_ACK, TH_ACK,
                                 TH_FIN | TH_ACK, TH_FIN | TH_ACK, TH_FIN | TH_ACK, TH_ACK, TH_ACK};
// Must hold the headers plus usMaxSeg, because options and data together are cut to that size: 40
// + 1260 = 1300 with the default. Raising usMaxSeg past 2008 would overrun it.
constexpr uint32_t kScratch = 2048;

// Copies `len` bytes at `off` of a socket buffer's records.
bool CopyFromSockbuf(const SOCKBUF_S* sb, uint32_t off, uint32_t len, uint8_t* dst) {
  for (const MBUF_S* rec = sb->pMb; rec != nullptr && len != 0; rec = rec->pstNextMBuf) {
    // Whole records before the offset are skipped. With records of 100 and 300 bytes, offset 150
    // becomes 50 in the second one.
    if (off >= rec->ulTotalDataLength) {
      off -= rec->ulTotalDataLength;
      continue;
    }
    const uint32_t n = std::min(len, rec->ulTotalDataLength - off);
    if (MBUF_CopyDataFromMBufToBuffer(rec, off, n, dst) != 0) return false;
    dst += n;
    len -= n;
    off = 0;
  }
  // False when the records ran out before `len` bytes were copied.
  return len == 0;
}

// Builds the options of a segment; returns their length.
uint32_t BuildOptions(TCPCB* tp, uint8_t flags, uint8_t* opt) {
  uint32_t n = 0;
  if ((flags & TH_SYN) != 0 && (tp->usFlags & TF_NOOPT) == 0) {
    const uint16_t mss = htons(TCPMSS(nullptr, 0));
    opt[n++] = TCPOPT_MAXSEG;
    opt[n++] = TCPOLEN_MAXSEG;
    std::memcpy(opt + n, &mss, 2);
    n += 2;
    tp->usOwnMss = TCP_MSS;
    // A first SYN offers scaling when it is wanted; a SYN with ACK may only answer an offer the
    // peer made. The NOP pads the three option bytes to four.
    if ((tp->usFlags & TF_REQ_SCALE) != 0 && ((flags & TH_ACK) == 0 || (tp->usFlags & TF_RCVD_SCALE) != 0)) {
      opt[n++] = TCPOPT_NOP;
      opt[n++] = TCPOPT_WINDOW;
      opt[n++] = TCPOLEN_WINDOW;
      opt[n++] = tp->ucReqRcvScale;
    }
  }
  // Same rule for timestamps: offered on the first SYN, later sent only if the peer's SYN carried
  // them, and left out of resets. Two NOPs round 10 bytes up to 12.
  if ((tp->usFlags & TF_REQ_TSTMP) != 0 && (flags & TH_RST) == 0 &&
      ((flags & (TH_SYN | TH_ACK)) == TH_SYN || (tp->usFlags & TF_RCVD_TSTMP) != 0)) {
    opt[n++] = TCPOPT_NOP;
    opt[n++] = TCPOPT_NOP;
    opt[n++] = TCPOPT_TIMESTAMP;
    opt[n++] = TCPOLEN_TIMESTAMP;
    const uint32_t now = htonl(ulTCPNow);
    const uint32_t echo = htonl(tp->ulTsRecent);
    std::memcpy(opt + n, &now, 4);
    std::memcpy(opt + n + 4, &echo, 4);
    n += 8;
  }
  // Has to stay the last option, since TCPOutput finds the digest 18 bytes before the end. With
  // everything present a SYN carries 4 + 4 + 12 + 20 = 40 bytes, the most a TCP header has room
  // for.
  if (tp->pcMd5Key != nullptr) {
    opt[n++] = TCPOPT_SIGNATURE;
    opt[n++] = TCPOLEN_SIGNATURE;
    std::memset(opt + n, 0, 18);  // digest filled once the header is known, then 2 zero bytes
    n += 18;
  }
  return n;
}

}  // namespace

// Each turn of the loop decides on and sends at most one segment, and sendalot asks for another
// turn. A result of 0 can also mean that nothing was due, or that a send failure was left to the
// timers.
int32_t TCPOutput(TCPCB* tp) {
  ORV_ASSERT_SPL_HELD();
  INPCB_S* inp = tp->pInp;
  SOCKET_S* so = inp->pSocket;
  if (so == nullptr) return 0;
  const bool idle = tp->ulSndMax == tp->ulSndUna;
  // After a pause of at least one retransmit timeout no ACKs are pacing the sender, so it starts
  // again with one segment.
  if (idle && tp->lIdle >= tp->sRxtCur) tp->ulSndCwnd = tp->usMaxSeg;
  for (;;) {
    bool sendalot = false;
    // Position of the next byte in the send buffer, whose first byte corresponds to ulSndUna.
    const uint32_t off = tp->ulSndNxt - tp->ulSndUna;
    uint32_t win = std::min(tp->ulSndWnd, tp->ulSndCwnd);
    uint8_t flags = kOutFlags[tp->sState];
    if (tp->ucForce != 0) {
      // A forced send into a closed window becomes a one-byte probe, without FIN while unsent data
      // remains. If the window has opened meanwhile, persist mode ends and its backoff is reset.
      if (win == 0) {
        if (off < so->stSnd.ulCc) flags &= static_cast<uint8_t>(~TH_FIN);
        win = 1;
      } else {
        tp->asTimer[TCPT_PERSIST] = 0;
        tp->sRxtShift = 0;
      }
    }
    // Signed, because more may be in flight than the window now allows: 5000 buffered, a window of
    // 1000 and an offset of 2000 give -1000, which becomes 0.
    int64_t len = static_cast<int64_t>(std::min(so->stSnd.ulCc, win)) - off;
    if (len < 0) {
      len = 0;
      // With the window shut, go back to the oldest unacknowledged byte and stop the retransmit
      // timer, so that the persist timer can be started below.
      if (win == 0) {
        tp->asTimer[TCPT_REXMT] = 0;
        tp->ulSndNxt = tp->ulSndUna;
      }
    }
    if ((flags & TH_RST) != 0) len = 0;
    if (len > tp->usMaxSeg) {
      len = tp->usMaxSeg;
      sendalot = true;
    }
    // FIN may only travel with the end of the buffered data, so it is removed while this segment
    // stops short of that.
    if (SEQ_LT(tp->ulSndNxt + static_cast<uint32_t>(len), tp->ulSndUna + so->stSnd.ulCc))
      flags &= static_cast<uint8_t>(~TH_FIN);
    const uint32_t rwin = SB_Space(&so->stRcv);

    bool send = false;
    if (len != 0) {
      // Data goes out for a full segment, for the last of the buffer when idle or with TF_NODELAY,
      // when forced, at half the largest window seen, or when resending. Anything smaller waits,
      // which avoids streams of tiny segments.
      if (len == tp->usMaxSeg) send = true;
      else if ((idle || (tp->usFlags & TF_NODELAY) != 0) && len + off >= so->stSnd.ulCc) send = true;
      else if (tp->ucForce != 0) send = true;
      else if (len >= tp->ulMaxSndWnd / 2 && tp->ulMaxSndWnd != 0) send = true;
      else if (SEQ_LT(tp->ulSndNxt, tp->ulSndMax)) send = true;
    }
    if (!send && rwin > 0) {
      // How far the window's right edge would move. With 8000 bytes free and 5000 still advertised
      // the gain is 3000, which is over two segments of 1260 and worth an update by itself.
      const int64_t adv = static_cast<int64_t>(std::min(rwin, TCP_MAXWIN << tp->ucRcvScale)) -
                          static_cast<int32_t>(tp->ulRcvAdv - tp->ulRcvNxt);
      if (adv >= 2 * static_cast<int64_t>(tp->usMaxSeg) || 2 * adv >= static_cast<int64_t>(so->stRcv.ulHiWat))
        send = true;
    }
    if (!send && (tp->usFlags & TF_ACKNOW) != 0) send = true;
    if (!send && (flags & (TH_SYN | TH_RST)) != 0) send = true;
    if (!send && SEQ_GT(tp->ulSndUp, tp->ulSndUna)) send = true;
    // A FIN is a reason to send when it is new, or when sending has gone back to ulSndUna to
    // repeat it.
    if (!send && (flags & TH_FIN) != 0 && ((tp->usFlags & TF_SENTFIN) == 0 || tp->ulSndNxt == tp->ulSndUna))
      send = true;
    if (!send) {
      // Data is waiting and no timer runs. Without the persist timer, a lost window update would
      // leave both sides waiting forever.
      if (so->stSnd.ulCc != 0 && tp->asTimer[TCPT_REXMT] == 0 && tp->asTimer[TCPT_PERSIST] == 0) {
        tp->sRxtShift = 0;
        TCPSetPersist(tp);
      }
      return 0;
    }

    uint8_t buf[kScratch];
    if (tp->pTemplate == nullptr) return WYX_ENOBUFS;
    uint8_t* opt = buf + sizeof(TCP_IP_HDR_S);
    const uint32_t optLen = BuildOptions(tp, flags, opt);
    // Options use up segment space: 12 bytes of them leave 1248 of 1260 for data. The remainder
    // and any FIN go in the next turn.
    if (len > static_cast<int64_t>(tp->usMaxSeg) - optLen) {
      len = tp->usMaxSeg - optLen;
      flags &= static_cast<uint8_t>(~TH_FIN);
      sendalot = true;
    }
    const uint32_t dlen = static_cast<uint32_t>(len);
    uint8_t* data = opt + optLen;
    if (dlen != 0) {
      if (!CopyFromSockbuf(&so->stSnd, off, dlen, data)) return WYX_ENOBUFS;
      if (off + dlen == so->stSnd.ulCc) flags |= TH_PUSH;
      ++tp->ulSegsOut;
    }
    // A repeated FIN must reuse its own sequence number. If it took 5000, ulSndNxt is 5001 and
    // steps back to 5000.
    if ((flags & TH_FIN) != 0 && (tp->usFlags & TF_SENTFIN) != 0 && tp->ulSndNxt == tp->ulSndMax) --tp->ulSndNxt;

    auto* ti = reinterpret_cast<TCP_IP_HDR_S*>(buf);
    *ti = *tp->pTemplate;
    // Until the checksum is done, the IP part holds the pseudo-header, so this length leaves out
    // the IP header.
    ti->stIp.usLen = htons(static_cast<uint16_t>(sizeof(TCP_HDR_S) + optLen + dlen));
    // A bare ACK uses ulSndMax, because ulSndNxt may have been pulled back for a resend and would
    // then carry an old number.
    if (dlen != 0 || (flags & (TH_SYN | TH_FIN)) != 0 || tp->asTimer[TCPT_PERSIST] != 0)
      ti->stTcp.ulSeq = htonl(tp->ulSndNxt);
    else
      ti->stTcp.ulSeq = htonl(tp->ulSndMax);
    ti->stTcp.ulAck = htonl(tp->ulRcvNxt);
    // Header length in 32-bit words, kept in the upper four bits: 20 + 12 bytes are 8 words,
    // giving 0x80.
    ti->stTcp.ucOff = static_cast<uint8_t>(((sizeof(TCP_HDR_S) + optLen) / 4) << 4);
    uint32_t rw = rwin;
    // A small opening is advertised as zero so that the peer does not send tiny segments. The
    // lines below cap the window and keep it from falling below what was already promised.
    if (rw < so->stRcv.ulHiWat / 4 && rw < tp->usMaxSeg) rw = 0;
    if (rw > (TCP_MAXWIN << tp->ucRcvScale)) rw = TCP_MAXWIN << tp->ucRcvScale;
    if (static_cast<int32_t>(rw) < static_cast<int32_t>(tp->ulRcvAdv - tp->ulRcvNxt)) rw = tp->ulRcvAdv - tp->ulRcvNxt;
    ti->stTcp.usWin = htons(static_cast<uint16_t>(std::min<uint32_t>(rw >> tp->ucRcvScale, 0xFFFF)));
    if (SEQ_GT(tp->ulSndUp, tp->ulSndNxt)) {
      ti->stTcp.usUrp = htons(static_cast<uint16_t>(std::min<uint32_t>(tp->ulSndUp - tp->ulSndNxt, 0xFFFF)));
      flags |= TH_URG;
    } else {
      tp->ulSndUp = tp->ulSndUna;
    }
    ti->stTcp.ucFlags = flags;
    // The digest covers the fixed header, so sequence, window and flags must be final by now. The
    // checksum covers the digest and therefore comes afterwards.
    if (tp->pcMd5Key != nullptr) {
      uint8_t digest[16];
      TCP_MD5Generate(ti, optLen, data, dlen, nullptr, tp->pcMd5Key, digest);
      std::memcpy(opt + optLen - 18, digest, sizeof(digest));
    }
    const uint32_t total = sizeof(TCP_IP_HDR_S) + optLen + dlen;
    ti->stTcp.usSum = 0;
    ti->stTcp.usSum = inet_chksum(buf, total);

    const uint32_t startSeq = tp->ulSndNxt;
    // A probe sent in persist mode does not move ulSndNxt, so the next probe carries the same byte
    // again.
    if (tp->ucForce == 0 || tp->asTimer[TCPT_PERSIST] == 0) {
      if ((flags & TH_SYN) != 0) ++tp->ulSndNxt;
      if ((flags & TH_FIN) != 0) {
        ++tp->ulSndNxt;
        tp->usFlags |= TF_SENTFIN;
      }
      tp->ulSndNxt += dlen;
      if (SEQ_GT(tp->ulSndNxt, tp->ulSndMax)) {
        tp->ulSndMax = tp->ulSndNxt;
        // One segment is timed at a time, and only when ulSndMax moves, so a resend never starts a
        // measurement.
        if (tp->sRtt == 0) {
          tp->sRtt = 1;
          tp->ulRtSeq = startSeq;
        }
      }
      // Retransmit and persist are not left running together: starting the first stops the second.
      if (tp->asTimer[TCPT_REXMT] == 0 && tp->ulSndNxt != tp->ulSndUna) {
        tp->asTimer[TCPT_REXMT] = tp->sRxtCur;
        if (tp->asTimer[TCPT_PERSIST] != 0) {
          tp->asTimer[TCPT_PERSIST] = 0;
          tp->sRxtShift = 0;
        }
      }
    } else if (SEQ_GT(tp->ulSndNxt + dlen, tp->ulSndMax)) {
      tp->ulSndMax = tp->ulSndNxt + dlen;
    }

    // The checksum is done, so the real IP header replaces the pseudo-header. The addresses are
    // saved first because the assignment clears them.
    const IP_HDR_S pseudo = ti->stIp;
    ti->stIp = IP_HDR_S{};
    ti->stIp.ucVerHl = 0x45;
    ti->stIp.usLen = htons(static_cast<uint16_t>(total));
    ti->stIp.ucTtl = inp->ucTtl;
    ti->stIp.ucTos = inp->ucTos;
    ti->stIp.ucProto = WYX_IPPROTO_TCP;
    ti->stIp.ulSrc = pseudo.ulSrc;
    ti->stIp.ulDst = pseudo.ulDst;
    MBUF_S* m = MBUF_CreateByCopyBuffer(0, total, buf, MT_STACK);
    int32_t err = WYX_ENOBUFS;
    if (m != nullptr) {
      *PktInfo(m) = PKTINFO_S{};
      err = IP_Output(m, inp->pucOptions, inp->pucOptions != nullptr ? inp->ulOptLen : 0,
                      so->ulOptions & WYX_SO_DONTROUTE, nullptr);
      if (err > 0) err = -err;
    }
    if (err != 0) {
      if (err == WYX_ENOBUFS) {
        // The data stays buffered; the retransmit timer sends it again.
        if (tp->asTimer[TCPT_REXMT] == 0 && tp->asTimer[TCPT_PERSIST] == 0) tp->asTimer[TCPT_REXMT] = tp->sRxtCur;
        // Running out of buffers is treated like congestion: drop to one segment and report
        // success to the caller.
        tp->ulSndCwnd = tp->usMaxSeg;
        return 0;
      }
      // Routing may recover, so past the SYN exchange the error is only noted. TCPDrop reports it
      // if the connection later times out.
      if ((err == WYX_ENETDOWN || err == WYX_ENETUNREACH || err == WYX_EHOSTUNREACH) &&
          TCPS_HaveReceivedSyn(tp->sState)) {
        tp->sSoftError = static_cast<int16_t>(err);
        return 0;
      }
      return err;
    }
    // The promised edge only moves forward, and only once the segment carrying it was sent without
    // error.
    if (rw > 0 && SEQ_GT(tp->ulRcvNxt + rw, tp->ulRcvAdv)) tp->ulRcvAdv = tp->ulRcvNxt + rw;
    tp->ulLastAckSent = tp->ulRcvNxt;
    // This segment carried the current ACK, so none is owed any more, neither at once nor delayed.
    tp->usFlags &= static_cast<uint16_t>(~(TF_ACKNOW | TF_DELACK));
    TCPDelAckRemove(tp);
    if (!sendalot) return 0;
  }
}
