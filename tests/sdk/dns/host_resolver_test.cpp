// Resolution over the platform resolver's name table: the first address
// reaches the C callback, failures reach it as null, cancelling reports
// nothing, and refused calls change nothing.
#include "sdk/dns/host_resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/resolver.h"
#include "platform/run_loop.h"
#include "platform/testing/scoped_runtime.h"
#include "support/process.h"

namespace {
using orv::platform::Resolver;
using orv::platform::testing::ScopedRuntime;

struct Answers {
  // One entry per callback, in order of arrival. A null result is kept as nullopt, so a call with
  // null can be told from no call at all, which leaves the vector empty.
  std::vector<std::optional<std::string>> got;
};
// Copies the text during the call, so the test does not depend on how long the resolver keeps the
// result. The data pointer must lead to an Answers object that is still alive.
void record(const char* result, void* data) {
  static_cast<Answers*>(data)->got.push_back(result ? std::optional<std::string>(result) : std::nullopt);
}

struct CountingDelegate : OrvantaHostResolverDelegate {
  int finished = 0;
  int failed = 0;
  std::optional<OrvantaResolverError> error;
  // When set, the loop is stopped from inside the delegate call, which lets a test's run() return
  // as soon as the resolver has ended. Left null, the test has to stop its loop itself.
  std::shared_ptr<orv::platform::RunLoop> stopOnEnd;
  void hostResolverDidFinish(OrvantaQCFHostResolver*) override {
    ++finished;
    if (stopOnEnd) stopOnEnd->stop();
  }
  void hostResolverDidFailWithError(OrvantaQCFHostResolver*, const OrvantaResolverError& e) override {
    ++failed;
    error = e;
    if (stopOnEnd) stopOnEnd->stop();
  }
};

class HostResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An entry holds the addresses, a delay and an error code. A nonzero code makes the lookup
    // fail with it, as EAI_FAIL does for broken.test.
    Resolver::shared().setNameTable({
        {"two.test", {{"10.0.0.1", "10.0.0.2"}, {}, 0}},
        {"one.test", {{"192.0.2.7"}, {}, 0}},
        {"v6.test", {{"2001:db8::5"}, {}, 0}},
        {"broken.test", {{}, {}, EAI_FAIL}},
    });
  }
  ScopedRuntime rt;
};

// Successes, failed lookups and a refused start share one runner, which must still call each
// callback once and return. An error is present exactly where there is no first address, and no
// resolver stays tied to a run-loop thread.
TEST_F(HostResolverTest, RunnerGivesEachCallbackItsFirstAddressOrNull) {
  struct Case {
    const char* name;
    std::optional<std::string> first;
    std::optional<std::vector<std::string>> all;
  } cases[] = {
      {"two.test", "10.0.0.1", std::vector<std::string>{"10.0.0.1", "10.0.0.2"}},
      {"v6.test", "2001:db8::5", std::vector<std::string>{"2001:db8::5"}},
      {"missing.test", std::nullopt, std::nullopt},  // not in the table
      {"broken.test", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},  // refused at start
  };
  // All at once on one runner, then each alone.
  std::vector<Answers> answers(std::size(cases));
  OrvantaGetHostByName::Resolvers resolvers;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = OrvantaQCFHostResolver::initWithName(cases[i].name);
    ASSERT_TRUE(r);
    // The pointer into answers stays valid because the vector got its full size beforehand and
    // does not grow.
    r->setExCallback(record, &answers[i]);
    resolvers.push_back(r);
  }
  OrvantaGetHostByName runner(resolvers);
  runner.run();
  EXPECT_EQ(runner.runningResolverCount(), 0u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(answers[i].got.size(), 1u);
    EXPECT_EQ(answers[i].got[0], cases[i].first);
    EXPECT_EQ(resolvers[i]->resolvedAddressStrings(), cases[i].all);
    EXPECT_EQ(resolvers[i]->error().has_value(), !cases[i].first.has_value());
    EXPECT_FALSE(resolvers[i]->runLoopThread());
  }
  // A name that is not found becomes code 2 in the network domain, with the resolver's own code,
  // EAI_NONAME, kept in userInfo.
  const OrvantaResolverError notFound{kOrvantaNetworkErrorDomain, 2, {{kOrvantaAddrInfoFailureKey, EAI_NONAME}}};
  EXPECT_EQ(resolvers[2]->error(), notFound);
  EXPECT_EQ(resolvers[3]->error()->userInfo.at(kOrvantaAddrInfoFailureKey), EAI_FAIL);
}

