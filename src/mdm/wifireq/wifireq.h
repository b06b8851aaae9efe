// The screens' Wi-Fi, location and consent requests of the "mdm" table, and
// the Wi-Fi action thread they start.
#pragma once

#include <cstdint>

// "mdm_startWifiConfig": the system's Wi-Fi settings.
uint32_t MDM_TAG_StartWifiConfig(char* param, uint32_t length, char** reply, uint32_t* replyLen);
// "mdm_executeWifiAction" ("action"): the action on a thread of its own.
uint32_t MDM_TAG_ExecuteWifiAction(char* param, uint32_t length, char** reply, uint32_t* replyLen);
// "mdm_manualRepairWifi": the decision with action 4 on a thread.
uint32_t MDM_TAG_ManualRepairWifi(char* param, uint32_t length, char** reply, uint32_t* replyLen);
// "mdm_check_gps": {"state":1} when location services are on, else 0.
uint32_t MDM_TAG_CheckGps(char* param, uint32_t length, char** reply, uint32_t* replyLen);
// "mdm_getgpsinfo": the saved position, then a refresh thread.
uint32_t MDM_TAG_GetGpsInfo(char* param, uint32_t length, char** reply, uint32_t* replyLen);
// "mdm_get_PostLocationEn": 1 when reporting is on (the screens see "ret"
// "0" then, as they expect).
uint32_t MDM_TAG_GetPostLocationEn(char* param, uint32_t length, char** reply, uint32_t* replyLen);
// "mdm_setLocationState" and "mdm_setUserPrivacyInfo" ("locationstate").
uint32_t MDM_TAG_SetLocationState(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_SetUserPrivacyInfo(char* param, uint32_t length, char** reply, uint32_t* replyLen);

// The action thread's body on an action text (at most 127 characters);
// frees the text.
void MDM_TAG_MdmExecuteWifiAction(char* action);
void MDM_TAG_ManualRepairWifiThread(void);
// "autoConfigEnterpriseWiFi" 0, 1 or 2 of a request text, kept in memory and
// in the product folder's file: 0, or 1.
uint32_t MDM_SaveEnterpriseWiFiAutoConfig(const char* record);
