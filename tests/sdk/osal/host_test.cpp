// Host names resolved with a time-out through the tunnel library's wait,
// on the platform resolver's name table (real time: the wait is real).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/resolver.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/osal/osal.h"
#include "support/wait.h"

namespace {
using orv::platform::Resolver;

TEST(OsalHost, ParseHostWithTimeout) {
  orv::platform::testing::ScopedRuntime rt(false);
  Resolver::shared().setNameTable({
      {"two.test", {{"10.0.0.1", "10.0.0.2"}, {}, 0}},
      {"broken.test", {{}, {}, EAI_FAIL}},
      {"late.test", {{"10.0.0.9"}, std::chrono::milliseconds(2500), 0}},
  });
  struct Case {
    const char* host;
    int seconds;
    const char* expect;  // null: 0
  } cases[] = {
      {"two.test", 5, "10.0.0.1"},
      {"broken.test", 5, nullptr},
      {"unknown.test", 5, nullptr},
      {"late.test", 1, nullptr},  // answers after the wait gave up
      {"", 5, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Orvanta_OS_API_ParseHostWithTimeout(c.host, c.seconds), c.expect ? inet_addr(c.expect) : 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(c.seconds) + std::chrono::seconds(1));
  }
  // The late lookup still ends (its thread answers a waiter that has gone).
  EXPECT_TRUE(orv::test::Eventually([] { return Resolver::shared().pendingRequests() == 0; }));
}

TEST(OsalHost, GetHostByNameAnswersOnItsThread) {
  orv::platform::testing::ScopedRuntime rt;
  Resolver::shared().setNameTable({{"one.test", {{"192.0.2.7"}, {}, 0}}});
  std::optional<std::string> got;
  int calls = 0;
  struct Sink {
    std::optional<std::string>* got;
    int* calls;
  } sink{&got, &calls};
  auto record = [](const char* address, void* data) {
    auto* s = static_cast<Sink*>(data);
    ++*s->calls;
    if (address) *s->got = address;
  };
  Orvanta_OS_API_GetHostByName("one.test", record, &sink);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, "192.0.2.7");
  got.reset();
  Orvanta_OS_API_GetHostByName("nothing.test", record, &sink);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(got, std::nullopt);
  Orvanta_OS_API_GetHostByName(nullptr, record, &sink);  // no resolver: answered at once
  EXPECT_EQ(calls, 3);
}

}  // namespace
