// The login settings object through the real bridge, label dispatcher and
// handlers of the workspace core and the MDM engine: settings load and save
// against the core's file, the gateway policy's sequence as the ports see
// it, the engine's state, the workspace title, the defaults of the
// configuration and the violation-state restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/login/login_setting.h"
#include "app/login/support/scripted_label.h"
#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/ports.h"
#include "app/shell/vos_hooks.h"
#include "mdm/support/world.h"
#include "mdm/violation/violation.h"
#include "mdm/violation/violation_world.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/plist.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "platform/user_defaults.h"
#include "sdk/gateway/login/login_cert.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/mdm/ui_standin.h"
#include "sdk/osal/osal.h"
#include "support/process.h"
#include "support/ui_observer.h"
#include "support/wait.h"
#include "tunnel/http/kvy_http.h"
#include "workbench/apps/applist.h"
#include "workbench/context/config.h"
#include "workbench/login/gwpolicy.h"
#include "workbench/startup/gateway/login_env.h"
#include "workbench/startup/main.h"
#include "workbench/wuikm/wuikm.h"

namespace orv::app {
namespace {

using platform::Notification;
using platform::NotificationCenter;
using platform::UserDefaults;
using platform::Value;
namespace ports = shell::ports;

// A reply value as text, however the bridge typed it.
std::string Text(const Value& v) { return v.type() == Value::Type::kString ? v.asString() : v.description(); }

bool Pump(const std::function<bool()>& pred) { return test::UiObserver::PumpUntil(pred); }

void WriteConfig(const test::TempDir& dir, const Value& plist) {
  std::ofstream(dir.file("config.plist"), std::ios::binary) << *platform::writeXmlPlist(plist);
}

// Every port call and notice of the policy sequence, in one order.
struct Journal {
  std::vector<std::string> steps;
};

class JournalNotices : public ports::Notices {
 public:
  explicit JournalNotices(std::shared_ptr<Journal> j) : j_(std::move(j)) {}
  void uploadDeviceInfomation() override { j_->steps.push_back("upload"); }

 private:
  std::shared_ptr<Journal> j_;
};

class JournalStore : public ports::AppStore {
 public:
  explicit JournalStore(std::shared_ptr<Journal> j) : j_(std::move(j)) {}
  void getAppListAndCallBack(std::function<void()> done) override {
    j_->steps.push_back(done ? "appList block" : "appList nil");
  }
  void getAppStoreAndCallBack(std::function<void()> done) override {
    j_->steps.push_back(done ? "appStore block" : "appStore nil");
  }
  void removeItemForIdentifier(const std::string& identifier) override { j_->steps.push_back("remove " + identifier); }

 private:
  std::shared_ptr<Journal> j_;
};

class JournalLock : public ports::GestureLock {
 public:
  explicit JournalLock(std::shared_ptr<Journal> j) : j_(std::move(j)) {}
  void checkLockByGateWayPolicy() override {
    j_->steps.push_back(platform::MainQueue::shared().isMainThread() ? "lock" : "lock off main");
  }

 private:
  std::shared_ptr<Journal> j_;
};

// The settings port with the login manager's offline flag of a row.
class OfflineFlow : public LoginSettingPort {
 public:
  explicit OfflineFlow(bool offline) : offline_(offline) {}
  bool offlinelogin() override { return offline_; }

 private:
  bool offline_;
};

// The SDK's user interface as installed under the services: records the
// gesture lock's auto-login switch, then lets the stand-in keep it.
class AutoLoginUi : public sdk::SdkUi {
 public:
  void gestureLockSetAutoLogin(bool on) override {
    calls.push_back(on);
    sdk::SdkUi::gestureLockSetAutoLogin(on);
  }
  std::vector<bool> calls;
};

// A policy reply starts the violation-state restore on the background
// queue: it ends before the engine does.
void WaitForRestore() {
  ASSERT_TRUE(test::Eventually(
      [] { return UserDefaults::standard().objectForKey(kRestoreSuccessKey).type() == Value::Type::kBool; }));
}

// The settings port bound with recording ports of the policy sequence, and
// the notices of the object, in one journal.
struct Watch {
  std::shared_ptr<Journal> journal;
  std::vector<platform::Registration> regs;
  std::vector<std::string> titles;
  int readNotices = 0;

