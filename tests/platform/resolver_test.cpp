// The resolver: the test name table (addresses, delay, failure), the
// time-out on the virtual clock, cancel, the reply queue, and the system's
// resolver for what every machine answers (localhost, numeric addresses).
#include "platform/resolver.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"

namespace orv::platform {
namespace {

using namespace std::chrono_literals;
using Status = ResolveResult::Status;

// Gathers the replies of requests made without a reply queue, which is why each one is checked to
// be on the main thread. The callback holds a plain pointer to this object, so the object has to
// stay alive and in place until its requests are answered, timed out or cancelled.
struct Answers {
  Resolver::Callback collect() {
    return [this](const ResolveResult& r) {
      EXPECT_TRUE(MainQueue::shared().isMainThread());
      got.push_back(r);
    };
  }
  std::vector<ResolveResult> got;
};

TEST(ResolverTest, NameTableAnswersAfterItsDelayAndFailsWhatItDoesNotList) {
  testing::ScopedRuntime rt;
  Resolver& resolver = Resolver::shared();
  // An entry holds addresses, delay and error code. A family filter that leaves no address counts
  // as a failure: v4only.test asked for AF_INET6 gives EAI_NONAME, not an empty success.
  resolver.setNameTable({{"gw.test", {{"127.0.0.1", "::1"}, 2s, 0}},
                         {"down.test", {{}, {}, EAI_FAIL}},
                         {"v4only.test", {{"127.0.0.2"}, {}, 0}}});
  struct Case {
    const char* host;
    int family;
    Status status;
    int error;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"gw.test", AF_UNSPEC, Status::kOk, 0, {"127.0.0.1", "::1"}},
      {"gw.test", AF_INET, Status::kOk, 0, {"127.0.0.1"}},
      {"gw.test", AF_INET6, Status::kOk, 0, {"::1"}},
      {"v4only.test", AF_INET6, Status::kFailed, EAI_NONAME, {}},
      {"down.test", AF_UNSPEC, Status::kFailed, EAI_FAIL, {}},
      {"www.example.com", AF_UNSPEC, Status::kFailed, EAI_NONAME, {}},  // never reaches the system
      {"10.1.2.3", AF_UNSPEC, Status::kOk, 0, {"10.1.2.3"}},
      {"fd00::7", AF_UNSPEC, Status::kOk, 0, {"fd00::7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " family " + std::to_string(c.family));
    Answers a;
    resolver.resolve(c.host, 5s, a.collect(), c.family);
    // Two seconds is the longest delay in the table and below the 5s time-out, so one step
    // suffices for every case.
    rt.main().advance(2s);
    // Has to stop the test on a mismatch, since the lines below index the first element.
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0].status, c.status);
    EXPECT_EQ(a.got[0].error, c.error);
    EXPECT_EQ(a.got[0].addresses, c.addresses);
  }
  EXPECT_EQ(resolver.pendingRequests(), 0u);
}

TEST(ResolverTest, DelayedAnswerArrivesAtItsTimeAndNotBefore) {
  testing::ScopedRuntime rt;
  Resolver& resolver = Resolver::shared();
  resolver.setNameTable({{"gw.test", {{"127.0.0.1"}, 2s, 0}}});
  Answers a;
  resolver.resolve("gw.test", 5s, a.collect());
  // 1999ms + 1ms lands exactly on the 2s delay, so the two checks pin the answer to that
  // millisecond.
  rt.main().advance(1999ms);
  EXPECT_TRUE(a.got.empty());
  rt.main().advance(1ms);
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0].status, Status::kOk);
  rt.main().advance(10s);  // the time-out timer went with the answer
  EXPECT_EQ(a.got.size(), 1u);
}

TEST(ResolverTest, SlowNameTimesOutOnceAndItsLateAnswerIsDropped) {
  testing::ScopedRuntime rt;
  Resolver& resolver = Resolver::shared();
  resolver.setNameTable({{"slow.test", {{"127.0.0.1"}, 30s, 0}}});
  Answers a;
  resolver.resolve("slow.test", 5s, a.collect());
  rt.main().advance(4s);
  EXPECT_TRUE(a.got.empty());
  rt.main().advance(1s);
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0].status, Status::kTimedOut);
  // At 5s the lookup still has 25s to go, yet the request no longer counts as pending.
  EXPECT_EQ(resolver.pendingRequests(), 0u);
  rt.main().advance(30s);  // the lookup finishes: nothing more
  EXPECT_EQ(a.got.size(), 1u);
}

TEST(ResolverTest, CancelledRequestIsNeverAnswered) {
  testing::ScopedRuntime rt;
  Resolver& resolver = Resolver::shared();
  resolver.setNameTable({{"slow.test", {{"127.0.0.1"}, 3s, 0}}});
  Answers a;
  const auto id = resolver.resolve("slow.test", 5s, a.collect());
  EXPECT_TRUE(resolver.cancel(id));
  EXPECT_FALSE(resolver.cancel(id));
  // Passes both the 3s answer and the 5s time-out, so neither may call back after the cancel.
  rt.main().advance(10s);
  EXPECT_TRUE(a.got.empty());
}

TEST(ResolverTest, SystemResolverAnswersOnTheGivenReplyQueue) {
  testing::ScopedRuntime rt(false);
  Resolver& resolver = Resolver::shared();
  SerialQueue replies("resolver replies", rt.runtime().clockShared());
  // Guards got and onQueue, which the reply blocks write while this test waits on them.
  std::mutex mu;
  std::vector<ResolveResult> got;
  bool onQueue = true;
  auto collect = [&](const ResolveResult& r) {
    std::lock_guard lk(mu);
    // Stays false once any reply has arrived off the queue.
    onQueue = onQueue && replies.onQueue();
    got.push_back(r);
  };
  auto viaQueue = [&](std::function<void()> fn) { replies.dispatch(std::move(fn)); };
  // AF_INET keeps localhost to its IPv4 address; an added ::1 would break the one-address check
  // below.
  resolver.resolve("localhost", 10s, collect, AF_INET, viaQueue);
  resolver.resolve("192.0.2.9", 10s, collect, AF_UNSPEC, viaQueue);
  EXPECT_TRUE(rt.main().runUntil(
      [&] {
        std::lock_guard lk(mu);
        return got.size() == 2;
      },
      10s));
  // The wait can end while the last reply block is still leaving collect, so this lets the queue
  // finish it before the locals go away. It must come before the lock is taken, as a block waiting
  // for mu would never let the queue get here.
  replies.dispatchSync([] {});
  std::lock_guard lk(mu);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(onQueue);
  for (const auto& r : got) {
    EXPECT_EQ(r.status, Status::kOk);
    ASSERT_EQ(r.addresses.size(), 1u);
    EXPECT_TRUE(r.addresses[0] == "127.0.0.1" || r.addresses[0] == "192.0.2.9") << r.addresses[0];
  }
  // The two lookups may finish in either order, so the loop accepts either address; with both
  // known to be in that pair, being different means each came once.
  EXPECT_NE(got[0].addresses[0], got[1].addresses[0]);
}

}  // namespace
}  // namespace orv::platform
