// The store's and the key space's hooks that the SDK fills at start-up.
#include <cstdlib>
#include <string>

#include "sdk/config/config.h"
#include "sdk/context/sdk_hooks.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/mdm/mdm_check.h"
#include "sdk/osal/osal.h"
#include "sdk/start/env_priv.h"
#include "sdk/watchlog/watchlog.h"
#include "sdk/watchlog/watchlog_audit.h"
#include "security/fsm/fsm_hooks.h"
#include "security/keyspace/keyspace_hooks.h"
#include "tunnel/http/kvy_http_sync.h"

namespace {

// Gives 0 when the entry cannot be read and also when its text does not start with a number, since
// atoi yields 0 then. A caller cannot tell these cases from a stored level 0.
int AppSecLevel(const uint8_t digest[20], const char* user) {
  char* level = nullptr;
  if (KeySpace_API_ReadAppInfo(digest, "AppSecLevel", &level, user, 1) != 0 || level == nullptr) {
    free(level);
    return 0;
  }
  const int value = atoi(level);
  free(level);
  return value;
}

int KeychainSet(const char* item, const char* text) { return Orvanta_OS_SetContentToKeyChaine(item, text); }
char* KeychainGet(const char* item) { return Orvanta_OS_GetContentToKeyChaine(item); }
const char* ConfigRoot() { return Orvanta_SDK_Config_GetConfigRoot(); }

// The key space copies the texts at once; each thread keeps its last copy.
int RuntimeTokens(const char** ssoToken, const char** ticket) {
  // The pointers handed out refer to these copies, because the runtime configuration taken below
  // is released on return. They stay valid until the same thread calls again, or ends.
  thread_local std::string token;
  thread_local std::string ticketCopy;
  auto runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  // The two outputs are left untouched on this path, so a caller must look at the result before
  // using them.
  if (!runtime) return 1;
  const auto& t = runtime->ssoToken.Get();
  token = t.value_or("");
  ticketCopy = runtime->ticket.value_or("");
  // An absent token becomes a null pointer, while one that is present but empty becomes "". Either
  // output may be null when the caller does not want it.
  if (ssoToken != nullptr) *ssoToken = t ? token.c_str() : nullptr;
  if (ticket != nullptr) *ticket = runtime->ticket ? ticketCopy.c_str() : nullptr;
  return 0;
}

int UnifiedStatus() { return static_cast<int>(Orvanta_SDK_Config_GetEnableUnifiedAccountStatus()); }

int AuditOn() { return static_cast<int>(WatchLog_Api_ShouldWriteLog()); }
int AuditPath(int kind, const char* path) { return static_cast<int>(WatchLog_ShouldWriteLog(static_cast<uint32_t>(kind), path)); }
int AuditWrite(int kind, const char* name, long size) {
  return WatchLog_Api_WriteLog(static_cast<uint32_t>(kind), name, static_cast<uint32_t>(size));
}
void TrackFailure(const char* module, const char* label, const char* text) { Tracker_API_FormatLogDate(module, label, text); }

const char* WorkPath() {
  const char* path = Orvanta_SDK_Config_GetWorkPath();
  // Turns an unset, empty work path into null, so the key space sees one form of "no path".
  return path[0] == '\0' ? nullptr : path;
}

}  // namespace

namespace orv::sdk::env {

void InstallHooks() {
  // Starts from the hooks already installed, so members not assigned below keep their present
  // value. A fresh table would clear them.
  FSM_Hooks store = FSM_GetHooks();
  store.getAppId = Orvanta_OS_API_GetAppID;
  store.getAppSecLevel = AppSecLevel;
  store.keychainSet = KeychainSet;
  store.keychainGet = KeychainGet;
  store.configRoot = ConfigRoot;
  store.watchLogEnabled = AuditOn;
  store.watchLogShouldWrite = AuditPath;
  store.watchLogWrite = AuditWrite;
  store.trackerLog = TrackFailure;
  FSM_SetHooks(&store);
  // Comes after FSM_SetHooks, so the table written above cannot overwrite what this call installs.
  KVY_HTTP_InstallFsmHook();

  // Unlike the store's table, this one starts zeroed: a hook not assigned here is null in the
  // table passed on.
  KeySpace_Hooks keyspace{};
  keyspace.getAppId = Orvanta_OS_API_GetAppID;
  keyspace.getRuntimeTokens = RuntimeTokens;
  keyspace.getEnableUnifiedAccountStatus = UnifiedStatus;
  keyspace.getSdkWorkPath = WorkPath;
  keyspace.freeLoginParam = Orvanta_API_FreeLoginParam;
  keyspace.writeWatchLog = WatchLog_Api_WriteLog;
  KeySpace_SetHooks(&keyspace);
}

void FillUpCalls() {
  // Hands lower layers the functions they call upwards. Orvanta_API_InitEnv does this before its
  // first step, so the pointers are in place when the steps run.
  InstallUpCalls({.deviceNetStatus = &Orvanta_API_GetDeviceNetStatus,
                  .currentGatewayAddress = &Orvanta_SDK_Config_GetCurrentGatewayAddress,
                  .loginUserName = &orv::sdk::login::LoginUserName,
                  .mdmCheck = &MDMSDK_API_Check});
}

}  // namespace orv::sdk::env
