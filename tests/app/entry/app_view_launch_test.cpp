// The application launched on the real View port against the test gateway:
// the launch's window, container, stand-in home, splash and login
// navigation; the background cover; the shell's alerts and lock hints found
// and pressed through the driver by the texts a user reads. Each scenario
// runs in a child process of its own (app_harness.h).
#include <gtest/gtest.h>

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
#include "app/login/login_view_controller.h"
#include "app/shell/app_delegate.h"
#include "app/shell/ports.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/testing/driver.h"
#include "platform/ui/render/golden.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/window.h"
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
           const std::function<void(App&, AppView&, orv::platform::testing::Driver&)>& body) {
    setup.tablet = device.tablet;
    AppHarness::Run(setup, [&](App& app) {
      ui::render::usePangoMeasurer();
      auto view = std::dynamic_pointer_cast<AppView>(ports::view());
      ASSERT_NE(view, nullptr);
      orv::platform::testing::Driver driver;
      body(app, *view, driver);
    });
  }
};


// The launch on real views, then the background and back, on a phone and a
// tablet.
TEST_F(AppViewLaunch, TheLaunchEndsInTheLoginNavigationOverTheContainerAndTheCoverHidesItInTheBackground) {
  for (const Device& device : kDevices) {
    SCOPED_TRACE(device.name);
    Run(device, {}, [&](App& app, AppView& view, orv::platform::testing::Driver& driver) {
      ASSERT_TRUE(app.launch());
      auto& delegate = app.delegate();
      // The window over the container holding the stand-in home, the splash
      // in front of it.
      auto window = std::dynamic_pointer_cast<ui::Window>(view.view(delegate.window));
      ASSERT_NE(window, nullptr);
      EXPECT_TRUE(window->isKeyWindow());
      EXPECT_EQ(window->frame(), ui::Screen::main().bounds());
      auto container = std::dynamic_pointer_cast<orv::app::BaseSideViewController>(
          view.controller(delegate.sideViewController));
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
      auto navigation = std::dynamic_pointer_cast<orv::app::BaseNavigationController>(
          container->presentedViewController());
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

}  // namespace
}  // namespace appview_launch
