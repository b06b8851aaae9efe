// The automatic login at start-up end to end: the application launched
// headless (app_harness.h) with the real login service bound as the login
// flow, the bridge, the label dispatcher, the workspace core's login
// handler, the MDM engine and the test gateway, on the virtual clock.
//
// Saved credentials come from an earlier launch: a first launch logs in by
// hand with the password remembered (the binding check and the policy
// after it), and the sandbox it leaves (home folder and keychain) is the
// next launch's, which logs in by itself. The single-sign-on account is in
// the key space before the start-up's decision runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/harness/app_harness.h"
#include "app/kit/base_alert_view.h"
#include "app/login/login_manager.h"
#include "app/login/login_manager_port.h"
#include "app/login/login_setting.h"
#include "mdm/interface/interface.h"
#include "mdm/wifireq/wifireq.h"
#include "platform/bundle.h"
#include "platform/json.h"
#include "platform/threads.h"
#include "platform/user_defaults.h"
#include "platform/value.h"
#include "sdk/config/config.h"
#include "sdk/watchlog/watchlog.h"
#include "security/keyspace/keyspace.h"
#include "support/gateway_command.h"
#include "support/wait.h"
#include "support/watchlog_records.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"
#include "workbench/startup/main.h"

namespace harness_autologin {
namespace {

using apptest::App;
using apptest::AppHarness;
using apptest::BundleSetup;
using apptest::Wrapped;
using orv::platform::Value;
using orv::test::OperationEntry;
namespace ports = orv::app::shell::ports;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIconPath = "/logo/vt/icon/nav.png";

// ---- The gateway ----

// The items of a login answer: a policy document with the offline switch,
// MDM off, secure mail on (so an offline login may be allowed), the usage
// tracker kept on, and with
// `navigation` one web app whose icon is kIconPath's.
std::map<std::string, std::string> PolicyItems(bool offline, bool navigation) {
  std::string doc = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><gatewaypolicy><vt_name>vt</vt_name>") +
                    "<user_offline_enable>" + (offline ? "1" : "0") +
                    "</user_offline_enable><mdm>0</mdm><secure_mail_enable>1</secure_mail_enable>";
  if (navigation) {
    doc +=
        "<orvanta_navigation_num>1</orvanta_navigation_num><orvanta_navigation_list>"
        "<orvanta_navigation_devicetype>phone</orvanta_navigation_devicetype>"
        "<orvanta_navigation_name>Mail</orvanta_navigation_name>"
        "<orvanta_navigation_url>https://mail.corp.example/</orvanta_navigation_url>"
        "<orvanta_navigation_icon_name>nav.png</orvanta_navigation_icon_name></orvanta_navigation_list>";
  }
  return {{"token", "t"},
          {"mdm", "0"},
          {"tracker_enable", "1"},
          {"virtual_gateway_ip", "10.9.9.9"},
          {"_tail", doc + "</gatewaypolicy>"}};
}

// The requests of `path` the gateway's pages received since the last clear.
std::size_t Requests(orv::test::Gateway& gw, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : gw.PageRequests()) n += r.path == path || r.path.ends_with(path) ? 1 : 0;
  return n;
}

// The login, version-check and binding-check requests of an automatic
// login's chain the gateway received since the last clear.
std::array<std::size_t, 3> ChainRequests(orv::test::Gateway& gw) {
  return {Requests(gw, "/mavlenlogin.html"), Requests(gw, "/Mdm/orvantaselfupdatecheck.html"),
          Requests(gw, "/orvantacheckassetbind.html")};
}

// ---- The process ----

// The workspace states the engine was sent, as its handler took them.
struct EngineStates {
  std::mutex mu;
  std::vector<std::string> seen;
  bool told(const std::string& state) {
    std::lock_guard lk(mu);
    for (const auto& s : seen) {
      if (s == state) return g_eOrvanta_Status.load() == static_cast<uint32_t>(std::stoul(state));
    }
    return false;
  }
};
EngineStates& States() {
  static EngineStates* states = new EngineStates;
  return *states;
}

// Before the launch: the engine's state requests recorded, and each login
// request taking `loginTakes` of the virtual clock in the core's handler.
void WatchTheProcess(orv::platform::testing::ScopedRuntime& rt, std::chrono::milliseconds loginTakes) {
  Wrapped<1>::Install(g_stMdmLabel, MDM_LABEL_NUM, "mdm_currentOrvantaState", [](char* param) {
    char* state = Mavlen_GetReqContent(param, "OrvantaState");
    std::lock_guard lk(States().mu);
    States().seen.emplace_back(state != nullptr ? state : "(none)");
    std::free(state);
  });
  orv::platform::VirtualClock* clock = rt.runtime().virtualClock();
  Wrapped<2>::Install(g_stMavlenLabel, MAVLEN_LABEL_NUM, "mavlen_login",
                      [clock, loginTakes](char*) { clock->advanceBy(loginTakes); });
}

// The login flow port over the real service, noting what the shell's
// start-up gets: the automatic login's dictionary and completion, and the
// page step with whether the engine had taken the state by then (main waits
// in the step, so a request the engine takes meanwhile left before it).
struct WatchedFlow : orv::app::LoginManagerPort {
  struct PageStep {
    std::string page;
    bool engineTold = false;
    std::size_t completionsBefore = 0;
  };
  void autoLoginWithDict(const Value& dict, Reply reply) override {
    dicts.push_back(dict);
    LoginManagerPort::autoLoginWithDict(dict, [this, reply](std::int64_t code, const Value& data) {
      completions.emplace_back(code, data);
      const auto alert = orv::app::BaseAlertViewCenter::defaultCenter().currentAlert();
      alerts.push_back(alert ? alert->message().value_or("") : "(none)");
      if (reply) reply(code, data);
    });
  }
  void loginForwardPublicWithCallback(Page reply) override {
    LoginManagerPort::loginForwardPublicWithCallback([this, reply](const std::optional<std::string>& page) {
      const std::string state = page == std::optional<std::string>("safetyCheck") ? "2" : "3";
      const bool told = orv::test::Eventually([&] { return States().told(state); }, 10s);
      pages.push_back({page.value_or("(none)"), told, completions.size()});
      if (reply) reply(page);
    });
  }
  std::vector<Value> dicts;
  std::vector<std::pair<std::int64_t, Value>> completions;
  // The alert on screen at each completion ("(none)").
  std::vector<std::string> alerts;
  std::vector<PageStep> pages;
};

bool Pumped(App& app, const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  return orv::test::Eventually(
      [&] {
        app.rt().main().runUntilIdle();
        return done();
      },
      limit);
}

// The automatic login's usage events (their operation texts) in order:
// those the tracker sent to the gateway (it sends what it stored when the
// device joins Wi-Fi), then those it still keeps.
std::vector<std::string> AutoLoginEvents(orv::test::Gateway& gw) {
  EXPECT_TRUE(Tracker_API_WaitIdle(20000));
  std::string records;
  for (const auto& upload : orv::test::Uploads(gw)) {
    if (upload.path == "/mdm_sdkAppLog.html") records += upload.inflated;
  }
  records += orv::test::AllRecords(std::string(Orvanta_SDK_Config_GetWorkPath()) + "/Tracker");
  std::vector<std::string> out;
  for (const auto& record : orv::test::Records(records)) {
    const std::string operation = orv::test::Between(record, "operation");
    if (operation.find("\"action\": \"AutoLogin\"") != std::string::npos) out.push_back(operation);
  }
  return out;
}

// The sandbox one launch leaves for the next: its home folder and keychain.
class Carried {
 public:
  Carried() {
    dir_ = (fs::temp_directory_path() / "orv-carried-XXXXXX").string();
    if (::mkdtemp(dir_.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  }
  ~Carried() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Carried(const Carried&) = delete;
  Carried& operator=(const Carried&) = delete;

  // No exception leaves these: a scenario's child process must end in its
  // own test.
  void keep(orv::platform::testing::ScopedRuntime& rt) const {
    for (const char* part : {"home", "machine"}) {
      std::error_code ec;
      fs::copy(rt.root() + "/" + part, dir_ + "/" + part, fs::copy_options::recursive, ec);
      EXPECT_FALSE(ec) << part << ": " << ec.message();
    }
  }
  bool bringBack(orv::platform::testing::ScopedRuntime& rt) const {
    if (!fs::exists(dir_ + "/home")) return false;  // kept by another process
    for (const char* part : {"home", "machine"}) {
      std::error_code ec;
      fs::copy(dir_ + "/" + part, rt.root() + "/" + part,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
      if (ec) return false;
    }
    return true;
  }

 private:
  std::string dir_;
};

BundleSetup SsoBundle() {
  BundleSetup setup;
  setup.config = "<key>needSyncMDM</key><integer>1</integer>";
  return setup;
}

// The group's account: carol with her domain and portal passwords.
void StoreSsoAccount(const char* domain, const char* portal) {
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem(orv::app::kSsoGroup, "NX_K7_ACCOUNT", "carol"), 0);
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem(orv::app::kSsoGroup, "NX_AD_MDM_PASSWORD", domain), 0);
  ASSERT_EQ(Orvanta_KeySpace_API_WriteItem(orv::app::kSsoGroup, "NX_K7_MDM_PASSWORD", portal), 0);
}

class AutoLoginTest : public AppHarness {
 protected:
  void SetUp() override {
    ASSERT_NE(gw_, nullptr);
    ASSERT_TRUE(gw_->ClearPages(true));
    for (const auto& u : gw_->Users()) gw_->RemoveUser(u.name, u.suffix);
    // No newer version; the binding check's state 1 (bound).
    orv::test::GatewayCommand(*gw_, "store", R"("clear":true,"self":"{\"canUpdate\":0,\"apps\":[]}")");
    orv::test::GatewayCommand(*gw_, "enrol", R"("clear":true,"bind":{"requestcheckresult":"1"})");
  }

  // A first launch that logs alice in by hand (password remembered,
  // automatic login on), asks for the binding check when `bindCheck`, and
  // fetches the policy; its sandbox is kept in `carried`.
  void FirstLaunch(const Carried& carried, bool bindCheck) {
    Run({}, [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled()) << "no saved user: the login screen";
      const auto flow = ports::loginFlow();
      std::vector<std::int64_t> codes;
      flow->loginWithInfo(Value::dict({{"userName=", "alice"},
                                       {"password=", "pw"},
                                       {"remember", "1"},
                                       {"autologin", "1"},
                                       {"offline", "0"},
                                       {"suffix", ""}}),
                          [&](std::int64_t code, const Value&, bool) { codes.push_back(code); });
      ASSERT_TRUE(Pumped(app, [&] { return !codes.empty(); }));
      ASSERT_EQ(codes, std::vector<std::int64_t>{1});
      if (bindCheck) {
        codes.clear();
        // As the login screen's way asks it.
        flow->checkBindWithInfo(Value::dict({{"language", "EN"}, {"deviceName", "Kim's phone"}}),
                                [&](std::int64_t code, const Value&) { codes.push_back(code); });
        ASSERT_TRUE(Pumped(app, [&] { return !codes.empty(); }));
        ASSERT_EQ(codes, std::vector<std::int64_t>{1});
      }
      // The engine's enterprise Wi-Fi prompt answered "not needed": no Wi-Fi
      // deployment follows the next start's login.
      ASSERT_EQ(MDM_SaveEnterpriseWiFiAutoConfig("autoConfigEnterpriseWiFi=0"), 0u);
      codes.clear();
      flow->getPolicyWithcallback([&](std::int64_t result) { codes.push_back(result); });
      ASSERT_TRUE(Pumped(app, [&] { return !codes.empty(); }));
      ASSERT_EQ(codes, std::vector<std::int64_t>{1});
      carried.keep(app.rt());
    }, [](orv::platform::testing::ScopedRuntime& rt) { apptest::OnWifi(rt); });
    ASSERT_TRUE(gw_->ClearPages());
  }

