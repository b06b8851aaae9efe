// Socket records: creation, the connection-state changes the protocols
// report, and closing.
#include <algorithm>

#include "tunnel/stack/stack_priv.h"

uint32_t& Sock_LiveCount(void) {
  static uint32_t count = 0;
  return count;
}
uint32_t Stack_LiveSockets(void) {
  orv::stack::SplGuard lock;
  return Sock_LiveCount();
}

namespace {
int32_t Negated(int32_t err) { return err > 0 ? -err : err; }
}  // namespace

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
  ++Sock_LiveCount();
  const int32_t err = Negated(pr->pfUsrReq(so, PRU_ATTACH, nullptr, nullptr, nullptr));
  if (err != 0) {
    so->ulState |= SS_NOFDREF;
    SO_Free(so);
    return err;
  }
  *out = so;
  return 0;
}

void SO_Free(SOCKET_S* so) {
  if (so->pPcb != nullptr || (so->ulState & SS_NOFDREF) == 0) return;
  if (so->pHead != nullptr) SO_RemoveFromQueue(so);
  SB_Flush(&so->stSnd);
  SB_Flush(&so->stRcv);
  --Sock_LiveCount();
  SIM_Free(so);
}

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
  so->sQLimit = static_cast<int16_t>(std::clamp(backlog, 0, 5));
  return 0;
}

int32_t SO_Accept(SOCKET_S* so, WYX_SOCKADDR_IN_S* nam) {
  orv::stack::SplGuard lock;
  so->ulState &= ~SS_NOFDREF;
  return Negated(so->pProto->pfUsrReq(so, PRU_ACCEPT, nullptr, nam, nullptr));
}

int32_t SO_Connect(SOCKET_S* so, WYX_SOCKADDR_IN_S* nam) {
  orv::stack::SplGuard lock;
  if ((so->ulOptions & WYX_SO_ACCEPTCONN) != 0) return WYX_EOPNOTSUPP;
  if ((so->ulState & (SS_ISCONNECTED | SS_ISCONNECTING)) != 0) {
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
  if ((so->ulState & SS_ASYNC) != 0 && so->pTable != nullptr) Sock_ReleaseDescriptor(so);
  return Negated(so->pProto->pfUsrReq(so, PRU_ABORT, nullptr, nullptr, nullptr));
}

int32_t SO_Close(SOCKET_S* so) {
  orv::stack::SplGuard lock;
  int32_t error = 0;
  if ((so->ulOptions & WYX_SO_ACCEPTCONN) != 0) {
    while (so->pQ0 != nullptr) SO_Abort(so->pQ0);
    while (so->pQ != nullptr) SO_Abort(so->pQ);
  }
  if (so->pPcb != nullptr) {
    if ((so->ulState & SS_ISCONNECTED) != 0) {
      if ((so->ulState & SS_ISDISCONNECTING) == 0) error = SO_DisConnect(so);
      if (error == 0 && so->pPcb != nullptr && (so->ulOptions & WYX_SO_LINGER) != 0 && so->sLinger > 0 &&
          !((so->ulState & SS_NBIO) != 0 && (so->ulState & SS_ISDISCONNECTING) != 0) &&
          (so->ulState & SS_ASYNC) == 0) {
        uint32_t left = static_cast<uint32_t>(so->sLinger) * 1000u;
        while ((so->ulState & SS_ISCONNECTED) != 0 && left != 0) {
          so->ulState |= SS_CONNWAIT;
          so->ulOwner = VOS_GetCurrentTaskID();
          if (TSleep(SO_EV_DISCONNECTED, left) != 0) break;
          left = 0;
        }
        so->ulState &= ~SS_CONNWAIT;
      }
    }
    if (so->pPcb != nullptr) {
      const int32_t e2 = Negated(so->pProto->pfUsrReq(so, PRU_DETACH, nullptr, nullptr, nullptr));
      if (error == 0) error = e2;
    }
  }
  so->ulState |= SS_NOFDREF;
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

void SO_IsConnected(SOCKET_S* so) {
  so->ulState &= ~(SS_ISCONNECTING | SS_ISDISCONNECTING | SS_ISCONFIRMING);
  so->ulState |= SS_ISCONNECTED;
  SOCKET_S* head = so->pHead;
  if (head != nullptr) {
    // Incomplete to complete queue; the listener's readers learn of it.
    SO_RemoveFromQueue(so);
    so->pHead = head;
    so->pQNext = nullptr;
    SOCKET_S** p = &head->pQ;
    while (*p != nullptr) p = &(*p)->pQNext;
    *p = so;
    ++head->sQLen;
    SoRWakeUp(head);
    if ((head->ulState & SS_CONNWAIT) != 0) WakeUp(head->ulOwner, SO_EV_CONNECTED);
    return;
  }
  if ((so->ulState & SS_ASYNC) != 0) {
    SO_Notify(so, WYX_NOTICE_CONNECT, so->sError);
    so->sError = 0;
  } else if ((so->ulState & SS_CONNWAIT) != 0) {
    WakeUp(so->ulOwner, SO_EV_CONNECTED);
  }
  SoRWakeUp(so);
  SoWWakeUp(so);
}

void SO_IsDisconnecting(SOCKET_S* so) {
  so->ulState &= ~SS_ISCONNECTING;
  so->ulState |= SS_ISDISCONNECTING | SS_CANTRCVMORE | SS_CANTSENDMORE;
  SoWWakeUp(so);
  SoRWakeUp(so);
}

void SO_IsDisconnected(SOCKET_S* so) {
  so->ulState &= ~(SS_ISCONNECTING | SS_ISCONNECTED | SS_ISDISCONNECTING);
  so->ulState |= SS_CANTRCVMORE | SS_CANTSENDMORE;
  if ((so->ulState & SS_CONNWAIT) != 0) {
    if ((so->ulState & SS_ASYNC) != 0) SO_Notify(so, WYX_NOTICE_CONNECT, WYX_ECONNREFUSED);
    else WakeUp(so->ulOwner, SO_EV_DISCONNECTED);
  } else if ((so->ulState & SS_ASYNC) != 0 && so->ulFd != 0) {
    SO_Notify(so, WYX_NOTICE_DISCONNECT, 0);
  }
  SoWWakeUp(so);
  SoRWakeUp(so);
}

void SO_CantSendMore(SOCKET_S* so) {
  so->ulState |= SS_CANTSENDMORE;
  SoWWakeUp(so);
}

void SO_CantRcvMore(SOCKET_S* so) {
  so->ulState |= SS_CANTRCVMORE;
  SoRWakeUp(so);
}

void SO_HasOutOfBand(SOCKET_S* so) {
  if (so->stRcv.ulSelTask != 0) SelWakeUp(&so->stRcv);
}
