// The BSD-like calls of the stack. Each runs in the calling task and finds
// the caller's descriptor table by its task id.
#include "tunnel/stack/stack_priv.h"

namespace {

// Entry for descriptor `fd` of `task`'s table, or the error the call reports.
int32_t LookupIn(uint32_t task, int32_t fd, SOCK_FILE_S** fp, int32_t badRange, int32_t notInUse) {
  SOCK_TCB_S* t = Sock_FindTable(task);
  if (t == nullptr) return WYX_ENOTABLE;
  // Descriptors count from 1 and entries from 0, so descriptor 1 is entry 0 and descriptor sSize
  // is the last one. Descriptor 0 is out of range, which lets 0 mean "no descriptor" elsewhere.
  if (fd < 1 || fd > t->sSize) return badRange;
  SOCK_FILE_S* e = &t->pEntries[fd - 1];
  // An entry can be in use without a socket, as in wyx_socket between Falloc and the store of
  // pSocket, so both are tested.
  if ((e->ucInUse & 1) == 0 || e->pSocket == nullptr) return notInUse;
  *fp = e;
  return 0;
}

// The two codes let each call report its own errors: wyx_close tells a number out of range from an
// unused one, while wyx_ioctl gives WYX_EBADF for both.
int32_t Lookup(int32_t fd, SOCK_FILE_S** fp, int32_t badRange, int32_t notInUse) {
  return LookupIn(VOS_GetCurrentTaskID(), fd, fp, badRange, notInUse);
}

// Writes the socket only on success, and reports a bad range and an unused entry alike as
// WYX_EINVAL. The task is a parameter so that the calls ending in _in can reach another task's
// table.
int32_t GetSocketIn(uint32_t task, int32_t fd, SOCKET_S** so) {
  SOCK_FILE_S* fp = nullptr;
  const int32_t err = LookupIn(task, fd, &fp, WYX_EINVAL, WYX_EINVAL);
  if (err == 0) *so = fp->pSocket;
  return err;
}

int32_t GetSocket(int32_t fd, SOCKET_S** so) { return GetSocketIn(VOS_GetCurrentTaskID(), fd, so); }

int32_t SooRead(SOCK_FILE_S* fp, uint8_t* data, int32_t length) {
  return SO_Receive(fp->pSocket, nullptr, nullptr, data, length, nullptr, nullptr, nullptr);
}
int32_t SooWrite(SOCK_FILE_S* fp, const uint8_t* data, int32_t length) {
  return SO_Send(fp->pSocket, nullptr, data, length, nullptr, 0, 0);
}
// Gives up one reference, and only the last one closes the socket. A count of 0 is treated like 1,
// so a socket without a counted reference is closed too.
int32_t SooClose(SOCK_FILE_S* fp) {
  SOCKET_S* so = fp->pSocket;
  if (so->usRef > 1) {
    --so->usRef;
    return 0;
  }
  so->usRef = 0;
  return SO_Close(so);
}

// The length must match exactly, unlike in wyx_sendto, which takes shorter addresses.
bool ValidAddress(const WYX_SOCKADDR_IN_S* a, int32_t len) { return a != nullptr && len == WYX_SOCKADDR_LEN; }

}  // namespace

// The initialisers are positional and must follow the field order of SOCK_FILEOPS_S. wyx_close and
// wyx_select reach the socket code through this kind of table, not by direct calls.
const SOCK_FILEOPS_S g_stSocketOps = {SooRead, SooWrite, SOO_Ioctl, SOO_Select, SooClose};

// The descriptor is reserved before the socket is created, so running out of descriptors leaves no
// socket to undo. If the creation fails, the descriptor is given back. The result is the
// descriptor, from 1 up, or the error.
int32_t wyx_socket(int32_t family, int32_t type, int32_t protocol) {
  orv::stack::SplGuard lock;
  const uint32_t task = VOS_GetCurrentTaskID();
  SOCK_TCB_S* t = nullptr;
  int32_t fd = 0;
  int32_t err = Falloc(task, &t, &fd);
  if (err != 0) return err;
  SOCKET_S* so = nullptr;
  err = SO_Create(task, family, &so, type, protocol);
  if (err != 0) {
    Ffree(t, fd);
    return err;
  }
  so->usRef = 1;
  t->pEntries[fd - 1].pSocket = so;
  return fd;
}

