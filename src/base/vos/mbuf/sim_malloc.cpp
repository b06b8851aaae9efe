/*
 * Hands out reference-counted memory with a header directly in front of each payload. A block
 * starts with one reference; further holders add theirs, and the release that takes the count from
 * 1 to 0 frees the memory. Release, add and read all reach the header by stepping back from the
 * payload pointer and give up if the guard word does not match. Counts and guards are accessed
 * atomically, so holders on different threads need no lock. A process-wide live counter and a
 * failure countdown serve diagnosis and tests.
 */
#include "base/vos/mbuf/sim_malloc.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

static_assert(alignof(std::max_align_t) >= 16, "malloc must give 16-byte alignment");

namespace {

std::atomic<uint64_t> g_live{0};
std::atomic<int64_t> g_failAfter{-1};

SIM_MEM_HEAD_S* HeadOf(void* ptr) {
  return reinterpret_cast<SIM_MEM_HEAD_S*>(static_cast<uint8_t*>(ptr) - sizeof(SIM_MEM_HEAD_S));
}

// A guarded header, or null.
SIM_MEM_HEAD_S* Guarded(void* ptr) {
  if (ptr == nullptr) return nullptr;
  SIM_MEM_HEAD_S* head = HeadOf(ptr);
  if (std::atomic_ref<uint32_t>(head->ulGuard).load(std::memory_order_acquire) != SIM_MEM_GUARD) {
    return nullptr;
  }
  return head;
}

bool InjectedFailure() {
  int64_t left = g_failAfter.load(std::memory_order_relaxed);
  // With n = 2 two calls take the count to 1 and then 0, and from then on each call fails, because
  // 0 is not decremented. A lost exchange reloads `left` and tries again.
  while (left >= 0) {
    if (left == 0) return true;
    if (g_failAfter.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
  }
  return false;
}

}  // namespace

void* SIM_MALLOC(uint32_t length, const char* file, uint32_t line) {
  if (InjectedFailure()) return nullptr;
  // malloc's alignment (16 here) plus a header of a multiple of 16 keeps the
  // payload 16-byte aligned; aligned_alloc costs noticeably more per call.
  void* raw = std::malloc(sizeof(SIM_MEM_HEAD_S) + length);
  if (raw == nullptr) return nullptr;
  auto* head = new (raw) SIM_MEM_HEAD_S{};
  head->pcFile = file;
  head->ulLine = line;
  head->ulRef = 1;
  head->ulSize = length;
  std::atomic_ref<uint32_t>(head->ulGuard).store(SIM_MEM_GUARD, std::memory_order_release);
  g_live.fetch_add(1, std::memory_order_relaxed);
  return head + 1;
}

int SIM_FREE(void* ptr, const char* /*file*/, uint32_t /*line*/) {
  SIM_MEM_HEAD_S* head = Guarded(ptr);
  if (head == nullptr) return 1;
  std::atomic_ref<uint32_t> ref(head->ulRef);
  uint32_t cur = ref.load(std::memory_order_relaxed);
  do {
    if (cur == 0) return 0;
  } while (!ref.compare_exchange_weak(cur, cur - 1, std::memory_order_acq_rel));
  // `cur` still holds the value before the decrement, so 1 means this call dropped the last
  // reference and no other holder can free the block too.
  if (cur == 1) {
    std::atomic_ref<uint32_t>(head->ulGuard).store(0, std::memory_order_relaxed);
    head->~SIM_MEM_HEAD_S();
    std::free(head);
    g_live.fetch_sub(1, std::memory_order_relaxed);
  }
  return 0;
}

int SIM_MEM_IncRef(void* ptr, const char* /*file*/, uint32_t /*line*/) {
  SIM_MEM_HEAD_S* head = Guarded(ptr);
  if (head == nullptr) return 1;
  // Relaxed order is enough because the caller must already hold a reference, which keeps the
  // block alive during the call.
  std::atomic_ref<uint32_t>(head->ulRef).fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int SIM_MEM_GetRef(void* ptr, uint32_t* count, const char* /*file*/, uint32_t /*line*/) {
  SIM_MEM_HEAD_S* head = Guarded(ptr);
  if (head == nullptr || count == nullptr) return 1;
  *count = std::atomic_ref<uint32_t>(head->ulRef).load(std::memory_order_acquire);
  return 0;
}

uint64_t SIM_MEM_LiveBlocks(void) { return g_live.load(std::memory_order_relaxed); }

void SIM_MEM_FailAfter(int64_t n) { g_failAfter.store(n, std::memory_order_relaxed); }
