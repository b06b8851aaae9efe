// The main queue, worker threads and the run loop on a virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock_condition.h"
#include "platform/main_queue.h"
#include "platform/run_loop.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"

namespace orv::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScopedRuntime;
constexpr auto kBound = 10s;  // real-time bound of every wait in these tests

// Lines noted by several threads, with the virtual time each saw.
class QueueJournal {
 public:
  explicit QueueJournal(MainQueue& q) : q_(q) {}
  void note(const std::string& what) {
    std::lock_guard lk(mu_);
    lines_.push_back(what + "@" + std::to_string(q_.nowMs()));
  }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  MainQueue& q_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(MainQueueClock, PostNeverRunsInlineAndCancelAllDropsAnOwnersWork) {
  ScopedRuntime rt;
  MainQueue& q = rt.main();
  std::string order;
  int ownerA = 0, ownerB = 0;
  q.post([&] { order += 'a'; }, &ownerA);
  q.post([&] { order += 'b'; }, &ownerB);
  q.postAfter(5ms, [&] { order += 'A'; }, &ownerA);
  q.addTimer(10ms, true, [&] { order += 'R'; }, &ownerA);
  EXPECT_EQ(order, "");  // nothing inline, even on main
  EXPECT_EQ(q.cancelAll(&ownerA), 3u);
  EXPECT_EQ(q.advance(1s), 1u);
  EXPECT_EQ(order, "b");
}

TEST(MainQueueClock, RepeatingTimerFiresOnItsGridAndCancelInsideItsCallbackEndsIt) {
  ScopedRuntime rt;
  MainQueue& q = rt.main();
  QueueJournal j(q);
  int fired = 0;
  TimerId id = 0;
  id = q.addTimer(100ms, true, [&] {
    j.note("tick");
    if (++fired == 3) {
      EXPECT_TRUE(q.cancel(id));
    }
  });
  q.advance(1s);
  EXPECT_EQ(j.lines(), (std::vector<std::string>{"tick@100", "tick@200", "tick@300"}));
  EXPECT_FALSE(q.cancel(id));
}

TEST(MainQueueClock, TurnEndObserversRunAfterEachTopLevelItemOnly) {
  ScopedRuntime rt;
  MainQueue& q = rt.main();
  std::string order;
  const auto obs = q.addTurnEndObserver([&] { order += '|'; });
  q.post([&] {
    order += 'a';
    q.post([&] { order += 'c'; });
    EXPECT_TRUE(q.runOnceBefore(q.clock().now()));  // nested: runs b, no turn end inside
    order += 'a';
  });
  q.post([&] { order += 'b'; });
  q.runUntilIdle();
  q.removeTurnEndObserver(obs);
  q.post([&] { order += 'd'; });
  q.runUntilIdle();
  EXPECT_EQ(order, "aba|c|d");
}

TEST(MainQueueClock, NestedRunSharesTheFifoAndDoesNotReenterAFiringTimer) {
  ScopedRuntime rt;
  MainQueue& q = rt.main();
  QueueJournal j(q);
  int depth = 0, maxDepth = 0, firings = 0;
  const TimerId grid = q.addTimer(10ms, true, [&] {
    j.note("tick");
    ++firings;
    maxDepth = std::max(maxDepth, ++depth);
    if (firings == 1) {
      // A modal wait inside the timer: the nested run takes later work from
      // the same FIFO and moves virtual time, but the timer firing now is
      // not due again until it returns.
      q.postAfter(30ms, [&] { j.note("inner"); });
      while (q.runOnceBefore(q.clock().now() + 50ms)) {
      }
      j.note("modal-done");
    }
    --depth;
  }, nullptr, "grid");
  q.advance(10ms);
  EXPECT_EQ(maxDepth, 1);
  // inner at 40; the last nested run waited to 40 + 50 for nothing.
  EXPECT_EQ(j.lines(), (std::vector<std::string>{"tick@10", "inner@40", "modal-done@90"}));
  // Slots 20..90 were overrun by the modal firing: the next one is 100.
  q.advance(9ms);
  EXPECT_EQ(firings, 1);
  q.advance(1ms);
  EXPECT_EQ(firings, 2);
  EXPECT_EQ(q.pendingLabels(), std::vector<std::string>{"grid"});
  EXPECT_TRUE(q.cancel(grid));
}

TEST(MainQueueClock, AdvanceStepsThroughWorkerSleepsTimersAndPosts) {
  ScopedRuntime rt;
  MainQueue& q = rt.main();
  QueueJournal j(q);
  std::atomic<bool> workerDone{false};
  EXPECT_TRUE(detachThread("sleeper", [&] {
    for (int i = 0; i < 3; ++i) {
      sleepFor(250ms);  // through the runtime's virtual clock
      j.note("worker");
      q.post([&] { j.note("main-from-worker"); });
    }
    workerDone = true;
  }));
  q.postAfter(400ms, [&] { j.note("main"); });
  q.advance(1s);
  EXPECT_TRUE(workerDone);
  EXPECT_EQ(j.lines(), (std::vector<std::string>{"worker@250", "main-from-worker@250", "main@400", "worker@500",
                                                 "main-from-worker@500", "worker@750", "main-from-worker@750"}));
  EXPECT_EQ(q.nowMs(), 1000u);
}

TEST(MainQueueClock, AdvanceWaitsForABusyWorkerOnlyUpToItsBoundAndSaysSo) {
  ScopedRuntime rt;
  MainQueue& q = rt.main();
  q.setWorkerIdleBound(50ms);
  std::mutex mu;
  std::condition_variable plain;  // not a clock wait: the worker stays busy
  bool release = false;
  EXPECT_TRUE(detachThread("blocked", [&] {
    std::unique_lock lk(mu);
    plain.wait_for(lk, kBound, [&] { return release; });
  }));
  rt.expectMisuse("stayed busy");
  int ran = 0;
  q.postAfter(10ms, [&] { ++ran; });
  q.advance(20ms);  // returns after the bound instead of hanging
  EXPECT_EQ(ran, 1);
  {
    std::lock_guard lk(mu);
    release = true;
  }
  plain.notify_all();
  EXPECT_TRUE(rt.runtime().clock().waitWorkersIdle(kBound));
}

TEST(MainQueueClock, TimedRunSyncSkipsTaskThatDidNotStartInTime) {
  ScopedRuntime rt;
  MainQueue& q = rt.main();
  Clock& clock = rt.runtime().clock();
  std::atomic<int> ran{0};
  std::atomic<int> result{-1};
  EXPECT_TRUE(detachThread("caller", [&] { result = q.runSync([&] { ++ran; }, 2s) ? 1 : 0; }));
  // Main does not pump while 3 virtual seconds pass: the call gives up.
  ASSERT_TRUE(clock.waitWorkersIdle(kBound));  // the caller waits on the clock
  EXPECT_EQ(q.pending(), 1u);
  rt.runtime().virtualClock()->advanceBy(3s);
  ASSERT_TRUE(clock.waitWorkersIdle(kBound));
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(q.runUntilIdle(), 0u);  // the skipped task was withdrawn
  EXPECT_EQ(ran.load(), 0);

  EXPECT_TRUE(detachThread("caller2", [&] { result = q.runSync([&] { ++ran; }, 2s) ? 1 : 0; }));
  ASSERT_TRUE(q.runUntil([&] { return result.load() == 1; }, kBound));
  EXPECT_EQ(ran.load(), 1);
  // On main itself it runs inline.
  EXPECT_TRUE(q.runSync([&] { ++ran; }, 0ms));
  EXPECT_EQ(ran.load(), 2);
}

TEST(MainQueueClock, RunUntilPumpsWorkFromOtherThreadsWithinARealBound) {
  ScopedRuntime rt(false);
  MainQueue& q = rt.main();
  std::atomic<int> n{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 50; ++i) q.post([&] { ++n; });
    });
  }
  EXPECT_TRUE(q.runUntil([&] { return n.load() == 200; }, kBound));
  for (auto& p : posters) p.join();
  EXPECT_FALSE(q.runUntil([] { return false; }, 20ms));
}

