#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "base/vos/kernel/vos_error.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/kernel/vos_task_helper.h"

namespace {

using vostest::Task;
using vostest::WaitFor;

constexpr uint32_t kLong = 10000;  // bound of waits that a correct run ends early

struct ReadResult {
  uint32_t rc = 0xDEAD;
  uint32_t got = 0xDEAD;
};

TEST(VosEvent, WriteBeforeTheReadStaysPending) {
  std::atomic<bool> go{false}, started{false};
  ReadResult r;
  Task t([&] {
    started = true;
    WaitFor([&] { return go.load(); });
    r.rc = VOS_EventRead(0x1, VOS_EV_WAIT, kLong, &r.got);
  });
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));  // past its start gate
  ASSERT_EQ(VOS_EventWrite(t.id(), 0x1), 0u);
  EXPECT_EQ(VOS_GetTaskEvPending(t.id()), 0x1u);
  go = true;
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.got, 0x1u);
}

TEST(VosEvent, AllOfWaitCollectsBitsFromSeveralWrites) {
  ReadResult r;
  std::atomic<bool> started{false};
  Task t([&] {
    started = true;
    r.rc = VOS_EventRead(0x3, VOS_EV_WAIT | VOS_EV_ALL, kLong, &r.got);
  });
  // Past the start gate (itself an event wait), then in the read.
  ASSERT_TRUE(WaitFor([&] { return started.load() && VOS_GetTaskEvWaiting(t.id()) == 1; }));
  ASSERT_EQ(VOS_EventWrite(t.id(), 0x1 | 0x10), 0u);
  // 0x1 went to the waiting reader; 0x10 is not wanted and stays pending.
  EXPECT_EQ(VOS_GetTaskEvPending(t.id()), 0x10u);
  EXPECT_EQ(VOS_GetTaskEvWaiting(t.id()), 1u);
  ASSERT_EQ(VOS_EventWrite(t.id(), 0x2), 0u);
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.got, 0x3u);
}

TEST(VosEvent, ReadOutcomesTable) {
  struct Case {
    const char* what;
    uint32_t pending;  // written to the task before it reads
    uint32_t events;
    uint32_t mode;
    uint32_t timeout;
    uint32_t rc;
    uint32_t got;
    uint32_t pendingAfter;
  };
  const Case cases[] = {
      {"all-of satisfied", 0x7, 0x3, VOS_EV_WAIT, kLong, 0, 0x3, 0x4},
      {"any-of takes the present bits", 0x6, 0x3, VOS_EV_WAIT | VOS_EV_ANY, kLong, 0, 0x2, 0x4},
      {"no-wait any-of", 0x2, 0x3, VOS_EV_NOWAIT | VOS_EV_ANY, 0, 0, 0x2, 0},
      {"no-wait all-of partial", 0x1 | 0x8, 0x3, VOS_EV_NOWAIT, 0, VOS_ERRNO_EV_ABSENT, 0x1, 0x8},
      {"no-wait nothing", 0x8, 0x1, VOS_EV_NOWAIT, 0, VOS_ERRNO_EV_ABSENT, 0, 0x8},
      {"zero events drains all", 0x8421, 0, VOS_EV_WAIT, 0, 0, 0x8421, 0},
      // Time-out after part of an all-of set: the part is output and has
      // left the pending bits.
      {"all-of time-out keeps part", 0x1, 0x3, VOS_EV_WAIT, 5, VOS_ERRNO_EV_WAIT, 0x1, 0},
      {"any-of time-out", 0x4, 0x3, VOS_EV_WAIT | VOS_EV_ANY, 5, VOS_ERRNO_EV_WAIT, 0, 0x4},
  };
  for (const Case& c : cases) {
    std::atomic<bool> go{false};
    ReadResult r;
    uint32_t after = 0xDEAD;
    Task t([&] {
      WaitFor([&] { return go.load(); });
      r.rc = VOS_EventRead(c.events, c.mode, c.timeout, &r.got);
      after = VOS_GetTaskEvPending(VOS_GetCurrentTaskID());
    });
    ASSERT_EQ(VOS_EventWrite(t.id(), c.pending), 0u);
    go = true;
    ASSERT_TRUE(t.Join()) << c.what;
    EXPECT_EQ(r.rc, c.rc) << c.what;
    EXPECT_EQ(r.got, c.got) << c.what;
    EXPECT_EQ(after, c.pendingAfter) << c.what;
  }
}

