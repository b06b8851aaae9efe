// The engine's app lists: the records of a store list and of an app, the
// readers of the gateway's app-store replies, and the JSON texts the app-store
// screens receive. Gateway texts are GBK; a UI text is handed back as UTF-8
// unless a caller asks for none. Every returned text is the caller's (free).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/tools/list.h"

struct MDM_IMAGE_HASH_NODE_S;

// One app of a store list read with the JSON functions: 28 word slots, the
// first 18 owned texts (null when absent), then the numbers.
struct MDM_APP_JSON_NODE_S {
  char* pcAppType;
  char* pcAppVersion;
  char* pcVersionCode;
  char* pcIdentifier;  // "identifier"
  char* pcAppName;     // "appName"
  char* pcOriAppName;
  char* pcBundleSize;
  char* pcDynamicSize;
  char* pcAppSize;  // megabytes, "%.2f"
  char* pcPackageURL;
  char* pcIconUrl;  // "iconURL"; later the local icon path
  char* pcState;
  char* pcAppAbsolutePath;
  char* pcSignatureMD5;
  char* pcCfBundleUrlSchemes;  // "cfbundleurlschemes"
  char* apcReserved[3];
  uintptr_t ulAppSize;  // bytes
  uintptr_t ulAppDownloadSize;
  alignas(sizeof(void*)) float fDownloadSchedule;
  uintptr_t ulIsSync;
  uintptr_t ulIsDefault;
  uintptr_t ulAppSource;
  uintptr_t ulSsoEnable;
  uintptr_t ulIsMDMInstall;
  uintptr_t aulReserved[2];
};
static_assert(sizeof(MDM_APP_JSON_NODE_S) == 28 * sizeof(void*));
static_assert(offsetof(MDM_APP_JSON_NODE_S, ulAppSize) == 18 * sizeof(void*));
static_assert(offsetof(MDM_APP_JSON_NODE_S, ulIsMDMInstall) == 25 * sizeof(void*));
inline constexpr uint32_t MDM_APP_JSON_TEXT_SLOTS = 18;
// The folder of downloaded packages, below the home folder (and below the
// session record's download prefix in the names the store list gives).
inline constexpr const char* MDM_APP_DOWNLOAD_FOLDER = "/OrvantaDownload";

// A store list; owns its node list (null when the reply had no "items"),
// which owns its nodes.
struct MDM_APP_JSON_LIST_S {
  uint32_t ulTotalCount;
  uint32_t ulUpgradeSoftwareNum;
  uint32_t ulStart;
  uint32_t ulCount;
  TOOLS_LIST_S* pstList;  // MDM_APP_JSON_NODE_S data
};

// The engine's record of the store list the user browses; null until read.
// Guarded by the engine's store-list lock.
extern MDM_APP_JSON_LIST_S* g_pstAPPStoreList;
// Frees the list and clears the pointer.
void MDM_API_FreeAppStoreList(void);

// One app as a fixed record of 2,856 bytes (also the record of the
// installed-app list file; reserved ranges are zero), followed in memory by
// its list link.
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
static_assert(offsetof(MDM_APP_INFO_S, acAppVersion) == 128);
static_assert(offsetof(MDM_APP_INFO_S, acAppVersionCode) == 192);
static_assert(offsetof(MDM_APP_INFO_S, acIdentifier) == 256);
static_assert(offsetof(MDM_APP_INFO_S, acAppName) == 512);
static_assert(offsetof(MDM_APP_INFO_S, acOriAppName) == 770);
static_assert(offsetof(MDM_APP_INFO_S, acAppSize) == 1156);
static_assert(offsetof(MDM_APP_INFO_S, acPackageURL) == 1220);
static_assert(offsetof(MDM_APP_INFO_S, acIconURL) == 1476);
static_assert(offsetof(MDM_APP_INFO_S, acState) == 1732);
static_assert(offsetof(MDM_APP_INFO_S, acAppAbsolutePath) == 1796);
static_assert(offsetof(MDM_APP_INFO_S, acCfBundleUrlSchemes) == 2564);
static_assert(offsetof(MDM_APP_INFO_S, acIsTheThirdApp) == 2692);
static_assert(offsetof(MDM_APP_INFO_S, lManagedStatus) == 2756);
static_assert(offsetof(MDM_APP_INFO_S, lAppSource) == 2824);
static_assert(offsetof(MDM_APP_INFO_S, ulAppDownloadSize) == 2832);
static_assert(offsetof(MDM_APP_INFO_S, fDownloadSchedule) == 2836);
static_assert(offsetof(MDM_APP_INFO_S, ulSsoEnable) == 2840);
static_assert(offsetof(MDM_APP_INFO_S, acIsSync) == 2844);
static_assert(offsetof(MDM_APP_INFO_S, ucIsMDMInstall) == 2852);
static_assert(offsetof(MDM_APP_INFO_S, stList) == MDM_APP_INFO_RECORD_LEN);
static_assert(sizeof(MDM_APP_INFO_S) == MDM_APP_INFO_RECORD_LEN + 2 * sizeof(void*));
inline MDM_APP_INFO_S* MDM_AppInfoOf(KVY_DLIST_S* link) {
  return reinterpret_cast<MDM_APP_INFO_S*>(reinterpret_cast<char*>(link) - offsetof(MDM_APP_INFO_S, stList));
}

