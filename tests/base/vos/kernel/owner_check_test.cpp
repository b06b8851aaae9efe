// The ownership checks: they pass where the rule holds and abort with the
// place and the expectation where it does not (on in the ci and tsan
// presets); without the option they are empty.
#include <gtest/gtest.h>

#include <atomic>

#include "base/vos/kernel/vos_owner.h"
#include "vos_task_helper.h"

namespace {

#ifdef ORV_ASSERT_OWNERSHIP

class OwnerCheck : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(OwnerCheck, GlobalLockAbortsWithPlaceUnlessHeld) {
  EXPECT_DEATH(ORV_ASSERT_SPL_HELD(), "owner_check_test.cpp:[0-9]+: ownership check failed: expected the global lock held");
  const int taken = VOS_SplIMP();
  ORV_ASSERT_SPL_HELD();
  const int nested = VOS_SplIMP();  // a nested holder still holds it
  ORV_ASSERT_SPL_HELD();
  VOS_Splx(nested);
  VOS_Splx(taken);
  EXPECT_EQ(VOS_SplIsHeld(), 0);
  EXPECT_DEATH(ORV_ASSERT_SPL_HELD(), "the global lock held");
}

TEST_F(OwnerCheck, AnotherLiveTaskAbortsNamingTheOwner) {
  EXPECT_DEATH(
      {
        std::atomic<bool> release{false};
        vostest::Task owner([&] { vostest::WaitFor([&] { return release.load(); }); });
        ORV_ASSERT_ON_TASK(owner.id());
      },
      "ownership check failed: expected to run on task owner.id\\(\\)");
}

TEST_F(OwnerCheck, OwnTaskPasses) {
  std::atomic<uint32_t> owner{0};
  std::atomic<bool> checked{false};
  vostest::Task task([&] {
    vostest::WaitFor([&] { return owner.load() != 0; });
    ORV_ASSERT_ON_TASK(owner.load());
    checked = true;
  });
  ASSERT_EQ(task.rc(), 0u);
  owner = task.id();
  ASSERT_TRUE(task.Join());
  EXPECT_TRUE(checked.load());
}

TEST_F(OwnerCheck, NoOwnerTaskRunningLetsTheCallerDriveAlone) {
  ORV_ASSERT_ON_TASK(0u);  // the tree is not started
  uint32_t ended = 0;
  {
    vostest::Task task([] {});
    ASSERT_EQ(task.rc(), 0u);
    ended = task.id();
    ASSERT_TRUE(task.Join());
  }
  ASSERT_EQ(VOS_CheckTaskIDValid(ended), 0u);
  ORV_ASSERT_ON_TASK(ended);  // the tree has ended
}

#else

TEST(OwnerCheck, ChecksAreEmptyWithoutTheOption) {
  int evaluated = 0;
  ORV_ASSERT_ON_TASK(static_cast<uint32_t>(++evaluated));
  ORV_ASSERT_SPL_HELD();  // not held: it would abort if it were compiled in
  EXPECT_EQ(evaluated, 0);
}

#endif

}  // namespace
