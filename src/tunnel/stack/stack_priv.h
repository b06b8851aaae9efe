// Internal records and routines of the stack, shared by its folders.
// Everything here is touched only under the global VOS lock unless noted.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/mbuf/mbuf.h"
#include "tunnel/stack/stack.h"
#include "tunnel/stack/wire.h"

namespace orv::stack {

// RAII holder of the owner-aware global lock.
class SplGuard {
 public:
  SplGuard() : held_(VOS_SplIMP()) {}
  ~SplGuard() { VOS_Splx(held_); }
  SplGuard(const SplGuard&) = delete;
  SplGuard& operator=(const SplGuard&) = delete;

 private:
  int held_;
};

// Counters live in one record; atomics since diagnostics read them unlocked.
struct Counters {
  std::atomic<uint64_t> ipReceived{0}, ipBadHeader{0}, ipBadLength{0}, ipNoAddress{0}, ipDelivered{0},
      ipFragments{0}, ipReassembled{0}, ipFragDropped{0}, ipSent{0}, ipFragmentsSent{0}, ipOutDiscards{0};
  std::atomic<uint64_t> icmpReceived{0}, icmpBad{0}, icmpReplies{0};
  std::atomic<uint64_t> udpReceived{0}, udpBadHeader{0}, udpBadLength{0}, udpBadSum{0}, udpNoPort{0},
      udpNoPortBcast{0}, udpFullSocket{0}, udpSent{0};
  std::atomic<uint64_t> rawDelivered{0}, rawFull{0};
};
Counters& Stats();
inline void Count(std::atomic<uint64_t>& c) { c.fetch_add(1, std::memory_order_relaxed); }

// A protocol's user request answers a positive error code; the socket calls
// return it negated.
inline int32_t Negated(int32_t err) { return err > 0 ? -err : err; }

}  // namespace orv::stack

// ---- Packet information ----------------------------------------------------------
struct PKTINFO_S {
  uint32_t ulRcvIf;
  uint32_t ulSendIf;
  uint32_t ulQueue;
  uint32_t ulLinkFlags;  // bit 0 link broadcast, bit 1 multicast
  uint8_t aucTag[8];
  uint8_t ucTagPresent;
  uint8_t aucPad[3];
  uint32_t ulPassCount;
  uint32_t ulIpFlags;
  uint32_t ulRouteDst;
  uint32_t ulReplyOptLen;
  uint32_t ulRecAddrLen;  // socket-buffer record: address bytes at its front
  uint32_t ulRecCtlLen;   // then control bytes, then data
  uint32_t ulFragOff;     // reassembly: byte offset, payload length, more flag
  uint32_t ulFragLen;
  uint32_t ulFragMore;
};
static_assert(sizeof(PKTINFO_S) <= MBUF_PACKET_INFO_SIZE);
inline PKTINFO_S* PktInfo(MBUF_S* m) { return reinterpret_cast<PKTINFO_S*>(m->aucPacketInfo); }

inline constexpr uint32_t IPF_FORME = 0x1;
inline constexpr uint32_t IPF_BCAST = 0x2;
inline constexpr uint32_t IPF_CHOOSESRC = 0x8;
inline constexpr uint32_t IPF_SRCROUTE = 0x80000000u;
inline constexpr uint32_t LINKF_BCAST = 0x1;
inline constexpr uint32_t LINKF_MCAST = 0x2;
inline constexpr uint32_t MT_STACK = 1;  // packet kind of every stack buffer

inline IP_HDR_S* IpHdr(MBUF_S* m) { return reinterpret_cast<IP_HDR_S*>(MBUF_MTOD(m)); }
inline uint32_t FirstBlockLen(const MBUF_S* m) { return m->stDataBlockDescriptor.ulDataLength; }
// Makes the first `len` bytes contiguous; false (packet intact) when impossible.
bool PullUp(MBUF_S* m, uint32_t len);
// Room for `len` bytes in front of the data; false on no memory.
bool Prepend(MBUF_S* m, uint32_t len);

