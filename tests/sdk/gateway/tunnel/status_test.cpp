// The tunnel status callback's decisions, the back-off of the re-creation on
// the virtual clock and the session-update signal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "support/wait.h"

namespace {

using orv::platform::ScriptedReachability;
using orv::platform::WifiNetwork;
using namespace std::chrono_literals;
namespace l4 = orv::sdk::l4vpn;

// The kinds of reachability that SetNetwork can put on the scripted source.
enum class Net { kWifi, kCellular, kNone };

// Guards g_hookCalls. Both are globals because the hook is a plain function and can't carry a
// pointer to the fixture.
std::mutex g_hookMu;
std::vector<int> g_hookCalls;
void Hook(int status) {
  std::lock_guard lk(g_hookMu);
  g_hookCalls.push_back(status);
}

// Swaps the callback's three outlets, the status pass and the two workers, for recorders. A test
// can then read the callback's decision from the lists without a real network check or
// re-creation.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::sdk::netstatus::ResetForTesting();
    l4::ResetForTesting();
    source = std::make_shared<ScriptedReachability>();
    orv::platform::Runtime::current().setReachabilitySource(source);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    l4::SetStatusPassForTesting([this](uint32_t status, int error) {
      std::lock_guard lk(mu);
      passes.emplace_back(status, error);
    });
    // The first entry stands for the network probe, the second for the re-creation. Both run on
    // worker threads, so they take the lock and a test waits for the workers before reading the
    // list.
    l4::SetWorkerEntriesForTesting(
        [this] {
          std::lock_guard lk(mu);
          workers.push_back("probe");
          return 0;
        },
        [this] {
          std::lock_guard lk(mu);
          workers.push_back("recreate");
          return 0;
        });
    g_fNotifyTunnelStatusChanged.store(Hook);
    std::lock_guard lk(g_hookMu);
    g_hookCalls.clear();
  }
  // The recorders capture the fixture, so the workers must have ended before anything is taken
  // down. The hook and the recorders are removed before the context goes.
  void TearDown() override {
    EXPECT_TRUE(l4::WaitWorkersForTesting(10));
    g_fNotifyTunnelStatusChanged.store(nullptr);
    l4::ResetForTesting();
    orv::sdk::DestroyCtx();
    orv::sdk::netstatus::ResetForTesting();
  }
  // SDK network status 1 needs a tunnel policy and a reachable device.
  void SetNetwork(Net net, uint32_t sdkStatus) {
    auto policy = std::make_shared<ORVANTA_POLICY_CFG_S>();
    policy->ulL4VpnMode = sdkStatus == 1 ? 0 : 2;
    orv::sdk::config::PublishPolicy(policy);
    if (net == Net::kWifi) source->set(orv::platform::ReachableViaWiFi, WifiNetwork{"office", "b1"});
    if (net == Net::kCellular) source->set(orv::platform::ReachableViaWWAN);
    if (net == Net::kNone) source->set(orv::platform::NotReachable);
    // Policy and source are set before this call, and the resulting status is checked at once. A
    // table row asking for a combination the SDK does not produce shows up here and not as a
    // puzzling callback result.
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    ASSERT_EQ(Orvanta_API_GetNetStatus(), sdkStatus);
  }
  // The braces zero the whole record, so the fields not set here are empty strings or 0.
  static KVY_REGISTER_INFO_S Kept(uint32_t connectType) {
    KVY_REGISTER_INFO_S r{};
    std::strcpy(r.acServerAddr, "127.0.0.1");
    r.ulConnectType = connectType;
    return r;
  }

  // Declared first, so it is there before SetUp asks for the current runtime and is destroyed
  // after the other members.
  orv::platform::testing::ScopedRuntime rt;
  std::shared_ptr<ScriptedReachability> source;
  // Guards passes and workers, which the callback and the worker threads fill.
  std::mutex mu;
  std::vector<std::pair<uint32_t, int>> passes;
  std::vector<std::string> workers;
};

