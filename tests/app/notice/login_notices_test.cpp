// The login and connection notices as the workspace core posts them: the
// binding result with its second factor, coming online against the real
// login service and the test gateway's policy, the network state, the
// gateway's device logout and the login failures.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/login/login_manager.h"
#include "app/login/login_setting.h"
#include "app/login/multiple_factor_view_controller.h"
#include "app/shell/app_delegate.h"
#include "app/shell/ports.h"
#include "platform/application.h"
#include "platform/device.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "sdk/config/config.h"
#include "sdk/facade/login_agent.h"
#include "sdk/facade/sdk_context.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "support/keyspace_env.h"
#include "support/log_tail.h"
#include "support/notice_flow.h"

namespace orv::app::notice_test::login_notices {
namespace {

using platform::Value;

// Wraps ready-made elements in a minimal property list. The members go in unescaped, so the caller
// must pass well-formed XML, such as a key element followed by its integer element.
std::string Plist(const std::string& members) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + members + "</dict></plist>\n";
}

// Asks for the shared manager at each use, so what a test sets here is the same state the posted
// notices read and change.
LoginManager& Login() { return LoginManager::shareManage(); }

// Adds nothing to the base fixture and only gives these tests a suite of their own; tests that
// need a configuration, a key space or a certain device derive their own fixture further down.
class LoginNotices : public NoticeFlow {};

TEST_F(LoginNotices, EachBindingStateShowsItsErrorAlertOrNothing) {
  struct Case {
    std::string notice;
    std::string message;  // empty: nothing shown
  };
  // States 4 and 5 share one text, as do 6 and 8. State 9 puts the bound user between two
  // fragments, so without a bindeduser the fragments simply meet. State 1 is left out because it
  // leads to the second factor, which has its own test.
  const std::vector<Case> cases = {
      {R"({"msgCode":"mavlen_check_bind","state":"2"})", L("MDM_FAILBIND_EXAMINATION_LOGOUT")},
      {R"({"msgCode":"mavlen_check_bind","state":"3"})", L("MDM_FAILBIND_MORETHANALLOW_LOGOUT")},
      {R"({"msgCode":"mavlen_check_bind","state":"4"})", L("MDM_BIND_OTHERS_ERROR_LOGOUT")},
      {R"({"msgCode":"mavlen_check_bind","state":"5"})", L("MDM_BIND_OTHERS_ERROR_LOGOUT")},
      {R"({"msgCode":"mavlen_check_bind","state":"6"})", L("MDM_NOBING_QUIT")},
      {R"({"msgCode":"mavlen_check_bind","state":"7"})", L("MDM_FAILBIND_ASSETE_LOGOUT")},
      {R"({"msgCode":"mavlen_check_bind","state":"8"})", L("MDM_NOBING_QUIT")},
      {R"({"msgCode":"mavlen_check_bind","state":"9","bindeduser":"alice"})",
       L("MDM_FAILURE_ASSET_NOT_REGISTER") + "alice" + L("MDM_FAILURE_ASSET_NOT_REGISTER2")},
      {R"({"msgCode":"mavlen_check_bind","state":"9"})",
       L("MDM_FAILURE_ASSET_NOT_REGISTER") + L("MDM_FAILURE_ASSET_NOT_REGISTER2")},
      {R"({"msgCode":"mavlen_check_bind","state":"12"})", L("MESSAGE_SIGN_OUT")},
      {R"({"msgCode":"mavlen_check_bind","state":"10"})", ""},
      {R"({"msgCode":"mavlen_check_bind","state":"11"})", ""},
      {R"({"msgCode":"mavlen_check_bind","state":"13"})", ""},
      {R"({"msgCode":"mavlen_check_bind","state":"0"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    // The baseline is taken just before the post, so calls recorded for earlier rows do not count:
    // a row with an alert must raise the number, a silent one must leave it equal.
    const size_t cleared = shell::ports::loginFlow()->recorder().calls().size();
    Post(c.notice);
    auto alert = login_test::ShownAlert();
    if (c.message.empty()) {
      EXPECT_FALSE(alert);
      EXPECT_FALSE(Presented());
      EXPECT_EQ(shell::ports::loginFlow()->recorder().calls().size(), cleared) << "the login state kept";
      continue;
    }
    // Fatal because the alert is dereferenced below; a missing one ends the whole table, and
    // SCOPED_TRACE names the notice that failed.
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), L("COMMON_HINT"));
    EXPECT_EQ(alert->message(), c.message);
    EXPECT_GT(shell::ports::loginFlow()->recorder().calls().size(), cleared) << "the login state cleared when shown";
    ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
    ASSERT_TRUE(Until([&] { return LoginUp(); })) << "the tap returns to the login screen";
    Reset();
  }
  // Read once after the whole table, so it covers state 6 too, which sets the type to 3 when the
  // configuration turns the key-store certificates on.
  EXPECT_EQ(Login().registerType(), 0) << "no key-store certificates: the registration type kept";
}

