// The gateway login of the login service end to end: the request through
// the real bridge, label dispatcher and the workspace core's login handler
// to the test gateway's login page (its users, or scripted replies first),
// the reply routed back to the service on main, and what the service leaves
// behind: the user defaults, the settings, the state, the alerts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/hint_view.h"
#include "app/login/login_manager.h"
#include "app/login/login_manager_port.h"
#include "app/login/login_manager_rules.h"
#include "app/login/login_setting.h"
#include "app/login/login_view_controller.h"
#include "app/login/support/alerts.h"
#include "app/shell/channel.h"
#include "app/shell/config.h"
#include "app/shell/device_identity.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "app/shell/vos_hooks.h"
#include "mdm/monitor/monitor.h"
#include "platform/bundle.h"
#include "platform/plist.h"
#include "platform/testing/driver.h"
#include "platform/ui/window.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "support/ui_observer.h"
#include "workbench/startup/gateway/login_env.h"
#include "workbench/wuikm/wuikm.h"

namespace orv::app {
namespace manager_login {
namespace {

using platform::Value;
using login_test::PressAlert;
using login_test::ShownAlert;
using platform::testing::Query;

// The main bundle's text for the key. The failure table compares the result with the key itself to
// show that a text is shipped, so it counts on a key without a text coming back unchanged.
std::string L(const char* key) { return platform::Bundle::main().localizedString(key); }

// The gateway's login page answering an error code.
orv::test::GatewayPageReply GatewayError(const std::string& code) {
  // The code goes between the tags just as it is given: "-22" makes the body
  // <errorcode>-22</errorcode>, which the service later hands back as errorCode "-22".
  orv::test::GatewayPageReply r;
  r.body = "<errorcode>" + code + "</errorcode>";
  r.gbk = true;
  return r;
}

// The world of these tests: the base flow's gateway, plus the shell table, the web server context,
// the core, a configuration, a window and the real login service bound to its port. The service is
// one shared object, so what a step sets on it (a flag, the callback slot) is still there for the
// next step unless it is put back.
class ManagerLogin : public logintest::LoginFlow {
 protected:
  void SetUp() override {
    logintest::LoginFlow::SetUp();
    // A failed ASSERT in the base's SetUp returns from that function alone, so without this check
    // the rest would go on with a world that was not built.
    if (HasFatalFailure()) return;
    // Kept so that TearDown can hand the former table back to whatever runs next in the process.
    previousShell_ = Orvanta_Shell_Installed();
    const ORVANTA_SHELL_FUNCS_S table = shell::hookEntries(shell::channelEntries());
    Orvanta_Shell_Install(&table);
    WUIKM_CWebserver_CTXInit();
    ASSERT_EQ(Mavlen_Main_Init(), 0u);
    Mavlen_Main_SetDeviceID("dev-1");
    Mavlen_Main_SetUUID("uuid-7");
    const std::string bundle = rt_.root() + "/bundle";
    // The recursive option takes the subdirectories along, and overwrite_existing keeps a file
    // that is already there from making the copy throw.
    std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/resources/app", bundle,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    // An empty configuration to begin with. Tests that depend on a flag call UseConfig again with
    // that flag.
    UseConfig({});
    ui_.emplace();
    driver_.emplace();
    window_ = platform::ui::make<platform::ui::Window>();
    window_->setRootViewController(std::make_shared<platform::ui::ViewController>());
    window_->makeKeyAndVisible();
    // The ports are emptied first and the login service bound afterwards; the other way round the
    // reset would drop the new binding, and loginFlow() would not lead to the real service.
    shell::ports::resetAll();
    bindLoginManagerPort();
    HintViewCenter::resignKeyWindow(window_);
    ASSERT_TRUE(driver_->settle());
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed ASSERT, so the driver and the window may
    // not exist yet.
    if (driver_) {
      // Moves the clock on so that timed views can end, then waits until no parked block is left.
      // This comes before the window, the ports and the configuration are taken away, since a
      // block running later would meet a world half taken down.
      driver_->advance(5);
      EXPECT_TRUE(orv::test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; }));
      driver_->settle();
    }
    if (window_) window_->setHidden(true);
    if (driver_) driver_->settle();
    window_.reset();
    shell::ports::resetAll();
    // IOSSupport was given a bare pointer to config_, so it has to let go of it before the object
    // is destroyed in the next step.
    shell::IOSSupport::useConfig(nullptr);
    config_.reset();
    driver_.reset();
    ui_.reset();
    // The server context is stopped while this test's shell table is still installed; the former
    // table returns after that.
    EXPECT_EQ(WUIKM_CWebserver_CTXStop(10000), 0u);
    Orvanta_Shell_Install(&previousShell_);
    logintest::LoginFlow::TearDown();
  }

