// Functions of later work, with their interim answers.
#include "mdm/app/app.h"
#include "mdm/common/common.h"

// Starts no thread and still returns 0, so a start-up that tests the result goes on.
uint32_t MDM_IOS_StartThread_DetectAppRunnable(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_IOS_StartThread_DetectAppRunnable");
  return 0;
}

uint32_t MDM_IOS_StartThread_RefreshInstalledAppList(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_IOS_StartThread_RefreshInstalledAppList");
  return 0;
}

// Returns at once for any request number, so request 1 does not wait for a cycle here.
uint32_t MDM_IOS_API_RefreshInstalledAppList(uint32_t request) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet (%u)", "MDM_IOS_API_RefreshInstalledAppList", request);
  return 0;
}

// By the contract in app.h a return of 1 ends the watch, so a watch is over at its first
// notification.
uint32_t MDM_API_AppStatusChangingObserverUpdate(void* subjectData, void* watch) {
  (void)subjectData;
  (void)watch;
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_API_AppStatusChangingObserverUpdate");
  return 1;
}

uint32_t MDM_API_AppUninstallStatusChangingObserverUpdate(void* subjectData, void* watch) {
  (void)subjectData;
  (void)watch;
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_API_AppUninstallStatusChangingObserverUpdate");
  return 1;
}
