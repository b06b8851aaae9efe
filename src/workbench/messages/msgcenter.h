// The message centre: the registry of applications that receive messages
// (rows of the user's message database), the fetch of new messages from the
// gateway page "mavlenGetMsg.html" on a thread of its own with a "gateWayMsg"
// notice per message, the calls the message screens make directly, and the
// poll of the navigation web apps' unread counters ("updatenum").
//
// Threads: one fetch at a time (the guard is claimed before its thread is
// started and released by it); one unread-count poll at a time (its run flag
// is claimed the same way). The database serialises its callers.
#pragma once

#include <cstdint>

#include "base/tools/list.h"
#include "workbench/dbm/dbm.h"
#include "workbench/mdmhooks/applist.h"

struct MAVLEN_CONN_BUF_S;
struct MAVLEN_APP_INFO_S;

// Built-in applications.
inline constexpr const char* MAVLEN_MSG_SYSTEM_BUNDLE = "com.nolvex.system";
inline constexpr const char* MAVLEN_MSG_MAIL_BUNDLE = "com.nolvex.pelmora";
inline constexpr const char* MAVLEN_MSG_CALENDAR_BUNDLE = "com.nolvex.calendar";

// One message of a gateway reply.
struct MAVLEN_GW_MSG_S {
  uint32_t ulMsgID;
  char acAppName[65];
  char acAppBuddleID[65];
  uint32_t ulDate;
  char acAction[257];
  char acTitle[128];
  char acMsg[1024];
};

// One application of the last-message list; pstAppInfo is null when the
// messages' application has no row.
struct MAVLEN_APP_LAST_MSG_S {
  DBM_APP_INFO_S* pstAppInfo;
  DBM_MESSAGE_DETAIL_S* pstMsg;
};
void Mavlen_FreeAppLastMsg(void* pair);

// A page of one application's messages (DBM_MESSAGE_DETAIL_S rows); the
// caller releases the row, the list's rows and the pair.
struct MAVLEN_MSG_PAGE_S {
  DBM_APP_INFO_S* pstAppInfo;
  TOOLS_LIST_S* pstMsgList;
};

// The fetch's GET: the URL text and a response buffer; 1 for failure, any
// other result a completed exchange whose status decides.
using MAVLEN_MSG_HTTPGET_FN = int32_t (*)(char* url, MAVLEN_CONN_BUF_S* buffer);

// ---- Registry ----
uint32_t Mavlen_API_MsgCenter_Init(void);
uint32_t Mavlen_MsgCenter_CreateAppBuildinIfNotExist(void);
// The apps of the engine's store list.
void Mavlen_API_MsgCenter_InsertAppFromAppstore(const MDM_APP_JSON_LIST_S* apps);
void Mavlen_API_MsgCenter_InsertAppFromNavigarion(const MAVLEN_APP_INFO_S* app);
uint32_t Mavlen_API_MsgCenter_InsertMessage(const DBM_MESSAGE_DETAIL_S* message);
uint32_t Mavlen_API_MsgCenter_DeleteMessageByMessageID(uint32_t messageId);
uint32_t Mavlen_API_MsgCenter_DeleteMessageByBuddleID(const char* buddle);
MAVLEN_MSG_PAGE_S* Mavlen_API_MsgCenter_StepGetMsgByAppBundleID(const char* buddle, uint32_t messageId,
                                                               uint32_t count);
uint32_t Mavlen_API_UpdateAPPByBuddleID(const char* buddle);
// A new list of MAVLEN_APP_LAST_MSG_S: 0, or 1 (nothing handed out).
uint32_t Mavlen_API_MsgCenter_GetAppLastMsgList(TOOLS_LIST_S** out);

// ---- Fetch ----
void Mavlen_API_RequestMsg_Thread(void);
// 1 for a null function; flag 0 makes it the fetch's GET; 0.
uint32_t Mavlen_API_RegisterCallback(MAVLEN_MSG_HTTPGET_FN fn, uint32_t flag);
// The fetch URL for the current message version (a new text), or null.
char* Mavlen_Msg_FormatURL(void);
// The reply's body from its first "{\"count" (a new text): 0, or 1.
uint32_t Mavlen_Msg_GetMsg(char** out);
void Mavlen_Msg_ParseMsgFromGW(const char* reply);
uint32_t Mavlen_Msg_SendToUI(MAVLEN_GW_MSG_S* message);
uint32_t Mavlen_Msg_InsertMsgToDb(const DBM_APP_INFO_S* app, const MAVLEN_GW_MSG_S* message);
// The "gateWayMsg" notice (a new text), or null.
char* Mavlen_Msg_JSON_PackMsgNotify(const DBM_APP_INFO_S* app, const MAVLEN_GW_MSG_S* message, uint32_t endFlag);
// The highest message id received (persisted in the system row).
uint32_t Mavlen_Msg_GetVersion(void);
void Mavlen_Msg_SetVersion(uint32_t version);
// True while a fetch thread runs.
bool Mavlen_Msg_FetchRunning(void);

// A new text with every pattern replaced, left to right; null for a null or
// empty text or a null pattern or replacement. When the replacement is not
// longer and the result is not empty, the result is also copied over `text`.
char* Mavlen_ReplaceSymbol(char* text, const char* pattern, const char* replacement);
// The five entities back into their characters, in place.
void Mavlen_RevertSpecialSymbol(char* text);

// ---- Screen calls ----
// Each leaves a new reply text in *out (the list or {"errorCode":"0"|"1"}).
void Mavlen_API_TAG_Msg_GetAppLastMsgList(char** out);
void Mavlen_API_TAG_Msg_SetTopByAppID(const char* input, char** out);
void Mavlen_API_TAG_Msg_MarkReadByAppID(const char* input, char** out);
uint32_t Mavlen_TAG_JSON_PackAppLastMsgList(TOOLS_LIST_S* list, char** out);

// ---- Unread counts of the web apps ----
// `name` (malloc'ed, released here) polls that app; null polls all. The
// counter pages are asked without the web-app lock; counts that come back
// after the table changed are dropped, and after a clean-up nothing is stored
// or sent.
void Mavlen_API_RequestMsgNum(char* name);
void Mavlen_Request(const char* url, uint32_t* count);
// Starts the 1,800 s poll once per process.
void Mavlen_API_RequestMsgNum_Forall_Thread(void);
void Mavlen_API_RequestMsgNum_Thread_Timing(void);
// Ends the poll thread's wait (tests, process exit); a later start polls again.
void Mavlen_API_RequestMsgNum_StopTiming(void);
