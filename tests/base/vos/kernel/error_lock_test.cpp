/*
 * Checks how error numbers are recorded and how the global, task management and per-object locks
 * nest. A take returns 1 when it is the thread's outermost and 0 when nested, and that result is
 * handed to the matching release, which unlocks only for 1. Short-lived threads probe whether a
 * lock is free, since a second take by the holder succeeds either way.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/vos/kernel/vos_error.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/mbuf/sim_malloc.h"

namespace {

TEST(VosErrorNumber, RecordsLastErrorAndSetsErrnoByModule) {
  struct Case {
    uint32_t number;
    uint32_t expectReturn;
    uint32_t expectErrno;
  };
  const Case cases[] = {
      {0x20001500, 0, 0x20001500},                  // queue module: stored as is
      {0x20001D0B, 0, 0x20001D0B},                  // IPC module
      {0x20000201, 0, 0x20000201},                  // semaphore module
      {0x20000005, 0x20000C00, 0x20000C00},         // task module 0: errno marks it invalid
      {0x00001500, 0x20000C00, 0x20000C00},         // below the base
      {0x1FFFFFFF, 0x20000C00, 0x20000C00},
  };
  for (const Case& c : cases) {
    // Cleared so that the value checked below must come from this call and not from the previous
    // case.
    errno = 0;
    EXPECT_EQ(VOS_SetErrorNo_X(c.number, "some_function", 321), c.expectReturn) << std::hex << c.number;
    EXPECT_EQ(static_cast<uint32_t>(errno), c.expectErrno) << std::hex << c.number;
    // The number itself is the last error, whatever errno got.
    EXPECT_EQ(VOS_GetErrorNo(), c.number);
    EXPECT_EQ(VOS_GetErrorLine(), 321u);
    EXPECT_STREQ(VOS_GetErrorFunction(), "some_function");
  }
}

TEST(VosGlobalLock, NestedTakeReturnsZeroAndOnlyOutermostReleaseUnlocks) {
  ASSERT_EQ(VOS_SplIsHeld(), 0);
  const int outer = VOS_SplIMP();
  EXPECT_EQ(outer, 1);
  const int inner = VOS_SplIMP();
  EXPECT_EQ(inner, 0);
  VOS_Splx(inner);
  EXPECT_EQ(VOS_SplIsHeld(), 1);

  // Another thread's release must not unlock what this thread holds.
  std::thread([] { VOS_Splx(1); }).join();
  EXPECT_EQ(VOS_SplIsHeld(), 1);

  VOS_Splx(outer);
  EXPECT_EQ(VOS_SplIsHeld(), 0);
  int otherTook = -1;
  std::thread([&] {
    otherTook = VOS_SplIMP();
    VOS_Splx(otherTook);
  }).join();
  EXPECT_EQ(otherTook, 1);
}

TEST(VosGlobalLock, PointerFormsStoreTheTakeResult) {
  int v = -1;
  EXPECT_EQ(VOS_SplImp_X(&v), 0u);
  EXPECT_EQ(v, 1);
  int nested = -1;
  EXPECT_EQ(VOS_SplImp_X(&nested), 0u);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(VOS_SplX_X(nested), 0u);
  EXPECT_EQ(VOS_SplIsHeld(), 1);
  EXPECT_EQ(VOS_SplX_X(v), 0u);
  EXPECT_EQ(VOS_SplIsHeld(), 0);
  // With nowhere to store the result the call reports 1, and it must not leave the lock taken, as
  // nobody could release it.
  EXPECT_EQ(VOS_SplImp_X(nullptr), 1u);
  EXPECT_EQ(VOS_SplIsHeld(), 0);
}

TEST(VosTaskManageLock, IsSeparateFromGlobalLockAndNests) {
  const int tm = VOS_SplIMP4TaskManage();
  EXPECT_EQ(tm, 1);
  // This nested take gets no release of its own. The single release with tm must still free the
  // lock for the second thread, so takes and releases need not balance in number.
  EXPECT_EQ(VOS_SplIMP4TaskManage(), 0);
  EXPECT_EQ(VOS_SplIsHeld(), 0);
  int other = -1;
  std::thread([&] {
    other = VOS_SplIMP();  // the global lock is free meanwhile
    VOS_Splx(other);
  }).join();
  EXPECT_EQ(other, 1);
  VOS_Splx4TaskManage(tm);
  std::thread([&] {
    other = VOS_SplIMP4TaskManage();
    VOS_Splx4TaskManage(other);
  }).join();
  EXPECT_EQ(other, 1);
}

TEST(VosObjectLock, LifecycleAndNullHandling) {
  EXPECT_EQ(VOS_SplInitEx(nullptr), 1u);
  EXPECT_EQ(VOS_SplIMPEx(nullptr), 0);
  VOS_SplxEx(nullptr, 1);
  VOS_SplDestroyEx(nullptr);

  // Init must add exactly one live block and destroy must give it back, so the count ends where it
  // began.
  const uint64_t before = SIM_MEM_LiveBlocks();
  VOS_SPL_EX_S* lock = nullptr;
  ASSERT_EQ(VOS_SplInitEx(&lock), 0u);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(SIM_MEM_LiveBlocks(), before + 1);
  const int v = VOS_SplIMPEx(lock);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(VOS_SplIMPEx(lock), 0);
  int other = -1;
  VOS_SplxEx(lock, v);
  std::thread([&] {
    other = VOS_SplIMPEx(lock);
    VOS_SplxEx(lock, other);
  }).join();
  EXPECT_EQ(other, 1);
  VOS_SplDestroyEx(lock);
  EXPECT_EQ(SIM_MEM_LiveBlocks(), before);
}

TEST(VosObjectLock, AllocationFailureReportsOne) {
  // A start value other than null, so the last check proves that a failed init stores null itself.
  VOS_SPL_EX_S* lock = reinterpret_cast<VOS_SPL_EX_S*>(0x1);
  SIM_MEM_FailAfter(0);
  const uint32_t rc = VOS_SplInitEx(&lock);
  // Ends the forced failure before the checks, so it cannot reach later tests.
  SIM_MEM_FailAfter(-1);
  EXPECT_EQ(rc, 1u);
  EXPECT_EQ(lock, nullptr);
}

}  // namespace
