// Blocking on non-blocking stack sockets (VSOCK task). A call that would
// block on a blocking virtual socket is parked on its socket and its
// descriptor enters the blocked-event manager's sets; each pass polls the
// sets with a zero time-out, retries the first parked call of each ready
// direction, and ends parked calls that timed out or lost their tunnel.
//
// Invariant: a descriptor is in the read (write) set while its socket has a
// parked read-kind (write-kind) event; clearing it is always guarded by
// that check, so concurrent callers on one socket are never orphaned.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/diagnose/log.h"
#include "base/vos/kernel/vos_owner.h"
#include "tunnel/vsock/vsock_priv.h"

// Passed as a function pointer to the list searches below. Accept counts as reading because select
// reports a listening socket with a waiting connection as readable. A kind that is in neither this
// group nor the write group never keeps a descriptor in a set.
bool VSOCK_IsReadKind(uint32_t kind) {
  return kind == VSOCK_EVT_ACCEPT || kind == VSOCK_EVT_RECV || kind == VSOCK_EVT_RECVFROM;
}
// Connect belongs here because select reports a socket as writable once its connection attempt has
// finished.
bool VSOCK_IsWriteKind(uint32_t kind) {
  return kind == VSOCK_EVT_CONNECT || kind == VSOCK_EVT_SEND || kind == VSOCK_EVT_SENDTO;
}

// ---- Descriptor sets -------------------------------------------------------------

namespace {
// The sign is tested before callers cast to unsigned: -1 would otherwise become a huge index into
// the bit words.
bool InRange(int32_t fd) { return fd >= 0 && fd < static_cast<int32_t>(WYX_MAX_FDS); }
}  // namespace

// Keeps lCount at the highest member plus one, the form select wants for its count, with -1 for an
// empty set. Adding 5 and then 9 gives 6 and then 10; adding 5 again changes nothing.
int VSOCK_Fdset_Set(VSOCK_FDSET_S* set, int32_t fd) {
  if (set == nullptr || !InRange(fd)) {
    TLOG(DIAG_LEVEL_WARN, "Fdset_Set Parameter error");
    return WYX_EINVAL;
  }
  // Descriptor 0 passes the range check but never gets a bit, which is why the scans in this code
  // start or stop at 1.
  if (fd > 0) WYX_FD_SET(static_cast<uint32_t>(fd), set->aulBits);
  if (fd >= set->lCount) set->lCount = fd + 1;
  return 0;
}

// Clearing a descriptor that is not a member does no harm, so callers need not test first.
int VSOCK_Fdset_Clr(VSOCK_FDSET_S* set, int32_t fd) {
  if (set == nullptr || !InRange(fd)) {
    TLOG(DIAG_LEVEL_WARN, "Fdset_Clr Parameter error");
    return WYX_EINVAL;
  }
  WYX_FD_CLR(static_cast<uint32_t>(fd), set->aulBits);
  // Only losing the top member can lower the count, so the downward scan runs just then. With
  // members 5 and 9, clearing 9 scans from 8, finds 5 and sets 6; clearing 5 finds nothing and
  // leaves -1.
  if (fd + 1 == set->lCount) {
    set->lCount = -1;
    for (int32_t d = fd - 1; d > 0; --d) {
      if (WYX_FD_ISSET(static_cast<uint32_t>(d), set->aulBits)) {
        set->lCount = d + 1;
        break;
      }
    }
  }
  return 0;
}

// A bad argument reads as "not a member" (0), not as a negative error, so the result can be used
// directly as a condition.
int VSOCK_Fdset_Isset(const VSOCK_FDSET_S* set, int32_t fd) {
  if (set == nullptr || !InRange(fd)) {
    TLOG(DIAG_LEVEL_WARN, "Fdset_Isset Parameter error");
    return 0;
  }
  return WYX_FD_ISSET(static_cast<uint32_t>(fd), set->aulBits) ? 1 : 0;
}

// ---- Blocked-event manager -----------------------------------------------------------

VSOCK_BLKEVT_MGR_S* VSOCK_BlkEvtMgr_Create(void) {
  auto* m = static_cast<VSOCK_BLKEVT_MGR_S*>(VSOCK_UtlMalloc(sizeof(VSOCK_BLKEVT_MGR_S)));
  if (m == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "Memory allocation failure");
    return nullptr;
  }
  // -1 marks a set as empty. Polling passes such a set to select as null, and returns at once when
  // the joint count is below 1.
  m->stRead.lCount = m->stWrite.lCount = m->stError.lCount = m->lCount = -1;
  return m;
}

