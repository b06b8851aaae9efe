// Handlers of the calls that finish at once (VSOCK task).
#include <cstring>

#include "base/diagnose/log.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/vsock/vsock_priv.h"

using orv::vsock::I;
using orv::vsock::Ptr;

namespace {

// The socket of the event's descriptor; null after logging "<who> Getting a
// socket from the Socket-table Failed!" and completing the event with -38.
VSOCK_SOCKET_S* SocketOrFail(VSOCK_EVENT_S* e, const char* who) {
  // On null the event has already gone back to its caller, so the handler must return without
  // touching it.
  VSOCK_SOCKET_S* s = VSOCK_SocketOf(I(e, 0));
  if (s == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "%s Getting a socket from the Socket-table Failed!", who);
    VSOCK_EvtNotify(e, VSOCK_ENOTSOCK);
  }
  return s;
}

bool IsTimeoutOption(int32_t level, int32_t name) {
  // These two options live in the socket record and are not passed to the stack.
  return level == WYX_SOL_SOCKET && (name == WYX_SO_SNDTIMEO || name == WYX_SO_RCVTIMEO);
}

}  // namespace

void VSOCK_PubEvt_Socket(VSOCK_EVENT_S* e) {
  const int32_t fd = wyx_socket(I(e, 0), I(e, 1), I(e, 2));
  // Descriptor 0 counts as no socket, since the table is indexed by descriptor - 1. The stack's
  // value is passed on unchanged.
  if (fd <= 0) return VSOCK_EvtNotify(e, fd);
  // A refused descriptor is closed again: the stack must not keep a socket
  // nobody can reach.
  auto refuse = [&](const char* text, int result) {
    TLOG(DIAG_LEVEL_WARN, "%s", text);
    wyx_close(fd);
    VSOCK_EvtNotify(e, result);
  };
  if (fd >= static_cast<int32_t>(WYX_MAX_FDS)) return refuse("Too many open socket file in system!", VSOCK_EMFILE);
  // The stack socket is made non-blocking so that a stack call does not hold up the task. A
  // blocking call is imitated by parking its event and retrying it.
  uint32_t on = 1;
  if (wyx_ioctl(fd, WYX_FIONBIO, &on) != 0) return refuse("New socket cannot set  FIONBIO to non-block!", -1);
  VSOCK_SOCKET_S* s = VSOCK_Socket_Create();
  if (s == nullptr) return refuse("Memory allocation failure", VSOCK_ENOMEM);
  // Set before the insert, which receives nothing but the record and so has to take the descriptor
  // from it.
  s->lFd = fd;
  VSOCK_GLOBAL_INFO_S* gi = g_pstGlobalInfo.load();
  if (VSOCK_SocketTbl_Insert(gi->pstSocketTbl, s) != 0) {
    // A record that did not get into the table is still owned here. It is freed first, then refuse
    // closes the descriptor and completes the event.
    VSOCK_Socket_Delete(s);
    return refuse("PubEvt_Socket Getting a socket from the Socket-table Failed!", VSOCK_EEXIST);
  }
  VSOCK_EvtNotify(e, fd);
}

void VSOCK_PubEvt_Setsockopt(VSOCK_EVENT_S* e) {
  VSOCK_SOCKET_S* s = SocketOrFail(e, "PubEvt_Setsockopt");
  if (s == nullptr) return;
  const int32_t level = I(e, 1), name = I(e, 2), length = I(e, 4);
  const void* value = Ptr<const void>(e, 3);
  if (!IsTimeoutOption(level, name)) return VSOCK_EvtNotify(e, wyx_setsockopt(s->lFd, level, name, value, length));
  const bool send = name == WYX_SO_SNDTIMEO;
  const char* failed =
      send ? "Setting SOL_SOCKET and SO_SNDTIMEO option failed!" : "Setting SOL_SOCKET and SO_RCVTIMEO option failed!";
  // The length must match exactly: two 32-bit words, so 8 bytes. Getsockopt is looser and also
  // accepts a bigger buffer.
  if (length != static_cast<int32_t>(sizeof(VSOCK_TIME_S))) {
    TLOG(DIAG_LEVEL_WARN, "Event struct invalid Input argument!");
    return VSOCK_EvtNotify(e, VSOCK_ENODEV);
  }
  VSOCK_TIME_S t{};
  // Copied rather than read through a cast pointer, so the caller's buffer needs no particular
  // alignment.
  if (value != nullptr) std::memcpy(&t, value, sizeof t);
  // Microseconds must be 0 to 999999; 1000000 is refused rather than carried into the seconds.
  if (value == nullptr || t.ulUsec >= 1000000) {
    TLOG(DIAG_LEVEL_WARN, "%s", failed);
    return VSOCK_EvtNotify(e, VSOCK_ENODEV);
  }
  // 0 s 0 us means no limit for both directions (a zero send time-out would
  // otherwise fail every parked send at once).
  if (t.ulSec == 0 && t.ulUsec == 0) t = {VSOCK_NO_TIMEOUT, VSOCK_NO_TIMEOUT};
  (send ? s->stSendTimeout : s->stRecvTimeout) = t;
  VSOCK_EvtNotify(e, 0);
}

