// Forwarders of the app shell's entries into the installed table, and the
// defaults over the platform stand-in.
#include "workbench/shell/shell.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "base/log/log_service.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/user_defaults.h"
#include "platform/wifi_info.h"
#include "security/deviceid/device_id.h"

namespace {

// Held just long enough to copy or edit the tables. The mutex is not recursive, so nothing that
// runs under it may call back into an entry of this shell, since each entry takes the same lock
// through Table().
std::mutex g_tableMu;  // guards g_table and the two value tables
ORVANTA_SHELL_FUNCS_S g_table{};
std::map<std::string, std::string> g_appSizes;
std::map<std::string, std::string> g_values;

// Returns a snapshot, so the lock is already released when an entry calls the function it picked.
// An installed function may therefore call other entries, or even Orvanta_Shell_Install, without
// deadlock. A call that has already fetched its pointer still runs the old function after a
// replacement, so that function must stay callable.
ORVANTA_SHELL_FUNCS_S Table() {
  std::lock_guard lk(g_tableMu);
  return g_table;
}

unsigned long ThreadId() { return static_cast<unsigned long>(pthread_self()); }

// `format` must be a string literal because it is joined to the prefix at compile time. __VA_OPT__
// drops the comma when a message has no arguments, and __LINE__ gives the line where the macro is
// used.
#define SHELL_LOG(level, format, ...) \
  Orvanta_API_Service_WriteLog("SHELL", (level), "[%lu,%d] =>" format, ThreadId(), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// Allocates with malloc, so the receiver releases the text with free. The extra byte holds the
// terminator: "iOS8.1.2" has 8 characters and takes 9 bytes. Gives null when memory runs out.
char* HeapCopy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Looks `key` up in one of the value tables into a per-thread copy.
const char* Lookup(const std::map<std::string, std::string>& table, const char* key, std::string& slot) {
  // Checked before the search because the map's key is a std::string, which cannot be built from a
  // null pointer.
  if (key == nullptr) return nullptr;
  std::lock_guard lk(g_tableMu);
  auto it = table.find(key);
  if (it == table.end()) return nullptr;
  // Copied while the lock is held, so the returned pointer refers to the caller's slot and not to
  // the map. A later SetEntry or clearTables cannot invalidate it; the next successful lookup with
  // the same slot does. A miss leaves the slot as it was.
  slot = it->second;
  return slot.c_str();
}

void SetEntry(std::map<std::string, std::string>& table, const std::string& key, const std::string& value) {
  std::lock_guard lk(g_tableMu);
  // An empty value erases the entry, so the tables never hold empty texts and Lookup answers null
  // for a removed key just as for one that was never set.
  if (value.empty()) {
    table.erase(key);
  } else {
    table[key] = value;
  }
}

// Adds one plain file under its own name, streamed in blocks.
bool AddFileToZip(zipFile zip, const std::string& path, const char* name) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  // Zeroed, so the entry does not carry the source file's modification time.
  zip_fileinfo info{};
  // The final 1 turns on Zip64 for the entry, which lets it grow past the 4 GB limit of the plain
  // format.
  bool ok = zipOpenNewFileInZip64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
  char block[64 * 1024];
  while (ok) {
    const size_t got = std::fread(block, 1, sizeof block, in);
    if (got > 0 && zipWriteInFileInZip(zip, block, static_cast<unsigned>(got)) != ZIP_OK) ok = false;
    // A short read means end of file or a read error, and ferror tells them apart. A file of
    // 150000 bytes gives two full blocks of 65536 and one of 18928, which ends the loop; one of
    // exactly 131072 bytes needs a third read that returns 0.
    if (got < sizeof block) {
      ok = ok && std::ferror(in) == 0;
      break;
    }
  }
  // Closing the entry flushes the remaining compressed data, so a failure here counts like a
  // failed write even when each block was accepted.
  if (zipCloseFileInZip(zip) != ZIP_OK) ok = false;
  std::fclose(in);
  return ok;
}

// The platform stand-in's log archive: every regular file of the log folder
// under its own name, into a new archive beside it.
uint32_t CompressLogFolder() {
  const std::string product = orv::platform::Sandbox::current().documents() + "/Orvanta";
  // The archive lies beside the log folder, not in it, so the folder scan cannot pick up the
  // archive being written. Passing true makes one file that cannot be added fail the whole
  // request.
  switch (orv::workbench::shell::zipFolderFiles(product + "/log", product + "/log.zip", true)) {
    case orv::workbench::shell::ZipResult::kOk: return 0;
    case orv::workbench::shell::ZipResult::kNoFolder:
      SHELL_LOG(ORVANTA_LOG_ERR, "compressLogToZip get documentpath is null!");
      return 1;
    case orv::workbench::shell::ZipResult::kNoArchive:
      SHELL_LOG(ORVANTA_LOG_ERR, "compressLogToZip call CreateZipFile2 is false!");
      return 1;
    case orv::workbench::shell::ZipResult::kAddFailed:
      SHELL_LOG(ORVANTA_LOG_ERR, "compressLogToZip call addFileToZip is false!");
      return 1;
  }
  // Reached only for a value outside the enumerators handled above; it counts as a failure.
  return 1;
}

}  // namespace