  // Writes a configuration and makes it the current one. The counter gives a call its own
  // directory, config1 for the one in SetUp, config2 for the next, so an earlier plist is not
  // overwritten in the middle of a test.
  void UseConfig(const Value::Dict& plist) {
    const std::string dir = rt_.root() + "/config" + std::to_string(++configs_);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/config.plist", std::ios::binary) << *platform::writeXmlPlist(Value(plist));
    std::filesystem::copy_file(std::string(ORV_SOURCE_DIR) + "/resources/app/colors.config", dir + "/colors.config",
                               std::filesystem::copy_options::overwrite_existing);
    // The pointer is cleared before config_ is assigned, because the assignment destroys the
    // former Config and IOSSupport would be left pointing at it.
    shell::IOSSupport::useConfig(nullptr);
    config_ = std::make_unique<shell::Config>(dir);
    shell::IOSSupport::useConfig(config_.get());
  }

  static LoginManager& M() { return LoginManager::shareManage(); }

  // The login screen's dictionary for alice.
  static Value ScreenDict(const std::string& password = "pw") {
    // Two of the keys end in an equals sign. "userName=" and "userName" are different keys, and
    // the tests of the device identifier depend on that difference.
    return Value::dict({{"userName=", "alice"}, {"password=", password}, {"remember", "1"}, {"autologin", "0"},
                        {"offline", "0"}});
  }

  // What a login callback was given. The starting values differ from what the tests expect (code 0
  // or 1, flag false), so an answer that was never filled cannot pass for a real one, and the
  // count shows a callback that ran twice.
  struct Answer {
    std::int64_t code = -1;
    Value data;
    bool flag = true;
    int calls = 0;
  };
  // Sends a login through the port and pumps main until its callback ran.
  Answer LoginThroughPort(const Value& dict) {
    Answer a;
    shell::ports::loginFlow()->loginWithInfo(dict, [&a](std::int64_t code, const Value& data, bool flag) {
      a.code = code;
      a.data = data;
      a.flag = flag;
      ++a.calls;
    });
    EXPECT_TRUE(orv::test::UiObserver::PumpUntil([&a] { return a.calls > 0; })) << "the login's callback";
    // Lets the alert of a failed login come up, and gives a second, unwanted callback the chance
    // to be counted before the answer is returned.
    driver_->settle();
    return a;
  }

  // Fills the login slot with a recording callback through a login that
  // sends nothing (its own failure handled and its alert closed), so that
  // the replies under test reach the slot through the dispatcher.
  void Arm() {
    // The name holds the separator &nxsp, which the service refuses with code 0 and the
    // unknown-error alert. The callback stays in the slot after it has run, so one Arm serves
    // several calls of Reply.
    M().loginWithInfo(Value::dict({{"userName=", "x&nxsp"}}), [this](std::int64_t code, const Value& data, bool flag) {
      answer_.code = code;
      answer_.data = data;
      answer_.flag = flag;
      ++answer_.calls;
    });
    platform::MainQueue::shared().runUntilIdle();
    driver_->settle();
    if (ShownAlert()) {
      EXPECT_TRUE(PressAlert(*driver_, 0));
    }
    // Drops what the arming login itself reported, which would otherwise look like the first reply
    // under test.
    answer_ = Answer{};
  }
  // One login reply as the bridge delivers it.
  Answer Reply(const char* ret, const Value& outputdata) {
    // The answer is cleared per reply, so calls == 1 means one callback for this reply and not a
    // sum over the test. The handler is called directly: ret is "1" for a success and "0" for a
    // failure, and outputdata holds the rest.
    answer_ = Answer{};
    M().onLoginManagerCallback(
        platform::Notification{kLoginTag, nullptr, Value::dict({{"ret", ret}, {"outputdata", outputdata}})});
    driver_->settle();
    return answer_;
  }

