// Gateway address detection with the kernel's TCP in a private network
// namespace: loopback listeners, refused ports, a dummy interface where SYNs
// vanish, names from the resolver's table and the device network from a
// scripted reachability.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/reachability.h"
#include "platform/resolver.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/gateway_detect.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "support/netns.h"
#include "support/wait.h"

namespace {

using orv::platform::ScriptedReachability;
using orv::platform::WifiNetwork;
using namespace std::chrono_literals;

// Routed into the tests' TUN device, which nobody reads: SYNs vanish.
constexpr const char* kSilent = "198.18.0.7";

// Starts non-empty and is cleared only by the last step of the environment's set-up, so a test
// fails with a reason if any step failed or never ran.
std::string g_setupError = "not set up";
// Negative means not opened; the descriptor stays open for the whole run because the silent
// addresses are routed into this device.
int g_tun = -1;

// Runs once around all tests of the program. It stores a failure as text instead of asserting, and
// DetectTest::SetUp turns that text into a failure of each test.
class NamespaceEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string why;
    // The namespace comes first: the TUN device and the extra loopback address made afterwards
    // then belong to it and not to the host's network.
    if (!orv::test::EnterPrivateNetworkNamespace(&why)) {
      g_setupError = "private network namespace: " + why;
      return;
    }
    g_tun = orv::test::OpenTestTun(&why);
    if (g_tun < 0) {
      g_setupError = "TUN device: " + why;
      return;
    }
    // An intranet-class address of this host.
    if (std::system("ip addr add 10.8.0.1/32 dev lo") != 0) {
      g_setupError = "ip addr add 10.8.0.1";
      return;
    }
    g_setupError.clear();
  }
  void TearDown() override {
    if (g_tun >= 0) close(g_tun);
  }
};
// Registration happens while globals are initialised, before any test runs. The framework takes
// ownership of the object, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new NamespaceEnv);

// A listening (or, for a refused port, only bound) socket; accepts are
// counted by draining the queue the kernel filled.
class Port {
 public:
  // Port 0 lets the kernel pick a free port, which is read back below. With `listening` false the
  // socket is bound only: the port stays reserved, and connects to it are refused.
  Port(const char* address, uint16_t port, bool listening) {
    // Non-blocking, so that Accepts() ends when the queue is empty instead of waiting for another
    // connection.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int on = 1;
    // Lets a fixed port such as 443 be bound again while old connections to it are still in
    // TIME_WAIT.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr(address);
    at.sin_port = htons(port);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0) << address << ":" << port;
    if (listening) {
      EXPECT_EQ(listen(fd_, 64), 0);
    }
    // Needed for port 0: `at` still holds the 0 that was asked for until the kernel's choice is
    // copied over it.
    socklen_t len = sizeof(at);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len);
    port_ = ntohs(at.sin_port);
  }
  ~Port() { close(fd_); }
  uint16_t port() const { return port_; }
  // Counting also empties the queue, so each call reports the connections since the last one:
  // after two connects it returns 2, then 0. A connection counts even if the client has closed it
  // already.
  int Accepts() {
    int n = 0;
    for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; ++n) close(c);
    return n;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Each test gets a fresh context and network status, a scripted Wi-Fi network and a short probe
