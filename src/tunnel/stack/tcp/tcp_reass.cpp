// Out-of-order segments: kept in sequence order on the control block and
// presented to the socket once the gap before them fills.
#include <arpa/inet.h>

#include <algorithm>

#include "base/vos/kernel/vos_owner.h"
#include "tunnel/stack/tcp/tcp_priv.h"

namespace {
// The three accessors borrow the fragment fields of the packet info while a segment is queued.
// They return references, so TCPReass also assigns through them.
uint32_t& SegSeq(MBUF_S* q) { return PktInfo(q)->ulFragOff; }
uint32_t& SegLen(MBUF_S* q) { return PktInfo(q)->ulFragLen; }
uint32_t& SegFin(MBUF_S* q) { return PktInfo(q)->ulFragMore; }
}  // namespace

// Takes ownership of `m`. Empty packets, such as a lone FIN, are freed here, as is data for a
// socket that is gone or no longer receives.
void TCPDeliver(TCPCB* tp, MBUF_S* m) {
  SOCKET_S* so = tp->pInp->pSocket;
  if (so == nullptr || (so->ulState & SS_CANTRCVMORE) != 0 || m->ulTotalDataLength == 0) {
    MBUF_Destroy(m);
    return;
  }
  if ((so->ulState & SS_CALLBACK) != 0 && so->pfCallback != nullptr) {
    WYX_SOCKADDR_IN_S from{};
    IN_SetPeerAddr(tp->pInp, &from);
    SO_CallbackDatagram(so, m, &from, tp->pInp->ulLAddr);
    return;
  }
  *PktInfo(m) = PKTINFO_S{};
  SB_Append(&so->stRcv, m);
}

// Separate from TCPDeliver so that a run of segments wakes the readers once.
void TCPReadersReady(TCPCB* tp) {
  SOCKET_S* so = tp->pInp->pSocket;
  if (so == nullptr) return;
  if ((so->ulState & SS_ASYNC) != 0) SO_Notify(so, WYX_NOTICE_READ, 0);
  SoRWakeUp(so);
}

int32_t TCPReass(TCPCB* tp, MBUF_S* m, uint32_t seq, uint32_t len, bool fin) {
  ORV_ASSERT_SPL_HELD();
  if (m != nullptr) {
    MBUF_S* prev = nullptr;
    MBUF_S* next = tp->pReass;
    // Finds the neighbours. A segment with an equal sequence number ends up as `prev`, so
    // duplicates are caught by the overlap test below.
    while (next != nullptr && SEQ_LEQ(SegSeq(next), seq)) {
      prev = next;
      next = next->pstNextMBuf;
    }
    if (prev != nullptr) {
      // Overlap with the segment before. If that holds 1000 to 1499 and 600 bytes arrive at 1200,
      // i is 300 and the new segment shrinks to 300 bytes at 1500.
      const int32_t i = static_cast<int32_t>(SegSeq(prev) + SegLen(prev) - seq);
      if (i > 0) {
        // A fully covered segment is dropped, unless it adds a FIN right at the end of `prev`;
        // then it stays queued, without data, to carry the FIN.
        if (static_cast<uint32_t>(i) >= len && !(fin && !SegFin(prev) && static_cast<uint32_t>(i) == len)) {
          MBUF_Destroy(m);
          m = nullptr;
        } else {
          const uint32_t cut = std::min<uint32_t>(static_cast<uint32_t>(i), len);
          MBUF_CutAndFreeHead(m, cut);
          seq += cut;
          len -= cut;
        }
      }
    }
    if (m != nullptr) {
      // Later segments give way to the new one: those it covers are removed and a partly covered
      // one loses its head. A removed segment's FIN passes to the new one.
      while (next != nullptr && SEQ_GT(seq + len, SegSeq(next))) {
        const uint32_t i = seq + len - SegSeq(next);
        if (i < SegLen(next)) {
          MBUF_CutAndFreeHead(next, i);
          SegSeq(next) += i;
          SegLen(next) -= i;
          break;
        }
        MBUF_S* gone = next;
        next = next->pstNextMBuf;
        if (prev != nullptr) prev->pstNextMBuf = next; else tp->pReass = next;
        if (SegFin(gone) != 0) fin = true;
        MBUF_Destroy(gone);
        if (g_ulIpReassCount != 0) --g_ulIpReassCount;
      }
      SegSeq(m) = seq;
      SegLen(m) = len;
      SegFin(m) = fin ? 1 : 0;
      m->pstNextMBuf = next;
      if (prev != nullptr) prev->pstNextMBuf = m; else tp->pReass = m;
      ++g_ulIpReassCount;
    }
  }
  // Segments queued during the handshake wait here until the connection is established.
  if (!TCPS_HaveEstablished(tp->sState)) return 0;
  MBUF_S* q = tp->pReass;
  if (q == nullptr || SegSeq(q) != tp->ulRcvNxt) return 0;
  int32_t flags = 0;
  while (q != nullptr && SegSeq(q) == tp->ulRcvNxt) {
    // Counts data bytes only; the sequence number of the FIN is not added here.
    tp->ulRcvNxt += SegLen(q);
    flags = SegFin(q) != 0 ? 1 : 0;
    tp->pReass = q->pstNextMBuf;
    q->pstNextMBuf = nullptr;
    if (g_ulIpReassCount != 0) --g_ulIpReassCount;
    TCPDeliver(tp, q);
    q = tp->pReass;
    if (flags != 0) break;
  }
  TCPReadersReady(tp);
  return flags;
}
