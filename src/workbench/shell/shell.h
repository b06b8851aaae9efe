// The app shell's entries that the cores call: the reply and notice channel
// to the screens and the platform hooks. Each entry forwards into one table
// of functions that the app shell fills at launch (Orvanta_Shell_Install);
// an entry the table leaves null runs its default here:
//   - replies and notices (Orvanta_SetResponse, Orvanta_SetMessage,
//     Orvanta_SetMsg, Orvanta_RefreshMsg) are logged and dropped;
//   - the platform hooks the workspace core calls answer from the platform
//     stand-in (user defaults, reachability, Wi-Fi info, device, bundle,
//     keychain, a zip of the log folder) and from two small tables tests may
//     fill (app sizes, platform values);
//   - the hooks only the MDM engine calls answer their failure value (1, -1
//     or null, as each says) with a log line, until the app shell's
//     implementations are installed.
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
  // The hooks only the MDM engine calls.
  uint32_t (*pfnGetIdentifier)(char* buffer, uint32_t size);
  uint32_t (*pfnGetOsName)(char** out);
  uint32_t (*pfnGetOsVersionNum)(char** out);
  int32_t (*pfnGetOSType)(void);
  uint32_t (*pfnGetOsFamilyType)(char** out);
  uint32_t (*pfnFamilyTypeIsIPhone)(void);
  const char* (*pfnGetStandDirectory)(void);
  uint32_t (*pfnGetRootState)(uint32_t* flag);
  uint32_t (*pfnGetGpsEnableState)(uint32_t* flag);
  uint32_t (*pfnCheckMdmCfg)(void);
  uint32_t (*pfnGetMDMConfig)(const char* prefix);
  uint32_t (*pfnStartSettingConfig)(const char* url);
  uint32_t (*pfnInstallMDMConfig)(const char* text);
  uint32_t (*pfnLockOrvanta)(void);
  uint32_t (*pfnEraseOrvanta)(void);
  void (*pfnCleanLockScreenForUnregister)(void);
  void (*pfnDownloadAPP)(const char* manifestUrl);
  uint32_t (*pfnOpenNavigationProgram)(const char* url);
  uint32_t (*pfnGetAppState)(const char* url);
  int32_t (*pfnGetAppIsMdmInstallByIdentifier)(const char* identifier);
  uint32_t (*pfnGetAppendSSOpara)(void);
  int32_t (*pfnCompareVersion)(const char* a, const char* b);
  uint32_t (*pfnSetKeychain)(const char* identifier, const char* content);
  uint32_t (*pfnGetGPS)(void);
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

// ---- Hooks only the MDM engine calls ----
// Each answers the value after "default:" with an ERR line "<hook> not
// installed" while the app shell's implementation is not installed.
// Bounded copy of the bundle identifier into `buffer`: 0, 1 for a null
// buffer. Default: 1.
uint32_t VOS_MDM_GetIdentifier(char* buffer, uint32_t size);
// New heap copies (the caller frees): the OS name; the OS version text
// ("8.1.2"); "ipad" or "iphone". 0, or 1 for a null out pointer or no
// memory. Default: 1.
uint32_t VOS_MDM_GetOsName(char** out);
uint32_t VOS_MDM_GetOsVersionNum(char** out);
uint32_t VOS_MDM_GetOsFamilyType(char** out);
// 1 phone, 2 tablet. Default: -1.
int32_t VOS_MDM_GetOSType(void);
// 0 on a phone, 1 otherwise. Default: 1.
uint32_t VOS_MDM_FamilyTypeIsIPhone(void);
// The app's Documents folder; valid on the calling thread until its next
// call. Default: null.
const char* VOS_GetStandDirectory(void);
// Jailbreak probe: `*flag` 1 jailbroken, 0 not; 0, or 1 for a null flag.
// Default: 1, the flag untouched.
uint32_t VOS_MDM_GetRootState(uint32_t* flag);
// `*flag` (and the result) 1 when location services are on, else 0; a null
// flag gives 1. Default: the flag 0.
uint32_t VOS_MDM_GetGpsEnableState(uint32_t* flag);
// 0 compliant (or MDM off), 1 the MDM profile is missing. Default: 1.
uint32_t VOS_CheckMdmCfg(void);
// Opens the profile page (prefix + the app's return address) / a settings
// URL: 0, 1 for null. Default: 1.
uint32_t VOS_MDM_GetMDMConfig(const char* prefix);
uint32_t VOS_StartSettingConfig(const char* url);
// Passes a notice to the screens: VOS_MDM_SendMessage's result, 1 for null.
// Default: 1.
uint32_t VOS_MDM_InstallMDMConfig(const char* text);
// 0 the workspace lock was posted, 1 not. Default: 1.
uint32_t VOS_MDM_LockOrvanta(void);
// 0 (the wipe itself is the cores'). Default: 1.
uint32_t VOS_MDM_EraseOrvanta(void);
// Removes the gesture lock and resets the SDK context. Default: nothing.
void VOS_cleanLockScreenForUnregister(void);
// Installs an app by its manifest URL. Default: nothing.
void VOS_DownloadAPP(const char* manifestUrl);
// 0 the app is being opened, 1 not (or null). Default: 1.
uint32_t VOS_MDM_OpenNavigationProgram(const char* url);
// 0 installed (its URL opens), 1 not (or null). Default: 1.
uint32_t VOS_MDM_getAppState(const char* url);
// 1 installed by MDM, 0 not (or not listed), -1 for null. Default: -1.
int32_t VOS_MDM_getAppIsMdmInstallByIdentifier(const char* identifier);
// 0 when the configuration's AppendSSOPara is 1, else 1. Default: 1.
uint32_t VOS_MDM_getAppendSSOpara(void);
// Negative, 0 or positive like a minus b, component by component; 0 when
// either is null. Default: 0.
int32_t VOS_MDM_compareVersion(const char* a, const char* b);
// Stores the device-id item: 0, 1 failed or null. Default: 1.
uint32_t VOS_MDM_SetKeychain(const char* identifier, const char* content);
// Starts one location fix on the main thread: 0. Default: 1.
uint32_t VOS_MDM_GetGPS(void);

namespace orv::workbench::shell {
// Tables behind the defaults of VOS_MDM_getAppSizeByIdentifier and
// VOS_Orvanta_GetValue (tests fill them); an empty text removes an entry.
void setAppSize(const std::string& identifier, const std::string& size);
void setValue(const std::string& key, const std::string& value);
void clearTables();

// The log archives' writer: every regular file of `folder` under its own
// name (deflated at the default level) into a new archive at `archive`,
// replacing an older one. With `stopAtFailure` the first file that cannot be
// added ends it with kAddFailed; without, such files are left out.
enum class ZipResult { kOk, kNoFolder, kNoArchive, kAddFailed };
ZipResult zipFolderFiles(const std::string& folder, const std::string& archive, bool stopAtFailure);
}  // namespace orv::workbench::shell
