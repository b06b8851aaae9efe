// SDK configuration: saving a login param (user name, gateway config twice,
// base config: hash-stream text, password decryption, temporary file and
// rename) against writing the same bytes to the same files with the store's
// plain write calls.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "security/crypt/app_crypt.h"
#include "security/doclist/doclist.h"
#include "security/fsm/fsm.h"
#include "security/fsm/fsm_hooks.h"

namespace {

// Memory behind the two keychain hooks. It is constructed before main starts, and so before the
// static Env, which means it is still alive while that Env is destroyed at exit.
std::map<std::string, std::string> g_items;
int Set(const char* k, const char* v) {
  g_items[k] = v;
  return 0;
}
// A missing key and an empty value both give null. Otherwise the result is a separate malloc'd
// copy, which stays valid when a later Set replaces the entry.
char* Get(const char* k) {
  auto it = g_items.find(k);
  return it == g_items.end() || it->second.empty() ? nullptr : strdup(it->second.c_str());
}

// Reads through the store, at most 4,096 bytes in a single call, and then shrinks the string to
// the count returned. A longer file would come back cut off, so raise the size if the
// configuration grows.
std::string StoreRead(const std::string& path) {
  FSM_FileHandle* h = FSM_API_OpenFile(path.c_str(), "r");
  std::string out(4096, '\0');
  out.resize(FSM_API_ReadFile(out.data(), out.size(), h));
  FSM_API_CloseFile(h);
  return out;
}

void StoreWrite(const std::string& path, const std::string& bytes) {
  FSM_FileHandle* h = FSM_API_OpenFile(path.c_str(), "w");
  benchmark::DoNotOptimize(FSM_API_WriteFile(bytes.data(), bytes.size(), h));
  FSM_API_CloseFile(h);
}

// The parameter structs point into the strings and structs of this same object. A copied Env would
// still point at the first one, and assigning to a string after construction could leave its
// pointer dangling.
struct Env {
  std::string dir, work;
  std::string domain = "corp", user = "alice", password = "s3cret-passw0rd", service = "SDK",
              app = "notes", internet = "gw.example.net", intranet = "10.0.0.5";
  ORVANTA_USER_INFO_S userInfo{};
  ORVANTA_GATEWAY_INFO_S gateway{};
  ORVANTA_LOGIN_PARAM_S param{};

  Env() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/orv_bench_sdkcfg_XXXXXX";
    dir = mkdtemp(tmpl);
    work = dir + "/work";
    ::mkdir(work.c_str(), 0700);
    Orvanta_SetRootKey(nullptr, 0, nullptr, 0);
    // Value initialisation leaves the hooks not set below null.
    FSM_Hooks h{};
    h.keychainSet = Set;
    h.keychainGet = Get;
    FSM_SetHooks(&h);
    KVY_API_FileEncInitEnv(work.c_str());
    KVY_API_SetSteadyKey("bench", "bench-seed");
    FSM_SetSyncOnClose(0);  // both sides: the cipher and file work, not the disk
    Orvanta_SDK_Config_SetPath(work.c_str());
    orv::sdk::CreateCtx();
    userInfo.pcDomain = domain.data();
    userInfo.pcUserName = user.data();
    userInfo.pcPassword = password.data();
    gateway.pcInternetAddress = internet.data();
    gateway.ulInternetPort = 443;
    gateway.pcIntranetAddress = intranet.data();
    gateway.ulIntranetPort = 8443;
    param.pcServiceType = service.data();
    param.pcAppName = app.data();
    param.ulUseSecureTransfer = 1;
    param.ulAutoLogin = 1;
    param.pstUserInfo = &userInfo;
    param.pstGatewayInfo = &gateway;
  }
  // Takes the outer temporary directory, which contains the work directory.
  ~Env() { KVY_API_FileCleanDir(dir.c_str()); }
  std::string File(const char* name) const { return work + "/OrvantaSDK/" + name; }
};

// One environment serves both benchmarks, built at the first call and destroyed at exit. Since it
// never moves, the pointers inside it stay good.
Env& E() {
  static Env e;
  return e;
}

void OursSaveLoginParam(benchmark::State& st) {
  for (auto _ : st) {
    if (Orvanta_SDK_Config_SaveLoginParam(&E().param) != 0) st.SkipWithError("save failed");
  }
}

// Saves once through the real path so that the files exist, then keeps their contents for the loop
// to write back. The user name file is read as a plain file, while the two configuration files are
// read through the store.
void RefSaveLoginParam(benchmark::State& st) {
  if (Orvanta_SDK_Config_SaveLoginParam(&E().param) != 0) st.SkipWithError("save failed");
  const std::string userName = E().File("UserName");
  std::stringstream plain;
  plain << std::ifstream(userName).rdbuf();
  const std::string userBytes = plain.str();
  const std::string gatewayBytes = StoreRead(E().File("GatewayConfig"));
  const std::string baseBytes = StoreRead(E().File("BaseConfig"));
  // The user name bytes go to a file of their own, leaving the saved UserName as it was.
  const std::string refUser = E().work + "/RefUserName";
  for (auto _ : st) {
    StoreWrite(refUser, userBytes);
    StoreWrite(E().File("GatewayConfig"), gatewayBytes);
    // The repeated write is deliberate: it matches the two gateway writes of a save, and dropping
    // it would make the reference do less work.
    StoreWrite(E().File("GatewayConfig"), gatewayBytes);
    StoreWrite(E().File("BaseConfig"), baseBytes);
  }
}

BENCHMARK(OursSaveLoginParam)->Name("ours/save_login_param")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefSaveLoginParam)->Name("ref/save_login_param")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
