/*
 * Drives the task layer through creation, identity, deletion, exit, hooks, delay and batched
 * wake-ups. Some tests create a task that parks on its event word and end it with Unpark, which
 * sets the awaited bit and waits for the id to be released; others run a lambda through
 * vostest::Task and join it. Task names, the task table, the hooks and the last error number are
 * shared by the whole process, so a test has to end its tasks and remove its hooks before it
 * returns. The gtest thread is itself no task, which several tests use to check the refusals.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/vos/kernel/vos_error.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/kernel/vos_owner.h"
#include "base/vos/kernel/vos_task_helper.h"

namespace {

using vostest::Task;
using vostest::WaitFor;

// Serves creations that are expected to be refused, so it has nothing to do.
void NopEntry(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {}

// An entry that parks until told to go, through its event word.
void ParkEntry(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  // The result is ignored and the wait is bounded, so the task ends even when a failed assertion
  // skips its Unpark.
  uint32_t got = 0;
  VOS_EventRead(0x1, VOS_EV_WAIT, 10000, &got);
}

// Hands back the creation's own return code, so callers can check refusals as well as successes.
// Stack size 0 asks for the default.
uint32_t CreateParked(const char* name, uint32_t* id) {
  const uintptr_t args[4] = {};
  return VOS_CreateTaskEx(name, nullptr, id, ParkEntry, 5, 0, args, VOS_TASK_MODE_PREEMPT,
                          nullptr);
}

// Returns after the id has been released, so the caller may reuse the name and id at once. A
// failed ASSERT leaves just this helper, and the calling test runs on.
void Unpark(uint32_t id) {
  ASSERT_EQ(VOS_EventWrite(id, 0x1), 0u);
  ASSERT_EQ(VOS_T_WaitDeleted(id, 10000), 0u);
}

// A name is cut to four characters before it is stored and compared: "VSOCK" is kept as "VSOC", so
// it can live beside "SOCK".
TEST(VosTaskCreate, NamesCompareOnFirstFourCharacters) {
  uint32_t sock = 0;
  ASSERT_EQ(CreateParked("SOCK", &sock), 0u);
  uint32_t vsock = 0;
  ASSERT_EQ(CreateParked("VSOCK", &vsock), 0u);
  char name[5] = {};
  ASSERT_EQ(VOS_GetTaskName(vsock, name), 0u);
  EXPECT_STREQ(name, "VSOC");

  const uint32_t errBefore = VOS_GetErrorNo();
  uint32_t dup = 0;
  // Cut to four characters these give SOCK, VSOC, VSOC and SOCK, each held by one of the two
  // parked tasks.
  const char* clashes[] = {"SOCK", "VSOC", "VSOCX", "SOCKET"};
  for (const char* n : clashes) {
    EXPECT_EQ(CreateParked(n, &dup), VOS_ERRNO_TASK_CREATE) << n;
  }
  // A name clash is returned without being recorded.
  EXPECT_EQ(VOS_GetErrorNo(), errBefore);
  // A shorter name is its own name, not a prefix match.
  uint32_t soc = 0;
  ASSERT_EQ(CreateParked("SOC", &soc), 0u);

  Unpark(sock);
  Unpark(vsock);
  Unpark(soc);
  // Once deleted, the name is free again.
  ASSERT_EQ(CreateParked("SOCK", &sock), 0u);
  Unpark(sock);
}

// The thread carries the task's name (as much as the OS keeps), so a profile
// tells the tasks apart.
TEST(VosTaskCreate, ThreadIsNamedAfterTheTask) {
  // The thread name keeps 15 characters plus the terminator, unlike the task's own name, which
  // stops at four. The 19 letters of the last case therefore end at O.
  struct Case {
    const char* name;
    const char* thread;
  } const cases[] = {
      {"VSOCK", "VSOCK"},
      {"CMTM", "CMTM"},
      {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<std::string> seen;
    // The entry is a plain function pointer, so the lambda can't capture, and the promise travels
    // as the first argument word.
    auto entry = [](uintptr_t a, uintptr_t, uintptr_t, uintptr_t) {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      reinterpret_cast<std::promise<std::string>*>(a)->set_value(name);
      // The task stays alive until Unpark, which then waits for its end; the promise on the test's
      // stack thus outlives the task's use of it.
      uint32_t got = 0;
      VOS_EventRead(0x1, VOS_EV_WAIT, 10000, &got);
    };
    const uintptr_t args[4] = {reinterpret_cast<uintptr_t>(&seen)};
    uint32_t id = 0;
    ASSERT_EQ(VOS_CreateTask(c.name, &id, entry, 5, 0, args, nullptr), 0u);
    auto fut = seen.get_future();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(fut.get(), c.thread);
    Unpark(id);
  }
}

// The calls run while the table is being built, and the loop below just compares the stored codes.
TEST(VosTaskCreate, ArgumentErrorsTable) {
  const uintptr_t args[4] = {};
  uint32_t id = 0;
  struct Case {
    const char* what;
    uint32_t rc;
  };
  const Case cases[] = {
      {"null entry", VOS_CreateTaskEx("n1", nullptr, &id, nullptr, 1, 0, args, 1, nullptr)},
      {"null id", VOS_CreateTaskEx("n2", nullptr, nullptr, NopEntry, 1, 0, args, 1, nullptr)},
      {"null args", VOS_CreateTaskEx("n3", nullptr, &id, NopEntry, 1, 0, nullptr, 1, nullptr)},
      {"null name", VOS_CreateTaskEx(nullptr, nullptr, &id, NopEntry, 1, 0, args, 1, nullptr)},
      {"arg flag", VOS_T_Create("n4", 1, 0, 0, 1, NopEntry, nullptr, &id)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, VOS_ERRNO_TASK_NULLARG) << c.what;

  // Priority 256 is refused with the general creation error. Unlike a name clash, this refusal is
  // recorded as the last error.
  EXPECT_EQ(VOS_CreateTaskEx("n5", nullptr, &id, NopEntry, 256, 0, args, 1, nullptr),
            VOS_ERRNO_TASK_CREATE);
  EXPECT_EQ(VOS_GetErrorNo(), VOS_ERRNO_TASK_CREATE);
}

TEST(VosTaskCreate, RecordsPriorityStackAndModeAndPassesArguments) {
  std::promise<std::vector<uintptr_t>> seen;
  // Gives the entry a way to the promise through one argument word, leaving the other three free
  // to be checked.
  struct Ctx {
    std::promise<std::vector<uintptr_t>>* seen;
  } ctx{&seen};
  auto entry = [](uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
    auto* x = reinterpret_cast<Ctx*>(a);
    x->seen->set_value({b, c, d, VOS_GetCurrentTaskID()});
    uint32_t got = 0;
    VOS_EventRead(0x1, VOS_EV_WAIT, 10000, &got);
  };
  // The second and fourth values need more than 32 bits, so an argument cut to 32 bits on its way
  // to the entry would show up here.
  const uintptr_t args[4] = {reinterpret_cast<uintptr_t>(&ctx), UINTPTR_MAX, 7,
                             static_cast<uintptr_t>(0x123456789ABCull)};
  uint32_t id = 0;
  ASSERT_EQ(VOS_CreateTask("ARGS", &id, entry, 46, 0, args, nullptr), 0u);
  auto fut = seen.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto got = fut.get();
  EXPECT_EQ(got[0], UINTPTR_MAX);
  EXPECT_EQ(got[1], 7u);
  EXPECT_EQ(got[2], static_cast<uintptr_t>(0x123456789ABCull));
  // The id the task sees for itself must match the one handed to its creator.
  EXPECT_EQ(got[3], id);
  EXPECT_EQ(VOS_GetTaskPriority(id), 46u);
  // The size 0 passed above is reported as the default, not as 0.
  EXPECT_EQ(VOS_GetTaskStackSize(id), VOS_DEFAULT_STACK_SIZE);
  EXPECT_EQ(VOS_GetTaskMode(id), VOS_TASK_MODE_PREEMPT);
  Unpark(id);

  // The other creation call has its own defaults: stack size 0xFFFF gives VOS_T_DEFAULT_STACK_SIZE
  // and mode 0 gives VOS_TASK_MODE_WYX. With the argument flag at 0, a null argument array is
  // accepted.
  ASSERT_EQ(VOS_T_Create("WYXT", 31, 0xFFFF, 0, 0, ParkEntry, nullptr, &id), 0u);
  EXPECT_EQ(VOS_GetTaskStackSize(id), VOS_T_DEFAULT_STACK_SIZE);
  EXPECT_EQ(VOS_GetTaskMode(id), VOS_TASK_MODE_WYX);
  Unpark(id);
}

TEST(VosTaskCreate, TableHoldsOneHundredTasksAndReusesFreedIds) {
  std::vector<uint32_t> ids;
  // Tasks that already run take up slots too, so the loop fills just what is left, and the count
  // must return to this value at the end.
  const uint32_t live = VOS_GetLiveTaskNum();
  for (uint32_t i = 0; live + i < VOS_MAX_TASK_NUM; ++i) {
    char name[8];
    // "F000", "F001" and so on are exactly four characters long, so no two clash after the cut.
    std::snprintf(name, sizeof(name), "F%03u", i);
    uint32_t id = 0;
    ASSERT_EQ(CreateParked(name, &id), 0u) << i;
    EXPECT_GE(id, 1u);
    EXPECT_LE(id, VOS_MAX_TASK_NUM);
    ids.push_back(id);
  }
  uint32_t extra = 0;
  EXPECT_EQ(CreateParked("FULL", &extra), VOS_ERRNO_TASK_CREATE);
  EXPECT_EQ(VOS_GetErrorNo(), VOS_ERRNO_TASK_CREATE);
  // An id from the middle shows that a freed slot is found again wherever it lies in the table.
  const uint32_t freed = ids[ids.size() / 2];
  Unpark(freed);
  EXPECT_EQ(VOS_CheckTaskIDValid(freed), 0u);
  uint32_t again = 0;
  ASSERT_EQ(CreateParked("FULL", &again), 0u);
  EXPECT_EQ(again, freed);  // the lowest free id
  ids[ids.size() / 2] = again;
  for (uint32_t id : ids) Unpark(id);
  EXPECT_EQ(VOS_GetLiveTaskNum(), live);
}

TEST(VosTaskIdentity, ValidityAndCallsFromANonTaskThread) {
  EXPECT_EQ(VOS_CheckTaskIDValid(0), 1u);  // stands for the calling task
  EXPECT_EQ(VOS_CheckTaskIDValid(VOS_MAX_TASK_NUM + 1), 0u);
  EXPECT_EQ(VOS_GetCurrentTaskID(), VOS_INVALID_TASKID);
  uint32_t self = 0;
  EXPECT_EQ(VOS_T_GetSelfID(&self), -1);
  EXPECT_EQ(VOS_T_Delay(100000), -1);  // returns at once, the test would hang otherwise
  // Id 0 means the caller, which is no task here, while an id beyond the table is refused as a bad
  // id.
  EXPECT_EQ(VOS_T_Delete(0), VOS_ERRNO_TASK_NOTTASK);
  EXPECT_EQ(VOS_T_Delete(VOS_MAX_TASK_NUM + 1), VOS_ERRNO_TASK_BADID);
}

TEST(VosTaskIdentity, StandInLendsTheIdOnlyAndNestsBack) {
  uint32_t owner = 0;
  ASSERT_EQ(CreateParked("OWNR", &owner), 0u);
  EXPECT_EQ(VOS_GetCurrentTaskID(), VOS_INVALID_TASKID);
  {
    orv::vos::StandIn as(owner);
    EXPECT_EQ(VOS_GetCurrentTaskID(), owner);
    EXPECT_EQ(VOS_GetOwnTaskID(), VOS_INVALID_TASKID);
    ORV_ASSERT_ON_TASK(owner);  // passes while standing in
    // What stays the thread's own: it is still no task to delete or delay.
    uint32_t self = 0;
    // The same call failed with -1 on a plain thread; it now succeeds with the lent id.
    EXPECT_EQ(VOS_T_GetSelfID(&self), 0);
    EXPECT_EQ(self, owner);
    EXPECT_EQ(VOS_T_Delay(100000), -1);
    EXPECT_EQ(VOS_T_Delete(0), VOS_ERRNO_TASK_NOTTASK);
    {
      // The inner id differs from the outer one, so the check after this scope proves that the
      // previous id comes back, not the invalid one.
      orv::vos::StandIn inner(owner + 1);
      EXPECT_EQ(VOS_GetCurrentTaskID(), owner + 1);
    }
    EXPECT_EQ(VOS_GetCurrentTaskID(), owner);
  }
  EXPECT_EQ(VOS_GetCurrentTaskID(), VOS_INVALID_TASKID);
  Unpark(owner);
}

TEST(VosWakeBatch, HeldUntilTheOutermostEndInOrderAndBounded) {
  // Static because the wake-up callbacks are plain function pointers and can't capture; cleared
  // first in case the test is repeated in one process.
  static std::vector<uintptr_t> ran;
  ran.clear();
  auto note = [](uintptr_t v) { ran.push_back(v); };
  EXPECT_FALSE(VOS_WakeAfterBatch(note, 1));  // no batch: the caller wakes at once
  {
    orv::vos::WakeBatch outer;
    EXPECT_TRUE(VOS_WakeAfterBatch(note, 2));
    {
      orv::vos::WakeBatch inner;
      EXPECT_TRUE(VOS_WakeAfterBatch(note, 3));
    }
    EXPECT_TRUE(ran.empty());  // the inner end is not the outermost
    // A held wake-up that holds another: both run in this flush, in order.
    EXPECT_TRUE(VOS_WakeAfterBatch([](uintptr_t) { EXPECT_TRUE(VOS_WakeAfterBatch([](uintptr_t v) { ran.push_back(v); }, 5)); }, 4));
    // Runs 2 and 3, then 4, which records nothing itself but holds 5. The same flush goes on to 5,
    // hence the result 2, 3, 5.
    VOS_WakeBatchFlush();
    EXPECT_EQ(ran, (std::vector<uintptr_t>{2, 3, 5}));
    ran.clear();
    int held = 0;
    while (VOS_WakeAfterBatch(note, 6)) ++held;
    // The flush emptied the batch, so all 64 places were free. The 65th request is refused, and a
    // full batch doesn't run early: the 64 held calls wait for the outer scope to end.
    EXPECT_EQ(held, 64);  // then the caller wakes at once
    EXPECT_TRUE(ran.empty());
  }
  EXPECT_EQ(ran.size(), 64u);
}

TEST(VosTaskDelete, RefusesAnotherTaskAndLeavesItRunning) {
  uint32_t id = 0;
  ASSERT_EQ(CreateParked("VICT", &id), 0u);
  // The caller is no task, and the target is a live one that isn't the caller. After the target
  // has ended, the same call reports a bad id instead.
  EXPECT_EQ(VOS_T_Delete(id), VOS_ERRNO_TASK_NOTTASK);
  EXPECT_EQ(VOS_CheckTaskIDValid(id), 1u);
  Unpark(id);
  EXPECT_EQ(VOS_T_Delete(id), VOS_ERRNO_TASK_BADID);
}

// True when some thread can take the global lock within a bounded time.
bool GlobalLockObtainable() {
  // Shared with the thread, because a thread stuck on the lock outlives this function and still
  // needs the promise. It is detached for the same reason: joining it would hang the test instead
  // of returning false.
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  std::thread([done] {
    const int v = VOS_SplIMP();
    VOS_Splx(v);
    done->set_value();
  }).detach();
  return fut.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

std::atomic<int> g_afterDelete{0};
std::atomic<int> g_exitRuns{0};

TEST(VosTaskDelete, SelfDeleteEndsTheThreadAndFreesTheId) {
  g_afterDelete = 0;
  uint32_t selfId = 0;
  Task t([&] {
    VOS_T_GetSelfID(&selfId);
    const int held = VOS_SplIMP();  // a held lock must not die with the thread
    (void)held;
    // Must not return; the store below would reveal it if it did.
    VOS_T_Delete(0);
    g_afterDelete = 1;
  });
  ASSERT_EQ(t.rc(), 0u);
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(selfId, t.id());
  EXPECT_EQ(g_afterDelete.load(), 0);
  EXPECT_EQ(VOS_CheckTaskIDValid(t.id()), 0u);
  EXPECT_TRUE(GlobalLockObtainable());
}

TEST(VosTaskLife, EntryReturningInsideALockedSectionDoesNotStrandTheLock) {
  // No VOS_Splx follows, so the lock is still held when the entry returns, and the end of the task
  // has to release it.
  Task t([] { (void)VOS_SplIMP(); });
  ASSERT_TRUE(t.Join());
  EXPECT_TRUE(GlobalLockObtainable());
}

TEST(VosTaskLife, ExitRoutineRunsAfterTheEntryReturns) {
  g_exitRuns = 0;
  std::atomic<int> order{0};
  // Starts at -1, so an entry that never ran can't pass for one that saw no exit run.
  int entrySaw = -1;
  {
    Task t(
        [&] {
          entrySaw = g_exitRuns.load();
          order = 1;
        },
        [] { g_exitRuns.fetch_add(1); });
    ASSERT_EQ(t.rc(), 0u);
    ASSERT_TRUE(t.Join());
  }
  EXPECT_EQ(order.load(), 1);
  EXPECT_EQ(entrySaw, 0);
  EXPECT_EQ(g_exitRuns.load(), 1);
}

std::atomic<int> g_hookStart{0}, g_hookExit{0}, g_hookDeleted{0};

TEST(VosTaskLife, HooksSeeStartExitAndDeletionInOrder) {
  g_exitRuns = 0;
  g_hookStart = g_hookExit = g_hookDeleted = 0;
  // One counter numbers the hook calls, so each hook's stored value is its place in the order: 1,
  // 2, 3. Static, as the captureless hooks need.
  static std::atomic<int> seq{0};
  seq = 0;
  VOS_TASK_HOOKS_S hooks{[](uint32_t) { g_hookStart = ++seq; },
                         [](uint32_t) { g_hookExit = ++seq; },
                         [](uint32_t id) {
                           // Records its place just when the id is already invalid, so a hook
                           // called before the id was freed would leave 0 and fail the wait below.
                           if (VOS_CheckTaskIDValid(id) == 0) g_hookDeleted = ++seq;
                         }};
  VOS_SetTaskHooks(&hooks);
  {
    Task withExit([] {}, [] { g_exitRuns.fetch_add(1); });
    ASSERT_TRUE(withExit.Join());
    // The deleted hook runs on the task's thread just after the id is freed.
    ASSERT_TRUE(WaitFor([] { return g_hookDeleted.load() != 0; }));
  }
  // Hooks apply to the tasks of the whole process, so they are removed before the next test
  // creates any.
  VOS_SetTaskHooks(nullptr);
  EXPECT_EQ(g_hookStart.load(), 1);
  EXPECT_EQ(g_hookExit.load(), 2);
  EXPECT_EQ(g_hookDeleted.load(), 3);
  // The exit-path hook replaces the default run of the exit routine.
  EXPECT_EQ(g_exitRuns.load(), 0);

  // Without an exit routine the entry-start hook is skipped.
  g_hookStart = 0;
  VOS_SetTaskHooks(&hooks);
  {
    Task plain([] {});
    ASSERT_TRUE(plain.Join());
  }
  VOS_SetTaskHooks(nullptr);
  EXPECT_EQ(g_hookStart.load(), 0);
}

TEST(VosTaskDelay, ReturnsZeroInATask) {
  // Neither 0 nor the -1 that a thread outside the task layer gets, so a body that never ran is
  // noticed.
  int rc = -2;
  Task t([&] { rc = VOS_T_Delay(1); });
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(rc, 0);
}

}  // namespace
