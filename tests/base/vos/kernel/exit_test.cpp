// A process whose tasks still wait when it ends must end: its kernel tables
// outlive the static destructors that would otherwise destroy a condition
// with a waiter on it (which blocks for good).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/queue/vos_queue.h"
#include "base/vos/sema4/vos_sema4.h"
#include "support/wait.h"

namespace {

constexpr uint32_t kBlockingQueue = 10;

// Thread ids of the three waiters, published before each starts its wait.
std::atomic<pid_t> g_waiter[3];

pid_t Tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Sleeping in the kernel ('S'), i.e. inside its wait.
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

void QueueWaiter(uintptr_t queue, uintptr_t, uintptr_t, uintptr_t) {
  g_waiter[0] = Tid();
  uintptr_t msg[4] = {};
  VOS_Que_Read(static_cast<uint32_t>(queue), msg, VOS_QUE_WAIT, 0);
}

void SemWaiter(uintptr_t sem, uintptr_t, uintptr_t, uintptr_t) {
  g_waiter[1] = Tid();
  VOS_SmP(static_cast<uint32_t>(sem), 0);
}

void EventWaiter(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  g_waiter[2] = Tid();
  uint32_t got = 0;
  VOS_EventRead(0x1, VOS_EV_WAIT, 0, &got);
}

bool Spawn(const char* name, VOS_TASK_ENTRY_TYPE entry, uintptr_t arg) {
  const uintptr_t args[4] = {arg, 0, 0, 0};
  uint32_t id = 0;
  return VOS_CreateTaskEx(name, nullptr, &id, entry, 10, 0, args, VOS_TASK_MODE_PREEMPT,
                          nullptr) == 0;
}

// The child: three tasks parked on a queue, a semaphore and an event word,
// then a normal exit with the static destructors. 0 when every wait had
// begun before the exit.
[[noreturn]] void ChildBody() {
  uint32_t queue = 0;
  uint32_t sem = 0;
  if (VOS_Que_Create("XQUE", 4, kBlockingQueue, &queue) != 0) _exit(3);
  if (VOS_SmCCreate("XSEM", 0, 1, 0, &sem) != 0) _exit(4);
  if (!Spawn("XQRD", QueueWaiter, queue) || !Spawn("XSMP", SemWaiter, sem) ||
      !Spawn("XEVR", EventWaiter, 0)) {
    _exit(5);
  }
  const bool parked = orv::test::Eventually([] {
    for (auto& w : g_waiter) {
      if (w.load() == 0 || !Sleeping(w.load())) return false;
    }
    return true;
  });
  std::exit(parked ? 0 : 6);
}

TEST(VosProcessExit, EndsWhileTasksWaitOnQueueSemaphoreAndEvent) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ChildBody();
  int status = 0;
  const bool ended = orv::test::Eventually(
      [&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the process hung in its exit";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
