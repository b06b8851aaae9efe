// Managed-app status and the installed-app refresh: the refresh machine and
// its thread, the status machine the install watches run, the uninstall
// watches, the detect thread and the foreground thread.
//
// Locks, outermost first: the block mutex (refresh thread) or
// g_mutexDetectAppRunnable (detect thread); then g_statusNotify, which
// serialises setting a subject's data with notifying it and guards every
// free of a watch; then a subject's own mutex. A post made while a subject is
// notified is held back until the notification ended, so nobody takes the
// block mutex with g_statusNotify held. The refresh thread never takes its
// block mutex a second time: its own posts only mark the request.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/interact/interact.h"
#include "platform/clock_condition.h"
#include "platform/runtime.h"
#include "workbench/context/context.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/policy/policy.h"
#include "workbench/public/public.h"
#include "workbench/shell/shell.h"

std::atomic<uint32_t> g_wifiActionCheckBlackAndWhiteList{0};

namespace {

// Also the number of the stop state: 0 to 4 are the working states, and 5 in g_stateSeen means
// stopped.
constexpr uint32_t kRefreshStates = 5;
constexpr uint32_t kRefreshRequests = 7;
constexpr uint32_t kStatusStates = 12;
constexpr uint32_t kStatusSteps = 15;    // request 3's interval, in seconds
constexpr uint32_t kRefreshSteps = 60;   // request 4's interval
constexpr uint32_t kSyncWaitSeconds = 120;
constexpr int64_t kForegroundSeconds = 3600;
// Compared as plain text, so the list must spell the field exactly like this, without blanks
// around the colon.
constexpr const char* kJsonTrue = "\"isJsonNormal\":\"true\"";
constexpr const char* kJsonFalse = "\"isJsonNormal\":\"false\"";

MDM_APP_REFRESH_HOOKS_S g_hooks{};
std::mutex g_hooksMu;

std::mutex g_statusNotify;
// A post reads this to find out that its thread already holds the block mutex, which is not
// recursive and would deadlock on a second lock.
thread_local bool tl_onRefreshThread = false;
thread_local bool tl_notifying = false;  // posts are held back
// Bit r stands for request r, so several held posts of one request become a single post.
thread_local uint32_t tl_heldPosts = 0;

// The refresh machine's state as the other threads may read it; written by
// the refresh thread (and by a poster under the block mutex).
std::atomic<uint32_t> g_stateSeen{kRefreshStates};
// Set by a post while an interval runs: the interval ends at its next step.
std::atomic<bool> g_cutInterval{false};
// The interval state a request asked for during this run of the requests.
uint32_t g_intervalWanted = 0;  // refresh thread only; 0 none
// State3 and State4 run once for each step, so the number of steps done has to live outside them.
std::atomic<uint32_t> g_statusSteps{0};
std::atomic<uint32_t> g_refreshSteps{0};

// Synchronous refresh: request 1 raises the generation.
std::mutex g_syncMu;
orv::platform::ClockCondition* g_syncCond = nullptr;  // g_syncMu to create and free
uint64_t g_syncGeneration = 0;                        // g_syncMu

// The detect thread's wait, notified by the core's append-app wake.
orv::platform::ClockCondition* g_detectCond = nullptr;

orv::platform::Clock& EngineClock() { return orv::platform::Runtime::current().clock(); }

// Hands out a copy, so that the hooks run without g_hooksMu and may take their time or install
// other hooks.
MDM_APP_REFRESH_HOOKS_S Hooks() {
  std::lock_guard lock(g_hooksMu);
  return g_hooks;
}

uint32_t State0(void* data);

void Seen(ORVANTA_STATE_MGMT_S* mgmt) { g_stateSeen.store(Orvanta_GetState(mgmt)); }

// Runs fn with posts held back; they are made once fn returned.
template <typename Fn>
void HoldingPosts(Fn fn) {
  // Only the outermost call makes the held posts; a nested one leaves them to it.
  const bool outer = !tl_notifying;
  tl_notifying = true;
  fn();
  if (!outer) return;
  tl_notifying = false;
  // The bits are taken and cleared in one go, then posted in rising order: requests 1 and 4 give
  // 0x12, and r = 1 is posted before r = 4.
  const uint32_t held = std::exchange(tl_heldPosts, 0);
  for (uint32_t r = 0; r < 32; ++r) {
    if ((held & (1u << r)) != 0) MDM_IOS_API_RefreshInstalledAppList(r);
  }
}

// Sets the status subject's data to the record and notifies the watches.
void NotifyStatus(ORVANTA_SUBJECT_S* subject, const MDM_APP_STATUS_DATA_S& record) {
  // g_statusNotify is taken inside the callback, so it is free again when HoldingPosts makes the
  // posts, which may need the block mutex.
  HoldingPosts([&] {
    std::lock_guard lock(g_statusNotify);
    MDM_APP_STATUS_DATA_S copy = record;
    Orvanta_SetSubject(subject, &copy, nullptr);
    Orvanta_NotifyObserver(subject, std::free);
    // Cleared while the lock is held and the local copy still exists, so nothing set here outlasts
    // it.
    Orvanta_SetSubject(subject, nullptr, nullptr);
  });
}

// ---- States of the refresh machine (data: the block) ----

uint32_t State2(void* data);
uint32_t State3(void* data);
uint32_t State4(void* data);

ORVANTA_STATE_MGMT_S* RefreshMgmt() { return g_stInstallAppList.stRefresh.pstMgmt.load(); }

// First half of a cycle: asks for the app list, then moves to state 1, whose action asks for the
// managed apps and moves on to state 2. The replies are freed unread, as only the return codes
// count. A failed request returns 1 and leaves the state unchanged.
uint32_t State0(void* data) {
  char* reply = nullptr;
  uint32_t length = 0;
  const uint32_t rc = Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_REQ_APP, nullptr, &reply, &length);
  std::free(reply);
  if (rc != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Notified to update installed app list fail.");
    return 1;
  }
  // The lambda captures nothing because it is handed over as a plain function pointer; the block
  // reaches it through d.
  Orvanta_SwitchState(RefreshMgmt(), 1, [](void* d) -> uint32_t {
    char* r = nullptr;
    uint32_t n = 0;
    const uint32_t result = Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_REQ_MANAGED_APP, nullptr, &r, &n);
    std::free(r);
    if (result != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "Notified to update managed app list fail.");
      return 1;
    }
    Orvanta_SwitchState(RefreshMgmt(), 2, State2, d);
    return 0;
  }, data);
  return 0;
}

