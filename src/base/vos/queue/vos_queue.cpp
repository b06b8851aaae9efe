// The queue table: 200 rings of fixed-size entries, each entry a u32
// stored length followed by the message bytes. Every index and count is
// changed under the global lock; waiting readers and writers sleep on the
// slot's conditions with that lock fully released.
#include "base/vos/queue/vos_queue.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "base/vos/kernel/vos_error.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/kernel/vos_kernel_priv.h"

namespace {

using orv::vos::Deadline;
using orv::vos::GlobalGuard;
using orv::vos::WaitUnderGlobal;

// Keeps message queues in a fixed table of slots: creating one claims a free slot, its names and
// its buffer, and deleting gives all three back. Reads and writes check their arguments, take the
// global lock, then either wait on the slot or fail when it is empty or full, and finish by moving
// one entry. The layer-level calls do this work, while the WYX-style calls fix the message size at
// four words and mostly translate the error numbers. A generation number in each slot tells one
// queue's life from the next.
constexpr uint32_t kModeBlocking = 8;
constexpr uint32_t kModeBlockingDefault = 10;
// The bit of value 8 is set in both 9 and 10, so Blocking() holds for either and fails for the
// non-blocking mode 4.
constexpr uint32_t kModeBlockingBit0 = 9;

struct QueSlot {
  char name[4] = {};
  uint32_t capacity = 0;
  uint32_t msgSize = 0;
  uint32_t mode = 0;
  char semNames[2][4] = {};  // names of the not-empty and not-full waits
  std::vector<uint8_t> buffer;
  uint32_t owner = 0;
  // head equals tail both when the ring is empty and when it is full, so only this count tells the
  // two apart. It stays between 0 and capacity.
  uint32_t count = 0;
  uint32_t head = 0;
  uint32_t tail = 0;
  uint32_t inUse = 0;
  uint64_t generation = 0;  // bumped at delete: ends the waits of that life
  std::condition_variable notEmpty;
  std::condition_variable notFull;

  bool Blocking() const { return (mode & kModeBlocking) != 0; }
  uint8_t* Entry(uint32_t index) {
    // Each entry takes msgSize + 4 bytes: with 32-byte messages, entry 3 starts at byte 108. Both
    // factors are widened first, since a 32-bit product could wrap for a large ring.
    return buffer.data() + static_cast<size_t>(index) * (static_cast<size_t>(msgSize) + 4u);
  }
};

// Slot 0 never used. Never destroyed (see the task table).
std::array<QueSlot, VOS_QUE_MAX_ID + 1>& m_pLogQueCB = *new std::array<QueSlot, VOS_QUE_MAX_ID + 1>;


// Copies the head entry out; the slot holds at least one entry.
uint32_t TakeHead(QueSlot& q, void* dst, uint32_t length) {
  uint8_t* e = q.Entry(q.head);
  uint32_t stored = 0;
  // Copied rather than read through a uint32_t pointer, since an entry can start at an odd offset:
  // with a msgSize of 5, entry 1 starts at byte 9.
  std::memcpy(&stored, e, sizeof(stored));
  // A short destination gets only the first bytes and the rest is lost with the entry: a 10-byte
  // message read into 4 bytes returns 4.
  const uint32_t n = length < stored ? length : stored;
  std::memcpy(dst, e + 4, n);
  --q.count;
  q.head = (q.head + 1) % q.capacity;
  q.notFull.notify_one();
  return n;
}

// Stores one entry at the tail, or before the head; the slot has room.
void Put(QueSlot& q, const void* src, uint32_t length, bool atHead) {
  uint32_t index = 0;
  if (atHead) {
    // Stepping back from 0 wraps to the last entry, 99 in a ring of 100. The next read takes this
    // entry first.
    q.head = q.head == 0 ? q.capacity - 1 : q.head - 1;
    index = q.head;
  } else {
    index = q.tail;
    q.tail = (q.tail + 1) % q.capacity;
  }
  uint8_t* e = q.Entry(index);
  std::memcpy(e, &length, sizeof(length));
  std::memcpy(e + 4, src, length);
  ++q.count;
  q.notEmpty.notify_one();
}

void ReleaseSlot(QueSlot& q) {
  VOS_Unreg_Name(q.name);
  // Must run before mode is cleared, because Blocking() reads it; otherwise the two wait names
  // would stay registered.
  if (q.Blocking()) {
    VOS_Unreg_Name(q.semNames[0]);
    VOS_Unreg_Name(q.semNames[1]);
  }
  std::vector<uint8_t>().swap(q.buffer);
  q.inUse = 0;
  q.mode = 0;
  q.count = q.head = q.tail = 0;
  // Not reset on reuse, so a waiter that wakes after the slot has a new queue still sees a number
  // other than the one it saved, and gives up.
  ++q.generation;
  q.notEmpty.notify_all();
  q.notFull.notify_all();
}

}  // namespace

