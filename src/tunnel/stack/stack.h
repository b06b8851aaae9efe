// User-space TCP/IP stack of the tunnel library: one virtual interface whose
// link is the tunnel manager, IPv4 with fragmentation and reassembly, ICMP
// echo and notices, raw IP sockets, UDP, the socket core and the BSD-like
// `wyx_*` calls. TCP plugs into the protocol switch through PF_SetTcpEntry.
//
// Threads. Protocol processing runs in the SOCK task (Que_Schedule and the
// protocol timers), or in the thread that queued a burst of packets inside an
// input batch (Que_API_BeginInputBatch); socket calls run in the calling
// task. All serialise on the global VOS lock (VOS_SplIMP / VOS_Splx), which
// the event waits of sleeping callers release.
//
// Byte order. Header fields and socket addresses are in network order; the
// interface address and mask (IP_API_SetVaddr) are in host order.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/vos/mbuf/mbuf.h"

// ---- Error numbers of the stack and the wyx_* calls ---------------------------
enum : int32_t {
  WYX_EUNDEF = -1,
  WYX_EINTR = -4,
  WYX_ENOQUEUE = -8,
  WYX_EBADF = -9,
  WYX_ENOMEM = -12,
  WYX_EINVAL = -22,
  WYX_EMFILE = -24,
  WYX_EPIPE = -32,
  WYX_EWOULDBLOCK = -35,
  WYX_EINPROGRESS = -36,
  WYX_EALREADY = -37,
  WYX_EDESTADDRREQ = -39,
  WYX_EMSGSIZE = -40,
  WYX_EPROTOTYPE = -41,
  WYX_ENOPROTOOPT = -42,
  WYX_EPROTONOSUPPORT = -43,
  WYX_EOPNOTSUPP = -45,
  WYX_EAFNOSUPPORT = -47,
  WYX_EADDRINUSE = -48,
  WYX_EADDRNOTAVAIL = -49,
  WYX_ENETDOWN = -50,
  WYX_ENETUNREACH = -51,
  WYX_ECONNABORTED = -53,
  WYX_ECONNRESET = -54,
  WYX_ENOBUFS = -55,
  WYX_ENOTICEFULL = -56,
  WYX_EISCONN = -57,
  WYX_ENOTCONN = -58,
  WYX_ETOOMANYREFS = -60,
  WYX_ETIMEDOUT = -61,
  WYX_ECONNREFUSED = -62,
  WYX_EHOSTDOWN = -65,
  WYX_EHOSTUNREACH = -66,
  WYX_EWAITTIMEOUT = -90,
  WYX_EWAKEUP = -91,
  WYX_ENOTABLEMEM = -101,
  WYX_EIOCREFUSED = -105,
  WYX_ENODESC = -106,
  WYX_ENOTABLE = -107,
  WYX_ENOASYNCQ = -108,
  WYX_EIOCSIZE = -110,
  WYX_EWAITBUSY = -111,
  WYX_ENOSNDBUF = -114,
  WYX_ECONTROL = -120,
  WYX_ENOPCB = -121,
  WYX_ENOTCPCB = -122,
};

// ---- Families, types, protocols -------------------------------------------------
inline constexpr uint8_t WYX_AF_INET = 2;
inline constexpr uint8_t WYX_AF_INET6 = 10;
inline constexpr int32_t WYX_SOCK_STREAM = 1;
inline constexpr int32_t WYX_SOCK_DGRAM = 2;
inline constexpr int32_t WYX_SOCK_RAW = 3;
inline constexpr int32_t WYX_IPPROTO_IP = 0;
inline constexpr int32_t WYX_IPPROTO_ICMP = 1;
inline constexpr int32_t WYX_IPPROTO_TCP = 6;
inline constexpr int32_t WYX_IPPROTO_UDP = 17;
inline constexpr int32_t WYX_IPPROTO_RAW = 255;

// 16-byte socket address: length byte, family byte, port and address in
// network order.
struct WYX_SOCKADDR_IN_S {
  uint8_t ucLen;
  uint8_t ucFamily;
  uint16_t usPort;
  uint32_t ulAddr;
  uint8_t aucZero[8];
};
static_assert(sizeof(WYX_SOCKADDR_IN_S) == 16);
inline constexpr uint32_t WYX_SOCKADDR_LEN = 16;

// ---- Socket options ----------------------------------------------------------------
inline constexpr int32_t WYX_SOL_SOCKET = 0xFFFF;
inline constexpr int32_t WYX_SOL_IP = 0;
inline constexpr int32_t WYX_SOL_TCP = 6;

