// The process entry: the ports it binds, the bundle and keychain it starts
// the application over, a harness scenario that starts through it, and a
// program's run on the host until quit.
#include "app/entry/app_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "app/entry/app_view.h"
#include "app/harness/app_harness.h"
#include "app/kit/kit_port.h"
#include "app/login/login_manager_port.h"
#include "app/login/ports.h"
#include "app/logintime/logintime_ports.h"
#include "app/msgcenter/message_port.h"
#include "app/notice/notice_port.h"
#include "app/shell/ports.h"
#include "app/store/store_port.h"
#include "platform/application.h"
#include "platform/keychain.h"
#include "platform/sandbox.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/product/net_status_manager.h"
#include "security/deviceid/device_id.h"

namespace {

namespace ports = orv::app::shell::ports;
using apptest::App;
using orv::app::AppEntry;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

template <class T>
std::type_index Bound(const std::shared_ptr<T>& port) {
  return port ? std::type_index(typeid(*port)) : std::type_index(typeid(void));
}

// Objects of the test in every port, so that the entry's binding shows it
// replaced each.
struct OwnView : ports::View {};
struct OwnRoot : ports::RootNavigation {};
struct OwnStore : ports::AppStore {};
struct OwnLock : ports::GestureLock {};
struct OwnFlow : ports::LoginFlow {};
struct OwnKit : ports::Kit {};
struct OwnMessages : ports::Messages {};
struct OwnNotices : ports::Notices {};
struct OwnBrowser : ports::Browser {};
struct OwnScreens : orv::app::LoginTimeScreens {};

TEST(AppPorts, EachPortIsTheLayersOwnOrTheDefault) {
  orv::platform::testing::ScopedRuntime rt;
  ports::bindView(std::make_shared<OwnView>());
  ports::bindRootNavigation(std::make_shared<OwnRoot>());
  ports::bindAppStore(std::make_shared<OwnStore>());
  ports::bindGestureLock(std::make_shared<OwnLock>());
  ports::bindLoginFlow(std::make_shared<OwnFlow>());
  ports::bindKit(std::make_shared<OwnKit>());
  ports::bindMessages(std::make_shared<OwnMessages>());
  ports::bindNotices(std::make_shared<OwnNotices>());
  ports::bindBrowser(std::make_shared<OwnBrowser>());
  orv::app::bindLoginTimeScreens(std::make_shared<OwnScreens>());
  orv::sdk::InstallSdkUi(nullptr);

  orv::app::bindAppPorts();

  struct Case {
    const char* port;
    std::type_index bound;
    std::type_index expected;
  };
  const Case cases[] = {
      {"View", Bound(ports::view()), typeid(orv::app::AppView)},
      {"LoginFlow", Bound(ports::loginFlow()), typeid(orv::app::LoginManagerPort)},
      {"Kit", Bound(ports::kit()), typeid(orv::app::KitPort)},
      {"LoginTimeScreens", Bound(orv::app::loginTimeScreens()), typeid(orv::app::LoginTimeScreensBound)},
      {"RootNavigation", Bound(ports::rootNavigation()), typeid(ports::RootNavigation)},
      {"AppStore", Bound(ports::appStore()), typeid(orv::app::AppStorePort)},
      {"Messages", Bound(ports::messages()), typeid(orv::app::MessageManagerPort)},
      {"Notices", Bound(ports::notices()), typeid(orv::app::NoticeManagerPort)},
      {"Browser", Bound(ports::browser()), typeid(ports::Browser)},
      {"GestureLock", Bound(ports::gestureLock()), typeid(ports::GestureLock)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bound, c.expected) << c.port << " is " << c.bound.name();
  // The SDK's services reach its own screens, not the stand-ins.
  EXPECT_TRUE(orv::sdk::GetSdkUi()->loginScreenSignsIn());

  ports::resetAll();
  orv::app::bindLoginTimeScreens(nullptr);
  orv::sdk::InstallSdkUi(nullptr);
}

class AppEntryTest : public apptest::AppHarness {};

// What the entry writes and binds from its plain inputs, and what its end
// puts back: orvanta's app mode starts over a root of its own the same way.
TEST_F(AppEntryTest, TheBundleAndKeychainComeFromThePlainInputsAndGoInReverse) {
  const std::string ca = gw_->ca_path();
  const int port = gw_->port();
  orv::test::RunInChild([&] {
    orv::platform::testing::ScopedRuntime rt(apptest::PhoneRuntime("8.1.2"));
    const std::string root = rt.root() + "/elsewhere";
    AppEntry::Options options;
    options.gatewayHost = "gw.example";
    options.gatewayPort = port;
    options.gatewayCa = ca;
    options.root = root;
    options.version = "3.1";
    options.config = "<key>intarnetSSID</key><string>corp-a</string>";
    options.extraCa = {{"extra.pem", "not a certificate"}};
    {
      AppEntry entry(options);
      // The bundle defaults to the runtime's, whose texts the screens read.
      EXPECT_EQ(entry.bundle(), orv::platform::Sandbox::current().bundle());
      const std::string bundle = entry.bundle();
      const std::string info = Read(bundle + "/Info.plist");
      EXPECT_TRUE(apptest::TextHas(info, "<string>com.example.orvanta</string>")) << info;
      EXPECT_TRUE(apptest::TextHas(info, "<key>CFBundleVersion</key><string>3.1</string>")) << info;
      EXPECT_TRUE(apptest::TextHas(info, "<string>orvantaapp</string>")) << info;
      EXPECT_EQ(entry.config().configDict()["defaultInternetAddress"],
                orv::platform::Value("gw.example:" + std::to_string(port)));
      EXPECT_EQ(entry.config().configDict()["intarnetSSID"], orv::platform::Value("corp-a"));
      const std::string pem = Read(ca);
      ASSERT_FALSE(pem.empty());
      EXPECT_EQ(Read(bundle + "/MDMCheckClient.cer"), pem);
      EXPECT_EQ(Read(bundle + "/ca/gateway.pem"), pem);
      EXPECT_EQ(Read(bundle + "/ca/extra.pem"), "not a certificate");
      // The app's own resources came first: its texts and colours.
      EXPECT_TRUE(std::filesystem::exists(bundle + "/en.lproj/Localizable.strings"));
      EXPECT_TRUE(entry.config().colorDict().has_value());
      // The SDK's bundle ships inside it: the secure keyboard's texts.
      EXPECT_EQ(orv::sdk::valueForKey("Sec_Keyboard_Done_Button_Name_Default"), "Done");
      // The keychain is the app's, under the given root's machine folder.
      EXPECT_EQ(orv::deviceid::keychain().root(), root + "/machine/keychain");
      EXPECT_EQ(orv::deviceid::keychain().entitlements().defaultGroup(), "SEED1.com.example.orvanta");
      EXPECT_EQ(Bound(ports::view()), std::type_index(typeid(orv::app::AppView)));
      EXPECT_EQ(orv::platform::Application::sharedApplication().delegate(), &entry.host().delegate());
    }
    EXPECT_EQ(orv::platform::Application::sharedApplication().delegate(), nullptr);
    EXPECT_EQ(Bound(ports::view()), std::type_index(typeid(ports::View)));
    EXPECT_EQ(Bound(ports::loginFlow()), std::type_index(typeid(ports::LoginFlow)));
    EXPECT_FALSE(orv::sdk::GetSdkUi()->loginScreenSignsIn());
    EXPECT_EQ(&orv::deviceid::keychain(), &orv::platform::Keychain::shared());
  });
}

// The harness's application is the entry's: a scenario launches on the
// ports it bound and settles in the login screen.
TEST_F(AppEntryTest, AHarnessScenarioLaunchesThroughTheEntry) {
  Run({}, [&](App& app) {
    EXPECT_EQ(&app.host(), &app.entry().host());
    EXPECT_EQ(Bound(ports::view()), std::type_index(typeid(orv::app::AppView)));
    EXPECT_TRUE(apptest::TextHas(Read(app.entry().bundle() + "/config.plist"),
                                 "<string>127.0.0.1:" + std::to_string(gw_->port()) + "</string>"));
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    EXPECT_NE(app.delegate().loginViewController, 0u);
  });
  // The recording View where a scenario asks for it, over the same entry.
  Run(apptest::RecordingView(), [&](App& app) {
    EXPECT_EQ(Bound(ports::view()), std::type_index(typeid(ports::View)));
    EXPECT_EQ(Bound(ports::loginFlow()), std::type_index(typeid(orv::app::LoginManagerPort)));
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    const auto calls = App::Calls(ports::view());
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.starts_with("presentLogin login "); }));
  });
}

