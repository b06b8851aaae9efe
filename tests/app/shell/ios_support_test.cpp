// IOSSupport through the hooks: the jailbreak probe under the sandbox's fake
// root, the MDM profile check against the trust store, URLs against the
// platform's opener, the workspace lock, device-id keychain items shared
// with the SDK, log archives read back by Python's zipfile, and the values
// of the app-store and gesture-lock ports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/config.h"
#include "app/shell/shell_world.h"
#include "platform/application.h"
#include "platform/keyed_archive.h"
#include "platform/notification_center.h"
#include "platform/sandbox.h"
#include "platform/trust_store.h"
#include "sdk/facade/sdk_context.h"
#include "support/hex.h"
#include "support/log_tail.h"
#include "support/process.h"
#include "support/wait.h"
#include "workbench/context/config.h"

namespace {

using orv::app::shell::IOSSupport;
using orv::test::ShellWorld;
namespace fs = std::filesystem;
namespace ports = orv::app::shell::ports;

// Makes the parent folders first and replaces an existing file. The stream is a temporary, so the
// file is closed and complete when the statement ends.
void WriteBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// ---- Jailbreak probe ----

struct ProbeCase {
  const char* name;
  // Builds the case's files below the fake root and runs after the world exists, because the root
  // belongs to that world's sandbox.
  std::function<void(const std::string& root)> make;
  uint32_t flag;
  // One line that must appear. The clean cases expect the closing line, the others the line naming
  // the path that was found.
  const char* line;  // expected in the log
};

// Plain joining is needed here: the path starts with a slash, and the filesystem slash operator
// would drop the root and point at the host.
void Dir(const std::string& root, const char* path) { fs::create_directories(root + path); }

TEST(RootProbe, SeesOnlyTheFakeRoot) {
  ASSERT_EQ(access("/bin/sh", F_OK), 0);  // the host's own shell exists and must not count
  // As real folders these are normal on a device. The cases below show that a link or a regular
  // file in their place counts as a jailbreak, and a missing one does not.
  const char* const kFolders[] = {"/Applications", "/Library/Ringtones", "/Library/Wallpaper",
                                  "/usr/include",  "/usr/libexec",       "/usr/share"};
  const ProbeCase cases[] = {
      {"empty", [](const std::string&) {}, 0, "VOS_MDM_GetRootState end!"},
      {"a file at /bin/bash", [](const std::string& r) { WriteBytes(r + "/bin/bash", "x"); }, 1,
       "VOS_MDM_GetRootState /bin/bash is exist."},
      {"a dangling link at /etc/apt",
       [](const std::string& r) {
         Dir(r, "/etc");
         // The target is never made, so a check that follows links would find nothing. The probe
         // has to look at the link itself.
         fs::create_symlink(r + "/nowhere", r + "/etc/apt");
       },
       1, "VOS_MDM_GetRootState /etc/apt is exist."},
      {"/Applications a link",
       [](const std::string& r) {
         Dir(r, "/real");
         // The target is a real folder, so following the link would make it look like a normal
         // /Applications.
         fs::create_symlink(r + "/real", r + "/Applications");
       },
       1, "VOS_MDM_GetRootState /Applications is exist."},
      {"system folders without /usr/share",
       [&](const std::string& r) {
         for (const char* f : kFolders) {
           // Compared as strings, since comparing the two pointers would not compare their
           // characters.
           if (std::string(f) != "/usr/share") Dir(r, f);
         }
       },
       0, "VOS_MDM_GetRootState end!"},
      {"a regular file at /usr/include", [](const std::string& r) { WriteBytes(r + "/usr/include", "x"); }, 1,
       "VOS_MDM_GetRootState /usr/include is exist."},
      {"/private/var/lib/apt/ present", [](const std::string& r) { Dir(r, "/private/var/lib/apt"); }, 1,
       "VOS_MDM_GetRootState aptPaths is exist."},
  };
  // Each case gets a new world and so its own fake root. Files of one case cannot set the flag for
  // the next.
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ShellWorld world;
    const std::string root = orv::platform::Sandbox::current().fakeRoot();
    c.make(root);
    orv::test::LogTail log;
    uint32_t flag = 9;
    // The return value says that the probe ran, and the finding is in the flag. The start value 9
    // shows that the flag is written for a clean device too.
    EXPECT_EQ(VOS_MDM_GetRootState(&flag), 0u);
    EXPECT_EQ(flag, c.flag);
    const std::string lines = log.take();
    EXPECT_NE(lines.find("=>VOS_MDM_GetRootState start!"), std::string::npos);
    EXPECT_NE(lines.find(std::string("=>") + c.line), std::string::npos) << lines;
    EXPECT_EQ(lines.find(root), std::string::npos) << "lines name the device's paths, not the sandbox's";
  }
}

