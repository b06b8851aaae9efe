// Runs in its own process: nothing here calls IPC_Init.
#include <gtest/gtest.h>

#include "base/vos/kernel/vos_error.h"
#include "base/vos/msg/vos_ipc.h"

namespace {

TEST(IpcBeforeInit, EveryTableCallFailsWithOne) {
  // Allocating and freeing work without the module table, so the send below gets a real message
  // and its failure comes from the missing init, not a null payload.
  void* msg = IPC_AllocMsg(8);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(IPC_Create(77, IPC_MODE_QUEUE, 1, nullptr), 1u);
  EXPECT_EQ(VOS_GetErrorNo(), VOS_ERRNO_IPC_NOTINIT);
  EXPECT_EQ(IPC_Delete(77), 1u);
  EXPECT_EQ(IPC_Send(78, 0, 77, 0x40004, msg, 8), 1u);
  EXPECT_EQ(VOS_GetErrorNo(), VOS_ERRNO_IPC_NOTINIT);
  EXPECT_EQ(IPC_FreeMsg(msg), 0u);
}

}  // namespace
