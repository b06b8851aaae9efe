// The "mdm" requests of the app-store screens (list, icons, details, images,
// installed apps, types, self-defined texts, installation, uninstallation,
// removal, run, upgrade, own version) and of the workspace home (its app
// list and app launching). Each handler has the table's signature: 0 or 1,
// and an optional reply text in *reply (the caller frees it).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "mdm/context/context.h"
#include "mdm/parse/parse.h"
#include "mdm/store/store.h"

struct MAVLEN_APP_INFO_S;
struct ORVANTA_SUBJECT_S;
struct json_object;

// Held by the app-list request for its whole run (recursive; made by the
// engine's start-up): two app-list requests never overlap.
extern pthread_mutex_t mtTagFunction;

// ---- App-store requests ----
uint32_t MDM_TAG_GetAppList(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_GetAppIcon(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_DisplayDetailInfo(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_DisplayDescriptionImage(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_AlreadyInstalled(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_GetAppType(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_GetSelfDefinedInfo(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_Install(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_UninstallRequest(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_Remove(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_Run(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_DownloadAndInstall(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_CheckSelfVersion(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_Upgrade(char* param, uint32_t length, char** reply, uint32_t* replyLen);

// The gateway's refusals of an installation and the states the screens get.
inline constexpr uint32_t MDM_APP_INSTALL_FAIL_REASONS = 5;
extern const MDM_APP_INSTALL_FAIL_REASON_S g_astAppInstallFailReason[MDM_APP_INSTALL_FAIL_REASONS];

// The gateway's answer to an installation command.
struct MDM_INSTALLED_APP_RSP_S {
  char* pcIdentifier;
  char* pcRejectionReason;
  char* pcStatus;
};
extern const MDM_KEY_MAP_S g_MdmInstalledAppMpt[];

// Under g_mtHashName: the package's image-name list and hash node, a new
// empty one added when the package has none. 0, or 1.
uint32_t MDM_API_GetImageNameListHead(const char* packageName, MDM_IMAGE_NAME_LIST_S** list,
                                      MDM_IMAGE_HASH_NODE_S** node);
// "/cfg/selfdefinedinfo" (GBK) as UTF-8, when it names its three keys: 0
// with at most size (and 4,095) characters, or 1.
uint32_t MDM_GetSelfDefinedInfo(char* buffer, uint32_t size);
// Installs through the platform's manifest installation and watches the
// app: 0, or 1 without path or bundle id.
uint32_t itms_installApp(const char* path, const char* bundleId, const char* storeId, const char* name,
                         const char* type, const char* size, ORVANTA_SUBJECT_S* subject);
// The download address of an app path or package (`query` "path" or
// "packageName") by device family, into 1,024 bytes: 0, or 1.
uint32_t MDM_App_FormatDownloadAddress(char* out, uint32_t size, const char* query, const char* value);
// Thread body of "mdm_uninstall": frees `param`.
void MDM_TAG_Uninstall(char* param);
uint32_t TAG_IOS_OrvantaUpdate(const char* param);

// ---- Workspace app list and launching ----
uint32_t Mavlen_API_GetApplicationList(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_RunApp(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_RunThirdPartApp(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_OpenNavigativeAPP(char* param, uint32_t length, char** reply, uint32_t* replyLen);
// Gateway apps into the array; *count (in: the records read) grows by one
// per listed app. 0, or 1.
uint32_t Mavlen_API_GetAppList_FromGateway(uint32_t* count, json_object* array);
// The user's apps into the array: 0, or 1.
uint32_t Mavlen_API_GetAppList_FromLocal(uint32_t* count, json_object* array);
// One app object: "path" skips the first prefixLength characters of the URL.
uint32_t Mavlen_API_AddAppInfo(json_object* object, const MAVLEN_APP_INFO_S* app, uint32_t prefixLength,
                               uint32_t flag);
// Removes the local apps the black list names and rewrites the list file:
// 0, or 1.
uint32_t MDM_API_FilterBlackList(void);
// The sign-on parameters of an app (service type and clear-task flag in
// `options`, [0] and [1], or none) cut to size - 1: 0, or 1.
uint32_t MDM_GetRunAppPara(const char* const* options, const char* appPath, char* buffer, uint32_t size);