// ---- MDM profile check ----

class ProfileCheck : public ::testing::Test {
 protected:
  // The certificate is made once for the suite and shared by its tests through the static pointer.
  static void SetUpTestSuite() {
    ca_ = new orv::test::TempDir();
    // Makes a self-signed P-256 certificate. The same certificate serves as the app's bundled file
    // (ca.pem) and as the content of a system CA folder (system/ca.crt). The steps are chained, so
    // a failure in one of them gives a non-zero status.
    const auto made = orv::test::RunCommand(
        "cd '" + ca_->path() +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
        "-subj /CN=MDM-Test-CA -days 30 -out ca.pem 2>/dev/null && mkdir system && cp ca.pem system/ca.crt");
    ASSERT_EQ(made.status, 0);
  }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  // The policy is a global of the core and outlives the world, so it is switched off again for
  // later tests.
  void TearDown() override { g_stMavlenPolicyCfgSave.ulMdmEnable = 0; }

  static std::string CaPem() {
    std::ifstream in(ca_->path() + "/ca.pem");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  static orv::test::TempDir* ca_;
};
orv::test::TempDir* ProfileCheck::ca_ = nullptr;

TEST_F(ProfileCheck, OnlyACertificateOfTheSystemCaFolderCountsAsInstalled) {
  struct Case {
    const char* name;
    bool systemCa;
    bool anchor;
    bool resource;
    uint32_t mdmEnable;
    uint32_t result;
    const char* line;  // nullptr: no evaluation at all
  };
  // The logged iRet and the hook's result are different numbers: iRet 1 gives 0, while 2 (not
  // trusted by the system folder) and 0 (no certificate file) both give 1. With MDM off the hook
  // also answers 0, so a 0 does not by itself mean that a profile was found.
  const Case cases[] = {
      {"system CA", true, false, true, 1, 0, "VOS_CheckMdmCfg : the iRet is 1"},
      {"installed anchor only", false, true, true, 1, 1, "VOS_CheckMdmCfg : the iRet is 2"},
      {"not trusted", false, false, true, 1, 1, "VOS_CheckMdmCfg : the iRet is 2"},
      {"resource missing", true, false, false, 1, 1, "VOS_CheckMdmCfg : the iRet is 0"},
      {"MDM off", false, false, true, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellWorld::Setup setup;
    // The CA folder is part of the setup and has to be chosen before the world is built.
    if (c.systemCa) setup.systemCaFolder = ca_->path() + "/system";
    ShellWorld world(setup);
    // The bundle lies below the world's own root, so the file can be written only once the world
    // exists. It holds PEM text despite its .cer name.
    if (c.resource) WriteBytes(world.rt().root() + "/bundle/MDMCheckClient.cer", CaPem());
    if (c.anchor) {
      // Installs the very certificate that the bundle holds. The second row shows that even this
      // must not count, because the trust does not come from the system folder.
      ASSERT_TRUE(orv::platform::TrustStore::shared().installAnchor(orv::platform::TrustStore::fromPem(CaPem()).at(0)));
    }
    g_stMavlenPolicyCfgSave.ulMdmEnable = c.mdmEnable;
    orv::test::LogTail log;
    EXPECT_EQ(VOS_CheckMdmCfg(), c.result);
    const std::string lines = log.take();
    if (c.line == nullptr) {
      // With MDM off neither the trust evaluation nor the check itself may leave a line: the 0 is
      // given before any of that starts.
      EXPECT_EQ(lines.find("secProfile"), std::string::npos) << lines;
      EXPECT_EQ(lines.find("VOS_CheckMdmCfg"), std::string::npos) << lines;
    } else {
      EXPECT_NE(lines.find(std::string("=>") + c.line), std::string::npos) << lines;
    }
  }
  // The trust results behind them: 4 for the system CA, 1 for the anchor.
  ShellWorld::Setup setup;
  setup.systemCaFolder = ca_->path() + "/system";
  ShellWorld world(setup);
  WriteBytes(world.rt().root() + "/bundle/MDMCheckClient.cer", CaPem());
  orv::test::LogTail log;
  // Trust result 4 is the one that judgeCfgProfile turns into 1, which the hook in turn reports as
  // 0.
  EXPECT_EQ(IOSSupport::judgeCfgProfile(), 1);
  EXPECT_NE(log.take().find("=>secProfile result:4"), std::string::npos);
}

// ---- URLs ----

void RegisterApp(ShellWorld& world, const std::string& bundleId, const std::string& scheme) {
  // A failed ASSERT leaves just this helper, so the calling test is marked as failed but goes on.
  ASSERT_TRUE(world.runtime().urlOpener().installedApps().registerApp(bundleId, {scheme}));
}

TEST(Urls, ProfileSettingsAndManifestUrlsAreOpenedAsBuilt) {
  ShellWorld world;
  auto& opener = world.runtime().urlOpener();
  // The hook appends its parameter directly to the given address, so the caller has to supply the
  // question mark. The first expected entry shows the joined text.
  EXPECT_EQ(VOS_MDM_GetMDMConfig("https://mdm.example/profile?"), 0u);
  EXPECT_EQ(VOS_StartSettingConfig("prefs:root=General&path=ManagedConfigurationList"), 0u);
  VOS_DownloadAPP("https://mdm.example/app.plist");
  const std::vector<std::string> expected = {
      std::string("https://mdm.example/profile?apath=") + orv::test::kAppScheme + ":&",
      "prefs:root=General&path=ManagedConfigurationList",
      "itms-services://?action=download-manifest&url=https://mdm.example/app.plist",
  };
  // Comparing the whole list checks the order as well, and that no hook opened a second URL.
  EXPECT_EQ(opener.openedURLs(), expected);

  // A system that cannot open manifests: nothing opened, the line says so.
  opener.setSystemSchemes({"http", "https"});
  orv::test::LogTail log;
  VOS_DownloadAPP("https://mdm.example/other.plist");
  EXPECT_EQ(opener.openedURLs().size(), expected.size());
  const std::string lines = log.take();
  EXPECT_NE(lines.find("=>can not open download URL = itms-services://?action=download-manifest&url="
                       "https://mdm.example/other.plist"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("=>download plist stop"), std::string::npos);

  // gotoURL opens only what the system can open.
  EXPECT_TRUE(IOSSupport::gotoURL("https://portal.example/"));
  // An unknown scheme and a null address both answer false, and neither is added to the list of
  // opened URLs.
  EXPECT_FALSE(IOSSupport::gotoURL("noapp://x"));
  EXPECT_FALSE(IOSSupport::gotoURL(nullptr));
  EXPECT_EQ(opener.openedURLs().back(), "https://portal.example/");
  // Of the three calls, one was opened.
  EXPECT_EQ(opener.openedURLs().size(), expected.size() + 1);
  EXPECT_NE(log.take().find("=>openURL failed!"), std::string::npos);
}

TEST(Urls, AppStateAddsTheSchemeSeparatorOnlyWhenMissing) {
  ShellWorld world;
  RegisterApp(world, "com.example.someapp", "someapp");
  orv::test::LogTail log;
  EXPECT_EQ(VOS_MDM_getAppState("someapp"), 0u);
  EXPECT_EQ(VOS_MDM_getAppState("someapp://x"), 0u);
  // The hook answers 0 for installed and 1 for not installed.
  EXPECT_EQ(VOS_MDM_getAppState("otherapp"), 1u);
  const std::string lines = log.take();
  EXPECT_NE(lines.find("The app whoes URL is someapp:// has installed"), std::string::npos) << lines;
  EXPECT_NE(lines.find("The app whoes URL is someapp://x has installed"), std::string::npos) << lines;
  EXPECT_NE(lines.find("The app whoes URL is otherapp:// is not installed"), std::string::npos) << lines;
}

class OpenApp : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(world_.rt().root() + "/bundle/config.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>customThirdAppKeys</key><dict><key>oldmail://</key><string>corpmail://</string></dict>"
              "<key>AppendSSOPara</key><integer>1</integer></dict></plist>\n");
    config_ = std::make_unique<orv::app::shell::Config>(world_.rt().root() + "/bundle");
    // useConfig takes a plain pointer, so the fixture keeps the Config alive in a member for the
    // length of the test.
    IOSSupport::useConfig(config_.get());
    RegisterApp(world_, "com.example.corpmail", "corpmail");
  }

  std::vector<ports::PortCall> ViewCalls() { return ports::view()->recorder().calls(); }
  // Runs main-queue work until a dismissal has been recorded. The open moves between main and a
  // background thread, so blocking here without running main would keep it from finishing. It
  // gives up after 20 seconds and returns false.
  bool PumpUntilDismissed() {
    return world_.rt().main().runUntil(
        [&] {
          for (const auto& c : ViewCalls()) {
            if (c.text.starts_with("dismissLockView ")) return true;
          }
          return false;
        },
        std::chrono::seconds(20));
  }

  // The wait view's two calls, the dismissal naming the view the show gave,
  // then the calls after them.
  std::vector<ports::PortCall> AfterTheWaitView() {
    // Checks the pair of wait-view calls and hands back the rest, so that each test compares just
    // what followed, such as an alert.
    auto calls = ViewCalls();
    const std::string shown = "showLockView COMMON_UPDATING lock=1 timeOut=15 hint=";
    if (calls.size() < 2 || !calls[0].text.starts_with(shown)) {
      // This failure does not stop the test. The calls are returned unstripped, so the caller's
      // comparison shows what was recorded.
      ADD_FAILURE() << "no wait view first";
      return calls;
    }
    // The text after "hint=" is the handle of the shown view. If it were 3, the next call would
    // have to be "dismissLockView 3", so closing some other view is caught.
    const std::string hint = calls[0].text.substr(shown.size());
    // Zero would mean that showing the view gave no usable handle.
    EXPECT_NE(hint, "0");
    EXPECT_EQ(calls[1], (ports::PortCall{"dismissLockView " + hint, true}));
    EXPECT_TRUE(calls[0].onMain);
    return {calls.begin() + 2, calls.end()};
  }

  ShellWorld world_;
  std::unique_ptr<orv::app::shell::Config> config_;
};

TEST_F(OpenApp, ReplacesTheConfiguredSchemeAndOpensUnderTheWaitView) {
  orv::test::LogTail log;
  // The answer 0 comes before anything is opened. The open itself runs while the main queue is
  // pumped below.
  EXPECT_EQ(VOS_MDM_OpenNavigationProgram("oldmail://inbox?u=oldmail://"), 0u);
  ASSERT_TRUE(PumpUntilDismissed());
  // Drains what is still queued after the dismissal, so that a late alert would be recorded and
  // fail the next check.
  world_.rt().main().runUntilIdle();
  EXPECT_TRUE(AfterTheWaitView().empty());
  // The scheme is replaced at both places in the address, including the one inside the query.
  EXPECT_EQ(world_.runtime().urlOpener().openedURLs(), std::vector<std::string>{"corpmail://inbox?u=corpmail://"});
  EXPECT_NE(log.take().find("=>OpenNavigationProgram URL replace oldmail:// to corpmail://"), std::string::npos);
  EXPECT_EQ(VOS_MDM_getAppendSSOpara(), 0u);
}

TEST_F(OpenApp, AnUnopenableUrlAnswersNoWithoutTouchingAPort) {
  EXPECT_EQ(VOS_MDM_OpenNavigationProgram("noapp://x"), 1u);
  // Without draining the queue, a wait view that was merely posted would go unnoticed by the
  // checks below.
  world_.rt().main().runUntilIdle();
  EXPECT_TRUE(ViewCalls().empty());
  EXPECT_TRUE(world_.runtime().urlOpener().openedURLs().empty());
}

TEST_F(OpenApp, AQuickFailureShowsTheAlertAndOneOfSixSecondsDoesNot) {
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "six seconds" : "at once");
    // Clears the calls recorded by the previous pass, since AfterTheWaitView expects this pass's
    // wait view at the front.
    ports::resetAll();
    // The previous pass removed the app, so it is registered again. In the first pass it is
    // already there from SetUp, and registering it twice is accepted.
    RegisterApp(world_, "com.example.corpmail", "corpmail");
    // The app is still installed at this moment, so the hook accepts the address. The failure must
    // come later, in the open itself.
    EXPECT_EQ(VOS_MDM_OpenNavigationProgram("corpmail://x"), 0u);
    // The app goes away before the open runs: the open fails.
    ASSERT_TRUE(world_.runtime().urlOpener().installedApps().unregisterApp("com.example.corpmail"));
    if (slow) {
      // Exactly the one item that shows the wait view and starts the
      // background open (a drain could run the open's own item too).
      ASSERT_TRUE(world_.rt().main().runOnceBefore(world_.runtime().clock().now()));
      // The background open has noted its start and waits for main.
      ASSERT_TRUE(orv::test::Eventually([&] { return world_.rt().main().pending() > 0; }));
      // The clock moves only after the background open has noted its start, so the failure appears
      // to come six seconds later. Moved earlier, the time would not count and the pass would look
      // like a quick failure. The clock is virtual, so the test does not really wait.
      world_.runtime().virtualClock()->advanceBy(std::chrono::seconds(6));
    }
    ASSERT_TRUE(PumpUntilDismissed());
    world_.rt().main().runUntilIdle();
    std::vector<ports::PortCall> expected;
    // The alert is expected for the failure at once and not after six seconds. The exact limit
    // between the two is not fixed by this test.
    if (!slow) expected.push_back({"showAlert COMMON_HINT APPCENTER_RUNAPP_FAILED COMMON_CONFIRM", true});
    EXPECT_EQ(AfterTheWaitView(), expected);
  }
}

