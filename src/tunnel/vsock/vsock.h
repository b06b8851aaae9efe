// Virtual sockets: BSD-like calls on sockets of the tunnel's user-space
// stack, usable from any thread.
//
// Every call becomes an event queued to the VSOCK task, which alone enters
// the stack; the caller waits on the event's semaphore until the task has
// stored the result. The stack's sockets are always non-blocking: a call on
// a blocking virtual socket that would block is parked on its socket and
// retried by the task until it completes, times out (-61), the tunnel goes
// offline (-45), the socket turns non-blocking (-35), the direction is shut
// (-59) or the socket is closed (-38). A stream connection the tunnel's end
// cut off (reset at the server, its local port free again) answers -45 on
// its socket, also once a later tunnel is online.
//
// Results: 0 or a positive count, or a negative error number of the stack
// (kvy_strerror gives its text). -1 also means "library not initialised" or,
// for connect/send/select/setsockopt/ioctl, "tunnel not logged in".
//
// Addresses are the platform's (struct sockaddr_in); the descriptor sets of
// kvy_select are the stack's layout: KVY_FD_SETWORDS words, descriptor d is
// bit 0x80000000 >> (d % 32) of word d / 32.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>

// ---- Descriptor sets ----------------------------------------------------------
inline constexpr uint32_t KVY_FD_SETWORDS = 97;
inline constexpr int KVY_MAX_FD = 3071;  // highest descriptor a set can hold
struct KVY_FD_SET_S {
  uint32_t aulBits[KVY_FD_SETWORDS];
};
inline void KVY_FD_ZERO(uint32_t* set) {
  for (uint32_t i = 0; i < KVY_FD_SETWORDS; ++i) set[i] = 0;
}
inline void KVY_FD_SET(int d, uint32_t* set) {
  set[static_cast<uint32_t>(d) / 32] |= 0x80000000u >> (static_cast<uint32_t>(d) % 32);
}
inline void KVY_FD_CLR(int d, uint32_t* set) {
  set[static_cast<uint32_t>(d) / 32] &= ~(0x80000000u >> (static_cast<uint32_t>(d) % 32));
}
inline bool KVY_FD_ISSET(int d, const uint32_t* set) {
  return (set[static_cast<uint32_t>(d) / 32] & (0x80000000u >> (static_cast<uint32_t>(d) % 32))) != 0;
}

// ---- Error numbers callers act on (the stack's numbering) --------------------
// The full list and its texts are kvy_strerror's; these are the ones callers
// of the calls test for by value.
inline constexpr int KVY_ERR_NOT_READY = -1;      // library not initialised, not logged in
inline constexpr int KVY_ERR_INTERRUPTED = -4;    // the manager was released
// -12: no event could be made. Every waiting call holds one semaphore of a
// fixed table; calls that may park (all but close and shutdown) never take
// its last 32, so a close always gets through and the refusal comes at once.
inline constexpr int KVY_ERR_NO_MEMORY = -12;
inline constexpr int KVY_ERR_BAD_ARGUMENT = -22;  // bad descriptor or argument
inline constexpr int KVY_ERR_WOULD_BLOCK = -35;
inline constexpr int KVY_ERR_IN_PROGRESS = -36;   // non-blocking connect under way
inline constexpr int KVY_ERR_NOT_SOCKET = -38;    // closed while the call was parked
inline constexpr int KVY_ERR_OFFLINE = -45;       // tunnel offline
inline constexpr int KVY_ERR_ADDRESS_IN_USE = -48;
inline constexpr int KVY_ERR_IS_CONNECTED = -57;
inline constexpr int KVY_ERR_NOT_CONNECTED = -58;
inline constexpr int KVY_ERR_SHUT_DOWN = -59;     // the direction was shut
inline constexpr int KVY_ERR_TIMED_OUT = -61;
inline constexpr int KVY_ERR_REFUSED = -62;

