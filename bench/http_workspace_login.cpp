// A whole "mavlen_login" request (the "mavlen" table's handler, from the
// request text to the reply) against the SDK's synchronous gateway
// authentication alone with the same parameters, both over TLS to the test
// gateway's login page on loopback. The difference is the workspace's own
// part: policy parse, records written to the encrypted store, account.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/keychain.h"
#include "platform/reachability.h"
#include "platform/resolver.h"
#include "platform/runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "security/crypt/app_crypt.h"
#include "security/deviceid/device_id.h"
#include "security/doclist/mavlen.h"
#include "security/fsm/fsm.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/bench_env.h"
#include "support/gateway.h"
#include "support/login_bench.h"
#include "support/process.h"
#include "support/store_bench.h"
#include "tunnel/api/kvy_api.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/login/login.h"
#include "workbench/login/session.h"
#include "workbench/startup/main.h"

namespace {

// Sets up one gateway, runtime and keychain, then times a login at two depths. The full loop finds
// the handler by name in g_stMavlenLabel and passes it the request text. The reference calls that
// handler once before timing, then builds the parameters and authenticates directly in each pass.
// Mavlen_Main_ConstructLoginParam gets no request text, so it depends on the shared state the
// handler call left behind. The user and password in the request have to match the account that
// Env registers with the gateway.
constexpr const char* kRequest = "userName==corp\\alice&nxsppassword==pw&nxspremember=1&nxspautologin=0";

orv::platform::Runtime::Options RootedAt(const std::string& root) {
  orv::platform::Runtime::Options options;
  options.root = root;
  return options;
}

struct Env {
  std::unique_ptr<orv::test::Gateway> gateway;
  orv::test::TempDir dir;
  // The initializer calls dir.file, so dir must be declared above runtime. Members are destroyed
  // in reverse order, so the runtime also goes before the folder it is rooted in.
  orv::platform::Runtime runtime{RootedAt(dir.file("root"))};
  std::unique_ptr<orv::platform::Keychain> keychain;
  std::string error;

