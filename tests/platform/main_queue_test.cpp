/*
 * Checks the main queue's ordering, its virtual time and its handover between threads. With a
 * virtual clock the test drains the queue itself, so work runs inside runUntilIdle() or advance(),
 * and both return how many items ran. With the real clock a separate thread sits in run() until a
 * queued item calls quit().
 */
#include "platform/main_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orv::platform {
namespace {

TEST(MainQueue, RunsPostedWorkInOrderWithWorkPostedWhileDraining) {
  MainQueue q(MainQueue::ClockKind::kVirtual);
  std::string order;
  q.post([&] {
    order += 'a';
    q.post([&] { order += 'c'; });
  });
  q.post([&] { order += 'b'; });
  EXPECT_EQ(q.runUntilIdle(), 3u);
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(q.runUntilIdle(), 0u);
}

TEST(MainQueue, DelayedWorkRunsAtItsVirtualTimeInDueOrder) {
  MainQueue q(MainQueue::ClockKind::kVirtual);
  std::vector<std::pair<std::string, std::uint64_t>> ran;  // what, virtual time seen
  auto note = [&](std::string what) { ran.emplace_back(std::move(what), q.nowMs()); };
  q.postAfter(30, [&] { note("x"); });
  q.postAfter(10, [&] {
    note("y");
    q.postAfter(5, [&] { note("y+5"); });
    q.post([&] { note("y+0"); });
  });
  q.postAfter(10, [&] { note("z"); });
  q.post([&] { note("now"); });

  EXPECT_EQ(q.runUntilIdle(), 1u);
  EXPECT_EQ(q.advance(9), 0u);
  EXPECT_EQ(q.nowMs(), 9u);
  // The clock goes from 9 to 10; `y+0` lines up behind `z`, which was already due at that moment.
  EXPECT_EQ(q.advance(1), 3u);  // y, z, and what y posted for the same moment
  // Runs `y+5` at 15 and `x` at 30, then ends at 10 + 100 = 110.
  EXPECT_EQ(q.advance(100), 2u);
  EXPECT_EQ(q.nowMs(), 110u);
  using Seen = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(ran, (Seen{{"now", 0}, {"y", 10}, {"z", 10}, {"y+0", 10}, {"y+5", 15}, {"x", 30}}));
  EXPECT_EQ(q.pending(), 0u);
}

TEST(MainQueue, MainThreadDrainsWorkPostedFromOtherThreadsUntilQuit) {
  MainQueue q;  // real clock
  std::vector<int> seen;  // touched only on the draining thread
  std::thread::id drainer;
  std::thread main([&] {
    drainer = std::this_thread::get_id();
    q.run();
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      // Encodes poster and position: item 7 of poster 2 is 2007, taken apart below with / 1000 and
      // % 1000.
      for (int i = 0; i < 100; ++i) q.post([&, v = t * 1000 + i] { seen.push_back(v); });
    });
  }
  for (auto& p : posters) p.join();
  bool quitOnMain = false;
  // Posted after the posters are joined, so all 400 items are queued ahead of the quit.
  q.postAfter(5, [&] {
    quitOnMain = std::this_thread::get_id() == drainer;
    q.quit();
  });
  main.join();
  EXPECT_TRUE(quitOnMain);
  ASSERT_EQ(seen.size(), 400u);
  // Each poster's items keep their order.
  std::vector<int> last(4, -1);
  for (int v : seen) {
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

}  // namespace
}  // namespace orv::platform
