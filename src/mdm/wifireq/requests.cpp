// The Wi-Fi, location and consent requests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/tools/string_tools.h"
#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/geo/geo.h"
#include "mdm/location/location.h"
#include "mdm/monitor/monitor.h"
#include "mdm/safecheck/safecheck.h"
#include "mdm/violation/violation.h"
#include "mdm/wifi/wifi.h"
#include "mdm/wifireq/wifireq.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"
#include "workbench/policy/policy.h"
#include "workbench/shell/shell.h"

namespace {

constexpr size_t kActionMax = 127;
constexpr const char* kRootNotice = "{\"msgCode\":\"updateWifiConfigState\",\"state\":\"root\"}";
constexpr const char* kApplyCertNotice = "{\"msgCode\":\"updateWifiConfigState\",\"state\":\"applycert\"}";
constexpr const char* kMdmConfigNotice = "{\"msgCode\":\"InstallMdmConfig\",\"state\":1}";

struct CFree {
  void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, CFree>;

Text Param(const char* param, const char* key) {
  return Text(param != nullptr ? Mavlen_GetReqContent(param, key) : nullptr);
}

void Reply(char** reply, uint32_t* replyLen, const std::string& text) {
  if (reply == nullptr) return;
  *reply = strdup(text.c_str());
  if (replyLen != nullptr) *replyLen = *reply != nullptr ? static_cast<uint32_t>(text.size()) : 0;
}

bool Is(const char* action, const char* name) { return Tools_String_Strnicmp(action, name, std::strlen(name) + 1) == 0; }

// The screens' "release": the initial deployment ends for this run.
void Release() {
  g_stMavlenCTX.ulIsWifiInitDeployFinish.store(1);
  g_stMavlenCTX.ulWifiDeployResult.store(1024);
  if (MDM_API_CheckMDMCofig() == 1) MDM_API_PushMsgCodeIntoQueueOrSendToUI(kMdmConfigNotice);
  if (g_wifiActionCheckBlackAndWhiteList.exchange(0) != 0) {
    MDM_Monitor_IOS_ExcuteBlackCheck();
    MDM_Monitor_IOS_ExcuteWhiteCheck();
  }
}

uint32_t SetLocationState(const char* param) {
  Text state(Param(param, "locationstate"));
  if (!state) {
    MDM_LOG(ORVANTA_LOG_ERR, "no locationstate");
    return 1;
  }
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    g_stMavlenPolicyCfgSave.ulLocationState = static_cast<uint32_t>(std::strtoul(state.get(), nullptr, 10));
    g_stMavlenPolicyCfgSave.ulLocSendMesState = 2;
  }
  Location_Message_Sended_WaitingResult.store(0);
  Location_state_alreadySet.store(1);
  if (Mavlen_API_SaveOrvantaPolicyCfg() != 0) MDM_LOG(ORVANTA_LOG_ERR, "the saved policy was not written");
  return 0;
}

}  // namespace

uint32_t MDM_SaveEnterpriseWiFiAutoConfig(const char* record) {
  Text value(Param(record, "autoConfigEnterpriseWiFi"));
  if (!value) {
    MDM_LOG(ORVANTA_LOG_ERR, "not get value");
    return 1;
  }
  const std::string v = value.get();
  if (v != "0" && v != "1" && v != "2") {
    MDM_LOG(ORVANTA_LOG_ERR, "input err(%s)", v.c_str());
    return 1;
  }
  const uint32_t choice = static_cast<uint32_t>(v[0] - '0');
  g_ulAutoWifiConfig.store(choice);
  char folder[512];
  std::snprintf(folder, sizeof folder, "%s/%s%s", Mavlen_get_home_dir(), "Orvanta", "/encodeconfig");
  // The record's writer makes no folder; a wipe may have removed it.
  Mavlen_Make_Dir(folder);
  char path[512];
  std::snprintf(path, sizeof path, "%s/%s%s", Mavlen_get_home_dir(), "Orvanta", "/encodeconfig/autowificonfig");
  return Orvanta_API_AutoWiFiConfigWrite(path, choice) == 0 ? 0 : 1;
}

