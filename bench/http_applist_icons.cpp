// Navigation app lists and the icon thread.
//
// applist_1000: a list of 1,000 apps written to the encrypted store and read
// back through the list functions (one formatted line per app, one read and
// parse per line); the reference writes and reads the same bytes in one store
// write and one store read.
//
// lookup_during_icon_fetch: one web-app lookup while the icon thread fetches
// 20 icons from the loopback test gateway, each answered after 200 ms; the
// reference is the same lookup with the thread idle. The thread holds the
// web-app lock for its whole walk, so the lookup waits for the fetches still
// to come (report only).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "security/doclist/mavlen.h"
#include "security/fsm/fsm.h"
#include "support/bench_env.h"
#include "support/gateway.h"
#include "support/gateway_session.h"
#include "support/store_bench.h"
#include "workbench/apps/applist.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/gateway/conn.h"
#include "workbench/policy/policy.h"
#include "workbench/shell/shell.h"

namespace {

constexpr int kApps = 1000;
constexpr int kIcons = 20;
constexpr int kIconDelayMs = 200;

std::string IconName(int i) { return "i" + std::to_string(i) + ".png"; }

struct Env {
  std::unique_ptr<orv::test::Gateway> gateway;
  std::string error;
  std::string home;
  std::string listFile;
  KVY_DLIST_S list{};
  std::string listBytes;  // the list file's text

  Env() {
    auto& runtime = *new orv::platform::Runtime;  // kept for the process
    runtime.install();
    home = orv::bench::StartStore("orv_bench_applist", "");
    std::snprintf(g_homePath, sizeof g_homePath, "%s", home.c_str());
    if (Mavlen_Dir_Init() != 0) {
      error = "folders";
      return;
    }
    listFile = home + "/Orvanta/Icon/applist";
    KVY_DList_HeadInit(&list);
    for (int i = 0; i < kApps; ++i) {
      auto* app = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(1, sizeof(MAVLEN_APP_INFO_S)));
      app->ulType = 1;
      std::snprintf(app->aucName, sizeof app->aucName, "Application number %d", i);
      std::snprintf(app->aucPath, sizeof app->aucPath, "https://apps.corp.example/portal/app%d/index.html", i);
      std::snprintf(app->aucIconPath, sizeof app->aucIconPath, "%s/Orvanta/Icon/icon%d.png", home.c_str(), i);
      std::snprintf(app->aucIconName, sizeof app->aucIconName, "icon%d.png", i);
      std::snprintf(app->aucPackageName, sizeof app->aucPackageName, "com.corp.app%d", i);
      std::snprintf(app->aucDeviceType, sizeof app->aucDeviceType, "phone");
      KVY_DList_AddPrev(&app->stLink, &list);
    }
    if (Mavlen_SaveAppList(listFile.c_str(), &list) != 0) {
      error = "list write";
      return;
    }
    FSM_FileHandle* f = kvy_fopen(listFile.c_str(), "r");
    if (f == nullptr) {
      error = "list read";
      return;
    }
    char buffer[65536];
    size_t n = 0;
    while ((n = kvy_fread(buffer, 1, sizeof buffer, f)) > 0) listBytes.append(buffer, n);
    kvy_fclose(f);

    gateway = std::make_unique<orv::test::Gateway>();
    if (!gateway->Start()) {
      error = gateway->error();
      return;
    }
    // A PNG signature is a picture to the type check.
    orv::test::GatewayPageReply icon;
    icon.body_bytes = std::vector<uint8_t>{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
    icon.delay_ms = kIconDelayMs;
    for (int i = 0; i < kIcons; ++i) {
      if (!gateway->SetPage("GET", ("/logo/vt/icon/" + IconName(i)).c_str(), {icon}, true)) {
        error = "icon pages";
        return;
      }
    }
    if (!orv::bench::StartGatewaySession(gateway->port(), "u7", "s9")) {
      error = "client";
      return;
    }
    g_ulSSLVerifyPeer.store(0);
    std::snprintf(g_stMavlenCTX.acVtName, sizeof g_stMavlenCTX.acVtName, "vt");
    ORVANTA_SHELL_FUNCS_S table = Orvanta_Shell_Installed();
    table.pfnSendMessage = [](const char*) { return 0u; };  // no screens: the notice goes nowhere
    Orvanta_Shell_Install(&table);
  }
};

Env& E() { return orv::bench::TheEnv<Env>(); }

void OursAppList(benchmark::State& state) {
  if (!orv::bench::Ready<Env>(state)) return;
  for (auto _ : state) {
    if (Mavlen_SaveAppList(E().listFile.c_str(), &E().list) != 0) return state.SkipWithError("write");
    KVY_DLIST_S back;
    KVY_DList_HeadInit(&back);
    uint32_t count = 0;
    if (Mavlen_ReadAppInfoList(E().listFile.c_str(), &back, &count) != 0 || count != kApps)
      state.SkipWithError("read");
    Mavlen_FreeAppList(&back);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * E().listBytes.size()));
}