void Orvanta_Shell_Install(const ORVANTA_SHELL_FUNCS_S* funcs) {
  std::lock_guard lk(g_tableMu);
  // The struct is copied, so the caller may discard its own afterwards. Null installs a table of
  // null pointers, which brings back each default. Nothing is merged: to change a few entries,
  // start from Orvanta_Shell_Installed, edit that copy and install it.
  g_table = funcs != nullptr ? *funcs : ORVANTA_SHELL_FUNCS_S{};
}

ORVANTA_SHELL_FUNCS_S Orvanta_Shell_Installed(void) { return Table(); }

void Orvanta_SetResponse(WUIKM_TASK_S* task, uint32_t result) {
  // The pattern the entries here share: take the function from a snapshot, and if it is set, hand
  // over the arguments unchecked and skip the default. Null checks further down in an entry thus
  // cover only the default, and an installed function must do its own.
  if (auto fn = Table().pfnSetResponse) return fn(task, result);
  SHELL_LOG(ORVANTA_LOG_NOTICE, "Orvanta_SetResponse no reply channel, result %u dropped", result);
}

void Orvanta_SetMessage(const char* text) {
  if (auto fn = Table().pfnSetMessage) return fn(text);
  if (text == nullptr) {
    SHELL_LOG(ORVANTA_LOG_ERR, "recive data is null");
    return;
  }
  SHELL_LOG(ORVANTA_LOG_NOTICE, "Orvanta_SetMessage no notice channel, notice dropped");
}

void Orvanta_SetMsg(const char* text, uint32_t count) {
  if (auto fn = Table().pfnSetMsg) return fn(text, count);
  SHELL_LOG(ORVANTA_LOG_NOTICE, "Orvanta_SetMsg no notice channel, %u messages dropped", count);
}

void Orvanta_RefreshMsg(void) {
  if (auto fn = Table().pfnRefreshMsg) return fn();
  SHELL_LOG(ORVANTA_LOG_NOTICE, "Orvanta_RefreshMsg no notice channel");
}

void VOS_setGatewayGroupWare(int32_t groupWare) {
  if (auto fn = Table().pfnSetGatewayGroupWare) return fn(groupWare);
  orv::platform::UserDefaults::standard().setInteger(ORVANTA_GROUPWARE_DEFAULTS_KEY, groupWare);
}

// The default asks for the object first so that a stored 0 is told apart from nothing stored,
// which gives -1. Mavlen_Main_Init relies on the negative value to choose its own starting type.
int32_t VOS_getGatewayGroupWare(void) {
  if (auto fn = Table().pfnGetGatewayGroupWare) return fn();
  auto& defaults = orv::platform::UserDefaults::standard();
  if (defaults.objectForKey(ORVANTA_GROUPWARE_DEFAULTS_KEY).isNull()) return -1;
  return static_cast<int32_t>(defaults.integerForKey(ORVANTA_GROUPWARE_DEFAULTS_KEY));
}

