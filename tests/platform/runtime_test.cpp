// The runtime's teardown accounting and process hooks.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/process_hooks.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"

namespace orv::platform {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, TeardownReportsALeakedTimerAndAnUnjoinedThread) {
  Runtime rt(Runtime::Options{true, {}, {}});
  Runtime* previous = rt.install();
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, finished = false;
  rt.mainQueue().postAfter(30s, [] {}, nullptr, "reconnect-timer");
  EXPECT_TRUE(detachThread("stuck-worker", [&] {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 10s, [&] { return release; });
    finished = true;
    cv.notify_all();
  }));
  EXPECT_TRUE(detachThread("quick-worker", [] {}));
  const auto problems = rt.audit(50ms);
  EXPECT_EQ(problems, (std::vector<std::string>{"main-queue item still pending: reconnect-timer",
                                                "thread not joined: stuck-worker"}));
  {
    std::unique_lock lk(mu);
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return finished; }));
  }
  rt.mainQueue().cancelAll(nullptr);
  rt.uninstall(previous);
}

// A thread that cannot start is reported, not thrown, and must not leave the
// clock counting a busy worker, or a virtual clock's advance() would wait for
// it forever. The start is made to fail in a child as an unprivileged user
// with no process allowance.
TEST(Runtime, AThreadThatCannotStartLeavesTheClockIdle) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    Runtime rt(Runtime::Options{true, {}, {}});
    Runtime* previous = rt.install();
    const bool started = detachThread("never-started", [] {});
    const int busy = rt.clock().busyWorkers();
    const std::size_t tracked = rt.threads().running();
    rt.uninstall(previous);
    _exit(started ? 11 : busy != 0 || tracked != 0 ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop privileges, 11: the start did not fail, 12: busy count left";
}

// A group's join waits for the group's threads, those they start meanwhile
// included, leaves the others running and tracked, and names a thread of
// the group still running at its bound, which stays tracked too.
TEST(Runtime, AGroupJoinWaitsForItsOwnThreadsOnly) {
  Runtime rt(Runtime::Options{true, {}, {}});
  Runtime* previous = rt.install();
  std::mutex mu;
  std::condition_variable cv;
  bool releaseOther = false, releaseStuck = false, releaseFirst = false;
  auto waitFor = [&](bool& flag) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 20s, [&] { return flag; });
  };
  std::atomic<bool> secondRan{false};
  EXPECT_TRUE(detachThread("other", [&] { waitFor(releaseOther); }));
  EXPECT_TRUE(detachThread("first", [&] {
    waitFor(releaseFirst);
    EXPECT_TRUE(detachThread("second", [&] { secondRan = true; }, "g"));
  }, "g"));
  EXPECT_EQ(rt.threads().running("g"), 1u);
  std::thread releaser([&] {
    std::lock_guard lk(mu);
    releaseFirst = true;
    cv.notify_all();
  });
  EXPECT_TRUE(rt.threads().joinGroup("g", 20s).empty());
  releaser.join();
  EXPECT_TRUE(secondRan);
  EXPECT_EQ(rt.threads().running("g"), 0u);
  EXPECT_EQ(rt.threads().running(), 1u);  // "other" goes on

  EXPECT_TRUE(detachThread("stuck", [&] { waitFor(releaseStuck); }, "g"));
  EXPECT_EQ(rt.threads().joinGroup("g", 10ms), (std::vector<std::string>{"stuck"}));
  EXPECT_EQ(rt.threads().running("g"), 1u);
  {
    std::lock_guard lk(mu);
    releaseStuck = releaseOther = true;
    cv.notify_all();
  }
  EXPECT_TRUE(rt.threads().joinAll(20s).empty());
  rt.uninstall(previous);
}

TEST(Runtime, ScopedRuntimeFailsTheTestOnLeftovers) {
  EXPECT_NONFATAL_FAILURE(
      {
        testing::ScopedRuntime rt;
        rt.main().postAfter(5s, [] {}, nullptr, "leaky-timer");
      },
      "leaky-timer");
  EXPECT_NONFATAL_FAILURE(
      {
        testing::ScopedRuntime rt;
        reportMisuse("presenting while presenting");
      },
      "presenting while presenting");
  EXPECT_NONFATAL_FAILURE(
      {
        testing::ScopedRuntime rt;
        rt.expectMisuse("touching a view off main");
      },
      "expected misuse not reported");
  EXPECT_NONFATAL_FAILURE(
      {
        testing::ScopedRuntime rt;
        exitProcess(2);
      },
      "exitProcess(2) not checked");
}

