#include "mdm/common/common.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/clock_condition.h"
#include "platform/process_hooks.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "workbench/context/context.h"
#include "workbench/shell/shell.h"

int MDM_Mutex_Init(pthread_mutex_t* mutex, MdmMutexKind kind) {
  if (mutex == nullptr) return EINVAL;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, kind == MdmMutexKind::Recursive ? PTHREAD_MUTEX_RECURSIVE
                                                                   : PTHREAD_MUTEX_ERRORCHECK);
  const int rc = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) MDM_LOG(ORVANTA_LOG_ERR, "mutex init error(%d)", rc);
  return rc;
}

void MDM_Mutex_Destroy(pthread_mutex_t* mutex) {
  if (mutex != nullptr) pthread_mutex_destroy(mutex);
}

const char* MDM_Mutex_ErrorText(int error) {
  switch (error) {
    case EPERM: return "The current thread does not own the mutex.";
    case EDEADLK: return "The current thread already owns the mutex.";
    case EINVAL: return "The value specified by mutex does not refer to an initialized mutex object.";
    default: return "Unknown error.";
  }
}

namespace {

// The line goes to the engine's log and to the platform's sink, which is
// stderr until the app shell points it at the log service, so that the
// reason of the exit is seen even before the log service runs.
void Fail(const char* what, int rc) {
  char line[160];
  std::snprintf(line, sizeof line, "%s error(%d:%s) !", what, rc, MDM_Mutex_ErrorText(rc));
  MDM_LOG(ORVANTA_LOG_CRITICAL, "%s", line);
  mutex_log_err("%s", line);
  orv::platform::logLine(line);
  orv::platform::exitProcess(1);
}

}  // namespace

bool MDM_Mutex_Lock(pthread_mutex_t* mutex) {
  const int rc = mutex == nullptr ? EINVAL : pthread_mutex_lock(mutex);
  if (rc == 0) return true;
  Fail("lock", rc);
  return false;
}

bool MDM_Mutex_Unlock(pthread_mutex_t* mutex) {
  const int rc = mutex == nullptr ? EINVAL : pthread_mutex_unlock(mutex);
  if (rc == 0) return true;
  Fail("unlock", rc);
  return false;
}

namespace {

// A thread asleep on the clock; a stop wakes it at once, whatever the clock.
struct Sleeper {
  explicit Sleeper(orv::platform::Clock& clock) : cond(clock) {}
  std::mutex mu;
  orv::platform::ClockCondition cond;
};

struct Threads {
  std::mutex mu;
  std::condition_variable ended;
  uint32_t running = 0;  // mu
  std::atomic<bool> stopping{false};
  std::mutex sleepMu;               // before a sleeper's own lock
  std::vector<Sleeper*> sleepers;   // sleepMu
  std::vector<orv::platform::ClockCondition*> waits;  // sleepMu; notified without their owner's lock
};

Threads& threads() {
  static Threads t;
  return t;
}

}  // namespace

bool MDM_Thread_Start(const std::string& name, std::function<void()> body) {
  if (!body) return false;
  Threads& t = threads();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    ++t.running;
  }
  auto ended = [] {
    Threads& t = threads();
    std::lock_guard<std::mutex> lock(t.mu);
    --t.running;
    t.ended.notify_all();
  };
  if (!orv::platform::detachThread(name, [body = std::move(body), ended] {
        body();
        ended();
      })) {
    // Never started: a stop must not wait for it.
    ended();
    return false;
  }
  return true;
}

MDM_ThreadCounted::MDM_ThreadCounted() {
  Threads& t = threads();
  std::lock_guard<std::mutex> lock(t.mu);
  ++t.running;
}

MDM_ThreadCounted::~MDM_ThreadCounted() {
  Threads& t = threads();
  std::lock_guard<std::mutex> lock(t.mu);
  --t.running;
  t.ended.notify_all();
}

bool MDM_Thread_Stopping(void) { return threads().stopping.load(); }

uint32_t MDM_Thread_Running(void) {
  Threads& t = threads();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.running;
}

bool MDM_Thread_StopAll(uint32_t boundMs) {
  Threads& t = threads();
  t.stopping.store(true);
  {
    std::lock_guard<std::mutex> sleepLock(t.sleepMu);
    for (Sleeper* s : t.sleepers) {
      // Taking its lock orders the stop before its next look at the flag.
      { std::lock_guard<std::mutex> held(s->mu); }
      s->cond.notifyAll();
    }
  }
  // A waiter of MDM_Clock_WaitUntil may look at the flag just before it is
  // set and wait after the notification: the conditions are notified again
  // in short slices until every thread ended or the bound passed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  std::unique_lock<std::mutex> lock(t.mu);
  bool done = false;
  for (;;) {
    {
      lock.unlock();
      std::lock_guard<std::mutex> sleepLock(t.sleepMu);
      for (orv::platform::ClockCondition* c : t.waits) c->notifyAll();
      lock.lock();
    }
    const auto slice = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    done = t.ended.wait_until(lock, slice, [&] { return t.running == 0; });
    if (done || std::chrono::steady_clock::now() >= until) break;
  }
  t.stopping.store(false);
  return done;
}

int64_t MDM_Clock_Now(void) {
  const auto wall = orv::platform::Runtime::current().clock().wallNow();
  return std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
}

bool MDM_Clock_SleepMs(uint32_t ms) {
  // In slices of a second of clock time; a stop ends the sleep at once (a
  // virtual clock may never reach the deadline).
  orv::platform::Clock& clock = orv::platform::Runtime::current().clock();
  Threads& t = threads();
  Sleeper sleeper(clock);
  {
    std::lock_guard<std::mutex> sleepLock(t.sleepMu);
    t.sleepers.push_back(&sleeper);
  }
  uint32_t left = ms;
  while (left > 0 && !t.stopping.load()) {
    const uint32_t step = left < 1000 ? left : 1000;
    std::unique_lock<std::mutex> lk(sleeper.mu);
    sleeper.cond.waitUntil(lk, clock.now() + std::chrono::milliseconds(step), [&] { return t.stopping.load(); });
    left -= step;
  }
  {
    std::lock_guard<std::mutex> sleepLock(t.sleepMu);
    std::erase(t.sleepers, &sleeper);
  }
  return !t.stopping.load();
}

bool MDM_Clock_WaitUntil(orv::platform::ClockCondition& cond, std::unique_lock<std::mutex>& lk,
                         orv::platform::TimePoint deadline, const std::function<bool()>& pred) {
  Threads& t = threads();
  {
    std::lock_guard<std::mutex> sleepLock(t.sleepMu);
    t.waits.push_back(&cond);
  }
  const bool result = cond.waitUntil(lk, deadline, [&] { return t.stopping.load() || pred(); }) && pred();
  {
    std::lock_guard<std::mutex> sleepLock(t.sleepMu);
    // One entry of this wait (the same condition may be waited on twice).
    auto it = std::find(t.waits.begin(), t.waits.end(), &cond);
    if (it != t.waits.end()) t.waits.erase(it);
  }
  return result;
}

void MDM_SendMessage(const char* text) {
  if (text == nullptr) return;
  if (g_eOrvanta_Status.load() <= 1) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_SendMessage, UI not exist, ignore MDM_SendMessage.");
    return;
  }
  VOS_MDM_SendMessage(text);
}