// ---- Interface -----------------------------------------------------------------------
struct IP_IFNET_S;
struct IFNET_S {
  char szName[32];
  uint32_t ulIfIndex;
  uint32_t ulCfgIfIndex;
  uint32_t ulLinkType;
  uint32_t ulIfType;
  uint32_t ulBandwidth;
  uint32_t ulMtu;
  uint32_t ulCfgMtu;
  uint32_t ulFlags;
  uint32_t bTemp;
  IP_IFNET_S* pIpIf;
  uint32_t (*pfOutput)(MBUF_S*);
};
inline constexpr uint32_t IFF_BROADCAST = 0x2;

struct IP_IFADDR_S {
  IP_IFNET_S* pOwner;
  uint32_t ulAddr, ulNet, ulNetMask, ulNetBcast, ulSubnet, ulSubnetMask, ulBcast;  // host order
  void* pOwnerTag;
  IP_IFADDR_S* pNext;
  IP_IFADDR_S* pPrev;
};
struct IP_MULTI_S {
  uint32_t ulGroup;  // network order
  uint32_t ulIfIndex;
  uint16_t usRef;
};
struct IP_IFNET_S {
  uint32_t ulIfIndex;
  uint32_t ulFlags;     // bit 0 main address set
  uint32_t ulMainAddr;  // host order
  IP_IFADDR_S stAddrHead;  // circular list head
  std::vector<IP_MULTI_S> vMulti;  // joined groups
  uint32_t ulInPackets, ulInBytes, ulOutPackets, ulOutBytes, ulOutMcast;
  uint32_t aulIcmpIn[20];
};

IFNET_S* IF_GetIfByIndex(uint32_t index);
uint32_t IF_AddToIndex(IFNET_S* ifp);
uint32_t IF_InitIfIndex(void);
IFNET_S* IF_InitialGEIf(const char* name, uint32_t flags);
uint32_t IP_IF_Attach(IFNET_S* ifp);
IFNET_S* IP_GetDefaultIf(void);
uint32_t IP_Add_Addr(uint32_t address, uint32_t mask, void* owner, IFNET_S* ifp, uint32_t flags);
bool IP_IsBroadcast(IFNET_S* ifp, uint32_t addrNet);
bool IP_IF_IsBroadcast(uint32_t addrNet, IFNET_S* ifp);
uint32_t IP_IF_MaxIpAddr(IFNET_S* ifp, uint32_t dstNet);  // network order in and out
uint32_t IP_Get_MainIpAddr(IP_IFNET_S* ipif);              // host order
IP_MULTI_S* IP_FindMultiOnIpIf(uint32_t group, IP_IFNET_S* ipif);
uint32_t IP_IF_JoinGroup(IFNET_S* ifp, uint32_t group);
void IP_IF_LeaveGroup(IFNET_S* ifp, uint32_t group);
// Frees the interface and index tables (test teardown only).
void IF_ResetAll(void);

// ---- Protocol switch -----------------------------------------------------------------
struct SOCKET_S;
struct INPCB_S;
struct PROTOSW_S {
  int16_t sType;
  uint16_t usProtocol;
  uint16_t usFlags;
  void (*pfInput)(MBUF_S* m, uint32_t hlen);
  int32_t (*pfOutput)(MBUF_S* m, SOCKET_S* so, uint32_t dst);
  void (*pfCtlInput)(int32_t notice, const WYX_SOCKADDR_IN_S* sa, const IP_HDR_S* quoted);
  int32_t (*pfCtlOutput)(int32_t op, SOCKET_S* so, int32_t level, int32_t name, std::vector<uint8_t>* value);
  int32_t (*pfUsrReq)(SOCKET_S* so, int32_t req, MBUF_S* m, WYX_SOCKADDR_IN_S* nam, MBUF_S* control);
  void (*pfInit)(void);
  void (*pfFastTimo)(void);
  void (*pfSlowTimo)(void);
  void (*pfDrain)(void);
};
inline constexpr uint16_t PR_ATOMIC = 0x01;
inline constexpr uint16_t PR_ADDR = 0x02;
inline constexpr uint16_t PR_CONNREQUIRED = 0x04;
inline constexpr uint16_t PR_WANTRCVD = 0x08;
inline constexpr uint32_t PF_SWITCH_SIZE = 6;
inline constexpr uint32_t PF_TCP_SLOT = 2;

