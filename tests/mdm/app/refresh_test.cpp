// The installed-app refresh against the test gateway on the virtual clock:
// the cycle (ReqApp, ReqManagedApp, the download until the list is marked
// normal), the install and uninstall watches, the synchronous refresh, the
// return to the foreground, and the checks running while the cache is
// swapped.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "mdm/app/app.h"
#include "mdm/installed/installed.h"
#include "mdm/monitor/monitor_world.h"
#include "mdm/store/store.h"
#include "support/shell_recorder.h"
#include "support/store_env.h"
#include "support/ui_observer.h"
#include "support/wait.h"
#include "mdm/violation/violation.h"
#include "platform/url_opener.h"
#include "workbench/apps/applist.h"
#include "workbench/public/public.h"

namespace {

using namespace std::chrono_literals;

struct Listed {
  std::string id;
  std::string version;
  int status;
};

class Refresh : public mdmtest::MonitorWorld {
 protected:
  void SetUp() override {
    MonitorWorld::SetUp();
    if (HasFatalFailure()) return;
    Mdm(R"("clear_hits":true)");
  }

  // The gateway's list text; `normal` is the isJsonNormal value ("" none).
  static std::string List(const std::string& normal, const std::vector<Listed>& apps) {
    std::string items;
    for (const Listed& a : apps) {
      if (!items.empty()) items += ",";
      items += R"({"appName":")" + a.id + R"(","appSize":"1","identifier":")" + a.id + R"(","version":")" +
               a.version + R"(","installedByCmd":)" + std::to_string(a.status) + "}";
    }
    return std::string("{") + (normal.empty() ? "" : R"("isJsonNormal":")" + normal + R"(",)") +
           R"("webInfo":{"data":[)" + items + "]}}";
  }
  static std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  static void Serve(const std::vector<std::string>& bodies) {
    std::string array;
    for (const auto& b : bodies) array += (array.empty() ? "" : ",") + Quoted(b);
    Mdm("\"installed_sequence\":[" + array + "]");
  }
  static size_t Hits(const char* value) { return Mdm("")["ioscmd_hits"][value].count(); }
  static std::vector<std::string> Cached() {
    std::vector<std::string> out;
    MDM_App_WalkInstalledList([&](const MDM_APP_INFO_S& app) {
      out.emplace_back(app.acIdentifier);
      return true;
    });
    std::sort(out.begin(), out.end());
    return out;
  }
  static void Advance(std::chrono::seconds s) { orv::platform::MainQueue::shared().advance(s); }
  // Moves the clock a second at a time until pred holds (at most `limit`).
  static bool AdvanceUntil(const std::function<bool()>& pred, int limit = 120) {
    for (int i = 0; i < limit; ++i) {
      if (pred()) return true;
      Advance(1s);
    }
    return pred();
  }
  static ORVANTA_STATE_MGMT_S* Machine() { return g_stInstallAppList.stRefresh.pstMgmt.load(); }
  static bool Pending(uint32_t request) { return (Machine()->pending.load() & (1u << request)) != 0; }
  static void Unmark(uint32_t request) { Machine()->pending.fetch_and(~(1u << request)); }

  static MDM_APP_INSTALL_WATCH_S* NewWatch(const std::string& id, const std::string& atStart, int64_t deadline) {
    auto* w = static_cast<MDM_APP_INSTALL_WATCH_S*>(std::calloc(1, sizeof(MDM_APP_INSTALL_WATCH_S)));
    std::snprintf(w->acIdentifier, sizeof w->acIdentifier, "%s", id.c_str());
    std::snprintf(w->acAppName, sizeof w->acAppName, "%s", "Name");
    std::snprintf(w->acAppType, sizeof w->acAppType, "%s", "tools");
    std::snprintf(w->acVersionAtStart, sizeof w->acVersionAtStart, "%s", atStart.c_str());
    w->llDeadline = deadline;
    return w;
  }
  // The states of the "mdm_install" notices delivered so far.
  static std::vector<int> InstallStates(orv::test::ShellRecorder& recorder) {
    recorder.Pump();
    std::vector<int> out;
    for (const auto& e : recorder.Notices()) {
      const auto v = orv::platform::readJson(e.text);
      if (v && (*v)["msgCode"].asString() == "mdm_install") out.push_back(static_cast<int>((*v)["state"].asInt()));
    }
    return out;
  }
  static size_t Notices(orv::test::ShellRecorder& recorder, const std::string& code) {
    recorder.Pump();
    size_t n = 0;
    for (const auto& e : recorder.Notices()) {
      const auto v = orv::platform::readJson(e.text);
      if (v && (*v)["msgCode"].asString() == code) ++n;
    }
    return n;
  }
};

