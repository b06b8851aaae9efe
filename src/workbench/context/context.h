// The login context g_stMavlenCTX of the workspace core with its accessors,
// the callbacks it gives the SDK and the tunnel library, and three text
// functions shared with the MDM engine. The start-up and the handler table of
// module "mavlen" are in workbench/startup/main.h.
//
// The context is read and written by the dispatcher's poll thread, the SDK's
// session callback, the keep-alive and detector threads and the MDM engine.
// Members several threads touch are atomics; texts are written under one
// context lock (g_mtMavlenCTX). The documented getters return pointers into
// the context (the MDM engine calls them in that form); a thread that runs
// while a login may rewrite the texts uses the copy-out accessors instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/tools/list.h"

struct MMTP_TLV_S;
struct MAVLEN_MAILSERVER_RULE_S;

// ---- Login context ----
struct MAVLEN_APP_LIST_S {
  KVY_DLIST_S stAppListHead;
  uint32_t ulNum;
};

struct MAVLEN_USER_INFO_S {
  std::atomic<uint32_t> ulMavlenOfflineLogin;
};

struct MAVLEN_CTX_S {
  char acVtName[128];
  char acUserID[36];
  char acSessionID[36];
  std::atomic<uint32_t> ulKeepAliveTimer;  // seconds; 0 stops the keep-alive loop
  char acUserName[288];
  char* pcPassword;  // app-wide encrypted and encoded, owned
  char acEmailAddr[256];
  char acDeviceID[64];
  char acUgDeviceID[64];
  char acAuthID[32];
  char acPushToken[256];
  char acUUID[64];
  MAVLEN_USER_INFO_S stUserInfo;
  char acDomain[288];
  char acUserType[288];
  char acSuffix[288];
  char acFullName[288];
  char acOrgName[288];
  MAVLEN_APP_LIST_S stAppInfo;      // guarded by g_mutexDetectAppRunnable
  MAVLEN_APP_LIST_S stGateAppInfo;  // the gateway's list
  std::mutex stAppListMutex;
  std::atomic<uint32_t> ulUncheckCertEnable;
  char acCertName[128];
  std::atomic<uint32_t> ulGatewayRuleNum;
  MAVLEN_MAILSERVER_RULE_S* pstGatewayRules;
  std::atomic<uint32_t> ulLoginState;  // 0 not logged in, 1 logged in
  std::atomic<uint32_t> ulIsWifiInitDeployFinish;
  std::atomic<uint32_t> ulWifiDeployResult;
  char acClientVersion[48];
  std::atomic<int32_t> lLanguageType;
  char acOwnAppIdentifier[256];
  std::atomic<int32_t> lTokenEnable;
  std::atomic<int32_t> lGroupWare;
  std::atomic<int32_t> ulAuthGateway;
  std::atomic<int32_t> lClientCertType;
  std::atomic<uint32_t> ulNewGatewayVersion;
  char acDownloadDir[256];
  char acAccountDir[260];
  std::atomic<int32_t> lFactorExtendValue;
};

extern MAVLEN_CTX_S g_stMavlenCTX;
// Guards every text of g_stMavlenCTX.
extern std::mutex g_mtMavlenCTX;

// The user's app list lock, its condition and the detector's wake flag.
extern std::mutex g_mutexDetectAppRunnable;
extern std::condition_variable g_conDetectAppRunnable;
extern std::atomic<uint32_t> g_ulDetectAppRunnable;

// Set by a gateway push message: the policy hold flag (cleared when the
// screens release the policy) and the mail-policy initialisation flag.
extern std::atomic<uint32_t> g_ulMavlenPolicyHoldFlag;
extern std::atomic<uint32_t> g_ulMailPolicyConfigInitFlag;

// The workspace state; 3: the user is inside the workspace.
extern std::atomic<uint32_t> g_eOrvanta_Status;
inline constexpr uint32_t ORVANTA_STATUS_IN_WORKSPACE = 3;