// Frees the manager alone. Parked events hang on their sockets and are not completed here.
void VSOCK_BlkEvtMgr_Delete(VSOCK_BLKEVT_MGR_S* manager) {
  if (manager == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "BlkEvtMgr_Delete Parameter error");
    return;
  }
  VSOCK_UtlFree(manager);
}

namespace {
// Must follow each change to a set: Polling takes its select count and its loop bounds from this
// maximum.
void UpdateCount(VSOCK_BLKEVT_MGR_S* m) {
  m->lCount = std::max({m->stRead.lCount, m->stWrite.lCount, m->stError.lCount});
}
}  // namespace

// Either direction also enters the descriptor in the error set, so a pending error is polled for
// whichever kind of call is parked.
int VSOCK_BlkEvtMgr_FdSet(VSOCK_BLKEVT_MGR_S* manager, int32_t fd, uint32_t bits) {
  if (manager == nullptr || !InRange(fd)) {
    TLOG(DIAG_LEVEL_WARN, "BlkEvtMgr_FdSet Parameter error");
    return WYX_EINVAL;
  }
  if ((bits & VSOCK_BLK_READ) != 0) VSOCK_Fdset_Set(&manager->stRead, fd);
  if ((bits & VSOCK_BLK_WRITE) != 0) VSOCK_Fdset_Set(&manager->stWrite, fd);
  if ((bits & (VSOCK_BLK_READ | VSOCK_BLK_WRITE)) != 0) VSOCK_Fdset_Set(&manager->stError, fd);
  UpdateCount(manager);
  return 0;
}

// Clears without looking at parked events. Callers must know that none of that direction remains,
// or go through VSOCK_FdClrIfIdle.
int VSOCK_BlkEvtMgr_FdClr(VSOCK_BLKEVT_MGR_S* manager, int32_t fd, uint32_t bits) {
  if (manager == nullptr || !InRange(fd)) {
    TLOG(DIAG_LEVEL_WARN, "BlkEvtMgr_FdClr Parameter error");
    return WYX_EINVAL;
  }
  if ((bits & VSOCK_BLK_READ) != 0) VSOCK_Fdset_Clr(&manager->stRead, fd);
  if ((bits & VSOCK_BLK_WRITE) != 0) VSOCK_Fdset_Clr(&manager->stWrite, fd);
  // The error set follows the union of the other two.
  if (!WYX_FD_ISSET(static_cast<uint32_t>(fd), manager->stRead.aulBits) &&
      !WYX_FD_ISSET(static_cast<uint32_t>(fd), manager->stWrite.aulBits)) {
    VSOCK_Fdset_Clr(&manager->stError, fd);
  }
  UpdateCount(manager);
  return 0;
}

// select overwrites the sets it is given with the ready descriptors, so it works on these copies
// while the originals keep recording what is parked.
int VSOCK_BlkEvtMgr_Copy(VSOCK_BLKEVT_MGR_S* manager) {
  if (manager == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "BlkEvtMgr_Copy Parameter error");
    return WYX_EINVAL;
  }
  std::memcpy(manager->aulReadWork, manager->stRead.aulBits, sizeof manager->aulReadWork);
  std::memcpy(manager->aulWriteWork, manager->stWrite.aulBits, sizeof manager->aulWriteWork);
  std::memcpy(manager->aulErrorWork, manager->stError.aulBits, sizeof manager->aulErrorWork);
  return 0;
}

namespace {

// May return null; FdSet and FdClr refuse a null manager with an error, so callers here can pass
// the result straight on.
VSOCK_BLKEVT_MGR_S* Mgr() {
  VSOCK_GLOBAL_INFO_S* gi = g_pstGlobalInfo.load();
  return gi != nullptr ? gi->pstBlkEvtMgr : nullptr;
}

// `except` leaves out the event being settled, which may still be on the list although it no
// longer counts as waiting.
bool HasKind(const VSOCK_SOCKET_S* s, bool (*kind)(uint32_t), const VSOCK_EVENT_S* except) {
  for (const VSOCK_EVENT_S* e = s->stPending.pstHead; e != nullptr; e = e->pstNext) {
    if (e != except && kind(e->ulType)) return true;
  }
  return false;
}

VSOCK_EVENT_S* FirstOfKind(const VSOCK_SOCKET_S* s, bool (*kind)(uint32_t)) {
  for (VSOCK_EVENT_S* e = s->stPending.pstHead; e != nullptr; e = e->pstNext) {
    if (kind(e->ulType)) return e;
  }
  return nullptr;
}

// Signed a - b with the microsecond borrow.
struct Span {
  int64_t sec;
  int64_t usec;
};
// After the borrow usec is never negative, so the sign of sec alone tells whether the span is
// negative. 5 s 200000 minus 3 s 900000 gives 2 s -700000, which becomes 1 s 300000.
Span Sub(Span a, Span b) {
  Span r{a.sec - b.sec, a.usec - b.usec};
  if (r.usec < 0) {
    r.usec += 1000000;
    --r.sec;
  }
  return r;
}
Span Of(const VSOCK_TIME_S& t) { return {t.ulSec, t.ulUsec}; }

}  // namespace

