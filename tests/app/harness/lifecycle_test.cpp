// The launched application going to the background and coming back, and
// becoming active: the cover, the pasteboard stash, the Wi-Fi name, the
// foreground steps in their order, the installed-app refresh after an hour,
// the MDM profile re-check and its replies, the command count, the
// app-store refresh, the gesture lock ordered by the engine; then the
// tunnel's and the device's network changes and the unified account.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/harness/app_harness.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/kit_port.h"
#include "app/login/login_view_controller.h"
#include "app/notice/notice_names.h"
#include "app/shell/app_delegate.h"
#include "app/shell/bridge.h"
#include "app/shell/cookie_keeper.h"
#include "mdm/interface/interface.h"
#include "mdm/app/app.h"
#include "mdm/monitor/monitor.h"
#include "mdm/violation/violation.h"
#include "platform/application.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/pasteboard.h"
#include "platform/reachability.h"
#include "platform/user_defaults.h"
#include "platform/value.h"
#include "sdk/context/sdk_ctx.h"
#include "support/gateway_session.h"
#include "support/wait.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/policy/policy.h"
#include "workbench/startup/main.h"

namespace lifecycletest {

using apptest::App;
using apptest::AppHarness;
using apptest::BundleSetup;
using apptest::RecordingView;
using apptest::SignedInAt;
using apptest::Posts;
using apptest::TextHas;
using orv::platform::Value;
using namespace std::chrono_literals;
namespace ports = orv::app::shell::ports;
namespace shell = orv::app::shell;
namespace platform = orv::platform;

// Each test drives the lifecycle through this shared application object's testing() hooks, so the
// delegate gets its callbacks the way the platform would deliver them.
platform::Application& TheApp() { return platform::Application::sharedApplication(); }

// The runtime's network, scripted: set before the launch so every
// Reachability of the launch reads it.
std::shared_ptr<platform::ScriptedReachability>& Net() {
  // Made on first use and returned by reference, so ScriptNetwork can replace the source and a
  // running test can still reach it to change the network under the launched application. It is
  // null until ScriptNetwork has run, so a test that calls Net() must pass ScriptNetwork to Run.
  static std::shared_ptr<platform::ScriptedReachability> net;
  return net;
}
// Handed to Run as its last argument. A new source per run means a network change made in one case
// cannot reach the next: each run begins on Wi-Fi "corp-a", the name the tests compare with.
void ScriptNetwork(platform::testing::ScopedRuntime& rt) {
  Net() = std::make_shared<platform::ScriptedReachability>(platform::ReachableViaWiFi,
                                                           platform::WifiNetwork{"corp-a", "00:11:22:33:44:55"});
  rt.runtime().setReachabilitySource(Net());
}

// A row of the engine's request table answered by a counting handler for
// the scope; the row's own handler comes back after.
template <int N>
struct Row {
  // The table holds a plain function pointer with no room for a context, so the count and the
  // reply have to be static. The template number gives each use a pair of its own, which keeps two
  // rows replaced at the same time apart, such as Row<4> and Row<5>.
  static inline std::atomic<int> calls{0};
  static inline const char* reply = nullptr;
  // Answers success whether or not there is a reply. A reply is handed out as a strdup copy, so
  // the caller owns memory it can free, and the length leaves out the terminating zero.
  static uint32_t Handle(char*, uint32_t, char** out, uint32_t* outLen) {
    calls.fetch_add(1);
    if (reply != nullptr && out != nullptr) {
      *out = strdup(reply);
      if (outLen != nullptr) *outLen = static_cast<uint32_t>(std::strlen(reply));
    }
    return 0;
  }
  // The statics survive from one loop case to the next, so the count is zeroed and the reply set
  // before the handler goes into the table. A call that arrives right after the swap is then
  // counted from zero.
  explicit Row(const char* name, const char* answer = nullptr) {
    calls.store(0);
    reply = answer;
    for (auto& row : g_stMdmLabel) {
      if (std::strcmp(row.acName, name) == 0) {
        row_ = &row;
        saved_ = row.pfnFunc;
        row.pfnFunc = &Handle;
      }
    }
    // With a misspelled name no handler is swapped in and the count stays at zero, which would let
    // an Untouched check pass without proving anything. The failure names the row that was looked
    // for.
    EXPECT_NE(row_, nullptr) << name;
  }
  // Nothing was replaced when the name was not found, so there is nothing to put back then.
  ~Row() {
    if (row_ != nullptr) row_->pfnFunc = saved_;
  }
  // A copy would write the saved handler back a second time, at the end of its own scope, so
  // exactly one object owns the replacement.
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

