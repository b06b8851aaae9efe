// The deferred-task queue: 1,000 and 10,000 waiting tasks released by one
// change of the login flag, beside running as many stored functions from a
// vector (queueing them costs a pass per offer over every waiting task, so
// the set-up is quadratic: 10,000 take about half a minute in a Release
// build, one iteration per repetition);
// and offering a kind-1001 task against 1,000 waiting tasks of other kinds,
// beside a linear search of the same vector. The ratios are the queue's own
// cost: the readiness test per task, the take-out under the lock, the
// snapshot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/kit/task_todo.h"
#include "app/shell/ports.h"
#include "support/ui_runtime.h"

namespace {

using orv::app::TaskTodoManager;
using orv::app::ToDoTask;

std::shared_ptr<ToDoTask> MakeTask(std::uint32_t condition, std::uint32_t type, std::uint32_t priority,
                                   std::function<void()> block) {
  return std::make_shared<ToDoTask>(ToDoTask{condition, type, priority, std::move(block)});
}

template <int kTasks>
void OursReleaseByLogin(benchmark::State& state) {
  long runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    orv::bench::BenchRuntime rt;
    orv::app::shell::ports::resetAll();
    auto& manager = TaskTodoManager::shareManager();
    for (int i = 0; i < kTasks; ++i) manager.runTask(MakeTask(2, 0, 0, [&runs] { ++runs; }));
    auto flags = orv::app::shell::ports::loginFlow()->observedState();
    state.ResumeTiming();
    flags->setIsLogin(true);
    state.PauseTiming();
    orv::app::shell::ports::resetAll();
    state.ResumeTiming();
  }
  if (runs != static_cast<long>(state.iterations()) * kTasks) state.SkipWithError("not every task ran");
  benchmark::DoNotOptimize(runs);
}

template <int kTasks>
void RefRunStoredFunctions(benchmark::State& state) {
  long runs = 0;
  std::vector<std::function<void()>> blocks(kTasks, [&runs] { ++runs; });
  for (auto _ : state) {
    for (const auto& block : blocks) block();
  }
  benchmark::DoNotOptimize(runs);
}

void OursOfferAgainstWaiting(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  orv::app::shell::ports::resetAll();
  auto& manager = TaskTodoManager::shareManager();
  for (std::uint32_t i = 0; i < 1000; ++i) manager.runTask(MakeTask(8, 2000 + i, 0, {}));
  // Replaces its own kind each time: the queue stays at 1,001.
  std::uint32_t priority = 0;
  for (auto _ : state) manager.runTask(MakeTask(8, 1001, ++priority, {}));
  benchmark::DoNotOptimize(manager.waitingCount());
  orv::app::shell::ports::resetAll();
}

void RefLinearSearch(benchmark::State& state) {
  std::vector<std::shared_ptr<ToDoTask>> queue;
  for (std::uint32_t i = 0; i < 1000; ++i) queue.push_back(MakeTask(8, 2000 + i, 0, {}));
  queue.push_back(MakeTask(8, 1001, 0, {}));
  for (auto _ : state) {
    auto at = std::find_if(queue.begin(), queue.end(), [](const auto& t) { return t->taskType == 1001; });
    benchmark::DoNotOptimize(at);
  }
}

}  // namespace

BENCHMARK_TEMPLATE(OursReleaseByLogin, 1000)->Name("ours/kit_tasks_release_1000_by_login")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RefRunStoredFunctions, 1000)->Name("ref/kit_tasks_release_1000_by_login")->Unit(benchmark::kMillisecond);
// The size of the original case: its set-up (10,000 offers) takes seconds
// in a Release build, so one iteration per repetition.
BENCHMARK_TEMPLATE(OursReleaseByLogin, 10000)
    ->Name("ours/kit_tasks_release_10000_by_login")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_TEMPLATE(RefRunStoredFunctions, 10000)
    ->Name("ref/kit_tasks_release_10000_by_login")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OursOfferAgainstWaiting)->Name("ours/kit_tasks_offer_1001_against_1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefLinearSearch)->Name("ref/kit_tasks_offer_1001_against_1000")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
