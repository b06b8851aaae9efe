// A condition variable whose deadlines are on a Clock. On a VirtualClock a
// timed wait ends only when the clock is moved past its deadline; every wait
// of a tracked worker counts it idle while it waits.
//
// Owner: any thread. mu_ guards gen_ and waiters_. The caller's own lock is
// held around pred() and released while waiting, as with
// std::condition_variable. notifyAll() may be called with or without the
// caller's lock; a state change made under the caller's lock before
// notifyAll() is never missed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace orv::platform {

class ClockCondition {
 public:
  explicit ClockCondition(Clock& clock) : clock_(clock) {}
  ClockCondition(const ClockCondition&) = delete;
  ClockCondition& operator=(const ClockCondition&) = delete;

  void notifyAll();

  // Waits until pred() or the clock reaches `deadline`; returns pred().
  template <class Pred>
  bool waitUntil(std::unique_lock<std::mutex>& lk, TimePoint deadline, Pred pred) {
    while (!pred()) {
      if (!waitOnce(lk, deadline)) return pred();
    }
    return true;
  }
  template <class Pred>
  void wait(std::unique_lock<std::mutex>& lk, Pred pred) {
    waitUntil(lk, TimePoint::max(), pred);
  }
  // One wait, ended by a notification (true) or the deadline (false).
  bool waitOnce(std::unique_lock<std::mutex>& lk, TimePoint deadline);

  Clock& clock() const { return clock_; }

 private:
  friend class VirtualClock;

  Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t gen_ = 0;
  std::vector<ClockWait*> waiters_;
};

}  // namespace orv::platform