TEST_F(StatusTest, CallbackDecisions) {
  using Passes = std::vector<std::pair<uint32_t, int>>;
  // Each row gives a report, the network and an optional kept record, followed by what must come
  // of them. In "-99 on an SDK app" the kept type 0 turns into 2, nothing is passed on and a
  // re-creation starts. With the main app's type 1 the same report is passed on as {2, -99} and
  // the type stays.
  const struct {
    const char* name;
    // Rows of kind 1 count only with a lock record as the third argument; without it the callback
    // answers 1 and passes nothing on.
    int kind;
    bool userLock;
    int status, error;
    Net net;
    uint32_t sdk;
    std::optional<uint32_t> kept;  // connect type of a kept record
    int rc;
    // What is passed on can differ from what was reported: {0, -12} becomes {2, -12} because a new
    // attempt follows, while the refusals -5 and -31 stay 0. With no network an offline report is
    // not passed on, and a connecting one is passed as 0.
    Passes passes;
    // For -12 the probe is chosen only on Wi-Fi with SDK status 0; Wi-Fi with status 1 and
    // cellular both go straight to the re-creation.
    const char* worker;  // null: none
    bool loginCleared;
    // An empty value means that no record may exist afterwards, not that it goes unchecked.
    std::optional<uint32_t> keptAfter;
  } cases[] = {
      {"-5 refusal", 0, false, 0, -5, Net::kWifi, 0, 0, 0, {{0, -5}}, nullptr, true, 0},
      {"-31 refusal on cellular", 0, false, 0, -31, Net::kCellular, 1, std::nullopt, 0, {{0, -31}}, nullptr, true,
       std::nullopt},
      {"-12 SDK status 0 on Wi-Fi", 0, false, 0, -12, Net::kWifi, 0, std::nullopt, 0, {{2, -12}}, "probe", false,
       std::nullopt},
      {"-12 SDK status 1 on Wi-Fi", 0, false, 0, -12, Net::kWifi, 1, std::nullopt, 0, {{2, -12}}, "recreate",
       false, std::nullopt},
      {"-12 on cellular", 0, false, 0, -12, Net::kCellular, 0, std::nullopt, 0, {{2, -12}}, "recreate", false,
       std::nullopt},
      {"offline while unreachable", 0, false, 0, -12, Net::kNone, 0, std::nullopt, 0, {}, "recreate", false,
       std::nullopt},
      {"-99 on an SDK app", 0, false, 0, -99, Net::kCellular, 1, 0, 0, {}, "recreate", false, 2},
      {"-7 after the toggle", 0, false, 0, -7, Net::kCellular, 1, 2, 0, {}, "recreate", false, 0},
      {"-99 on the main app", 0, false, 0, -99, Net::kCellular, 1, 1, 0, {{2, -99}}, "recreate", false, 1},
      {"-99 without a kept record", 0, false, 0, -99, Net::kCellular, 1, std::nullopt, 0, {{2, -99}}, "recreate",
       false, std::nullopt},
      {"connecting", 0, false, 2, 0, Net::kWifi, 1, std::nullopt, 0, {{2, 0}}, nullptr, false, std::nullopt},
      {"connecting while unreachable", 0, false, 2, 0, Net::kNone, 0, std::nullopt, 0, {{0, 0}}, nullptr, false,
       std::nullopt},
      {"kind 1 without its lock record", 1, false, 0, -15, Net::kWifi, 1, std::nullopt, 1, {}, nullptr, true,
       std::nullopt},
      {"kind 1 with its lock record", 1, true, 0, -15, Net::kWifi, 1, std::nullopt, 0, {{0, -15}}, nullptr, true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetNetwork(c.net, c.sdk);
    // Forgets the record of the row before, so that rows without one really start without one.
    Orvanta_L4VPN_DestroyTunnel();
    if (c.kept) l4::InstallKeptForTesting(Kept(*c.kept));
    // Set for each row, so that a cleared flag can be told from one that was never set.
    Orvanta_Login_SetHadLogin();
    {
      // Emptied only after the preparations, so that anything they caused is not counted as the
      // callback's doing.
      std::lock_guard lk(mu);
      passes.clear();
      workers.clear();
    }
    KVY_STATUS_NOTIFY_S record{c.status, c.error};
    uint8_t lock = 2;
    EXPECT_EQ(Orvanta_L4VPN_StatusNotifyCallback(c.kind, &record, c.userLock ? &lock : nullptr), c.rc);
    // The callback returns before its worker has necessarily run, so the lists are compared only
    // after this wait.
    ASSERT_TRUE(l4::WaitWorkersForTesting(10));
    std::lock_guard lk(mu);
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(workers, c.worker ? std::vector<std::string>{c.worker} : std::vector<std::string>{});
    EXPECT_EQ(Orvanta_Login_GetHadLogin(), c.loginCleared ? 0u : 1u);
    KVY_REGISTER_INFO_S kept{};
    if (c.keptAfter) {
      ASSERT_TRUE(l4::CopyKeptForTesting(&kept));
      EXPECT_EQ(kept.ulConnectType, *c.keptAfter);
      // The getter and the kept record must agree on the type after a toggle.
      EXPECT_EQ(Orvanta_L4VPN_GetCurrentConnectType(), *c.keptAfter);
    } else {
      EXPECT_FALSE(l4::CopyKeptForTesting(&kept));
    }
  }
  // No row reports online, so the hook must have stayed silent through the whole table.
  std::lock_guard lk(g_hookMu);
  EXPECT_TRUE(g_hookCalls.empty());
}

TEST_F(StatusTest, TwoDropsOfTheSdkAppToggleTheConnectTypeSilently) {
  SetNetwork(Net::kCellular, 1);
  l4::InstallKeptForTesting(Kept(0));
  // The type goes from 0 to 2 and back to 0. It is read straight after each call, so the toggle
  // has to happen in the callback itself and not in the worker.
  for (const uint32_t expect : {2u, 0u}) {
    KVY_STATUS_NOTIFY_S record{0, -99};
    EXPECT_EQ(Orvanta_L4VPN_StatusNotifyCallback(0, &record, nullptr), 0);
    EXPECT_EQ(Orvanta_L4VPN_GetCurrentConnectType(), expect);
  }
  ASSERT_TRUE(l4::WaitWorkersForTesting(10));
  std::lock_guard lk(mu);
  EXPECT_TRUE(passes.empty());
}

TEST_F(StatusTest, OnlineCallsTheHookPassesOnlineAndResetsTheBackoff) {
  SetNetwork(Net::kWifi, 1);
  // Any value other than 0 would do; it makes the reset by the online report visible.
  l4::SetResendIntervalForTesting(16);
  Orvanta_Login_SetHadLogin();
  KVY_STATUS_NOTIFY_S record{1, 0};
  EXPECT_EQ(Orvanta_L4VPN_StatusNotifyCallback(0, &record, nullptr), 0);
  EXPECT_EQ(l4::ResendIntervalForTesting(), 0u);
  EXPECT_EQ(Orvanta_Login_GetHadLogin(), 1u);
  ASSERT_TRUE(l4::WaitWorkersForTesting(10));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(passes, (std::vector<std::pair<uint32_t, int>>{{1, 0}}));
    EXPECT_TRUE(workers.empty());
  }
  std::lock_guard lk(g_hookMu);
  EXPECT_EQ(g_hookCalls, std::vector<int>{1});
}