// The empty name is refused at start, so null reaches the callback although no lookup is pending.
// The loop must then not be entered at all: 0 turns, against 1 for the runner with a name to look
// up.
TEST_F(HostResolverTest, RunnerWhoseOnlyStartFailsReturnsWithoutTurningItsLoop) {
  Answers answers;
  auto r = OrvantaQCFHostResolver::initWithName("");
  r->setExCallback(record, &answers);
  OrvantaGetHostByName runner({r});
  runner.run();
  EXPECT_EQ(runner.loopTurns(), 0u);
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0], std::nullopt);

  OrvantaGetHostByName working({OrvantaQCFHostResolver::initWithName("one.test")});
  working.run();
  EXPECT_EQ(working.loopTurns(), 1u);
}

// No run loop is made current on this thread, so start() cannot attach itself. It reports EINVAL
// to the delegate before it returns.
TEST_F(HostResolverTest, StartWithoutRunLoopFailsWithInvalidArgument) {
  Answers answers;
  CountingDelegate d;
  auto r = OrvantaQCFHostResolver::initWithName("one.test");
  r->setDelegate(&d);
  r->start();
  EXPECT_EQ(d.failed, 1);
  EXPECT_EQ(d.error, (OrvantaResolverError{kOrvantaPOSIXErrorDomain, EINVAL, {}}));
  EXPECT_FALSE(r->runLoopThread());
}

TEST_F(HostResolverTest, CancelReportsNothingAndLaterAnswersAreDropped) {
  // The answer is held back until the clock moves, so it is still pending
  // when the resolver is cancelled.
  Resolver::shared().setNameTable({{"slow.test", {{"10.9.9.9"}, std::chrono::seconds(5), 0}}});
  auto loop = std::make_shared<orv::platform::RunLoop>();
  // Makes the loop this thread's current one, which start() needs; without it the resolver would
  // fail at once and there would be nothing to cancel.
  orv::dns::ScopedCurrentRunLoop current(loop);
  Answers answers;
  CountingDelegate d;
  auto r = OrvantaQCFHostResolver::initWithName("slow.test");
  r->setDelegate(&d);
  r->setExCallback(record, &answers);
  r->start();
  ASSERT_TRUE(r->runLoopThread());
  EXPECT_EQ(Resolver::shared().pendingRequests(), 1u);
  // Cancelling withdraws the pending request, lets go of the thread and stores the cancel error,
  // but calls neither the delegate nor the callback.
  r->cancel();
  EXPECT_FALSE(r->runLoopThread());
  EXPECT_EQ(r->error(), (OrvantaResolverError{kOrvantaCocoaErrorDomain, 3072, {}}));
  EXPECT_EQ(Resolver::shared().pendingRequests(), 0u);
  // Ten seconds take the clock past the five-second delay, so an answer that had survived the
  // cancel would be due by now.
  rt.main().advance(std::chrono::seconds(10));
  // Whatever reached the loop is run before this stop.
  loop->post([&] { loop->stop(); });
  loop->run();
  EXPECT_EQ(d.finished + d.failed, 0);
  EXPECT_TRUE(answers.got.empty());
  r->cancel();  // not running: nothing
  EXPECT_EQ(r->error()->code, 3072);
}