TEST_F(Refresh, ACycleAsksTheGatewayAgainUntilTheListIsNormalThenFillsTheCacheAndTheFile) {
  orv::test::ShellRecorder recorder;
  Serve({List("false", {{"com.old", "1", 0}}), List("true", {{"com.a", "1.0", 1}, {"com.b", "2.0", 0}})});
  ASSERT_EQ(MDM_IOS_API_RefreshInstalledAppList(4), 0u);
  ASSERT_TRUE(AdvanceUntil([] { return Cached().size() == 2; }));
  EXPECT_EQ(Cached(), (std::vector<std::string>{"com.a", "com.b"}));
  EXPECT_EQ(Hits("ReqApp"), 2u);
  EXPECT_EQ(Hits("ReqManagedApp"), 2u);
  std::string bytes;
  EXPECT_TRUE(fsmtest::StoreRead(home_ + MDM_INSTALLED_APP_FILE, &bytes));
  EXPECT_EQ(bytes.size(), 8u + 2 * MDM_APP_INFO_RECORD_LEN);
  // Request 4 without watches tells the screens to reload the list.
  EXPECT_TRUE(orv::test::Eventually([&] { return Notices(recorder, "refreshapplist") == 1; }));
}

TEST_F(Refresh, AListNeverMarkedEndsThePollingAtItsDeadlineAndAFailedCommandStopsTheMachine) {
  Serve({List("", {{"com.a", "1", 0}})});
  MDM_IOS_API_RefreshInstalledAppList(2);
  ASSERT_TRUE(AdvanceUntil([] { return MDM_App_RefreshStateSeen() == 5 && !Pending(2); }, 60));
  EXPECT_TRUE(Cached().empty());
  EXPECT_EQ(Hits("ReqApp"), 1u);

  Mdm(R"("clear_hits":true,"ioscmd":{"ReqApp":{"status":500}})");
  MDM_IOS_API_RefreshInstalledAppList(2);
  ASSERT_TRUE(AdvanceUntil([] { return MDM_App_RefreshStateSeen() == 5 && !Pending(2); }, 60));
  EXPECT_EQ(Hits("ReqApp"), 10u);  // ten failures in a row
  EXPECT_EQ(Hits("ReqManagedApp"), 0u);
}

