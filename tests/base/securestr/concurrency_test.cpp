// The functions keep no state: concurrent callers never see each other's
// work (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/securestr/securec.h"

namespace {

// Four threads format 2000 different texts each and compare them with snprintf, then scan the
// number back. State shared between calls would mix up digits or words.
TEST(Reentrancy, ConcurrentFormattingAndScanningStayIndependent) {
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < 2000; ++i) {
        char ours[128], ref[128];
        const double v = t * 1000.0 + i / 7.0;
        sprintf_s(ours, sizeof(ours), "%d|%s|%.4e|%#x", i, t % 2 ? "odd" : "even", v, i * t);
        std::snprintf(ref, sizeof(ref), "%d|%s|%.4e|%#x", i, t % 2 ? "odd" : "even", v, i * t);
        int back = -1;
        char word[8];
        // A %[ conversion takes the buffer size after the pointer. Scanning stops at the second
        // bar, so two values are read.
        if (std::string(ours) != ref || sscanf_s(ours, "%d|%[a-z]", &back, word, 8u) != 2 ||
            back != i) {
          // Relaxed order is enough, because the joins come before the load.
          mismatches.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
