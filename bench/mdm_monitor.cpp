// The monitor's own costs: an idle round and a policy round (the OS-version
// check, no network) beside the one-second period they run in, whose ratio
// is the loop's share of a core; saving plus restoring an installed-app
// list of 1,000 records beside writing and reading the same 2.86 MB through
// the encrypted store in one call each; and a command's round trip against
// the loopback test gateway (fetch, parse, execute "ResetScreenPasscode",
// acknowledge, the "Nothing" answer) beside the same GET and POST made
// with the gateway functions alone; and one refresh of the installed-app
// list (ReqApp, ReqManagedApp, the download of 100 apps, the cache and its
// file) beside the same three requests alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/channel.h"
#include "app/shell/vos_hooks.h"
#include "mdm/app/app.h"
#include "mdm/cmdassemble/cmdassemble.h"
#include "mdm/context/context.h"
#include "mdm/installed/installed.h"
#include "mdm/interact/interact.h"
#include "mdm/monitor/monitor.h"
#include "mdm/parse/parse.h"
#include "mdm/startup/startup.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "security/doclist/doclist.h"
#include "security/doclist/mavlen.h"
#include "support/bench_env.h"
#include "support/gateway.h"
#include "support/core_session.h"
#include "support/store_bench.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/gateway/conn.h"
#include "workbench/shell/shell.h"
#include "workbench/startup/main.h"
#include "workbench/wuikm/wuikm.h"

