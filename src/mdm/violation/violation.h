// Violations: the state per violation type and its file, the notice queue to
// the screens, the action tables run when a check finds a violation, the
// reports of violations and repairs to the gateway, and the wipe of the
// engine's data.
//
// Locks: one state lock guards the state words, the first-seen times, the
// evaluated flags, the report throttle and the file write together, so a
// change and its rewrite of the whole file are one step (reports made for a
// change are sent while it is held). The notice queue has one lock of its
// own; pushing and showing, and acknowledging and showing the next, each
// run under it, so exactly one notice is shown at a time.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/tools/queue.h"

// ---- Violation types and state ----
inline constexpr uint32_t MDM_VIOLATION_NUM = 12;
enum : uint32_t {
  MDM_VIOLATION_JAILBREAK = 0,
  MDM_VIOLATION_BLACK_LIST = 1,
  MDM_VIOLATION_WHITE_LIST = 2,
  MDM_VIOLATION_SIM_CHANGE = 3,
  MDM_VIOLATION_OS_VER = 4,
  MDM_VIOLATION_ILLEGAL_WIFI = 5,
  MDM_VIOLATION_MDM_ACTIVE = 6,
  MDM_VIOLATION_USB_DEBUG = 7,
  MDM_VIOLATION_LOCK_PWD = 8,
  MDM_VIOLATION_DATA_ENCRYPT = 9,
  MDM_VIOLATION_MDM_CFG = 10,
  MDM_VIOLATION_LOCATION = 11,
};
enum : uint32_t { MDM_VIOLATION_STATE_NO = 0, MDM_VIOLATION_STATE_YES = 1 };

// The state file under the home path, 52 bytes little-endian: the state word,
// then the twelve first-seen times.
inline constexpr const char* MDM_ILLEGAL_ACT_FILE = "/Orvanta/IllegalActState";
inline constexpr uint32_t MDM_ILLEGAL_ACT_FILE_LEN = 52;

// Guarded by g_mtIllegalActState (recursive).
extern pthread_mutex_t g_mtIllegalActState;
extern uint32_t g_ulIllegalActState;                          // bit n: type n in violation
extern uint32_t g_aulIllegalActCheckTime[MDM_VIOLATION_NUM];  // first seen, 0 none
extern uint32_t g_aulIllegalActEvaluated[MDM_VIOLATION_NUM];  // raised or cleared since start
extern std::atomic<uint32_t> g_ulIllegalActFileExists;

// The real-time record handed to the real-time handlers and to the reports.
struct MDM_VIOLATION_PARAM_S {
  char* pcDeviceId;
  char* pcAppList;         // the app-list member of the checks; may be null
  char* pcMessageBufToUI;  // 40,960 bytes, made by the dispatcher
  char* pcLocationMode;    // 1 outside the geo-fence, else no location
  int32_t lHandle;         // the action word
};
// The login record: the handlers write the request's JSON reply.
struct MDM_LOGIN_VIOLATION_PARAM_S {
  char* pcDeviceId;
  char* pcReplyBuf;
  char* pcAppList;  // the request's app-list text; may be null
  uint32_t ulReplyCap;
  uint32_t* pulReplyLen;
  int32_t lHandle;
};

// Start-up of the state: evaluated flags, first-report flags and throttle
// reset; the file read (missing or short: every bit set, times 0) and
// g_ulIllegalActFileExists set by whether it opened.
void MDM_Violation_StateInit(void);

// Raises (yes 1) or clears (yes 0) the type; the record (may be null) goes to
// the report. 0.
uint32_t MDM_API_SetIllegalActStateAndTimeNew(uint32_t type, uint32_t yes, MDM_VIOLATION_PARAM_S* record);
uint32_t MDM_API_SetIllegalActStateAndTime(uint32_t type, uint32_t yes);
// The same on a new engine thread; a failure to start it is logged. With a
// clean-up generation (Mavlen_Cleanup_Generation) the change is dropped when
// a clean-up began since: it would raise or clear for whoever is there now.
void MDM_SetIllegalActStateAndTimeByThread(uint32_t type, uint32_t yes,
                                           std::optional<uint64_t> generation = std::nullopt);