 private:
  WUIKM_LABEL_FUNC_S* row_ = nullptr;
  MAVLEN_LABEL_HANDLER saved_ = nullptr;
};

// Pumps main until `n` calls reached the row.
template <int N>
bool Reached(App& app, int n) {
  // Main is pumped inside the condition because the request may be waiting on the main queue, or
  // may come from a background thread in between. The comparison is "at least n": a test that
  // needs an exact number has to compare the count itself afterwards.
  return orv::test::Eventually([&] {
    app.rt().main().runUntilIdle();
    return Row<N>::calls.load() >= n;
  });
}

// Pumps main a while and says whether the row stayed untouched.
template <int N>
bool Untouched(App& app) {
  // That something does not happen can be shown only for a limited time: 20 rounds of 5 ms give
  // the main queue and the background threads about 100 ms to make the unwanted call.
  for (int i = 0; i < 20; ++i) {
    app.rt().main().runUntilIdle();
    std::this_thread::sleep_for(5ms);
  }
  return Row<N>::calls.load() == 0;
}

// Adds nothing to the harness; it gives these tests a suite name of their own.
class LifeCycle : public AppHarness {};

// ---- Background and foreground ----------------------------------------------

TEST_F(LifeCycle, ThePasteboardIsStashedOnlyWhileTheWorkspaceIsolatesItsData) {
  struct Case {
    bool isolated;
    bool otherAppCopies;  // another application copies while we are away
    const char* whileAway;
    const char* afterReturn;
  };
  // With isolation on, "secret" leaves the board on the way out and comes back on return. If
  // another application copied "other" meanwhile, the newer text stays and the stash is not laid
  // over it. With isolation off the board reads "secret" throughout.
  for (const Case c : {Case{true, false, "", "secret"}, Case{true, true, "other", "other"},
                       Case{false, false, "secret", "secret"}}) {
    SCOPED_TRACE(std::string(c.isolated ? "isolated" : "shared") + (c.otherAppCopies ? " other" : ""));
    Run({}, [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      g_stMavlenPolicyCfg.ulDataIsolationEn = c.isolated ? 1 : 0;
      auto& board = platform::Pasteboard::general();
      board.setString("secret");
      TheApp().testing().enterBackground();
      // Copied after the background step took the stash and before the return looks at the board,
      // which is the one moment when the two can disagree.
      if (c.otherAppCopies) board.setString("other");
      EXPECT_EQ(board.string(), c.whileAway);
      TheApp().testing().enterForeground();
      EXPECT_EQ(board.string(), c.afterReturn);
      // The policy is a global of the engine, so it goes back to zero and does not outlast the
      // case.
      g_stMavlenPolicyCfg.ulDataIsolationEn = 0;
    });
  }
}

TEST_F(LifeCycle, TheCoverIsABlurredSnapshotLaidFromSystemSevenOn) {
  for (const char* system : {"8.1.2", "6.1"}) {
    SCOPED_TRACE(system);
    BundleSetup setup;
    setup.recordingView = true;
    setup.systemVersion = system;
    Run(setup, [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      const auto window = std::to_string(app.delegate().window);
      // The launch makes view calls of its own; they are dropped so that the list below holds just
      // those of this one round trip.
      ports::view()->recorder().clear();
      TheApp().testing().enterBackground();
      EXPECT_EQ(shell::g_iBackGround.load(), 1);
      TheApp().testing().enterForeground();
      EXPECT_EQ(shell::g_iBackGround.load(), 0);
      std::vector<std::string> covers;
      // The three cover calls share the text "Mask" in their names, so the filter keeps them in
      // the order they were made and ignores whatever else the view was asked for.
      for (const auto& call : App::Calls(ports::view())) {
        if (TextHas(call, "Mask")) covers.push_back(call);
      }
      if (std::string(system) == "6.1") {
        EXPECT_TRUE(covers.empty());
      } else {
        // The comparison is on the whole list, so it fixes the order too: the cover is laid, then
        // given its picture, and lifted on return. The window number is the delegate's own, which
        // shows that the cover lies on the main window.
        EXPECT_EQ(covers, (std::vector<std::string>{
                              "layMask " + window,
                              "setMaskBlurredSnapshot " + window + " radius=4.0 tint=clear saturation=1.2",
                              "liftMask"}));
      }
      EXPECT_TRUE(TextHas(app.log(), "applicationDidEnterBackground"));
      EXPECT_TRUE(TextHas(app.log(), "applicationWillEnterForeground"));
    });
  }
}

TEST_F(LifeCycle, TheBackgroundRecordsTheWifiNameOrDots) {
  Run(
      {},
      [](App& app) {
        ASSERT_TRUE(app.launch());
        ASSERT_TRUE(app.settled());
        TheApp().testing().enterBackground();
        EXPECT_EQ(shell::WifiSsid(), "corp-a");
        TheApp().testing().enterForeground();
        // Mobile data: no network information.
        Net()->set(platform::ReachableViaWWAN);
        // Lets the network change be delivered on main before the application leaves again, so the
        // next background step works with the new network.
        app.rt().main().runUntilIdle();
        TheApp().testing().enterBackground();
        EXPECT_EQ(shell::WifiSsid(), "...");
        TheApp().testing().enterForeground();
        // A name beyond the buffer is cut to its 127 bytes.
        Net()->set(platform::ReachableViaWiFi, platform::WifiNetwork{std::string(200, 'n'), "b"});
        app.rt().main().runUntilIdle();
        TheApp().testing().enterBackground();
        EXPECT_EQ(shell::WifiSsid(), std::string(127, 'n'));
        TheApp().testing().enterForeground();
      },
      ScriptNetwork);
}

// Every foreground step that shows, in one trace.
struct TracingView : ports::View {
  // The trace belongs to the test and is only pointed at here. The view and the kit write into the
  // same vector, which is what makes their calls comparable in order.
  std::vector<std::string>* trace;
  explicit TracingView(std::vector<std::string>* t) : trace(t) {}
  void liftMask() override { trace->push_back("liftMask"); }
};
struct TracingKit : orv::app::KitPort {
  std::vector<std::string>* trace;
  explicit TracingKit(std::vector<std::string>* t) : trace(t) {}
  // Writes down the background flag and the pasteboard as they are at the moment of the call.
  // These steps make no recorded call of their own, so their values here show whether they came
  // before this one.
  void setDowloadMdmState(const std::string& state) override {
    trace->push_back("dowloadMdmState " + state + " background=" + std::to_string(shell::g_iBackGround.load()) +
                     " pasteboard=" + platform::Pasteboard::general().string());
    // The real port still has to keep the state, since the re-check is decided by reading it back.
    KitPort::setDowloadMdmState(state);
  }
};

TEST_F(LifeCycle, TheForegroundStepsRunInTheirOrder) {
  BundleSetup setup;
  setup.config =
      "<key>needGetTheUnifiedAccount</key><integer>1</integer>"
      "<key>intarnetSSID</key><string>corp-a</string>";
  Run(setup, [](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    // Takes the place of the engine's handler, so the request can be counted without the engine
    // acting on it.
    Row<1> recheck("mdm_checkagainMDMConfig");
    std::vector<std::string> trace;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto note = [&](const char* name) {
      // The name is a parameter of the helper and gone once it returns, so the observer keeps a
      // copy of the pointer, while the trace outlives the round trip and is taken by reference.
      return center.addObserver(name, nullptr, [&trace, name](const platform::Notification&) {
        trace.push_back(std::string(name) + " background=" + std::to_string(shell::g_iBackGround.load()));
      });
    };
    auto r1 = note(shell::kReloadMsgCenterNotification);
    auto r2 = note(shell::kMsgRootViewWillAppearNotification);
    auto r3 = note(shell::kIntarnetSSIDChangedNotification);
    // Answers 0, the status of an unchanged account, so the check leaves its line in the trace and
    // no alert follows.
    app.delegate().unifiedAccountStatus = [&trace](const std::optional<std::string>& name) {
      trace.push_back("unifiedAccountStatus " + name.value_or("(nil)"));
      return 0;
    };
    app.delegate().currentUser = [] { return shell::AppDelegate::UserInfo{"kim", "pw"}; };
    // Bound after the launch, so the launch's own calls go to the ports it started with. The kit
    // has to be bound before the state is set below, or the "1" would be kept by the port that is
    // being replaced.
    ports::bindView(std::make_shared<TracingView>(&trace));
    ports::bindKit(std::make_shared<TracingKit>(&trace));
    // The next lines open the gates of the steps: "1" asks for the profile re-check, the signed-in
    // state is needed for the account check, and isolation makes the pasteboard stash its text so
    // that there is something to restore.
    ports::kit()->setDowloadMdmState("1");
    ports::loginFlow()->observedState()->setIsLogin(true);
    ports::loginFlow()->observedState()->setCurNetStatus(1);
    g_stMavlenPolicyCfg.ulDataIsolationEn = 1;
    platform::Pasteboard::general().setString("copied");
    TheApp().testing().enterBackground();
    // Setting the state to "1" and going to the background may already have written lines; the
    // trace starts afresh so that its first entry is the first step of the return.
    trace.clear();
    TheApp().testing().enterForeground();
    // The SDK may tell of the network after the activation: the steps of
    // the return are the first six.
    ASSERT_GE(trace.size(), 6u);
    trace.resize(6);
    // Read with the recorded values, the list also places the silent steps. The flag is 1 at
    // msgRootView_viewWillAppear and 0 at dowloadMdmState, so it is cleared between them, and
    // "copied" is back on the pasteboard by the time the re-check moves the state to 2.
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "unifiedAccountStatus kim",
                         "liftMask",
                         "reloadMsgCenter background=1",
                         "msgRootView_viewWillAppear background=1",
                         "dowloadMdmState 2 background=0 pasteboard=copied",
                         "intarnetSSIDChanged background=0",
                     }));
    // The state moving to 2 shows the decision; this shows that the request really arrives at the
    // engine's table.
    EXPECT_TRUE(Reached<1>(app, 1));
    g_stMavlenPolicyCfg.ulDataIsolationEn = 0;
  });
}

