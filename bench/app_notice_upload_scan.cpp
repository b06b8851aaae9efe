// The check loop's scan of the upload directory (every 5 s while archives
// wait): 200 pending archives and 20 stray files, which each scan deletes
// (made again outside the timing), beside the same scan written plainly:
// the names listed and sorted, the strays removed, the archives' paths
// kept in name order. Ours also logs the paths it found.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/notice/log_upload.h"
#include "app/notice/notice_manager.h"
#include "support/ui_runtime.h"

namespace {

namespace fs = std::filesystem;

constexpr int kArchives = 200;
constexpr int kStrays = 20;

void MakeArchives(const std::string& dir) {
  fs::create_directories(dir);
  for (int i = 0; i < kArchives; ++i) std::ofstream(dir + "gateWayLog_" + std::to_string(100000 + i) + ".zip") << "z";
}
void MakeStrays(const std::string& dir) {
  for (int i = 0; i < kStrays; ++i) std::ofstream(dir + "stray_" + std::to_string(i) + ".txt") << "s";
}

void OursScan(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  const std::string dir = orv::app::dialogSendDirectory();
  MakeArchives(dir);
  std::size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MakeStrays(dir);
    state.ResumeTiming();
    const auto paths = orv::app::NoticeManager::diaLogPaths();
    found = paths ? paths->size() : 0;
    benchmark::DoNotOptimize(found);
  }
  if (found != kArchives) state.SkipWithError("the scan missed archives");
  for (int i = 0; i < kStrays; ++i) {
    if (fs::exists(dir + "stray_" + std::to_string(i) + ".txt")) state.SkipWithError("a stray file stayed");
  }
}

std::vector<std::string> PlainScan(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const auto& name : names) {
    if (name.find("gateWayLog_") == std::string::npos) {
      fs::remove_all(dir + name, ec);
      continue;
    }
    paths.push_back(dir + name);
  }
  return paths;
}

void RefPlainScan(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  const std::string dir = orv::app::dialogSendDirectory();
  MakeArchives(dir);
  // Both must find the same archives and leave no stray.
  MakeStrays(dir);
  const auto ours = orv::app::NoticeManager::diaLogPaths();
  MakeStrays(dir);
  if (!ours || PlainScan(dir) != *ours || fs::exists(dir + "stray_0.txt")) {
    return state.SkipWithError("the plain scan differs from ours");
  }
  std::size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MakeStrays(dir);
    state.ResumeTiming();
    const auto paths = PlainScan(dir);
    found = paths.size();
    benchmark::DoNotOptimize(found);
  }
  if (found != kArchives) state.SkipWithError("the scan missed archives");
}

}  // namespace

BENCHMARK(OursScan)->Name("ours/notice_upload_scan_200")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefPlainScan)->Name("ref/notice_upload_scan_200")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
