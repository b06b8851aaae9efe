// Enrolment of the device as an enterprise asset and the end of an MDM
// session: the binding check and the registration with the organisation and
// asset-group choice, the refusal explanation, the agreement, unregistration,
// asset information, the privacy statement, the message counts and logout.
// Each handler has the table's signature: 0 or 1, and an optional reply text
// in *reply (the caller frees it).
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "workbench/mdmhooks/mdmhooks.h"  // MDM_GROUP_INFO_S

// ---- Organisations, asset groups and the refusal ----
// An organisation (kind 1) or asset-group (kind 2) list as the gateway sent it.
struct MDM_GROUP_LIST_S {
  uint32_t ulCount = 0;  // the reply's "totalCount"
  std::list<MDM_GROUP_INFO_S> records;
};

// The organisation list as the screens' value/text JSON. A transport error or
// a status other than 200 still gives the empty list: 0, or 1 on an empty
// body or a reply that does not read.
uint32_t MDM_Asset_GetOrganizations(char** out, uint32_t* length);
uint32_t MDM_Asset_GetOrganiseInfoListPage(char* buffer, uint32_t size);
uint32_t MDM_Asset_GetOrgAssetGroupsPage(const char* organisationId, char* buffer, uint32_t size);
// Reads "totalCount" and the "data" objects of a list reply: 0, or 1 when
// either is missing.
uint32_t MDM_Asset_PraseGroupsInfo(uint32_t kind, const char* reply, MDM_GROUP_LIST_S* list);
// {"totalCount":n,"data":[{"value","text"},...]} in UTF-8 from the GBK
// records. The size is the caller's estimate only: the text is never cut.
uint32_t MDM_Asset_FormatGroupsInfo(const MDM_GROUP_LIST_S* list, uint32_t size, char** out, uint32_t* length);
uint32_t MDM_Asset_FreeAllList(MDM_GROUP_LIST_S* list);
// The element's text of an item reply, empty when missing.
std::string MDM_Asset_GetReqContent(const char* reply, const char* element);
// The refusal object (state 13) of a binding reply: 0, or 1 when a text is
// no GBK.
uint32_t MDM_Asset_GetRegisterRejectInfo(const char* reply, std::string* out);

// ---- Binding and registration ----
uint32_t MDM_TAG_CheckBind(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_GetAssetGroups(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_RegisterAsset(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_LogoutPreviousAssets(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_UploadDeviceInfomation(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_CheckBindAccede(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_Unregister(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_GetAssetInfo(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_GetEquipmentInfo(char* param, uint32_t length, char** reply, uint32_t* replyLen);
// Whether the administrator logged the asset out: 0 with the value, or 1
// (value 0).
uint32_t MDM_API_GetLogoutValues(uint32_t* value);
// The registration page's values, as the request gave them (UTF-8).
struct MDM_REGISTER_PAGE_S {
  std::string userId, sessionId, deviceId, os, assetType, assetNumber, userName, description, mail, package, assetCode,
      language, uuid, group, organisation, clientVersion, registerType, certType, certSerial, certUser, certIssuer;
};
// The registration page with the asset number, user name, description, mail
// address and the three certificate texts GBK percent-encoded (a yen sign
// sent as the full-width one): empty when one has no GBK form.
std::string MDM_Enrol_RegisterPage(const MDM_REGISTER_PAGE_S& fields);
// The device-information document posted to the gateway (values as given,
// the session's device id as UDID); empty when it would pass 65,535
// characters.
std::string MDM_Enrol_DeviceInfoDocument(const char* bootTime, const char* cpuUsage, const char* ramFree,
                                         const char* romFree, const char* romTotal, const char* ramTotal);
// Lets the next asset-information request refresh from the gateway again.
void MDM_Enrol_ResetAssetInfoRefresh(void);

// ---- Privacy statement, message counts and logout ----
uint32_t MDM_TAG_GetPrivacyStatement(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_GetPrivacyStatementAndroid(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_UpdateUnreadCount(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_GetUnreadCountList(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_MdmLogout(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_IOSLogout(char* param, uint32_t length, char** reply, uint32_t* replyLen);
// The stored statement (home path + "/Orvanta/privacy.txt"), or empty.
std::string MDM_Enrol_PrivacyPath(void);
// A new text with the whole file, or null when it cannot be read.
char* GetPrivacy_ReadInfo(const char* path);
// Replaces the file whole (a sibling renamed over it): 0, or 1.
uint32_t GetPrivacy_WriteInfo(const char* path, const char* text);
// Thread body: fetches the statement in the language (freed here) and stores it.
void* GetPrivacyStatement_WriteInfo_thread(void* language);