void VSOCK_PubEvt_Getsockopt(VSOCK_EVENT_S* e) {
  VSOCK_SOCKET_S* s = SocketOrFail(e, "PubEvt_Getsockopt");
  if (s == nullptr) return;
  const int32_t level = I(e, 1), name = I(e, 2);
  void* value = Ptr<void>(e, 3);
  auto* length = Ptr<int32_t>(e, 4);
  if (!IsTimeoutOption(level, name)) return VSOCK_EvtNotify(e, wyx_getsockopt(s->lFd, level, name, value, length));
  const bool send = name == WYX_SO_SNDTIMEO;
  // The null tests come first because *length is read last. A length of 4 is refused; 16 is
  // accepted and comes back as 8.
  if (value == nullptr || length == nullptr || *length < static_cast<int32_t>(sizeof(VSOCK_TIME_S))) {
    TLOG(DIAG_LEVEL_WARN, "%s",
         send ? "Getting SOL_SOCKET and SO_SNDTIMEO option failed!" : "Getting SOL_SOCKET and SO_RCVTIMEO option failed!");
    return VSOCK_EvtNotify(e, VSOCK_ENODEV);
  }
  // Returned as stored, so a time-out set as 0 s 0 us reads back as VSOCK_NO_TIMEOUT in both
  // words.
  const VSOCK_TIME_S t = send ? s->stSendTimeout : s->stRecvTimeout;
  std::memcpy(value, &t, sizeof t);
  *length = sizeof t;
  VSOCK_EvtNotify(e, 0);
}

void VSOCK_PubEvt_Ioctl(VSOCK_EVENT_S* e) {
  VSOCK_SOCKET_S* s = SocketOrFail(e, "PubEvt_Ioctl");
  if (s == nullptr) return;
  // Taken as an unsigned 32-bit value so that it compares cleanly with WYX_FIONBIO, whatever its
  // top bit.
  const auto command = static_cast<uint32_t>(e->aulArgs[1]);
  auto* argument = Ptr<int>(e, 2);
  if (command != WYX_FIONBIO) return VSOCK_EvtNotify(e, wyx_ioctl(s->lFd, command, argument));
  // The stack socket stays non-blocking; only the record's mode changes.
  if (argument == nullptr) return VSOCK_EvtNotify(e, WYX_EINVAL);
  // Any non-zero argument becomes 1, so 5 and 1 both select non-blocking mode.
  VSOCK_EvtNotify(e, VSOCK_SocketBlkState_Change(s, *argument != 0 ? 1 : 0));
}

void VSOCK_PubEvt_Fcntl(VSOCK_EVENT_S* e) {
  VSOCK_SOCKET_S* s = SocketOrFail(e, "PubEvt_Fcntl");
  if (s == nullptr) return;
  VSOCK_EvtNotify(e, wyx_fcntl(s->lFd, I(e, 1), Ptr<int32_t>(e, 2)));
}

void VSOCK_PubEvt_Bind(VSOCK_EVENT_S* e) {
  VSOCK_SOCKET_S* s = SocketOrFail(e, "PubEvt_Bind");
  if (s == nullptr) return;
  VSOCK_EvtNotify(e, wyx_bind(s->lFd, Ptr<const WYX_SOCKADDR_IN_S>(e, 1), I(e, 2)));
}