TEST_F(Refresh, AnInstallWatchEndsWithTheDocumentedNotice) {
  orv::test::ShellRecorder recorder;
  ORVANTA_SUBJECT_S* uninstall = g_stInstallAppList.pstUninstallSubject.load();
  ASSERT_NE(uninstall, nullptr);
  struct Case {
    const char* name;
    std::string atStart;
    int status;
    std::string version;
    int64_t deadlineIn;
    bool uninstalling;
    bool ends;
    std::vector<int> notices;
    bool request4;
    int64_t deadlineAfter;  // seconds from now when kept with a new deadline; 0 unchanged
  };
  const std::vector<Case> cases = {
      {"first install reported", "", 1, "1.0", 100, false, true, {1}, false, 0},
      {"old version reported", "1.0", 0, "1.0", 100, false, false, {}, false, 0},
      {"new version reported", "1.0", 1, "2.0", 100, false, true, {1}, false, 0},
      {"uninstall watch exists", "1.0", 0, "2.0", 100, true, true, {0}, false, 0},
      {"prompting", "", 2, "", 100, false, false, {}, false, 0},
      {"installing", "", 3, "", 100, false, false, {}, false, 60},
      {"installed by the user", "", 7, "1.0", 100, false, true, {}, true, 0},
      {"user rejected", "", 8, "", 100, false, true, {0}, false, 0},
      {"failed", "", 9, "", 100, false, true, {0}, false, 0},
      {"unknown", "", 10, "", 100, false, true, {0}, false, 0},
      {"scheme opens", "", 11, "", 5, false, false, {1}, false, 60},
      {"deadline passed", "", 2, "", -1, false, true, {0}, true, 0},
      {"status above the table", "", 12, "", 100, false, false, {}, false, 0},
      {"negative status", "", -1, "", 100, false, false, {}, false, 0},
      {"unknown status after the deadline", "", 12, "", -1, false, true, {0}, true, 0},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t now = MDM_Clock_Now();
    MDM_APP_INSTALL_WATCH_S* watch = NewWatch("com.w", c.atStart, now + c.deadlineIn);
    if (c.uninstalling) {
      auto* u = static_cast<MDM_APP_UNINSTALL_WATCH_S*>(std::calloc(1, sizeof(MDM_APP_UNINSTALL_WATCH_S)));
      std::strcpy(u->acIdentifier, "com.w");
      ASSERT_EQ(Orvanta_RegisterObserver(uninstall, "com.w", MDM_API_AppUninstallStatusChangingObserverUpdate, u), 0u);
    }
    Unmark(4);
    MDM_APP_STATUS_DATA_S other{};
    std::strcpy(other.acIdentifier, "com.other");
    other.lManagedStatus = 9;
    EXPECT_EQ(MDM_API_AppStatusChangingObserverUpdate(&other, watch), 0u);  // another app's report
    MDM_APP_STATUS_DATA_S record{};
    std::strcpy(record.acIdentifier, "com.w");
    std::snprintf(record.acAppVersion, sizeof record.acAppVersion, "%s", c.version.c_str());
    record.lManagedStatus = c.status;
    EXPECT_EQ(MDM_API_AppStatusChangingObserverUpdate(&record, watch), c.ends ? 1u : 0u);
    EXPECT_EQ(Pending(4), c.request4);
    EXPECT_TRUE(orv::test::Eventually([&] { return InstallStates(recorder).size() == seen + c.notices.size(); }));
    const std::vector<int> states = InstallStates(recorder);
    EXPECT_EQ(std::vector<int>(states.begin() + static_cast<long>(seen), states.end()), c.notices);
    seen = states.size();
    if (!c.ends) {
      EXPECT_STREQ(watch->acVersionReported, c.version.c_str());
      if (c.deadlineAfter != 0) {
        EXPECT_EQ(watch->llDeadline, now + c.deadlineAfter);
      }
    }
    if (c.uninstalling) Orvanta_UnregisterObserver(uninstall, "com.w", std::free);
    std::free(watch);
  }
  // The placeholder of an install request ends at the first report.
  MDM_APP_STATUS_DATA_S any{};
  EXPECT_EQ(MDM_API_AppStatusChangingObserverUpdate(&any, nullptr), 1u);
  // The notice names the app by identifier only without a store id.
  MDM_APP_INSTALL_WATCH_S* w = NewWatch("com.q\"x", "", 0);
  std::strcpy(w->acITunesStoreID, "123");
  ASSERT_EQ(MDM_APP_NotifyUIToChangeAppInstallStatus(w, 1), 0u);
  std::free(w);
  ASSERT_TRUE(orv::test::Eventually([&] { return InstallStates(recorder).size() == seen + 1; }));
  const auto last = orv::platform::readJson(recorder.Notices().back().text);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)["packageName"].asString(), "");
  EXPECT_EQ((*last)["iTunesStoreID"].asString(), "123");
  EXPECT_EQ(MDM_APP_NotifyUIToChangeAppInstallStatus(nullptr, 1), 1u);
}

TEST_F(Refresh, AWatchFollowsTheGatewaysListsAndWaitsAnIntervalBeforeAskingAgain) {
  orv::test::ShellRecorder recorder;
  ORVANTA_SUBJECT_S* status = g_stInstallAppList.pstStatusSubject.load();
  ASSERT_NE(status, nullptr);
  Serve({List("true", {{"com.new", "1.0", 3}}), List("true", {{"com.new", "2.0", 1}})});
  ASSERT_EQ(Orvanta_RegisterObserver(status, "com.new", MDM_API_AppStatusChangingObserverUpdate,
                                     NewWatch("com.new", "1.0", MDM_Clock_Now() + 600)),
            0u);
  MDM_IOS_API_RefreshInstalledAppList(3);
  ASSERT_TRUE(AdvanceUntil([] { return Hits("ReqManagedApp") == 1 && Cached().size() == 1; }));
  // Installing: the watch stays, and the gateway is not asked again at once.
  Advance(10s);
  EXPECT_EQ(Hits("ReqApp"), 1u);
  EXPECT_NE(Orvanta_FindObserver(status, "com.new"), nullptr);
  ASSERT_TRUE(AdvanceUntil([&] { return InstallStates(recorder) == std::vector<int>{1}; }, 30));
  EXPECT_EQ(Hits("ReqApp"), 2u);
  EXPECT_EQ(Orvanta_IsExistObserver(status), 0u);
}

