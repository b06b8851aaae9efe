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

#include "app/login/login_setting.h"
#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/ports.h"
#include "mdm/support/world.h"
#include "mdm/violation/violation.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/plist.h"
#include "platform/user_defaults.h"
#include "sdk/mdm/ui_standin.h"
#include "support/process.h"
#include "support/ui_observer.h"
#include "support/wait.h"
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

// While it lives, the core answers `name` as a failed handler does: its
// function is taken out of the core's label table. Set and put back while
// no request of the label is in flight (the dispatcher's queue orders the
// change before the poll thread's read).
class RefusedLabel {
 public:
  explicit RefusedLabel(const char* name) {
    for (WUIKM_LABEL_FUNC_S& entry : g_stMavlenLabel) {
      if (std::strcmp(entry.acName, name) == 0) {
        entry_ = &entry;
        saved_ = entry.pfnFunc;
        entry.pfnFunc = nullptr;
      }
    }
    EXPECT_NE(entry_, nullptr) << name;
  }
  ~RefusedLabel() {
    if (entry_ != nullptr) entry_->pfnFunc = saved_;
  }
  RefusedLabel(const RefusedLabel&) = delete;
  RefusedLabel& operator=(const RefusedLabel&) = delete;

 private:
  WUIKM_LABEL_FUNC_S* entry_ = nullptr;
  MAVLEN_LABEL_HANDLER saved_ = nullptr;
};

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

class LoginSettingTest : public mdmtest::MdmWorld {
 protected:
  void SetUp() override {
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    ui_.emplace();
    UserDefaults::standard().removeObjectForKey(kRestoreSuccessKey);
    ports::resetAll();
    bindLoginSettingPort();
    journal_ = std::make_shared<Journal>();
    ports::bindNotices(std::make_shared<JournalNotices>(journal_));
    ports::bindAppStore(std::make_shared<JournalStore>(journal_));
    ports::bindGestureLock(std::make_shared<JournalLock>(journal_));
    for (const char* name : {kPolicyBackNotification, kRemoveItemNotification, kWorkTitleNotification,
                             kLoginSettingDidReadNotification}) {
      regs_.push_back(NotificationCenter::defaultCenter().addObserver(
          name, nullptr, [this](const Notification& n) { Noticed(n); }));
    }
    baseline_ = NotificationCenter::defaultCenter().registrationCount();
  }
  void TearDown() override {
    // Every reply the case asked for is handled before the world stops: the
    // observer form's registration goes with its reply, a block with its.
    EXPECT_TRUE(Pump([this] {
      return NotificationCenter::defaultCenter().registrationCount() == baseline_ && shell::parkedBlockCount() == 0;
    }));
    platform::MainQueue::shared().runUntilIdle();
    regs_.clear();
    ui_.reset();
    ports::resetAll();
    MdmWorld::TearDown();
  }

  void Noticed(const Notification& n) {
    if (n.name == kPolicyBackNotification) journal_->steps.push_back("policy notice");
    if (n.name == kRemoveItemNotification) {
      const auto* model = static_cast<const ports::AppListModel*>(n.object);
      journal_->steps.push_back("remove " + (model ? model->identifier : std::string("nil")));
    }
    if (n.name == kWorkTitleNotification) {
      const auto* title = static_cast<const std::optional<std::string>*>(n.object);
      titles_.push_back(title && *title ? **title : std::string("nil"));
    }
    if (n.name == kLoginSettingDidReadNotification) ++readNotices_;
  }

  // A policy reply starts the violation-state restore on the background
  // queue: it ends before the engine does.
  static void WaitForRestore() {
    ASSERT_TRUE(test::Eventually(
        [] { return UserDefaults::standard().objectForKey(kRestoreSuccessKey).type() == Value::Type::kBool; }));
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
  std::shared_ptr<Journal> journal_;
  std::vector<platform::Registration> regs_;
  std::vector<std::string> titles_;
  int readNotices_ = 0;
  std::size_t baseline_ = 0;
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
    RefusedLabel refused("mavlen_getGateWay");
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
  ASSERT_TRUE(Pump([&] {
    return std::count(journal_->steps.begin(), journal_->steps.end(), "policy notice") == 1;
  }));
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

    std::optional<std::int64_t> got;
    {
      RefusedLabel refused("mavlen_getGateWayPolicy");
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

}  // namespace
}  // namespace orv::app