// Second half of a cycle: reads the list text and decides by its isJsonNormal mark. True refreshes
// the cache and stops the machine, false starts over at state 0, and a text with neither mark is
// read again after 3 s.
uint32_t State2(void* data) {
  char* reply = nullptr;
  uint32_t length = 0;
  if (Orvanta_Util_ReqDBCmd(1, &reply, &length) != 0 || reply == nullptr) {
    std::free(reply);
    // Paces the next attempt. The refresh thread sleeps with the block mutex held, which does not
    // block posters, because they take that mutex only while g_stateSeen says stopped.
    MDM_Clock_SleepMs(3000);
    return 1;
  }
  // Built with the reported length, so the reply need not end in a null character.
  const std::string text(reply, length);
  std::free(reply);
  if (text.find(kJsonTrue) != std::string::npos) {
    const MDM_APP_REFRESH_HOOKS_S hooks = Hooks();
    if (hooks.refreshCache == nullptr) {
      MDM_LOG(ORVANTA_LOG_ERR, "the installed-app cache has no refresh hook");
    } else if (hooks.refreshCache(text.c_str()) != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_RefreshInstallApplistCache fail.");
    }
    // Stops the machine even when the hook is missing or failed: the stop is what makes
    // RefreshThread run the requests, which then work on whatever the cache holds.
    Orvanta_StopState(RefreshMgmt());
    return 0;
  }
  if (text.find(kJsonFalse) != std::string::npos) {
    Orvanta_SwitchState(RefreshMgmt(), 0, State0, data);
    return 0;
  }
  MDM_Clock_SleepMs(3000);
  return 0;
}

// One step of an interval: true when the interval is over.
bool IntervalStep(std::atomic<uint32_t>& steps, uint32_t limit, const char* line) {
  // Taking the flag with exchange lets one cut end one interval. The machine is stopped, not sent
  // to state 0, so that RefreshThread runs the waiting requests right away.
  if (g_cutInterval.exchange(false)) {
    steps.store(0);
    Orvanta_StopState(RefreshMgmt());
    return true;
  }
  // With a limit of 15, steps 1 to 14 sleep a second and return false; step 15 sleeps too and
  // returns true, so the interval lasts about 15 s.
  const uint32_t n = steps.fetch_add(1) + 1;
  MDM_Clock_SleepMs(1000);
  if (n < limit) return false;
  steps.store(0);
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s", line);
  return true;
}

// IntervalStep returns true both when the time is up and when the interval was cut. The stop state
// tells them apart: only the first case starts a new cycle here.
uint32_t State3(void* data) {
  if (IntervalStep(g_statusSteps, kStatusSteps, "After interval, retrigger app status changing") &&
      !Orvanta_IsStopState(RefreshMgmt())) {
    Orvanta_SwitchState(RefreshMgmt(), 0, State0, data);
  }
  return 0;
}

// Works like State3 with its own counter and 60 steps, so a change from one interval to the other
// does not mix their counts.
uint32_t State4(void* data) {
  if (IntervalStep(g_refreshSteps, kRefreshSteps, "After interval, refresh app list") &&
      !Orvanta_IsStopState(RefreshMgmt())) {
    Orvanta_SwitchState(RefreshMgmt(), 0, State0, data);
  }
  return 0;
}

// ---- Requests (refresh thread, block mutex held) ----

