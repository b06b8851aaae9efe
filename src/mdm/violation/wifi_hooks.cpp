// The Wi-Fi provisioning's removals, reached through hooks the engine's
// start-up installs (the provisioning is a component above this one).
#include <mutex>

#include "mdm/common/common.h"
#include "mdm/violation/violation.h"

namespace {
std::mutex g_wifiHooksLock;
MDM_VIOLATION_WIFI_HOOKS_S g_wifiHooks{};
}  // namespace

void MDM_Violation_SetWifiHooks(const MDM_VIOLATION_WIFI_HOOKS_S* hooks) {
  std::lock_guard lock(g_wifiHooksLock);
  g_wifiHooks = hooks != nullptr ? *hooks : MDM_VIOLATION_WIFI_HOOKS_S{};
}

uint32_t MDM_Violation_DeleteWifiConfig(void) {
  uint32_t (*fn)(void) = nullptr;
  {
    std::lock_guard lock(g_wifiHooksLock);
    fn = g_wifiHooks.deleteWifiConfig;
  }
  if (fn == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "%s not installed", "deleteWifiConfig");
    return 1;
  }
  return fn();
}

uint32_t MDM_Violation_WipeWifiData(void) {
  uint32_t (*fn)(void) = nullptr;
  {
    std::lock_guard lock(g_wifiHooksLock);
    fn = g_wifiHooks.wipeWifiData;
  }
  if (fn == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "%s not installed", "wipeWifiData");
    return 1;
  }
  return fn();
}