  // A first launch that finds no account (the login screen) and in which
  // the group's account is then stored: its sandbox is kept in `carried`.
  void FirstSsoLaunch(const Carried& carried, const char* domain, const char* portal) {
    Run(SsoBundle(), [&](App& app) {
      ASSERT_TRUE(app.launch());
      ASSERT_TRUE(app.settled()) << "no account: the login screen";
      StoreSsoAccount(domain, portal);
      carried.keep(app.rt());
    }, [](orv::platform::testing::ScopedRuntime& rt) { apptest::OnWifi(rt); });
    ASSERT_TRUE(gw_->ClearPages());
  }

  // A launch over the carried sandbox (none: a fresh one) on Wi-Fi, with
  // the process watched and each login taking `loginTakes`.
  void NextLaunch(const Carried* carried, const BundleSetup& setup, std::chrono::milliseconds loginTakes,
                  const std::function<void(App&, WatchedFlow&)>& body) {
    Run(setup,
        [&](App& app) {
          const auto flow = std::make_shared<WatchedFlow>();
          ports::bindLoginFlow(flow);
          body(app, *flow);
        },
        [&](orv::platform::testing::ScopedRuntime& rt) {
          if (carried != nullptr) {
            ASSERT_TRUE(carried->bringBack(rt)) << "the first launch's sandbox";
          }
          apptest::OnWifi(rt);
          WatchTheProcess(rt, loginTakes);
        });
  }