TEST_F(StatusTest, MissingStatusRecordIsRefused) {
  EXPECT_EQ(Orvanta_L4VPN_StatusNotifyCallback(0, nullptr, nullptr), 1);
  std::lock_guard lk(mu);
  EXPECT_TRUE(passes.empty());
}

// The library reports from its own thread while the SDK cleans up: once the
// clean-up has stopped the reports, none is handled any more and no worker
// runs, so the context can go. The hook and the real network-status path
// read the context, which the sanitizers watch.
TEST_F(StatusTest, CleanUpStopsTheReportsBeforeTheContextGoes) {
  // Repeated because the stop falls at a different point of the reporting thread's work each time.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The previous round ended with the reports stopped and the context destroyed, so each round
    // sets up both anew.
    l4::ResetForTesting();
    ASSERT_TRUE(orv::sdk::CreateCtx());
    {
      ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
      std::lock_guard lk(ctx->lock);
      ctx->pstRuntimeConfig = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    }
    SetNetwork(Net::kWifi, 1);
    l4::SetResendIntervalForTesting(round % 2 == 0 ? 0 : 4);  // odd rounds wait in the back-off
    g_fNotifyTunnelStatusChanged.store([](int) {
      ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
      if (ctx == nullptr) return;
      std::lock_guard lk(ctx->lock);
      if (ctx->pstRuntimeConfig) ctx->pstRuntimeConfig->ulNetAccessType = 2;
    });
    std::atomic<int> handled{0};
    // Counts each handled report and then passes it to the real processing, which the recorder
    // from SetUp would have left out.
    l4::SetStatusPassForTesting([&handled](uint32_t status, int error) {
      ++handled;
      Orvanta_ProcTunnelStatusChangeAsync(status, error);
    });
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread library([&] {
      // Online, two kinds of offline and connecting in turn, so that the stop can fall into any of
      // the callback's paths.
      const KVY_STATUS_NOTIFY_S reports[] = {{1, 0}, {0, -12}, {2, 0}, {0, -99}};
      for (int i = 0; !stop.load(); ++i) {
        KVY_STATUS_NOTIFY_S record = reports[i % 4];
        Orvanta_L4VPN_StatusNotifyCallback(0, &record, nullptr);
        ++calls;
      }
    });
    // Eight calls are two full turns through the four reports before the stop.
    ASSERT_TRUE(orv::test::Eventually([&] { return calls.load() >= 8; }));
    orv::sdk::netstatus::StopTunnelReports();
    // Taken right after the stop has returned; the same number must still stand at the end of the
    // round.
    const int handledAtStop = handled.load();
    // Stopped: no callback or worker is under way.
    EXPECT_TRUE(l4::WaitWorkersForTesting(0));
    orv::sdk::DestroyCtx();
    const int callsAtStop = calls.load();
    // The thread keeps calling with the context gone, two more turns at least, and none of these
    // reports may be handled.
    EXPECT_TRUE(orv::test::Eventually([&] { return calls.load() >= callsAtStop + 8; }));
    stop = true;
    library.join();
    EXPECT_EQ(handled.load(), handledAtStop);
    g_fNotifyTunnelStatusChanged.store(Hook);
  }
}

