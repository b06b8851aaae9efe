// Receive streams (kvy_recv_stream_*). A stream's buffer is filled from its
// socket under the global lock by whichever thread meets the data first:
// the thread that ends a batch of the stack's input (the CSWM task for the
// gateway's data) right after the batch, the VSOCK task on its passes (data
// that landed outside a batch), and the reader itself when it made room in
// a full buffer. The receive sends the window update at once, so the next
// window is on its way while the reader still moves the last one; no call
// goes through the VSOCK task.
//
// Lock order: the global lock, then g_mutex (the list and every stream's
// fields). Descriptors belong to the VSOCK task's table: fills receive in
// that table whatever thread runs them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <arpa/inet.h>

#include "base/diagnose/statistics.h"
#include "base/vos/kernel/vos_kernel.h"
#include "security/cipher/cipher.h"
#include "tunnel/vsock/vsock_priv.h"

struct KVY_RECV_STREAM {
  int32_t fd = 0;
  uint32_t peerAddr = 0;  // network order, for the last-traffic record
  uint16_t peerPort = 0;
  std::vector<uint8_t> buffer;  // the bytes not yet read are [head, tail)
  size_t head = 0;
  size_t tail = 0;
  bool full = false;  // the last fill stopped for want of room
  // Set by the stack whenever the socket's receiving side wakes: fills
  // after a batch look only at streams whose socket did.
  std::atomic<bool> woken{true};
  bool flagged = false;  // the socket points at `woken`
  bool ended = false;
  int32_t result = 0;  // once ended: 0 end of data, or the error
  bool wakeHeld = false;  // filled; its reader is woken at the batch's end
  std::condition_variable ready;
};

namespace {

// Never destroyed: a batch may end on another thread while the process
// exits.
std::mutex& g_mutex = *new std::mutex;
std::vector<KVY_RECV_STREAM*>& g_open = *new std::vector<KVY_RECV_STREAM*>;  // guarded by g_mutex
std::atomic<uint32_t> g_count{0};
// The VSOCK task's sweep of every stream, whether woken or not, at most this
// often: a safety net, not the way data comes.
constexpr int64_t kSweepMicros = 100000;
VSOCK_TIME_S g_lastSweep{};  // VSOCK task only

void Forget(KVY_RECV_STREAM* s) {
  std::erase(g_open, s);
  g_count.store(static_cast<uint32_t>(g_open.size()));
}

// Receives into the stream until the socket has nothing more or the buffer
// is full; the caller holds the global lock and g_mutex. True when bytes or
// the end came.
bool FillLocked(KVY_RECV_STREAM* s) {
  bool moved = false;
  while (!s->ended) {
    if (s->head == s->tail) {
      s->head = s->tail = 0;
    } else if (s->tail == s->buffer.size() && s->head != 0) {
      std::memmove(s->buffer.data(), s->buffer.data() + s->head, s->tail - s->head);
      s->tail -= s->head;
      s->head = 0;
    }
    const size_t room = s->buffer.size() - s->tail;
    s->full = room == 0;
    if (s->full) break;
    const int32_t n =
        wyx_recv_in(g_ulVsockTaskId.load(), s->fd, s->buffer.data() + s->tail, static_cast<int32_t>(room), 0);
    if (n == WYX_EWOULDBLOCK) break;
    moved = true;
    if (n > 0) {
      s->tail += static_cast<size_t>(n);
      g_ulLastUseServerIP.store(s->peerAddr);
      g_usLastUseServerPort.store(s->peerPort);
    } else {
      s->ended = true;
      s->result = n;
    }
  }
  return moved;
}

// Wakes the readers of filled streams (those still open: a closed one is
// gone from the list before it is freed).
void WakeFilled(uintptr_t) {
  std::lock_guard lock(g_mutex);
  for (KVY_RECV_STREAM* s : g_open) {
    if (!s->wakeHeld) continue;
    s->wakeHeld = false;
    s->ready.notify_one();
  }
}

// Fills the streams whose socket woke (every one with `sweep`). Their
// readers wake once this thread's wake batch ends: the CSWM task first
// writes the window updates the fills made, which a reader run at once on
// its processor would hold back.
void FillAll(bool sweep) {
  bool filled = false;
  const int held = VOS_SplIMP();
  {
    std::lock_guard lock(g_mutex);
    for (KVY_RECV_STREAM* s : g_open) {
      if (!s->woken.exchange(false) && !sweep) continue;
      if (FillLocked(s)) filled = s->wakeHeld = true;
    }
  }
  VOS_Splx(held);
  if (filled && !VOS_WakeAfterBatch(WakeFilled, 0)) WakeFilled(0);
}

// Points the stream's socket at its flag, or no longer; the caller holds the
// global lock and g_mutex.
void Flag(KVY_RECV_STREAM* s, bool on) {
  if (s->flagged == on) return;
  s->flagged = on;
  wyx_set_rcv_flag_in(g_ulVsockTaskId.load(), s->fd, on ? &s->woken : nullptr);
}

}  // namespace

