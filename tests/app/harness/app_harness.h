// The application launched headless in a test: a temporary sandbox whose
// bundle the process entry writes (resources/app/, Info.plist, config.plist
// pointing at the test gateway, colors.config, the gateway's CA in "ca/" and
// "MDMCheckClient.cer"); the virtual clock and a phone profile; the host
// with the ports the entry binds (bindAppPorts), the View the recording
// default where a scenario asks for it. The SDK, the tunnel library,
// the workspace core and the engine start once per process, so each scenario
// runs in a child process of its own; at its end the host stops everything
// and the runtime's audit finds no thread, observer or main-queue item left.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/entry/app_entry.h"
#include "app/logintime/logintime_ports.h"
#include "app/shell/app_delegate.h"
#include "app/shell/config.h"
#include "app/shell/headless_host.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "base/vos/socket/activation_local.h"
#include "base/vos/telvo/vos_telvo.h"
#include "mdm/common/common.h"
#include "mdm/store/store.h"
#include "platform/device.h"
#include "platform/keychain.h"
#include "platform/notification_center.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "sdk/mdm/sdk_mdm.h"
#include "security/deviceid/device_id.h"
#include "security/doclist/mavlen.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/gateway_session.h"
#include "support/gateway_suite.h"
#include "support/process.h"
#include "support/wait.h"
#include "workbench/context/context.h"
#include "workbench/mdmhooks/applist.h"
#include "workbench/startup/main.h"