int32_t wyx_bind(int32_t fd, const WYX_SOCKADDR_IN_S* address, int32_t length) {
  orv::stack::SplGuard lock;
  SOCKET_S* so = nullptr;
  if (int32_t err = GetSocket(fd, &so)) return err;
  if (!ValidAddress(address, length)) return WYX_EINVAL;
  // Works on a copy, so the caller's structure stays as it was while family and length are
  // overwritten; the family the caller put there is not checked.
  WYX_SOCKADDR_IN_S a = *address;
  a.ucFamily = WYX_AF_INET;
  a.ucLen = WYX_SOCKADDR_LEN;
  return SO_Bind(so, &a);
}

int32_t wyx_listen(int32_t fd, int32_t backlog) {
  orv::stack::SplGuard lock;
  SOCKET_S* so = nullptr;
  if (int32_t err = GetSocket(fd, &so)) return err;
  return SO_Listen(so, backlog);
}

// Takes the first finished connection from a listening socket and gives it a descriptor. With an
// empty queue a non-blocking socket returns WYX_EWOULDBLOCK, an asynchronous one WYX_EINPROGRESS,
// and any other sleeps until a connection or an error appears.
int32_t wyx_accept(int32_t fd, WYX_SOCKADDR_IN_S* address, int32_t* length) {
  orv::stack::SplGuard lock;
  SOCKET_S* so = nullptr;
  if (int32_t err = GetSocket(fd, &so)) return err;
  if ((so->ulOptions & WYX_SO_ACCEPTCONN) == 0) return WYX_EINVAL;
  if ((so->ulState & SS_NBIO) != 0 && so->sQLen == 0) return WYX_EWOULDBLOCK;
  // One task at a time may sleep on a socket's connection state; the flag is set around the sleep
  // below and by wyx_connect.
  if ((so->ulState & SS_WAITING) != 0) return WYX_EWAITBUSY;
  // Recorded before the asynchronous return, so the owner is known even when this call does not
  // wait.
  so->ulOwner = VOS_GetCurrentTaskID();
  if ((so->ulState & SS_ASYNC) != 0 && so->sQLen == 0) return WYX_EINPROGRESS;
  // The conditions are tested again after every wake-up, because the event word belongs to the
  // task and says nothing about which socket changed. A socket that can receive no more ends the
  // wait as an aborted connection.
  while (so->sQLen == 0 && so->sError == 0) {
    if ((so->ulState & SS_CANTRCVMORE) != 0) {
      so->sError = WYX_ECONNABORTED;
      break;
    }
    so->ulState |= SS_CONNWAIT | SS_WAITING;
    TSleep(SO_EV_CONNECTED, 0);
    so->ulState &= ~(SS_CONNWAIT | SS_WAITING);
  }
  if (so->sError != 0) {
    const int32_t err = so->sError;
    // A pending error is handed out once; clearing it lets the next accept wait again.
    so->sError = 0;
    return err;
  }
  SOCKET_S* conn = so->pQ;
  if (conn == nullptr) return WYX_EUNDEF;
  SOCK_TCB_S* t = nullptr;
  // A connection may already carry a descriptor, and then that number and its table are used
  // instead of allocating a second one.
  int32_t nfd = static_cast<int32_t>(conn->ulFd);
  if (nfd == 0) {
    if (int32_t err = Falloc(VOS_GetCurrentTaskID(), &t, &nfd)) return err;
  } else {
    t = conn->pTable;
  }
  // Leaves the queue only now that a descriptor exists; if Falloc failed above, the connection is
  // still queued for a later accept.
  SO_RemoveFromQueue(conn);
  t->pEntries[nfd - 1].pSocket = conn;
  conn->usRef = 1;
  conn->ulState &= ~SS_NOFDREF;
  WYX_SOCKADDR_IN_S peer{};
  SO_Accept(conn, &peer);
  if (address != nullptr) {
    peer.ucFamily = WYX_AF_INET;
    *address = peer;
    if (length != nullptr) *length = WYX_SOCKADDR_LEN;
  }
  return nfd;
}