// timeout. Detection leaves threads behind that may outlive the call, so tests call Settle()
// before they count connections or start another case.
class DetectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Root in CI: never skipped.
    ASSERT_TRUE(g_setupError.empty()) << g_setupError;
    orv::sdk::netstatus::ResetForTesting();
    // The source is installed before InitNetStatus, which takes the device's network from it.
    source = std::make_shared<ScriptedReachability>(orv::platform::ReachableViaWiFi, WifiNetwork{"office", "b1"});
    orv::platform::Runtime::current().setReachabilitySource(source);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    ctx = Orvanta_API_GetCtx();
    // Held to the end of SetUp; it covers the publication of the runtime record, which the
    // detection fills in.
    std::lock_guard lk(ctx->lock);
    ctx->pstRuntimeConfig = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    // The two slow names take 1 s to resolve. That is longer than the 900 ms the race cases allow,
    // so a detection that waited for the losing name would fail its case.
    orv::platform::Resolver::shared().setNameTable({
        {"out.test", {{"127.0.0.1"}, {}, 0}},
        {"in.test", {{"127.0.0.2"}, {}, 0}},
        {"slow-out.test", {{"127.0.0.1"}, 1s, 0}},
        {"slow-in.test", {{"127.0.0.2"}, 1s, 0}},
    });
    // With 2 seconds per probe, the case where both sides are silent can end inside its 3000 ms
    // limit. TearDown puts 10 back.
    orv::sdk::login::SetDetectProbeTimeoutForTesting(2);
  }
  void TearDown() override {
    // Threads that outlived a wait end within their probe and free their records.
    EXPECT_TRUE(orv::test::Eventually([] { return orv::sdk::login::LiveDetectParamsForTesting() == 0; }));
    // This timeout and the shield switch outlive the context, so they are put back for the tests
    // that follow.
    orv::sdk::login::SetDetectProbeTimeoutForTesting(10);
    Orvanta_SDK_Config_SetShouldShieldIntrannetOnCarrier(1);
    orv::sdk::DestroyCtx();
    orv::sdk::netstatus::ResetForTesting();
  }
  // Returns a copy by value, so a result kept in a variable does not change with the next
  // detection.
  ORVANTA_RUNTIME_CONFIG_S Runtime() { return *Orvanta_SDK_Config_CopyRuntimeConfig(); }
  // Waits until no probe thread holds a parameter record. The assertion returns only from this
  // function; the calling test goes on after a failure.
  static void Settle() {
    ASSERT_TRUE(orv::test::Eventually([] { return orv::sdk::login::LiveDetectParamsForTesting() == 0; }));
  }

  orv::platform::testing::ScopedRuntime rt{false};
  std::shared_ptr<ScriptedReachability> source;
  ORVANTA_SDK_CTX_S* ctx = nullptr;
};

struct Side {
  std::string host;
  uint16_t port;
};

// Choice 2 is the internet side and 1 the intranet side. When one side cannot answer, the other
// must win without waiting out the 2-second probe. When both fail the choice falls back to 2 with
// an empty detected address.
TEST_F(DetectTest, RaceBetweenTheTwoSides) {
  Port outer("127.0.0.1", 0, true), inner("127.0.0.2", 0, true), refused("127.0.0.3", 0, false);
  const struct {
    const char* name;
    Side internet, intranet;
    uint32_t choice;
    const char* detected;
    std::chrono::milliseconds within;
  } cases[] = {
      {"internet listening, intranet refused", {"127.0.0.1", outer.port()}, {"127.0.0.3", refused.port()}, 2,
       "127.0.0.1", 900ms},
      {"internet refused, intranet listening", {"127.0.0.3", refused.port()}, {"127.0.0.2", inner.port()}, 1,
       "127.0.0.2", 900ms},
      {"intranet name held until the internet side answered", {"out.test", outer.port()},
       {"slow-in.test", inner.port()}, 2, "127.0.0.1", 900ms},
      {"internet name held", {"slow-out.test", outer.port()}, {"in.test", inner.port()}, 1, "127.0.0.2", 900ms},
      {"internet silent", {kSilent, 443}, {"127.0.0.2", inner.port()}, 1, "127.0.0.2", 900ms},
      {"intranet silent", {"127.0.0.1", outer.port()}, {kSilent, 443}, 2, "127.0.0.1", 900ms},
      {"both refused", {"127.0.0.3", refused.port()}, {"127.0.0.3", refused.port()}, 2, "", 900ms},
      {"both silent", {kSilent, 443}, {kSilent, 444}, 2, "", 3000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ORVANTA_GATEWAY_INFO_S info{const_cast<char*>(c.internet.host.c_str()), c.internet.port,
                                const_cast<char*>(c.intranet.host.c_str()), c.intranet.port};
    // The steady clock is used because the limits are about real elapsed time: they show that the
    // loser was not waited for.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Orvanta_API_NetDetect(&info), c.choice);
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.within);
    const auto r = Runtime();
    EXPECT_EQ(r.ulNetAccessType, c.choice);
    EXPECT_EQ(r.detectedAddress, c.detected);
    EXPECT_EQ(r.outerDomain, c.internet.host);
    EXPECT_EQ(r.innerDomain, c.intranet.host);
    // Only the chosen side's address is recorded and the other stays empty. If both sides failed,
    // the choice is 2 and the outer address is empty as well.
    EXPECT_EQ(c.choice == 1 ? r.innerAddress : r.outerAddress, c.detected);
    EXPECT_EQ(c.choice == 1 ? r.outerAddress : r.innerAddress, "");
    // The port follows the choice even when nothing answered: with both sides refused it is the
    // internet port.
    EXPECT_EQ(r.ulCurrentPort, c.choice == 1 ? c.intranet.port : c.internet.port);
    EXPECT_EQ(r.ulAddressClass, 2u);
    EXPECT_EQ(r.ulDeviceNetStatus, 0u);
    EXPECT_EQ(r.wifiSsid, "office");
    Settle();
    // Only empties the queues, so that connections of finished cases do not fill the backlog of
    // 64.
    outer.Accepts();
    inner.Accepts();
  }
}

