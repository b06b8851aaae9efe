// Timers of the layer against a direct timerfd: jitter of a 1 ms periodic
// expiry as seen where it is handled (ours: the routine on the owner task,
// after the clock thread, the queue and the event; ref: a thread blocked in
// read() on the timerfd). Jitter is |interval - period| between two
// deliveries, reported as p50/p99 counters in microseconds.
//
// Also the start-up and shutdown of the whole task tree (WYXR's pause set
// to 0) against a plain chain of threads passing a token and joining.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <benchmark/benchmark.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/diagnose/log.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/queue/vos_queue.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "base/vos/timer/vos_timer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPeriodMs = 1;
constexpr int kSamples = 2000;

// Collects delivery times; the benchmark thread waits for n of them.
struct Deliveries {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Clock::time_point> at;
  void Add() {
    std::lock_guard lk(mu);
    at.push_back(Clock::now());
    cv.notify_all();
  }
  void WaitFor(size_t n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return at.size() >= n; });
  }
};

void SetJitterCounters(benchmark::State& state, const std::vector<Clock::time_point>& at) {
  std::vector<double> jitter;
  const double period = kPeriodMs * 1000.0;
  for (size_t i = 1; i < at.size(); ++i) {
    const double us = std::chrono::duration<double, std::micro>(at[i] - at[i - 1]).count();
    jitter.push_back(us > period ? us - period : period - us);
  }
  if (jitter.empty()) return;
  std::sort(jitter.begin(), jitter.end());
  state.counters["p50_us"] = jitter[jitter.size() / 2];
  state.counters["p99_us"] = jitter[jitter.size() * 99 / 100];
}

void OnExpiry(uintptr_t arg) { reinterpret_cast<Deliveries*>(arg)->Add(); }

constexpr uint32_t kQuit = 0x1;

struct OwnerCtx {
  uint32_t queue = 0;
};

void OwnerEntry(uintptr_t ctx, uintptr_t, uintptr_t, uintptr_t) {
  auto* c = reinterpret_cast<OwnerCtx*>(ctx);
  for (;;) {
    uint32_t got = 0;
    VOS_EventRead(VOS_EV_TIMER | kQuit, VOS_EV_WAIT | VOS_EV_ANY, 0, &got);
    uintptr_t msg[4] = {};
    while (VOS_Que_Read(c->queue, msg, 0, 0) == 0) VOS_Timer_RunExpiry(msg);
    if ((got & kQuit) != 0) return;
  }
}

void BM_Jitter_Ours(benchmark::State& state) {
  VOS_TimerInit();
  const uintptr_t none[4] = {};
  uint32_t clock = 0, owner = 0;
  VOS_CreateTask("VCLK", &clock, VOS_ClockTask, 40, 0, none, nullptr);
  OwnerCtx ctx;
  VOS_Que_Create("BJIT", 2048, VOS_QUE_MODE_NONBLOCK, &ctx.queue);
  const uintptr_t args[4] = {reinterpret_cast<uintptr_t>(&ctx), 0, 0, 0};
  VOS_CreateTask("BOWN", &owner, OwnerEntry, 31, 0, args, nullptr);

  Deliveries d;
  d.at.reserve(kSamples + 8);
  uint32_t id = 0;
  VOS_Timer_Create(owner, ctx.queue, kPeriodMs, OnExpiry, reinterpret_cast<uintptr_t>(&d), &id,
                   VOS_TIMER_LOOP);
  size_t want = 0;
  for (auto _ : state) d.WaitFor(++want);
  VOS_Timer_Delete(id);
  {
    std::lock_guard lk(d.mu);
    SetJitterCounters(state, d.at);
  }
  VOS_EventWrite(owner, kQuit);
  VOS_T_WaitDeleted(owner, 10000);
  VOS_TimerRelease(10000);
  VOS_Que_Delete(ctx.queue);
}

void BM_Jitter_Ref(benchmark::State& state) {
  const int fd = timerfd_create(CLOCK_MONOTONIC, 0);
  itimerspec schedule{};
  schedule.it_interval.tv_nsec = kPeriodMs * 1000000L;
  schedule.it_value = schedule.it_interval;
  std::atomic<bool> quit{false};
  Deliveries d;
  d.at.reserve(kSamples + 8);
  timerfd_settime(fd, 0, &schedule, nullptr);
  std::thread reader([&] {
    uint64_t expirations = 0;
    while (!quit.load() && read(fd, &expirations, sizeof expirations) == sizeof expirations) d.Add();
  });
  size_t want = 0;
  for (auto _ : state) d.WaitFor(++want);
  quit = true;
  reader.join();  // the next expiry ends the read
  close(fd);
  std::lock_guard lk(d.mu);
  SetJitterCounters(state, d.at);
}

void BM_TreeStartStop_Ours(benchmark::State& state) {
  g_ulWYXRootPauseMs = 0;
  // Keep the layer's activation stream on loopback (a closed port).
  static sockaddr_in activation = [] {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(9);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sin;
  }();
  static const VOS_SOCKET_SEAMS_S seams{nullptr, nullptr, &activation};
  VOS_SocketSetSeams(&seams);
  Diagnose_API_SetLogCallBackPtr(nullptr);
  for (auto _ : state) {
    if (VOS_TelvoInit() != 0 || VOS_TelvoExit() != 0) {
      state.SkipWithError("task tree failed");
      break;
    }
  }
  g_ulWYXRootPauseMs = 310;
}

// Reference: ten threads (the tree's own tasks and the chain of five),
// a token passed along the chain, a release, then all joined.
void BM_TreeStartStop_Ref(benchmark::State& state) {
  constexpr int kThreads = 10;
  for (auto _ : state) {
    std::mutex mu;
    std::condition_variable cv;
    int token = 0;
    bool released = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return token == i; });
        ++token;
        cv.notify_all();
        cv.wait(lk, [&] { return released; });
      });
    }
    {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return token == kThreads; });
      released = true;
      cv.notify_all();
    }
    for (auto& t : threads) t.join();
  }
}

BENCHMARK(BM_Jitter_Ours)->Name("ours/timer_jitter_1ms")->Iterations(kSamples)->UseRealTime();
BENCHMARK(BM_Jitter_Ref)->Name("ref/timer_jitter_1ms")->Iterations(kSamples)->UseRealTime();
BENCHMARK(BM_TreeStartStop_Ours)->Name("ours/tree_start_stop")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreeStartStop_Ref)->Name("ref/tree_start_stop")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