// The same outcomes when the gateway's list reports the status: each case a
// fresh watch and one refresh with request 3.
TEST_F(Refresh, InstallWatchesFollowTheStatusTheGatewayReports) {
  orv::test::ShellRecorder recorder;
  ORVANTA_SUBJECT_S* status = g_stInstallAppList.pstStatusSubject.load();
  ASSERT_NE(status, nullptr);
  struct Case {
    const char* name;
    int reported;
    int64_t deadlineIn;
    std::vector<int> notices;
    bool kept;
    bool request4;  // the list refreshed again without a watch: the screens told
  } cases[] = {
      {"failed", 9, 600, {0}, false, false},
      {"installed by the user", 7, 600, {}, false, true},
      {"deadline passed", 2, -1, {0}, false, true},
      {"status above the table", 12, 600, {}, true, false},
      {"negative status", -1, 600, {}, true, false},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve({List("true", {{"com.g", "1.0", c.reported}})});
    const size_t refreshes = Notices(recorder, "refreshapplist");
    const size_t asked = Hits("ReqManagedApp");
    MDM_APP_INSTALL_WATCH_S* watch = NewWatch("com.g", "", MDM_Clock_Now() + c.deadlineIn);
    ASSERT_EQ(Orvanta_RegisterObserver(status, "com.g", MDM_API_AppStatusChangingObserverUpdate, watch), 0u);
    MDM_IOS_API_RefreshInstalledAppList(3);
    // A kept watch holds the machine in request 3's interval (state 3),
    // entered after the watch saw the list; else the machine goes idle.
    ASSERT_TRUE(AdvanceUntil([&] {
      return Hits("ReqManagedApp") > asked && (c.kept ? MDM_App_RefreshStateSeen() == 3 : Machine()->pending.load() == 0);
    }));
    Advance(2s);
    const std::vector<int> states = InstallStates(recorder);
    EXPECT_EQ(std::vector<int>(states.begin() + static_cast<long>(seen), states.end()), c.notices);
    seen = states.size();
    EXPECT_EQ(Orvanta_FindObserver(status, "com.g") != nullptr, c.kept);
    if (c.kept) {
      EXPECT_STREQ(watch->acVersionReported, "1.0");  // judged, not just left alone
    }
    EXPECT_EQ(Notices(recorder, "refreshapplist") > refreshes, c.request4);
    Orvanta_UnregisterObserver(status, "com.g", std::free);
  }
}

TEST_F(Refresh, AnUninstallWatchEndsWhenTheAppIsGoneOrAfterItsDeadline) {
  ORVANTA_SUBJECT_S* uninstall = g_stInstallAppList.pstUninstallSubject.load();
  auto* u = static_cast<MDM_APP_UNINSTALL_WATCH_S*>(std::calloc(1, sizeof(MDM_APP_UNINSTALL_WATCH_S)));
  std::strcpy(u->acIdentifier, "COM.U");
  u->llDeadline = MDM_Clock_Now() + 300;
  ASSERT_EQ(Orvanta_RegisterObserver(uninstall, "COM.U", MDM_API_AppUninstallStatusChangingObserverUpdate, u), 0u);
  // Still there (any letter case): request 6 goes on cycle after cycle.
  Serve({List("true", {{"com.u", "1", 0}}), List("true", {{"com.u", "1", 0}}), List("true", {{"com.x", "1", 0}})});
  MDM_IOS_API_RefreshInstalledAppList(6);
  ASSERT_TRUE(AdvanceUntil([&] { return Orvanta_IsExistObserver(uninstall) == 0; }));
  EXPECT_EQ(Hits("ReqApp"), 3u);
  EXPECT_EQ(Cached(), std::vector<std::string>{"com.x"});

  // Present, with the deadline passed.
  MDM_APP_UNINSTALL_WATCH_S w{};
  std::strcpy(w.acIdentifier, "com.x");
  w.llDeadline = MDM_Clock_Now() + 1;
  int list = 0;
  EXPECT_EQ(MDM_API_AppUninstallStatusChangingObserverUpdate(&list, &w), 0u);
  Advance(2s);
  EXPECT_EQ(MDM_API_AppUninstallStatusChangingObserverUpdate(&list, &w), 1u);
}