// A program's run: main's items run until one quits, then the host stops
// everything the launch started and ends the windows, so the runtime's
// audit at the end of the scenario finds nothing.
TEST_F(AppEntryTest, RunForeverEndsOnQuitWithTheHostStopped) {
  Run({}, [&](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    // A screen up in a window of its own, as a run with views leaves one.
    auto window = orv::platform::ui::make<orv::platform::ui::Window>();
    window->setRootViewController(std::make_shared<orv::platform::ui::ViewController>());
    window->makeKeyAndVisible();
    // The SDK's network-status poll of becoming active ends on the clock.
    app.rt().main().advance(std::chrono::seconds(16));
    bool ran = false;
    app.rt().main().post([&] {
      ran = true;
      app.rt().main().quit();
    });

    EXPECT_TRUE(app.host().runForever()) << "a thread of the launch outlived its bound";

    EXPECT_TRUE(ran);
    EXPECT_TRUE(window->isHidden());
    EXPECT_TRUE(orv::platform::ui::UiContext::current().windows().empty());
    EXPECT_EQ(orv::platform::ui::UiContext::current().keyWindow(), nullptr);
    EXPECT_EQ(orv::platform::Application::sharedApplication().delegate(), nullptr);
    EXPECT_EQ(Orvanta_API_GetCtx(), nullptr);
    EXPECT_EQ(g_homePath[0], '\0');
    EXPECT_EQ(app.rt().main().pending(), 0u) << "main-queue items left after the run";
  });
}

}  // namespace