// The type's bit and first-seen time once evaluated since start, else
// `initial` and 0. 1 for a null out argument or a type above 11.
uint32_t MDM_API_GetIllegalActStateAndTime(uint32_t type, uint32_t* state, uint32_t* time, uint32_t initial);
// The file, field by field: 0, or 1 (missing, short, unwritable).
uint32_t MDM_API_ReadIllegalActStateAndTime(uint32_t* state, uint32_t* times);
uint32_t MDM_API_SaveIllegalActStateAndTime(uint32_t state, const uint32_t* times);
uint32_t MDM_API_IllegalActFileExists(void);
// Tells the SDK every type 0 to 12 is repaired. 0.
uint32_t MDM_API_RestoreIllegalActStateAndTimeForSdk(void);

// ---- Notice queue ----
struct MDM_MSGCODE_INFO_S {
  uint32_t ulShown;  // 0 waiting, 1 handed to the screens
  uint32_t ulId;     // always 99
  char acText[1];    // NUL-terminated, in the same allocation
};
inline constexpr uint32_t MDM_MSGCODE_ID = 99;
// Made by the command execution's start-up (tests make it with
// ORVANTA_Queue_Create).
extern std::atomic<ORVANTA_QUEUE_S*> g_pstMsgCodeQueue;

// 0 when queued, dropped as a duplicate or ignored (status below 2); 1 for a
// null text or a queue failure.
uint32_t MDM_API_PushMsgCodeIntoQueueOrSendToUI(const char* text);
// The screens acknowledged the notice shown: 0, or 1 when the queue was empty.
uint32_t MDM_API_SendNextMsgCodeToUI(void);
void MDM_API_ClearMsgCodeQueue(void);
// 0 with *out a new text (the id member added), or 1 (no "{", no memory).
uint32_t MDM_AddIDInfoIntoUIMsg(const MDM_MSGCODE_INFO_S* entry, char** out);
// 1 when the queued entry counts as a duplicate of the new one, else 0.
int MDM_MsgCodeInfoCompare(void* newEntry, void* queuedEntry);

// ---- Action tables ----
enum : uint32_t {
  MDM_ACTION_AUDIT = 0x1,
  MDM_ACTION_WARN = 0x2,
  MDM_ACTION_FORBID = 0x4,
  MDM_ACTION_FORBID_WIFI = 0x8,
  MDM_ACTION_LOCK_SCREEN = 0x80,
  MDM_ACTION_CLEAN_APP = 0x100,
};
inline constexpr uint32_t MDM_ACTION_SLOTS = 9;
inline constexpr uint32_t MDM_NOTICE_BUF_LEN = 40960;
using MDM_LOGIN_HANDLER_FN = uint32_t (*)(MDM_LOGIN_VIOLATION_PARAM_S* record);
using MDM_REALTIME_HANDLER_FN = uint32_t (*)(MDM_VIOLATION_PARAM_S* record);
extern MDM_LOGIN_HANDLER_FN g_apLoginViolationHandler[MDM_VIOLATION_NUM][MDM_ACTION_SLOTS];
extern MDM_REALTIME_HANDLER_FN g_apRealTimeViolationHandler[MDM_VIOLATION_NUM][MDM_ACTION_SLOTS];
extern MDM_REALTIME_HANDLER_FN g_apBackgroundViolationHandler[MDM_VIOLATION_NUM][MDM_ACTION_SLOTS];
// Clean-app runs since the last policy update {black list, white list}.
struct MDM_CHECK_LIST_TIMES_S {
  std::atomic<uint32_t> ulBlackList;
  std::atomic<uint32_t> ulWhiteList;
};
extern MDM_CHECK_LIST_TIMES_S g_stCheckBlackorWhiteListTimes;