TEST_F(LifeCycle, TheEnginesForegroundThreadGetsTheSecondsAwayOnlyInsideTheWorkspace) {
  struct Case {
    int seconds;
    std::uint32_t status;  // the workspace state
  };
  // The first two cases lie on either side of the hour and both are handed over to the second, so
  // the shell does no filtering by time. The third is away for longer but with status 1, and
  // nothing is handed over at all.
  for (const Case c : {Case{3600, 3}, Case{3599, 3}, Case{7200, 1}}) {
    SCOPED_TRACE(std::to_string(c.seconds) + " status " + std::to_string(c.status));
    Run({}, [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      std::vector<std::int64_t> handed;
      app.delegate().foregroundThread = [&handed](const std::int64_t* seconds) {
        // The value is copied during the call, so the comparison after the return does not depend
        // on how long the caller keeps the pointed-at number.
        handed.push_back(*seconds);
        // The engine's own thread runs too: its threshold is the engine's.
        return MDM_IOS_StartThreadAppStoreSomethingDoAsBkgrdToFrgrd(seconds);
      };
      TheApp().testing().enterBackground();
      // Moves the runtime's clock, so an hour away costs no real waiting. It has to lie between
      // the two lifecycle steps, because the time away is measured from one to the other.
      app.rt().main().advance(std::chrono::seconds(c.seconds));
      // Set just before the return and taken back right after it, so the workspace state is in
      // force for the foreground steps and not for the clock advance before them.
      g_eOrvanta_Status.store(c.status);
      TheApp().testing().enterForeground();
      g_eOrvanta_Status.store(0);
      if (c.status == 3) {
        EXPECT_EQ(handed, std::vector<std::int64_t>{c.seconds});
      } else {
        EXPECT_TRUE(handed.empty());
      }
    });
  }
}

// The hour away as the gateway sees it: the engine's foreground thread posts
// the installed-app refresh, whose first command asks for the app list.
TEST_F(LifeCycle, AnHourAwayInsideTheWorkspaceHasTheGatewayAskedForTheInstalledApps) {
  // The ampersand closes the command's name, so a longer command that merely starts with ReqApp
  // would not be counted.
  const auto appListRequests = [this] {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) {
      const std::string target(r.target.begin(), r.target.end());
      n += r.path == "/ioscmd.html" && TextHas(target, "ioscmd=ReqApp&") ? 1 : 0;
    }
    return n;
  };
  // One second short of the hour and the hour itself: 3599 must leave the refresh machine idle,
  // and 3600 must already start it, so the limit is inclusive.
  for (const int seconds : {3599, 3600}) {
    SCOPED_TRACE(seconds);
    // The gateway outlives a single run, so requests left by the previous case would otherwise be
    // counted in this one.
    gw_->ClearPages();
    Run({}, [&](App& app) {
      // The activation's profile check would start an engine thread of its own.
      app.delegate().profileCheck = [] { return 0u; };
      std::atomic<int> started{0};
      app.delegate().foregroundThread = [&started](const std::int64_t* away) {
        const uint32_t rc = MDM_IOS_StartThreadAppStoreSomethingDoAsBkgrdToFrgrd(away);
        // Counted after the engine's call has come back, so a count of one means that the
        // foreground thread has been asked for and not just that the hook was entered.
        started.fetch_add(1);
        return rc;
      };
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      SignedInAt(gw_->port());
      // Only the hour's case reaches the gateway: below it a refresh posted
      // by mistake still shows in the refresh machine's state.
      Mavlen_API_GetPolicyConfigSave()->ulMdmEnable = seconds >= 3600 ? 1 : 0;
      g_stMavlenCTX.ulIsWifiInitDeployFinish.store(1);
      // Taken after the launch has settled and before the application leaves, as the value the
      // short absence must still show at the end.
      const uint32_t idle = MDM_App_RefreshStateSeen();
      TheApp().testing().enterBackground();
      app.rt().main().advance(std::chrono::seconds(seconds));
      // The number of engine threads before the return. The short case waits until the count is
      // back down to it, which tells when the threads started by the return are done and the
      // refresh state can be judged.
      const uint32_t running = MDM_Thread_Running();
      g_eOrvanta_Status.store(3);
      TheApp().testing().enterForeground();
      g_eOrvanta_Status.store(0);
      ASSERT_EQ(started.load(), 1);
      if (seconds >= 3600) {
        EXPECT_TRUE(orv::test::Eventually([&] {
          app.rt().main().runUntilIdle();
          return appListRequests() >= 1;
        }));
      } else {
        // Once the engine's threads of the return ended (the SSID check
        // sleeps on the clock), no refresh was posted.
        EXPECT_TRUE(orv::test::Eventually([&] {
          // The clock is moved with each poll, because a thread sleeping on it would never wake by
          // real time passing and the count would not come down.
          app.rt().main().advance(1s);
          return MDM_Thread_Running() <= running;
        }));
        EXPECT_EQ(MDM_App_RefreshStateSeen(), idle);
        EXPECT_EQ(appListRequests(), 0u);
      }
      // The policy words stay as set: the engine's threads read them until
      // the host stops, and the child process ends with them.
    });
  }
  gw_->ClearPages();
}

