// The process's one clock seam: monotonic and wall time, and waits that run
// on it. `RealClock` follows the system; `VirtualClock` moves only when a test
// sets it (MainQueue::advance), waking every wait whose deadline has come.
//
// Owner: any thread. A clock also counts its busy tracked workers (threads of
// the queues and detachThread): a tracked thread is busy except while it waits
// on a ClockCondition of its clock, so a test can wait for the workers to be
// idle before it moves time on.
//
// Locks: VirtualClock::mu_ guards the wait table and the wall offset;
// Clock::busyMu_ guards nothing but the busy hand-shake (the count is atomic).
// Order: a ClockCondition's lock may be taken after the caller's lock; the
// clock's lock is never held while a condition's lock is taken.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orv::platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class ClockCondition;

// One thread's wait on a ClockCondition (lives on the waiter's stack).
struct ClockWait {
  ClockCondition* cond;
  TimePoint deadline;
  std::uint64_t gen = 0;
  bool tracked = false;                 // the waiter is a busy tracked worker
  std::atomic<bool> handedOff{false};   // someone counted it busy again for it
  int pins = 0;                         // VirtualClock::mu_: wakers using it
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual WallTime wallNow() const = 0;
  virtual bool isVirtual() const { return false; }

  void sleepFor(Duration d);
  void sleepUntil(TimePoint deadline);

  // Busy accounting of tracked workers.
  void enterBusy();
  void leaveBusy();
  int busyWorkers() const { return busy_.load(); }
  // Waits in real time until no tracked worker is busy; false on timeout.
  bool waitWorkersIdle(std::chrono::milliseconds bound);

 protected:
  friend class ClockCondition;
  virtual void addWait(ClockWait*) {}
  virtual void removeWait(ClockWait*) {}

 private:
  std::atomic<int> busy_{0};
  std::mutex busyMu_;
  std::condition_variable busyCv_;
};

class RealClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

class VirtualClock final : public Clock {
 public:
  // Monotonic time starts at an arbitrary fixed point; wall time at `wall`
  // (default 2017-03-27 12:00:00 UTC).
  explicit VirtualClock(WallTime wall = WallTime(std::chrono::seconds(1490616000)));

  TimePoint now() const override { return TimePoint(Duration(now_.load())); }
  WallTime wallNow() const override;
  bool isVirtual() const override { return true; }

  // Earliest deadline of a timed wait now waiting on this clock.
  std::optional<TimePoint> nextDeadline() const;
  // Moves time to `t` (never backwards) and wakes the waits that are due.
  void setNow(TimePoint t);
  void advanceBy(Duration d) { setNow(now() + d); }
  // Sets the wall time without moving monotonic time.
  void setWallNow(WallTime wall);

 protected:
  void addWait(ClockWait* w) override;
  void removeWait(ClockWait* w) override;

 private:
  std::atomic<Duration::rep> now_;
  mutable std::mutex mu_;
  std::condition_variable unpinned_;
  std::vector<ClockWait*> waits_;
  Duration wallOffset_;  // wall = offset + monotonic
};

// Sleeps through the installed runtime's clock.
void sleepFor(Duration d);

// Tracks the calling thread as a worker of `clock` (busy) for its lifetime.
class TrackedThreadScope {
 public:
  explicit TrackedThreadScope(Clock& clock);
  // For a thread whose creator already counted it busy (enterBusy() before
  // starting it), so that a test never sees a new worker as idle.
  struct Adopt {};
  TrackedThreadScope(Clock& clock, Adopt);
  ~TrackedThreadScope();
  TrackedThreadScope(const TrackedThreadScope&) = delete;
  TrackedThreadScope& operator=(const TrackedThreadScope&) = delete;

  // The clock the calling thread is tracked on, if any.
  static Clock* current();

 private:
  Clock* previous_;
  Clock& clock_;
};

}  // namespace orv::platform
