// Start-up of the workspace core and the dispatch of module "mavlen".
#include "workbench/startup/main.h"

#include <cstring>

#include "tunnel/api/kvy_api.h"
#include "workbench/apps/applist.h"
#include "workbench/context/context.h"
#include "workbench/context/context_priv.h"
#include "workbench/context/log.h"
#include "workbench/context/record.h"
#include "workbench/device/device.h"
#include "workbench/login/gwpolicy.h"
#include "workbench/login/login.h"
#include "workbench/logreport/logreport.h"
#include "workbench/policy/policy.h"
#include "workbench/settings/adv.h"
#include "workbench/settings/gwsettings.h"
#include "workbench/settings/settings.h"
#include "workbench/shell/shell.h"

// Brings up module "mavlen" and routes its requests. Mavlen_Main_Init registers
// Mavlen_Main_CallLabel with the dispatcher, which then calls it with the function part of a
// label; Mavlen_Main_GetLabelByName turns that name into a row here, and the row's handler fills
// the reply. The names are matched exactly, so their spelling is part of the interface to the
// callers. Keep the row count equal to MAVLEN_LABEL_NUM: an extra row does not compile, and a
// missing one leaves a row with an empty name and a null handler.
WUIKM_LABEL_FUNC_S g_stMavlenLabel[MAVLEN_LABEL_NUM] = {
    {"mavlen_login", Mavlen_API_Login},
    {"mavlen_saveGateWay", Mavlen_API_SaveGateway},
    {"mavlen_saveWorkshopEn", Mavlen_API_SaveWorkshopEn},
    {"mavlen_saveDebugEn", Mavlen_API_SaveDebugEn},
    {"mavlen_getGateWay", Mavlen_API_GetGateway},
    {"mavlen_cleanAllFiles", Mavlen_API_CleanAllFiles},
    {"appendApp", Mavlen_API_AddApplication},
    {"removeApp", Mavlen_API_RemoveApplication},
    {"renameApp", Mavlen_API_UpdateApplication},
    {"mavlen_compressLogToZip", Mavlen_API_CompressLogToZip},
    {"mavlen_asyncsendLogToGateway", Mavlen_API_SendLogToGateWay},
    {"mavlen_simplePasscode", Mavlen_API_SimplePasscode},
    {"mavlen_setWelcomepage", Mavlen_API_SetWelcomeName},
    {"mavlen_getGateWayPolicy", Mavlen_API_GetGatewayPolicy},
    {"mavlen_encrypt", Mavlen_API_ReadEncryptedFile},
    {"mavlen_updateGateWayPolicy", Orvanta_API_UpdateGatewayPolicy},
    {"loadSelfIcon", TAG_GetSettingInfo},
    {"setAutoLogin", TAG_SetAutoLoginAndSelfIconChange},
    {"feedback", Orvanta_API_FeedBackOpinion},
    {"test", Mavlen_api_test},
    {"mavlen_onlinePasswordCheck", Mavlen_Online_Password_Check},
    {"setSSLVerifyPeer", TAG_SetSSLVerifyPeer},
    {"mavlen_resetKeyChain", Mavlen_API_ReSetKeyChain},
    {"mavlen_reqest_factorValue", Orvanta_Request_FactorValue},
    {"mavlen_check_factorValue", Orvanta_Check_FactorValue},
};

uint32_t Mavlen_read_init(void) {
  // Installs each function under the text name given beside it, and that name need not match the
  // C++ name, as the last pair shows. The chain stops at the first failure, so the pairs after it
  // are not attempted.
  if (Mavlen_SetCallFunction(reinterpret_cast<void*>(etpan_read_encrypted_config), "etpan_read_encrypted_config") != 0 ||
      Mavlen_SetCallFunction(reinterpret_cast<void*>(etpan_db_free), "etpan_db_free") != 0 ||
      Mavlen_SetCallFunction(reinterpret_cast<void*>(etpan_db_entry_get_value), "etpan_db_entry_get_value") != 0 ||
      Mavlen_SetCallFunction(reinterpret_cast<void*>(Mavlen_API_GetNetState), "Tavrin_API_GetNetState") != 0) {
    return 1;
  }
  return 0;
}

uint32_t Mavlen_Main_Init(void) {
  // Comes first so that a refused registration, such as a name already taken, returns before any
  // other state is touched. The dispatcher must already be initialised, or it refuses too.
  if (WUIKM_API_LabelRegister("mavlen", Mavlen_Main_CallLabel) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, " Mavlen_Main_Init. Failed to WUIKM_API_LabelRegister!");
    return 1;
  }
  orv::mavlen::InstallSdkCallbacks();
  orv::mavlen::ResetContext();
  const int32_t groupWare = VOS_getGatewayGroupWare();
  // A negative value means no type was stored, and the core then starts with 1. A stored 0 is kept
  // as 0.
  g_stMavlenCTX.lGroupWare.store(groupWare < 0 ? 1 : groupWare);
  g_stMavlenCTX.ulLoginState.store(0);
  Mavlen_API_PolicyCfgInit();
  KVY_API_RegisterProcessFuctionOrvanta(Orvanta_GWMessageCB);
  Mavlen_SetSelfDefinedInfoHook(Mavlen_API_GetSelfDefinedInfo);
  // A failure here is only logged: start-up goes on and still returns 0, so the result does not
  // tell whether the readers were installed.
  if (Mavlen_read_init() != 0) MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen read init fail!");
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, " Mavlen_Main_Init end!");
  return 0;
}

// Linear search in table order, so the first of two equal names would win. `index` is written only
// on a match; on a result of 1 the caller must not use it.
uint32_t Mavlen_Main_GetLabelByName(const WUIKM_REQUEST_S* request, uint32_t* index) {
  if (request == nullptr || index == nullptr) return 1;
  for (uint32_t i = 0; i < MAVLEN_LABEL_NUM; ++i) {
    if (std::strcmp(g_stMavlenLabel[i].acName, request->acName) == 0) {
      *index = i;
      return 0;
    }
  }
  return 1;
}

uint32_t Mavlen_Main_CallLabel(WUIKM_REQUEST_S* request) {
  if (request == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_CallLabel error!, pstRequest == NULL");
    return 1;
  }
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_Main_CallLabel start label [%s].", request->acName);
  uint32_t index = 0;
  // The lookup runs first, so `index` is valid when the handler is tested. An unknown name and a
  // row without a handler fail alike, with no reply set.
  if (Mavlen_Main_GetLabelByName(request, &index) != 0 || g_stMavlenLabel[index].pfnFunc == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, " Mavlen_Main_CallLabel error!can't get callback func");
    return 1;
  }
  // The handler writes straight into the request's reply fields. It allocates the text with malloc
  // and the dispatcher frees it, so nothing is released here. Its result is passed back unchanged,
  // and the dispatcher reads 1 as failure and any other value as success.
  const uint32_t rc =
      g_stMavlenLabel[index].pfnFunc(request->pcParam, request->ulParamLen, &request->pcReply, &request->ulReplyLen);
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_Main_CallLabel end label [%s]. result[%lu].", request->acName,
             static_cast<unsigned long>(rc));
  return rc;
}
