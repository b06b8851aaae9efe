// The table of module "mdm" and its dispatch.
#include <cstring>

#include "mdm/common/common.h"
#include "mdm/enrol/enrol.h"
#include "mdm/interface/interface.h"
#include "mdm/safecheck/safecheck.h"
#include "mdm/storetags/storetags.h"
#include "mdm/violation/violation.h"
#include "mdm/wifireq/wifireq.h"

namespace {

// The requests that do nothing: no parameter read, no reply, success.
uint32_t TAG_DoNothing(char*, uint32_t, char**, uint32_t*) { return 0; }

// Writes a log line and reports success. The parameters are unnamed because none is read, and the
// reply pointers are left as the caller set them.
uint32_t TAG_MdmExecutePolicy(char*, uint32_t, char**, uint32_t*) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "TAG_MdmExecutePolicy============START.");
  return 0;
}

// The screens acknowledged the notice shown: the next one is shown.
uint32_t MDM_TAG_SetMsgDone(char*, uint32_t, char**, uint32_t*) {
  MDM_API_SendNextMsgCodeToUI();
  return 0;
}

// Empties the queue that mdm_setMsgDone steps through one notice at a time. The request carries no
// parameter and gets no reply text, just the result 0.
uint32_t MDM_TAG_ClearMsgQueue(char*, uint32_t, char**, uint32_t*) {
  MDM_API_ClearMsgCodeQueue();
  return 0;
}

}  // namespace

// Rows without a handler belong to later work and answer as unknown names
// until it fills them.
WUIKM_LABEL_FUNC_S g_stMdmLabel[MDM_LABEL_NUM] = {
    {"mdm_checkssid", MDM_TAG_CheckSsid},
    {"mdm_checkbind", MDM_TAG_CheckBind},
    {"mdm_getPrivacyStatement", MDM_TAG_GetPrivacyStatement},
    {"mdm_getPrivacyStatement_android", MDM_TAG_GetPrivacyStatementAndroid},
    {"mdm_updateUnreadCount", MDM_TAG_UpdateUnreadCount},
    {"mdm_getUnreadCountList", MDM_TAG_GetUnreadCountList},
    {"mdm_getAssetGroups", MDM_TAG_GetAssetGroups},
    {"mdm_logoutpreviousassets", MDM_TAG_LogoutPreviousAssets},
    {"mdm_uploadDeviceInfomation", MDM_TAG_UploadDeviceInfomation},
    {"mdm_registerAsset", MDM_TAG_RegisterAsset},
    {"mdm_enable", TAG_MdmEnable},
    {"mdm_setDeviceAdmin", TAG_DoNothing},
    {"mdm_getAppList", MDM_TAG_GetAppList},
    {"mdm_getAppIcon", MDM_TAG_GetAppIcon},
    {"mdm_displayDetailInfo", MDM_TAG_DisplayDetailInfo},
    {"mdm_displayDescriptionImage", MDM_TAG_DisplayDescriptionImage},
    {"mdm_alreadyInstalled", MDM_TAG_AlreadyInstalled},
    {"mdm_getAppType", MDM_TAG_GetAppType},
    {"mdm_postinstalledapp", TAG_DoNothing},
    {"mdm_getselfdefinedinfo", MDM_TAG_GetSelfDefinedInfo},
    {"mdm_upgrade", MDM_TAG_Upgrade},
    {"mdm_install", MDM_TAG_Install},
    {"mdm_cancelDownloadApp", TAG_DoNothing},
    {"mdm_uninstall", MDM_TAG_UninstallRequest},
    {"mdm_remove", MDM_TAG_Remove},
    {"mdm_run", MDM_TAG_Run},
    {"mdm_checkEscape", MDM_TAG_CheckEscape},
    {"mdm_checkLockScreenCode", TAG_DoNothing},
    {"mdm_setPassword", TAG_DoNothing},
    {"mdm_checkMustUninstall", MDM_TAG_CheckMustUninstall},
    {"mdm_checkMustInstall", MDM_TAG_CheckMustInstall},
    {"mdm_executePolicy", TAG_MdmExecutePolicy},
    {"mdm_downloadAndInstall", MDM_TAG_DownloadAndInstall},
    {"mdm_logout", MDM_TAG_MdmLogout},
    {"mdm_checkAccessApp", MDM_TAG_CheckAccessApp},
    {"mdm_checkMdmConfig", TAG_CheckMDMConfig},
    {"mdm_checkagainMDMConfig", TAG_CheckAgainMDMConfig},
    {"mdm_checkMdmConfigOffline", TAG_CheckMDMConfigOffline},
    {"mdm_getequipmentInfo", MDM_TAG_GetEquipmentInfo},
    {"mdm_startWifiConfig", MDM_TAG_StartWifiConfig},
    {"mdm_getMdmConfig", TAG_GetMDMConfig},
    {"mdm_getMdmConfigbysafari", TAG_GetMDMConfigBySafari},
    {"mdm_noticeKvyDownload", TAG_NoticeKvyDownload},
    {"mdm_enable_ios", TAG_MdmEnable},
    {"mdm_OpenNavigativeAPP", MDM_TAG_OpenNavigativeAPP},
    {"mdm_RunApp", MDM_TAG_RunApp},
    {"mdm_RunThirdPartApp", MDM_TAG_RunThirdPartApp},
    {"mdm_getAppStore", Mavlen_API_GetApplicationList},
    {"mdm_checkselfversion", MDM_TAG_CheckSelfVersion},
    {"mdmcheckbindaccede", MDM_TAG_CheckBindAccede},
    {"IOSLogout", MDM_TAG_IOSLogout},
    {"MdmCheckOSVer", MDM_TAG_CheckOSVer},
    {"mdm_checkUsbDebugging", TAG_DoNothing},
    {"mdm_startDeveloperActivity", TAG_DoNothing},
    {"mdm_recodeFailedLog", MDM_TAG_RecodeFailedLog},
    {"mdm_currentOrvantaState", TAG_MdmSetOrvantaState},
    {"mdm_checkssid", nullptr},
    {"mdm_getDataEncryptState", TAG_DoNothing},
    {"mdm_setDataEncrypt", TAG_DoNothing},
    {"mdm_setLocationState", MDM_TAG_SetLocationState},
    {"mdm_setUserPrivacyInfo", MDM_TAG_SetUserPrivacyInfo},
    {"mdm_waitNavigationInfo", TAG_WaitNavigationInfo},
    {"mdm_getViolationInfo", MDM_TAG_GetViolationInfo},
    {"mdm_getAssetInfo", MDM_TAG_GetAssetInfo},
    {"mdm_unregister", MDM_TAG_Unregister},
    {"mdm_setMsgDone", MDM_TAG_SetMsgDone},
    {"mdm_clearMsgQue", MDM_TAG_ClearMsgQueue},
    {"mdm_check_gps", MDM_TAG_CheckGps},
    {"mdm_get_PostLocationEn", MDM_TAG_GetPostLocationEn},
    {"mdm_set_gps", TAG_DoNothing},
    {"mdm_cleanApp", MDM_TAG_CleanApp},
    {"mdm_backgroundsafecheck", TAG_BackgroundSafeCheck},
    {"mdm_getgpsinfo", MDM_TAG_GetGpsInfo},
    {"mdm_executeWifiAction", MDM_TAG_ExecuteWifiAction},
    {"mdm_manualRepairWifi", MDM_TAG_ManualRepairWifi},
    {"theLastOne", nullptr},
};

