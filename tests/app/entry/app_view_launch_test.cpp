// The application launched on the real View port against the test gateway:
// the launch's window, container, workspace home, splash and login
// navigation; the background cover; the shell's alerts and lock hints found
// and pressed through the driver by the texts a user reads. Each scenario
// runs in a child process of its own (app_harness.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/entry/app_view.h"
#include "app/harness/app_harness.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/base_side_view_controller.h"
#include "app/kit/begin_animation_view.h"
#include "app/kit/hint_view.h"
#include "app/login/login_setting.h"
#include "app/login/login_view_controller.h"
#include "app/shell/app_delegate.h"
#include "app/shell/ios_support.h"
#include "app/shell/notice_names.h"
#include "app/shell/ports.h"
#include "app/store/app_center_view_controller.h"
#include "mdm/interface/interface.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/testing/driver.h"
#include "platform/ui/render/golden.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"
#include "platform/url_opener.h"
#include "support/gateway_command.h"
#include "support/uncut_golden.h"
#include "support/wait.h"

namespace appview_launch {
namespace {

using apptest::App;
using apptest::BundleSetup;
using orv::platform::testing::Query;
namespace ports = orv::app::shell::ports;
namespace ui = orv::platform::ui;
using orv::app::AppView;

std::string Text(const char* key) { return orv::platform::Bundle::main().localizedString(key); }

// A phone or a tablet as the harness's phone is: the same system and names,
// the profile's screen and idiom.
struct Device {
  const char* name;
  bool tablet;
};
const Device kDevices[] = {{"phone", false}, {"tablet", true}};

class AppViewLaunch : public apptest::AppHarness {
 protected:
  // AppHarness::Run on `device`, on the entry's View port, with the screens
  // laid out by the painted text measurer. The driver ends the views before
  // the host stops.
  void Run(const Device& device, BundleSetup setup,
           const std::function<void(App&, AppView&, orv::platform::testing::Driver&)>& body,
           const std::function<void(orv::platform::testing::ScopedRuntime&)>& prepare = {}) {
    setup.tablet = device.tablet;
    AppHarness::Run(
        setup,
        [&](App& app) {
          ui::render::usePangoMeasurer();
          auto view = std::dynamic_pointer_cast<AppView>(ports::view());
          ASSERT_NE(view, nullptr);
          orv::platform::testing::Driver driver;
          body(app, *view, driver);
        },
        prepare);
  }
};

// Pumps main (the clock stands still: the gateway's replies come in real
// time) until `done`.
bool Pumped(App& app, const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return orv::test::Eventually(
      [&] {
        app.rt().main().runUntilIdle();
        return done();
      },
      limit);
}

// The launch on real views, then the background and back, on a phone and a
// tablet.
TEST_F(AppViewLaunch, TheLaunchEndsInTheLoginNavigationOverTheContainerAndTheCoverHidesItInTheBackground) {
  for (const Device& device : kDevices) {
    SCOPED_TRACE(device.name);
    Run(device, {}, [&](App& app, AppView& view, orv::platform::testing::Driver& driver) {
      ASSERT_TRUE(app.launch());
      auto& delegate = app.delegate();
      // The window over the container holding the workspace home, the splash
      // in front of it.
      auto window = std::dynamic_pointer_cast<ui::Window>(view.view(delegate.window));
      ASSERT_NE(window, nullptr);
      EXPECT_TRUE(window->isKeyWindow());
      EXPECT_EQ(window->frame(), ui::Screen::main().bounds());
      auto container =
          std::dynamic_pointer_cast<orv::app::BaseSideViewController>(view.controller(delegate.sideViewController));
      ASSERT_NE(container, nullptr);
      EXPECT_EQ(window->rootViewController(), container);
      auto home = std::dynamic_pointer_cast<orv::app::BaseNavigationController>(container->rootViewController());
      ASSERT_NE(home, nullptr);
      EXPECT_EQ(home->viewControllers().front()->title(), "Orvanta");
      EXPECT_TRUE(orv::app::SwipeBackTransition::enabled());
      EXPECT_EQ(orv::app::HintViewCenter::keyWinodw(), window);
      auto splash = std::dynamic_pointer_cast<orv::app::BeginAnimationView>(view.view(delegate.loadAnimation));
      ASSERT_NE(splash, nullptr);
      EXPECT_EQ(window->subviews().back(), splash);

      // The settings' replies put the login navigation up; its presentation
      // ends the splash, which fades for 0.3 s.
      ASSERT_TRUE(app.settled());
      auto navigation =
          std::dynamic_pointer_cast<orv::app::BaseNavigationController>(container->presentedViewController());
      ASSERT_NE(navigation, nullptr);
      EXPECT_EQ(navigation->flowName(), 99);
      EXPECT_EQ(navigation->viewControllers().front(), view.controller(delegate.loginViewController));
      EXPECT_NE(std::dynamic_pointer_cast<orv::app::LoginViewController>(navigation->viewControllers().front()),
                nullptr);
      ASSERT_TRUE(orv::test::Eventually([&] {
        app.rt().main().runUntilIdle();
        driver.advance(0.1);
        return delegate.loadAnimation == 0;
      }));
      ASSERT_TRUE(driver.settle());
      EXPECT_EQ(splash->superview(), nullptr);
      EXPECT_TRUE(view.isLoginNavigation(view.topViewController()));
      EXPECT_NE(driver.find(Query::id("LoginViewController.loginBtn")), nullptr);
      EXPECT_TRUE(orv::test::MatchesUncutScreen(std::string("launch_end_") + device.name));

      // The background: the cover in front on the key window, blurred.
      orv::platform::Application::sharedApplication().testing().enterBackground();
      auto mask = view.maskView();
      ASSERT_NE(mask, nullptr);
      EXPECT_EQ(window->subviews().back(), mask);
      EXPECT_EQ(mask->frame(), ui::Screen::main().bounds());
      ASSERT_NE(mask->image(), nullptr);
      EXPECT_TRUE(orv::test::MatchesUncutScreen(std::string("background_cover_") + device.name));
      orv::platform::Application::sharedApplication().testing().enterForeground();
      EXPECT_EQ(mask->superview(), nullptr);
      EXPECT_EQ(mask->image(), nullptr);
      // Terminating lays it again.
      orv::platform::Application::sharedApplication().testing().terminate();
      EXPECT_EQ(mask->superview(), window.get());
    });
  }
}

TEST_F(AppViewLaunch, BelowSystemSevenNoCoverIsLaid) {
  BundleSetup setup;
  setup.systemVersion = "6.1";
  Run(kDevices[0], setup, [&](App& app, AppView& view, orv::platform::testing::Driver&) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    orv::platform::Application::sharedApplication().testing().enterBackground();
    EXPECT_EQ(view.maskView(), nullptr);
    orv::platform::Application::sharedApplication().testing().enterForeground();
  });
}

// The tunnel going offline outside the login screens: the alert shows the
// text of its code's key; confirming returns to the login.
TEST_F(AppViewLaunch, TheTunnelErrorAlertsShowTheirTextsAndConfirmReturnsToTheLogin) {
  const std::pair<int, const char*> codes[] = {{-1009, "LOGIN_FAILLOG_ORVANTA_CERTIFICATE"},
                                               {-18, "LOGIN_FAILLOG_ORVANTA_OTHER_ERROR"},
                                               {-31, "LOGIN_FAILLOG_ORVANTA_OTHER_LOGIN"},
                                               {-22, "LOGIN_FAILLOG_ORVANTA_FROZEN"},
                                               {-5, "LOGIN_MAIL_PASSWORD_ERROR_RELOGIN"}};
  Run(kDevices[0], {}, [&](App& app, AppView&, orv::platform::testing::Driver& driver) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    ASSERT_TRUE(driver.settle());
    for (const auto& [code, key] : codes) {
      SCOPED_TRACE(code);
      ports::loginFlow()->observedState()->setIsLoginFlow(false);
      ports::notices()->recorder().clear();
      app.delegate().onNetChangedWithOldStatus(1, 0, code);
      ASSERT_TRUE(driver.settle());
      EXPECT_NE(driver.find(Query::text(Text(key))), nullptr);
      EXPECT_EQ(driver.find(Query::text(key)), nullptr) << "no raw key on screen";
      EXPECT_TRUE(App::Calls(ports::notices()).empty());
      ASSERT_TRUE(driver.tap(Query::text(Text("COMMON_CONFIRM"))));
      driver.advance(0.5);
      ASSERT_TRUE(driver.settle());
      EXPECT_EQ(driver.find(Query::text(Text(key))), nullptr);
      EXPECT_EQ(App::Calls(ports::notices()), std::vector<std::string>{"quitToLogin"});
    }
  });
}

