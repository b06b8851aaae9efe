/*
 * Runs waits on real or hand-moved time and counts the tracked workers that are busy. waitOnce()
 * registers a ClockWait from its own stack with both the condition and the clock; notifyAll()
 * wakes it by a new generation, and VirtualClock::setNow() by its deadline. Whoever wakes a
 * tracked waiter counts it busy on its behalf, and handedOff lets only one side do so.
 */
#include "platform/clock.h"

#include <algorithm>

#include "platform/clock_condition.h"

namespace orv::platform {
namespace {

thread_local Clock* t_tracked = nullptr;  // clock the thread works for, if any

}  // namespace

void Clock::sleepFor(Duration d) { sleepUntil(now() + d); }

void Clock::sleepUntil(TimePoint deadline) {
  std::mutex mu;
  ClockCondition cond(*this);
  std::unique_lock lk(mu);
  // The condition is local, so no notifyAll() reaches it and only the deadline ends the wait.
  cond.waitUntil(lk, deadline, [] { return false; });
}

void Clock::enterBusy() { busy_.fetch_add(1); }

void Clock::leaveBusy() {
  // fetch_sub gives the old count, so 1 means the last busy worker. Without the lock the notify
  // could fall between a waiter's check and its sleep and be lost.
  if (busy_.fetch_sub(1) == 1) {
    std::lock_guard lk(busyMu_);  // pairs with the check in waitWorkersIdle
    busyCv_.notify_all();
  }
}

bool Clock::waitWorkersIdle(std::chrono::milliseconds bound) {
  std::unique_lock lk(busyMu_);
  return busyCv_.wait_for(lk, bound, [this] { return busy_.load() == 0; });
}

VirtualClock::VirtualClock(WallTime wall)
    : now_(std::chrono::duration_cast<Duration>(std::chrono::hours(24 * 365)).count()),
      wallOffset_(wall.time_since_epoch() - now().time_since_epoch()) {}

WallTime VirtualClock::wallNow() const {
  std::lock_guard lk(mu_);
  return WallTime(std::chrono::duration_cast<WallTime::duration>(wallOffset_ + now().time_since_epoch()));
}

void VirtualClock::setWallNow(WallTime wall) {
  std::lock_guard lk(mu_);
  wallOffset_ = wall.time_since_epoch() - now().time_since_epoch();
}

std::optional<TimePoint> VirtualClock::nextDeadline() const {
  std::lock_guard lk(mu_);
  std::optional<TimePoint> next;
  for (const ClockWait* w : waits_) {
    if (w->deadline != TimePoint::max() && (!next || w->deadline < *next)) next = w->deadline;
  }
  return next;
}

void VirtualClock::addWait(ClockWait* w) {
  std::lock_guard lk(mu_);
  waits_.push_back(w);
}

void VirtualClock::removeWait(ClockWait* w) {
  std::unique_lock lk(mu_);
  // The ClockWait dies with the caller's stack frame, so it must not go while setNow() still holds
  // a pin on it.
  unpinned_.wait(lk, [w] { return w->pins == 0; });
  waits_.erase(std::find(waits_.begin(), waits_.end(), w));
}

void VirtualClock::setNow(TimePoint t) {
  std::vector<ClockWait*> due;
  {
    std::lock_guard lk(mu_);
    // An earlier `t` leaves the time alone, but waits already due are still woken.
    if (t.time_since_epoch().count() > now_.load()) now_.store(t.time_since_epoch().count());
    for (ClockWait* w : waits_) {
      if (w->deadline > now()) continue;
      ++w->pins;
      // The woken worker is busy from here, before it runs again: a test
      // waiting for idle workers cannot slip between the two.
      if (w->tracked && !w->handedOff.exchange(true)) enterBusy();
      due.push_back(w);
    }
  }
  for (ClockWait* w : due) {
    // The waiter tests the time under this lock, so taking it keeps the notify from slipping in
    // between that test and its sleep. VirtualClock::mu_ is already released here, as the lock
    // order demands.
    std::lock_guard ck(w->cond->mu_);
    w->cond->cv_.notify_all();
  }
  if (due.empty()) return;
  std::lock_guard lk(mu_);
  for (ClockWait* w : due) --w->pins;
  unpinned_.notify_all();
}

void ClockCondition::notifyAll() {
  {
    std::lock_guard lk(mu_);
    ++gen_;
    for (ClockWait* w : waiters_) {
      if (w->tracked && !w->handedOff.exchange(true)) clock_.enterBusy();
    }
  }
  cv_.notify_all();
}

bool ClockCondition::waitOnce(std::unique_lock<std::mutex>& lk, TimePoint deadline) {
  if (clock_.now() >= deadline) return false;
  ClockWait w{this, deadline};
  w.tracked = t_tracked == &clock_;
  {
    std::lock_guard ck(mu_);
    // Recorded while the caller's lock is still held, so a notify that follows a change made under
    // that lock shows as a new generation.
    w.gen = gen_;
    waiters_.push_back(&w);
  }
  clock_.addWait(&w);
  // Comes after addWait(): a test that sees the workers idle must already find this deadline in
  // nextDeadline().
  if (w.tracked) clock_.leaveBusy();
  lk.unlock();
  {
    std::unique_lock ck(mu_);
    // Virtual time moves only through setNow(), so a system timeout would end the wait at the
    // wrong moment.
    if (clock_.isVirtual() || deadline == TimePoint::max()) {
      cv_.wait(ck, [&] { return gen_ != w.gen || clock_.now() >= deadline; });
    } else {
      cv_.wait_until(ck, deadline, [&] { return gen_ != w.gen; });
    }
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
  }
  clock_.removeWait(&w);
  // Counts the worker busy only if no waker did: 1 falls to 0 on waiting, notifyAll() makes it 1,
  // and this line then adds nothing. After a real-clock timeout nobody has, so it does.
  if (w.tracked && !w.handedOff.exchange(true)) clock_.enterBusy();
  lk.lock();
  // Tells whether time is left, not whether a notify came.
  return clock_.now() < deadline;
}

// A thread already tracked on the clock is counted once: its waits give back
// exactly one busy mark.
TrackedThreadScope::TrackedThreadScope(Clock& clock) : previous_(t_tracked), clock_(clock) {
  if (previous_ == &clock) return;
  t_tracked = &clock;
  clock.enterBusy();
}

// Skips enterBusy(), since the creator's mark is the one the destructor gives back.
TrackedThreadScope::TrackedThreadScope(Clock& clock, Adopt) : previous_(t_tracked), clock_(clock) {
  t_tracked = &clock;
}

TrackedThreadScope::~TrackedThreadScope() {
  // Mirrors the early return of the first constructor: a nested scope took no mark, so it gives
  // none back.
  if (previous_ == &clock_) return;
  t_tracked = previous_;
  clock_.leaveBusy();
}

Clock* TrackedThreadScope::current() { return t_tracked; }

}  // namespace orv::platform
