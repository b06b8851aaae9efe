// The installed-app state of the engine: the check words of the monitor and
// the installed-app cache, two lists of which one is current.
//
// The cache is read by request threads while a refresh swaps it, under one
// reader-writer lock: a walk holds it shared from start to end, the swap and
// every write into a cached record hold it exclusive, and the old list is
// freed while the exclusive lock is held. No pointer into the cache leaves
// the lock: the peek hands out a per-thread copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/tools/list.h"
#include "workbench/mdmhooks/images.h"  // MDM_APP_InitHashName, called at start-up
#include "workbench/mdmhooks/mdmhooks.h"

struct ORVANTA_SUBJECT_S;

// What an install request watches until the installed list shows the
// outcome (freed with free when the watch ends).
struct MDM_APP_INSTALL_WATCH_S {
  char acIdentifier[256];
  char acITunesStoreID[64];
  char acAppName[258];
  char acAppType[128];
  char acVersionAtStart[64];  // empty when the app was not installed
  char acVersionReported[64];
  int64_t llDeadline;  // seconds since 1970
};
// What an uninstall request watches.
struct MDM_APP_UNINSTALL_WATCH_S {
  char acIdentifier[256];
  int64_t llDeadline;
};

struct MDM_INSTALL_APP_LIST_S {
  std::atomic<int32_t> lSimCheckFlag;   // -1 not armed, 1 armed, 0 done
  std::atomic<int32_t> lRootCheckFlag;  // the same for the root check
  std::atomic<uint32_t> ulAccessCheckFlags;
  MDM_APP_INFO_LIST_S stListA;
  MDM_APP_INFO_LIST_S stListB;
  MDM_APP_INFO_LIST_S* pstCurrent;  // exclusive lock to change, shared to read
  // "App Status Changing Subject" and "Uninstall App Status Changing
  // Subject": null until the managed-app status work creates them, and a
  // watch registered on a null subject is refused.
  std::atomic<ORVANTA_SUBJECT_S*> pstStatusSubject{nullptr};
  std::atomic<ORVANTA_SUBJECT_S*> pstUninstallSubject{nullptr};
};
extern MDM_INSTALL_APP_LIST_S g_stInstallAppList;

// Start-up step: both flags -1, both lists empty, the first one current.
void MDM_App_ResetInstalledState(void);
// Frees both lists (the engine's shutdown).
void MDM_App_FreeInstalledLists(void);
// Calls fn for every record of the current list in order, holding the lock
// shared for the whole walk, until fn returns false. The lock prefers a
// waiting refresh: fn must not walk or peek again (it would wait behind it).
void MDM_App_WalkInstalledList(const std::function<bool(const MDM_APP_INFO_S&)>& fn);
// Runs fn on the current list holding the lock exclusive (writes into
// cached records).
void MDM_App_WriteInstalledList(const std::function<void(MDM_APP_INFO_LIST_S*)>& fn);
// Moves every node of `nodes` (records linked through stList) into the list
// that is not current, makes it current and frees the old one, all under the
// exclusive lock. `nodes` is left empty.
void MDM_App_SwapInstalledList(KVY_DLIST_S* nodes);
// The same, running `prepare` on the current list and the new nodes first,
// inside the same exclusive hold (the refresh carries fields over).
void MDM_App_SwapInstalledListWith(KVY_DLIST_S* nodes,
                                   const std::function<void(const MDM_APP_INFO_LIST_S*, KVY_DLIST_S*)>& prepare);

// A copy of the first record of the current list whose identifier equals
// the argument exactly, valid until this thread's next call; null when none.
MDM_APP_INFO_S* MDM_API_PeekInstalledAppInfoByIdentifier(const char* identifier);

// ---- Built by later work (pending.cpp until then) ----
uint32_t MDM_IOS_StartThread_DetectAppRunnable(void);
uint32_t MDM_IOS_StartThread_RefreshInstalledAppList(void);
// Posts a refresh of the installed-app list with the request number: 0.
uint32_t MDM_IOS_API_RefreshInstalledAppList(uint32_t request);
// The watches' update functions (subject data, watch): 0 keeps the watch,
// 1 ends it.
uint32_t MDM_API_AppStatusChangingObserverUpdate(void* subjectData, void* watch);
uint32_t MDM_API_AppUninstallStatusChangingObserverUpdate(void* subjectData, void* watch);

// ---- App-list compliance, built by later work (pending_compliance.cpp) ----
// The forbidden (black) or missing required (white) apps of the installed
// list as a JSON text (*out, std::free): 0, or 1 (no text).
uint32_t MDM_Asset_API_CheckBlackList_IOS(MDM_APP_INFO_LIST_S* list, char** out);
uint32_t MDM_Asset_API_CheckWhiteList_IOS(MDM_APP_INFO_LIST_S* list, char** out);
// Whether the policy restricts jailbroken devices and whether this one is:
// 0, or 1 when the probe failed.
uint32_t MDM_Asset_API_CheckRestrictRoot(uint32_t* restricted, uint32_t* jailbroken);
