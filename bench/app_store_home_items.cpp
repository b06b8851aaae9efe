// The workspace home's rebuild with unchanged data: 100 workspace items
// handed to updataMenuByDatas again (the pretty JSON of the data, its
// SHA-256 and the comparison that skips the rebuild), against the same
// check written plainly: the same pretty JSON, one OpenSSL SHA-256 of it in
// hexadecimal, compared with the one kept. Ours also looks at each item for
// a missing picture (none is: the items are native).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/store/app_center_view_controller.h"
#include "platform/json.h"
#include "platform/value.h"
#include "support/sha256_hex.h"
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

std::string PlainFingerprint(const Value& data) {
  const auto json = orv::platform::writeJson(data, {.pretty = true, .allowFragments = true});
  if (!json) return {};
  return orv::bench::Sha256Hex(*json);
}

void RefJsonDigestCompare(benchmark::State& state) {
  BenchRuntime rt;
  const Value data = Items();
  // The plain fingerprint must be the home's, or the figure compares other
  // work.
  std::string kept;
  {
    auto home = std::make_shared<AppCenterViewController>();
    home->updataMenuByDatas(data);
    kept = PlainFingerprint(data);
    const bool same = home->menuDatasSHA256() == kept;
    home.reset();
    rt.runtime().mainQueue().runUntilIdle();
    if (!same) return state.SkipWithError("the plain fingerprint differs from the home's");
  }
  for (auto _ : state) {
    const bool changed = PlainFingerprint(data) != kept;
    benchmark::DoNotOptimize(changed);
    if (changed) state.SkipWithError("unchanged data differs");
  }
}

}  // namespace

BENCHMARK(OursUnchangedRebuild)->Name("ours/store_home_unchanged_rebuild_100_items");
BENCHMARK(RefJsonDigestCompare)->Name("ref/store_home_unchanged_rebuild_100_items");

BENCHMARK_MAIN();
