// Timers of the layer: delivery on the owner task, one-shot and periodic
// behaviour, ids, deletion semantics (also against expiries already queued
// and against a firing timer), creation from foreign threads and from the
// clock thread, and the clock functions.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/kernel/vos_task_helper.h"
#include "base/vos/queue/vos_queue.h"
#include "base/vos/timer/timer_priv.h"
#include "base/vos/timer/vos_timer.h"

namespace {

using vostest::WaitFor;

// Bits the test thread writes to the owner task: kGo lets a paused Body start draining, kQuit ends
// its loop.
constexpr uint32_t kQuit = 0x1;
constexpr uint32_t kGo = 0x2;

// An owner task with its own non-blocking timer queue, draining expiries
// the way SOCK does. Started paused when asked, so expiries pile up.
class Owner {
 public:
  // The queue is created before the task because Body reads queue_ as soon as it runs.
  explicit Owner(bool paused = false, uint32_t capacity = 2048) {
    EXPECT_EQ(VOS_Que_Create(nullptr, capacity, VOS_QUE_MODE_NONBLOCK, &queue_), 0u);
    // paused is captured by value: the task may still read it after the constructor has returned.
    task_ = std::make_unique<vostest::Task>([this, paused] { Body(paused); });
    EXPECT_EQ(task_->rc(), 0u);
  }
  // Both bits are written so that a Body still waiting for kGo gets past that wait and then finds
  // kQuit. The join comes before the queue is deleted, since Body reads the queue until it
  // returns.
  ~Owner() {
    VOS_EventWrite(task_->id(), kQuit | kGo);
    EXPECT_TRUE(task_->Join());
    VOS_Que_Delete(queue_);
  }
  void Go() { VOS_EventWrite(task_->id(), kGo); }
  uint32_t id() const { return task_->id(); }
  uint32_t queue() const { return queue_; }

 private:
  void Body(bool paused) {
    uint32_t got = 0;
    if (paused) VOS_EventRead(kGo, VOS_EV_WAIT, 0, &got);
    for (;;) {
      got = 0;
      // With VOS_EV_ANY either bit ends the wait. One wake may stand for several expiries, so the
      // loop below reads until the queue gives no more.
      VOS_EventRead(VOS_EV_TIMER | kQuit, VOS_EV_WAIT | VOS_EV_ANY, 0, &got);
      uintptr_t msg[4] = {};
      while (VOS_Que_Read(queue_, msg, 0, 0) == 0) VOS_Timer_RunExpiry(msg);
      // Tested after the drain, so expiries queued before the quit still go through
      // VOS_Timer_RunExpiry.
      if ((got & kQuit) != 0) return;
    }
  }
  uint32_t queue_ = 0;
  std::unique_ptr<vostest::Task> task_;
};

// What a routine saw: calls and the tasks it ran on.
struct Probe {
  std::atomic<int> calls{0};
  std::mutex mu;
  std::set<uint32_t> tasks;
  std::set<std::thread::id> threads;
};

void Record(uintptr_t arg) {
  auto* p = reinterpret_cast<Probe*>(arg);
  {
    std::lock_guard lk(p->mu);
    p->tasks.insert(VOS_GetCurrentTaskID());
    p->threads.insert(std::this_thread::get_id());
  }
  // Raised last: a test that has seen the count reach n knows the sets already hold what those n
  // calls inserted.
  p->calls.fetch_add(1);
}

// The argument is an int on the test's heap, so a call made after the test frees it is a use after
// free that a sanitizer build can report.
void CountHeapInt(uintptr_t arg) { ++*reinterpret_cast<int*>(arg); }

class TimerTest : public ::testing::Test {
 protected:
  // One clock task serves the whole suite, and the timer pool is set up before that task starts.
  static void SetUpTestSuite() {
    ASSERT_EQ(VOS_TimerInit(), 0u);
    const uintptr_t args[4] = {};
    ASSERT_EQ(VOS_CreateTask("VCLK", &clock_, VOS_ClockTask, 40, 0, args, nullptr), 0u);
  }
  static void TearDownTestSuite() { EXPECT_EQ(VOS_TimerRelease(10000), 0u); }
  // A one-shot stays active after it has fired, so tests must delete those too, not just the
  // periodic ones.
  void TearDown() override { EXPECT_EQ(VOS_Timer_ActiveCount(), 0u) << "a test leaked a timer"; }

