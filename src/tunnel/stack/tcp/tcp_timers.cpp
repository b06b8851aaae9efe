// TCP's fast (delayed ACK) and slow (retransmit, persist, keep-alive,
// 2MSL) timers and the round-trip estimator.
#include <algorithm>

#include "tunnel/stack/tcp/tcp_priv.h"

namespace {

// Runs TCP's clock-driven work. One pass empties the delayed-ACK queue; the other counts down each
// connection's timer slots and hands an expired slot to the dispatcher, which probes, retransmits,
// closes or drops. Slots, idle time and round-trip samples are counted in passes of the slow
// timer. Measured round trips go through the estimator, whose smoothed mean and variance then set
// the retransmit and persist intervals. A null result from the dispatcher means the control block
// is gone and must not be touched again.
int16_t RangeSet(int32_t value, int32_t lo, int32_t hi) { return static_cast<int16_t>(std::clamp(value, lo, hi)); }

// The mean is stored times 8 and the variance times 4, so this is mean plus four deviations:
// usSrtt 32 and usRttVar 8 give 4 + 8 = 12 ticks.
int32_t RexmtVal(const TCPCB* tp) { return (tp->usSrtt >> 3) + tp->usRttVar; }

bool HasKeepValues(const SOCKET_S* so) {
  return (so->ulOptions & WYX_SO_KEEPALIVEVALUES) != 0 && so->ulKaIdle != 0 && so->usKaIntvl != 0 &&
         so->usKaCnt != 0;
}

// Keep-alive probe: an empty segment one before SND.UNA draws an ACK.
void SendKeepProbe(TCPCB* tp) {
  // The caller rearms the keep-alive slot even when no probe goes out, so the idle limit still
  // ends the connection.
  if (tp->pTemplate == nullptr) return;
  ++tp->ulKeepProbes;
  TCPRespond(tp, tp->pTemplate, false, tp->ulRcvNxt, tp->ulSndUna - 1, 0);
}

}  // namespace

void TCPFastTimeOut(void) {
  while (g_pTcpDelAckHead != nullptr) {
    TCPCB* tp = g_pTcpDelAckHead;
    TCPDelAckRemove(tp);
    tp->usFlags |= TF_ACKNOW;
    (void)TCPOutput(tp);
  }
}

void TCPSlowTimeOut(void) {
  INPCB_S* head = &g_stTcpHead;
  if (head->pNext == nullptr) return;
  INPCB_S* inp = head->pNext;
  while (inp != head) {
    // The successor is read first because the steps below can free this control block.
    INPCB_S* next = inp->pNext;
    TCPCB* tp = IntoTcpcb(inp);
    if (tp == nullptr) {
      inp = next;
      continue;
    }
    if (tp->bTunnelEnded) {
      TCPEndWithTunnel(tp, tp->sTunnelEndError);
      inp = next;
      continue;
    }
    SOCKET_S* so = inp->pSocket;
    if (so != nullptr && (so->ulState & SS_OWECLOSE) != 0 && (so->ulState & SS_ASYNC) != 0) {
      so->ulState &= ~SS_OWECLOSE;
      SO_Notify(so, WYX_NOTICE_CLOSE, 0);
    }
    bool gone = false;
    for (int32_t i = 0; i < TCPT_NTIMERS; ++i) {
      // Zero means stopped, so a slot set to 2 fires on the second tick. It is already zero when
      // the handler runs, which lets the handler rearm it.
      if (tp->asTimer[i] != 0 && --tp->asTimer[i] == 0) {
        if (TCPTimers(tp, i) == nullptr) {
          gone = true;
          break;
        }
      }
    }
    if (!gone) {
      ++tp->lIdle;
      if (tp->sRtt != 0) ++tp->sRtt;
    }
    inp = next;
  }
  seqTCPISS += TCP_ISSINCR;
  ++ulTCPNow;
}

void TCPSetPersist(TCPCB* tp) {
  // usSrtt 32 and usRttVar 8 give (8 + 8) >> 1 = 8 ticks before backoff and clamping. The shift
  // stops at its maximum, which keeps the table index in range.
  const int32_t t = ((tp->usSrtt >> 2) + tp->usRttVar) >> 1;
  tp->asTimer[TCPT_PERSIST] = RangeSet(t * kTcpBackoff[tp->sRxtShift], TCPTV_PERSMIN, TCPTV_PERSMAX);
  if (tp->sRxtShift < TCP_MAXRXTSHIFT) ++tp->sRxtShift;
}

void TCPXmitTimer(TCPCB* tp, int16_t rtt) {
  if (tp->usSrtt != 0) {
    // A running sample starts at 1, hence the minus 1. With usSrtt 32, usRttVar 8 and rtt 7, delta
    // is 2, the mean becomes 34 and the variance 8 + 2 - 2 = 8.
    int32_t delta = rtt - 1 - (tp->usSrtt >> 3);
    int32_t srtt = tp->usSrtt + delta;
    // The floor of 1 matters because a zero mean stands for "no estimate yet".
    tp->usSrtt = static_cast<uint16_t>(std::max(srtt, 1));
    if (delta < 0) delta = -delta;
    const int32_t var = tp->usRttVar + delta - (tp->usRttVar >> 2);
    tp->usRttVar = static_cast<uint16_t>(std::max(var, 1));
  } else {
    tp->usSrtt = static_cast<uint16_t>(rtt << 3);
    tp->usRttVar = static_cast<uint16_t>(rtt << 1);
  }
  tp->sRtt = 0;
  tp->sRxtShift = 0;
  tp->sRxtCur = RangeSet(tp->usRttVar + (tp->usSrtt >> 3), TCPTV_MIN, TCPTV_REXMTMAX);
  tp->sSoftError = 0;
}

