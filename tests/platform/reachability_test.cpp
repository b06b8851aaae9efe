// Reachability over the scripted source and over the kernel's rtnetlink
// events in a private network namespace made by the test; the Wi-Fi query.
#include "platform/reachability.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/reachability_kernel.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/wifi_info.h"
#include "support/ci.h"
#include "support/netns.h"
#include "support/process.h"

namespace orv::platform {
namespace {

using namespace std::chrono_literals;

// Statuses seen in notifications whose object is `reach`, read at delivery.
struct Seen {
  // The callback holds `this` and a reference to `reach`, so a Seen must stay where it was built
  // and `reach` must outlive it.
  Seen(Reachability& reach) {
    reg = NotificationCenter::defaultCenter().addObserver(kReachabilityChangedNotification, &reach,
                                                          [this, &reach](const Notification& n) {
                                                            EXPECT_TRUE(MainQueue::shared().isMainThread());
                                                            EXPECT_EQ(n.object, &reach);
                                                            statuses.push_back(reach.currentReachabilityStatus());
                                                          });
  }
  std::vector<int> statuses;
  // Declared last so that it is destroyed first: the observer is gone before the `statuses` vector
  // it fills.
  Registration reg;
};

TEST(ReachabilityTest, ScriptedChangesNotifyOnMainOnlyWhenStartedAndTheStatusMoved) {
  testing::ScopedRuntime rt;
  auto net = std::make_shared<ScriptedReachability>();
  rt.runtime().setReachabilitySource(net);
  auto reach = Reachability::forInternet();
  Seen seen(*reach);
  EXPECT_EQ(reach->currentReachabilityStatus(), NotReachable);

  net->set(ReachableViaWiFi);  // not started: nothing
  rt.main().runUntilIdle();
  EXPECT_TRUE(seen.statuses.empty());
  // A direct question gets the source's present status, so the change shows even though nobody was
  // notified.
  EXPECT_EQ(reach->currentReachabilityStatus(), ReachableViaWiFi);

  ASSERT_TRUE(reach->startNotifier());
  ASSERT_TRUE(reach->startNotifier());  // a second start adds no second delivery
  net->set(ReachableViaWWAN);
  EXPECT_TRUE(seen.statuses.empty()) << "delivered inline instead of through main";
  rt.main().runUntilIdle();
  net->set(ReachableViaWWAN);  // same status: no notification
  net->set(NotReachable);
  rt.main().runUntilIdle();
  // Three sets give two entries, because repeating the WWAN status is not a change.
  EXPECT_EQ(seen.statuses, (std::vector<int>{ReachableViaWWAN, NotReachable}));

  net->set(ReachableViaWiFi);
  reach->stopNotifier();  // the change already posted is dropped too
  rt.main().runUntilIdle();
  EXPECT_EQ(seen.statuses.size(), 2u);
}

TEST(ReachabilityTest, OnlyALiveReachabilityAnswersForANotificationObject) {
  testing::ScopedRuntime rt;
  auto net = std::make_shared<ScriptedReachability>(ReachableViaWWAN);
  rt.runtime().setReachabilitySource(net);
  auto reach = Reachability::forInternet();
  EXPECT_EQ(Reachability::statusOfObject(reach.get()), ReachableViaWWAN);
  int stranger = 0;
  EXPECT_EQ(Reachability::statusOfObject(&stranger), std::nullopt);
  EXPECT_EQ(Reachability::statusOfObject(nullptr), std::nullopt);
  // Kept as a bare address once the object is destroyed. It can only be compared with live
  // objects, since following it would touch freed memory.
  const void* gone = reach.get();
  reach.reset();
  EXPECT_EQ(Reachability::statusOfObject(gone), std::nullopt);
}

TEST(ReachabilityTest, ChangesFromAnotherThreadArriveOnMain) {
  testing::ScopedRuntime rt(false);
  auto net = std::make_shared<ScriptedReachability>();
  rt.runtime().setReachabilitySource(net);
  auto reach = Reachability::forInternet();
  Seen seen(*reach);
  reach->startNotifier();
  std::thread other([&] { net->set(ReachableViaWiFi); });
  EXPECT_TRUE(rt.main().runUntil([&] { return !seen.statuses.empty(); }, 5s));
  other.join();
  EXPECT_EQ(seen.statuses, std::vector<int>{ReachableViaWiFi});
}

TEST(WifiInfoTest, CurrentNetworkComesFromTheSourceWhileOnWifi) {
  testing::ScopedRuntime rt;
  auto net = std::make_shared<ScriptedReachability>();
  rt.runtime().setReachabilitySource(net);
  EXPECT_EQ(WifiInfo::supportedInterfaces(), Value::array({"en0"}));
  // The source starts as not reachable, so there is no network to report yet.
  EXPECT_TRUE(WifiInfo::copyCurrentNetworkInfo("en0").isNull());
  net->set(ReachableViaWiFi, WifiNetwork{"Büro", "a0:b1:c2:d3:e4:f5"});
  const Value info = WifiInfo::copyCurrentNetworkInfo("en0");
  EXPECT_EQ(info["SSID"].asString(), "Büro");
  EXPECT_EQ(info["BSSID"].asString(), "a0:b1:c2:d3:e4:f5");
  // SSIDDATA holds the name's UTF-8 bytes: ü takes two, C3 BC, so four letters give five bytes.
  EXPECT_EQ(info["SSIDDATA"].asData(), (Value::Data{'B', 0xC3, 0xBC, 'r', 'o'}));
  EXPECT_TRUE(WifiInfo::copyCurrentNetworkInfo("en1").isNull());
  net->set(ReachableViaWWAN, WifiNetwork{"Büro", "x"});  // not on Wi-Fi: no network
  EXPECT_TRUE(WifiInfo::copyCurrentNetworkInfo("en0").isNull());
}

using ::orv::test::InCi;

// The test's own namespace: a veth pair brought up and down and given an
// address, nothing outside it touched.
class KernelReachabilityTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string why;
    // UnshareNetwork() is tried only as root: for another user || stops at the first operand, and
    // `why` stays empty.
    if (::getuid() != 0 || !orv::test::UnshareNetwork(&why)) {
      // In CI a missing namespace is a failure, so the test can't drop out there unnoticed;
      // elsewhere it is skipped.
      if (InCi()) FAIL() << "no private network namespace: " << why;
      GTEST_SKIP() << "needs root for a private network namespace: " << why;
    }
    // New links start down, so the test itself decides when the status may move.
    Sh("ip link add orvr0 type veth peer name orvr1");
  }
  // Joins stderr to the output so that the message of a failing `ip` shows in the assertion.
  // ASSERT_EQ returns from Sh() alone: after a failed command the calling test body goes on to its
  // next line.
  void Sh(const std::string& command) {
    const auto r = orv::test::RunCommand(command + " 2>&1");
    ASSERT_EQ(r.status, 0) << command << ": " << r.output;
  }
};