TEST_F(LifeCycle, TheProfileIsRecheckedOnceOnlyWhileItsDownloadWasAskedFor) {
  // "1" is a download that was asked for, "2" one whose re-check has already been sent, and the
  // empty text one that was never asked for. Only the first may send anything.
  for (const char* state : {"1", "2", ""}) {
    SCOPED_TRACE(state);
    Run({}, [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      // The process entry bound the kit's side of the port.
      ASSERT_NE(dynamic_cast<orv::app::KitPort*>(ports::kit().get()), nullptr);
      Row<2> recheck("mdm_checkagainMDMConfig");
      ports::kit()->setDowloadMdmState(state);
      TheApp().testing().enterBackground();
      TheApp().testing().enterForeground();
      if (std::string(state) == "1") {
        // Moving the state to "2" is what makes the re-check happen once: the next return finds no
        // "1" to act on.
        EXPECT_EQ(ports::kit()->dowloadMdmState(), "2");
        EXPECT_TRUE(Reached<2>(app, 1));
        // The next return finds "2": nothing more is sent.
        TheApp().testing().enterBackground();
        TheApp().testing().enterForeground();
        for (int i = 0; i < 20; ++i) app.rt().main().runUntilIdle();
        // Reached has shown at least one request; the exact count after a second round trip rules
        // out another.
        EXPECT_EQ(Row<2>::calls.load(), 1);
      } else {
        EXPECT_EQ(ports::kit()->dowloadMdmState(), state);
        EXPECT_TRUE(Untouched<2>(app));
      }
    });
  }
}

TEST_F(LifeCycle, TheRecheckReplyOfAnInstalledProfileAcknowledgesAndReportsWhatIsOwed) {
  struct Case {
    const char* reported;  // the user default: "", "NO", "YES"
    bool fileExists;
    bool restores;
  };
  // The report is owed in the first case alone: the default says explicitly that it was not made,
  // and the file is absent. "YES" means it was already made, a default that was never set does not
  // count as "NO", and an existing file holds the report back.
  for (const Case c : {Case{"NO", false, true}, Case{"YES", false, false}, Case{"", false, false},
                       Case{"NO", true, false}}) {
    SCOPED_TRACE(std::string(c.reported) + (c.fileExists ? " file" : " nofile"));
    Run({}, [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      Row<3> ack("mdm_setMsgDone");
      auto& defaults = platform::UserDefaults::standard();
      // For the empty case neither line writes, so the key stays unset. That differs from a stored
      // false, which is the value that asks for the report.
      if (std::string(c.reported) == "NO") defaults.setBool(shell::kRestoreReportedKey, false);
      if (std::string(c.reported) == "YES") defaults.setBool(shell::kRestoreReportedKey, true);
      const uint32_t exists = g_ulIllegalActFileExists.load();
      g_ulIllegalActFileExists.store(c.fileExists ? 1 : 0);
      // The reply is handed straight to the delegate, so the outcome depends on its contents and
      // not on a request having gone out first. State 0 is the installed profile.
      app.delegate().mdmConfigRecheckAnswered(
          Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"state", 0}})}}));
      // The acknowledgement is expected in each of the four cases; only the report depends on the
      // default and the file.
      EXPECT_TRUE(Reached<3>(app, 1));
      EXPECT_TRUE(TextHas(app.log(), "stateInteger:0"));
      // The engine's report of the cleared violations ("restoreAll") runs
      // on a background thread; the harness's SDK has no device id, so the
      // engine logs that it cannot send it.
      const auto reported = [&] { return TextHas(app.log(), "restoreAll"); };
      if (c.restores) {
        EXPECT_TRUE(orv::test::Eventually(reported));
      } else {
        // Gives the background thread about 200 ms to write the line before its absence is taken
        // as the result.
        for (int i = 0; i < 20; ++i) {
          app.rt().main().runUntilIdle();
          std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(reported());
      }
      g_ulIllegalActFileExists.store(exists);
    });
  }
}

TEST_F(LifeCycle, AMissingProfileAsksToDownloadItOrQuits) {
  // The buttons count from 0 in the order they are shown: 0 is COMMON_QUIT and 1 is
  // COMMON_DOWNLOAD.
  for (const int button : {1, 0}) {
    SCOPED_TRACE(button);
    Run(RecordingView(), [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      Row<4> download("mdm_getMdmConfig");
      Row<5> ack("mdm_setMsgDone");
      app.delegate().mdmConfigRecheckAnswered(
          Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"state", 1}})}}));
      const auto calls = App::Calls(ports::view());
      ASSERT_FALSE(calls.empty());
      // The two spaces after showAlert come from an empty title; the text and the two buttons
      // follow.
      EXPECT_EQ(calls.back(), "showAlert  MDM_INSTALLCONFIGURATION COMMON_QUIT COMMON_DOWNLOAD");
      ASSERT_TRUE(ports::view()->pressAlertButton(button));
      if (button == 1) {
        // Choosing the download sets the state back to "1", so the next return to the foreground
        // checks again whether the profile has arrived.
        EXPECT_EQ(ports::kit()->dowloadMdmState(), "1");
        EXPECT_TRUE(Reached<4>(app, 1));
        EXPECT_TRUE(app.rt().takeExits().empty());
      } else {
        // The runtime traps the exit and notes its status, so the process goes on and the test can
        // read that it would have ended with 0.
        EXPECT_EQ(app.rt().takeExits(), std::vector<int>{0});
        EXPECT_TRUE(Untouched<4>(app));
      }
      EXPECT_EQ(Row<5>::calls.load(), 0) << "the notice stays until the profile is there";
    });
  }
}

TEST_F(LifeCycle, AMissingProfileOnASimulatorIsOnlyAcknowledged) {
  BundleSetup setup;
  setup.recordingView = true;
  setup.model = "iPhone Simulator";
  Run(setup, [](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    Row<6> ack("mdm_setMsgDone");
    const auto before = App::Calls(ports::view()).size();
    // The state arrives here as the text "1" and not as a number, and the reply carries no "ret".
    // The acknowledgement shows that the text is understood, since a state that cannot be read
    // sends none.
    app.delegate().mdmConfigRecheckAnswered(Value::dict({{"outputdata", Value::dict({{"state", "1"}})}}));
    EXPECT_TRUE(Reached<6>(app, 1));
    EXPECT_EQ(App::Calls(ports::view()).size(), before);
  });
}

TEST_F(LifeCycle, ARecheckReplyWithoutAStateIsNeitherInstalledNorMissing) {
  Run(RecordingView(), [](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    Row<7> ack("mdm_setMsgDone");
    const auto before = App::Calls(ports::view()).size();
    // No output data, output data without a state, and a state that is not a number. None of them
    // may fall back to 0, because 0 means installed and would acknowledge the notice.
    for (const Value& reply : {Value::dict({{"ret", "0"}}), Value::dict({{"outputdata", Value::dict({})}}),
                               Value::dict({{"outputdata", Value::dict({{"state", "x"}})}})}) {
      app.delegate().mdmConfigRecheckAnswered(reply);
    }
    EXPECT_TRUE(Untouched<7>(app));
    EXPECT_EQ(App::Calls(ports::view()).size(), before);
    EXPECT_TRUE(TextHas(app.log(), "stateInteger unknown"));
    EXPECT_FALSE(TextHas(app.log(), "stateInteger:0"));
  });
}