  // A member and not a local, because the callback that Arm leaves in the slot writes to it long
  // after Arm has returned.
  Answer answer_;
  ORVANTA_SHELL_FUNCS_S previousShell_{};
  int configs_ = 0;
  std::unique_ptr<shell::Config> config_;
  std::optional<orv::test::UiObserver> ui_;
  std::optional<platform::testing::Driver> driver_;
  std::shared_ptr<platform::ui::Window> window_;
};

// One login followed from the port to all that it leaves behind, then repeated to tell what goes
// with a success from what goes with a change of user. Bob is the stored user beforehand, so
// alice's first login is such a change.
TEST_F(ManagerLogin, ASuccessfulLoginLeavesTheUserTheSettingsAndTheStateBehind) {
  SetAlice(FullItems());
  // With an identifier already in the keychain the login has to send this one and not make its
  // own.
  shell::SDRDeviceInfo::saveK7UdidForKeychain("udid-1");
  LoginSetting::shareManage().applyGateway(Value("bob"), "userName");
  int moves = 0, resets = 0;
  std::vector<std::string> order;
  auto r1 = platform::NotificationCenter::defaultCenter().addObserver(
      kMoveUnReadMessageNumNotification, nullptr, [&](const platform::Notification&) {
        ++moves;
        order.push_back("move");
      });
  auto r2 = platform::NotificationCenter::defaultCenter().addObserver(
      kResetBadgeNumberNotification, nullptr, [&](const platform::Notification&) { ++resets; });
  // The counter belongs to the whole process and may already have been raised, so the test looks
  // at the difference and not at the value.
  const std::uint32_t commands = g_ulPushCommandNumber.load();

  const Answer a = LoginThroughPort(ScreenDict());
  EXPECT_EQ(a.code, 1) << a.data.description();
  EXPECT_EQ(a.calls, 1);
  EXPECT_FALSE(a.flag);
  EXPECT_EQ(LoginsOf(), 1u);
  auto& defaults = platform::UserDefaults::standard();
  // The full name is stored with plain quotes, while the organisation still has its entity as
  // text, R&amp;D. The same two texts are expected from the service below.
  EXPECT_EQ(defaults.stringForKey(kUserFullNameKey), "Al \"the\" Ice");
  EXPECT_EQ(defaults.stringForKey(kUserOrgNameKey), "R&amp;D");
  EXPECT_EQ(M().realUserName(), "Al \"the\" Ice");
  EXPECT_EQ(M().departmentInfo(), "R&amp;D");
  EXPECT_EQ(M().chkcertEnable(), 1);
  ASSERT_TRUE(a.data.contains("assetcodeEn"));
  EXPECT_EQ(M().assetcodeEn(), a.data["assetcodeEn"].description()) << "the reply's, as text";
  EXPECT_TRUE(M().isLogin());
  EXPECT_FALSE(M().firstLogin());
  EXPECT_FALSE(M().offlinelogin());
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(resets, 1) << "alice follows bob";
  EXPECT_EQ(g_ulPushCommandNumber.load(), commands + 1);
  LoginSetting& s = LoginSetting::shareManage();
  EXPECT_EQ(s.settingText("userName", ""), "alice");
  EXPECT_EQ(s.settingText("password", ""), "pw") << "kept after a success";
  EXPECT_EQ(s.settingText("remember", ""), "1");
  EXPECT_EQ(s.settingText("emailAddress", ""), "alice@corp.example");
  EXPECT_FALSE(ShownAlert());
  // The request as sent: the added keys, the identifier without the name
  // (the screen's dictionary has "userName=", not "userName").
  const Value sent = M().loginParam();
  for (const char* key : {"language", "gateway", "kvyAuth", "deviceId", "authGateway", "ugDeviceID"}) {
    EXPECT_TRUE(sent.contains(key)) << key;
  }
  // The language sent is the text of a string resource and not a language setting of the device.
  EXPECT_EQ(sent["language"].asString(), L("COMMON_LANGUAGE"));
  EXPECT_EQ(sent["kvyAuth"].asString(), "0");
  EXPECT_EQ(sent["authGateway"].asString(), "0");
  EXPECT_EQ(sent["ugDeviceID"].asString(), "udid-1");
  char ug[64] = {0};
  ASSERT_EQ(Mavlen_Main_CopyUgDeviceID(ug, sizeof ug), 0u);
  EXPECT_STREQ(ug, "udid-1") << "the core received it";

  // The same user again: no badge reset.
  const Answer again = LoginThroughPort(ScreenDict());
  EXPECT_EQ(again.code, 1);
  // After two logins there are two moves and still one reset: the move notification goes with a
  // success, the reset with a user who differs from the stored one.
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(moves, 2);
}

// With nothing in the keychain the login makes an identifier and stores it. The dictionary also
// has "userName" here, so the name is appended to what is sent: a stored X goes out as Xalice,
// while the keychain keeps X alone.
TEST_F(ManagerLogin, TheDeviceIdentifierIsMadeWhenMissingAndCarriesANonEmptyUserName) {
  SetAlice(FullItems());
  ASSERT_FALSE(shell::SDRDeviceInfo::getKeychainUDID().has_value());
  Value dict = ScreenDict().with("userName", "alice");
  const Answer a = LoginThroughPort(dict);
  EXPECT_EQ(a.code, 1) << a.data.description();
  const auto made = shell::SDRDeviceInfo::getKeychainUDID();
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE(made->empty());
  EXPECT_EQ(M().loginParam()["ugDeviceID"].asString(), *made + "alice");
}

// The gateway's code travels the whole way: it picks the text of the alert and comes back as
// errorCode in the data, while the callback's own code is 0 whatever the reason was.
TEST_F(ManagerLogin, FailedLoginsShowTheirMessageAndCallBackWithZero) {
  SetAlice(FullItems());
  struct Case {
    std::string gatewayCode;
    std::optional<const char*> key;
  };
  // Different codes may share a text, as -8 and -10 do, or -7 and 60. The last one, -777, has no
  // entry of its own and falls back to the unknown error.
  const Case cases[] = {
      {"-8", "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"}, {"-10", "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
      {"-7", "LOGIN_FAILLOG_ORVANTA_CERTIFICATE"},             {"60", "LOGIN_FAILLOG_ORVANTA_CERTIFICATE"},
      {"-20012", "LOGIN_FAILLOG_ORVANTA_FROZEN"},              {"-22", "LOGIN_FAILLOG_ORVANTA_DISABLED"},
      {"20000", "LOGIN_FAIL_DEVICE_BUSY"},                     {"-777", "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gatewayCode);
    // One scripted page for one login. Without it the gateway would answer from its users and let
    // alice in with "pw".
    ASSERT_TRUE(gw_->SetPage("GET", logintest::kLoginPath, {GatewayError(c.gatewayCode)}));
    const Answer a = LoginThroughPort(ScreenDict());
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.data["errorCode"].description(), c.gatewayCode) << a.data.description();
    auto alert = ShownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), L(*c.key));
    // The alert has to be closed here, or the next case could find this one and compare its text
    // with the wrong key.
    ASSERT_TRUE(PressAlert(*driver_, 0));
  }
  EXPECT_FALSE(M().isLogin());
}

