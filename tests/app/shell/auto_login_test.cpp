// The automatic login and the first page, with a scripted login flow whose
// replies the test gives one by one, and the introduction pages of a new
// version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/app_delegate.h"
#include "app/shell/config.h"
#include "app/shell/ports.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "platform/value.h"
#include "shell_world.h"

namespace {

using orv::platform::Value;
namespace ports = orv::app::shell::ports;
using orv::app::shell::AppDelegate;

// Everything the flow, the view and the splash notice saw, in order.
using Events = std::vector<std::string>;

// Plays the login flow for AppDelegate. Each call that takes a callback adds an event and parks
// the callback in a member, so the delegate stops there until the test calls that member, as in
// flow_->settings(1, data). Plain queries answer at once from fields the test sets and leave no
// event. The constructor also watches the two observed flags, so a change the delegate makes to
// them takes its place among the calls.
struct ScriptFlow : ports::LoginFlow {
  // The two flags the start-up sets are events in the same order.
  explicit ScriptFlow(Events& e)
      : events(e),
        loginTold(observedState()->isLogin().observe(
            [this](const bool& on) { events.push_back(std::string("isLogin ") + (on ? "1" : "0")); })),
        loginFlowTold(observedState()->isLoginFlow().observe(
            [this](const bool& on) { events.push_back(std::string("isLoginFlow ") + (on ? "1" : "0")); })) {}
  // Parking the reply overwrites the one from an earlier request, so a test must answer after the
  // call it means to answer.
  void getGateWaySettingsWithCallback(Reply r) override {
    events.push_back("settings");
    settings = std::move(r);
  }
  // The whole dictionary goes into the event as text, so comparing events also checks what was
  // applied.
  void applyGateway(const Value& v) override { events.push_back("apply " + v.description()); }
  Value getTheDefaultSettingInfo() override { return defaults; }
  void saveGateWaySettingsWithInfo(const Value& v, Reply r) override {
    events.push_back("save " + v.description());
    save = std::move(r);
  }
  // A key missing from the map gives the caller's fallback, so a test stores just the settings it
  // cares about.
  Value getSettingWithKey(const std::string& key, const Value& fallback) override {
    const auto it = stored.find(key);
    return it != stored.end() ? it->second : fallback;
  }
  void setFirstLogin(bool on) override { events.push_back(std::string("firstLogin ") + (on ? "1" : "0")); }
  void setSrcPackageName(const std::string& n) override { events.push_back("srcPackageName " + n); }
  bool isIntarnetSSID(const Value&) override { return intranet; }
  bool isAutoLoginValid(const Value&) override { return valid; }
  void setIsAutoLogin(bool on) override { events.push_back(std::string("isAutoLogin ") + (on ? "1" : "0")); }
  // The event holds the name alone. The dictionary is kept in dict, where a test can compare it
  // key by key.
  void autoLoginWithDict(const Value& d, Reply r) override {
    events.push_back("autoLogin");
    dict = d;
    login = std::move(r);
  }
  std::uint64_t itSSOLoginIndex() override { return index; }
  Value getITSSOInfo() override { return sso; }
  void setNextLoginUseITSSO(bool on) override { events.push_back(std::string("nextLoginUseITSSO ") + (on ? "1" : "0")); }
  bool needUpdateITSSOInfo() override { return needUpdate; }
  void saveITSSOInfoByUserInfo(const Value&) override { events.push_back("saveITSSOInfo"); }
  void getPolicyWithcallback(Result r) override {
    events.push_back("policy");
    policy = std::move(r);
  }
  std::string getSafeCheckMode() override { return safeMode; }
  void waitNavigationWithInfo(const Value&, Result r) override {
    events.push_back("wait");
    wait = std::move(r);
  }
  void loginForwardPublicWithCallback(Page r) override {
    events.push_back("forward");
    forward = std::move(r);
  }

