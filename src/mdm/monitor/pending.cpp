// Functions of later work, with their interim answers.
#include "mdm/common/common.h"
#include "mdm/monitor/monitor.h"

uint32_t MDM_Monitor_Init(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_Monitor_Init");
  return 0;
}
