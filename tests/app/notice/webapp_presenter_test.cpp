// Web apps in the secure browser's screen, one at a time, over the notice
// world on a phone and a tablet: the offline alert, the replacement of an
// open web app from its close callback, the wait for a presentation still
// running (on the virtual clock), the escaped address, the browser's
// settings from the configuration, and a presentation the platform refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/pricacy_setting.h"
#include "app/login/support/alerts.h"
#include "app/notice/notice_manager.h"
#include "app/notice/ports.h"
#include "app/notice/support/notice_world.h"
#include "platform/main_queue.h"
#include "platform/reachability.h"
#include "support/log_tail.h"
#include "support/wait.h"

namespace orv::app::notice_test {
namespace {

namespace ui = platform::ui;
using notice_ports::SecWebScreen;

platform::DeviceProfile WebAppDevice(platform::Idiom idiom) {
  return idiom == platform::Idiom::kPad ? platform::DeviceProfile::pad() : platform::DeviceProfile::phone();
}

// The browser port's default screens, each make recorded with the screen
// that was open at that moment, and each close asked for.
class TestBrowser : public notice_ports::BrowserScreens {
 public:
  class Screen : public SecWebScreen {
   public:
    Screen(TestBrowser* owner, std::string url, std::string title, bool sso)
        : SecWebScreen(std::move(url), std::move(title), sso), owner_(owner) {}
    void dismissSecWebViewConttroller() override {
      owner_->events.push_back("close " + url());
      SecWebScreen::dismissSecWebViewConttroller();
    }

   private:
    TestBrowser* owner_;
  };

  std::shared_ptr<SecWebScreen> makeSecWebViewController(const std::string& url, const std::string& title,
                                                         bool sso) override {
    auto open = std::dynamic_pointer_cast<SecWebScreen>(pricacySetting::sharePricacySetting().webAppVC());
    events.push_back("make " + url + (open ? " over " + open->url() : ""));
    titles.push_back(title);
    return ui::make<Screen>(this, url, title, sso);
  }
  void setSSOCallback(shell::K7CookieManager&) override { events.push_back("sso"); }

  std::vector<std::string> events;
  std::vector<std::string> titles;
};

class WebApps : public NoticeWorld, public ::testing::WithParamInterface<platform::Idiom> {
 protected:
  WebApps() : NoticeWorld(WebAppDevice(GetParam())) {}

  void SetUp() override {
    NoticeWorld::SetUp();
    if (HasFatalFailure()) return;
    browser_ = std::make_shared<TestBrowser>();
    notice_ports::bindBrowserScreens(browser_);
  }
  void TearDown() override {
    if (window_->rootViewController()->presentedViewController()) {
      window_->rootViewController()->dismissViewControllerAnimated(false);
    }
    driver_->settle();
    notice_ports::bindBrowserScreens(nullptr);
    NoticeWorld::TearDown();
  }

  static NoticeManager& Manager() { return NoticeManager::sharedManager(); }
  static pricacySetting& Privacy() { return pricacySetting::sharePricacySetting(); }
  void Config(const std::string& members) {
    UseConfigFolder("config-webapp", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                                         members + "</dict></plist>\n");
  }
  // The browser screen on top of the main window's root, if any.
  std::shared_ptr<SecWebScreen> Shown() const {
    return std::dynamic_pointer_cast<SecWebScreen>(window_->rootViewController()->presentedViewController());
  }
  std::string ShownUrl() const { return Shown() ? Shown()->url() : std::string("none"); }
  void Show(const std::string& url, const std::string& title = "App", bool sso = true) {
    Manager().showWebAppByUrl(url, title, sso);
  }
  bool ShownIs(const std::string& url) {
    return Until([&] {
      auto s = Shown();
      return s && s->url() == url && !s->isBeingPresented() && !NoticeManager::staticWebAppIsPresenting();
    });
  }

