// Functions of later work, with their interim answers: the Wi-Fi
// provisioning, which has no component of its own yet.
#include "mdm/common/common.h"
#include "mdm/violation/violation.h"

uint32_t MDM_DeleteWifiConfig(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_DeleteWifiConfig");
  return 0;
}

uint32_t MDM_WipeWifiData(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_WipeWifiData");
  return 0;
}
