// SDK log service: developer log lines from 1 and 8 threads against one
// plain write() per preformatted line, and a line filtered out by level
// against an empty call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/log_ref.h"
#include "sdk/log/sdk_log.h"

namespace {

const std::string& Folder() {
  return orv::bench::RunFolder(
      [](const char* path) {
        Orvanta_SDK_LOGService_Init(path);
        g_lSDKLogLevel.store(3);
      },
      [] { Orvanta_SDK_LOGService_StopLevelThread(); });
}

using orv::bench::kLogMessage;

void OursLines(benchmark::State& state) {
  Folder();
  int i = 0;
  for (auto _ : state) Orvanta_SDK_API_Service_WriteLog("SDK", 3, kLogMessage, ++i, "200", 17u);
  state.SetItemsProcessed(state.iterations());
}

void RefLines(benchmark::State& state) {
  orv::bench::RefPlainLines(state, Folder() + "/plain.txt", "NOTICE", "SDK");
}

void OursFiltered(benchmark::State& state) {
  Folder();
  int i = 0;
  for (auto _ : state) Orvanta_SDK_API_Service_WriteLog("SDK", 4, kLogMessage, ++i, "200", 17u);
}

void RefFiltered(benchmark::State& state) { orv::bench::RefEmptyCalls(state, "SDK", 4); }

}  // namespace

BENCHMARK(OursLines)->Name("ours/dev_lines")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(RefLines)->Name("ref/dev_lines")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(OursFiltered)->Name("ours/filtered_by_level");
BENCHMARK(RefFiltered)->Name("ref/filtered_by_level");

BENCHMARK_MAIN();
