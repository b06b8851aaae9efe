// The one environment of a benchmark program: made at first use and kept
// for the process. `Env` has a `std::string error`, empty when it is usable.
// Header-only: every benchmark program is one file.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

namespace orv::bench {

template <class Env>
Env& TheEnv() {
  static Env env;
  return env;
}

// False, with the benchmark skipped, when the environment failed; the
// skip message is `what` followed by the environment's error.
template <class Env>
bool Ready(benchmark::State& state, const std::string& what = {}) {
  const Env& env = TheEnv<Env>();
  if (env.error.empty()) return true;
  state.SkipWithError((what + env.error).c_str());
  return false;
}

// A libcurl write function that appends the bytes to the std::string
// handed as its data.
inline size_t AppendToString(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace orv::bench
