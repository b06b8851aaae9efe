// The app's main queue: work posted from any thread, run in order on the
// app's main thread (or pumped by a test), on a Clock.
//
// Owner: the main thread drains (the thread that called bindCurrentThread(),
// or the one pumping now); any thread posts. mu_ guards the item table, the
// timer index, the observers, the drainer and the quit flag. Items run
// without mu_ held, so they may post, cancel and pump (nested runs take items
// from the same FIFO; a repeating timer is rescheduled only once its callback
// returned, so a nested run never re-enters it).
//
// Time: work runs in the order of its due time, work due at the same time in
// the order it was posted. On a VirtualClock nothing comes due until
// advance() (or a nested runOnceBefore) moves the clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/clock_condition.h"

namespace orv::platform {

using TimerId = std::uint64_t;  // 0 is never a timer

class MainQueue {
 public:
  enum class ClockKind { kReal, kVirtual };

  explicit MainQueue(ClockKind clock = ClockKind::kReal);
  explicit MainQueue(std::shared_ptr<Clock> clock);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // The installed runtime's main queue.
  static MainQueue& shared();

  void bindCurrentThread();
  bool isMainThread() const;  // bound thread, or the thread draining now

  // Never runs `fn` inline. `owner` groups work for cancelAll(owner).
  void post(std::function<void()> fn, const void* owner = nullptr);
  TimerId postAfter(std::uint64_t delayMs, std::function<void()> fn, const void* owner = nullptr);
  TimerId postAfter(Duration delay, std::function<void()> fn, const void* owner = nullptr,
                    std::string label = {});
  // A timer on main: after `period`, and every `period` after that when
  // repeating (a late firing skips the slots it overran).
  TimerId addTimer(Duration period, bool repeating, std::function<void()> fn, const void* owner = nullptr,
                   std::string label = {});
  bool cancel(TimerId id);
  std::size_t cancelAll(const void* owner);

  // Runs `fn` on main and waits (inline on main).
  void runSync(const std::function<void()>& fn);
  // Timed: skips `fn` when main did not start it before `timeout` passed on
  // the clock; true when it ran.
  bool runSync(const std::function<void()>& fn, Duration timeout);

  // Called after every top-level item.
  std::uint64_t addTurnEndObserver(std::function<void()> fn);
  void removeTurnEndObserver(std::uint64_t id);

  // Runs every item due now, including items they post that are due now
  // too; returns how many ran.
  std::size_t runUntilIdle();
  // Runs one item, waiting until `deadline` on the clock for one to come due
  // (on a VirtualClock the wait moves the clock, as advance() does). False
  // when nothing ran.
  bool runOnceBefore(TimePoint deadline);
  // Called by runOnceBefore on main when it finds nothing to run, before it
  // waits: the test driver's scripted user answers alerts there. True when
  // it acted, which counts as the one item run. Main only.
  void setNestedIdleHook(std::function<bool()> fn) { nestedIdle_ = std::move(fn); }
  // Pumps until pred() holds or `realTimeout` passed in real time; returns pred().
  bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds realTimeout);
  // VirtualClock: moves time forward by `d`, stepping to each next deadline
  // (main items and clock waits of any thread); at every step it drains main
  // and waits (bounded) until the tracked workers are idle or in a clock
  // wait. Returns how many main items ran. On a real clock, runUntilIdle().
  // A worker still busy after the bound is reported once (reportMisuse)
  // and time moves on.
  std::size_t advance(Duration d);
  std::size_t advance(std::uint64_t ms) { return advance(std::chrono::milliseconds(ms)); }
  // The main thread's loop: runs items as they come due until quit() (a quit
  // made before run() ends the next run() once it has run what is due).
  void run();
  void quit();

  Clock& clock() const { return *clock_; }
  std::uint64_t nowMs() const;
  std::size_t pending() const;
  // Labels of the items still pending (teardown accounting).
  std::vector<std::string> pendingLabels() const;
  // Bound of each wait for idle workers in advance(); a worker that stays
  // busy past it is reported through the misuse hook.
  void setWorkerIdleBound(std::chrono::milliseconds bound) { idleBound_ = bound; }

 private:
  using Key = std::pair<TimePoint, std::uint64_t>;  // due, posting order
  struct Item {
    std::shared_ptr<std::function<void()>> fn;
    const void* owner = nullptr;
    TimerId id = 0;
    Duration period{};
    bool repeating = false;
    std::string label;
  };

  static Item makeItem(std::function<void()> fn, const void* owner, std::string label = {});
  TimerId schedule(TimePoint due, Item item);
  // Runs the first item due at or before now; false when none.
  bool runOne();
  std::optional<TimePoint> nextDueLocked() const;
  std::size_t drainAndSettle(bool& reported);
  void notifyPosted();

  std::shared_ptr<Clock> clock_;
  const TimePoint origin_;
  // A worker's real I/O (a post to a test peer) keeps it busy outside a
  // clock wait, for seconds on a loaded machine: the bound only has to
  // catch a worker that never waits again.
  std::chrono::milliseconds idleBound_{30000};
  mutable std::mutex mu_;
  std::function<bool()> nestedIdle_;   // main only
  ClockCondition wake_;                // run()/runOnceBefore wait: posts, quit
  std::condition_variable realWake_;   // runUntil waits in real time
  std::map<Key, Item> items_;
  std::map<TimerId, Key> timers_;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> observers_;
  std::uint64_t seq_ = 0;
  std::uint64_t posts_ = 0;
  TimerId nextId_ = 1;
  std::uint64_t nextObserver_ = 1;
  std::thread::id bound_{};
  std::thread::id drainer_{};
  int depth_ = 0;  // main thread only: nesting of running items
  bool quit_ = false;
};

}  // namespace orv::platform