// ---- Workspace control ----

TEST(Workspace, TheLockIsPostedOnTheCallingThread) {
  ShellWorld world;
  std::thread::id seen;
  int count = 0;
  auto reg = orv::platform::NotificationCenter::defaultCenter().addObserver(
      "OrvantaWindowLockByGestureOrvantaLock", nullptr, [&](const orv::platform::Notification&) {
        // Notes the thread in which the observer runs, to be compared with the thread that called
        // the hook.
        seen = std::this_thread::get_id();
        ++count;
      });
  orv::test::LogTail log;
  std::thread::id caller;
  uint32_t result = 9;
  // The hook runs on a thread of its own. Called on the test's thread, it could not show whether
  // the notice had been moved to another one.
  std::thread core([&] {
    caller = std::this_thread::get_id();
    result = VOS_MDM_LockOrvanta();
  });
  // After the join the plain variables written on that thread can be read without a lock. The main
  // queue is not run, so a notice posted there would leave the count at 0.
  core.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(seen, caller);
  const std::string lines = log.take();
  for (const char* line : {"VOS_MDM_LockScreen start", "setOrvantaLock start", "setOrvantaLock ok end",
                           "VOS_MDM_LockScreen ok end"}) {
    EXPECT_NE(lines.find(std::string("=>") + line), std::string::npos) << line;
  }
  EXPECT_EQ(VOS_MDM_EraseOrvanta(), 0u);
  EXPECT_NE(log.take().find("=>Erase Orvanta ok"), std::string::npos);
}

