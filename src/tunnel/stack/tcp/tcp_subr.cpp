// TCP start-up, control blocks, templates, responses without a
// connection, and how connections end.
#include <arpa/inet.h>

#include <chrono>

#include "base/diagnose/log.h"
#include "base/vos/mbuf/sim_malloc.h"
#include "tunnel/stack/tcp/tcp.h"
#include "tunnel/stack/tcp/tcp_priv.h"

// The head is also the end marker of a circular list, so walks stop on returning to it.
// INPCB_InitHead has to run before any walk.
INPCB_S g_stTcpHead;
INPCB_HASH_S g_stTcpHash;
INPCB_S* g_pTcpLast = nullptr;
uint32_t ulTCPNow = 0;
uint32_t seqTCPISS = 0;
TCPCB* g_pTcpDelAckHead = nullptr;

namespace {
// Lets TCPInit run more than once without losing live connections, and makes the list functions
// return early before the first run.
bool g_bTcpInit = false;

constexpr PROTOSW_S kTcpSw{WYX_SOCK_STREAM, WYX_IPPROTO_TCP, PR_CONNREQUIRED | PR_WANTRCVD, TCPInput, nullptr,
                           TCPCtlInput, TCPCtlOutput, TCPUserRequest, TCPInit, TCPFastTimeOut, TCPSlowTimeOut,
                           nullptr};
}  // namespace

void TCPInit(void) {
  TLOG(DIAG_LEVEL_NOTICE, "telvo tcp init");
  if (!g_bTcpInit) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Seeded from the steady clock in milliseconds, cut to 32 bits, so the start depends on when
    // the stack comes up.
    seqTCPISS = static_cast<uint32_t>(ms.count()) + 6400;
    INPCB_InitHead(&g_stTcpHead);
    g_stTcpHash = INPCB_HASH_S{};
    g_pTcpDelAckHead = nullptr;
    g_pTcpLast = nullptr;
    g_bTcpInit = true;
  }
  TLOG(DIAG_LEVEL_NOTICE, "telvo tcp init end");
}

void TCP_Register(void) {
  orv::stack::SplGuard lock;
  PF_SetTcpEntry(&kTcpSw);
  TCPInit();
}

void TCP_FastTimer(void) {
  orv::stack::SplGuard lock;
  TCPFastTimeOut();
}

void TCP_SlowTimer(void) {
  orv::stack::SplGuard lock;
  TCPSlowTimeOut();
}

// Affects the next TCPNextIss call; connections that already have their number keep it.
void TCP_SetISS(uint32_t iss) {
  orv::stack::SplGuard lock;
  seqTCPISS = iss;
}

int32_t TCP_GetState(int32_t fd) {
  orv::stack::SplGuard lock;
  SOCK_TCB_S* t = Sock_FindTable(VOS_GetCurrentTaskID());
  // Descriptors count from 1 within the current task's table, so fd 1 is entry 0.
  if (t == nullptr || fd <= 0 || fd > t->sSize) return -1;
  SOCKET_S* so = t->pEntries[fd - 1].pSocket;
  if (so == nullptr || so->pProto == nullptr || so->pProto->usProtocol != WYX_IPPROTO_TCP) return -1;
  TCPCB* tp = SoToTcpcb(so);
  // A TCP socket without a control block reads as closed, not as an error.
  return tp != nullptr ? tp->sState : static_cast<int32_t>(TCPS_CLOSED);
}

// Counts the listed endpoints whatever their state, listening ones included.
uint32_t TCP_Connections(void) {
  orv::stack::SplGuard lock;
  if (!g_bTcpInit) return 0;
  uint32_t n = 0;
  for (INPCB_S* p = g_stTcpHead.pNext; p != nullptr && p != &g_stTcpHead; p = p->pNext) ++n;
  return n;
}

