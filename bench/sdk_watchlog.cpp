// An audited store file create (the watch log on: the existence check, the
// record built and appended to the watch log's own encrypted file) against
// the same create with the watch log off.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "sdk/config/config.h"
#include "sdk/context/config_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/watchlog/watchlog.h"
#include "sdk/watchlog/watchlog_audit.h"
#include "security/crypt/app_crypt.h"
#include "security/fsm/fsm.h"
#include "security/fsm/fsm_hooks.h"

namespace {

std::map<std::string, std::string> g_items;
int Set(const char* k, const char* v) {
  g_items[k] = v;
  return 0;
}
char* Get(const char* k) {
  auto it = g_items.find(k);
  return it == g_items.end() || it->second.empty() ? nullptr : strdup(it->second.c_str());
}

struct Env {
  std::string dir, work, docs;
  std::string user = "alice", password = "pw", service = "SDK", internet = "gw.example.net";
  ORVANTA_USER_INFO_S userInfo{};
  ORVANTA_GATEWAY_INFO_S gateway{};
  ORVANTA_LOGIN_PARAM_S param{};
  bool ready = false;
  long next = 0;

  Env() {
    char tmpl[] = "/tmp/orv_bench_watchlog_XXXXXX";
    dir = mkdtemp(tmpl);
    work = dir + "/work";
    docs = work + "/docs";
    ::mkdir(work.c_str(), 0700);
    ::mkdir(docs.c_str(), 0700);
    Orvanta_SetRootKey(nullptr, 0, nullptr, 0);
    FSM_Hooks h{};
    h.keychainSet = Set;
    h.keychainGet = Get;
    h.watchLogEnabled = [] { return static_cast<int>(WatchLog_Api_ShouldWriteLog()); };
    h.watchLogWrite = [](int kind, const char* name, long size) {
      return WatchLog_Api_WriteLog(static_cast<uint32_t>(kind), name, static_cast<uint32_t>(size));
    };
    FSM_SetHooks(&h);
    KVY_API_FileEncInitEnv(work.c_str());
    KVY_API_SetSteadyKey("bench", "bench-seed");
    FSM_SetSyncOnClose(0);  // both sides: the cipher and file work, not the disk
    Orvanta_SDK_Config_SetPath(work.c_str());
    orv::sdk::CreateCtx();
    // A logged-in SDK knows its device id; without one every record would
    // read the UUID from the keychain file.
    auto runtime = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    runtime->mainAppDeviceId = "bench-device";
    Orvanta_API_GetCtx()->pstRuntimeConfig = runtime;
    userInfo.pcUserName = user.data();
    userInfo.pcPassword = password.data();
    gateway.pcInternetAddress = internet.data();
    gateway.ulInternetPort = 443;
    param.pcServiceType = service.data();
    param.pstUserInfo = &userInfo;
    param.pstGatewayInfo = &gateway;
    if (Orvanta_SDK_Config_SaveLoginParam(&param) != 0) return;
    // The folder without the upload thread: nothing else uses the store.
    g_stWatchLogCtx.folder = work + "/watchlog";
    ::mkdir(g_stWatchLogCtx.folder.c_str(), 0700);
    // Ready only when a record really reaches the watch log's file.
    (void)KVY_API_SetWatchLogState(1);
    ready = WatchLog_Api_WriteLog(WATCHLOG_OP_CREATE, (docs + "/probe").c_str(), 0) == 0 &&
            !g_stWatchLogCtx.currentFile.empty();
  }
  ~Env() {
    KVY_API_FileCleanDir(dir.c_str());
  }
  void CreateOne() {
    const std::string path = docs + "/f" + std::to_string(next++);
    FSM_FileHandle* h = kvy_fopen(path.c_str(), "w");
    benchmark::DoNotOptimize(h);
    if (h != nullptr) kvy_fclose(h);
  }
};

Env& E() {
  static Env e;
  return e;
}

void Create(benchmark::State& st, uint32_t audited) {
  if (!E().ready) return st.SkipWithError("set-up failed");
  (void)KVY_API_SetWatchLogState(audited);
  if (audited) (void)KVY_API_AddExcludePath(g_stWatchLogCtx.folder.c_str());
  for (auto _ : st) E().CreateOne();
}

void OursAuditedCreate(benchmark::State& st) { Create(st, 1); }
void RefPlainCreate(benchmark::State& st) { Create(st, 0); }

BENCHMARK(OursAuditedCreate)->Name("ours/store_create_audited")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefPlainCreate)->Name("ref/store_create_audited")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
