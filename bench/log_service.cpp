// App-wide log service: lines per second from 1 and 8 threads against a
// plain write() per line, and the cost of a line filtered out by level.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/log_ref.h"
#include "base/log/log_service.h"

namespace {

// Has RunFolder initialize the log service with its level at notice, and returns the run folder;
// the benchmarks below then time written and filtered lines beside plain reference loops.
const std::string& Folder() {
  return orv::bench::RunFolder([](const char* path) {
    Orvanta_Service_Init(path, nullptr);
    Orvanta_API_SetLoglevel(ORVANTA_LOG_NOTICE);
  });
}

using orv::bench::kLogMessage;

void OursLines(benchmark::State& state) {
  Folder();
  // Each thread has its own counter, so with eight threads the same numbers appear in several
  // lines.
  int i = 0;
  for (auto _ : state)
    Orvanta_API_Service_WriteLog("WORKSPACE", ORVANTA_LOG_NOTICE, kLogMessage, ++i, "200", 17u);
  state.SetItemsProcessed(state.iterations());
}

void RefLines(benchmark::State& state) {
  orv::bench::RefPlainLines(state, Folder() + "/plain.txt", "NOTICE", "WORKSPACE");
}

void OursFiltered(benchmark::State& state) {
  // Called for its setup, which puts the level at notice; the debug lines below are dropped
  // because of it.
  Folder();
  int i = 0;
  for (auto _ : state)
    Orvanta_API_Service_WriteLog("WORKSPACE", ORVANTA_LOG_DEBUG, kLogMessage, ++i, "200", 17u);
}

void RefFiltered(benchmark::State& state) { orv::bench::RefEmptyCalls(state, "WORKSPACE", ORVANTA_LOG_DEBUG); }

}  // namespace

// Wall time makes the one-thread and eight-thread rates comparable.
BENCHMARK(OursLines)->Name("ours/lines")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(RefLines)->Name("ref/lines")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(OursFiltered)->Name("ours/filtered_by_level");
BENCHMARK(RefFiltered)->Name("ref/filtered_by_level");

BENCHMARK_MAIN();
