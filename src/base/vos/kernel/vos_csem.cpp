// The counting-semaphore primitive under the numbered semaphores.
#include "base/vos/kernel/vos_kernel_priv.h"

namespace orv::vos {

uint32_t CountingSem::Create(int32_t count, int32_t maximum) {
  std::lock_guard<std::mutex> lk(mutex_);
  count_ = count;
  maximum_ = maximum;
  alive_ = true;
  ++generation_;
  return kOk;
}

uint32_t CountingSem::P(uint32_t timeoutMs, uint64_t generation) {
  // The deadline is fixed before the mutex is taken, so time spent blocked on the mutex counts
  // against timeoutMs.
  const Deadline deadline(timeoutMs);
  std::unique_lock<std::mutex> lk(mutex_);
  auto ready = [&] { return generation_ != generation || !alive_ || count_ > 0; };
  if (deadline.unlimited) {
    cond_.wait(lk, ready);
  } else if (!cond_.wait_until(lk, deadline.at, ready)) {
    return kTimeout;
  }
  // The wait also ends on a delete or re-create, so the life is checked again before a count is
  // taken.
  if (generation_ != generation || !alive_) return kOtherError;
  --count_;
  return kOk;
}

uint32_t CountingSem::TryP() {
  std::lock_guard<std::mutex> lk(mutex_);
  if (!alive_ || count_ <= 0) return kEmpty;
  --count_;
  return kOk;
}

uint32_t CountingSem::V() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (!alive_) return 1;
    // At the maximum the call still returns kOk but adds nothing: with maximum 1, two V calls from
    // 0 leave 1.
    if (maximum_ < 0 || count_ < maximum_) ++count_;
  }
  cond_.notify_one();
  return kOk;
}

uint32_t CountingSem::V(uint64_t generation) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (!alive_ || generation_ != generation) return 1;
    if (maximum_ < 0 || count_ < maximum_) ++count_;
  }
  cond_.notify_one();
  return kOk;
}

uint32_t CountingSem::Delete() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (!alive_) return 1;
    alive_ = false;
    // Create raises the number too, so a waiter that wakes only after a re-create still sees a
    // mismatch: it waits with 1, Delete makes 2, Create 3.
    ++generation_;
  }
  cond_.notify_all();  // waiters of this life end with kOtherError
  return kOk;
}

int32_t CountingSem::Count() {
  std::lock_guard<std::mutex> lk(mutex_);
  return count_;
}

uint64_t CountingSem::Generation() {
  std::lock_guard<std::mutex> lk(mutex_);
  return generation_;
}

}  // namespace orv::vos
