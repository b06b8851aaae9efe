// The SDK's configuration files and the records of the SDK context.
//
// Files live in "<work path>/OrvantaSDK": BaseConfig, GatewayConfig,
// PolicyConfig and AppAuthResult as hash-stream text in the encrypted store,
// PolicyResponse and MdmPolicyResponse (gateway replies kept unchanged) in
// the store, UserName and LoginTime as plain files of hash-stream text
// holding app-wide encrypted values. Every file is written to a temporary
// sibling and renamed over the old one: a crash or a failed write leaves
// the old file.
//
// Results: 0 success, 1 failure unless stated; -1001 no SDK context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/context/config_records.h"
#include "sdk/context/ctx_records.h"
#include "sdk/context/sdk_ctx.h"
#include "security/keyspace/keyspace.h"

inline constexpr int ORVANTA_ERR_NO_CTX = -1001;
inline constexpr int ORVANTA_ERR_LOGIN_TIME_EXISTS = -106;

// What a start (Orvanta_API_InitEnv) or a login cannot keep; each failure
// also logs an error line naming the folder, group or file.
// The app has no bundle identifier (CFBundleIdentifier of its Info.plist).
inline constexpr int ORVANTA_ERR_NO_BUNDLE_ID = -1101;
// The work folder exists but cannot be written.
inline constexpr int ORVANTA_ERR_WORK_PATH_UNWRITABLE = -1102;
// The sandbox's Documents folder (the tunnel's local socket) is missing and
// cannot be made.
inline constexpr int ORVANTA_ERR_NO_DOCUMENTS = -1103;
// The keychain does not keep the key space's items: the app lacks the
// key-space access group, or the keychain folder cannot be written.
inline constexpr int ORVANTA_ERR_KEYCHAIN = -1104;
// The store's steady key of the user could not be set.
inline constexpr int ORVANTA_ERR_STEADY_KEY = -1105;
// A configuration file could not be written.
inline constexpr int ORVANTA_ERR_CONFIG_WRITE = -1106;

inline constexpr const char* kOrvantaSdkDir = "OrvantaSDK";

// ---- paths and module state --------------------------------------------
int Orvanta_SDK_Config_SetPath(const char* workPath);
// The work path copy; empty before the path is set. Set once at start-up.
const char* Orvanta_SDK_Config_GetWorkPath(void);
// The "OrvantaSDK" directory; empty before the path is set.
const char* Orvanta_SDK_Config_GetConfigRoot(void);
uint32_t Orvanta_SDK_Config_GetEnableUnifiedAccountStatus(void);
void Orvanta_SDK_Config_SetEnableUnifiedAccountStatus(uint32_t flag);
uint32_t Orvanta_SDK_Config_GetShouldShieldIntrannetOnCarrier(void);
void Orvanta_SDK_Config_SetShouldShieldIntrannetOnCarrier(uint32_t flag);

// ---- life of the records --------------------------------------------------
int Orvanta_SDK_Config_Init(const char* userName);
// Releases the six records; the log and session-update callbacks stay.
void Orvanta_SDK_Config_Uninit(void);
int Orvanta_SDK_Config_LoadConfig(void);
int Orvanta_SDK_Config_LoadBaseConfig(void);
int Orvanta_SDK_Config_LoadGatewayConfig(void);
int Orvanta_SDK_Config_LoadPolicy(void);
int Orvanta_SDK_Config_LoadAppAuthResult(void);
int Orvanta_SDK_Config_Erase(void);

// ---- saving -----------------------------------------------------------------
// User name, gateway config and base config with their files; the first
// write failure, else 0.
int Orvanta_SDK_Config_SaveLoginParam(const ORVANTA_LOGIN_PARAM_S* param);
int Orvanta_SDK_Config_SaveBaseConfig(const ORVANTA_LOGIN_PARAM_S* param);  // memory only
int Orvanta_SDK_Config_SaveGatewayConfig(const ORVANTA_GATEWAY_INFO_S* info);
int Orvanta_SDK_Config_SaveAppAuthResult(const ORVANTA_APP_AUTH_RESULT_S* result);
int Orvanta_SDK_Config_SyncBaseConfig(void);
int Orvanta_SDK_Config_SyncGatewayConfig(void);
int Orvanta_SDK_Config_SyncAppAuthResult(void);
int Orvanta_SDK_Config_SyncPolicy(void);
int Orvanta_SDK_Config_SavePolicyResponse(const char* text);
int Orvanta_SDK_Config_SaveMdmPolicyResponse(const char* text);
// *text: new malloc'ed text or null when absent; 1 only for a null out.
int Orvanta_SDK_Config_GetMdmPolicyFromFile(char** text, uint32_t* length);

// ---- user name and login time -----------------------------------------------
int Orvanta_SDK_Config_SaveUserName(const char* userName);
// *userName: new malloc'ed text (null when the file holds no username key).
int Orvanta_SDK_Config_GetUserName(char** userName);
int Orvanta_SDK_Config_SaveLoginTime(void);
int Orvvanta_SDK_Config_GetLoginTime(char** time);
int Orvanta_SDK_Config_DelLoginTime(void);
int Orvanta_SDK_Config_ResetUserAndSteadyKey(const char* userName);

// 0 when the stored app authentication is this app's and succeeded, else 1.
uint32_t Orvanta_SDK_Config_IsOfflineAppAuth(void);
// The OS layer's keychain device id (new malloc'ed text or null).
char* Orvanta_GetDeviceIDFile(void);

// ---- policy ------------------------------------------------------------------------
// New default policy in the context, written to PolicyConfig; the write's
// result, -100 without a context.
int Orvanta_SDK_Config_InitDefaultPolicy(void);
// Parses of the gateway policy and of the MDM policy reply (text changed in
// place by the parser).
int Orvanta_SDK_Config_ParsePolicy(char* text);
int Orvanta_SDK_Config_ParseMdmPolicy(char* text);

// 0 offline use denied (the MDM policy's offline-denial days have passed
// since the user's last login), 1 allowed (also without context, policy,
// user or login time).
uint32_t Orvanta_SDK_isDenailOffline(void);
uint32_t Orvanta_API_isDenailOffline(void);

namespace orv::sdk::config {
inline constexpr int64_t kDaySeconds = 86400;
// Seconds since 1970 on the runtime's clock.
int64_t WallSeconds();
// The MDM policy and the current user, for the day limits of the policy.
struct MdmPolicyView {
  std::shared_ptr<const ORVANTA_MDM_POLICY_S> mdm;
  std::string user;
};
// False without context, runtime record, MDM policy or current user.
bool ViewMdmPolicy(MdmPolicyView* v);
// Path of a file in the "OrvantaSDK" directory.
std::string FilePath(const char* name);
}  // namespace orv::sdk::config