void RefAppList(benchmark::State& state) {
  if (!orv::bench::Ready<Env>(state)) return;
  const std::string path = E().home + "/Orvanta/Icon/plain";
  const std::string& bytes = E().listBytes;
  std::string back(bytes.size(), '\0');
  for (auto _ : state) {
    FSM_FileHandle* w = kvy_fopen(path.c_str(), "w");
    if (w == nullptr || kvy_fwrite(bytes.data(), 1, bytes.size(), w) != bytes.size()) state.SkipWithError("write");
    kvy_fclose(w);
    FSM_FileHandle* r = kvy_fopen(path.c_str(), "r");
    if (r == nullptr || kvy_fread(back.data(), 1, back.size(), r) != back.size()) state.SkipWithError("read");
    kvy_fclose(r);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * bytes.size()));
}

// Fills the parsed-policy array with the 20 web apps whose icons are not on
// disk.
void PrepareIconWalk() {
  MAVLEN_POLICY_CFG_S& p = g_stMavlenPolicyCfg;
  std::lock_guard lock(p.stAppMutex);
  std::free(p.pstAppArrayTmp);
  std::free(p.pstAppArray);
  p.pstAppArrayTmp = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(kIcons, sizeof(MAVLEN_APP_INFO_S)));
  p.pstAppArray = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(kIcons, sizeof(MAVLEN_APP_INFO_S)));
  p.ulAppNumTmp = kIcons;
  p.ulAppNum = 0;
  for (int i = 0; i < kIcons; ++i) {
    MAVLEN_APP_INFO_S& app = p.pstAppArrayTmp[i];
    std::snprintf(app.aucName, sizeof app.aucName, "App %d", i);
    std::snprintf(app.aucPath, sizeof app.aucPath, "https://apps.corp.example/%d", i);
    std::snprintf(app.aucIconName, sizeof app.aucIconName, "%s", IconName(i).c_str());
    ::unlink((E().home + "/Orvanta/Icon/" + IconName(i)).c_str());
  }
}

void OursLookupDuringIconFetch(benchmark::State& state) {
  if (!orv::bench::Ready<Env>(state)) return;
  for (auto _ : state) {
    state.PauseTiming();
    PrepareIconWalk();
    E().gateway->PageRequests(true);
    std::thread icons([] { Mavlen_Thread_DownloadApplicationListIcon(nullptr); });
    // The thread holds the lock once the first icon was asked for.
    if (E().gateway->WaitPageRequests(1, std::chrono::seconds(10)).empty()) state.SkipWithError("no icon request");
    state.ResumeTiming();
    benchmark::DoNotOptimize(Mavlen_API_GetWebAppInfoByName("App 7"));
    state.PauseTiming();
    icons.join();
    state.ResumeTiming();
  }
}

void RefLookupIdle(benchmark::State& state) {
  if (!orv::bench::Ready<Env>(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(Mavlen_API_GetWebAppInfoByName("App 7"));
}

BENCHMARK(OursAppList)->Name("ours/applist_1000")->Unit(benchmark::kMillisecond);
BENCHMARK(RefAppList)->Name("ref/applist_1000")->Unit(benchmark::kMillisecond);
BENCHMARK(OursLookupDuringIconFetch)
    ->Name("ours/lookup_during_icon_fetch")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(RefLookupIdle)->Name("ref/lookup_during_icon_fetch")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