  // Thread id of the clock task (the run loop's thread).
  static std::thread::id ClockThread() {
    std::thread::id id;
    // The lambda writes a local by reference, which relies on runSync returning only after the
    // lambda has run.
    orv::vos::timer::getInstance()->vclkRunloop().runSync([&] { id = std::this_thread::get_id(); });
    return id;
  }

  static uint32_t clock_;
};
uint32_t TimerTest::clock_ = 0;

TEST_F(TimerTest, OneShotFiresOnceOnOwnerTaskAndSecondDeleteReportsFree) {
  Owner owner;
  Probe oneShot, periodic;
  uint32_t id = 0;
  ASSERT_EQ(VOS_Timer_Create(owner.id(), owner.queue(), 10, Record,
                             reinterpret_cast<uintptr_t>(&oneShot), &id, 0),
            0u);
  ASSERT_TRUE(WaitFor([&] { return oneShot.calls.load() == 1; }));
  // A periodic timer started after the one-shot fired fires three times on
  // the same run loop after the one-shot's would-be second expiry.
  uint32_t pid = 0;
  ASSERT_EQ(VOS_Timer_Create(owner.id(), owner.queue(), 10, Record,
                             reinterpret_cast<uintptr_t>(&periodic), &pid, VOS_TIMER_LOOP),
            0u);
  ASSERT_TRUE(WaitFor([&] { return periodic.calls.load() >= 3; }));
  EXPECT_EQ(oneShot.calls.load(), 1);
  EXPECT_EQ(VOS_Timer_GetExpiryCount(id), 1u);
  // Comparing the whole set, not just looking up the owner, also rules out a call on some other
  // task.
  EXPECT_EQ(oneShot.tasks, std::set<uint32_t>{owner.id()});
  EXPECT_EQ(periodic.tasks, std::set<uint32_t>{owner.id()});
  EXPECT_EQ(periodic.threads.count(ClockThread()), 0u);

  EXPECT_EQ(VOS_Timer_GetState(id), VOS_TIMER_STATE_ACTIVE);  // fired, still active
  EXPECT_EQ(VOS_Timer_Delete(id), 0u);
  // The id is still within the pool, so the answer is "free" and not the "bad id" given for ids
  // out of range.
  EXPECT_EQ(VOS_Timer_Delete(id), VOS_ERRNO_TIMER_FREE);
  EXPECT_EQ(VOS_Timer_Delete(pid), 0u);
}

TEST_F(TimerTest, DeletedPeriodicTimerNeverRunsAgain) {
  Owner owner;
  Probe periodic, marker;
  uint32_t pid = 0, mid = 0;
  ASSERT_EQ(VOS_Timer_Create(owner.id(), owner.queue(), 2, Record,
                             reinterpret_cast<uintptr_t>(&periodic), &pid, VOS_TIMER_LOOP),
            0u);
  ASSERT_TRUE(WaitFor([&] { return periodic.calls.load() >= 3; }));
  ASSERT_EQ(VOS_Timer_Delete(pid), 0u);
  // A call already under way on the owner's task at the delete ends before
  // the owner runs the next timer: count from there.
  Probe settled;
  uint32_t sid = 0;
  ASSERT_EQ(VOS_Timer_Create(owner.id(), owner.queue(), 1, Record,
                             reinterpret_cast<uintptr_t>(&settled), &sid, 0),
            0u);
  ASSERT_TRUE(WaitFor([&] { return settled.calls.load() == 1; }));
  EXPECT_EQ(VOS_Timer_Delete(sid), 0u);
  // The count may already be past 3 here, so the later check compares with this snapshot and not
  // with a fixed number.
  const int afterDelete = periodic.calls.load();
  // A later marker proves ten more periods passed without a call.
  ASSERT_EQ(VOS_Timer_Create(owner.id(), owner.queue(), 20, Record,
                             reinterpret_cast<uintptr_t>(&marker), &mid, 0),
            0u);
  ASSERT_TRUE(WaitFor([&] { return marker.calls.load() == 1; }));
  EXPECT_EQ(periodic.calls.load(), afterDelete);
  EXPECT_EQ(VOS_Timer_Delete(mid), 0u);
}

TEST_F(TimerTest, QueuedExpiriesOfADeletedTimerAreDroppedWithTheirFreedArgument) {
  // The paused owner sits in its kGo wait and reads nothing, so the expiries of the 1 ms timer
  // stay in the queue until Go().
  Owner owner(/*paused=*/true);
  auto* counter = new int(0);
  uint32_t id = 0;
  ASSERT_EQ(VOS_Timer_Create(owner.id(), owner.queue(), 1, CountHeapInt,
                             reinterpret_cast<uintptr_t>(counter), &id, VOS_TIMER_LOOP),
            0u);
  ASSERT_TRUE(WaitFor([&] {
    // Starts at 0, so a failed query cannot pass for three queued messages; the later wait starts
    // at 1 for the same reason.
    uint32_t n = 0;
    VOS_Que_GetMsgNum(owner.queue(), &n);
    return n >= 3;
  }));
  ASSERT_EQ(VOS_Timer_Delete(id), 0u);
  delete counter;  // the owner must never touch it now (ASan watches)
  EXPECT_EQ(VOS_Timer_GetState(id), VOS_TIMER_STATE_FREE);
  EXPECT_EQ(VOS_Timer_Delete(id), VOS_ERRNO_TIMER_FREE);
  owner.Go();
  // An empty queue shows only that the last message was read. Its VOS_Timer_RunExpiry has ended
  // once ~Owner has joined the task.
  ASSERT_TRUE(WaitFor([&] {
    uint32_t n = 1;
    VOS_Que_GetMsgNum(owner.queue(), &n);
    return n == 0;
  }));
}

TEST_F(TimerTest, CreateAndDeleteRacingTheClockThreadLeaveNothingBehind) {
  Owner owner;
  std::atomic<int> made{0};
  auto churn = [&] {
    for (int i = 0; i < 100; ++i) {
      auto counter = std::make_unique<int>(0);
      uint32_t id = 0;
      // A failed create only skips the round here; the total at the end (2 threads x 100 rounds =
      // 200) turns it into a test failure.
      if (VOS_Timer_Create(owner.id(), owner.queue(), 1, CountHeapInt,
                           reinterpret_cast<uintptr_t>(counter.get()), &id, VOS_TIMER_LOOP) != 0) {
        continue;
      }
      ++made;
      // Gives the clock thread a chance to run between create and delete, which varies how the two
      // interleave.
      std::this_thread::yield();
      EXPECT_EQ(VOS_Timer_Delete(id), 0u);
    }
  };
  std::thread a(churn), b(churn);  // foreign threads, not tasks of the layer
  a.join();
  b.join();
  EXPECT_EQ(made.load(), 200);
}

TEST_F(TimerTest, CreationFromTheClockThreadRunsInline) {
  Owner owner;
  Probe probe;
  // rc starts at 1 so that a lambda that never ran cannot look like a successful create.
  uint32_t id = 0, rc = 1;
  // Create is called on the run loop's own thread. If it posted work to that loop and waited for
  // it, it would wait for itself and runSync would not return.
  ASSERT_TRUE(orv::vos::timer::getInstance()->vclkRunloop().runSync([&] {
    rc = VOS_Timer_Create(owner.id(), owner.queue(), 5, Record,
                          reinterpret_cast<uintptr_t>(&probe), &id, 0);
  }));
  ASSERT_EQ(rc, 0u);
  ASSERT_TRUE(WaitFor([&] { return probe.calls.load() == 1; }));
  EXPECT_EQ(probe.tasks, std::set<uint32_t>{owner.id()});
  EXPECT_EQ(VOS_Timer_Delete(id), 0u);
}

TEST_F(TimerTest, CreationChecksArgumentsAndDeleteChecksIds) {
  Owner owner;
  Probe probe;
  const uintptr_t arg = reinterpret_cast<uintptr_t>(&probe);
  struct Case {
    const char* what;
    uint32_t owner, queue, period;
    VOS_TIMER_FUNC routine;
    uint32_t flags;
    bool recorded;
  };
  // Each row spoils one argument of an otherwise valid call. The last field tells whether the
  // refusal also sets the error number: the two period rows leave it alone. A day is 24 x 3600 x
  // 1000 = 86400000 ms, so 86400001 is the first period refused.
  const Case cases[] = {
      {"period 0", owner.id(), owner.queue(), 0, Record, 0, false},
      {"period above a day", owner.id(), owner.queue(), 86400001, Record, 0, false},
      {"flags 2", owner.id(), owner.queue(), 10, Record, 2, true},
      {"null routine", owner.id(), owner.queue(), 10, nullptr, 0, true},
      {"queue 0", owner.id(), 0, 10, Record, 0, true},
      {"task not in use", 99, owner.queue(), 10, Record, 0, true},
      {"owner 0 outside a task", 0, owner.queue(), 10, Record, 0, true},
  };
  for (const Case& c : cases) {
    // Seeds the error number with a code other than the expected one, so "recorded" and "left
    // alone" can be told apart below.
    VOS_SetErrorNo_X(VOS_ERRNO_TIMER_BADID, "reset", 0);
    // A marker value: a refused create must leave the caller's id as it was.
    uint32_t id = 0xDEAD;
    EXPECT_EQ(VOS_Timer_Create(c.owner, c.queue, c.period, c.routine, arg, &id, c.flags),
              VOS_ERRNO_TIMER_ARG)
        << c.what;
    EXPECT_EQ(id, 0xDEADu) << c.what;
    EXPECT_EQ(VOS_GetErrorNo(), c.recorded ? VOS_ERRNO_TIMER_ARG : VOS_ERRNO_TIMER_BADID) << c.what;
  }
  // Upper bounds accepted; flags 5 (the stack's) and higher bits ignored.
  uint32_t day = 0, five = 0;
  EXPECT_EQ(VOS_Timer_Create(owner.id(), owner.queue(), 86400000, Record, arg, &day, 0), 0u);
  // 0x105 is 0x100 plus 5, so one call covers both the ignored low flags and a higher bit.
  EXPECT_EQ(VOS_Timer_Create(owner.id(), owner.queue(), 86400000, Record, arg, &five, 0x105), 0u);
  EXPECT_EQ(VOS_Timer_Delete(day), 0u);
  EXPECT_EQ(VOS_Timer_Delete(five), 0u);

  EXPECT_EQ(VOS_Timer_Delete(VOS_TIMER_ID_LIMIT), VOS_ERRNO_TIMER_BADID);
  EXPECT_EQ(VOS_Timer_Delete(40 * 1024 + 3), VOS_ERRNO_TIMER_BADID);  // group not allocated
  // The two accepted timers have a period of a day, so a call seen here could only come from a
  // refused create.
  EXPECT_EQ(probe.calls.load(), 0);
}

TEST_F(TimerTest, IdsComeInOrderAndTheLastFreeRecordBringsInGroupOne) {
  // Earlier tests have used and freed records, which changes the order ids are handed out; only a
  // new pool starts at 0 again. No timer is alive at this point, as TearDown checks after the
  // tests before it.
  ASSERT_EQ(VOS_TimerInit(), 0u);  // fresh pool; the clock task keeps running
  Owner owner;
  Probe probe;
  std::vector<uint32_t> ids;
  // One more than a group holds, so the last create gets id VOS_TIMER_GROUP_SIZE, the first of
  // group 1. The longest period keeps the timers from firing meanwhile.
  for (uint32_t i = 0; i < VOS_TIMER_GROUP_SIZE + 1; ++i) {
    uint32_t id = 0;
    ASSERT_EQ(VOS_Timer_Create(owner.id(), owner.queue(), VOS_TIMER_MAX_PERIOD_MS, Record,
                               reinterpret_cast<uintptr_t>(&probe), &id, 0),
              0u);
    ids.push_back(id);
  }
  for (uint32_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i);
  // Freed records go to the tail: the next id is a fresh one of group 1.
  ASSERT_EQ(VOS_Timer_Delete(ids[0]), 0u);
  uint32_t next = 0;
  ASSERT_EQ(VOS_Timer_Create(owner.id(), owner.queue(), VOS_TIMER_MAX_PERIOD_MS, Record,
                             reinterpret_cast<uintptr_t>(&probe), &next, 0),
            0u);
  EXPECT_EQ(next, VOS_TIMER_GROUP_SIZE + 1);
  // Takes the place of the deleted id 0, so the loop below deletes each live timer exactly once.
  ids[0] = next;
  for (uint32_t id : ids) ASSERT_EQ(VOS_Timer_Delete(id), 0u);
}

// ---- Clock functions ------------------------------------------------------------

std::atomic<int64_t> g_fakeMicros{0};
// Splits the microsecond count into timeval fields: 1394024829250000 gives 1394024829 s and 250000
// us.
void FakeClock(struct timeval* now) {
  const int64_t us = g_fakeMicros.load();
  now->tv_sec = static_cast<time_t>(us / 1000000);
  now->tv_usec = static_cast<suseconds_t>(us % 1000000);
}

class ClockTest : public ::testing::Test {
 protected:
  // The clock is process-wide, so FakeClock must not stay installed for tests that run later.
  void TearDown() override { VOS_Tm_SetClock(nullptr); }
};

TEST_F(ClockTest, ElapsedTimeCountsFromTheTimeBase) {
  g_fakeMicros = 1'400'000'000'000'000;
  VOS_Tm_SetClock(FakeClock);
  // Must follow VOS_Tm_SetClock: init takes the time base from the clock in place, and the elapsed
  // times below count from the fake start.
  ASSERT_EQ(VOS_TimerInit(), 0u);
  g_fakeMicros += 3'600'000'000LL + 250'500;  // one hour, 250.5 ms
  // Seeded with 9 so that the zero expected in high proves it was written.
  uint32_t high = 9, low = 9, sec = 9, usec = 9;
  ASSERT_EQ(VOS_Tm_Now(&high, &low), 0);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(low, 3'600'250u);
  ASSERT_EQ(VOS_Tm_BootInSec(&sec, &usec), 0);
  EXPECT_EQ(sec, 3600u);
  // 250000 and not 250500: the half millisecond is dropped here as well.
  EXPECT_EQ(usec, 250'000u);
  // 50 days are 4320000000 ms; with the first 3600250 that makes 4323600250, past 2^32 =
  // 4294967296, so high becomes 1 and low 28632954.
  g_fakeMicros += 50LL * 86400 * 1'000'000;  // 50 days: past 32 bits of ms
  ASSERT_EQ(VOS_Tm_Now(&high, &low), 0);
  const uint64_t ms = (static_cast<uint64_t>(high) << 32) | low;
  EXPECT_EQ(ms, 50ULL * 86400 * 1000 + 3'600'250);

  EXPECT_EQ(VOS_Tm_Now(nullptr, &low), -1);
  EXPECT_EQ(VOS_Tm_BootInSec(&sec, nullptr), 1);
  EXPECT_EQ(sec, 0u);  // outputs are zeroed first
}

TEST_F(ClockTest, LocalDateAndTimeArePacked) {
  // The packed values are local time, so the zone is pinned to UTC to give the same result on
  // machines in other zones.
  setenv("TZ", "UTC", 1);
  tzset();
  g_fakeMicros = 1'394'024'829'250'000;  // 2014-03-05 13:07:09.250 UTC
  VOS_Tm_SetClock(FakeClock);
  uint32_t date = 0, time = 0, ms = 0;
  ASSERT_EQ(VOS_SYS_GetCurrentTime(&date, &time, &ms), 0);
  // Year in the upper 16 bits, then month and day in a byte each: 2014 = 0x07DE, 3, 5.
  EXPECT_EQ(date, 0x07DE0305u);
  // Hour, minute and second in a byte each, the top byte zero: 13 = 0x0D, 7, 9.
  EXPECT_EQ(time, 0x000D0709u);
  EXPECT_EQ(ms, 250u);
  uint32_t sec = 0, usec = 0;
  ASSERT_EQ(VOS_Tm_GetSystemTime(&sec, &usec), 0);
  EXPECT_EQ(sec, 1'394'024'829u);
  EXPECT_EQ(usec, 250'000u);
  EXPECT_EQ(VOS_SYS_GetCurrentTime(nullptr, &time, &ms), 1);
  VOS_DATE_S d{};
  VOS_TIME_S t{};
  EXPECT_EQ(VOS_TmGet(&d, nullptr, &ms), 1u);
  ASSERT_EQ(VOS_TmGet(&d, &t, &ms), 0u);
  EXPECT_EQ(d.usYear, 2014);
  EXPECT_EQ(t.ucSecond, 9);
}

}  // namespace
