// The headless launch against the test gateway: the steps in their order
// with the SDK, the workspace core and the engine really running; the SDK
// options from the bundle configuration; the page a push launch asks for;
// the keep-alive rule; the data-isolation switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/task_todo.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_port.h"
#include "app/shell/app_delegate.h"
#include "mdm/common/common.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/value.h"
#include "sdk/context/sdk_ctx.h"
#include "security/engines/engines.h"
#include "support/wait.h"
#include "app/harness/app_harness.h"
#include "workbench/context/config.h"
#include "workbench/gateway/conn.h"
#include "workbench/context/context.h"
#include "workbench/settings/settings.h"
#include "workbench/wuikm/wuikm.h"

namespace {

using apptest::App;
using apptest::AppHarness;
using apptest::BundleSetup;
using apptest::RecordingView;
using orv::platform::Value;
namespace ports = orv::app::shell::ports;

// Matches one recorded call in full, so the caller has to spell out the arguments as well:
// "enableSwipeBack 1" does not match a recorded "enableSwipeBack 0".
bool Has(const std::vector<std::string>& calls, const std::string& text) {
  return std::find(calls.begin(), calls.end(), text) != calls.end();
}

// Looks for the part anywhere in the text, which suits log lines whose beginning or end the test
// does not know.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The default view that also keeps the side menu's block.
struct MenuView : ports::View {
  // The block is copied into select before it is moved on to the base call; the other way round,
  // select would be left with a moved-from function. The base still makes the menu and its handle
  // is returned, so the rest of the launch links the side menu as usual.
  Handle makeSideMenu(std::function<void(const std::string&)> block) override {
    select = block;
    return View::makeSideMenu(std::move(block));
  }
  // Empty until the launch builds the side menu, so a test has to check it before calling it.
  std::function<void(const std::string&)> select;
};

class LaunchTest : public AppHarness {};

// One full launch with a local View subclass bound. It compares the whole step trace, then looks
// at what each step left behind, and last drives the two callbacks that outlive the launch: the
// side menu's block and the splash's end notice.
TEST_F(LaunchTest, StepsRunInOrderWithEveryCoreUp) {
  BundleSetup setup;
  // The first list holds an empty piece between the two semicolons and a blank one after the last,
  // so only a.corp and b.corp may come out of it.
  setup.config =
      "<key>webAppIntranetBlackList</key><string>a.corp;;b.corp; </string>"
      "<key>webAppAddressWhiteList</key><string>w.corp</string><key>NolvexITVersion</key><integer>1</integer>";
  Run(setup, [](App& app) {
    const auto menuView = std::make_shared<MenuView>();
    // Bound before the launch, because the block is handed over while the launch makes the side
    // menu; a view bound afterwards would never get it.
    ports::bindView(menuView);
    EXPECT_TRUE(app.launch());
    // The trace is compared as a whole, so a step that is added, dropped, renamed or moved fails
    // here. A deliberate change to the launch order has to be made in this list too.
    const std::vector<std::string> golden = {
        "installCrashCapture", "clearLoginingByUserNameAndSuffix", "removeAppListFile", "setIsLoginFlow",
        "startLogService", "swipeBack", "logLevelAndSink", "readLastUser", "workPath", "netStatusDelegate",
        "taskTodoManager", "launchDictionary", "logSslVerifyPeer", "sdkOptions", "sdkInit", "trackerUserInfo",
        "messageDelegate", "coreSslVerifyPeer", "coreStart", "deviceIdObserver", "mdmInit", "messageManager",
        "dataInit", "webAppVpnNames", "webViewAppName", "rootViewController", "sideMenu", "sideContainer",
        "pushLaunch", "linkSideMenu", "window", "hintCenterAndNoticeRoot", "pushRegistration", "splash",
        "observers", "alertRegistry", "dataIsolation", "keepAlive", "workspaceConsentTask", "returnYes"};
    EXPECT_EQ(app.host().trace(), golden);

    // The SDK environment, the dispatcher with the core's module, the engine.
    EXPECT_NE(Orvanta_API_GetCtx(), nullptr);
    EXPECT_GT(MDM_Thread_Running(), 0u);
    const auto handler = [](WUIKM_REQUEST_S*) -> uint32_t { return 0; };
    // The same handler is offered under two names to tell the two results apart: a free name gives
    // 0, while a name that is already taken gives 1.
    EXPECT_EQ(WUIKM_API_LabelRegister("launchprobe", handler), 0u) << "the dispatcher runs";
    EXPECT_EQ(WUIKM_API_LabelRegister("mavlen", handler), 1u) << "the core's module is registered";
    EXPECT_TRUE(Contains(app.log(), "orvantainit begin"));

    auto& application = orv::platform::Application::sharedApplication();
    EXPECT_EQ(application.registeredNotificationSettings(), std::vector<int>{7});
    EXPECT_EQ(application.remoteRegistrationRequests(), 1);
    EXPECT_TRUE(application.hasKeepAliveHandler());
    EXPECT_EQ(application.applicationState(), orv::platform::ApplicationState::kActive);

    // The neighbours not built yet saw their calls; the login flow is left
    // running, waiting for the settings reply that never comes.
    EXPECT_TRUE(ports::loginFlow()->observedState()->isLoginFlow().get());
    EXPECT_TRUE(Has(App::Calls(ports::loginFlow()), "getGateWaySettingsWithCallback"));
    EXPECT_TRUE(Has(App::Calls(ports::notices()), "installUncaughtExceptionHandler"));
    EXPECT_TRUE(Has(App::Calls(ports::kit()), "createTaskTodoManager"));
    EXPECT_TRUE(Has(App::Calls(ports::messages()), "createMessageManager"));
    // The deployment's four direct hosts, then the configured lists without
    // their blank pieces, then the web view's app name.
    const auto browser = App::Calls(ports::browser());
    // An assertion that stops the test, since the code below indexes the first four calls and
    // slices from the fifth. The eight are four direct hosts, two from the first configured list,
    // one from the second, and the app name.
    ASSERT_EQ(browser.size(), 8u);
    // The hosts themselves are not spelled out, only the shape of each call: it ends in " 1" and
    // has something in front of those two characters.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(browser[i].size() > 2 && browser[i].ends_with(" 1")) << browser[i];
    // The trailing number tells the lists apart: entries of webAppIntranetBlackList are recorded
    // with 1, those of webAppAddressWhiteList with 0.
    EXPECT_EQ(std::vector<std::string>(browser.begin() + 4, browser.end()),
              (std::vector<std::string>{"setExceptionAddressList a.corp 1", "setExceptionAddressList b.corp 1",
                                        "setExceptionAddressList w.corp 0", "setAppName Orvanta"}));
    const auto view = App::Calls(ports::view());
    const auto& d = app.delegate();
    // The recorder writes handles as decimal text, so they are turned into strings here to build
    // the expected calls.
    const auto root = std::to_string(d.rootViewController());
    const auto side = std::to_string(d.sideViewController);
    EXPECT_TRUE(Has(view, "enableSwipeBack 1"));
    EXPECT_TRUE(Has(view, "setDefaultPath " + root + " orvanta.workShop"));
    EXPECT_TRUE(Has(view, "linkSideMenu " + side + " " + std::to_string(d.sideMenu()) + " " + root));
    // The window's root is the side container, not the root view controller, which is only linked
    // into that container.
    EXPECT_TRUE(Has(view, "makeKeyAndVisibleWindow " + std::to_string(d.window) + " root=" + side));
    // The notice manager keeps the side container the launch handed it.
    EXPECT_EQ(orv::app::NoticeManager::sharedManager().rootViewController, d.sideViewController);
    // The splash is still up when the launch returns; its handle goes back to 0 only at the end
    // notice posted below.
    EXPECT_NE(d.loadAnimation, 0u);
    EXPECT_TRUE(Contains(app.log(), "CheckAndSaveDeviceID com.apple.configuration.managed Dic is nil"));

    EXPECT_FALSE(d.isLoginingByUserNameAndSuffix);

    // The side menu's block selects on the root without animation.
    ports::view()->recorder().clear();
    // Calling an empty std::function throws, so the test stops here if the launch never handed
    // over a block.
    ASSERT_TRUE(menuView->select);
    menuView->select("orvanta.document");
    // The splash ends on its notice, once.
    const auto splash = std::to_string(d.loadAnimation);
    // The first post ends the splash and resets its handle to 0; the second must add nothing. The
    // handle's text was taken beforehand, because it can no longer be read from the delegate
    // afterwards.
    orv::platform::NotificationCenter::defaultCenter().post(orv::app::shell::kStopBeginAnimationNotification);
    orv::platform::NotificationCenter::defaultCenter().post(orv::app::shell::kStopBeginAnimationNotification);
    // The recorder was cleared before the block ran, so this list is everything the view was asked
    // since: one selection and a single endSplash for two notices.
    EXPECT_EQ(App::Calls(ports::view()),
              (std::vector<std::string>{"selectViewControllerByPath " + root + " orvanta.document animated=0",
                                        "endSplash " + splash}));
    EXPECT_EQ(d.loadAnimation, 0u);
  });
}

// The Notices port on the notice manager, noting whether each consent
// request came on main.
struct ConsentThreads : orv::app::NoticeManagerPort {
  // Notes the thread first and then lets the real port carry out the request, so the consent alert
  // still comes up and can be checked.
  void enterTheWorkSpaceToFlipFrame() override {
    onMain.push_back(orv::platform::MainQueue::shared().isMainThread());
    NoticeManagerPort::enterTheWorkSpaceToFlipFrame();
  }
  std::vector<bool> onMain;  // written on main only: the test checks it
};

// Follows the consent task through the deferred queue. A hook takes a snapshot at each queue
// change, which shows the task going in and coming out; the work kept from the first snapshot is
// then run again from another thread to check that it moves to main.
TEST_F(LaunchTest, TheLastStepOffersTheCrashUploadConsentAsADeferredTaskThatRunsOnMain) {
  BundleSetup setup;
  setup.config = "<key>shouldUpLoadCrashLog</key><integer>1</integer>";
  Run(setup, [](App& app) {
    auto notices = std::make_shared<ConsentThreads>();
    // Has to be in place before the launch, whose next-to-last traced step leads to the consent
    // request.
    ports::bindNotices(notices);
    // Every task the deferred queue holds at each change: (condition, kind,
    // priority) and its work.
    struct Held {
      // The fields are copied out instead of keeping the task itself, so the record stays as it
      // was at that change, and the work can still be called after the queue has dropped the task.
      std::uint32_t condition, taskType, priority;
      std::function<void()> work;
    };
    std::vector<std::vector<Held>> changes;
    auto& tasks = orv::app::TaskTodoManager::shareManager();
    tasks.setQueueChangedHookForTesting([&](const std::vector<std::shared_ptr<orv::app::ToDoTask>>& queue) {
      std::vector<Held> held;
      for (const auto& t : queue) held.push_back({t->condition, t->taskType, t->priority, t->runTask});
      changes.push_back(std::move(held));
    });
    ASSERT_TRUE(app.launch());
    // The hook refers to the local changes vector, while the manager is shared and lives on.
    // Taking the hook out keeps a later queue change from writing into a vector that is gone, and
    // from altering the count checked below.
    tasks.setQueueChangedHookForTesting(nullptr);
    const auto trace = app.host().trace();
    // Guards the index below: with fewer than two entries, size() - 2 would wrap round to a huge
    // unsigned number.
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[trace.size() - 2], "workspaceConsentTask");
    EXPECT_TRUE(Has(App::Calls(ports::kit()), "runTask"));

    // Queued as one task without condition, kind or priority, then taken
    // out by the pass its offer started, which ran it on main.
    ASSERT_EQ(changes.size(), 2u);
    ASSERT_EQ(changes[0].size(), 1u);
    EXPECT_EQ(changes[0][0].condition, 0u);
    EXPECT_EQ(changes[0][0].taskType, 0u);
    EXPECT_EQ(changes[0][0].priority, 0u);
    EXPECT_TRUE(changes[1].empty());
    EXPECT_EQ(tasks.waitingCount(), 0u);
    // One entry, and it is true: the request came once and on the main thread.
    EXPECT_EQ(notices->onMain, std::vector<bool>{true});
    auto consent = orv::app::BaseAlertViewCenter::defaultCenter().currentAlert();
    ASSERT_TRUE(consent);
    EXPECT_EQ(consent->alertTitle(), orv::platform::Bundle::main().localizedString("LOG_ISSUE_TITLE"));

    // A pass on another thread hands the work to main.
    std::thread pass(changes[0][0].work);
    pass.join();
    // Still one entry, since the work has only been queued for main. Draining the main queue below
    // is what lets the second request through, and it too is noted as on main.
    EXPECT_EQ(notices->onMain.size(), 1u);
    app.rt().main().runUntilIdle();
    EXPECT_EQ(notices->onMain, (std::vector<bool>{true, true}));
  });
}