// The profile found missing on return: the alert by its texts; "Download"
// starts the download, "Quit" ends the process with 0.
TEST_F(AppViewLaunch, TheProfileAlertDownloadsOrQuitsByTheButtonTheUserReads) {
  struct Row {
    const char* button;
    const char* state;
    std::vector<int> exits;
  };
  for (const Row& row : {Row{"COMMON_DOWNLOAD", "1", {}}, Row{"COMMON_QUIT", "", {0}}}) {
    SCOPED_TRACE(row.button);
    Run(kDevices[0], {}, [&](App& app, AppView&, orv::platform::testing::Driver& driver) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      ASSERT_TRUE(driver.settle());
      app.delegate().mdmConfigRecheckAnswered(
          orv::platform::Value::dict({{"ret", "1"}, {"outputdata", orv::platform::Value::dict({{"state", 1}})}}));
      ASSERT_TRUE(driver.settle());
      EXPECT_NE(driver.find(Query::text(Text("MDM_INSTALLCONFIGURATION"))), nullptr);
      EXPECT_EQ(driver.find(Query::text("MDM_INSTALLCONFIGURATION")), nullptr) << "no raw key on screen";
      ASSERT_TRUE(driver.tap(Query::text(Text(row.button))));
      driver.advance(0.5);
      ASSERT_TRUE(driver.settle());
      EXPECT_EQ(ports::kit()->dowloadMdmState(), row.state);
      EXPECT_EQ(app.rt().takeExits(), row.exits);
    });
  }
}