extern PROTOSW_S g_astInetSw[PF_SWITCH_SIZE];
extern uint8_t g_aucIpProtox[256];
const PROTOSW_S* PF_FindType(int32_t family, int32_t type);
const PROTOSW_S* PF_FindProto(int32_t family, int32_t protocol, int32_t type);
uint32_t DOM_Init(void);
// Installs TCP's routines in the switch (TCP's own start-up calls it).
void PF_SetTcpEntry(const PROTOSW_S* tcp);

// User requests.
enum : int32_t {
  PRU_ATTACH = 0, PRU_DETACH, PRU_BIND, PRU_LISTEN, PRU_CONNECT, PRU_ACCEPT, PRU_DISCONNECT, PRU_SHUTDOWN,
  PRU_RCVD, PRU_SEND, PRU_ABORT, PRU_CONTROL, PRU_SENSE, PRU_RCVOOB, PRU_SENDOOB, PRU_SOCKADDR, PRU_PEERADDR,
  PRU_CONNECT2, PRU_FASTTIMO, PRU_SLOWTIMO
};

// ---- IP ----------------------------------------------------------------------------
uint16_t inet_chksum(const void* buffer, uint32_t length);
uint16_t IN_Cksum(const MBUF_S* m, uint32_t length);
// Sum over `length` bytes from `offset`, folded but not complemented,
// continuing from `sum` (pseudo-headers).
uint32_t IN_CksumPartial(const MBUF_S* m, uint32_t offset, uint32_t length, uint32_t sum);
uint16_t IN_CksumFinish(uint32_t sum);

uint32_t IP_Init(void);
uint32_t IP_Input(MBUF_S* m);
void IP_DeliverToUp(MBUF_S* m);
bool IP_DoOptions(MBUF_S* m);  // false: dropped
// Copies the well-formed options of `opts` that `keep` accepts into `out`,
// padded with EOL to a multiple of 4; returns the bytes written.
uint32_t IP_FilterOptions(const uint8_t* opts, uint32_t cnt, uint8_t* out, bool (*keep)(uint8_t option));
int32_t IP_Output(MBUF_S* m, const uint8_t* options, uint32_t optLen, uint32_t flags, const void* moptions);
int32_t IP_IF_Output(MBUF_S* m);
int32_t IP_Frag(MBUF_S* m, uint32_t mtu, IFNET_S* ifp);
MBUF_S* IP_Reass(MBUF_S* m);  // the whole datagram, or null while incomplete
void IP_SlowTimO(void);
void IP_Drain(void);
void IP_StrIpOptions(MBUF_S* m);
uint16_t IP_NextId(void);
uint32_t IP_Link_DropPacket(MBUF_S* m);
inline constexpr uint32_t IP_FLAG_RAWOUTPUT = 0x2;
inline constexpr uint8_t IP_DEFAULT_TTL = 255;
extern uint32_t g_ulIpReassCount;  // shared with TCP's reassembly
uint32_t IP_ReassFragmentsHeld(void);

