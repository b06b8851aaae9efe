// Socket records: creation, the connection-state changes the protocols
// report, and closing.
#include <algorithm>
#include <chrono>

#include "tunnel/stack/stack_priv.h"

// Creates sockets, passes user requests to the protocol through pfUsrReq, and applies the state
// changes that protocols report back. A socket is released only in SO_Free, once it has neither a
// control block nor a descriptor, so either the closing side or the protocol may finish last.
// Incoming connections are made by SO_NewConn on a listener's pQ0 or pQ, and SO_IsConnected moves
// them to pQ. The request functions hold an SplGuard and call one another, so the guard has to
// allow nesting. The counter here goes up when a socket is allocated and down in SO_Free.
uint32_t& Sock_LiveCount(void) {
  static uint32_t count = 0;
  return count;
}
uint32_t Stack_LiveSockets(void) {
  orv::stack::SplGuard lock;
  return Sock_LiveCount();
}

using orv::stack::Negated;

// A nonzero protocol is looked up by number, zero picks one by type. *out is written only on
// success.
int32_t SO_Create(uint32_t task, int32_t family, SOCKET_S** out, int32_t type, int32_t protocol) {
  orv::stack::SplGuard lock;
  const PROTOSW_S* pr = protocol != 0 ? PF_FindProto(family, protocol, type) : PF_FindType(family, type);
  if (pr == nullptr || pr->pfUsrReq == nullptr) return WYX_EPROTONOSUPPORT;
  if (pr->sType != type) return WYX_EPROTOTYPE;
  auto* so = static_cast<SOCKET_S*>(SIM_Malloc(sizeof(SOCKET_S)));
  if (so == nullptr) return WYX_ENOMEM;
  *so = SOCKET_S{};
  so->sType = static_cast<int16_t>(type);
  so->ulState = SS_PRIV;
  so->ulOwner = task;
  so->pProto = pr;
  so->stRcv.sTimeo = so->stSnd.sTimeo = 300;
  so->lCreateProto = protocol;
  // Counted before the attach, because the failure path below ends in SO_Free, which counts down.
  ++Sock_LiveCount();
  const int32_t err = Negated(pr->pfUsrReq(so, PRU_ATTACH, nullptr, nullptr, nullptr));
  if (err != 0) {
    // Without this flag SO_Free would return early and leak the record.
    so->ulState |= SS_NOFDREF;
    SO_Free(so);
    return err;
  }
  *out = so;
  return 0;
}

// Does nothing until the control block is gone and SS_NOFDREF is set, so callers may try it
// whenever one of the two changes. After a successful call so is invalid.
void SO_Free(SOCKET_S* so) {
  if (so->pPcb != nullptr || (so->ulState & SS_NOFDREF) == 0) return;
  if (so->pHead != nullptr) SO_RemoveFromQueue(so);
  // A connection that ended before its asynchronous listener's owner
  // accepted it gives back the descriptor it was handed.
  if (so->pTable != nullptr) Sock_ReleaseDescriptor(so);
  SB_Flush(&so->stSnd);
  SB_Flush(&so->stRcv);
  --Sock_LiveCount();
  SIM_Free(so);
}

// Walks with a pointer to the link itself, so the first entry needs no special case. Clears pHead,
// so callers that still need the listener must save it first.
void SO_RemoveFromQueue(SOCKET_S* so) {
  SOCKET_S* head = so->pHead;
  if (head == nullptr) return;
  for (SOCKET_S** pp : {&head->pQ0, &head->pQ}) {
    for (SOCKET_S** p = pp; *p != nullptr; p = &(*p)->pQNext) {
      if (*p == so) {
        *p = so->pQNext;
        if (pp == &head->pQ0) --head->sQ0Len; else --head->sQLen;
        so->pQNext = nullptr;
        so->pHead = nullptr;
        return;
      }
    }
  }
}

int32_t SO_Bind(SOCKET_S* so, WYX_SOCKADDR_IN_S* nam) {
  orv::stack::SplGuard lock;
  return Negated(so->pProto->pfUsrReq(so, PRU_BIND, nullptr, nam, nullptr));
}

int32_t SO_Listen(SOCKET_S* so, int32_t backlog) {
  orv::stack::SplGuard lock;
  const int32_t err = Negated(so->pProto->pfUsrReq(so, PRU_LISTEN, nullptr, nullptr, nullptr));
  if (err != 0) return err;
  if (so->pQ == nullptr) so->ulOptions |= WYX_SO_ACCEPTCONN;
  // The backlog is held to 0 to 5, so a request for 128 becomes 5.
  so->sQLimit = static_cast<int16_t>(std::clamp(backlog, 0, 5));
  return 0;
}

