// Functions of later work, with their interim answers.
#include "mdm/common/common.h"
#include "mdm/safecheck/safecheck.h"

uint32_t MDM_API_CheckMDMCofig(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_API_CheckMDMCofig");
  return 0;
}