uint32_t VOS_Log_Que_Create(const char* name, uint32_t capacity, uint32_t msgSize,
                            uint32_t flags, uint32_t* id) {
  if (id == nullptr || msgSize == 0) return VOS_FAIL(VOS_ERRNO_QUE_ARG);
  GlobalGuard lock;
  uint32_t slotId = 0;
  // Stops at the lowest free id. The slot counts as free until inUse is set near the end, so a
  // failure before that need not release it.
  for (uint32_t i = 1; i <= VOS_QUE_MAX_ID && slotId == 0; ++i) {
    if (m_pLogQueCB[i].inUse == 0) slotId = i;
  }
  if (slotId == 0) return VOS_FAIL(VOS_ERRNO_QUE_FULLTABLE);
  QueSlot& q = m_pLogQueCB[slotId];
  q.owner = VOS_GetCurrentTaskID();
  std::memset(q.name, 0, sizeof(q.name));
  if (name != nullptr) {
    // Only four bytes are kept, padded with zeros: "logger" becomes "logg" and clashes with a
    // registered name that starts the same way.
    for (int i = 0; i < 4 && name[i] != '\0'; ++i) q.name[i] = name[i];
    if (VOS_Reg_Name(q.name) != 0) return VOS_FAIL(VOS_ERRNO_QUE_NAME);
  } else {
    VOS_Gen_Name(q.name);
  }
  const bool blocking = (flags & kModeBlocking) != 0;
  if (blocking) {
    VOS_Gen_Name(q.semNames[0]);
    VOS_Gen_Name(q.semNames[1]);
  }
  q.capacity = capacity != 0 ? capacity : VOS_QUE_DEFAULT_CAPACITY;
  q.msgSize = msgSize;
  try {
    // Both factors are below 2^33, so the product cannot wrap; a size the
    // machine cannot hold fails as no memory.
    const uint64_t bytes = uint64_t{q.capacity} * (uint64_t{msgSize} + 4u);
    // The throw reaches the handler below, which also takes a failed allocation and gives the
    // names back.
    if (bytes > (uint64_t{1} << 40)) throw std::bad_alloc();
    q.buffer.assign(static_cast<size_t>(bytes), 0);
  } catch (const std::exception&) {
    VOS_Unreg_Name(q.name);
    if (blocking) {
      VOS_Unreg_Name(q.semNames[0]);
      VOS_Unreg_Name(q.semNames[1]);
    }
    return VOS_FAIL(VOS_ERRNO_QUE_NOMEM);
  }
  // Only the flag values 8 and 1 count here: flags 8 give mode 10, flags 9 give mode 9 and flags 4
  // give mode 4.
  q.mode = !blocking ? VOS_QUE_MODE_NONBLOCK
                     : ((flags & 1u) != 0 ? kModeBlockingBit0 : kModeBlockingDefault);
  q.count = q.head = q.tail = 0;
  q.inUse = 1;
  *id = slotId;
  return 0;
}