// ---- ICMP and raw ------------------------------------------------------------------
void IP_ICMPInit(void);
void ICMP_Input(MBUF_S* m, uint32_t hlen);
void ICMP_Error(MBUF_S* m);
void ICMP_ReflectEnQueue(MBUF_S* m);
uint32_t ICMP_DealReflectPkt(MBUF_S* m);
void RIP_Init(void);
void RIP_Input(MBUF_S* m, uint32_t hlen);
int32_t RIP_Output(MBUF_S* m, SOCKET_S* so, uint32_t dst);
int32_t RIP_UsrReq(SOCKET_S* so, int32_t req, MBUF_S* m, WYX_SOCKADDR_IN_S* nam, MBUF_S* control);
int32_t RIP_CtlOutput(int32_t op, SOCKET_S* so, int32_t level, int32_t name, std::vector<uint8_t>* value);
int32_t IP_CtlOutput(int32_t op, SOCKET_S* so, int32_t level, int32_t name, std::vector<uint8_t>* value);
struct IP_MOPTIONS_S;
void IP_FreeMOptions(IP_MOPTIONS_S* mo);
uint32_t IP_MOptionsIf(const IP_MOPTIONS_S* mo);
uint8_t IP_MOptionsTtl(const IP_MOPTIONS_S* mo);
bool IP_MOptionsLoop(const IP_MOPTIONS_S* mo);
void RIP_ResetAll(void);

// ---- Socket core ----------------------------------------------------------------------
struct SOCK_TCB_S;
struct SOCKBUF_S {
  uint32_t ulCc;
  uint32_t ulHiWat;
  uint32_t ulLoWat;
  MBUF_S* pMb;    // first record
  MBUF_S* pLast;  // last record
  uint32_t ulSelTask;
  uint8_t ucSelColl;
  uint16_t usFlags;
  int16_t sTimeo;
  uint32_t ulWaitTask;
};
inline constexpr uint16_t SB_WAIT = 0x4;
inline constexpr uint16_t SB_SEL = 0x8;
inline constexpr uint16_t SB_ASYNC = 0x10;
inline constexpr uint16_t SB_NOINTR = 0x40;
inline constexpr uint16_t SB_WAITING = 0x1000;

struct SOCKET_S {
  int16_t sType;
  int16_t sLinger;
  uint32_t ulOptions;
  uint32_t ulState;
  INPCB_S* pPcb;
  const PROTOSW_S* pProto;
  SOCKET_S* pHead;
  SOCKET_S* pQ0;
  SOCKET_S* pQ;
  int16_t sQ0Len, sQLen, sQLimit;
  int16_t sError;
  uint32_t ulOwner;
  uint32_t ulOobMark;
  uint32_t ulKaIdle;
  uint16_t usKaIntvl, usKaCnt;
  uint32_t ulSendIf, ulSrcAddr;
  uint32_t ulRouteIf, ulRouteDst;
  uint8_t aucTag[8];
  uint32_t ulTagLen;
  uint32_t ulSrcOverride;
  SOCKBUF_S stRcv, stSnd;
  uint32_t ulInstance;
  uint32_t ulNoticeQueue, ulNoticeWord1, ulNoticeTask;
  uintptr_t ulNoticeWord2;
  uint32_t ulFd;
  SOCK_TCB_S* pTable;
  uint16_t usRef;
  SOCKET_S* pQNext;  // link on the listener's queue
  WYX_SOCK_CALLBACK pfCallback;
  uint8_t* pucCbBuf;
  uint32_t ulCbBufLen;
  int32_t lCreateProto;  // protocol asked for at creation (raw attach)
  std::atomic<bool>* pRcvFlag;  // set at each wake-up of the receiving side (wyx_set_rcv_flag_in)
};
inline constexpr uint32_t SS_NOFDREF = 0x1;
inline constexpr uint32_t SS_ISCONNECTED = 0x2;
inline constexpr uint32_t SS_ISCONNECTING = 0x4;
inline constexpr uint32_t SS_ISDISCONNECTING = 0x8;
inline constexpr uint32_t SS_CANTSENDMORE = 0x10;
inline constexpr uint32_t SS_CANTRCVMORE = 0x20;
inline constexpr uint32_t SS_RCVATMARK = 0x40;
inline constexpr uint32_t SS_PRIV = 0x80;
inline constexpr uint32_t SS_NBIO = 0x100;
inline constexpr uint32_t SS_ASYNC = 0x200;
inline constexpr uint32_t SS_ISCONFIRMING = 0x400;
inline constexpr uint32_t SS_CONNWAIT = 0x800;
inline constexpr uint32_t SS_WAITING = 0x1000;
inline constexpr uint32_t SS_CALLBACK = 0x2000;
inline constexpr uint32_t SS_OWEWRITE = 0x40000;
inline constexpr uint32_t SS_OWECLOSE = 0x80000;