inline constexpr int32_t WYX_SO_DEBUG = 0x1;
inline constexpr int32_t WYX_SO_ACCEPTCONN = 0x2;
inline constexpr int32_t WYX_SO_REUSEADDR = 0x4;
inline constexpr int32_t WYX_SO_KEEPALIVE = 0x8;
inline constexpr int32_t WYX_SO_DONTROUTE = 0x10;
inline constexpr int32_t WYX_SO_BROADCAST = 0x20;
inline constexpr int32_t WYX_SO_USELOOPBACK = 0x40;
inline constexpr int32_t WYX_SO_LINGER = 0x80;
inline constexpr int32_t WYX_SO_OOBINLINE = 0x100;
inline constexpr int32_t WYX_SO_REUSEPORT = 0x200;
inline constexpr int32_t WYX_SO_SENDBYIF = 0x400;
inline constexpr int32_t WYX_SO_UDPCHECKSUM = 0x800;
inline constexpr int32_t WYX_SO_TAG = 0x2000;
inline constexpr int32_t WYX_SO_SRCOVERRIDE = 0x4000;
inline constexpr int32_t WYX_SO_INSTANCE = 0x8000;
inline constexpr int32_t WYX_SO_ROUTEBYIF = 0x10000;
inline constexpr int32_t WYX_SO_KEEPALIVEVALUES = 0x20000;
inline constexpr int32_t WYX_SO_ALLORNONE = 0x40000;
inline constexpr int32_t WYX_SO_SNDBUF = 0x1001;
inline constexpr int32_t WYX_SO_RCVBUF = 0x1002;
inline constexpr int32_t WYX_SO_SNDLOWAT = 0x1003;
inline constexpr int32_t WYX_SO_RCVLOWAT = 0x1004;
inline constexpr int32_t WYX_SO_SNDTIMEO = 0x1005;
inline constexpr int32_t WYX_SO_RCVTIMEO = 0x1006;
inline constexpr int32_t WYX_SO_ERROR = 0x1007;
inline constexpr int32_t WYX_SO_TYPE = 0x1008;
inline constexpr int32_t WYX_SO_DGRAMOPT1 = 0x1009;
inline constexpr int32_t WYX_SO_DGRAMOPT2 = 0x1010;
inline constexpr uint32_t WYX_SB_MAX = 2621696;  // largest buffer high-water mark
inline constexpr uint32_t WYX_INSTANCE_ANY = 3073;

inline constexpr int32_t WYX_IP_OPTIONS = 1;
inline constexpr int32_t WYX_IP_HDRINCL = 2;
inline constexpr int32_t WYX_IP_TOS = 3;
inline constexpr int32_t WYX_IP_TTL = 4;
inline constexpr int32_t WYX_IP_RECVOPTS = 5;
inline constexpr int32_t WYX_IP_RECVRETOPTS = 6;
inline constexpr int32_t WYX_IP_RECVDSTADDR = 7;
inline constexpr int32_t WYX_IP_RETOPTS = 8;
inline constexpr int32_t WYX_IP_MULTICAST_IF = 9;
inline constexpr int32_t WYX_IP_MULTICAST_TTL = 10;
inline constexpr int32_t WYX_IP_MULTICAST_LOOP = 11;
inline constexpr int32_t WYX_IP_ADD_MEMBERSHIP = 12;
inline constexpr int32_t WYX_IP_DROP_MEMBERSHIP = 13;
inline constexpr int32_t WYX_IP_RECVIF = 17;
inline constexpr int32_t WYX_IP_TOSBYTE = 18;
inline constexpr uint32_t WYX_MULTICAST_NOIF = 0xFC000000u;

// Message flags of send and receive.
inline constexpr int32_t WYX_MSG_OOB = 0x1;
inline constexpr int32_t WYX_MSG_PEEK = 0x2;
inline constexpr int32_t WYX_MSG_DONTROUTE = 0x4;
inline constexpr int32_t WYX_MSG_TRUNC = 0x10;
inline constexpr int32_t WYX_MSG_CTRUNC = 0x20;
inline constexpr int32_t WYX_MSG_WAITALL = 0x40;
inline constexpr int32_t WYX_MSG_DONTWAIT = 0x80;

// ioctl requests.
inline constexpr uint32_t WYX_FIONSPACE = 0x4004667B;
inline constexpr uint32_t WYX_FIOGETOWN = 0x4004667C;
inline constexpr uint32_t WYX_FIONREAD = 0x4004667F;
inline constexpr uint32_t WYX_SIOCATMARK = 0x40047307;
inline constexpr uint32_t WYX_FIOSETOWN = 0x8004667C;
inline constexpr uint32_t WYX_FIOASYNC = 0x8004667D;
inline constexpr uint32_t WYX_FIONBIO = 0x8004667E;
inline constexpr uint32_t WYX_SIOCSENDBYIF = 0x80046684;
inline constexpr uint32_t WYX_SIOCCALLBACK = 0x8004668D;