uint32_t VOS_Log_Que_Read(uint32_t id, void* dst, uint32_t length, uint32_t flags,
                          uint32_t timeoutMs, uint32_t* outLength) {
  if (id > VOS_QUE_MAX_ID) return VOS_FAIL(VOS_ERRNO_QUE_BADID);
  if (dst == nullptr || outLength == nullptr || length == 0) return VOS_FAIL(VOS_ERRNO_QUE_ARG);
  const Deadline deadline(timeoutMs);
  GlobalGuard lock;
  QueSlot& q = m_pLogQueCB[id];
  // Id 0 passes the range check and ends here, as slot 0 is never in use.
  if (q.inUse == 0) return VOS_FAIL(VOS_ERRNO_QUE_NOTUSED);
  if ((flags & VOS_QUE_LOG_WAIT) != 0) {
    // Only waiting needs a blocking queue; no-wait calls work on both kinds.
    if (!q.Blocking()) return VOS_FAIL(VOS_ERRNO_QUE_NOTBLOCKING);
    const uint64_t gen = q.generation;
    const bool ok = WaitUnderGlobal(q.notEmpty, deadline,
                                    [&] { return q.generation != gen || q.count > 0; });
    // The generation is checked apart from ok because a deletion also satisfies the wait
    // condition. A timeout and a deletion return the same number.
    if (!ok || q.generation != gen) return VOS_FAIL(VOS_ERRNO_QUE_READWAIT);
  } else if (q.count == 0) {
    return VOS_FAIL(VOS_ERRNO_QUE_EMPTY);
  }
  *outLength = TakeHead(q, dst, length);
  return 0;
}

uint32_t VOS_Log_Que_Write(uint32_t id, const void* src, uint32_t length, uint32_t flags,
                           uint32_t timeoutMs) {
  if (id > VOS_QUE_MAX_ID) return VOS_FAIL(VOS_ERRNO_QUE_BADID);
  if (src == nullptr || length == 0) return VOS_FAIL(VOS_ERRNO_QUE_ARG);
  const Deadline deadline(timeoutMs);
  GlobalGuard lock;
  QueSlot& q = m_pLogQueCB[id];
  if (q.inUse == 0) return VOS_FAIL(VOS_ERRNO_QUE_NOTUSED);
  // Has to follow the in-use check, since msgSize belongs to the live queue. It keeps Put from
  // running into the next entry.
  if (length > q.msgSize) return VOS_FAIL(VOS_ERRNO_QUE_ARG);
  if ((flags & VOS_QUE_LOG_WAIT) != 0) {
    if (!q.Blocking()) return VOS_FAIL(VOS_ERRNO_QUE_NOTBLOCKING);
    const uint64_t gen = q.generation;
    const bool ok = WaitUnderGlobal(q.notFull, deadline,
                                    [&] { return q.generation != gen || q.count < q.capacity; });
    if (!ok || q.generation != gen) return VOS_FAIL(VOS_ERRNO_QUE_WRITEWAIT);
  } else if (q.count == q.capacity) {
    return VOS_FAIL(VOS_ERRNO_QUE_FULL);
  }
  Put(q, src, length, (flags & VOS_QUE_LOG_HEAD) != 0);
  return 0;
}

uint32_t VOS_Log_Que_Delete(uint32_t id) {
  if (id > VOS_QUE_MAX_ID) return VOS_FAIL(VOS_ERRNO_QUE_BADID);
  GlobalGuard lock;
  QueSlot& q = m_pLogQueCB[id];
  if (q.inUse == 0) return VOS_FAIL(VOS_ERRNO_QUE_NOTUSED);
  ReleaseSlot(q);
  return 0;
}

uint32_t VOS_Log_Que_GetMsgNum(uint32_t id, uint32_t* count) {
  if (id > VOS_QUE_MAX_ID) return VOS_FAIL(VOS_ERRNO_QUE_BADID);
  if (count == nullptr) return VOS_FAIL(VOS_ERRNO_QUE_ARG);
  GlobalGuard lock;
  const QueSlot& q = m_pLogQueCB[id];
  if (q.inUse == 0) return VOS_FAIL(VOS_ERRNO_QUE_NOTUSED);
  *count = q.count;
  return 0;
}

uint32_t VOS_Log_GetMaxNum(uint32_t id, uint32_t* capacity) {
  // Id 0 is a bad id here, while VOS_Log_Que_GetMsgNum reports it as not in use.
  if (id == 0 || id > VOS_QUE_MAX_ID) return VOS_FAIL(VOS_ERRNO_QUE_BADID);
  if (capacity == nullptr) return VOS_FAIL(VOS_ERRNO_QUE_ARG);
  GlobalGuard lock;
  const QueSlot& q = m_pLogQueCB[id];
  if (q.inUse == 0) return VOS_FAIL(VOS_ERRNO_QUE_NOTUSED);
  *capacity = q.capacity;
  return 0;
}