// The steps depend on their order: the first needs a manager that has kept no lists yet, and the
// last reuses the lists kept by the third.
TEST_F(LoginNotices, TheSecondFactorStateReadsItsListsAndOpensTheFactorScreenOrItsError) {
  // Nothing given and nothing kept: nothing to ask.
  Post(R"({"msgCode":"mavlen_check_bind","state":"1"})");
  EXPECT_FALSE(login_test::ShownAlert());
  EXPECT_FALSE(Presented());

  // A factor type of -1 leads to an error alert with a single button, not to a factor screen for a
  // type named -1.
  Post(R"({"msgCode":"mavlen_check_bind","state":"1","factorType":"-1"})");
  auto alert = login_test::ShownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), L("get_factortype_error"));
  EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{L("COMMON_CONFIRM")});
  ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
  ASSERT_TRUE(Until([&] { return LoginUp(); }));
  Reset();

  // Registered before the post, so the notification cannot slip by before anyone listens.
  Hear(kStopBeginAnimationNotification);
  Post(
      R"({"msgCode":"mavlen_check_bind","state":"1","factorType":"1,2","phoneNumber":"555,777","mailAddr":"a@example.com"})");
  // The comma-separated texts are split in their order, so "1,2" becomes "1" and "2", while the
  // mail address stays one string.
  EXPECT_EQ(Login().factorTypes(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Login().phoneNumbers(), (std::vector<std::string>{"555", "777"}));
  EXPECT_EQ(Login().mailAddr(), "a@example.com");
  // The factor screen is the first controller of a navigation controller that the window's root
  // presents. A failed cast gives null, so the asserts also catch a different screen being
  // presented.
  auto nav =
      std::dynamic_pointer_cast<BaseNavigationController>(window_->rootViewController()->presentedViewController());
  ASSERT_TRUE(nav);
  auto factor = std::dynamic_pointer_cast<MultipleFactorViewController>(nav->viewControllers().front());
  ASSERT_TRUE(factor);
  EXPECT_EQ(factor->factorTypes(), (std::vector<std::string>{"1", "2"}));
  ASSERT_TRUE(Until([&] { return !posts_.empty(); }));
  EXPECT_EQ(posts_.front().name, kStopBeginAnimationNotification) << "after the presentation";
  // Zero here is the baseline for the single return expected once the handler is called with
  // false.
  EXPECT_EQ(Returns(), 0u);
  // The user gives the factor up: back to the login screen.
  factor->didAfterFactor()(*factor, false);
  ASSERT_TRUE(Until([&] { return Returns() == 1; }));
  Reset();

  // A notice without lists uses the ones kept: the screen comes again.
  Post(R"({"msgCode":"mavlen_check_bind","state":"1"})");
  nav = std::dynamic_pointer_cast<BaseNavigationController>(window_->rootViewController()->presentedViewController());
  ASSERT_TRUE(nav);
  // The lists outlive giving up the factor and the Reset; had they been lost, this notice would
  // show nothing, as the same notice did in the first step.
  EXPECT_TRUE(std::dynamic_pointer_cast<MultipleFactorViewController>(nav->viewControllers().front()));
}