// fcntl commands and descriptor mode bits.
inline constexpr int32_t WYX_F_GETFL = 1;
inline constexpr int32_t WYX_F_SETFL = 2;
inline constexpr int32_t WYX_F_GETOWN = 3;
inline constexpr uint32_t WYX_FASYNC = 0x04;
inline constexpr uint32_t WYX_FNONBLOCK = 0x08;

// Descriptor sets: 97 words, descriptor d is bit 0x80000000 >> (d % 32) of word d / 32.
inline constexpr uint32_t WYX_FD_SETWORDS = 97;
inline constexpr uint32_t WYX_MAX_FDS = 3072;
inline void WYX_FD_SET(uint32_t d, uint32_t* set) { set[d / 32] |= 0x80000000u >> (d % 32); }
inline void WYX_FD_CLR(uint32_t d, uint32_t* set) { set[d / 32] &= ~(0x80000000u >> (d % 32)); }
inline bool WYX_FD_ISSET(uint32_t d, const uint32_t* set) { return (set[d / 32] & (0x80000000u >> (d % 32))) != 0; }

struct WYX_TIMEVAL_S {
  int32_t lSec;
  int32_t lMsec;  // 0..999
};

// Asynchronous notice written to the socket's notice queue (16 bytes).
inline constexpr uint32_t WYX_NOTICE_MAGIC = 0x12345678;
enum : uint16_t {
  WYX_NOTICE_READ = 1,
  WYX_NOTICE_WRITE = 2,
  WYX_NOTICE_CONNECT = 3,
  WYX_NOTICE_DISCONNECT = 4,
  WYX_NOTICE_ACCEPT = 5,
  WYX_NOTICE_CLOSE = 6,
  WYX_NOTICE_KEEPALIVE = 7,
};

// Callback mode.
struct WYX_CALLBACK_INFO_S {
  uint32_t ulFd;
  uint32_t ulLength;
  uint32_t ulFlags;  // 8 no data, 16 cut to the buffer
  WYX_SOCKADDR_IN_S stSender;
  uint32_t ulDestination;
  uintptr_t ulWord2;
};
using WYX_SOCK_CALLBACK = void (*)(MBUF_S* packet, WYX_CALLBACK_INFO_S* info);
struct WYX_CALLBACK_ARG_S {
  WYX_SOCK_CALLBACK pfCallback;
  uint8_t* pucBuffer;
  uint32_t ulBufferSize;
  uintptr_t ulWord2;
};
struct WYX_ASYNC_ARG_S {
  uint32_t ulQueue;
  uint32_t ulWord1;
  uint32_t ulTask;
};

// ---- Socket calls -------------------------------------------------------------------
int32_t wyx_socket(int32_t family, int32_t type, int32_t protocol);
int32_t wyx_bind(int32_t fd, const WYX_SOCKADDR_IN_S* address, int32_t length);
int32_t wyx_listen(int32_t fd, int32_t backlog);
int32_t wyx_accept(int32_t fd, WYX_SOCKADDR_IN_S* address, int32_t* length);
int32_t wyx_connect(int32_t fd, const WYX_SOCKADDR_IN_S* address, int32_t length);
int32_t wyx_recv(int32_t fd, void* buffer, int32_t length, int32_t flags);
// wyx_recv on descriptor `fd` of task `task`'s table: another thread
// receiving for that task (the calls of the other wyx_* use the caller's).
int32_t wyx_recv_in(uint32_t task, int32_t fd, void* buffer, int32_t length, int32_t flags);
// Every wake-up of the receiving side of that socket (data, its end, an
// error) sets *flag, under the stack's lock, until a null flag replaces it:
// a thread that receives for many sockets looks only at the flagged ones.
// 0, or the lookup's error.
int32_t wyx_set_rcv_flag_in(uint32_t task, int32_t fd, std::atomic<bool>* flag);
int32_t wyx_recvfrom(int32_t fd, void* buffer, int32_t length, int32_t flags, WYX_SOCKADDR_IN_S* from,
                     int32_t* fromLength);
int32_t wyx_send(int32_t fd, const void* buffer, int32_t length, int32_t flags);
int32_t wyx_sendto(int32_t fd, const void* buffer, int32_t length, int32_t flags, const WYX_SOCKADDR_IN_S* to,
                   int32_t toLength);
int32_t wyx_shutdown(int32_t fd, int32_t how);
int32_t wyx_setsockopt(int32_t fd, int32_t level, int32_t name, const void* value, int32_t length);
int32_t wyx_getsockopt(int32_t fd, int32_t level, int32_t name, void* value, int32_t* length);
int32_t wyx_getsockname(int32_t fd, WYX_SOCKADDR_IN_S* address, int32_t* length);
int32_t wyx_getpeername(int32_t fd, WYX_SOCKADDR_IN_S* address, int32_t* length);
int32_t wyx_close(int32_t fd);
int32_t wyx_fcntl(int32_t fd, int32_t command, int32_t* value);
int32_t wyx_ioctl(int32_t fd, uint32_t request, void* argument);
int32_t wyx_select(int32_t count, uint32_t* readSet, uint32_t* writeSet, uint32_t* exceptSet,
                   const WYX_TIMEVAL_S* timeout);