TEST(VosEvent, CallsOutsideTasksAndToBadIdsFail) {
  uint32_t got = 0;
  EXPECT_EQ(VOS_EventRead(0x1, VOS_EV_NOWAIT, 0, &got), VOS_ERRNO_EV_NOTTASK);
  EXPECT_EQ(VOS_GetErrorNo(), VOS_ERRNO_EV_NOTTASK);
  EXPECT_EQ(VOS_Ev_Read(0x1, &got, VOS_EV_FLAG_WAIT, 0), 1u);
  for (uint32_t id : {0u, VOS_MAX_TASK_NUM + 1, 0xFFFFFFFFu}) {
    EXPECT_EQ(VOS_EventWrite(id, 0x1), VOS_ERRNO_EV_NOTTASK) << id;
    EXPECT_EQ(VOS_Ev_Write(id, 0x1), 1u) << id;
  }
  // A freed id is not a task any more.
  uint32_t freed = 0;
  {
    Task t([] {});
    freed = t.id();
    ASSERT_TRUE(t.Join());
  }
  EXPECT_EQ(VOS_EventWrite(freed, 0x1), VOS_ERRNO_EV_NOTTASK);
}

TEST(VosEventWyx, ReadFlagsResultsAndCounters) {
  std::atomic<int> step{0};
  uint32_t rcAbsent = 0, rcWait = 0xDEAD, got = 0;
  uint32_t readsSeen = 0;
  Task t([&] {
    rcAbsent = VOS_Ev_Read(0x1, &got, 0, 0);  // no wait, nothing pending
    step = 1;
    WaitFor([&] { return step.load() == 2; });
    rcWait = VOS_Ev_Read(0x3, &got, VOS_EV_FLAG_WAIT | VOS_EV_FLAG_ANY, kLong);
    readsSeen = VOS_GetTaskEvReadFlag(VOS_GetCurrentTaskID());
  });
  ASSERT_TRUE(WaitFor([&] { return step.load() == 1; }));
  EXPECT_EQ(rcAbsent, VOS_EV_WYX_ABSENT);
  EXPECT_EQ(VOS_GetTaskEvReadFlag(t.id()), 1u);
  EXPECT_EQ(VOS_GetTaskEvWriteFlag(t.id()), 0u);
  // Writes never push the write count past the read count.
  EXPECT_EQ(VOS_Ev_Write(t.id(), 0x10), 0u);
  EXPECT_EQ(VOS_Ev_Write(t.id(), 0x20), 0u);
  EXPECT_EQ(VOS_GetTaskEvWriteFlag(t.id()), 1u);
  step = 2;
  ASSERT_TRUE(WaitFor([&] { return VOS_GetTaskEvWaiting(t.id()) == 1; }));
  EXPECT_EQ(VOS_Ev_Write(t.id(), 0x2), 0u);
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(rcWait, 0u);
  EXPECT_EQ(got, 0x2u);
  EXPECT_EQ(readsSeen, 2u);
}

TEST(VosEventWyx, WriteToATaskThatNeverReadLeavesItsWriteCountAtZero) {
  std::atomic<bool> go{false}, started{false};
  Task t([&] {
    started = true;
    WaitFor([&] { return go.load(); });
  });
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  EXPECT_EQ(VOS_Ev_Write(t.id(), 0x1000), 0u);
  EXPECT_EQ(VOS_GetTaskEvWriteFlag(t.id()), 0u);
  EXPECT_EQ(VOS_GetTaskEvPending(t.id()), 0x1000u);
  go = true;
  ASSERT_TRUE(t.Join());
}

