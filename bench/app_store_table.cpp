// The app table handed a list of 500 records whose display fields did not
// change (the path every category page takes after each store fetch),
// beside one OpenSSL SHA-256 of the same joined fingerprint text. Both
// digest the same bytes; ours also joins the records' texts, compares the
// fingerprint and logs the skip. The ratio is the table's own cost.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <string>

#include "app/store/app_table_model.h"
#include "platform/value.h"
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

void RefOneDigest(benchmark::State& state) {
  const auto list = Records();
  std::string joined;
  for (const auto& r : list) joined += r->SHA256().asString();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
}

}  // namespace

BENCHMARK(OursUnchanged)->Name("ours/store_table_unchanged_500")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefOneDigest)->Name("ref/store_table_unchanged_500")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