inline constexpr uint32_t SO_EV_CONNECTED = 0x1;
inline constexpr uint32_t SO_EV_DISCONNECTED = 0x2;
inline constexpr uint32_t SO_EV_BUFFER = 0x8;
inline constexpr uint32_t SO_EV_SELECT = 0x10;
inline constexpr uint32_t SO_EV_NOTICE = 0x20;

int32_t SO_Create(uint32_t task, int32_t family, SOCKET_S** out, int32_t type, int32_t protocol);
int32_t SO_Bind(SOCKET_S* so, WYX_SOCKADDR_IN_S* nam);
int32_t SO_Listen(SOCKET_S* so, int32_t backlog);
int32_t SO_Accept(SOCKET_S* so, WYX_SOCKADDR_IN_S* nam);
int32_t SO_Connect(SOCKET_S* so, WYX_SOCKADDR_IN_S* nam);
int32_t SO_DisConnect(SOCKET_S* so);
int32_t SO_Shutdown(SOCKET_S* so, int32_t how);
int32_t SO_Close(SOCKET_S* so);
int32_t SO_Abort(SOCKET_S* so);
void SO_Free(SOCKET_S* so);
int32_t SO_Reserve(SOCKET_S* so, uint32_t sndSize, uint32_t rcvSize);
uint32_t SB_Reserve(SOCKBUF_S* sb, uint32_t size);
int32_t SO_Send(SOCKET_S* so, WYX_SOCKADDR_IN_S* to, const uint8_t* data, int32_t length, const uint8_t* control,
                uint32_t controlLen, int32_t flags);
int32_t SO_Receive(SOCKET_S* so, WYX_SOCKADDR_IN_S* from, uint32_t* fromLen, uint8_t* data, int32_t length,
                   uint8_t* control, uint32_t* controlLen, int32_t* flags);
int32_t SO_SetOpt(SOCKET_S* so, int32_t level, int32_t name, std::vector<uint8_t>* value);
int32_t SO_GetOpt(SOCKET_S* so, int32_t level, int32_t name, std::vector<uint8_t>* value);
void SO_IsConnecting(SOCKET_S* so);
void SO_IsConnected(SOCKET_S* so);
void SO_IsDisconnecting(SOCKET_S* so);
void SO_IsDisconnected(SOCKET_S* so);
void SO_CantSendMore(SOCKET_S* so);
void SO_CantRcvMore(SOCKET_S* so);
void SO_HasOutOfBand(SOCKET_S* so);
int32_t SO_Notify(SOCKET_S* so, uint16_t type, int32_t value);
// Queues a notice naming descriptor `fd` (0: none) to the socket's notice
// queue: 0, -8 no queue or -56 queue full.
int32_t SO_QueueNotice(SOCKET_S* so, uint32_t fd, uint16_t type, int32_t value);
// A new connection on listener `head`, on its incomplete queue (or the
// complete one when `complete`); null when the queue is over its limit or
// the protocol refuses it.
SOCKET_S* SO_NewConn(SOCKET_S* head, int32_t complete);
void SO_RemoveFromQueue(SOCKET_S* so);

