/*
 * Drives a single thread that sleeps until the earliest timer is due or a caller hands over a
 * function. Callers add work to the tables under mu_ and signal wake_; loop() picks one item,
 * drops the lock, runs it, locks again and announces the result on state_ or syncDone_. The
 * schedule holds only due times and ids, while the timer table holds the callbacks, so both change
 * together under the lock. Stopping is final: a loop that has run or been stopped refuses to start
 * again, and drainOnStop() releases whoever still waits.
 */
#include "platform/run_loop.h"

#include <algorithm>
#include <cassert>

#include "platform/runtime.h"

namespace orv::platform {

RunLoop::RunLoop() : RunLoop(Runtime::current().clockShared()) {}

RunLoop::RunLoop(std::shared_ptr<platform::Clock> clock)
    : clock_(std::move(clock)), wake_(*clock_), syncDone_(*clock_) {}

// On the loop thread stop() returns without joining, and destroying a std::thread that is still
// joinable ends the process, hence the assertion.
RunLoop::~RunLoop() {
  assert(!onLoopThread());
  stop();
}

// Claims the one permitted run for start() or run(). started_ is never reset, so a second call
// fails even after the loop has ended.
bool RunLoop::enter(bool ownThread) {
  std::lock_guard lk(mu_);
  if (started_ || stopping_) return false;
  started_ = true;
  ownThread_ = ownThread;
  return true;
}

bool RunLoop::start() {
  std::lock_guard j(joinMu_);  // stop() joins only once the thread exists
  if (!enter(true)) return false;
  thread_ = std::thread([this] {
    std::unique_lock lk(mu_);
    loop(lk);
  });
  return true;
}

bool RunLoop::run() {
  if (!enter(false)) return false;
  std::unique_lock lk(mu_);
  loop(lk);
  return true;
}

void RunLoop::stop() {
  std::unique_lock lk(mu_);
  stopping_ = true;
  wake_.notifyAll();
  if (!started_) {
    // Never ran: release callers queued for a loop that will not come.
    drainOnStop(lk);
    return;
  }
  // A thread cannot join itself. The flag set above ends the loop once the current callback
  // returns.
  if (running_ && loopThread_ == std::this_thread::get_id()) return;
  if (!ownThread_) {
    // Loop driven by run() on another thread: wait for it to leave.
    state_.wait(lk, [this] { return finished_; });
    return;
  }
  // The loop needs mu_ to finish, so joining with it held would deadlock. start() takes joinMu_
  // before mu_, so mu_ must also be free before joinMu_ is taken here.
  lk.unlock();
  std::lock_guard j(joinMu_);
  // A second stop() finds the thread already joined and simply returns.
  if (thread_.joinable()) thread_.join();
}

bool RunLoop::waitRunning(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  // Stopping also ends the wait, so a caller is not held for the full timeout by a loop that will
  // not run. The timeout is real time, not the loop's clock.
  return state_.wait_for(lk, timeout, [this] { return running_ || stopping_; }) && running_ &&
         !stopping_;
}

bool RunLoop::isRunning() const {
  std::lock_guard lk(mu_);
  return running_ && !stopping_;
}

bool RunLoop::onLoopThread() const {
  std::lock_guard lk(mu_);
  return running_ && loopThread_ == std::this_thread::get_id();
}

TimerId RunLoop::addTimer(std::uint32_t periodMs, bool repeating, std::function<void()> fn) {
  if (periodMs == 0 || !fn) return 0;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(periodMs));
  std::unique_lock lk(mu_);
  if (stopping_) return 0;
  const TimerId id = nextId_++;
  const auto due = clock_->now() + period;
  timers_.emplace(id, Timer{std::make_shared<std::function<void()>>(std::move(fn)), period, repeating, due, nullptr});
  // The loop already sleeps until the head of the schedule, so only a timer due before it needs a
  // wake-up. With the head due at 500, a timer due at 300 wakes the loop and one due at 700 does
  // not.
  const bool first = schedule_.empty() || due < schedule_.begin()->first;
  schedule_.emplace(due, id);
  lk.unlock();
  if (first) wake_.notifyAll();
  return id;
}

TimerId RunLoop::postAfter(Duration delay, std::function<void()> fn, const void* owner) {
  if (!fn) return 0;
  // A negative delay counts as zero, so such work cannot sort ahead of work that is already
  // overdue.
  if (delay < Duration::zero()) delay = Duration::zero();
  std::unique_lock lk(mu_);
  if (stopping_) return 0;
  const TimerId id = nextId_++;
  const auto due = clock_->now() + delay;
  timers_.emplace(id, Timer{std::make_shared<std::function<void()>>(std::move(fn)), delay, false, due, owner});
  schedule_.emplace(due, id);
  lk.unlock();
  wake_.notifyAll();
  return id;
}

std::size_t RunLoop::cancelAll(const void* owner) {
  if (owner == nullptr) return 0;
  std::vector<std::shared_ptr<std::function<void()>>> doomed;  // released unlocked
  std::unique_lock lk(mu_);
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->second.owner != owner) {
      ++it;
      continue;
    }
    // A repeating timer that is firing now has no schedule entry, and erasing the missing key does
    // nothing. Removing it from timers_ is what keeps loop() from scheduling it again.
    schedule_.erase({it->second.due, it->first});
    doomed.push_back(std::move(it->second.fn));
    it = timers_.erase(it);
  }
  if (!(running_ && loopThread_ == std::this_thread::get_id())) {
    // The loop thread skips this wait, because it would be waiting for its own callback to end. A
    // one-shot already firing is waited for but not counted in the result.
    state_.wait(lk, [&] { return firing_ == 0 || firingOwner_ != owner; });
  }
  lk.unlock();
  return doomed.size();
}

