// Engine threads: one that cannot start is no thread to wait for.
#include <gtest/gtest.h>

#include "mdm/common/common.h"
#include "support/process.h"
#include "support/thread_limit.h"

namespace {

TEST(EngineThreads, AStartThatFailsLeavesNothingToStop) {
  orv::test::TempDir dir;
  orv::test::RunInChild([&] {
    ASSERT_TRUE(orv::test::RunAsNobody(dir.path()));
    bool ran = false;
    {
      orv::test::NoNewThreads limit;
      ASSERT_TRUE(limit.holds());
      EXPECT_FALSE(MDM_Thread_Start("refused", [&] { ran = true; }));
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(MDM_Thread_Running(), 0u);
    EXPECT_TRUE(MDM_Thread_StopAll(100));
  });
}

}  // namespace
