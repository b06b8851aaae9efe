// Functions of later work, with their interim answers: checks that change
// nothing.
#include "mdm/app/app.h"
#include "mdm/common/common.h"

// Clears the output before it returns 1, so a caller that tests or frees the text finds null and
// no stale pointer.
uint32_t MDM_Asset_API_CheckBlackList_IOS(MDM_APP_INFO_LIST_S* list, char** out) {
  (void)list;
  if (out != nullptr) *out = nullptr;
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_Asset_API_CheckBlackList_IOS");
  return 1;
}

uint32_t MDM_Asset_API_CheckWhiteList_IOS(MDM_APP_INFO_LIST_S* list, char** out) {
  (void)list;
  if (out != nullptr) *out = nullptr;
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_Asset_API_CheckWhiteList_IOS");
  return 1;
}

// Leaves both outputs as the caller set them; after a return of 1 they carry no answer.
uint32_t MDM_Asset_API_CheckRestrictRoot(uint32_t* restricted, uint32_t* jailbroken) {
  (void)restricted;
  (void)jailbroken;
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_Asset_API_CheckRestrictRoot");
  return 1;
}