// Walks the table from the top and stops at the first usable match, so row order matters when a
// name occurs twice. "mdm_checkssid" stands in rows 0 and 56: row 0 has a handler and is found,
// while row 56 has none and is passed over. A second row with a handler for the same name would
// never be reached.
uint32_t Mdm_Main_GetLabelByName(WUIKM_REQUEST_S* request, uint32_t* index) {
  if (request == nullptr || index == nullptr) return 1;
  // The bound is the array's fixed size, not a search for the "theLastOne" row. If MDM_LABEL_NUM
  // is raised without new rows, the language fills the rest with null handlers, which the test
  // below skips; more rows than the number do not compile.
  for (uint32_t i = 0; i < MDM_LABEL_NUM; ++i) {
    // The handler is tested first, so no name is compared for a row that cannot be called, and the
    // index handed out has a handler. The comparison is exact and case-sensitive: "mdm_run" finds
    // row 25 and "mdm_RunApp" row 45, but "mdm_runapp" finds nothing.
    if (g_stMdmLabel[i].pfnFunc != nullptr && std::strcmp(g_stMdmLabel[i].acName, request->acName) == 0) {
      *index = i;
      return 0;
    }
  }
  // *index is not written on this path, so a caller must look at the result before using it.
  return 1;
}

// The result is the handler's own, so 1 can mean a null request, an unknown name or a handler that
// failed; the first two are logged here. A row with TAG_DoNothing answers 0, whereas a row with a
// null handler answers 1 like a name that is not in the table.
uint32_t Mdm_Main_CallLabel(WUIKM_REQUEST_S* request) {
  if (request == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "Mdm_Main_CallLabel error!, pstRequest == NULL");
    return 1;
  }
  uint32_t index = 0;
  if (Mdm_Main_GetLabelByName(request, &index) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Mdm_Main_CallLabel error!can't get callback func");
    return 1;
  }
  // The lookup has made sure that pfnFunc is not null. The handler gets the addresses of the
  // request's own reply fields and fills them directly, so nothing is copied back afterwards. For
  // example, "mdm_enable" (row 10) and "mdm_enable_ios" (row 43) both end in TAG_MdmEnable with
  // the same four arguments.
  return g_stMdmLabel[index].pfnFunc(request->pcParam, request->ulParamLen, &request->pcReply, &request->ulReplyLen);
}