uint32_t Request0(void*) {
  if (g_stMavlenCTX.ulIsWifiInitDeployFinish.load() == 2) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_APP_HandleBlackWhiteListCheck: skip checkapplist for wifi config not got");
    // Leaves a mark that the checks are still owed, since this request returns without having run
    // them.
    g_wifiActionCheckBlackAndWhiteList.store(1);
    return 1;
  }
  const MDM_APP_REFRESH_HOOKS_S hooks = Hooks();
  if (hooks.blackCheck != nullptr) hooks.blackCheck();
  if (hooks.whiteCheck != nullptr) hooks.whiteCheck();
  return 0;
}

// Raises the generation under g_syncMu, the mutex the waiters hold while they compare it, so no
// wake-up falls between their test and their sleep. One increase releases all callers waiting at
// that moment.
uint32_t Request1(void*) {
  std::lock_guard lock(g_syncMu);
  ++g_syncGeneration;
  if (g_syncCond != nullptr) g_syncCond->notifyAll();
  return 0;
}

// Has nothing to do itself: posting it to a stopped machine already starts a cycle, and that
// renews the cache.
uint32_t Request2(void*) { return 0; }

uint32_t Request3(void* data) {
  ORVANTA_SUBJECT_S* subject = g_stInstallAppList.pstStatusSubject.load();
  if (subject == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "app status changing subject is not initialized.");
    return 1;
  }
  // The records are copied during the walk and reported after it, which keeps the watch updates
  // and the messages they send out of the cache lock.
  std::vector<MDM_APP_STATUS_DATA_S> records;
  MDM_App_WalkInstalledList([&](const MDM_APP_INFO_S& app) {
    MDM_APP_STATUS_DATA_S r{};
    std::snprintf(r.acIdentifier, sizeof r.acIdentifier, "%s", app.acIdentifier);
    std::snprintf(r.acAppVersion, sizeof r.acAppVersion, "%s", app.acAppVersion);
    r.lManagedStatus = app.lManagedStatus;
    records.push_back(r);
    return true;
  });
  for (const MDM_APP_STATUS_DATA_S& r : records) NotifyStatus(subject, r);
  // While an install watch is left, the request marks itself again and asks for the 15 s interval;
  // the cycle after that reports the statuses once more.
  if (Orvanta_IsExistObserver(subject) != 0) {
    MDM_IOS_API_RefreshInstalledAppList(3);
    Orvanta_SwitchState(RefreshMgmt(), 3, State3, data);
    g_intervalWanted = 3;
  }
  return 0;
}

// The interface is told to refresh its list only when no install or uninstall watch is left. Until
// then the request comes back after the 60 s interval and another cycle.
uint32_t Request4(void* data) {
  if (Orvanta_IsExistObserver(g_stInstallAppList.pstStatusSubject.load()) != 0 ||
      Orvanta_IsExistObserver(g_stInstallAppList.pstUninstallSubject.load()) != 0) {
    MDM_IOS_API_RefreshInstalledAppList(4);
    Orvanta_SwitchState(RefreshMgmt(), 4, State4, data);
    g_intervalWanted = 4;
    return 0;
  }
  MDM_SendMessage("{\"msgCode\":\"refreshapplist\"}");
  return 0;
}

// Leaves the stop state, so a full cycle follows the requests unless one of them asked for an
// interval, which then comes first.
uint32_t Request5(void* data) {
  Orvanta_SwitchState(RefreshMgmt(), 0, State0, data);
  return 0;
}

uint32_t Request6(void*) {
  ORVANTA_SUBJECT_S* subject = g_stInstallAppList.pstUninstallSubject.load();
  if (subject == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "uninstall app status changing subject is not initialized.");
    return 1;
  }
  HoldingPosts([&] {
    std::lock_guard lock(g_statusNotify);
    // The watches look the app up in the cache themselves, under its lock;
    // the data only says that a list was reported.
    Orvanta_SetSubject(subject, &g_stInstallAppList, nullptr);
    Orvanta_NotifyObserver(subject, std::free);
    Orvanta_SetSubject(subject, nullptr, nullptr);
  });
  // Only marks the request. No interval is asked for here, so unless another request wants one the
  // next cycle follows without a pause.
  if (Orvanta_IsExistObserver(subject) != 0) MDM_IOS_API_RefreshInstalledAppList(6);
  return 0;
}

// ---- Status actions (data: the install watch) ----

uint32_t Settled(MDM_APP_INSTALL_WATCH_S* watch) {
  ORVANTA_SUBJECT_S* uninstall = g_stInstallAppList.pstUninstallSubject.load();
  if (uninstall == nullptr) return 1;
  if (Orvanta_FindObserver(uninstall, watch->acIdentifier) != nullptr) {
    MDM_APP_NotifyUIToChangeAppInstallStatus(watch, 0);
    return 1;
  }
  if (std::strcmp(watch->acVersionReported, watch->acVersionAtStart) != 0) {
    MDM_APP_NotifyUIToChangeAppInstallStatus(watch, 1);
    return 1;
  }
  MDM_LOG(ORVANTA_LOG_NOTICE, "update:<%s>", watch->acIdentifier);
  return 0;
}

