// One keystroke's search over a catalogue of 2,000 records (the search runs
// on every typed character) beside a plain lower-cased std::string::find loop
// over the same 2,000 names. Both lower-case every name and the key and
// collect the same matches; ours also takes the manager's catalogue snapshot
// and reads each record's name out of its value. The ratio is the search's
// own cost.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/store/app_search_model.h"
#include "app/store/app_store_manager.h"
#include "platform/value.h"
#include "support/ui_runtime.h"

namespace {

using orv::app::AppSearchModel;
using orv::app::AppStoreManager;
using orv::platform::Value;

constexpr int kItems = 2000;
constexpr const char* kKey = "Mail 19";  // matches 11 names

std::string Name(int i) { return (i % 3 == 0 ? "Team MAIL " : "Notes ") + std::to_string(i); }

Value Reply() {
  Value::Array items;
  for (int i = 0; i < kItems; ++i) {
    items.push_back(Value::dict({{"identifier", "com.example.app" + std::to_string(i)},
                                 {"appName", Name(i)},
                                 {"appVersion", "1.0"},
                                 {"state", "caninstall"},
                                 {"isSync", "1"}}));
  }
  return Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"items", Value(std::move(items))}})}});
}

// The same ASCII lower-casing as the search's.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

size_t Expected() {
  size_t n = 0;
  for (int i = 0; i < kItems; ++i) n += Lower(Name(i)).find(Lower(kKey)) != std::string::npos ? 1 : 0;
  return n;
}

void OursSearch(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  AppStoreManager::sharedManager().appListReply(Reply());
  rt.runtime().mainQueue().runUntilIdle();
  size_t found = 0;
  for (auto _ : state) {
    const auto hits = AppSearchModel::search(kKey);
    found = hits.size();
    benchmark::DoNotOptimize(hits.data());
  }
  if (found != Expected() || found == 0) state.SkipWithError("the search found other apps");
}

void RefFind(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < kItems; ++i) names.push_back(Name(i));
  size_t found = 0;
  for (auto _ : state) {
    const std::string key = Lower(kKey);
    std::vector<const std::string*> hits;
    for (const auto& n : names) {
      if (Lower(n).find(key) != std::string::npos) hits.push_back(&n);
    }
    found = hits.size();
    benchmark::DoNotOptimize(hits.data());
  }
  if (found != Expected()) state.SkipWithError("the reference found other names");
}

}  // namespace

BENCHMARK(OursSearch)->Name("ours/store_search_key_2000")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefFind)->Name("ref/store_search_key_2000")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