// The unified account signed out elsewhere: on return the alert, then the
// logout hint locks the screen until the core's clean-up answers.
TEST_F(AppViewLaunch, TheAccountLogoutHintStaysUntilTheCleanUpReply) {
  BundleSetup setup;
  setup.config = "<key>needGetTheUnifiedAccount</key><integer>1</integer>";
  Run(kDevices[0], setup, [&](App& app, AppView& view, orv::platform::testing::Driver& driver) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    ASSERT_TRUE(driver.settle());
    // Whether the hint is on screen when the clean-up answers (this
    // observer comes before the delegate's).
    bool replied = false, hintUpAtReply = false;
    const auto reply = orv::platform::NotificationCenter::defaultCenter().addObserver(
        orv::app::shell::kCleanAllFilesTag, nullptr, [&](const orv::platform::Notification&) {
          replied = true;
          hintUpAtReply = driver.find(Query::text(Text("ACCOUNT_LOGOUTING"))) != nullptr;
        });
    ports::loginFlow()->observedState()->setIsLogin(true);
    app.delegate().currentUser = [] { return orv::app::shell::AppDelegate::UserInfo{"kim", "pw"}; };
    app.delegate().unifiedAccountStatus = [](const std::optional<std::string>&) { return 1; };
    auto& testing = orv::platform::Application::sharedApplication().testing();
    testing.enterBackground();
    testing.enterForeground();
    ASSERT_TRUE(driver.settle());
    ASSERT_NE(driver.find(Query::text(Text("UNIFIEDACCOUNT_ISLOGOUT"))), nullptr);
    ASSERT_TRUE(driver.tap(Query::text(Text("COMMON_CONFIRM"))));
    driver.advance(0.5);
    // The hint the delegate holds is up until the reply, then gone.
    std::weak_ptr<ui::View> held;
    ASSERT_TRUE(orv::test::Eventually([&] {
      app.rt().main().runUntilIdle();
      if (held.expired() && app.delegate().hintView != 0) held = view.view(app.delegate().hintView);
      const auto calls = App::Calls(ports::notices());
      return !calls.empty() && calls.back() == "returnLoginViewController";
    }));
    EXPECT_TRUE(replied);
    EXPECT_TRUE(hintUpAtReply);
    ASSERT_TRUE(driver.settle());
    EXPECT_EQ(app.delegate().hintView, 0u);
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(driver.find(Query::text(Text("ACCOUNT_LOGOUTING"))), nullptr);
  });
}