// Asks the rule itself, without a gateway or an alert. The code 12345 has no entry and gets the
// same text as -1 and -101.
TEST_F(ManagerLogin, TheFailureTableByCode) {
  using login_rules::loginFailureOf;
  const std::pair<std::int64_t, const char*> rows[] = {
      {-110, "LOGIN_LONG_TIME_OFFLINE"},
      {-105, "COMMON_CONFIGURATION_CHANGES"},
      {-101, "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
      {-100, "LOGIN_FAILLOG_ORVANTA_SYSTEM_POLICY_ERROR"},
      {-99, "LOGIN_FAILLOG_ORVANTA_EMAIL_ADDRESS_ERROR"},
      {-98, "LOGIN_FAILLOG_ORVANTA_ADDRESS_EMPTY"},
      {-97, "LOGIN_FAILLOG_ORVANTA_PORT_EMPTY"},
      {-90, "ORVANTA_LOGIN_TIMEOUT"},
      {-22, "LOGIN_FAILLOG_ORVANTA_DISABLED"},
      {-21, "LOGIN_FAILLOG_ORVANTA_EXPIRED"},
      {-20, "LOGIN_FAILLOG_ORVANTA_NOT_ALLOW_PERIOD"},
      {-17, "MDM_FAILURE_ASSET_VALID_UESR_GROUPS"},
      {-16, "LOGIN_FAILLOG_ORVANTA_CERT_NUMBER_BEGIN"},
      {-15, "LOGIN_FAILLOG_ORVANTA_CONCURRENT_USER_LIMIT"},
      {-10, "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
      {-9, "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
      {-8, "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
      {-7, "LOGIN_FAILLOG_ORVANTA_CERTIFICATE"},
      {60, "LOGIN_FAILLOG_ORVANTA_CERTIFICATE"},
      {-5, "LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD"},
      {-4, "LOGIN_FAILLOG_ORVANTA_NOGATEWAY"},
      {-3, "LOGIN_FAILLOG_ORVANTA_SYSTEM_BUSY"},
      {-2, "LOGIN_FAILLOG_ORVANTA_USERIP_FORBIDDEN"},
      {-1, "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
      {-1002, "LOGIN_COMMON_REQUIRE_APPAUTHEN"},
      {-1008, "ORVANTA_ERROR_NOFUNCTION"},
      {-20012, "LOGIN_FAILLOG_ORVANTA_FROZEN"},
      {20000, "LOGIN_FAIL_DEVICE_BUSY"},
      {12345, "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
  };
  for (const auto& [code, key] : rows) {
    const auto f = loginFailureOf(code);
    EXPECT_EQ(f.messageKey, std::optional<std::string>(key)) << code;
    // Of these rows -5 alone is marked as a wrong password, the mark for the failure that may try
    // another stored password or forget the saved one.
    EXPECT_EQ(f.wrongPassword, code == -5) << code;
    EXPECT_FALSE(f.firstLogin) << code;
    // Every key has a text of ours.
    EXPECT_NE(L(key), key) << key;
  }
  // Two codes come without a key for different reasons. For 0 there is nothing to show; -20503
  // sets firstLogin instead, and the service then shows the first-login alert, whose button opens
  // the gateway's page.
  EXPECT_EQ(loginFailureOf(0).messageKey, std::nullopt);
  EXPECT_TRUE(loginFailureOf(-20503).firstLogin);
  EXPECT_EQ(loginFailureOf(-20503).messageKey, std::nullopt);
}

// Failed replies handed straight to the service after a single Arm. The callback has to run once
// in the cases that count it, whether or not something is shown, so a waiting screen is released
// even after a silent failure.
TEST_F(ManagerLogin, RepliesWithoutACodeOrWithCodeZeroAndTheSafetyAndAutomaticVariants) {
  Arm();
  // No errorCode: the unknown error.
  Answer a = Reply("0", Value::dict({{"activeDeviceaAminEn", "0"}}));
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.code, 0);
  ASSERT_TRUE(ShownAlert());
  EXPECT_EQ(ShownAlert()->message(), L("LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"));
  ASSERT_TRUE(PressAlert(*driver_, 0));
  // errorCode "0": nothing shown, still called.
  a = Reply("0", Value::dict({{"errorCode", "0"}, {"chkcert_enable", "1"}}));
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.code, 0);
  EXPECT_FALSE(ShownAlert());
  EXPECT_EQ(M().chkcertEnable(), 1) << "set from a failed login too";

  // The automatic login ends the splash before the alert.
  std::vector<std::string> order;
  // The observer notes whether an alert was already up when the notification came. In the wrong
  // order the entry would read "stop after alert" and the comparison below would fail.
  auto stop = platform::NotificationCenter::defaultCenter().addObserver(
      kStopBeginAnimationNotification, nullptr,
      [&](const platform::Notification&) { order.push_back(ShownAlert() ? "stop after alert" : "stop"); });
  M().setIsAutoLogin(true);
  a = Reply("0", Value::dict({{"errorCode", "-22"}}));
  EXPECT_EQ(order, std::vector<std::string>{"stop"});
  ASSERT_TRUE(ShownAlert());
  ASSERT_TRUE(PressAlert(*driver_, 0));
  // Put back so that the next step tests the safety-check flag by itself.
  M().setIsAutoLogin(false);

  // The safety-check flow shows nothing.
  UseConfig({{"safetyCheckFlag", true}});
  a = Reply("0", Value::dict({{"errorCode", "-22"}}));
  EXPECT_EQ(a.calls, 1);
  EXPECT_FALSE(ShownAlert());
}

// The name contains &nxsp followed by remember=1, which reads like a further pair of the request.
// Alice is known to the gateway, so the count of 0 logins shows that the refusal came before
// anything was sent.
TEST_F(ManagerLogin, APairSeparatorInTheUserNameSendsNothingAndShowsTheUnknownError) {
  SetAlice(FullItems());
  const Answer a = LoginThroughPort(Value::dict({{"userName=", "alice&nxspremember=1"}, {"password=", "pw"}}));
  EXPECT_EQ(a.code, 0);
  EXPECT_TRUE(a.data.isNull());
  EXPECT_EQ(LoginsOf(), 0u) << "the gateway saw no login";
  ASSERT_TRUE(ShownAlert());
  EXPECT_EQ(ShownAlert()->message(), L("LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"));
}

// The keychain holds two passwords for alice, and the gateway takes neither. At index 1 the second
// one is still to be tried, so the failure stays silent and the saved password is kept. At index 2
// none remains: the alert comes up and the saved password is emptied.
TEST_F(ManagerLogin, AWrongPasswordTriesTheStoredPasswordsBeforeForgettingTheSavedOne) {
  UseConfig({{"needSyncMDM", 1}});
  // The gateway accepts "other" for alice, so both "ad" and "k7" end in the wrong-password
  // failure.
  SetAlice(FullItems(), "other");
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem(kSsoGroup, "NX_K7_ACCOUNT", "alice"), 0);
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem(kSsoGroup, "NX_AD_MDM_PASSWORD", "ad"), 0);
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem(kSsoGroup, "NX_K7_MDM_PASSWORD", "k7"), 0);
  // Differs from all the passwords sent, so the later checks can tell "left alone" from
  // "overwritten by the one just tried".
  LoginSetting::shareManage().applyGateway(Value("saved"), "password");
  M().setItSSOLoginIndex(1);
  Answer a = LoginThroughPort(ScreenDict("ad"));
  EXPECT_EQ(a.code, 0);
  EXPECT_FALSE(ShownAlert()) << "another stored password remains";
  EXPECT_TRUE(M().needUpdateITSSOInfo());
  EXPECT_EQ(LoginSetting::shareManage().settingText("password", ""), "saved");
  M().setItSSOLoginIndex(2);
  a = LoginThroughPort(ScreenDict("k7"));
  ASSERT_TRUE(ShownAlert());
  EXPECT_EQ(ShownAlert()->message(), L("LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD"));
  // The entry is still there with an empty text; it is not removed from the settings.
  EXPECT_EQ(LoginSetting::shareManage().getSetting()["password"], Value(""));
}

TEST_F(ManagerLogin, TheFirstLoginPageOpensTheCurrentGatewayOrNothingWithoutOne) {
  SetAlice(FullItems());
  ASSERT_TRUE(gw_->SetPage("GET", logintest::kLoginPath, {GatewayError("-20503")}));
  Answer a = LoginThroughPort(ScreenDict());
  EXPECT_EQ(a.code, 0);
  ASSERT_TRUE(ShownAlert());
  EXPECT_EQ(ShownAlert()->message(), L("LOGIN_FAILLOG_ORVANTA_FOR_FIRST_LOGIN"));
  ASSERT_TRUE(PressAlert(*driver_, 0));
  auto& opener = platform::UrlOpener::shared();
  ASSERT_EQ(opener.openedURLs().size(), 1u);
  char host[128] = {0};
  uint32_t port = 443;
  // The expected address is built from what the core reports as its current gateway, so the test
  // does not depend on the port the gateway happened to get.
  ASSERT_EQ(Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, nullptr, 0, &port), 0u);
  EXPECT_EQ(opener.openedURLs()[0], "https://" + std::string(host) + ":" + std::to_string(port));

  // No gateway known: the alert still shows, its button opens nothing.
  std::shared_ptr<ORVANTA_RUNTIME_CONFIG_S> runtime;
  {
    // The configuration is taken out under the context's lock. Holding it in runtime keeps the
    // object alive so that the same one can go back at the end, and the inner braces release the
    // lock before the lookup and the reply run.
    std::lock_guard guard(Orvanta_API_GetCtx()->lock);
    runtime = std::exchange(Orvanta_API_GetCtx()->pstRuntimeConfig, nullptr);
  }
  ASSERT_NE(Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, nullptr, 0, &port), 0u) << "the lookup fails";
  Arm();
  Reply("0", Value::dict({{"errorCode", "-20503"}}));
  ASSERT_TRUE(ShownAlert());
  EXPECT_EQ(ShownAlert()->message(), L("LOGIN_FAILLOG_ORVANTA_FOR_FIRST_LOGIN"));
  ASSERT_TRUE(PressAlert(*driver_, 0));
  EXPECT_EQ(opener.openedURLs().size(), 1u) << "nothing more opened";
  // The configuration is put back under the lock again, so that TearDown finds the context as the
  // core had set it up.
  std::lock_guard guard(Orvanta_API_GetCtx()->lock);
  Orvanta_API_GetCtx()->pstRuntimeConfig = runtime;
}

