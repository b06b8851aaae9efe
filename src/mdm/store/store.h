// The engine's client of the gateway's app store: the store list, app types,
// icons, details, the client's own version check, and the description
// images of a detail page. Out texts are new UTF-8 texts the caller frees.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "workbench/mdmhooks/applist.h"
#include "workbench/mdmhooks/images.h"

// Serialises store-list fetches and guards g_pstAPPStoreList.
extern pthread_mutex_t g_mutexGWStoreAppList;

// The icon folder, <home>/OrvantaIconDownload.
inline constexpr const char* MDM_ICON_FOLDER = "/OrvantaIconDownload";

// 0 with the UI text; 1 on failure, the out text then {"state":1} when the
// gateway answered 404 and {"state":0} for another failed request (null when
// no request was sent).
uint32_t MDM_App_GetAppList(char** out, const char* nameFilter, const char* appType, uint32_t start,
                            uint32_t pageSize);
// The store-list body for the filter (UTF-8; "&", "<", ">" as entities), the
// app type ("all" sent as empty), start and page size: 0, or 1.
uint32_t MDM_App_SetApplistBody(char* body, uint32_t size, const char* nameFilter, const char* appType,
                                uint32_t start, uint32_t pageSize);
uint32_t MDM_App_GetAppType(char** out);
// Fetches the icon into <folder>/<name> unless that file exists; the file is
// kept only when the transfer succeeded with 200 and holds a picture. One
// download per file at a time. 0; 1 when the URL cannot be formed, the name
// is no plain file name, or no buffer can be made. filePath (256 bytes) gets
// the file's path.
uint32_t MDM_App_DownloadAppIcon(const char* iconName, const char* folder, char* filePath);
// 0 with the detail text (or the fallback text for an unusable reply); 1.
uint32_t MDM_App_GetAppDetail(char** out, MDM_IMAGE_HASH_NODE_S* node, KVY_DLIST_S* newImages, uint32_t size,
                              const char* packageURL, const char* packageName);
// 0 with the gateway's reply in buffer (16,384 bytes); 1.
uint32_t MDM_App_GetAppDetailInfoFromKVY(char* buffer, const char* packageURL);

// The client's own version check: 0 with the offer's UI text in out (at
// most size - 1 characters) and its length; 1 when none is offered or on
// failure.
uint32_t MDM_AppCheckSelfVersion(const char* request, const void* unused, char* out, uint32_t size,
                                 uint32_t* outLength);
// The check's body (65,536 bytes) for the screen's request text: 0, or 1.
uint32_t MDM_APP_AssembleSelfVersionCheckBody(const char* request, char* body);
// The body for an OS name ("ios" and "iphone os" in any case are "ios",
// "android" stays; another OS fails), the package and the version: 0, or 1.
uint32_t MDM_APP_FormatSelfVersionBody(const char* osName, const char* package, const char* version, char* body);
// 0 with the offer's UI text; 1 when no update is offered or the reply is
// unusable. The offered identifier is kept in the session record.
uint32_t Orvanta_Util_ParseSelfApp_GwJson(char* out, uint32_t size, const char* gatewayText);

// 0 when the regular file inside the home's download folder was removed; 1
// for anything else (missing, a folder, a link, a path outside), logged.
uint32_t MDM_App_DeleteByFullName(const char* path);
uint32_t MDM_App_Run(void);

// ---- Description images ----
// Lists the package folder's file names: 0, or 1 when it cannot be opened.
uint32_t Orvanta_Util_GetLocalFileName(const char* folder, char*** names, uint32_t* count);
// Removes the regular files of the list's folder that the list does not
// name; the caller holds the list mutex: 0, or 1 for an empty list.
uint32_t MDM_App_CompareImageName(MDM_IMAGE_NAME_LIST_S* list, char** names, uint32_t count);
// Prepares the package folder, sweeps stale files and starts the download
// thread: 0, or 1.
uint32_t MDM_App_DownloadDescriptionImage(const char* packageName, MDM_IMAGE_HASH_NODE_S* node);
void MDM_App_DownloadImage_Thread(MDM_IMAGE_HASH_NODE_S* node);
// Downloads "download?path=<name>" into the file: the download's result and
// the HTTP status.
int32_t MDM_App_HttpGetImageProfile(const char* imageName, const char* filePath, uint32_t* status);
// 0 with the image's local path once its download ended (or after 30 s);
// 1 when the package or the image is unknown.
uint32_t MDM_App_GetDescriptionImage(const char* imageName, const char* packageName, uint32_t size, char* out);
// The seconds an image request waits at most for a running download.
inline constexpr uint32_t MDM_IMAGE_WAIT_SECONDS = 30;