uint32_t VSOCK_RecvStream_Count(void) { return g_count.load(std::memory_order_relaxed); }

void VSOCK_RecvStream_Serve(void) {
  if (VSOCK_RecvStream_Count() != 0) FillAll(false);
}

void VSOCK_RecvStream_Poll(void) {
  if (VSOCK_RecvStream_Count() == 0) return;
  if (VSOCK_IsOnline() == 0) return VSOCK_RecvStream_End(-1, VSOCK_EOFFLINE);
  const auto micros = [](const VSOCK_TIME_S& t) { return int64_t{t.ulSec} * 1000000 + t.ulUsec; };
  const bool sweep = micros(g_dlCurrentTime) - micros(g_lastSweep) >= kSweepMicros;
  if (sweep) g_lastSweep = g_dlCurrentTime;
  FillAll(sweep);
}

void VSOCK_RecvStream_End(int32_t fd, int32_t result) {
  if (VSOCK_RecvStream_Count() == 0) return;
  const int held = VOS_SplIMP();
  {
    std::lock_guard lock(g_mutex);
    for (KVY_RECV_STREAM* s : std::vector<KVY_RECV_STREAM*>(g_open)) {
      if (fd >= 0 && s->fd != fd) continue;
      s->ended = true;
      s->result = result;
      // Never filled again: the descriptor may go to another socket.
      Flag(s, false);
      Forget(s);
      s->ready.notify_one();
    }
  }
  VOS_Splx(held);
}

KVY_RECV_STREAM* kvy_recv_stream_open(int s, int capacity) {
  if (KVY_GetInitState() != KVY_INIT_READY || capacity <= 0) return nullptr;
  // Also tells that the descriptor is a connected socket.
  sockaddr_in peer{};
  int length = sizeof peer;
  if (kvy_getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return nullptr;
  auto* stream = new KVY_RECV_STREAM;
  stream->fd = s;
  stream->peerAddr = peer.sin_addr.s_addr;
  stream->peerPort = peer.sin_port;
  stream->buffer.resize(static_cast<size_t>(capacity));
  const int held = VOS_SplIMP();
  {
    std::lock_guard lock(g_mutex);
    g_open.push_back(stream);
    g_count.store(static_cast<uint32_t>(g_open.size()));
    Flag(stream, true);
    FillLocked(stream);  // what came before the stream
  }
  VOS_Splx(held);
  return stream;
}

int kvy_recv_stream_read(KVY_RECV_STREAM* stream, void* buffer, int size, int waitMs) {
  if (stream == nullptr || size < 0 || (buffer == nullptr && size != 0) || waitMs < 0) return WYX_EINVAL;
  std::unique_lock lock(g_mutex);
  stream->ready.wait_for(lock, std::chrono::milliseconds(waitMs),
                         [stream] { return stream->tail != stream->head || stream->ended; });
  if (stream->tail == stream->head) return stream->ended ? stream->result : WYX_EWOULDBLOCK;
  const size_t n = std::min(static_cast<size_t>(size), stream->tail - stream->head);
  std::memcpy(buffer, stream->buffer.data() + stream->head, n);
  stream->head += n;
  // The socket may hold what a full buffer left there, and nothing else
  // comes (its window is shut) until that is taken.
  const bool refill = stream->full;
  lock.unlock();
  if (refill) {
    const int held = VOS_SplIMP();
    {
      std::lock_guard again(g_mutex);
      FillLocked(stream);
    }
    VOS_Splx(held);
  }
  Diagnose_API_StaTCPFlowInSecInterface(static_cast<int>(n), DIAG_STA_TCP_RECV);
  return static_cast<int>(n);
}

void kvy_recv_stream_close(KVY_RECV_STREAM* stream) {
  if (stream == nullptr) return;
  const int held = VOS_SplIMP();
  {
    std::lock_guard lock(g_mutex);
    // Ended by its socket's close, the flag is gone already (and the
    // descriptor may be another socket's by now).
    Flag(stream, false);
    Forget(stream);
  }
  VOS_Splx(held);
  delete stream;
}
