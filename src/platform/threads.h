// Worker threads on the clock: the global BackgroundQueue (an elastic pool),
// named SerialQueues, and detachThread. Every one of their threads is a
// tracked worker of its clock (clock.h), so a test's advance() waits for them
// to be idle or in a clock wait.
//
// Owner: any thread posts. Each class's mu_ guards its task FIFO, its thread
// table and its flags; tasks run without it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/clock_condition.h"

namespace orv::platform {

class BackgroundQueue {
 public:
  // An idle thread leaves after `idleTime` on the clock.
  explicit BackgroundQueue(std::shared_ptr<Clock> clock, std::size_t maxThreads = 64,
                           Duration idleTime = std::chrono::seconds(10));
  ~BackgroundQueue();  // drops pending tasks, waits for running ones
  BackgroundQueue(const BackgroundQueue&) = delete;
  BackgroundQueue& operator=(const BackgroundQueue&) = delete;

  // The installed runtime's queue.
  static BackgroundQueue& global();

  // Never fails: when no new thread can start, the task waits for a thread
  // of the queue or the next dispatch that starts one.
  void dispatch(std::function<void()> fn);
  std::size_t threadCount() const;  // live threads

 private:
  void work();
  void reapLocked(std::vector<std::thread>& out);

  std::shared_ptr<Clock> clock_;
  const std::size_t maxThreads_;
  const Duration idleTime_;
  mutable std::mutex mu_;
  ClockCondition cv_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> exited_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class SerialQueue {
 public:
  SerialQueue(std::string name, std::shared_ptr<Clock> clock);
  ~SerialQueue();  // runs what was dispatched before, then joins
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return name_; }
  void dispatch(std::function<void()> fn);
  // Runs `fn` on the queue and waits (inline on the queue's own thread).
  void dispatchSync(const std::function<void()>& fn);
  bool onQueue() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void work();

  const std::string name_;
  std::shared_ptr<Clock> clock_;
  std::mutex mu_;
  ClockCondition cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// Starts `fn` on `out` as a tracked worker of `clock`, counted busy from
// before it exists so a test moving time never sees it idle before its
// first wait. False when the system gives no thread (a process or thread
// limit): `fn` is dropped, `out` is left as it was and nothing stays
// counted. The one place a thread start may fail; callers turn false into
// their own error.
[[nodiscard]] bool startTrackedThread(const std::shared_ptr<Clock>& clock, std::thread& out,
                                      std::function<void()> fn);

// Threads started with detachThread: tracked, and joined at teardown. A
// thread may belong to a group (a component that waits for its own threads
// when it stops, e.g. the SDK's clean-up).
class ThreadRegistry {
 public:
  explicit ThreadRegistry(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  ~ThreadRegistry();
  // False when no thread could start (see startTrackedThread).
  [[nodiscard]] bool start(std::string name, std::function<void()> fn, std::string group = {});
  // Joins every thread that ends within `bound` (real time); returns the
  // names of those still running (left detached).
  std::vector<std::string> joinAll(std::chrono::milliseconds bound);
  // Joins the threads of `group` (but the calling one) that end within
  // `bound`; returns the names of those still running, which stay tracked.
  std::vector<std::string> joinGroup(const std::string& group, std::chrono::milliseconds bound);
  std::size_t running() const;
  std::size_t running(const std::string& group) const;
  // Names of the threads still running (what a teardown still waits for).
  std::vector<std::string> runningNames() const;

 private:
  struct Entry {
    std::string name;
    std::string group;
    std::thread thread;
    std::shared_ptr<bool> done;  // under *stateMu_
  };
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  std::shared_ptr<std::condition_variable> ended_ = std::make_shared<std::condition_variable>();
  std::shared_ptr<std::mutex> stateMu_ = std::make_shared<std::mutex>();
  std::vector<Entry> entries_;
};

// Starts a tracked thread of the installed runtime, in `group` when given.
// False when the system gives no thread: nothing runs and nothing is left
// counted; the caller reports its own error.
[[nodiscard]] bool detachThread(std::string name, std::function<void()> fn, std::string group = {});

}  // namespace orv::platform