// Ports are given in host order. Addresses are not compared, so when two peers share the same port
// pair the first in the list is reported.
int32_t TCP_GetConnInfo(uint16_t localPort, uint16_t foreignPort, TCP_CONN_INFO_S* out) {
  orv::stack::SplGuard lock;
  if (!g_bTcpInit || out == nullptr) return -1;
  for (INPCB_S* p = g_stTcpHead.pNext; p != &g_stTcpHead; p = p->pNext) {
    TCPCB* tp = IntoTcpcb(p);
    if (tp == nullptr || ntohs(p->usLPort) != localPort || ntohs(p->usFPort) != foreignPort) continue;
    *out = TCP_CONN_INFO_S{tp->sState, tp->ulSndWnd, tp->ulSndCwnd, tp->ulRexmits, tp->ulPersistProbes,
                           tp->ulKeepProbes, tp->asTimer[TCPT_PERSIST] != 0 ? 1 : 0, tp->ulIss};
    return 0;
  }
  return -1;
}

// Hands out the current value and then steps by 64000, wrapping at 32 bits, so successive
// connections start that far apart.
uint32_t TCPNextIss(void) {
  const uint32_t iss = seqTCPISS;
  seqTCPISS += TCP_ISSINCR;
  return iss;
}

// Finds the smallest shift whose window covers the receive buffer. For 65536 bytes it passes
// 15360, 30720 and 61440 and stops at 122880, a shift of 3.
uint8_t TCPRequestedScale(const SOCKET_S* so) {
  uint8_t scale = 0;
  while (scale < TCP_MAX_WINSHIFT && (TCP_MAXWIN << scale) < so->stRcv.ulHiWat) ++scale;
  return scale;
}

// Links at the head without taking ownership. The flag makes a second add harmless; without it the
// list would link to itself.
void TCPDelAckAdd(TCPCB* tp) {
  if (tp->bOnDelList) return;
  tp->pDelPrev = nullptr;
  tp->pDelNext = g_pTcpDelAckHead;
  if (g_pTcpDelAckHead != nullptr) g_pTcpDelAckHead->pDelPrev = tp;
  g_pTcpDelAckHead = tp;
  tp->bOnDelList = true;
}

// May be called when the block is not listed, as TCPOutput does after each successful send.
void TCPDelAckRemove(TCPCB* tp) {
  if (!tp->bOnDelList) return;
  if (tp->pDelPrev != nullptr) tp->pDelPrev->pDelNext = tp->pDelNext;
  else g_pTcpDelAckHead = tp->pDelNext;
  if (tp->pDelNext != nullptr) tp->pDelNext->pDelPrev = tp->pDelPrev;
  tp->pDelNext = tp->pDelPrev = nullptr;
  tp->bOnDelList = false;
}

// Refills an existing template in place or allocates one. It does not store the pointer, so the
// caller must put it in pTemplate, and must call again when addresses or ports change. Null means
// no memory.
TCP_IP_HDR_S* TCPTemplate(TCPCB* tp) {
  INPCB_S* inp = tp->pInp;
  TCP_IP_HDR_S* n = tp->pTemplate;
  if (n == nullptr) {
    n = static_cast<TCP_IP_HDR_S*>(SIM_Malloc(sizeof(TCP_IP_HDR_S)));
    if (n == nullptr) return nullptr;
  }
  *n = TCP_IP_HDR_S{};
  n->stIp.ucProto = WYX_IPPROTO_TCP;
  // Length of a segment without options or data; TCPOutput overwrites it in its copy.
  n->stIp.usLen = htons(sizeof(TCP_HDR_S));
  n->stIp.ulSrc = inp->ulLAddr;
  n->stIp.ulDst = inp->ulFAddr;
  n->stTcp.usSrcPort = inp->usLPort;
  n->stTcp.usDstPort = inp->usFPort;
  n->stTcp.ucOff = 5 << 4;
  return n;
}

// Links the block and the endpoint to each other. On failure it returns null and leaves the
// endpoint as it was. TCPClose is the counterpart that frees the block.
TCPCB* TCPNewTCPCB(INPCB_S* inp) {
  auto* tp = static_cast<TCPCB*>(SIM_Malloc(sizeof(TCPCB)));
  if (tp == nullptr) return nullptr;
  *tp = TCPCB{};
  tp->usMaxSeg = TCP_MSS;
  tp->pInp = inp;
  tp->usSrtt = TCPTV_SRTTBASE;
  tp->usRttVar = 24;
  tp->usRttMin = TCPTV_MIN;
  tp->sRxtCur = TCPTV_SRTTDFLT;
  // Starts so high that the peer's window is the limit until something lowers it, such as a quench
  // or a failed send.
  tp->ulSndCwnd = TCP_INITIAL_CWND;
  tp->ulSndSsthresh = TCP_INITIAL_CWND;
  inp->ucTtl = IP_DEFAULT_TTL;
  inp->pPpcb = tp;
  return tp;
}