// ---- Settings, launch URLs and lock views on the launched application ----

bool Awaits(const std::string& tag) {
  for (const auto& label : orv::platform::NotificationCenter::defaultCenter().liveRegistrations()) {
    if (label.find(tag) != std::string::npos) return true;
  }
  return false;
}

long CopyGuards() {
  const auto calls = App::Calls(ports::view());
  return static_cast<long>(std::count(calls.begin(), calls.end(), "installCopyGuard"));
}

// The settings the launch reads ask for data isolation (as on a device with
// no saved policy): the copy guard goes in once, on the login screen's
// fields too.
TEST_F(AppViewLaunch, DataIsolationReadAtTheLaunchInstallsTheCopyGuardOnce) {
  Run(kDevices[0], {}, [&](App& app, AppView&, orv::platform::testing::Driver& driver) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    ASSERT_TRUE(driver.settle());
    const orv::platform::Value isolation = ports::loginFlow()->getSettingWithKey("DataIsolationEn", {});
    ASSERT_TRUE(isolation == orv::platform::Value(1) || isolation == orv::platform::Value("1"))
        << isolation.description();
    EXPECT_EQ(CopyGuards(), 1);
    EXPECT_TRUE(orv::app::shell::AppDelegate::copyGuardInstalled());
    // Later reads of the settings install nothing more.
    for (int i = 0; i < 2; ++i) {
      orv::platform::NotificationCenter::defaultCenter().post(orv::app::shell::kLoginSettingReadNotification);
    }
    app.rt().main().runUntilIdle();
    EXPECT_EQ(CopyGuards(), 1);
    // The user name the user typed can be copied, not looked up or made a
    // shortcut of.
    ASSERT_TRUE(driver.type(Query::id("username"), "alice"));
    auto field = std::dynamic_pointer_cast<ui::TextField>(driver.find(Query::id("username")));
    ASSERT_NE(field, nullptr);
    field->setSelectedRange({0, 5});
    EXPECT_FALSE(field->canPerformAction("_define:", nullptr));
    EXPECT_FALSE(field->canPerformAction("_addShortcut:", nullptr));
    EXPECT_TRUE(field->canPerformAction("copy:", nullptr));
    field->resignFirstResponder();
  });
}