TEST(Workspace, TheProfileNoticeReachesTheScreensOnMain) {
  ShellWorld world;
  std::vector<std::pair<orv::platform::Value, bool>> notices;
  auto reg = orv::platform::NotificationCenter::defaultCenter().addObserver(
      "msgCode", nullptr, [&](const orv::platform::Notification& n) {
        // Records the content together with whether it arrived on main, since the hook is called
        // from another thread below.
        notices.emplace_back(n.userInfo, orv::platform::MainQueue::shared().isMainThread());
      });
  orv::test::LogTail log;
  uint32_t result = 9;
  std::thread core([&] { result = VOS_MDM_InstallMDMConfig("{\"msgCode\":\"InstallMdmConfig\",\"state\":1}"); });
  core.join();
  EXPECT_EQ(result, 0u);
  // The hook has already returned 0, but the notice is delivered only when the main queue runs, so
  // it is pumped here until the notice arrives.
  ASSERT_TRUE(world.rt().main().runUntil([&] { return !notices.empty(); }, std::chrono::seconds(20)));
  // The JSON number 1 reaches the screens as the text "1", so observers must compare it as text.
  EXPECT_EQ(notices[0].first, orv::platform::Value::dict({{"msgCode", "InstallMdmConfig"}, {"state", "1"}}));
  EXPECT_TRUE(notices[0].second);
  const std::string lines = log.take();
  std::size_t at = 0;
  for (const char* line : {"VOS_InstallMDMConfig start", "VOS_InstallMDMConfig send message to ui: {",
                           "SendMessage ok end", "VOS_MDM_SendMessage ok end", "VOS_InstallMDMConfig end"}) {
    // Each search starts where the previous line was found, which checks the order and not just
    // the presence. Once a line is missing, the position is npos and the later searches fail too.
    at = lines.find(std::string("=>") + line, at);
    EXPECT_NE(at, std::string::npos) << line;
  }
}

