// Handlers of the calls that may wait: accept, connect, receive and send.
// Each runs for the first attempt and for every retry of a parked event
// (VSOCK task).
#include "base/diagnose/log.h"
#include "tunnel/vsock/vsock_priv.h"

using orv::vsock::I;
using orv::vsock::Ptr;

namespace {

// Parks the event or completes it; true when parked.
bool ParkOrComplete(VSOCK_SOCKET_S* s, VSOCK_EVENT_S* e, int nonBlocking, int32_t rc, uint32_t bits, const char* parked) {
  // 0 means the event is now waiting, 1 means rc is final, and other values mean the call would
  // have to wait but may not, which the caller sees as WYX_EWOULDBLOCK.
  const int how = VSOCK_PendEvtManager_Handle(s, e, nonBlocking, rc, bits);
  if (how == 0) {
    TLOG(DIAG_LEVEL_DEBUG, "%s", parked);
    return true;
  }
  // After this the event belongs to its caller again, so a false return tells the handler not to
  // touch it.
  VSOCK_EvtComplete(s, e, how == 1 ? rc : WYX_EWOULDBLOCK);
  return false;
}

void NoteTraffic(const VSOCK_SOCKET_S* s) {
  // Both values are copied in the network order in which the record holds them.
  g_ulLastUseServerIP.store(s->ulPeerAddr);
  g_usLastUseServerPort.store(s->usPeerPort);
}

// Common entry of the waiting calls: the direction must be open.
void Start(VSOCK_EVENT_S* e, const char* who, uint8_t direction, int closedResult,
           int (*handler)(VSOCK_EVENT_S*, int)) {
  VSOCK_SOCKET_S* s = VSOCK_SocketOf(I(e, 0));
  if (s == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "%s Getting a socket from the Socket-table Failed!", who);
    return VSOCK_EvtNotify(e, VSOCK_ENOTSOCK);
  }
  // Checked on the first attempt only; a retry enters through VSOCK_EvtHandle_Retry and skips this
  // test. The result for a closed direction depends on the call: -1 for Recv and Send,
  // VSOCK_ESHUTDOWN for the others.
  if ((s->ucState & direction) == 0) return VSOCK_EvtNotify(e, closedResult);
  // The handler receives only the event and finds the socket again by itself, so that a retry can
  // run the same code.
  handler(e, s->ucNonBlocking);
}

VSOCK_SOCKET_S* SocketOrComplete(VSOCK_EVENT_S* e) {
  VSOCK_SOCKET_S* s = VSOCK_SocketOf(I(e, 0));
  // Signalled directly, since without a socket record there is no pending list to take the event
  // from.
  if (s == nullptr) VSOCK_EvtNotify(e, VSOCK_ENOTSOCK);
  return s;
}

}  // namespace

void VSOCK_EvtComplete(VSOCK_SOCKET_S* socket, VSOCK_EVENT_S* event, int result) {
  // The event leaves the pending list before the signal. The woken caller may delete it at once,
  // and the list would be left pointing at freed memory.
  if (socket != nullptr) VSOCK_SocketPendEvt_Remove(socket, event);
  VSOCK_EvtNotify(event, result);
}

void VSOCK_PubEvt_Accept(VSOCK_EVENT_S* e) {
  Start(e, "PubEvt_Accept", VSOCK_CAN_RECV, VSOCK_ESHUTDOWN, VSOCK_EvtHandle_Accept);
}
void VSOCK_PubEvt_Connect(VSOCK_EVENT_S* e) {
  Start(e, "PubEvt_Connect", VSOCK_CAN_SEND, VSOCK_ESHUTDOWN, VSOCK_EvtHandle_Connect);
}
void VSOCK_PubEvt_Recv(VSOCK_EVENT_S* e) { Start(e, "PubEvt_Recv", VSOCK_CAN_RECV, -1, VSOCK_EvtHandle_Recv); }
void VSOCK_PubEvt_Recvfrom(VSOCK_EVENT_S* e) {
  Start(e, "PubEvt_Recvfrom", VSOCK_CAN_RECV, VSOCK_ESHUTDOWN, VSOCK_EvtHandle_Recvfrom);
}
void VSOCK_PubEvt_Send(VSOCK_EVENT_S* e) { Start(e, "PubEvt_Send", VSOCK_CAN_SEND, -1, VSOCK_EvtHandle_Send); }
void VSOCK_PubEvt_Sendto(VSOCK_EVENT_S* e) {
  Start(e, "PubEvt_Sendto", VSOCK_CAN_SEND, VSOCK_ESHUTDOWN, VSOCK_EvtHandle_Sendto);
}

