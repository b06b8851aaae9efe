// A repeated login of a configured user: the SDK's whole synchronous gateway
// authentication against the login exchange alone, both over TLS to the test
// gateway's login page on loopback. The difference is the SDK's own work
// around the exchange (parameter completion, configuration checks, saving).
#include <benchmark/benchmark.h>

#include <chrono>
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
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/bench_env.h"
#include "support/gateway.h"
#include "support/login_bench.h"
#include "support/process.h"
#include "support/store_bench.h"
#include "tunnel/api/kvy_api.h"

namespace {

// The first login configures the user; the cases repeat it.
struct Env : orv::bench::ConfiguredLoginEnv {
  Env() : ConfiguredLoginEnv("gwauth", false) {}
  ORVANTA_LOGIN_PARAM_S* Param() const { return orv::bench::NewRepeatLoginParam(gateway->port()); }
};

Env& E() { return orv::bench::TheEnv<Env>(); }

bool Ready(benchmark::State& state) { return orv::bench::Ready<Env>(state); }

void OursRepeatLogin(benchmark::State& state) {
  if (!Ready(state)) return;
  ORVANTA_LOGIN_PARAM_S* param = E().Param();
  for (auto _ : state) {
    if (Orvanta_API_DoGatewayAuthentication_Sync(0, param) != 0) {
      state.SkipWithError("login");
      break;
    }
  }
  Orvanta_API_FreeLoginParam(param);
}

void RefRepeatLogin(benchmark::State& state) {
  if (!Ready(state)) return;
  ORVANTA_LOGIN_PARAM_S* param = E().Param();
  for (auto _ : state) {
    if (Orvanta_Gateway_UserAuth(param) != 0) {
      state.SkipWithError("login");
      break;
    }
  }
  Orvanta_API_FreeLoginParam(param);
}

}  // namespace

BENCHMARK(OursRepeatLogin)->Name("ours/repeat_login")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RefRepeatLogin)->Name("ref/repeat_login")->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return orv::bench::RunLoginBenchmarks(argc, argv, E().runtime); }
