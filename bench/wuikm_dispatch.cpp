// The label dispatcher's cost. round_trip: a no-op request sent, run by its
// handler on the poll thread and handed to the reply entry, against a bare
// std::thread hand-off (a mutex and condition queue to one worker, a promise
// back). own_thread: an "async" request that starts its own thread, against
// a bare std::thread create, detach and signal. Each reports p50 and p99
// latency beside the mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "platform/threads.h"
#include "workbench/shell/shell.h"
#include "workbench/wuikm/wuikm.h"
#include "support/latency.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::promise<void>*> g_waiter{nullptr};

uint32_t NoOp(WUIKM_REQUEST_S*) { return 0; }

void OnReply(WUIKM_TASK_S*, uint32_t) { g_waiter.load()->set_value(); }

struct Dispatcher {
  Dispatcher() {
    WUIKM_CWebserver_CTXInit();
    WUIKM_API_LabelRegister("bench", NoOp);
    ORVANTA_SHELL_FUNCS_S table{};
    table.pfnSetResponse = OnReply;
    Orvanta_Shell_Install(&table);
  }
  ~Dispatcher() {
    WUIKM_CWebserver_CTXStop(10000);
    Orvanta_Shell_Install(nullptr);
  }
};

// One request through the dispatcher, waited for.
void Request(const char* label) {
  std::promise<void> done;
  g_waiter.store(&done);
  WUIKM_API_CWebserverSendRequest(label, "id", "{}", 0);
  done.get_future().wait();
}

void OursRoundTrip(benchmark::State& state) {
  Dispatcher d;
  std::vector<double> samples;
  samples.reserve(state.max_iterations);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Request("bench/noop");
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  orv::bench::ReportLatency(state, samples);
}

void RefRoundTrip(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  bool quit = false;
  std::thread worker([&] {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return quit || !queue.empty(); });
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      fn();
    }
  });
  std::vector<double> samples;
  samples.reserve(state.max_iterations);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::promise<void> done;
    {
      std::lock_guard lk(mu);
      queue.emplace_back([&done] { done.set_value(); });
    }
    cv.notify_one();
    done.get_future().wait();
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  {
    std::lock_guard lk(mu);
    quit = true;
  }
  cv.notify_one();
  worker.join();
  orv::bench::ReportLatency(state, samples);
}

void OursOwnThread(benchmark::State& state) {
  Dispatcher d;
  std::vector<double> samples;
  samples.reserve(state.max_iterations);
  size_t n = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Request("bench/async_noop");
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    // The platform keeps every tracked thread until it is joined.
    if (++n % 1000 == 0) {
      state.PauseTiming();
      orv::platform::Runtime::current().threads().joinAll(std::chrono::seconds(10));
      state.ResumeTiming();
    }
  }
  orv::platform::Runtime::current().threads().joinAll(std::chrono::seconds(10));
  orv::bench::ReportLatency(state, samples);
}

void RefOwnThread(benchmark::State& state) {
  std::vector<double> samples;
  samples.reserve(state.max_iterations);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::promise<void> done;
    std::thread([&done] { done.set_value(); }).detach();
    done.get_future().wait();
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  orv::bench::ReportLatency(state, samples);
}

}  // namespace

BENCHMARK(OursRoundTrip)->Name("ours/round_trip")->Iterations(100000)->UseRealTime();
BENCHMARK(RefRoundTrip)->Name("ref/round_trip")->Iterations(100000)->UseRealTime();
BENCHMARK(OursOwnThread)->Name("ours/own_thread")->Iterations(20000)->UseRealTime();
BENCHMARK(RefOwnThread)->Name("ref/own_thread")->Iterations(20000)->UseRealTime();

BENCHMARK_MAIN();
