#include "platform/run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::platform {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 10s;  // bound for every wait on the loop

// A counter that tests can wait on.
class Counter {
 public:
  void bump() {
    std::lock_guard lk(mu_);
    ++n_;
    cv_.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kWait, [&] { return n_ >= n; });
  }
  int value() {
    std::lock_guard lk(mu_);
    return n_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// Fires a one-shot timer `ms` from now and waits for it: every firing the
// loop had scheduled before that point has then happened.
void settle(RunLoop& loop, std::uint32_t ms) {
  Counter done;
  ASSERT_NE(loop.addTimer(ms, false, [&] { done.bump(); }), 0u);
  ASSERT_TRUE(done.waitFor(1));
}

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(loop.waitRunning(kWait));
  }
  RunLoop loop;
};

TEST_F(RunLoopTest, OneShotTimerFiresOnceOnTheLoopThread) {
  Counter fired;
  std::atomic<bool> onLoop{false};
  const TimerId id = loop.addTimer(5, false, [&] {
    onLoop = loop.onLoopThread();
    fired.bump();
  });
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(fired.waitFor(1));
  settle(loop, 30);
  EXPECT_EQ(fired.value(), 1);
  EXPECT_TRUE(onLoop);
  EXPECT_FALSE(loop.onLoopThread());
  EXPECT_FALSE(loop.cancel(id));  // finished timers are gone
}

TEST_F(RunLoopTest, RejectsZeroPeriodAndMissingFunction) {
  EXPECT_EQ(loop.addTimer(0, false, [] {}), 0u);
  EXPECT_EQ(loop.addTimer(5, true, nullptr), 0u);
  EXPECT_FALSE(loop.cancel(0));
}

TEST_F(RunLoopTest, RepeatingTimerSkipsOverrunSlotsInsteadOfBursting) {
  using Clock = RunLoop::Clock;
  constexpr auto kPeriod = 40ms;
  struct Firing {
    Clock::time_point slot, start, end;
  };
  std::vector<Firing> firings;  // written on the loop thread only, read after cancel
  Counter count;
  std::atomic<TimerId> id{0};
  id = loop.addTimer(40, true, [&] {
    Firing f{loop.firingSlot(), Clock::now(), {}};
    if (firings.empty()) std::this_thread::sleep_until(f.start + kPeriod * 7 / 2);  // overrun 3.5 periods
    f.end = Clock::now();
    firings.push_back(f);
    count.bump();
  });
  ASSERT_NE(id.load(), 0u);
  ASSERT_TRUE(count.waitFor(6));
  ASSERT_TRUE(loop.cancel(id));

  ASSERT_GE(firings.size(), 6u);
  const auto first = firings.front();
  // The overrun slots were dropped: the next slot lies after the long firing ended.
  EXPECT_GE(firings[1].slot - first.slot, kPeriod * 4);
  for (std::size_t k = 1; k < firings.size(); ++k) {
    SCOPED_TRACE(k);
    // Fixed rate: every slot is on the grid of the first one.
    EXPECT_EQ((firings[k].slot - first.slot) % kPeriod, Clock::duration::zero());
    // No burst: a slot is only scheduled once the previous firing is over,
    // and never fires before its time.
    EXPECT_GT(firings[k].slot, firings[k - 1].end);
    EXPECT_GE(firings[k].start, firings[k].slot);
  }
}

TEST_F(RunLoopTest, CancelFromInsideItsCallbackStopsFurtherFirings) {
  Counter fired;
  std::atomic<TimerId> id{0};
  std::atomic<int> firedAtCancel{0};
  std::atomic<bool> cancelled{false};
  id = loop.addTimer(2, true, [&] {
    fired.bump();
    const TimerId self = id.load();
    if (!cancelled && fired.value() >= 3 && self != 0) {
      cancelled = loop.cancel(self);
      firedAtCancel = fired.value();
    }
  });
  ASSERT_TRUE(fired.waitFor(3));
  settle(loop, 30);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(fired.value(), firedAtCancel.load());
  EXPECT_FALSE(loop.cancel(id));
}

TEST_F(RunLoopTest, CancelFromAnotherThreadWaitsForTheRunningCallback) {
  for (const bool repeating : {true, false}) {
    SCOPED_TRACE(repeating ? "repeating" : "one-shot");
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, cancelling = false;
    std::atomic<bool> finished{false};
    Counter fired;
    const TimerId id = loop.addTimer(2, repeating, [&] {
      fired.bump();
      std::unique_lock lk(mu);
      if (entered) return;
      entered = true;
      cv.notify_all();
      cv.wait_for(lk, kWait, [&] { return cancelling; });
      lk.unlock();
      // Still running while cancel() is under way on the other thread.
      std::this_thread::sleep_for(30ms);
      finished = true;
    });
    {
      std::unique_lock lk(mu);
      ASSERT_TRUE(cv.wait_for(lk, kWait, [&] { return entered; }));
      cancelling = true;
      cv.notify_all();
    }
    // A repeating timer is still registered; a one-shot one is already firing.
    EXPECT_EQ(loop.cancel(id), repeating);
    EXPECT_TRUE(finished);
    const int after = fired.value();
    settle(loop, 30);
    EXPECT_EQ(fired.value(), after);
  }
}

