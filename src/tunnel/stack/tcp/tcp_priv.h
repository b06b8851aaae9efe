// TCP of the user-space stack: control block, constants and the routines
// shared by input, output, timers and user requests. Everything here is
// touched only under the global VOS lock.
#pragma once

#include <cstdint>
#include <vector>

#include "tunnel/stack/stack_priv.h"
#include "tunnel/stack/tcp/tcp_wire.h"

// Sequence arithmetic modulo 2^32.
inline bool SEQ_LT(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
inline bool SEQ_LEQ(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) <= 0; }
inline bool SEQ_GT(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
inline bool SEQ_GEQ(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

enum : int16_t {
  TCPS_CLOSED = 0, TCPS_LISTEN, TCPS_SYN_SENT, TCPS_SYN_RECEIVED, TCPS_ESTABLISHED, TCPS_CLOSE_WAIT,
  TCPS_FIN_WAIT_1, TCPS_CLOSING, TCPS_LAST_ACK, TCPS_FIN_WAIT_2, TCPS_TIME_WAIT
};
inline bool TCPS_HaveReceivedSyn(int16_t s) { return s >= TCPS_SYN_RECEIVED; }
inline bool TCPS_HaveEstablished(int16_t s) { return s >= TCPS_ESTABLISHED; }
inline bool TCPS_HaveReceivedFin(int16_t s) {
  return s == TCPS_CLOSE_WAIT || s == TCPS_CLOSING || s == TCPS_LAST_ACK || s == TCPS_TIME_WAIT;
}

// Constants of the protocol's behaviour (not tuning knobs).
inline constexpr uint16_t TCP_MSS = 1260;
inline constexpr uint32_t TCP_MAXWIN = 15360;
inline constexpr uint32_t TCP_MAX_WINSHIFT = 14;
inline constexpr uint32_t TCP_SPACE = 65536;
inline constexpr int16_t TCPTV_MIN = 2;
inline constexpr int16_t TCPTV_REXMTMAX = 128;
inline constexpr int16_t TCPTV_SRTTBASE = 0;
inline constexpr int16_t TCPTV_SRTTDFLT = 12;
inline constexpr int16_t TCPTV_MSL2 = 120;
inline constexpr int16_t TCPTV_PERSMIN = 10;
inline constexpr int16_t TCPTV_PERSMAX = 120;
inline constexpr int16_t TCPTV_KEEP_INIT = 150;
inline constexpr int32_t TCPTV_KEEP_IDLE = 14400;
inline constexpr int16_t TCPTV_KEEPINTVL = 150;
inline constexpr int16_t TCPTV_KEEPCNT = 8;
inline constexpr int32_t TCPTV_MAXIDLE = 1200;
inline constexpr int32_t TCPTV_MAXPERSISTIDLE = 14400;
inline constexpr int16_t TCP_MAXRXTSHIFT = 12;
inline constexpr uint32_t TCP_REXMT_THRESH = 3;
inline constexpr uint32_t TCP_TOTAL_BACKOFF = 511;
inline constexpr uint32_t TCP_INITIAL_CWND = 0x0F000000u;
inline constexpr uint32_t TCP_ISSINCR = 64000;
inline constexpr uint32_t TCP_PAWS_IDLE = 4147200;
inline constexpr uint32_t TCP_MD5_KEYMAX = 255;
inline constexpr int16_t TCP_DEFAULT_LINGER = 120;
inline constexpr uint32_t TCP_URG_LIMIT = 2621696;
inline constexpr int16_t kTcpBackoff[TCP_MAXRXTSHIFT + 1] = {1, 2, 4, 8, 16, 32, 64, 64, 64, 64, 64, 64, 64};

enum : int32_t { TCPT_REXMT = 0, TCPT_PERSIST, TCPT_KEEP, TCPT_2MSL, TCPT_NTIMERS };

inline constexpr uint16_t TF_ACKNOW = 0x1;
inline constexpr uint16_t TF_DELACK = 0x2;
inline constexpr uint16_t TF_NODELAY = 0x4;
inline constexpr uint16_t TF_NOOPT = 0x8;
inline constexpr uint16_t TF_SENTFIN = 0x10;
inline constexpr uint16_t TF_REQ_SCALE = 0x20;
inline constexpr uint16_t TF_RCVD_SCALE = 0x40;
inline constexpr uint16_t TF_REQ_TSTMP = 0x80;
inline constexpr uint16_t TF_RCVD_TSTMP = 0x100;

inline constexpr uint8_t TCPOOB_HAVEDATA = 0x1;
inline constexpr uint8_t TCPOOB_HADDATA = 0x2;

struct TCPCB {
  MBUF_S* pReass;  // out-of-order segments in sequence order (PktInfo: seq, length, FIN)
  int16_t sState;
  int16_t asTimer[TCPT_NTIMERS];
  int16_t sRxtShift;
  int16_t sRxtCur;
  int16_t sDupAcks;
  uint16_t usMaxSeg;
  uint8_t ucForce;
  uint16_t usFlags;
  TCP_IP_HDR_S* pTemplate;
  INPCB_S* pInp;
  uint32_t ulSndUna, ulSndNxt, ulSndUp, ulSndWl1, ulSndWl2, ulIss, ulSndWnd;
  uint32_t ulRcvWnd, ulRcvNxt, ulRcvUp, ulIrs, ulRcvAdv;
  uint32_t ulSndMax;
  uint32_t ulSndCwnd, ulSndSsthresh;
  int32_t lIdle;
  int16_t sRtt;
  uint32_t ulRtSeq;
  uint16_t usSrtt, usRttVar, usRttMin;
  uint32_t ulMaxSndWnd;
  uint8_t ucOobFlags, ucIobc;
  int16_t sSoftError;
  uint8_t ucSndScale, ucRcvScale, ucReqRcvScale, ucReqSndScale;
  uint32_t ulTsRecent, ulTsRecentAge, ulLastAckSent;
  TCPCB* pDelNext;
  TCPCB* pDelPrev;
  bool bOnDelList;
  uint16_t usPeerMss, usOwnMss;
  char* pcMd5Key;  // 256-byte buffer, key terminated by 0
  uint32_t ulSegsIn, ulSegsOut, ulRexmits, ulPersistProbes, ulKeepProbes;
  // Set when the tunnel that carried the connection ended while the stack
  // was busy with it: the slow timer ends it, leaving this error.
  bool bTunnelEnded;
  int16_t sTunnelEndError;
};

inline TCPCB* IntoTcpcb(INPCB_S* inp) { return inp != nullptr ? static_cast<TCPCB*>(inp->pPpcb) : nullptr; }
inline TCPCB* SoToTcpcb(SOCKET_S* so) { return so->pPcb != nullptr ? IntoTcpcb(so->pPcb) : nullptr; }

// Globals of TCP.
extern INPCB_S g_stTcpHead;
extern INPCB_HASH_S g_stTcpHash;
extern INPCB_S* g_pTcpLast;  // input's cache
extern uint32_t ulTCPNow;
extern uint32_t seqTCPISS;
extern TCPCB* g_pTcpDelAckHead;

void TCPInit(void);
int32_t TCPUserRequest(SOCKET_S* so, int32_t req, MBUF_S* m, WYX_SOCKADDR_IN_S* nam, MBUF_S* control);
int32_t TCPCtlOutput(int32_t op, SOCKET_S* so, int32_t level, int32_t name, std::vector<uint8_t>* value);
void TCPCtlInput(int32_t notice, const WYX_SOCKADDR_IN_S* sa, const IP_HDR_S* quoted);
void TCPFastTimeOut(void);
void TCPSlowTimeOut(void);
TCPCB* TCPTimers(TCPCB* tp, int32_t timer);
void TCPSetPersist(TCPCB* tp);
void TCPXmitTimer(TCPCB* tp, int16_t rtt);
TCPCB* TCPDrop(TCPCB* tp, int32_t error);
TCPCB* TCPClose(TCPCB* tp);
void TCPNotify(INPCB_S* inp, int32_t error);
TCPCB* TCPUsrClosed(TCPCB* tp);
TCPCB* TCPDisconnect(TCPCB* tp);
// Ends a connection whose tunnel ended (TCP_API_EndConnections): a reset
// when it may still be open at the peer, no quiet time either way.
void TCPEndWithTunnel(TCPCB* tp, int32_t error);
TCP_IP_HDR_S* TCPTemplate(TCPCB* tp);
TCPCB* TCPNewTCPCB(INPCB_S* inp);
// `hdr` is a 40-byte header view; `reply` true swaps addresses and ports.
void TCPRespond(TCPCB* tp, const TCP_IP_HDR_S* hdr, bool reply, uint32_t ack, uint32_t seq, uint8_t flags);
void TCPInput(MBUF_S* m, uint32_t hlen);
int32_t TCPOutput(TCPCB* tp);
uint16_t TCPMSS(TCPCB* tp, uint16_t offer);
uint32_t TCPNextIss(void);
void TCPDelAckAdd(TCPCB* tp);
void TCPDelAckRemove(TCPCB* tp);
uint8_t TCPRequestedScale(const SOCKET_S* so);
void TCPFreeReass(TCPCB* tp);

// Options and the MD5 signature (tcp_options.cpp).
struct TCP_OPT_RESULT_S {
  bool bTs;
  uint32_t ulTsVal, ulTsEcr;
};
// 0 no key and no signature, 1 drop, 2 valid signature.
int32_t TCPDoOptions(TCPCB* tp, uint32_t tcpLen, const uint8_t* opts, uint32_t optLen, const TCP_IP_HDR_S* hdr,
                     const MBUF_S* data, uint8_t thFlags, TCP_OPT_RESULT_S* out);
// Digest over pseudo-header, the option-less header (checksum 0), the data and the key.
void TCP_MD5Generate(const TCP_IP_HDR_S* hdr, uint32_t optLen, const uint8_t* data, uint32_t dataLen,
                     const MBUF_S* dataMbuf, const char* key, uint8_t digest[16]);

// Reassembly (tcp_reass.cpp). `m` holds only the segment's data; null
// presents what is queued. Returns 1 when the last segment presented
// carried a FIN.
int32_t TCPReass(TCPCB* tp, MBUF_S* m, uint32_t seq, uint32_t len, bool fin);
void TCPDeliver(TCPCB* tp, MBUF_S* m);
void TCPReadersReady(TCPCB* tp);
