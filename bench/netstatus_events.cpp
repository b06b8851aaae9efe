// From a tunnel status report to the NetStatusManager delegate's
// network-change call (the report hands over to a worker thread, which
// tells the delegates) against a bare condition-variable hand-off between
// two threads. Each iteration times one report; the p99 of the run is
// reported as the counter "p99_us".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/reachability.h"
#include "platform/runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/product/net_status_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wakes the timing thread when a delegate call arrives.
class Waiter {
 public:
  void Signal() {
    {
      std::lock_guard lk(mu_);
      at_ = Clock::now();
      ++count_;
    }
    cv_.notify_one();
  }
  Clock::time_point WaitFor(uint64_t count) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return count_ >= count; });
    return at_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
  Clock::time_point at_;
};

class Delegate : public orv::sdk::SDKObject, public orv::sdk::NetStatusChangeDelegate {
 public:
  explicit Delegate(Waiter& w) : waiter_(w) {}
  void onNetChangedWithOldStatus(uint32_t, uint32_t, int32_t) override { waiter_.Signal(); }

 private:
  Waiter& waiter_;
};

void ReportP99(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

Waiter g_waiter;

bool Ready() {
  static const bool ready = [] {
    // Kept for the life of the process (nothing of it is torn down at exit).
    auto& runtime = *new orv::platform::Runtime;
    runtime.install();
    runtime.setReachabilitySource(std::make_shared<orv::platform::ScriptedReachability>(
        orv::platform::ReachableViaWiFi, orv::platform::WifiNetwork{"bench", "b"}));
    if (!orv::sdk::CreateCtx()) return false;
    // The tunnel is in use: every report sets the SDK status and is told.
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->ulUseSecureTransfer = 1;
    orv::sdk::config::PublishBase(base);
    auto policy = std::make_shared<ORVANTA_POLICY_CFG_S>();
    policy->ulL4VpnMode = 2;
    orv::sdk::config::PublishPolicy(policy);
    Orvanta_API_InitNetStatus();
    orv::sdk::NetStatusManager::getInstance()->addNetChangeCallbackDelegate(std::make_shared<Delegate>(g_waiter));
    return true;
  }();
  return ready;
}

void OursStatusToDelegate(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("no SDK context");
    return;
  }
  std::vector<double> micros;
  static uint64_t told = 0;
  for (auto _ : state) {
    // A change every time (the SDK status starts at 0): every report is told.
    const uint32_t status = Orvanta_API_GetNetStatus() == 2 ? 0 : 2;
    const auto start = Clock::now();
    Orvanta_ProcTunnelStatusChangeAsync(status, 0);
    const auto end = g_waiter.WaitFor(++told);
    const double us = std::chrono::duration<double, std::micro>(end - start).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  // Each report's worker has ended before the next one starts its own.
  ReportP99(state, micros);
}

void RefStatusToDelegate(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t posted = 0;
  bool stop = false;
  Waiter waiter;
  std::thread worker([&] {
    uint64_t seen = 0;
    std::unique_lock lk(mu);
    while (true) {
      cv.wait(lk, [&] { return stop || posted > seen; });
      if (stop) return;
      seen = posted;
      lk.unlock();
      waiter.Signal();
      lk.lock();
    }
  });
  std::vector<double> micros;
  uint64_t count = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      std::lock_guard lk(mu);
      ++posted;
    }
    cv.notify_one();
    const auto end = waiter.WaitFor(++count);
    const double us = std::chrono::duration<double, std::micro>(end - start).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  {
    std::lock_guard lk(mu);
    stop = true;
  }
  cv.notify_one();
  worker.join();
  ReportP99(state, micros);
}

}  // namespace

BENCHMARK(OursStatusToDelegate)->Name("ours/status_to_delegate")->UseManualTime()->Iterations(2000);
BENCHMARK(RefStatusToDelegate)->Name("ref/status_to_delegate")->UseManualTime()->Iterations(2000);

BENCHMARK_MAIN();