TEST_F(Refresh, ASynchronousRefreshAnswersAfterOneCycle) {
  Serve({List("true", {{"com.s", "1", 0}})});
  auto answer = std::async(std::launch::async, [] { return MDM_IOS_API_RefreshInstalledAppList(1); });
  ASSERT_TRUE(AdvanceUntil([&] { return answer.wait_for(20ms) == std::future_status::ready; }, 60));
  EXPECT_EQ(answer.get(), 0u);
  EXPECT_EQ(Cached(), std::vector<std::string>{"com.s"});

  // A gateway that refuses: the answer once the machine gave up, the cache
  // as it was.
  Mdm(R"("ioscmd":{"ReqApp":{"status":500}})");
  auto refused = std::async(std::launch::async, [] { return MDM_IOS_API_RefreshInstalledAppList(1); });
  ASSERT_TRUE(AdvanceUntil([&] { return refused.wait_for(20ms) == std::future_status::ready; }, 100));
  EXPECT_EQ(Cached(), std::vector<std::string>{"com.s"});
}

TEST_F(Refresh, ASynchronousRefreshWithoutARefreshThreadAnswersFromTheCacheAfterTwoMinutes) {
  // A state outside the machine ends the refresh thread.
  const uint32_t running = MDM_Thread_Running();
  {
    std::lock_guard lock(g_stInstallAppList.stRefresh.stMutex);
    Machine()->currentState = 7;
    g_stInstallAppList.stRefresh.pstCond->notifyAll();
  }
  ASSERT_TRUE(orv::test::Eventually([&] { return MDM_Thread_Running() == running - 1; }));
  auto* clock = rt_.runtime().virtualClock();
  auto answer = std::async(std::launch::async, [] { return MDM_IOS_API_RefreshInstalledAppList(1); });
  ASSERT_TRUE(orv::test::Eventually([&] { return clock->nextDeadline() == clock->now() + 120s; }));
  EXPECT_FALSE(AdvanceUntil([&] { return answer.wait_for(20ms) == std::future_status::ready; }, 100));
  EXPECT_TRUE(AdvanceUntil([&] { return answer.wait_for(20ms) == std::future_status::ready; }, 30));
  EXPECT_EQ(Hits("ReqApp"), 0u);
}

TEST_F(Refresh, AnHourInTheBackgroundRefreshesOnReturn) {
  // An install watch waiting meanwhile keeps its deadline.
  ORVANTA_SUBJECT_S* status = g_stInstallAppList.pstStatusSubject.load();
  ASSERT_NE(status, nullptr);
  const int64_t deadline = MDM_Clock_Now() + 600;
  MDM_APP_INSTALL_WATCH_S* watch = NewWatch("com.waiting", "", deadline);
  ASSERT_EQ(Orvanta_RegisterObserver(status, "com.waiting", MDM_API_AppStatusChangingObserverUpdate, watch), 0u);
  for (const auto& [seconds, refreshed] : std::vector<std::pair<int64_t, bool>>{{3599, false}, {3600, true}}) {
    SCOPED_TRACE(seconds);
    Serve({List("true", {{"com.f" + std::to_string(seconds), "1", 0}})});
    Mdm(R"("clear_hits":true)");
    const uint32_t running = MDM_Thread_Running();
    ASSERT_EQ(MDM_IOS_StartThreadAppStoreSomethingDoAsBkgrdToFrgrd(&seconds), 0u);
    ASSERT_TRUE(orv::test::Eventually([&] { return MDM_Thread_Running() == running; }));
    if (refreshed) {
      ASSERT_TRUE(AdvanceUntil([] { return Cached().size() == 1; }));
    }
    Advance(5s);
    EXPECT_EQ(Hits("ReqApp"), refreshed ? 1u : 0u);
    ASSERT_NE(Orvanta_FindObserver(status, "com.waiting"), nullptr);
    EXPECT_EQ(watch->llDeadline, deadline);
  }
}