  void Start() {
    ports::resetAll();
    bindLoginSettingPort();
    journal = std::make_shared<Journal>();
    ports::bindNotices(std::make_shared<JournalNotices>(journal));
    ports::bindAppStore(std::make_shared<JournalStore>(journal));
    ports::bindGestureLock(std::make_shared<JournalLock>(journal));
    for (const char* name : {kPolicyBackNotification, kWorkTitleNotification, kLoginSettingDidReadNotification}) {
      regs.push_back(NotificationCenter::defaultCenter().addObserver(name, nullptr,
                                                                     [this](const Notification& n) { Noticed(n); }));
    }
  }
  void Stop() {
    regs.clear();
    ports::resetAll();
  }
  void Noticed(const Notification& n) {
    if (n.name == kPolicyBackNotification) journal->steps.push_back("policy notice");
    if (n.name == kWorkTitleNotification) {
      const auto* title = static_cast<const std::optional<std::string>*>(n.object);
      titles.push_back(title && *title ? **title : std::string("nil"));
    }
    if (n.name == kLoginSettingDidReadNotification) ++readNotices;
  }
  std::size_t Count(const std::string& step) const {
    return static_cast<std::size_t>(std::count(journal->steps.begin(), journal->steps.end(), step));
  }
};

class LoginSettingTest : public mdmtest::MdmWorld {
 protected:
  void SetUp() override {
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    ui_.emplace();
    UserDefaults::standard().removeObjectForKey(kRestoreSuccessKey);
    watch_.Start();
    baseline_ = NotificationCenter::defaultCenter().registrationCount();
    threads_ = rt_.runtime().threads().running();
  }
  void TearDown() override {
    // Every reply the case asked for is handled before the world stops: the
    // observer form's registration goes with its reply, a block with its.
    EXPECT_TRUE(Pump([this] {
      return NotificationCenter::defaultCenter().registrationCount() == baseline_ && shell::parkedBlockCount() == 0;
    }));
    // So are the threads the core's handlers started for them (the policy's
    // self-defined information writes under the home path the world clears).
    EXPECT_TRUE(test::Eventually([this] { return rt_.runtime().threads().running() <= threads_; }))
        << rt_.runtime().threads().running() << " threads, " << threads_ << " at the start";
    platform::MainQueue::shared().runUntilIdle();
    watch_.Stop();
    ui_.reset();
    sdk::InstallSdkUi(nullptr);
    MdmWorld::TearDown();
  }

  // Sends a save and pumps main until its callback ran.
  std::pair<std::int64_t, Value> Save(const Value& info) {
    std::optional<std::pair<std::int64_t, Value>> got;
    LoginSetting::shareManage().saveGateWaySettingsWithInfo(
        info, [&got](std::int64_t ret, const Value& data) { got.emplace(ret, data); });
    EXPECT_TRUE(Pump([&] { return got.has_value(); }));
    return got.value_or(std::pair<std::int64_t, Value>{-1, Value()});
  }
  std::pair<std::int64_t, Value> Load() {
    std::optional<std::pair<std::int64_t, Value>> got;
    LoginSetting::shareManage().getGateWaySettingsWithCallback(
        [&got](std::int64_t ret, const Value& data) { got.emplace(ret, data); });
    EXPECT_TRUE(Pump([&] { return got.has_value(); }));
    return got.value_or(std::pair<std::int64_t, Value>{-1, Value()});
  }

