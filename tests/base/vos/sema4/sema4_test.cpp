/*
 * Checks the VOS_Sm_ calls and the untranslated VOS_SmP: how the count moves, which errors come
 * back, and how a waiting P ends. Waits are ended by a V or by a delete from another thread, and
 * the waiting side sets a flag first where the order matters. The semaphore table is shared by all
 * the tests, so each one deletes its semaphores, and the test that fills the table needs it empty
 * at the start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/vos/kernel/vos_error.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/kernel/vos_task_helper.h"
#include "base/vos/sema4/vos_sema4.h"

namespace {

using vostest::Task;
using vostest::WaitFor;

// A maximum too high for these tests to reach: 1000 calls of V must give a count of 1000.
constexpr uint32_t kUncapped = 0xFFFFFFFFu;

class Sem {
 public:
  // Tests assert that rc() is 0 before using id(), and the destructor deletes only what was really
  // created.
  Sem(uint32_t count, uint32_t maximum) { rc_ = VOS_Sm_Create("SEMT", count, maximum, 0, &id_); }
  ~Sem() {
    if (rc_ == 0) VOS_Sm_Delete(id_);
  }
  uint32_t rc() const { return rc_; }
  uint32_t id() const { return id_; }
  int32_t Count() const {
    // The result of VOS_SmGetCount is ignored, so -1 is there to show up if the call leaves c
    // unset.
    int32_t c = -1;
    VOS_SmGetCount(id_, &c);
    return c;
  }

 private:
  uint32_t rc_ = 1;
  uint32_t id_ = 0;
};

TEST(VosSemaphore, CountRulesAtTheMaximum) {
  {
    Sem s(1, 1);
    ASSERT_EQ(s.rc(), 0u);
    // A V at the maximum still reports success; only the unchanged count shows that it added
    // nothing.
    EXPECT_EQ(VOS_Sm_V(s.id()), 0u);
    EXPECT_EQ(s.Count(), 1);  // capped
  }
  {
    Sem s(0, kUncapped);
    ASSERT_EQ(s.rc(), 0u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(VOS_Sm_V(s.id()), 0u);
    EXPECT_EQ(s.Count(), 1000);
    EXPECT_EQ(VOS_Sm_P(s.id(), 0, 0), 0u);  // try-P
    EXPECT_EQ(s.Count(), 999);
  }
}

TEST(VosSemaphore, ErrorsTable) {
  Sem empty(0, 1);
  ASSERT_EQ(empty.rc(), 0u);
  uint32_t deletedId = 0;
  ASSERT_EQ(VOS_Sm_Create(nullptr, 0, 1, 0, &deletedId), 0u);
  ASSERT_EQ(VOS_Sm_Delete(deletedId), 0u);

  struct Case {
    const char* what;
    uint32_t got;
    uint32_t want;
  };
  // These calls run as the array is filled. Both P rows need the count of empty to be 0 and give
  // 256 whether or not they wait.
  const Case cases[] = {
      {"try-P at zero", VOS_Sm_P(empty.id(), 0, 0), 256},
      {"timed P", VOS_Sm_P(empty.id(), VOS_SM_WAIT, 5), 256},
      {"P id 0", VOS_Sm_P(0, VOS_SM_WAIT, 5), 1024},
      {"P id 400", VOS_Sm_P(400, 0, 0), 1024},
      {"V deleted", VOS_Sm_V(deletedId), 1024},
      {"delete deleted", VOS_Sm_Delete(deletedId), 1024},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(VOS_Sm_Create(nullptr, 0, 1, 0, nullptr), 1u);
  // VOS_SmP returns the VOS_ERRNO_ number itself, where VOS_Sm_P turned the same timeout into 256
  // in the table above.
  EXPECT_EQ(VOS_SmP(empty.id(), 5), VOS_ERRNO_SM_TIMEOUT);
  EXPECT_EQ(VOS_GetErrorNo(), VOS_ERRNO_SM_TIMEOUT);
  // From a thread outside the tasks a P still runs and succeeds, but leaves
  // the bad-id number as the last error.
  ASSERT_EQ(VOS_Sm_V(empty.id()), 0u);
  EXPECT_EQ(VOS_SmP(empty.id(), 5), 0u);
  EXPECT_EQ(VOS_GetErrorNo(), VOS_ERRNO_SM_BADID);

  // Translation of every documented number, plus an unknown one.
  const std::pair<uint32_t, uint32_t> table[] = {
      {0, 0},           {0x20000200, 2},   {0x20000201, 1024}, {0x20000203, 256},
      {0x20000204, 256}, {0x20000205, 512}, {0x20000206, 128},  {0x20000299, 1},
  };
  for (const auto& [err, w] : table) EXPECT_EQ(VOS_SmErrToWyx(err), w) << std::hex << err;
}

TEST(VosSemaphore, TableHolds399AndIdZeroIsNeverGiven) {
  std::vector<uint32_t> ids;
  uint32_t id = 0;
  while (VOS_Sm_Create(nullptr, 0, 1, 0, &id) == 0) {
    EXPECT_GE(id, 1u);
    EXPECT_LE(id, VOS_SM_MAX_ID);
    ids.push_back(id);
    // Ends the loop if the table never reports that it is full.
    ASSERT_LE(ids.size(), VOS_SM_MAX_ID);
  }
  EXPECT_EQ(VOS_GetErrorNo(), VOS_ERRNO_SM_CREATE);
  EXPECT_EQ(ids.size(), VOS_SM_MAX_ID);  // no other test holds one meanwhile
  EXPECT_EQ(VOS_SmInUse(), VOS_SM_MAX_ID);
  for (uint32_t x : ids) ASSERT_EQ(VOS_Sm_Delete(x), 0u);
  EXPECT_EQ(VOS_SmInUse(), 0u);
}

TEST(VosSemaphore, WaitingPIsWokenByAV) {
  Sem s(0, kUncapped);
  std::atomic<uint32_t> rc{0xDEAD};
  std::thread waiter([&] { rc = VOS_Sm_P(s.id(), VOS_SM_WAIT, 10000); });
  // May run before the waiter reaches its P. The count is then 1 and the P takes it without
  // waiting, so both orders end at 0.
  EXPECT_EQ(VOS_Sm_V(s.id()), 0u);
  waiter.join();
  EXPECT_EQ(rc.load(), 0u);
  EXPECT_EQ(s.Count(), 0);
}

// A P with no limit, entered while holding the global lock nested, must let
// the V (which needs that lock) through, and give the lock back after.
TEST(VosSemaphore, BlockingPReleasesTheGlobalLockHeldNested) {
  Sem s(0, kUncapped);
  uint32_t rc = 0xDEAD;
  int heldAfter = -1;
  std::atomic<bool> inP{false};
  Task t([&] {
    const int outer = VOS_SplIMP();
    const int inner = VOS_SplIMP();
    // Set with the lock already held twice, so the V below can get through only once the P has let
    // go of both levels.
    inP = true;
    rc = VOS_Sm_P(s.id(), VOS_SM_WAIT, 0);
    heldAfter = VOS_SplIsHeld();
    VOS_Splx(inner);
    VOS_Splx(outer);
  });
  ASSERT_TRUE(WaitFor([&] { return inP.load(); }));
  EXPECT_EQ(VOS_Sm_V(s.id()), 0u);
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(heldAfter, 1);
}

TEST(VosSemaphore, DeleteEndsAWaitingP) {
  uint32_t id = 0;
  // The test deletes this semaphore itself, so it keeps a bare id instead of a Sem.
  ASSERT_EQ(VOS_Sm_Create(nullptr, 0, kUncapped, 0, &id), 0u);
  std::atomic<bool> entered{false};
  std::atomic<uint32_t> rc{0xDEAD};
  std::thread waiter([&] {
    entered = true;
    rc = VOS_SmP(id, 0);
  });
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  // The waiter may or may not be inside its wait yet: either way it must end
  // with an error rather than hang.
  ASSERT_EQ(VOS_Sm_Delete(id), 0u);
  waiter.join();
  const uint32_t r = rc.load();
  EXPECT_TRUE(r == VOS_ERRNO_SM_PFAIL || r == VOS_ERRNO_SM_BADID) << std::hex << r;
}

TEST(VosSemaphoreStress, PairsOfPAndVBalance) {
  Sem s(0, kUncapped);
  // Three threads add and three take 5000 each, 15000 either way, so the count must return to 0.
  // The limit on each P turns a lost wake-up into a counted failure.
  constexpr int kPerThread = 5000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < kPerThread; ++k) {
        if (VOS_Sm_V(s.id()) != 0) failures++;
      }
    });
    threads.emplace_back([&] {
      for (int k = 0; k < kPerThread; ++k) {
        if (VOS_Sm_P(s.id(), VOS_SM_WAIT, 10000) != 0) failures++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(s.Count(), 0);
}

}  // namespace