// Starts a connection and, on a blocking socket, waits for its outcome. Datagram or immediate
// connects, which leave SS_ISCONNECTING clear, fall straight through to the socket's error, which
// is 0 on success.
int32_t wyx_connect(int32_t fd, const WYX_SOCKADDR_IN_S* address, int32_t length) {
  orv::stack::SplGuard lock;
  SOCKET_S* so = nullptr;
  if (int32_t err = GetSocket(fd, &so)) return err;
  if (!ValidAddress(address, length)) return WYX_EINVAL;
  if ((so->ulState & SS_NBIO) != 0 && (so->ulState & SS_ISCONNECTING) != 0) return WYX_EALREADY;
  WYX_SOCKADDR_IN_S a = *address;
  int32_t err = SO_Connect(so, &a);
  if (err != 0) {
    so->ulState &= ~SS_ISCONNECTING;
    return err;
  }
  // SS_ISCONNECTING stays set on this return, so calling again while the attempt runs gives
  // WYX_EALREADY above.
  if ((so->ulState & SS_NBIO) != 0 && (so->ulState & SS_ISCONNECTING) != 0) return WYX_EINPROGRESS;
  if ((so->ulState & SS_ISCONNECTING) != 0 && so->sError == 0) {
    if ((so->ulState & SS_WAITING) != 0) return WYX_EWAITBUSY;
    so->ulOwner = VOS_GetCurrentTaskID();
    so->ulState |= SS_CONNWAIT | SS_WAITING;
    if ((so->ulState & SS_ASYNC) != 0) return WYX_EINPROGRESS;
    uint32_t got = 0;
    VOS_EventRead(SO_EV_CONNECTED | SO_EV_DISCONNECTED, VOS_EV_ANY | VOS_EV_WAIT, 0, &got);
    so->ulState &= ~(SS_CONNWAIT | SS_WAITING);
    // Taken only when the disconnect event came alone. If both events are present, the code below
    // decides by the socket's error.
    if (got == SO_EV_DISCONNECTED) {
      // The socket's own error when the protocol left one (a time-out is
      // -61, not a refusal); -62 otherwise.
      so->ulState &= ~SS_ISCONNECTING;
      const int32_t err = so->sError != 0 ? so->sError : static_cast<int32_t>(WYX_ECONNREFUSED);
      so->sError = 0;
      return err;
    }
  }
  so->ulState &= ~SS_ISCONNECTING;
  // Reading the error also clears it, so a failure reported here does not come back from a later
  // call.
  err = so->sError;
  so->sError = 0;
  return err;
}

int32_t wyx_recvfrom(int32_t fd, void* buffer, int32_t length, int32_t flags, WYX_SOCKADDR_IN_S* from,
                     int32_t* fromLength) {
  orv::stack::SplGuard lock;
  SOCKET_S* so = nullptr;
  if (int32_t err = GetSocket(fd, &so)) return err;
  if (length < 0 || (buffer == nullptr && length != 0)) return WYX_EINVAL;
  // The room for the sender's address. It is 0 when the address, its length pointer or a positive
  // length is missing, and SO_Receive then sees no room for one.
  uint32_t flen = (from != nullptr && fromLength != nullptr && *fromLength > 0) ? static_cast<uint32_t>(*fromLength) : 0;
  // SO_Receive takes the flags by pointer; a local copy is passed, and whatever it leaves there is
  // not given to the caller.
  int32_t f = flags;
  const int32_t n = SO_Receive(so, from, from != nullptr ? &flen : nullptr, static_cast<uint8_t*>(buffer), length,
                               nullptr, nullptr, &f);
  if (n >= 0 && fromLength != nullptr && from != nullptr) {
    *fromLength = static_cast<int32_t>(flen);
    // With fewer than two address bytes returned, the family field is left as the caller had it.
    if (flen >= 2) from->ucFamily = WYX_AF_INET;
  }
  return n;
}

int32_t wyx_recv(int32_t fd, void* buffer, int32_t length, int32_t flags) {
  return wyx_recvfrom(fd, buffer, length, flags, nullptr, nullptr);
}

// Registers a flag that SoWakeUp sets to true on receive activity. Only the pointer is kept, so
// the flag must outlive its registration; passing null ends it. SoWakeUp does not set it back to
// false, so that falls to the reader.
int32_t wyx_set_rcv_flag_in(uint32_t task, int32_t fd, std::atomic<bool>* flag) {
  orv::stack::SplGuard lock;
  SOCKET_S* so = nullptr;
  if (int32_t err = GetSocketIn(task, fd, &so)) return err;
  so->pRcvFlag = flag;
  return 0;
}