  std::optional<test::UiObserver> ui_;
  Watch watch_;
  std::shared_ptr<Journal>& journal_ = watch_.journal;
  std::vector<std::string>& titles_ = watch_.titles;
  int& readNotices_ = watch_.readNotices;
  std::size_t baseline_ = 0;
  std::size_t threads_ = 0;
};

TEST_F(LoginSettingTest, SettingsRoundTripThroughTheCoresFileAsTextAndAreNotMergedByTheLoad) {
  LoginSetting& s = LoginSetting::shareManage();
  const auto [saved, savedData] = Save(Value::dict({{"internetAddress", "gw.example.test:8443"},
                                                    {"emailAddress", "alice@corp.example"},
                                                    {"sendAddr", "smtp.corp.example"},
                                                    {"recvAddr", "imap.corp.example"}}));
  EXPECT_EQ(saved, 1) << savedData.description();

  const auto [ret, data] = Load();
  ASSERT_EQ(ret, 1);
  ASSERT_EQ(data.type(), Value::Type::kDict);
  for (const auto& [key, value] : data.asDict()) {
    EXPECT_EQ(value.type(), Value::Type::kString) << key;
  }
  EXPECT_EQ(Text(data["internetAddress"]), "gw.example.test:8443");
  EXPECT_EQ(Text(data["emailAddress"]), "alice@corp.example");
  EXPECT_EQ(Text(data["sendAddr"]), "smtp.corp.example");
  // The caller merges; the load itself leaves memory as it was.
  EXPECT_EQ(s.getSetting().count("internetAddress"), 0u);
  EXPECT_EQ(readNotices_, 0);
  // Through the shell's port, as the app shell merges at start-up.
  ports::loginFlow()->applyGateway(data);
  EXPECT_EQ(Text(s.getSettingWithKey("internetAddress", Value(""))), "gw.example.test:8443");
  EXPECT_EQ(readNotices_, 1);
}

TEST_F(LoginSettingTest, FailedSavesAndLoadsMergeNothing) {
  LoginSetting& s = LoginSetting::shareManage();
  // The core refuses a mail address beyond its field.
  const auto [ret, data] = Save(Value::dict({{"emailAddress", std::string(256, 'm')}}));
  EXPECT_NE(ret, 1);
  EXPECT_EQ(Text(data["errorCode"]), "-99") << data.description();
  EXPECT_TRUE(s.getSetting().empty());

  // A load the core fails is answered "ret" "0".
  std::int64_t loadRet = -1;
  {
    // No handler: the core answers as a failed handler does.
    login_test::ScriptedLabel refused("mavlen_getGateWay", nullptr);
    loadRet = Load().first;
  }
  EXPECT_EQ(loadRet, 0);
  EXPECT_TRUE(s.getSetting().empty());
  EXPECT_EQ(readNotices_, 0);

  // A null dictionary sends nothing and never calls back, not even after a
  // later request of the same kind was answered.
  int nilCalls = 0;
  s.saveGateWaySettingsWithInfo(Value(), [&nilCalls](std::int64_t, const Value&) { ++nilCalls; });
  EXPECT_EQ(Save(Value::dict({{"internetAddress", "gw.example.test"}})).first, 1);
  EXPECT_EQ(nilCalls, 0);
}

TEST_F(LoginSettingTest, AbsentCallbacksAreKeptAsOnesThatDoNothing) {
  LoginSetting& s = LoginSetting::shareManage();
  s.getGateWaySettingsWithCallback(nullptr);
  s.getPolicyWithcallback(nullptr);
  // Both replies handled: the policy's notice comes after its callback slot
  // was used.
  ASSERT_TRUE(Pump([&] { return std::count(journal_->steps.begin(), journal_->steps.end(), "policy notice") == 1; }));
  // The sequence's workspace-title request is answered too.
  ASSERT_TRUE(Pump([&] { return !titles_.empty(); }));
  WaitForRestore();
}

TEST_F(LoginSettingTest, FailedPolicyRequestStillRunsEveryStepInOrderOnTheSettingsHeld) {
  struct Case {
    const char* name;
    const char* terminalEn;
    const char* autologin;  // nullptr: not set
    bool offline;
    bool removes;
    const char* autoLoginStatus;
  };
  const Case cases[] = {
      {"terminal off, auto-login on", "0", "1", false, true, "YES"},
      {"terminal on, auto-login off", "1", "0", false, false, "NO"},
      {"no auto-login setting, offline", "1", nullptr, true, false, "NO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal_->steps.clear();
    ports::bindLoginFlow(std::make_shared<OfflineFlow>(c.offline));
    LoginSetting& s = LoginSetting::shareManage();
    s.getSetting().erase("autologin");
    ports::loginFlow()->applyGatewayForKey(Value(c.terminalEn), "terminalEn");
    if (c.autologin != nullptr) ports::loginFlow()->applyGatewayForKey(Value(c.autologin), "autologin");
    UserDefaults::standard().removeObjectForKey(kRestoreSuccessKey);
    auto sdkUi = std::make_shared<AutoLoginUi>();
    sdk::InstallSdkUi(sdkUi);

    std::optional<std::int64_t> got;
    {
      login_test::ScriptedLabel refused("mavlen_getGateWayPolicy", nullptr);
      ports::loginFlow()->getPolicyWithcallback([&](std::int64_t ret) {
        got = ret;
        journal_->steps.push_back("callback " + std::to_string(ret));
      });
      ASSERT_TRUE(Pump([&] {
        return got.has_value() && std::count(journal_->steps.begin(), journal_->steps.end(), "policy notice") == 1;
      }));
    }
    EXPECT_EQ(*got, 0);
    std::vector<std::string> want = {"upload"};
    if (c.removes) want.push_back("remove orvanta.terminal");
    for (const char* step : {"callback 0", "appList nil", "appStore nil", "policy notice"}) want.push_back(step);
    if (!c.offline) want.push_back("lock");
    EXPECT_EQ(journal_->steps, want);
    EXPECT_EQ(UserDefaults::standard().stringForKey("autoLoginStatus"), std::optional<std::string>(c.autoLoginStatus));
    EXPECT_EQ(sdkUi->calls, std::vector<bool>{std::string(c.autoLoginStatus) == "YES"}) << "through the installed UI";
    // Nothing of the failed reply merged.
    EXPECT_EQ(s.getSetting().count("lockOrvantaTime"), 0u);
    // No violation file: the restore runs on the background queue and keeps
    // its outcome.
    ASSERT_EQ(MDM_API_IllegalActFileExists(), 0u);
    WaitForRestore();
    // The workspace title request of the sequence was answered too.
    ASSERT_TRUE(Pump([&] { return !titles_.empty(); }));
    titles_.clear();
  }
}

TEST_F(LoginSettingTest, ASecondPolicyRequestReplacesTheFirstCallback) {
  int first = 0, second = 0;
  LoginSetting& s = LoginSetting::shareManage();
  s.getPolicyWithcallback([&first](std::int64_t, const Value&) { ++first; });
  s.getPolicyWithcallback([&second](std::int64_t, const Value&) { ++second; });
  ASSERT_TRUE(Pump([&] { return second == 1; }));
  // Both replies delivered (the dispatcher answers in order) before the
  // counts are read.
  bool later = false;
  shell::AdptBridge::calltag("mavlen/mavlen_getGateWay", {}, [&later](const Value&) { later = true; });
  ASSERT_TRUE(Pump([&] { return later; }));
  ASSERT_TRUE(Pump([&] { return !titles_.empty(); }));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(std::count(journal_->steps.begin(), journal_->steps.end(), "upload"), 1);
  WaitForRestore();
}

TEST_F(LoginSettingTest, TheScreensStateReachesTheEngine) {
  for (const char* state : {"1", "2", "3"}) {
    SCOPED_TRACE(state);
    g_eOrvanta_Status.store(0);
    LoginSetting::shareManage().setOrvantaStateWithInfo(state);
    ASSERT_TRUE(test::Eventually([&] { return g_eOrvanta_Status.load() == std::stoul(state); }));
  }
}

TEST_F(LoginSettingTest, WorkspaceTitleByTheGatewayAndTheDeviceLanguage) {
  struct Case {
    const char* name;
    const char* secplattitle;
    std::optional<std::string> saved;
    std::string want;  // empty: the localised "ORVANTA"
  };
  const std::string orvanta = platform::Bundle::main().localizedString("ORVANTA");
  const Case cases[] = {
      {"no title from the gateway", "", std::nullopt, orvanta},
      {"first title", "Corp Space", std::nullopt, "Corp Space"},
      {"same language", "Corp Space", "xx", "Corp Space"},
      {"language changed since", "Corp Space", "de", orvanta},
  };
  UserDefaults::standard().setObject("AppleLanguages", Value::array({"xx", "en"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    titles_.clear();
    if (c.saved) {
      UserDefaults::standard().setObject(kSavedLanguageKey, Value(*c.saved));
    } else {
      UserDefaults::standard().removeObjectForKey(kSavedLanguageKey);
    }
    LoginSetting& s = LoginSetting::shareManage();
    s.onSelfDefinedInfoCallBack(1, Value::dict({{"secplattitle", c.secplattitle}}));
    EXPECT_EQ(s.getWorkTitle(), std::optional<std::string>(c.want));
    EXPECT_EQ(titles_, std::vector<std::string>{c.want});
    EXPECT_EQ(s.savedLanguage(), std::optional<std::string>("xx"));
  }
  // A failed reply changes nothing.
  titles_.clear();
  LoginSetting::shareManage().onSelfDefinedInfoCallBack(0, Value::dict({{"secplattitle", "Other"}}));
  EXPECT_TRUE(titles_.empty());
}

TEST_F(LoginSettingTest, DefaultSettingsByTheCurrentAddressesAndTheConfiguration) {
  struct Case {
    const char* name;
    const char* internet;
    const char* intranet;
    const char* defInternet;  // nullptr: absent from the configuration
    const char* defIntranet;
    bool diagnose;
    bool defaults;
  };
  const Case cases[] = {
      {"nothing set, a default", "", "", "gw.corp.example", nullptr, false, true},
      {"current without a port, default with", "gw.corp.example", "", "gw.corp.example:8443", nullptr, false, true},
      {"intranet default with a port", "gw.corp.example:1", "in.corp", nullptr, "in.corp:2", false, true},
      {"current with a port", "gw.corp.example:443", "", "gw.corp.example:8443", nullptr, false, false},
      {"current set, default without a port", "gw.corp.example", "", "other.example", nullptr, false, false},
      {"nothing set and no defaults", "", "", nullptr, nullptr, false, false},
      {"defaults under diagnosis", "", "", "gw.corp.example", nullptr, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    Value::Dict plist;
    if (c.defInternet) plist["defaultInternetAddress"] = Value(c.defInternet);
    if (c.defIntranet) plist["defaultIntranetAddress"] = Value(c.defIntranet);
    plist["diagnoseSwitch"] = Value(c.diagnose);
    WriteConfig(dir, Value(plist));
    const shell::Config config(dir.path());
    LoginSetting& s = LoginSetting::shareManage();
    s.useConfig(&config);
    s.getSetting()["internetAddress"] = Value(c.internet);
    s.getSetting()["intranetAddress"] = Value(c.intranet);
    UserDefaults::standard().setObject(kDebugEnReadKey, Value("read"));
    const Value got = s.getTheDefaultSettingInfo();
    s.useConfig(nullptr);
    if (!c.defaults) {
      EXPECT_TRUE(got.isNull()) << got.description();
      continue;
    }
    ASSERT_EQ(got.count(), 18u);
    EXPECT_EQ(Text(got["internetAddress"]), c.defInternet ? c.defInternet : "");
    EXPECT_EQ(Text(got["intranetAddress"]), c.defIntranet ? c.defIntranet : "");
    EXPECT_EQ(Text(got["sendPort"]), "143");
    EXPECT_EQ(Text(got["recvPort"]), "993");
    EXPECT_EQ(Text(got["easPort"]), "80");
    EXPECT_EQ(Text(got["logLevelEn"]), c.diagnose ? "1" : "0");
    EXPECT_EQ(UserDefaults::standard().objectForKey(kDebugEnReadKey).isNull(), c.diagnose);
  }
}

TEST_F(LoginSettingTest, DiagnosisWithoutDefaultsSwitchesTheDebugLogOnceUntilMarked) {
  test::TempDir dir;
  WriteConfig(dir, Value::dict({{"diagnoseSwitch", true}}));
  const shell::Config config(dir.path());
  LoginSetting& s = LoginSetting::shareManage();
  s.useConfig(&config);
  s.getSetting()["internetAddress"] = Value("gw.corp.example");
  // Marked: nothing changes.
  UserDefaults::standard().setObject(kDebugEnReadKey, Value("read"));
  EXPECT_TRUE(s.getTheDefaultSettingInfo().isNull());
  EXPECT_EQ(s.getSetting().count("logLevelEn"), 0u);
  // Not marked: the switch in memory and saved through the core.
  UserDefaults::standard().removeObjectForKey(kDebugEnReadKey);
  EXPECT_TRUE(s.getTheDefaultSettingInfo().isNull());
  EXPECT_EQ(Text(s.getSettingWithKey("logLevelEn", Value("0"))), "1");
  s.useConfig(nullptr);
  // The core kept it: a later load (answered after the save, the core's
  // queue being first in, first out) reads it back.
  const auto [ret, data] = Load();
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(Text(data["logLevelEn"]), "1") << data.description();
}

TEST_F(LoginSettingTest, SaveDebugEnKeepsTheSwitchAfterTheCoresReply) {
  LoginSetting& s = LoginSetting::shareManage();
  s.saveDebugEn(true);
  ASSERT_TRUE(Pump([&] { return Text(s.getSettingWithKey("logLevelEn", Value("0"))) == "1"; }));
}

TEST_F(LoginSettingTest, ReadsWithDefaultsAndTheSafeCheckMode) {
  LoginSetting& s = LoginSetting::shareManage();
  s.applyGateway(Value::dict({{"Suffix", ""}, {"safecheckmode", "1"}, {"userName", "alice"}}));
  const auto flow = ports::loginFlow();
  EXPECT_EQ(Text(flow->getSettingWithKey("Suffix", Value("corp"))), "corp");
  EXPECT_EQ(Text(flow->getSettingWithKey("missing", Value("d"))), "d");
  EXPECT_EQ(Text(flow->getSettingWithKey("userName", Value(""))), "alice");
  EXPECT_EQ(flow->getSafeCheckMode(), "1");
  flow->setThirdPartyCheck(true);
  EXPECT_TRUE(s.thirdPartyCheck());
  EXPECT_EQ(flow->getSafeCheckMode(), "0");
  // Memory only: a key set alone posts nothing.
  const int before = readNotices_;
  flow->applyGatewayForKey(Value("0"), "safecheckmode");
  flow->applyGatewayForKey(Value(), "userName");
  EXPECT_EQ(readNotices_, before);
  EXPECT_EQ(Text(s.getSettingWithKey("userName", Value(""))), "alice");
  // The scheme starts empty, not absent.
  EXPECT_EQ(flow->srcUrlScheme(), std::optional<std::string>(""));
}

TEST_F(LoginSettingTest, ASavedViolationStateIsNotRestored) {
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_SIM_CHANGE, 0), 0u);
  // Whether the file exists is read when the state starts, as at launch.
  MDM_Violation_StateInit();
  ASSERT_EQ(MDM_API_IllegalActFileExists(), 1u);
  UserDefaults::standard().removeObjectForKey(kRestoreSuccessKey);
  LoginSetting::shareManage().checkNeedRestoreIllegalActStateAndTime();
  platform::MainQueue::shared().runUntilIdle();
  EXPECT_TRUE(UserDefaults::standard().objectForKey(kRestoreSuccessKey).isNull());
}

// The texts of the hints on screen in the hint centre's view.
std::vector<std::string> ShownHints() {
  std::vector<std::string> out;
  const auto& host = HintViewCenter::defaultCenter().showView();
  if (!host) return out;
  for (const auto& v : host->subviews()) {
    if (auto hint = std::dynamic_pointer_cast<HintView>(v)) out.push_back(hint->showText().value_or("<none>"));
  }
  return out;
}

TEST_F(LoginSettingTest, ALoadWithTheDebugSwitchOnShowsTheDiagnoseNoticeForTwoSeconds) {
  auto window = platform::ui::make<platform::ui::Window>();
  window->setRootViewController(std::make_shared<platform::ui::ViewController>());
  window->makeKeyAndVisible();
  const std::string notice = platform::Bundle::main().localizedString("LOGIN_DIAGNOSE_NOTICE");
  LoginSetting& s = LoginSetting::shareManage();
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "switch on" : "switch off");
    s.getSetting().erase("logLevelEn");
    s.saveDebugEn(on);
    ASSERT_TRUE(Pump([&] { return s.getSetting().count("logLevelEn") == 1; }));
    const auto [ret, data] = Load();
    ASSERT_EQ(ret, 1);
    ASSERT_EQ(Text(data["logLevelEn"]), on ? "1" : "0");
    platform::MainQueue::shared().runUntilIdle();
    if (!on) {
      EXPECT_TRUE(ShownHints().empty());
      continue;
    }
    ASSERT_EQ(ShownHints(), std::vector<std::string>{notice});
    platform::MainQueue::shared().advance(std::chrono::milliseconds(1990));
    EXPECT_EQ(ShownHints(), std::vector<std::string>{notice});
    platform::MainQueue::shared().advance(std::chrono::milliseconds(10));
    EXPECT_TRUE(ShownHints().empty());
  }
  window.reset();
  platform::ui::UiContext::current().tearDown();
}

TEST_F(LoginSettingTest, TheSettingsIconGoesToTheLoginService) {
  const auto flow = ports::loginFlow();
  auto iconCalls = [&flow] {
    std::vector<std::string> out;
    for (const auto& c : flow->recorder().calls()) {
      if (c.text.rfind("setIcon", 0) == 0) out.push_back(c.text);
    }
    return out;
  };
  // The core's settings carry no icon of their own: nothing to set.
  const auto [ret, data] = Load();
  ASSERT_EQ(ret, 1);
  EXPECT_EQ(Text(data["selfIcon"]), "");
  EXPECT_TRUE(iconCalls().empty());
  // An icon in a successful reply is set; a failed reply's is not.
  struct Case {
    std::int64_t ret;
    const char* icon;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {0, "/icons/refused.png", {}},
      {1, "", {}},
      {1, "/icons/corp.png", {"setIcon /icons/corp.png"}},
  };
  LoginSetting& s = LoginSetting::shareManage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon);
    flow->recorder().clear();
    int called = 0;
    s.getGateWaySettingsWithCallback([&called](std::int64_t, const Value&) { ++called; });
    // The request's own reply is answered first; this one stands for a
    // reply of another gateway whose settings carry an icon.
    ASSERT_TRUE(Pump([&] { return called == 1; }));
    s.onGetGatewaySettings(c.ret, Value::dict({{"selfIcon", c.icon}, {"internetAddress", "gw.example.test"}}));
    EXPECT_EQ(iconCalls(), c.want);
  }
}

