// App-list compliance: the installed apps against the policy's forbidden
// (black) and required (white) lists, the upload of the forbidden apps
// found, and the jailbreak restriction.
//
// The policy lists are read under the current policy's lock. The installed
// list is the caller's: the monitor passes the cache holding its lock shared
// (MDM_App_ReadInstalledList); these functions take no lock of the cache.
#pragma once

#include <cstdint>

#include "base/tools/list.h"
#include "workbench/mdmhooks/applist.h"

// The forbidden (black) or missing required (white) apps of the installed
// list as a JSON text (*out, std::free): 0, or 1 (no text). After an
// offline login the empty list and g_ulNeedCheckWhiteAppListAgain set.
uint32_t MDM_Asset_API_CheckBlackList_IOS(MDM_APP_INFO_LIST_S* list, char** out);
uint32_t MDM_Asset_API_CheckWhiteList_IOS(MDM_APP_INFO_LIST_S* list, char** out);
// Mode 1 forbidden, 2 required: 0, or 1 (null argument, formatting failed).
uint32_t MDM_Asset_API_CompareAPPList(MDM_APP_INFO_LIST_S* list, uint32_t mode, char** out);
// Whether the policy restricts jailbroken devices (*restricted 1 unless the
// control is 2, allowed) and whether this one is: the probe's result.
uint32_t MDM_Asset_API_CheckRestrictRoot(uint32_t* restricted, uint32_t* jailbroken);

// The comparisons, by exact identifier, over records of managed status 0 or
// 1; results are copies put at the front of `out` (initialised by the
// caller). 0, or 1 on a null argument.
// One installed record per forbidden entry.
uint32_t MDM_Asset_GetBlackOutofLineList(const MDM_APP_INFO_LIST_S* installed, const KVY_DLIST_S* black,
                                         MDM_APP_INFO_LIST_S* out);
// White-list mode: every installed record named by neither list.
uint32_t MDM_Asset_GetMayOutofLineList(const MDM_APP_INFO_LIST_S* installed, const KVY_DLIST_S* black,
                                       const KVY_DLIST_S* white, MDM_APP_INFO_LIST_S* out);
// Moves the required entries (MDM_NAME_NODE_S) that are installed from
// `white` to the back of `moved`; `white` keeps the missing ones.
uint32_t MDM_Asset_GetWhiteOutofLineList(const MDM_APP_INFO_LIST_S* installed, KVY_DLIST_S* white,
                                         KVY_DLIST_S* moved);

// Uploads the list to "setViolatedApplicationList.html": 0 on HTTP 200, 1.
uint32_t MDM_Asset_UplodeViolatedApp(const MDM_APP_INFO_LIST_S* list);
// The upload body (identifiers XML-escaped; "<xml></xml>" for none): its
// length, or 1 for a null argument; a body that does not fit is cut at the
// last whole entry.
uint32_t MDM_Asset_BlackList2Xml(char* buffer, uint32_t size, const MDM_APP_INFO_LIST_S* list);
// The format with host, port, UserID, SessionID and device id: 0, or 1.
uint32_t MDM_Asset_FormatURL(char* buffer, uint32_t size, const char* format);