MDM_APP_INSTALL_WATCH_S* WatchOf(void* data) { return static_cast<MDM_APP_INSTALL_WATCH_S*>(data); }
// For statuses that decide nothing yet: the watch goes on until another status or its deadline
// ends it.
uint32_t Keep(void*) { return 0; }
uint32_t Failed(void* data) {
  MDM_APP_NotifyUIToChangeAppInstallStatus(WatchOf(data), 0);
  return 1;
}

// Indexed by the managed status, so the order of the entries matters. An action returns 0 to keep
// the watch and 1 to end it; the observer update picks this up through Orvanta_IsStateDispatchErr.
const ORVANTA_STATE_FN kStatusActions[kStatusStates] = {
    [](void* d) { return Settled(WatchOf(d)); },  // 0 unmanaged
    [](void* d) { return Settled(WatchOf(d)); },  // 1 managed
    Keep,                                          // 2 prompting
    [](void* d) -> uint32_t {                      // 3 installing
      // Each report of this status moves the deadline to 60 s from now, so an installation that
      // keeps being reported does not time out.
      WatchOf(d)->llDeadline = MDM_Clock_Now() + 60;
      return 0;
    },
    Keep,  // 4 needs redemption
    Keep,  // 5 redeeming
    Keep,  // 6 managed but uninstalled
    [](void*) -> uint32_t {  // 7 installed by the user
      // Runs while the watches are being notified, so the post is held back until NotifyStatus has
      // released its lock.
      MDM_IOS_API_RefreshInstalledAppList(4);
      return 1;
    },
    Failed,  // 8 user rejected
    Failed,  // 9 failed
    Failed,  // 10 unknown
    [](void* d) -> uint32_t {  // 11 its URL scheme opens
      // The interface hears of the success at once, but the watch is kept for another 60 s, in
      // which a later list report can still settle it.
      MDM_APP_NotifyUIToChangeAppInstallStatus(WatchOf(d), 1);
      WatchOf(d)->llDeadline = MDM_Clock_Now() + 60;
      return 0;
    },
};

// ---- Threads ----

void RefreshThread() {
  tl_onRefreshThread = true;
  MDM_APP_REFRESH_MGMT_S& block = g_stInstallAppList.stRefresh;
  ORVANTA_STATE_MGMT_S* mgmt = block.pstMgmt.load();
  std::unique_lock lk(block.stMutex);
  while (!MDM_Thread_Stopping()) {
    if (Orvanta_IsStopState(mgmt) != 0) {
      g_stateSeen.store(kRefreshStates);
      // A post that saw the machine running may have come after the last
      // run of the requests.
      if (mgmt->pending.load() != 0) {
        Orvanta_SwitchState(mgmt, 0, State0, &block);
        Seen(mgmt);
        continue;
      }
      MDM_LOG(ORVANTA_LOG_NOTICE, "the thread for refresh InstalledAppList sleep.");
      // Sleeps without a deadline until a post leaves the stop state. The loop then tests for the
      // thread's end again, so a wake-up for shutdown is not taken for a post.
      MDM_Clock_WaitUntil(*block.pstCond, lk, orv::platform::TimePoint::max(),
                          [&] { return Orvanta_IsStopState(mgmt) == 0; });
      continue;
    }
    if (Orvanta_DispatchState(mgmt, kRefreshStates) != 0) {
      MDM_LOG(ORVANTA_LOG_ERR,
              "MDM_IOS_DispatchInstalledAppListRefreshStatus err, the thread for refresh InstalledAppList exit.");
      break;
    }
    // The machine stops here either because state 2 finished a cycle or because an interval was
    // cut; the requests are due in both cases.
    if (Orvanta_IsStopState(mgmt) != 0) {
      // Cleared before the requests run, so a cut meant for the interval just ended does not
      // shorten the next one.
      g_cutInterval.store(false);
      g_intervalWanted = 0;
      Orvanta_PerformRequest(mgmt, kRefreshRequests);
      // An interval a request installed runs before the next cycle.
      if (g_intervalWanted != 0) {
        // Switched again because a later request of the same run may have chosen another state, as
        // request 5 does. If requests 3 and 4 both ask for an interval, the last one to run
        // decides.
        Orvanta_SwitchState(mgmt, g_intervalWanted, g_intervalWanted == 3 ? State3 : State4, &block);
      }
    }
    Seen(mgmt);
  }
  g_stateSeen.store(kRefreshStates);
}

// The URL the scheme probe opens: the app's URL without "appurl://", then
// "://".
std::string ProbeUrl(const MAVLEN_APP_INFO_S& app) {
  std::string url = app.aucPath;
  if (url.find("appurl://") != std::string::npos) url = url.size() > 9 ? url.substr(9) : std::string();
  url += "://";
  if (url.size() > 1023) url.resize(1023);
  return url;
}