namespace {

constexpr int kApps = 1000;

// The runtime trusts the test gateway's CA, as the tests' runtimes do.
orv::platform::Runtime::Options RuntimeOptions() {
  orv::platform::Runtime::Options options;
  options.systemCaFolder = orv::test::TestSystemCaFolder();
  return options;
}

struct Env {
  Env() : rt(RuntimeOptions()), previous(rt.install()) {
    dir = orv::bench::StartStore("orv_bench_monitor", "work");
    std::snprintf(g_homePath, sizeof g_homePath, "%s/work", dir.c_str());
    Mavlen_Make_Dir((std::string(g_homePath) + "/Orvanta/config").c_str());
    MDM_Ctx_Init(&g_stMDMCtx);
    MDM_App_ResetInstalledState();
    KVY_DLIST_S nodes;
    KVY_DList_HeadInit(&nodes);
    for (int i = 0; i < kApps; ++i) {
      auto* app = static_cast<MDM_APP_INFO_S*>(std::calloc(1, sizeof(MDM_APP_INFO_S)));
      std::snprintf(app->acIdentifier, sizeof app->acIdentifier, "com.example.app%04d", i);
      std::snprintf(app->acAppName, sizeof app->acAppName, "App %d", i);
      std::snprintf(app->acAppVersion, sizeof app->acAppVersion, "1.%d", i);
      KVY_DList_AddPrev(&app->stList, &nodes);
    }
    MDM_App_SwapInstalledList(&nodes);
    const std::string policy =
        "<plist version=\"1.0\"><dict><key>IllegalActCheckTime</key><integer>10</integer>"
        "<key>OSVersionHandler</key><integer>1</integer><key>IOSVersionType</key><string>9.0</string></dict></plist>";
    char* text = strdup(policy.c_str());
    if (MDM_Get_Policy_Parse_Save(text, 1, 0) == 0) std::free(text);
    MDM_Monitor_IsPolicyReady(nullptr);
    g_stMavlenPolicyCfgSave.ulMdmEnable = 1;
  }
  ~Env() { rt.uninstall(previous); }
  orv::platform::Runtime rt;
  orv::platform::Runtime* previous;
  std::string dir;
};
Env& TheEnv() {
  static Env env;
  return env;
}

void OursIdleRound(benchmark::State& state) {
  TheEnv();
  const uint32_t status = g_stMDMCtx.ulPolicyStatus.exchange(MDM_POLICY_STATUS_NONE);
  uint32_t round = 1;
  for (auto _ : state) benchmark::DoNotOptimize(MDM_Monitor_RunRound(round += 3));
  g_stMDMCtx.ulPolicyStatus.store(status);
}

void OursPolicyRound(benchmark::State& state) {
  TheEnv();
  g_ulIsActCheckStart.store(0);  // no counting toward a full check
  for (auto _ : state) MDM_Monitor_ExeCheckPolicy();
}

// The period both rounds run in, timed as such: the pairing compares the
// rounds' CPU time with this wall time.
void RefPeriod(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void OursInstalledList(benchmark::State& state) {
  TheEnv();
  for (auto _ : state) {
    if (MDM_API_SaveInstalledAppListToLocalFile() != 0 || MDM_API_RestoreInstalledAppListToRam() != 0) {
      state.SkipWithError("installed list");
      return;
    }
  }
}

void RefInstalledList(benchmark::State& state) {
  TheEnv();
  const std::string path = std::string(g_homePath) + "/Orvanta/config/reference";
  std::vector<char> bytes(8 + static_cast<size_t>(kApps) * MDM_APP_INFO_RECORD_LEN, 'x');
  std::vector<char> back(bytes.size());
  for (auto _ : state) {
    FSM_FileHandle* out = FSM_API_OpenFile(path.c_str(), "wb+");
    FSM_API_WriteFile(bytes.data(), bytes.size(), out);
    FSM_API_CloseFile(out);
    FSM_FileHandle* in = FSM_API_OpenFile(path.c_str(), "r");
    benchmark::DoNotOptimize(FSM_API_ReadFile(back.data(), back.size(), in));
    FSM_API_CloseFile(in);
  }
}

// The engine started (its monitor turned by hand) against the test gateway,
// signed in as a sign-in leaves it. Made after the rounds above ran.
struct CommandEnv {
  std::unique_ptr<orv::test::Gateway> gateway;
  std::string error;
  std::string ack;  // the acknowledgement the round trip posts
  bool started = false;
  std::vector<char> request = std::vector<char>(MDM_MONITOR_REQ_LEN);
  std::vector<char> reply = std::vector<char>(MDM_MONITOR_REPLY_LEN);

  static constexpr const char* kQueue =
      R"({"cmd":"mdm","clear_results":true,"commands":[{"CommandUUID":"b1","RequestType":"ResetScreenPasscode"}]})";

  CommandEnv() {
    TheEnv().rt.setReachabilitySource(
        std::make_shared<orv::platform::ScriptedReachability>(orv::platform::ReachableViaWiFi));
    gateway = std::make_unique<orv::test::Gateway>();
    if (!gateway->Start()) {
      error = gateway->error();
      return;
    }
    error = orv::bench::StartCoreSession(gateway->port(), "u7", "s9");
    if (!error.empty()) return;
    g_stMavlenPolicyCfgSave.ulMdmEnable = 1;
    MDM_Monitor_SetManualRounds(true);
    MDM_API_IOSInit();
    started = true;
    Mavlen_Main_UpdateSessionInfo("u7", "s9");
    Mavlen_Main_SetDeviceID("dev-1");
    Mavlen_Main_SetUUID("uuid-1");
    g_stMavlenCTX.ulIsWifiInitDeployFinish.store(1);
    g_eOrvanta_Status.store(ORVANTA_STATUS_IN_WORKSPACE);
    // One trip first: it must be acknowledged, or the figures measure a
    // failure.
    if (!Queue() || Trip() != 1 || gateway->Command(R"({"cmd":"mdm"})").find("Acknowledged") == std::string::npos) {
      error = "the command was not acknowledged";
      return;
    }
    MDM_CMD_S cmd{};
    const std::string text =
        "<plist version=\"1.0\"><dict><key>CommandUUID</key><string>b1</string><key>RequestType</key>"
        "<string>ResetScreenPasscode</string></dict></plist>";
    ack.assign(MDM_MONITOR_REQ_LEN, '\0');
    if (MDM_Parse_Cmd(text.c_str(), &cmd) != 0 ||
        MDM_CmdAssemble_CreateSimpleResponse(&cmd, nullptr, ack.data(), MDM_MONITOR_REQ_LEN) != 0) {
      error = "acknowledgement";
      return;
    }
    ack.resize(std::strlen(ack.c_str()));
  }
  ~CommandEnv() {
    if (!started) return;
    MDM_API_Shutdown();
    WUIKM_CWebserver_CTXStop(10000);
  }
  bool Queue() { return gateway->Command(kQueue).find("\"ok\":true") != std::string::npos; }
  // One command session as the monitor runs it: the commands executed.
  uint32_t Trip() {
    g_ulPushCommandNumber.store(1);
    MDM_CMD_S cmd{};
    return MDM_Monitor_ExeMdmCmd(request.data(), reply.data(), MDM_MONITOR_REPLY_LEN, &cmd);
  }
};

constexpr int kListed = 100;

// The gateway's installed-app list of kListed apps, marked normal, as one
// JSON text inside the control command.
std::string InstalledListCommand() {
  std::string items;
  for (int i = 0; i < kListed; ++i) {
    char item[256];
    std::snprintf(item, sizeof item,
                  R"(%s{"appName":"App %d","appSize":"1024","identifier":"com.example.app%03d","version":"1.%d",)"
                  R"("installedByCmd":%d})",
                  i == 0 ? "" : ",", i, i, i, i % 3);
    items += item;
  }
  std::string list = R"({"isJsonNormal":"true","webInfo":{"data":[)" + items + "]}}";
  std::string quoted;
  for (char c : list) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return R"({"cmd":"mdm","installed_sequence":[")" + quoted + R"("]})";
}

bool CommandsReady(benchmark::State& state) { return orv::bench::Ready<CommandEnv>(state, "gateway: "); }

void OursCommandTrip(benchmark::State& state) {
  if (!CommandsReady(state)) return;
  CommandEnv& env = orv::bench::TheEnv<CommandEnv>();
  for (auto _ : state) {
    state.PauseTiming();
    const bool queued = env.Queue();
    state.ResumeTiming();
    if (!queued || env.Trip() != 1) {
      state.SkipWithError("round trip");
      return;
    }
  }
}

void RefCommandTrip(benchmark::State& state) {
  if (!CommandsReady(state)) return;
  CommandEnv& env = orv::bench::TheEnv<CommandEnv>();
  for (auto _ : state) {
    state.PauseTiming();
    const bool queued = env.Queue();
    state.ResumeTiming();
    char* text = nullptr;
    uint32_t length = 0;
    int32_t error = 0;
    const bool fetched = Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_GET_CMD, nullptr, &text, &length) == 0 && text != nullptr;
    std::free(text);
    if (!queued || !fetched ||
        Orvanta_IOS_InteractWithGateWay(4, env.ack.c_str(), env.reply.data(), MDM_MONITOR_REPLY_LEN, &error) != 0) {
      state.SkipWithError("requests");
      return;
    }
  }
}

// The engine ready and the list served (once) for the refresh cases; false,
// with the case skipped, otherwise.
bool RefreshReady(benchmark::State& state) {
  if (!CommandsReady(state)) return false;
  static const bool served = orv::bench::TheEnv<CommandEnv>().gateway->Command(InstalledListCommand()).find(
                                 "\"ok\":true") != std::string::npos;
  if (!served) state.SkipWithError("installed list");
  return served;
}

size_t CachedApps() {
  size_t n = 0;
  MDM_App_WalkInstalledList([&](const MDM_APP_INFO_S&) {
    ++n;
    return true;
  });
  return n;
}

// Wall time: the cycle runs on the refresh thread while the caller waits.
void OursRefreshCycle(benchmark::State& state) {
  if (!RefreshReady(state)) return;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const uint32_t rc = MDM_IOS_API_RefreshInstalledAppList(1);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (rc != 0) {
      state.SkipWithError("refresh");
      return;
    }
  }
  if (CachedApps() != kListed) state.SkipWithError("the cache does not hold the served list");
}

