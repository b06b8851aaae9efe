// The layer's threads are tracked: teardown waits for them with a bound and
// joins them, a body may start another thread of its own group, and a
// device look-up the waiter gave up on is still accounted for.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tunnel/http/http_priv.h"
#include "tunnel/http/kvy_http.h"

namespace {

using namespace std::chrono_literals;

// A gate the test opens; bodies wait on it with a bound so that a failing
// test still ends.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;

  void Pass() {
    std::unique_lock<std::mutex> lock(mutex);
    ++entered;
    cv.notify_all();
    cv.wait_for(lock, 20s, [this] { return open; });
  }
  bool WaitEntered(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, 10s, [this, n] { return entered >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(ThreadGroup, WaitIsBoundedWhileBodiesRunAndJoinsThemOnceTheyReturn) {
  orv::http::ThreadGroup group;
  Gate gate;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(group.Start([&gate] { gate.Pass(); }));
  ASSERT_TRUE(gate.WaitEntered(3));
  EXPECT_EQ(group.Running(), 3);
  EXPECT_FALSE(group.WaitIdle(50ms));
  EXPECT_EQ(group.Running(), 3);
  gate.Open();
  EXPECT_TRUE(group.WaitIdle(10s));
  EXPECT_EQ(group.Running(), 0);
  // Reusable after a wait: the joined members are gone.
  ASSERT_TRUE(group.Start([] {}));
  EXPECT_TRUE(group.WaitIdle(10s));
}

TEST(ThreadGroup, BodyStartsAnotherThreadOfItsGroup) {
  // The relay's first thread starts its second one this way.
  orv::http::ThreadGroup group;
  Gate gate;
  std::atomic<bool> started{false};
  ASSERT_TRUE(group.Start([&] {
    started = group.Start([&gate] { gate.Pass(); });
    gate.Pass();
  }));
  ASSERT_TRUE(gate.WaitEntered(2));
  EXPECT_TRUE(started.load());
  EXPECT_EQ(group.Running(), 2);
  gate.Open();
  EXPECT_TRUE(group.WaitIdle(10s));
  EXPECT_EQ(group.Running(), 0);
}

// A device look-up that outlives the one-second wait of its caller.
Gate* g_lookupGate = nullptr;
int HangingLookup(const char*, uint32_t out[2]) {
  g_lookupGate->Pass();
  out[0] = htonl(0x7F000001);
  return 1;
}

TEST(ThreadGroup, AbandonedDeviceLookupIsWaitedForAndJoined) {
  Gate gate;
  g_lookupGate = &gate;
  orv::http::SetDeviceLookup(&HangingLookup);
  EXPECT_EQ(KVY_API_ParseURLWithTimeout("slow.example", 1, nullptr), 0u);
  ASSERT_TRUE(gate.WaitEntered(1));
  EXPECT_EQ(orv::http::ActiveLookups(), 1);
  EXPECT_EQ(kvy_http_wait_idle(50), 1);  // still running at the limit
  gate.Open();
  EXPECT_EQ(kvy_http_wait_idle(10000), 0);
  EXPECT_EQ(orv::http::ActiveLookups(), 0);
  orv::http::SetDeviceLookup(nullptr);
  g_lookupGate = nullptr;
}

}  // namespace