bool RunLoop::cancel(TimerId id) {
  std::unique_lock lk(mu_);
  auto it = timers_.find(id);
  const bool found = it != timers_.end();
  if (found) {
    schedule_.erase({it->second.due, id});
    timers_.erase(it);
  }
  // A one-shot timer leaves the table when it starts firing: wait for that
  // firing too, so that no callback of `id` runs once cancel() returns.
  if (id != 0 && !(running_ && loopThread_ == std::this_thread::get_id())) {
    state_.wait(lk, [&] { return firing_ != id; });
  }
  return found;
}

RunLoop::Clock::time_point RunLoop::firingSlot() const {
  std::lock_guard lk(mu_);
  return firingSlot_;
}

bool RunLoop::runSync(const std::function<void()>& fn) { return runSync(fn, Duration::max()); }

bool RunLoop::runSync(const std::function<void()>& fn, Duration timeout) {
  if (!fn) return false;
  std::unique_lock lk(mu_);
  if (stopping_) return false;
  if (running_ && loopThread_ == std::this_thread::get_id()) {
    lk.unlock();
    fn();
    return true;
  }
  // The call record lives on this stack and the queue holds only its address, so this function may
  // not return while the loop can still reach it.
  SyncCall call{&fn};
  calls_.push_back(&call);
  wake_.notifyAll();
  const TimePoint deadline = timeout == Duration::max() ? TimePoint::max() : clock_->now() + timeout;
  // Leaving with neither flag set means the loop has not taken the call, so its entry is still
  // queued for the erase below. If started is set just before the deadline, the timeout no longer
  // applies and the caller waits for the end.
  if (!syncDone_.waitUntil(lk, deadline, [&] { return call.started || call.done; })) {
    calls_.erase(std::find(calls_.begin(), calls_.end(), &call));  // still queued: withdraw it
    return false;
  }
  syncDone_.wait(lk, [&] { return call.done; });
  // A drained call has done set but not ran, which is how a stopped loop yields false.
  return call.ran;
}

void RunLoop::loop(std::unique_lock<std::mutex>& lk) {
  TrackedThreadScope tracked(*clock_);
  loopThread_ = std::this_thread::get_id();
  running_ = true;
  state_.notify_all();
  while (!stopping_) {
    // Queued calls go before due timers, one per pass, so stopping_ is checked again between any
    // two.
    if (!calls_.empty()) {
      SyncCall* call = calls_.front();
      calls_.pop_front();
      call->started = true;
      syncDone_.notifyAll();
      lk.unlock();
      (*call->fn)();
      lk.lock();
      call->ran = true;
      call->done = true;  // the caller may return and free `call` from here on
      state_.notify_all();
      syncDone_.notifyAll();
      continue;
    }
    if (schedule_.empty()) {
      wake_.waitOnce(lk, TimePoint::max());
      continue;
    }
    // Pairs sort by due time and then by id. Ids only grow, so timers due at the same moment fire
    // in the order they were added.
    const auto [due, id] = *schedule_.begin();
    if (due > clock_->now()) {
      wake_.waitOnce(lk, due);
      continue;
    }
    schedule_.erase(schedule_.begin());
    auto it = timers_.find(id);
    auto fn = it->second.fn;
    firingOwner_ = it->second.owner;
    if (!it->second.repeating) timers_.erase(it);
    firing_ = id;
    firingSlot_ = due;
    lk.unlock();
    (*fn)();
    // Dropped while unlocked and before firing_ is cleared. If a cancel removed the table's
    // reference, the callback's captures are destroyed here, before the waiting cancel() returns.
    fn.reset();
    lk.lock();
    firing_ = 0;
    firingOwner_ = nullptr;
    state_.notify_all();
    it = timers_.find(id);  // gone when cancelled during the firing
    if (it != timers_.end() && !stopping_) {
      // Next slot on the fixed grid strictly after now: late firings skip
      // the slots they overran instead of catching up in a burst.
      Timer& t = it->second;
      // With period 100 and due 1000, a firing that ends at 1350 gives next = 1100, then adds (250
      // / 100 + 1) * 100 = 300 for 1400. Ending exactly at 1100 gives 1200. The period is never
      // zero here, since addTimer() refuses it and postAfter() timers do not repeat.
      const auto now = clock_->now();
      auto next = due + t.period;
      if (next <= now) next += ((now - next) / t.period + 1) * t.period;
      t.due = next;
      schedule_.emplace(next, id);
    }
  }
  drainOnStop(lk);
}

void RunLoop::drainOnStop(std::unique_lock<std::mutex>& lk) {
  auto timers = std::move(timers_);
  timers_.clear();
  schedule_.clear();
  for (SyncCall* call : calls_) call->done = true;
  calls_.clear();
  running_ = false;
  finished_ = true;
  state_.notify_all();
  syncDone_.notifyAll();
  // Callbacks may own objects whose destructors call back into the loop.
  lk.unlock();
  timers.clear();
  // Callers pass in a held lock and expect it held on return.
  lk.lock();
}

}  // namespace orv::platform
