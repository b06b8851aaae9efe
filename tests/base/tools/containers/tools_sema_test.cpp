// The tools semaphore wrappers over the layer's semaphores.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/tools/sema.h"
#include "base/vos/sema4/vos_sema4.h"

namespace {

TEST(ToolsSema, WrappersCountWaitAndWake) {
  uint32_t id = 0;
  ASSERT_EQ(Tools_API_Sm_Create(nullptr, 0, 0xFFFFFFFFu, 1, &id), 0u);
  EXPECT_NE(Tools_API_Sm_P(id, 0, 0), 0u);                // empty, no wait flag: fails at once
  EXPECT_NE(Tools_API_Sm_P(id, TOOLS_SM_WAIT, 20), 0u);   // waits, times out
  EXPECT_EQ(Tools_API_Sm_V(id), 0u);
  EXPECT_EQ(Tools_API_Sm_V(id), 0u);
  int32_t count = -1;
  ASSERT_EQ(VOS_SmGetCount(id, &count), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Tools_API_Sm_P(id, 0, 0), 0u);
  EXPECT_EQ(Tools_API_Sm_P(id, TOOLS_SM_WAIT, 0), 0u);

  // A waiter without time limit is woken by a V from another thread.
  std::atomic<uint32_t> rc{~0u};
  std::thread waiter([&] { rc = Tools_API_Sm_P(id, TOOLS_SM_WAIT, 0); });
  EXPECT_EQ(Tools_API_Sm_V(id), 0u);
  waiter.join();
  EXPECT_EQ(rc.load(), 0u);
  EXPECT_EQ(Tools_API_Sm_V(0), VOS_SmErrToWyx(VOS_SmV(0)));  // same results as the layer
  EXPECT_EQ(VOS_Sm_Delete(id), 0u);
}

}  // namespace