int32_t SO_Accept(SOCKET_S* so, WYX_SOCKADDR_IN_S* nam) {
  orv::stack::SplGuard lock;
  // The accepted socket now belongs to a descriptor, so SO_Free must leave it alone until SO_Close
  // sets the flag again.
  so->ulState &= ~SS_NOFDREF;
  return Negated(so->pProto->pfUsrReq(so, PRU_ACCEPT, nullptr, nam, nullptr));
}

int32_t SO_Connect(SOCKET_S* so, WYX_SOCKADDR_IN_S* nam) {
  orv::stack::SplGuard lock;
  if ((so->ulOptions & WYX_SO_ACCEPTCONN) != 0) return WYX_EOPNOTSUPP;
  if ((so->ulState & (SS_ISCONNECTED | SS_ISCONNECTING)) != 0) {
    // A protocol that requires connections refuses a second connect. Others drop the old peer and
    // go on, and fail only if that disconnect fails.
    if ((so->pProto->usFlags & PR_CONNREQUIRED) != 0 || SO_DisConnect(so) != 0) return WYX_EISCONN;
  }
  return Negated(so->pProto->pfUsrReq(so, PRU_CONNECT, nullptr, nam, nullptr));
}

int32_t SO_DisConnect(SOCKET_S* so) {
  orv::stack::SplGuard lock;
  if ((so->ulState & SS_ISCONNECTED) == 0) return WYX_ENOTCONN;
  if ((so->ulState & SS_ISDISCONNECTING) != 0) return WYX_EALREADY;
  return Negated(so->pProto->pfUsrReq(so, PRU_DISCONNECT, nullptr, nullptr, nullptr));
}

// 0 closes the receive side, 2 both sides, and any other value only the send side. Unread data is
// thrown away when receiving is closed.
int32_t SO_Shutdown(SOCKET_S* so, int32_t how) {
  orv::stack::SplGuard lock;
  if (how == 0 || how == 2) {
    SO_CantRcvMore(so);
    SB_Flush(&so->stRcv);
    if (how == 0) return 0;
  }
  return Negated(so->pProto->pfUsrReq(so, PRU_SHUTDOWN, nullptr, nullptr, nullptr));
}

int32_t SO_Abort(SOCKET_S* so) {
  orv::stack::SplGuard lock;
  // Given back before the abort request, since the protocol may free the socket during it.
  if ((so->ulState & SS_ASYNC) != 0 && so->pTable != nullptr) Sock_ReleaseDescriptor(so);
  return Negated(so->pProto->pfUsrReq(so, PRU_ABORT, nullptr, nullptr, nullptr));
}

// Aborts connections not yet accepted, disconnects, optionally lingers, detaches the control block
// and drops the descriptor's claim. The first error is returned, but the close carries on
// regardless.
int32_t SO_Close(SOCKET_S* so) {
  orv::stack::SplGuard lock;
  int32_t error = 0;
  // Each abort has to take its connection off the queue, or these loops would not end.
  if ((so->ulOptions & WYX_SO_ACCEPTCONN) != 0) {
    while (so->pQ0 != nullptr) SO_Abort(so->pQ0);
    while (so->pQ != nullptr) SO_Abort(so->pQ);
  }
  if (so->pPcb != nullptr) {
    if ((so->ulState & SS_ISCONNECTED) != 0) {
      if ((so->ulState & SS_ISDISCONNECTING) == 0) error = SO_DisConnect(so);
      // Lingering needs a positive time and a socket that is not asynchronous. A non-blocking
      // socket already disconnecting does not wait either.
      if (error == 0 && so->pPcb != nullptr && (so->ulOptions & WYX_SO_LINGER) != 0 && so->sLinger > 0 &&
          !((so->ulState & SS_NBIO) != 0 && (so->ulState & SS_ISDISCONNECTING) != 0) &&
          (so->ulState & SS_ASYNC) == 0) {
        // Until the peer has taken everything (the disconnect wakes this
        // task) or the linger time is over; a stale wake-up only re-checks.
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(so->sLinger);
        so->ulState |= SS_CONNWAIT;
        // SO_IsDisconnected wakes ulOwner, so the task that is closing must be recorded there
        // before it sleeps.
        so->ulOwner = VOS_GetCurrentTaskID();
        while ((so->ulState & SS_ISCONNECTED) != 0 && so->pPcb != nullptr) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
          if (left <= 0) break;
          (void)TSleep(SO_EV_DISCONNECTED, static_cast<uint32_t>(left));
        }
        so->ulState &= ~SS_CONNWAIT;
      }
    }
    if (so->pPcb != nullptr) {
      const int32_t e2 = Negated(so->pProto->pfUsrReq(so, PRU_DETACH, nullptr, nullptr, nullptr));
      if (error == 0) error = e2;
    }
  }
  // Set only after the protocol calls above, which could otherwise free the socket while this
  // function still uses it. If the control block is still there, its detach frees the socket
  // later.
  so->ulState |= SS_NOFDREF;
  // With pTable cleared SO_Free does not release a descriptor, and with ulFd at 0
  // SO_IsDisconnected sends no disconnect notice.
  if ((so->ulState & SS_ASYNC) != 0) {
    so->pTable = nullptr;
    so->ulFd = 0;
  }
  SO_Free(so);
  return error;
}

