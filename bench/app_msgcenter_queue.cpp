// The read-count queue's check over 200 entries that are all too early (the
// common case after failures: each waits 3 s per failed attempt), beside
// iterating a std::map of the same 200 names. The ratio is the check's own
// bookkeeping: the snapshot of the names, the per-entry log line and the
// time comparison.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "app/msgcenter/message_manager.h"
#include "app/shell/login_state.h"
#include "app/shell/ports.h"
#include "platform/runtime.h"
#include "support/ui_runtime.h"

namespace {

constexpr int kEntries = 200;

std::string Name(int i) { return "com.example.app" + std::to_string(i); }

void OursCheckTooEarly(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  orv::app::shell::ports::resetAll();
  auto manager = std::make_shared<orv::app::MessageManager>();
  manager->resignNotification();
  // Queued offline, then every entry as after one failure just now.
  for (int i = 0; i < kEntries; ++i) manager->addUploadTask(Name(i), 0, i + 1);
  const auto now = orv::platform::Runtime::current().clock().wallNow();
  for (const auto& [name, task] : manager->uploadMsgQueues()) {
    task->uploadTimes = 1;
    task->lastUploadDate = now;
  }
  auto flags = orv::app::shell::ports::loginFlow()->observedState();
  flags->setIsLogin(true);
  flags->setCurNetStatus(1);
  for (auto _ : state) manager->checkAndUploadMsgNum();
  // Nothing may have been sent: every entry is still waiting.
  for (const auto& [name, task] : manager->uploadMsgQueues()) {
    if (task->isUploading) state.SkipWithError("an entry was sent");
  }
  if (manager->uploadMsgQueues().size() != kEntries) state.SkipWithError("entries were dropped");
  manager.reset();
  orv::app::shell::ports::resetAll();
}

void RefIterateMap(benchmark::State& state) {
  std::map<std::string, int> names;
  for (int i = 0; i < kEntries; ++i) names.emplace(Name(i), i);
  long sum = 0;
  for (auto _ : state) {
    for (const auto& [name, value] : names) sum += value + static_cast<long>(name.size());
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

BENCHMARK(OursCheckTooEarly)->Name("ours/msgcenter_check_200_too_early")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefIterateMap)->Name("ref/msgcenter_check_200_too_early")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
