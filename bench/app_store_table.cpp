// The app table handed a list of 500 records whose display fields did not
// change (the path every category page takes after each store fetch),
// beside the same check written plainly: the records' fingerprints read and
// joined, one OpenSSL SHA-256 of the joined text in hexadecimal, compared
// with the one kept. Ours also logs the skip.
#include <benchmark/benchmark.h>

#include <string>

#include "app/store/app_table_model.h"
#include "platform/value.h"
#include "support/sha256_hex.h"
#include "support/ui_runtime.h"

namespace {

using orv::app::AppListModel;
using orv::app::AppTableModel;
using orv::platform::Value;

constexpr int kRecords = 500;

AppTableModel::AppList Records() {
  AppTableModel::AppList list;
  for (int i = 0; i < kRecords; ++i) {
    const std::string n = std::to_string(i);
    list.push_back(AppListModel::getModelByDictionary(Value::dict({{"identifier", "com.example.app" + n},
                                                                   {"appName", "App " + n},
                                                                   {"appVersion", "1." + n},
                                                                   {"appSize", "12.5"},
                                                                   {"iconURL", "icons/app" + n + ".png"},
                                                                   {"state", "caninstall"},
                                                                   {"orgNames", "Sales"}})));
  }
  return list;
}

void OursUnchanged(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  const auto list = Records();
  AppTableModel table;
  table.updateListWithDatas(&list);
  for (auto _ : state) {
    const bool reloaded = table.updateListWithDatas(&list);
    benchmark::DoNotOptimize(reloaded);
    if (reloaded) state.SkipWithError("an unchanged list reloaded");
  }
}

std::string PlainFingerprint(const AppTableModel::AppList& list) {
  std::string joined;
  joined.reserve(list.size() * 64);
  for (const auto& r : list) {
    const Value sha = r->SHA256();
    if (sha.type() == Value::Type::kString) joined += sha.asString();
  }
  return orv::bench::Sha256Hex(joined);
}

void RefJoinDigestCompare(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  const auto list = Records();
  AppTableModel table;
  table.updateListWithDatas(&list);
  // The plain fingerprint must be the table's, or the figure compares other
  // work.
  const std::string kept = PlainFingerprint(list);
  if (kept != table.oldDataSHA256()) return state.SkipWithError("the plain fingerprint differs from the table's");
  for (auto _ : state) {
    const bool changed = PlainFingerprint(list) != kept;
    benchmark::DoNotOptimize(changed);
    if (changed) state.SkipWithError("an unchanged list differs");
  }
}

}  // namespace

BENCHMARK(OursUnchanged)->Name("ours/store_table_unchanged_500")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefJoinDigestCompare)->Name("ref/store_table_unchanged_500")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
