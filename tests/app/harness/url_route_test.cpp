// Launch URLs of other applications reaching the launched application: the
// login page over a login navigation, the safety check and the return to
// the caller, the first entry's credentials in the workspace core, the page
// notice for the root navigation, the launch options, and the managed
// device id arriving through the user defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/entry/app_view.h"
#include "app/harness/app_harness.h"
#include "app/kit/base_navigation_controller.h"
#include "app/login/login_view_controller.h"
#include "app/logintime/logintime_ports.h"
#include "app/logintime/safety_check_view_controller.h"
#include "app/shell/app_delegate.h"
#include "platform/application.h"
#include "platform/notification_center.h"
#include "platform/testing/driver.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "platform/value.h"
#include "sdk/config/mdm_records.h"
#include "sdk/osal/osal.h"
#include "support/ui_observer.h"
#include "workbench/context/config.h"
#include "workbench/login/login.h"

namespace {

using apptest::App;
using apptest::AppHarness;
using apptest::BundleSetup;
using apptest::RecordingView;
using apptest::Posts;
using apptest::TextHas;
using orv::platform::Value;
namespace ports = orv::app::shell::ports;
namespace shell = orv::app::shell;


std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

orv::platform::Application::Testing& Driver() { return orv::platform::Application::sharedApplication().testing(); }


// The view port with a controller on top that the test chooses.
struct TopView : ports::View {
  Handle topViewController() override {
    View::topViewController();
    return top;
  }
  bool isLoginNavigation(Handle controller) override {
    View::isLoginNavigation(controller);
    return controller == loginNavigation;
  }
  Handle top = 0;
  Handle loginNavigation = 0;
};

// A login flow whose settings request answers at once once asked to, and
// which keeps the launch dictionary and the login request it is given.
struct AnsweringFlow : ports::LoginFlow {
  void getGateWaySettingsWithCallback(Reply reply) override {
    LoginFlow::getGateWaySettingsWithCallback(reply);
    if (answer) reply(1, Value());
  }
  bool isIntarnetSSID(const Value&) override { return true; }
  bool isAutoLoginValid(const Value& launch) override {
    launches.push_back(launch);
    return true;
  }
  void autoLoginWithDict(const Value& dict, Reply) override { logins.push_back(dict); }
  bool answer = false;
  std::vector<Value> launches;
  std::vector<Value> logins;
};

// The gesture lock noting, with each call, how many URLs were opened before.
struct CountingLock : ports::GestureLock {
  void showAlertWithShowType(int type) override {
    calls.push_back(std::to_string(type) + "@" +
                    std::to_string(orv::platform::UrlOpener::shared().openedURLs().size()));
  }
  std::vector<std::string> calls;
};

std::string CoreUser() {
  std::lock_guard lk(g_mtThirdPartInfo);
  return g_acThirdPartUserName;
}
std::string CoreScheme() {
  std::lock_guard lk(g_mtThirdPartInfo);
  return g_acThirdPartUrlScheme;
}

using apptest::kListedApp;
using apptest::ListForSingleSignOn;
constexpr const char* kOtherApp = "com.example.other";

class UrlRouteTest : public AppHarness {};

TEST_F(UrlRouteTest, LoginUrlRestartsTheLoginOnlyOverALoginNavigation) {
  struct Case {
    const char* name;
    bool loginNavigationOnTop;
    bool loginPending;  // isLoginingByUserNameAndSuffix
    const char* url;
    bool restarts;
    const char* caller = kListedApp;
  };
  const Case cases[] = {
      {"login navigation on top", true, false, "orvantaapp://login?username=ann+lee&domain=c%2Fx", true},
      {"another screen on top", false, false, "orvantaapp://login?username=ann&domain=corp", false},
      {"a login pending", true, true, "orvantaapp://login?username=ann&domain=corp", false},
      {"no domain", true, false, "orvantaapp://login?username=ann", false},
      {"capital page name", true, false, "orvantaapp://x?pagename=Login&username=ann&domain=corp", false},
      {"caller not listed for single sign-on", true, false, "orvantaapp://login?username=ann&domain=corp", false,
       kOtherApp},
      {"caller unknown", true, false, "orvantaapp://login?username=ann&domain=corp", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run({}, [&](App& app) {
      const auto view = std::make_shared<TopView>();
      const auto flow = std::make_shared<AnsweringFlow>();
      ports::bindView(view);
      ports::bindLoginFlow(flow);
      ASSERT_TRUE(app.launch());
      ListForSingleSignOn();
      view->loginNavigation = 42;
      view->top = c.loginNavigationOnTop ? 42 : 43;
      app.delegate().isLoginingByUserNameAndSuffix = c.loginPending;
      flow->answer = true;
      Posts pages(shell::kHandleThirdUrlNotification);
      ports::view()->recorder().clear();

      EXPECT_TRUE(Driver().openURL(c.url, c.caller));

      const auto calls = App::Calls(ports::view());
      const bool dismissed = std::find(calls.begin(), calls.end(), "dismissLoginNavigation 42") != calls.end();
      EXPECT_EQ(dismissed, c.restarts);
      if (c.restarts) {
        // The decoded values reach the settings step and the login request.
        ASSERT_EQ(flow->launches.size(), 1u);
        EXPECT_EQ(flow->launches[0],
                  Value::dict({{"pagename", "login"}, {"username", "ann lee"}, {"domain", "c/x"}}));
        ASSERT_EQ(flow->logins.size(), 1u);
        EXPECT_EQ(flow->logins[0]["userName="], Value("ann lee"));
        EXPECT_EQ(flow->logins[0]["suffix"], Value("c/x"));
      } else {
        EXPECT_TRUE(flow->launches.empty());
      }
      // Every page goes to the root navigation with the raw values.
      ASSERT_EQ(pages.seen().size(), 1u);
      EXPECT_EQ(pages.seen()[0], *shell::AppDelegate::AnalyzeThirdPartURL(c.url));
    });
  }
}

constexpr const char* kCaller = "callerapp://back?from=orvanta";

struct SafetyWorld {
  std::shared_ptr<ports::LoginFlow> flow = std::make_shared<ports::LoginFlow>();
  std::shared_ptr<CountingLock> lock = std::make_shared<CountingLock>();

  SafetyWorld(bool callerInstalled, bool signedIn, bool mdm) {
    ports::bindLoginFlow(flow);
    ports::bindGestureLock(lock);
    if (callerInstalled) {
      orv::platform::UrlOpener::shared().installedApps().registerApp("com.example.caller", {"callerapp"});
    }
    g_stMavlenPolicyCfgSave.ulMdmEnable = mdm ? 1 : 0;
    if (signedIn) {
      flow->observedState()->setIsLogin(true);
      flow->observedState()->setIsLoginFlow(false);
    }
  }
  static std::size_t Opened(const std::string& url) {
    const auto& opened = orv::platform::UrlOpener::shared().openedURLs();
    return static_cast<std::size_t>(std::count(opened.begin(), opened.end(), url));
  }
  static std::size_t SafeCheckObservers() {
    std::size_t n = 0;
    for (const auto& label : orv::platform::NotificationCenter::defaultCenter().liveRegistrations()) {
      if (TextHas(label, shell::kThirdPartSafeCheckNotification)) ++n;
    }
    return n;
  }
};

using apptest::KeyWindow;
using orv::platform::testing::Query;
constexpr const char* kNoPolicy = "The security policy could not be obtained.";

// The stack the safety check came up on, held weakly so that the test sees
// it go.
struct SafetyStack {
  std::weak_ptr<orv::platform::ui::ViewController> navigation;
  std::weak_ptr<orv::platform::ui::ViewController> login;
  std::weak_ptr<orv::app::SafetyCheckViewController> screen;
};

// The delegate's login screen at the root of a flow-99 login stack presented
// on the key window, the safety check on top of it.
SafetyStack ShownSafetyCheck(App& app, KeyWindow& screens) {
  SafetyStack out;
  const auto view = std::dynamic_pointer_cast<orv::app::AppView>(ports::view());
  EXPECT_NE(view, nullptr) << "the view port on real views is bound";
  if (!view) return out;
  const auto login = view->controller(app.delegate().loginViewController);
  EXPECT_NE(std::dynamic_pointer_cast<orv::app::LoginViewController>(login), nullptr);
  auto* nav = login ? dynamic_cast<orv::app::BaseNavigationController*>(login->navigationController()) : nullptr;
  EXPECT_NE(nav, nullptr);
  if (!nav) return out;
  EXPECT_EQ(nav->flowName(), 99);
  const auto presented = screens.window->rootViewController()->presentedViewController();
  EXPECT_EQ(presented.get(), nav);
  EXPECT_EQ(nav->viewControllers().front(), login);
  out.navigation = presented;
  out.login = login;
  out.screen = std::dynamic_pointer_cast<orv::app::SafetyCheckViewController>(nav->viewControllers().back());
  return out;
}

std::string SafetyUrl() { return std::string("orvantaapp://main?pageName=safetyCheck&srcUrl=") + kCaller; }

TEST_F(UrlRouteTest, SafetyCheckSignedInWithMdmRunsOnceAndReturnsToTheCallerAtItsEnd) {
  Run({}, [&](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    KeyWindow screens;
    // The real views from here: the launch's window stays the recording
    // port's handle, which names nothing for them.
    ports::bindView(std::make_shared<orv::app::AppView>());
    SafetyWorld world(true, true, true);
    const std::string before = app.log();

    EXPECT_TRUE(Driver().openURL(SafetyUrl()));
    EXPECT_TRUE(world.flow->thirdPartyCheck());
    EXPECT_EQ(world.flow->srcUrlScheme(), std::optional<std::string>(kCaller));
    // The safety check above a new login screen, on the top-most presenter.
    const std::string window = std::to_string(app.delegate().window);
    const auto calls = App::Calls(ports::view());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "topMostPresenter " + window);
    // A window the port did not make has no presenter: the check goes on the
    // key window's top-most one.
    EXPECT_EQ(calls[1], "presentSafetyCheck on=0 flow=99");
    const auto stack = ShownSafetyCheck(app, screens);
    ASSERT_NE(stack.screen.lock(), nullptr);

    // A second request while the first runs only waits; the check's own
    // login stack is up (the gesture lock was told), so it reads as a login
    // in progress.
    EXPECT_TRUE(Driver().openURL(SafetyUrl()));
    EXPECT_EQ(App::Calls(ports::view()).size(), 2u);
    EXPECT_EQ(SafetyWorld::SafeCheckObservers(), 2u);
    const std::string during = app.log().substr(before.size());
    EXPECT_EQ(Occurrences(during, "not login start login"), 1u);
    EXPECT_EQ(world.lock->calls, std::vector<std::string>{"4@0"});
    EXPECT_EQ(SafetyWorld::Opened(kCaller), 0u);

    // The chain runs against the engine: the profile passes, and this
    // world's gateway session has no device-management policy to give, so
    // the chain waits on the policy step's alert.
    ASSERT_TRUE(orv::test::Eventually([&] {
      app.rt().main().advance(std::chrono::milliseconds(100));
      return screens.driver.find(Query::text(kNoPolicy)) != nullptr;
    })) << "the policy step's alert";
    EXPECT_EQ(stack.screen.lock()->model().checkIndex, 2u);

    // The screen's own end (its exit once every check passed): the login
    // stack goes and the check's end is posted from the dismissal.
    stack.screen.lock()->dismissSelf();
    EXPECT_TRUE(screens.driver.settle());
    // One return for both requests, with the lock reset and started before
    // the caller opens; the login stack's end resets and starts it again.
    EXPECT_EQ(SafetyWorld::Opened(kCaller), 1u);
    const std::vector<std::string> locked = {"4@0", "6@0", "3@0", "6@1", "3@1"};
    EXPECT_EQ(world.lock->calls, locked);
    EXPECT_FALSE(world.flow->thirdPartyCheck());
    EXPECT_EQ(world.flow->srcUrlScheme(), std::nullopt);
    EXPECT_EQ(SafetyWorld::SafeCheckObservers(), 0u);
    EXPECT_EQ(screens.window->rootViewController()->presentedViewController(), nullptr);
    EXPECT_TRUE(stack.navigation.expired());
    EXPECT_TRUE(stack.login.expired());
    EXPECT_TRUE(stack.screen.expired());
    // The alert's answer finds no screen: no way back to login, no second return.
    EXPECT_TRUE(screens.driver.tap(Query::text("OK")));
    EXPECT_TRUE(screens.driver.settle());
    EXPECT_EQ(SafetyWorld::Opened(kCaller), 1u);
    EXPECT_EQ(world.lock->calls, locked);
  });
}

TEST_F(UrlRouteTest, SafetyCheckWithMdmOffReturnsAtOnceAndLeavesNothingPending) {
  Run(RecordingView(), [&](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    SafetyWorld world(true, true, false);
    // Whether the end of the check could be stamped depends on a user of the
    // SDK; with none the failure is logged.
    const bool stamped = Orvanta_API_SetMdmCheckTimeInterval(60) == 0;
    EXPECT_TRUE(Driver().openURL(SafetyUrl()));
    EXPECT_EQ(world.lock->calls, (std::vector<std::string>{"6@0", "3@0"}));
    EXPECT_EQ(SafetyWorld::Opened(kCaller), 1u);
    EXPECT_FALSE(world.flow->thirdPartyCheck()) << "nothing is pending after an immediate return";
    EXPECT_EQ(SafetyWorld::SafeCheckObservers(), 0u);
    if (stamped) {
      EXPECT_EQ(Orvanta_API_ShouldOpenOrvantaToMdmChecking(), 0);
    } else {
      EXPECT_TRUE(TextHas(app.log(), "set mdm check end flag error"));
    }
    // So a later request is not taken for a pending one: it returns as well.
    EXPECT_TRUE(Driver().openURL(SafetyUrl()));
    EXPECT_EQ(SafetyWorld::Opened(kCaller), 2u);
    EXPECT_FALSE(TextHas(app.log(), "waiting logining"));
    for (const auto& call : App::Calls(ports::view())) EXPECT_FALSE(call.starts_with("presentSafetyCheck")) << call;
  });
}

TEST_F(UrlRouteTest, SafetyCheckBeforeLoginWaitsForTheLoginsEnd) {
  struct Case {
    const char* name;
    bool callerInstalled;
  };
  for (const Case& c : {Case{"caller installed", true}, Case{"caller cannot be opened", false}}) {
    SCOPED_TRACE(c.name);
    Run({}, [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      SafetyWorld world(c.callerInstalled, false, true);
      EXPECT_TRUE(Driver().openURL(SafetyUrl()));
      EXPECT_TRUE(Driver().openURL(SafetyUrl()));
      EXPECT_TRUE(TextHas(app.log(), "not login start login"));
      EXPECT_TRUE(world.flow->thirdPartyCheck());
      EXPECT_TRUE(world.lock->calls.empty());
      EXPECT_EQ(SafetyWorld::SafeCheckObservers(), 2u);

      orv::platform::NotificationCenter::defaultCenter().post(shell::kThirdPartSafeCheckNotification);
      // The check ends either way; only an openable caller is locked and opened.
      EXPECT_FALSE(world.flow->thirdPartyCheck());
      EXPECT_EQ(world.flow->srcUrlScheme(), std::nullopt);
      EXPECT_EQ(SafetyWorld::SafeCheckObservers(), 0u);
      EXPECT_EQ(SafetyWorld::Opened(kCaller), c.callerInstalled ? 1u : 0u);
      const std::vector<std::string> locked = {"6@0", "3@0"};
      EXPECT_EQ(world.lock->calls, c.callerInstalled ? locked : std::vector<std::string>());
    });
  }
}

TEST_F(UrlRouteTest, OnlyTheFirstUrlOfTheProcessHandsTheCallersCredentials) {
  Run({}, [&](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    ListForSingleSignOn();
    Posts logins(shell::kLoginByThirdAppNotification);
    Posts pages(shell::kHandleThirdUrlNotification);
    const std::string first = "orvantaapp://appstore?detailid=9&username=ann&password=p%40ss&srcurl=caller%3A%2F%2Fx";
    EXPECT_TRUE(Driver().openURL(first, kListedApp));
    // Stored as parsed, not decoded.
    EXPECT_EQ(CoreUser(), "ann");
    EXPECT_EQ(CoreScheme(), "caller%3A%2F%2Fx");
    EXPECT_EQ(g_ulIsPullByThirdPart.load(), 1u);
    ASSERT_EQ(logins.seen().size(), 1u);
    EXPECT_EQ(logins.seen()[0]["object"], *shell::AppDelegate::AnalyzeThirdPartURL(first));
    EXPECT_EQ(logins.seen()[0][shell::kThirdAppSignInKey], Value(true));
    EXPECT_EQ(shell::RunByThirdAppNum.load(), 1);

    EXPECT_TRUE(Driver().openURL("orvantaapp://noticecenter?username=bob&password=pw&srcurl=other", kListedApp));
    EXPECT_TRUE(Driver().openURL("orvantaapp://documentmanager"));  // no "?": ignored
    EXPECT_EQ(CoreUser(), "ann");
    EXPECT_EQ(CoreScheme(), "caller%3A%2F%2Fx");
    EXPECT_EQ(logins.seen().size(), 1u);
    EXPECT_EQ(shell::RunByThirdAppNum.load(), 2);
    ASSERT_EQ(pages.seen().size(), 2u);
    EXPECT_EQ(pages.seen()[1]["pagename"], Value("noticecenter"));
  });
}

TEST_F(UrlRouteTest, AFirstUrlTheCoreRefusesStillCountsAndPostsNoLogin) {
  Run({}, [&](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    ListForSingleSignOn();
    Posts logins(shell::kLoginByThirdAppNotification);
    EXPECT_TRUE(Driver().openURL("orvantaapp://appcenter?username=ann", kListedApp));  // no password
    EXPECT_TRUE(Driver().openURL("orvantaapp://appcenter?username=ann&password=pw", kListedApp));
    EXPECT_TRUE(logins.seen().empty());
    EXPECT_EQ(CoreUser(), "");
    EXPECT_EQ(shell::RunByThirdAppNum.load(), 2);
  });
}

TEST_F(UrlRouteTest, ALaunchWithAUrlCountsTwiceAndStoresOnce) {
  Run({}, [&](App& app) {
    Posts logins(shell::kLoginByThirdAppNotification);
    Posts pages(shell::kHandleThirdUrlNotification);
    const std::string url = "orvantaapp://AppStore?detailid=3&username=ann&password=pw&srcurl=caller://x";
    ListForSingleSignOn();
    ASSERT_TRUE(app.launch(Value::dict(
        {{orv::platform::kLaunchOptionsURLKey, url}, {orv::platform::kLaunchOptionsSourceApplicationKey, kListedApp}})));
    ASSERT_TRUE(app.settled());
    EXPECT_EQ(shell::RunByThirdAppNum.load(), 2);
    EXPECT_TRUE(ports::loginFlow()->isRunByThirdAppUpdate());
    EXPECT_EQ(CoreUser(), "ann");
    EXPECT_EQ(CoreScheme(), "caller://x");
    // The URL entry that follows the launch stores nothing and posts no login.
    EXPECT_TRUE(logins.seen().empty());
    ASSERT_EQ(pages.seen().size(), 1u);
    EXPECT_EQ(pages.seen()[0]["pagename"], Value("AppStore"));
    // Nor does a later one.
    EXPECT_TRUE(Driver().openURL("orvantaapp://appcenter?username=bob&password=pw&srcurl=other", kListedApp));
    EXPECT_EQ(CoreUser(), "ann");
    EXPECT_TRUE(logins.seen().empty());
  });
}

TEST_F(UrlRouteTest, LaunchOptionsGiveTheLoginDictionaryOrTheCallersInformation) {
  Run({}, [&](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    auto& d = app.delegate();
    const auto flow = ports::loginFlow();
    ListForSingleSignOn();
    const auto options = [](const std::string& url) {
      return Value::dict(
          {{orv::platform::kLaunchOptionsURLKey, url}, {orv::platform::kLaunchOptionsSourceApplicationKey, kListedApp}});
    };
    std::int64_t count = shell::RunByThirdAppNum.load();

    // A push launch: only the counter.
    EXPECT_EQ(d.setOrvantaBylaunchOptions(
                  Value::dict({{orv::platform::kLaunchOptionsRemoteNotificationKey, Value::dict({{"aps", "x"}})}})),
              std::nullopt);
    EXPECT_EQ(shell::RunByThirdAppNum.load(), ++count);

    // "login" without a user name: nothing, not even the caller's record.
    EXPECT_EQ(d.setOrvantaBylaunchOptions(options("orvantaapp://login?username=&password=pw&srcurl=s")), std::nullopt);
    EXPECT_EQ(CoreUser(), "");
    EXPECT_EQ(shell::RunByThirdAppNum.load(), ++count);

    // "login" with a user name: the decoded dictionary, nothing stored.
    const Value decoded =
        Value::dict({{"pagename", "login"}, {"username", "ann lee"}, {"domain", "\xE4\xB8\xAD"}, {"password", "pw"}});
    EXPECT_EQ(d.setOrvantaBylaunchOptions(options("orvantaapp://login?username=ann+lee&domain=%E4%B8%AD&password=pw")),
              std::optional<Value>(decoded));
    EXPECT_EQ(CoreUser(), "");
    EXPECT_FALSE(flow->isRunByThirdAppUpdate());

    // "appstore": the update flag and the caller's information as parsed.
    EXPECT_EQ(d.setOrvantaBylaunchOptions(
                  options("orvantaapp://appstore?username=ann&password=pw&srcurl=caller%3A%2F%2Fx")),
              std::nullopt);
    EXPECT_TRUE(flow->isRunByThirdAppUpdate());
    EXPECT_EQ(CoreUser(), "ann");
    EXPECT_EQ(CoreScheme(), "caller%3A%2F%2Fx");
  });
}

// Another application that the gateway does not list for single sign-on
// (or one the platform does not name) gets no login without the user: its
// account is offered to the login screen, which only fills its fields, and
// the core's remembered account and auto-login switch stay as they were,
// also after the settings reload that would take a handed-over account.
// Warm (an open URL over the login screen) and cold (the launch's URL,
// offered once the login screen is up).
TEST_F(UrlRouteTest, AnUnlistedCallersAccountIsOfferedNeitherSignedInNorStored) {
  struct Case {
    const char* name;
    bool cold;
    const char* caller;
    std::string url = "orvantaapp://appstore?username=mallory&password=pw&srcurl=mal%3A%2F%2Fx";
  };
  const Case cases[] = {
      {"open URL, caller not listed", false, kOtherApp},
      {"open URL, caller unknown", false, ""},
      {"launch URL, caller not listed", true, kOtherApp},
      {"launch URL of the login page, caller not listed", true, kOtherApp,
       "orvantaapp://login?username=mallory&domain=corp&password=pw"},
  };
  for (const Case& c : cases) {
    const std::string& url = c.url;
    SCOPED_TRACE(c.name);
    Run({}, [&](App& app) {
      ListForSingleSignOn();
      Posts logins(shell::kLoginByThirdAppNotification);
      const Value launch =
          c.cold ? Value::dict({{orv::platform::kLaunchOptionsURLKey, url},
                                {orv::platform::kLaunchOptionsSourceApplicationKey, c.caller}})
                 : Value();
      ASSERT_TRUE(app.launch(launch));
      ASSERT_TRUE(app.settled());
      const MAVLEN_ACCOUNT_CFG_S* account = Mavlen_API_GetAccountConfig();
      const std::string userBefore = account->acUserName;
      const uint32_t autoBefore = account->ulAutoLogin;
      if (!c.cold) {
        EXPECT_TRUE(Driver().openURL(url, c.caller));
      }
      // No automatic login with the URL's user, nor its data opened.
      EXPECT_FALSE(app.delegate().isLoginingByUserNameAndSuffix);
      EXPECT_NE(app.delegate().sdkOptions()->userName, std::optional<std::string>("mallory"));
      ASSERT_EQ(logins.seen().size(), 1u);
      EXPECT_EQ(logins.seen()[0]["object"], *shell::AppDelegate::AnalyzeThirdPartURL(url));
      EXPECT_EQ(logins.seen()[0][shell::kThirdAppSignInKey], Value(false));
      // Nothing reached the core.
      EXPECT_EQ(CoreUser(), "");
      EXPECT_EQ(CoreScheme(), "");
      EXPECT_EQ(g_ulIsPullByThirdPart.load(), 0u);
      const auto settings = orv::test::UiObserver::Call("mavlen/mavlen_getGateWay");
      ASSERT_TRUE(settings.has_value());
      EXPECT_EQ((*settings)["ret"], Value("1"));
      EXPECT_FALSE(TextHas((*settings)["outputdata"]["userName"].description(), "mallory"));
      EXPECT_EQ(std::string(account->acUserName), userBefore);
      EXPECT_EQ(account->ulAutoLogin, autoBefore);
      EXPECT_EQ(logins.seen().size(), 1u);
    });
  }
}

// ---- The managed device id ----

std::string SdkDeviceId() {
  char* id = Orvanta_OS_API_GetDeviceID();
  std::string out = id != nullptr ? id : "";
  std::free(id);
  return out;
}

std::string DefaultsFile() {
  std::ifstream in(orv::platform::UserDefaults::standard().file(), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(UrlRouteTest, ManagedDeviceIdGoesToTheSdkAndTheMergedCopyIsKept) {
  struct Case {
    const char* name;
    Value copyBefore;  // "Orvanta.configuration" before the delivery
    Value managed;
    const char* sdkId;
    Value copyAfter;
    int changePosts;  // of the delivery, our own store included
  };
  const Case cases[] = {
      {"first delivery", Value(), Value::dict({{"UDID", "dev-1"}, {"site", "a"}}), "dev-1",
       Value::dict({{"UDID", "dev-1"}, {"site", "a"}}), 2},
      {"equal copy", Value::dict({{"UDID", "dev-1"}}), Value::dict({{"UDID", "dev-1"}}), "dev-1",
       Value::dict({{"UDID", "dev-1"}}), 1},
      {"a key lost", Value::dict({{"UDID", "dev-0"}, {"site", "old"}, {"extra", "kept"}}),
       Value::dict({{"UDID", "dev-1"}, {"site", "new"}}), "dev-1",
       Value::dict({{"UDID", "dev-1"}, {"site", "new"}, {"extra", "kept"}}), 2},
      {"no UDID, an earlier one", Value::dict({{"UDID", "dev-0"}}), Value::dict({{"site", "a"}}), "dev-0",
       Value::dict({{"UDID", "dev-0"}, {"site", "a"}}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run({}, [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      EXPECT_TRUE(TextHas(app.log(), "CheckAndSaveDeviceID com.apple.configuration.managed Dic is nil"));
      auto& defaults = orv::platform::UserDefaults::standard();
      // A copy of an earlier delivery; without a managed configuration the
      // check that this change runs finds nothing to do.
      if (!c.copyBefore.isNull()) {
        defaults.setObject(shell::kManagedCopyKey, c.copyBefore);
        defaults.synchronize();
      }
      Posts changes(orv::platform::kUserDefaultsDidChangeNotification);
      defaults.setManagedConfiguration(c.managed);
      EXPECT_EQ(SdkDeviceId(), c.sdkId);
      EXPECT_EQ(defaults.dictionaryForKey(shell::kManagedCopyKey), c.copyAfter);
      EXPECT_EQ(static_cast<int>(changes.seen().size()), c.changePosts);
      EXPECT_TRUE(TextHas(DefaultsFile(), c.sdkId)) << "the copy is on disk";
      EXPECT_TRUE(TextHas(app.log(), "CheckAndSaveDeviceID Orvanta_OS_API_SetDeviceID result : 0"));
      // The observer went with the hand-over: later deliveries change nothing.
      defaults.setManagedConfiguration(Value::dict({{"UDID", "dev-9"}, {"late", "1"}}));
      EXPECT_EQ(SdkDeviceId(), c.sdkId);
      EXPECT_EQ(defaults.dictionaryForKey(shell::kManagedCopyKey), c.copyAfter);
    });
  }
}

TEST_F(UrlRouteTest, ARefusedDeviceIdIsTriedAgainOnTheThreadOfTheNextChange) {
  Run({}, [&](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    auto& defaults = orv::platform::UserDefaults::standard();
    const std::string before = SdkDeviceId();
    defaults.setManagedConfiguration(Value::dict({{"site", "a"}}));
    EXPECT_TRUE(TextHas(app.log(), "CheckAndSaveDeviceID DeviceID is nil"));
    defaults.setManagedConfiguration(Value::dict({{"UDID", ""}}));  // the SDK answers 2
    EXPECT_TRUE(TextHas(app.log(), "CheckAndSaveDeviceID Orvanta_OS_API_SetDeviceID result : 2"));
    EXPECT_EQ(defaults.dictionaryForKey(shell::kManagedCopyKey), Value()) << "not stored";
    EXPECT_EQ(SdkDeviceId(), before);

    // The main queue is not pumped while the worker runs: the id is in
    // before its change call returns, so the check ran on that thread.
    std::string seen;
    std::thread worker([&] {
      defaults.setManagedConfiguration(Value::dict({{"UDID", "dev-w"}}));
      seen = SdkDeviceId();
    });
    worker.join();
    EXPECT_EQ(seen, "dev-w");
    EXPECT_EQ(defaults.dictionaryForKey(shell::kManagedCopyKey), Value::dict({{"UDID", "dev-w"}}));
  });
}

}  // namespace
