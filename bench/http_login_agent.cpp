// The login facade's asynchronous login of a configured user, from the
// request to the delegate's callback on main (the merge, the hop to the
// global queue, the gateway authentication, the hop back), against the
// synchronous gateway authentication run on a plain thread; both over TLS
// to the test gateway on loopback. The difference is the facade's own work
// and its queue hops.
//
// Also the self-update's reply handling: a 4 KiB loose reply repaired and
// parsed against parsing the same content written as strict JSON.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/json.h"
#include "platform/keychain.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/facade/login_agent.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/login_apppolicy.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/product/app_manager.h"
#include "support/bench_env.h"
#include "support/gateway.h"
#include "support/login_bench.h"
#include "support/process.h"
#include "support/store_bench.h"
#include "tunnel/api/kvy_api.h"

namespace {

using namespace std::chrono_literals;

// Counts the results it is told (on main).
class Counter : public orv::sdk::SDKObject, public orv::sdk::LoginDelegate {
 public:
  void receiveGatewayAuthenticationResult(int32_t result) override {
    last = result;
    ++calls;
  }
  std::atomic<int> calls{0};
  std::atomic<int32_t> last{0};
};

// The first login configures the user; the cases repeat it.
struct Env : orv::bench::ConfiguredLoginEnv {
  Env() : ConfiguredLoginEnv("loginagent", true) {}
  std::shared_ptr<orv::sdk::LoginParam> Object() const {
    auto p = orv::sdk::LoginParam::init();
    p->userInfo = orv::sdk::OrvantaUserInfo::initWithDomain(std::nullopt, "bob", "pw");
    p->internetAddress = "127.0.0.1:" + std::to_string(gateway->port());
    p->appName = "mail";
    p->userType = "0";
    p->useSecureTransfer = false;
    p->loginBackgroud = true;
    return p;
  }
  size_t PolicyRequests() {
    size_t n = 0;
    for (const auto& r : gateway->PageRequests())
      n += r.path.find("getgatewaypolicy.html") != std::string::npos ? 1 : 0;
    return n;
  }
};

Env& E() { return orv::bench::TheEnv<Env>(); }

bool Ready(benchmark::State& state) { return orv::bench::Ready<Env>(state); }

void OursLoginAsync(benchmark::State& state) {
  if (!Ready(state)) return;
  auto& main = E().runtime.mainQueue();
  auto agent = orv::sdk::LoginAgent::getInstance();
  const auto param = E().Object();
  size_t policies = E().PolicyRequests();
  for (auto _ : state) {
    auto delegate = std::make_shared<Counter>();
    agent->loginAsync(param, delegate);
    if (!main.runUntil([&] { return delegate->calls.load() > 0; }, 30s) || delegate->last.load() != 0) {
      state.SkipWithError("login");
      break;
    }
    // The policy fetch that follows a login runs beside the callback; it
    // ends before the next login starts.
    state.PauseTiming();
    ++policies;
    while (E().PolicyRequests() < policies) std::this_thread::sleep_for(1ms);
    Orvanta_API_GetAppPolicy_Sync(0, nullptr);  // waits for the fetch's lock
    state.ResumeTiming();
  }
}

void RefSyncOnThread(benchmark::State& state) {
  if (!Ready(state)) return;
  ORVANTA_LOGIN_PARAM_S* param = orv::bench::NewRepeatLoginParam(E().gateway->port());
  for (auto _ : state) {
    int rc = -1;
    std::thread worker([&] { rc = Orvanta_API_DoGatewayAuthentication_Sync(0, param); });
    worker.join();
    if (rc != 0) {
      state.SkipWithError("login");
      break;
    }
  }
  Orvanta_API_FreeLoginParam(param);
}

// The same update reply, loose (bare keys, single quotes, bare numbers and
// words) and strict, with enough items for 4 KiB.
struct Replies {
  std::string loose, strict;
  Replies() {
    loose = "{canUpdate:'1', isJsonNormal:true, items:[";
    strict = R"({"canUpdate":"1","isJsonNormal":"true","items":[)";
    for (int i = 0; loose.size() < 4096; ++i) {
      const std::string n = std::to_string(i);
      if (i > 0) {
        loose += ",";
        strict += ",";
      }
      loose += "{appName:'App " + n + "', appVersion:'2.1." + n + "', appSize: " + std::to_string(1000 + i) +
               " ,isBetaVersion:false, identifier:'a.b.app" + n + "', packageURL:'https://gw.test/pkg/app" + n +
               ".ipa'}";
      strict += R"({"appName":"App )" + n + R"(","appVersion":"2.1.)" + n + R"(","appSize":")" +
                std::to_string(1000 + i) + R"(","isBetaVersion":"false","identifier":"a.b.app)" + n +
                R"(","packageURL":"https://gw.test/pkg/app)" + n + R"(.ipa"})";
    }
    loose += "]}";
    strict += "]}";
  }
};

const Replies& R() {
  static const Replies replies;
  return replies;
}

void OursJsonRepair(benchmark::State& state) {
  auto manager = orv::sdk::AppManager::getInstance();
  const auto want = orv::platform::readJson(R().strict);
  if (!want || manager->dictionaryByHandleJsonString(R().loose) != *want) {
    state.SkipWithError("the repaired reply differs from the strict one");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(manager->dictionaryByHandleJsonString(R().loose));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * R().loose.size()));
}

void RefJsonRepair(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orv::platform::readJson(R().strict, {true}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * R().strict.size()));
}

}  // namespace

BENCHMARK(OursJsonRepair)->Name("ours/json_repair_4k")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefJsonRepair)->Name("ref/json_repair_4k")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursLoginAsync)->Name("ours/login_async")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RefSyncOnThread)->Name("ref/login_async")->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return orv::bench::RunLoginBenchmarks(argc, argv, E().runtime); }