// On Linux select() handles only descriptors below 1024. With 1100 held open, the probes' sockets
// get higher numbers, so detection has to work without that limit.
TEST_F(DetectTest, StillRacesWithManyDescriptorsOpen) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Raises the soft limit only as far as the hard limit allows. If that is still too low, the
  // check on the last descriptor below fails the test.
  if (limit.rlim_cur < 1300) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  std::vector<int> held;
  for (int i = 0; i < 1100; ++i) held.push_back(open("/dev/null", O_RDONLY));
  // open() returns the lowest free number, or -1 on failure. A last value of 1100 or more
  // therefore shows that the opens reached that far and the lower numbers are taken.
  ASSERT_GE(held.back(), 1100);
  Port outer("127.0.0.1", 0, true), refused("127.0.0.3", 0, false);
  std::string a = "127.0.0.3", b = "127.0.0.1";
  // The internet side is refused and the intranet side listens, so only a probe that really
  // connected can give choice 1.
  ORVANTA_GATEWAY_INFO_S info{a.data(), refused.port(), b.data(), outer.port()};
  EXPECT_EQ(Orvanta_API_NetDetect(&info), 1u);
  EXPECT_EQ(Runtime().detectedAddress, "127.0.0.1");
  Settle();
  for (int fd : held) close(fd);
}