TEST(Workspace, UnregisterDisablesAStoredGestureLockOnly) {
  // Claims that a gesture code is stored. It records the query itself because it replaces the base
  // method, so both passes can be compared by their calls.
  struct StoredLock : ports::GestureLock {
    bool isExistGestureLockCode() override {
      recorder().record("isExistGestureLockCode");
      return true;
    }
  };
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored);
    ShellWorld world;
    if (stored) ports::bindGestureLock(std::make_shared<StoredLock>());
    VOS_cleanLockScreenForUnregister();
    // The query is made in both passes and on main. Disabling follows only when a code is stored.
    std::vector<ports::PortCall> expected = {{"isExistGestureLockCode", true}};
    if (stored) expected.push_back({"disableGestureLock", true});
    EXPECT_EQ(ports::gestureLock()->recorder().calls(), expected);
    // The SDK context is released in each pass, so that the second one does not start with the
    // context of the first.
    orv::sdk::SDKContext::releaseInstance();
  }
}

TEST(Workspace, LocalNotificationsAndBadgeAreCleared) {
  ShellWorld world;
  auto& app = orv::platform::Application::sharedApplication();
  // The badge and the notification are set first, so that the zero and the empty list below are
  // the work of the cleaning.
  app.setApplicationIconBadgeNumber(5);
  app.scheduleLocalNotification(orv::platform::Value::dict({{"alertBody", "x"}}));
  IOSSupport::cleanAllLocalNotification();
  EXPECT_EQ(app.applicationIconBadgeNumber(), 0);
  EXPECT_TRUE(app.scheduledLocalNotifications().empty());
}

