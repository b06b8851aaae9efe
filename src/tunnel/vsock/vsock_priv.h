// Internals of the virtual sockets: event records, the event queue, socket
// records and table, the blocked-event manager and the select list.
//
// Ownership. An event is made by the caller, owned by the queue until the
// task takes it, then by the task (and possibly its socket's pending list
// or the select list); after VSOCK_EvtNotify it belongs to the caller again,
// which deletes it. An event is in at most one list at a time, so one pair
// of links serves all of them.
//
// Threads. The queue has its own lock; the select list is guarded by
// g_pstSelectMutex; the socket table, socket records, blocked-event
// manager and task clock belong to whoever acts as the VSOCK task: the
// task during a pass, or a thread that took the task's work lock between
// passes (a caller running its own send or receive, the thread ending an
// input batch serving the waiters), standing in for the task's identity.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "tunnel/stack/stack.h"
#include "tunnel/vsock/vsock.h"

// ---- Event kinds -----------------------------------------------------------------
enum : uint32_t {
  VSOCK_EVT_SOCKET = 1,
  VSOCK_EVT_SETSOCKOPT = 2,
  VSOCK_EVT_GETSOCKOPT = 3,
  VSOCK_EVT_IOCTL = 4,
  VSOCK_EVT_FCNTL = 5,
  VSOCK_EVT_BIND = 6,
  VSOCK_EVT_LISTEN = 7,
  VSOCK_EVT_ACCEPT = 8,
  VSOCK_EVT_CONNECT = 9,
  VSOCK_EVT_CLOSE = 10,
  VSOCK_EVT_SHUTDOWN = 11,
  VSOCK_EVT_RECV = 12,
  VSOCK_EVT_RECVFROM = 13,
  VSOCK_EVT_SEND = 14,
  VSOCK_EVT_SENDTO = 15,
  VSOCK_EVT_SELECT = 16,
  VSOCK_EVT_GETSOCKNAME = 17,
  VSOCK_EVT_GETPEERNAME = 18,
  VSOCK_EVT_SETUSETLS = 19,
};

inline constexpr uint32_t VSOCK_EV_CALL = 0x40;        // a call waits in the queue
inline constexpr uint32_t VSOCK_EV_WAIT_MASK = 0x5B;   // calls and the stack's wake-ups
inline constexpr uint32_t VSOCK_EV_ACTIVITY = 0x8;    // buffer activity on a stack socket
inline constexpr uint32_t VSOCK_QUEUE_MAX = 10240;
inline constexpr uint32_t VSOCK_DEFAULT_TIMEOUT = 90;
inline constexpr uint32_t VSOCK_NO_TIMEOUT = 2147483647u;
inline constexpr uint32_t VSOCK_WAIT_IDLE_MS = 300;
inline constexpr uint32_t VSOCK_WAIT_BUSY_MS = 10;
inline constexpr uint32_t VSOCK_IDLE_AFTER_S = 60;
inline constexpr uint32_t VSOCK_TABLE_STEP = 256;

inline constexpr uint8_t VSOCK_CAN_RECV = 0x1;
inline constexpr uint8_t VSOCK_CAN_SEND = 0x2;

inline constexpr uint32_t VSOCK_BLK_READ = 1;
inline constexpr uint32_t VSOCK_BLK_WRITE = 2;

// Errors the virtual sockets add to the stack's.
enum : int32_t {
  VSOCK_EUNDEF = KVY_ERR_NOT_READY,
  VSOCK_EINTR = KVY_ERR_INTERRUPTED,
  VSOCK_ENOMEM = KVY_ERR_NO_MEMORY,
  VSOCK_EEXIST = -17,
  VSOCK_ENODEV = -19,
  VSOCK_EMFILE = -24,
  VSOCK_ENOTSOCK = KVY_ERR_NOT_SOCKET,
  VSOCK_EOFFLINE = KVY_ERR_OFFLINE,
  VSOCK_ESHUTDOWN = KVY_ERR_SHUT_DOWN,
};

struct VSOCK_TIME_S {
  uint32_t ulSec;
  uint32_t ulUsec;
};

// One call.
struct VSOCK_EVENT_S {
  VSOCK_EVENT_S* pstNext;
  VSOCK_EVENT_S* pstPrev;
  // The list it is in, or null: membership is told without a walk, which
  // with hundreds of waiting selects made every pass of the task quadratic.
  struct VSOCK_EVT_LIST_S* pstList;
  VSOCK_EVENT_S* pstSelf;
  uint32_t ulType;
  uint32_t ulSemId;
  VSOCK_TIME_S stStart;
  VSOCK_TIME_S stTimeout;
  int32_t lResult;
  uintptr_t aulArgs[6];
};