void VSOCK_PubEvt_Listen(VSOCK_EVENT_S* e) {
  VSOCK_SOCKET_S* s = SocketOrFail(e, "PubEvt_Listen");
  if (s == nullptr) return;
  VSOCK_EvtNotify(e, wyx_listen(s->lFd, I(e, 1)));
}

void VSOCK_PubEvt_Getsockname(VSOCK_EVENT_S* e) {
  VSOCK_SOCKET_S* s = SocketOrFail(e, "PubEvt_Getsockname");
  if (s == nullptr) return;
  VSOCK_EvtNotify(e, wyx_getsockname(s->lFd, Ptr<WYX_SOCKADDR_IN_S>(e, 1), Ptr<int32_t>(e, 2)));
}

void VSOCK_PubEvt_Getpeername(VSOCK_EVENT_S* e) {
  VSOCK_SOCKET_S* s = SocketOrFail(e, "PubEvt_Getpeername");
  if (s == nullptr) return;
  VSOCK_EvtNotify(e, wyx_getpeername(s->lFd, Ptr<WYX_SOCKADDR_IN_S>(e, 1), Ptr<int32_t>(e, 2)));
}

void VSOCK_PubEvt_Close(VSOCK_EVENT_S* e) {
  const int32_t fd = I(e, 0);
  // Looked up directly instead of through SocketOrFail, so that the log line can name the
  // descriptor.
  VSOCK_SOCKET_S* s = VSOCK_SocketOf(fd);
  if (s == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "PubEvt_Close Getting a socket[%d] from the Socket-table Failed!", fd);
    return VSOCK_EvtNotify(e, VSOCK_ENOTSOCK);
  }
  // Port 0 means that Setusetls left nothing to unregister. This must come while the record is
  // still in the table.
  if (s->usTlsPort != 0) CMTM_API_UnRegisterPort(s->usTlsPort);
  // Before the descriptor can be given to another socket.
  VSOCK_RecvStream_End(fd, VSOCK_ENOTSOCK);
  // The result is kept for the end. The record leaves the table even when the stack reports an
  // error, and from here on only fd is used, not s.
  const int32_t rc = wyx_close(fd);
  if (VSOCK_SocketTbl_Remove(g_pstGlobalInfo.load()->pstSocketTbl, fd) != 0) {
    TLOG(DIAG_LEVEL_WARN, "Removing socket from the Socket-table Failed!");
    TLOG(DIAG_LEVEL_WARN, "Inner Socket Close failed!!");
    // A table failure takes precedence over the result of wyx_close.
    return VSOCK_EvtNotify(e, VSOCK_ENODEV);
  }
  VSOCK_EvtNotify(e, rc);
}

void VSOCK_PubEvt_Shutdown(VSOCK_EVENT_S* e) {
  VSOCK_SOCKET_S* s = SocketOrFail(e, "PubEvt_Shutdown");
  if (s == nullptr) return;
  const int32_t how = I(e, 1);
  const int32_t rc = wyx_shutdown(s->lFd, how);
  // Adding 1 turns the shutdown mode into direction bits: 0 becomes 1 (VSOCK_CAN_RECV), 1 becomes
  // 2 (VSOCK_CAN_SEND) and 2 becomes 3, both. The record is updated even if the stack call failed.
  if (VSOCK_Socket_Shutdown(s, static_cast<uint32_t>(how) + 1) != 0) {
    TLOG(DIAG_LEVEL_WARN, "Inner Socket Shutdown failed!");
    return VSOCK_EvtNotify(e, VSOCK_ENODEV);
  }
  VSOCK_EvtNotify(e, rc);
}

void VSOCK_PubEvt_Setusetls(VSOCK_EVENT_S* e) {
  VSOCK_SOCKET_S* s = SocketOrFail(e, "PubEvt_Setusetls");
  if (s == nullptr) return;
  // Only the low 16 bits are kept. The port is stored before the registration result is known, and
  // Close unregisters whatever non-zero port it finds here.
  s->usTlsPort = static_cast<uint16_t>(e->aulArgs[1]);
  VSOCK_EvtNotify(e, CMTM_API_RegisterPort(s->usTlsPort));
}

// The event is not necessarily complete on return: a select may wait in the manager's select list.
void VSOCK_PubEvt_Select(VSOCK_EVENT_S* e) { VSOCK_EvtHandle_Select(e); }