// ---- Keychain items shared with the SDK ----

std::optional<std::string> SdkRead(const char* identifier) {
  // Reads through the SDK and not through the hooks. A missing item gives no value, and the SDK's
  // text is copied and then freed.
  char* text = nullptr;
  if (!MdmDeviceIdInfo::VOS_MDM_GetKeychain(identifier, &text)) return std::nullopt;
  std::string out(text);
  std::free(text);
  return out;
}

TEST(Keychain, HookAndSdkReadWhatTheOtherWrote) {
  ShellWorld world;
  EXPECT_EQ(VOS_MDM_SetKeychain("mdmdeviceid", "first"), 0u);
  EXPECT_EQ(SdkRead("mdmdeviceid"), "first");
  EXPECT_EQ(VOS_MDM_SetKeychain("mdmdeviceid", "second"), 0u);
  EXPECT_EQ(SdkRead("mdmdeviceid"), "second");
  orv::platform::KeychainQuery query;
  // The identifier is the item's account, so the query finds every item stored under that name.
  query.account = "mdmdeviceid";
  std::vector<orv::platform::KeychainMatch> items;
  ASSERT_EQ(world.keychain().copyAll(query, orv::platform::kReturnAttributes | orv::platform::kReturnData, &items), 0);
  // Writing a second time must replace the first item, not add another beside it.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].item.accessible, orv::platform::Accessibility::kAlwaysThisDeviceOnly);
  // The item's data is a keyed archive of the text and not the raw bytes. The hook and the SDK
  // must agree on this form to read each other's items.
  EXPECT_EQ(orv::platform::unarchiveString(items[0].item.value), "second");

  EXPECT_EQ(VOS_MDM_ResetKeychain("mdmdeviceid"), 0u);
  EXPECT_EQ(SdkRead("mdmdeviceid"), std::nullopt);
  orv::test::LogTail log;
  // The item is already gone, so a second reset is reported as a failure. The logged -25300 is the
  // keychain's status for an item that was not found.
  EXPECT_EQ(VOS_MDM_ResetKeychain("mdmdeviceid"), 1u);
  EXPECT_NE(log.take().find("=>resetKeychainItemIdentifer seek  item failed! errno = -25300"), std::string::npos);

  // An item the SDK stored is replaced and removed through the hooks.
  ASSERT_TRUE(MdmDeviceIdInfo::VOS_MDM_SetKeychain("keychainappuuid", "sdk-made"));
  // Replacing works across the two writers: the SDK then reads the hook's text, and the hook's
  // reset removes the item for the SDK as well.
  EXPECT_EQ(VOS_MDM_SetKeychain("keychainappuuid", "hook-made"), 0u);
  EXPECT_EQ(SdkRead("keychainappuuid"), "hook-made");
  EXPECT_EQ(VOS_MDM_ResetKeychain("keychainappuuid"), 0u);
  EXPECT_EQ(SdkRead("keychainappuuid"), std::nullopt);
}