// Sends a bare header without touching connection state. `tp` may be null, which advertises a
// window of 0; otherwise it only supplies the window. `flags` of 0 means a plain ACK.
void TCPRespond(TCPCB* tp, const TCP_IP_HDR_S* hdr, bool reply, uint32_t ack, uint32_t seq, uint8_t flags) {
  uint32_t win = 0;
  if (tp != nullptr && tp->pInp != nullptr && tp->pInp->pSocket != nullptr)
    win = SB_Space(&tp->pInp->pSocket->stRcv) >> tp->ucRcvScale;
  if (win > 0xFFFF) win = 0xFFFF;
  uint8_t buf[sizeof(TCP_IP_HDR_S)];
  TCP_IP_HDR_S ti{};
  ti.stIp.ulSrc = reply ? hdr->stIp.ulDst : hdr->stIp.ulSrc;
  ti.stIp.ulDst = reply ? hdr->stIp.ulSrc : hdr->stIp.ulDst;
  ti.stTcp.usSrcPort = reply ? hdr->stTcp.usDstPort : hdr->stTcp.usSrcPort;
  ti.stTcp.usDstPort = reply ? hdr->stTcp.usSrcPort : hdr->stTcp.usDstPort;
  ti.stTcp.ulSeq = htonl(seq);
  ti.stTcp.ulAck = htonl(ack);
  ti.stTcp.ucOff = 5 << 4;
  ti.stTcp.ucFlags = flags == 0 ? TH_ACK : flags;
  ti.stTcp.usWin = htons(static_cast<uint16_t>(win));
  // Checksum over the pseudo-header view, then the real IP header.
  ti.stIp.ucProto = WYX_IPPROTO_TCP;
  ti.stIp.usLen = htons(sizeof(TCP_HDR_S));
  std::memcpy(buf, &ti, sizeof(ti));
  // Summed over the copy, taken while the checksum field was still zero and the IP part held the
  // pseudo-header.
  ti.stTcp.usSum = inet_chksum(buf, sizeof(buf));
  ti.stIp = IP_HDR_S{};
  ti.stIp.ucVerHl = 0x45;
  ti.stIp.usLen = htons(sizeof(TCP_IP_HDR_S));
  ti.stIp.ucTtl = IP_DEFAULT_TTL;
  ti.stIp.ucProto = WYX_IPPROTO_TCP;
  ti.stIp.ulSrc = reply ? hdr->stIp.ulDst : hdr->stIp.ulSrc;
  ti.stIp.ulDst = reply ? hdr->stIp.ulSrc : hdr->stIp.ulDst;
  MBUF_S* m = MBUF_CreateByCopyBuffer(0, sizeof(ti), reinterpret_cast<const uint8_t*>(&ti), MT_STACK);
  if (m == nullptr) return;
  *PktInfo(m) = PKTINFO_S{};
  (void)IP_Output(m, nullptr, 0, 0, nullptr);
}

// Each segment is unlinked before it is freed, and the shared reassembly count goes down with it,
// without passing below zero.
void TCPFreeReass(TCPCB* tp) {
  while (tp->pReass != nullptr) {
    MBUF_S* q = tp->pReass;
    tp->pReass = q->pstNextMBuf;
    q->pstNextMBuf = nullptr;
    MBUF_Destroy(q);
    if (g_ulIpReassCount != 0) --g_ulIpReassCount;
  }
}

// Ends the control block and detaches its endpoint. The null result is there to be assigned over
// the caller's pointer, because `tp` is gone afterwards. No segment is sent; TCPDrop does that
// first when a reset is needed.
TCPCB* TCPClose(TCPCB* tp) {
  INPCB_S* inp = tp->pInp;
  SOCKET_S* so = inp->pSocket;
  TCPFreeReass(tp);
  if (tp->pTemplate != nullptr) SIM_Free(tp->pTemplate);
  if (tp->pcMd5Key != nullptr) {
    // Clears the whole 256-byte buffer, not just the key's length, before the memory is released.
    std::memset(tp->pcMd5Key, 0, TCP_MD5_KEYMAX + 1);
    SIM_Free(tp->pcMd5Key);
  }
  // Has to come before the block is freed, or its neighbours on the delayed-ACK list would point
  // at released memory.
  TCPDelAckRemove(tp);
  SIM_Free(tp);
  inp->pPpcb = nullptr;
  if (so != nullptr) SO_IsDisconnected(so);
  // The input cache must not keep an endpoint that is about to be detached.
  if (g_pTcpLast == inp) g_pTcpLast = nullptr;
  INPCB_Detach(inp);
  return nullptr;
}

