/*
 * Brings the engine up in one call and takes it down in another. The start-up fills the shared
 * context before the identifiers, policies and monitor, and then registers the hooks that lead
 * from the refresh and Wi-Fi code back to the black and white list checks. The two threads it
 * starts itself come last, so they begin with context and hooks in place. The stop goes the other
 * way round: it waits for the threads first and then frees what they share.
 */
#include "mdm/startup/startup.h"

#include <cstdlib>

#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/geo/geo.h"
#include "mdm/interface/interface.h"
#include "mdm/monitor/monitor.h"
#include "mdm/safecheck/safecheck.h"
#include "mdm/violation/violation.h"
#include "mdm/wifi/wifi.h"
#include "sdk/osal/osal.h"
#include "workbench/context/context.h"

uint32_t MDM_API_IOSInit(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_API_IOSInit start.");
  if (MDM_Ctx_Init(&g_stMDMCtx) != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_Ctx_Init Fail");

  MDM_APP_InitHashName();

  if (char* deviceId = Orvanta_OS_API_GetDeviceID(); deviceId == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "Get Device ID Fail");
  } else {
    if (Mavlen_Main_SetDeviceID(deviceId) != 0) MDM_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_SetDeviceID Fail");
    // The string belongs to this function and is given back only after it has been handed on.
    std::free(deviceId);
  }

  MDM_SafeCheck_Init();
  if (MDM_API_SetMdmPolicyFromCfg() != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_API_SetMdmPolicyFromCfg Fail");

  char* uuid = Orvanta_OS_API_GetUUID();
  if (uuid == nullptr) MDM_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_GenerateUUID failed to generate UUID!");
  Mavlen_Main_SetUUID(uuid);
  std::free(uuid);

  if (MDM_Monitor_Init() != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_Monitor_Init Fail");
  if (Mdm_Main_Init() != 0) MDM_LOG(ORVANTA_LOG_ERR, "Mdm_Main_Init Fail");
  if (MDM_API_SetGeoPolicyFromCfg() != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_API_SetGeoPolicyFromCfg Fail");

  MDM_App_ResetInstalledState();

  const MDM_APP_REFRESH_HOOKS_S hooks{MDM_RefreshInstallApplistCache, MDM_Monitor_IOS_ExcuteBlackCheck,
                                      MDM_Monitor_IOS_ExcuteWhiteCheck};
  MDM_App_SetRefreshHooks(&hooks);
  const MDM_WIFI_HOOKS_S wifi{MDM_API_CheckMDMCofig, MDM_Monitor_IOS_ExcuteBlackCheck, MDM_Monitor_IOS_ExcuteWhiteCheck,
                              &g_ulIosWificonfigIsDownloaded, &g_ulPushCommandNumber};
  MDM_Wifi_SetHooks(&wifi);

  if (MDM_IOS_StartThread_DetectAppRunnable() != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_IOS_StartThread_DetectAppRunnable Fail");
  }
  const uint32_t rc = MDM_IOS_StartThread_RefreshInstalledAppList();
  if (rc != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_IOS_StartThread_RefreshInstalledAppList Fail");
  MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_API_IOSInit end.");
  return rc;
}

uint32_t MDM_API_Shutdown(void) {
  // Comes first, since the threads use the context, hooks and lists released below. The bound is
  // in milliseconds, and passing it turns the result into 1.
  const bool joined = MDM_Thread_StopAll(10000);
  if (!joined) MDM_LOG(ORVANTA_LOG_ERR, "MDM_API_Shutdown, %u thread(s) still running", MDM_Thread_Running());
  Mdm_Main_Release();
  MDM_SafeCheck_Release();
  // The notice queue the command execution's start-up made.
  MDM_API_ClearMsgCodeQueue();
  // The pointer is taken out of the global in one atomic step, so nobody can load it from there
  // once the queue is being destroyed.
  ORVANTA_Queue_Destroy(g_pstMsgCodeQueue.exchange(nullptr));
  // A thread still running may yet use the machines and subjects: they stay.
  if (joined) MDM_App_ReleaseRefresh();
  MDM_App_SetRefreshHooks(nullptr);
  MDM_Wifi_SetHooks(nullptr);
  MDM_App_FreeInstalledLists();
  MDM_Ctx_Release(&g_stMDMCtx);
  return joined ? 0 : 1;
}