namespace apptest {

// The SDK's runtime record and the core's session as after a login at the
// test gateway, so the core's requests go there (no saved login: the push
// tests' outcome depends on there being none).
inline void SignedInAt(int port) {
  orv::test::UseRuntimeSession(static_cast<uint16_t>(port));
  std::lock_guard lk(g_mtMavlenCTX);
  std::snprintf(g_stMavlenCTX.acUserID, sizeof g_stMavlenCTX.acUserID, "7");
  std::snprintf(g_stMavlenCTX.acSessionID, sizeof g_stMavlenCTX.acSessionID, "s");
}

inline constexpr const char* kAppId = orv::app::AppEntry::kIdentifier;

// The gateway's store lists kListedApp for single sign-on, as a read of the
// store list leaves it (another app of the list is not listed).
inline constexpr const char* kListedApp = "com.example.mail";
inline void ListForSingleSignOn() {
  MDM_APP_JSON_LIST_S* list = nullptr;
  ASSERT_EQ(MDM_JSON_API_GWJson2AppList(
                R"({"items":[{"identifier":"com.example.mail","ssoEnable":true,"cfbundleurlschemes":"mail"},)"
                R"({"identifier":"com.example.other","ssoEnable":false,"cfbundleurlschemes":"other"}]})",
                &list),
            0u);
  ASSERT_EQ(MDM_App_GetSSOAppListEx(list), 0u);
  Orvanta_API_FreeAPPList(list);
}

// A row of a dispatcher table handled by `Handle` before its own handler;
// installed before the launch, while no thread reads the table, and left
// so until the scenario's process ends.
template <int N>
struct Wrapped {
  static inline MAVLEN_LABEL_HANDLER original = nullptr;
  static inline std::function<void(char* param)> before;
  static uint32_t Handle(char* param, uint32_t length, char** reply, uint32_t* replyLength) {
    if (before) before(param);
    return original(param, length, reply, replyLength);
  }
  static void Install(WUIKM_LABEL_FUNC_S* table, std::size_t rows, const char* name,
                      std::function<void(char* param)> fn) {
    before = std::move(fn);
    for (std::size_t i = 0; i < rows; ++i) {
      if (std::strcmp(table[i].acName, name) != 0) continue;
      original = table[i].pfnFunc;
      table[i].pfnFunc = &Handle;
    }
    ASSERT_NE(original, nullptr) << name;
  }
};

// What the bundle holds beyond the fixed files.
struct BundleSetup {
  std::string config;          // more config.plist entries ("<key>…</key><…>")
  std::string version = "2.0.9";
  bool caFolder = true;        // "ca/" with the gateway's CA
  std::vector<std::pair<std::string, std::string>> extraCa;  // more "ca/" files: name, bytes
  std::string systemVersion = "8.1.2";  // of the device
  std::string model = "iPhone";         // of the device
  bool tablet = false;  // the tablet profile's screen and idiom, "iPad", otherwise named as the phone
  // The recording default View bound over the entry's real one: for the
  // shell's decisions read from the port's record, its alert pressed, or
  // gateway requests counted that the real login screen would add to.
  bool recordingView = false;
};

// The default bundle over the recording View.
inline BundleSetup RecordingView() {
  BundleSetup setup;
  setup.recordingView = true;
  return setup;
}

// One application in the child process, started through the process entry
// as orvanta starts it; the scenario's bundle entries, the test-only resets
// and the end's checks are the harness's.
class App {
 public:
  App(orv::platform::testing::ScopedRuntime& rt, const BundleSetup& setup, const std::string& gatewayCa, int port)
      : rt_(rt), entry_(std::make_unique<orv::app::AppEntry>(EntryOptions(rt, setup, gatewayCa, port))) {
    if (setup.recordingView) orv::app::shell::ports::bindView(std::make_shared<orv::app::shell::ports::View>());
  }
  ~App() {
    // Becoming active set the SDK's network-status poll going for up to 15 s
    // of the clock: let it end first.
    rt_.main().advance(std::chrono::seconds(16));
    EXPECT_TRUE(host().stop()) << "a thread of the launch outlived its bound";
    EXPECT_EQ(MDM_Thread_Running(), 0u);
    rt_.main().runUntilIdle();
    orv::sdk::SDKMdm::resetForTesting();
    orv::app::shell::IOSSupport::shared().resetForTesting();
    entry_.reset();
  }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  bool launch(const orv::platform::Value& options = {}) { return host().launch(options); }
  // The launch loads and saves the gateway settings through the core; their
  // replies come back on main after launch() returned and end in the login
  // screen. Pumps main until that screen is up.
  bool settled() {
    return orv::test::Eventually([&] {
      rt_.main().runUntilIdle();
      return host().delegate().loginViewController != 0;
    });
  }
  orv::app::shell::HeadlessHost& host() { return entry_->host(); }
  orv::app::shell::AppDelegate& delegate() { return host().delegate(); }
  orv::app::AppEntry& entry() { return *entry_; }
  orv::platform::testing::ScopedRuntime& rt() { return rt_; }
  const orv::app::shell::Config& config() const { return entry_->config(); }
  std::string documents() const { return rt_.root() + "/home/Documents"; }

  // The texts of a default port's calls.
  template <class Port>
  static std::vector<std::string> Calls(const std::shared_ptr<Port>& port) {
    std::vector<std::string> out;
    for (const auto& c : port->recorder().calls()) out.push_back(c.text);
    return out;
  }
  // The developer log the launch started under the home path.
  std::string log() const {
    std::ifstream in(std::string(g_homePath) + "/Orvanta/log/orvanta_log.txt", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  static orv::app::AppEntry::Options EntryOptions(orv::platform::testing::ScopedRuntime& rt, const BundleSetup& setup,
                                                  const std::string& gatewayCa, int port) {
    orv::app::AppEntry::Options o;
    o.gatewayPort = port;
    o.gatewayCa = gatewayCa;
    o.bundle = rt.root() + "/bundle";
    o.root = rt.root();
    o.resources = std::string(ORV_SOURCE_DIR) + "/resources/app";
    o.version = setup.version;
    // The launch's settings load sets the developer log's level from the
    // stored gateway settings (none: warnings only), and the save of the
    // defaults from their log switch: diagnosing turns it to debug, so a
    // settled launch's notices can be read.
    o.config = "<key>diagnoseSwitch</key><true/>" + setup.config;
    o.caFolder = setup.caFolder;
    o.extraCa = setup.extraCa;
    return o;
  }

  orv::platform::testing::ScopedRuntime& rt_;
  std::unique_ptr<orv::app::AppEntry> entry_;
};

// The user infos of every post of a notification while it lives.
class Posts {
 public:
  explicit Posts(const char* name)
      : reg_(orv::platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const orv::platform::Notification& n) { seen_.push_back(n.userInfo); })) {}
  const std::vector<orv::platform::Value>& seen() const { return seen_; }

