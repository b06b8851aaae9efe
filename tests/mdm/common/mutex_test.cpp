// The engine's mutex helper ends the process on a lock error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "mdm/common/common.h"

namespace {

#if !defined(__SANITIZE_THREAD__)  // the thread sanitizer reports the deliberate misuse itself
// The statement given to EXPECT_EXIT runs in a child process, and the test passes only if that
// child ends with status 1 and the expected text. The mutex is static so that the thread's
// captureless lambda can name it. If the unlock returned, the child would reach _Exit(0) and the
// status would not match.
TEST(EngineMutexDeathTest, UnlockByAThreadThatDoesNotOwnItExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static pthread_mutex_t mutex;
        MDM_Mutex_Init(&mutex, MdmMutexKind::Recursive);
        MDM_Mutex_Lock(&mutex);
        std::thread other([] { MDM_Mutex_Unlock(&mutex); });
        other.join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "unlock error\\(1:The current thread does not own the mutex\\.\\) !");
}
#endif

// The system's numbers (Linux), not another platform's.
TEST(EngineMutex, ErrorTexts) {
  EXPECT_STREQ(MDM_Mutex_ErrorText(EPERM), "The current thread does not own the mutex.");
  EXPECT_STREQ(MDM_Mutex_ErrorText(EDEADLK), "The current thread already owns the mutex.");
  EXPECT_STREQ(MDM_Mutex_ErrorText(EINVAL),
               "The value specified by mutex does not refer to an initialized mutex object.");
  // EAGAIN stands for the numbers without a text of their own.
  EXPECT_STREQ(MDM_Mutex_ErrorText(EAGAIN), "Unknown error.");
}

TEST(EngineMutex, RecursiveAndErrorCheckingKinds) {
  pthread_mutex_t recursive, checking;
  ASSERT_EQ(MDM_Mutex_Init(&recursive, MdmMutexKind::Recursive), 0);
  ASSERT_EQ(MDM_Mutex_Init(&checking, MdmMutexKind::ErrorCheck), 0);
  EXPECT_TRUE(MDM_Mutex_Lock(&recursive));
  EXPECT_TRUE(MDM_Mutex_Lock(&recursive));
  EXPECT_TRUE(MDM_Mutex_Unlock(&recursive));
  // Two locks by the same thread need two unlocks; the mutex must be free again before it is
  // destroyed.
  EXPECT_TRUE(MDM_Mutex_Unlock(&recursive));
  EXPECT_TRUE(MDM_Mutex_Lock(&checking));
  // The raw pthread call is used because the helper would end the process on this error, while
  // pthread hands EDEADLK back.
  EXPECT_EQ(pthread_mutex_lock(&checking), EDEADLK);
  EXPECT_TRUE(MDM_Mutex_Unlock(&checking));
  MDM_Mutex_Destroy(&recursive);
  MDM_Mutex_Destroy(&checking);
}

}  // namespace
