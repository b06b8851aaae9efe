// Latency counters of a benchmark that times each iteration itself: the
// median and the 99th percentile beside the framework's mean, and the rate.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orv::bench {

// `samples` in nanoseconds, one per iteration; sorted in place.
inline void ReportLatency(benchmark::State& state, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2] / 1000.0;
  state.counters["p99_us"] = samples[samples.size() * 99 / 100] / 1000.0;
  state.SetItemsProcessed(static_cast<int64_t>(samples.size()));
}

}  // namespace orv::bench
