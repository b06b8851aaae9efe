// Keys swapped while other threads use the store; per-thread last error.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/store_env.h"

using namespace fsmtest;

namespace {

TEST(StoreThreads, KeySettingWhileReadingIsSafe) {
  std::string dir = FreshDir("threads");
  const std::string data = Pattern(10000, 21);
  ASSERT_TRUE(StoreWrite(dir + "/shared", data));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, wrong{0};
  std::thread reader([&] {
    while (!stop.load()) {
      std::string back;
      if (!StoreRead(dir + "/shared", &back) || back != data) wrong.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 30; ++i) ASSERT_EQ(KVY_API_SetSteadyKey("alice", "seed-0123456789"), 0);
  while (reads.load() < 5) std::this_thread::yield();
  stop.store(true);
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Every open first looks for an interrupted write to roll back. An appender
// creating its journal must never lose the journal, or its record, to an
// opener of the same file on another thread.
TEST(StoreThreads, OpeningWhileAppendingCostsNoRecord) {
  std::string dir = FreshDir("threads");
  const std::string path = dir + "/records";
  ASSERT_TRUE(StoreWrite(path, ""));
  std::atomic<bool> stop{false};
  std::thread opener([&] {
    while (!stop.load()) {
      std::string back;
      (void)StoreRead(path, &back);  // may fail mid-write; only the appender matters
    }
  });
  std::string expected;
  int failed = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string record = "record " + std::to_string(i) + "\n";
    if (StoreWrite(path, record, "ab")) {
      expected += record;
    } else {
      ++failed;
    }
  }
  stop.store(true);
  opener.join();
  EXPECT_EQ(failed, 0);
  std::string back;
  ASSERT_TRUE(StoreRead(path, &back));
  EXPECT_EQ(back, expected);
}

TEST(StoreThreads, LastErrorIsPerThread) {
  WorkPath();
  std::atomic<int> seen{0};
  std::thread other([&] {
    kvy_fopen((WorkPath() + "no-such-dir/f").c_str(), "r");
    seen.store(kvy_file_geterrno());
  });
  other.join();
  kvy_fseek(nullptr, 0, 0);
  EXPECT_EQ(kvy_file_geterrno(), -7);
  EXPECT_EQ(seen.load(), FSM_ERR_SYSTEM);
}

}  // namespace