namespace orv::vsock {
// The call's argument word i, as the number or the pointer the caller put there.
inline int32_t I(const VSOCK_EVENT_S* e, int i) { return static_cast<int32_t>(static_cast<intptr_t>(e->aulArgs[i])); }
template <typename T>
T* Ptr(const VSOCK_EVENT_S* e, int i) {
  return reinterpret_cast<T*>(e->aulArgs[i]);
}
}  // namespace orv::vsock

// Private data of a select call, on the caller's stack (it waits until the
// event completes).
struct VSOCK_SELECT_ARG_S {
  int32_t lCount;
  uint32_t* apulUser[3];  // the caller's read, write, error sets (may be null)
  uint32_t aaulCopy[3][WYX_FD_SETWORDS];
  int32_t lHasTimeout;
  VSOCK_TIME_S stTimeout;
};

// Doubly linked list of events.
struct VSOCK_EVT_LIST_S {
  VSOCK_EVENT_S* pstHead;
  VSOCK_EVENT_S* pstTail;
  uint32_t ulCount;
};
void VSOCK_List_Append(VSOCK_EVT_LIST_S* list, VSOCK_EVENT_S* event);
void VSOCK_List_Remove(VSOCK_EVT_LIST_S* list, VSOCK_EVENT_S* event);
bool VSOCK_List_Contains(const VSOCK_EVT_LIST_S* list, const VSOCK_EVENT_S* event);

// One virtual socket.
struct VSOCK_SOCKET_S {
  int32_t lFd;
  uint8_t ucState;
  uint8_t ucNonBlocking;
  VSOCK_TIME_S stDefaultTimeout;
  VSOCK_TIME_S stSendTimeout;
  VSOCK_TIME_S stRecvTimeout;
  VSOCK_EVT_LIST_S stPending;
  uint32_t ulConnectedOnce;
  uint32_t ulPeerAddr;  // network order
  uint16_t usPeerPort;  // network order
  uint16_t usTlsPort;   // host order
};

struct VSOCK_SOCKET_TBL_S {
  VSOCK_SOCKET_S** ppstSockets;  // index descriptor - 1
  uint32_t ulCapacity;
  uint32_t ulCount;
};

// Descriptor set with its highest descriptor + 1 (-1 when empty).
struct VSOCK_FDSET_S {
  uint32_t aulBits[WYX_FD_SETWORDS];
  int32_t lCount;
};

struct VSOCK_BLKEVT_MGR_S {
  VSOCK_FDSET_S stRead, stWrite, stError;
  uint32_t aulReadWork[WYX_FD_SETWORDS];
  uint32_t aulWriteWork[WYX_FD_SETWORDS];
  uint32_t aulErrorWork[WYX_FD_SETWORDS];
  int32_t lCount;
};

struct VSOCK_EVT_QUEUE_S {
  std::mutex* pMutex;  // null for an unlocked queue
  VSOCK_EVT_LIST_S stList;
  uint32_t ulCapacity;
  uint32_t ulMode;
  uint32_t ulClosed;  // 1 once the task released it: no more events
};

struct VSOCK_EVT_MGR_S {
  VSOCK_EVT_QUEUE_S* pstEvtQueue;
  VSOCK_EVT_QUEUE_S* pstFreeQueue;
  VSOCK_EVT_QUEUE_S* pstOptQueue;
  VSOCK_EVT_LIST_S stSelectList;
};

struct VSOCK_GLOBAL_INFO_S {
  VSOCK_EVT_MGR_S* pstEvtMgr;
  VSOCK_SOCKET_TBL_S* pstSocketTbl;
  VSOCK_BLKEVT_MGR_S* pstBlkEvtMgr;
  uint32_t ulBusy;
  uint32_t ulLastTraffic;
};

// ---- Locks -------------------------------------------------------------------------
struct VSOCK_MUTEX_S;
VSOCK_MUTEX_S* VSOCK_MutexCreate(int kind);
int VSOCK_MutexLock(VSOCK_MUTEX_S* mutex);
int VSOCK_MutexUnlock(VSOCK_MUTEX_S* mutex);
void VSOCK_MutexDestroy(VSOCK_MUTEX_S* mutex);
class VsockLock {
 public:
  explicit VsockLock(VSOCK_MUTEX_S* m) : m_(m) { VSOCK_MutexLock(m_); }
  ~VsockLock() { VSOCK_MutexUnlock(m_); }
  VsockLock(const VsockLock&) = delete;
  VsockLock& operator=(const VsockLock&) = delete;

 private:
  VSOCK_MUTEX_S* m_;
};