 private:
  std::vector<orv::platform::Value> seen_;
  orv::platform::Registration reg_;
};

inline bool TextHas(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline orv::platform::Runtime::Options PhoneRuntime(const std::string& systemVersion,
                                                    const std::string& model = "iPhone") {
  orv::platform::Runtime::Options options;
  options.virtualClock = true;
  options.device.name = "Kim's phone";
  options.device.model = model;
  options.device.systemVersion = systemVersion;
  options.device.machine = "iPhone7,2";
  // The system's name as a phone gives it: the engine's store requests name
  // the platform by it (the runtime's default names none it knows).
  options.device.systemName = "iPhone OS";
  return options;
}

// The device on a Wi-Fi network (`prepare` of Run): the runtime's scripted
// network is unreachable until a test says otherwise, and the SDK's login
// then fails at once without a request, so a scenario that logs in at the
// gateway joins one first.
inline std::shared_ptr<orv::platform::ScriptedReachability> OnWifi(orv::platform::testing::ScopedRuntime& rt) {
  auto net = std::make_shared<orv::platform::ScriptedReachability>(
      orv::platform::ReachableViaWiFi, orv::platform::WifiNetwork{"corp-a", "00:11:22:33:44:55"});
  rt.runtime().setReachabilitySource(net);
  return net;
}

// A key window of the test's own for scenarios that present real screens
// (the login flow's alerts, the safety check) where the shell made none: on
// the recording View, or before the launch made the app's. The driver's end
// takes the screens' context down with it.
struct KeyWindow {
  orv::platform::testing::Driver driver;
  std::shared_ptr<orv::platform::ui::Window> window = orv::platform::ui::make<orv::platform::ui::Window>();
  KeyWindow() {
    window->setRootViewController(std::make_shared<orv::platform::ui::ViewController>());
    window->makeKeyAndVisible();
  }
  ~KeyWindow() {
    window->setHidden(true);
    driver.settle();
  }
  KeyWindow(const KeyWindow&) = delete;
  KeyWindow& operator=(const KeyWindow&) = delete;
};

class AppHarness : public orv::test::GatewaySuite<> {
 protected:
  // Runs `body` in a child process over a fresh runtime and bundle; `prepare`
  // runs before the host is made (files the launch reads).
  void Run(const BundleSetup& setup, const std::function<void(App&)>& body,
           const std::function<void(orv::platform::testing::ScopedRuntime&)>& prepare = {}) {
    ASSERT_NE(gw_, nullptr);
    const std::string ca = gw_->ca_path();
    const int port = gw_->port();
    orv::test::RunInChild([&] {
      g_ulWYXRootPauseMs.store(0);
      VOS_SocketKeepActivationLocal();
      auto options = PhoneRuntime(setup.systemVersion, setup.model);
      if (setup.tablet) {
        const auto named = options.device;
        options.device = orv::platform::DeviceProfile::pad();
        options.device.name = named.name;
        options.device.model = "iPad";
        options.device.systemVersion = named.systemVersion;
        options.device.machine = named.machine;
        options.device.systemName = named.systemName;
      }
      orv::platform::testing::ScopedRuntime rt(options);
      if (prepare) prepare(rt);
      App app(rt, setup, ca, port);
      body(app);
    });
  }
};

}  // namespace apptest
