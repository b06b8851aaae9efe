// Apart from process.cpp: the benchmarks build process.cpp without GoogleTest.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "support/process.h"

namespace orv::test {

namespace {
// Failures of a forked child alone: the child inherits the parent's record.
class FailureCounter : public ::testing::EmptyTestEventListener {
 public:
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (result.failed()) ++count;
  }
  int count = 0;
};
}  // namespace

void RunInChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  int verdict[2];
  ASSERT_EQ(pipe(verdict), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(verdict[0]);
    auto* failures = new FailureCounter;  // owned by the listener list
    ::testing::UnitTest::GetInstance()->listeners().Append(failures);
    body();
    std::fflush(nullptr);
    const char passed = failures->count == 0 ? 'P' : 'F';
    if (write(verdict[1], &passed, 1) != 1) _exit(2);
    _exit(failures->count != 0 ? 1 : 0);
  }
  close(verdict[1]);
  char got = 0;
  const ssize_t n = read(verdict[0], &got, 1);
  close(verdict[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(n, 1) << "the child ended before its verdict, status " << status;
  EXPECT_EQ(got, 'P') << "see the child's failures above";
}

}  // namespace orv::test
