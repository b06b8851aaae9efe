// Navigation app lists: the text file the user's and the gateway's lists are
// kept in (one line per app, "key=value" pairs joined by "&nxsp"), its reader
// and writers, and the screens' "appendApp", "removeApp" and "renameApp".
//
// The user's list (g_stMavlenCTX.stAppInfo) is guarded by
// g_mutexDetectAppRunnable; callers of the list functions on it hold that
// lock. The records are calloc'ed MAVLEN_APP_INFO_S, linked by their first
// member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/tools/list.h"
#include "security/fsm/fsm.h"
#include "workbench/policy/policy.h"

// Longest line of a list file, its line feed included.
inline constexpr uint32_t MAVLEN_APP_LINE_LEN = 3856;
// Ends every key=value pair of a line but the last; no value holds it.
inline constexpr const char* MAVLEN_APP_SEPARATOR = "&nxsp";

// Appends the apps of a list file at the tail of `head` and stores their
// number in *count: 0, also when the file cannot be opened (list and count
// untouched); 1 for a null path or no memory. An empty line ends the list.
uint32_t Mavlen_ReadAppInfoList(const char* path, KVY_DLIST_S* head, uint32_t* count);
// Fills the record's fields from one stripped line of a list file (a key
// that is missing leaves its field); the icon path is `home` followed by the
// line's "AppIcon". 0, or 1 for a null argument.
uint32_t Mavlen_ParseAppInfoLine(const char* line, const char* home, MAVLEN_APP_INFO_S* app);
// The line of one app, its line feed included, its icon path without the
// first homeLen characters, CR and LF taken out of every value: 0; 2 when a
// value holds MAVLEN_APP_SEPARATOR (logged with the key; nothing is made);
// 1 for a null argument or an icon path shorter than homeLen.
uint32_t Mavlen_FormatAppInfoLine(const MAVLEN_APP_INFO_S* app, size_t homeLen, std::string* line);
// Writes the user's list to `path` (emptied first): 0, or 1 when a record
// cannot be written. Apps left out by the line format do not count.
uint32_t Mavlen_SaveAppInfo(const char* path);
// Writes the list of `head` to `path` (emptied first): 0 or 1, as above.
uint32_t Mavlen_SaveAppList(const char* path, KVY_DLIST_S* head);
// Appends the line of one app to the open file: 0; 2 when the app is left out
// (a value holds the separator, logged); 1 for a null argument, an icon path
// shorter than the home path or a failed write.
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
// Thread body: takes the web apps of the policy just parsed (freeing the
// parsed array), fetches the icon of each (retried once) with no lock held,
// fills the web-app table unless a later parse replaced it meanwhile, and
// sends the "refreshWorkshop" notice. `arg`
// points at the clean-up generation (uint64_t, context.h) the icons belong
// to; null: the current one.
void* Mavlen_Thread_DownloadApplicationListIcon(void* arg);

// ---- Icons ----
// Fetches "logo/<virtual gateway>/icon/<name>" into the plain file
// <home>/Orvanta/Icon/<name> unless it exists: 0 when the file exists or a
// picture was downloaded, else 1. `path` (256 bytes) receives the file path
// as documented for each outcome. A name holding "/", "\" or "..", beginning
// with "." or naming a file the core keeps in the folder ("applist",
// "gateapplist") is refused.
uint32_t Mavlen_GetAppIcon(const char* name, char* path);
// The same for a request of clean-up generation `generation` (context.h):
// a picture that arrives after a later clean-up is not written (1).
uint32_t Mavlen_GetAppIconFenced(const char* name, char* path, uint64_t generation);
// 0 unknown or unreadable, 1 BMP, 2 JPG, 3 PNG, 4 GIF (89a only).
uint32_t Mavlen_GetPicTypeByPath(const char* path);
// The same for the first bytes of a file (8 are enough).
uint32_t Mavlen_GetPicTypeByHead(const unsigned char* head, size_t length);

struct MAVLEN_GATEWAY_RULES_S {
  uint32_t ulNum;
  MAVLEN_MAILSERVER_RULE_S* pstRules;
};
// The login context's mail-server rules (valid until the next policy parse).
MAVLEN_GATEWAY_RULES_S Mavlen_GetGatewayRule(void);
