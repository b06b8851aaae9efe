// The monitor's own costs: an idle round and a policy round (the OS-version
// check, no network) beside the one-second period they run in, whose ratio
// is the loop's share of a core; and saving plus restoring an installed-app
// list of 1,000 records beside writing and reading the same 2.86 MB through
// the encrypted store in one call each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mdm/app/app.h"
#include "mdm/context/context.h"
#include "mdm/installed/installed.h"
#include "mdm/monitor/monitor.h"
#include "platform/runtime.h"
#include "security/doclist/doclist.h"
#include "security/doclist/mavlen.h"
#include "support/store_bench.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"

namespace {

constexpr int kApps = 1000;

struct Env {
  Env() : previous(rt.install()) {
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

// The period both rounds run in.
void RefPeriod(benchmark::State& state) {
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(1));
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

}  // namespace

BENCHMARK(OursIdleRound)->Name("ours/mdm_monitor_idle_round")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefPeriod)->Name("ref/mdm_monitor_idle_round")->Unit(benchmark::kMicrosecond)->Iterations(2)->UseRealTime();
BENCHMARK(OursPolicyRound)->Name("ours/mdm_monitor_policy_round")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefPeriod)->Name("ref/mdm_monitor_policy_round")->Unit(benchmark::kMicrosecond)->Iterations(2)->UseRealTime();
BENCHMARK(OursInstalledList)->Name("ours/mdm_installed_list_1000_save_restore")->Unit(benchmark::kMillisecond);
BENCHMARK(RefInstalledList)->Name("ref/mdm_installed_list_1000_save_restore")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
