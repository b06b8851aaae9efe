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

// 0 when the file or folder was removed; 1 when it is missing or stays.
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

// ---- Built by later work (pending.cpp until then) ----
uint32_t MDM_App_GetSSOAppListEx(MDM_APP_JSON_LIST_S* list);
uint32_t MDM_App_ProcessAppList(MDM_APP_JSON_LIST_S* list);
