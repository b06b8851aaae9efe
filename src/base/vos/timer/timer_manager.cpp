// The timer manager: the clock task's run loop and the platform timer of
// every live timer id.
//
// Thread ownership: platform timers are added only on the clock thread
// (Schedule hands the work over with runSync and waits); their callbacks run
// there and only queue messages and write events. The dictionary is guarded
// by the manager's mutex; cancelling happens outside it, because a cancel
// from a foreign thread waits for a firing callback to finish.
#include <chrono>
#include <utility>

#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/timer/timer_priv.h"

namespace orv::vos::timer {
namespace {

std::mutex g_managerInstanceMu;  // guards the three below
std::shared_ptr<osal_timer_manager> g_pstInstance;
uint32_t g_clockTask = 0;
// Between VOS_TimerInit and VOS_TimerRelease: a clock task that starts late
// must not bring up a manager nobody would ever stop.
bool g_enabled = false;

}  // namespace

bool osal_timer_manager::timerCreat(uint32_t id, uint64_t life, uint32_t periodMs, bool repeating) {
  platform::TimerId timer = 0;
  const bool ran = loop_.runSync([&] {
    timer = loop_.addTimer(periodMs, repeating, [id, life] { timerExpireCB(id, life); });
    if (timer == 0) return;
    std::lock_guard lk(mu_);
    dictionary_[id] = Entry{life, timer};
  });
  return ran && timer != 0;
}

void osal_timer_manager::timerCancel(uint32_t id, uint64_t life) {
  platform::TimerId timer = 0;
  {
    std::lock_guard lk(mu_);
    auto it = dictionary_.find(id);
    if (it == dictionary_.end() || it->second.life != life) return;
    timer = it->second.timer;
    dictionary_.erase(it);
  }
  loop_.cancel(timer);
}

void osal_timer_manager::timerDump(uint32_t id) {
  std::lock_guard lk(mu_);
  (void)dictionary_.find(id);
}

void osal_timer_manager::timerDumpAll() {
  size_t count = 0;
  {
    std::lock_guard lk(mu_);
    count = dictionary_.size();
  }
  for (size_t i = 0; i < count; ++i) timerDump(static_cast<uint32_t>(i));
}

std::shared_ptr<osal_timer_manager> getInstance() {
  std::lock_guard lk(g_managerInstanceMu);
  if (g_pstInstance == nullptr && g_enabled) g_pstInstance = std::make_shared<osal_timer_manager>();
  return g_pstInstance;
}

void Enable() {
  std::lock_guard lk(g_managerInstanceMu);
  g_enabled = true;
}

}  // namespace orv::vos::timer

using namespace orv::vos::timer;

void VOS_ClockTask(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  std::shared_ptr<osal_timer_manager> manager = getInstance();
  if (manager == nullptr) return;
  {
    std::lock_guard lk(g_managerInstanceMu);
    g_clockTask = VOS_GetCurrentTaskID();
  }
  // Runs until VOS_TimerRelease stops the loop.
  manager->subRunLoopCreate();
}

uint32_t VOS_TimerRelease(uint32_t timeoutMs) {
  std::shared_ptr<osal_timer_manager> manager;
  uint32_t clockTask = 0;
  {
    std::lock_guard lk(g_managerInstanceMu);
    manager = std::move(g_pstInstance);
    g_pstInstance.reset();
    g_enabled = false;
    clockTask = g_clockTask;
    g_clockTask = 0;
  }
  if (manager == nullptr) return 0;
  // Drops every platform timer and waits for a firing callback to finish.
  manager->vclkRunloop().stop();
  if (clockTask != 0 && VOS_T_WaitDeleted(clockTask, timeoutMs) != 0) return 1;
  return 0;
}