// The engine's world with the SDK's key space and device keychain: the
// restore sends the SDK's device id.
class LoginRestoreTest : public mdmtest::ViolationWorld {
 protected:
  void SetUp() override {
    ViolationWorld::SetUp();
    if (HasFatalFailure()) return;
    UserDefaults::standard().removeObjectForKey(kRestoreSuccessKey);
  }
};

TEST_F(LoginRestoreTest, TheRestoresOutcomeIsKeptByTheGatewaysAnswer) {
  struct Case {
    const char* name;
    const char* sdkDeviceId;  // nullptr: none, nothing is sent
    int status;               // of the log page
    bool stored;
  };
  const Case cases[] = {
      {"sent without a device id", nullptr, 200, false},
      {"accepted by the log page", "sdk-device-7", 200, true},
      {"refused by the log page", "sdk-device-7", 500, false},
  };
  ASSERT_EQ(MDM_API_IllegalActFileExists(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sdkDeviceId != nullptr) {
      ASSERT_EQ(Orvanta_OS_API_SetDeviceID(c.sdkDeviceId), 0);
    }
    ASSERT_TRUE(gw_->ClearPages(true));
    if (c.status != 200) Page("POST", "/orvantalog.html", {coretest::Reply(c.status)});
    UserDefaults::standard().removeObjectForKey(kRestoreSuccessKey);
    LoginSetting::shareManage().checkNeedRestoreIllegalActStateAndTime();
    WaitForRestore();
    EXPECT_EQ(UserDefaults::standard().objectForKey(kRestoreSuccessKey).asBool(), c.stored);
    const auto sent = gw_->PageRequests();
    const auto posts = std::count_if(sent.begin(), sent.end(), [](const auto& r) {
      return std::string(r.target.begin(), r.target.end()).rfind("/orvantalog.html", 0) == 0;
    });
    EXPECT_EQ(posts, c.sdkDeviceId == nullptr ? 0 : 1);
    if (c.status != 200 || c.sdkDeviceId == nullptr) continue;
    // The page read the report it accepted.
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].logType, "restoreAll");
    EXPECT_EQ(reports[0].deviceId, c.sdkDeviceId);
  }
}