void SO_IsConnecting(SOCKET_S* so) {
  so->ulState &= ~(SS_ISCONNECTED | SS_ISDISCONNECTING);
  so->ulState |= SS_ISCONNECTING;
}

namespace {

// Appends at the tail, so connections stay in order of arrival. The socket must not be on a queue
// already.
void Enqueue(SOCKET_S* head, SOCKET_S* so, bool complete) {
  so->pHead = head;
  so->pQNext = nullptr;
  SOCKET_S** p = complete ? &head->pQ : &head->pQ0;
  while (*p != nullptr) p = &(*p)->pQNext;
  *p = so;
  if (complete) ++head->sQLen; else ++head->sQ0Len;
}

// A connection is ready on `head`'s complete queue. An asynchronous
// listener hands it a descriptor of its own table at once and queues the
// accept notice; when that notice cannot be queued the descriptor goes
// back and the connection's error becomes -56 (its protocol aborts it).
// Otherwise a task waiting in accept wakes.
void AnnounceReady(SOCKET_S* head, SOCKET_S* so) {
  SoRWakeUp(head);
  if ((head->ulState & SS_ASYNC) == 0) {
    if ((head->ulState & SS_CONNWAIT) != 0) WakeUp(head->ulOwner, SO_EV_CONNECTED);
    return;
  }
  // Stays 0 when the listener has no table or no descriptor can be allocated; the notice is queued
  // all the same.
  uint32_t fd = 0;
  if (head->pTable != nullptr) {
    SOCK_TCB_S* t = nullptr;
    int32_t d = 0;
    if (Falloc(head->pTable->ulTask, &t, &d) == 0) {
      so->pTable = t;
      so->ulFd = static_cast<uint32_t>(d);
      fd = so->ulFd;
    }
  }
  if (SO_QueueNotice(so, fd, WYX_NOTICE_ACCEPT, 0) != 0) {
    Sock_ReleaseDescriptor(so);
    so->sError = WYX_ENOTICEFULL;
  }
}

}  // namespace

// Makes a connection socket that inherits the listener's settings. Returns null when the queues
// are full, memory runs out or the protocol refuses the attach. Until it is accepted it has no
// descriptor, hence SS_NOFDREF, which also lets the failure paths free it.
SOCKET_S* SO_NewConn(SOCKET_S* head, int32_t complete) {
  orv::stack::SplGuard lock;
  // Both queues count together. With a limit of 5 the bound is 15 / 2 = 7, so a connection is
  // still admitted with 7 waiting and refused with 8. A limit of 0 admits one.
  if (head->sQLen + head->sQ0Len > 3 * head->sQLimit / 2) return nullptr;
  auto* so = static_cast<SOCKET_S*>(SIM_Malloc(sizeof(SOCKET_S)));
  if (so == nullptr) return nullptr;
  *so = SOCKET_S{};
  so->sType = head->sType;
  so->ulOptions = head->ulOptions & ~static_cast<uint32_t>(WYX_SO_ACCEPTCONN);
  so->sLinger = head->sLinger;
  // The listener's modes, never its waits, notices owed or callback.
  so->ulState = (head->ulState & (SS_PRIV | SS_NBIO | SS_ASYNC)) | SS_NOFDREF;
  so->pProto = head->pProto;
  so->ulOwner = head->ulOwner;
  so->ulInstance = head->ulInstance;
  so->lCreateProto = head->lCreateProto;
  if ((head->ulState & SS_ASYNC) != 0) {
    so->ulNoticeQueue = head->ulNoticeQueue;
    so->ulNoticeWord1 = head->ulNoticeWord1;
    so->ulNoticeTask = head->ulNoticeTask;
    so->ulNoticeWord2 = head->ulNoticeWord2;
  }
  if ((head->ulOptions & WYX_SO_KEEPALIVEVALUES) != 0) {
    so->ulKaIdle = head->ulKaIdle;
    so->usKaIntvl = head->usKaIntvl;
    so->usKaCnt = head->usKaCnt;
  }
  so->stRcv.sTimeo = so->stSnd.sTimeo = 300;
  ++Sock_LiveCount();
  if (SO_Reserve(so, head->stSnd.ulHiWat, head->stRcv.ulHiWat) != 0) {
    SO_Free(so);
    return nullptr;
  }
  // Queued before the attach, so the protocol already sees pHead during that request.
  Enqueue(head, so, complete != 0);
  if (Negated(so->pProto->pfUsrReq(so, PRU_ATTACH, nullptr, nullptr, nullptr)) != 0) {
    SO_RemoveFromQueue(so);
    SO_Free(so);
    return nullptr;
  }
  if (so->pPcb != nullptr && head->pPcb != nullptr) so->pPcb->ucTos = head->pPcb->ucTos;
  if (complete != 0) {
    so->ulState |= SS_ISCONNECTED;
    AnnounceReady(head, so);
  }
  return so;
}

