// The module's start-up.
#include <cstring>

#include "mdm/common/common.h"
#include "mdm/enrol/enrol.h"
#include "mdm/geo/geo.h"
#include "mdm/installed/installed.h"
#include "mdm/location/location.h"
#include "mdm/interface/interface.h"
#include "mdm/store/store.h"
#include "mdm/violation/violation.h"
#include "mdm/wifi/wifi.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/mdmhooks/mdmhooks.h"

namespace {

// Each hook set here is set back to null in Mdm_Main_Release. A new one has to be added in both
// places, or the core could still call into the engine after its shutdown.
void FillHooks() {
  // A hook whose function is not built yet stays null; the core skips it.
  g_funcGetFileWithoutProgress.store(MDM_App_HttpGetFileWithoutProgress);
  g_funcIllegalActFileExists.store(MDM_API_IllegalActFileExists);
  g_funcptrRestoreIllegalActStateAndTimeForSdk.store(MDM_API_RestoreIllegalActStateAndTimeForSdk);
  g_funcRestoreIllegalActStateAndTimeForGateWay.store(MDM_API_RestoreIllegalActStateAndTimeForGateWay);
  // The captureless lambda serves as a plain function and drops the restore's result, so a missing
  // list file goes unnoticed by whoever calls the hook.
  g_funcRestoreInstalledAppListToRam.store([] { MDM_API_RestoreInstalledAppListToRam(); });
  g_funcLocationResetFlags.store(MDM_APP_Location_ResetFlags);
  g_funcWipeWifiData.store(MDM_WipeWifiData);
  g_funcWifiAutoProcess.store(MDM_WifiAutoProcessThread);
  g_funcApplyAndSetCert.store(MDM_ApplyAndSetCert);
  const MDM_VIOLATION_WIFI_HOOKS_S wifi{MDM_DeleteWifiConfig, MDM_WipeWifiData};
  MDM_Violation_SetWifiHooks(&wifi);
}

}  // namespace

uint32_t Mdm_Main_Init(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "Mdm_Main_Init start! build %s %s", __DATE__, __TIME__);
  // The shared locks and records first: a failed registration below must
  // not leave the geo-fencing lock missing, which the start-up uses next.
  MDM_Mutex_Init(&mtTagFunction, MdmMutexKind::Recursive);
  MDM_Mutex_Init(&g_mtSSOAppList, MdmMutexKind::Recursive);
  MDM_CertConfig_Init();
  MDM_Geo_ResetPolicy();
  // The size is that of the record pointed to, not of the pointer, so the whole policy is cleared.
  std::memset(g_pstTimeFencingPolicy, 0, sizeof *g_pstTimeFencingPolicy);
  MDM_Mutex_Init(&g_pstGeoFencingPolicy->stLock, MdmMutexKind::Recursive);
  FillHooks();
  // Registering the label opens the module to requests, so it comes after the locks, records and
  // hooks that handlers may use. On failure these stay in place, and the HTTP callback below is
  // not registered.
  if (WUIKM_API_LabelRegister("mdm", Mdm_Main_CallLabel) != 0) {
    MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to initialize MDM module.");
    return 1;
  }
  Mavlen_API_RegisterCallback(MDM_App_HttpGet, 0);
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "MDM module is initialized successfully.");
  return 0;
}

void Mdm_Main_Release(void) {
  g_funcGetFileWithoutProgress.store(nullptr);
  g_funcIllegalActFileExists.store(nullptr);
  g_funcptrRestoreIllegalActStateAndTimeForSdk.store(nullptr);
  g_funcRestoreIllegalActStateAndTimeForGateWay.store(nullptr);
  // The list is freed while g_mtSSOAppList still exists; that lock is destroyed further down.
  MDM_App_FreeSSOAppList();
  MDM_App_ResetNavigationCleanup();
  g_funcRestoreInstalledAppListToRam.store(nullptr);
  g_funcLocationResetFlags.store(nullptr);
  g_funcWipeWifiData.store(nullptr);
  g_funcWifiAutoProcess.store(nullptr);
  g_funcApplyAndSetCert.store(nullptr);
  MDM_Violation_SetWifiHooks(nullptr);
  MDM_CertConfig_Release();
  // The locks go last, after the hooks are null and the records released. No thread may still hold
  // one, because destroying a locked mutex is undefined in POSIX.
  MDM_Mutex_Destroy(&mtTagFunction);
  MDM_Mutex_Destroy(&g_mtSSOAppList);
  MDM_Mutex_Destroy(&g_pstGeoFencingPolicy->stLock);
}
