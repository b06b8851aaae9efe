// Eight writers at once: every line lands whole. Run under tsan as well.
#include <atomic>
#include <set>
#include <thread>

#include "log_fixture.h"

namespace orv::test {
namespace {

// Each log must end up with 8 * 400 = 3200 lines. The padding makes a line long enough for a torn
// or mixed write to show.
TEST_F(LogServiceTest, EightThreadsWriteWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  const std::string pad(300, 'p');
  // Holds the threads back until all of them exist, so that their writes overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        service_->WriteDevText("T", ORVANTA_LOG_ERR, "w%d i%d %s", t, i, pad.c_str());
        User("U", ORVANTA_LOG_ERR, "w%d i%d %s", t, i, pad.c_str());
        // Changes the level while other threads write. ERR lines must still pass at level 3, or
        // the count below falls short.
        if (t == 0 && i % 100 == 0) service_->SetLevel(3);
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();

  for (const std::string& text : {Dev(), User()}) {
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), size_t{kThreads * kPerThread});
    std::set<std::pair<int, int>> seen;
    for (const auto& line : lines) {
      int t = -1, i = -1, used = 0;
      const size_t body = line.find(": w");
      ASSERT_NE(body, std::string::npos) << line;
      // %n is not counted in the result, hence 2. It leaves the offset where the padding begins.
      ASSERT_EQ(sscanf(line.c_str() + body, ": w%d i%d %n", &t, &i, &used), 2) << line;
      EXPECT_EQ(line.substr(body + used), pad) << line;
      seen.insert({t, i});
    }
    // 3200 lines and 3200 distinct pairs together mean that no line was lost or written twice.
    EXPECT_EQ(seen.size(), size_t{kThreads * kPerThread});
  }
}

}  // namespace
}  // namespace orv::test