TEST_F(LifeCycle, EveryActivationRaisesTheCommandCountAndStartsTheProfileCheck) {
  Run({}, [](App& app) {
    // Replaced before the launch: the engine's own check thread would raise
    // the command count too, at a time of its own. Nor does the monitor's
    // thread run its rounds: each takes a unit off the count.
    MDM_Monitor_SetManualRounds(true);
    std::atomic<int> checks{0};
    app.delegate().profileCheck = [&checks] {
      checks.fetch_add(1);
      return 0u;
    };
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    // The launch is an activation too and has already run the check, so counting starts again once
    // it has settled.
    checks.store(0);
    // The count is compared with its value here and not with zero, as the launch's activation may
    // have raised it.
    const uint32_t before = g_ulPushCommandNumber.load();
    TheApp().testing().resignActive();
    TheApp().testing().becomeActive();
    TheApp().testing().enterBackground();
    TheApp().testing().enterForeground();
    // The monitor takes units off only while the MDM is on.
    EXPECT_EQ(g_ulPushCommandNumber.load(), before + 2);
    EXPECT_EQ(checks.load(), 2);
    EXPECT_TRUE(TextHas(app.log(), "Active ground get Net SSID start"));
  });
}

TEST_F(LifeCycle, TheLaunchActivationsCommandIsFetchedAtTheGateway) {
  gw_->ClearPages();
  Run({}, [&](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    SignedInAt(gw_->port());
    // Turned on after the launch has settled and the session is signed in, so the monitor has a
    // gateway to ask when it takes up the command.
    Mavlen_API_GetPolicyConfigSave()->ulMdmEnable = 1;
    TheApp().testing().resignActive();
    TheApp().testing().becomeActive();
    // The monitor works by the runtime's clock, so each poll moves it a second on. The count
    // reaching zero means that the commands raised by the activations have been taken up.
    ASSERT_TRUE(orv::test::Eventually([&] {
      app.rt().main().advance(1s);
      return g_ulPushCommandNumber.load() == 0;
    }));
    // Turned off only after the count has come down; earlier, the monitor would stop taking units
    // off and the wait above could not end.
    Mavlen_API_GetPolicyConfigSave()->ulMdmEnable = 0;
  });
  // The fixture holds the gateway, so what it received can still be read after the run is over.
  const auto requests = gw_->WaitPageRequests(1, 20s, "GET", "/ioscmd.html");
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const orv::test::GatewayPageRequest& r) {
    const std::string target(r.target.begin(), r.target.end());
    return r.path == "/ioscmd.html" && TextHas(target, "ioscmd=GetOrvantaCmd");
  }));
  gw_->ClearPages();
}

// The app-store service counting its refreshes.
struct CountingStore : ports::AppStore {
  std::atomic<int> refreshes{0};
  // The callback is dropped without being run: the test counts requests and needs no list to come
  // back.
  void getAppTypeListAndCallBack(std::function<void()>) override { refreshes.fetch_add(1); }
};

TEST_F(LifeCycle, TheAppStoreIsRefreshedFiveSecondsAfterActivationOnlyAfterAGatewayLogin) {
  for (const bool loggedIn : {true, false}) {
    SCOPED_TRACE(loggedIn);
    Run(
        {},
        [&](App& app) {
          ASSERT_TRUE(app.launch());
          ASSERT_TRUE(app.settled());
          auto store = std::make_shared<CountingStore>();
          ports::bindAppStore(store);
          // The flag works the other way round from the case's name: 0 stands for a gateway login,
          // 1 for none. It is put back to 1 at the end of the case.
          Orvanta_API_SetNetChangeEnableFlg(loggedIn ? 0 : 1);
          // A name that differs from the network's "corp-a", so the comparison has something to
          // find and the recording shows. Without a login it has to stay as it is.
          shell::SetWifiSsid("old");
          TheApp().testing().resignActive();
          TheApp().testing().becomeActive();
          // Stops at 4.9 s, just short of the delay, and then moves to 5.1 s. The two readings
          // enclose the five seconds without depending on what happens exactly on the mark.
          app.rt().main().advance(4900ms);
          EXPECT_EQ(store->refreshes.load(), 0);
          app.rt().main().advance(200ms);
          EXPECT_EQ(store->refreshes.load(), loggedIn ? 1 : 0);
          // The SSID is compared and recorded only then too.
          EXPECT_EQ(shell::WifiSsid(), loggedIn ? "corp-a" : "old");
          EXPECT_EQ(TextHas(app.log(), "Active ground get Net SSID different"), loggedIn);
          Orvanta_API_SetNetChangeEnableFlg(1);
        },
        ScriptNetwork);
  }
}

TEST_F(LifeCycle, TheEnginesLockCommandShowsTheGestureLock) {
  Run({}, [](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    // The login screen's own calls to the lock come before.
    const auto before = App::Calls(ports::gestureLock()).size();
    platform::NotificationCenter::defaultCenter().post(shell::kGestureLockCommandNotification);
    const auto calls = App::Calls(ports::gestureLock());
    // Only the calls made after the notification are compared, so the number of calls the login
    // screen made beforehand does not matter.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              std::vector<std::string>{"showAlertWithShowType 5"});
    EXPECT_TRUE(TextHas(app.log(), "showGestureLockWhenRecivedCmd begin"));
  });
}

TEST_F(LifeCycle, TerminationCoversTheWindowAndPostsTheBadgeRefresh) {
  Run(RecordingView(), [](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    Posts refresh(shell::kRefreshBadgeNotification);
    ports::view()->recorder().clear();
    // Called on the delegate directly, so the view calls and the post that follow come from this
    // one callback.
    app.delegate().applicationWillTerminate(TheApp());
    EXPECT_EQ(refresh.seen().size(), 1u);
    const auto calls = App::Calls(ports::view());
    // The exact number matters: the cover is laid and given its picture, and no liftMask follows
    // as it does on a return to the foreground.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].starts_with("layMask"));
    EXPECT_TRUE(calls[1].starts_with("setMaskBlurredSnapshot"));
    EXPECT_TRUE(TextHas(app.log(), "appDelegate_willTerminate_getMsgNumber"));
  });
}

// ---- Tunnel and device network changes --------------------------------------

