// Internals of the layer's kernel shared by the semaphore, queue and IPC
// parts: the global mutex with its owner word, the wait that fully releases
// it, and the counting-semaphore primitive. Not for other components.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The global lock and the thread that holds it (0: nobody).
extern std::mutex g_stSplMutex;
extern std::atomic<pthread_t> g_threadid;

namespace orv::vos {

// Deadline on the monotonic clock; timeoutMs 0 means none.
struct Deadline {
  explicit Deadline(uint32_t timeoutMs)
      : unlimited(timeoutMs == 0),
        at(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  bool unlimited;
  std::chrono::steady_clock::time_point at;
};

// Caller holds the global lock. Waits on `cv` until `pred` holds or the
// deadline passes, with the lock fully released meanwhile; ownership is the
// caller's again on return. Returns pred's final value.
template <class Pred>
bool WaitUnderGlobal(std::condition_variable& cv, const Deadline& deadline, Pred pred) {
  const pthread_t self = pthread_self();
  std::unique_lock<std::mutex> lk(g_stSplMutex, std::adopt_lock);
  g_threadid.store(0, std::memory_order_relaxed);
  bool ok = true;
  if (deadline.unlimited) {
    cv.wait(lk, pred);
  } else {
    ok = cv.wait_until(lk, deadline.at, pred);
  }
  g_threadid.store(self, std::memory_order_relaxed);
  lk.release();
  return ok;
}

// Scoped take of the global lock (nested-aware).
class GlobalGuard {
 public:
  GlobalGuard();
  ~GlobalGuard();
  GlobalGuard(const GlobalGuard&) = delete;
  GlobalGuard& operator=(const GlobalGuard&) = delete;

 private:
  int value_;
};

// Gives up the caller's hold on the global lock (nested or not) for the
// scope of a blocking call that is not a wait on the global mutex itself.
class GlobalLockSuspend {
 public:
  GlobalLockSuspend();
  ~GlobalLockSuspend();
  GlobalLockSuspend(const GlobalLockSuspend&) = delete;
  GlobalLockSuspend& operator=(const GlobalLockSuspend&) = delete;

 private:
  bool held_ = false;
};

// Counting semaphore: a signed count with an optional maximum (negative:
// none), a mutex and a condition. Result codes are the primitive's own:
// 0 ok, 2 create failed, 3 try-P found 0, 4 time-out, 6 wait ended because
// the semaphore was deleted or re-created.
class CountingSem {
 public:
  static constexpr uint32_t kOk = 0;
  static constexpr uint32_t kCreateFailed = 2;
  static constexpr uint32_t kEmpty = 3;
  static constexpr uint32_t kTimeout = 4;
  static constexpr uint32_t kOtherError = 6;

  uint32_t Create(int32_t count, int32_t maximum);
  // Waits up to timeoutMs (0 = no limit). `generation` (from Generation())
  // ties the wait to one life of the semaphore: a delete or re-create ends
  // it with kOtherError instead of letting it consume a new life's count.
  uint32_t P(uint32_t timeoutMs, uint64_t generation);
  uint32_t TryP();
  uint32_t V();
  // V for one life only: 1 when the semaphore was deleted or re-created
  // since `generation` was read.
  uint32_t V(uint64_t generation);
  uint32_t Delete();
  int32_t Count();
  uint64_t Generation();

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int32_t count_ = 0;
  int32_t maximum_ = -1;
  bool alive_ = false;
  uint64_t generation_ = 0;
};

}  // namespace orv::vos
