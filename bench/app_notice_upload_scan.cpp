// The check loop's scan of the upload directory (every 5 s while archives
// wait): 200 pending archives and 20 stray files, which each scan deletes
// (made again outside the timing), beside a plain listing of the same
// directory into a vector of paths.
#include <benchmark/benchmark.h>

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

void RefListing(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  const std::string dir = orv::app::dialogSendDirectory();
  MakeArchives(dir);
  MakeStrays(dir);
  for (auto _ : state) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(dir)) paths.push_back(entry.path().string());
    benchmark::DoNotOptimize(paths);
  }
}

}  // namespace

BENCHMARK(OursScan)->Name("ours/notice_upload_scan_200")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefListing)->Name("ref/notice_upload_scan_200")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
