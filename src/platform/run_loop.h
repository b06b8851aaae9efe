// A run loop: one thread that fires timers and runs functions handed to it.
//
// Thread ownership:
//  - Everything in the private section below `mu_` (timer table, schedule,
//    sync-call queue, the firing marker, the state flags) is guarded by `mu_`
//    and may be touched from any thread holding it.
//  - Timer callbacks and runSync functions run only on the loop thread, never
//    under `mu_`, so they may create or cancel timers and call runSync.
//  - `thread_` is guarded by `joinMu_`: start() creates it, stop() joins it.
//
// Time is the loop's platform Clock (the installed runtime's by default): on a
// VirtualClock the loop thread is a tracked worker and timers come due only
// when the test advances the clock.
//
// Timers keep a fixed-rate schedule on the monotonic clock: a repeating timer
// of period P first due at T fires for T, T+P, T+2P, ...; when a firing runs
// late past later slots, those slots are skipped, never fired in a burst.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/clock_condition.h"

namespace orv::platform {

using TimerId = std::uint64_t;  // 0 is never a timer

class RunLoop {
 public:
  // Time points of the loop's clock (a VirtualClock's are on the same scale).
  using Clock = std::chrono::steady_clock;

  RunLoop();  // on the installed runtime's clock
  explicit RunLoop(std::shared_ptr<platform::Clock> clock);
  ~RunLoop();  // stops and joins; must not run on the loop thread
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Runs the loop on a thread of its own. False when already started or stopped.
  bool start();
  // Runs the loop on the calling thread until stop(). False when already
  // running or stopped.
  bool run();
  // Ends the loop: pending timers are dropped, pending runSync calls return
  // false. From a foreign thread it also waits for the loop to finish (the
  // callback in progress completes first); from the loop thread it only asks.
  // The loop cannot be started again.
  void stop();

  // Waits until the loop thread is running; false on timeout or after stop.
  bool waitRunning(std::chrono::milliseconds timeout);
  bool isRunning() const;
  bool onLoopThread() const;

  // Registers a timer firing `fn` on the loop thread after `periodMs`, and
  // every `periodMs` after that when `repeating`. Returns once the timer is
  // scheduled; 0 for a period of 0, a missing function or a stopped loop.
  TimerId addTimer(std::uint32_t periodMs, bool repeating, std::function<void()> fn);
  // Cancels a timer. From a foreign thread, returns only when its callback is
  // not running; afterwards it never runs again. From the loop thread
  // (including its own callback) it takes effect at once. False for an
  // unknown, fired one-shot or already cancelled timer (it still waits for a
  // one-shot callback in progress).
  bool cancel(TimerId id);
  // Runs `fn` once on the loop thread after `delay` on the loop's clock,
  // never inline (not even on the loop thread); work due at the same time
  // runs in posting order. `owner` groups work for cancelAll(). Returns the
  // timer (cancel() takes it), 0 for a missing function or a stopped loop.
  TimerId postAfter(Duration delay, std::function<void()> fn, const void* owner = nullptr);
  TimerId post(std::function<void()> fn, const void* owner = nullptr) {
    return postAfter(Duration::zero(), std::move(fn), owner);
  }
  // Cancels every timer and posted function of `owner`, as cancel() does
  // (from a foreign thread it also waits for one of them firing now).
  std::size_t cancelAll(const void* owner);

  // Slot of the timer firing now (only meaningful inside a timer callback).
  Clock::time_point firingSlot() const;

  // Runs `fn` on the loop thread and waits for it (inline on the loop thread).
  // False when the loop stopped before `fn` could run.
  bool runSync(const std::function<void()>& fn);
  // Timed: skips `fn` (false) when the loop did not start it before
  // `timeout` passed on the loop's clock; once started, waits for it.
  bool runSync(const std::function<void()>& fn, Duration timeout);

 private:
  struct Timer {
    std::shared_ptr<std::function<void()>> fn;  // shared: survives cancel mid-firing
    Clock::duration period;
    bool repeating;
    Clock::time_point due;
    const void* owner;
  };
  struct SyncCall {
    const std::function<void()>* fn;
    bool started = false;
    bool done = false;
    bool ran = false;
  };

  void loop(std::unique_lock<std::mutex>& lk);
  bool enter(bool ownThread);
  void drainOnStop(std::unique_lock<std::mutex>& lk);

  std::shared_ptr<platform::Clock> clock_;
  mutable std::mutex mu_;
  ClockCondition wake_;            // loop waits: new work, earlier timer, stop
  ClockCondition syncDone_;        // runSync callers wait: started, done
  std::condition_variable state_;  // callers wait: running, firing done, sync done
  std::map<TimerId, Timer> timers_;
  std::set<std::pair<Clock::time_point, TimerId>> schedule_;
  std::deque<SyncCall*> calls_;
  TimerId nextId_ = 1;
  TimerId firing_ = 0;
  const void* firingOwner_ = nullptr;
  Clock::time_point firingSlot_{};
  std::thread::id loopThread_{};
  bool started_ = false;
  bool running_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  bool ownThread_ = false;

  std::mutex joinMu_;  // guards thread_
  std::thread thread_;
};

}  // namespace orv::platform
