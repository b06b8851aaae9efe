// The catalogue rebuilt from an app-list reply of 2,000 items, every record
// held from the last load (equal fingerprints: each held object is kept),
// beside the 2,000 fingerprint texts digested alone. Both make the same
// texts and digests; ours also parses each item into a record, looks up the
// held one, applies the filters and replaces the catalogue. The ratio is the
// rebuild's own cost over its digests.
#include <benchmark/benchmark.h>

#include <string>

#include "app/store/app_store_manager.h"
#include "base/tools/crypto.h"
#include "platform/value.h"
#include "support/ui_runtime.h"

namespace {

using orv::app::AppStoreManager;
using orv::platform::Value;

constexpr int kItems = 2000;

Value Reply() {
  Value::Array items;
  for (int i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    items.push_back(Value::dict({{"identifier", "com.example.app" + n},
                                 {"appName", "App " + n},
                                 {"appVersion", "1." + n},
                                 {"appType", "type" + std::to_string(i % 7)},
                                 {"appSize", "12.5"},
                                 {"iconURL", "icons/app" + n + ".png"},
                                 {"packageURL", "pkg/app" + n},
                                 {"state", "caninstall"},
                                 {"isSync", "1"},
                                 {"orgNames", "Sales"},
                                 {"isManager", "1"}}));
  }
  return Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"items", Value(std::move(items))}})}});
}

void OursRebuild(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  AppStoreManager& manager = AppStoreManager::sharedManager();
  const Value reply = Reply();
  manager.appListReply(reply);  // the held records
  const auto held = manager.buffe();
  for (auto _ : state) {
    manager.appListReply(reply);
    rt.runtime().mainQueue().runUntilIdle();
  }
  const auto now = manager.buffe();
  if (!now || now->size() != static_cast<size_t>(kItems) || now->front() != held->front() ||
      now->back() != held->back()) {
    state.SkipWithError("the held records were not kept");
  }
}

void RefDigests(benchmark::State& state) {
  const Value reply = Reply();
  unsigned char digest[32];
  for (auto _ : state) {
    for (const Value& item : reply["outputdata"]["items"].asArray()) {
      const std::string text = "appname:" + item["appName"].asString() + "|orgNames:" + item["orgNames"].asString() +
                               "|gateWayName:(null)|iconURL:" + item["iconURL"].asString() +
                               "|gatewayIconURL:(null)|appSize:12.50|appVersion:" + item["appVersion"].asString() +
                               "|appState:" + item["state"].asString();
      Orvanta_SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
      std::string hex;
      hex.reserve(64);
      for (const unsigned char b : digest) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 0x0f];
      }
      benchmark::DoNotOptimize(hex);
    }
  }
}

}  // namespace

BENCHMARK(OursRebuild)->Name("ours/store_catalogue_rebuild_2000_held")->Unit(benchmark::kMillisecond);
BENCHMARK(RefDigests)->Name("ref/store_catalogue_rebuild_2000_held")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