// ---- Numbers the calls accept beside the platform's -------------------------
// kvy_ioctl takes the platform's FIONBIO / FIONREAD / SIOCATMARK or the
// stack's numbers below.
inline constexpr uint32_t KVY_FIONBIO = 0x8004667E;
inline constexpr uint32_t KVY_FIONREAD = 0x4004667F;
// Options use the stack's numbering (socket level 0xFFFF, IP 0, TCP 6).
// KVY_SO_SNDTIMEO / KVY_SO_RCVTIMEO take two uint32_t: seconds,
// microseconds; a receive time-out of 0, 0 means none. Option name 4 is
// refused (-1).
inline constexpr int KVY_SOL_SOCKET = 0xFFFF;
inline constexpr int KVY_SO_SNDTIMEO = 0x1005;
inline constexpr int KVY_SO_RCVTIMEO = 0x1006;

// ---- Calls ---------------------------------------------------------------------
int kvy_socket(int family, int type, int protocol);
int kvy_bind(int s, const struct sockaddr* address, int length);
int kvy_connect(int s, const struct sockaddr* address, int length);
int kvy_close(int s);
// how 0 receiving, 1 sending, 2 both; above 2: -1.
int kvy_shutdown(int s, int how);
int kvy_recv(int s, void* buffer, int size, int flags);
int kvy_send(int s, const void* data, int length, int flags);
int kvy_ioctl(int s, int command, int* argument);
int kvy_setsockopt(int s, int level, int name, const void* value, int length);
int kvy_getsockopt(int s, int level, int name, void* value, int* length);
int kvy_getsockname(int s, struct sockaddr* address, int* length);
int kvy_getpeername(int s, struct sockaddr* address, int* length);
// 1 when at least one descriptor is ready (the sets then hold the ready
// ones), 0 when the time-out passed, or a negative error. A null time-out
// waits until something is ready.
int kvy_select(int count, uint32_t* readSet, uint32_t* writeSet, uint32_t* errorSet, struct timeval* timeOut);
// Registers the socket's local port with the tunnel manager for the TLS
// transport. 0, -22 for a bad descriptor, or the failing call's result.
int kvy_setusetls(int s);
// A receive stream on connected stream socket `s`: what arrives is taken out
// of the stack as it lands, into a buffer of the stream of `capacity`
// bytes, by the thread that ends the stack's input batch (or by the VSOCK
// task), so the window opens again without waiting for the reader and
// without a call through the VSOCK task. Null when `s` is not a descriptor
// or the capacity is not positive. One reader at a time.
struct KVY_RECV_STREAM;
KVY_RECV_STREAM* kvy_recv_stream_open(int s, int capacity);
// Up to `size` buffered bytes; with none, waits at most `waitMs`
// milliseconds for some. The count, 0 at the end of the stream, -35 when
// nothing came in time, or the stream's error once the bytes before it are
// read (-38 the socket was closed, -59 its receiving side shut, -45 the
// tunnel offline, -4 the tasks stopped, or the stack's receive error).
int kvy_recv_stream_read(KVY_RECV_STREAM* stream, void* buffer, int size, int waitMs);
// Ends and releases the stream; the socket stays open.
void kvy_recv_stream_close(KVY_RECV_STREAM* stream);
// Text of a virtual-socket error number, or null. A joined text (-1, -35)
// lives in a buffer of the calling thread until its next call.
const char* kvy_strerror(int code);

// Peer (network order) of the last virtual socket that moved data; the SDK
// probes read it to tell whether the tunnel still carries traffic.
extern std::atomic<uint32_t> g_ulLastUseServerIP;
extern std::atomic<uint16_t> g_usLastUseServerPort;

// Seconds and microseconds of the task's clock (monotonic by default); tests
// drive it to reach long time-outs. Null restores the default.
using VSOCK_CLOCK_FUNC = void (*)(uint32_t* seconds, uint32_t* microseconds);
void VSOCK_SetClock(VSOCK_CLOCK_FUNC clock);

// Installs the VSOCK task's entry and exit routines in the task tree (slot
// VSOCK); takes effect at the next VOS_TelvoInit. 0, or 1 on failure.
uint32_t VSOCK_API_InstallTask(void);