// ---- The policy of a signed-in core ------------------------------------------------------------

// The settings port with the login manager's offline flag and certificate
// check switch of a row.
class SignedInFlow : public LoginSettingPort {
 public:
  SignedInFlow(bool offline, std::int64_t chkcert) : offline_(offline), chkcert_(chkcert) {}
  bool offlinelogin() override { return offline_; }
  std::int64_t chkcertEnable() override { return chkcert_; }

 private:
  bool offline_;
  std::int64_t chkcert_;
};

// The core signed in through the test gateway's login pages (the policy is
// not in the login reply: the core fetches "getgatewaypolicy.html"), the
// dispatcher with the core's table, and the screens' channel; the object
// reaches the core through the real bridge.
class SignedInPolicyTest : public logintest::LoginFlow {
 protected:
  void SetUp() override {
    LoginFlow::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Mavlen_Dir_Init(), 0u);
    KVY_DList_HeadInit(&g_stMavlenCTX.stGateAppInfo.stAppListHead);
    g_orvanta_GetandSaveCurrentPolicyAgain.store(1);
    previousShell_ = Orvanta_Shell_Installed();
    const ORVANTA_SHELL_FUNCS_S table = shell::hookEntries(shell::channelEntries());
    Orvanta_Shell_Install(&table);
    WUIKM_CWebserver_CTXInit();
    ASSERT_EQ(WUIKM_API_LabelRegister("mavlen", Mavlen_Main_CallLabel), 0u);
    started_ = true;
    ui_.emplace();
    watch_.Start();
    UserDefaults::standard().removeObjectForKey(kRestoreSuccessKey);
    // The alert centre lives as long as the runtime, with its observer.
    BaseAlertViewCenter::defaultCenter();
    baseline_ = NotificationCenter::defaultCenter().registrationCount();
    // The certificate alert's window comes back to this one.
    window_ = platform::ui::make<platform::ui::Window>();
    window_->setRootViewController(std::make_shared<platform::ui::ViewController>());
    window_->makeKeyAndVisible();
  }
  void TearDown() override {
    if (started_) {
      // The alert centre's observers go with the UI.
      window_.reset();
      platform::ui::UiContext::current().tearDown();
      EXPECT_TRUE(Pump([this] {
        return NotificationCenter::defaultCenter().registrationCount() == baseline_ && shell::parkedBlockCount() == 0;
      })) << NotificationCenter::defaultCenter().registrationCount()
          << " registrations, " << baseline_ << " before; " << shell::parkedBlockCount() << " parked";
      EXPECT_EQ(WUIKM_CWebserver_CTXStop(10000), 0u);
      Mavlen_API_StopLoginThreads();
      Mavlen_Session_StopThreads();
      EXPECT_TRUE(rt_.runtime().threads().joinAll(std::chrono::seconds(20)).empty());
      // The sign-in's address lookups ran on the tunnel's own threads, which
      // are joined lazily: a later test's forked child would inherit them
      // finished but unjoined.
      EXPECT_EQ(kvy_http_wait_idle(10000), 0);
      rt_.main().runUntilIdle();
      watch_.Stop();
      ui_.reset();
      Orvanta_Shell_Install(&previousShell_);
      Mavlen_FreeAppList(&g_stMavlenCTX.stGateAppInfo.stAppListHead);
    }
    LoginFlow::TearDown();
    Mavlen_API_PolicyCfgInit();
  }

  // Signs alice in at the login page; the policy page then serves `policy`.
  void SignIn(const std::string& policy) { SignInForPolicyPage(policy); }
  static std::string PolicyDoc(const char* lockTime, const char* terminal) {
    return std::string(logintest::kPolicyDeclaration) +
           "<gatewaypolicy><keeplivetimer>45</keeplivetimer><mdm>1</mdm><safecheckmode>1</safecheckmode>"
           "<auto_lock_orvanta_enable>1</auto_lock_orvanta_enable><lock_orvanta_time>" +
           lockTime + "</lock_orvanta_time><terminal_enable>" + terminal + "</terminal_enable></gatewaypolicy>";
  }

  // Asks for the policy through the shell's port; the reply's ret once the
  // sequence posted its notice and the title request was answered.
  std::optional<std::int64_t> Policy() {
    std::optional<std::int64_t> got;
    ports::loginFlow()->getPolicyWithcallback([this, &got](std::int64_t ret) {
      got = ret;
      watch_.journal->steps.push_back("callback " + std::to_string(ret));
    });
    EXPECT_TRUE(Pump([&] { return got.has_value() && watch_.Count("policy notice") == 1; }));
    return got;
  }

  static bool Pump(const std::function<bool()>& pred) { return orv::test::UiObserver::PumpUntil(pred); }

  ORVANTA_SHELL_FUNCS_S previousShell_{};
  bool started_ = false;
  std::optional<test::UiObserver> ui_;
  Watch watch_;
  std::size_t baseline_ = 0;
  std::shared_ptr<platform::ui::Window> window_;
};