// A socket with a listener moves to the end of the complete queue and is announced there; one that
// connected by itself gets a notice or wakes its waiting task.
void SO_IsConnected(SOCKET_S* so) {
  so->ulState &= ~(SS_ISCONNECTING | SS_ISDISCONNECTING | SS_ISCONFIRMING);
  so->ulState |= SS_ISCONNECTED;
  SOCKET_S* head = so->pHead;
  if (head != nullptr) {
    SO_RemoveFromQueue(so);
    Enqueue(head, so, true);
    AnnounceReady(head, so);
    return;
  }
  if ((so->ulState & SS_ASYNC) != 0) {
    SO_Notify(so, WYX_NOTICE_CONNECT, so->sError);
    // The error went out with the notice, so it must not be reported again by a later call.
    so->sError = 0;
  } else if ((so->ulState & SS_CONNWAIT) != 0) {
    WakeUp(so->ulOwner, SO_EV_CONNECTED);
  }
  SoRWakeUp(so);
  SoWWakeUp(so);
}

// SS_ISCONNECTED stays set, which keeps a lingering SO_Close waiting until SO_IsDisconnected
// clears it.
void SO_IsDisconnecting(SOCKET_S* so) {
  so->ulState &= ~SS_ISCONNECTING;
  so->ulState |= SS_ISDISCONNECTING | SS_CANTRCVMORE | SS_CANTSENDMORE;
  SoWWakeUp(so);
  SoRWakeUp(so);
}

void SO_IsDisconnected(SOCKET_S* so) {
  so->ulState &= ~(SS_ISCONNECTING | SS_ISCONNECTED | SS_ISDISCONNECTING);
  so->ulState |= SS_CANTRCVMORE | SS_CANTSENDMORE;
  // SS_CONNWAIT means a connect or a lingering close is pending. An asynchronous socket then
  // learns of a refused connect; otherwise the sleeping task is woken.
  if ((so->ulState & SS_CONNWAIT) != 0) {
    if ((so->ulState & SS_ASYNC) != 0) SO_Notify(so, WYX_NOTICE_CONNECT, WYX_ECONNREFUSED);
    else WakeUp(so->ulOwner, SO_EV_DISCONNECTED);
  } else if ((so->ulState & SS_ASYNC) != 0 && so->ulFd != 0) {
    SO_Notify(so, WYX_NOTICE_DISCONNECT, 0);
  }
  SoWWakeUp(so);
  SoRWakeUp(so);
}

// Woken senders find the flag and SO_Send returns WYX_EPIPE.
void SO_CantSendMore(SOCKET_S* so) {
  so->ulState |= SS_CANTSENDMORE;
  SoWWakeUp(so);
}

// Data already buffered can still be read; after that SO_Receive returns 0.
void SO_CantRcvMore(SOCKET_S* so) {
  so->ulState |= SS_CANTRCVMORE;
  SoRWakeUp(so);
}

void SO_HasOutOfBand(SOCKET_S* so) {
  if ((so->stRcv.usFlags & SB_SEL) != 0 || so->stRcv.ucSelColl != 0) SelWakeUp(&so->stRcv);
}
