// Draining the main queue: runUntilIdle, runOnceBefore, runUntil, advance
// and run (main_queue.h). Owner: the main thread.
#include <optional>
#include <utility>

#include "platform/main_queue.h"
#include "platform/process_hooks.h"

namespace orv::platform {
namespace {

// Marks the calling thread as the one draining for the scope (nestable).
class DrainScope {
 public:
  DrainScope(std::mutex& mu, std::thread::id& drainer) : mu_(mu), drainer_(drainer) {
    std::lock_guard lk(mu_);
    // Saving the outer value lets scopes nest: when the scope in runOne() ends inside runUntil(),
    // the thread still counts as the drainer.
    previous_ = drainer_;
    drainer_ = std::this_thread::get_id();
  }
  ~DrainScope() {
    std::lock_guard lk(mu_);
    drainer_ = previous_;
  }

 private:
  std::mutex& mu_;
  std::thread::id& drainer_;
  std::thread::id previous_;
};

constexpr TimePoint kFiring = TimePoint::min();  // timer index entry of a timer firing now

}  // namespace

std::optional<TimePoint> MainQueue::nextDueLocked() const {
  if (items_.empty()) return std::nullopt;
  return items_.begin()->first.first;
}

bool MainQueue::runOne() {
  DrainScope scope(mu_, drainer_);
  Item item;
  TimePoint due;
  {
    std::lock_guard lk(mu_);
    // An item due exactly now runs. The map is sorted by due time, so checking the first entry is
    // enough.
    if (items_.empty() || items_.begin()->first.first > clock_->now()) return false;
    auto node = items_.extract(items_.begin());
    due = node.key().first;
    item = std::move(node.mapped());
    if (item.repeating) {
      // The entry stays while the callback runs so that cancel() can still find the timer. Its
      // placeholder key matches no queued item, so cancelling just removes the entry.
      timers_[item.id] = Key{kFiring, 0};
    } else {
      timers_.erase(item.id);
    }
  }
  // Items run by a pump inside this callback see a depth above zero and skip the turn-end
  // observers, which then run once after the outermost item.
  ++depth_;
  (*item.fn)();
  --depth_;
  std::vector<std::shared_ptr<std::function<void()>>> observers;
  {
    std::unique_lock lk(mu_);
    if (item.repeating) {
      auto it = timers_.find(item.id);
      // A missing entry means the timer was cancelled during its callback, so it is not queued
      // again.
      if (it != timers_.end()) {
        // Next slot on the grid strictly after now: overrun slots are skipped.
        const TimePoint now = clock_->now();
        TimePoint next = due + item.period;
        // With due 100, period 10 and now 135, next starts at 110 and (25 / 10 + 1) * 10 adds 30,
        // giving 140. With now at exactly 110 the result is 120.
        if (next <= now) next += ((now - next) / item.period + 1) * item.period;
        // A fresh sequence number places the timer behind work already posted for the same time.
        const Key key{next, seq_++};
        it->second = key;
        items_.emplace(key, std::move(item));
      }
    }
    if (depth_ == 0) {
      // The pointers are copied so the observers run without mu_ and may add or remove observers
      // themselves.
      for (const auto& [id, fn] : observers_) observers.push_back(fn);
    }
  }
  item.fn.reset();  // captures die outside the lock
  for (const auto& fn : observers) (*fn)();
  return true;
}

// An item that reposts itself without delay is due again at once and keeps this from returning.
std::size_t MainQueue::runUntilIdle() {
  std::size_t ran = 0;
  while (runOne()) ++ran;
  return ran;
}

std::size_t MainQueue::drainAndSettle(bool& reported) {
  std::size_t ran = 0;
  for (;;) {
    ran += runUntilIdle();
    // One report per advance: a stuck worker would repeat it at every step.
    if (!clock_->waitWorkersIdle(idleBound_) && !std::exchange(reported, true)) {
      reportMisuse("a tracked worker stayed busy outside a clock wait while virtual time was advanced");
    }
    // Workers may have posted while they settled, so the queue is checked again, and the loop ends
    // only when nothing is due at the current time.
    std::lock_guard lk(mu_);
    const auto next = nextDueLocked();
    if (!next || *next > clock_->now()) return ran;
  }
}

std::size_t MainQueue::advance(Duration d) {
  auto* vclock = dynamic_cast<VirtualClock*>(clock_.get());
  if (!vclock) return runUntilIdle();
  const TimePoint target = clock_->now() + d;
  bool reported = false;
  std::size_t ran = drainAndSettle(reported);
  for (;;) {
    // Steps to the nearer of the next clock wait and the next main item. Advancing 100 ms with a
    // main item at 30 and a worker wait at 70 stops at 30, 70 and then 100.
    std::optional<TimePoint> next = vclock->nextDeadline();
    {
      std::lock_guard lk(mu_);
      const auto mainNext = nextDueLocked();
      if (mainNext && (!next || *mainNext < *next)) next = mainNext;
    }
    // A deadline exactly at the target still gets its own step; later ones stay pending.
    if (!next || *next > target) break;
    vclock->setNow(*next);
    ran += drainAndSettle(reported);
  }
  vclock->setNow(target);
  ran += drainAndSettle(reported);
  return ran;
}

bool MainQueue::runOnceBefore(TimePoint deadline) {
  DrainScope scope(mu_, drainer_);
  auto* vclock = dynamic_cast<VirtualClock*>(clock_.get());
  for (;;) {
    if (runOne()) return true;
    if (nestedIdle_) {
      auto hook = nestedIdle_;  // it may replace itself
      if (hook()) return true;
    }
    // Checked after runOne() and the hook, so work already due still runs when the deadline has
    // passed on entry.
    if (clock_->now() >= deadline) return false;
    if (vclock) {
      if (!clock_->waitWorkersIdle(idleBound_)) {
        reportMisuse("a tracked worker stayed busy outside a clock wait during a nested run");
      }
      // Workers may have posted while settling. That work must run before the clock moves on.
      if (runOne()) return true;
      std::optional<TimePoint> next = vclock->nextDeadline();
      {
        std::lock_guard lk(mu_);
        const auto mainNext = nextDueLocked();
        if (mainNext && (!next || *mainNext < *next)) next = mainNext;
      }
      // Time stops at the deadline at the latest. The next round then runs what came due, or
      // returns false if nothing did.
      vclock->setNow(next && *next < deadline ? *next : deadline);
      continue;
    }
    std::unique_lock lk(mu_);
    // A post made between runOne() and this lock is not lost: it shows up here as an item already
    // due, so the wait below ends at once.
    const auto next = nextDueLocked();
    const TimePoint until = next && *next < deadline ? *next : deadline;
    const std::uint64_t seen = posts_;
    wake_.waitUntil(lk, until, [&] { return posts_ != seen || quit_; });
    // quit_ stays set, so an enclosing run() sees it as well and ends.
    if (quit_) return false;
  }
}

bool MainQueue::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds realTimeout) {
  DrainScope scope(mu_, drainer_);
  const auto deadline = std::chrono::steady_clock::now() + realTimeout;
  for (;;) {
    runUntilIdle();
    if (pred()) return true;
    std::unique_lock lk(mu_);
    auto until = deadline;
    // Due times on a virtual clock do not approach by waiting, so just a real clock's next item
    // may shorten the sleep.
    if (!clock_->isVirtual()) {
      if (const auto next = nextDueLocked(); next && *next < until) until = *next;
    }
    const std::uint64_t seen = posts_;
    // Progress made by other threads shows up as posts; anything else is
    // polled at a short interval, still bounded by the deadline.
    realWake_.wait_until(lk, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                         [&] { return posts_ != seen; });
    if (std::chrono::steady_clock::now() >= deadline) {
      // Items lock mu_ themselves, so it is released before the last drain, which lets work that
      // arrived just before the timeout still satisfy pred().
      lk.unlock();
      runUntilIdle();
      return pred();
    }
  }
}

void MainQueue::run() {
  DrainScope scope(mu_, drainer_);
  for (;;) {
    runUntilIdle();
    std::unique_lock lk(mu_);
    // Tested after the drain, so work already due runs before a quit takes effect.
    if (quit_) {
      quit_ = false;  // a quit ends one run()
      return;
    }
    const auto next = nextDueLocked();
    // Something came due between the drain and this lock: go round again instead of sleeping.
    if (next && *next <= clock_->now()) continue;
    const std::uint64_t seen = posts_;
    wake_.waitUntil(lk, next ? *next : TimePoint::max(), [&] { return posts_ != seen || quit_; });
  }
}

void MainQueue::quit() {
  {
    std::lock_guard lk(mu_);
    quit_ = true;
    // The wait in runUntil() watches posts_ and not quit_, so the count must change for a quit to
    // make it test pred() again.
    ++posts_;
  }
  notifyPosted();
}

}  // namespace orv::platform
