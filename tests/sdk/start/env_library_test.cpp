// The SDK as a library an application links: a start that cannot keep
// anything returns the error naming what is missing (and the process goes
// on), a login does not report success over a store it cannot write, and a
// plain program without any file starts, signs in and writes nothing to
// standard output. Each case in a process of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "base/vos/socket/activation_local.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "platform/app_defaults.h"
#include "platform/keychain.h"
#include "platform/reachability.h"
#include "platform/resolver.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_threads.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/osal/osal.h"
#include "sdk/start/sdk_env.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/gateway.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/thread_limit.h"
#include "support/wait.h"
#include "tunnel/api/kvy_api.h"

namespace orv::sdk::test {
namespace {

constexpr const char* kInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n";

char* Dup(const std::string& s) { return strdup(s.c_str()); }

struct ParamFree {
  void operator()(ORVANTA_LOGIN_PARAM_S* p) const { Orvanta_API_FreeLoginParam(p); }
};

// A complete login of `user` at the gateway on loopback.
std::unique_ptr<ORVANTA_LOGIN_PARAM_S, ParamFree> Input(const std::string& user, const std::string& password,
                                                        uint16_t port) {
  auto* r = static_cast<ORVANTA_LOGIN_PARAM_S*>(std::calloc(1, sizeof(ORVANTA_LOGIN_PARAM_S)));
  r->pcServiceType = Dup("SDK");
  r->pcUserType = Dup("0");
  r->pcAppName = Dup("mail");
  r->pstGatewayInfo = static_cast<ORVANTA_GATEWAY_INFO_S*>(std::calloc(1, sizeof(ORVANTA_GATEWAY_INFO_S)));
  r->pstGatewayInfo->pcInternetAddress = Dup("127.0.0.1");
  r->pstGatewayInfo->ulInternetPort = port;
  r->pstUserInfo = static_cast<ORVANTA_USER_INFO_S*>(std::calloc(1, sizeof(ORVANTA_USER_INFO_S)));
  r->pstUserInfo->pcUserName = Dup(user);
  r->pstUserInfo->pcPassword = Dup(password);
  r->ulConnectType = ORVANTA_LOGIN_UNSET;
  r->ulTokenEnable = 1;
  return std::unique_ptr<ORVANTA_LOGIN_PARAM_S, ParamFree>(r);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Points file descriptor `fd` at a file until Release(), which gives back
// what was written there.
class Capture {
 public:
  Capture(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, fd_);
    ::close(file);
  }
  std::string Release() {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    return ReadAll(path_);
  }

 private:
  int fd_;
  int saved_ = -1;
  std::string path_;
};

// A child's process state as an application would leave it: HOME a fresh
// folder without Documents, no XDG folder, no entitlements file, the
// tunnel's folder not set by anyone but the SDK.
void PlainProcess(const std::string& root) {
  setenv("HOME", root.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("ORV_ENTITLEMENTS");
  VOS_SetDocumentsDir(nullptr);
  g_ulWYXRootPauseMs.store(0);
  VOS_SocketKeepActivationLocal();
}

// The app of a scenario: a runtime on a fresh sandbox, a keychain and, when
// given, the bundle's identifier.
struct App {
  std::string root;
  std::unique_ptr<platform::testing::ScopedRuntime> runtime;
  std::unique_ptr<platform::Keychain> keychain;
};

struct StartCase {
  const char* name;
  bool infoPlist;                   // the bundle names the app
  std::vector<std::string> groups;  // extra keychain groups of the app
  // The environment's fault: on the bare process (no thread yet), and once
  // the app's runtime exists.
  std::function<void(const std::string& root)> spoilProcess;
  std::function<void(App&)> spoilApp;
  std::string work;  // relative to the scenario's root
  int expected;
};

void ReadOnlyTmpfs(const std::string& dir, const std::string& inside) {
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  std::filesystem::create_directories(dir);
  ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0) << std::strerror(errno);
  std::filesystem::create_directories(dir + "/" + inside);
  ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0) << std::strerror(errno);
}

TEST(SdkLibrary, AStartThatCannotKeepAnythingReturnsWhatIsMissing) {
  const std::vector<std::string> keySpace{"SEED1.a.b.orvanta.keyspace"};
  const StartCase cases[] = {
      {"no Documents folder", true, keySpace, nullptr,
       [](App& app) {
         const std::string docs = app.runtime->runtime().sandbox().documents();
         std::filesystem::remove_all(docs);
         std::ofstream(docs) << "a file where the folder belongs";
       },
       "work", ORVANTA_ERR_NO_DOCUMENTS},
      {"no key-space access group", true, {}, nullptr, nullptr, "work", ORVANTA_ERR_KEYCHAIN},
      {"no bundle identifier", false, keySpace, nullptr, nullptr, "work", ORVANTA_ERR_NO_BUNDLE_ID},
      {"read-only home", true, keySpace, [](const std::string& root) { ReadOnlyTmpfs(root + "/home", "work"); },
       nullptr, "home/work", ORVANTA_ERR_WORK_PATH_UNWRITABLE},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    orv::test::TempDir dir;
    orv::test::RunInChild([&] {
      App app;
      app.root = dir.path();
      PlainProcess(app.root);
      if (c.spoilProcess) c.spoilProcess(app.root);
      if (::testing::Test::HasFatalFailure()) return;
      app.runtime = std::make_unique<platform::testing::ScopedRuntime>();
      std::filesystem::create_directories(app.runtime->root() + "/bundle");
      if (c.infoPlist) std::ofstream(app.runtime->root() + "/bundle/Info.plist") << kInfoPlist;
      app.keychain = std::make_unique<platform::Keychain>(
          platform::KeychainConfig{{"SEED1", "a.b.app", c.groups}, app.root + "/home/keychain"});
      orv::keyspace::setKeychain(app.keychain.get());
      orv::deviceid::setKeychain(app.keychain.get());
      if (c.spoilApp) c.spoilApp(app);

      EXPECT_EQ(Orvanta_API_InitEnv("alice", (app.root + "/" + c.work).c_str()), c.expected);
      // Still here, and the SDK knows it did not start.
      EXPECT_EQ(Orvanta_API_InitEnv("alice", (app.root + "/" + c.work).c_str()), ORVANTA_ERR_NO_CTX);

      if (Orvanta_API_GetCtx() != nullptr) Orvanta_API_CleanEnv();
      app.runtime.reset();
      orv::keyspace::setKeychain(nullptr);
      orv::deviceid::setKeychain(nullptr);
    });
  }
}

// The keychain stops keeping anything after a good start (locked): the
// gateway accepts the user, the SDK cannot keep the login and says so.
TEST(SdkLibrary, ALoginThatCannotBeKeptIsNotASuccess) {
  orv::test::Gateway gw;
  ASSERT_TRUE(gw.Start()) << gw.error();
  ASSERT_TRUE(gw.SetUser({"alice", "", "pw", {}}));
  orv::test::TempDir dir;
  orv::test::RunInChild([&] {
    const std::string& root = dir.path();
    PlainProcess(root);
    platform::testing::ScopedRuntime runtime;
    std::filesystem::create_directories(runtime.root() + "/bundle");
    std::ofstream(runtime.root() + "/bundle/Info.plist") << kInfoPlist;
    runtime.runtime().setReachabilitySource(std::make_shared<platform::ScriptedReachability>(
        platform::ReachableViaWiFi, platform::WifiNetwork{"office", "b1"}));
    platform::Keychain kc({{"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, root + "/keychain"});
    orv::keyspace::setKeychain(&kc);
    orv::deviceid::setKeychain(&kc);
    ASSERT_EQ(Orvanta_API_InitEnv("alice", (root + "/work").c_str()), 0);

    kc.setLocked(true);
    EXPECT_EQ(Orvanta_API_DoGatewayAuthentication_Sync(0, Input("alice", "pw", gw.port()).get()),
              ORVANTA_ERR_KEYCHAIN);
    kc.setLocked(false);

    Orvanta_API_CleanEnv();
    orv::keyspace::setKeychain(nullptr);
    orv::deviceid::setKeychain(nullptr);
  });
}

// A child's app on a fresh runtime (virtual clock) with the bundle's
// identifier and the key-space group, on Wi-Fi (the gateway is on loopback).
struct SignInApp {
  explicit SignInApp(const std::string& root)
      : keychain({{"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, root + "/keychain"}) {
    PlainProcess(root);
    std::filesystem::create_directories(runtime.root() + "/bundle");
    std::ofstream(runtime.root() + "/bundle/Info.plist") << kInfoPlist;
    runtime.runtime().setReachabilitySource(std::make_shared<platform::ScriptedReachability>(
        platform::ReachableViaWiFi, platform::WifiNetwork{"office", "b1"}));
    orv::keyspace::setKeychain(&keychain);
    orv::deviceid::setKeychain(&keychain);
  }
  ~SignInApp() {
    if (Orvanta_API_GetCtx() != nullptr) Orvanta_API_CleanEnv();
    orv::keyspace::setKeychain(nullptr);
    orv::deviceid::setKeychain(nullptr);
  }
  platform::testing::ScopedRuntime runtime;
  platform::Keychain keychain;
};

// No thread can start (a real process limit): each public call that needs
// one returns its error, the process goes on, and once threads start again the call works (a failed start stays
// failed, as any failed start does).
TEST(SdkLibrary, ACallWithoutAThreadReturnsItsErrorAndWorksOnceThreadsStart) {
  orv::test::Gateway gw;
  ASSERT_TRUE(gw.Start()) << gw.error();
  ASSERT_TRUE(gw.SetUser({"alice", "", "pw", {}}));
  orv::test::GatewayPageReply known;
  known.body = "{\"checked\":\"true\"}";
  ASSERT_TRUE(gw.SetPage("POST", "/mdm/0/0/Mdm/checkAppPublicKey.html", {known}, true));
  struct Case {
    const char* name;
    bool started;  // the SDK started before the limit
    std::function<int(const std::string& root)> call;
    int limited;  // its result without threads
    int again;    // the same call's result once threads start
    std::function<void()> unchanged = nullptr;  // checks, after the limited call, that nothing was half set
  };
  const Case cases[] = {
      // The tunnel library's clock task is the start's first thread: its
      // step's code, and the start stays failed.
      {"start", false,
       [](const std::string& root) { return Orvanta_API_InitEnv("alice", (root + "/work").c_str()); }, 1,
       ORVANTA_ERR_NO_CTX},
      {"first login (the app authentication in the background)", true,
       [&](const std::string&) {
         return Orvanta_API_DoGatewayAuthentication_Sync(0, Input("alice", "pw", gw.port()).get());
       },
       ORVANTA_LOGIN_ERR_MEMORY, 0},
      // The lookup's waiter is answered at once, with no address.
      {"host lookup with a time-out", false,
       [](const std::string&) {
         platform::Resolver::shared().setNameTable({{"one.test", {{"192.0.2.7"}, {}, 0}}});
         return Orvanta_OS_API_ParseHostWithTimeout("one.test", 5) == inet_addr("192.0.2.7") ? 0 : 1;
       },
       1, 0},
      // The change is not taken: reported again, it is a change again.
      {"device network change", true,
       [](const std::string&) {
         ORVANTA_DEVICE_NET_STATUS_S home{ORVANTA_DEVICE_NET_WIFI, {}};
         std::snprintf(home.acSSID, sizeof home.acSSID, "home");
         return Orvanta_ProcDeviceNetChangeAsync(&home);
       },
       1, 0,
       [] {
         ORVANTA_DEVICE_NET_STATUS_S now{};
         Orvanta_API_GetDeviceNetStatus(&now);
         EXPECT_STREQ(now.acSSID, "office");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orv::test::TempDir dir;
    orv::test::RunInChild([&] {
      ASSERT_TRUE(orv::test::RunAsNobody(dir.path()));
      SignInApp app(dir.path());
      if (c.started) {
        ASSERT_EQ(Orvanta_API_InitEnv("alice", (dir.path() + "/work").c_str()), 0);
      }
      int limited = 0;
      {
        orv::test::NoNewThreads limit;
        ASSERT_TRUE(limit.holds());
        limited = c.call(dir.path());
      }
      EXPECT_EQ(limited, c.limited);
      if (c.unchanged) c.unchanged();
      EXPECT_EQ(c.call(dir.path()), c.again);
    });
  }
}

// The first login's app authentication is still at the gateway when the
// application cleans up at once: the clean-up waits for it, and no SDK
// thread runs once it has returned.
TEST(SdkLibrary, TheCleanUpRightAfterALoginLeavesNoSdkThreadRunning) {
  orv::test::Gateway gw;
  ASSERT_TRUE(gw.Start()) << gw.error();
  ASSERT_TRUE(gw.SetUser({"alice", "", "pw", {}}));
  const std::string check = "/mdm/0/0/Mdm/checkAppPublicKey.html";
  orv::test::GatewayPageReply held;
  held.body = "{\"checked\":\"true\"}";
  held.gate = "app-check";
  ASSERT_TRUE(gw.SetPage("POST", check, {held}, true));
  orv::test::TempDir dir;
  orv::test::RunInChild([&] {
    SignInApp app(dir.path());
    ASSERT_EQ(Orvanta_API_InitEnv("alice", (dir.path() + "/work").c_str()), 0);
    ASSERT_EQ(Orvanta_API_DoGatewayAuthentication_Sync(0, Input("alice", "pw", gw.port()).get()), 0);
    ASSERT_EQ(gw.WaitPageRequests(1, std::chrono::seconds(20), "POST", check).size(), 1u);
    EXPECT_GE(orv::sdk::RunningThreads(), 1u);

    // The gateway answers once the clean-up waits for the thread.
    orv::test::LogCapture log;
    bool released = false;
    std::thread gate([&] {
      if (orv::test::Eventually([&] { return log.Has("Orvanta_API_CleanEnv : waiting for"); }))
        released = gw.ReleasePage("app-check");
    });
    Orvanta_API_CleanEnv();
    const std::size_t running = app.runtime.runtime().threads().running();
    gate.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(running, 0u);
  });
}

// A program with no Info.plist, no entitlements file and no keychain set
// up, on the process's default runtime: it is known by its executable's
// name, its key space lands in the group derived from that name, and a
// first start and login succeed without a line on standard output and
// without a notice or an error on standard error.
TEST(SdkLibrary, APlainProgramStartsAndSignsInQuietly) {
  orv::test::Gateway gw;
  ASSERT_TRUE(gw.Start()) << gw.error();
  ASSERT_TRUE(gw.SetUser({"alice", "", "pw", {}}));
  // Nothing scripted: the gateway's own pages answer, its application
  // check knowing every application.
  orv::test::TempDir dir;
  orv::test::RunInChild([&] {
    const std::string& root = dir.path();
    PlainProcess(root);
    // The test gateway is on loopback: the device is told it is on Wi-Fi.
    platform::Runtime::current().setReachabilitySource(std::make_shared<platform::ScriptedReachability>(
        platform::ReachableViaWiFi, platform::WifiNetwork{"office", "b1"}));

    Capture out(STDOUT_FILENO, root + "/stdout");
    Capture err(STDERR_FILENO, root + "/stderr");
    const int started = Orvanta_API_InitEnv(nullptr, (root + "/work").c_str());
    // The gateway's private CA, as a C program adds it once the tunnel
    // library runs (the system folder holds only the machine's CAs).
    std::ifstream caFile(gw.ca_path());
    const std::string ca((std::istreambuf_iterator<char>(caFile)), std::istreambuf_iterator<char>());
    if (started == 0) KVY_API_LoadCACertFromPem(ca.c_str());
    const int login = started == 0 ? Orvanta_API_DoGatewayAuthentication_Sync(0, Input("alice", "pw", gw.port()).get())
                                   : -1;
    char* appId = Orvanta_OS_API_GetAppID();
    const std::string id = appId != nullptr ? appId : "";
    std::free(appId);
    // The clean-up ends the first login's background work.
    Orvanta_API_CleanEnv();
    const std::size_t running = platform::Runtime::current().threads().running();
    const std::string errors = err.Release();
    const std::string output = out.Release();
    // The login's application checks were answered by the gateway's page.
    EXPECT_FALSE(
        gw.WaitPageRequests(1, std::chrono::seconds(20), "POST", "/mdm/0/0/Mdm/checkAppPublicKey.html").empty());

    EXPECT_EQ(running, 0u);
    EXPECT_EQ(started, 0) << errors;
    EXPECT_EQ(login, 0) << errors;
    EXPECT_EQ(output, "");
    EXPECT_EQ(errors.find("Level[NOTICE]"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Level[ERR]"), std::string::npos) << errors;

    EXPECT_EQ(id, platform::executableName());
    const std::string group = platform::keySpaceAccessGroup("LOCAL", id, "orvanta.keyspace");
    EXPECT_TRUE(std::filesystem::exists(root + "/.local/share/orvanta-keychain/" + group + ".kcg")) << group;
    EXPECT_TRUE(std::filesystem::is_directory(root + "/.local/share/orvanta/home/Documents"));
  });
}

}  // namespace
}  // namespace orv::sdk::test
