// The app shell's entries that the cores call: the reply and notice channel
// to the screens and the platform hooks. Each entry forwards into one table
// of functions that the app shell fills at launch (Orvanta_Shell_Install);
// an entry the table leaves null runs its default here:
//   - replies and notices (Orvanta_SetResponse, Orvanta_SetMessage,
//     Orvanta_SetMsg, Orvanta_RefreshMsg) are logged and dropped;
//   - the platform hooks answer from the platform stand-in (user defaults,
//     reachability, Wi-Fi info, device, bundle, keychain, a zip of the log
//     folder) and from two small tables tests may fill (app sizes, platform
//     values).
//
// Owner: any thread. The table is copied in and out under one lock, so an
// installation never tears a call that is running.
#pragma once

#include <cstdint>
#include <string>

struct WUIKM_TASK_S;

// One function per entry; null keeps the default.
struct ORVANTA_SHELL_FUNCS_S {
  void (*pfnSetResponse)(WUIKM_TASK_S* task, uint32_t result);
  void (*pfnSetMessage)(const char* text);
  void (*pfnSetMsg)(const char* text, uint32_t count);
  void (*pfnRefreshMsg)(void);
  void (*pfnSetGatewayGroupWare)(int32_t groupWare);
  int32_t (*pfnGetGatewayGroupWare)(void);
  int32_t (*pfnGetCurrentNetState)(void);
  const char* (*pfnGetSSID)(void);
  char* (*pfnGetDeviceName)(void);
  uint32_t (*pfnGetPackageName)(char** out);
  uint32_t (*pfnGetOsVersion)(char** out);
  const char* (*pfnGetAppSizeByIdentifier)(const char* identifier);
  uint32_t (*pfnSendMessage)(const char* text);
  void (*pfnShowNotification)(void);
  uint32_t (*pfnGetValue)(const char* key, char** out);
  void (*pfnLockPlatform)(void);
  uint32_t (*pfnResetKeychain)(const char* identifier);
  uint32_t (*pfnCompressLogToZip)(void);
};

// Replaces the whole table (null: every entry back to its default).
void Orvanta_Shell_Install(const ORVANTA_SHELL_FUNCS_S* funcs);
// The table as installed now (a copy), so a caller can change a few entries
// and later put the old table back.
ORVANTA_SHELL_FUNCS_S Orvanta_Shell_Installed(void);

// ---- Reply and notice channel ----
// Hands a finished request to the screens: `result` 1 success, 0 failure.
// Reads the task before it returns and never frees it.
void Orvanta_SetResponse(WUIKM_TASK_S* task, uint32_t result);
// A notice: a NUL-terminated JSON object with a "msgCode" member.
void Orvanta_SetMessage(const char* text);
// A gateway message notice (GB 18030 text) with its count.
void Orvanta_SetMsg(const char* text, uint32_t count);
void Orvanta_RefreshMsg(void);

// ---- Platform hooks ----
inline constexpr const char* ORVANTA_GROUPWARE_DEFAULTS_KEY = "OrvantaGatewayGroupWareKey";
void VOS_setGatewayGroupWare(int32_t groupWare);
// The stored groupware type; negative when none was stored.
int32_t VOS_getGatewayGroupWare(void);
// 1 Wi-Fi, 2 cellular, 3 no network.
int32_t VOS_GetCurrentNetState(void);
// The joined Wi-Fi network's name, or null. The text stays valid on the
// calling thread until its next call.
const char* Orvanta_GetSSID(void);
// New heap copy of the device's name (the caller frees it); null on failure.
char* VOS_MDM_GetDeviceName(void);
// New heap copy of the bundle identifier: 0, or 1 for a null out pointer or
// no memory.
uint32_t VOS_MDM_GetPackageName(char** out);
// New heap text "iOS" followed by the system version: 0, or 1 as above.
uint32_t VOS_MDM_GetOsVersion(char** out);
// The app's size text, or null (null identifier, unknown app). Valid on the
// calling thread until its next call.
const char* VOS_MDM_getAppSizeByIdentifier(const char* identifier);
// Passes a notice to the screens (through Orvanta_SetMessage): 0, or 1 for
// a null text.
uint32_t VOS_MDM_SendMessage(const char* text);
void VOS_MDM_ShowNotification(void);
// The platform value under `key` (not a copy; valid on the calling thread
// until its next call): 0, or 1 when there is none or `out` is null.
uint32_t VOS_Orvanta_GetValue(const char* key, char** out);
void VOS_LockPlatform(void);
// Deletes the device-id keychain item of the identifier: 0 deleted, 1 not.
uint32_t VOS_MDM_ResetKeychain(const char* identifier);
// Zips every file of the log folder (Documents/Orvanta/log) into the log
// archive Documents/Orvanta/log.zip, replacing an older one: 0 written, 1 not.
uint32_t VOS_CompressLogToZip(void);

namespace orv::workbench::shell {
// Tables behind the defaults of VOS_MDM_getAppSizeByIdentifier and
// VOS_Orvanta_GetValue (tests fill them); an empty text removes an entry.
void setAppSize(const std::string& identifier, const std::string& size);
void setValue(const std::string& key, const std::string& value);
void clearTables();
}  // namespace orv::workbench::shell
