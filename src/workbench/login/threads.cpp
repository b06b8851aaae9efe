// The thread registry of the keep-alive, detector and network-resume threads.
// Threads are counted busy on the platform clock before they exist, so a
// test that moves time never sees a new thread as idle; every sleep is a
// wait on one clock condition that the stop wakes.
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/clock_condition.h"
#include "platform/runtime.h"
#include "workbench/login/session.h"
#include "workbench/login/session_priv.h"
#include "workbench/public/public.h"
#include "workbench/wuikm/wuikm.h"

namespace orv::mavlen::session {
namespace {

struct Entry {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// Never destroyed: a thread still running at process exit never meets a
// destroyed registry.
struct Threads {
  std::mutex mu;
  std::shared_ptr<platform::Clock> clock;  // of the first start since the last stop
  std::unique_ptr<platform::ClockCondition> cond;
  std::vector<Entry> entries;
  bool stop = false;
  bool stopping = false;
  bool keepAliveStarted = false;
};

Threads& Registry() {
  static Threads* const threads = new Threads;
  return *threads;
}

// Joins the threads that have ended; under mu (they never take it at exit).
void ReapLocked(Threads& t) {
  for (auto it = t.entries.begin(); it != t.entries.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = t.entries.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

bool StartThread(std::function<void()> body) {
  Threads& t = Registry();
  std::lock_guard guard(t.mu);
  if (t.stop || t.stopping) return false;
  ReapLocked(t);
  if (!t.clock) {
    t.clock = platform::Runtime::current().clockShared();
    t.cond = std::make_unique<platform::ClockCondition>(*t.clock);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<platform::Clock> clock = t.clock;
  clock->enterBusy();
  try {
    std::thread thread([clock, done, body = std::move(body)] {
      {
        platform::TrackedThreadScope tracked(*clock, platform::TrackedThreadScope::Adopt{});
        body();
      }
      done->store(true);
    });
    t.entries.push_back({std::move(thread), done});
  } catch (const std::system_error&) {
    clock->leaveBusy();
    return false;
  }
  return true;
}

bool Sleep(uint32_t seconds) {
  Threads& t = Registry();
  std::unique_lock lock(t.mu);
  if (t.stop || !t.cond) return false;
  const auto deadline = t.clock->now() + std::chrono::seconds(seconds);
  return !t.cond->waitUntil(lock, deadline, [&t] { return t.stop; });
}

bool ClaimKeepAlive() {
  Threads& t = Registry();
  std::lock_guard guard(t.mu);
  if (t.keepAliveStarted) return false;
  t.keepAliveStarted = true;
  return true;
}

void ReleaseKeepAlive() {
  Threads& t = Registry();
  std::lock_guard guard(t.mu);
  t.keepAliveStarted = false;
}

void SendNotice(json_object* notice) {
  if (notice == nullptr) return;
  const char* text = JSON_API_ObjectToJsonString(notice);
  if (text != nullptr) WUIKM_API_SendMessageToUI(text);
  (void)JSON_API_DestroyObject(notice);
}

}  // namespace orv::mavlen::session

void Mavlen_Session_StopThreads(void) {
  using orv::mavlen::session::Registry;
  auto& t = Registry();
  std::vector<orv::mavlen::session::Entry> entries;
  {
    std::lock_guard guard(t.mu);
    if (t.stopping) return;
    t.stop = true;
    t.stopping = true;
    entries.swap(t.entries);
  }
  if (t.cond) t.cond->notifyAll();
  for (auto& entry : entries) entry.thread.join();
  std::lock_guard guard(t.mu);
  t.cond.reset();
  t.clock.reset();
  t.stop = false;
  t.stopping = false;
  t.keepAliveStarted = false;
  g_ulIsOfflineDetectThreadExist.store(0);
  orv::mavlen::session::ForgetNetState();
}