// Keeps the file's invariant: one finished receive must not take the descriptor out of the read
// set while another receive on the same socket is still parked.
void VSOCK_FdClrIfIdle(VSOCK_SOCKET_S* socket, uint32_t bits, const VSOCK_EVENT_S* except) {
  if ((bits & VSOCK_BLK_READ) != 0 && !HasKind(socket, VSOCK_IsReadKind, except)) {
    VSOCK_BlkEvtMgr_FdClr(Mgr(), socket->lFd, VSOCK_BLK_READ);
  }
  if ((bits & VSOCK_BLK_WRITE) != 0 && !HasKind(socket, VSOCK_IsWriteKind, except)) {
    VSOCK_BlkEvtMgr_FdClr(Mgr(), socket->lFd, VSOCK_BLK_WRITE);
  }
}

// ---- Parking ------------------------------------------------------------------------

int VSOCK_SocketPendEvt_Insert(VSOCK_SOCKET_S* socket, VSOCK_EVENT_S* event) {
  if (socket == nullptr || event == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "SocketPendEvt_Inser Parameter error");
    return WYX_EINVAL;
  }
  // A retried event that would block again is already on the list. It keeps its place in the
  // order, and the global count of parked events is not raised twice.
  if (!VSOCK_List_Contains(&socket->stPending, event)) {
    VSOCK_List_Append(&socket->stPending, event);
    g_ulVsockParkedEvents.fetch_add(1);
  }
  return 0;
}

int VSOCK_SocketPendEvt_Remove(VSOCK_SOCKET_S* socket, VSOCK_EVENT_S* event) {
  if (socket == nullptr || event == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "SocketPendEvt_Remove Parameter error");
    return WYX_EINVAL;
  }
  // The membership test keeps the global count in step when the event was never parked or has
  // already been removed.
  if (VSOCK_List_Contains(&socket->stPending, event)) {
    VSOCK_List_Remove(&socket->stPending, event);
    g_ulVsockParkedEvents.fetch_sub(1);
  }
  return 0;
}

// Decides what becomes of a stack result: 0 means the event is parked, 1 that it is not to wait, 2
// that parking failed. Parking needs a would-block result, a blocking socket and a call not itself
// marked non-blocking.
int VSOCK_PendEvtManager_Handle(VSOCK_SOCKET_S* socket, VSOCK_EVENT_S* event, int nonBlocking, int result,
                                uint32_t bits) {
  if (socket == nullptr || event == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "PendEvtManager_Handle Parameter error");
    return 1;
  }
  // A connect under way reports in-progress or already-started rather than would-block; all three
  // mean "try again when ready".
  const bool wouldBlock = result == WYX_EWOULDBLOCK || result == WYX_EINPROGRESS || result == WYX_EALREADY;
  if (nonBlocking == 0 && socket->ucNonBlocking == 0 && wouldBlock) {
    if (VSOCK_BlkEvtMgr_FdSet(Mgr(), socket->lFd, bits) != 0) {
      TLOG(DIAG_LEVEL_WARN, "Event add to the blocked-manage failed!");
      VSOCK_FdClrIfIdle(socket, bits, event);
      return 2;
    }
    if (VSOCK_SocketPendEvt_Insert(socket, event) != 0) {
      TLOG(DIAG_LEVEL_WARN, "Event insert to pending queue failed!");
      VSOCK_FdClrIfIdle(socket, bits, event);
      return 2;
    }
    // Sets only the length of the wait. The time check measures it from stStart, which is not
    // touched here, so parking again after a retry does not restart the clock at this point.
    // Connect falls to the default case.
    switch (event->ulType) {
      case VSOCK_EVT_ACCEPT: event->stTimeout = {VSOCK_NO_TIMEOUT, 0}; break;
      case VSOCK_EVT_RECV:
      case VSOCK_EVT_RECVFROM: event->stTimeout = socket->stRecvTimeout; break;
      case VSOCK_EVT_SEND:
      case VSOCK_EVT_SENDTO: event->stTimeout = socket->stSendTimeout; break;
      default: event->stTimeout = socket->stDefaultTimeout; break;
    }
    return 0;
  }
  // The event is left out of the search because it may still be parked from an earlier attempt;
  // other parked calls keep the descriptor in its set.
  VSOCK_FdClrIfIdle(socket, bits, event);
  return 1;
}