  // A reference to the fixture's list, which ScriptView and the splash observer also write to. One
  // shared list is what lets a test check order across all three.
  Events& events;
  // Kept as members because both callbacks capture this and must not be dropped while the flow is
  // in use.
  orv::platform::Registration loginTold, loginFlowTold;
  Reply settings, save, login;
  Result policy, wait;
  Page forward;
  Value defaults, sso, dict;
  std::map<std::string, Value> stored;
  // With intranet and valid both true the decision goes on to autoLogin. Setting either to false
  // leads to the login screen.
  bool intranet = true, valid = true, needUpdate = false;
  std::uint64_t index = 0;
  std::string safeMode = "0";
};

// Records what the delegate asks to be shown. The two present methods then hand the call on to
// ports::View and return its handle, so the delegate carries on with a real result.
struct ScriptView : ports::View {
  explicit ScriptView(Events& e) : events(e) {}
  // The registered flag and the content are added in agreement mode only, giving for example
  // "agreement on=41 flow=99 animated=1 registered=0 terms". A plain login event ends after
  // animated.
  Handle presentLogin(Handle on, LoginMode mode, int flow, bool animated, const std::string& content, bool registered,
                      std::function<void()> done) override {
    events.push_back(std::string(mode == LoginMode::kAgreement ? "agreement" : "login") + " on=" + std::to_string(on) +
                     " flow=" + std::to_string(flow) + " animated=" + (animated ? "1" : "0") +
                     (mode == LoginMode::kAgreement ? " registered=" + std::to_string(registered) + " " + content : ""));
    return View::presentLogin(on, mode, flow, animated, content, registered, std::move(done));
  }
  Handle presentSafetyCheck(Handle on, int flow) override {
    events.push_back("safetyCheck on=" + std::to_string(on) + " flow=" + std::to_string(flow));
    return View::presentSafetyCheck(on, flow);
  }
  // Only the number of images is recorded, so two configured images give "introduce 2" whatever
  // their paths are.
  void showIntroducePages(const std::vector<std::string>& images) override {
    events.push_back("introduce " + std::to_string(images.size()));
  }
  Events& events;
};

// Set as the delegate's sideViewController. It comes back as on=41 in the events, which proves
// that screens are presented on that container.
constexpr AppDelegate::Handle kContainer = 41;

// Builds a delegate over a config.plist written on the spot, with the flow and view ports bound to
// the recorders above. Derived fixtures pass plist keys and a bundle version to the constructor,
// since both must be in place before the delegate exists.
class AutoLoginTest : public ::testing::Test {
 protected:
  explicit AutoLoginTest(std::string config = {}, std::string version = "2.0.9")
      : world_(Setup(version)) {
    const std::string bundle = world_.rt().root() + "/bundle";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // file is complete before Config is built from the directory.
    std::ofstream(bundle + "/config.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                            << config << "</dict></plist>\n";
    config_ = std::make_unique<orv::app::shell::Config>(bundle);
    flow_ = std::make_shared<ScriptFlow>(events_);
    // Both ports are bound before the delegate is made, so the recorders are in place from its
    // first call.
    ports::bindLoginFlow(flow_);
    ports::bindView(std::make_shared<ScriptView>(events_));
    delegate_ = std::make_shared<AppDelegate>(*config_);
    delegate_->sideViewController = kContainer;
    // The notice lands in the same list as the flow and view calls, so a test can tell a splash
    // that ended before a screen from one that ended after it.
    notice_ = orv::platform::NotificationCenter::defaultCenter().addObserver(
        orv::app::shell::kStopBeginAnimationNotification, nullptr,
        [this](const orv::platform::Notification&) { events_.push_back("splashEnd"); });
  }

  // Static because it runs in the initializer of world_, the first member, when no other member
  // exists yet.
  static orv::test::ShellWorld::Setup Setup(const std::string& version) {
    orv::test::ShellWorld::Setup s;
    s.extraInfo = "<key>CFBundleVersion</key><string>" + version + "</string>";
    return s;
  }

  // The events since the last take.
  Events Take() { return std::exchange(events_, {}); }

  orv::test::ShellWorld world_;
  // The flow and the view hold references to this vector, so it is declared before them, and Take
  // empties it in place instead of swapping in another object.
  Events events_;
  // Declared before delegate_, which is built from it, so the fixture lets go of the delegate
  // first.
  std::unique_ptr<orv::app::shell::Config> config_;
  std::shared_ptr<ScriptFlow> flow_;
  std::shared_ptr<AppDelegate> delegate_;
  orv::platform::Registration notice_;
};

// Walks dataInit through the settings reply and, where default settings exist, the save reply, up
// to autoLogin. Whatever the replies say, the walk ends in autoLogin; they only decide what is
// applied on the way.
TEST_F(AutoLoginTest, SettingsStepMergesAndStoresDefaults) {
  const Value data = Value::dict({{"userName", "kim"}});
  struct Case {
    const char* name;
    std::int64_t result;
    Value data;
    Value defaults;
    std::optional<std::int64_t> saved;  // the save's reply, when defaults are stored
    Events events;
  };
  // Data that was read is applied with offline set to 1 added: userName kim becomes userName kim
  // plus offline 1. Nil data gets no such entry and is applied as an empty dictionary, and a
  // result of 0 applies nothing.
  const std::string merged = data.with("offline", "1").description();
  const Value defaults = Value::dict({{"remember", "1"}});
  const Case cases[] = {
      {"read, no defaults", 1, data, Value(), std::nullopt, {"settings", "apply " + merged, "autoLogin"}},
      {"read, nil data", 1, Value(), Value(), std::nullopt, {"settings", "apply " + Value(Value::Dict{}).description(), "autoLogin"}},
      {"not read", 0, data, Value(), std::nullopt, {"settings", "autoLogin"}},
      {"defaults stored", 1, data, defaults, 1,
       {"settings", "apply " + merged, "save " + defaults.description(), "apply " + defaults.description(), "autoLogin"}},
      {"defaults refused", 0, data, defaults, 0, {"settings", "save " + defaults.description(), "autoLogin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Take();
    flow_->defaults = c.defaults;
    delegate_->dataInit({});
    ASSERT_TRUE(flow_->settings);
    flow_->settings(c.result, c.data);
    // The flow is asked to save only when there are defaults, and only after the settings reply,
    // so this answer has to come second. A reply of 1 applies the defaults, while 0 goes straight
    // to autoLogin.
    if (c.saved) {
      ASSERT_TRUE(flow_->save);
      flow_->save(*c.saved, Value());
    }
    Events got = Take();
    // The decision's own steps are checked elsewhere.
    got.erase(std::remove(got.begin(), got.end(), "isAutoLogin 1"), got.end());
    EXPECT_EQ(got, c.events);
  }
}

// The cases vary the launch decision after the settings reply. A non-empty srcUrlSchema marks a
// first login and passes on the package name before signing in; an empty one is ignored.
TEST_F(AutoLoginTest, DecisionShowsLoginOrSignsInWithSixKeys) {
  // The stored key is "Suffix" with a capital, while the login dictionary carries it as "suffix".
  flow_->stored = {{"userName", "kim"}, {"password", "pw"}, {"Suffix", "corp"}, {"offline", "1"}};
  struct Case {
    const char* name;
    Value settingsData;
    Value launch;
    bool intranet, valid;
    Events events;
  };
  const Case cases[] = {
      {"another app's first login", Value::dict({{"srcUrlSchema", "otherapp"}}), Value(), true, true,
       {"firstLogin 1", "srcPackageName otherapp", "isAutoLogin 1", "autoLogin"}},
      {"empty scheme", Value::dict({{"srcUrlSchema", ""}}), Value(), true, true, {"isAutoLogin 1", "autoLogin"}},
      {"not on the intranet Wi-Fi", Value(), Value(), false, true,
       {"login on=41 flow=99 animated=0", "splashEnd"}},
      {"automatic login not valid", Value(), Value(), true, false, {"login on=41 flow=99 animated=0", "splashEnd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_->intranet = c.intranet;
    flow_->valid = c.valid;
    delegate_->dataInit(c.launch);
    Take();
    // The result must be 1 here. It makes the apply event come first, and the erase below drops
    // the first event without looking at it; with 0 it would drop a step of the decision.
    flow_->settings(1, c.settingsData);
    Events got = Take();
    got.erase(got.begin());  // the merge
    EXPECT_EQ(got, c.events);
  }
  // The dictionary: stored settings, or the launch's user and domain.
  EXPECT_EQ(flow_->dict, Value::dict({{"userName=", "kim"}, {"password=", "pw"}, {"remember", "1"},
                                      {"autologin", "1"}, {"offline", "1"}, {"suffix", "corp"}}));
  // The last case left valid false, which would show the login screen and leave dict as an earlier
  // case filled it.
  flow_->intranet = flow_->valid = true;
  // The launch's username and domain win over the stored ones: bob replaces kim and lab replaces
  // corp. The password still comes from the stored settings.
  delegate_->dataInit(Value::dict({{"pagename", "login"}, {"username", "bob"}, {"domain", "lab"}}));
  flow_->settings(0, Value());
  EXPECT_EQ(flow_->dict, Value::dict({{"userName=", "bob"}, {"password=", "pw"}, {"remember", "1"},
                                      {"autologin", "1"}, {"offline", "1"}, {"suffix", "lab"}}));
}

// Result 1 signs in and asks for the policy, 2 shows the agreement, and the others tried here show
// the login screen. The exception is errorCode -5 with needSyncMDM set and a password left to try,
// which starts again from the settings.
TEST_F(AutoLoginTest, AnswerChoosesPolicyAgreementLoginOrSsoRetry) {
  struct Case {
    const char* name;
    std::int64_t needSyncMDM;
    std::int64_t result;
    Value answer;
    // The length of the ssoPassword list, compared with index. With index 1, two passwords leave
    // one to try and the flow restarts, while a single password leaves none and the login screen
    // appears.
    std::size_t passwords;
    std::uint64_t index;
    bool needUpdate;
    Events events;
    bool pendingKept;  // isLoginingByUserNameAndSuffix still set
  };
  const Value wrong = Value::dict({{"errorCode", "-5"}});
  const Case cases[] = {
      {"signed in", 0, 1, Value(), 0, 0, true, {"saveITSSOInfo", "isLogin 1", "policy"}, false},
      {"signed in, account kept", 0, 1, Value(), 0, 0, false, {"isLogin 1", "policy"}, false},
      {"agreement", 0, 2, Value::dict({{"content", "terms"}, {"isRegistered", "0"}}), 0, 0, false,
       {"agreement on=41 flow=99 animated=1 registered=0 terms", "splashEnd"}, false},
      {"failed", 0, 0, Value(), 0, 0, false, {"login on=41 flow=99 animated=0", "splashEnd"}, false},
      {"other result", 0, 7, Value(), 0, 0, false, {"login on=41 flow=99 animated=0", "splashEnd"}, false},
      {"sso retry", 1, 0, wrong, 2, 1, false, {"nextLoginUseITSSO 1", "settings"}, true},
      {"sso none left", 1, 0, wrong, 1, 1, false, {"login on=41 flow=99 animated=0", "splashEnd"}, false},
      {"sso without sync", 0, 0, wrong, 2, 1, false, {"login on=41 flow=99 animated=0", "splashEnd"}, false},
      {"other error", 1, 0, Value::dict({{"errorCode", "-4"}}), 2, 1, false,
       {"login on=41 flow=99 animated=0", "splashEnd"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = world_.rt().root() + "/bundle";
    // needSyncMDM is read from the plist, so each case rewrites the file and builds its own Config
    // and delegate from it, leaving the fixture's delegate_ out of play.
    std::ofstream(dir + "/config.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                         << "<key>needSyncMDM</key><integer>" << c.needSyncMDM
                                         << "</integer></dict></plist>\n";
    orv::app::shell::Config config(dir);
    const auto delegate = std::make_shared<AppDelegate>(config);
    delegate->sideViewController = kContainer;
    // Set beforehand so that the case can see whether the answer clears it. Only the retry keeps
    // it, as that sign-in is still under way.
    delegate->isLoginingByUserNameAndSuffix = true;
    Value::Array passwords(c.passwords, Value("p"));
    flow_->sso = Value::dict({{"ssoPassword", Value(passwords)}});
    flow_->index = c.index;
    flow_->needUpdate = c.needUpdate;
    delegate->dataInit({});
    // Brings the delegate to autoLogin, which parks the login reply. The Take that follows drops
    // these steps, so the events compared are those the answer causes.
    flow_->settings(1, Value());
    Take();
    flow_->login(c.result, c.answer);
    EXPECT_EQ(Take(), c.events);
    EXPECT_EQ(delegate->isLoginingByUserNameAndSuffix, c.pendingKept);
  }
}

// Follows a sign-in from the policy reply to the screen. A failed policy or a failed wait falls
// back to the login screen, and a safe-check mode of "1" puts the navigation wait before the page
// request.
TEST_F(AutoLoginTest, PolicyAndPageChooseTheScreen) {
  struct Case {
    const char* name;
    std::int64_t policy;
    const char* safeMode;
    std::optional<std::int64_t> wait;           // the navigation wait's reply
    // Two levels of optional: the outer one is empty when the page is never asked for, the inner
    // one when the service answers without a page, in which case no screen is chosen.
    std::optional<std::optional<std::string>> page;  // the login service's page
    Events events;
  };
  const Case cases[] = {
      {"policy failed", 0, "0", std::nullopt, std::nullopt, {"splashEnd", "login on=41 flow=99 animated=0", "splashEnd"}},
      {"wait failed", 1, "1", 0, std::nullopt, {"splashEnd", "wait", "login on=41 flow=99 animated=0", "splashEnd"}},
      {"waited, safety check", 1, "1", 1, std::optional<std::string>("safetyCheck"),
       {"splashEnd", "wait", "forward", "safetyCheck on=41 flow=99"}},
      {"no wait, workspace", 1, "0", std::nullopt, std::optional<std::string>("workspace"),
       {"splashEnd", "forward", "isLoginFlow 0"}},
      {"no page", 1, "0", std::nullopt, std::optional<std::string>(), {"splashEnd", "forward"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_->safeMode = c.safeMode;
    delegate_->loginGenPolicy();
    Take();
    // The replies run in the order the delegate asks for them. The wait and page callbacks are
    // parked only while the step before is being answered, so calling them earlier would reach an
    // empty or old callback.
    flow_->policy(c.policy);
    if (c.wait) flow_->wait(*c.wait);
    if (c.page) flow_->forward(*c.page);
    EXPECT_EQ(Take(), c.events);
  }
}

// The introduction pages, over a bundle version and what was shown before.
class IntroduceTest : public AutoLoginTest {
 protected:
  // Show is true and there are two images, one relative and one absolute path, so the pages may
  // appear and only the version decides.
  IntroduceTest()
      : AutoLoginTest("<key>customIntroducePage</key><dict><key>show</key><true/><key>introduceImages</key>"
                      "<array><string>a.png</string><string>/abs/b.png</string></array></dict>",
                      "2.1") {}
};

// The bundle is at 2.1. The pages appear when nothing was stored or when 2.1 is newer than the
// stored version, and the stored version then becomes 2.1.
TEST_F(IntroduceTest, ShownOncePerNewerVersion) {
  auto& defaults = orv::platform::UserDefaults::standard();
  struct Case {
    const char* name;
    std::optional<std::string> shownBefore;
    bool shown;
  };
  const Case cases[] = {
      {"first start", std::nullopt, true},
      {"same version", "2.1", false},
      {"2.1 after 2.0.9", "2.0.9", true},
      {"older than shown", "2.1.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.shownBefore) {
      // Set anew for each case, because a case that shows the pages overwrites the stored version.
      defaults.setString("showIntroduceViewVersion", *c.shownBefore);
    } else {
      defaults.removeObjectForKey("showIntroduceViewVersion");
    }
    Take();
    delegate_->checkIntroducePage();
    EXPECT_EQ(Take(), c.shown ? Events{"introduce 2"} : Events{});
    // When nothing is shown the old value must stay as it was. The first-start case, the only one
    // without shownBefore, expects the pages, so the dereference is never reached for it.
    EXPECT_EQ(defaults.stringForKey("showIntroduceViewVersion").value_or(""), c.shown ? "2.1" : *c.shownBefore);
  }
  // Shown once: a second check of the same version shows nothing.
  delegate_->checkIntroducePage();
  EXPECT_EQ(Take(), Events{});
}

// 2.0.9.1 after 2.0.9: the equal common prefix compares as 0.
class IntroduceLongerVersionTest : public AutoLoginTest {
 protected:
  IntroduceLongerVersionTest()
      : AutoLoginTest("<key>customIntroducePage</key><dict><key>show</key><true/><key>introduceImages</key>"
                      "<array><string>a.png</string></array></dict>",
                      "2.0.9.1") {}
};

TEST_F(IntroduceLongerVersionTest, EqualPrefixIsNotNewer) {
  orv::platform::UserDefaults::standard().setString("showIntroduceViewVersion", "2.0.9");
  delegate_->checkIntroducePage();
  EXPECT_EQ(Take(), Events{});
}

// A dictionary of one entry never shows the pages; nor does "show" false or
// an empty image list.
struct IntroduceConfig {
  const char* name;
  // Plist keys that the fixture writes into the top-level dictionary of config.plist; an empty
  // text leaves customIntroducePage out altogether.
  const char* config;
};
class IntroduceNeverTest : public AutoLoginTest, public ::testing::WithParamInterface<IntroduceConfig> {
 protected:
  // GetParam is static and googletest sets the parameter before it builds the fixture, so it can
  // be used here although the parameter base is constructed after AutoLoginTest.
  IntroduceNeverTest() : AutoLoginTest(GetParam().config, "3.0") {}
};

TEST_P(IntroduceNeverTest, NotShown) {
  // No version has been stored, which would count as a first start and show the pages, so the
  // configuration alone holds them back.
  delegate_->checkIntroducePage();
  EXPECT_EQ(Take(), Events{});
  // Pages that were not shown must not be marked as shown either, or this version could not show
  // them later.
  EXPECT_FALSE(orv::platform::UserDefaults::standard().stringForKey("showIntroduceViewVersion").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Configs, IntroduceNeverTest,
    ::testing::Values(
        IntroduceConfig{"one entry",
                        "<key>customIntroducePage</key><dict><key>introduceImages</key><array><string>a.png</string>"
                        "</array></dict>"},
        IntroduceConfig{"hidden",
                        "<key>customIntroducePage</key><dict><key>show</key><false/><key>introduceImages</key>"
                        "<array><string>a.png</string></array></dict>"},
        IntroduceConfig{"no images",
                        "<key>customIntroducePage</key><dict><key>show</key><true/><key>introduceImages</key>"
                        "<array/></dict>"},
        IntroduceConfig{"missing", ""}),
    [](const auto& info) {
      // googletest accepts only letters, digits and underscores in a parameter name, so "one
      // entry" becomes "one_entry".
      std::string n = info.param.name;
      std::replace(n.begin(), n.end(), ' ', '_');
      return n;
    });

}  // namespace
