// Functions of later work, with their interim answers.
#include "mdm/common/common.h"
#include "mdm/geo/geo.h"

uint32_t MDM_API_SetGeoPolicyFromCfg(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_API_SetGeoPolicyFromCfg");
  return 1;
}