int VSOCK_EvtHandle_Accept(VSOCK_EVENT_S* e, int nonBlocking) {
  VSOCK_SOCKET_S* s = SocketOrComplete(e);
  if (s == nullptr) return 0;
  // The address and length pointers belong to the caller, who is still waiting, so the stack can
  // fill them in on any retry.
  const int32_t rc = wyx_accept(s->lFd, Ptr<WYX_SOCKADDR_IN_S>(e, 1), Ptr<int32_t>(e, 2));
  if (rc <= 0) {
    // Read before ParkOrComplete, which can change the membership or hand the event back. It
    // limits the message below to a first attempt, so an event that was parked earlier does not
    // log it.
    const bool wasParked = VSOCK_List_Contains(&s->stPending, e);
    if (!ParkOrComplete(s, e, nonBlocking, rc, VSOCK_BLK_READ, "Accept has added to blocked-event-manager successful") &&
        !wasParked && rc == WYX_EWOULDBLOCK) {
      TLOG(DIAG_LEVEL_DEBUG, "Accept finished due to would non-blocked!");
    }
    return 0;
  }
  // Closes just the newly accepted connection; the listener stays open and the waiting accept ends
  // with the error.
  auto refuse = [&](const char* text, int result) {
    TLOG(DIAG_LEVEL_WARN, "%s", text);
    wyx_close(rc);
    VSOCK_EvtComplete(s, e, result);
    return 0;
  };
  // The new connection gets the same treatment as a socket from PubEvt_Socket: non-blocking in the
  // stack, with its own record in the table.
  uint32_t on = 1;
  if (wyx_ioctl(rc, WYX_FIONBIO, &on) != 0) return refuse("New socket cannot set  FIONBIO to non-block!", -1);
  VSOCK_SOCKET_S* child = VSOCK_Socket_Create();
  if (child == nullptr) return refuse("Memory allocation failure", VSOCK_ENOMEM);
  child->lFd = rc;
  if (VSOCK_SocketTbl_Insert(g_pstGlobalInfo.load()->pstSocketTbl, child) != 0) {
    VSOCK_Socket_Delete(child);
    return refuse("Socket has existed result in insert to the Socket-table Failed!", VSOCK_EEXIST);
  }
  // The table may have grown: the listener's record did not move (records
  // are separate blocks), only the pointer array.
  VSOCK_FdClrIfIdle(s, VSOCK_BLK_READ, e);
  // Must come after VSOCK_FdClrIfIdle, which is given e as the event to ignore while it is still
  // on the pending list.
  VSOCK_EvtComplete(s, e, rc);
  return 0;
}

int VSOCK_EvtHandle_Connect(VSOCK_EVENT_S* e, int nonBlocking) {
  VSOCK_SOCKET_S* s = SocketOrComplete(e);
  if (s == nullptr) return 0;
  const auto* to = Ptr<const WYX_SOCKADDR_IN_S>(e, 1);
  // A connect that failed while parked (refused, reset, timed out in the
  // stack) leaves its error on the socket; trying again would start over.
  int32_t pending = 0;
  int32_t length = sizeof pending;
  int32_t rc = 0;
  // The sign is made negative to match the other results: a pending 111 becomes -111, while -111
  // stays as it is. With no pending error the connect is issued, also on a retry.
  if (wyx_getsockopt(s->lFd, WYX_SOL_SOCKET, WYX_SO_ERROR, &pending, &length) == 0 && pending != 0) {
    rc = pending > 0 ? -pending : pending;
  } else {
    rc = wyx_connect(s->lFd, to, I(e, 2));
  }
  if (rc == WYX_EISCONN) {
    // For a blocking socket, already connected is how a retry learns that the parked connect
    // succeeded, so it turns into 0.
    if (nonBlocking == 0) {
      TLOG(DIAG_LEVEL_DEBUG, "Blocked-Socket connection is connected. ");
      rc = 0;
    } else if (s->ulConnectedOnce == 0) {
      // A non-blocking caller gets 0 the first time a repeated connect finds the connection up.
      // The flag then makes further calls return WYX_EISCONN.
      s->ulConnectedOnce = 1;
      rc = 0;
    }
  }
  // The address lives with the caller: take it before the completion hands
  // the event back.
  if (rc == 0 && to != nullptr) {
    // Kept for NoteTraffic, which later publishes this peer when data moves.
    s->ulPeerAddr = to->ulAddr;
    s->usPeerPort = to->usPort;
  }
  ParkOrComplete(s, e, nonBlocking, rc, VSOCK_BLK_WRITE, "Connect has added to blocked-event-manager successful.");
  return 0;
}

