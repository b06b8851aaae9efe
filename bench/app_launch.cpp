// The launch's own cost. launch: the headless host's launch, timed to the
// return of the launch handler; against the sum of what it starts measured
// alone: the SDK context's initialisation with the same options, the
// dispatcher and the workspace core, and the engine's start-up. The SDK and
// the engine start once per process, so every iteration runs in a child of
// its own over a fresh sandbox and keychain, and reports its time through a
// pipe.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/config.h"
#include "app/shell/headless_host.h"
#include "app/shell/ios_support.h"
#include "base/vos/socket/activation_local.h"
#include "base/vos/telvo/vos_telvo.h"
#include "mdm/startup/startup.h"
#include "platform/keychain.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "sdk/facade/sdk_context.h"
#include "security/deviceid/device_id.h"
#include "security/doclist/mavlen.h"
#include "security/keyspace/keyspace_hooks.h"
#include "workbench/settings/settings.h"
#include "workbench/startup/main.h"
#include "workbench/wuikm/wuikm.h"

namespace {

using Clock = std::chrono::steady_clock;

// A fresh sandbox whose bundle holds the files the launch reads.
std::string MakeRoot() {
  char tmpl[] = "/tmp/orv-bench-launch-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  std::filesystem::create_directories(root + "/bundle");
  std::ofstream(root + "/bundle/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>com.example.orvanta</string>"
         "<key>CFBundleVersion</key><string>2.0.9</string></dict></plist>\n";
  std::ofstream(root + "/bundle/config.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>sslVerifyPeer</key><integer>0</integer></dict></plist>\n";
  return root;
}

// Runs `timed` in a child over a fresh runtime; the seconds it reported, or
// a negative number when the child failed.
double InChild(const std::function<double(const std::string& root)>& timed) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string root = MakeRoot();
    g_ulWYXRootPauseMs.store(0);
    VOS_SocketKeepActivationLocal();
    orv::platform::Runtime::Options options;
    options.virtualClock = true;
    options.root = root;
    orv::platform::Runtime rt(options);
    rt.install();
    rt.mainQueue().bindCurrentThread();
    orv::platform::Keychain keychain({{"SEED1", "com.example.orvanta", {"SEED1.com.example.orvanta.keyspace"}},
                                      root + "/machine/keychain"});
    orv::keyspace::setKeychain(&keychain);
    orv::deviceid::setKeychain(&keychain);
    const double seconds = timed(root);
    const bool written = ::write(fds[1], &seconds, sizeof seconds) == static_cast<ssize_t>(sizeof seconds);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    // The cores' threads end with the process.
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  double seconds = -1;
  if (pid < 0 || ::read(fds[0], &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds)) seconds = -1;
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return seconds;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Run(benchmark::State& state, const std::function<double(const std::string&)>& timed) {
  for (auto _ : state) {
    const double seconds = InChild(timed);
    if (seconds < 0) {
      state.SkipWithError("the launch child failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
}

void OursLaunch(benchmark::State& state) {
  Run(state, [](const std::string& root) {
    orv::app::shell::Config config(root + "/bundle");
    orv::app::shell::IOSSupport::useConfig(&config);
    orv::app::shell::HeadlessHost host(config);
    const auto start = Clock::now();
    host.launch();
    return Since(start);
  });
}

void RefStartedAlone(benchmark::State& state) {
  Run(state, [](const std::string&) {
    std::snprintf(g_homePath, sizeof g_homePath, "%s", orv::platform::Sandbox::current().documents().c_str());
    auto option = orv::sdk::SDKContextOption::init();
    option->externalCertAccessGroupManager = true;
    option->lockWhenInit = true;
    option->workPath = orv::platform::Sandbox::current().documents() + "/Orvanta";
    const auto start = Clock::now();
    orv::sdk::SDKContext::getInstance()->initWith(option);
    WUIKM_CWebserver_CTXInit();
    Mavlen_Main_Init();
    MDM_API_IOSInit();
    return Since(start);
  });
}

}  // namespace

BENCHMARK(OursLaunch)->Name("ours/launch")->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RefStartedAlone)->Name("ref/launch")->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
