// The monitor loop and the command execution: the one-second loop that
// fetches and executes the gateway's MDM commands, takes a new policy into
// use and runs the periodic compliance checks; the command table and its
// nine execute functions; the policy update and its stored file; the device
// logout and unregistration.
//
// The schedule words are atomics: the app layer raises the command count
// while the monitor lowers it, and request and refresh threads set the check
// counters and flags the monitor reads.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/tools/list.h"
#include "mdm/parse/parse.h"

// ---- Schedule ----
// Command fetches still to make: raised by the app layer, lowered by one per
// fetch.
extern std::atomic<uint32_t> g_ulPushCommandNumber;
// Policy rounds counted toward the next full check, and 1 while counting.
extern std::atomic<uint32_t> g_ulActCheckCount;
extern std::atomic<uint32_t> g_ulIsActCheckStart;
// 1 once "InstallMDMConfig" asked the screens to install the profile (never
// reset); 1 once the Wi-Fi configuration was downloaded.
extern std::atomic<uint32_t> g_ulMDMConfigInstallState;
extern std::atomic<uint32_t> g_ulIosWificonfigIsDownloaded;

// ---- Start-up ----
// Saved violation state, command table, then (with an OS version) the
// violation tables and the notice queue: 0.
uint32_t MDM_Execute_Init(void);
// MDM_Execute_Init and the monitor thread: 0, or 1 when the thread could not
// start.
uint32_t MDM_Monitor_Init(void);
// Tests only: with true, MDM_Monitor_Init starts no thread and rounds run
// one at a time through MDM_Monitor_RunRound.
void MDM_Monitor_SetManualRounds(bool manual);
// The loop (the thread's body): ends when its buffers cannot be had or the
// engine stops.
void MDM_Monitor_Thread(void);
// Tests only: round n of the loop without its sleep, with buffers of its
// own: 0, or 1 without memory.
uint32_t MDM_Monitor_RunRound(uint32_t round);
// Tests only: the run's memory of the schedule back to a fresh start (SIM
// round and failure counters, the OS violation's once-per-run flag, the SSID
// throttle), as after a new process start.
void MDM_Monitor_ResetRunState(void);

// ---- Commands ----
inline constexpr uint32_t MDM_MONITOR_REQ_LEN = 64 * 1024;
inline constexpr uint32_t MDM_MONITOR_REPLY_LEN = 128 * 1024;
// Runs the command's execute function: its result, 1 without one or for a
// null argument.
uint32_t MDM_Execute_Func(MDM_CMD_S* cmd, char* response, uint32_t capacity);
// One command session while the count is above 0: the commands executed
// successfully.
uint32_t MDM_Monitor_ExeMdmCmd(char* request, char* reply, uint32_t replyCapacity, MDM_CMD_S* cmd);
// Fetches the next command into the reply buffer: 0, or 1 when the request
// fails or brings no text.
uint32_t MDM_Monitor_ReqMdmCmd(char* request, char* reply);

// The nine execute functions (rows 0 to 8 of g_apCmdExecuteFunc).
uint32_t MDM_Execute_GetLocationInfo(MDM_CMD_S* cmd, char* response, uint32_t capacity);
uint32_t MDM_Execute_WipeDeviceDatas(MDM_CMD_S* cmd, char* response, uint32_t capacity);
uint32_t MDM_Execute_LockOrvanta(MDM_CMD_S* cmd, char* response, uint32_t capacity);
uint32_t MDM_Execute_UpdateMDMPolicy(MDM_CMD_S* cmd, char* response, uint32_t capacity);
uint32_t MDM_Execute_InstallMDMConfig(MDM_CMD_S* cmd, char* response, uint32_t capacity);
uint32_t MDM_Execute_LogoutDevice(MDM_CMD_S* cmd, char* response, uint32_t capacity);
uint32_t MDM_Execute_WifiCongfigFinish(MDM_CMD_S* cmd, char* response, uint32_t capacity);
uint32_t MDM_Execute_SecurityInfoFinish(MDM_CMD_S* cmd, char* response, uint32_t capacity);
uint32_t MDM_Execute_ResetScreenPasscode(MDM_CMD_S* cmd, char* response, uint32_t capacity);