// The login flow with stored sign-on passwords and a portal password.
struct SsoFlow : ports::LoginFlow {
  // How far the sign-on has come through the stored passwords. The tests set it against the two
  // that getITSSOInfo returns.
  std::uint64_t index = 0;
  std::size_t passwords = 2;
  std::uint64_t itSSOLoginIndex() override { return index; }
  platform::Value getITSSOInfo() override {
    Value::Array list(passwords, Value("p"));
    return Value::dict({{"ssoPassword", Value(list)}});
  }
  std::string getK7Pwd() override { return "portal-pw"; }
};

TEST_F(LifeCycle, AnOfflineTunnelIsExplainedByItsErrorCode) {
  struct Case {
    int code;
    bool loginFlow;
    std::uint64_t ssoIndex;  // of two stored sign-on passwords
    const char* key;         // nullptr: no alert
  };
  // Most rows map a code to its text. -16 has none, and -1009 stays silent while a login flow is
  // running. For -5 the index decides: at 1 of 2 a stored password is left to try and nothing is
  // shown, at 2 of 2 they are used up and the user has to sign in again.
  const std::vector<Case> cases = {
      {-1009, false, 0, "LOGIN_FAILLOG_ORVANTA_CERTIFICATE"}, {-13, false, 0, "LOGIN_FAILLOG_ORVANTA_CERTIFICATE"},
      {-18, false, 0, "LOGIN_FAILLOG_ORVANTA_OTHER_ERROR"},   {-31, false, 0, "LOGIN_FAILLOG_ORVANTA_OTHER_LOGIN"},
      {-22, false, 0, "LOGIN_FAILLOG_ORVANTA_FROZEN"},        {-16, false, 0, nullptr},
      {-1009, true, 0, nullptr},                              {-5, false, 1, nullptr},
      {-5, false, 2, "LOGIN_MAIL_PASSWORD_ERROR_RELOGIN"},
  };
  BundleSetup setup;
  setup.recordingView = true;
  setup.config = "<key>needSyncMDM</key><integer>1</integer>";
  Run(setup, [&](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    auto flow = std::make_shared<SsoFlow>();
    ports::bindLoginFlow(flow);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.code);
      flow->observedState()->setIsLoginFlow(c.loginFlow);
      flow->index = c.ssoIndex;
      // Collects what is published during this case. The value is 0 in case after case and yet
      // arrives each time, so the status is announced even when it repeats.
      std::vector<std::int64_t> statuses;
      auto told = flow->observedState()->curNetStatus().observe(
          [&](const std::int64_t& status) { statuses.push_back(status); });
      // One flow serves the whole table, so its calls and those of the view and the notices are
      // dropped before each case and judged on their own.
      flow->recorder().clear();
      ports::view()->recorder().clear();
      ports::notices()->recorder().clear();
      app.delegate().onNetChangedWithOldStatus(1, 0, c.code);
      // The status is recorded whatever follows.
      const auto flowCalls = App::Calls(ports::loginFlow());
      EXPECT_EQ(statuses, std::vector<std::int64_t>{0});
      EXPECT_EQ(std::count(flowCalls.begin(), flowCalls.end(), "setCurNetStatusErrCode " + std::to_string(c.code)), 1);
      const auto calls = App::Calls(ports::view());
      if (c.key == nullptr) {
        EXPECT_TRUE(calls.empty());
        // With no alert open there is no button to press, which the refusal confirms independently
        // of the recorded calls.
        EXPECT_FALSE(ports::view()->pressAlertButton(0));
        continue;
      }
      EXPECT_EQ(calls, std::vector<std::string>{std::string("showAlert COMMON_HINT ") + c.key + " COMMON_CONFIRM"});
      EXPECT_TRUE(App::Calls(ports::notices()).empty());
      // Set to 1 in each case, so the 0 awaited below can only come from the quit that the button
      // sets off.
      Mavlen_API_GetAccountConfig()->ulAutoLogin = 1;
      ASSERT_TRUE(ports::view()->pressAlertButton(0));
      EXPECT_EQ(App::Calls(ports::notices()), std::vector<std::string>{"quitToLogin"});
      // The notice manager's quit: the saved password forgotten at once,
      // then the core's automatic login off.
      const auto forgot = App::Calls(ports::loginFlow());
      EXPECT_EQ(std::count(forgot.begin(), forgot.end(), "applyGatewayForKey " + Value("").description() + " password"),
                1);
      // The core turns the automatic login off later than the shell's own calls, so it is waited
      // for with main being pumped.
      EXPECT_TRUE(orv::test::Eventually([&] {
        app.rt().main().runUntilIdle();
        return Mavlen_API_GetAccountConfig()->ulAutoLogin == 0;
      }));
    }
    EXPECT_TRUE(TextHas(app.log(), "====net status change from [1] to [0] errCode:-1009"));
  });
}

TEST_F(LifeCycle, AnOnlineTunnelRenewsTheSignOnCookiesOnABackgroundThreadOnlyWhenConfigured) {
  for (const int sso : {1, 0}) {
    SCOPED_TRACE(sso);
    BundleSetup setup;
    setup.recordingView = true;
    setup.config = "<key>nolvexITWebAppSSO</key><integer>" + std::to_string(sso) + "</integer>";
    Run(setup, [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      ports::bindLoginFlow(std::make_shared<SsoFlow>());
      // The keeper's login page itself: renewal stops at once, but only
      // after the keeper was handed the user's passwords.
      shell::K7CookieManager::setPortalForTesting(
          shell::K7CookieManager::Portal{"http://portal.test/", "portal.test", "portal.test", "1234"});
      std::atomic<bool> offMain{false};
      std::atomic<int> asked{0};
      app.delegate().currentUser = [&] {
        // The thread is noted inside the hook, because this is where the renewal asks for the
        // user. The flag is stored before the count, so a count above zero goes with a known
        // thread.
        offMain.store(!platform::MainQueue::shared().isMainThread());
        asked.fetch_add(1);
        return shell::AppDelegate::UserInfo{"kim", "directory-pw"};
      };
      app.delegate().onNetChangedWithOldStatus(0, 1, 0);
      auto& keeper = shell::K7CookieManager::getInstance();
      if (sso == 1) {
        // The portal password is the sign that the keeper has been given its data; the checks
        // below are made after it has arrived. It comes from the login flow, while the user's name
        // and the other password come from currentUser.
        ASSERT_TRUE(orv::test::Eventually([&] { return keeper.K7Password() == "portal-pw"; }));
        EXPECT_TRUE(offMain.load());
        EXPECT_EQ(keeper.userName(), "kim");
        EXPECT_EQ(keeper.ADPassword(), "directory-pw");
        EXPECT_TRUE(
            orv::test::Eventually([&] { return TextHas(app.log(), "onNetChangedWithOldStatus NolvexITWebAppSSO run"); }));
        // The keeper's creation registered the secure browser's protocol,
        // once, whatever uses it after.
        EXPECT_EQ(&shell::K7CookieManager::getInstance(), &keeper);
        const auto browser = App::Calls(ports::browser());
        EXPECT_EQ(std::count(browser.begin(), browser.end(), "registerProtocolClass"), 1);
      } else {
        for (int i = 0; i < 20; ++i) app.rt().main().runUntilIdle();
        // The hook never being asked shows that the renewal did not start at all, rather than
        // starting and stopping early.
        EXPECT_EQ(asked.load(), 0);
      }
      const auto shown = App::Calls(ports::view());
      EXPECT_TRUE(std::none_of(shown.begin(), shown.end(),
                               [](const std::string& s) { return s.starts_with("showAlert"); }));
      // The keeper is shared by the whole process, so its data and the portal set above are
      // cleared before the next case uses it.
      keeper.resetForTesting();
      shell::K7CookieManager::setPortalForTesting(std::nullopt);
    });
  }
}