// ---- Module values --------------------------------------------------------------------
extern std::atomic<VSOCK_GLOBAL_INFO_S*> g_pstGlobalInfo;
extern std::atomic<uint32_t> g_ulVsockTaskId;
extern std::atomic<uint32_t> g_ulEvtWaitTime;
extern VSOCK_TIME_S g_dlCurrentTime;  // VSOCK task only
extern std::atomic<VSOCK_MUTEX_S*> g_pstSelectMutex;
// Events parked on sockets and selects waiting in the select list, for the
// diagnostics and for tests that must act while a call waits.
extern std::atomic<uint32_t> g_ulVsockParkedEvents;
extern std::atomic<uint32_t> g_ulVsockWaitingSelects;

// ---- Memory ------------------------------------------------------------------------
void* VSOCK_UtlMalloc(uint32_t size);
void* VSOCK_UtlCalloc(uint32_t count, uint32_t size);
void VSOCK_UtlFree(void* pointer);

// ---- Events and queues ------------------------------------------------------------
VSOCK_EVENT_S* VSOCK_EvtCreate(void);
void VSOCK_EvtDelete(VSOCK_EVENT_S* event);
void VSOCK_EvtReset(VSOCK_EVENT_S* event);
void VSOCK_EvtNotify(VSOCK_EVENT_S* event, int result);
void VSOCK_EvtWait(VSOCK_EVENT_S* event);
VSOCK_EVENT_S* VSOCK_QueEvt_Create(VSOCK_EVT_MGR_S* manager, int32_t* error);
void VSOCK_QueEvt_Delete(VSOCK_EVT_MGR_S* manager, VSOCK_EVENT_S* event);
// 0, or 1 when the queue is full or closed.
uint32_t VSOCK_EvtEnque(VSOCK_EVT_QUEUE_S* queue, VSOCK_EVENT_S* event);
VSOCK_EVENT_S* VSOCK_EvtDeque(VSOCK_EVT_QUEUE_S* queue);
bool VSOCK_EvtQueue_OpenAndEmpty(VSOCK_EVT_QUEUE_S* queue);
VSOCK_EVT_QUEUE_S* VSOCK_EvtQueue_Create(uint32_t capacity, uint32_t mode, int locked);
void VSOCK_EvtQueue_Delete(VSOCK_EVT_QUEUE_S* queue);
// The queue of the calls (closed while no task runs); lives for the process.
VSOCK_EVT_QUEUE_S* VSOCK_CallQueue(void);
VSOCK_EVT_MGR_S* VSOCK_EvtMgr_Create(void);
void VSOCK_EvtMgr_Delete(VSOCK_EVT_MGR_S* manager);

