// Push messages reaching the launched application: the device token in the
// workspace core, the message-centre reload, the gateway message fetch, the
// page or application a push opens, an MDM command fetched at the test
// gateway, the notice acknowledgement, the intranet Wi-Fi notice and the
// app-store refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/harness/app_harness.h"
#include "app/shell/app_delegate.h"
#include "app/shell/bridge.h"
#include "mdm/monitor/monitor.h"
#include "mdm/violation/violation.h"
#include "platform/application.h"
#include "platform/notification_center.h"
#include "platform/url_opener.h"
#include "platform/value.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/product/sdk_message.h"
#include "support/gateway_session.h"
#include "support/wait.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/messages/msgcenter.h"

namespace {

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


orv::platform::Application& Application() { return orv::platform::Application::sharedApplication(); }


std::vector<std::uint8_t> Token() {
  std::lock_guard lk(g_mtMavlenCTX);
  return {g_stMavlenCTX.acPushToken, g_stMavlenCTX.acPushToken + sizeof g_stMavlenCTX.acPushToken};
}

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// The message manager's open-URL parsers as it documents them.
struct ParsingMessages : ports::Messages {
  std::optional<std::string> parseUrlScheme(const std::string& text) override {
    const auto semi = text.find(';');
    if (semi == std::string::npos) return std::nullopt;
    return text.substr(semi + 1, text.find('|', semi) == std::string::npos ? std::string::npos
                                                                              : text.find('|', semi) - semi - 1);
  }
  std::optional<std::string> parseUrlOptions(const std::string& text) override {
    const auto bar = text.find('|');
    if (bar == std::string::npos) return std::nullopt;
    std::string options = text.substr(bar + 1);
    for (char& c : options) c = c == ';' ? '=' : c == '|' ? '&' : c;
    return options;
  }
};

// The fetch a signed-in push starts has ended (its requests run on the
// clock's time-outs).
bool FetchEnded(App& app) {
  return orv::test::Eventually([&] {
    app.rt().main().advance(1s);
    return !Mavlen_Msg_FetchRunning();
  });
}

class PushTest : public AppHarness {};

TEST_F(PushTest, TheDeviceTokenIsKeptAsItsRawBytesWithinTheField) {
  Run({}, [](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    const auto shortToken = Bytes(32, 1);
    ASSERT_TRUE(Application().testing().registrationSucceeds(shortToken));
    auto field = Token();
    EXPECT_TRUE(std::equal(shortToken.begin(), shortToken.end(), field.begin()));
    EXPECT_EQ(field[32], 0u);

    const auto longToken = Bytes(300, 7);
    app.delegate().didRegisterForRemoteNotificationsWithDeviceToken(Application(), longToken);
    field = Token();
    EXPECT_TRUE(std::equal(field.begin(), field.end(), longToken.begin())) << "the first 256 bytes";

    app.delegate().didFailToRegisterForRemoteNotificationsWithError(Application(), "no network");
    field = Token();
    EXPECT_EQ(std::memcmp(field.data(), "error", 6), 0);
    EXPECT_TRUE(TextHas(app.log(), "application deviceToken err = devicetoken Error: no network"));
  });
}

TEST_F(PushTest, AnEmptyAlertReloadsTheMessageCentreEvenSignedOut) {
  Run({}, [](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    Posts reloads(shell::kReloadMsgCenterNotification);
    Application().testing().receiveRemoteNotification(Value::dict({{"aps", Value::dict({{"alert", ""}})}}));
    EXPECT_EQ(reloads.seen().size(), 1u);
    Application().testing().receiveRemoteNotification(Value::dict({{"aps", Value::dict({{"alert", "news"}})}}));
    Application().testing().receiveRemoteNotification(
        Value::dict({{"aps", Value::dict({{"alert", Value::dict({{"body", ""}})}})}}));
    EXPECT_EQ(reloads.seen().size(), 1u);
    // Signed out: no fetch.
    EXPECT_FALSE(TextHas(app.log(), "Mavlen_API_RequestMsg_Thread enter"));
  });
}

const char* NoticeItem(bool show) {
  return show ? "<key>defaultApps</key><array><dict><key>path</key><string>orvanta.notification</string>"
                "<key>show</key><true/></dict></array>"
              : "<key>defaultApps</key><array><dict><key>path</key><string>orvanta.notification</string>"
                "<key>show</key><false/></dict></array>";
}

TEST_F(PushTest, OpenedFromTheNotificationWithoutATargetShowsTheNoticeOrAppCentre) {
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown);
    BundleSetup setup;
    setup.config = NoticeItem(shown);
    Run(setup, [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      SignedInAt(gw_->port());
      ports::loginFlow()->observedState()->setIsLogin(true);
      Posts pages(shell::kHandleThirdUrlNotification);
      const Value push = Value::dict({{"aps", Value::dict({{"alert", "news"}})}});
      // Active: nothing is opened.
      Application().testing().receiveRemoteNotification(push);
      EXPECT_TRUE(pages.seen().empty());
      Application().testing().resignActive();
      Application().testing().receiveRemoteNotification(push);
      ASSERT_EQ(pages.seen().size(), 1u);
      EXPECT_EQ(pages.seen()[0], Value::dict({{"pagename", shown ? "noticeCenter" : "AppCenter"}}));
      EXPECT_TRUE(FetchEnded(app));
    });
  }
}