int VSOCK_EvtHandle_Recv(VSOCK_EVENT_S* e, int nonBlocking) {
  VSOCK_SOCKET_S* s = SocketOrComplete(e);
  if (s == nullptr) return 0;
  const int32_t rc = wyx_recv(s->lFd, Ptr<void>(e, 1), I(e, 2), I(e, 3));
  // Only a positive count is traffic. Zero and negative results go on to ParkOrComplete, which
  // decides whether to wait.
  if (rc > 0) {
    VSOCK_SetBusy("VSOCK Recv changes state from idle to busy");
    NoteTraffic(s);
  }
  ParkOrComplete(s, e, nonBlocking, rc, VSOCK_BLK_READ, "Recv has added to blocked-event-manager successful.");
  return 0;
}

int VSOCK_EvtHandle_Recvfrom(VSOCK_EVENT_S* e, int nonBlocking) {
  VSOCK_SOCKET_S* s = SocketOrComplete(e);
  if (s == nullptr) return 0;
  auto* from = Ptr<WYX_SOCKADDR_IN_S>(e, 4);
  auto* fromLength = Ptr<int32_t>(e, 5);
  // Rejected before the stack call, so no received data is consumed by a call that cannot report
  // the sender.
  if (from != nullptr && fromLength == nullptr) {
    // The event is named as the exception, so the read bit stays only if another parked event
    // still needs it.
    VSOCK_FdClrIfIdle(s, VSOCK_BLK_READ, e);
    VSOCK_EvtComplete(s, e, WYX_EINVAL);
    return 0;
  }
  const int32_t rc = wyx_recvfrom(s->lFd, Ptr<void>(e, 1), I(e, 2), I(e, 3), from, fromLength);
  if (rc > 0) {
    VSOCK_SetBusy("VSOCK Recvfrom changes state from idle to busy");
    NoteTraffic(s);
  }
  ParkOrComplete(s, e, nonBlocking, rc, VSOCK_BLK_READ, "Recvfrom has added to blocked-event-manager successful.");
  return 0;
}

int VSOCK_EvtHandle_Send(VSOCK_EVENT_S* e, int nonBlocking) {
  VSOCK_SOCKET_S* s = SocketOrComplete(e);
  if (s == nullptr) return 0;
  const int32_t rc = wyx_send(s->lFd, Ptr<const void>(e, 1), I(e, 2), I(e, 3));
  // Sending records the peer but, unlike receiving, does not call VSOCK_SetBusy.
  if (rc > 0) NoteTraffic(s);
  ParkOrComplete(s, e, nonBlocking, rc, VSOCK_BLK_WRITE, "Send has added to blocked-event-manager successful.");
  return 0;
}

int VSOCK_EvtHandle_Sendto(VSOCK_EVENT_S* e, int nonBlocking) {
  VSOCK_SOCKET_S* s = SocketOrComplete(e);
  if (s == nullptr) return 0;
  const int32_t rc =
      wyx_sendto(s->lFd, Ptr<const void>(e, 1), I(e, 2), I(e, 3), Ptr<const WYX_SOCKADDR_IN_S>(e, 4), I(e, 5));
  // What is noted is the peer stored in the record, not the destination in argument 4.
  if (rc > 0) NoteTraffic(s);
  ParkOrComplete(s, e, nonBlocking, rc, VSOCK_BLK_WRITE, "Sendto has added to blocked-event-manager successful.");
  return 0;
}

int VSOCK_EvtHandle_Retry(VSOCK_EVENT_S* e) {
  VSOCK_SOCKET_S* s = VSOCK_SocketOf(I(e, 0));
  // The mode is read afresh on each retry, so a change made through Ioctl after parking takes
  // effect. If the socket is gone, 0 is only a filler: the handler ends the event with
  // VSOCK_ENOTSOCK.
  const int nonBlocking = s != nullptr ? s->ucNonBlocking : 0;
  switch (e->ulType) {
    case VSOCK_EVT_ACCEPT: return VSOCK_EvtHandle_Accept(e, nonBlocking);
    case VSOCK_EVT_CONNECT: return VSOCK_EvtHandle_Connect(e, nonBlocking);
    case VSOCK_EVT_RECV: return VSOCK_EvtHandle_Recv(e, nonBlocking);
    case VSOCK_EVT_RECVFROM: return VSOCK_EvtHandle_Recvfrom(e, nonBlocking);
    case VSOCK_EVT_SEND: return VSOCK_EvtHandle_Send(e, nonBlocking);
    case VSOCK_EVT_SENDTO: return VSOCK_EvtHandle_Sendto(e, nonBlocking);
    default:
      // Reached by kinds that have no retry handler here, select among them. The socket may be
      // null, which VSOCK_EvtComplete allows for.
      VSOCK_EvtComplete(s, e, WYX_EINVAL);
      return 0;
  }
}