TCPCB* TCPTimers(TCPCB* tp, int32_t timer) {
  SOCKET_S* so = tp->pInp->pSocket;
  switch (timer) {
    case TCPT_2MSL:
      // Outside TIME_WAIT the slot is rearmed until the connection has been idle longer than
      // TCPTV_MAXIDLE.
      if (tp->sState != TCPS_TIME_WAIT && tp->lIdle <= TCPTV_MAXIDLE) {
        tp->asTimer[TCPT_2MSL] = TCPTV_KEEPINTVL;
        return tp;
      }
      return TCPClose(tp);

    case TCPT_REXMT: {
      if (++tp->sRxtShift > TCP_MAXRXTSHIFT) {
        tp->sRxtShift = TCP_MAXRXTSHIFT;
        if (so != nullptr) SB_Flush(&so->stSnd);
        return TCPDrop(tp, tp->sSoftError != 0 ? static_cast<int32_t>(tp->sSoftError) : static_cast<int32_t>(WYX_ETIMEDOUT));
      }
      ++tp->ulRexmits;
      tp->sRxtCur = RangeSet(RexmtVal(tp) * kTcpBackoff[tp->sRxtShift], TCPTV_MIN, TCPTV_REXMTMAX);
      tp->asTimer[TCPT_REXMT] = tp->sRxtCur;
      // Folding the mean into the variance leaves the timeout unchanged (32 and 8 become 0 and 12,
      // still 12 ticks) but makes the next sample start a fresh estimate.
      if (tp->sRxtShift > 3) {
        tp->usRttVar = static_cast<uint16_t>(tp->usRttVar + (tp->usSrtt >> 3));
        tp->usSrtt = 0;
      }
      tp->ulSndNxt = tp->ulSndUna;
      // Timing stops because an ACK for resent data could belong to either transmission.
      tp->sRtt = 0;
      // Half the window in whole segments, at least two: window 8000 and segment 1000 give a
      // threshold of 4000, while sending restarts from one segment.
      const uint32_t win = std::min(tp->ulSndWnd, tp->ulSndCwnd) / 2 / tp->usMaxSeg;
      tp->ulSndCwnd = tp->usMaxSeg;
      tp->ulSndSsthresh = std::max<uint32_t>(win, 2) * tp->usMaxSeg;
      tp->sDupAcks = 0;
      (void)TCPOutput(tp);
      return tp;
    }

    case TCPT_PERSIST:
      if (tp->sRxtShift == TCP_MAXRXTSHIFT &&
          (tp->lIdle >= TCPTV_MAXPERSISTIDLE ||
           tp->lIdle >= RexmtVal(tp) * static_cast<int32_t>(TCP_TOTAL_BACKOFF)))
        return TCPDrop(tp, WYX_ETIMEDOUT);
      TCPSetPersist(tp);
      ++tp->ulPersistProbes;
      tp->ucForce = 1;
      (void)TCPOutput(tp);
      tp->ucForce = 0;
      return tp;

    case TCPT_KEEP:
      if (tp->sState < TCPS_ESTABLISHED) return TCPDrop(tp, WYX_ETIMEDOUT);
      if (so != nullptr && (so->ulOptions & WYX_SO_KEEPALIVE) != 0 && tp->sState <= TCPS_CLOSE_WAIT) {
        if (HasKeepValues(so)) {
          // Idle 60, interval 10 and count 3 give 60 + 120 = 180 ticks.
          const int32_t limit = 2 * so->usKaIntvl * so->usKaCnt + 2 * static_cast<int32_t>(so->ulKaIdle);
          if (tp->lIdle >= limit) {
            if ((so->ulState & SS_ASYNC) != 0) SO_Notify(so, WYX_NOTICE_KEEPALIVE, WYX_ETIMEDOUT);
            return TCPDrop(tp, WYX_ETIMEDOUT);
          }
          SendKeepProbe(tp);
          // The slot is 16-bit signed, so an interval of 20000 is held at 32767 instead of
          // wrapping negative.
          tp->asTimer[TCPT_KEEP] = static_cast<int16_t>(std::min(2 * so->usKaIntvl, 0x7FFF));
          return tp;
        }
        if (tp->lIdle >= TCPTV_KEEP_IDLE + TCPTV_MAXIDLE) return TCPDrop(tp, WYX_ETIMEDOUT);
        SendKeepProbe(tp);
        tp->asTimer[TCPT_KEEP] = TCPTV_KEEPINTVL;
        return tp;
      }
      return TCPDrop(tp, WYX_ETIMEDOUT);

    default:
      return tp;
  }
}