TEST_F(RunLoopTest, TimersCanBeCreatedFromAnyThread) {
  Counter fired;
  // A foreign thread: the handle is usable as soon as the call returns.
  TimerId foreign = 0;
  bool cancelledAtOnce = false;
  std::thread t([&] {
    foreign = loop.addTimer(5, false, [&] { fired.bump(); });
    const TimerId doomed = loop.addTimer(1000, false, [&] { fired.bump(); });
    cancelledAtOnce = loop.cancel(doomed);
  });
  t.join();
  EXPECT_NE(foreign, 0u);
  EXPECT_TRUE(cancelledAtOnce);
  // The loop thread itself, from inside a call it runs.
  TimerId inner = 0;
  ASSERT_TRUE(loop.runSync([&] { inner = loop.addTimer(5, false, [&] { fired.bump(); }); }));
  EXPECT_NE(inner, 0u);
  ASSERT_TRUE(fired.waitFor(2));
  settle(loop, 30);
  EXPECT_EQ(fired.value(), 2);
}

TEST_F(RunLoopTest, RunSyncRunsOnTheLoopThreadAndInlineWhenAlreadyThere) {
  int value = 0;  // plain int: runSync must order the write before its return
  bool onLoop = false;
  ASSERT_TRUE(loop.runSync([&] {
    value = 1;
    onLoop = loop.onLoopThread();
  }));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(onLoop);

  std::vector<int> order;
  Counter done;
  loop.addTimer(1, false, [&] {
    order.push_back(1);
    const bool ran = loop.runSync([&] {
      order.push_back(2);
      loop.runSync([&] { order.push_back(3); });
    });
    order.push_back(ran ? 4 : -4);
    done.bump();
  });
  ASSERT_TRUE(done.waitFor(1));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(RunLoop, SignalsRunningAndStopsALoopDrivenByAnotherThread) {
  RunLoop loop;
  EXPECT_FALSE(loop.waitRunning(10ms));
  bool ranLoop = false;
  std::thread driver([&] { ranLoop = loop.run(); });
  ASSERT_TRUE(loop.waitRunning(kWait));
  EXPECT_TRUE(loop.isRunning());
  EXPECT_FALSE(loop.start());  // one loop, one thread
  loop.stop();
  driver.join();
  EXPECT_TRUE(ranLoop);
  EXPECT_FALSE(loop.isRunning());
  EXPECT_FALSE(loop.run());
}

TEST(RunLoop, StopDropsPendingTimersAndFailsLaterCalls) {
  auto owned = std::make_shared<int>(0);
  Counter fired;
  {
    RunLoop loop;
    ASSERT_TRUE(loop.start());
    ASSERT_NE(loop.addTimer(60000, false, [&fired, owned] { fired.bump(); }), 0u);
    ASSERT_NE(loop.addTimer(60000, true, [&fired, owned] { fired.bump(); }), 0u);
    EXPECT_EQ(owned.use_count(), 3);
    loop.stop();
    EXPECT_EQ(owned.use_count(), 1);  // the dropped timers released their callbacks
    EXPECT_EQ(loop.addTimer(5, false, [] {}), 0u);
    EXPECT_FALSE(loop.runSync([] {}));
    EXPECT_FALSE(loop.waitRunning(10ms));
    loop.stop();  // a second stop is harmless
  }
  EXPECT_EQ(fired.value(), 0);
}

TEST(RunLoop, StopReleasesCallersWaitingForALoopThatNeverRan) {
  RunLoop loop;
  bool ran = true;
  std::thread caller([&] { ran = loop.runSync([] {}); });
  loop.stop();
  caller.join();
  EXPECT_FALSE(ran);
}

TEST(RunLoop, TimersCreatedBeforeStartFireOnceItRuns) {
  RunLoop loop;
  Counter fired;
  ASSERT_NE(loop.addTimer(1, false, [&] { fired.bump(); }), 0u);
  ASSERT_TRUE(loop.start());
  EXPECT_TRUE(fired.waitFor(1));
}

TEST(RunLoop, StopFromInsideACallbackEndsTheLoop) {
  RunLoop loop;
  ASSERT_TRUE(loop.start());
  Counter fired;
  loop.addTimer(1, true, [&] {
    loop.stop();
    fired.bump();
  });
  ASSERT_TRUE(fired.waitFor(1));
  loop.stop();  // joins the thread that asked itself to stop
  EXPECT_EQ(fired.value(), 1);
  EXPECT_FALSE(loop.isRunning());
}

}  // namespace
}  // namespace orv::platform
