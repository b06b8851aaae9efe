// Navigation app lists: the text file the user's and the gateway's lists are
// kept in (one line per app, "key=value" pairs joined by "&nxsp"), its reader
// and writers, and the screens' "appendApp", "removeApp" and "renameApp".
//
// The user's list (g_stMavlenCTX.stAppInfo) is guarded by
// g_mutexDetectAppRunnable; callers of the list functions on it hold that
// lock. The records are calloc'ed MAVLEN_APP_INFO_S, linked by their first
// member.
#pragma once

#include <cstdint>

#include "base/tools/list.h"
#include "security/fsm/fsm.h"
#include "workbench/policy/policy.h"

// Longest line of a list file, its line feed included.
inline constexpr uint32_t MAVLEN_APP_LINE_LEN = 3856;

// Appends the apps of a list file at the tail of `head` and stores their
// number in *count: 0, also when the file cannot be opened (list and count
// untouched); 1 for a null path or no memory. An empty line ends the list.
uint32_t Mavlen_ReadAppInfoList(const char* path, KVY_DLIST_S* head, uint32_t* count);
// Writes the user's list to `path` (emptied first): 0, or 1 when a record
// cannot be written.
uint32_t Mavlen_SaveAppInfo(const char* path);
// Writes the list of `head` to `path` (emptied first): 0 or 1.
uint32_t Mavlen_SaveAppList(const char* path, KVY_DLIST_S* head);
// Appends the line of one app to the open file: 0, or 1 for a null argument,
// an icon path shorter than the home path or a failed write.
uint32_t Mavlen_SaveAppInfoFile(const char* path, const MAVLEN_APP_INFO_S* app, FSM_FileHandle* file);
// Fills a record from "appendApp" parameters ("type", "name", "path", "icon",
// "packageName"; missing ones stay empty): 0, or 1 for a null argument.
uint32_t Mavlen_ParamToApp(const char* param, MAVLEN_APP_INFO_S* app);
// Unlinks and frees every record of the list.
void Mavlen_FreeAppList(KVY_DLIST_S* head);

// Handlers of "appendApp", "removeApp" and "renameApp" (no reply text).
uint32_t Mavlen_API_AddApplication(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
uint32_t Mavlen_API_RemoveApplication(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
uint32_t Mavlen_API_UpdateApplication(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);

// ---- The gateway's navigation apps ----
// Writes the web apps of the policy just parsed (no "appurl://" in any case,
// no empty URL) to the "gateapplist" file, their icon paths under
// <home>/Orvanta/Icon. Only after a successful parse (`parseResult` 0).
void Mavlen_SaveGateWayAppList(uint32_t parseResult);
// Thread body: fetches the icon of every web app of the policy just parsed
// (retried once), fills the web-app table, frees the parsed array and sends
// the "refreshWorkshop" notice. Holds the web-app lock while it works.
void* Mavlen_Thread_DownloadApplicationListIcon(void* arg);

// ---- Icons ----
// Fetches "logo/<virtual gateway>/icon/<name>" into the plain file
// <home>/Orvanta/Icon/<name> unless it exists: 0 when the file exists or a
// picture was downloaded, else 1. `path` (256 bytes) receives the file path
// as documented for each outcome. A name holding "/", "\" or ".." is refused.
uint32_t Mavlen_GetAppIcon(const char* name, char* path);
// 0 unknown or unreadable, 1 BMP, 2 JPG, 3 PNG, 4 GIF (89a only).
uint32_t Mavlen_GetPicTypeByPath(const char* path);

struct MAVLEN_GATEWAY_RULES_S {
  uint32_t ulNum;
  MAVLEN_MAILSERVER_RULE_S* pstRules;
};
// The login context's mail-server rules (valid until the next policy parse).
MAVLEN_GATEWAY_RULES_S Mavlen_GetGatewayRule(void);