// The notices port counting the log sends.
TEST_F(LifeCycle, ReachabilityChangesRecordTheNameAndRestartWhatDependsOnTheNetwork) {
  Run(
      {},
      [](App& app) {
        ASSERT_TRUE(app.launch());
        ASSERT_TRUE(app.settled());
        // Counts from the start of the run and is never cleared, so the repeated 1 further down
        // means that neither mobile data nor a lost network added a send.
        const auto sends = [] {
          const auto calls = App::Calls(ports::notices());
          return std::count(calls.begin(), calls.end(), "checkNeedSendLogToGateway");
        };
        // Lost in the background: the name is recorded, no SSID check.
        TheApp().testing().enterBackground();
        Net()->set(platform::NotReachable);
        // The change is announced on main, so it is pumped after each switch; the log and the name
        // show the effect only then.
        app.rt().main().runUntilIdle();
        EXPECT_EQ(shell::WifiSsid(), "...");
        EXPECT_TRUE(TextHas(app.log(), " current net state is not Reach"));
        EXPECT_FALSE(TextHas(app.log(), "into Mdm_API_CreateCheckSsidThread"));
        TheApp().testing().enterForeground();
        // Wi-Fi: re-login and the waiting log archives.
        Net()->set(platform::ReachableViaWiFi, platform::WifiNetwork{"corp-b", "b"});
        app.rt().main().runUntilIdle();
        EXPECT_EQ(shell::WifiSsid(), "corp-b");
        EXPECT_TRUE(TextHas(app.log(), "current net state is wifi"));
        EXPECT_EQ(sends(), 1);
        // Mobile data: re-login only.
        Net()->set(platform::ReachableViaWWAN);
        app.rt().main().runUntilIdle();
        EXPECT_TRUE(TextHas(app.log(), "current net state is 3G "));
        EXPECT_EQ(sends(), 1);
        // Lost in the foreground: the SSID check.
        Net()->set(platform::NotReachable);
        app.rt().main().runUntilIdle();
        EXPECT_TRUE(TextHas(app.log(), "into Mdm_API_CreateCheckSsidThread"));
        // An object that is not a reachability reads as not reachable.
        int stranger = 0;
        // The notification carries the address of a plain number as its sender, and the delegate
        // has to find out by type that it is no reachability. The unchanged count shows that it
        // was not taken for Wi-Fi.
        app.delegate().reachabilityChangedApp({platform::kReachabilityChangedNotification, &stranger, {}});
        EXPECT_EQ(sends(), 1);
        // Moves the clock on so that the SSID check, which sleeps on it, can run to its end before
        // the application is taken down.
        for (int i = 0; i < 5; ++i) app.rt().main().advance(1s);
      },
      ScriptNetwork);
}

// ---- Unified account ---------------------------------------------------------

TEST_F(LifeCycle, AUnifiedAccountSignedOutElsewhereClearsTheWorkspaceAndShowsTheLogin) {
  BundleSetup setup;
  setup.recordingView = true;
  setup.config = "<key>needGetTheUnifiedAccount</key><integer>1</integer>";
  Run(setup, [](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    ports::loginFlow()->observedState()->setIsLogin(true);
    app.delegate().currentUser = [] { return shell::AppDelegate::UserInfo{"kim", "pw"}; };
    // Status 1 is the account signed out elsewhere, the one that leads to cleaning up.
    app.delegate().unifiedAccountStatus = [](const std::optional<std::string>&) { return 1; };
    // A badge other than zero, so that its clearing can be seen below.
    TheApp().setApplicationIconBadgeNumber(3);
    Posts cleaned(shell::kCleanAllFilesTag);
    // The notice manager presents the login screen on the main window.
    apptest::KeyWindow key;
    Posts returned(orv::app::kDidReturnToLoginNotification);
    TheApp().testing().enterBackground();
    // Cleared after going to the background, so the cover's calls are gone and the first entry is
    // the alert: the account check comes before the cover is lifted.
    ports::view()->recorder().clear();
    TheApp().testing().enterForeground();
    EXPECT_EQ(App::Calls(ports::view()).front(), "showAlert COMMON_HINT UNIFIEDACCOUNT_ISLOGOUT COMMON_CONFIRM");
    const auto before = App::Calls(ports::notices());
    // Nothing is torn down while the alert is still open; the login screen comes only after it is
    // confirmed.
    EXPECT_EQ(std::count(before.begin(), before.end(), "returnLoginViewController"), 0);
    ASSERT_TRUE(ports::view()->pressAlertButton(0));
    // The delegate holds the lock view the port gave, and dismisses that one.
    const std::string hint = std::to_string(app.delegate().hintView);
    EXPECT_NE(app.delegate().hintView, 0u);
    EXPECT_EQ(App::Calls(ports::view()).back(), "showLockView ACCOUNT_LOGOUTING lock=1 timeOut=5 hint=" + hint);
    // The real core cleans and answers under the tag.
    ASSERT_TRUE(orv::test::Eventually([&] {
      app.rt().main().runUntilIdle();
      return !cleaned.seen().empty();
    }));
    EXPECT_TRUE(cleaned.seen()[0].count() > 0 && !cleaned.seen()[0]["ret"].isNull());
    // The user name emptied, then saved (the login screen the notice
    // manager presents makes calls of its own after).
    const auto flow = App::Calls(ports::loginFlow());
    const auto emptied =
        std::find(flow.begin(), flow.end(), "applyGatewayForKey " + Value("").description() + " userName");
    ASSERT_NE(emptied, flow.end());
    // Searched from the emptied name onwards, so a save made before it does not count: saving
    // first would leave the old name stored.
    EXPECT_NE(std::find(emptied, flow.end(), "saveSettings"), flow.end());
    EXPECT_EQ(TheApp().applicationIconBadgeNumber(), 0);
    EXPECT_EQ(App::Calls(ports::view()).back(), "dismissLockView " + hint);
    EXPECT_EQ(app.delegate().hintView, 0u);
    EXPECT_EQ(App::Calls(ports::notices()).back(), "returnLoginViewController");
    ASSERT_TRUE(key.driver.runUntil([&] { return !returned.seen().empty(); }));
    EXPECT_TRUE(key.driver.settle());
    const auto login = std::dynamic_pointer_cast<orv::app::BaseNavigationController>(
        key.window->rootViewController()->presentedViewController());
    ASSERT_TRUE(login);
    EXPECT_EQ(login->flowName(), 99);
    ASSERT_FALSE(login->viewControllers().empty());
    EXPECT_TRUE(std::dynamic_pointer_cast<orv::app::LoginViewController>(login->viewControllers().front()));
    // The observer is gone: a second reply changes nothing.
    ports::notices()->recorder().clear();
    // Posted by hand under the same tag, as a late or repeated answer would come. Were the
    // observer still there, the login screen would be asked for a second time.
    platform::NotificationCenter::defaultCenter().post(shell::kCleanAllFilesTag, nullptr, Value::dict({{"ret", "1"}}));
    EXPECT_TRUE(App::Calls(ports::notices()).empty());
    key.driver.settle();
    EXPECT_EQ(returned.seen().size(), 1u);
  });
}

