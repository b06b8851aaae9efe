#include "platform/main_queue.h"

#include <chrono>

namespace orv::platform {
namespace {

std::uint64_t monotonicNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

MainQueue::MainQueue(ClockKind clock) : clock_(clock), originNs_(monotonicNs()) {}

MainQueue& MainQueue::shared() {
  static MainQueue queue;
  return queue;
}

std::uint64_t MainQueue::nowLocked() const {
  if (clock_ == ClockKind::kVirtual) return virtualNow_;
  return (monotonicNs() - originNs_) / 1000000;
}

std::uint64_t MainQueue::nowMs() const {
  std::lock_guard lk(mu_);
  return nowLocked();
}

std::size_t MainQueue::pending() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

void MainQueue::post(std::function<void()> fn) { postAfter(0, std::move(fn)); }

void MainQueue::postAfter(std::uint64_t delayMs, std::function<void()> fn) {
  if (!fn) return;
  {
    std::lock_guard lk(mu_);
    items_.emplace(Key{nowLocked() + delayMs, seq_++}, std::move(fn));
  }
  wake_.notify_all();
}

bool MainQueue::takeDue(std::uint64_t limit, std::function<void()>* fn) {
  std::lock_guard lk(mu_);
  if (items_.empty() || items_.begin()->first.first > limit) return false;
  auto node = items_.extract(items_.begin());
  // Virtual time reaches each item's due time before the item runs.
  if (clock_ == ClockKind::kVirtual && node.key().first > virtualNow_) virtualNow_ = node.key().first;
  *fn = std::move(node.mapped());
  return true;
}

std::size_t MainQueue::runUntilIdle() {
  std::size_t ran = 0;
  std::function<void()> fn;
  while (takeDue(nowMs(), &fn)) {
    fn();
    fn = nullptr;
    ++ran;
  }
  return ran;
}

std::size_t MainQueue::advance(std::uint64_t ms) {
  if (clock_ != ClockKind::kVirtual) return runUntilIdle();
  const std::uint64_t target = nowMs() + ms;
  std::size_t ran = 0;
  std::function<void()> fn;
  while (takeDue(target, &fn)) {
    fn();
    fn = nullptr;
    ++ran;
  }
  {
    std::lock_guard lk(mu_);
    if (virtualNow_ < target) virtualNow_ = target;
  }
  wake_.notify_all();
  return ran;
}

void MainQueue::run() {
  for (;;) {
    runUntilIdle();
    std::unique_lock lk(mu_);
    if (quit_) {
      quit_ = false;  // a quit ends one run()
      return;
    }
    if (items_.empty()) {
      wake_.wait(lk);
    } else if (clock_ == ClockKind::kReal) {
      const std::uint64_t due = items_.begin()->first.first;
      const std::uint64_t now = nowLocked();
      if (due > now) wake_.wait_for(lk, std::chrono::milliseconds(due - now));
    } else if (items_.begin()->first.first > virtualNow_) {
      wake_.wait(lk);  // only advance() moves virtual time
    }
  }
}

void MainQueue::quit() {
  {
    std::lock_guard lk(mu_);
    quit_ = true;
  }
  wake_.notify_all();
}

}  // namespace orv::platform