// Receives on a descriptor of the given task's table, so the calling task need not own it. The
// checks match wyx_recvfrom, but no sender address is returned.
int32_t wyx_recv_in(uint32_t task, int32_t fd, void* buffer, int32_t length, int32_t flags) {
  orv::stack::SplGuard lock;
  SOCKET_S* so = nullptr;
  if (int32_t err = GetSocketIn(task, fd, &so)) return err;
  if (length < 0 || (buffer == nullptr && length != 0)) return WYX_EINVAL;
  int32_t f = flags;
  return SO_Receive(so, nullptr, nullptr, static_cast<uint8_t*>(buffer), length, nullptr, nullptr, &f);
}

int32_t wyx_sendto(int32_t fd, const void* buffer, int32_t length, int32_t flags, const WYX_SOCKADDR_IN_S* to,
                   int32_t toLength) {
  orv::stack::SplGuard lock;
  SOCKET_S* so = nullptr;
  if (int32_t err = GetSocket(fd, &so)) return err;
  if (length < 0 || (buffer == nullptr && length != 0)) return WYX_EINVAL;
  WYX_SOCKADDR_IN_S a{};
  WYX_SOCKADDR_IN_S* pa = nullptr;
  if (to != nullptr) {
    // A short address is allowed. It is copied over a zeroed structure, so with a length of 8 the
    // fields beyond the first 8 bytes are 0.
    if (toLength < 2 || toLength > static_cast<int32_t>(WYX_SOCKADDR_LEN)) return WYX_EINVAL;
    std::memcpy(&a, to, static_cast<size_t>(toLength));
    a.ucLen = static_cast<uint8_t>(toLength);
    // Any family other than WYX_AF_INET6 is taken as WYX_AF_INET, so callers may leave it unset;
    // WYX_AF_INET6 reaches SO_Send unchanged.
    if (a.ucFamily != WYX_AF_INET6) a.ucFamily = WYX_AF_INET;
    pa = &a;
  }
  return SO_Send(so, pa, static_cast<const uint8_t*>(buffer), length, nullptr, 0, flags);
}

// A null destination reaches SO_Send as a null address, not as an all-zero one.
int32_t wyx_send(int32_t fd, const void* buffer, int32_t length, int32_t flags) {
  return wyx_sendto(fd, buffer, length, flags, nullptr, 0);
}

int32_t wyx_shutdown(int32_t fd, int32_t how) {
  orv::stack::SplGuard lock;
  SOCKET_S* so = nullptr;
  if (int32_t err = GetSocket(fd, &so)) return err;
  return SO_Shutdown(so, how);
}

int32_t wyx_setsockopt(int32_t fd, int32_t level, int32_t name, const void* value, int32_t length) {
  orv::stack::SplGuard lock;
  SOCKET_S* so = nullptr;
  if (int32_t err = GetSocket(fd, &so)) return err;
  // Bounds the copy made below; a negative length would turn into a huge range.
  if (length > 2048 || length < 0) return WYX_EINVAL;
  std::vector<uint8_t> v;
  if (value != nullptr) {
    const auto* p = static_cast<const uint8_t*>(value);
    v.assign(p, p + length);
  }
  // A null value is passed on as null, distinct from an empty vector, so SO_SetOpt can tell "no
  // value" from "value of length 0".
  return SO_SetOpt(so, level, name, value != nullptr ? &v : nullptr);
}

int32_t wyx_getsockopt(int32_t fd, int32_t level, int32_t name, void* value, int32_t* length) {
  orv::stack::SplGuard lock;
  SOCKET_S* so = nullptr;
  if (int32_t err = GetSocket(fd, &so)) return err;
  if (value == nullptr || length == nullptr || *length < 0) return WYX_EINVAL;
  std::vector<uint8_t> v;
  const int32_t err = SO_GetOpt(so, level, name, &v);
  if (err != 0) return err;
  // A value longer than the caller's room is cut without an error: 20 bytes into room for 4 copy
  // 4, and the length becomes 4.
  const size_t n = std::min(v.size(), static_cast<size_t>(*length));
  if (n != 0) std::memcpy(value, v.data(), n);
  *length = static_cast<int32_t>(n);
  return 0;
}

