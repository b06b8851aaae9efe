// The application's policy fetch of a 1 MiB policy (the request, the reply
// saved in the encrypted store, parsed into the SDK record, the policy file
// written, the tunnel decision) against the fetch alone, both over TLS to
// the test gateway's policy page on loopback.
#include <benchmark/benchmark.h>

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
#include "sdk/gateway/login/gateway_requests.h"
#include "sdk/gateway/login/login_apppolicy.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/bench_env.h"
#include "support/gateway.h"
#include "support/login_bench.h"
#include "support/process.h"
#include "tunnel/api/kvy_api.h"

namespace {

// 1 MiB: the tunnel mode, 500 URL rules and padding the parser passes over.
std::string Policy() {
  // The rule count declared in this header has to agree with the 500 rules that the loop below
  // appends.
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><policy><webapp>"
                  "<intranet_connectway_flag>1</intranet_connectway_flag><mdm>0</mdm>"
                  "<black_and_white_num>500</black_and_white_num>";
  for (int i = 0; i < 500; ++i) {
    s += "<rule><black_and_white_url>http://app" + std::to_string(i) +
         ".corp/x:1-65535</black_and_white_url><black_and_white_type>0</black_and_white_type></rule>";
  }
  // One note is 1013 bytes. Padding goes on while another note and 20 spare bytes fit below 1 MiB;
  // the closing tags take 18 of those. The result is therefore at most about 1 KiB short of
  // 1048576, well inside the 4096-byte slack the benchmarks allow.
  const std::string pad = "<note>" + std::string(1000, 'n') + "</note>";
  while (s.size() + pad.size() + 20 < (1u << 20)) s += pad;
  return s + "</webapp></policy>";
}

// Holds what the fetches rely on for the whole run. Members are destroyed in reverse order, so the
// gateway goes before the keychain, the folder and the runtime.
struct Env {
  orv::platform::Runtime runtime;
  orv::test::TempDir dir;
  std::unique_ptr<orv::platform::Keychain> keychain;
  std::unique_ptr<orv::test::Gateway> gateway;
  std::string error;

  // Set-up stops at the first failing step and leaves its name in error; an empty error means that
  // all the checked steps passed. The gateway starts first because its port goes into the records
  // published later.
  Env() {
    keychain = orv::bench::InstallBenchApp(runtime, dir.file("keychain"), false);
    Orvanta_SetRootKey(nullptr, 0, nullptr, 0);
    KVY_SetInitState(KVY_INIT_READY);
    gateway = std::make_unique<orv::test::Gateway>();
    orv::test::GatewayPageReply page;
    page.body = Policy();
    if (!gateway->Start() || !gateway->SetPage("GET", "/getgatewaypolicy.html", {page}, true)) {
      error = "gateway: " + gateway->error();
      return;
    }
    Orvanta_SDK_Config_SetPath(dir.path().c_str());
    // The context has to exist before the runtime record can be attached to it below, and the
    // configuration path is set before Init runs.
    if (!orv::sdk::CreateCtx() || Orvanta_SDK_Config_Init("bench") != 0) {
      error = "configuration";
      return;
    }
    auto address = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
    address->internetAddress = "127.0.0.1";
    address->ulInternetPort = gateway->port();
    orv::sdk::config::PublishGateway(address);
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = "bench";
    base->serviceType = "SDK";
    base->ulUseSecureTransfer = 1;
    orv::sdk::config::PublishBase(base);
    auto record = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    record->userId = "7";
    record->sessionId = "s";
    record->uuid = "uuid-bench";
    // All three address fields name loopback, and both ports are the gateway's, so the record
    // agrees with the published gateway address.
    record->outerDomain = record->outerAddress = record->detectedAddress = "127.0.0.1";
    record->ulOuterPort = record->ulCurrentPort = gateway->port();
    record->ulNetAccessType = 2;
    // The record is filled in completely before it is attached, and the client is initialised only
    // after that.
    Orvanta_API_GetCtx()->pstRuntimeConfig = record;
    if (Orvanta_HttpClient_API_Init() != 0) error = "client";
  }
};


bool Ready(benchmark::State& state) { return orv::bench::Ready<Env>(state); }

// Times the full application path. The caller owns the returned text, so it is measured and freed
// before the checks, and a failed pass leaks nothing.
void OursPolicyFetch(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    char* policy = nullptr;
    const int rc = Orvanta_API_GetAppPolicy_Sync(0, &policy);
    const size_t size = policy != nullptr ? std::strlen(policy) : 0;
    std::free(policy);
    // Besides the return code, the length has to reach 1048576 - 4096 = 1044480 bytes, so an empty
    // or badly shortened policy stops the run instead of counting as a fast pass.
    if (rc != 0 || size < (1u << 20) - 4096) {
      state.SkipWithError("policy fetch");
      break;
    }
  }
}

// Makes the bare gateway request under the same length check, so the difference from
// OursPolicyFetch is the cost of the work done after the fetch.
void RefPolicyFetch(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    char* policy = nullptr;
    const int rc = Orvanta_Gateway_GetPolicy(&policy);
    const size_t size = policy != nullptr ? std::strlen(policy) : 0;
    std::free(policy);
    if (rc != 0 || size < (1u << 20) - 4096) {
      state.SkipWithError("fetch");
      break;
    }
  }
}

}  // namespace

// Wall time covers the waits on the network and on other threads, which the CPU time of the
// calling thread would leave out.
BENCHMARK(OursPolicyFetch)->Name("ours/policy_fetch_1MiB")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RefPolicyFetch)->Name("ref/policy_fetch_1MiB")->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
