// What the workspace core uses of the MDM engine: its text helpers, its two
// gateway downloads, its record of the app-store list, and the hooks the
// engine installs at its start-up. A hook is null until installed; every
// caller skips a null one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/tools/list.h"

struct MAVLEN_CONN_BUF_S;

// One app of the gateway's app-store list: the texts the message centre reads.
struct MDM_APPSTORE_APP_S {
  char* pcIdentifier;          // "identifier"
  char* pcAppName;             // "appName"
  char* pcCfBundleUrlSchemes;  // "cfbundleurlschemes"
  char* pcIconUrl;             // "iconURL"
};
// The engine's record of the list (MDM_APPSTORE_APP_S data); null until read.
extern TOOLS_LIST_S* g_pstAPPStoreList;
// Frees the list, its apps and their texts, and clears the pointer.
void MDM_API_FreeAppStoreList(void);

// One app as the engine keeps it: a fixed record of 2,856 bytes (also the
// record of the installed-app list file; reserved ranges are zero), followed
// in memory by its list link.
struct MDM_APP_INFO_S {
  char acAppType[128];
  char acAppVersion[64];
  char acAppVersionCode[64];
  char acIdentifier[256];
  char acAppName[258];
  char acOriAppName[258];
  char acReserved1[128];
  char acAppSize[64];
  char acPackageURL[256];
  char acIconURL[256];
  char acState[64];
  char acAppAbsolutePath[256];
  char acReserved2[512];
  char acCfBundleUrlSchemes[64];
  char acReserved3[64];
  char acIsTheThirdApp[64];
  int32_t lManagedStatus;
  char acReserved4[64];
  int32_t lAppSource;
  uint32_t ulReserved5;
  uint32_t ulAppDownloadSize;
  float fDownloadSchedule;
  uint32_t ulSsoEnable;
  char acIsSync[8];
  uint8_t ucIsMDMInstall;
  uint8_t aucReserved6[3];
  KVY_DLIST_S stList;  // in memory only
};
inline constexpr uint32_t MDM_APP_INFO_RECORD_LEN = 2856;
static_assert(offsetof(MDM_APP_INFO_S, lManagedStatus) == 2756);
static_assert(offsetof(MDM_APP_INFO_S, ulAppDownloadSize) == 2832);
static_assert(offsetof(MDM_APP_INFO_S, stList) == MDM_APP_INFO_RECORD_LEN);
inline MDM_APP_INFO_S* MDM_AppInfoOf(KVY_DLIST_S* link) {
  return reinterpret_cast<MDM_APP_INFO_S*>(reinterpret_cast<char*>(link) - offsetof(MDM_APP_INFO_S, stList));
}

// A list of app records.
struct MDM_APP_INFO_LIST_S {
  char acIsJsonNormal[8];
  uint32_t ulTotalCount;
  uint32_t ulUpgradeSoftwareNum;
  KVY_DLIST_S stHead;
};

// JSON escaping into a new buffer of twice the length plus one: backspace,
// tab, LF, form feed, CR, '"' and '\' become their two-character escapes.
// 0, or 1 for a null argument or no memory. The caller frees *out.
uint32_t Orvanta_API_ProcJsonSpecChar(const char* text, char** out);
// Escapes in place, within bufferSize, the special characters inside every
// quoted string (the quotes stay): 0, or 1 for a null text, a size of 0, an
// unclosed quote, no room or no memory.
uint32_t Orvanta_Util_ReplaceSepcialSymbolInJson(char* text, uint32_t bufferSize);
// The byte-order code the core passes to the text converters: 0.
uint32_t Orvanta_Util_GetLocalEndian(void);
// Expected install time in seconds of an app of the size text (decimal KB):
// size * 1024 / 30, at least 60; 60 for null.
uint32_t itms_downloadAppTime(const char* sizeText);

// GET of a gateway URL (cut in place to its page and stripped of its first
// UserID and SessionID) with 30 s: 0 with the response in the buffer; 1 for
// a missing argument; -100 for another status than 200 or no memory; the
// client's result for a connection error.
int32_t MDM_App_HttpGet(char* url, MAVLEN_CONN_BUF_S* buffer);
// As MDM_App_HttpGet with 1800 s, the body streamed into the store file at
// `path`: 0 on HTTP 200 (the status in the buffer); -100 for another status
// (no file is left); the client's error after removing the partial file
// (ORVANTA_HTTP_ERR_TOO_LARGE for a package over MAVLEN_CONN_FILE_MAX or,
// announced, over the free space at `path`).
int32_t MDM_App_HttpGetFileWithoutProgress(char* url, const char* path, MAVLEN_CONN_BUF_S* buffer);
using MDM_GET_FILE_FN = int32_t (*)(char* url, const char* path, MAVLEN_CONN_BUF_S* buffer);
extern std::atomic<MDM_GET_FILE_FN> g_funcGetFileWithoutProgress;

// ---- Hooks the engine installs (Mdm_Main_Init) ----
// 1 when the engine's violation-state file exists.
extern std::atomic<uint32_t (*)(void)> g_funcIllegalActFileExists;
// Reports the SDK's check items as repaired; 0.
extern std::atomic<uint32_t (*)(void)> g_funcptrRestoreIllegalActStateAndTimeForSdk;
// Reports the gateway's check items as repaired; 0. No core caller yet.
extern std::atomic<uint32_t (*)(void)> g_funcRestoreIllegalActStateAndTimeForGateWay;
// Removes the Wi-Fi profiles the engine installed: 0 or 1. No core caller yet.
extern std::atomic<uint32_t (*)(void)> g_funcWipeWifiData;
// Resets the engine's location state.
extern std::atomic<void (*)(void)> g_funcLocationResetFlags;
// Loads the installed-app list file into the engine's memory.
extern std::atomic<void (*)(void)> g_funcRestoreInstalledAppListToRam;
// Runs the enterprise Wi-Fi configuration once (a thread body). Its argument
// points at the clean-up generation (uint64_t) the run belongs to: the engine
// writes what its requests bring through Mavlen_Cleanup_Fenced with it.
extern std::atomic<void* (*)(void*)> g_funcWifiAutoProcess;
// Applies for and installs the user's client certificate: 0 on success.
extern std::atomic<uint32_t (*)(void)> g_funcApplyAndSetCert;
