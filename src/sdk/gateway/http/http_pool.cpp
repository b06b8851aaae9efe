// Five reusable transfer handles: a pooled handle keeps its connection (and
// so its TLS session) between requests; a failed transfer renews its slot.
#include <atomic>
#include <cstdint>

#include "base/diagnose/log.h"
#include "base/vos/kernel/vos_kernel.h"
#include "sdk/gateway/http/http_client.h"

namespace {

// Lends transfer handles from a fixed array and takes them back after each request. Init builds
// the lock, the header list and the slots; Get marks a free slot as used under the lock, and Put
// finds that slot again by its handle pointer. While the pool is off or all five slots are lent,
// Get makes an extra handle, which Put finds in no slot and therefore cleans up. Fini empties the
// slots, so a handle still lent at that moment takes the same way out when it comes back.
constexpr int kPoolSlots = 5;

struct Slot {
  KVY_HTTP_HANDLE* handle = nullptr;
  bool inUse = false;
};

struct Pool {
  Slot slots[kPoolSlots];
  // Number of slots with inUse set; handles made outside the slots are not counted.
  unsigned long inUse = 0;
  // Atomic because Get, Put and the count test it before they take the lock.
  std::atomic<bool> enabled{false};
  VOS_SPL_EX_S* lock = nullptr;
};

Pool g_pool;

// The owner-aware lock: a nested take by the holder is a no-op.
class PoolLock {
 public:
  PoolLock() : value_(VOS_SplIMPEx(g_pool.lock)) {}
  ~PoolLock() { VOS_SplxEx(g_pool.lock, value_); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  int value_;
};

// Kept across Fini and a later Init, as a handle lent before Fini may still point at it.
struct curl_slist* g_keepAlive = nullptr;

}  // namespace

KVY_HTTP_HANDLE* Orvanta_HttpClient_API_CreateHandle(void) {
  KVY_HTTP_HANDLE* handle = kvy_http_initHandle();
  if (handle == nullptr) return nullptr;
  // The handle only borrows its header list: one process-wide list serves
  // every handle.
  kvy_http_setopt(handle, CURLOPT_HTTPHEADER, g_keepAlive);
  kvy_http_setopt(handle, CURLOPT_MTM, 0L);
  kvy_http_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
  kvy_http_setopt(handle, CURLOPT_CERTINFO, 0L);
  return handle;
}

int Orvanta_HttpClient_API_Init(void) {
  if (VOS_SplInitEx(&g_pool.lock) != 0) return ORVANTA_HTTP_ERR_NO_HANDLE;
  if (kvy_global_init(CURL_GLOBAL_ALL) != 0) {
    VOS_SplDestroyEx(g_pool.lock);
    g_pool.lock = nullptr;
    return ORVANTA_HTTP_ERR_NO_HANDLE;
  }
  if (g_keepAlive == nullptr) g_keepAlive = kvy_http_slist_append(nullptr, "Connection: keep-alive");
  for (Slot& slot : g_pool.slots) {
    slot = Slot{};
    slot.handle = Orvanta_HttpClient_API_CreateHandle();
    if (slot.handle == nullptr) {
      // Walks the whole array: if slot 3 fails, slots 0 to 2 are cleaned up and the array is left
      // empty.
      for (Slot& made : g_pool.slots) {
        kvy_http_cleanupHandle(made.handle);
        made = Slot{};
      }
      VOS_SplDestroyEx(g_pool.lock);
      g_pool.lock = nullptr;
      return ORVANTA_HTTP_ERR_NO_HANDLE;
    }
  }
  g_pool.inUse = 0;
  // Raised last, so that Get goes neither to the lock nor to a slot before all five are filled.
  g_pool.enabled = true;
  return 0;
}

void Orvanta_HttpClient_API_Fini(void) {
  if (!g_pool.enabled) {
    TLOG(DIAG_LEVEL_WARN, "orvanta http module is not initialized");
    return;
  }
  {
    PoolLock lock;
    g_pool.enabled = false;
    for (Slot& slot : g_pool.slots) {
      // A handle still in a transfer is cleaned up when it is given back.
      if (!slot.inUse) kvy_http_cleanupHandle(slot.handle);
      slot = Slot{};
    }
    g_pool.inUse = 0;
  }
  VOS_SplDestroyEx(g_pool.lock);
  g_pool.lock = nullptr;
}

KVY_HTTP_HANDLE* Orvanta_HttpClient_API_GetHandle(void) {
  if (!g_pool.enabled) {
    TLOG(DIAG_LEVEL_NOTICE, "Http : pool not enabled, fresh handle");
    return Orvanta_HttpClient_API_CreateHandle();
  }
  {
    PoolLock lock;
    for (Slot& slot : g_pool.slots) {
      if (slot.inUse) continue;
      // A slot is empty here when Put could not renew its handle after a failed transfer; the next
      // Get tries again.
      if (slot.handle == nullptr) slot.handle = Orvanta_HttpClient_API_CreateHandle();
      if (slot.handle == nullptr) {
        TLOG(DIAG_LEVEL_WARN, "failed to init curl handle, try to another");
        continue;
      }
      slot.inUse = true;
      ++g_pool.inUse;
      TLOG(DIAG_LEVEL_DEBUG, "Http : connection used %lu", g_pool.inUse);
      return slot.handle;
    }
  }
  // The lock is already released, so making the extra handle does not hold up other callers.
  TLOG(DIAG_LEVEL_NOTICE, "Http : connection over load");
  return Orvanta_HttpClient_API_CreateHandle();
}

void Orvanta_HttpClient_API_PutHandle(KVY_HTTP_HANDLE* handle, int lastResult) {
  if (handle == nullptr) return;
  // The handle outlives the request, while libcurl keeps just a pointer to the body. Clearing it
  // stops the next transfer from reading freed memory; size -1 lets libcurl measure a later body
  // itself.
  kvy_http_setopt(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  kvy_http_setopt(handle, CURLOPT_POSTFIELDSIZE, -1L);
  kvy_http_setopt(handle, CURLOPT_HTTPHEADER, static_cast<void*>(nullptr));
  kvy_http_setopt(handle, CURLOPT_ACCEPT_ENCODING, static_cast<const char*>(nullptr));
  if (g_pool.enabled) {
    PoolLock lock;
    for (Slot& slot : g_pool.slots) {
      if (slot.handle != handle || !slot.inUse) continue;
      if (lastResult != 0) {
        TLOG(DIAG_LEVEL_NOTICE, "begin to reinit curl handle because of err %d, curl handle %lu", lastResult,
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)));
        kvy_http_cleanupHandle(handle);
        slot.handle = Orvanta_HttpClient_API_CreateHandle();
      }
      slot.inUse = false;
      --g_pool.inUse;
      return;
    }
  }
  // Reached by extra handles and by those lent before Fini.
  kvy_http_cleanupHandle(handle);
}

unsigned long Orvanta_HttpClient_InUseCount(void) {
  if (!g_pool.enabled) return 0;
  PoolLock lock;
  return g_pool.inUse;
}