namespace {
int32_t NameCall(int32_t fd, WYX_SOCKADDR_IN_S* address, int32_t* length, int32_t req) {
  orv::stack::SplGuard lock;
  SOCKET_S* so = nullptr;
  if (int32_t err = GetSocket(fd, &so)) return err;
  if (address == nullptr || length == nullptr || *length < 0) return WYX_EINVAL;
  // Only the peer's name needs a connection; the local name may be asked for in any state.
  if (req == PRU_PEERADDR && (so->ulState & (SS_ISCONNECTED | SS_ISCONFIRMING)) == 0) return WYX_ENOTCONN;
  WYX_SOCKADDR_IN_S a{};
  int32_t err = so->pProto->pfUsrReq(so, req, nullptr, &a, nullptr);
  // The protocol may report its errors as positive numbers; turning the sign gives callers the
  // negative codes used by the other calls.
  if (err > 0) err = -err;
  if (err != 0) return err;
  a.ucFamily = WYX_AF_INET;
  // The caller's length limits the copy and then reports it: room for 8 bytes receives the first
  // 8.
  const size_t n = std::min<size_t>(WYX_SOCKADDR_LEN, static_cast<size_t>(*length));
  std::memcpy(address, &a, n);
  *length = static_cast<int32_t>(n);
  return 0;
}
}  // namespace

int32_t wyx_getsockname(int32_t fd, WYX_SOCKADDR_IN_S* address, int32_t* length) {
  return NameCall(fd, address, length, PRU_SOCKADDR);
}
int32_t wyx_getpeername(int32_t fd, WYX_SOCKADDR_IN_S* address, int32_t* length) {
  return NameCall(fd, address, length, PRU_PEERADDR);
}

int32_t wyx_close(int32_t fd) {
  orv::stack::SplGuard lock;
  SOCK_FILE_S* fp = nullptr;
  if (int32_t err = Lookup(fd, &fp, WYX_EINVAL, WYX_EBADF)) return err;
  SOCK_TCB_S* t = Sock_FindTable(VOS_GetCurrentTaskID());
  SOCKET_S* so = fp->pSocket;
  // Notices and callbacks carry the registered descriptor number. It is forgotten only if this
  // very descriptor was the registered one; after that SO_Notify refuses, so no notice names a
  // number that may be given out again.
  if (so->pTable == t && so->ulFd == static_cast<uint32_t>(fd)) {
    so->pTable = nullptr;
    so->ulFd = 0;
  }
  // Close before freeing, since fp points into the table entry that Ffree gives back.
  const int32_t err = fp->pOps->pfClose(fp);
  // The descriptor is released even when the close reports an error, so the caller must not close
  // it again.
  Ffree(t, fd);
  return err;
}

int32_t wyx_fcntl(int32_t fd, int32_t command, int32_t* value) {
  orv::stack::SplGuard lock;
  SOCK_FILE_S* fp = nullptr;
  if (int32_t err = Lookup(fd, &fp, WYX_EINVAL, WYX_EBADF)) return err;
  if (value == nullptr) return WYX_EINVAL;
  switch (command) {
    case WYX_F_GETFL:
      *value = fp->ucMode;
      return 0;
    case WYX_F_SETFL: {
      // Replaces only the bits in 0x0C and keeps the rest: mode 0x03 with value 0x04 becomes 0x07.
      // The ioctl below then brings the socket's own non-blocking state in line.
      fp->ucMode = static_cast<uint8_t>((fp->ucMode & ~0x0Cu) | (static_cast<uint32_t>(*value) & 0x0Cu));
      uint32_t nb = (static_cast<uint32_t>(*value) & WYX_FNONBLOCK) != 0 ? 1 : 0;
      // Asynchronous mode needs a notice queue, which a flag word cannot
      // name: switching it on stays with the asynchronous ioctl.
      return SOO_Ioctl(fp, WYX_FIONBIO, &nb);
    }
    case WYX_F_GETOWN:
      *value = static_cast<int32_t>(fp->pSocket->ulOwner);
      return 0;
    default:
      return WYX_EINVAL;
  }
}

int32_t wyx_ioctl(int32_t fd, uint32_t request, void* argument) {
  orv::stack::SplGuard lock;
  // Descriptor 0 stands for no socket. The empty entry has a null pSocket, so requests that need
  // one return their error, while those in the 'i' and 'r' groups return 0.
  if (fd == 0) {
    SOCK_FILE_S none{};
    return SOO_Ioctl(&none, request, argument);
  }
  SOCK_FILE_S* fp = nullptr;
  if (int32_t err = Lookup(fd, &fp, WYX_EBADF, WYX_EBADF)) return err;
  return SOO_Ioctl(fp, request, argument);
}