uint32_t VOS_Log_Que_CheckIDValid(uint32_t id) {
  if (id == 0 || id > VOS_QUE_MAX_ID) return 0;
  GlobalGuard lock;
  return m_pLogQueCB[id].inUse != 0 ? 1 : 0;
}

uint32_t VOS_Que_GetMode(uint32_t id) {
  if (id == 0 || id > VOS_QUE_MAX_ID) return 0;
  GlobalGuard lock;
  return m_pLogQueCB[id].inUse != 0 ? m_pLogQueCB[id].mode : 0;
}

uint32_t VOS_QueErrToWyx(uint32_t err) {
  switch (err) {
    case 0: return 0;
    case VOS_ERRNO_QUE_ARG: return 0x1;
    case VOS_ERRNO_QUE_FULLTABLE: return 0x2;
    case VOS_ERRNO_QUE_NAME: return 0x8;
    case VOS_ERRNO_QUE_NOMEM: return 0x10;
    case VOS_ERRNO_QUE_SEM_NOTEMPTY: return 0x40;
    case VOS_ERRNO_QUE_SEM_NOTFULL: return 0x100;
    case VOS_ERRNO_QUE_NOTUSED: return 0x400;
    case VOS_ERRNO_QUE_DEL_NOTEMPTY: return 0x800;
    case VOS_ERRNO_QUE_DEL_NOTFULL: return 0x1000;
    // Both delete bits together: 0x800 + 0x1000 = 0x1800.
    case VOS_ERRNO_QUE_DEL_BOTH: return 0x1800;
    case VOS_ERRNO_QUE_BADID: return 0x200;
    case VOS_ERRNO_QUE_EMPTY: return 0x2000;
    case VOS_ERRNO_QUE_FULL: return 0x20000;
    case VOS_ERRNO_QUE_READWAIT: return 0x4000;
    case VOS_ERRNO_QUE_WRITEWAIT: return 0x40000;
    case VOS_ERRNO_QUE_NOTBLOCKING: return 0x8000;
    default: return 0x1;
  }
}

uint32_t VOS_Que_Create(const char* name, uint32_t capacity, uint32_t mode, uint32_t* id) {
  return VOS_QueErrToWyx(VOS_Log_Que_Create(name, capacity, VOS_QUE_MSG_SIZE, mode, id));
}

uint32_t VOS_Que_Read(uint32_t id, uintptr_t msg[4], uint32_t flags, uint32_t timeoutMs) {
  // 0x90 contains the layer's wait bit 0x10, while 0xA0 does not, so without VOS_QUE_WAIT an empty
  // queue is reported instead of waited on.
  const uint32_t logFlags = (flags & VOS_QUE_WAIT) != 0 ? 0x90 : 0xA0;
  uint32_t got = 0;
  return VOS_QueErrToWyx(
      VOS_Log_Que_Read(id, msg, VOS_QUE_MSG_SIZE, logFlags, timeoutMs, &got));
}

// Always a no-wait tail write: timer expiries must stay in arrival order.
uint32_t VOS_Que_Write(uint32_t id, const uintptr_t msg[4], uint32_t /*flags*/,
                       uint32_t /*timeoutMs*/) {
  // With no wait bit passed, a full queue gives 0x20000 even if it was created as blocking.
  return VOS_QueErrToWyx(VOS_Log_Que_Write(id, msg, VOS_QUE_MSG_SIZE, 0, 0));
}

// A bad id gives 0x2000150B here, against 0x200 from the translated calls.
uint32_t VOS_Que_Delete(uint32_t id) { return VOS_Log_Que_Delete(id); }

uint32_t VOS_Que_GetMsgNum(uint32_t id, uint32_t* count) {
  return VOS_QueErrToWyx(VOS_Log_Que_GetMsgNum(id, count));
}

uint32_t VOS_Que_GetMaxNum(uint32_t id, uint32_t* capacity) {
  return VOS_QueErrToWyx(VOS_Log_GetMaxNum(id, capacity));
}

uint32_t VOS_Que_CheckIDValid(uint32_t id) { return VOS_Log_Que_CheckIDValid(id); }