// A "login" URL of a caller listed for single sign-on, with a user name and
// a domain: over the login navigation that navigation goes and the start's
// settings step runs again with the URL's user, which ends in a new login
// screen; over the workspace home nothing happens.
TEST_F(AppViewLaunch, ALoginUrlRestartsTheLoginOnlyOverTheLoginNavigation) {
  struct Row {
    const char* name;
    bool loginOnTop;
  };
  for (const Row& row : {Row{"login navigation on top", true}, Row{"workspace home on top", false}}) {
    SCOPED_TRACE(row.name);
    Run(
        kDevices[0], {},
        [&](App& app, AppView& view, orv::platform::testing::Driver& driver) {
          ASSERT_TRUE(app.launch());
          ASSERT_TRUE(app.settled());
          ASSERT_TRUE(driver.settle());
          apptest::ListForSingleSignOn();
          auto& delegate = app.delegate();
          const auto container = view.controller(delegate.sideViewController);
          ASSERT_NE(container, nullptr);
          if (!row.loginOnTop) {
            view.dismissLoginNavigation(view.topViewController());
            ASSERT_TRUE(driver.settle());
            ASSERT_EQ(view.topViewController(), delegate.sideViewController);
          }
          const auto top = view.topViewController();
          const std::weak_ptr<ui::ViewController> shown = container->presentedViewController();
          const auto loginBefore = delegate.loginViewController;
          ports::view()->recorder().clear();
          ASSERT_TRUE(gw_->ClearPages());
          ASSERT_FALSE(Awaits("\"mavlen/mavlen_getGateWay\""));

          EXPECT_TRUE(orv::platform::Application::sharedApplication().testing().openURL(
              "orvantaapp://login?username=ann&domain=corp", apptest::kListedApp));

          const auto calls = App::Calls(ports::view());
          const bool dismissed =
              std::find(calls.begin(), calls.end(), "dismissLoginNavigation " + std::to_string(top)) != calls.end();
          EXPECT_EQ(dismissed, row.loginOnTop);
          EXPECT_EQ(Awaits("\"mavlen/mavlen_getGateWay\""), row.loginOnTop) << "the settings step of the start";
          if (!row.loginOnTop) {
            app.rt().main().runUntilIdle();
            ASSERT_TRUE(driver.settle());
            EXPECT_EQ(view.topViewController(), delegate.sideViewController);
            EXPECT_EQ(delegate.loginViewController, loginBefore);
            EXPECT_EQ(container->presentedViewController(), nullptr);
            return;
          }
          // The login with the URL's user fails (the gateway knows no ann):
          // a new login screen comes up in a new login navigation.
          ASSERT_TRUE(Pumped(app, [&] { return delegate.loginViewController != loginBefore; }));
          ASSERT_TRUE(driver.settle());
          const auto now = view.topViewController();
          EXPECT_TRUE(view.isLoginNavigation(now));
          EXPECT_NE(view.controller(now), shown.lock()) << "another navigation than the dismissed one";
          auto navigation = std::dynamic_pointer_cast<orv::app::BaseNavigationController>(view.controller(now));
          ASSERT_NE(navigation, nullptr);
          EXPECT_EQ(navigation->viewControllers().front(), view.controller(delegate.loginViewController));
          bool annSignedIn = false;
          for (const auto& r : gw_->PageRequests()) {
            const std::string target(r.target.begin(), r.target.end());
            annSignedIn |= r.path == "/mavlenlogin.html" && apptest::TextHas(target, "UserName=ann@corp");
          }
          EXPECT_TRUE(annSignedIn) << "the login asked for the URL's user";
        },
        [](orv::platform::testing::ScopedRuntime& rt) { apptest::OnWifi(rt); });
  }
}

// ---- Opening a navigation application ----

constexpr const char* kNavigationApp = "com.example.corpmail";

// A main item at a time until the wait view is up: the item that shows it
// also starts the open in the background.
bool WaitViewShown(App& app, orv::platform::testing::Driver& driver) {
  auto& main = app.rt().main();
  return orv::test::Eventually([&] {
    main.runOnceBefore(main.clock().now());
    return driver.find(Query::text(Text("COMMON_UPDATING"))) != nullptr;
  });
}

// The open ran in the background, waiting for main to open the URL (the
// open noted its start before).
bool OpenWaitsForMain(App& app) {
  return orv::test::Eventually([&] {
    for (const auto& label : app.rt().main().pendingLabels()) {
      if (label == "runSync") return true;
    }
    return false;
  });
}