int VSOCK_SocketPendEvt_TimeCheck(VSOCK_SOCKET_S* socket) {
  if (socket == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "SocketPendEvt_TimeCheck Parameter error");
    return WYX_EINVAL;
  }
  const bool online = VSOCK_IsOnline() != 0;
  const Span now = Of(g_dlCurrentTime);
  VSOCK_EVENT_S* next = nullptr;
  for (VSOCK_EVENT_S* e = socket->stPending.pstHead; e != nullptr; e = next) {
    // Read before completing: the woken caller deletes its event, so e must not be touched
    // afterwards.
    next = e->pstNext;
    if (!online) {
      TLOG(DIAG_LEVEL_WARN, "Session status is off-line or environment not initial");
      VSOCK_EvtComplete(socket, e, VSOCK_EOFFLINE);
      continue;
    }
    const Span remaining = Sub(Of(e->stTimeout), Sub(now, Of(e->stStart)));
    // Expires only once the limit is passed. With a limit of 3 s, exactly 3 s elapsed leaves 0 and
    // the call stays parked; one microsecond more gives -1 s 999999 and ends it.
    if (remaining.sec < 0) VSOCK_EvtComplete(socket, e, WYX_ETIMEDOUT);
  }
  VSOCK_FdClrIfIdle(socket, VSOCK_BLK_READ | VSOCK_BLK_WRITE, nullptr);
  return 0;
}

// ---- Polling ---------------------------------------------------------------------------

namespace {

// Retries a single event per direction and pass, the oldest on the list, so parked calls of one
// direction are served in order. Later ones wait for the next pass.
void RetryDirection(VSOCK_BLKEVT_MGR_S* m, int32_t fd, uint32_t bit, bool (*kind)(uint32_t), const char* noSocket) {
  VSOCK_SOCKET_S* s = VSOCK_SocketOf(fd);
  if (s == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "%s", noSocket);
    VSOCK_BlkEvtMgr_FdClr(m, fd, bit);
    return;
  }
  if (VSOCK_EVENT_S* e = FirstOfKind(s, kind)) VSOCK_EvtHandle_Retry(e);
  // The socket may have gone with a retried accept growing the table: look
  // it up again.
  s = VSOCK_SocketOf(fd);
  if (s != nullptr) {
    VSOCK_FdClrIfIdle(s, bit, nullptr);
  } else {
    VSOCK_BlkEvtMgr_FdClr(m, fd, bit);
  }
}

}  // namespace

void VSOCK_BlkEvt_Polling(VSOCK_BLKEVT_MGR_S* manager) {
  ORV_ASSERT_ON_TASK(g_ulVsockTaskId.load());
  if (manager == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "BlkEvt_Polling Parameter error");
    return;
  }
  if (manager->lCount < 1) return;
  VSOCK_BlkEvtMgr_Copy(manager);
  // Fixed for the whole ready scan, because retries can change the manager's count while the work
  // sets still describe this select.
  const int32_t count = manager->lCount;
  // A zero time-out makes select return at once, so the task is never held up here.
  const WYX_TIMEVAL_S zero{0, 0};
  const int32_t rc = wyx_select(count, manager->stRead.lCount != -1 ? manager->aulReadWork : nullptr,
                                manager->stWrite.lCount != -1 ? manager->aulWriteWork : nullptr,
                                manager->stError.lCount != -1 ? manager->aulErrorWork : nullptr, &zero);
  if (rc > 0) {
    for (int32_t d = 1; d < count; ++d) {
      if (manager->stRead.lCount != -1 && WYX_FD_ISSET(static_cast<uint32_t>(d), manager->aulReadWork)) {
        RetryDirection(manager, d, VSOCK_BLK_READ, VSOCK_IsReadKind,
                       "BlkEvtMgr_ReadHandle Getting a socket from the Socket-table Failed!");
      }
      if (manager->stWrite.lCount != -1 && WYX_FD_ISSET(static_cast<uint32_t>(d), manager->aulWriteWork)) {
        RetryDirection(manager, d, VSOCK_BLK_WRITE, VSOCK_IsWriteKind,
                       "BlkEvtMgr_WriteHandle Getting a socket from the Socket-table Failed!");
      }
    }
  }
  // Read again since retries may have parked or released calls. This second scan runs whatever
  // select returned, so time-outs and a lost tunnel end calls on sockets that never become ready.
  const int32_t now = manager->lCount;
  for (int32_t d = 1; d < now; ++d) {
    if (!VSOCK_Fdset_Isset(&manager->stRead, d) && !VSOCK_Fdset_Isset(&manager->stWrite, d) &&
        !VSOCK_Fdset_Isset(&manager->stError, d)) {
      continue;
    }
    VSOCK_SOCKET_S* s = VSOCK_SocketOf(d);
    if (s == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "BlkEvt_Polling Getting a socket from the Socket-table Failed!");
      VSOCK_BlkEvtMgr_FdClr(manager, d, VSOCK_BLK_READ | VSOCK_BLK_WRITE);
      continue;
    }
    VSOCK_SocketPendEvt_TimeCheck(s);
  }
}

