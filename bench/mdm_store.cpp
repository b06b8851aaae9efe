// The engine's store-list processing and the workspace app list beside
// plain equivalents: a 500-app store list processed against a 300-record
// installed-app cache (policy lists, install states, icon paths, the
// navigation list) beside a std::unordered_set intersection of the
// identifiers; and "mdm_getAppStore" over 200 gateway and 200 local apps
// beside reading the two list files alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "mdm/app/app.h"
#include "mdm/context/context.h"
#include "mdm/store/store.h"
#include "mdm/storetags/storetags.h"
#include "platform/runtime.h"
#include "security/doclist/mavlen.h"
#include "support/store_bench.h"
#include "workbench/apps/applist.h"
#include "workbench/context/context.h"
#include "workbench/policy/policy.h"

namespace {

// These sizes are repeated as text elsewhere: the 500 in the reply's "totalCount" and the counts
// in the benchmark names at the end. Change them together.
constexpr int kStoreApps = 500;
constexpr int kCached = 300;
constexpr int kNavApps = 200;

// The runtime is declared before the pointer to its predecessor, so it is fully built when
// install() runs in the initializer list. g_homePath has to be set before the folders are made,
// since their paths and those of the list files start with it.
struct Env {
  Env() : previous(rt.install()) {
    dir = orv::bench::StartStore("orv_bench_mdm_store", "work");
    std::snprintf(g_homePath, sizeof g_homePath, "%s/work", dir.c_str());
    MDM_Ctx_Init(&g_stMDMCtx);
    // The list heads the workspace core's start-up makes.
    KVY_DList_HeadInit(&g_stMavlenCTX.stAppInfo.stAppListHead);
    KVY_DList_HeadInit(&g_stMavlenCTX.stGateAppInfo.stAppListHead);
    MDM_App_ResetInstalledState();
    kvy_mkdir((std::string(g_homePath) + "/Orvanta").c_str());
    kvy_mkdir((std::string(g_homePath) + "/Orvanta/Icon").c_str());
  }
  ~Env() { rt.uninstall(previous); }
  orv::platform::Runtime rt;
  orv::platform::Runtime* previous;
  std::string dir;
};
// Built on the first call and shared by the benchmarks that call it. They call it for its effect
// on the globals, even where the returned reference goes unused.
Env& TheEnv() {
  static Env env;
  return env;
}

std::string StoreReply() {
  std::string r = "{\"totalCount\":500,\"items\":[";
  for (int i = 0; i < kStoreApps; ++i) {
    char app[400];
    // Every item but the first brings its own leading comma. Item 8 gets version 1.1.0 (8 % 7) and
    // an empty scheme string; odd items carry the text "null" there.
    std::snprintf(app, sizeof app,
                  "%s{\"identifier\":\"com.example.app%d\",\"appName\":\"app %d\",\"appType\":\"3\","
                  "\"appVersion\":\"1.%d.0\",\"iconURL\":\"icon%d.png\",\"plist\":\"https://gw/p/%d.plist\","
                  "\"cfbundleurlschemes\":\"%s\"}",
                  i ? "," : "", i, i, i % 7, i, i, i % 2 ? "null" : "");
    r += app;
  }
  return r + "]}";
}

// Every other cached app is one of the store's.
void SeedCache() {
  KVY_DLIST_S nodes;
  KVY_DList_HeadInit(&nodes);
  for (int i = 0; i < kCached; ++i) {
    auto* r = static_cast<MDM_APP_INFO_S*>(std::calloc(1, sizeof(MDM_APP_INFO_S)));
    // Record 4 becomes com.example.app8 with version 1.4.0, while the store lists app8 as 1.1.0,
    // so versions differ for many shared apps. Identifiers run over the even numbers 0 to 598; the
    // 250 below 500 are also in the store list.
    std::snprintf(r->acIdentifier, sizeof r->acIdentifier, "com.example.app%d", i * 2);
    std::snprintf(r->acAppVersion, sizeof r->acAppVersion, "1.%d.0", i % 5);
    r->lManagedStatus = i % 2;
    KVY_DList_AddPrev(&r->stList, &nodes);
  }
  // The list head is a local, so the records have to be handed over before this function returns.
  MDM_App_SwapInstalledList(&nodes);
}

// Each round gets a freshly parsed list, so nothing that processing writes into one list carries
// over to the next. Parsing and freeing sit between PauseTiming and ResumeTiming and stay out of
// the figure.
void OursProcess(benchmark::State& state) {
  TheEnv();
  SeedCache();
  const std::string reply = StoreReply();
  for (auto _ : state) {
    state.PauseTiming();
    MDM_APP_JSON_LIST_S* list = nullptr;
    MDM_JSON_API_GWJson2AppList(reply.c_str(), &list);
    state.ResumeTiming();
    if (MDM_App_ProcessAppList(list) != 0) {
      state.SkipWithError("processing failed");
      // The break skips the cleanup below, so the list is released here.
      Orvanta_API_FreeAPPList(list);
      break;
    }
    state.PauseTiming();
    Orvanta_API_FreeAPPList(list);
    state.ResumeTiming();
  }
}

// The identifiers in both lists, as a set intersection.
void RefIntersect(benchmark::State& state) {
  std::vector<std::string> store, cached;
  for (int i = 0; i < kStoreApps; ++i) store.push_back("com.example.app" + std::to_string(i));
  for (int i = 0; i < kCached; ++i) cached.push_back("com.example.app" + std::to_string(i * 2));
  for (auto _ : state) {
    // Building the set is part of the timed work; only the identifier strings are prepared
    // beforehand. The count comes to 250.
    std::unordered_set<std::string> have(cached.begin(), cached.end());
    size_t both = 0;
    for (const auto& id : store) both += have.count(id);
    benchmark::DoNotOptimize(both);
  }
}

void WriteList(const std::string& path, bool gateway) {
  KVY_DLIST_S head;
  KVY_DList_HeadInit(&head);
  for (int i = 0; i < kNavApps; ++i) {
    auto* a = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(1, sizeof(MAVLEN_APP_INFO_S)));
    std::snprintf(a->aucName, sizeof a->aucName, "%s &amp; %d", gateway ? "Gate" : "Mine", i);
    if (gateway) {
      std::snprintf(a->aucPath, sizeof a->aucPath, i % 2 ? "appschema://gate%d" : "https://portal/%d", i);
    } else {
      std::snprintf(a->aucPath, sizeof a->aucPath, "mine%d", i);
    }
    const std::string icon = std::string(g_homePath) + "/Orvanta/Icon/" + (gateway ? "g" : "l") + std::to_string(i) + ".png";
    std::snprintf(a->aucIconPath, sizeof a->aucIconPath, "%s", icon.c_str());
    std::snprintf(a->aucPackageName, sizeof a->aucPackageName, "com.example.nav%d", i);
    KVY_DList_AddPrev(&a->stLink, &head);
  }
  Mavlen_SaveAppList(path.c_str(), &head);
  Mavlen_FreeAppList(&head);
}