void SB_Append(SOCKBUF_S* sb, MBUF_S* m);
// 0 appended, 1 no room, 2 the owner's notice queue was full (record freed).
uint32_t SB_AppendAddr(SOCKET_S* so, const WYX_SOCKADDR_IN_S* from, MBUF_S* data, const uint8_t* control,
                       uint32_t controlLen);
void SB_Drop(SOCKBUF_S* sb, uint32_t bytes);
void SB_DropRecord(SOCKBUF_S* sb);
void SB_DropLastRecord(SOCKBUF_S* sb);
void SB_Flush(SOCKBUF_S* sb);
inline uint32_t SB_Space(const SOCKBUF_S* sb) { return sb->ulHiWat > sb->ulCc ? sb->ulHiWat - sb->ulCc : 0; }
// Delivers a datagram to a socket in callback mode (takes the packet).
void SO_CallbackDatagram(SOCKET_S* so, MBUF_S* m, const WYX_SOCKADDR_IN_S* from, uint32_t dst);

void SoWakeUp(SOCKET_S* so, int32_t which);  // 1 send side, 2 receive side
// Whether this thread runs a pass of the input queues at the end of its
// input batch (protocol input is then not on SOCK).
bool Que_InInputPass(void);
// Between begin and end on one thread, the activity hook runs once at the
// end (when anything woke meanwhile) instead of once per wake-up.
void SO_BeginActivityBatch(void);
void SO_EndActivityBatch(void);
void SelWakeUp(SOCKBUF_S* sb);
// Wakes every task inside wyx_select (a collided side became ready).
void Sel_CollisionWakeUp(void);
int32_t WakeUp(uint32_t task, uint32_t events);
int32_t TSleep(uint32_t events, uint32_t timeoutMs);
int32_t SB_Wait(SOCKET_S* so, int32_t which);
inline void SoRWakeUp(SOCKET_S* so) { SoWakeUp(so, 2); }
inline void SoWWakeUp(SOCKET_S* so) { SoWakeUp(so, 1); }

// ---- Protocol control blocks -----------------------------------------------------------
inline constexpr uint32_t INP_HASH_GROUPS = 128;
inline constexpr uint32_t INP_HASH_BUCKETS = 512;
struct INPCB_HASH_S {
  struct Group {
    INPCB_S** ppBuckets;
    uint32_t ulCount;
  } astGroups[INP_HASH_GROUPS];
};
struct IP_MOPTIONS_S;
struct INPCB_S {
  INPCB_S* pNext;
  INPCB_S* pPrev;
  INPCB_S* pHead;
  INPCB_HASH_S* pTable;
  INPCB_S* pHashNext;
  INPCB_S** ppHashBack;
  uint8_t bFirstInBucket;
  uint32_t ulFAddr;
  uint16_t usFPort;
  uint32_t ulLAddr;
  uint16_t usLPort;
  SOCKET_S* pSocket;
  void* pPpcb;
  uint8_t ucFlags;
  uint8_t ucTos;
  uint8_t ucTtl;
  uint8_t ucProto;
  uint8_t* pucOptions;  // 4-byte first hop then options
  uint32_t ulOptLen;    // option bytes after the first-hop word
  IP_MOPTIONS_S* pMOptions;
  uint16_t usHashGroup;  // group the block was hashed into
};
inline constexpr uint8_t INP_RECVOPTS = 0x1;
inline constexpr uint8_t INP_RECVRETOPTS = 0x2;
inline constexpr uint8_t INP_RECVDSTADDR = 0x4;
inline constexpr uint8_t INP_HDRINCL = 0x8;
inline constexpr uint8_t INP_RECVANY = 0x10;