// ---- Archives ----

// Python's zipfile lists each member with the hex of its bytes.
std::map<std::string, std::string> ReadZip(const std::string& path) {
  // The path goes in on standard input, which the script reads when it has no argument. testzip
  // checks each member's checksum, so a damaged archive ends the script with an error.
  const auto out = orv::test::RunPython(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.readline().strip()) as z:\n"
      "    assert z.testzip() is None\n"
      "    for n in z.namelist(): print(n, z.read(n).hex())\n",
      path + "\n");
  std::map<std::string, std::string> members;
  std::istringstream lines(out.output);
  // Names and bytes are split at blanks, so this reader suits names without spaces and members of
  // at least one byte.
  std::string name, hex;
  while (lines >> name >> hex) members[name] = hex;
  // A failed script adds an entry that no expected list holds, so the comparison fails and prints
  // Python's output.
  if (out.status != 0) members["<python failed>"] = out.output;
  return members;
}

TEST(Archives, TheLogArchiveHoldsEachFileUnderItsOwnName) {
  ShellWorld world;
  const std::string logs = world.documents() + "/Orvanta/log";
  std::map<std::string, std::string> expected;
  std::string big;
  // 70000 bytes are more than a 64 KiB buffer holds. The values repeat every 251 bytes (0, 138, 25
  // and so on), which does not line up with power-of-two blocks, so a lost or repeated block would
  // show.
  for (int i = 0; i < 70000; ++i) big += static_cast<char>((i * 7919) % 251);
  // The length 3 is given explicitly, because the text starts with a zero byte and would otherwise
  // be empty.
  for (const auto& [name, bytes] : std::map<std::string, std::string>{
           {"orvanta_log.txt", "line one\nline two\n"}, {"user_log.txt", std::string("\0\x01\xff", 3)}, {"big.bin", big}}) {
    WriteBytes(logs + "/" + name, bytes);
    expected[name] = orv::test::Hex(bytes);
  }
  EXPECT_EQ(VOS_CompressLogToZip(), 0u);
  // The maps must be equal, so a missing file, an extra one or a name with a folder in front would
  // fail.
  EXPECT_EQ(ReadZip(world.documents() + "/Orvanta/log.zip"), expected);

  // No crash file: no archive.
  EXPECT_EQ(IOSSupport::pathOfcompressCrashAndLogToZip(), std::nullopt);
  EXPECT_FALSE(fs::exists(world.documents() + "/Orvanta/Orvanta_crash.zip"));
  // The crash file lies in the log folder, and its presence is what makes the archive possible.
  // The earlier log files are expected in it as well.
  WriteBytes(logs + "/Orvanta_crash_1.txt", "boom");
  expected["Orvanta_crash_1.txt"] = orv::test::Hex("boom");
  const auto crash = IOSSupport::pathOfcompressCrashAndLogToZip();
  ASSERT_TRUE(crash.has_value());
  EXPECT_EQ(*crash, world.documents() + "/Orvanta/Orvanta_crash.zip");
  EXPECT_EQ(ReadZip(*crash), expected);
}