// ---- Interface, address, inbound queues ------------------------------------------------
struct IFNET_S;
IFNET_S* SockInitIf(void);
uint32_t IP_API_SetVaddr(uint32_t address, uint32_t mask);
uint32_t Que_API_ProcPacketFromCmtm(const uint8_t* data, uint32_t length);
uint32_t IF_BlackHoleOutput(MBUF_S* packet);
uint32_t kvy_sdk_set_usesdk(uint32_t flag);
extern uint32_t g_ulKvySdkUseflag;

// The link below the interface: receives one complete IP packet (contiguous)
// and must copy or send it before returning. Null restores the default,
// which drops and counts (the tunnel manager installs its send here).
using IF_LINK_OUTPUT_FUNC = uint32_t (*)(const uint8_t* data, uint32_t length);
void IF_SetLinkOutput(IF_LINK_OUTPUT_FUNC link);

// Called whenever a side of any socket is woken: data or space arrived, a
// connection was made or lost. Then it is often under the stack's lock, in
// the middle of a stack call, so it must only signal (`atBatchEnd` 0).
// Wake-ups during a pass of the input queues call it once, at the end of
// the pass, outside every stack call (`atBatchEnd` 1): there it may call
// the stack itself.
// A task that polls the stack's sockets with zero time-outs uses it to cut
// its wait short. Null removes it.
using SO_ACTIVITY_FUNC = void (*)(int atBatchEnd);
void SO_SetActivityHook(SO_ACTIVITY_FUNC hook);
uint64_t IF_GetLinkDrops(void);

using QUE_HANDLER_FUNC = uint32_t (*)(MBUF_S* packet);
uint32_t Que_Init(void);
uint32_t Que_RegisterQue(uint32_t number, uint32_t budget, QUE_HANDLER_FUNC handler, uint32_t mode,
                         uint32_t maximum);
uint32_t Que_ActiveQue(uint32_t number);
uint32_t Que_EnQueue(MBUF_S* packet);
void Que_Schedule(void);
void Que_DealPackets(uint32_t number);
// An input batch of the calling thread: packets it queues meanwhile do not
// wake SOCK; the end of the outermost batch runs the passes of the input
// queues in this thread (what is left over the queues' budgets wakes SOCK).
// The thread must hold no lock that the stack's output path takes.
void Que_API_BeginInputBatch(void);
void Que_API_EndInputBatch(void);
// Packets waiting in a queue (intake and work lists together).
uint32_t Que_GetLength(uint32_t number);
// Drops every queued packet (shutdown and tests).
void Que_FlushAll(void);

// ---- Protocol layer start and timers ---------------------------------------------------
uint32_t IP_AllInit(void);
void PF_FastTimO(void);
void PF_SlowTimO(void);
// Stops the two protocol timers and frees every reassembly entry (SOCK exit).
void IP_StopTimers(void);
// Registers the stack's routines with the task tree's seam.
void Stack_RegisterTunnelHooks(void (*stopAllThread)(void));

// ---- The tunnel's end -------------------------------------------------------------
// TCP connections still finishing a close: their FIN (or output before it)
// unacknowledged, or awaiting the peer's FIN (FIN_WAIT_1, CLOSING, LAST_ACK,
// FIN_WAIT_2).
uint32_t TCP_API_ClosingConnections(void);
// Ends every TCP connection but the listening ones and those never
// connected: a connection that may still be open at the peer is reset (the
// RST goes out while the link still carries it), one in TIME_WAIT is just
// freed, and each releases its local port at once. Sockets the application
// still holds report `error`. Called inside a stack call (the global lock
// held by this thread), it only marks them and the slow timer ends them.
void TCP_API_EndConnections(int32_t error);

// ---- Diagnostics and resource accounting --------------------------------------------
struct STACK_STATS_S {
  uint64_t ipReceived, ipBadHeader, ipBadLength, ipNoAddress, ipDelivered, ipFragments, ipReassembled,
      ipFragDropped, ipSent, ipFragmentsSent, ipOutDiscards;
  uint64_t icmpReceived, icmpBad, icmpReplies;
  uint64_t udpReceived, udpBadHeader, udpBadLength, udpBadSum, udpNoPort, udpNoPortBcast, udpFullSocket, udpSent;
  uint64_t rawDelivered, rawFull;
};
void Stack_GetStats(STACK_STATS_S* out);
uint32_t Stack_LiveSockets(void);
uint32_t Stack_ReassemblyEntries(void);