int32_t VOS_GetCurrentNetState(void) {
  if (auto fn = Table().pfnGetCurrentNetState) return fn();
  switch (orv::platform::Runtime::current().reachabilitySource()->status()) {
    case orv::platform::ReachableViaWiFi: return 1;
    case orv::platform::ReachableViaWWAN: return 2;
    // Any status other than the two reachable ones, no connection included, is reported as 3.
    default: return 3;
  }
}

const char* Orvanta_GetSSID(void) {
  if (auto fn = Table().pfnGetSSID) return fn();
  // One slot per thread keeps the text alive after the return without a lock. Each entry that
  // returns borrowed text has its own slot, so asking for an app size does not disturb the network
  // name.
  thread_local std::string ssid;
  const auto info = orv::platform::WifiInfo::copyCurrentNetworkInfo("en0");
  if (info.isNull()) return nullptr;
  ssid = info["SSID"].asString();
  return ssid.c_str();
}

char* VOS_MDM_GetDeviceName(void) {
  if (auto fn = Table().pfnGetDeviceName) return fn();
  return HeapCopy(orv::platform::Runtime::current().device().profile().name);
}

uint32_t VOS_MDM_GetPackageName(char** out) {
  if (auto fn = Table().pfnGetPackageName) return fn(out);
  // Null `out` and failed allocation both give 1, but only the second writes to `*out`, setting it
  // to null.
  if (out == nullptr) return 1;
  *out = HeapCopy(orv::platform::Bundle::main().bundleIdentifier());
  return *out == nullptr ? 1 : 0;
}

uint32_t VOS_MDM_GetOsVersion(char** out) {
  if (auto fn = Table().pfnGetOsVersion) return fn(out);
  if (out == nullptr) return 1;
  *out = HeapCopy("iOS" + orv::platform::Runtime::current().device().systemVersion());
  return *out == nullptr ? 1 : 0;
}

const char* VOS_MDM_getAppSizeByIdentifier(const char* identifier) {
  if (auto fn = Table().pfnGetAppSizeByIdentifier) return fn(identifier);
  thread_local std::string size;
  return Lookup(g_appSizes, identifier, size);
}

uint32_t VOS_MDM_SendMessage(const char* text) {
  if (auto fn = Table().pfnSendMessage) return fn(text);
  if (text == nullptr) {
    SHELL_LOG(ORVANTA_LOG_ERR, "VOS_MDM_SendMessage parameter is invalid!");
    return 1;
  }
  // Goes through the public entry and not straight to the log, so a table that sets only
  // pfnSetMessage still receives the notice. The 0 below means the text was handed on, not that a
  // screen showed it.
  Orvanta_SetMessage(text);
  SHELL_LOG(ORVANTA_LOG_NOTICE, "VOS_MDM_SendMessage ok end");
  return 0;
}

void VOS_MDM_ShowNotification(void) {
  // Has no default: without an installed function the call does nothing and logs nothing.
  if (auto fn = Table().pfnShowNotification) fn();
}

uint32_t VOS_Orvanta_GetValue(const char* key, char** out) {
  if (auto fn = Table().pfnGetValue) return fn(key, out);
  if (out == nullptr) return 1;
  thread_local std::string value;
  // The text stays in this thread's slot, so the caller must not free it; the cast below only fits
  // it to the char** parameter. On a miss `*out` is left untouched.
  const char* found = Lookup(g_values, key, value);
  if (found == nullptr) return 1;
  *out = const_cast<char*>(found);
  return 0;
}

void VOS_LockPlatform(void) {
  if (auto fn = Table().pfnLockPlatform) fn();
}

uint32_t VOS_MDM_ResetKeychain(const char* identifier) {
  if (auto fn = Table().pfnResetKeychain) return fn(identifier);
  if (identifier == nullptr) {
    SHELL_LOG(ORVANTA_LOG_ERR, "VOS_MDM_ResetKeychain pcIdentifier  is NULL!");
    return 1;
  }
  // Turns the bool into the status convention used here, where 0 is success: true becomes 0 and
  // false becomes 1.
  return MdmDeviceIdInfo::VOS_MDM_ResetKeychain(identifier) ? 0 : 1;
}