TEST_F(Refresh, ChecksAndTheScreensReadTheCacheWhileCyclesSwapIt) {
  Apply(Plist("<key>A</key><dict><key>UnallowedAppID</key><string>com.bad</string></dict>"));
  Serve({List("true", {{"com.bad", "1", 0}, {"com.ok", "1", 1}})});
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop.load()) {
      MDM_IOS_API_RefreshInstalledAppList(5);
      std::this_thread::sleep_for(5ms);  // a pace for the poster, not a wait for an event
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([t] {
      for (int i = 0; i < 5; ++i) {
        if (t % 2 == 0) {
          MDM_Monitor_IOS_ExcuteBlackCheck();
        } else {
          char* out = nullptr;
          MDM_App_GetAppInstalledList(&out);
          std::free(out);
        }
      }
    });
  }
  for (auto& r : readers) r.join();
  stop.store(true);
  poster.join();
  ASSERT_TRUE(AdvanceUntil([] { return MDM_App_RefreshStateSeen() == 5 && Machine()->pending.load() == 0; }));
  EXPECT_EQ(Cached(), (std::vector<std::string>{"com.bad", "com.ok"}));
  EXPECT_GE(Mdm("")["violated"].count(), 4u);
}

TEST_F(Refresh, TheMonitorsFullCheckRefreshesTheListAndRaisesAndUploadsTheForbiddenApp) {
  Apply(Plist("<key>IllegalActCheckTime</key><integer>0</integer><key>BlackListHandle</key><integer>1</integer>"
              "<key>A</key><dict><key>UnallowedAppID</key><string>com.bad</string></dict>"));
  Serve({List("false", {}), List("true", {{"com.bad", "1", 0}, {"com.ok", "1", 1}})});
  MDM_Monitor_ExeCheckPolicy();  // no check interval: a full check at once
  ASSERT_TRUE(AdvanceUntil([&] {
    return State(MDM_VIOLATION_BLACK_LIST) == MDM_VIOLATION_STATE_YES && Mdm("")["violated"].count() > 0;
  }));
  EXPECT_EQ(Hits("ReqApp"), 2u);
  const mdmtest::Value violated = Mdm("")["violated"];
  ASSERT_EQ(violated.count(), 1u);
  ASSERT_EQ(violated[0]["identifiers"].count(), 1u);
  EXPECT_EQ(violated[0]["identifiers"][0].asString(), "com.bad");
}

// A required app missing from the refreshed list: the white-list violation
// is raised and the gateway's log page hears of it.
TEST_F(Refresh, TheMonitorsFullCheckRaisesAndReportsTheMissingRequiredApp) {
  Apply(Plist("<key>IllegalActCheckTime</key><integer>0</integer><key>WhiteListHandle</key><integer>1</integer>"
              "<key>A</key><dict><key>RequiredAppID</key><string>com.need</string></dict>"));
  Serve({List("false", {}), List("true", {{"com.ok", "1", 1}})});
  gw_->PageRequests(true);
  MDM_Monitor_ExeCheckPolicy();
  ASSERT_TRUE(AdvanceUntil([&] {
    return State(MDM_VIOLATION_WHITE_LIST) == MDM_VIOLATION_STATE_YES && !Reports().empty();
  }));
  const std::vector<mdmtest::Report> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].logType, "requiredapp");
  EXPECT_EQ(reports[0].ruleType, "1");
  // A missing app has no name on the device: its entry names the package
  // only, so the report's list of names stays empty.
  EXPECT_EQ(reports[0].logInfo,
            "A mandatory application is not installed on the device. Uninstall applicatoins: []$nxsp;"
            "该设备未安装必须安装的应用。未安装应用：[]");
}

