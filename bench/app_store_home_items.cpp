// The workspace home's rebuild with unchanged data: 100 workspace items
// handed to updataMenuByDatas again (the pretty JSON of the data, its
// SHA-256 and the comparison that skips the rebuild), against writing the
// same pretty JSON alone. The ratio is what the digest and the skip cost
// beyond the serialisation.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/store/app_center_view_controller.h"
#include "platform/json.h"
#include "platform/value.h"
#include "support/ui_runtime.h"

namespace {

using orv::app::AppCenterViewController;
using orv::bench::BenchRuntime;
using orv::platform::Value;

constexpr int kItems = 100;

// Native items (type 0): none opens on the bench's device, so the first
// build starts nothing in the core.
Value Items() {
  Value::Array items;
  for (int i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    items.push_back(Value::dict({{"path", "app" + n},
                                 {"type", 0},
                                 {"flag", 1},
                                 {"name", "App " + n},
                                 {"icon", "https://gateway.example/icons/app" + n + ".png"},
                                 {"packageName", "com.example.app" + n},
                                 {"opentype", 0},
                                 {"ssoEnable", 1}}));
  }
  return Value(std::move(items));
}

void OursUnchangedRebuild(benchmark::State& state) {
  BenchRuntime rt;
  auto home = std::make_shared<AppCenterViewController>();
  const Value data = Items();
  home->updataMenuByDatas(data);
  const auto fingerprint = home->menuDatasSHA256();
  for (auto _ : state) home->updataMenuByDatas(data);
  if (home->menuDatasSHA256() != fingerprint) state.SkipWithError("the unchanged data rebuilt the list");
  home.reset();
  rt.runtime().mainQueue().runUntilIdle();
}

void RefPrettyJson(benchmark::State& state) {
  BenchRuntime rt;
  const Value data = Items();
  for (auto _ : state) {
    auto json = orv::platform::writeJson(data, {.pretty = true});
    benchmark::DoNotOptimize(json);
  }
}

}  // namespace

BENCHMARK(OursUnchangedRebuild)->Name("ours/store_home_unchanged_rebuild_100_items");
BENCHMARK(RefPrettyJson)->Name("ref/store_home_unchanged_rebuild_100_items");

BENCHMARK_MAIN();