TEST_F(LaunchTest, SystemVersionGatesSwipeBackAndPushSettings) {
  struct Case {
    const char* version;
    bool swipeBack;
    std::vector<int> settings;
  };
  const Case cases[] = {{"6.1", false, {}}, {"7.1", true, {}}, {"8.0", true, {7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    BundleSetup setup;
    setup.recordingView = true;
    setup.systemVersion = c.version;
    Run(setup, [&](App& app) {
      EXPECT_TRUE(app.launch());
      EXPECT_EQ(Has(App::Calls(ports::view()), "enableSwipeBack 1"), c.swipeBack);
      auto& application = orv::platform::Application::sharedApplication();
      EXPECT_EQ(application.registeredNotificationSettings(), c.settings);
      // The remote registration itself does not depend on the version: it is asked for once in
      // each case, even where no settings were registered.
      EXPECT_EQ(application.remoteRegistrationRequests(), 1);
    });
  }
}

// Builds the log line that reports how many certificate files were found in the folder, which is
// not the number that ends up in the options.
std::string CaCount(int n) { return "gateWayCertVerify cers count: " + std::to_string(n); }

// Each row is a launch of its own with its own configuration, and the same checks run on the
// resulting options, the core's global and the log. A row therefore also states what must stay
// unset.
TEST_F(LaunchTest, SdkOptionsFollowTheConfiguration) {
  struct Case {
    const char* name;
    std::string config;
    const char* lastUser;        // the last-user file, null: none
    bool launchUser;             // a launch dictionary naming "bob"
    bool unified;
    const char* group;           // external access group, null: not set
    // Doubles as a switch below: the rows with 1 are those in which the certificate folder is
    // expected to be read.
    std::size_t certs;
    const char* user;
    uint32_t coreVerify;
  };
  const std::string bad = std::string("\xff\xfe\x00binary", 9);
  // The group rows show that the access group is set only for keychainCertAuth 2 together with a
  // name that is not empty. The verify rows show that 2 reaches the core as 2 but loads no
  // certificates, which only 1 does. In the last row the launch URL's bob wins over alice from the
  // file.
  const Case cases[] = {
      {"plain", "", nullptr, false, false, nullptr, 0, "", 0},
      {"unified 0", "<key>needGetTheUnifiedAccount</key><integer>0</integer>", nullptr, false, false, nullptr, 0, "", 0},
      {"unified 1", "<key>needGetTheUnifiedAccount</key><integer>1</integer>", nullptr, false, true, nullptr, 0, "", 0},
      {"group 2 named",
       "<key>keychainCertAuth</key><integer>2</integer><key>keychainAccessGroupName</key><string>SEED2.id</string>",
       nullptr, false, false, "SEED2.id", 0, "", 0},
      {"group 2 empty",
       "<key>keychainCertAuth</key><integer>2</integer><key>keychainAccessGroupName</key><string></string>", nullptr,
       false, false, nullptr, 0, "", 0},
      {"group 1 named",
       "<key>keychainCertAuth</key><integer>1</integer><key>keychainAccessGroupName</key><string>SEED2.id</string>",
       nullptr, false, false, nullptr, 0, "", 0},
      {"verify 0", "<key>sslVerifyPeer</key><integer>0</integer>", nullptr, false, false, nullptr, 0, "", 0},
      {"verify 1", "<key>sslVerifyPeer</key><integer>1</integer>", nullptr, false, false, nullptr, 1, "", 1},
      {"verify 2", "<key>sslVerifyPeer</key><integer>2</integer>", nullptr, false, false, nullptr, 0, "", 2},
      {"last user", "", "alice", false, false, nullptr, 0, "alice", 0},
      {"launch user", "", "alice", true, false, nullptr, 0, "bob", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BundleSetup setup;
    setup.config = c.config;
    // Not text: skipped with a log line.
    setup.extraCa = {{"zz-binary.der", bad}};
    // Handed to Run to put the last-user file in place, which has to be on disk before the launch
    // reads the last user. The folder is created first because opening an ofstream does not create
    // directories.
    const auto prepare = [&](orv::platform::testing::ScopedRuntime& rt) {
      if (c.lastUser == nullptr) return;
      const std::string dir = rt.root() + "/home/Documents/Orvanta";
      std::filesystem::create_directories(dir);
      std::ofstream(dir + "/sdcardAccount") << c.lastUser;
    };
    Run(setup, [&](App& app) {
      // The launch's login is automatic for a caller listed for single
      // sign-on only.
      if (c.launchUser) apptest::ListForSingleSignOn();
      // The login link needs the calling app beside it, since the listing above is by caller. The
      // rows without a launch user pass a null value, as in a plain start.
      const Value options = c.launchUser ? Value::dict({{orv::platform::kLaunchOptionsURLKey,
                                                         "orvantaapp://login?username=bob&domain=corp"},
                                                        {orv::platform::kLaunchOptionsSourceApplicationKey,
                                                         apptest::kListedApp}})
                                         : Value();
      EXPECT_TRUE(app.launch(options));
      const auto option = app.delegate().sdkOptions();
      // Stops the case on a null pointer, because the checks below read through it.
      ASSERT_NE(option, nullptr);
      EXPECT_EQ(option->enableUnifiedAccount, c.unified);
      EXPECT_TRUE(option->externalCertAccessGroupManager);
      EXPECT_TRUE(option->lockWhenInit);
      EXPECT_EQ(option->workPath, std::optional<std::string>(app.documents() + "/Orvanta"));
      // Without a known user the name is expected to be set to an empty string, not left unset: an
      // optional holding "" differs from nullopt.
      EXPECT_EQ(option->userName, std::optional<std::string>(c.user));
      EXPECT_EQ(option->certs.size(), c.certs);
      EXPECT_EQ(g_ulSSLVerifyPeer.load(), c.coreVerify) << "the core gets the configured value";
      EXPECT_EQ(app.delegate().isLoginingByUserNameAndSuffix, c.launchUser);
      const std::string log = app.log();
      // With a group, three places have to agree: the option, the key wrapper's own setting and
      // the log line. Without one, the option stays unset and the line must be missing.
      if (c.group != nullptr) {
        EXPECT_EQ(option->externalCertAccessGroup, std::optional<std::string>(c.group));
        EXPECT_EQ(OrvantaSecKeyWrapper::accessGroup(), c.group);
        EXPECT_TRUE(Contains(log, std::string("SDKContextOption get accessGroupName:") + c.group));
      } else {
        EXPECT_EQ(option->externalCertAccessGroup, std::nullopt);
        EXPECT_FALSE(Contains(log, "SDKContextOption get accessGroupName"));
      }
      // The folder is read only when peer verification is on.
      EXPECT_EQ(Contains(log, CaCount(2)), c.certs == 1);
      EXPECT_EQ(Contains(log, "zz-binary.der"), c.certs == 1);
      if (c.launchUser) {
        // The launch's login runs automatically and ends at the login
        // screen (the gateway does not know bob).
        EXPECT_TRUE(app.settled());
        const auto flow = App::Calls(ports::loginFlow());
        EXPECT_TRUE(std::any_of(flow.begin(), flow.end(),
                                [](const std::string& call) { return call.starts_with("autoLoginWithDict "); }));
      }
    }, prepare);
  }
}

// Launches from a push with different defaultApps lists and payloads, then reads the page back
// from the recorded calls. It also checks that a web app is opened only for the payload with an
// openUrl.
TEST_F(LaunchTest, PushLaunchChoosesTheFirstPage) {
  // Builds one defaultApps entry for the notification page, with its show flag on or off.
  const auto notice = [](bool show) {
    return std::string("<dict><key>path</key><string>orvanta.notification</string><key>show</key>") +
           (show ? "<true/>" : "<false/>") + "</dict>";
  };
  const auto apps = [](std::string entries) { return "<key>defaultApps</key><array>" + entries + "</array>"; };
  struct Case {
    const char* name;
    std::string config;
    Value push;
    const char* page;      // the root's default page after the launch
    bool handedOn;         // openUrl opened its web app
  };
  const Value aps = Value::dict({{"alert", "hello"}});
  // When the page is listed twice the later entry decides: false then true opens the
  // notifications, true then false stays on the workshop page. An openUrl beats a shown entry, and
  // a push without aps does not change the page.
  const Case cases[] = {
      {"open url", apps(notice(true)), Value::dict({{"aps", aps}, {"openUrl", "appurl;https://a.example/x"}}),
       "orvanta.workShop", true},
      {"shown", apps(notice(true)), Value::dict({{"aps", aps}}), "orvanta.notification", false},
      {"hidden", apps(notice(false)), Value::dict({{"aps", aps}}), "orvanta.workShop", false},
      {"last shown", apps(notice(false) + notice(true)), Value::dict({{"aps", aps}}), "orvanta.notification", false},
      {"last hidden", apps(notice(true) + notice(false)), Value::dict({{"aps", aps}}), "orvanta.workShop", false},
      {"no aps", apps(notice(true)), Value::dict({{"zedu1", "cmd"}}), "orvanta.workShop", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BundleSetup setup;
    setup.recordingView = true;
    setup.config = c.config;
    Run(setup, [&](App& app) {
      EXPECT_TRUE(app.launch(Value::dict({{orv::platform::kLaunchOptionsRemoteNotificationKey, c.push}})));
      // The trailing space ends the handle, so that handle 1 does not also match calls made for
      // handle 12.
      const std::string prefix = "setDefaultPath " + std::to_string(app.delegate().rootViewController()) + " ";
      // The default page may be set more than once during a launch, so the last call for the root
      // is the one that counts. What follows the prefix is the path, for example
      // "orvanta.workShop".
      std::string last;
      for (const auto& call : App::Calls(ports::view())) {
        if (call.rfind(prefix, 0) == 0) last = call.substr(prefix.size());
      }
      EXPECT_EQ(last, c.page);
      const auto webApps = App::Calls(ports::rootNavigation());
      EXPECT_EQ(webApps.size(), c.handedOn ? 1u : 0u);
      // The size is tested again because EXPECT_EQ lets the test go on after a failure, and index
      // 0 needs an entry.
      if (c.handedOn && webApps.size() == 1) {
        // The address is the part of the push's openUrl after "appurl;".
        EXPECT_EQ(webApps[0], "showWebAppByUrl " + std::to_string(app.delegate().rootViewController()) +
                                  " https://a.example/x WebApp 1 1000");
      }
      // The line is at debug level, which the launch's settings load on the
      // core's thread may already have lowered by the time this step logs:
      // only its absence is certain.
      if (!c.push.contains("aps")) {
        EXPECT_FALSE(Contains(app.log(), "appDelegate_didFinish_gotoMessage"));
      }
    });
  }
}

// Sends the app to the background and moves the clock on twice. With neither location reporting
// nor fences the handler removes itself in the first round; with either of them it stays and runs
// the timer each round, away from the main thread.
TEST_F(LaunchTest, KeepAliveClearsItselfOrRunsTheTimerOffMain) {
  struct Case {
    const char* name;
    uint32_t postLocation, fences;
  };
  const Case cases[] = {{"off", 0, 0}, {"reporting", 1, 0}, {"fences", 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run({}, [&](App& app) {
      // Atomic because the timer block runs on another thread while the test reads the counters.
      std::atomic<int> runs{0};
      std::atomic<int> onMain{0};
      auto& main = app.rt().main();
      app.delegate().backgroundLocationTimer = [&] {
        // Counted before runs on purpose: the test waits on runs, so once it sees the new value
        // any hit on main has been counted as well.
        if (main.isMainThread()) ++onMain;
        ++runs;
      };
      EXPECT_TRUE(app.launch());
      // Set after the launch has installed the handler, so the handler has to look at the policy
      // when it fires, not when it is installed.
      g_stMavlenPolicyCfgSave.ulPostLocationEn = c.postLocation;
      g_stMavlenPolicyCfgSave.ulGeoFenceNum = c.fences;
      auto& application = orv::platform::Application::sharedApplication();
      application.testing().enterBackground();
      const bool timer = c.postLocation != 0 || c.fences != 0;
      // The second round shows that the handler keeps going when the timer is wanted, with runs at
      // 1 and then 2, and that it stays removed when it is not.
      for (int round = 1; round <= 2; ++round) {
        main.advance(std::chrono::seconds(600));
        if (timer) {
          // The block runs on its own thread, so it may not have finished when advance returns;
          // the test waits for the count instead of reading it at once.
          EXPECT_TRUE(orv::test::Eventually([&] { return runs.load() == round; }));
        }
        EXPECT_EQ(application.hasKeepAliveHandler(), timer);
      }
      EXPECT_EQ(runs.load(), timer ? 2 : 0);
      EXPECT_EQ(onMain.load(), 0);
      const std::string log = app.log();
      EXPECT_TRUE(Contains(log, "orvanta wake up"));
      EXPECT_EQ(Contains(log, "orvanta clearKeepAliveTimeout"), !timer);
      // The policy is a global that outlives this case, so it is put back to zero for the launches
      // that follow. The checks above are all EXPECTs, which do not return early, so a failed one
      // does not skip this.
      g_stMavlenPolicyCfgSave.ulPostLocationEn = 0;
      g_stMavlenPolicyCfgSave.ulGeoFenceNum = 0;
    });
  }
}

// A login flow whose "DataIsolationEn" setting the test changes.
struct IsolationFlow : ports::LoginFlow {
  // Only the one key is answered here, and a null value is returned as it is, without the
  // fallback. All other settings go to the base, so the rest of the launch sees its usual answers.
  Value getSettingWithKey(const std::string& key, const Value& fallback) override {
    if (key == "DataIsolationEn") return value;
    return LoginFlow::getSettingWithKey(key, fallback);
  }
  Value value;
};

// The first setting that is neither null nor empty decides for good: "1" installs the guard, while
// "0" or "2" rules it out even if a "1" follows. Null and empty leave the question open, so in "1
// later" the guard goes in at the third value and the fourth does not add another.
TEST_F(LaunchTest, DataIsolationGuardGoesInOncePerProcess) {
  struct Case {
    const char* name;
    Value atLaunch;
    std::vector<Value> notices;  // the setting at each later settings notice
    int guards;
  };
  const Case cases[] = {
      {"1 at launch", "1", {"1", Value()}, 1},
      {"1 later", Value(), {Value(), "", "1", "1"}, 1},
      {"0 then 1", Value(), {"0", "1"}, 0},
      {"0 at launch", "0", {"1"}, 0},
      {"other value", "2", {"1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(RecordingView(), [&](App& app) {
      const auto flow = std::make_shared<IsolationFlow>();
      // Set and bound before the launch, which has a data-isolation step of its own that reads the
      // setting.
      flow->value = c.atLaunch;
      ports::bindLoginFlow(flow);
      EXPECT_TRUE(app.launch());
      for (const Value& v : c.notices) {
        // Changed before the post, because the notice carries no value and the setting is looked
        // up through the login flow.
        flow->value = v;
        orv::platform::NotificationCenter::defaultCenter().post(orv::app::shell::kLoginSettingReadNotification);
      }
      const auto calls = App::Calls(ports::view());
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "installCopyGuard"), c.guards);
      // The flag is static, yet later rows expect it to be false after earlier ones set it, so
      // each row relies on Run starting from a cleared state.
      EXPECT_EQ(orv::app::shell::AppDelegate::copyGuardInstalled(), c.guards == 1);
    });
  }
}

}  // namespace
