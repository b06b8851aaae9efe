// The one environment of a benchmark program: made at first use and kept
// for the process. `Env` has a `std::string error`, empty when it is usable.
// Header-only: every benchmark program is one file.
#pragma once

#include <benchmark/benchmark.h>

namespace orv::bench {

template <class Env>
Env& TheEnv() {
  static Env env;
  return env;
}

// False, with the benchmark skipped, when the environment failed.
template <class Env>
bool Ready(benchmark::State& state) {
  const Env& env = TheEnv<Env>();
  if (env.error.empty()) return true;
  state.SkipWithError(env.error.c_str());
  return false;
}

}  // namespace orv::bench
