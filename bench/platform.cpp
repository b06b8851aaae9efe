// The platform stand-in against plain references:
//  - a notification post to 1 and 100 observers against a loop calling as
//    many std::function objects;
//  - building a 64-key Value dictionary and looking every key up, against
//    std::map<std::string, std::any>;
//  - the round trip of a task posted to the main queue, drained by its own
//    thread, which signals back, against the same hand-off through a mutex,
//    a condition variable and a deque (real time per round trip).
#include <benchmark/benchmark.h>

#include <any>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/value.h"

namespace {

using orv::platform::MainQueue;
using orv::platform::Notification;
using orv::platform::NotificationCenter;
using orv::platform::Registration;
using orv::platform::Value;

void OursPost(benchmark::State& state) {
  NotificationCenter center;
  std::vector<Registration> regs;
  long hits = 0;
  for (int i = 0; i < state.range(0); ++i) {
    regs.push_back(center.addObserver("Changed", nullptr, [&hits](const Notification&) { ++hits; }));
  }
  for (auto _ : state) center.post("Changed");
  benchmark::DoNotOptimize(hits);
}

void RefPost(benchmark::State& state) {
  std::vector<std::function<void(const Notification&)>> fns;
  long hits = 0;
  for (int i = 0; i < state.range(0); ++i) fns.emplace_back([&hits](const Notification&) { ++hits; });
  for (auto _ : state) {
    const Notification n{"Changed", nullptr, {}};
    for (const auto& fn : fns) fn(n);
  }
  benchmark::DoNotOptimize(hits);
}

std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 64; ++i) keys.push_back("configuration.key." + std::to_string(i * 7919 % 1000));
  return keys;
}

void OursDict(benchmark::State& state) {
  const auto keys = Keys();
  for (auto _ : state) {
    Value::Dict d;
    for (std::size_t i = 0; i < keys.size(); ++i) d.emplace(keys[i], Value(static_cast<long long>(i)));
    const Value v(std::move(d));
    long long sum = 0;
    for (const auto& k : keys) sum += v[k].asInt();
    benchmark::DoNotOptimize(sum);
  }
}

void RefDict(benchmark::State& state) {
  const auto keys = Keys();
  for (auto _ : state) {
    std::map<std::string, std::any> d;
    for (std::size_t i = 0; i < keys.size(); ++i) d.emplace(keys[i], std::any(static_cast<long long>(i)));
    long long sum = 0;
    for (const auto& k : keys) {
      auto it = d.find(k);
      if (it != d.end()) sum += std::any_cast<long long>(it->second);
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The benchmark thread waits for the task's signal.
struct Signal {
  std::mutex mu;
  std::condition_variable cv;
  bool set = false;
  void raise() {
    std::lock_guard lk(mu);
    set = true;
    cv.notify_one();
  }
  void wait() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return set; });
    set = false;
  }
};

void OursMainLatency(benchmark::State& state) {
  MainQueue q;  // real clock
  std::thread main([&] { q.run(); });
  Signal done;
  for (auto _ : state) {
    q.post([&] { done.raise(); });
    done.wait();
  }
  q.quit();
  main.join();
}

void RefMainLatency(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool quit = false;
  std::thread main([&] {
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return quit || !tasks.empty(); });
      if (tasks.empty()) return;
      auto fn = std::move(tasks.front());
      tasks.pop_front();
      lk.unlock();
      fn();
      lk.lock();
    }
  });
  Signal done;
  for (auto _ : state) {
    {
      std::lock_guard lk(mu);
      tasks.emplace_back([&] { done.raise(); });
    }
    cv.notify_one();
    done.wait();
  }
  {
    std::lock_guard lk(mu);
    quit = true;
  }
  cv.notify_one();
  main.join();
}

}  // namespace

BENCHMARK(OursPost)->Name("ours/notification_post_1")->Arg(1);
BENCHMARK(RefPost)->Name("ref/notification_post_1")->Arg(1);
BENCHMARK(OursPost)->Name("ours/notification_post_100")->Arg(100);
BENCHMARK(RefPost)->Name("ref/notification_post_100")->Arg(100);
BENCHMARK(OursDict)->Name("ours/value_dict_64_build_lookup");
BENCHMARK(RefDict)->Name("ref/value_dict_64_build_lookup");
BENCHMARK(OursMainLatency)->Name("ours/main_queue_post_to_run")->UseRealTime();
BENCHMARK(RefMainLatency)->Name("ref/main_queue_post_to_run")->UseRealTime();

BENCHMARK_MAIN();
