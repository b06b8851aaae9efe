// Posting, timers, cancellation and runSync of the main queue (main_queue.h).
#include "platform/main_queue.h"

#include "platform/runtime.h"

namespace orv::platform {
namespace {

std::shared_ptr<Clock> makeQueueClock(MainQueue::ClockKind kind) {
  if (kind == MainQueue::ClockKind::kVirtual) return std::make_shared<VirtualClock>();
  return std::make_shared<RealClock>();
}

}  // namespace

MainQueue::Item MainQueue::makeItem(std::function<void()> fn, const void* owner, std::string label) {
  Item item;
  item.fn = std::make_shared<std::function<void()>>(std::move(fn));
  item.owner = owner;
  item.label = std::move(label);
  return item;
}

MainQueue::MainQueue(ClockKind clock) : MainQueue(makeQueueClock(clock)) {}

// The initialisers for origin_ and wake_ use clock_, so clock_ must stay declared before them in
// the class.
MainQueue::MainQueue(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), origin_(clock_->now()), wake_(*clock_) {}

MainQueue::~MainQueue() {
  // Items own captures whose destructors may post: release them unlocked.
  std::map<Key, Item> items;
  {
    std::lock_guard lk(mu_);
    items.swap(items_);
    timers_.clear();
  }
}

MainQueue& MainQueue::shared() { return Runtime::current().mainQueue(); }

void MainQueue::bindCurrentThread() {
  std::lock_guard lk(mu_);
  bound_ = std::this_thread::get_id();
}

bool MainQueue::isMainThread() const {
  std::lock_guard lk(mu_);
  const auto self = std::this_thread::get_id();
  // drainer_ covers a thread that pumps without having been bound, such as a test. The bound
  // thread still counts as main while another one drains.
  return self == bound_ || self == drainer_;
}

// Counts from the queue's construction, not from the clock's own zero, and drops fractions: 1999
// microseconds give 1.
std::uint64_t MainQueue::nowMs() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - origin_).count());
}

std::size_t MainQueue::pending() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

std::vector<std::string> MainQueue::pendingLabels() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& [key, item] : items_) out.push_back(item.label.empty() ? "(unlabelled)" : item.label);
  return out;
}

// Two conditions are woken because run() and runOnceBefore() wait on the queue's clock, while
// runUntil() waits in real time.
void MainQueue::notifyPosted() {
  wake_.notifyAll();
  realWake_.notify_all();
}

TimerId MainQueue::schedule(TimePoint due, Item item) {
  // An empty function takes no place in the queue and gives id 0. Since ids start at 1, cancel(0)
  // finds nothing.
  if (!item.fn || !*item.fn) return 0;
  TimerId id;
  {
    std::lock_guard lk(mu_);
    id = nextId_++;
    item.id = id;
    // The sequence number makes keys unique and keeps posting order among equal due times: two
    // posts for time T might get (T, 7) and (T, 8).
    const Key key{due, seq_++};
    timers_.emplace(id, key);
    items_.emplace(key, std::move(item));
    // Waiters compare this counter with the value they saw before sleeping, so it has to change
    // under mu_ together with the item table.
    ++posts_;
  }
  notifyPosted();
  return id;
}

void MainQueue::post(std::function<void()> fn, const void* owner) {
  schedule(clock_->now(), makeItem(std::move(fn), owner));
}

TimerId MainQueue::postAfter(std::uint64_t delayMs, std::function<void()> fn, const void* owner) {
  return postAfter(std::chrono::milliseconds(delayMs), std::move(fn), owner);
}

TimerId MainQueue::postAfter(Duration delay, std::function<void()> fn, const void* owner, std::string label) {
  Item item = makeItem(std::move(fn), owner);
  item.label = std::move(label);
  return schedule(clock_->now() + delay, std::move(item));
}

TimerId MainQueue::addTimer(Duration period, bool repeating, std::function<void()> fn, const void* owner,
                            std::string label) {
  // runOne() divides by the period when it skips overrun slots, so a zero period must not get in.
  if (period <= Duration::zero()) return 0;
  Item item = makeItem(std::move(fn), owner);
  item.period = period;
  item.repeating = repeating;
  item.label = std::move(label);
  return schedule(clock_->now() + period, std::move(item));
}