// ---- Clean-up fence ----
// A request thread may get its answer after the user's data were cleaned up
// (logout, user switch, wipe). Each clean-up begins a new generation; a
// thread notes the generation when its request starts and writes what the
// answer brought only through Mavlen_Cleanup_Fenced. The fence's lock is taken
// last: a writer may hold the policy or app-list locks when it calls it, and
// the write itself takes no lock of the core.
uint64_t Mavlen_Cleanup_Generation(void);
// Begins a new generation; returns once no fenced write is running, so the
// clean-up's removals come after every write of an older generation.
void Mavlen_Cleanup_Begin(void);
// Runs write() under the fence when no clean-up began since `generation`:
// true when it ran. A write refused is logged with `what`.
bool Mavlen_Cleanup_Fenced(uint64_t generation, const char* what, const std::function<void()>& write);
// A clean-up asked for by an answer (a wipe the gateway ordered): begins a
// new generation, as Mavlen_Cleanup_Begin, only when no clean-up began since
// `generation`; one that did already took that user's data, and what is
// there now is another's. True when it began; a refusal is logged with `what`.
bool Mavlen_Cleanup_BeginIfCurrent(uint64_t generation, const char* what);

// ---- Callbacks ----
uint32_t Mavlen_Main_UpdateSessionInfo(const char* userId, const char* sessionId);
uint32_t Orvanta_WriteLogCallback(const char* text, uint32_t unused, uint32_t level);
// The tunnel library's receiver of gateway push message 218 (its first TLV).
int Orvanta_GWMessageCB(const MMTP_TLV_S* tlv, uint16_t tlvCount);

// ---- Accessors ----
char* Mavlen_Main_GetUUID(void);
uint32_t Mavlen_Main_SetUUID(const char* uuid);            // cut to 63; null: 1
char* Mavlen_Main_GetDeviceID(void);
uint32_t Mavlen_Main_SetDeviceID(const char* deviceId);    // 64 or more: emptied and 1; null: 1
char* Mavlen_Main_GetUgDeviceID(void);
uint32_t Mavlen_Main_SetUgDeviceID(const char* deviceId);  // cut to 63; null: 1
void Orvanta_API_SetClientVersion(const char* version);    // cut to 47; null ignored
char* Orvanta_API_GetClientVersion(void);
void Orvanta_API_SetLanguageType(int32_t type);
int32_t Orvanta_API_GetLanguageType(void);
uint32_t Orvanta_IsNewGatewayVersion(void);
// Current gateway host and port from the SDK: 0, or 1 when unknown.
uint32_t Mavlen_API_GetCurrentUrlAndPort(char* host, uint32_t hostSize, char* domain, uint32_t domainSize,
                                         uint32_t* port);

// Copy-out accessors: the text, cut to fit, into the caller's buffer under
// the context lock: 0, or 1 for a null buffer or a size of 0.
uint32_t Mavlen_Main_CopyUserID(char* out, uint32_t size);
uint32_t Mavlen_Main_CopySessionID(char* out, uint32_t size);
uint32_t Mavlen_Main_CopyDeviceID(char* out, uint32_t size);
uint32_t Mavlen_Main_CopyUgDeviceID(char* out, uint32_t size);
uint32_t Mavlen_Main_CopyUUID(char* out, uint32_t size);
uint32_t Mavlen_Main_CopyUserName(char* out, uint32_t size);
uint32_t Mavlen_Main_CopyEmailAddress(char* out, uint32_t size);
uint32_t Mavlen_Main_CopyAuthID(char* out, uint32_t size);

// ---- Text functions ----
// Replaces every pattern by the replacement in place within bufferSize; the
// text, or null when text, pattern or replacement is null.
char* Orvanta_Util_StrToJson(char* text, const char* pattern, const char* replacement, uint32_t bufferSize);
// Escapes '"', CR LF and tab in place: 0, or 1 for a null text.
uint32_t Orvanta_Util_ReplaceSepcialSymbolForJson(char* text, uint32_t bufferSize);
// Points at the value between "<tag>" and "</tag>": 0, or 1 when absent or
// empty.
uint32_t Mavlen_Main_GetElementValue(const char* text, const char* tag, const char** value, uint32_t* valueLen);
