// The layer's BSD socket calls. Linux has no SO_NOSIGPIPE: sends carry
// MSG_NOSIGNAL, and SIGPIPE is ignored once (unless the application set its
// own handler) because the TLS library writes to our sockets with write().
#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "base/diagnose/log.h"
#include "base/vos/socket/activation_local.h"
#include "base/vos/socket/socket_priv.h"
#include "base/vos/socket/vos_socket.h"

// Wraps the system's socket calls so that failures come back as -1 with errno intact and memory or
// routing trouble slows the traffic down. A failed connect or recvfrom pauses the calling thread,
// while a failed sendto returns at once and leaves a drop record in the globals below.
// ClassifyError decides both cases. Clock, pause and activation target can be replaced through one
// mutex-guarded set of seams, which the rest of the adapter reaches through WallSeconds,
// PauseMicros and ActivationTarget.
std::atomic<uint32_t> g_uliPhoneENomem{0};
std::atomic<uint32_t> g_uliPhoneDropUdpsDuration{0};
std::atomic<uint32_t> g_uliPhoneENomemOccurTime{0};
std::atomic<uint32_t> g_ulENomemTimes{0};

namespace orv::vos::socket {
namespace {

std::mutex g_seamMu;
VOS_SOCKET_SEAMS_S g_seams{};
sockaddr_in g_activationTarget{};

void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      sigaction(SIGPIPE, &ign, nullptr);
    }
  });
}

// Applies the pauses and counters after a failed connect or recvfrom.
void AfterReceiveSideError() {
  // Saved before the pause and put back after it, because callers still read errno to learn why
  // connect or recvfrom failed.
  int err = errno;
  ErrorAction act = ClassifyError(err);
  if (act.countNomem) g_ulENomemTimes.fetch_add(1, std::memory_order_relaxed);
  if (act.pauseMicros != 0) PauseMicros(act.pauseMicros);
  errno = err;
}

}  // namespace

uint32_t WallSeconds() {
  uint32_t (*fn)(void) = nullptr;
  {
    // The function pointer is copied out and called without the mutex, so a replacement may itself
    // call into the seam functions without deadlocking.
    std::lock_guard lock(g_seamMu);
    fn = g_seams.pfnWallSeconds;
  }
  if (fn != nullptr) return fn();
  return static_cast<uint32_t>(time(nullptr));
}

void PauseMicros(uint64_t micros) {
  int err = errno;
  void (*fn)(uint64_t) = nullptr;
  {
    std::lock_guard lock(g_seamMu);
    fn = g_seams.pfnSleepMicros;
  }
  if (fn != nullptr) {
    fn(micros);
  } else {
    // 1,500,000 microseconds become 1 s and 500,000,000 ns. When a signal interrupts the sleep,
    // nanosleep writes the remainder into req, so the loop sleeps only what is left.
    timespec req{static_cast<time_t>(micros / 1000000),
                 static_cast<long>((micros % 1000000) * 1000)};
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
  }
  errno = err;
}

sockaddr_in ActivationTarget() {
  std::lock_guard lock(g_seamMu);
  // The pointer serves only as a flag that a target was set; the address comes from the copy,
  // since the caller's record may be gone by now.
  if (g_seams.pstActivationTarget != nullptr) return g_activationTarget;
  // A documentation address (never routed to a server) on port 80.
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(80);
  sin.sin_addr.s_addr = htonl(0xC0000201);  // 192.0.2.1
  return sin;
}

// Errors outside these two, such as EAGAIN or EINPROGRESS, yield an empty action, so the normal
// results of non-blocking sockets cause neither a pause nor a drop record.
ErrorAction ClassifyError(int err) {
  ErrorAction act;
  if (err == ENOMEM) {
    act.pauseMicros = 2'000'000;
    act.countNomem = true;
    act.dropBit = VOS_UDP_DROP_ENOMEM;
  } else if (err == EHOSTUNREACH) {
    act.pauseMicros = 1'000'000;
    act.dropBit = VOS_UDP_DROP_EHOSTUNREACH;
  }
  return act;
}

}  // namespace orv::vos::socket

using namespace orv::vos::socket;

void VOS_SocketSetSeams(const VOS_SOCKET_SEAMS_S* seams) {
  std::lock_guard lock(g_seamMu);
  // Replaces the whole set: a null argument or a null field brings back the built-in behaviour,
  // and earlier seams are not merged in.
  g_seams = seams != nullptr ? *seams : VOS_SOCKET_SEAMS_S{};
  if (g_seams.pstActivationTarget != nullptr) g_activationTarget = *g_seams.pstActivationTarget;
}

void VOS_SocketKeepActivationLocal(void) {
  sockaddr_in discard{};
  discard.sin_family = AF_INET;
  discard.sin_port = htons(9);
  discard.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The target is copied: the record need not outlive the call.
  const VOS_SOCKET_SEAMS_S seams{nullptr, nullptr, &discard};
  VOS_SocketSetSeams(&seams);
}

int VOS_Socket(int family, int type, int protocol) {
  IgnoreSigpipeOnce();
  int s = ::socket(family, type, protocol);
  if (s < 0) return -1;
  // The mask strips flags such as SOCK_CLOEXEC that Linux lets callers combine with the type.
  // Stream sockets are made non-blocking here; other types keep the mode they were created with.
  if ((type & 0xF) == SOCK_STREAM) {
    int on = 1;
    if (::ioctl(s, FIONBIO, &on) != 0) {
      int err = errno;
      ::close(s);
      // close may change errno, and the caller should see the ioctl's error.
      errno = err;
      return -1;
    }
  }
  return s;
}

