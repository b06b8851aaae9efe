// The gateway login to a parsed reply against a bare libcurl GET of the same
// URL on a new easy handle, both over TLS to the test gateway's login page
// on loopback.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/keychain.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/gateway_detect.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/bench_env.h"
#include "support/gateway.h"
#include "support/login_bench.h"
#include "support/process.h"
#include "tunnel/api/kvy_api.h"

namespace {

// Times the SDK's login call and a bare transfer of the query that the SDK itself builds for the
// same user. The environment prepares the process state once: keychain, root key, configuration
// directory, gateway user, context and HTTP client, in that order. A failed step leaves its reason
// in error, and the cases ask Ready before they touch anything else. Each case makes its own login
// parameters and must free them on every way out.
struct Env {
  std::unique_ptr<orv::test::Gateway> gateway;
  orv::platform::Runtime runtime;
  orv::test::TempDir dir;
  std::unique_ptr<orv::platform::Keychain> keychain;
  std::string error;
  std::string query;

  Env() {
    keychain = orv::bench::InstallBenchApp(runtime, dir.file("keychain"), false);
    Orvanta_SetRootKey(nullptr, 0, nullptr, 0);
    Orvanta_SDK_Config_SetPath(dir.path().c_str());
    // Sets the tunnel library's state to ready directly; the environment makes no call to
    // initialise or create a tunnel.
    KVY_SetInitState(KVY_INIT_READY);
    gateway = std::make_unique<orv::test::Gateway>();
    if (!gateway->Start() || !gateway->SetUser({"bob", "", "pw", {{"userid", "1"}, {"sessionid", "s"}}})) {
      error = "gateway: " + gateway->error();
      return;
    }
    // Must come before the record is attached below, because that line dereferences the context.
    orv::sdk::CreateCtx();
    auto record = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    record->uuid = "uuid-bench";
    Orvanta_API_GetCtx()->pstRuntimeConfig = record;
    if (Orvanta_HttpClient_API_Init() != 0) error = "client";
  }
  // Returns a new parameter block on each call; the caller releases it with
  // Orvanta_API_FreeLoginParam.
  ORVANTA_LOGIN_PARAM_S* Param() const { return orv::bench::NewLoginParam(gateway->port(), "bob", "pw"); }
};

Env& E() { return orv::bench::TheEnv<Env>(); }

bool Ready(benchmark::State& state) { return orv::bench::Ready<Env>(state); }

void OursUserAuth(benchmark::State& state) {
  if (!Ready(state)) return;
  ORVANTA_LOGIN_PARAM_S* param = E().Param();
  for (auto _ : state) {
    if (Orvanta_Gateway_UserAuth(param) != 0) {
      state.SkipWithError("login");
      // A break rather than a return, so that the parameters are still freed after the loop.
      break;
    }
  }
  Orvanta_API_FreeLoginParam(param);
}

void RefUserAuth(benchmark::State& state) {
  if (!Ready(state)) return;
  ORVANTA_LOGIN_PARAM_S* param = E().Param();
  char query[ORVANTA_LOGIN_URL_SIZE];
  // Using the SDK's own builder gives the reference the same parameters as the measured login, and
  // keeps the cost of building them out of its timing.
  if (OrvantaMavlen_Main_SetLoginUrl(param, query, sizeof query) != 0) {
    Orvanta_API_FreeLoginParam(param);
    return state.SkipWithError("query");
  }
  // The query now sits in the local array, so the parameters are no longer needed.
  Orvanta_API_FreeLoginParam(param);
  const std::string url = "https://127.0.0.1:" + std::to_string(E().gateway->port()) + "/" + query;
  for (auto _ : state) {
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &orv::bench::AppendToString);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
    const CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    // CURLE_OK only says that the transfer worked. The userid element, an attribute given to bob
    // in the environment, shows that the login was accepted.
    if (rc != CURLE_OK || body.find("<userid>") == std::string::npos) {
      state.SkipWithError("transfer");
      break;
    }
  }
}

}  // namespace

// Real time counts the waiting for the gateway, which the thread's CPU time would miss. No
// iteration count is fixed, so the library chooses one.
BENCHMARK(OursUserAuth)->Name("ours/user_auth")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RefUserAuth)->Name("ref/user_auth")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