// The compliance loop end to end: the monitor's full check refreshes the
// list (the gateway's first answer not yet normal), both list checks raise
// their violations, the gateway's log page hears of each once, the screens
// get one notice at a time, the next after "mdm/mdm_setMsgDone", and the
// forbidden app is uploaded. A second full check inside the check period
// sends no app-list report again, and warns again without a duplicate.
TEST_F(Refresh, TheComplianceLoopFromTheFullCheckToTheScreensAndTheGateway) {
  orv::test::UiObserver ui;
  InstallAppShellHooks();  // the platform's answers beside the observer's channel
  // The reports' threads post to the gateway while the clock turns; on a
  // loaded machine one such post can outlast the default bound.
  orv::platform::MainQueue::shared().setWorkerIdleBound(std::chrono::seconds(60));
  Apply(Plist("<key>IllegalActCheckTime</key><integer>10</integer><key>BlackListHandle</key><integer>2</integer>"
              "<key>WhiteListHandle</key><integer>2</integer>"
              "<key>A</key><dict><key>UnallowedAppID</key><string>com.bad</string></dict>"
              "<key>B</key><dict><key>RequiredAppID</key><string>com.need</string></dict>"));
  const std::string list = List("true", {{"com.bad", "1", 0}, {"com.ok", "1", 1}});
  Serve({List("false", {}), list, list, list});
  gw_->PageRequests(true);
  g_ulActCheckCount.store(200);  // ten minutes of rounds: a full check is due
  MDM_Monitor_ExeCheckPolicy();
  ASSERT_TRUE(AdvanceUntil([&] {
    return State(MDM_VIOLATION_BLACK_LIST) == MDM_VIOLATION_STATE_YES &&
           State(MDM_VIOLATION_WHITE_LIST) == MDM_VIOLATION_STATE_YES && Reports().size() >= 2 &&
           Mdm("")["violated"].count() > 0;
  }));
  EXPECT_EQ(Hits("ReqApp"), 2u);
  EXPECT_EQ(Cached(), (std::vector<std::string>{"com.bad", "com.ok"}));
  std::vector<std::string> logTypes;
  for (const mdmtest::Report& r : Reports()) {
    logTypes.push_back(r.logType);
    EXPECT_EQ(r.ruleType, "2");
    if (r.logType == "disallowedapp") {
      EXPECT_EQ(r.logInfo, "A disallowed application is installed on the device. Disallowed applications: [com.bad]"
                           "$nxsp;该设备安装了禁止安装的应用。禁止安装应用：[com.bad]");
    }
  }
  std::sort(logTypes.begin(), logTypes.end());
  EXPECT_EQ(logTypes, (std::vector<std::string>{"disallowedapp", "requiredapp"}));
  const mdmtest::Value violated = Mdm("")["violated"];
  ASSERT_GE(violated.count(), 1u);
  EXPECT_EQ(violated[violated.count() - 1]["identifiers"][0].asString(), "com.bad");

  // One queued notice at a time (they carry an id; the refresh's own
  // notices go straight through): the second after the acknowledgement.
  auto queued = [&ui] {
    std::vector<std::string> codes;
    for (const auto& n : ui.received()) {
      if (!n.userInfo.contains("id")) continue;
      codes.push_back(n.userInfo["msgCode"].asString());
      EXPECT_EQ(n.userInfo["state"].asString(), "1");
    }
    return codes;
  };
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return !queued().empty(); }));
  orv::platform::MainQueue::shared().runUntilIdle();
  ASSERT_EQ(queued().size(), 1u);
  ASSERT_TRUE(orv::test::UiObserver::Call("mdm/mdm_setMsgDone").has_value());
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return queued().size() >= 2; }));
  EXPECT_EQ(queued(), (std::vector<std::string>{"riskapp", "safeapp"}));

  // Again within the period: the checks run, the gateway hears nothing new.
  gw_->PageRequests(true);
  const size_t asked = Hits("ReqManagedApp");
  g_ulActCheckCount.store(200);
  MDM_Monitor_ExeCheckPolicy();
  ASSERT_TRUE(AdvanceUntil([&] { return Hits("ReqManagedApp") == asked + 1 && Machine()->pending.load() == 0; }));
  Advance(5s);
  // The re-armed root check's, and the MDM profile check's: this second full
  // check is the first the postponed profile check does not ignore, and the
  // world has no MDM profile.
  for (const mdmtest::Report& r : Reports()) {
    EXPECT_TRUE(r.logType == "noroot" || r.logType == "MDMcfg") << r.logType;
  }
  // The user is warned again: the forbidden app's notice waits behind the
  // one on screen (after the profile's); the required app's is that one's
  // duplicate and dropped.
  ASSERT_TRUE(orv::test::UiObserver::Call("mdm/mdm_setMsgDone").has_value());
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return queued().size() >= 3; }));
  ASSERT_TRUE(orv::test::UiObserver::Call("mdm/mdm_setMsgDone").has_value());
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return queued().size() >= 4; }));
  ASSERT_TRUE(orv::test::UiObserver::Call("mdm/mdm_setMsgDone").has_value());
  orv::platform::MainQueue::shared().runUntilIdle();
  EXPECT_EQ(queued(), (std::vector<std::string>{"riskapp", "safeapp", "InstallMdmConfig", "riskapp"}));
}

