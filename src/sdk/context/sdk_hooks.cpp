/*
 * Keeps one process-wide record of function pointers that is merged field by field on install and
 * handed out as a copy, so callers invoke a pointer without holding the lock.
 */
#include "sdk/context/sdk_hooks.h"

#include <mutex>

namespace orv::sdk {

namespace {
std::mutex g_upCallsLock;  // guards g_upCalls
UpCalls g_upCalls;

template <typename F>
void Take(F* slot, F given) {
  // Skipping null lets separate installers each give only their own fields.
  if (given != nullptr) *slot = given;
}
}  // namespace

void InstallUpCalls(const UpCalls& calls) {
  std::lock_guard guard(g_upCallsLock);
  Take(&g_upCalls.deviceNetStatus, calls.deviceNetStatus);
  Take(&g_upCalls.currentGatewayAddress, calls.currentGatewayAddress);
  Take(&g_upCalls.loginUserName, calls.loginUserName);
  Take(&g_upCalls.mdmCheck, calls.mdmCheck);
  Take(&g_upCalls.showLoginErrorHint, calls.showLoginErrorHint);
  Take(&g_upCalls.lockWhenInit, calls.lockWhenInit);
}

UpCalls GetUpCalls() {
  std::lock_guard guard(g_upCallsLock);
  return g_upCalls;
}

}  // namespace orv::sdk