TEST_F(PushTest, OpenedFromTheNotificationWithATargetOpensTheWebAppOrTheApplication) {
  Run(RecordingView(), [&](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    SignedInAt(gw_->port());
    ports::loginFlow()->observedState()->setIsLogin(true);
    ports::bindMessages(std::make_shared<ParsingMessages>());
    auto& opener = orv::platform::UrlOpener::shared();
    opener.installedApps().registerApp("com.example.foo", {"foo"});
    const auto root = std::to_string(app.delegate().rootViewController());
    const auto open = [](const char* target) {
      Application().testing().receiveRemoteNotification(
          Value::dict({{"aps", Value::dict({{"alert", "news"}})}, {"openUrl", target}}));
    };
    Application().testing().resignActive();

    open("AppURL;https://w.corp/app");
    EXPECT_EQ(App::Calls(ports::rootNavigation()),
              std::vector<std::string>{"showWebAppByUrl " + root + " https://w.corp/app WebApp 1 1000"});

    // An installed application goes to the engine, which opens its sign-on
    // address with the options behind it.
    open("appschema;foo|mode;1|lang;en");
    ASSERT_TRUE(orv::test::Eventually([&] {
      app.rt().main().runUntilIdle();
      return std::any_of(opener.openedURLs().begin(), opener.openedURLs().end(),
                         [](const std::string& u) { return u.starts_with("foo://auth?source=nolvex"); });
    }));
    const auto started = std::find_if(opener.openedURLs().begin(), opener.openedURLs().end(),
                                      [](const std::string& u) { return u.starts_with("foo://"); });
    EXPECT_TRUE(started->ends_with("&mode=1&lang=en")) << *started;
    EXPECT_TRUE(TextHas(*started, "serviceType=0")) << *started;

    // One that is not installed: the workspace home instead.
    ports::view()->recorder().clear();
    open("appschema;bar");
    EXPECT_EQ(App::Calls(ports::view()), std::vector<std::string>{"setDefaultPath " + root + " orvanta.workShop"});
    // Malformed and unknown targets open nothing.
    open("appurl");
    open("other;x");
    EXPECT_TRUE(TextHas(app.log(), "openUrl separated error"));
    EXPECT_EQ(App::Calls(ports::rootNavigation()).size(), 1u);
    EXPECT_EQ(App::Calls(ports::view()).size(), 1u);
    EXPECT_TRUE(FetchEnded(app));
  });
}

TEST_F(PushTest, ApsWhileSignedInFetchesTheGatewayMessages) {
  gw_->ClearPages();
  Run({}, [&](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    SignedInAt(gw_->port());
    // Signed out: the payload fetches nothing.
    Application().testing().receiveRemoteNotification(Value::dict({{"aps", Value::dict({{"alert", "news"}})}}));
    EXPECT_FALSE(Mavlen_Msg_FetchRunning());
    ports::loginFlow()->observedState()->setIsLogin(true);
    Application().testing().receiveRemoteNotification(Value::dict({{"aps", Value::dict({{"alert", "news"}})}}));
    EXPECT_TRUE(TextHas(app.log(), "Mavlen_API_RequestMsg_Thread enter"));
    EXPECT_TRUE(FetchEnded(app));

  });
  const auto requests = gw_->WaitPageRequests(1, 20s, "GET", "/mdm/7/s/Mdm/mavlenGetMsg.html");
  gw_->ClearPages();
  const auto fetches = std::count_if(requests.begin(), requests.end(), [](const orv::test::GatewayPageRequest& r) {
    return r.path == "/mdm/7/s/Mdm/mavlenGetMsg.html";
  });
  EXPECT_GE(fetches, 1);
}

