// The background safe-check sequence, the MDM profile check and the requests
// of the login-time safety check and the device-management screen.
//
// The sequence runs on the monitor thread (its dispatch, once a round);
// request threads start it or move it by switching the manager, both under
// the context's safe-check lock (MDM_Ctx_SafeCheckSwitch).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// ---- The sequence ("SafeCheck Mgmt", states 0 to 5, 6 stops) ----
// Each takes the address of the manager handle: 0 done, 1 failed (tried
// again next round).
uint32_t MDM_Execute_CheckMDMConfig(void* mgmt);
uint32_t MDM_Execute_ImportMDMPolicy(void* mgmt);
uint32_t MDM_Execute_TriggerPolicyCheck(void* mgmt);
uint32_t MDM_Execute_CheckOSVer(void* mgmt);
uint32_t MDM_Execute_ReqTelephonenumber(void* mgmt);
uint32_t MDM_Execute_InstallWIFIProfile(void* mgmt);
// Starts the sequence at state 0 (or the import at state 1).
void MDM_SafeCheck_Start(uint32_t state);

// ---- The profile check ----
// 0 when the MDM profile is in place or the check does not apply, 1 when the
// user must install it. Flag 1: the check thread's; 3 skips the Wi-Fi
// deployment conditions; 2 compares online even after an offline login.
uint32_t MDM_API_CheckMDMCofig(void);
uint32_t MDM_API_CheckMDMCofigWithFlag(uint32_t flag);
// A detached thread running MDM_Execute_CheckMDMConfigThread: 0, or 1 when
// it cannot start.
uint32_t MDM_API_CheckMDMConfig_Thread(void);
void MDM_Execute_CheckMDMConfigThread(void);
// The full check's profile check; the first call after start-up only notes
// that it came. 0.
uint32_t MDM_API_PostponeCheckMDMConfig(void);
// "TriggerInstallProfile" to the gateway: 0.
uint32_t MDM_API_TriggerInstallProfile(void);
// The gateway's device-token question: 0 it holds the token (or no reply
// came), 1 it does not.
uint32_t MDM_CheckDeviceTokenInGateway(void);
// Takes over the device id a device-token reply carries: 0, or 1 (no text,
// no "UDID").
uint32_t MDM_API_ParseUDID(const char* reply);
// Tries of the device-token check while the gateway answers "null", one
// second of the clock apart.
inline constexpr uint32_t MDM_DEVICE_TOKEN_TRIES = 10;

// ---- Policy and profile requests ----
// Fetches and applies the MDM policy: 0, or 1.
uint32_t TAG_MDMPolicyGet(void);
// The stored policy at the engine's start-up: 0, or 1.
uint32_t MDM_API_SetMdmPolicyFromCfg(void);
// Opens the profile download in the system browser: 0, or 1.
uint32_t MDM_TAG_DownloadMDMConfigBySafari(void);
// Longest wait of "mdm_enable" for the monitor's hand-over, in milliseconds
// of the clock.
inline constexpr uint32_t MDM_ENABLE_HANDOVER_BOUND_MS = 30000;
inline constexpr uint32_t MDM_CHECK_AGAIN_TIMER_MS = 120000;
extern std::atomic<uint32_t> g_bIsFirstCreationofMDMConfigCheckAgainTimer;
extern std::atomic<uint32_t> g_ulMdmConfigCheckAgainTimerID;

uint32_t TAG_MdmEnable(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t TAG_CheckMDMConfig(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t TAG_CheckAgainMDMConfig(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t TAG_CheckMDMConfigOffline(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t TAG_GetMDMConfig(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t TAG_GetMDMConfigBySafari(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t TAG_NoticeKvyDownload(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t TAG_MdmSetOrvantaState(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t TAG_BackgroundSafeCheck(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t TAG_WaitNavigationInfo(char* param, uint32_t length, char** reply, uint32_t* replyLen);

// ---- Compliance check requests ----
uint32_t MDM_TAG_CheckSsid(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_CheckEscape(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_CheckOSVer(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_CheckAccessApp(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_CheckMustUninstall(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_CheckMustInstall(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_CleanApp(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_RecodeFailedLog(char* param, uint32_t length, char** reply, uint32_t* replyLen);
uint32_t MDM_TAG_GetViolationInfo(char* param, uint32_t length, char** reply, uint32_t* replyLen);

// Asks the gateway for the device's security information (sent twice at
// most): 0.
uint32_t Mdm_ReqSecurityInfo(void);
// The type's action word: types 6, 7 and 9 give 0, type 10 gives 1. 0, or 1
// for a type above 11.
uint32_t MDM_TAG_GetIllegalActHandle(uint32_t type, int32_t* action);
// The type's state and first-seen time when its action word is not 0; with 0
// the state is 0 and, while the policy is in force, the violation cleared.
uint32_t MDM_TAG_CheckIllegalActStateAndTime(uint32_t type, int32_t action, uint32_t* state, uint32_t* time);
// The content of a listed violation (JSON, empty for none).
std::string MDM_TAG_GetViolationContentParam(uint32_t type, uint32_t state);
std::string MDM_TAG_MakeSimCntentParamToUI(void);
std::string MDM_TAG_MakeOSCntentParamToUI(void);
std::string MDM_TAG_MakeWifiCntentParamToUI(void);

// ---- Start-up ----
// Back to the state of a fresh start (the postponed check's first call, the
// re-check timer) and the monitor's hooks installed: 0.
uint32_t MDM_SafeCheck_Init(void);
// Deletes the re-check timer and removes the monitor's hooks.
void MDM_SafeCheck_Release(void);
