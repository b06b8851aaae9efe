// Host statistics against python3 reading the same kernel files, and
// against work the test does itself (a thread that burns CPU, memory it
// touches).
#include "platform/host_stats.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/process.h"

namespace orv::platform {
namespace {

// A failed script is only a non-fatal failure here, so the caller still gets the output and its
// own comparison fails too. Python's print ends the line, which is why callers append a newline to
// the value they compare.
std::string Python(const std::string& program) {
  const auto r = orv::test::RunPython(program);
  EXPECT_EQ(r.status, 0) << program;
  return r.output;
}

TEST(HostStatsTest, BootTimeMemoryAndDiskAgreeWithPython) {
  const auto boot = HostStats::bootTime();
  ASSERT_TRUE(boot);
  EXPECT_EQ(std::to_string(*boot) + "\n",
            Python("print([l.split()[1] for l in open('/proc/stat') if l.startswith('btime ')][0])"));
  EXPECT_LE(*boot, ::time(nullptr));

  const auto mem = HostStats::memory();
  ASSERT_TRUE(mem);
  // The kernel file gives MemTotal in units of 1,024 bytes, so a line with 16384 must come out as
  // 16777216.
  EXPECT_EQ(std::to_string(mem->totalBytes) + "\n",
            Python("print([int(l.split()[1]) * 1024 for l in open('/proc/meminfo') if l.startswith('MemTotal:')][0])"));
  EXPECT_GT(mem->availableBytes, 0u);
  EXPECT_LE(mem->freeBytes, mem->totalBytes);
  EXPECT_GT(mem->inactiveBytes, 0u);
  EXPECT_LE(mem->inactiveBytes, mem->totalBytes);

  const std::string dir = ::testing::TempDir();
  const auto disk = HostStats::diskSpace(dir);
  ASSERT_TRUE(disk);
  // f_blocks counts in units of f_frsize, not f_bsize; the two can differ, and then the product
  // with the wrong one is off.
  EXPECT_EQ(std::to_string(disk->totalBytes) + "\n",
            Python("import os; s = os.statvfs('" + dir + "'); print(s.f_blocks * s.f_frsize)"));
  EXPECT_LE(disk->freeBytes, disk->totalBytes);
  // A path that does not exist gives an empty result, not a result full of zeros.
  EXPECT_FALSE(HostStats::diskSpace("/no/such/folder"));
}

TEST(HostStatsTest, ResidentMemoryGrowsWithTouchedPages) {
  const auto before = HostStats::memory();
  ASSERT_TRUE(before);
  std::vector<char> block(64 << 20);
  // Writing to the whole block makes its pages resident; an allocation alone may only reserve
  // addresses.
  std::memset(block.data(), 1, block.size());
  const auto after = HostStats::memory();
  ASSERT_TRUE(after);
  // 64 MiB are touched and 48 are required, so up to 16 MiB may leave the process between the two
  // samples.
  EXPECT_GE(after->residentBytes, before->residentBytes + (48u << 20));
  // This read comes after the second sample, so the block is still in use and its writes cannot be
  // dropped as dead.
  EXPECT_EQ(block[12345], 1);
}

TEST(HostStatsTest, ThreadCpuShowsABusyThreadByIdAndName) {
  std::mutex mu;
  std::condition_variable cv;
  pid_t tid = 0;
  bool burned = false, done = false;
  std::thread worker([&] {
    pthread_setname_np(pthread_self(), "orv-burner");
    timespec t{};
    do {  // 150 ms of this thread's own CPU time
      // The volatile sink forces every addition to happen; without it the loop could be optimized
      // away.
      volatile unsigned sink = 0;
      for (unsigned i = 0; i < 100000; ++i) sink = sink + i;
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    } while (t.tv_sec == 0 && t.tv_nsec < 150'000'000);
    std::unique_lock lk(mu);
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    burned = true;
    cv.notify_all();
    // The worker stays alive, blocked, until the sample is taken, because a finished thread would
    // be missing from the list.
    cv.wait(lk, [&] { return done; });
  });
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return burned; }));
  }
  const auto threads = HostStats::threadCpu();
  {
    std::lock_guard lk(mu);
    done = true;
    cv.notify_all();
  }
  worker.join();
  bool found = false, sawSelf = false;
  for (const auto& t : threads) {
    if (t.tid == static_cast<pid_t>(::syscall(SYS_gettid))) sawSelf = true;
    // Reading tid without the lock is fine from here on, since join() orders the worker's write
    // before it.
    if (t.tid != tid) continue;
    found = true;
    EXPECT_EQ(t.name, "orv-burner");
    // The worker burned at least 0.15 s; asking for 0.1 leaves room for accounting coarser than
    // the thread clock.
    EXPECT_GE(t.userSeconds + t.systemSeconds, 0.1);
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(sawSelf);
}