// ---- Task --------------------------------------------------------------------------
void VSOCK_TaskEntry(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
void VSOCK_TaskEntryExit(void);
VSOCK_GLOBAL_INFO_S* VSOCK_GlobalInfo(void);
uint32_t VSOCK_GlobalInfo_Init(void);
void VSOCK_GlobalInfo_Delete(void);
void VSOCK_GlobalInfo_Finish(void);
void VSOCK_PubEvt_PreHandle(VSOCK_EVT_MGR_S* manager);
// Current time of the task's clock.
VSOCK_TIME_S VSOCK_Now(void);
// 1 when the library is ready and the tunnel logged in.
int VSOCK_IsOnline(void);
// Busy after traffic: short waits for a while.
void VSOCK_SetBusy(const char* text);
// Runs a send or receive call on the calling thread, standing in for the
// task, when the task is between passes and no call is queued before it:
// true when it ran (completed, or parked for the task to finish); false
// when it must be queued.
bool VSOCK_RunCallHere(VSOCK_EVENT_S* event);

// ---- Handlers ------------------------------------------------------------------------
void VSOCK_PubEvt_Socket(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Setsockopt(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Getsockopt(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Ioctl(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Fcntl(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Bind(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Listen(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Accept(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Connect(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Close(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Shutdown(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Recv(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Recvfrom(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Send(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Sendto(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Select(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Getsockname(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Getpeername(VSOCK_EVENT_S* event);
void VSOCK_PubEvt_Setusetls(VSOCK_EVENT_S* event);
int VSOCK_EvtHandle_Accept(VSOCK_EVENT_S* event, int nonBlocking);
int VSOCK_EvtHandle_Connect(VSOCK_EVENT_S* event, int nonBlocking);
int VSOCK_EvtHandle_Recv(VSOCK_EVENT_S* event, int nonBlocking);
int VSOCK_EvtHandle_Recvfrom(VSOCK_EVENT_S* event, int nonBlocking);
int VSOCK_EvtHandle_Send(VSOCK_EVENT_S* event, int nonBlocking);
int VSOCK_EvtHandle_Sendto(VSOCK_EVENT_S* event, int nonBlocking);
// Runs the handler of a read or write kind (retries of parked events).
int VSOCK_EvtHandle_Retry(VSOCK_EVENT_S* event);
// Takes the event off its socket's pending list (if there) and signals it.
void VSOCK_EvtComplete(VSOCK_SOCKET_S* socket, VSOCK_EVENT_S* event, int result);

// ---- Sockets and table ------------------------------------------------------------------
VSOCK_SOCKET_S* VSOCK_Socket_Create(void);
void VSOCK_Socket_Delete(VSOCK_SOCKET_S* socket);
void VSOCK_Socket_Close(VSOCK_SOCKET_S* socket);
int VSOCK_Socket_Shutdown(VSOCK_SOCKET_S* socket, uint32_t bits);
VSOCK_SOCKET_TBL_S* VSOCK_SocketTbl_Create(void);
void VSOCK_SocketTbl_Delete(VSOCK_SOCKET_TBL_S* table);
int VSOCK_SocketTbl_Insert(VSOCK_SOCKET_TBL_S* table, VSOCK_SOCKET_S* socket);
int VSOCK_SocketTbl_Remove(VSOCK_SOCKET_TBL_S* table, int32_t fd);
VSOCK_SOCKET_S* VSOCK_SocketTbl_Get(VSOCK_SOCKET_TBL_S* table, int32_t fd);
// The socket of a descriptor in the task's table, or null.
VSOCK_SOCKET_S* VSOCK_SocketOf(int32_t fd);

// ---- Blocking ---------------------------------------------------------------------------
int VSOCK_Fdset_Set(VSOCK_FDSET_S* set, int32_t fd);
int VSOCK_Fdset_Clr(VSOCK_FDSET_S* set, int32_t fd);
int VSOCK_Fdset_Isset(const VSOCK_FDSET_S* set, int32_t fd);
VSOCK_BLKEVT_MGR_S* VSOCK_BlkEvtMgr_Create(void);
void VSOCK_BlkEvtMgr_Delete(VSOCK_BLKEVT_MGR_S* manager);
int VSOCK_BlkEvtMgr_FdSet(VSOCK_BLKEVT_MGR_S* manager, int32_t fd, uint32_t bits);
int VSOCK_BlkEvtMgr_FdClr(VSOCK_BLKEVT_MGR_S* manager, int32_t fd, uint32_t bits);
int VSOCK_BlkEvtMgr_Copy(VSOCK_BLKEVT_MGR_S* manager);
void VSOCK_BlkEvt_Polling(VSOCK_BLKEVT_MGR_S* manager);
int VSOCK_PendEvtManager_Handle(VSOCK_SOCKET_S* socket, VSOCK_EVENT_S* event, int nonBlocking, int result,
                                uint32_t bits);
int VSOCK_SocketPendEvt_Insert(VSOCK_SOCKET_S* socket, VSOCK_EVENT_S* event);
int VSOCK_SocketPendEvt_Remove(VSOCK_SOCKET_S* socket, VSOCK_EVENT_S* event);
int VSOCK_SocketPendEvt_TimeCheck(VSOCK_SOCKET_S* socket);
int VSOCK_SocketBlkState_Change(VSOCK_SOCKET_S* socket, int value);
// Drops the socket's descriptor from the read and/or write set unless
// another parked event (other than `except`) still waits in that direction.
void VSOCK_FdClrIfIdle(VSOCK_SOCKET_S* socket, uint32_t bits, const VSOCK_EVENT_S* except);
bool VSOCK_IsReadKind(uint32_t kind);
bool VSOCK_IsWriteKind(uint32_t kind);

// ---- Receive streams (vsock_recv_stream.cpp) ---------------------------------------------
// Open streams.
uint32_t VSOCK_RecvStream_Count(void);
// Takes what landed on the streams' sockets into their buffers: any thread,
// at a point where it is inside no stack call (the end of an input batch).
void VSOCK_RecvStream_Serve(void);
// VSOCK task, each pass: serves, and with the tunnel offline ends every
// stream (-45).
void VSOCK_RecvStream_Poll(void);
// Ends the streams of descriptor `fd` (every one for -1) with `result`;
// their readers get it once the buffered bytes are read.
void VSOCK_RecvStream_End(int32_t fd, int32_t result);

// ---- Select ------------------------------------------------------------------------------
int VSOCK_EvtHandle_Select(VSOCK_EVENT_S* event);
void VSOCK_SelectEvt_Polling(VSOCK_EVT_MGR_S* manager);

// ---- Platform <-> stack forms -----------------------------------------------------------
// 0, or -22 when the address is absent or not IPv4-sized.
int VSOCK_AddrToStack(const struct sockaddr* address, int length, WYX_SOCKADDR_IN_S* out, int32_t* outLength);
void VSOCK_AddrFromStack(const WYX_SOCKADDR_IN_S& in, struct sockaddr* address, int* length);
uint32_t VSOCK_IoctlToStack(int command);