// Puts keychainCertAuth with the value 2 in the configuration before a notice is posted, the one
// difference from the plain fixture.
class KeyStoreCertificates : public NoticeFlow {
 protected:
  void SetUp() override {
    NoticeFlow::SetUp();
    // A fatal failure inside the base SetUp only leaves that function, so without this check the
    // set-up would go on with a half-built world.
    if (HasFatalFailure()) return;
    UseConfigFolder("config2", Plist("<key>keychainCertAuth</key><integer>2</integer>"));
  }
};

// The counterpart of the state 6 row in the binding table: the alert is the same, but here the
// registration type also changes, to 3.
TEST_F(KeyStoreCertificates, AnUnregisteredDeviceRegistersWithTheCertificateType) {
  Post(R"({"msgCode":"mavlen_check_bind","state":"6"})");
  ASSERT_TRUE(login_test::ShownAlert());
  EXPECT_EQ(login_test::ShownAlert()->message(), L("MDM_NOBING_QUIT"));
  EXPECT_EQ(Login().registerType(), 3);
}

// The first notice proves the whole chain from the user's names to the policy and the version
// check; the second proves that only the policy part repeats.
TEST_F(LoginNotices, ComingOnlineKeepsTheUserAndAsksThePolicyThenTheVersionOncePerProcess) {
  orv::test::LogTail log;
  // Starts as true, so the false expected after the notice has to come from the notice itself.
  Login().setOfflinelogin(true);
  Post(R"({"msgCode":"mavlen_connected","state":"1","fullName":"Ann Lee","orgName":"Field Ops",)"
       R"("assetcodeEn":"1","activeDeviceaAminEn":"0","emailAddress":"ann@example.com"})");
  EXPECT_FALSE(Login().offlinelogin());
  auto& defaults = platform::UserDefaults::standard();
  EXPECT_EQ(defaults.stringForKey(kUserFullNameKey), "Ann Lee");
  EXPECT_EQ(defaults.stringForKey(kUserOrgNameKey), "Field Ops");
  EXPECT_EQ(Login().realUserName(), "Ann Lee");
  EXPECT_EQ(Login().departmentInfo(), "Field Ops");

  // The policy's reply applies the three settings, asks the engine's
  // background check and the version check.
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return Login().checkUpdateOrvanta(); }))
      << "the version check answered";
  Answered();
  // The fallback passed to settingText is empty and differs from each expected value, so a setting
  // that was never applied fails the comparison.
  auto& settings = LoginSetting::shareManage();
  EXPECT_EQ(settings.settingText("assetcodeEn", ""), "1");
  EXPECT_EQ(settings.settingText("activeDeviceaAminEn", ""), "0");
  EXPECT_EQ(settings.settingText("emailAddress", ""), "ann@example.com");
  EXPECT_TRUE(Login().updateHint());
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] {
    return log.take().find("TAG_BackgroundSafeCheck") != std::string::npos;
  })) << "the engine's background check ran";

  // A second notice: the policy again, no second version check.
  Login().setCheckUpdateOrvanta(false);
  Post(R"({"msgCode":"mavlen_connected","state":"1","emailAddress":"other@example.com"})");
  // The flag can no longer tell when the reply is in, so the changed mail address serves as the
  // signal that the second policy was applied.
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil(
      [&] { return settings.settingText("emailAddress", "") == "other@example.com"; }));
  Answered();
  EXPECT_FALSE(Login().checkUpdateOrvanta()) << "the version is asked once per process";
  EXPECT_EQ(settings.settingText("assetcodeEn", ""), "1") << "an absent value keeps the setting";
  EXPECT_FALSE(login_test::ShownAlert());
}