// True for a pending item, and also for a repeating timer cancelled during its own callback. False
// once a one-shot has begun, because runOne() drops its index entry before calling it.
bool MainQueue::cancel(TimerId id) {
  // Declared before the lock guard and therefore destroyed after it. A capture whose destructor
  // calls back into the queue would otherwise lock mu_ twice on one thread.
  std::shared_ptr<std::function<void()>> doomed;  // released unlocked
  std::lock_guard lk(mu_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  // A firing repeating timer has no item now: dropping its index entry keeps
  // it from being rescheduled.
  if (auto node = items_.extract(it->second); !node.empty()) doomed = std::move(node.mapped().fn);
  timers_.erase(it);
  return true;
}

std::size_t MainQueue::cancelAll(const void* owner) {
  // Declared ahead of the lock for the same reason as in cancel(): the captures are destroyed once
  // mu_ is free.
  std::vector<std::shared_ptr<std::function<void()>>> doomed;
  std::lock_guard lk(mu_);
  for (auto it = items_.begin(); it != items_.end();) {
    // A null owner matches nothing, so work posted without an owner cannot be cancelled as a group
    // and cancelAll(nullptr) returns 0.
    if (owner == nullptr || it->second.owner != owner) {
      ++it;
      continue;
    }
    timers_.erase(it->second.id);
    doomed.push_back(std::move(it->second.fn));
    it = items_.erase(it);
  }
  return doomed.size();
}

void MainQueue::runSync(const std::function<void()>& fn) { runSync(fn, Duration::max()); }

bool MainQueue::runSync(const std::function<void()>& fn, Duration timeout) {
  if (!fn) return false;
  // Posting and then waiting here would block the very thread that has to run the item.
  if (isMainThread()) {
    fn();
    return true;
  }
  struct State {
    std::mutex mu;
    ClockCondition done;
    bool started = false, finished = false;
    explicit State(Clock& c) : done(c) {}
  };
  // Shared with the posted item, because the caller can wake and return while the item is still
  // leaving its last lock. `fn` is captured by reference instead, which holds because this method
  // returns only after the item was cancelled or has finished.
  auto st = std::make_shared<State>(*clock_);
  // Adding Duration::max() to the current time would overflow, so "no timeout" maps straight to
  // the latest time point.
  const TimePoint deadline = timeout == Duration::max() ? TimePoint::max() : clock_->now() + timeout;
  const TimerId id = schedule(clock_->now(), makeItem([st, &fn] {
                                                    {
                                                      std::lock_guard lk(st->mu);
                                                      st->started = true;
                                                    }
                                                    fn();
                                                    std::lock_guard lk(st->mu);
                                                    st->finished = true;
                                                    st->done.notifyAll();
                                                  }, nullptr, "runSync"));
  std::unique_lock lk(st->mu);
  // The deadline limits the start, not the run: with a 50 ms timeout, work that starts at 40 ms
  // and takes 200 ms returns true at about 240 ms.
  if (st->done.waitUntil(lk, deadline, [&] { return st->started; })) {
    st->done.wait(lk, [&] { return st->finished; });
    return true;
  }
  lk.unlock();
  // cancel() settles the race with main. True means the item was still queued and will not run;
  // false means runOne() has already taken it.
  if (cancel(id)) return false;
  // Main took it just now: it runs, and `fn` must outlive it.
  lk.lock();
  st->done.wait(lk, [&] { return st->finished; });
  return true;
}

std::uint64_t MainQueue::addTurnEndObserver(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  const std::uint64_t id = nextObserver_++;
  observers_.emplace(id, std::make_shared<std::function<void()>>(std::move(fn)));
  return id;
}

// A turn end that has already collected its callbacks holds its own pointers, so an observer
// removed at that moment can still be called once more.
void MainQueue::removeTurnEndObserver(std::uint64_t id) {
  std::lock_guard lk(mu_);
  observers_.erase(id);
}

}  // namespace orv::platform