// A list of app records (circular, stHead its head).
struct MDM_APP_INFO_LIST_S {
  char acIsJsonNormal[8];
  uint32_t ulTotalCount;
  uint32_t ulUpgradeSoftwareNum;
  KVY_DLIST_S stHead;
};

// ---- Store list, JSON reader ----
// 0 and a new list; 2 for a null argument or a text that is no JSON object;
// 3 without memory.
uint32_t MDM_JSON_API_GWJson2AppList(const char* text, MDM_APP_JSON_LIST_S** out);
// Releases the list in *slot, reads the text with sizes and paths derived
// and stores it: 0; 2 or 3 (the slot is then null). A list without "items"
// is refused (2).
uint32_t Orvanta_Util_ParseGwAPPListJsonEx(const char* text, MDM_APP_JSON_LIST_S** slot);
// The UI text of a store list (null without memory).
char* MDM_JSON_API_AppList2JsonforUI(const MDM_APP_JSON_LIST_S* list);
// The same, converted GBK -> UTF-8 when convert is 1: 0; 2 bad arguments,
// 1 formatting failed, 3 no memory.
uint32_t Orvanta_Util_FormatUiJsonEx(uint32_t convert, const MDM_APP_JSON_LIST_S* list, char** out);

// ---- Store list, text reader ----
// Both initialise the list: 0, or 1.
uint32_t Orvanta_Util_ParseGwJson(MDM_APP_INFO_LIST_S* list, const char* text);
uint32_t Orvanta_Util_ParseGwJsonOfAppType(MDM_APP_INFO_LIST_S* list, const char* text);
// One app object into a zeroed record: 0, or 1 without an identifier.
uint32_t Orvanta_Util_ParseAppInfoGateway(const char* object, MDM_APP_INFO_S* record);
// The value after the first occurrence of the key anywhere in the text:
// 0, or 1 when absent, unterminated or longer than size - 1.
uint32_t Orvanta_Util_GetTableValueGateway(const char* text, const char* key, char* buffer, uint32_t size);

// ---- UI texts ----
// Layout kind in the low four bits (1..6), the UI language in the high ones.
uint32_t Orvanta_Util_FormatUiJson(char** out, const MDM_APP_INFO_LIST_S* list, uint32_t start, uint32_t count,
                                   uint32_t kind, uint32_t convert);
// The detail reply's UI text as a new text (sized to hold it whole after
// the conversion to UTF-8; `size` only reserves the first buffer). 0; 1
// failure; 2 the reply is unusable. The reply's image names go into
// newImages (a list head of MDM_IMAGE_NAME_NODE_S) and are merged into the
// hash node's list; a failed merge is undone.
uint32_t Orvanta_Util_FormatUiJsonOfDetail(char** out, const char* packageName, MDM_IMAGE_HASH_NODE_S* hashNode,
                                           KVY_DLIST_S* newImages, uint32_t size, const char* gatewayText);
uint32_t ORVANTA_API_AppJsonEmpty(char** out);
uint32_t ORVANTA_Util_AppJsonEmpty(char** out);
uint32_t ORVANTA_Util_AppJsonState(char** out, int32_t state);

// ---- Copy and release ----
MDM_APP_JSON_NODE_S* Orvanta_API_DuplicateAPPNode(const MDM_APP_JSON_NODE_S* node);
void Orvanta_API_FreeAPPNode(MDM_APP_JSON_NODE_S* node);
void Orvanta_API_FreeAPPList(MDM_APP_JSON_LIST_S* list);
// 0, or 1 when a link is broken (the head is then reset).
uint32_t MDM_App_FreeAllList(MDM_APP_INFO_LIST_S* list);

// Size text of a byte count: bytes / 1024 / 1024 in single precision, "%.2f".
void MDM_App_SizeText(double bytes, char* out, uint32_t size);