TEST_P(KernelReachabilityTest, LinkAndAddressEventsMoveTheStatusAndNotify) {
  const bool anyIsWifi = GetParam();
  // The veth pair is not a wireless device, so the rule under test decides what it counts as:
  // Wi-Fi when any interface may be, otherwise WWAN.
  const NetworkStatus up = anyIsWifi ? ReachableViaWiFi : ReachableViaWWAN;
  testing::ScopedRuntime rt(false);
  auto kernel = std::make_shared<KernelReachability>(KernelReachability::Options{anyIsWifi});
  ASSERT_TRUE(kernel->listening()) << kernel->error();
  rt.runtime().setReachabilitySource(kernel);
  auto reach = Reachability::forInternet();
  Seen seen(*reach);
  EXPECT_EQ(reach->currentReachabilityStatus(), NotReachable);  // loopback only
  reach->startNotifier();

  // `n` is the total seen since the start, not the number of new entries, so each call below
  // passes one more than the last.
  auto waitFor = [&](std::size_t n) { return rt.main().runUntil([&] { return seen.statuses.size() >= n; }, 10s); };
  // Up without an address (IPv6 link-local aside) is still unreachable.
  Sh("ip link set orvr0 up && ip link set orvr1 up");
  // The address is what makes the first change. Had the bare link caused one too, the exact
  // comparison at the end would show an extra entry.
  Sh("ip addr add 10.77.0.1/24 dev orvr0");
  ASSERT_TRUE(waitFor(1));
  EXPECT_EQ(seen.statuses.back(), up);
  Sh("ip addr del 10.77.0.1/24 dev orvr0");
  ASSERT_TRUE(waitFor(2));
  EXPECT_EQ(seen.statuses.back(), NotReachable);
  Sh("ip addr add 10.77.0.1/24 dev orvr0");
  ASSERT_TRUE(waitFor(3));
  // The address stays assigned this time, so it is the link going down that ends reachability.
  Sh("ip link set orvr0 down");
  ASSERT_TRUE(waitFor(4));
  EXPECT_EQ(seen.statuses, (std::vector<int>{up, NotReachable, up, NotReachable}));
  // Asks for the present state directly instead of through a notification, and must agree with the
  // last status notified.
  EXPECT_EQ(KernelReachability::compute(anyIsWifi), NotReachable);
  reach->stopNotifier();
}

// Runs the test with false and true, and names the two runs after the rule instead of by index.
INSTANTIATE_TEST_SUITE_P(WifiRule, KernelReachabilityTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AnyInterfaceIsWifi" : "OnlyWireless"; });

}  // namespace
}  // namespace orv::platform