// Setting the state to closed first makes TCPOutput choose RST with ACK. In earlier states no
// reset is sent and the block is simply closed.
TCPCB* TCPDrop(TCPCB* tp, int32_t error) {
  SOCKET_S* so = tp->pInp->pSocket;
  if (TCPS_HaveReceivedSyn(tp->sState)) {
    tp->sState = TCPS_CLOSED;
    (void)TCPOutput(tp);
  }
  // A noted network error says more than a timeout, so it replaces it.
  if (error == WYX_ETIMEDOUT && tp->sSoftError != 0) error = tp->sSoftError;
  if (so != nullptr) so->sError = static_cast<int16_t>(error);
  return TCPClose(tp);
}

// Advances the state for a close by the user and sends nothing; the caller runs TCPOutput to get
// the FIN out. The result is null if the block was freed.
TCPCB* TCPUsrClosed(TCPCB* tp) {
  switch (tp->sState) {
    case TCPS_CLOSED:
    case TCPS_LISTEN:
    case TCPS_SYN_SENT:
      tp->sState = TCPS_CLOSED;
      return TCPClose(tp);
    case TCPS_SYN_RECEIVED:
    case TCPS_ESTABLISHED:
      tp->sState = TCPS_FIN_WAIT_1;
      break;
    case TCPS_CLOSE_WAIT:
      tp->sState = TCPS_LAST_ACK;
      break;
    default:
      break;
  }
  // From FIN_WAIT_2 on, this side has nothing left to send, so the socket can be reported as
  // disconnected.
  if (tp->sState >= TCPS_FIN_WAIT_2) SO_IsDisconnected(tp->pInp->pSocket);
  return tp;
}

TCPCB* TCPDisconnect(TCPCB* tp) {
  SOCKET_S* so = tp->pInp->pSocket;
  if (tp->sState < TCPS_ESTABLISHED) return TCPClose(tp);
  // Lingering with a time of 0 asks for an abort: a reset instead of a FIN exchange.
  if ((so->ulOptions & WYX_SO_LINGER) != 0 && so->sLinger == 0) return TCPDrop(tp, 0);
  SO_IsDisconnecting(so);
  // The user will not read any more, so what has been received is thrown away.
  SB_Flush(&so->stRcv);
  tp = TCPUsrClosed(tp);
  if (tp != nullptr) (void)TCPOutput(tp);
  return tp;
}

void TCPNotify(INPCB_S* inp, int32_t error) {
  TCPCB* tp = IntoTcpcb(inp);
  SOCKET_S* so = inp->pSocket;
  if (tp == nullptr || so == nullptr) return;
  // An established connection ignores routing errors and relies on retransmission.
  if (tp->sState == TCPS_ESTABLISHED &&
      (error == WYX_EHOSTUNREACH || error == WYX_EHOSTDOWN || error == WYX_ENETUNREACH))
    return;
  // During setup an error becomes final only after more than three backoffs with an earlier one on
  // record; before that it is merely noted.
  if (tp->sState < TCPS_ESTABLISHED && tp->sRxtShift > 3 && tp->sSoftError != 0) so->sError = static_cast<int16_t>(error);
  else tp->sSoftError = static_cast<int16_t>(error);
  if ((so->ulState & SS_CONNWAIT) != 0) {
    if ((so->ulState & SS_ASYNC) != 0) SO_Notify(so, WYX_NOTICE_CONNECT, error);
    else WakeUp(so->ulOwner, SO_EV_CONNECTED);
  }
  SoRWakeUp(so);
  SoWWakeUp(so);
}

