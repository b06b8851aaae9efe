#include "platform/threads.h"

#include <pthread.h>

#include "platform/runtime.h"

namespace orv::platform {
namespace {

void nameThread(const std::string& name) {
  // Linux limits thread names to 15 bytes.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// Takes the first task and runs it with `lk` released (its captures die
// before the lock is taken again).
void runFront(std::unique_lock<std::mutex>& lk, std::deque<std::function<void()>>& tasks) {
  auto fn = std::move(tasks.front());
  tasks.pop_front();
  lk.unlock();
  fn();
  fn = nullptr;
  lk.lock();
}

}  // namespace

BackgroundQueue::BackgroundQueue(std::shared_ptr<Clock> clock, std::size_t maxThreads, Duration idleTime)
    : clock_(std::move(clock)), maxThreads_(maxThreads == 0 ? 1 : maxThreads), idleTime_(idleTime), cv_(*clock_) {}

BackgroundQueue::~BackgroundQueue() {
  std::deque<std::function<void()>> dropped;
  std::map<std::thread::id, std::thread> threads;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    dropped.swap(tasks_);
    threads.swap(threads_);
  }
  cv_.notifyAll();
  for (auto& [id, t] : threads) t.join();
}

BackgroundQueue& BackgroundQueue::global() { return Runtime::current().backgroundQueue(); }

std::size_t BackgroundQueue::threadCount() const {
  std::lock_guard lk(mu_);
  return threads_.size() - exited_.size();
}

void BackgroundQueue::reapLocked(std::vector<std::thread>& out) {
  for (const auto id : exited_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    out.push_back(std::move(it->second));
    threads_.erase(it);
  }
  exited_.clear();
}

void BackgroundQueue::dispatch(std::function<void()> fn) {
  if (!fn) return;
  std::vector<std::thread> finished;
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    reapLocked(finished);
    tasks_.push_back(std::move(fn));
    // Elastic: a new thread whenever no idle one is waiting for this task.
    // Without a new thread the task waits for one that runs, or for the
    // next dispatch that can start one.
    std::thread t;
    if (idle_ < tasks_.size() && threads_.size() < maxThreads_ && startTrackedThread(clock_, t, [this] { work(); })) {
      const auto id = t.get_id();
      threads_.emplace(id, std::move(t));
    }
  }
  cv_.notifyAll();
  for (auto& t : finished) t.join();  // already returned from work()
}