TEST(Workers, BackgroundQueueGrowsForConcurrentWorkAndDropsIdleThreads) {
  ScopedRuntime rt;
  MainQueue& q = rt.main();
  BackgroundQueue pool(rt.runtime().clockShared(), 8, 5s);
  // Four tasks that each wait for all four to have started: only a pool that
  // grew to four threads finishes them.
  std::mutex mu;
  ClockCondition cv(rt.runtime().clock());
  int started = 0, finished = 0;
  for (int i = 0; i < 4; ++i) {
    pool.dispatch([&] {
      std::unique_lock lk(mu);
      ++started;
      cv.notifyAll();
      cv.wait(lk, [&] { return started == 4; });
      ++finished;
    });
  }
  ASSERT_TRUE(q.runUntil(
      [&] {
        std::lock_guard lk(mu);
        return finished == 4;
      },
      kBound));
  EXPECT_EQ(pool.threadCount(), 4u);
  q.advance(6s);  // past the idle time: every thread leaves
  EXPECT_EQ(pool.threadCount(), 0u);
  std::atomic<bool> again{false};
  pool.dispatch([&] { again = true; });
  q.advance(0ms);
  EXPECT_TRUE(again);
}

TEST(Workers, SerialQueueRunsInOrderOnOneThread) {
  ScopedRuntime rt(false);
  SerialQueue sq("orv-serial", rt.runtime().clockShared());
  std::vector<int> seen;  // touched on the queue only
  std::thread::id first;
  bool sameThread = true;
  for (int i = 0; i < 100; ++i) {
    sq.dispatch([&, i] {
      if (i == 0) first = std::this_thread::get_id();
      sameThread = sameThread && std::this_thread::get_id() == first;
      seen.push_back(i);
    });
  }
  bool inline_ = false;
  sq.dispatchSync([&] { sq.dispatchSync([&] { inline_ = sq.onQueue(); }); });
  EXPECT_TRUE(inline_);
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(sameThread);
}

