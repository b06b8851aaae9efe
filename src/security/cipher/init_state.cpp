// The library's initialisation state word.
#include <atomic>

#include "security/cipher/cipher.h"

namespace {
std::atomic<uint32_t> g_ulKVYInited{KVY_INIT_NONE};
}  // namespace

uint32_t KVY_GetInitState(void) { return g_ulKVYInited.load(std::memory_order_acquire); }

void KVY_SetInitState(uint32_t state) { g_ulKVYInited.store(state, std::memory_order_release); }

// Compare and store are one atomic step: when threads race to leave the same state, one gets true
// and the others change nothing.
bool KVY_ExchangeInitState(uint32_t from, uint32_t to) {
  return g_ulKVYInited.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}