uint32_t VOS_CompressLogToZip(void) {
  if (auto fn = Table().pfnCompressLogToZip) return fn();
  return CompressLogFolder();
}

// The hooks only the MDM engine calls: their failure value until the app
// shell installs its implementations.
#define ENGINE_HOOK(field, name, fallback, ...)                       \
  if (auto fn = Table().field) return fn(__VA_ARGS__);                \
  SHELL_LOG(ORVANTA_LOG_ERR, "%s not installed", name);               \
  return fallback

// ENGINE_HOOK expands to the whole body: call the installed function and return its result, or
// else log the name and return the fallback. It ends in a return without a semicolon, so the one
// after the macro completes it and no statement placed later would run.
uint32_t VOS_MDM_GetIdentifier(char* buffer, uint32_t size) {
  ENGINE_HOOK(pfnGetIdentifier, "VOS_MDM_GetIdentifier", 1u, buffer, size);
}
uint32_t VOS_MDM_GetOsName(char** out) { ENGINE_HOOK(pfnGetOsName, "VOS_MDM_GetOsName", 1u, out); }
uint32_t VOS_MDM_GetOsVersionNum(char** out) { ENGINE_HOOK(pfnGetOsVersionNum, "VOS_MDM_GetOsVersionNum", 1u, out); }
uint32_t VOS_MDM_GetOsFamilyType(char** out) { ENGINE_HOOK(pfnGetOsFamilyType, "VOS_MDM_GetOsFamilyType", 1u, out); }
// Falls back to -1 because 1 and 2 are real answers, phone and tablet.
int32_t VOS_MDM_GetOSType(void) { ENGINE_HOOK(pfnGetOSType, "VOS_MDM_GetOSType", -1); }
uint32_t VOS_MDM_FamilyTypeIsIPhone(void) { ENGINE_HOOK(pfnFamilyTypeIsIPhone, "VOS_MDM_FamilyTypeIsIPhone", 1u); }
const char* VOS_GetStandDirectory(void) { ENGINE_HOOK(pfnGetStandDirectory, "VOS_GetStandDirectory", nullptr); }
// The fallback reports failure without writing the flag, so a caller must check the result before
// reading it.
uint32_t VOS_MDM_GetRootState(uint32_t* flag) { ENGINE_HOOK(pfnGetRootState, "VOS_MDM_GetRootState", 1u, flag); }
// Written out instead of using ENGINE_HOOK because its default also fills the flag. Without an
// installed function a valid pointer receives 0 and the result is 0, while a null pointer gives 1.
uint32_t VOS_MDM_GetGpsEnableState(uint32_t* flag) {
  if (auto fn = Table().pfnGetGpsEnableState) return fn(flag);
  SHELL_LOG(ORVANTA_LOG_ERR, "%s not installed", "VOS_MDM_GetGpsEnableState");
  if (flag == nullptr) return 1;
  *flag = 0;
  return 0;
}
uint32_t VOS_CheckMdmCfg(void) { ENGINE_HOOK(pfnCheckMdmCfg, "VOS_CheckMdmCfg", 1u); }
uint32_t VOS_MDM_GetMDMConfig(const char* prefix) { ENGINE_HOOK(pfnGetMDMConfig, "VOS_MDM_GetMDMConfig", 1u, prefix); }
uint32_t VOS_StartSettingConfig(const char* url) { ENGINE_HOOK(pfnStartSettingConfig, "VOS_StartSettingConfig", 1u, url); }
uint32_t VOS_MDM_InstallMDMConfig(const char* text) {
  ENGINE_HOOK(pfnInstallMDMConfig, "VOS_MDM_InstallMDMConfig", 1u, text);
}
uint32_t VOS_MDM_LockOrvanta(void) { ENGINE_HOOK(pfnLockOrvanta, "VOS_MDM_LockOrvanta", 1u); }
uint32_t VOS_MDM_EraseOrvanta(void) { ENGINE_HOOK(pfnEraseOrvanta, "VOS_MDM_EraseOrvanta", 1u); }
void VOS_cleanLockScreenForUnregister(void) {
  // The fallback argument is left empty, so the macro ends in a plain return, as a void function
  // needs.
  ENGINE_HOOK(pfnCleanLockScreenForUnregister, "VOS_cleanLockScreenForUnregister", );
}
void VOS_DownloadAPP(const char* manifestUrl) { ENGINE_HOOK(pfnDownloadAPP, "VOS_DownloadAPP", , manifestUrl); }
uint32_t VOS_MDM_OpenNavigationProgram(const char* url) {
  ENGINE_HOOK(pfnOpenNavigationProgram, "VOS_MDM_OpenNavigationProgram", 1u, url);
}
uint32_t VOS_MDM_getAppState(const char* url) { ENGINE_HOOK(pfnGetAppState, "VOS_MDM_getAppState", 1u, url); }
int32_t VOS_MDM_getAppIsMdmInstallByIdentifier(const char* identifier) {
  ENGINE_HOOK(pfnGetAppIsMdmInstallByIdentifier, "VOS_MDM_getAppIsMdmInstallByIdentifier", -1, identifier);
}
uint32_t VOS_MDM_getAppendSSOpara(void) { ENGINE_HOOK(pfnGetAppendSSOpara, "VOS_MDM_getAppendSSOpara", 1u); }
int32_t VOS_MDM_compareVersion(const char* a, const char* b) {
  // The fallback 0 is also the answer for equal versions, so the result alone does not show that
  // the hook is absent; only the log line does.
  ENGINE_HOOK(pfnCompareVersion, "VOS_MDM_compareVersion", 0, a, b);
}
uint32_t VOS_MDM_SetKeychain(const char* identifier, const char* content) {
  ENGINE_HOOK(pfnSetKeychain, "VOS_MDM_SetKeychain", 1u, identifier, content);
}
uint32_t VOS_MDM_GetGPS(void) { ENGINE_HOOK(pfnGetGPS, "VOS_MDM_GetGPS", 1u); }