// ---- Mode and direction changes ----------------------------------------------------------

namespace {
// Completes every parked event that `pick` selects with `result`.
void CompleteParked(VSOCK_SOCKET_S* s, bool (*pick)(uint32_t), int result) {
  VSOCK_EVENT_S* next = nullptr;
  for (VSOCK_EVENT_S* e = s->stPending.pstHead; e != nullptr; e = next) {
    next = e->pstNext;
    if (pick == nullptr || pick(e->ulType)) VSOCK_EvtComplete(s, e, result);
  }
}
}  // namespace

int VSOCK_SocketBlkState_Change(VSOCK_SOCKET_S* socket, int value) {
  if (socket == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "SocketBlkState_Change Parameter error");
    return VSOCK_ENOTSOCK;
  }
  if (socket->ucNonBlocking == 0 && value == 1) {
    // The unguarded clear keeps the invariant because the next step completes all parked events of
    // the socket.
    VSOCK_BlkEvtMgr_FdClr(Mgr(), socket->lFd, VSOCK_BLK_READ | VSOCK_BLK_WRITE);
    CompleteParked(socket, nullptr, WYX_EWOULDBLOCK);
    socket->ucNonBlocking = 1;
    return 0;
  }
  socket->ucNonBlocking = static_cast<uint8_t>(value != 0 ? 1 : 0);
  return 0;
}

// Bit 1 shuts receiving and bit 2 sending; 3 does both. Each half ends only its own kind of parked
// call, so a parked send survives a receive-only shutdown.
int VSOCK_Socket_Shutdown(VSOCK_SOCKET_S* socket, uint32_t bits) {
  if (socket == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "Socket_Shutdown Parameter error");
    return WYX_EINVAL;
  }
  if ((bits & 1) != 0) {
    socket->ucState &= static_cast<uint8_t>(~VSOCK_CAN_RECV);
    if (socket->ucNonBlocking == 0) CompleteParked(socket, VSOCK_IsReadKind, VSOCK_ESHUTDOWN);
    // A receive stream on this descriptor has no parked event, so its reader must be told
    // separately.
    VSOCK_RecvStream_End(socket->lFd, VSOCK_ESHUTDOWN);
    VSOCK_BlkEvtMgr_FdClr(Mgr(), socket->lFd, VSOCK_BLK_READ);
  }
  if ((bits & 2) != 0) {
    socket->ucState &= static_cast<uint8_t>(~VSOCK_CAN_SEND);
    CompleteParked(socket, VSOCK_IsWriteKind, VSOCK_ESHUTDOWN);
    VSOCK_BlkEvtMgr_FdClr(Mgr(), socket->lFd, VSOCK_BLK_WRITE);
  }
  return 0;
}

// Completes every parked event with -38 and drops the descriptor from the
// sets (the socket is going).
void VSOCK_Socket_Close(VSOCK_SOCKET_S* socket) {
  if (socket == nullptr) return;
  CompleteParked(socket, nullptr, VSOCK_ENOTSOCK);
  // Checked here because FdClr would log a missing manager as a parameter error.
  if (VSOCK_BLKEVT_MGR_S* m = Mgr()) VSOCK_BlkEvtMgr_FdClr(m, socket->lFd, VSOCK_BLK_READ | VSOCK_BLK_WRITE);
}
