// Functions of later work, with their interim answers.
#include "mdm/common/common.h"
#include "mdm/geo/geo.h"

// Fixed answers, each with a log notice: 1, which the header defines as no readable stored policy,
// and 0 for the two location words.
uint32_t MDM_API_SetGeoPolicyFromCfg(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_API_SetGeoPolicyFromCfg");
  return 1;
}

char MDM_APP_GetLocationFlag(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_APP_GetLocationFlag");
  return 0;
}

int32_t MDM_Geo_GetListHandle(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_Geo_GetListHandle");
  return 0;
}