// Logout and unregistration (also called by the request handlers).
uint32_t MDM_Execute_UnregisterDevice(MDM_CMD_S* cmd, char* response, uint32_t capacity, int32_t* error);
// "LogoutDevice" as "OfflineLogout" to "mdm.html": 1.
uint32_t MDM_Execute_LogoutPreviousAssets(void);
// "LogoutDevice" as "ClientLogoutDevice" through the unregistration: 0 when
// it succeeded with a response, else 1.
uint32_t MDM_Execute_ClientUnregisterDevice(int32_t* error);
uint32_t MDM_Execute_Original_Information(void);
void MDM_API_SetOrvantaLoginFlag(uint32_t flag);
uint32_t MDM_API_GetOrvantaLoginFlag(void);
void MDM_Change_Monitor_Flag(uint32_t flag);
uint32_t MDM_Get_Monitor_Flag(void);

// ---- Policy update ----
// Resets the prepared record and parses the text into it: 0, or 1.
uint32_t MDM_Exe_OnGotPolicy(const char* policy);
// Parses the text (owned; freed on a parse failure, else left to the
// caller); a changed policy fetched online (both flags 0) has its digest and
// file stored; every success sets the policy status to 2. 0, or 1.
uint32_t MDM_Get_Policy_Parse_Save(char* policy, uint32_t unchanged, int32_t result);

// The stored policy "/cfg/MDMpolicyfromkvy" under the home path and the
// Base64 of its SHA-1 (28 characters; empty until a file was read or a
// policy stored). Guarded by its own lock inside the functions below.
inline constexpr const char* MDM_POLICY_FILE = "/cfg/MDMpolicyfromkvy";
extern char g_acMDMPolicySha1[64];
// A copy of g_acMDMPolicySha1 taken under its lock.
void MDM_GetPolicySha1(char* out, uint32_t size);
// 0 with the whole file as a new text (*out, std::free) and the digest
// updated; 1 when missing or unreadable.
uint32_t MDM_GetPolicyFileAndSha1(const char* path, char** out);
// Stores the Base64 SHA-1 of the bytes in g_acMDMPolicySha1: 0.
uint32_t MDM_BASE64_GET_SHA1(const char* data, uint32_t length);
// 0 when every byte was written to the store file opened "wb+", else 1.
uint32_t MDM_WirtePolicyFile(const char* path, const char* data, uint32_t length);

// ---- Policy hand-over ----
void MDM_Monitor_NotifyPolicyUpdated(void);
bool MDM_Monitor_IsPrepPolicyReady(void);
// Swaps in a prepared policy (status 2): *swapped tells whether it did (may
// be null). True when the status is 1 afterwards.
bool MDM_Monitor_IsPolicyReady(bool* swapped);

// ---- Checks ----
// One policy round (only with MDM enabled in the saved gateway policy).
void MDM_Monitor_ExeCheckPolicy(void);
void MDM_Monitor_IOS_ExcuteSIMCheck(void);
void MDM_Monitor_IOS_ExcuteRootCheck(void);
void MDM_Monitor_IOS_ExcuteBlackCheck(void);
void MDM_Monitor_IOS_ExcuteWhiteCheck(void);
void MDM_Monitor_CheckOSVer(void);
// SIM check failures counted in this run.
uint32_t MDM_Monitor_SimFailures(void);

// SSID: a network broadcast (one thread per second at most): 0, or 1 when
// the thread could not start.
uint32_t Mdm_API_CreateCheckSsidThread(void);
// Evaluates and raises or clears type 5 (after 10 s on the clock with wait
// 1), only at workspace status 3.
void MDM_API_ProcSsidIllegal(uint32_t wait);
void MDM_API_ProcSsidIllegalThread(void);
// *result 1 when the current SSID is not allowed, else 0. 0.
uint32_t MDM_Execute_CheckNormalMDMSsid(uint32_t* result);
uint32_t MDM_Execute_CheckSsidChange(uint32_t* result);
// The throttle's decision for a broadcast at `now` (seconds since 1970,
// local time): true when a thread is due. Records the broadcast.
bool MDM_Monitor_SsidBroadcastDue(int64_t now);

// ---- Installed-app cache ----
// Parses the gateway's list into the spare list (carrying packageURL and
// iconURL over from the current entry of the same identifier), swaps it in
// and saves the file: 0, or 1.
uint32_t MDM_RefreshInstallApplistCache(const char* listJson);
// Frees every MDM_NAME_NODE_S of the list: 0; 1 for a null head or a broken
// link (the head is made empty).
uint32_t MDM_Execute_FreeAllList(KVY_DLIST_S* head);