// Follows the apps whose install deadline is not 0: reports one as installed when its URL opens,
// gives it up when the deadline has passed, and looks again every 3 s while some are pending.
// g_mutexDetectAppRunnable is held during a scan and released for the sleeps and waits.
void DetectThread() {
  std::unique_lock lk(g_mutexDetectAppRunnable);
  // The flag is not cleared here: an app appended before this thread ran
  // set it, and its wake-up came before anyone waited.
  MDM_Clock_WaitUntil(*g_detectCond, lk, orv::platform::TimePoint::max(),
                      [] { return g_ulDetectAppRunnable.load() != 0; });
  while (!MDM_Thread_Stopping()) {
    bool pending = false;
    KVY_DLIST_S* head = &g_stMavlenCTX.stAppInfo.stAppListHead;
    for (KVY_DLIST_S* n = head->next; n != nullptr && n != head; n = n->next) {
      // The cast holds only as long as the list link is the first member of MAVLEN_APP_INFO_S.
      auto* app = reinterpret_cast<MAVLEN_APP_INFO_S*>(n);
      if (app->ulInstallDeadline == 0) continue;
      const std::string url = ProbeUrl(*app);
      ORVANTA_SUBJECT_S* subject = g_stInstallAppList.pstStatusSubject.load();
      bool watched = false;
      if (subject != nullptr) {
        // Held for the lookup only: NotifyStatus below takes the same mutex, which must not be
        // locked twice by one thread.
        std::lock_guard lock(g_statusNotify);
        watched = Orvanta_FindObserver(subject, app->aucPackageName) != nullptr;
      }
      if (watched && VOS_MDM_getAppState(url.c_str()) == 0) {
        // A deadline of 0 takes the app out of the following scans, so its success is reported
        // once.
        app->ulInstallDeadline = 0;
        MDM_APP_STATUS_DATA_S record{};
        std::snprintf(record.acIdentifier, sizeof record.acIdentifier, "%s", app->aucPackageName);
        // Selects entry 11 of kStatusActions, which tells the interface that the app is installed.
        record.lManagedStatus = 11;
        NotifyStatus(subject, record);
        pending = false;
      } else if (MDM_Clock_Now() >= static_cast<int64_t>(app->ulInstallDeadline)) {
        app->ulInstallDeadline = 0;
        MDM_LOG(ORVANTA_LOG_NOTICE, "the app %s hasn't been installed successfully.", app->aucName);
        if (VOS_MDM_getAppIsMdmInstallByIdentifier(app->aucPackageName) != 1) {
          MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_IOS_DetectAppRunnable timeout.");
          if (subject != nullptr) {
            // Lookup, message and removal share one hold, so the watch cannot be freed in between.
            // The message must come before the removal, because that frees the watch it reads.
            std::lock_guard lock(g_statusNotify);
            if (ORVANTA_OBSERVER_S* o = Orvanta_FindObserver(subject, app->aucPackageName); o != nullptr) {
              MDM_APP_NotifyUIToChangeAppInstallStatus(WatchOf(o->data), 0);
              Orvanta_UnregisterObserver(subject, app->aucPackageName, std::free);
            }
          }
        }
        pending = false;
      } else {
        pending = true;
      }
    }
    if (pending) {
      MDM_LOG(ORVANTA_LOG_NOTICE, "there is still apps installing.");
      // The mutex is given up for the sleep, so that other threads can get at the app list between
      // two scans.
      lk.unlock();
      MDM_Clock_SleepMs(3000);
      lk.lock();
      continue;
    }
    // Cleared before the wait, whose condition would otherwise be true at once and keep the thread
    // scanning.
    g_ulDetectAppRunnable.store(0);
    MDM_Clock_WaitUntil(*g_detectCond, lk, orv::platform::TimePoint::max(),
                        [] { return g_ulDetectAppRunnable.load() != 0; });
  }
}

// Called through g_funcWakeDetectAppRunnable, which is set after the condition was created and
// cleared before it is deleted.
void WakeDetect() {
  if (g_detectCond != nullptr) g_detectCond->notifyAll();
}

uint32_t InitRefreshMgmt() {
  MDM_APP_REFRESH_MGMT_S& block = g_stInstallAppList.stRefresh;
  ORVANTA_STATE_MGMT_S* mgmt = Orvanta_InitStateMgmt(kRefreshStates, kRefreshRequests);
  if (mgmt == nullptr) return 1;
  Orvanta_SetMgmtName(mgmt, "Refresh Mgmt");
  const ORVANTA_REQUEST_FN handlers[kRefreshRequests] = {Request0, Request1, Request2, Request3,
                                                         Request4, Request5, Request6};
  for (uint32_t r = 0; r < kRefreshRequests; ++r) {
    mgmt->requests[r].function = handlers[r];
    // Each handler gets the block as its data, and requests 3, 4 and 5 hand it on to the states
    // they switch to.
    mgmt->requests[r].data = &block;
  }
  // Created stopped, state 0's action in place for the first post.
  Orvanta_SwitchState(mgmt, 0, State0, &block);
  Orvanta_StopState(mgmt);
  if (block.pstCond == nullptr) block.pstCond = new orv::platform::ClockCondition(EngineClock());
  g_stateSeen.store(kRefreshStates);
  // Published last: a post takes a non-null machine as the sign that the condition and the
  // handlers are in place.
  block.pstMgmt.store(mgmt);
  return 0;
}

