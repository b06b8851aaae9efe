// One keep-alive round of the workspace (ids from the login context, the
// current gateway from the SDK, the request, the answer read) beside a bare
// Mavlen_Conn_HttpGet of the same page, both over TLS to the test gateway on
// loopback. The gateway answers the round with an empty body, so no asset
// check follows: the difference is the round's own work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime.h"
#include "sdk/context/config_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "support/bench_env.h"
#include "support/gateway.h"
#include "support/gateway_session.h"
#include "workbench/context/context.h"
#include "workbench/gateway/conn.h"
#include "workbench/login/session.h"

namespace {

struct Env {
  orv::platform::Runtime runtime;
  std::unique_ptr<orv::test::Gateway> gateway = std::make_unique<orv::test::Gateway>();
  std::string url;
  std::string error;

  Env() {
    runtime.install();
    if (!gateway->Start()) {
      error = "gateway: " + gateway->error();
      return;
    }
    if (!orv::bench::StartGatewaySession(gateway->port(), "u7", "s9")) error = "client";
    Mavlen_Main_UpdateSessionInfo("u7", "s9");
    url = "https://127.0.0.1:" + std::to_string(gateway->port()) + "/mavlenlogin.html?UserID=u7&SessionID=s9&";
  }
  ~Env() { Mavlen_Session_StopThreads(); }
};

Env& E() { return orv::bench::TheEnv<Env>(); }

bool Ready(benchmark::State& state) { return orv::bench::Ready<Env>(state); }

void OursKeepAliveRound(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    uint32_t outcome = 0;
    if (Mavlen_KeepAlive(&outcome) != 0 || outcome != MAVLEN_KEEPALIVE_NO_BODY) {
      state.SkipWithError("round");
      break;
    }
  }
}

void RefBareGet(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    std::string url = E().url;  // the GET cuts it in place
    MAVLEN_CONN_BUF_S* buffer = Mavlen_Conn_CreateBuf();
    const int32_t rc = Mavlen_Conn_HttpGet(url.data(), buffer, 15);
    Mavlen_Conn_ReleaseBuf(buffer);
    if (rc != 0) {
      state.SkipWithError("get");
      break;
    }
  }
}

}  // namespace

BENCHMARK(OursKeepAliveRound)->Name("ours/keepalive_round")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefBareGet)->Name("ref/keepalive_round")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
