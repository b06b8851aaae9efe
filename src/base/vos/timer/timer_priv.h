// Internals of the timer component: the record pool (guarded by the global
// lock) and the timer manager that owns the clock run loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/vos/timer/vos_timer.h"
#include "platform/run_loop.h"

namespace orv::vos::timer {

struct Record {
  uint32_t period = 0;
  uint8_t flags = 0;
  uint8_t state = VOS_TIMER_STATE_FREE;
  uint32_t id = 0;
  uint32_t expiries = 0;
  uint32_t owner = 0;
  uint32_t queue = 0;
  VOS_TIMER_FUNC routine = nullptr;
  uintptr_t argument = 0;
  uint64_t life = 0;      // changes on every creation and deletion
  uint32_t inFlight = 0;  // expiries queued and not yet taken
  bool draining = false;  // deleted, waiting for inFlight to reach 0
};

// Pool operations. Callers hold the global lock.
Record* Find(uint32_t id);
// Takes a record (group allocation as needed); null when none is left.
Record* Allocate();
// Puts a free record back on the tail of the free list.
void Release(Record& rec);
uint64_t NextLife();

// Clock-thread side: queues one expiry of the timer in its life `life`.
void timerExpireCB(uint32_t id, uint64_t life);  // the expiry of one platform timer

// The timer manager: one clock run loop and the platform timers by id.
class osal_timer_manager {
 public:
  platform::RunLoop& vclkRunloop() { return loop_; }
  // Body of the clock task: runs the clock run loop until it is stopped.
  void subRunLoopCreate() { loop_.run(); }
  // Creates the platform timer on the clock thread (waits for it). False
  // when the loop has stopped.
  bool timerCreat(uint32_t id, uint64_t life, uint32_t periodMs, bool repeating);
  // Cancels the platform timer of `id` in its life `life`, if still there.
  void timerCancel(uint32_t id, uint64_t life);
  // Looks one timer (or every timer) up under the lock and prints nothing:
  // kept because callers of the manager may still use them.
  void timerDump(uint32_t id);
  void timerDumpAll();

 private:
  struct Entry {
    uint64_t life;
    platform::TimerId timer;
  };
  std::mutex mu_;  // guards dictionary_
  std::map<uint32_t, Entry> dictionary_;
  platform::RunLoop loop_;
};

// The single manager, created on first use; null outside VOS_TimerInit ..
// VOS_TimerRelease.
std::shared_ptr<osal_timer_manager> getInstance();
void Enable();
// Stores the time base of VOS_Tm_Now (vos_clock.cpp).
void TakeTimeBase();

}  // namespace orv::vos::timer