void MDM_Voilation_Handler_Init(void);
uint32_t MDM_Execute_Handle_IllegalAct_Login(uint32_t type, int32_t actionWord, MDM_LOGIN_VIOLATION_PARAM_S* record);
uint32_t MDM_Execute_Handle_IllegalAct_Realtime(uint32_t type, int32_t actionWord, MDM_VIOLATION_PARAM_S* record);
// 1 when the app-list text or the reply is null, else 0.
uint32_t MDM_Execute_BlackListPolicyWhenLogin(char* appList, char* reply, uint32_t capacity, uint32_t* length);
uint32_t MDM_Execute_WhiteListPolicyWhenLogin(char* appList, char* reply, uint32_t capacity, uint32_t* length);
// 0 with *out a new text: after the first "{" up to and including the last
// "]" after it (at most 40,959 characters); 1 when either is missing.
uint32_t MDM_Execute_FormatMessage(const char* text, char** out);
void MDM_API_InitRealTimeCheckBlackAndWhiteListTimes(void);
uint32_t MDM_Violation_Login_NULL_Handler(MDM_LOGIN_VIOLATION_PARAM_S* record);
uint32_t MDM_Violation_RealTime_NULL_Handler(MDM_VIOLATION_PARAM_S* record);

// ---- Reports ----
// Set when a check of the app lists was skipped and must be repeated.
extern std::atomic<uint32_t> g_ulNeedCheckWhiteAppListAgain;
// The app-list throttle; guarded by the state lock.
extern uint32_t g_ulIsBlackListViolationFirstSend;
extern uint32_t g_ulIsWhiteListViolationFirstSend;
extern int64_t g_ulBlackListViolationSendTime;
extern int64_t g_ulWhiteListViolationSendTime;

// 0, or 1 without a device id or for a type without a report (6, 7, 9).
uint32_t MDM_API_SendOutOfLineLogtoGateway(uint32_t type, MDM_VIOLATION_PARAM_S* record);
// 1 without a device id, for a type without a report, and for type 11 when
// the report was not taken; else 0.
uint32_t MDM_API_SendRepairLogtoGateway(uint32_t type);
// "restoreAll" with the SDK's device id: the report's result, 1 without one.
uint32_t MDM_API_RestoreIllegalActStateAndTimeForGateWay(void);
// *out = "[" + GBK percent-encoded names joined by ", " + "]", "[]" on any
// failure. 0, or 1 (also for a null out).
uint32_t MDM_API_GetWhiteApplistStrOrBlackApplistStringByJsonStr(const char* appList, char** out);

// The GBK text of an app-list violation report (types 1 and 2) for the
// record's app-list text; empty when it cannot be converted. The white
// list's text is cut at 1,023 bytes.
std::string MDM_Violation_AppListReportText(uint32_t type, const char* appList);

// ---- Wipe ----
// Reasons 9 (wipe command) and 10 (logout, unregistration). 0, or 1 when a
// step failed (its paths are logged; the other steps still run).
uint32_t MDM_API_WipeOrvantaData(uint32_t reason);
uint32_t MDM_API_WipeMDMData(uint32_t reason);
// 0 when removed or absent; 1 for a null path or a failed removal.
uint32_t MDM_API_WipeFile(const char* path);
// The removal every wipe goes through (non-zero when removed): the store's
// tree removal; a test swaps it to refuse a path.
using MDM_REMOVE_FN = int (*)(const char* path);
extern std::atomic<MDM_REMOVE_FN> g_pfnMdmWipeRemove;

// ---- Wi-Fi data ----
// The Wi-Fi provisioning sits above this component; the engine's start-up
// installs its two removals here. Each answers 1 when a deletion failed.
struct MDM_VIOLATION_WIFI_HOOKS_S {
  uint32_t (*deleteWifiConfig)(void);
  uint32_t (*wipeWifiData)(void);
};
void MDM_Violation_SetWifiHooks(const MDM_VIOLATION_WIFI_HOOKS_S* hooks);
// Through the hooks; 1 (logged) while none is installed.
uint32_t MDM_Violation_DeleteWifiConfig(void);
uint32_t MDM_Violation_WipeWifiData(void);
