// SDK log service: developer log lines from 1 and 8 threads against one
// plain write() per preformatted line, and a line filtered out by level
// against an empty call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sdk/log/sdk_log.h"

namespace {

// The service starts once per process: one folder for the whole run.
const std::string& Folder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/orv_bench_sdklog_XXXXXX";
    const char* made = mkdtemp(tmpl);
    std::string path = made != nullptr ? made : "/tmp";
    Orvanta_SDK_LOGService_Init(path.c_str());
    g_lSDKLogLevel.store(3);
    std::atexit([] {
      Orvanta_SDK_LOGService_StopLevelThread();
      std::filesystem::remove_all(Folder());
    });
    return path;
  }();
  return folder;
}

constexpr const char* kMessage = "tunnel %d answered with %s after %u ms";

void OursLines(benchmark::State& state) {
  Folder();
  int i = 0;
  for (auto _ : state) Orvanta_SDK_API_Service_WriteLog("SDK", 3, kMessage, ++i, "200", 17u);
  state.SetItemsProcessed(state.iterations());
}

void RefLines(benchmark::State& state) {
  static int fd = -1;
  if (state.thread_index() == 0)
    fd = open((Folder() + "/plain.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  char buf[896];
  int i = 0;
  for (auto _ : state) {
    const int n = snprintf(buf, sizeof buf, "<%04d-%02d-%02d %02d:%02d:%02d> [%s] %s: ", 2026, 12, 12, 20, 5, 6,
                           "NOTICE", "SDK");
    const int m = snprintf(buf + n, sizeof buf - n, kMessage, ++i, "200", 17u);
    buf[n + m] = '\n';
    benchmark::DoNotOptimize(write(fd, buf, static_cast<size_t>(n + m + 1)));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    close(fd);
    fd = -1;
  }
}

void OursFiltered(benchmark::State& state) {
  Folder();
  int i = 0;
  for (auto _ : state) Orvanta_SDK_API_Service_WriteLog("SDK", 4, kMessage, ++i, "200", 17u);
}

__attribute__((noinline)) void EmptyCall(const char* tag, uint32_t level, const char* format, ...) {
  benchmark::DoNotOptimize(tag);
  benchmark::DoNotOptimize(level);
  benchmark::DoNotOptimize(format);
}

void RefFiltered(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) EmptyCall("SDK", 4, kMessage, ++i, "200", 17u);
}

}  // namespace

BENCHMARK(OursLines)->Name("ours/dev_lines")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(RefLines)->Name("ref/dev_lines")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(OursFiltered)->Name("ours/filtered_by_level");
BENCHMARK(RefFiltered)->Name("ref/filtered_by_level");

BENCHMARK_MAIN();