void RefRefreshCycle(benchmark::State& state) {
  if (!RefreshReady(state)) return;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (uint32_t type : {static_cast<uint32_t>(MDM_IOSCMD_REQ_APP), static_cast<uint32_t>(MDM_IOSCMD_REQ_MANAGED_APP)}) {
      char* text = nullptr;
      uint32_t length = 0;
      ok = ok && Orvanta_Main_ReqIOSCmd(type, nullptr, &text, &length) == 0;
      std::free(text);
    }
    char* list = nullptr;
    uint32_t length = 0;
    ok = ok && Orvanta_Util_ReqDBCmd(1, &list, &length) == 0 && list != nullptr;
    std::free(list);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!ok) {
      state.SkipWithError("requests");
      return;
    }
  }
}

}  // namespace

BENCHMARK(OursIdleRound)->Name("ours/mdm_monitor_idle_round")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefPeriod)->Name("ref/mdm_monitor_idle_round")->Unit(benchmark::kMicrosecond)->Iterations(2)->UseManualTime();
BENCHMARK(OursPolicyRound)->Name("ours/mdm_monitor_policy_round")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefPeriod)->Name("ref/mdm_monitor_policy_round")->Unit(benchmark::kMicrosecond)->Iterations(2)->UseManualTime();
BENCHMARK(OursInstalledList)->Name("ours/mdm_installed_list_1000_save_restore")->Unit(benchmark::kMillisecond);
BENCHMARK(RefInstalledList)->Name("ref/mdm_installed_list_1000_save_restore")->Unit(benchmark::kMillisecond);

BENCHMARK(OursCommandTrip)->Name("ours/mdm_command_round_trip")->Unit(benchmark::kMillisecond);
BENCHMARK(RefCommandTrip)->Name("ref/mdm_command_round_trip")->Unit(benchmark::kMillisecond);

BENCHMARK(OursRefreshCycle)->Name("ours/mdm_installed_refresh_cycle_100")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(RefRefreshCycle)->Name("ref/mdm_installed_refresh_cycle_100")->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
