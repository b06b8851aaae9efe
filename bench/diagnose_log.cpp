// Tunnel logger costs: a call filtered out by level against an empty call,
// and a full line to a sink that does nothing against the same line made
// with gettimeofday, localtime_r and snprintf.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "base/diagnose/log.h"
#include "base/diagnose/log_control.h"

namespace {

// Stands in for the log's destination on both sides. The two DoNotOptimize calls keep the line's
// pointer and length in use, so the work of making them is not dropped.
int NullSink(const char* line, uint32_t length, uint32_t) {
  benchmark::DoNotOptimize(line);
  benchmark::DoNotOptimize(length);
  return 0;
}

// Takes the same kinds of arguments as the logger, variadic ones included, and is kept out of
// line, so the reference pays for passing the arguments and for a real call.
__attribute__((noinline)) int EmptyCall(uint32_t module, uint32_t level, const char* fn,
                                        uint32_t line, const char* format, ...) {
  benchmark::DoNotOptimize(module + level + line);
  benchmark::DoNotOptimize(fn);
  benchmark::DoNotOptimize(format);
  return 0;
}

void OursFilteredOut(benchmark::State& state) {
  // With the threshold at NOTICE, the DEBUG calls below are turned away by level. The level is a
  // global setting, so each logger benchmark sets it for itself rather than relying on the order
  // of runs.
  Diagnose_SetLogLevel(DIAG_LEVEL_NOTICE);
  Diagnose_API_SetLogCallBackPtr(&NullSink);
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_DEBUG, __func__, __LINE__,
                                      "packet %d from %s", ++i, "10.0.0.1"));
  // The sink is shared state as well; it is removed so that it does not outlast this benchmark.
  Diagnose_API_SetLogCallBackPtr(nullptr);
}

void RefFilteredOut(benchmark::State& state) {
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(EmptyCall(DIAG_MODULE_DEFAULT, DIAG_LEVEL_DEBUG, __func__, __LINE__,
                                       "packet %d from %s", ++i, "10.0.0.1"));
}

void OursPassedLine(benchmark::State& state) {
  // The message level equals the threshold, so the line passes and is formatted in full before it
  // reaches the sink.
  Diagnose_SetLogLevel(DIAG_LEVEL_NOTICE);
  Diagnose_API_SetLogCallBackPtr(&NullSink);
  int i = 0;
  for (auto _ : state)
    WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_NOTICE, __func__, __LINE__,
             "Send ipc msg ok: src task is [%lu],dst task is [%lu], msg type is [%d]!", 12UL, 14UL,
             ++i);
  Diagnose_API_SetLogCallBackPtr(nullptr);
}

void RefPassedLine(benchmark::State& state) {
  // The line is far shorter than this buffer, so the count snprintf returns is the length really
  // written and can be handed to the sink as it stands.
  char buf[896];
  int i = 0;
  for (auto _ : state) {
    // The clock is read and split into local time for every line, as a fresh timestamp requires;
    // moving this out of the loop would make the reference too cheap.
    timeval now{};
    gettimeofday(&now, nullptr);
    tm t{};
    const time_t secs = now.tv_sec;
    localtime_r(&secs, &t);
    const int n = snprintf(buf, sizeof buf,
                           "VO-ViZ %d-%d-%d %d:%d:%d:%lu Level[%s] magic[%lu %lu]:"
                           "Send ipc msg ok: src task is [%lu],dst task is [%lu], msg type is [%d]!\n",
                           t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                           static_cast<unsigned long>(now.tv_usec / 1000), "NOTICE",
                           static_cast<unsigned long>(pthread_self()), 61UL, 12UL, 14UL, ++i);
    benchmark::DoNotOptimize(NullSink(buf, static_cast<uint32_t>(n), DIAG_LEVEL_NOTICE));
  }
}

}  // namespace

BENCHMARK(OursFilteredOut)->Name("ours/filtered_out_call");
BENCHMARK(RefFilteredOut)->Name("ref/filtered_out_call");
BENCHMARK(OursPassedLine)->Name("ours/line_to_null_sink");
BENCHMARK(RefPassedLine)->Name("ref/line_to_null_sink");

BENCHMARK_MAIN();
