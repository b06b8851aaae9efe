// Stand-ins answering neutrally until the network-status work replaces this
// file: nothing is watched and no change is reported.
#include <atomic>

#include "base/diagnose/log.h"
#include "sdk/netstatus/netstatus.h"

namespace {
std::atomic<OrvantaNetChangeCallback> g_changeCallback{nullptr};
}  // namespace

int Orvanta_API_SetNetStatusManagerChangeCallback(OrvantaNetChangeCallback callback) {
  g_changeCallback.store(callback);
  return 0;
}

int Orvanta_API_Native_NetChangeCallback(uint32_t oldStatus, uint32_t newStatus, int32_t error) {
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_API_Native_NetChangeCallback: %u -> %u (%d), no listener yet",
       oldStatus, newStatus, error);
  return 1;
}

void Orvanta_KeepAlive(void) {
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_KeepAlive: no detection yet");
}