TEST_F(Refresh, TheDetectThreadReportsAnAppendedAppWhenItsSchemeOpensOrItsTimeIsUp) {
  orv::test::ShellRecorder recorder;
  ORVANTA_SUBJECT_S* status = g_stInstallAppList.pstStatusSubject.load();
  ASSERT_NE(status, nullptr);
  MDM_APP_INSTALL_WATCH_S* nav = NewWatch("com.nav", "", MDM_Clock_Now() + 600);
  ASSERT_EQ(Orvanta_RegisterObserver(status, "com.nav", MDM_API_AppStatusChangingObserverUpdate, nav), 0u);
  ASSERT_EQ(Orvanta_RegisterObserver(status, "com.late", MDM_API_AppStatusChangingObserverUpdate,
                                     NewWatch("com.late", "", MDM_Clock_Now() + 600)),
            0u);
  auto append = [](const std::string& name, const std::string& scheme, const std::string& package) {
    std::string param = "type=0&nxspname=" + name + "&nxsppath=appurl://" + scheme + "&nxspicon=&nxsppackageName=" +
                        package;
    char* reply = nullptr;
    uint32_t length = 0;
    Mavlen_API_AddApplication(param.data(), static_cast<uint32_t>(param.size()), &reply, &length);
    std::free(reply);
  };
  append("Nav", "navapp", "com.nav");
  append("Late", "lateapp", "com.late");
  Advance(6s);
  EXPECT_TRUE(InstallStates(recorder).empty());
  ASSERT_TRUE(rt_.runtime().urlOpener().installedApps().registerApp("com.nav", {"navapp"}));
  ASSERT_TRUE(AdvanceUntil([&] { return InstallStates(recorder) == std::vector<int>{1}; }, 10));
  // Installed: the watch stays a minute more for the gateway's report.
  ASSERT_NE(Orvanta_FindObserver(status, "com.nav"), nullptr);
  EXPECT_GE(nav->llDeadline, MDM_Clock_Now() + 55);
  // The other one's time runs out without its scheme: state 0, watch gone.
  ASSERT_TRUE(AdvanceUntil([&] { return InstallStates(recorder) == std::vector<int>{1, 0}; }, 90));
  EXPECT_EQ(Orvanta_FindObserver(status, "com.late"), nullptr);
  EXPECT_NE(Orvanta_FindObserver(status, "com.nav"), nullptr);
}

// An app appended while the engine is down (or before its detect thread
// first ran) is still detected: its wake-up came before anyone waited.
TEST_F(Refresh, AnAppAppendedBeforeTheDetectThreadStartsIsStillDetected) {
  StopEngine();
  char* reply = nullptr;
  uint32_t length = 0;
  std::string param = "type=0&nxspname=Early&nxsppath=appurl://earlyapp&nxspicon=&nxsppackageName=com.early";
  Mavlen_API_AddApplication(param.data(), static_cast<uint32_t>(param.size()), &reply, &length);
  std::free(reply);
  StartEngine();
  orv::test::ShellRecorder recorder;
  ORVANTA_SUBJECT_S* status = g_stInstallAppList.pstStatusSubject.load();
  ASSERT_NE(status, nullptr);
  ASSERT_EQ(Orvanta_RegisterObserver(status, "com.early", MDM_API_AppStatusChangingObserverUpdate,
                                     NewWatch("com.early", "", MDM_Clock_Now() + 600)),
            0u);
  ASSERT_TRUE(rt_.runtime().urlOpener().installedApps().registerApp("com.early", {"earlyapp"}));
  EXPECT_TRUE(AdvanceUntil([&] { return InstallStates(recorder) == std::vector<int>{1}; }, 10));
}

}  // namespace
