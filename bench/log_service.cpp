// App-wide log service: lines per second from 1 and 8 threads against a
// plain write() per line, and the cost of a line filtered out by level.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/log/log_service.h"

namespace {

// The service starts once per process: one folder for the whole run.
const std::string& Folder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/orv_bench_log_XXXXXX";
    const char* made = mkdtemp(tmpl);
    std::string path = made != nullptr ? made : "/tmp";
    Orvanta_Service_Init(path.c_str(), nullptr);
    Orvanta_API_SetLoglevel(ORVANTA_LOG_NOTICE);
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return path;
  }();
  return folder;
}

constexpr const char* kMessage = "request %d answered with %s after %u ms";

void OursLines(benchmark::State& state) {
  Folder();
  int i = 0;
  for (auto _ : state)
    Orvanta_API_Service_WriteLog("WORKSPACE", ORVANTA_LOG_NOTICE, kMessage, ++i, "200", 17u);
  state.SetItemsProcessed(state.iterations());
}

void RefLines(benchmark::State& state) {
  static int fd = -1;
  if (state.thread_index() == 0)
    fd = open((Folder() + "/plain.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  char buf[896];
  int i = 0;
  for (auto _ : state) {
    const int n = snprintf(buf, sizeof buf, "<%04d-%02d-%02d %02d:%02d:%02d> [%s] %s: ", 2026, 3, 7, 4,
                           5, 6, "NOTICE", "WORKSPACE");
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
  for (auto _ : state)
    Orvanta_API_Service_WriteLog("WORKSPACE", ORVANTA_LOG_DEBUG, kMessage, ++i, "200", 17u);
}

__attribute__((noinline)) void EmptyCall(const char* tag, uint32_t level, const char* format, ...) {
  benchmark::DoNotOptimize(tag);
  benchmark::DoNotOptimize(level);
  benchmark::DoNotOptimize(format);
}

void RefFiltered(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) EmptyCall("WORKSPACE", ORVANTA_LOG_DEBUG, kMessage, ++i, "200", 17u);
}

}  // namespace

BENCHMARK(OursLines)->Name("ours/lines")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(RefLines)->Name("ref/lines")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(OursFiltered)->Name("ours/filtered_by_level");
BENCHMARK(RefFiltered)->Name("ref/filtered_by_level");

BENCHMARK_MAIN();
