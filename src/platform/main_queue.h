// The app's main queue: work posted from any thread, run in order on the
// app's main thread (or pumped by a test).
//
// Thread ownership: the item table, the clock and the quit flag are guarded by
// `mu_`. Items run on the draining thread without the lock held, so they may
// post more work. Only one thread drains at a time (the app's main thread in
// the program, the test thread in tests).
//
// Time: a queue on the real clock counts milliseconds on the monotonic clock
// since its creation; a queue on a virtual clock stands still until advance().
// Delayed work runs in the order of its due time, work due at the same time
// in the order it was posted.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace orv::platform {

class MainQueue {
 public:
  enum class ClockKind { kReal, kVirtual };

  explicit MainQueue(ClockKind clock = ClockKind::kReal);
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // The process's main queue (real clock).
  static MainQueue& shared();

  void post(std::function<void()> fn);
  void postAfter(std::uint64_t delayMs, std::function<void()> fn);

  // Runs every item that is due now, including items they post that are due
  // now too; returns how many ran.
  std::size_t runUntilIdle();
  // Virtual clock only: moves time forward by `ms`, running every item that
  // comes due on the way at its own time, in order; returns how many ran.
  // On the real clock it only runs what is due (as runUntilIdle).
  std::size_t advance(std::uint64_t ms);
  // The main thread's loop: runs items as they come due until quit() (a quit
  // made before run() ends the next run() once it has run what is due).
  void run();
  void quit();

  std::uint64_t nowMs() const;
  std::size_t pending() const;

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // due, posting order

  std::uint64_t nowLocked() const;
  // Takes the first item due at or before `limit`; false when none.
  bool takeDue(std::uint64_t limit, std::function<void()>* fn);

  const ClockKind clock_;
  const std::uint64_t originNs_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::map<Key, std::function<void()>> items_;
  std::uint64_t seq_ = 0;
  std::uint64_t virtualNow_ = 0;
  bool quit_ = false;
};

}  // namespace orv::platform