void MDM_TAG_MdmExecuteWifiAction(char* text) {
  if (text == nullptr) return;
  const std::string action(text, strnlen(text, kActionMax));
  std::free(text);
  if (action == "noNeeded") {
    MDM_SaveEnterpriseWiFiAutoConfig("autoConfigEnterpriseWiFi=0");
    return;
  }
  if (action == "nextTime") {
    MDM_LOG(ORVANTA_LOG_NOTICE, "the user decides next time");
    return;
  }
  if (action == "release") {
    Release();
    return;
  }
  MDM_LOG(ORVANTA_LOG_NOTICE, "wait All Violation");
  if (MDM_TAG_WifiForbidByRoot() == 0) {
    MDM_SendMessage(kRootNotice);
    return;
  }
  MDM_SendMessage(kApplyCertNotice);
  MDM_SaveEnterpriseWiFiAutoConfig("autoConfigEnterpriseWiFi=1");
  const char* a = action.c_str();
  if (Is(a, "start") || Is(a, "autoUpdateWifi")) {
    if (MDM_InstallProfileProcess() != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "%s", Is(a, "start") ? "start failed" : "update failed");
      MDM_NoticeWifiResult(0);
    }
  } else if (Is(a, "start-repair")) {
    if (MDM_RepairWifiConfig() != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "repair failed");
      MDM_NoticeWifiResult(0);
    }
  } else {
    MDM_LOG(ORVANTA_LOG_ERR, "exception action %s", a);
  }
}

void MDM_TAG_ManualRepairWifiThread(void) { MDM_DoWifiConfigUpdate(4); }

uint32_t MDM_TAG_StartWifiConfig(char*, uint32_t, char**, uint32_t*) {
  return VOS_StartSettingConfig("prefs:root=WIFI") == 0 ? 0 : 1;
}

uint32_t MDM_TAG_ExecuteWifiAction(char* param, uint32_t, char**, uint32_t*) {
  char* action = Mavlen_GetReqContent(param != nullptr ? param : "", "action");
  if (action == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "no action");
    return 1;
  }
  if (!MDM_Thread_Start("WifiAction", [action] { MDM_TAG_MdmExecuteWifiAction(action); })) {
    MDM_LOG(ORVANTA_LOG_ERR, "the Wi-Fi action thread did not start");
    std::free(action);
  }
  return 0;
}

uint32_t MDM_TAG_ManualRepairWifi(char*, uint32_t, char**, uint32_t*) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "manual repair, action %u", 4u);
  if (!MDM_Thread_Start("ManualRepairWifi", [] { MDM_TAG_ManualRepairWifiThread(); })) {
    MDM_LOG(ORVANTA_LOG_ERR, "the repair thread did not start");
  }
  return 0;
}

uint32_t MDM_TAG_CheckGps(char*, uint32_t, char** reply, uint32_t* replyLen) {
  Reply(reply, replyLen, MDM_APP_CHECK_GPS(0) == 0 ? "{\"state\":1}" : "{\"state\":0}");
  return 0;
}

uint32_t MDM_TAG_GetGpsInfo(char*, uint32_t, char** reply, uint32_t* replyLen) {
  char text[128];
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    std::snprintf(text, sizeof text, "{\"latitude\":\"%s\",\"longitude\":\"%s\"}", g_stMavlenPolicyCfgSave.acLatitude,
                  g_stMavlenPolicyCfgSave.acLongitude);
  }
  Reply(reply, replyLen, text);
  if (!MDM_Thread_Start("GetGpsInfo", [] { MDM_Thread_Get_GPS_INFO(); })) {
    MDM_LOG(ORVANTA_LOG_ERR, "the position thread did not start");
  }
  return 0;
}

uint32_t MDM_TAG_GetPostLocationEn(char*, uint32_t, char**, uint32_t*) {
  uint32_t on = 0;
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    on = g_stMavlenPolicyCfgSave.ulPostLocationEn;
  }
  MDM_LOG(ORVANTA_LOG_NOTICE, "FencingLog MDM_GetPostLocationEn ulPostLocationEn : %ld", static_cast<long>(on));
  return on == 1 ? 1 : 0;
}

uint32_t MDM_TAG_SetLocationState(char* param, uint32_t, char**, uint32_t*) { return SetLocationState(param); }

uint32_t MDM_TAG_SetUserPrivacyInfo(char* param, uint32_t, char**, uint32_t*) {
  if (SetLocationState(param) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "SetLocationStat failed");
    return 1;
  }
  return 0;
}
