// The automatic login of the login service: whether it may run (the rules
// over a settings snapshot), its run through the real bridge and dispatcher
// with the login, version and binding replies, its usage event, the user
// and network queries over the platform's status bar and Wi-Fi query, and
// the page after login with the engine told the state first.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/login/login_manager.h"
#include "app/login/login_manager_port.h"
#include "app/login/login_manager_rules.h"
#include "app/login/login_model.h"
#include "app/login/login_setting.h"
#include "app/login/support/alerts.h"
#include "app/login/support/manager_world.h"
#include "app/shell/ports.h"
#include "platform/notification_center.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "support/keyspace_env.h"
#include "workbench/context/context.h"
#include "workbench/policy/policy.h"

namespace orv::app {
namespace manager_autologin {
namespace {

using login_rules::AutoLoginSnapshot;
using platform::Value;
using Settings = std::vector<std::pair<std::string, std::string>>;

// Each row shapes a default snapshot, runs the rules once and checks the whole verdict: validity,
// settings to write, the two follow-up requests and the first and last log lines. No live setting
// is touched, so the rows are independent of each other.
TEST(AutoLoginRules, TheFirstRuleThatDecidesDecidesAndPreparesTheSettings) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. A row sets only the
    // fields that matter to it; the rest keep the snapshot's defaults, which the outcome may
    // depend on too.
    void (*shape)(AutoLoginSnapshot&);
    bool valid;
    Settings settings;
    // The verdict only asks for this change and for the index step below. Applying them is the
    // caller's work, which the live-state test further down observes as a cleared flag and a moved
    // index.
    bool clearNext;
    bool advance;
    // The deciding line (level, text); level -1: nothing is logged at all.
    std::pair<int, std::string> last;
  };
  // An empty list means the verdict asks for no setting to be written, so the saved ones are used
  // as they are. It goes with valid verdicts as well as refused ones.
  const Settings none;
  // Settings are compared as an ordered vector of pairs, so a row must list them in the order the
  // rules emit them, not just with the right contents.
  const Case cases[] = {
      {"unified mode off, the user must log in by hand, even with saved credentials",
       [](AutoLoginSnapshot& s) {
         // The credentials set here would pass on their own, as the later row with a saved user
         // and password shows. The empty log proves that this rule decides before the opening log
         // line is written.
         s.forceLoginByUser = true;
         s.user = "alice", s.password = "pw", s.autologin = "1";
       },
       false, none, false, false, {-1, ""}},
      {"unified mode ignores the forced manual login",
       [](AutoLoginSnapshot& s) {
         // No default addresses are set, and the expected settings hold none. The rules therefore
         // leave empty addresses out instead of overwriting the saved ones with blanks.
         s.unifiedMode = true, s.forceLoginByUser = true, s.unified = "uni";
       },
       true, {{"userName", "uni"}, {"password", ""}}, false, false, {4, "unifiedName=uni"}},
      {"unified, no saved user: the unified account with the default addresses even with autologin 0",
       [](AutoLoginSnapshot& s) {
         // With no saved user, autologin "0" does not stop the unified account. Once a saved user
         // equals the unified one, the same "0" without a default refuses the login, as a later
         // row shows.
         s.unifiedMode = true, s.autologin = "0", s.unified = "A";
         s.defaultInternetAddress = "gw.example:443", s.defaultIntranetAddress = "10.1.1.1";
       },
       true,
       {{"userName", "A"}, {"password", ""}, {"internetAddress", "gw.example:443"}, {"intranetAddress", "10.1.1.1"}},
       false, false, {4, "unifiedName=A"}},
      {"unified, no saved user, no unified account",
       [](AutoLoginSnapshot& s) { s.unifiedMode = true, s.defaultAutoLogin = 1; },
       false, none, false, false, {4, "[app:isAutoLoginValid] isAutoLoginValid = false"}},
      {"unified, the saved user is the unified one, autologin by the mode's default",
       [](AutoLoginSnapshot& s) { s.unifiedMode = true, s.defaultAutoLogin = 1, s.user = "A", s.unified = "A"; },
       true, none, false, false, {4, "isAutoLoginValid:isLogined"}},
      {"unified, the saved user is the unified one but autologin 0 and no default: the saved credentials' rule",
       [](AutoLoginSnapshot& s) { s.unifiedMode = true, s.user = "A", s.password = "pw", s.autologin = "0",
                                  s.unified = "A"; },
       false, none, false, false, {4, "[app:isAutoLoginValid] isAutoLoginValid = false"}},
      {"unified, saved user A, unified account B",
       [](AutoLoginSnapshot& s) { s.unifiedMode = true, s.user = "A", s.password = "pw", s.unified = "B"; },
       true, {{"userName", "B"}, {"password", ""}}, false, false,
       {4, "isAutoLoginValid:isLoginedAndTheUnifiedAccountIsChanged"}},
      {"saved user and password",
       [](AutoLoginSnapshot& s) { s.user = "alice", s.password = "pw", s.autologin = "1"; },
       true, none, false, false, {4, "[app:isAutoLoginValid] isAutoLoginValid = true"}},
      {"saved user, empty password and suffix",
       [](AutoLoginSnapshot& s) { s.user = "alice", s.autologin = "1"; },
       false, none, false, false, {4, "[app:isAutoLoginValid] isAutoLoginValid = false"}},
      {"saved user, empty password, a suffix",
       [](AutoLoginSnapshot& s) { s.user = "alice", s.suffix = "corp", s.autologin = "1"; },
       true, none, false, false, {4, "[app:isAutoLoginValid] isAutoLoginValid = true"}},
      {"saved credentials, autologin missing outside unified mode reads 0",
       [](AutoLoginSnapshot& s) { s.user = "alice", s.password = "pw", s.defaultAutoLogin = 1; },
       false, none, false, false, {4, "[app:isAutoLoginValid] isAutoLoginValid = false"}},
      {"saved credentials but the next login uses the single-sign-on account",
       [](AutoLoginSnapshot& s) {
         // The saved credentials are complete, yet the request for the single-sign-on account
         // wins. The index stays at its default, so "p1" is taken, and the verdict asks to clear
         // the request and to move on to the next password.
         s.user = "alice", s.password = "pw", s.autologin = "1", s.nextLoginUseITSSO = true;
         s.ssoMode = true, s.ssoUserName = "sso", s.ssoPasswords = {"p1", "p2"};
       },
       true, {{"userName", "sso"}, {"password", "p1"}, {"autologin", "1"}}, true, true,
       {5, "[app:isAutoLoginValid] get ssoInfo"}},
      {"the next login asks for the single-sign-on account outside its mode",
       [](AutoLoginSnapshot& s) {
         // Without ssoMode the request cannot be met, and the rules do not fall back to the saved
         // credentials although they are complete. The request is not cleared either.
         s.user = "alice", s.password = "pw", s.autologin = "1", s.nextLoginUseITSSO = true;
         s.ssoUserName = "sso", s.ssoPasswords = {"p1"};
       },
       false, none, false, false, {4, "[app:isAutoLoginValid] isAutoLoginValid = false"}},
      {"another application's login request without saved credentials",
       [](AutoLoginSnapshot& s) {
         // All that is written is autologin; the name and domain of the request do not go into the
         // settings through the verdict. The next row drops the domain and is refused, so a user
         // name alone is not enough.
         s.launch = Value::dict({{"pagename", "login"}, {"username", "u"}, {"domain", "d"}});
       },
       true, {{"autologin", "1"}}, false, false, {1, "<launch>"}},
      {"a login request without a domain",
       [](AutoLoginSnapshot& s) { s.launch = Value::dict({{"pagename", "login"}, {"username", "u"}}); },
       false, none, false, false, {4, "[app:isAutoLoginValid] isAutoLoginValid = false"}},
      {"single sign-on, nothing saved, the second password's turn",
       [](AutoLoginSnapshot& s) {
         // The index selects the password: 1 takes "p2" from the list of two. Nothing is saved
         // here, so the single-sign-on account gets its turn without nextLoginUseITSSO being set.
         s.ssoMode = true, s.ssoUserName = "sso", s.ssoPasswords = {"p1", "p2"}, s.itSSOLoginIndex = 1;
       },
       true, {{"userName", "sso"}, {"password", "p2"}, {"autologin", "1"}}, true, true,
       {5, "[app:isAutoLoginValid] get ssoInfo"}},
      {"single sign-on after a manual login (index 99)",
       [](AutoLoginSnapshot& s) {
         // Index 99 lies past the two passwords, so none is left to try. The request is still
         // cleared, but the index is not advanced, the same end as with an empty password list.
         s.ssoMode = true, s.ssoUserName = "sso", s.ssoPasswords = {"p1", "p2"}, s.itSSOLoginIndex = 99;
       },
       false, none, true, false, {1, "[app:isAutoLoginValid] sso pwds is empty"}},
      {"single sign-on account without passwords",
       [](AutoLoginSnapshot& s) { s.ssoMode = true, s.ssoUserName = "sso"; },
       false, none, true, false, {1, "[app:isAutoLoginValid] sso pwds is empty"}},
      {"single sign-on with a saved user but no password: not its turn",
       [](AutoLoginSnapshot& s) { s.ssoMode = true, s.user = "alice", s.ssoUserName = "sso", s.ssoPasswords = {"p1"}; },
       false, none, false, false, {4, "[app:isAutoLoginValid] isAutoLoginValid = false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh snapshot for each row keeps one row's fields from leaking into the next.
    AutoLoginSnapshot s;
    c.shape(s);
    const login_rules::AutoLoginVerdict v = login_rules::autoLoginVerdictOf(s);
    EXPECT_EQ(v.valid, c.valid);
    EXPECT_EQ(v.settings, c.settings);
    EXPECT_EQ(v.clearNextLoginUseITSSO, c.clearNext);
    EXPECT_EQ(v.advanceSsoIndex, c.advance);
    // A negative level marks the row where nothing may be logged. The loop must go on here, since
    // front() and back() below need a log that is not empty.
    if (c.last.first < 0) {
      EXPECT_TRUE(v.log.empty());
      continue;
    }
    ASSERT_FALSE(v.log.empty());
    EXPECT_EQ(v.log.front().first, 1);
    // Finding the prefix at position 0 means the text starts with it. The rest of the line is left
    // open because it varies with the snapshot.
    EXPECT_EQ(v.log.front().second.rfind("isAutoLoginValid:", 0), 0u) << v.log.front().second;
    // The launch row's text holds the printed form of its dictionary, so it is built from the
    // snapshot instead of being spelled out in the table.
    const std::string last = c.last.second == "<launch>" ? "isAutoLoginValid:" + s.launch.description() : c.last.second;
    // Level and text are compared together, and on the last entry, so a rule that logs anything
    // after its deciding line fails here.
    EXPECT_EQ(v.log.back(), std::make_pair(c.last.first, last));
  }
}

// The reply code alone does not decide the event: code 1 with offline set counts as a failure,
// carries the error code in its label and reports the time under two names.
TEST(AutoLoginRules, TheUsageEventOfEachEnd) {
  struct Case {
    const char* name;
    std::int64_t code;
    bool offline;
    // With no code the label ends in "(null)", so a missing error stays visible in the event
    // instead of leaving the label cut short.
    std::optional<std::string> error;
    bool online;
    const char* label;
    Settings values;
  };
  // The duration is passed in as finished text and must come out unchanged in the values, so the
  // event does no formatting of its own.
  const std::string t = "2.500000";
  const Case cases[] = {
      {"online success", 1, false, std::nullopt, true, "AutoLogin:success", {{"autoLoginSuccessTime", t}}},
      {"offline login", 1, true, "-95", false, "AutoLogin offLineLogin errorCode:-95",
       {{"autoLoginFailedTime", t}, {"autoLoginTime", t}}},
      {"wrong password", 0, false, "-5", false, "AutoLogin failed errorCode:-5", {{"autoLoginFailedTime", t}}},
      {"failure without a code", 0, false, std::nullopt, false, "AutoLogin failed errorCode:(null)",
       {{"autoLoginFailedTime", t}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const login_rules::AutoLoginEvent e = login_rules::autoLoginEventOf(c.code, c.offline, c.error, t);
    EXPECT_EQ(e.online, c.online);
    EXPECT_EQ(e.label, c.label);
    EXPECT_EQ(e.values, c.values);
  }
}

class ManagerAutoLogin : public login_test::ManagerWorld {
 protected:
  // The configuration folder with these extra plist entries.
  void UseConfig(const std::string& entries) {
    // The counter is raised before use, giving "auto1", "auto2" and so on. A test can therefore
    // switch configurations several times without writing over a folder it used before.
    UseConfigFolder("auto" + std::to_string(++autoConfigs_),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
                        "</dict></plist>\n");
  }
  // A reply of `tag` as the dispatcher delivers it.
  static void Reply(const char* tag, const char* ret, const Value& data) {
    Value info = Value::dict({{"ret", ret}});
    // Null data leaves the outputdata key out altogether, so a reply without data differs from one
    // carrying an empty dictionary.
    if (!data.isNull()) info = info.with("outputdata", data);
    // The handler is called directly instead of through the notification center, so it has run by
    // the time this returns and tests can check its immediate effects without pumping.
    M().onLoginManagerCallback(platform::Notification{tag, nullptr, info});
  }
  // A login dictionary the bridge refuses (the pair separator in the
  // name): nothing reaches the core, so only the replies a test delivers
  // itself come to the service.
  static Value Dict() {
    // The name and password keys end in "=", the same spelling the login screen uses for its login
    // dictionary.
    return Value::dict({{"userName=", "alice&nxsp"}, {"password=", "pw"}, {"remember", "1"}, {"autologin", "1"},
                        {"offline", "0"}, {"suffix", ""}});
  }
  std::shared_ptr<platform::ScriptedReachability> Net() {
    // The caller keeps the pointer and changes the network with set(). Until then the source
    // reports no connection and no Wi-Fi name.
    auto net = std::make_shared<platform::ScriptedReachability>();
    rt_.runtime().setReachabilitySource(net);
    return net;
  }
  int autoConfigs_ = 0;
};

// The decision over the live settings, configuration, user defaults and
// key space: what it reads and what it leaves behind.
TEST_F(ManagerAutoLogin, TheDecisionReadsTheLiveStateAndWritesItsSettings) {
  LoginSetting& setting = LoginSetting::shareManage();
  auto& defaults = platform::UserDefaults::standard();
  // The single-sign-on half of the test runs under this entry; the saved-credentials half further
  // down replaces it with an empty configuration.
  UseConfig("<key>needSyncMDM</key><integer>1</integer>");
  const auto keychain = orv::test::InstallAppKeySpace(rt_.root() + "/auto-keychain");
  ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
  KVY_SetInitState(KVY_INIT_READY);
  // Cleanup sits in a destructor because a failed ASSERT returns from the test at once. Being
  // declared after keychain, this object is destroyed first, so the key space is removed while
  // keychain still exists.
  struct Restore {
    ~Restore() {
      orv::test::RemoveAppKeySpace();
      KVY_SetInitState(KVY_INIT_NONE);
    }
  } restore;
  // One account and two passwords are stored. The decision offers the NX_AD_MDM_PASSWORD item
  // before the NX_K7_MDM_PASSWORD one, whatever order they are written in; the loop below relies
  // on that.
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem(kSsoGroup, "NX_K7_ACCOUNT", "carol"), 0);
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem(kSsoGroup, "NX_AD_MDM_PASSWORD", "ad"), 0);
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem(kSsoGroup, "NX_K7_MDM_PASSWORD", "k7"), 0);
  // Saved credentials would decide before single sign-on gets its turn, so they are removed for
  // the first pass.
  setting.getSetting().erase("userName");
  setting.getSetting().erase("password");
  setting.getSetting().erase("autologin");
  M().setItSSOLoginIndex(0);
  M().setNextLoginUseITSSO(false);
  // Each stored password in turn, then none is left.
  for (const char* password : {"ad", "k7"}) {
    SCOPED_TRACE(password);
    // The first pass left a user name, a password and autologin "1" in the settings. Without this
    // request the second pass would simply accept those saved credentials and never reach the
    // second password. The comparison goes through std::string because two char pointers would
    // compare addresses.
    if (std::string(password) == "k7") {
      M().setNextLoginUseITSSO(true);
    }
    ASSERT_TRUE(shell::ports::loginFlow()->isAutoLoginValid(Value()));
    EXPECT_EQ(setting.settingText("userName", ""), "carol");
    EXPECT_EQ(setting.settingText("password", ""), password);
    EXPECT_EQ(setting.settingText("autologin", ""), "1");
    EXPECT_FALSE(M().nextLoginUseITSSO());
  }
  // Each accepted password moved the index by one, 0 to 1 to 2, which is now past the last of the
  // two.
  EXPECT_EQ(M().itSSOLoginIndex(), 2u);
  M().setNextLoginUseITSSO(true);
  // Saved credentials from the second pass are still there, but a request with no password left is
  // refused rather than falling back to them. The request is cleared all the same, so it cannot
  // block the next attempt, and the index stays at 2.
  EXPECT_FALSE(shell::ports::loginFlow()->isAutoLoginValid(Value()));
  EXPECT_FALSE(M().nextLoginUseITSSO());
  EXPECT_EQ(M().itSSOLoginIndex(), 2u);

  // Saved credentials, unless the user must log in by hand.
  UseConfig("");
  // Only the password needs setting: the loop already left the user name "carol" and autologin "1"
  // behind.
  setting.applyGateway(Value("pw"), "password");
  EXPECT_TRUE(shell::ports::loginFlow()->isAutoLoginValid(Value()));
  defaults.setBool(kForceLoginByUserKey, true);
  EXPECT_FALSE(shell::ports::loginFlow()->isAutoLoginValid(Value()));
  // The flag lives in the user defaults, so it is put back to false instead of being left to
  // refuse later automatic logins.
  defaults.setBool(kForceLoginByUserKey, false);
}

TEST_F(ManagerAutoLogin, WithoutACallbackNothingIsSent) {
  // This date works as a marker. A handled login reply removes it, as the next test shows, so
  // finding it afterwards means the call stopped before doing any work.
  platform::UserDefaults::standard().setObject("autoLoginDate", Value("then"));
  M().autoLoginWithDict(Dict(), nullptr);
  EXPECT_FALSE(Awaited("mavlen/mavlen_login"));
  EXPECT_FALSE(platform::UserDefaults::standard().objectForKey("autoLoginDate").isNull());
  EXPECT_TRUE(completions_.empty());
}

// The completion's code follows the reply's ret, but the path depends on the error code too: ret
// "1" with "-95" is an offline login that ends at once, while ret "1" without an error goes
// through version and binding checks before completing.
TEST_F(ManagerAutoLogin, FailedAndOfflineLoginsEndAtOnceOnlineOnesGoOnToTheVersionAndBindingChecks) {
  struct Case {
    const char* name;
    const char* ret;
    Value reply;
    bool versionAsked;
    std::int64_t code;
  };
  const Case cases[] = {
      {"offline login", "1", Value::dict({{"errorCode", "-95"}}), false, 1},
      {"gateway refused", "0", Value::dict({{"errorCode", "-110"}}), false, 0},
      {"online login", "1", Value::dict({{"fullName", "Alice"}}), true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    completions_.clear();
    // The service object outlives a row, so its offline mark is reset to keep one row's result
    // from steering the next.
    M().setOfflinelogin(false);
    Gw("enrol", R"("clear":true,"bind":{"requestcheckresult":"1"})");
    platform::UserDefaults::standard().setObject("autoLoginDate", Value("then"));
    M().autoLoginWithDict(Dict(), [this](std::int64_t code, const Value& info, bool flag) {
      completions_.push_back({code, info, flag});
    });
    Reply("mavlen/mavlen_login", c.ret, c.reply);
    // The start date is used up at the login reply however the login ended, so a later login
    // cannot measure its time from an old start.
    EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("autoLoginDate").isNull());
    EXPECT_EQ(Awaited("mdm/mdm_checkselfversion"), c.versionAsked);
    if (c.versionAsked) {
      EXPECT_TRUE(completions_.empty()) << "the chain goes on";
      // The wait for the version reply ends first, and only then can the binding check complete
      // the login. Waiting in two steps shows which link failed if the chain breaks.
      ASSERT_TRUE(PumpFor("the version check's reply", [] { return !Awaited("mdm/mdm_checkselfversion"); }));
      ASSERT_TRUE(PumpFor("the binding check's completion", [this] { return !completions_.empty(); }));
      EXPECT_EQ(BindChecks(), 1u);
    } else {
      // Only the refused login puts up an alert. Pressing its button here also keeps the alert
      // from covering the next row.
      if (c.code == 0) {
        ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
      }
      EXPECT_EQ(BindChecks(), 0u);
    }
    ASSERT_EQ(completions_.size(), 1u);
    EXPECT_EQ(completions_[0].code, c.code);
    EXPECT_FALSE(completions_[0].flag);
    // For the online login the completion carries the binding check's data, not the login reply,
    // so the comparison holds only for logins that ended at once.
    if (!c.versionAsked) {
      EXPECT_EQ(completions_[0].info, c.reply);
    }
    ASSERT_TRUE(driver_->settle());
  }
}

TEST_F(ManagerAutoLogin, AnAccountHoldingTheSeparatorFailsWithoutSendingAnything) {
  M().autoLoginWithDict(Dict(), [this](std::int64_t code, const Value& info, bool flag) {
    completions_.push_back({code, info, flag});
  });
  // No reply is delivered by the test here, so the completion can only come from the refusal
  // itself.
  ASSERT_TRUE(PumpFor("the refused login's completion", [this] { return !completions_.empty(); }));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(completions_[0].code, 0);
  ASSERT_TRUE(login_test::ShownAlert());
  EXPECT_TRUE(login_test::PressAlert(*driver_, 0));
  EXPECT_FALSE(Awaited("mdm/mdm_checkselfversion"));
  // Counted after the alert's button is pressed, so the press must not complete the login a second
  // time.
  EXPECT_EQ(completions_.size(), 1u);
}

TEST_F(ManagerAutoLogin, TheUserNameWithItsSuffix) {
  const struct {
    const char* user;
    const char* suffix;
    // An empty user stays empty even with a suffix, so no bare "@corp" is ever shown; an empty
    // suffix adds no "@".
    const char* want;
  } cases[] = {{"alice", "corp", "alice@corp"}, {"alice", "", "alice"}, {"", "corp", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    LoginSetting::shareManage().applyGateway(Value(c.user), "userName");
    LoginSetting::shareManage().applyGateway(Value(c.suffix), "Suffix");
    EXPECT_EQ(shell::ports::loginFlow()->getLoginUserName(), c.want);
  }
}

TEST_F(ManagerAutoLogin, TheNetworkTypeAndTheWifiNameFollowTheNetwork) {
  auto net = Net();
  EXPECT_EQ(shell::ports::loginFlow()->getNetStatusType(), 0);
  EXPECT_EQ(M().getWifiName(), std::nullopt);
  net->set(platform::ReachableViaWiFi, platform::WifiNetwork{"corp-wlan", "00:11:22:33:44:55"});
  EXPECT_EQ(shell::ports::loginFlow()->getNetStatusType(), 5);
  EXPECT_EQ(M().getWifiName(), std::optional<std::string>("corp-wlan"));
  net->set(platform::ReachableViaWWAN);
  // The cellular type comes from the device profile, so the expected value is read there rather
  // than fixed as the Wi-Fi value 5 is.
  EXPECT_EQ(shell::ports::loginFlow()->getNetStatusType(), rt_.runtime().device().profile().cellularDataNetworkType);
  EXPECT_EQ(M().getWifiName(), std::nullopt);
}

TEST_F(ManagerAutoLogin, IntranetNetworkByTheConfiguredList) {
  struct Case {
    const char* name;
    bool listed;  // the list {"corp-wlan", "lab"}; else none configured
    platform::NetworkStatus status;
    std::optional<std::string> joined;
    // A null value asks about the joined network; a name given here is checked instead, even with
    // no connection at all. Matching is by exact case, so "Lab" does not match "lab".
    Value given;
    bool want;
  };
  const Case cases[] = {
      {"no list, off Wi-Fi", false, platform::NotReachable, std::nullopt, Value(), true},
      {"listed network joined", true, platform::ReachableViaWiFi, "corp-wlan", Value(), true},
      {"other network joined", true, platform::ReachableViaWiFi, "cafe", Value(), false},
      {"the listed name over the cellular network", true, platform::ReachableViaWWAN, "corp-wlan", Value(), false},
      {"a network named (null)", true, platform::ReachableViaWiFi, "(null)", Value(), false},
      {"a given name", true, platform::NotReachable, std::nullopt, Value("lab"), true},
      {"a given name differs in case", true, platform::ReachableViaWiFi, "lab", Value("Lab"), false},
  };
  auto net = Net();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseConfig(c.listed ? "<key>intarnetSSID</key><array><string>corp-wlan</string><string>lab</string></array>" : "");
    std::optional<platform::WifiNetwork> wifi;
    // The name is supplied whatever the status is. That lets one row offer "corp-wlan" over the
    // cellular network and show that the status has to be Wi-Fi as well.
    if (c.joined) wifi = platform::WifiNetwork{*c.joined, "00:11:22:33:44:55"};
    net->set(c.status, wifi);
    EXPECT_EQ(shell::ports::loginFlow()->isIntarnetSSID(c.given), c.want);
  }
}

TEST_F(ManagerAutoLogin, ThePageAfterLoginWithTheEngineToldFirst) {
  struct Case {
    const char* name;
    std::optional<std::string> accesscheckEn;
    const char* safeCheckMode;
    bool mdm;
    bool thirdPartyCheck;
    const char* page;
    bool posted;
  };
  // The safety check page needs accesscheckEn "1", mode "0" and MDM on together. Another
  // application's check is posted only when the first two hold with MDM off, and the page is then
  // still the workspace.
  const Case cases[] = {
      {"access check, mode 0, MDM on", "1", "0", true, false, "safetyCheck", false},
      {"access check, mode 0, MDM off", "1", "0", false, false, "workspace", false},
      {"access check, mode 0, MDM off, another application's check", "1", "0", false, true, "workspace", true},
      {"access check, mode 1, MDM on", "1", "1", true, false, "workspace", false},
      {"no access check setting", std::nullopt, "0", true, false, "workspace", false},
      {"another application's check with MDM on and no access check", "0", "1", true, true, "workspace", false},
  };
  LoginSetting& setting = LoginSetting::shareManage();
  int posts = 0;
  auto heard = platform::NotificationCenter::defaultCenter().addObserver(
      shell::kThirdPartSafeCheckNotification, nullptr, [&](const platform::Notification&) { ++posts; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posts = 0;
    // Erased first because the missing setting is a case of its own; otherwise the value of the
    // row before would remain.
    setting.getSetting().erase("accesscheckEn");
    if (c.accesscheckEn) setting.applyGateway(Value(*c.accesscheckEn), "accesscheckEn");
    setting.applyGateway(Value(c.safeCheckMode), "safecheckmode");
    setting.setThirdPartyCheck(c.thirdPartyCheck);
    g_stMavlenPolicyCfgSave.ulMdmEnable = c.mdm ? 1 : 0;
    // The query answers 0 when MDM is on, hence the comparison with 0. The check makes sure the
    // switch took effect before the page is judged.
    ASSERT_EQ(Mavlen_API_GetMdmEnablePolicy() == 0, c.mdm);
    // Several rows in a row expect state 3. Without this reset, the value left by the previous row
    // would satisfy the wait at once and prove nothing.
    g_eOrvanta_Status.store(0);
    const std::uint32_t state = std::string(c.page) == "safetyCheck" ? 2 : 3;
    std::vector<std::string> pages;
    bool toldFirst = false;
    shell::ports::loginFlow()->loginForwardPublicWithCallback([&](const std::optional<std::string>& page) {
      pages.push_back(page.value_or("(none)"));
      // The request left before this call: the engine takes it meanwhile.
      toldFirst = PumpFor("the engine's state", [state] { return g_eOrvanta_Status.load() == state; });
    });
    // Nothing is pumped between the call and this check, so the page callback must have run before
    // the call returned, and exactly once.
    EXPECT_EQ(pages, std::vector<std::string>{c.page});
    EXPECT_TRUE(toldFirst);
    EXPECT_EQ(posts, c.posted ? 1 : 0);
  }
  // Both switches are shared state outside the fixture's own fields, so they are put back, MDM to
  // on, for whatever runs next.
  setting.setThirdPartyCheck(false);
  g_stMavlenPolicyCfgSave.ulMdmEnable = 1;
}

TEST_F(ManagerAutoLogin, TheNavigationWaitAnswersThroughTheEngine) {
  std::vector<std::int64_t> codes;
  shell::ports::loginFlow()->waitNavigationWithInfo(Value(), [&](std::int64_t code) { codes.push_back(code); });
  ASSERT_TRUE(PumpFor("the navigation wait's reply", [&] { return !codes.empty(); }));
  EXPECT_EQ(codes, std::vector<std::int64_t>{1});
  std::vector<std::pair<std::int64_t, Value>> failed;
  // This form also hands over the reply's data and a flag. It is given a failing reply directly,
  // to show that code 0 and the data arrive unchanged.
  M().waitNavigationWithInfo(Value(), [&](std::int64_t code, const Value& data, bool flag) {
    EXPECT_FALSE(flag);
    failed.emplace_back(code, data);
  });
  Reply("mdm/mdm_waitNavigationInfo", "0", Value::dict({{"reason", "x"}}));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first, 0);
  EXPECT_EQ(failed[0].second, Value::dict({{"reason", "x"}}));
}

}  // namespace
}  // namespace manager_autologin
}  // namespace orv::app