// Burns `ms` of the calling thread's own CPU time.
void Burn(long ms) {
  // The nanosecond difference may be negative and the sum still holds: from 1.9 s to 2.1 s gives
  // 1000 + (-800) = 200 ms.
  timespec start{}, t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  do {
    volatile unsigned sink = 0;
    for (unsigned i = 0; i < 100000; ++i) sink = sink + i;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  } while ((t.tv_sec - start.tv_sec) * 1000 + (t.tv_nsec - start.tv_nsec) / 1'000'000 < ms);
}

// The result points into the given vector, which must outlive it; an absent thread gives nullptr.
const HostStats::ThreadUsage* Find(const std::vector<HostStats::ThreadUsage>& all, pid_t tid) {
  for (const auto& u : all) {
    if (u.tid == tid) return &u;
  }
  return nullptr;
}

// Between two calls a thread that burns is busy, one that waits is idle, on
// the scale of 1,000; the share is measured from the previous call, so a
// thread that burned before it and then waits is idle in the next.
TEST(HostStatsTest, ThreadUsageSinceThePreviousCall) {
  std::mutex mu;
  std::condition_variable cv;
  int step = 0;  // 0 waits, 1 burns, 2 burned, 3 ends
  pid_t burner = 0, sleeper = 0;
  auto waitFor = [&](std::unique_lock<std::mutex>& lk, int want) {
    // The test is >= and not ==, so a step that has already moved on still counts as reached.
    return cv.wait_for(lk, std::chrono::seconds(30), [&] { return step >= want; });
  };
  std::thread sleeping([&] {
    std::unique_lock lk(mu);
    sleeper = static_cast<pid_t>(::syscall(SYS_gettid));
    cv.notify_all();
    // Steps 1 and 2 wake this thread just long enough to check the predicate again, which must not
    // show up as usage.
    cv.wait(lk, [&] { return step == 3; });
  });
  std::thread burning([&] {
    std::unique_lock lk(mu);
    burner = static_cast<pid_t>(::syscall(SYS_gettid));
    cv.notify_all();
    cv.wait(lk, [&] { return step >= 1; });
    // The burn runs outside the lock, so the main thread can take the mutex meanwhile.
    lk.unlock();
    Burn(300);
    lk.lock();
    step = 2;
    cv.notify_all();
    cv.wait(lk, [&] { return step == 3; });
  });
  {
    std::unique_lock lk(mu);
    // The ids double as ready flags: both start at 0 and a real thread id is never 0.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return burner && sleeper; }));
  }
  // The result is dropped on purpose: this call sets the starting point that the next one measures
  // from.
  HostStats::threadUsage();
  {
    std::unique_lock lk(mu);
    step = 1;
    cv.notify_all();
    ASSERT_TRUE(waitFor(lk, 2));
  }
  const auto busy = HostStats::threadUsage();
  // This must follow the previous call directly: its interval starts after the burn, when the
  // burner already waits for step 3.
  const auto calm = HostStats::threadUsage();
  {
    std::lock_guard lk(mu);
    step = 3;
    cv.notify_all();
  }
  burning.join();
  sleeping.join();
  const auto* b = Find(busy, burner);
  const auto* s = Find(busy, sleeper);
  ASSERT_TRUE(b && s);
  EXPECT_FALSE(b->idle);
  EXPECT_GT(b->usage, 0);
  EXPECT_LE(b->usage, 1000);
  EXPECT_TRUE(s->idle);
  EXPECT_EQ(s->usage, 0);
  const auto* after = Find(calm, burner);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->idle);
  EXPECT_EQ(after->usage, 0);
}

}  // namespace
}  // namespace orv::platform