#undef ENGINE_HOOK

namespace orv::workbench::shell {

void setAppSize(const std::string& identifier, const std::string& size) { SetEntry(g_appSizes, identifier, size); }
void setValue(const std::string& key, const std::string& value) { SetEntry(g_values, key, value); }
// Scans one level only and does not descend into subfolders. The folder is opened before the
// archive, so a missing folder leaves an existing archive untouched.
ZipResult zipFolderFiles(const std::string& folder, const std::string& archive, bool stopAtFailure) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return ZipResult::kNoFolder;
  zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    closedir(dir);
    return ZipResult::kNoArchive;
  }
  ZipResult result = ZipResult::kOk;
  while (const dirent* entry = readdir(dir)) {
    const std::string path = folder + "/" + entry->d_name;
    struct stat st {};
    // Skips "." and "..", subfolders and entries that cannot be examined; none of these counts as
    // a failure. stat follows symbolic links, so a link to a regular file is added under the
    // link's name.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Each file is tried first, and the flag only decides what a failure means. If the second of
    // three files fails, true stops with kAddFailed before the third, while false goes on to the
    // third and can still end with kOk.
    if (!AddFileToZip(zip, path, entry->d_name) && stopAtFailure) {
      result = ZipResult::kAddFailed;
      break;
    }
  }
  closedir(dir);
  // Runs after an early stop too, because zipClose writes the archive's central directory and
  // releases the handle. Its own failure turns kOk into kAddFailed.
  if (zipClose(zip, nullptr) != ZIP_OK && result == ZipResult::kOk) result = ZipResult::kAddFailed;
  return result;
}

// Empties both value tables in one locked step; the installed functions stay in place.
void clearTables() {
  std::lock_guard lk(g_tableMu);
  g_appSizes.clear();
  g_values.clear();
}

}  // namespace orv::workbench::shell
