// Functions of later work, with their interim answers.
#include "mdm/common/common.h"
#include "mdm/context/context.h"

uint32_t Mdm_ReqSecurityInfo(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "Mdm_ReqSecurityInfo");
  return 0;
}

uint32_t MDM_API_PostponeCheckMDMConfig(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_API_PostponeCheckMDMConfig");
  return 0;
}
