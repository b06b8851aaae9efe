// The one bounded wait for a condition that the code under test announces
// no event for (a counter, a connection mask, a state word). Where it has
// one -- a status report (Statuses().Wait), a condition variable, a future,
// kvy_http_wait_idle -- wait on that instead. No test sleeps a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace orv::test {

// How many times longer a run may take in the ThreadSanitizer build, for the
// bounds on whole runs of heavy crowd tests (every memory access is checked
// there): a bound meant to catch a stall, not to time the code.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 5;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// Checks `pred` every `step` (a zero step yields instead, for conditions
// that hold only briefly) until it holds or `limit` passed. True when it
// held; it is checked once more at the limit.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    if (step.count() == 0) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(step);
    }
  }
  return pred();
}

}  // namespace orv::test