  std::shared_ptr<TestBrowser> browser_;
};

TEST_P(WebApps, OfflineEveryRequestShowsOnlyTheAlert) {
  reach_->set(platform::NotReachable);
  for (int i = 0; i < 2; ++i) {
    Show("https://app.example/a");
    ASSERT_TRUE(driver_->settle());
    auto alert = login_test::ShownAlert();
    ASSERT_TRUE(alert) << "request " << i;
    EXPECT_EQ(alert->message(), L("OFFLINE_LOGIN_WEBAPP_STATE"));
    ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
  }
  // An empty address stops before the network is looked at.
  Manager().showWebAppByUrl(std::string(), "Empty", true);
  Manager().showWebAppByUrl(std::nullopt, "None", true);
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(login_test::ShownAlert());
  EXPECT_TRUE(browser_->events.empty());
  EXPECT_FALSE(Privacy().webAppVC());
  EXPECT_FALSE(Privacy().webAppBlock());
  EXPECT_FALSE(Shown());
}

TEST_P(WebApps, ARequestWhileOneIsOpenClosesItAndIsShownFromItsCloseCallback) {
  Show("https://app.example/a", "A");
  ASSERT_TRUE(ShownIs("https://app.example/a"));
  auto a = Shown();
  EXPECT_EQ(Privacy().webAppVC(), a);
  EXPECT_EQ(browser_->titles, std::vector<std::string>{"A"});

  Show("https://app.example/b", "B");
  ASSERT_TRUE(ShownIs("https://app.example/b"));
  // B was made after A's close had cleared the open screen.
  EXPECT_EQ(browser_->events, (std::vector<std::string>{"make https://app.example/a", "close https://app.example/a",
                                                        "make https://app.example/b"}));
  EXPECT_FALSE(a->presentingViewController());
  EXPECT_TRUE(a->delegate.expired()) << "the closed screen's delegate is cleared";
  EXPECT_FALSE(Privacy().webAppBlock());

  // B2 then C before either is handled: both close B's screen, C wins.
  browser_->events.clear();
  Show("https://app.example/b2", "B2");
  Show("https://app.example/c", "C");
  // Both handed over on main before the clock ends the close.
  ASSERT_TRUE(orv::test::Eventually([&] {
    platform::MainQueue::shared().runUntilIdle();
    return browser_->events.size() == 2;
  }));
  ASSERT_TRUE(ShownIs("https://app.example/c"));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(browser_->events, (std::vector<std::string>{"close https://app.example/b", "close https://app.example/b",
                                                        "make https://app.example/c"}));
  EXPECT_EQ(ShownUrl(), "https://app.example/c");
}

TEST_P(WebApps, ARequestDuringAPresentationWaitsOnTheClockUntilItHasCompleted) {
  orv::test::LogTail log;
  // Both in one turn of main: A's presentation has not completed when B
  // comes, so B's wait sees the flag set.
  Show("https://app.example/a", "A");
  EXPECT_TRUE(NoticeManager::staticWebAppIsPresenting());
  Show("https://app.example/b", "B");
  std::string seen;
  ASSERT_TRUE(orv::test::Eventually([&] {
    seen += log.take();
    return seen.find("showWebAppByUrl staticWebAppIsPresenting") != std::string::npos;
  }));
  // Main completes A's presentation; B still sleeps on the clock.
  platform::MainQueue::shared().runUntilIdle();
  EXPECT_FALSE(NoticeManager::staticWebAppIsPresenting());
  EXPECT_EQ(ShownUrl(), "https://app.example/a");
  EXPECT_FALSE(Privacy().webAppBlock());
  EXPECT_EQ(browser_->events, std::vector<std::string>{"make https://app.example/a"});
  driver_->advance(0.1);
  ASSERT_TRUE(ShownIs("https://app.example/b"));
  EXPECT_EQ(browser_->events, (std::vector<std::string>{"make https://app.example/a", "close https://app.example/a",
                                                        "make https://app.example/b"}));
}

TEST_P(WebApps, AnAddressWithSpacesIsEscapedOnceAndOneThatStaysInvalidShowsNothing) {
  Show("https://app.example/a b?q=x y", "A");
  ASSERT_TRUE(ShownIs("https://app.example/a%20b?q=x%20y"));
  Show("https://app.example/%zz", "Bad");
  ASSERT_TRUE(Until([&] { return Shown() == nullptr; })) << "the open screen closed for the new request";
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(Shown());
  EXPECT_FALSE(Privacy().webAppVC());
  EXPECT_FALSE(NoticeManager::staticWebAppIsPresenting()) << "idle again";
  Show("https://app.example/after", "After");
  EXPECT_TRUE(ShownIs("https://app.example/after"));
}

TEST_P(WebApps, TheBrowserIsSetUpFromTheConfiguration) {
  struct Case {
    const char* members;
    bool barHidden;
    std::optional<std::string> shareId;
    std::optional<std::string> domain;
    bool sso;
  } cases[] = {
      {"", true, {}, {}, false},
      {"<key>webAppUrlInput</key><integer>0</integer><key>weixinAppID</key><string></string>"
       "<key>weixinSharePlatformDomain</key><string></string><key>nolvexITWebAppSSO</key><integer>0</integer>",
       true,
       {},
       {},
       false},
      {"<key>webAppUrlInput</key><integer>1</integer><key>weixinAppID</key><string>wx-7</string>"
       "<key>weixinSharePlatformDomain</key><string>share.example</string>"
       "<key>nolvexITWebAppSSO</key><integer>1</integer>",
       false, "wx-7", "share.example", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    Config(c.members);
    browser_->events.clear();
    const std::string url = "https://app.example/" + std::to_string(n++);
    Show(url);
    ASSERT_TRUE(ShownIs(url));
    auto s = Shown();
    EXPECT_EQ(s->urlBarHidden(), c.barHidden);
    EXPECT_EQ(s->shareAppId(), c.shareId);
    EXPECT_EQ(s->sharePlatformDomain(), c.domain);
    EXPECT_EQ(std::count(browser_->events.begin(), browser_->events.end(), "sso"), c.sso ? 1 : 0);
  }
}

TEST_P(WebApps, ARefusedPresentationLeavesTheFlagClearSoALaterRequestIsShown) {
  auto other = std::make_shared<ui::ViewController>();
  window_->rootViewController()->presentViewController(other, false);
  ASSERT_TRUE(driver_->settle());
  // The top screen is being dismissed: the platform refuses to present on it.
  window_->rootViewController()->dismissViewControllerAnimated(true);
  rt_.expectMisuse("which presents or is in a transition");
  Show("https://app.example/a", "A");
  EXPECT_FALSE(NoticeManager::staticWebAppIsPresenting());
  EXPECT_FALSE(Privacy().webAppVC());
  ASSERT_TRUE(driver_->settle());
  Show("https://app.example/b", "B");
  EXPECT_TRUE(ShownIs("https://app.example/b"));
}

INSTANTIATE_TEST_SUITE_P(Devices, WebApps, ::testing::Values(platform::Idiom::kPhone, platform::Idiom::kPad),
                         [](const auto& info) { return info.param == platform::Idiom::kPad ? "Tablet" : "Phone"; });

}  // namespace
}  // namespace orv::app::notice_test