namespace {
void QuenchOrNotify(INPCB_S* inp, int32_t error) {
  // Error 0 stands for a quench here: fall back to one segment and tell the user nothing.
  if (error == 0) {
    TCPCB* tp = IntoTcpcb(inp);
    if (tp != nullptr) tp->ulSndCwnd = tp->usMaxSeg;
    return;
  }
  TCPNotify(inp, error);
}
}  // namespace

void TCPCtlInput(int32_t notice, const WYX_SOCKADDR_IN_S* sa, const IP_HDR_S* quoted) {
  if (sa == nullptr || !g_bTcpInit) return;
  // Notice 4 is the one notice allowed through with error 0; others that map to no error are
  // ignored.
  const int32_t error = notice == 4 ? 0 : INPCB_NoticeError(notice);
  if (notice != 4 && error == 0) return;
  orv::stack::SplGuard lock;
  if (quoted != nullptr) {
    const auto* th =
        reinterpret_cast<const TCP_HDR_S*>(reinterpret_cast<const uint8_t*>(quoted) + IP_HeaderLength(quoted));
    // The quoted header is from a packet this side sent, so its destination port is the peer's and
    // its source the local one. Without a quote, each connection to that address is told.
    INPCB_S* inp = INPCB_HashSearch(&g_stTcpHash, sa->ulAddr, th->usDstPort, quoted->ulSrc, th->usSrcPort, false, 0);
    if (inp != nullptr && inp->pSocket != nullptr) QuenchOrNotify(inp, error);
    return;
  }
  for (INPCB_S* inp = g_stTcpHead.pNext; inp != nullptr && inp != &g_stTcpHead;) {
    INPCB_S* next = inp->pNext;
    if (inp->ulFAddr == sa->ulAddr && inp->pSocket != nullptr) QuenchOrNotify(inp, error);
    inp = next;
  }
}

// ---- The tunnel's end ---------------------------------------------------------------

void TCPEndWithTunnel(TCPCB* tp, int32_t error) {
  // The peer has already finished here, so the block is closed without a reset. Other states go
  // through TCPDrop, which sends one if a SYN was received.
  if (tp->sState == TCPS_TIME_WAIT) {
    (void)TCPClose(tp);
    return;
  }
  (void)TCPDrop(tp, error);
}

namespace {

// A connection the tunnel's end concerns: one that was or is being set up.
bool EndsWithTunnel(const TCPCB* tp) { return tp->sState != TCPS_CLOSED && tp->sState != TCPS_LISTEN; }

}  // namespace

// Depends on the enum order: the range takes in FIN_WAIT_1, CLOSING, LAST_ACK and FIN_WAIT_2, but
// neither CLOSE_WAIT below it nor TIME_WAIT above.
uint32_t TCP_API_ClosingConnections(void) {
  orv::stack::SplGuard lock;
  if (!g_bTcpInit) return 0;
  uint32_t n = 0;
  for (INPCB_S* inp = g_stTcpHead.pNext; inp != &g_stTcpHead; inp = inp->pNext) {
    const TCPCB* tp = IntoTcpcb(inp);
    if (tp != nullptr && tp->sState >= TCPS_FIN_WAIT_1 && tp->sState <= TCPS_FIN_WAIT_2) ++n;
  }
  return n;
}

void TCP_API_EndConnections(int32_t error) {
  // Inside a stack call (the link output ending the tunnel) a connection
  // in use higher up the stack must not be freed: mark them all instead.
  const bool nested = VOS_SplIsHeld() != 0;
  // Taken only after the test above, which would otherwise find the lock held every time.
  orv::stack::SplGuard lock;
  if (!g_bTcpInit) return;
  uint32_t ended = 0;
  for (INPCB_S* inp = g_stTcpHead.pNext; inp != &g_stTcpHead;) {
    // Fetched first, because ending the connection detaches this endpoint.
    INPCB_S* next = inp->pNext;
    TCPCB* tp = IntoTcpcb(inp);
    if (tp != nullptr && EndsWithTunnel(tp)) {
      ++ended;
      if (nested) {
        // Only a mark: the connection keeps its state until the slow timer acts on it.
        tp->bTunnelEnded = true;
        tp->sTunnelEndError = static_cast<int16_t>(error);
      } else {
        TCPEndWithTunnel(tp, error);
      }
    }
    inp = next;
  }
  if (ended != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "tunnel ended: %u TCP connections %s", ended, nested ? "marked to end" : "ended");
  }
}