// Created without requests: this machine only dispatches the action that the observer update puts
// in for one watch at a time.
uint32_t InitStatusMgmt() {
  ORVANTA_STATE_MGMT_S* mgmt = Orvanta_InitStateMgmt(kStatusStates, 0);
  if (mgmt == nullptr) return 1;
  Orvanta_SetMgmtName(mgmt, "App Status Changing Mgmt");
  g_stInstallAppList.pstStatusMgmt.store(mgmt);
  return 0;
}

}  // namespace

void MDM_App_SetRefreshHooks(const MDM_APP_REFRESH_HOOKS_S* hooks) {
  std::lock_guard lock(g_hooksMu);
  g_hooks = hooks != nullptr ? *hooks : MDM_APP_REFRESH_HOOKS_S{};
}

uint32_t MDM_IOS_StartThread_DetectAppRunnable(void) {
  {
    std::lock_guard lock(g_mutexDetectAppRunnable);
    if (g_detectCond == nullptr) g_detectCond = new orv::platform::ClockCondition(EngineClock());
  }
  // The wake function is stored once the condition exists and before the thread starts, so an app
  // appended from here on finds someone to notify.
  g_funcWakeDetectAppRunnable.store(WakeDetect);
  if (!MDM_Thread_Start("mdm detect app runnable", DetectThread)) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM fail to create thread to download application list icon!");
    return 1;
  }
  return 0;
}

// Builds the parts in order and keeps those that already exist, so a call after a failed one adds
// only what is missing. The thread comes last, because it reads the machine pointer once at its
// start.
uint32_t MDM_IOS_StartThread_RefreshInstalledAppList(void) {
  {
    std::lock_guard lock(g_syncMu);
    if (g_syncCond == nullptr) g_syncCond = new orv::platform::ClockCondition(EngineClock());
  }
  if (g_stInstallAppList.stRefresh.pstMgmt.load() == nullptr && InitRefreshMgmt() != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failing in init installed application list refresh management.");
    return 1;
  }
  if (g_stInstallAppList.pstStatusMgmt.load() == nullptr && InitStatusMgmt() != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failing in init app status changing management.");
    return 1;
  }
  if (g_stInstallAppList.pstStatusSubject.load() == nullptr) {
    ORVANTA_SUBJECT_S* s = Orvanta_InitSubject("App Status Changing Subject");
    if (s == nullptr) {
      MDM_LOG(ORVANTA_LOG_ERR, "Failing in init app status changing subject.");
      return 1;
    }
    g_stInstallAppList.pstStatusSubject.store(s);
  }
  if (g_stInstallAppList.pstUninstallSubject.load() == nullptr) {
    ORVANTA_SUBJECT_S* s = Orvanta_InitSubject("Uninstall App Status Changing Subject");
    if (s == nullptr) {
      MDM_LOG(ORVANTA_LOG_ERR, "Failing in init uninstall app status changing subject.");
      return 1;
    }
    g_stInstallAppList.pstUninstallSubject.store(s);
  }
  if (!MDM_Thread_Start("mdm refresh installed apps", RefreshThread)) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM fail to create thread to refresh installed application list icon!");
    return 1;
  }
  return 0;
}