// The intranet address always listens here, so the accept count shows whether it was probed at
// all. On cellular with the shield on the count must be 0, even when the internet side is silent
// and nothing else could answer.
TEST_F(DetectTest, IntranetShieldedOnCarrier) {
  Port outer("127.0.0.1", 0, true), intranet("10.8.0.1", 0, true);
  const struct {
    const char* name;
    orv::platform::NetworkStatus reach;
    uint32_t shield;
    bool internetListening;
    uint32_t choice;
    const char* detected;
    int intranetAccepts;
  } cases[] = {
      {"cellular, shielded, internet listening", orv::platform::ReachableViaWWAN, 1, true, 2, "127.0.0.1", 0},
      {"cellular, shielded, internet silent", orv::platform::ReachableViaWWAN, 1, false, 2, "", 0},
      {"cellular, not shielded", orv::platform::ReachableViaWWAN, 0, false, 1, "10.8.0.1", 1},
      {"wifi, shielded", orv::platform::ReachableViaWiFi, 1, false, 1, "10.8.0.1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source->set(c.reach, WifiNetwork{"office", "b1"});
    // Reads the network again; without it the detection would still work with the previous case's
    // status.
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    Orvanta_SDK_Config_SetShouldShieldIntrannetOnCarrier(c.shield);
    // A silent internet address, not a refused one, leaves the intranet side as the only one that
    // can answer.
    std::string internet = c.internetListening ? "127.0.0.1" : kSilent, intranetHost = "10.8.0.1";
    ORVANTA_GATEWAY_INFO_S info{internet.data(), c.internetListening ? outer.port() : uint32_t{443},
                                intranetHost.data(), intranet.port()};
    EXPECT_EQ(Orvanta_API_NetDetect(&info), c.choice);
    const auto r = Runtime();
    EXPECT_EQ(r.detectedAddress, c.detected);
    EXPECT_EQ(r.ulAddressClass, c.choice == 1 ? 1u : 2u);
    // A probe may still be connecting after the verdict, so the count is taken only once the
    // threads are done.
    Settle();
    EXPECT_EQ(intranet.Accepts(), c.intranetAccepts);
    outer.Accepts();
  }
}

// With one side given there is nothing to race. The name is resolved and that side chosen without
// a connection, which the accept count of 0 shows.
TEST_F(DetectTest, OneAddressIsOnlyResolved) {
  Port listener("127.0.0.1", 0, true);
  std::string name = "out.test";
  const struct {
    const char* name;
    bool internet;
    uint32_t choice;
  } cases[] = {{"internet only", true, 2}, {"intranet only", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing side is a null address with a valid port, so a port alone must not make it count
    // as configured.
    ORVANTA_GATEWAY_INFO_S info{c.internet ? name.data() : nullptr, listener.port(),
                                c.internet ? nullptr : name.data(), listener.port()};
    EXPECT_EQ(Orvanta_API_NetDetect(&info), c.choice);
    EXPECT_EQ(Runtime().ulNetAccessType, c.choice);
    EXPECT_EQ(Runtime().detectedAddress, "127.0.0.1");
    Settle();
    EXPECT_EQ(listener.Accepts(), 0);
  }
  // Neither address: nothing recorded.
  std::string empty;
  // An empty string counts as missing just like null, whatever the ports say.
  ORVANTA_GATEWAY_INFO_S none{empty.data(), 1, nullptr, 2};
  EXPECT_EQ(Orvanta_API_NetDetect(&none), 0u);
  EXPECT_EQ(Orvanta_API_NetDetect(nullptr), 0u);
  // Still the 1 left by the "intranet only" case: a call without addresses must not overwrite the
  // last result.
  EXPECT_EQ(Runtime().ulNetAccessType, 1u);
}

TEST_F(DetectTest, PortZeroMeans443) {
  Port https("127.0.0.1", 443, true);
  // A silent second address makes this a real race, so port 443 has to be connected to and not
  // just reported.
  std::string internet = "127.0.0.1", intranet = kSilent;
  ORVANTA_GATEWAY_INFO_S info{internet.data(), 0, intranet.data(), 443};
  ORVANTA_INET_ADDRESS_S* found = nullptr;
  ASSERT_EQ(Orvanta_GetCurrentHostAndPort(&info, &found), 0);
  EXPECT_STREQ(found->pcDomain, "127.0.0.1");
  EXPECT_STREQ(found->pcAddress, "127.0.0.1");
  EXPECT_EQ(found->ulPort, 443u);
  // The record and its two strings are separate allocations owned by the caller; the strings go
  // first because their pointers are in the record.
  std::free(found->pcDomain);
  std::free(found->pcAddress);
  std::free(found);
  Settle();
  EXPECT_EQ(https.Accepts(), 1);
}

// The accept counts tell a new race from a reused result: 1 connect or 0. Changing only the ports
// keeps the result, while another network or another address starts a new race.
TEST_F(DetectTest, ReuseWhileAddressesAndNetworkStay) {
  Port outer("127.0.0.1", 0, true), other("127.0.0.1", 0, true);
  std::string internet = "127.0.0.1", intranet = kSilent, intranet2 = "198.18.0.8";
  // Makes one lookup, frees its record and waits for the probes, so the caller can count connects
  // right away. Returns the reported port, or 0 if no record came back.
  auto lookup = [&](const char* in, uint32_t outerPort, uint32_t innerPort) {
    ORVANTA_GATEWAY_INFO_S info{internet.data(), outerPort, const_cast<char*>(in), innerPort};
    ORVANTA_INET_ADDRESS_S* found = nullptr;
    EXPECT_EQ(Orvanta_GetCurrentHostAndPort(&info, &found), 0);
    const uint32_t port = found ? found->ulPort : 0;
    if (found != nullptr) {
      EXPECT_STREQ(found->pcAddress, "127.0.0.1");
      std::free(found->pcDomain);
      std::free(found->pcAddress);
      std::free(found);
    }
    Settle();
    return port;
  };
  const struct {
    const char* name;
    const char* wifi;  // null: cellular
    const char* intranet;
    bool otherPort;
    int connects;  // accepts on both listeners
  } steps[] = {
      {"first lookup", "office", intranet.c_str(), false, 1},
      {"same network and addresses, new ports", "office", intranet.c_str(), true, 0},
      {"another Wi-Fi name", "lab", intranet.c_str(), true, 1},
      {"cellular", nullptr, intranet.c_str(), true, 1},
      {"intranet address changed", nullptr, intranet2.c_str(), true, 1},
      {"nothing changed", nullptr, intranet2.c_str(), false, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.wifi) {
      // Only the network name differs between the Wi-Fi steps; the second value stays "b".
      source->set(orv::platform::ReachableViaWiFi, WifiNetwork{s.wifi, "b"});
    } else {
      source->set(orv::platform::ReachableViaWWAN);
    }
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    const uint32_t port = s.otherPort ? other.port() : outer.port();
    // The port must be the one just passed in, even when the address was reused. In the second
    // step the other listener's port comes back although nothing connected to it.
    EXPECT_EQ(lookup(s.intranet, port, 9), port);
    EXPECT_EQ(Runtime().ulInnerPort, 9u);
    // Both queues are drained in each step, so the sum covers this step alone.
    EXPECT_EQ(outer.Accepts() + other.Accepts(), s.connects);
  }
}

// Tunnel address and gateway address are configured separately. With only the tunnel's set, the
// gateway lookup returns 3 and the tunnel lookup succeeds; without any gateway configuration the
// result is -1001.
TEST_F(DetectTest, ConfiguredAddressesOfTheGateway) {
  ORVANTA_INET_ADDRESS_S* found = nullptr;
  EXPECT_EQ(Orvanta_Gateway_GetCurrentGatewayAddress(&found), -1001);
  Port outer("127.0.0.1", 0, true);
  auto gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
  gateway->internetTunnelAddress = "out.test";
  gateway->ulInternetTunnelPort = outer.port();
  orv::sdk::config::PublishGateway(gateway);
  EXPECT_EQ(Orvanta_Gateway_GetCurrentGatewayAddress(&found), 3);
  ASSERT_EQ(Orvanta_Gateway_GetCurrentTunnelAddress(&found), 0);
  EXPECT_STREQ(found->pcDomain, "out.test");
  EXPECT_STREQ(found->pcAddress, "127.0.0.1");
  EXPECT_EQ(found->ulPort, outer.port());
  std::free(found->pcDomain);
  std::free(found->pcAddress);
  std::free(found);
  // The request path's address comes from the same detection.
  char address[32] = {}, domain[128] = {};
  uint32_t port = 0;
  {
    std::lock_guard lk(ctx->lock);
    // Clears the choice the tunnel lookup has just recorded, so the request path starts without
    // one.
    ctx->pstRuntimeConfig->ulNetAccessType = 0;
  }
  EXPECT_EQ(Orvanta_API_GetCurrentUrlAndPort(address, sizeof(address), domain, sizeof(domain), &port), 1);
  // The published record is copied and replaced, not edited in place, since others may hold a
  // pointer to it.
  gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>(*gateway);
  gateway->internetAddress = "out.test";
  gateway->ulInternetPort = outer.port();
  orv::sdk::config::PublishGateway(gateway);
  ASSERT_EQ(Orvanta_API_GetCurrentUrlAndPort(address, sizeof(address), domain, sizeof(domain), &port), 0);
  EXPECT_STREQ(address, "127.0.0.1");
  EXPECT_STREQ(domain, "out.test");
  EXPECT_EQ(port, outer.port());
}

// Null and empty ids are refused with 1; an accepted id shows in the runtime record.
TEST_F(DetectTest, RuntimeDeviceId) {
  EXPECT_EQ(Orvanta_RuntimeSetDeviceID(""), 1);
  EXPECT_EQ(Orvanta_RuntimeSetDeviceID(nullptr), 1);
  EXPECT_EQ(Orvanta_RuntimeSetDeviceID("main-app-id"), 0);
  EXPECT_EQ(Runtime().mainAppDeviceId, "main-app-id");
}

}  // namespace
