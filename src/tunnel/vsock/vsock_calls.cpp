// The public kvy_* calls: each checks the library (and login) state, turns
// the call into an event for the VSOCK task and waits for its result (a
// send or receive may run on the caller's thread, standing in for the task).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>

#include "base/diagnose/log.h"
#include "base/diagnose/statistics.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/sema4/vos_sema4.h"
#include "security/cipher/cipher.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/vsock/vsock_priv.h"

namespace {

bool Ready() { return KVY_GetInitState() == KVY_INIT_READY; }

bool LoggedIn() {
  int state = CMTM_STATE_OFFLINE;
  int error = 0;
  return CMTM_API_GetLoginstate(&state, &error) == 0 && state == CMTM_STATE_ONLINE;
}

uintptr_t W(int32_t v) { return static_cast<uintptr_t>(static_cast<intptr_t>(v)); }
template <typename T>
uintptr_t P(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// Every call holds one semaphore of the fixed table while it waits, and a
// blocking receive may wait for ever. Calls that can park never take the last
// kReservedEvents semaphores: a close or shutdown, which is what ends parked
// calls, and the library's own tasks always find one.
constexpr uint32_t kReservedEvents = 32;
constexpr uint32_t kParkableEvents = VOS_SM_MAX_ID - kReservedEvents;
std::atomic<uint32_t> g_parkableEvents{0};

bool Releases(uint32_t kind) { return kind == VSOCK_EVT_CLOSE || kind == VSOCK_EVT_SHUTDOWN; }

// One of the semaphores parkable calls may hold, for the life of the call.
class ParkableSlot {
 public:
  ParkableSlot() : held_(g_parkableEvents.fetch_add(1) < kParkableEvents) {
    if (!held_) g_parkableEvents.fetch_sub(1);
  }
  ~ParkableSlot() {
    if (held_) g_parkableEvents.fetch_sub(1);
  }
  ParkableSlot(const ParkableSlot&) = delete;
  ParkableSlot& operator=(const ParkableSlot&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// A close or shutdown that finds every semaphore taken waits for one: the
// parkable calls leave kReservedEvents free, and those are held only by
// calls that never park, so one comes back within a pass of the task. Refused,
// the close would leave its socket open for good.
// Never destroyed: parked callers may still wait while the process ends.
std::mutex& g_freedMutex = *new std::mutex;
std::condition_variable& g_freed = *new std::condition_variable;

void NoteFreed() {
  { std::lock_guard lock(g_freedMutex); }
  g_freed.notify_all();
}

VSOCK_EVENT_S* CreateEvent(uint32_t kind, int32_t* error) {
  VSOCK_EVENT_S* event = VSOCK_QueEvt_Create(nullptr, error);
  while (event == nullptr && *error == VSOCK_ENOMEM && Releases(kind) && Ready()) {
    {
      std::unique_lock lock(g_freedMutex);
      g_freed.wait_for(lock, std::chrono::milliseconds(50));
    }
    event = VSOCK_QueEvt_Create(nullptr, error);
  }
  return event;
}

// Queues one call and waits for the task's answer.
int Post(uint32_t kind, std::initializer_list<uintptr_t> args) {
  std::optional<ParkableSlot> slot;
  if (!Releases(kind) && !slot.emplace().held()) return VSOCK_ENOMEM;
  int32_t error = VSOCK_ENOMEM;
  VSOCK_EVENT_S* event = CreateEvent(kind, &error);
  if (event == nullptr) return error;
  event->ulType = kind;
  size_t i = 0;
  for (uintptr_t a : args) event->aulArgs[i++] = a;
  // A send or receive runs here when the task is idle, and what it makes
  // the stack send is written to the gateway here when CSWM is idle: three
  // thread hand-offs fewer on each round trip.
  bool here = false;
  {
    CswmOutputHere out;
    here = VSOCK_RunCallHere(event);
  }
  if (!here) {
    if (VSOCK_EvtEnque(VSOCK_CallQueue(), event) != 0) {
      // Closed (the task is gone) or full since the check.
      VSOCK_QueEvt_Delete(nullptr, event);
      NoteFreed();
      return Ready() ? VSOCK_ENOMEM : VSOCK_EUNDEF;
    }
    VOS_EventWrite(g_ulVsockTaskId.load(), VSOCK_EV_CALL);
  }
  VSOCK_EvtWait(event);
  const int result = event->lResult;
  VSOCK_QueEvt_Delete(nullptr, event);
  NoteFreed();
  return result;
}

}  // namespace

// ---- Platform <-> stack forms -----------------------------------------------------

int VSOCK_AddrToStack(const struct sockaddr* address, int length, WYX_SOCKADDR_IN_S* out, int32_t* outLength) {
  if (address == nullptr || length < static_cast<int>(sizeof(sockaddr_in))) return WYX_EINVAL;
  sockaddr_in sin{};
  std::memcpy(&sin, address, sizeof sin);
  *out = {};
  out->ucLen = WYX_SOCKADDR_LEN;
  out->ucFamily = static_cast<uint8_t>(sin.sin_family);
  out->usPort = sin.sin_port;
  out->ulAddr = sin.sin_addr.s_addr;
  *outLength = WYX_SOCKADDR_LEN;
  return 0;
}

void VSOCK_AddrFromStack(const WYX_SOCKADDR_IN_S& in, struct sockaddr* address, int* length) {
  sockaddr_in sin{};
  sin.sin_family = in.ucFamily == 0 ? AF_INET : in.ucFamily;
  sin.sin_port = in.usPort;
  sin.sin_addr.s_addr = in.ulAddr;
  const size_t n = std::min(static_cast<size_t>(*length), sizeof sin);
  std::memcpy(address, &sin, n);
  *length = static_cast<int>(n);
}

uint32_t VSOCK_IoctlToStack(int command) {
  switch (static_cast<unsigned long>(static_cast<unsigned int>(command))) {
    case FIONBIO: return WYX_FIONBIO;
    case FIONREAD: return WYX_FIONREAD;
    case SIOCATMARK: return WYX_SIOCATMARK;
    default: return static_cast<uint32_t>(command);
  }
}

// ---- Calls ------------------------------------------------------------------------------

int kvy_socket(int family, int type, int protocol) {
  if (!Ready()) return VSOCK_EUNDEF;
  return Post(VSOCK_EVT_SOCKET, {W(family), W(type), W(protocol)});
}

int kvy_bind(int s, const struct sockaddr* address, int length) {
  if (!Ready()) return VSOCK_EUNDEF;
  WYX_SOCKADDR_IN_S a{};
  int32_t len = 0;
  if (int rc = VSOCK_AddrToStack(address, length, &a, &len)) return rc;
  return Post(VSOCK_EVT_BIND, {W(s), P(&a), W(len)});
}

int kvy_connect(int s, const struct sockaddr* address, int length) {
  if (!Ready() || !LoggedIn()) return VSOCK_EUNDEF;
  WYX_SOCKADDR_IN_S a{};
  int32_t len = 0;
  if (int rc = VSOCK_AddrToStack(address, length, &a, &len)) return rc;
  return Post(VSOCK_EVT_CONNECT, {W(s), P(&a), W(len)});
}

int kvy_close(int s) {
  if (!Ready()) return VSOCK_EUNDEF;
  return Post(VSOCK_EVT_CLOSE, {W(s)});
}

int kvy_shutdown(int s, int how) {
  if (!Ready() || how < 0 || how > 2) return VSOCK_EUNDEF;
  return Post(VSOCK_EVT_SHUTDOWN, {W(s), W(how)});
}

int kvy_recv(int s, void* buffer, int size, int flags) {
  if (!Ready()) return VSOCK_EUNDEF;
  const int rc = Post(VSOCK_EVT_RECV, {W(s), P(buffer), W(size), W(flags)});
  if (rc > 0) Diagnose_API_StaTCPFlowInSecInterface(rc, DIAG_STA_TCP_RECV);
  return rc;
}

int kvy_send(int s, const void* data, int length, int flags) {
  if (!Ready() || !LoggedIn()) return VSOCK_EUNDEF;
  const int rc = Post(VSOCK_EVT_SEND, {W(s), P(data), W(length), W(flags)});
  if (rc > 0) Diagnose_API_StaTCPFlowInSecInterface(rc, DIAG_STA_TCP_SEND);
  return rc;
}

int kvy_ioctl(int s, int command, int* argument) {
  if (!Ready() || !LoggedIn()) return VSOCK_EUNDEF;
  return Post(VSOCK_EVT_IOCTL, {W(s), static_cast<uintptr_t>(VSOCK_IoctlToStack(command)), P(argument)});
}

int kvy_setsockopt(int s, int level, int name, const void* value, int length) {
  if (!Ready() || !LoggedIn() || name == 4) return VSOCK_EUNDEF;
  return Post(VSOCK_EVT_SETSOCKOPT, {W(s), W(level), W(name), P(value), W(length)});
}

int kvy_getsockopt(int s, int level, int name, void* value, int* length) {
  if (!Ready()) return VSOCK_EUNDEF;
  static_assert(sizeof(int) == sizeof(int32_t));
  return Post(VSOCK_EVT_GETSOCKOPT, {W(s), W(level), W(name), P(value), P(length)});
}

namespace {
int NameCall(uint32_t kind, int s, struct sockaddr* address, int* length) {
  if (!Ready()) return VSOCK_EUNDEF;
  if (address == nullptr || length == nullptr || *length < 0) return WYX_EINVAL;
  WYX_SOCKADDR_IN_S a{};
  int32_t len = WYX_SOCKADDR_LEN;
  const int rc = Post(kind, {W(s), P(&a), P(&len)});
  if (rc == 0) VSOCK_AddrFromStack(a, address, length);
  return rc;
}
}  // namespace

int kvy_getsockname(int s, struct sockaddr* address, int* length) {
  return NameCall(VSOCK_EVT_GETSOCKNAME, s, address, length);
}

int kvy_getpeername(int s, struct sockaddr* address, int* length) {
  return NameCall(VSOCK_EVT_GETPEERNAME, s, address, length);
}

int kvy_select(int count, uint32_t* readSet, uint32_t* writeSet, uint32_t* errorSet, struct timeval* timeOut) {
  if (!Ready() || !LoggedIn()) return VSOCK_EUNDEF;
  int rc = 0;
  if (timeOut != nullptr && (timeOut->tv_sec < 0 || timeOut->tv_usec < 0 || timeOut->tv_usec >= 1000000)) {
    rc = WYX_EINVAL;
  } else {
    VSOCK_SELECT_ARG_S arg{};
    arg.lCount = count;
    arg.apulUser[0] = readSet;
    arg.apulUser[1] = writeSet;
    arg.apulUser[2] = errorSet;
    if (timeOut != nullptr) {
      arg.lHasTimeout = 1;
      const auto seconds = std::min<long long>(timeOut->tv_sec, VSOCK_NO_TIMEOUT);
      arg.stTimeout = {static_cast<uint32_t>(seconds), static_cast<uint32_t>(timeOut->tv_usec)};
    }
    rc = Post(VSOCK_EVT_SELECT, {P(&arg)});
  }
  // Zero, negative and positive results for the diagnostics.
  Diagnose_AddStatisticInfoEx(rc == 0 ? 24 : rc < 0 ? 25 : 26, 1);
  return rc;
}

int kvy_setusetls(int s) {
  if (s <= 0) {
    TLOG(DIAG_LEVEL_WARN, "Failure to set use tls: illegal parameter");
    return WYX_EINVAL;
  }
  sockaddr_in local{};
  int length = sizeof local;
  const int rc = kvy_getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_WARN, "Failure to set use tls: getsockname failed, socket=%d, ret=%d", s, rc);
    return rc;
  }
  return Post(VSOCK_EVT_SETUSETLS, {W(s), static_cast<uintptr_t>(ntohs(local.sin_port))});
}
