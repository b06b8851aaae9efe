// References of the log benchmarks: one plain write() per line formatted
// like a developer-log line (the wall clock read and turned into local time
// for its stamp, as the services do), and an empty out-of-line variadic
// call.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace orv::bench {

// The log folder of the whole run (a log service starts once per process):
// made under /tmp and handed to `start` on first use; at exit `stop` runs,
// when given, and the folder goes.
inline const std::string& RunFolder(void (*start)(const char* path), void (*stop)() = nullptr) {
  static void (*atExit)() = nullptr;
  static const std::string folder = [&] {
    char tmpl[] = "/tmp/orv_bench_log_XXXXXX";
    const char* made = mkdtemp(tmpl);
    std::string path = made != nullptr ? made : "/tmp";
    start(path.c_str());
    atExit = stop;
    return path;
  }();
  // Registered once the folder exists, so it runs before the folder's text
  // is destroyed.
  static const bool cleanup = std::atexit([] {
    if (atExit != nullptr) atExit();
    std::filesystem::remove_all(RunFolder(nullptr));
  }) == 0;
  (void)cleanup;
  return folder;
}

inline constexpr const char* kLogMessage = "request %d answered with %s after %u ms";

// Every thread writes to one descriptor on `path`, opened by thread 0.
inline void RefPlainLines(benchmark::State& state, const std::string& path, const char* level, const char* tag) {
  static int fd = -1;
  if (state.thread_index() == 0) fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  char buf[896];
  int i = 0;
  for (auto _ : state) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm t{};
    const time_t secs = now.tv_sec;
    localtime_r(&secs, &t);
    const int n = snprintf(buf, sizeof buf, "<%04d-%02d-%02d %02d:%02d:%02d> [%s] %s: ", t.tm_year + 1900,
                           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, level, tag);
    const int m = snprintf(buf + n, sizeof buf - n, kLogMessage, ++i, "200", 17u);
    buf[n + m] = '\n';
    benchmark::DoNotOptimize(write(fd, buf, static_cast<size_t>(n + m + 1)));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    close(fd);
    fd = -1;
  }
}

__attribute__((noinline)) inline void EmptyLogCall(const char* tag, uint32_t level, const char* format, ...) {
  benchmark::DoNotOptimize(tag);
  benchmark::DoNotOptimize(level);
  benchmark::DoNotOptimize(format);
}

inline void RefEmptyCalls(benchmark::State& state, const char* tag, uint32_t level) {
  int i = 0;
  for (auto _ : state) EmptyLogCall(tag, level, kLogMessage, ++i, "200", 17u);
}

}  // namespace orv::bench