// Two notices touch the offline flag by different rules: mavlen_connected acts on state 1 only,
// while mdm_netstatu sets the flag either way.
TEST_F(LoginNotices, OnlyStateOneComesOnlineAndTheNetworkStateSetsTheOfflineLogin) {
  Login().setOfflinelogin(true);
  Post(R"({"msgCode":"mavlen_connected","state":"2","fullName":"Ann Lee"})");
  EXPECT_TRUE(Login().offlinelogin());
  // The name in the notice is ignored along with the state, so no user is kept from a connection
  // that did not come up.
  EXPECT_FALSE(Login().realUserName());

  struct Case {
    const char* state;
    bool offline;
  };
  // The flag is still true from above, so the rows cross both ways: 1 clears it, 2 sets it, 0
  // leaves it set and the last 1 clears it again.
  for (const Case& c : {Case{"1", false}, Case{"2", true}, Case{"0", true}, Case{"1", false}}) {
    SCOPED_TRACE(c.state);
    Post(std::string(R"({"msgCode":"mdm_netstatu","state":")") + c.state + "\"}");
    EXPECT_EQ(Login().offlinelogin(), c.offline);
  }

  orv::test::LogTail log;
  // This notice has no state; its code alone asks for the check.
  Post(R"({"msgCode":"mdm_realoffline"})");
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] {
    return log.take().find("TAG_BackgroundSafeCheck") != std::string::npos;
  })) << "real offline asks the engine's background check";
}