int VOS_Bind(int s, const struct sockaddr* address, socklen_t length) {
  return ::bind(s, address, length) == 0 ? 0 : -1;
}

int VOS_Shutdown(int s, int how) { return ::shutdown(s, how) == 0 ? 0 : -1; }

int VOS_Getsockname(int s, struct sockaddr* address, socklen_t* length) {
  return ::getsockname(s, address, length) == 0 ? 0 : -1;
}

int VOS_Setsockopt(int s, int level, int name, const void* value, socklen_t length) {
  return ::setsockopt(s, level, name, value, length) == 0 ? 0 : -1;
}

int VOS_CloseUdpSocket(int s) { return ::close(s) == 0 ? 0 : -1; }

// On a stream socket from VOS_Socket, a connection in progress also returns -1, with errno
// EINPROGRESS; callers must tell that apart from a real failure.
int VOS_Connect(int s, const struct sockaddr* address, socklen_t length) {
  errno = 0;
  if (::connect(s, address, length) == 0) return 0;
  AfterReceiveSideError();
  return -1;
}

ssize_t VOS_Recvfrom(int s, void* buffer, size_t length, int flags, struct sockaddr* from,
                     socklen_t* fromLength) {
  ssize_t n = ::recvfrom(s, buffer, length, flags, from, fromLength);
  if (n == -1) AfterReceiveSideError();
  return n;
}

ssize_t VOS_Recv(int s, void* buffer, size_t length, int flags) {
  return ::recv(s, buffer, length, flags);
}

ssize_t VOS_Send(int s, const void* buffer, size_t length, int flags) {
  return ::send(s, buffer, length, flags | MSG_NOSIGNAL);
}

ssize_t VOS_Sendto(int s, const void* buffer, size_t length, int flags, const struct sockaddr* to,
                   socklen_t toLength) {
  ssize_t n = ::sendto(s, buffer, length, flags | MSG_NOSIGNAL, to, toLength);
  if (n != -1) return n;
  int err = errno;
  ErrorAction act = ClassifyError(err);
  // Unlike connect and recvfrom, sending does not pause. The bits of different errors accumulate,
  // while the duration and the time are overwritten, so the drop period counts from the latest
  // failure.
  if (act.dropBit != 0) {
    if (act.countNomem) g_ulENomemTimes.fetch_add(1, std::memory_order_relaxed);
    g_uliPhoneENomem.fetch_or(act.dropBit, std::memory_order_relaxed);
    g_uliPhoneDropUdpsDuration.store(VOS_UDP_DROP_SECONDS, std::memory_order_relaxed);
    g_uliPhoneENomemOccurTime.store(WallSeconds(), std::memory_order_relaxed);
    if (act.dropBit == VOS_UDP_DROP_ENOMEM) {
      TLOG(DIAG_LEVEL_ERR, "sendto 12 error, so drop packet in %u seconds", VOS_UDP_DROP_SECONDS);
    } else {
      TLOG(DIAG_LEVEL_ERR, "sendto 65 error, so drop packet in %u seconds", VOS_UDP_DROP_SECONDS);
    }
  }
  // The clock and the logging above may have changed errno.
  errno = err;
  return -1;
}

// Linux writes the time left back into timeout, so a caller that loops must fill it in again
// before each call.
int VOS_Select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
               struct timeval* timeout) {
  return ::select(nfds, readSet, writeSet, errorSet, timeout);
}

in_addr_t VOS_Inet_addr(const char* text) { return ::inet_addr(text); }

int VOS_IoctlSocket(int s, unsigned long command, int* argument) {
  if (argument == nullptr) return -1;
  if (command == FIONBIO) {
    if (*argument != 0 && *argument != 1) return -1;
  } else if (command != SIOCATMARK && command != FIONREAD) {
    return -1;
  }
  // State 9 marks a thread inside the ioctl and 10 one that has come out of it; a command rejected
  // above changes neither the state nor errno.
  g_ulRunThreadState.store(9, std::memory_order_relaxed);
  int rc = ::ioctl(s, command, argument);
  int err = errno;
  g_ulRunThreadState.store(10, std::memory_order_relaxed);
  errno = err;
  return rc == 0 ? 0 : -1;
}

void VOS_Inet_ntoa_b(struct in_addr address, char* destination) {
  if (destination == nullptr) return;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  std::memcpy(destination, text, sizeof text);
}

int VOS_GetSocketError(void) { return errno; }

struct hostent* VOS_Gethostbyname(const char* name) {
  if (name == nullptr) return nullptr;
  // The result lies in storage owned by the C library, which a later lookup may overwrite; copy
  // what is needed and do not free it.
  return ::gethostbyname(name);
}

// The layer's address lengths, families and ioctl commands equal the system's here, so these
// conversions hand their argument back unchanged.
int VOS_GetSystemSockAddrLen(int length) { return length; }
struct sockaddr* VOS_SetWyxAddrToSys(struct sockaddr* address) {
  return address;
}
int VOS_SetSystemSockAddrLen(int length) { return length; }
int VOS_SetSystemSockFamily(int family) { return family; }
unsigned long VOS_GetSystemIoctlCmd(unsigned long command) { return command; }

void VOS_sleep(uint32_t seconds) {
  if (seconds == 0) {
    TLOG(DIAG_LEVEL_ERR, "VOS_sleep nSeconds is 0.");
    return;
  }
  // Widened before multiplying: 4295 seconds are 4,295,000,000 microseconds, which no longer fit
  // in 32 bits.
  PauseMicros(uint64_t{seconds} * 1'000'000);
}

int VOS_usleep(uint32_t microseconds) {
  PauseMicros(microseconds);
  return 0;
}