// A wait on the tunnel's state ends with the next report, one made after
// the count was read but before the wait included, and otherwise at its
// deadline on the clock.
TEST_F(StatusTest, StatusReportEndsAWait) {
  // The cast relies on ScopedRuntime installing a virtual clock by default; time then moves only
  // when the test moves it.
  auto& clock = static_cast<orv::platform::VirtualClock&>(rt.runtime().clock());
  SetNetwork(Net::kWifi, 1);
  KVY_STATUS_NOTIFY_S connecting{2, 0};
  for (const bool reportFirst : {false, true}) {
    SCOPED_TRACE(reportFirst ? "report before the wait" : "report during the wait");
    // Read before the report in both cases. If it is 5 and a report makes it 6 before the wait
    // begins, the wait sees the difference and returns at once instead of missing the report.
    const uint64_t seen = l4::StatusReportCount();
    if (reportFirst) {
      ASSERT_EQ(Orvanta_L4VPN_StatusNotifyCallback(0, &connecting, nullptr), 0);
    }
    // Zero stands for "not returned yet", which works because the count is at least 1 after a
    // report.
    std::atomic<uint64_t> after{0};
    std::thread waiter([&] { after = l4::WaitStatusReport(seen, clock.now() + 1h); });
    if (!reportFirst) {
      // A deadline on the clock shows that the waiter is asleep; a report sent earlier would only
      // repeat the other case.
      ASSERT_TRUE(orv::test::Eventually([&] { return clock.nextDeadline().has_value(); }));
      ASSERT_EQ(Orvanta_L4VPN_StatusNotifyCallback(0, &connecting, nullptr), 0);
    }
    // The clock never moves: only the report ends the wait.
    const bool ended = orv::test::Eventually([&] { return after.load() != 0; });
    // If the report did not end the wait, the clock is moved to the deadline so that join can't
    // hang the test run.
    if (!ended) clock.advanceBy(1h);
    waiter.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(after.load(), seen + 1);
  }
  // No report: the deadline ends it.
  const uint64_t seen = l4::StatusReportCount();
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    // At the deadline the wait returns the count it was given, which is how a caller tells a
    // timeout from a report.
    EXPECT_EQ(l4::WaitStatusReport(seen, clock.now() + 50ms), seen);
    done = true;
  });
  ASSERT_TRUE(orv::test::Eventually([&] { return clock.nextDeadline().has_value(); }));
  EXPECT_FALSE(done.load());
  clock.advanceBy(50ms);
  waiter.join();
  EXPECT_TRUE(done.load());
}

TEST(L4vpnJudge, NoRecreateSet) {
  // The range reaches well past the set on both sides, so a code wrongly added to it is noticed as
  // well as one left out. The answer 0 means no re-creation, 1 means go ahead.
  for (int code = -120; code <= 10; ++code) {
    const bool inSet = code == -31 || code == -30 || code == -22 || code == -21 || code == -20 || code == -19 ||
                       code == -17 || code == -16 || code == -15 || code == -14 || code == -13 || code == -9 ||
                       code == -8 || code == -5;
    EXPECT_EQ(Orvanta_L4VPN_JudgeReload(code), inSet ? 0 : 1) << code;
  }
}

