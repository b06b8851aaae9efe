// Test helpers: run a body as a task of the layer and wait for its end, and
// wait for a condition with a bounded time instead of sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "base/vos/kernel/vos_kernel.h"
#include "support/wait.h"

namespace vostest {

// Spins (yielding) until pred holds or timeoutMs passes; true when it held.
template <class Pred>
bool WaitFor(Pred pred, int timeoutMs = 10000) {
  return orv::test::Eventually(pred, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(0));
}

// A fresh four-character task name.
inline std::string UniqueName() {
  static std::atomic<unsigned> counter{0};
  char buf[8];
  std::snprintf(buf, sizeof(buf), "t%03u", counter.fetch_add(1) % 1000);
  return buf;
}

inline void BodyEntry(uintptr_t body, uintptr_t, uintptr_t, uintptr_t) {
  (*reinterpret_cast<std::function<void()>*>(body))();
}

// A task running `body`. The destructor waits (bounded) for its end.
class Task {
 public:
  explicit Task(std::function<void()> body, VOS_TASK_EXIT_TYPE exitFn = nullptr)
      : body_(std::make_unique<std::function<void()>>(std::move(body))) {
    const uintptr_t args[4] = {reinterpret_cast<uintptr_t>(body_.get()), 0, 0, 0};
    rc_ = VOS_CreateTaskEx(UniqueName().c_str(), nullptr, &id_, BodyEntry, 10, 0, args,
                           VOS_TASK_MODE_PREEMPT, exitFn);
  }
  ~Task() {
    if (rc_ == 0 && !Join()) (void)body_.release();  // still running: never free its body
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  uint32_t rc() const { return rc_; }
  uint32_t id() const { return id_; }
  bool Join(uint32_t timeoutMs = 10000) { return VOS_T_WaitDeleted(id_, timeoutMs) == 0; }

 private:
  std::unique_ptr<std::function<void()>> body_;
  uint32_t id_ = 0;
  uint32_t rc_ = 1;
};

}  // namespace vostest