TEST_F(LifeCycle, AUnifiedAccountOfAnotherUserLogsTheDeviceOutAndASameOneDoesNothing) {
  for (const int status : {2, 0}) {
    SCOPED_TRACE(status);
    BundleSetup setup;
    setup.recordingView = true;
    setup.config = "<key>needGetTheUnifiedAccount</key><integer>1</integer>";
    Run(setup, [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      // Takes the place of the engine's logout, which would end the process; here the request only
      // has to arrive.
      Row<8> logout("IOSLogout");
      ports::loginFlow()->observedState()->setIsLogin(true);
      std::optional<std::string> asked;
      app.delegate().currentUser = [] { return shell::AppDelegate::UserInfo{"kim", "pw"}; };
      app.delegate().unifiedAccountStatus = [&](const std::optional<std::string>& name) {
        asked = name;
        return status;
      };
      ports::view()->recorder().clear();
      // Called directly and not through a return to the foreground, so the view's list holds the
      // alert alone, without the cover's calls.
      app.delegate().checkUnifiedCountLoginStatus();
      EXPECT_EQ(asked, std::optional<std::string>("kim"));
      if (status == 0) {
        EXPECT_TRUE(App::Calls(ports::view()).empty());
        EXPECT_FALSE(ports::view()->pressAlertButton(0));
        EXPECT_TRUE(Untouched<8>(app));
        return;
      }
      EXPECT_EQ(App::Calls(ports::view()),
                std::vector<std::string>{"showAlert COMMON_HINT UNIFIEDACCOUNT_ISCHANGED COMMON_CONFIRM"});
      // The logout waits for the user: nothing may reach the engine while the alert is merely
      // shown.
      EXPECT_TRUE(Untouched<8>(app));
      ASSERT_TRUE(ports::view()->pressAlertButton(0));
      // The engine's logout, which ends the process, receives the request.
      EXPECT_TRUE(Reached<8>(app, 1));
    });
  }
}

// The confirmed alert through the engine's own logout: the process ends with
// status 0 before any answer reaches the shell. The launch runs inside the
// dying child, forked while this one still has a single thread.
TEST_F(LifeCycle, AUnifiedAccountOfAnotherUserEndsTheProcessThroughTheEnginesLogout) {
  BundleSetup setup;
  setup.recordingView = true;
  setup.config = "<key>needGetTheUnifiedAccount</key><integer>1</integer>";
  Run(setup, [](App& app) {
    // Each way to fail has a status of its own: 3 when the launch did not settle, 4 when no alert
    // was open, 5 when the process was still alive after 3000 rounds of 10 ms, about 30 seconds.
    // Only the engine's own exit gives the 0 that is expected.
    const auto confirmAndWait = [&app] {
      if (!app.launch() || !app.settled()) std::_Exit(3);
      // The harness's trap would catch the exit and let the process carry on, so it is removed and
      // the engine's logout really ends the child.
      app.rt().runtime().setExitTrap(nullptr);
      ports::loginFlow()->observedState()->setIsLogin(true);
      app.delegate().currentUser = [] { return shell::AppDelegate::UserInfo{"kim", "pw"}; };
      app.delegate().unifiedAccountStatus = [](const std::optional<std::string>&) { return 2; };
      // Writes to the error stream, because that is the text EXPECT_EXIT hands to its matcher. An
      // answer that reached the shell before the end would show there.
      auto answered = platform::NotificationCenter::defaultCenter().addObserver(
          "mdm/IOSLogout", nullptr, [](const platform::Notification&) { std::fputs("answered\n", stderr); });
      app.delegate().checkUnifiedCountLoginStatus();
      if (!ports::view()->pressAlertButton(0)) std::_Exit(4);
      for (int i = 0; i < 3000; ++i) {
        app.rt().main().runUntilIdle();
        std::this_thread::sleep_for(10ms);
      }
      std::_Exit(5);
    };
    // In the fast style the child is a fork that goes straight on with the statement, so it can
    // use the app object captured here.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(confirmAndWait(), ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("answered")));
    // The engine's handler wrote its line before ending the process.
    std::ifstream in(app.documents() + "/Orvanta/log/orvanta_log.txt", std::ios::binary);
    // The child wrote this file under the same documents directory, so the parent can read it
    // after the child is gone.
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(TextHas(log, "TAG_IOS_Logout, start!"));
  });
}

TEST_F(LifeCycle, TheUnifiedAccountIsNotCheckedSignedOutOrWhileTheDeviceIsUnregistered) {
  struct Unregistering : ports::LoginFlow {
    bool isLogoutingDevice() override { return true; }
  };
  Run(RecordingView(), [](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    int asked = 0;
    app.delegate().currentUser = [] { return shell::AppDelegate::UserInfo{"kim", "pw"}; };
    app.delegate().unifiedAccountStatus = [&](const std::optional<std::string>&) {
      ++asked;
      return 1;
    };
    // The first of two attempts: nobody has signed in, so the account must not be asked about even
    // though a user name is available.
    app.delegate().checkUnifiedCountLoginStatus();
    auto flow = std::make_shared<Unregistering>();
    // Signed in this time, which leaves the device being unregistered as the one reason not to
    // ask.
    flow->observedState()->setIsLogin(true);
    ports::bindLoginFlow(flow);
    app.delegate().checkUnifiedCountLoginStatus();
    // One count covers both attempts. The hook would have answered 1, so a check that did get
    // through would also have opened an alert.
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(ports::view()->pressAlertButton(0));
  });
}

}  // namespace lifecycletest