void INPCB_InitHead(INPCB_S* head);
int32_t INPCB_Alloc(SOCKET_S* so, INPCB_S* head, INPCB_HASH_S* table);
int32_t INPCB_Bind(INPCB_S* inp, const WYX_SOCKADDR_IN_S* nam);
int32_t INPCB_Connect(INPCB_S* inp, const WYX_SOCKADDR_IN_S* nam);
void INPCB_Disconnect(INPCB_S* inp);
void INPCB_Detach(INPCB_S* inp);
void INPCB_ReSort(INPCB_S* inp);
INPCB_S* INPCB_HashSearch(INPCB_HASH_S* table, uint32_t faddr, uint16_t fport, uint32_t laddr, uint16_t lport,
                          bool wildcard, uint32_t instance);
INPCB_S* INPCB_LookLocal(INPCB_S* head, uint32_t laddr, uint16_t lport, bool wildcard, uint32_t instance);
void INPCB_HashInsert(INPCB_S* inp);
void INPCB_HashRemove(INPCB_S* inp);
void INPCB_Notify(INPCB_S* head, uint32_t faddr, uint16_t fport, uint32_t laddr, uint16_t lport, int32_t notice,
                  void (*notify)(INPCB_S*, int32_t));
int32_t INPCB_NoticeError(int32_t notice);
void IN_SetSockAddr(const INPCB_S* inp, WYX_SOCKADDR_IN_S* nam);
void IN_SetPeerAddr(const INPCB_S* inp, WYX_SOCKADDR_IN_S* nam);
void INPCB_FreeHash(INPCB_HASH_S* table);
inline uint32_t INPCB_Instance(const INPCB_S* inp) { return inp->pSocket != nullptr ? inp->pSocket->ulInstance : 0; }
// The ephemeral port generator's state (a private generator; seeded once).
uint16_t INPCB_NextEphemeral(void);

// ---- UDP ------------------------------------------------------------------------------
void UDP_Init(void);
void UDP_Input(MBUF_S* m, uint32_t hlen);
int32_t UDP_Output(INPCB_S* inp, MBUF_S* m, WYX_SOCKADDR_IN_S* addr);
int32_t UDP_UsrReq(SOCKET_S* so, int32_t req, MBUF_S* m, WYX_SOCKADDR_IN_S* nam, MBUF_S* control);
void UDP_CtlInput(int32_t notice, const WYX_SOCKADDR_IN_S* sa, const IP_HDR_S* quoted);
void UDP_ResetAll(void);

// ---- Descriptor tables ---------------------------------------------------------------
struct SOCK_FILE_S;
struct SOCK_FILEOPS_S {
  int32_t (*pfRead)(SOCK_FILE_S* fp, uint8_t* data, int32_t length);
  int32_t (*pfWrite)(SOCK_FILE_S* fp, const uint8_t* data, int32_t length);
  int32_t (*pfIoctl)(SOCK_FILE_S* fp, uint32_t request, void* argument);
  int32_t (*pfSelect)(SOCK_FILE_S* fp, int32_t which, uint32_t task);
  int32_t (*pfClose)(SOCK_FILE_S* fp);
};
struct SOCK_FILE_S {
  uint8_t ucInUse;
  uint8_t ucMode;
  uint8_t ucKind;
  const SOCK_FILEOPS_S* pOps;
  SOCKET_S* pSocket;
};
struct SOCK_TCB_S {
  SOCK_TCB_S* pNext;
  uint32_t ulTask;
  SOCK_FILE_S* pEntries;
  int16_t sNextFree;
  int16_t sSize;
  int16_t sInUse;
};
SOCK_TCB_S* Sock_FindTable(uint32_t task);
int32_t Falloc(uint32_t task, SOCK_TCB_S** table, int32_t* fd);
void Ffree(SOCK_TCB_S* table, int32_t fd);
extern const SOCK_FILEOPS_S g_stSocketOps;
int32_t SOO_Ioctl(SOCK_FILE_S* fp, uint32_t request, void* argument);
int32_t SOO_Select(SOCK_FILE_S* fp, int32_t which, uint32_t task);
void Sock_ReleaseDescriptor(SOCKET_S* so);  // an asynchronous socket's binding
uint32_t& Sock_LiveCount(void);