TEST_F(PushTest, ACommandPushIsFetchedAtTheGatewayByTheMonitor) {
  gw_->ClearPages();
  Run({}, [&](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    SignedInAt(gw_->port());
    // The launch's activation left a unit of its own, which the monitor's
    // first round may take at any moment: count from after it is taken (an
    // advance returns once the monitor sleeps again; it sleeps on the clock,
    // which only this test moves). MDM is still off then, so that unit asks
    // the gateway nothing.
    const auto monitorIdle = [&] {
      return orv::test::Eventually(
          [&] {
            app.rt().main().advance(1s);
            return g_ulPushCommandNumber.load() == 0;
          },
          60s);
    };
    ASSERT_TRUE(monitorIdle());
    g_stMavlenPolicyCfgSave.ulMdmEnable = 1;  // the core asks for commands only then
    const uint32_t before = g_ulPushCommandNumber.load();
    Application().testing().receiveRemoteNotification(Value::dict({{"zedu1", "other"}}));
    EXPECT_EQ(g_ulPushCommandNumber.load(), before);
    EXPECT_TRUE(TextHas(app.log(), "there is no cmd or alert in the message"));
    // No "aps": counted, nothing opened or fetched.
    Application().testing().resignActive();
    Application().testing().receiveRemoteNotification(Value::dict({{"zedu1", "cmd"}}));
    EXPECT_EQ(g_ulPushCommandNumber.load(), before + 1);
    EXPECT_FALSE(Mavlen_Msg_FetchRunning());
    EXPECT_TRUE(App::Calls(ports::rootNavigation()).empty());
    // The monitor's rounds run on the clock: it takes the unit off and asks.
    // Each round's request waits on the gateway, so a loaded machine needs
    // more than the usual bound.
    ASSERT_TRUE(monitorIdle());
    g_stMavlenPolicyCfgSave.ulMdmEnable = 0;
  });
  const auto requests = gw_->WaitPageRequests(1, 20s, "GET", "/ioscmd.html");
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const orv::test::GatewayPageRequest& r) {
    const std::string target(r.target.begin(), r.target.end());
    return r.path == "/ioscmd.html" && TextHas(target, "ioscmd=GetOrvantaCmd");
  }));
  gw_->ClearPages();
}

TEST_F(PushTest, AnAcknowledgedNoticeBringsTheNextQueuedOne) {
  // The engine's queue alone: the real login screen's requests would share
  // its dispatcher with the acknowledgement.
  Run(RecordingView(), [](App& app) {
    // The activation's profile check would post a notice of its own.
    app.delegate().profileCheck = [] { return 0u; };
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    g_eOrvanta_Status.store(3);
    Posts notices("msgCode");
    const auto pump = [&](std::size_t n) {
      return orv::test::Eventually([&] {
        app.rt().main().runUntilIdle();
        return notices.seen().size() >= n;
      });
    };
    ASSERT_EQ(MDM_API_PushMsgCodeIntoQueueOrSendToUI("{\"msgCode\":\"first\",\"state\":1}"), 0u);
    ASSERT_EQ(MDM_API_PushMsgCodeIntoQueueOrSendToUI("{\"msgCode\":\"second\",\"state\":1}"), 0u);
    ASSERT_TRUE(pump(1));
    EXPECT_EQ(notices.seen()[0]["msgCode"], Value("first"));
    // Nil and the empty id send nothing (no reply block waits).
    const std::size_t parked = shell::parkedBlockCount();
    app.delegate().setNextMsg(std::nullopt);
    app.delegate().setNextMsg("");
    EXPECT_EQ(shell::parkedBlockCount(), parked);
    app.delegate().setNextMsg("99");
    EXPECT_EQ(shell::parkedBlockCount(), parked + 1);
    ASSERT_TRUE(pump(2));
    EXPECT_EQ(notices.seen()[1]["msgCode"], Value("second"));
    // The channel's reader keeps member numbers as their text.
    EXPECT_EQ(notices.seen()[1]["id"], Value("99"));
    g_eOrvanta_Status.store(0);
  });
}

TEST_F(PushTest, NetworkMessagesBecomeTheIntranetWifiNoticeOnlyWithIntranetNames) {
  for (const bool configured : {true, false}) {
    SCOPED_TRACE(configured);
    BundleSetup setup;
    if (configured) setup.config = "<key>intarnetSSID</key><string>corp-a;corp-b</string>";
    Run(setup, [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled());
      Posts changes(shell::kIntarnetSSIDChangedNotification);
      orv::sdk::SendSDKMessage(orv::sdk::kSDKMessageNetChanged, "corp-a");
      app.delegate().handleMessage(nullptr);
      if (configured) {
        ASSERT_EQ(changes.seen().size(), 2u);
        EXPECT_EQ(changes.seen()[0]["object"], Value("corp-a"));
        EXPECT_TRUE(changes.seen()[1]["object"].isNull());
      } else {
        EXPECT_TRUE(changes.seen().empty());
      }
    });
  }
}

// The app-store service answering its type list at once.
struct AnsweringStore : ports::AppStore {
  void getAppTypeListAndCallBack(std::function<void()> done) override {
    AppStore::getAppTypeListAndCallBack(done);
    done();
  }
};

TEST_F(PushTest, TheAppStoreRefreshAsksForTheListAfterTheTypes) {
  Run({}, [](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    ports::bindAppStore(std::make_shared<AnsweringStore>());
    app.delegate().refreshAppstore();
    EXPECT_EQ(App::Calls(ports::appStore()),
              (std::vector<std::string>{"getAppTypeListAndCallBack", "getAppListAndCallBack nil"}));
  });
}

}  // namespace