// The login screen on the real service: typed, sent through the core to the
// gateway, and the service's reply closes the screen's wait view.
TEST_F(ManagerLogin, ATypedLoginOnTheLoginScreenRunsThroughTheServiceToTheGateway) {
  SetAlice(FullItems());
  // Stores the test gateway's host and port as the address before the screen is made, so nothing
  // has to be typed into an address field.
  LoginSetting::shareManage().applyGateway(Value("gw.test:" + std::to_string(gw_->port())), "internetAddress");
  auto screen = LoginViewController::getLoginViewController();
  screen->useConfig(config_.get());
  auto nav = std::make_shared<BaseNavigationController>(screen);
  window_->rootViewController()->presentViewController(nav, false);
  ASSERT_TRUE(driver_->settle());
  // The concrete type is needed for its recorder, from which the second half of the test reads
  // that the screen asked for the version and binding checks.
  auto port = std::dynamic_pointer_cast<LoginManagerPort>(shell::ports::loginFlow());
  ASSERT_TRUE(port) << "the real service is the bound login flow";

  // A wrong password: the gateway refuses it, the service shows why and
  // the screen empties the field.
  ASSERT_TRUE(driver_->type(Query::id("username"), "alice"));
  ASSERT_TRUE(driver_->type(Query::id("LoginViewController.userPwdField"), "wrong"));
  ASSERT_TRUE(driver_->tap(Query::id("LoginViewController.loginBtn")));
  ASSERT_TRUE(screen->lockView()) << "the wait view shows while the login runs";
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return !screen->lockView(); }))
      << "the service's reply closes the wait view";
  driver_->settle();
  EXPECT_EQ(LoginsOf(), 1u);
  ASSERT_TRUE(ShownAlert());
  EXPECT_EQ(ShownAlert()->message(), L("LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD"));
  EXPECT_EQ(screen->userPwdField()->text(), "");
  EXPECT_EQ(LoginSetting::shareManage().getSetting()["password"], Value("")) << "the saved password forgotten";
  EXPECT_FALSE(M().isLogin());
  ASSERT_TRUE(PressAlert(*driver_, 0));
  EXPECT_EQ(nav->topViewController(), screen);

  // The right one: the reply closes the wait view and the screen goes on
  // to the version check, which the service answers (no engine here: no
  // offer), so the screen goes on to the binding check.
  ASSERT_TRUE(driver_->type(Query::id("LoginViewController.userPwdField"), "pw"));
  ASSERT_TRUE(driver_->tap(Query::id("LoginViewController.loginBtn")));
  // Keeps hold of this very view. By the time its closing is checked, the screen's lockView() may
  // be empty or another view.
  const std::shared_ptr<HintView> loginWait = screen->lockView();
  ASSERT_TRUE(loginWait);
  // Makes the condition for PumpUntil: true once a recorded call begins with the given name. rfind
  // from position 0 matches at the very start, so a call that merely mentions the name further on
  // does not count.
  auto asked = [&](const char* member) {
    return [&port, member] {
      for (const auto& call : port->recorder().calls()) {
        if (call.text.rfind(member, 0) == 0) return true;
      }
      return false;
    };
  };
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil(asked("checkSelfVersionWithInfo")))
      << "the login's reply led to the version check";
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil(asked("checkBindWithInfo")))
      << "the version check's reply reached the screen";
  driver_->settle();
  EXPECT_FALSE(loginWait->superview()) << "the login's wait view is closed";
  // The refused login and the accepted one; the checks that follow a login send no further login.
  EXPECT_EQ(LoginsOf(), 2u);
  EXPECT_TRUE(M().isLogin());
  EXPECT_EQ(M().loginParam()["userName="], Value("alice"));
  EXPECT_EQ(LoginSetting::shareManage().settingText("userName", ""), "alice");

  // The screen is dismissed while the driver can still settle, so TearDown does not meet a
  // presented controller.
  window_->rootViewController()->dismissViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
}

// A reply with ret "1" is a success even though it carries an error code: -95 marks the login as
// offline, the callback gets 1 and no alert comes up. With the unified-account flag set, the two
// gateway addresses are also copied from the settings into the user defaults.
TEST_F(ManagerLogin, AnOfflineSuccessAndTheUnifiedAccountVariant) {
  UseConfig({{"needGetTheUnifiedAccount", 1}});
  LoginSetting::shareManage().applyGateway(
      Value::dict({{"internetAddress", "gw.example"}, {"intranetAddress", "in.example"}}));
  Arm();
  const Answer a = Reply("1", Value::dict({{"errorCode", "-95"}}));
  EXPECT_EQ(a.code, 1);
  EXPECT_TRUE(M().offlinelogin());
  EXPECT_TRUE(M().isLogin());
  auto& defaults = platform::UserDefaults::standard();
  EXPECT_EQ(defaults.stringForKey(kLaunchingInternetKey), "gw.example");
  EXPECT_EQ(defaults.stringForKey(kLaunchingIntranetKey), "in.example");
  EXPECT_FALSE(ShownAlert());
}

}  // namespace
}  // namespace manager_login
}  // namespace orv::app