TEST(Archives, AnArchiveThatCannotBeWrittenAnswersNo) {
  ShellWorld world;
  // Gives the archive something to hold, so the failure below comes from writing and not from an
  // empty folder.
  WriteBytes(world.documents() + "/Orvanta/log/a.txt", "a");
  // The tests run as root, whom modes do not stop: a folder in the
  // archive's place makes the write fail.
  fs::create_directories(world.documents() + "/Orvanta/log.zip");
  orv::test::LogTail log;
  EXPECT_FALSE(IOSSupport::compressLogToZip());
  // The hook turns the false of the function above into 1.
  EXPECT_EQ(VOS_CompressLogToZip(), 1u);
  EXPECT_NE(log.take().find("=>compressLogToZip call CreateZipFile2 is false!"), std::string::npos);
}

// ---- Values from the ports and the bundle ----

TEST(Values, AppStoreModelPortalAppAndUnknownKeys) {
  // Knows a single app. The empty result for other ids stands for an app that the store does not
  // list.
  struct Store : ports::AppStore {
    std::optional<ports::AppListModel> getModelFromAppListByPackageName(const std::string& id) override {
      if (id == "com.example.listed") return ports::AppListModel{"12.5MB", true, ""};
      return std::nullopt;
    }
  };
  ShellWorld world;
  EXPECT_EQ(VOS_MDM_getAppSizeByIdentifier("com.example.listed"), nullptr);  // no store yet: no model
  EXPECT_EQ(VOS_MDM_getAppIsMdmInstallByIdentifier("com.example.listed"), 0);
  ports::bindAppStore(std::make_shared<Store>());
  // The pointer is checked before its text is compared, so a missing size stops the test here.
  ASSERT_NE(VOS_MDM_getAppSizeByIdentifier("com.example.listed"), nullptr);
  EXPECT_STREQ(VOS_MDM_getAppSizeByIdentifier("com.example.listed"), "12.5MB");
  EXPECT_EQ(VOS_MDM_getAppIsMdmInstallByIdentifier("com.example.listed"), 1);
  EXPECT_EQ(VOS_MDM_getAppSizeByIdentifier("com.example.other"), nullptr);
  // An app unknown to the store counts as not installed through MDM, which is 0. The value -1 is
  // kept for the failure cases seen in the hook tests.
  EXPECT_EQ(VOS_MDM_getAppIsMdmInstallByIdentifier("com.example.other"), 0);

  char* value = nullptr;
  // With no app registered for the portal's scheme the value is the text "0". The hook itself
  // returns 0 for success, so the answer has to be read from the text.
  EXPECT_EQ(VOS_Orvanta_GetValue("pcFactorExtendValue1", &value), 0u);
  EXPECT_STREQ(value, "0");
  // The scheme is taken from the configured portal address, so the test follows a change of that
  // setting.
  RegisterApp(world, "com.example.portal", orv::platform::UrlOpener::schemeOf(ORV_PORTAL_APP_URL));
  EXPECT_EQ(VOS_Orvanta_GetValue("pcFactorExtendValue1", &value), 0u);
  EXPECT_STREQ(value, "1");
  // A key the hook does not know is refused with 1.
  EXPECT_EQ(VOS_Orvanta_GetValue("otherKey", &value), 1u);
}

}  // namespace