TEST(Runtime, ExpectedMisuseAndTrappedExitPass) {
  testing::ScopedRuntime rt;
  rt.expectMisuse("off main");
  reportMisuse("touching a view off main");
  exitProcess(3);
  EXPECT_EQ(rt.takeExits(), std::vector<int>{3});
}

TEST(Runtime, LogSinkReceivesPlatformLinesAndUnhandledMisuse) {
  Runtime rt;
  Runtime* previous = rt.install();
  std::vector<std::string> lines;
  setLogSink([&](std::string_view line) { lines.emplace_back(line); });
  logLine("hello");
  reportMisuse("presenting while presenting");
  setLogSink(nullptr);
  rt.uninstall(previous);
  EXPECT_EQ(lines, (std::vector<std::string>{"hello", "platform misuse: presenting while presenting"}));
}

TEST(RuntimeDeathTest, ExitFromAnotherThreadEndsTheProcessWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Runtime rt;
        rt.install();
        std::thread([] { exitProcess(7); }).join();
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(Runtime, InstalledRuntimeIsWhatTheAccessorsReach) {
  Runtime& before = Runtime::current();
  {
    testing::ScopedRuntime rt;
    EXPECT_EQ(&Runtime::current(), &rt.runtime());
    EXPECT_EQ(&MainQueue::shared(), &rt.main());
    EXPECT_TRUE(rt.runtime().clock().isVirtual());
    EXPECT_TRUE(rt.main().isMainThread());
  }
  EXPECT_EQ(&Runtime::current(), &before);
  EXPECT_FALSE(before.clock().isVirtual());
}

}  // namespace
}  // namespace orv::platform

namespace orv::platform {
namespace {

// Attachments: one object per type however many threads ask first, released
// newest first at the teardown before the services (a destructor still
// reaches the runtime's notification centre), and a fresh one in the next
// runtime.
struct Journal {
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lk(mu);
    lines.push_back(std::move(line));
  }
};

struct FirstShared {
  explicit FirstShared(Journal& j) : journal(j) { journal.add("made first"); }
  ~FirstShared() { journal.add("released first"); }
  Journal& journal;
};

struct SecondShared {
  explicit SecondShared(Journal& j) : journal(j) {
    journal.add("made second");
    registration = NotificationCenter::defaultCenter().addObserver("attached-ping", nullptr,
                                                                  [](const Notification&) {});
  }
  ~SecondShared() {
    // The centre is still there; the registration ends with this object, so
    // the audit that follows sees none left.
    journal.add("released second");
    registration = {};
  }
  Journal& journal;
  Registration registration;
};

TEST(Runtime, AttachmentsAreOnePerRuntimeAndReleasedNewestFirst) {
  Journal journal;
  std::atomic<int> made{0};
  {
    testing::ScopedRuntime rt;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<const FirstShared*> seen(8, nullptr);
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        seen[i] = Runtime::current()
                      .attached<FirstShared>([&] {
                        made.fetch_add(1);
                        return std::make_shared<FirstShared>(journal);
                      })
                      .get();
      });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(made.load(), 1);
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
    // A maker that asks for another attachment while it runs.
    auto second = rt.runtime().attached<SecondShared>([&] {
      rt.runtime().attached<FirstShared>([&] {
        made.fetch_add(1);
        return std::make_shared<FirstShared>(journal);
      });
      return std::make_shared<SecondShared>(journal);
    });
    EXPECT_EQ(made.load(), 1);
    second.reset();  // the runtime keeps it
    EXPECT_EQ(journal.lines.size(), 2u);
  }
  EXPECT_EQ(journal.lines,
            (std::vector<std::string>{"made first", "made second", "released second", "released first"}));
  testing::ScopedRuntime next;
  next.runtime().attached<FirstShared>([&] {
    made.fetch_add(1);
    return std::make_shared<FirstShared>(journal);
  });
  EXPECT_EQ(made.load(), 2);
  EXPECT_EQ(journal.lines.back(), "made first");
}

}  // namespace
}  // namespace orv::platform