uint32_t MDM_IOS_API_RefreshInstalledAppList(uint32_t request) {
  ORVANTA_STATE_MGMT_S* mgmt = RefreshMgmt();
  if (mgmt == nullptr || request >= kRefreshRequests) {
    MDM_LOG(ORVANTA_LOG_ERR, "refresh request<%u> refused: the refresh management is not initialized.", request);
    return 0;
  }
  if (tl_notifying) {
    // The request number is below 7 here, so it fits the 32 bits. HoldingPosts makes the post when
    // the notification is over.
    tl_heldPosts |= 1u << request;
    return 0;
  }
  uint64_t generation = 0;
  if (request == 1) {
    std::lock_guard lock(g_syncMu);
    // Read before the request is set. Read afterwards, it could already include the increase made
    // for this very request, and the caller would wait for another one.
    generation = g_syncGeneration;
  }
  // Marked before g_stateSeen is read, while RefreshThread stores the stop state before it looks
  // at the pending marks. Whichever comes first, one side sees the other and the request is not
  // left lying.
  Orvanta_SetRequest(mgmt, request);
  if (tl_onRefreshThread) return 0;  // runs after the current request
  MDM_APP_REFRESH_MGMT_S& block = g_stInstallAppList.stRefresh;
  const uint32_t seen = g_stateSeen.load();
  if (seen == kRefreshStates) {
    std::lock_guard lock(block.stMutex);
    // Tested again under the mutex, since another poster may have woken the machine in the
    // meantime.
    if (Orvanta_IsStopState(mgmt) != 0) {
      Orvanta_SwitchState(mgmt, 0, State0, &block);
      // From now on other posters see a running machine and do not queue for the mutex, which the
      // refresh thread keeps during the cycle.
      g_stateSeen.store(0);
      MDM_LOG(ORVANTA_LOG_NOTICE, "wake up the thread uses to refresh installed application list.");
      block.pstCond->notifyAll();
    }
  } else if (seen > 2) {
    // States 3 and 4 are the intervals; cutting them spares the request a wait of up to 60 s. In
    // states 0 to 2 nothing is needed, as the requests run at the end of the cycle under way.
    g_cutInterval.store(true);
  }
  if (request != 1) return 0;
  std::unique_lock lk(g_syncMu);
  if (g_syncCond == nullptr) return 0;
  const auto deadline = EngineClock().now() + std::chrono::seconds(kSyncWaitSeconds);
  // Any change of the generation will do, so a request 1 posted by another caller can release this
  // one as well.
  if (!MDM_Clock_WaitUntil(*g_syncCond, lk, deadline, [&] { return g_syncGeneration != generation; })) {
    MDM_LOG(ORVANTA_LOG_ERR, "synchronous refresh: no cycle within %u s, the cache answers as it is.",
            kSyncWaitSeconds);
  }
  return 0;
}

uint32_t MDM_App_RefreshStateSeen(void) { return g_stateSeen.load(); }

uint32_t MDM_API_AppStatusChangingObserverUpdate(void* subjectData, void* watchData) {
  auto* watch = static_cast<MDM_APP_INSTALL_WATCH_S*>(watchData);
  if (watch == nullptr) return 1;
  ORVANTA_STATE_MGMT_S* status = g_stInstallAppList.pstStatusMgmt.load();
  if (status == nullptr || RefreshMgmt() == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "app status changing management is not initialized.");
    return 1;
  }
  const auto* record = static_cast<const MDM_APP_STATUS_DATA_S*>(subjectData);
  // A record of another app keeps the watch untouched. The comparison minds upper and lower case,
  // unlike the one for uninstall watches.
  if (record == nullptr || std::strcmp(record->acIdentifier, watch->acIdentifier) != 0) return 0;
  std::snprintf(watch->acVersionReported, sizeof watch->acVersionReported, "%.63s", record->acAppVersion);
  const int32_t s = record->lManagedStatus;
  if (s < 0 || s >= static_cast<int32_t>(kStatusStates)) {
    // No action for it: the watch waits for a status it knows, or its deadline.
    MDM_LOG(ORVANTA_LOG_ERR, "managed status<%d> of <%s> has no action, the watch is kept.", s,
            watch->acIdentifier);
  } else {
    const auto state = static_cast<uint32_t>(s);
    // All install watches share this one machine. It is given the watch and dispatched at once,
    // which works because notifications run one at a time under g_statusNotify.
    Orvanta_SwitchState(status, state, kStatusActions[state], watch);
    Orvanta_DispatchState(status, kStatusStates);
    if (Orvanta_IsStateDispatchErr(status, state) != 0) {
      MDM_LOG(ORVANTA_LOG_NOTICE, "dispatch status<%d> err for the state management<%s>.", s, status->name);
      return 1;
    }
  }
  // Tested after the action, so a deadline that statuses 3 and 11 have just moved on counts, not
  // the old one.
  if (MDM_Clock_Now() < watch->llDeadline) return 0;
  MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_API_AppStatusChangingObserverUpdate observer timeout.");
  MDM_APP_NotifyUIToChangeAppInstallStatus(watch, 0);
  // With the watch given up, request 4 makes sure the interface is told to refresh its list once
  // no watches remain.
  MDM_IOS_API_RefreshInstalledAppList(4);
  return 1;
}

uint32_t MDM_API_AppUninstallStatusChangingObserverUpdate(void* subjectData, void* watchData) {
  auto* watch = static_cast<MDM_APP_UNINSTALL_WATCH_S*>(watchData);
  if (watch == nullptr) return 1;
  if (subjectData == nullptr) return 0;  // no list reported
  bool present = false;
  MDM_App_WalkInstalledList([&](const MDM_APP_INFO_S& app) {
    // Ignores case and stops at the first match, so present keeps the answer for that record.
    present = strcasecmp(app.acIdentifier, watch->acIdentifier) == 0;
    return !present;
  });
  // Being gone from the list is the success awaited here: the watch ends without a message to the
  // interface, just as it does on a timeout.
  if (!present) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "not find app in installed list:%s.", watch->acIdentifier);
    return 1;
  }
  if (MDM_Clock_Now() < watch->llDeadline) return 0;
  MDM_LOG(ORVANTA_LOG_NOTICE, "observer timeout.");
  return 1;
}