// A run loop on the test runtime's virtual clock, running.
class VirtualRunLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(loop.waitRunning(kBound));
  }
  ScopedRuntime rt;
  MainQueue& q = rt.main();
  QueueJournal j{q};
  RunLoop loop{rt.runtime().clockShared()};
};

TEST_F(VirtualRunLoop, FiresWhenTimeIsAdvanced) {
  const TimerId id = loop.addTimer(300, true, [&] { j.note("loop"); });
  q.advance(299ms);
  EXPECT_TRUE(j.lines().empty());
  q.advance(700ms);
  EXPECT_EQ(j.lines(), (std::vector<std::string>{"loop@300", "loop@600", "loop@900"}));
  loop.cancel(id);
  loop.stop();
}

TEST_F(VirtualRunLoop, PostsInOrderNeverInlineAndCancelsAnOwnersWork) {
  int mine = 0;
  std::atomic<bool> inlineRun{false}, postedRan{false};
  ASSERT_TRUE(loop.runSync([&] {
    loop.post([&] { j.note("posted-from-loop"); });
    loop.post([&] { postedRan = true; });
    inlineRun = postedRan.load();  // still false: a post never runs inline
  }));
  loop.postAfter(200ms, [&] { j.note("late"); }, &mine);
  loop.postAfter(100ms, [&] { j.note("early"); });
  loop.postAfter(100ms, [&] { j.note("early-2"); });
  loop.postAfter(50ms, [&] { j.note("owned"); }, &mine);
  EXPECT_EQ(loop.cancelAll(&mine), 2u);
  q.advance(1s);
  EXPECT_FALSE(inlineRun);
  EXPECT_TRUE(postedRan);
  EXPECT_EQ(j.lines(), (std::vector<std::string>{"posted-from-loop@0", "early@100", "early-2@100"}));
  loop.stop();
}

TEST_F(VirtualRunLoop, TimedRunSyncSkipsWorkTheBusyLoopDidNotStartInTime) {
  std::mutex mu;
  ClockCondition cv(rt.runtime().clock());
  bool holding = false, release = false;
  // The loop is held in a posted callback until the test releases it.
  loop.post([&] {
    std::unique_lock lk(mu);
    holding = true;
    cv.wait(lk, [&] { return release; });
  });
  ASSERT_TRUE(q.runUntil(
      [&] {
        std::lock_guard lk(mu);
        return holding;
      },
      kBound));
  std::atomic<int> result{-1};
  std::atomic<bool> ran{false};
  EXPECT_TRUE(detachThread("caller", [&] { result = loop.runSync([&] { ran = true; }, 2s) ? 1 : 0; }));
  q.advance(3s);  // the caller's deadline passes while the loop is held
  EXPECT_EQ(result.load(), 0);
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notifyAll();
  q.advance(0ms);
  EXPECT_FALSE(ran);  // withdrawn, never run later
  EXPECT_TRUE(loop.runSync([&] { ran = true; }, 2s));
  EXPECT_TRUE(ran);
  loop.stop();
}

}  // namespace
}  // namespace orv::platform
