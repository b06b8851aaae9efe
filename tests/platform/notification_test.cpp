// Notification semantics as a table, removal during posts and across
// threads, and Observable.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/notification_center.h"
#include "platform/observable.h"
#include "platform/testing/scoped_runtime.h"

namespace orv::platform {
namespace {

using namespace std::chrono_literals;
// Upper limit for the waits between threads. It is reached only when something is stuck, so that a
// failure ends the wait instead of hanging the test.
constexpr auto kDeliveryBound = 10s;

TEST(NotificationCenter, MatchingRulesAsATable) {
  int poster = 0, other = 0;
  struct Case {
    const char* what;
    std::string regName;
    const void* regObject;
    std::string postName;
    const void* postObject;
    bool delivered;
  };
  // An empty registration name matches every name, and a null registration object matches every
  // poster. The two filters are combined, so both must match; a registration for `&poster` does
  // not get a post whose object is null.
  const Case cases[] = {
      {"same name, any object", "N", nullptr, "N", &poster, true},
      {"same name, no object", "N", nullptr, "N", nullptr, true},
      {"other name", "N", nullptr, "M", nullptr, false},
      {"names are case-sensitive", "N", nullptr, "n", nullptr, false},
      {"any name, any object", "", nullptr, "whatever", &other, true},
      {"any name, that object", "", &poster, "whatever", &poster, true},
      {"any name, another object", "", &poster, "whatever", &other, false},
      {"name and object", "N", &poster, "N", &poster, true},
      {"object filter with a null poster", "N", &poster, "N", nullptr, false},
  };
  // A fresh centre per row keeps one row's registration from answering the next.
  for (const auto& c : cases) {
    NotificationCenter center;
    int calls = 0;
    Notification seen;
    auto reg = center.addObserver(c.regName, c.regObject, [&](const Notification& n) {
      ++calls;
      seen = n;
    });
    center.post(c.postName, c.postObject, Value::dict({{"k", 1}}));
    EXPECT_EQ(calls, c.delivered ? 1 : 0) << c.what;
    if (c.delivered) {
      EXPECT_EQ(seen.name, c.postName) << c.what;
      EXPECT_EQ(seen.object, c.postObject) << c.what;
      EXPECT_EQ(seen.userInfo["k"].asInt(), 1) << c.what;
    }
  }
}

TEST(NotificationCenter, IdentityNotEqualityFiltersObjects) {
  NotificationCenter center;
  std::string a = "same", b = "same";  // equal, not the same object
  int calls = 0;
  auto reg = center.addObserver("N", &a, [&](const Notification&) { ++calls; });
  center.post("N", &b);
  EXPECT_EQ(calls, 0);
  center.post("N", &a);
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, DoubleRegistrationDeliversTwiceInOrderAndRemovalByObserver) {
  NotificationCenter center;
  std::string order;
  int me = 0, you = 0;
  // The last argument is an owner tag that removeObserver() matches by address; it plays no part
  // in which posts are delivered.
  auto r1 = center.addObserver("N", nullptr, [&](const Notification&) { order += '1'; }, &me);
  auto r2 = center.addObserver("N", nullptr, [&](const Notification&) { order += '2'; }, &me);
  auto r3 = center.addObserver("M", nullptr, [&](const Notification&) { order += '3'; }, &me);
  auto r4 = center.addObserver("N", nullptr, [&](const Notification&) { order += '4'; }, &you);
  center.post("N");
  EXPECT_EQ(order, "124");
  // Removes r1 and r2 only: r3 has the same owner but another name, which is why the posts below
  // give 4 for "N" and 3 for "M".
  EXPECT_EQ(center.removeObserver(&me, "N"), 2u);
  order.clear();
  center.post("N");
  center.post("M");
  EXPECT_EQ(order, "43");
  EXPECT_EQ(center.removeObserver(&me), 1u);
  EXPECT_EQ(center.registrationCount(), 1u);
  r1.reset();  // already removed: harmless
  r4.reset();
  EXPECT_EQ(center.registrationCount(), 0u);
}

TEST(NotificationCenter, RemovalDuringAPostSkipsObserversNotYetCalled) {
  NotificationCenter center;
  std::string order;
  // Declared ahead of the callbacks because these capture them by reference and reset them while a
  // post is running.
  Registration second, self;
  auto first = center.addObserver("N", nullptr, [&](const Notification&) {
    order += 'a';
    second.reset();  // not yet called in this post: skipped
  });
  second = center.addObserver("N", nullptr, [&](const Notification&) { order += 'b'; });
  self = center.addObserver("N", nullptr, [&](const Notification&) {
    order += 'c';
    self.reset();  // inside its own callback: no deadlock
  });
  auto late = Registration();
  auto adder = center.addObserver("N", nullptr, [&](const Notification&) {
    order += 'd';
    // Added during a post: first called by the next post.
    if (!late.active()) late = center.addObserver("N", nullptr, [&](const Notification&) { order += 'e'; });
  });
  center.post("N");
  // `b` was removed by `a` before its turn, `c` ran and removed itself, and `e` was added too late
  // for this post.
  EXPECT_EQ(order, "acd");
  order.clear();
  center.post("N");
  // Left are `a`, `d` and the `e` added last time; the active() check keeps `d` from adding
  // another.
  EXPECT_EQ(order, "ade");
}

TEST(NotificationCenter, DestroyingARegistrationWaitsForADeliveryOnAnotherThread) {
  NotificationCenter center;
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false;
  std::atomic<bool> callbackDone{false};
  // The callback parks itself inside a delivery. wait_for() gives up `mu` while it waits, so the
  // test thread can take the lock to see `inside` and later to set `release`. callbackDone is set
  // only at the very end.
  auto reg = std::make_unique<Registration>(center.addObserver("N", nullptr, [&](const Notification&) {
    std::unique_lock lk(mu);
    inside = true;
    cv.notify_all();
    cv.wait_for(lk, kDeliveryBound, [&] { return release; });
    callbackDone = true;
  }));
  std::thread poster([&] { center.post("N"); });
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, kDeliveryBound, [&] { return inside; }));
  }
  std::atomic<bool> sawCallbackDone{false};
  std::thread destroyer([&] {
    // The flag has to be read after reset() returns: false would then mean that reset() came back
    // while the callback was still running.
    reg.reset();
    sawCallbackDone = callbackDone.load();
  });
  // Once the registration has left the centre, the destroyer is inside
  // reset(), waiting for the delivery still running on the poster.
  const auto deadline = std::chrono::steady_clock::now() + kDeliveryBound;
  while (center.registrationCount() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Checked before the release. If the callback were let go earlier, it could finish before
  // reset() began to wait, and the test would prove nothing.
  ASSERT_EQ(center.registrationCount(), 0u);
  {
    std::unique_lock lk(mu);
    release = true;
    cv.notify_all();
  }
  destroyer.join();
  EXPECT_TRUE(sawCallbackDone);  // reset() returned only after the callback did
  poster.join();
}