// Writes race the readers' time-outs. No read may succeed without its
// events, and a wake-up meant for one read must never satisfy a later read
// of events nobody writes (0x8 here).
TEST(VosEventStress, TimeOutsRacingWritesNeverLeaveAStaleWakeUp) {
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> target{0};
  std::thread writer([&] {
    std::mt19937 rng(7);
    while (!stop.load()) {
      const uint32_t id = target.load();
      if (id != 0) VOS_EventWrite(id, (rng() & 1) != 0 ? 0x1 : 0x2);
      if ((rng() & 7) == 0) std::this_thread::yield();
    }
  });
  struct Tally {
    int anyOk = 0, allOk = 0, bad = 0, staleWake = 0;
  } tally;
  Task t([&] {
    target = VOS_GetCurrentTaskID();
    for (int i = 0; i < 3000; ++i) {
      uint32_t got = 0;
      uint32_t rc = VOS_EventRead(0x3, VOS_EV_WAIT | VOS_EV_ANY, 1, &got);
      if (rc == 0) {
        tally.anyOk++;
        if (got == 0 || (got & ~0x3u) != 0) tally.bad++;
      } else if (rc != VOS_ERRNO_EV_WAIT || got != 0) {
        tally.bad++;
      }
      got = 0;
      rc = VOS_EventRead(0x3, VOS_EV_WAIT | VOS_EV_ALL, 1, &got);
      if (rc == 0) {
        tally.allOk++;
        if (got != 0x3) tally.bad++;
      } else if (rc != VOS_ERRNO_EV_WAIT || (got & ~0x3u) != 0 || got == 0x3) {
        tally.bad++;
      }
      got = 0;
      rc = VOS_EventRead(0x8, VOS_EV_WAIT, 1, &got);
      if (rc != VOS_ERRNO_EV_WAIT || got != 0) tally.staleWake++;
    }
    target = 0;
  });
  const bool joined = t.Join(120000);
  stop = true;
  writer.join();
  ASSERT_TRUE(joined);
  EXPECT_EQ(tally.bad, 0);
  EXPECT_EQ(tally.staleWake, 0);
  EXPECT_GT(tally.anyOk, 0);  // the writes did reach the reader
}

// Tasks sleep in event waits while holding the global lock nested. Others
// must get the lock meanwhile, and each sleeper must own it again on waking:
// `shared` is a plain int touched only under the lock (a sanitizer sees any
// gap in the exclusion).
TEST(VosEventStress, WaitWhileHoldingTheGlobalLockNestedLetsOthersRun) {
  constexpr int kTasks = 4;
  constexpr int kRounds = 200;
  int shared = 0;
  std::atomic<int> notOwner{0};
  std::atomic<int> round[kTasks];
  for (auto& r : round) r = -1;
  std::vector<std::unique_ptr<Task>> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(std::make_unique<Task>([&, i] {
      for (int r = 0; r < kRounds; ++r) {
        const int outer = VOS_SplIMP();
        const int inner = VOS_SplIMP();
        round[i] = r;
        uint32_t got = 0;
        if (VOS_EventRead(0x1, VOS_EV_WAIT, kLong, &got) != 0) break;
        if (VOS_SplIsHeld() != 1) notOwner++;
        ++shared;
        VOS_Splx(inner);
        if (VOS_SplIsHeld() != 1) notOwner++;
        ++shared;
        VOS_Splx(outer);
      }
    }));
    ASSERT_EQ(tasks.back()->rc(), 0u);
  }
  std::vector<std::thread> writers;
  std::atomic<bool> failed{false};
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int r = 0; r < kRounds && !failed; ++r) {
        for (int i = w; i < kTasks; i += 2) {
          const uint32_t id = tasks[i]->id();
          // The sleeper holds the lock nested; this wait needs it.
          if (!WaitFor([&] { return round[i] == r && VOS_GetTaskEvWaiting(id) == 1; })) {
            failed = true;
            return;
          }
          const int v = VOS_SplIMP();
          ++shared;
          VOS_EventWrite(id, 0x1);
          VOS_Splx(v);
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  for (auto& t : tasks) EXPECT_TRUE(t->Join());
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(notOwner.load(), 0);
  EXPECT_EQ(shared, kTasks * kRounds * 3);
}

}  // namespace