// ---- Store list processing ----
// A fetched list made ready, in order: own app removed, policy lists,
// install states (then the installed-app list file), icon paths, the
// navigation clean-up (the first list of the process only), openable store
// apps added to the navigation list. 0, or 1.
uint32_t MDM_App_ProcessAppList(MDM_APP_JSON_LIST_S* list);
// Remove the client's own bundle identifier: 0; 1 when it cannot be read;
// 2 (Ex) without a list.
uint32_t MDM_App_ProcessSelfAPPEx(MDM_APP_JSON_LIST_S* list);
uint32_t MDM_App_ProcessSelfAPP(MDM_APP_INFO_LIST_S* list);
// Under the current policy's lock: MDM_App_PassAppListEx with its black list.
uint32_t MDM_App_PassBlackList(MDM_APP_JSON_LIST_S* list);
// With "WhitelistMode" 2 every app named by neither the black nor the white
// list goes; otherwise every app the black list names. A node without an
// identifier compares as the empty text. The caller holds the policy's lock.
uint32_t MDM_App_PassAppListEx(MDM_APP_JSON_LIST_S* list, const KVY_DLIST_S* blackList);
// Install states from scheme probes and the installed records (managed
// status 0 or 1) of `cache`; a null cache is the engine's, whose records
// are refreshed under its exclusive lock. 0, or 1 for bad arguments.
uint32_t MDM_App_CompareListToResetState(MDM_APP_JSON_LIST_S* list, MDM_APP_INFO_LIST_S* cache, const char* state);
// Icon names become "<folder>/<name>" (the folder made when missing).
uint32_t MDM_App_GetAppIconPathEx(MDM_APP_JSON_LIST_S* list, const char* folder);
uint32_t MDM_App_GetAppIconPath(MDM_APP_INFO_LIST_S* list, const char* folder);
// Removes the navigation apps the store does not offer or whose URL does not
// open (the walk ends at the first app without a URL); with a change the
// list file is written and "refreshWorkshop" sent.
uint32_t MDM_App_DeleteApplicationListEx(MDM_APP_JSON_LIST_S* list);
// Adds the openable store apps missing from the navigation list.
uint32_t MDM_App_RefreshApplicationList(MDM_APP_JSON_LIST_S* list);
// The navigation clean-up runs again on the next list (engine shutdown).
void MDM_App_ResetNavigationCleanup(void);

// ---- Single sign-on apps ----
// Guards g_pstWebSSOAppList (recursive; made by the engine's start-up).
extern pthread_mutex_t g_mtSSOAppList;
// Copies (MDM_APP_JSON_NODE_S) of the store apps with an identifier and
// ssoEnable, in store order.
extern TOOLS_LIST_S* g_pstWebSSOAppList;
uint32_t MDM_App_GetSSOAppListEx(MDM_APP_JSON_LIST_S* list);
// 0 when a single-sign-on app's scheme text is `scheme` whole: equal, or
// followed by ":" ("://" too) or a list separator (",", ";", " "); an empty
// text matches nothing. 1 otherwise.
uint32_t MDM_App_IsSSOAppEx(const char* scheme);
bool MDM_App_SchemeMatches(const char* schemes, const char* text);
void MDM_App_FreeSSOAppList(void);

// ---- Installed apps for the screens, query by package names ----
// Kind 5 of a copy of the installed-app cache (reverse order), filtered by
// the policy lists, the own record removed: 0, or 1.
uint32_t MDM_App_GetAppInstalledList(char** out);
// Copies the cache into `list` (initialised here) under its shared lock.
uint32_t MDM_App_GetInstalledAppJsonFromInstalledAppCache(MDM_APP_INFO_LIST_S* list);
// The store's records of the requested names (MDM_NAME_NODE_S), kind 1:
// 0, or 1.
uint32_t MDM_App_GetJsonByPackageName(const KVY_DLIST_S* requested, char** out);
// A requested name the list has is "isTheThirdApp" "false"; one it lacks is
// put first with "true" and size "0". 0, or 1.
uint32_t MDM_APP_SetThirdPartAppInfo(MDM_APP_INFO_LIST_S* list, const KVY_DLIST_S* requested);
