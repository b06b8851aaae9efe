// URL decisions over 500 rules against a loop of fnmatch(3) over the same
// address patterns with the same port test; and the decision cost with eight
// threads while the policy is swapped every 10 ms.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/config/config.h"
#include "sdk/config/url_filter.h"
#include "sdk/context/sdk_ctx.h"

namespace {

constexpr int kRules = 500;

struct Case {
  const char* name;
  const char* url;
  bool anyLast;  // the last rule is "any"
};

const Case kCases[] = {
    {"early_match", "http://r0.corp/app/x", false},
    {"late_match", "http://r499.corp/app/x", false},
    {"no_match", "http://elsewhere.net/app/x", false},
    {"any_rule", "http://elsewhere.net/app/x", true},
};

std::shared_ptr<ORVANTA_POLICY_CFG_S> Policy(bool anyLast) {
  auto p = std::make_shared<ORVANTA_POLICY_CFG_S>();
  p->ulUrlDefaultAction = 1;
  p->ulUrlAccessNum = kRules;
  for (int i = 0; i < kRules; ++i) {
    const bool any = anyLast && i + 1 == kRules;
    p->urlAccessList.push_back(
        {any ? std::string("any:0-65535") : "r" + std::to_string(i) + ".corp/*:0-65535", 0});
  }
  return p;
}

void Setup() {
  static const bool ready = orv::sdk::CreateCtx();
  if (!ready) std::abort();
}

void Ours(benchmark::State& state, const Case& c) {
  Setup();
  orv::sdk::config::PublishPolicy(Policy(c.anyLast));
  for (auto _ : state) benchmark::DoNotOptimize(Orvanta_SDK_URLAccessFilter(c.url));
}

// The same rules as shell patterns with their port ranges, matched against
// the address part the URL splits into.
void Ref(benchmark::State& state, const Case& c) {
  struct Rule {
    std::string pattern;
    unsigned start, end, permit;
  };
  std::vector<Rule> rules;
  for (int i = 0; i < kRules; ++i) {
    const bool any = c.anyLast && i + 1 == kRules;
    rules.push_back({any ? std::string("any/") : "r" + std::to_string(i) + ".corp/*", 0, 65535, 0});
  }
  const std::string url = c.url;
  for (auto _ : state) {
    const std::string address = url.substr(url.find("//") + 2) + "/";
    const unsigned port = 80;
    int result = 1;
    int candidate = -1;
    for (const Rule& r : rules) {
      if (fnmatch(r.pattern.c_str(), address.c_str(), 0) == 0 && port >= r.start && port <= r.end) {
        result = static_cast<int>(r.permit);
        candidate = -2;
        break;
      }
      if (candidate == -1 && fnmatch(r.pattern.c_str(), "any/", 0) == 0 && port >= r.start &&
          port <= r.end) {
        candidate = static_cast<int>(r.permit);
      }
    }
    if (candidate >= 0) result = candidate;
    benchmark::DoNotOptimize(result);
  }
}

// Eight threads deciding while one swaps the policy every 10 ms.
void OursThreads(benchmark::State& state) {
  Setup();
  static std::atomic<bool> stop{false};
  static std::thread swapper;
  if (state.thread_index() == 0) {
    orv::sdk::config::PublishPolicy(Policy(false));
    stop = false;
    swapper = std::thread([] {
      bool any = false;
      while (!stop.load()) {
        orv::sdk::config::PublishPolicy(Policy(any = !any));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  for (auto _ : state) benchmark::DoNotOptimize(Orvanta_SDK_URLAccessFilter(kCases[1].url));
  if (state.thread_index() == 0) {
    stop = true;
    swapper.join();
  }
}

void OursOneThread(benchmark::State& state) {
  Setup();
  orv::sdk::config::PublishPolicy(Policy(false));
  for (auto _ : state) benchmark::DoNotOptimize(Orvanta_SDK_URLAccessFilter(kCases[1].url));
}

const bool kRegistered = [] {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("ours/") + c.name).c_str(), Ours, c);
    benchmark::RegisterBenchmark((std::string("ref/") + c.name).c_str(), Ref, c);
  }
  // The reference of the threaded case is the same decision on one thread.
  benchmark::RegisterBenchmark("ours/late_match_8_threads_swapping", OursThreads)->Threads(8);
  benchmark::RegisterBenchmark("ref/late_match_8_threads_swapping", OursOneThread);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