TEST_F(HostResolverTest, RefusedCallsChangeNothing) {
  auto loop = std::make_shared<orv::platform::RunLoop>();
  orv::dns::ScopedCurrentRunLoop current(loop);
  CountingDelegate d;
  d.stopOnEnd = loop;
  auto r = OrvantaQCFHostResolver::initWithName("two.test");
  r->setDelegate(&d);
  r->start();
  const auto thread = r->runLoopThread();
  ASSERT_TRUE(thread);
  r->start();  // while running
  EXPECT_EQ(r->runLoopThread(), thread);
  // The join makes sure the refused call has finished before its effects are looked for. Stopping
  // works only from the thread that runs the resolver.
  std::thread([&] { r->stopWithError(std::nullopt, true); }).join();  // off the run-loop thread
  EXPECT_EQ(r->runLoopThread(), thread);
  EXPECT_EQ(d.finished + d.failed, 0);
  loop->run();  // the one answer
  EXPECT_EQ(d.finished, 1);
  EXPECT_EQ(d.failed, 0);
  EXPECT_EQ(r->resolvedAddressStrings(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

// An initializer needs exactly one kind of query: nothing at all is refused, and so is a name
// together with an address text. Address text is turned into a socket address, which the address
// initializer accepts in turn.
TEST_F(HostResolverTest, QueriesAndErrorConversion) {
  EXPECT_FALSE(OrvantaQCFHostResolver::initWithNameAddressAddressString(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(OrvantaQCFHostResolver::initWithNameAddressAddressString("a.test", std::nullopt, "10.0.0.1"));
  EXPECT_FALSE(OrvantaQCFHostResolver::initWithAddressString("not-an-address"));
  EXPECT_FALSE(OrvantaQCFHostResolver::initWithAddress({1, 2, 3}));
  auto byName = OrvantaQCFHostResolver::initWithName("a.test");
  EXPECT_EQ(byName->infoType(), OrvantaQCFHostResolver::InfoType::kAddresses);
  auto byText = OrvantaQCFHostResolver::initWithAddressString("10.1.2.3");
  ASSERT_TRUE(byText);
  EXPECT_EQ(byText->infoType(), OrvantaQCFHostResolver::InfoType::kNames);
  ASSERT_TRUE(byText->address());
  ASSERT_EQ(byText->address()->size(), sizeof(sockaddr_in));
  sockaddr_in sin{};
  std::memcpy(&sin, byText->address()->data(), sizeof sin);
  EXPECT_EQ(sin.sin_addr.s_addr, inet_addr("10.1.2.3"));
  EXPECT_TRUE(OrvantaQCFHostResolver::initWithAddress(*byText->address()));
  EXPECT_EQ(byName->resolvedAddresses(), std::nullopt);
  EXPECT_EQ(byText->resolvedNames(), std::nullopt);

  // Domains 2, 1 and 10 keep the code under a named domain. Domain 12 becomes code 2 with the
  // original code in userInfo. An unknown domain such as 7 also becomes code 2 and keeps both
  // original numbers there.
  struct Case {
    OrvantaStreamError in;
    OrvantaResolverError out;
  } cases[] = {
      {{2, -50}, {kOrvantaOSStatusErrorDomain, -50, {}}},
      {{1, ETIMEDOUT}, {kOrvantaPOSIXErrorDomain, ETIMEDOUT, {}}},
      {{10, -72000}, {kOrvantaNetworkErrorDomain, -72000, {}}},
      {{12, EAI_NONAME}, {kOrvantaNetworkErrorDomain, 2, {{kOrvantaAddrInfoFailureKey, EAI_NONAME}}}},
      {{7, 3}, {kOrvantaNetworkErrorDomain, 2, {{"streamErrorDomain", 7}, {"streamError", 3}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(OrvantaQCFHostResolver::errorFromStreamError(c.in), c.out) << c.in.domain;
}

// The null data pointer suppresses the callback only; the lookup still runs and stores its
// addresses.
TEST_F(HostResolverTest, CallbackWithoutDataIsNotCalled) {
  auto r = OrvantaQCFHostResolver::initWithName("one.test");
  r->setExCallback(+[](const char*, void*) { ADD_FAILURE() << "called without data"; }, nullptr);
  OrvantaGetHostByName runner({r});
  runner.run();
  EXPECT_EQ(r->resolvedAddressStrings(), (std::vector<std::string>{"192.0.2.7"}));
}

}  // namespace

namespace {

TEST_F(HostResolverTest, AddressResolvesToTheNameTheSystemGives) {
  // The system's own answer, asked independently.
  const auto py = orv::test::RunPython(
      "import socket, sys\nsys.stdout.write(socket.getnameinfo(('127.0.0.1', 0), socket.NI_NAMEREQD)[0])\n", "");
  ASSERT_EQ(py.status, 0);
  Answers answers;
  auto r = OrvantaQCFHostResolver::initWithAddressString("127.0.0.1");
  ASSERT_TRUE(r);
  r->setExCallback(record, &answers);
  OrvantaGetHostByName runner({r});
  runner.run();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0], py.output);
  EXPECT_EQ(r->resolvedNames(), std::vector<std::string>{py.output});
  EXPECT_EQ(r->resolvedAddressStrings(), std::nullopt);  // a name query's answer only
}

}  // namespace