// Each re-creation runs on a tracked worker; its wait is read from the
// clock's next deadline and then passed.
TEST(L4vpnBackoff, EightRecreationsWaitTheTabledSeconds) {
  orv::platform::testing::ScopedRuntime rt;
  auto& clock = static_cast<orv::platform::VirtualClock&>(orv::platform::Runtime::current().clock());
  l4::ResetForTesting();
  constexpr uint32_t kSeed = 20261212;
  l4::SetBackoffSeedForTesting(kSeed);
  // The same generator and seed as in the code under test give the random part, between 0 and 7
  // seconds. This seed's first value is 923905067, whose remainder by 8 is 3.
  const uint32_t r = std::minstd_rand(kSeed)() % 8;
  // The first attempt does not wait; the next six double from 2 to 64 seconds with the same random
  // part added, and the eighth starts over at 0. With a random part of 3 that makes 0, 5, 7, 11,
  // 19, 35, 67 and 0.
  const uint32_t expected[] = {0, 2 + r, 4 + r, 8 + r, 16 + r, 32 + r, 64 + r, 0};
  for (const uint32_t wait : expected) {
    SCOPED_TRACE(wait);
    std::atomic<bool> done{false};
    std::atomic<int> result{0};
    const auto start = clock.now();
    // The thread refers to this round's locals, so the round must not end before done is set. The
    // result is stored first, which makes it ready to read once done is seen.
    EXPECT_TRUE(orv::platform::detachThread("recreate", [&] {
      result = Orvanta_L4VPN_RecreateL4VPN();
      done = true;
    }));
    if (wait != 0) {
      ASSERT_TRUE(orv::test::Eventually([&] { return clock.nextDeadline().has_value(); }));
      // Exact equality is possible because start was read before the thread began and the clock
      // has not moved since.
      EXPECT_EQ(*clock.nextDeadline() - start, std::chrono::seconds(wait));
      // A second re-creation meanwhile is refused by the guard.
      EXPECT_EQ(Orvanta_L4VPN_RecreateL4VPN(), 1);
      // Jumps right to the deadline, which releases the waiting worker without any real time
      // passing.
      clock.setNow(*clock.nextDeadline());
    }
    ASSERT_TRUE(orv::test::Eventually([&] { return done.load(); }));
    // Without an SDK context the creation itself answers -1001.
    EXPECT_EQ(result.load(), -1001);
  }
  ASSERT_TRUE(rt.runtime().threads().joinAll(5s).empty());
  l4::ResetForTesting();
}

TEST(L4vpnSession, WaitAndNotify) {
  orv::platform::testing::ScopedRuntime rt;
  auto& clock = static_cast<orv::platform::VirtualClock&>(orv::platform::Runtime::current().clock());
  l4::ResetForTesting();
  // A notify with no waiter ever registered: later waits return at once.
  EXPECT_EQ(Orvanta_L4VPN_Notify_Session_Update(), 0);
  EXPECT_EQ(Orvanta_L4VPN_Wait_Session_Update(5), 0);
  // No deadline on the clock means that the wait did not sleep at all.
  EXPECT_FALSE(clock.nextDeadline().has_value());

  // Forgets the notify from above, which would otherwise let the next wait return at once.
  l4::ResetForTesting();
  // A waiter registered first: it waits until a notify...
  std::atomic<bool> done{false};
  EXPECT_TRUE(orv::platform::detachThread("waiter", [&] {
    Orvanta_L4VPN_Wait_Session_Update(5);
    done = true;
  }));
  ASSERT_TRUE(orv::test::Eventually([&] { return clock.nextDeadline().has_value(); }));
  // The clock stands still, so only the notify that follows can release this waiter.
  EXPECT_FALSE(done.load());
  Orvanta_L4VPN_Notify_Session_Update();
  ASSERT_TRUE(orv::test::Eventually([&] { return done.load(); }));
  // ...or until its seconds pass on the clock; the flag stays set.
  done = false;
  EXPECT_TRUE(orv::platform::detachThread("waiter", [&] {
    Orvanta_L4VPN_Wait_Session_Update(5);
    done = true;
  }));
  ASSERT_TRUE(orv::test::Eventually([&] { return clock.nextDeadline().has_value(); }));
  // The second waiter sleeps again for its full five seconds: the earlier notify released the
  // first waiter and is not kept for later ones.
  EXPECT_EQ(*clock.nextDeadline() - clock.now(), std::chrono::seconds(5));
  clock.advanceBy(5s);
  ASSERT_TRUE(orv::test::Eventually([&] { return done.load(); }));
  // Both waiter threads refer to done on this stack, so they must have ended before the test
  // returns.
  ASSERT_TRUE(rt.runtime().threads().joinAll(5s).empty());
  l4::ResetForTesting();
}

}  // namespace