void BackgroundQueue::work() {
  nameThread("orv-background");
  std::unique_lock lk(mu_);
  for (;;) {
    if (!tasks_.empty()) {
      runFront(lk, tasks_);
      continue;
    }
    if (stopping_) return;
    ++idle_;
    const bool woken =
        cv_.waitUntil(lk, clock_->now() + idleTime_, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (!woken) {
      exited_.push_back(std::this_thread::get_id());  // joined by the next dispatch or the destructor
      return;
    }
  }
}

SerialQueue::SerialQueue(std::string name, std::shared_ptr<Clock> clock)
    : name_(std::move(name)), clock_(std::move(clock)), cv_(*clock_) {
  clock_->enterBusy();  // adopted by the thread
  thread_ = std::thread([this] { work(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notifyAll();
  thread_.join();
}

void SerialQueue::dispatch(std::function<void()> fn) {
  if (!fn) return;
  {
    std::lock_guard lk(mu_);
    tasks_.push_back(std::move(fn));
  }
  cv_.notifyAll();
}

void SerialQueue::dispatchSync(const std::function<void()>& fn) {
  if (onQueue()) {
    fn();
    return;
  }
  std::mutex mu;
  ClockCondition done(*clock_);
  bool finished = false;
  dispatch([&] {
    fn();
    std::lock_guard lk(mu);
    finished = true;
    done.notifyAll();
  });
  std::unique_lock lk(mu);
  done.wait(lk, [&] { return finished; });
}

void SerialQueue::work() {
  nameThread(name_);
  TrackedThreadScope tracked(*clock_, TrackedThreadScope::Adopt{});
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, everything dispatched has run
    runFront(lk, tasks_);
  }
}

ThreadRegistry::~ThreadRegistry() { joinAll(std::chrono::milliseconds(0)); }

bool startTrackedThread(const std::shared_ptr<Clock>& clock, std::thread& out, std::function<void()> fn) {
  clock->enterBusy();  // adopted by the thread
  try {
    out = std::thread([clock, fn = std::move(fn)]() mutable {
      TrackedThreadScope tracked(*clock, TrackedThreadScope::Adopt{});
      fn();
      fn = nullptr;  // its captures die while the thread still counts as busy
    });
  } catch (const std::system_error&) {
    // No thread adopts the count: a virtual clock would wait for it forever.
    clock->leaveBusy();
    return false;
  }
  return true;
}

bool ThreadRegistry::start(std::string name, std::function<void()> fn, std::string group) {
  auto done = std::make_shared<bool>(false);
  std::thread t;
  const bool started = startTrackedThread(
      clock_, t, [stateMu = stateMu_, ended = ended_, done, name, fn = std::move(fn)]() mutable {
        nameThread(name);
        fn();
        fn = nullptr;
        std::lock_guard sk(*stateMu);
        *done = true;
        ended->notify_all();
      });
  if (!started) return false;
  std::lock_guard lk(mu_);
  entries_.push_back(Entry{std::move(name), std::move(group), std::move(t), std::move(done)});
  return true;
}

std::size_t ThreadRegistry::running() const {
  std::lock_guard lk(mu_);
  std::lock_guard sk(*stateMu_);
  std::size_t n = 0;
  for (const auto& e : entries_) n += *e.done ? 0 : 1;
  return n;
}

std::vector<std::string> ThreadRegistry::runningNames() const {
  std::lock_guard lk(mu_);
  std::lock_guard sk(*stateMu_);
  std::vector<std::string> names;
  for (const auto& e : entries_) {
    if (!*e.done) names.push_back(e.name);
  }
  return names;
}

std::size_t ThreadRegistry::running(const std::string& group) const {
  std::lock_guard lk(mu_);
  std::lock_guard sk(*stateMu_);
  std::size_t n = 0;
  for (const auto& e : entries_) n += e.group == group && !*e.done ? 1 : 0;
  return n;
}

std::vector<std::string> ThreadRegistry::joinGroup(const std::string& group, std::chrono::milliseconds bound) {
  const auto self = std::this_thread::get_id();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Threads of the group may start more of it while it ends: take out the
    // ended ones, wait for one of the rest to end, and look again.
    std::vector<Entry> ended;
    std::vector<std::string> left;
    std::vector<std::shared_ptr<bool>> waited;
    {
      std::lock_guard lk(mu_);
      std::lock_guard sk(*stateMu_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->group != group || it->thread.get_id() == self) {
          ++it;
        } else if (*it->done) {
          ended.push_back(std::move(*it));
          it = entries_.erase(it);
        } else {
          left.push_back(it->name);
          waited.push_back(it->done);
          ++it;
        }
      }
    }
    for (auto& e : ended) e.thread.join();
    if (waited.empty()) return left;
    std::unique_lock sk(*stateMu_);
    const bool one = ended_->wait_until(sk, deadline, [&] {
      for (const auto& d : waited)
        if (*d) return true;
      return false;
    });
    if (!one) return left;
  }
}

std::vector<std::string> ThreadRegistry::joinAll(std::chrono::milliseconds bound) {
  std::vector<Entry> entries;
  {
    std::lock_guard lk(mu_);
    entries.swap(entries_);
  }
  {
    std::unique_lock sk(*stateMu_);
    ended_->wait_for(sk, bound, [&] {
      for (const auto& e : entries)
        if (!*e.done) return false;
      return true;
    });
  }
  std::vector<std::string> left;
  for (auto& e : entries) {
    bool done;
    {
      std::lock_guard sk(*stateMu_);
      done = *e.done;
    }
    if (done) {
      e.thread.join();
    } else {
      left.push_back(e.name);
      e.thread.detach();  // it holds its own references to the shared state
    }
  }
  return left;
}

bool detachThread(std::string name, std::function<void()> fn, std::string group) {
  return Runtime::current().threads().start(std::move(name), std::move(fn), std::move(group));
}

}  // namespace orv::platform