  Env() {
    // The bundle id the SDK's first login keys its store with.
    std::filesystem::create_directories(dir.file("root") + "/bundle");
    // The temporary stream closes at the end of this statement, so the plist is complete on disk
    // before InstallBenchApp runs.
    std::ofstream(dir.file("root") + "/bundle/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n";
    keychain = orv::bench::InstallBenchApp(runtime, dir.file("keychain"), true);
    Orvanta_SetRootKey(nullptr, 0, nullptr, 0);
    Orvanta_SDK_Config_SetPath(dir.file("sdk").c_str());
    KVY_SetInitState(KVY_INIT_READY);
    gateway = std::make_unique<orv::test::Gateway>();
    const std::string policy =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><p><user_offline_enable>1</user_offline_enable>"
        "<mdm>0</mdm><secure_mail_enable>1</secure_mail_enable></p>";
    // The || skips SetUser when the gateway did not start. Either failure ends the setup here,
    // with the reason kept in error.
    if (!gateway->Start() || !gateway->SetUser({"alice", "", "pw",
                                                {{"WebAppToken", "tok"},
                                                 {"mdm", "1"},
                                                 {"Email_addr", "alice@corp.example"},
                                                 {"fullName", "Alice"},
                                                 {"orgName", "R&amp;D"},
                                                 {"virtual_gateway_ip", "10.9.9.9"},
                                                 {"_tail", policy}}})) {
      error = "gateway: " + gateway->error();
      return;
    }
    // Maps the name to loopback; the gateway address set further down uses the same name with the
    // test gateway's port.
    orv::platform::Resolver::shared().setNameTable({{"gw.test", {{"127.0.0.1"}, {}, 0}}});
    orv::sdk::CreateCtx();
    Orvanta_SDK_Config_Init(nullptr);
    Tracker_API_InitEnv();
    auto record = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    record->uuid = "uuid-bench";
    record->mainAppDeviceId = "dev-bench";
    // The context must exist before this line, hence CreateCtx above. The record is attached only
    // after its fields are filled.
    Orvanta_API_GetCtx()->pstRuntimeConfig = record;
    // Unlike the gateway failure, this one only records the error, and the rest of the setup still
    // runs.
    if (Orvanta_HttpClient_API_Init() != 0) error = "client";
    std::snprintf(g_homePath, sizeof g_homePath, "%s", orv::bench::StartStore("orv_bench_wslogin", "").c_str());
    Mavlen_read_init();
    Mavlen_Main_SetDeviceID("dev-bench");
    std::snprintf(g_stMavlenGatewayCfg.acInternetDomAddress, 128, "gw.test");
    g_stMavlenGatewayCfg.ulInternetPort = gateway->port();
    // No fast login: every request goes to the gateway.
    g_ulHadSaveGateway.store(1);
  }
  // Both groups of threads are stopped before the store folder is emptied, so they are not left
  // working on files that disappear.
  ~Env() {
    Mavlen_API_StopLoginThreads();
    Mavlen_Session_StopThreads();
    KVY_API_FileCleanDir(g_homePath);
  }
};


bool Ready(benchmark::State& state) { return orv::bench::Ready<Env>(state); }

// Compares whole names and returns null when no row matches.
MAVLEN_LABEL_HANDLER Handler(const char* name) {
  for (const WUIKM_LABEL_FUNC_S& row : g_stMavlenLabel) {
    if (std::strcmp(row.acName, name) == 0) return row.pfnFunc;
  }
  return nullptr;
}

void OursWorkspaceLogin(benchmark::State& state) {
  if (!Ready(state)) return;
  MAVLEN_LABEL_HANDLER login = Handler("mavlen_login");
  std::string request = kRequest;
  for (auto _ : state) {
    char* reply = nullptr;
    uint32_t length = 0;
    const uint32_t rc = login(request.data(), static_cast<uint32_t>(request.size()), &reply, &length);
    // A pass counts only with return code 0, a reply and the assetcodeEn key in it. The test reads
    // the reply, so it must come before the free.
    const bool ok = rc == 0 && reply != nullptr && std::strstr(reply, "\"assetcodeEn\"") != nullptr;
    std::free(reply);
    if (!ok) {
      state.SkipWithError("login");
      break;
    }
  }
}

void RefGatewayAuthentication(benchmark::State& state) {
  if (!Ready(state)) return;
  // The parameters the handler builds for the same request.
  MAVLEN_LABEL_HANDLER login = Handler("mavlen_login");
  std::string request = kRequest;
  char* reply = nullptr;
  uint32_t length = 0;
  // Run for its side effects alone: the return code and the reply are dropped, and the time is not
  // counted.
  login(request.data(), static_cast<uint32_t>(request.size()), &reply, &length);
  std::free(reply);
  for (auto _ : state) {
    ORVANTA_LOGIN_PARAM_S* param = nullptr;
    if (Mavlen_Main_ConstructLoginParam(&param) != 0) {
      state.SkipWithError("param");
      break;
    }
    const int rc = Orvanta_API_DoGatewayAuthentication_Sync(1, param);
    // Freed before rc is checked, so a failed authentication does not leak the parameters.
    // Building and freeing them is part of the measured time.
    Orvanta_API_FreeLoginParam(param);
    if (rc != 0) {
      state.SkipWithError("authentication");
      break;
    }
  }
}

}  // namespace

// Wall time includes the wait for the gateway's answers, which the thread's CPU time would miss.
BENCHMARK(OursWorkspaceLogin)->Name("ours/workspace_login")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RefGatewayAuthentication)->Name("ref/workspace_login")->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // The argument is evaluated first, so Env is fully built before any benchmark runs.
  return orv::bench::RunLoginBenchmarks(argc, argv, orv::bench::TheEnv<Env>().runtime);
}
