// Secrets in what a whole run of the application leaves behind: the logs go
// to the gateway with a log report, so the session and user ids may show in
// no file of the sandbox, only masked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app/harness/app_harness.h"
#include "base/tools/string_tools.h"
#include "platform/application.h"
#include "platform/url_opener.h"
#include "platform/value.h"
#include "support/ui_observer.h"
#include "support/wait.h"
#include "workbench/context/context.h"
#include "workbench/messages/msgcenter.h"

namespace {

using apptest::App;
using apptest::AppHarness;
using apptest::TextHas;
using orv::platform::Value;
using namespace std::chrono_literals;
namespace ports = orv::app::shell::ports;

// Long enough that the mask keeps a head and a length, and in no other text.
constexpr const char* kUserId = "u5f1c9a27e40b";
constexpr const char* kSessionId = "S7d0e3b91c2a4f6e8b5";

void SignedInWithIds(int port) {
  apptest::SignedInAt(port);
  std::lock_guard lk(g_mtMavlenCTX);
  std::snprintf(g_stMavlenCTX.acUserID, sizeof g_stMavlenCTX.acUserID, "%s", kUserId);
  std::snprintf(g_stMavlenCTX.acSessionID, sizeof g_stMavlenCTX.acSessionID, "%s", kSessionId);
}

// Every regular file under `root` that holds `secret`.
std::vector<std::string> FilesHolding(const std::string& root, const std::string& secret) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (TextHas(bytes, secret)) out.push_back(entry.path().string());
  }
  return out;
}

class LogSecrets : public AppHarness {};

// Launch, the settings and the login screen, a push that fetches the
// gateway's messages, an app-store install and the application's own
// upgrade (whose addresses carry both ids), the background and the return,
// and the stop.
TEST_F(LogSecrets, NoSessionOrUserIdInAnyFileOfAWholeRun) {
  Run({}, [&](App& app) {
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(app.settled());
    SignedInWithIds(gw_->port());
    ports::loginFlow()->observedState()->setIsLogin(true);
    auto& driver = orv::platform::Application::sharedApplication().testing();
    driver.receiveRemoteNotification(Value::dict({{"aps", Value::dict({{"alert", "news"}})}}));
    ASSERT_TRUE(orv::test::Eventually([&] {
      app.rt().main().advance(1s);
      return !Mavlen_Msg_FetchRunning();
    }));
    const auto install = orv::test::UiObserver::Call(
        "mdm/mdm_install", {{"packageURL", "https://store.example/mail.plist"},
                            {"packageName", "com.example.mail"},
                            {"appName", "Mail"},
                            {"isMDMInstall", "0"}});
    ASSERT_TRUE(install.has_value());
    EXPECT_EQ((*install)["ret"], Value("1"));
    const auto upgrade = orv::test::UiObserver::Call(
        "mdm/mdm_upgrade", {{"packageURL", "https://store.example/orvanta.plist"}, {"packageName", apptest::kAppId}});
    ASSERT_TRUE(upgrade.has_value());
    EXPECT_EQ((*upgrade)["ret"], Value("1"));
    // The install and upgrade lines are there, with the ids masked.
    const std::string masked = "/mdm/" + Tools_String_MaskSecret(kUserId) + "/" + Tools_String_MaskSecret(kSessionId);
    EXPECT_TRUE(orv::test::Eventually([&] { return TextHas(app.log(), "download app url = https://"); }))
        << app.log();
    EXPECT_TRUE(TextHas(app.log(), masked)) << app.log();
    driver.enterBackground();
    driver.enterForeground();
    app.rt().main().advance(16s);
    ASSERT_TRUE(app.host().stop());

    // The ids were in the addresses handed to the platform.
    int withIds = 0;
    for (const std::string& url : orv::platform::UrlOpener::shared().openedURLs()) {
      if (TextHas(url, "itms-services://") && TextHas(url, kSessionId) && TextHas(url, kUserId)) ++withIds;
    }
    EXPECT_EQ(withIds, 2);
    for (const char* secret : {kUserId, kSessionId}) {
      SCOPED_TRACE(secret);
      EXPECT_EQ(FilesHolding(app.rt().root(), secret), std::vector<std::string>{});
    }
  });
}

}  // namespace