  // Launched with a stale "autoLoginDate" and the usage tracker on, as an
  // earlier gateway's answer leaves it (the start turns it on as here when
  // the switch was stored).
  static void Launch(App& app) {
    orv::platform::UserDefaults::standard().setObject("autoLoginDate", Value("then"));
    ASSERT_TRUE(app.launch());
    Tracker_API_SetUsageSwitch(1);
    ASSERT_EQ(Tracker_API_SetEnable(), 0);
  }
};

// ---- Saved credentials ----

TEST_F(AutoLoginTest, SavedCredentialsLogInOnlineThroughVersionAndBindingAndTheNavigationWaitToTheWorkspace) {
  ASSERT_TRUE(gw_->SetUser({"alice", "", "pw", PolicyItems(false, false)}));
  const Carried carried;
  FirstLaunch(carried, true);
  // This time the policy names a navigation app, whose icon the gateway
  // holds until the test lets it go.
  ASSERT_TRUE(gw_->SetUser({"alice", "", "pw", PolicyItems(false, true)}));
  orv::test::GatewayPageReply held;
  held.gate = "icons";
  held.body_bytes = std::vector<uint8_t>{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
  ASSERT_TRUE(gw_->SetPage("GET", kIconPath, {held}));

  NextLaunch(&carried, {}, 2500ms, [&](App& app, WatchedFlow& flow) {
    Launch(app);
    // The chain runs up to the navigation wait: the engine answers it only
    // once the icon download ends.
    ASSERT_TRUE(Pumped(app, [&] { return !flow.completions.empty(); }));
    ASSERT_FALSE(gw_->WaitPageRequests(1, 20s, "GET", kIconPath).empty());
    const auto awaited = [] {
      for (const auto& label : orv::platform::NotificationCenter::defaultCenter().liveRegistrations()) {
        if (label.find("mdm/mdm_waitNavigationInfo") != std::string::npos) return true;
      }
      return false;
    };
    ASSERT_TRUE(Pumped(app, awaited)) << "the navigation wait was asked";
    for (int i = 0; i < 20; ++i) {
      app.rt().main().runUntilIdle();
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(flow.pages.empty()) << "no page while the icon downloads";
    // The engine waits on the core's navigation-icon lock.
    EXPECT_TRUE(orv::test::Eventually(
        [&] { return apptest::TextHas(app.log(), "Before waiting the download of navigation icon."); }));
    EXPECT_FALSE(apptest::TextHas(app.log(), "After waiting the download of navigation icon."));
    EXPECT_TRUE(awaited());
    ASSERT_TRUE(gw_->ReleasePage("icons"));
    ASSERT_TRUE(Pumped(app, [&] { return !flow.pages.empty(); }));

    ASSERT_EQ(flow.dicts.size(), 1u);
    EXPECT_EQ(flow.dicts[0]["userName="], Value("alice"));
    EXPECT_EQ(flow.dicts[0]["password="], Value("pw"));
    ASSERT_EQ(flow.completions.size(), 1u);
    EXPECT_EQ(flow.completions[0].first, 1);
    EXPECT_EQ(flow.completions[0].second["state"].description(), "1") << flow.completions[0].second.description();
    ASSERT_EQ(flow.pages.size(), 1u);
    EXPECT_EQ(flow.pages[0].page, "workspace");
    EXPECT_TRUE(flow.pages[0].engineTold) << "the engine had state 3 before the shell's page step";
    EXPECT_FALSE(ports::loginFlow()->observedState()->isLoginFlow().get());
    EXPECT_TRUE(ports::loginFlow()->observedState()->isLogin().get());
    EXPECT_EQ(app.delegate().loginViewController, 0u) << "no login screen";
    // One login, one version check (no newer), one binding check, at the
    // gateway.
    EXPECT_EQ(ChainRequests(*gw_), (std::array<std::size_t, 3>{1, 1, 1}));

    const auto events = AutoLoginEvents(*gw_);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(OperationEntry(events[0], "category"), "Orvanta:UI_LOGIN");
    EXPECT_EQ(OperationEntry(events[0], "label"), "AutoLogin:success");
    EXPECT_EQ(OperationEntry(events[0], "autoLoginSuccessTime"), "2.500000");
    EXPECT_EQ(OperationEntry(events[0], "autoLoginFailedTime"), "<none>");
    EXPECT_TRUE(orv::platform::UserDefaults::standard().objectForKey("autoLoginDate").isNull());
  });
}

TEST_F(AutoLoginTest, ANotBoundDeviceEndsInTheAgreementWithTheBindingChecksContent) {
  ASSERT_TRUE(gw_->SetUser({"alice", "", "pw", PolicyItems(false, false)}));
  const Carried carried;
  FirstLaunch(carried, false);
  orv::test::GatewayCommand(*gw_, "enrol", R"("clear":true,"bind":{"requestcheckresult":"6","requestcontent":"terms"})");

  NextLaunch(&carried, {}, 0ms, [&](App& app, WatchedFlow& flow) {
    apptest::KeyWindow screens;
    Launch(app);
    ASSERT_TRUE(Pumped(app, [] { return orv::app::BaseAlertViewCenter::defaultCenter().currentAlert() != nullptr; }));
    // The not-bound dialog: go on.
    ASSERT_TRUE(screens.driver.tap(orv::platform::testing::Query::id("BaseAlertView.button[1]")
                                       .within(orv::app::BaseAlertViewCenter::defaultCenter().currentAlert()->view())));
    screens.driver.advance(0.5);
    ASSERT_TRUE(Pumped(app, [&] { return !flow.completions.empty(); }));
    ASSERT_EQ(flow.completions.size(), 1u);
    EXPECT_EQ(flow.completions[0].first, 2);
    EXPECT_EQ(flow.completions[0].second, Value::dict({{"content", "terms"}, {"isRegistered", "0"}}));
    EXPECT_TRUE(flow.pages.empty());
    EXPECT_NE(app.delegate().loginViewController, 0u) << "the agreement";
    EXPECT_EQ(Requests(*gw_, "/orvantacheckassetbind.html"), 1u);
  });
}

TEST_F(AutoLoginTest, AnOfflineLoginCompletesWithoutVersionOrBindingRequests) {
  // Offline login allowed by the policy, the device bound: the next start
  // logs in from the saved credentials without the gateway.
  ASSERT_TRUE(gw_->SetUser({"alice", "", "pw", PolicyItems(true, false)}));
  const Carried carried;
  FirstLaunch(carried, true);

  NextLaunch(&carried, {}, 1250ms, [&](App& app, WatchedFlow& flow) {
    Launch(app);
    ASSERT_TRUE(Pumped(app, [&] { return !flow.pages.empty(); }));
    ASSERT_EQ(flow.completions.size(), 1u);
    EXPECT_EQ(flow.completions[0].first, 1);
    EXPECT_EQ(flow.completions[0].second["errorCode"].description(), "-95") << flow.completions[0].second.description();
    EXPECT_EQ(flow.pages[0].page, "workspace");
    EXPECT_TRUE(flow.pages[0].engineTold);
    EXPECT_EQ(ChainRequests(*gw_), (std::array<std::size_t, 3>{0, 0, 0}));

    const auto events = AutoLoginEvents(*gw_);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(OperationEntry(events[0], "label"), "AutoLogin offLineLogin errorCode:-95");
    EXPECT_EQ(OperationEntry(events[0], "autoLoginFailedTime"), "1.250000");
    EXPECT_EQ(OperationEntry(events[0], "autoLoginTime"), "1.250000");
    EXPECT_EQ(OperationEntry(events[0], "autoLoginSuccessTime"), "<none>");
    EXPECT_TRUE(orv::platform::UserDefaults::standard().objectForKey("autoLoginDate").isNull());
  });
}

// ---- Single sign-on ----

std::string SsoItem(const char* item) {
  char* raw = nullptr;
  if (Orvanta_KeySpace_API_ReadItem(orv::app::kSsoGroup, item, &raw) != 0 || raw == nullptr) return "<none>";
  std::string out = raw;
  std::free(raw);
  return out;
}

// No user has logged in on this device before these: the store has no key
// yet, so the tracker cannot keep the events of the failed logins (and must
// still go idle).
TEST_F(AutoLoginTest, TheStoredPasswordsAreTriedInTurnAndTheRightOneIsWrittenBack) {
  ASSERT_TRUE(gw_->SetUser({"carol", "", "right", PolicyItems(false, false)}));
  const Carried carried;
  FirstSsoLaunch(carried, "old", "right");
  NextLaunch(&carried, SsoBundle(), 500ms, [&](App& app, WatchedFlow& flow) {
    Launch(app);
    ASSERT_TRUE(Pumped(app, [&] { return !flow.pages.empty(); }));
    ASSERT_EQ(flow.dicts.size(), 2u);
    EXPECT_EQ(flow.dicts[0]["userName="], Value("carol"));
    EXPECT_EQ(flow.dicts[0]["password="], Value("old"));
    EXPECT_EQ(flow.dicts[1]["password="], Value("right"));
    ASSERT_EQ(flow.completions.size(), 2u);
    EXPECT_EQ(flow.completions[0].first, 0);
    EXPECT_EQ(flow.completions[0].second["errorCode"].description(), "-5");
    EXPECT_EQ(flow.completions[1].first, 1);
    EXPECT_EQ(flow.pages[0].page, "workspace");
    EXPECT_EQ(flow.alerts, (std::vector<std::string>{"(none)", "(none)"})) << "no alert";
    EXPECT_EQ(Requests(*gw_, "/mavlenlogin.html"), 2u);
    // The account written back with the password that worked.
    EXPECT_EQ(SsoItem("NX_K7_ACCOUNT"), "carol");
    EXPECT_EQ(SsoItem("NX_AD_MDM_PASSWORD"), "right");
    EXPECT_EQ(SsoItem("NX_LAST_WRITE_APP"), apptest::kAppId);

    // The success only: the failure came before the login gave the store
    // its key.
    const auto events = AutoLoginEvents(*gw_);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(OperationEntry(events[0], "label"), "AutoLogin:success");
    EXPECT_EQ(OperationEntry(events[0], "autoLoginSuccessTime"), "0.500000");
    EXPECT_TRUE(orv::platform::UserDefaults::standard().objectForKey("autoLoginDate").isNull());
  });
}

TEST_F(AutoLoginTest, WithNeitherStoredPasswordRightTheSecondFailureAlertsAndClearsThePassword) {
  ASSERT_TRUE(gw_->SetUser({"carol", "", "right", PolicyItems(false, false)}));
  const Carried carried;
  FirstSsoLaunch(carried, "old1", "old2");
  NextLaunch(&carried, SsoBundle(), 750ms, [&](App& app, WatchedFlow& flow) {
    apptest::KeyWindow screens;
    Launch(app);
    ASSERT_TRUE(Pumped(app, [&] { return flow.completions.size() == 2; }));
    EXPECT_EQ(flow.completions[0].first, 0);
    EXPECT_EQ(flow.completions[1].first, 0);
    ASSERT_EQ(flow.dicts.size(), 2u);
    EXPECT_EQ(flow.dicts[1]["password="], Value("old2"));
    // No alert after the first; the wrong-password alert after the second.
    EXPECT_EQ(flow.alerts, (std::vector<std::string>{"(none)", orv::platform::Bundle::main().localizedString("LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD")}));
    EXPECT_EQ(orv::app::LoginSetting::shareManage().settingText("password", ""), "") << "the password cleared";
    EXPECT_NE(app.delegate().loginViewController, 0u) << "the login screen";
    EXPECT_EQ(Requests(*gw_, "/mavlenlogin.html"), 2u);

    EXPECT_TRUE(AutoLoginEvents(*gw_).empty()) << "no store key: nothing kept";
    EXPECT_TRUE(orv::platform::UserDefaults::standard().objectForKey("autoLoginDate").isNull());
  });
}

TEST_F(AutoLoginTest, AfterAManualLoginNoStoredPasswordIsTried) {
  ASSERT_TRUE(gw_->SetUser({"carol", "", "right", PolicyItems(false, false)}));
  // The start-up's login is run a second time by hand below, over the
  // login screen the first one left: the recording View presents it again.
  BundleSetup setup = SsoBundle();
  setup.recordingView = true;
  NextLaunch(nullptr, setup, 0ms, [&](App& app, WatchedFlow& flow) {
    apptest::KeyWindow screens;
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled()) << "no account yet: the login screen";
    // The group's account appears; the user logs in by hand (the login
    // screen's index 99) with a wrong password.
    StoreSsoAccount("old", "right");
    const auto port = ports::loginFlow();
    port->setItSSOLoginIndex(99);
    std::vector<std::int64_t> codes;
    port->loginWithInfo(Value::dict({{"userName=", "carol"}, {"password=", "typo"}, {"remember", "1"},
                                     {"autologin", "0"}, {"offline", "0"}, {"suffix", ""}}),
                        [&](std::int64_t code, const Value&, bool) { codes.push_back(code); });
    ASSERT_TRUE(Pumped(app, [&] { return !codes.empty(); }));
    ASSERT_TRUE(gw_->ClearPages());
    // The start-up's login again (as after a failed login).
    app.delegate().loginViewController = 0;
    app.delegate().dataInit(Value());
    ASSERT_TRUE(Pumped(app, [&] { return app.delegate().loginViewController != 0; }));
    EXPECT_TRUE(flow.dicts.empty()) << "no stored password tried";
    EXPECT_EQ(Requests(*gw_, "/mavlenlogin.html"), 0u);
    EXPECT_TRUE(apptest::TextHas(app.log(), "[app:isAutoLoginValid] sso pwds is empty"));
  });
}

}  // namespace
}  // namespace harness_autologin
