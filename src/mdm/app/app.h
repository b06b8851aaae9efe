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
#include <mutex>

#include "base/tools/list.h"
#include "workbench/mdmhooks/images.h"  // MDM_APP_InitHashName, called at start-up
#include "workbench/mdmhooks/mdmhooks.h"

struct ORVANTA_SUBJECT_S;
struct ORVANTA_STATE_MGMT_S;
namespace orv::platform {
class ClockCondition;
}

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

// The data of "App Status Changing Subject": one reported record.
struct MDM_APP_STATUS_DATA_S {
  char acIdentifier[256];
  char acAppVersion[64];
  int32_t lManagedStatus;
};

// The refresh block: "Refresh Mgmt" (5 states, 7 requests, stop state 5),
// the condition its thread sleeps on in the stop state and the mutex the
// thread holds while it dispatches a state or runs requests.
struct MDM_APP_REFRESH_MGMT_S {
  std::atomic<ORVANTA_STATE_MGMT_S*> pstMgmt{nullptr};
  orv::platform::ClockCondition* pstCond = nullptr;
  std::mutex stMutex;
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
  MDM_APP_REFRESH_MGMT_S stRefresh;
  // "App Status Changing Mgmt": 12 states (the managed statuses), stop 12.
  std::atomic<ORVANTA_STATE_MGMT_S*> pstStatusMgmt{nullptr};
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
// Runs fn on the current list holding the lock shared (reads only; the same
// rule as for a walk).
void MDM_App_ReadInstalledList(const std::function<void(MDM_APP_INFO_LIST_S*)>& fn);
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

// ---- Managed-app status and the installed-app refresh (refresh.cpp) ----
// What the refresh needs of the components above this one, installed by the
// engine's start-up before the threads start: the cache and its file from
// the gateway's list text (0 or 1), and the monitor's black- and white-list
// checks. A null entry is skipped (logged).
struct MDM_APP_REFRESH_HOOKS_S {
  uint32_t (*refreshCache)(const char* listJson);
  void (*blackCheck)(void);
  void (*whiteCheck)(void);
};
void MDM_App_SetRefreshHooks(const MDM_APP_REFRESH_HOOKS_S* hooks);

// Start-up: the detect thread (waits for the workspace core's append-app
// wake), then the two machines, the two subjects and the refresh thread.
// 0, or 1 on the first failure.
uint32_t MDM_IOS_StartThread_DetectAppRunnable(void);
uint32_t MDM_IOS_StartThread_RefreshInstalledAppList(void);
// Posts a refresh request (0 to 6): 0. A post made on the refresh thread
// only marks the request pending. Request 1 returns once a cycle ran its
// requests, or after 120 s on the clock (the caller then reads the cache as
// it is).
uint32_t MDM_IOS_API_RefreshInstalledAppList(uint32_t request);
// The refresh machine's state as threads other than its own may read it
// (5: stopped), as of the refresh thread's last step.
uint32_t MDM_App_RefreshStateSeen(void);
// The watches' update functions (subject data, watch): 0 keeps the watch,
// 1 ends it.
uint32_t MDM_API_AppStatusChangingObserverUpdate(void* subjectData, void* watch);
uint32_t MDM_API_AppUninstallStatusChangingObserverUpdate(void* subjectData, void* watch);
// Sends {"msgCode":"mdm_install",...} with the state (1 installed, 0 not):
// 0, 1 for a null watch.
uint32_t MDM_APP_NotifyUIToChangeAppInstallStatus(const MDM_APP_INSTALL_WATCH_S* watch, int32_t state);
// Started on return to the foreground: request 2 after 3,600 s or more in
// the background. 0, or 1 when the thread could not start.
uint32_t MDM_IOS_StartThreadAppStoreSomethingDoAsBkgrdToFrgrd(const int64_t* secondsInBackground);
// Walked over the install watches on the return to the foreground; a
// watch's deadline is kept as it is (0).
uint32_t MDM_API_ResetInstallAppObserverTimeout(void* watch);
// Destroys the block's condition (the thread has ended).
void MDM_IOS_ReleaseInstalledAppListRefreshMgmt(MDM_APP_REFRESH_MGMT_S* block);
// The engine's shutdown, after its threads ended: both machines, both
// subjects (their watches freed), the block and the interval counters.
void MDM_App_ReleaseRefresh(void);
// Set when request 0 skipped the list checks while the Wi-Fi configuration
// is pending; the Wi-Fi provisioning runs them when it arrives.
extern std::atomic<uint32_t> g_wifiActionCheckBlackAndWhiteList;