TEST_F(LoginNotices, EachLoginFailureShowsItsMessageAndZeroNothing) {
  struct Case {
    const char* code;
    const char* key;  // null: nothing
  };
  // Some codes share a text: -10, -9 and -8, or -7 and 60. The last ones before zero, -101, 61 and
  // -23, lie right beside listed codes yet get the same unknown error as -1, which shows that
  // codes are matched singly and not by range.
  const std::vector<Case> cases = {
      {"-20503", "LOGIN_FAILLOG_ORVANTA_FOR_FIRST_LOGIN"},
      {"-20012", "LOGIN_FAILLOG_ORVANTA_FROZEN"},
      {"-1002", "LOGIN_COMMON_REQUIRE_APPAUTHEN"},
      {"-110", "LOGIN_LONG_TIME_OFFLINE"},
      {"-105", "COMMON_CONFIGURATION_CHANGES"},
      {"-100", "LOGIN_FAILLOG_ORVANTA_SYSTEM_POLICY_ERROR"},
      {"-99", "LOGIN_FAILLOG_ORVANTA_EMAIL_ADDRESS_ERROR"},
      {"-98", "LOGIN_FAILLOG_ORVANTA_ADDRESS_EMPTY"},
      {"-97", "LOGIN_FAILLOG_ORVANTA_PORT_EMPTY"},
      {"-90", "ORVANTA_LOGIN_TIMEOUT"},
      {"-22", "LOGIN_FAILLOG_ORVANTA_DISABLED"},
      {"-21", "LOGIN_FAILLOG_ORVANTA_EXPIRED"},
      {"-20", "LOGIN_FAILLOG_ORVANTA_NOT_ALLOW_PERIOD"},
      {"-17", "MDM_FAILURE_ASSET_VALID_UESR_GROUPS"},
      {"-16", "LOGIN_FAILLOG_ORVANTA_CERT_NUMBER_BEGIN"},
      {"-15", "LOGIN_FAILLOG_ORVANTA_CONCURRENT_USER_LIMIT"},
      {"-10", "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
      {"-9", "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
      {"-8", "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY"},
      {"-7", "LOGIN_FAILLOG_ORVANTA_CERTIFICATE"},
      {"60", "LOGIN_FAILLOG_ORVANTA_CERTIFICATE"},
      {"-5", "LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD"},
      {"-4", "LOGIN_FAILLOG_ORVANTA_NOGATEWAY"},
      {"-3", "LOGIN_FAILLOG_ORVANTA_SYSTEM_BUSY"},
      {"-2", "LOGIN_FAILLOG_ORVANTA_USERIP_FORBIDDEN"},
      {"20000", "LOGIN_FAIL_DEVICE_BUSY"},
      {"-1", "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
      {"-101", "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
      {"61", "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
      {"-23", "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR"},
      {"0", nullptr},
  };
  for (const Case& c : cases) {
    // Both notice codes must give the same message for the same error code, so each row is posted
    // twice.
    for (const char* code : {"login_failed", "long_time_offline"}) {
      SCOPED_TRACE(std::string(code) + " " + c.code);
      // The core sends the code as a JSON integer.
      Post(std::string(R"({"msgCode":")") + code + R"(","errorCode":)" + c.code + "}");
      auto alert = login_test::ShownAlert();
      if (c.key == nullptr) {
        EXPECT_FALSE(alert);
        // Leaves only the current notice code, so zero is tried with long_time_offline as well.
        continue;
      }
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->message(), L(c.key));
      // The alert is never tapped here, so it has to be cleared before the next post; a leftover
      // one would satisfy the second notice code, which expects the same text, and would fail the
      // row for zero.
      Reset();
    }
  }
}

// The single-sign-on account in a real key space, the retry through the
// shell's application delegate.
class SsoRetry : public NoticeFlow {
 protected:
  // The order matters to the parts that follow: the configuration is in place before the delegate
  // is built from it, and the key space is installed and marked ready before the account items are
  // written.
  void SetUp() override {
    NoticeFlow::SetUp();
    if (HasFatalFailure()) return;
    UseConfigFolder("config2", Plist("<key>needSyncMDM</key><integer>1</integer>"));
    kc_ = orv::test::InstallAppKeySpace(rt_.root() + "/keychain");
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    KVY_SetInitState(KVY_INIT_READY);
    // One account with two passwords, which gives the password list its two entries; the tests
    // choose among them by index.
    for (const auto& [name, value] : {std::pair{"NX_K7_ACCOUNT", "alice"}, std::pair{"NX_AD_MDM_PASSWORD", "domain-pw"},
                                      std::pair{"NX_K7_MDM_PASSWORD", "portal-pw"}}) {
      ASSERT_EQ(Orvanta_KeySpace_API_WriteItem(kSsoGroup, name, value), 0) << name;
    }
    delegate_ = std::make_shared<shell::AppDelegate>(*config_);
    // The application is handed a raw pointer, so delegate_ has to keep the object alive until the
    // pointer is taken back in TearDown.
    platform::Application::sharedApplication().setDelegate(delegate_.get());
  }
  void TearDown() override {
    // Taken back before the delegate is destroyed, so the application is not left with a dangling
    // pointer while the rest is torn down.
    platform::Application::sharedApplication().setDelegate(nullptr);
    NoticeFlow::TearDown();
    delegate_.reset();
    orv::test::RemoveAppKeySpace();
    KVY_SetInitState(KVY_INIT_NONE);
  }
  // Tells whether the automatic login began again by looking for its first recorded request. Only
  // the start of the text is compared, so whatever is recorded after the name does not matter.
  static bool Restarted() {
    for (const auto& call : shell::ports::loginFlow()->recorder().calls()) {
      if (call.text.starts_with("getGateWaySettingsWithCallback")) return true;
    }
    return false;
  }

  std::unique_ptr<platform::Keychain> kc_;
  std::shared_ptr<shell::AppDelegate> delegate_;
};

TEST_F(SsoRetry, AStoredPasswordLeftRestartsTheAutomaticLoginWithoutAlert) {
  // Fixes what the indexes mean: with two passwords, index 1 is the last one stored and index 2
  // lies past the end.
  ASSERT_EQ(Login().getITSSOInfo()["ssoPassword"].count(), 2u);
  Login().setItSSOLoginIndex(1);
  Post(R"({"msgCode":"login_failed","errorCode":-5})");
  EXPECT_FALSE(login_test::ShownAlert());
  EXPECT_TRUE(Login().needUpdateITSSOInfo());
  // This flag separates the two outcomes; needUpdateITSSOInfo is raised both here and when no
  // password is left.
  EXPECT_TRUE(Login().nextLoginUseITSSO());
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([] { return Restarted(); })) << "the delegate's dataInit ran";
}

TEST_F(SsoRetry, NoPasswordLeftShowsTheWrongPasswordAlert) {
  // One past the last of the two stored passwords, so there is nothing to retry with and the
  // ordinary alert for -5 has to appear.
  Login().setItSSOLoginIndex(2);
  Post(R"({"msgCode":"login_failed","errorCode":-5})");
  ASSERT_TRUE(login_test::ShownAlert());
  EXPECT_EQ(login_test::ShownAlert()->message(), L("LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD"));
  EXPECT_TRUE(Login().needUpdateITSSOInfo());
  EXPECT_FALSE(Login().nextLoginUseITSSO());
  EXPECT_FALSE(Restarted());
}

TEST_F(SsoRetry, WithoutTheShellsDelegateTheRetryIsNotMadeAndTheAlertShows) {
  platform::Application::sharedApplication().setDelegate(nullptr);
  // Index 0 leaves passwords to try, so the missing delegate is the only reason for the alert.
  Login().setItSSOLoginIndex(0);
  Post(R"({"msgCode":"login_failed","errorCode":-5})");
  ASSERT_TRUE(login_test::ShownAlert());
  EXPECT_EQ(login_test::ShownAlert()->message(), L("LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD"));
  EXPECT_FALSE(Restarted());
}

// The device logout on a phone and on a tablet: the start date under the
// idiom's key, the gesture lock that has a code.
platform::DeviceProfile DeviceOf(platform::Idiom idiom) {
  // Whatever is not the tablet idiom gets the phone profile.
  return idiom == platform::Idiom::kPad ? platform::DeviceProfile::pad() : platform::DeviceProfile::phone();
}

// Claims to have a code, so the logout finds a lock to disable; the recorder then shows whether it
// did.
class LockWithCode : public shell::ports::GestureLock {
 public:
  bool isExistGestureLockCode() override { return true; }
};

class DeviceLogout : public NoticeFlow, public ::testing::WithParamInterface<platform::Idiom> {
 protected:
  // The idiom goes through the constructor because the base fixture takes its device profile when
  // it is built, before SetUp runs.
  DeviceLogout() : NoticeFlow(DeviceOf(GetParam())) {}
  // The SDK's reset makes its single context, which observes this
  // runtime's notification centre.
  void TearDown() override {
    NoticeFlow::TearDown();
    // The context is shared beyond a single test, so it is let go here; otherwise the next test
    // would meet one still tied to this test's runtime.
    sdk::SDKContext::releaseInstance();
  }
  // Together with OtherKey this names the start date that must be used and the one that must be
  // left alone; the two swap with the idiom.
  const char* OwnKey() const { return GetParam() == platform::Idiom::kPad ? "ipadLogoutTime" : "iphoneLogoutTime"; }
  const char* OtherKey() const { return GetParam() == platform::Idiom::kPad ? "iphoneLogoutTime" : "ipadLogoutTime"; }
};

// Follows the two halves of the logout: the usage time, the badge and the login flags are settled
// when the notice arrives, while the settings and the gesture lock wait for the tap.
TEST_P(DeviceLogout, RecordsTheUsageTimeThenErasesTheSettingsAndReturnsToLoginOnce) {
  auto lock = std::make_shared<LockWithCode>();
  shell::ports::bindGestureLock(lock);
  auto& defaults = platform::UserDefaults::standard();
  const auto now = platform::Runtime::current().clock().wallNow();
  // The two ages differ so that the log tells which key was read: 30 seconds for the own key, 90
  // for the other. Both are counted from the runtime's clock, and the exact 30.000000 expected
  // below relies on that clock standing still until the notice is handled.
  defaults.setObject(OwnKey(), Value::date(now - std::chrono::seconds(30)));
  defaults.setObject(OtherKey(), Value::date(now - std::chrono::seconds(90)));
  auto& settings = LoginSetting::shareManage();
  for (const char* key : {"userName", "internetAddress", "intranetAddress"}) settings.applyGateway(Value("x"), key);
  settings.applyGateway(Value("5"), "logLevelEn");
  settings.applyGateway(Value("1"), "autologin");
  // Both flags start raised, so finding them lowered afterwards is the work of the notice.
  Login().setIsLogin(true);
  Login().setIsLogoutingDevice(true);
  Hear(kResetBadgeNumberNotification);

  orv::test::LogTail log;
  Post(R"({"msgCode":"LogoutDevice"})");
  const std::string lines = log.take();
  EXPECT_NE(lines.find("logOutTime 30.000000"), std::string::npos) << "from the idiom's own date";
  // Only the date that was used is removed; the other idiom's date stays.
  EXPECT_TRUE(defaults.objectForKey(OwnKey()).isNull());
  EXPECT_FALSE(defaults.objectForKey(OtherKey()).isNull());
  ASSERT_EQ(posts_.size(), 1u);
  EXPECT_EQ(posts_.front().name, kResetBadgeNumberNotification);
  EXPECT_FALSE(Login().isLogin());
  EXPECT_FALSE(Login().isLogoutingDevice());

  auto alert = login_test::ShownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), L("MESSAGE_ERASE_DATA"));
  EXPECT_EQ(settings.settingText("userName", ""), "x") << "nothing erased before the tap";
  ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
  for (const char* key : {"userName", "internetAddress", "intranetAddress"}) {
    // Getting the fallback back means that no usable value is left; the old "x" would be returned
    // in its place.
    EXPECT_EQ(settings.settingText(key, "unset"), "unset") << key << " emptied";
  }
  // The log level and the automatic login are not emptied like the addresses but set to "0", from
  // "5" and "1".
  EXPECT_EQ(settings.settingText("logLevelEn", ""), "0");
  EXPECT_EQ(settings.settingText("autologin", ""), "0") << "no unified account";
  bool disabled = false;
  // Gathers over all recorded calls, because the lock may have been asked other things before it
  // was disabled.
  for (const auto& call : lock->recorder().calls()) disabled |= call.text == "disableGestureLock";
  EXPECT_TRUE(disabled);
  ASSERT_TRUE(Until([&] { return LoginUp(); }));
  Answered();
  // Counted only after the login screen is up and the answers are in, so a second return caused by
  // the alert would show.
  EXPECT_EQ(Returns(), 1u) << "the alert's own return adds nothing";
}

TEST_P(DeviceLogout, WithoutAStartDateNoUsageEventIsSent) {
  orv::test::LogTail log;
  Post(R"({"msgCode":"LogoutDevice"})");
  const std::string lines = log.take();
  EXPECT_EQ(lines.find("logOutTime"), std::string::npos);
  // The log line names the key that was searched, which proves that the idiom's own key was tried
  // even though it held nothing.
  EXPECT_NE(lines.find(std::string("no start date under ") + OwnKey()), std::string::npos);
  // A missing date costs only the usage event; the logout still goes on to its alert.
  ASSERT_TRUE(login_test::ShownAlert());
}

// Runs each DeviceLogout test for both idioms and ends the test names in Phone or Tablet instead
// of an index.
INSTANTIATE_TEST_SUITE_P(Idioms, DeviceLogout, ::testing::Values(platform::Idiom::kPhone, platform::Idiom::kPad),
                         [](const auto& info) { return info.param == platform::Idiom::kPad ? "Tablet" : "Phone"; });

// The device logout's account: the unified account in a real key space,
// which the SDK logs out when asked.
class LogoutAccount : public NoticeFlow {
 protected:
  void SetUp() override {
    NoticeFlow::SetUp();
    if (HasFatalFailure()) return;
    kc_ = orv::test::InstallAppKeySpace(rt_.root() + "/keychain");
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    KVY_SetInitState(KVY_INIT_READY);
    // Switched on for both rows of the test, so the difference between them comes from
    // needGetTheUnifiedAccount alone.
    Orvanta_SDK_Config_SetEnableUnifiedAccountStatus(1);
  }
  void TearDown() override {
    // A global switch, so it has to go back to 0 or later tests would start with the unified
    // account enabled.
    Orvanta_SDK_Config_SetEnableUnifiedAccountStatus(0);
    NoticeFlow::TearDown();
    // The SDK context is released while the key space still stands; the key space is removed after
    // it, and the keychain object goes last.
    sdk::SDKContext::releaseInstance();
    orv::test::RemoveAppKeySpace();
    KVY_SetInitState(KVY_INIT_NONE);
    kc_.reset();
  }
  std::unique_ptr<platform::Keychain> kc_;
};

TEST_F(LogoutAccount, OnlyTheUnifiedModeLogsTheAccountOutForgetsTheLaunchAddressesAndKeepsAutologin) {
  struct Case {
    const char* what;
    const char* config;
    bool unified;
  } cases[] = {
      {"unified account", "<key>needGetTheUnifiedAccount</key><integer>1</integer>", true},
      {"own account", "<key>needGetTheUnifiedAccount</key><integer>0</integer>", false},
  };
  auto& defaults = platform::UserDefaults::standard();
  auto& settings = LoginSetting::shareManage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a folder of its own, config-unified or config-own, so the second does not
    // reuse the first one's configuration.
    UseConfigFolder(std::string("config-") + (c.unified ? "unified" : "own"), Plist(c.config));
    // Written anew for each row, because the tap in the unified row logs the account out.
    ASSERT_EQ(KeySpace_API_WriteGroupItem("pubAccount", "pAccount", "bob", nullptr), 0);
    // Makes sure that the SDK sees the account beforehand; otherwise finding none after the tap
    // would prove nothing.
    ASSERT_EQ(sdk::LoginAgent::getInstance()->getUnifiedAccount(), std::optional<std::string>("bob"));
    defaults.setObject("OrvantaLaunchingOfInternetAddress", Value("gw.example.com"));
    defaults.setObject("OrvantaLaunchingOfIntranetAddress", Value("10.1.2.3"));
    for (const char* key : {"userName", "internetAddress", "intranetAddress"}) settings.applyGateway(Value("x"), key);
    settings.applyGateway(Value("5"), "logLevelEn");
    settings.applyGateway(Value("1"), "autologin");

    Post(R"({"msgCode":"LogoutDevice"})");
    ASSERT_TRUE(login_test::ShownAlert());
    EXPECT_EQ(sdk::LoginAgent::getInstance()->getUnifiedAccount(), std::optional<std::string>("bob"))
        << "kept until the tap";
    ASSERT_TRUE(login_test::PressAlert(*driver_, 0));

    EXPECT_EQ(sdk::LoginAgent::getInstance()->getUnifiedAccount(),
              c.unified ? std::nullopt : std::optional<std::string>("bob"));
    for (const char* key : {"OrvantaLaunchingOfInternetAddress", "OrvantaLaunchingOfIntranetAddress"}) {
      // One comparison serves both rows: the launch addresses must be gone in unified mode and
      // must still be there otherwise.
      EXPECT_EQ(defaults.objectForKey(key).isNull(), c.unified) << key;
    }
    // The unified mode keeps the seeded "1"; with an own account the tap sets it to "0", as in the
    // device logout test above.
    EXPECT_EQ(settings.settingText("autologin", ""), c.unified ? "1" : "0");
    for (const char* key : {"userName", "internetAddress", "intranetAddress"}) {
      EXPECT_EQ(settings.settingText(key, "unset"), "unset") << key << " emptied either way";
    }
    EXPECT_EQ(settings.settingText("logLevelEn", ""), "0");
    ASSERT_TRUE(Until([&] { return LoginUp(); }));
    Reset();
    // The own-account row leaves both addresses in place, so they are removed by hand to keep them
    // out of what runs next.
    defaults.removeObjectForKey("OrvantaLaunchingOfInternetAddress");
    defaults.removeObjectForKey("OrvantaLaunchingOfIntranetAddress");
  }
}

}  // namespace
}  // namespace orv::app::notice_test::login_notices
