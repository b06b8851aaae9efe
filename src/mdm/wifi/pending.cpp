// Functions of later work, with their interim answers.
#include "mdm/common/common.h"
#include "mdm/wifi/wifi.h"

// Each function here only logs its own name at notice level and ignores its arguments; callers
// that expect a value get a constant: 1024, 0 or 1.
uint32_t MDM_GetWifiInstallType(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_GetWifiInstallType");
  return 1024;
}

uint32_t MDM_DeleteSecurityFile(const char*) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_DeleteSecurityFile");
  return 0;
}

void MDM_NoticeWifiResult(uint32_t) { MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_NoticeWifiResult"); }

uint32_t MDM_PostProfileToInstall(const char*, uint32_t) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_PostProfileToInstall");
  return 1;
}