// The wait view over the open; a failure within 6 s alerts, a slower one
// and a success do not.
TEST_F(AppViewLaunch, OpeningANavigationAppShowsTheWaitViewAndAlertsOnlyAQuickFailure) {
  struct Row {
    const char* name;
    bool fails;
    bool slow;
    bool alert;
  };
  const Row rows[] = {{"opened", false, false, false},
                      {"failed at once", true, false, true},
                      {"failed after six seconds", true, true, false}};
  Run(kDevices[0], {}, [&](App& app, AppView&, orv::platform::testing::Driver& driver) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    ASSERT_TRUE(driver.settle());
    auto& opener = orv::platform::UrlOpener::shared();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      ASSERT_TRUE(opener.installedApps().registerApp(kNavigationApp, {"corpmail"}));
      const std::size_t openedBefore = opener.openedURLs().size();
      ASSERT_TRUE(orv::app::shell::IOSSupport::OpenNavigationProgram("corpmail://inbox"));
      // The app goes away before the open runs: the open fails.
      if (row.fails) {
        ASSERT_TRUE(opener.installedApps().unregisterApp(kNavigationApp));
      }
      ASSERT_TRUE(WaitViewShown(app, driver));
      EXPECT_EQ(driver.find(Query::text("COMMON_UPDATING")), nullptr) << "no raw key on screen";
      if (row.slow) {
        ASSERT_TRUE(OpenWaitsForMain(app));
        app.rt().runtime().virtualClock()->advanceBy(std::chrono::seconds(6));
      }
      ASSERT_TRUE(Pumped(app, [&] { return driver.find(Query::text(Text("COMMON_UPDATING"))) == nullptr; }));
      ASSERT_TRUE(driver.settle());
      ASSERT_EQ(opener.openedURLs().size(), openedBefore + 1);
      EXPECT_EQ(opener.openedURLs().back(), "corpmail://inbox");
      EXPECT_EQ(driver.find(Query::text(Text("APPCENTER_RUNAPP_FAILED"))) != nullptr, row.alert);
      if (row.alert) {
        ASSERT_TRUE(driver.tap(Query::text(Text("COMMON_CONFIRM"))));
        driver.advance(0.5);
        ASSERT_TRUE(driver.settle());
        EXPECT_EQ(driver.find(Query::text(Text("APPCENTER_RUNAPP_FAILED"))), nullptr);
      }
      opener.installedApps().unregisterApp(kNavigationApp);
    }
  });
}

// The core's clean-up of a signed-out account, held until the test lets it
// answer.
std::atomic<bool> g_cleanUpMayAnswer{false};

