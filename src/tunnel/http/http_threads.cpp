// Thread groups of the HTTP layer: started threads are kept until joined.
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <system_error>

#include "tunnel/http/http_priv.h"

namespace orv::http {
namespace {

// How long process exit waits for the layer's threads to end.
constexpr std::chrono::milliseconds kExitGrace{500};

// Threads belong to the process that started them: a forked child that
// exits has none of them to wait for or join.
const pid_t g_startPid = getpid();

struct ExitJoin {
  ~ExitJoin() {
    if (getpid() != g_startPid) return;
    const auto deadline = Clock::now() + kExitGrace;
    RelayThreads().ReleaseAtExit(kExitGrace);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    LookupThreads().ReleaseAtExit(std::max(left, std::chrono::milliseconds(0)));
  }
} g_exitJoin;

}  // namespace

// Never destroyed: a detached relay or look-up may still end while the
// process exits.
ThreadGroup& RelayThreads() {
  static ThreadGroup& group = *new ThreadGroup;
  return group;
}
ThreadGroup& LookupThreads() {
  static ThreadGroup& group = *new ThreadGroup;
  return group;
}

ThreadGroup::~ThreadGroup() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
  JoinFinished(lock);
}

bool ThreadGroup::Start(std::function<void()> body, std::error_code* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  JoinFinished(lock);
  members_.emplace_back();
  auto member = std::prev(members_.end());
  ++running_;
  // The lock is held while the thread is made: its end cannot mark the
  // member before the member holds it.
  try {
    member->thread = std::thread([this, member, body = std::move(body)] {
      body();
      std::lock_guard<std::mutex> done(mutex_);
      member->finished = true;
      --running_;
      idle_.notify_all();
    });
  } catch (const std::system_error& e) {
    if (error != nullptr) *error = e.code();
    members_.erase(member);
    --running_;
    return false;
  }
  return true;
}

void ThreadGroup::JoinFinished(std::unique_lock<std::mutex>& lock) {
  std::list<Member> ended;
  for (auto it = members_.begin(); it != members_.end();) {
    auto next = std::next(it);
    if (it->finished) ended.splice(ended.end(), members_, it);
    it = next;
  }
  if (ended.empty()) return;
  // A finished body only has to leave its thread: the joins are short, and
  // made without the lock that thread may still be releasing.
  lock.unlock();
  for (auto& m : ended) {
    if (m.thread.joinable()) m.thread.join();
  }
  lock.lock();
}

bool ThreadGroup::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool idle = idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
  JoinFinished(lock);
  return idle;
}

void ThreadGroup::ReleaseAtExit(std::chrono::milliseconds timeout) {
  WaitIdle(timeout);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& m : members_) {
    if (!m.finished && m.thread.joinable()) m.thread.detach();
  }
}

int ThreadGroup::Running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

}  // namespace orv::http