TEST_F(SignedInPolicyTest, TheGatewaysPolicyIsMergedAndItsConsequencesFollowInOrder) {
  struct Case {
    const char* name;
    const char* lockTime;
    const char* terminal;
    const char* autologin;
    bool offline;
    const char* wantLock;
    const char* autoLoginStatus;
  };
  const Case cases[] = {
      {"no lock time, terminal off, auto-login on", "0", "0", "1", false, "180", "YES"},
      {"five minutes, terminal on, auto-login off, offline", "5", "1", "0", true, "5", "NO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watch_.journal->steps.clear();
    ports::bindLoginFlow(std::make_shared<SignedInFlow>(c.offline, 0));
    ASSERT_NO_FATAL_FAILURE(SignIn(PolicyDoc(c.lockTime, c.terminal)));
    ports::loginFlow()->applyGatewayForKey(Value(c.autologin), "autologin");
    gw_->PageRequests(true);

    ASSERT_EQ(Policy(), std::optional<std::int64_t>(1));
    // The core fetched the row's policy from its page for this request.
    std::size_t fetched = 0;
    for (const auto& r : gw_->PageRequests()) {
      fetched += std::string(r.target.begin(), r.target.end()).rfind("/getgatewaypolicy.html", 0) == 0;
    }
    EXPECT_EQ(fetched, 1u);
    LoginSetting& s = LoginSetting::shareManage();
    EXPECT_EQ(Text(s.getSettingWithKey("lockOrvantaTime", Value())), c.wantLock);
    EXPECT_EQ(Text(s.getSettingWithKey("terminalEn", Value())), c.terminal);
    EXPECT_EQ(Text(s.getSettingWithKey("emailAddress", Value())), "alice@corp.example");
    std::vector<std::string> want = {"upload"};
    if (std::string(c.terminal) == "0") want.push_back("remove orvanta.terminal");
    for (const char* step : {"callback 1", "appList nil", "appStore nil", "policy notice"}) want.push_back(step);
    if (!c.offline) want.push_back("lock");
    EXPECT_EQ(watch_.journal->steps, want);
    EXPECT_EQ(UserDefaults::standard().stringForKey("autoLoginStatus"), std::optional<std::string>(c.autoLoginStatus));
    WaitForRestore();
    UserDefaults::standard().removeObjectForKey(kRestoreSuccessKey);
  }
}

// A client certificate made by OpenSSL, kept for the signed-in user.
void StoreClientCertificate() {
  const auto pem = orv::test::RunCommand(
      "d=$(mktemp -d) && openssl req -x509 -newkey rsa:2048 -nodes -keyout $d/k.pem -out $d/c.pem "
      "-subj /CN=alice -days 2 2>/dev/null && cat $d/c.pem && rm -rf $d");
  ASSERT_EQ(pem.status, 0);
  KeySpace_CertInfo cert{};
  cert.pcCert = const_cast<char*>(pem.output.c_str());
  cert.ulCertLen = static_cast<uint32_t>(pem.output.size());
  cert.usCertType = 1;
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  ASSERT_TRUE(base && base->userName);
  ASSERT_EQ(KeySpace_API_SaveClientCert(base->userName->c_str(), &cert), 0);
}

bool ClientCertificateStored() {
  KeySpace_CertInfo cert{};
  const bool stored = Orvanta_API_GetClientCert(&cert) == 0 && cert.pcCert != nullptr;
  std::free(cert.pcCert);
  std::free(cert.pcPriv);
  std::free(cert.pcPass);
  return stored;
}

TEST_F(SignedInPolicyTest, TheClientCertificateCheckAnswersOrAlertsBeforeTheCallback) {
  struct Case {
    const char* name;
    bool certificate;
    const char* chkcertReply;  // nullptr: no request expected
    bool alert;
    bool certificateAfter;
  };
  const Case cases[] = {
      {"no certificate stored", false, nullptr, true, false},
      {"the gateway answers -1009", true, "<dict><integer>0</integer><integer>-1009</integer></dict>", true, false},
      {"the gateway accepts the binding", true, "<dict><integer>1</integer></dict>", false, true},
  };
  const std::string message = platform::Bundle::main().localizedString("LOGIN_FAILLOG_ORVANTA_CERTIFICATE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watch_.journal->steps.clear();
    ports::bindLoginFlow(std::make_shared<SignedInFlow>(false, 1));
    ASSERT_NO_FATAL_FAILURE(SignIn(PolicyDoc("5", "1")));
    if (c.certificate) {
      ASSERT_NO_FATAL_FAILURE(StoreClientCertificate());
    }
    ASSERT_EQ(ClientCertificateStored(), c.certificate);
    if (c.chkcertReply != nullptr) {
      orv::test::GatewayPageReply reply;
      reply.status = 200;
      reply.body = c.chkcertReply;
      // The core's own policy fetch checks the binding first, then the
      // object: both hear the row's answer.
      ASSERT_TRUE(gw_->SetPage("POST", "/chkcert.html", {reply}, true));
    }
    gw_->PageRequests(true);

    std::optional<std::int64_t> got;
    bool storedAtAlert = true;
    ports::loginFlow()->getPolicyWithcallback([&got](std::int64_t ret) { got = ret; });
    auto& alerts = BaseAlertViewCenter::defaultCenter();
    ASSERT_TRUE(Pump([&] {
      if (alerts.currentAlert()) storedAtAlert = ClientCertificateStored();
      return got.has_value() || alerts.currentAlert() != nullptr;
    }));
    std::size_t checks = 0;
    for (const auto& r : gw_->PageRequests()) {
      checks += std::string(r.target.begin(), r.target.end()).rfind("/chkcert.html", 0) == 0;
    }
    EXPECT_EQ(checks, c.chkcertReply != nullptr ? 2u : 0u);
    if (!c.alert) {
      EXPECT_EQ(got, std::optional<std::int64_t>(1));
      EXPECT_EQ(alerts.currentAlert(), nullptr);
    } else {
      const auto alert = alerts.currentAlert();
      ASSERT_NE(alert, nullptr);
      EXPECT_EQ(alert->message(), std::optional<std::string>(message));
      EXPECT_FALSE(storedAtAlert) << "the certificate goes before the alert shows";
      EXPECT_FALSE(got.has_value()) << "the callback waits for the press";
      ASSERT_FALSE(alert->buttons().empty());
      alert->alertButtonClicked(*alert->buttons()[0]);
      // The button answers after the alert's fade.
      rt_.main().advance(std::chrono::seconds(1));
      ASSERT_TRUE(Pump([&] { return got.has_value(); }));
      EXPECT_EQ(*got, 0);
    }
    EXPECT_EQ(ClientCertificateStored(), c.certificateAfter);
    ASSERT_TRUE(Pump([&] { return watch_.Count("policy notice") == 1; }));
    WaitForRestore();
    UserDefaults::standard().removeObjectForKey(kRestoreSuccessKey);
  }
}

}  // namespace
}  // namespace orv::app