// The account logout hint and the open's wait view share the lock-view
// slot: the wait view queues behind the hint, goes by its own handle, and
// leaves the hint up until the clean-up answers.
TEST_F(AppViewLaunch, TheWaitViewsDismissalLeavesTheAccountLogoutHintUp) {
  BundleSetup setup;
  setup.config = "<key>needGetTheUnifiedAccount</key><integer>1</integer>";
  Run(
      kDevices[0], setup,
      [&](App& app, AppView& view, orv::platform::testing::Driver& driver) {
        ASSERT_TRUE(app.launch());
        ASSERT_TRUE(app.settled());
        ASSERT_TRUE(driver.settle());
        auto& delegate = app.delegate();
        ports::loginFlow()->observedState()->setIsLogin(true);
        delegate.currentUser = [] { return orv::app::shell::AppDelegate::UserInfo{"kim", "pw"}; };
        delegate.unifiedAccountStatus = [](const std::optional<std::string>&) { return 1; };
        auto& testing = orv::platform::Application::sharedApplication().testing();
        testing.enterBackground();
        testing.enterForeground();
        ASSERT_TRUE(driver.settle());
        ASSERT_TRUE(driver.tap(Query::text(Text("COMMON_CONFIRM"))));
        driver.advance(0.5);
        ASSERT_TRUE(Pumped(app, [&] { return delegate.hintView != 0; }));
        const auto hintHandle = delegate.hintView;
        auto hint = std::dynamic_pointer_cast<orv::app::HintView>(view.view(hintHandle));
        ASSERT_NE(hint, nullptr);
        ASSERT_NE(driver.find(Query::text(Text("ACCOUNT_LOGOUTING"))), nullptr);

        auto& opener = orv::platform::UrlOpener::shared();
        ASSERT_TRUE(opener.installedApps().registerApp(kNavigationApp, {"corpmail"}));
        ports::view()->recorder().clear();
        ASSERT_TRUE(orv::app::shell::IOSSupport::OpenNavigationProgram("corpmail://inbox"));
        // The wait view, taken a main item at a time as the port makes it:
        // one lock view shows at a time, so it queues behind the hint.
        const std::string shownCall = "showLockView COMMON_UPDATING lock=1 timeOut=15 hint=";
        std::string waitHandle;
        std::weak_ptr<ui::View> wait;
        auto& main = app.rt().main();
        ASSERT_TRUE(orv::test::Eventually([&] {
          main.runOnceBefore(main.clock().now());
          for (const auto& call : App::Calls(ports::view())) {
            if (call.starts_with(shownCall)) waitHandle = call.substr(shownCall.size());
          }
          if (!waitHandle.empty()) wait = view.view(std::stoull(waitHandle));
          return !wait.expired();
        }));
        EXPECT_NE(waitHandle, std::to_string(hintHandle));
        EXPECT_EQ(wait.lock()->superview(), nullptr) << "queued behind the hint";
        EXPECT_NE(hint->superview(), nullptr);
        // The open ends: its wait view goes by its own handle.
        ASSERT_TRUE(Pumped(app, [&] {
          const auto calls = App::Calls(ports::view());
          return std::find(calls.begin(), calls.end(), "dismissLockView " + waitHandle) != calls.end();
        }));
        app.rt().main().runUntilIdle();
        EXPECT_EQ(opener.openedURLs().back(), "corpmail://inbox");
        EXPECT_TRUE(wait.expired()) << "the wait view is gone";
        // The hint the delegate holds is still up, and still its.
        EXPECT_EQ(delegate.hintView, hintHandle);
        EXPECT_NE(hint->superview(), nullptr);
        EXPECT_NE(driver.find(Query::text(Text("ACCOUNT_LOGOUTING"))), nullptr);
        EXPECT_EQ(driver.find(Query::text(Text("COMMON_UPDATING"))), nullptr);
        EXPECT_EQ(driver.find(Query::text(Text("APPCENTER_RUNAPP_FAILED"))), nullptr);

        // The clean-up's answer takes the hint down.
        g_cleanUpMayAnswer = true;
        ASSERT_TRUE(Pumped(app, [&] { return delegate.hintView == 0; }));
        ASSERT_TRUE(driver.settle());
        EXPECT_EQ(hint->superview(), nullptr);
        EXPECT_EQ(driver.find(Query::text(Text("ACCOUNT_LOGOUTING"))), nullptr);
        EXPECT_EQ(driver.find(Query::text(Text("COMMON_UPDATING"))), nullptr) << "the dismissed wait view stays gone";
      },
      [](orv::platform::testing::ScopedRuntime&) {
        apptest::Wrapped<1>::Install(g_stMavlenLabel, MAVLEN_LABEL_NUM, "mavlen_cleanAllFiles", [](char*) {
          orv::test::Eventually([] { return g_cleanUpMayAnswer.load(); }, std::chrono::seconds(60));
        });
      });
}

// ---- A sign-in through the login screen ----

// The workspace's title in the gateway's self-defined information.
constexpr const char* kWorkTitle = "Lab workspace";

// The home's title: the work title with the tunnel's state.
std::string WorkTitleShown() {
  switch (ports::loginFlow()->observedState()->curNetStatus().get()) {
    case 0:
      return kWorkTitle + Text("ORVANTA_OFFLINE");
    case 2:
      return kWorkTitle + Text("ORVANTA_CONNECTING");
    default:
      return kWorkTitle;
  }
}