uint32_t MDM_APP_NotifyUIToChangeAppInstallStatus(const MDM_APP_INSTALL_WATCH_S* watch, int32_t state) {
  if (watch == nullptr) return 1;
  auto escaped = [](const char* text) {
    char* out = nullptr;
    std::string s;
    // A text that cannot be escaped becomes an empty string, so the notice is still sent with its
    // other fields.
    if (Orvanta_API_ProcJsonSpecChar(text, &out) == 0 && out != nullptr) s = out;
    std::free(out);
    return s;
  };
  // An app from the store is named by its store ID alone: with "123" there, packageName stays
  // empty. The escaped strings are temporaries that live until snprintf has returned.
  const bool byStore = watch->acITunesStoreID[0] != '\0';
  char notice[2048];
  std::snprintf(notice, sizeof notice,
                "{\"msgCode\":\"mdm_install\",\"packageName\":\"%s\",\"iTunesStoreID\":\"%s\",\"state\":%d,"
                "\"appName\":\"%s\",\"appType\":\"%s\"}",
                byStore ? "" : escaped(watch->acIdentifier).c_str(), escaped(watch->acITunesStoreID).c_str(),
                static_cast<int>(state), escaped(watch->acAppName).c_str(), escaped(watch->acAppType).c_str());
  MDM_SendMessage(notice);
  return 0;
}

uint32_t MDM_API_ResetInstallAppObserverTimeout(void*) { return 0; }

uint32_t MDM_IOS_StartThreadAppStoreSomethingDoAsBkgrdToFrgrd(const int64_t* secondsInBackground) {
  // The value is copied before the thread starts, so the caller's variable may be gone by then.
  // Null counts as 0 seconds: 3,599 posts nothing, 3,600 posts request 2.
  const int64_t seconds = secondsInBackground != nullptr ? *secondsInBackground : 0;
  if (!MDM_Thread_Start("mdm back to foreground", [seconds] {
        // Posted before g_statusNotify is taken, because a post may lock the block mutex, which
        // comes first in the lock order.
        if (seconds >= kForegroundSeconds) MDM_IOS_API_RefreshInstalledAppList(2);
        std::lock_guard lock(g_statusNotify);  // the subject outlives the walk
        if (ORVANTA_SUBJECT_S* subject = g_stInstallAppList.pstStatusSubject.load()) {
          Orvanta_WalkObserver(subject, MDM_API_ResetInstallAppObserverTimeout);
        }
      })) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM fail to create thread to do something as switching background to foreground!");
    return 1;
  }
  return 0;
}

void MDM_IOS_ReleaseInstalledAppListRefreshMgmt(MDM_APP_REFRESH_MGMT_S* block) {
  if (block == nullptr) return;
  std::lock_guard lock(block->stMutex);
  // The caller must have seen the refresh thread end, as it sleeps on this condition. The pointer
  // is cleared, so a second call deletes nothing.
  delete block->pstCond;
  block->pstCond = nullptr;
}

void MDM_App_ReleaseRefresh(void) {
  // Comes first, so that no new wake-up is directed at the condition deleted further down.
  g_funcWakeDetectAppRunnable.store(nullptr);
  MDM_APP_REFRESH_MGMT_S& block = g_stInstallAppList.stRefresh;
  // The exchange leaves null behind: later posts are refused, and a repeated release finds nothing
  // to free.
  if (ORVANTA_STATE_MGMT_S* mgmt = block.pstMgmt.exchange(nullptr)) {
    Orvanta_ReleaseStateMgmt(&mgmt, kRefreshStates, kRefreshRequests);
  }
  MDM_IOS_ReleaseInstalledAppListRefreshMgmt(&block);
  if (ORVANTA_STATE_MGMT_S* mgmt = g_stInstallAppList.pstStatusMgmt.exchange(nullptr)) {
    Orvanta_ReleaseStateMgmt(&mgmt, kStatusStates, 0);
  }
  {
    // A watch may be freed only under this mutex, and releasing the subjects frees the watches
    // still registered.
    std::lock_guard lock(g_statusNotify);
    if (ORVANTA_SUBJECT_S* s = g_stInstallAppList.pstStatusSubject.exchange(nullptr)) {
      Orvanta_ReleaseSubject(&s, std::free);
    }
    if (ORVANTA_SUBJECT_S* s = g_stInstallAppList.pstUninstallSubject.exchange(nullptr)) {
      Orvanta_ReleaseSubject(&s, std::free);
    }
  }
  {
    std::lock_guard lock(g_syncMu);
    delete g_syncCond;
    g_syncCond = nullptr;
  }
  {
    std::lock_guard lock(g_mutexDetectAppRunnable);
    delete g_detectCond;
    g_detectCond = nullptr;
  }
  // Puts the counters and flags back to their initial values, so a later start does not inherit a
  // half-run interval or an old cut.
  g_statusSteps.store(0);
  g_refreshSteps.store(0);
  g_cutInterval.store(false);
  g_stateSeen.store(kRefreshStates);
  g_wifiActionCheckBlackAndWhiteList.store(0);
}