// Call only after TheEnv(), which sets g_homePath and creates the Icon folder. Both app-list
// benchmarks come through here, and the library may enter each more than once, so the once flag
// keeps the files from being rewritten.
void Lists() {
  static std::once_flag once;
  std::call_once(once, [] {
    WriteList(std::string(g_homePath) + "/Orvanta/Icon/gateapplist", true);
    WriteList(std::string(g_homePath) + "/Orvanta/Icon/applist", false);
  });
}

// The list and its count are cleared under one lock, so that code holding the same mutex never
// sees them disagree. The gateway list is left alone.
void ForgetLocal() {
  std::lock_guard lock(g_mutexDetectAppRunnable);
  Mavlen_FreeAppList(&g_stMavlenCTX.stAppInfo.stAppListHead);
  g_stMavlenCTX.stAppInfo.ulNum = 0;
}

void OursAppStore(benchmark::State& state) {
  TheEnv();
  Lists();
  size_t bytes = 0;
  for (auto _ : state) {
    ForgetLocal();  // read from its file, as on the first request
    char* reply = nullptr;
    uint32_t length = 0;
    if (Mavlen_API_GetApplicationList(nullptr, 0, &reply, &length) != 0) {
      state.SkipWithError("the list was refused");
      break;
    }
    // The caller owns the reply and frees it each round; the counter reports the length of the
    // last one.
    bytes = length;
    std::free(reply);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Reads the same two files as the app-store benchmark, each into a fresh list. Freeing the lists
// is timed too.
void RefReadFiles(benchmark::State& state) {
  TheEnv();
  Lists();
  for (auto _ : state) {
    for (const char* name : {"/Orvanta/Icon/gateapplist", "/Orvanta/Icon/applist"}) {
      KVY_DLIST_S head;
      KVY_DList_HeadInit(&head);
      uint32_t count = 0;
      Mavlen_ReadAppInfoList((std::string(g_homePath) + name).c_str(), &head, &count);
      benchmark::DoNotOptimize(count);
      Mavlen_FreeAppList(&head);
    }
  }
}

}  // namespace

BENCHMARK(OursProcess)->Name("ours/process_500_apps_300_cached");
BENCHMARK(RefIntersect)->Name("ref/process_500_apps_300_cached");
BENCHMARK(OursAppStore)->Name("ours/app_store_200_gateway_200_local");
BENCHMARK(RefReadFiles)->Name("ref/app_store_200_gateway_200_local");

BENCHMARK_MAIN();