TEST_F(AppViewLaunch, ASignInThroughTheLoginScreenEndsOnTheWorkspaceHomeUnderTheGatewaysWorkTitle) {
  ASSERT_TRUE(gw_->ClearPages(true));
  for (const auto& u : gw_->Users()) gw_->RemoveUser(u.name, u.suffix);
  // No newer version; the device bound at a gateway of the newer generation
  // (the core announces the information it stored); alice's login answer
  // carries the policy.
  orv::test::GatewayCommand(*gw_, "store", R"("clear":true,"self":"{\"canUpdate\":0,\"apps\":[]}")");
  orv::test::GatewayCommand(*gw_, "enrol", R"("clear":true,"bind":{"requestcheckresult":"1","factortype":"0"})");
  ASSERT_TRUE(gw_->SetUser({"alice",
                            "",
                            "pw",
                            {{"token", "t"},
                             {"mdm", "0"},
                             {"virtual_gateway_ip", "10.9.9.9"},
                             {"_tail",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><gatewaypolicy><vt_name>vt</vt_name>"
                              "<user_offline_enable>0</user_offline_enable><mdm>0</mdm></gatewaypolicy>"}}}));

  for (const Device& device : kDevices) {
    SCOPED_TRACE(device.name);
    Run(
        device, {},
        [&](App& app, AppView& view, orv::platform::testing::Driver& driver) {
          ASSERT_TRUE(app.launch());
          ASSERT_TRUE(app.settled());
          ASSERT_TRUE(driver.settle());
          auto container = std::dynamic_pointer_cast<orv::app::BaseSideViewController>(
              view.controller(app.delegate().sideViewController));
          ASSERT_NE(container, nullptr);
          auto home = std::dynamic_pointer_cast<orv::app::BaseNavigationController>(container->rootViewController());
          ASSERT_NE(home, nullptr);
          ASSERT_NE(std::dynamic_pointer_cast<orv::app::AppCenterViewController>(home->viewControllers().front()),
                    nullptr);
          EXPECT_EQ(home->viewControllers().front()->title(), "Orvanta");
          const auto navigation = container->presentedViewController();
          ASSERT_NE(navigation, nullptr);

          // The core fetches the information beside the policy; the
          // gateway holds it until the title was first asked, so the title
          // request reads no stored page.
          orv::test::GatewayPageReply info;
          info.body =
              std::string("{\"secplattitle\":\"") + kWorkTitle + "\",\"aboutcontent\":\"\",\"aboutcontact\":\"\"}";
          info.gbk = true;
          info.gate = std::string("info-") + device.name;
          ASSERT_TRUE(gw_->SetPage("GET", "/getselfdefinedinfo.html", {info}, true));

          // A first start: the store has no key before the first sign-in,
          // and the login screen still holds the configured gateway address.
          ASSERT_TRUE(driver.type(Query::id("username"), "alice"));
          ASSERT_TRUE(driver.type(Query::id("LoginViewController.userPwdField"), "pw"));
          ASSERT_TRUE(driver.tap(Query::id("LoginViewController.loginBtn")));
          // Login, version, binding and policy: the policy's title request
          // finds no stored information and names the product.
          ASSERT_TRUE(Pumped(app, [&] { return orv::app::LoginSetting::shareManage().getWorkTitle().has_value(); }))
              << driver.dump();
          EXPECT_EQ(orv::app::LoginSetting::shareManage().getWorkTitle(), std::optional<std::string>("Orvanta"));
          ASSERT_FALSE(gw_->WaitPageRequests(1, std::chrono::seconds(60), "GET", "/getselfdefinedinfo.html").empty());
          // Once the page is stored the title follows it; the workspace page
          // takes the login navigation down.
          ASSERT_TRUE(gw_->ReleasePage(info.gate));
          ASSERT_TRUE(Pumped(app, [&] {
            return home->viewControllers().front()->title() == WorkTitleShown() &&
                   (navigation->isBeingDismissed() || container->presentedViewController() == nullptr);
          })) << driver.dump();
          ASSERT_TRUE(driver.settle());
          EXPECT_EQ(container->presentedViewController(), nullptr);
          EXPECT_EQ(view.topViewController(), app.delegate().sideViewController);
          EXPECT_NE(driver.find(Query::text(WorkTitleShown())), nullptr);
          EXPECT_EQ(driver.find(Query::id("LoginViewController.loginBtn")), nullptr);
          EXPECT_TRUE(orv::test::MatchesUncutScreen(std::string("signed_in_home_") + device.name));
        },
        [](orv::platform::testing::ScopedRuntime& rt) { apptest::OnWifi(rt); });
  }
}

}  // namespace
}  // namespace appview_launch
