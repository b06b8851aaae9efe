// Functions of later work, with their interim answers.
#include "mdm/common/common.h"
#include "mdm/store/store.h"

uint32_t MDM_App_GetSSOAppListEx(MDM_APP_JSON_LIST_S* list) {
  (void)list;
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_App_GetSSOAppListEx");
  return 0;
}

uint32_t MDM_App_ProcessAppList(MDM_APP_JSON_LIST_S* list) {
  (void)list;
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_App_ProcessAppList");
  return 0;
}