TEST(NotificationCenter, CrossThreadPostsRacingRemovalNeverCallAGoneObserver) {
  NotificationCenter center;
  for (int round = 0; round < 50; ++round) {
    auto state = std::make_unique<std::atomic<int>>(0);  // dies right after its registration
    // Captures a raw pointer, so the registration does not keep the counter alive. Only the order
    // of the two resets below keeps a callback from using it after it is freed.
    auto reg = std::make_unique<Registration>(
        center.addObserver("N", nullptr, [s = state.get()](const Notification&) { s->fetch_add(1); }));
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
      posters.emplace_back([&] {
        while (!stop) center.post("N");
      });
    }
    reg.reset();    // waits for deliveries in flight on the posters
    state.reset();  // a later delivery would touch freed memory (ASan) or race (TSan)
    // Set only now so that the posters keep posting through both resets.
    stop = true;
    for (auto& p : posters) p.join();
  }
  EXPECT_EQ(center.registrationCount(), 0u);
}

TEST(Observable, ToldOnEverySetWithOptionalInitialCall) {
  Observable<int> level(3);
  std::vector<int> seen;
  // `true` asks for a call at once with the current value, hence the leading 3 below.
  auto r1 = level.observe([&](const int& v) { seen.push_back(v); }, true);
  level.set(4);
  // An equal value is reported again, which gives the second 4 in the list.
  level.set(4);
  r1.reset();
  level.set(5);
  EXPECT_EQ(seen, (std::vector<int>{3, 4, 4}));
  EXPECT_EQ(level.get(), 5);
  std::vector<int> quiet;
  auto r2 = level.observe([&](const int& v) { quiet.push_back(v); });
  EXPECT_TRUE(quiet.empty());
  level.set(6);
  EXPECT_EQ(quiet, std::vector<int>{6});
}

TEST(NotificationCenter, TheRuntimesCenterReportsARegistrationLeftAtTeardown) {
  std::vector<std::string> problems;
  {
    Runtime rt;
    Registration kept = rt.notificationCenter().addObserver("Leaked", nullptr, [](const Notification&) {});
    Registration gone = rt.notificationCenter().addObserver("Fine", nullptr, [](const Notification&) {});
    gone.reset();
    // `gone` was reset and `kept` was not, so just one problem is due, naming "Leaked".
    problems = rt.audit(0ms);
    kept.reset();
    EXPECT_TRUE(rt.audit(0ms).empty());
  }
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("\"Leaked\""), std::string::npos) << problems[0];
}

}  // namespace
}  // namespace orv::platform
