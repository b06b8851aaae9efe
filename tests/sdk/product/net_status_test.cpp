// The device network watcher and the SDK's messages and events over a
// scripted reachability and Wi-Fi name, without a tunnel: the delegates'
// (old, new, error) triples, SDK message 2 with the Wi-Fi name, the
// become-active poll on the virtual clock, the intranet probe's inner SSID
// set, "SDKEVENT_TUNNEL_ONLINE" and the localized texts.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/bundle.h"
#include "platform/notification_center.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/product/sdk_message.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using orv::platform::NetworkStatus;
using orv::platform::ScriptedReachability;
using orv::platform::WifiNetwork;
using orv::sdk::NetStatusManager;
using orv::sdk::SDKMessage;
using orv::sdk::SDKObject;

using Triple = std::tuple<uint32_t, uint32_t, int32_t>;

// Records every change it is told and the thread that told it.
class Listener : public SDKObject, public orv::sdk::NetStatusChangeDelegate {
 public:
  void onNetChangedWithOldStatus(uint32_t oldStatus, uint32_t newStatus, int32_t errCode) override {
    std::lock_guard lk(mu_);
    calls_.emplace_back(oldStatus, newStatus, errCode);
    threads_.push_back(std::this_thread::get_id());
  }
  std::vector<Triple> Calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::thread::id LastThread() const {
    std::lock_guard lk(mu_);
    return threads_.empty() ? std::thread::id() : threads_.back();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Triple> calls_;
  std::vector<std::thread::id> threads_;
};

// Records the SDK messages it handles.
class MessageSink : public SDKObject, public orv::sdk::SDKMessageHandlerDelegate {
 public:
  void handleMessage(SDKMessage* message) override {
    std::lock_guard lk(mu_);
    messages_.emplace_back(message->msgCode, message->arg2);
  }
  std::vector<std::pair<int, std::string>> Messages() const {
    std::lock_guard lk(mu_);
    return messages_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<int, std::string>> messages_;
};

// A delegate that implements nothing the SDK asks for.
class Mute : public SDKObject {};

std::shared_ptr<SDKObject> g_messageDelegate;
std::shared_ptr<SDKObject> MessageDelegate() { return g_messageDelegate; }

class NetStatusManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::sdk::netstatus::ResetForTesting();
    source = std::make_shared<ScriptedReachability>();
    rt.runtime().setReachabilitySource(source);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->ulUseSecureTransfer = 0;  // no tunnel
    orv::sdk::config::PublishBase(base);
    auto gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
    gateway->internetAddress = "127.0.0.1";
    gateway->ulInternetPort = 443;
    orv::sdk::config::PublishGateway(gateway);
    policy = std::make_shared<ORVANTA_POLICY_CFG_S>();
    policy->ulL4VpnMode = 0;
    orv::sdk::config::PublishPolicy(policy);
    {
      ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
      std::lock_guard lk(ctx->lock);
      ctx->pstRuntimeConfig = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    }
    sink = std::make_shared<MessageSink>();
    g_messageDelegate = sink;
    orv::sdk::SetMessageDelegateHook(MessageDelegate);
  }
  void TearDown() override {
    NetStatusManager::releaseInstance();
    rt.main().runUntilIdle();
    orv::sdk::SetMessageDelegateHook(nullptr);
    g_messageDelegate.reset();
    Orvanta_API_SetNetStatusManagerChangeCallback(nullptr);
    orv::sdk::DestroyCtx();
    orv::sdk::netstatus::ResetForTesting();
  }
  // Starts the core on the current network and the watcher with one
  // listener.
  std::shared_ptr<Listener> Start() {
    EXPECT_EQ(Orvanta_API_InitNetStatus(), 0);
    auto listener = std::make_shared<Listener>();
    NetStatusManager::getInstance()->addNetChangeCallbackDelegate(listener);
    return listener;
  }
  // Moves the device and lets main deliver the reachability notice.
  void Move(NetworkStatus status, std::optional<WifiNetwork> wifi = std::nullopt) {
    source->set(status, std::move(wifi));
    rt.main().runUntilIdle();
  }
  static uint32_t DeviceNow() {
    ORVANTA_DEVICE_NET_STATUS_S r{};
    Orvanta_API_GetDeviceNetStatus(&r);
    return r.ulStatus;
  }

  orv::platform::testing::ScopedRuntime rt;
  std::shared_ptr<ScriptedReachability> source;
  std::shared_ptr<ORVANTA_POLICY_CFG_S> policy;
  std::shared_ptr<MessageSink> sink;
};

TEST_F(NetStatusManagerTest, NetworkChangesReachDelegatesAndMessages) {
  auto listener = Start();
  auto ignored = std::make_shared<Mute>();  // listed, but implements nothing
  NetStatusManager::getInstance()->addNetChangeCallbackDelegate(ignored);
  NetStatusManager::getInstance()->addNetChangeCallbackDelegate(listener);  // listed once
  EXPECT_EQ(NetStatusManager::getInstance()->delegateArray().size(), 2u);
  const auto mainThread = std::this_thread::get_id();

  const struct {
    const char* name;
    NetworkStatus reach;
    std::optional<WifiNetwork> wifi;
    std::vector<Triple> calls;  // all calls so far
    std::vector<std::pair<int, std::string>> messages;  // all messages so far
    uint32_t device;
    uint32_t sdk;
  } steps[] = {
      {"wifi A", orv::platform::ReachableViaWiFi, WifiNetwork{"A", "a1"}, {{0, 1, 0}}, {{2, "A"}}, 0, 1},
      {"cellular", orv::platform::ReachableViaWWAN, std::nullopt, {{0, 1, 0}, {1, 1, 0}}, {{2, "A"}, {2, ""}}, 1, 1},
      {"none", orv::platform::NotReachable, std::nullopt, {{0, 1, 0}, {1, 1, 0}, {1, 0, -1000}},
       {{2, "A"}, {2, ""}, {2, ""}}, 999, 0},
      {"wifi B", orv::platform::ReachableViaWiFi, WifiNetwork{"B", "b1"},
       {{0, 1, 0}, {1, 1, 0}, {1, 0, -1000}, {0, 1, 0}}, {{2, "A"}, {2, ""}, {2, ""}, {2, "B"}}, 0, 1},
      // The same name again (the platform's notice without a new status):
      // the message goes out, the core changes nothing.
      {"wifi B again", orv::platform::ReachableViaWiFi, WifiNetwork{"B", "b2"},
       {{0, 1, 0}, {1, 1, 0}, {1, 0, -1000}, {0, 1, 0}}, {{2, "A"}, {2, ""}, {2, ""}, {2, "B"}, {2, "B"}}, 0, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    Move(step.reach, step.wifi);
    if (step.calls.size() < step.messages.size()) {
      rt.runtime().notificationCenter().post(orv::platform::kReachabilityChangedNotification);
    }
    ASSERT_TRUE(orv::test::Eventually([&] { return listener->Calls().size() >= step.calls.size(); }));
    EXPECT_TRUE(rt.runtime().clock().waitWorkersIdle(5s));
    EXPECT_EQ(listener->Calls(), step.calls);
    EXPECT_EQ(sink->Messages(), step.messages);
    EXPECT_EQ(DeviceNow(), step.device);
    EXPECT_EQ(Orvanta_API_GetNetStatus(), step.sdk);
    EXPECT_EQ(NetStatusManager::getInstance()->getNetStatus(), step.calls.back() == Triple{} ? 0u : std::get<1>(step.calls.back()));
  }
  // Losing the network is told at once on the watcher's thread: no worker.
  Move(orv::platform::NotReachable);
  ASSERT_EQ(listener->Calls().size(), 5u);
  EXPECT_EQ(listener->Calls().back(), (Triple{1, 0, -1000}));
  EXPECT_EQ(listener->LastThread(), mainThread);
  // Unreachable again from status 0: nothing to tell.
  Move(orv::platform::ReachableViaWWAN);
  ASSERT_TRUE(orv::test::Eventually([&] { return listener->Calls().size() == 6u; }));
  EXPECT_TRUE(rt.runtime().clock().waitWorkersIdle(5s));
  EXPECT_NE(listener->LastThread(), mainThread);  // a worker told this one
  // The last Wi-Fi name stays in the record while on cellular.
  ORVANTA_DEVICE_NET_STATUS_S now{};
  Orvanta_API_GetDeviceNetStatus(&now);
  EXPECT_STREQ(now.acSSID, "B");
}

TEST_F(NetStatusManagerTest, ChangesBeforeTheCoreStartsAreRefused) {
  ORVANTA_DEVICE_NET_STATUS_S wifi{ORVANTA_DEVICE_NET_WIFI, "A"};
  EXPECT_EQ(Orvanta_ProcDeviceNetChangeAsync(&wifi), 1);
  EXPECT_EQ(DeviceNow(), 999u);
  EXPECT_EQ(Orvanta_ProcTunnelStatusChangeAsync(1, 0), 1);
}

TEST_F(NetStatusManagerTest, AWorkerWithoutConfigurationChangesNoStatus) {
  auto listener = Start();
  orv::sdk::config::PublishPolicy(nullptr);
  Move(orv::platform::ReachableViaWiFi, WifiNetwork{"A", "a1"});
  EXPECT_TRUE(rt.runtime().clock().waitWorkersIdle(5s));
  EXPECT_TRUE(listener->Calls().empty());
  EXPECT_EQ(DeviceNow(), 0u);  // the device record itself moved
  EXPECT_EQ(Orvanta_API_GetNetStatus(), 0u);
}

TEST_F(NetStatusManagerTest, BecomingActivePollsOnTheClock) {
  auto listener = Start();
  auto manager = NetStatusManager::getInstance();
  // Nothing changes: the poll ends after 15 s without telling anyone.
  rt.runtime().notificationCenter().post("UIApplicationDidBecomeActiveNotification");
  rt.main().advance(16s);
  EXPECT_TRUE(rt.runtime().clock().waitWorkersIdle(5s));
  EXPECT_TRUE(listener->Calls().empty());
  EXPECT_TRUE(sink->Messages().empty());

  // A change while the poll holds the notify lock: the reachability notice
  // is dropped, the poll's next round finds it.
  rt.runtime().notificationCenter().post("UIApplicationDidBecomeActiveNotification");
  rt.main().advance(1s);
  Move(orv::platform::ReachableViaWiFi, WifiNetwork{"A", "a1"});
  EXPECT_TRUE(sink->Messages().empty());
  rt.main().advance(500ms);
  ASSERT_TRUE(orv::test::Eventually([&] { return !listener->Calls().empty(); }));
  EXPECT_TRUE(rt.runtime().clock().waitWorkersIdle(5s));
  EXPECT_EQ(listener->Calls(), (std::vector<Triple>{{0, 1, 0}}));
  EXPECT_EQ(sink->Messages(), (std::vector<std::pair<int, std::string>>{{2, "A"}}));

  // Wi-Fi whose name cannot be read counts as another network on becoming
  // active.
  source->set(orv::platform::ReachableViaWiFi, WifiNetwork{"", "x"});
  std::unique_ptr<ORVANTA_DEVICE_NET_STATUS_S> record(manager->getDeviceNetStatus());
  EXPECT_EQ(record->ulStatus, 99u);
  rt.main().runUntilIdle();
  EXPECT_TRUE(rt.runtime().clock().waitWorkersIdle(5s));
}

TEST_F(NetStatusManagerTest, IntranetWifiJoinsTheInnerSet) {
  auto listener = Start();
  const struct {
    const char* ssid;
    bool intranetGateway;  // the gateway has only an intranet address
    int inner;
    uint32_t position;
  } cases[] = {{"Home", false, 0, 2}, {"Office", true, 1, 1}};
  size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ssid);
    auto gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
    (c.intranetGateway ? gateway->intranetAddress : gateway->internetAddress) = "127.0.0.1";
    orv::sdk::config::PublishGateway(gateway);
    Move(orv::platform::ReachableViaWiFi, WifiNetwork{c.ssid, "x"});
    // Wi-Fi to Wi-Fi keeps the status: the platform's notice comes alone.
    if (calls > 0) rt.runtime().notificationCenter().post(orv::platform::kReachabilityChangedNotification);
    ASSERT_TRUE(orv::test::Eventually([&] { return listener->Calls().size() > calls; }));
    calls = listener->Calls().size();
    EXPECT_TRUE(rt.runtime().clock().waitWorkersIdle(5s));
    EXPECT_EQ(Orvanta_IsInnerSSID(c.ssid), c.inner);
    EXPECT_EQ(Orvanta_SDK_Config_GetRuntimeConfig()->ulNetAccessType, c.position);
  }
}

TEST_F(NetStatusManagerTest, ForcedProbeOnlyOnWifiWithConfiguration) {
  policy->ulIntranetDistinguishType = 1;  // by SSID
  policy->ssidList = {"Office"};
  const struct {
    const char* name;
    NetworkStatus reach;
    const char* ssid;
    bool withPolicy;
    int rc;
    int innerAfter;  // "Office" was in the inner set before
  } cases[] = {
      {"cellular: nothing to probe", orv::platform::ReachableViaWWAN, "", true, 0, 1},
      {"no policy", orv::platform::ReachableViaWiFi, "Office", false, 1, 1},
      {"position changed: the name leaves the set", orv::platform::ReachableViaWiFi, "Office", true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orv::sdk::netstatus::ResetForTesting();
    source->set(c.reach, c.reach == orv::platform::ReachableViaWiFi ? std::optional(WifiNetwork{c.ssid, "x"})
                                                                      : std::nullopt);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    orv::sdk::config::PublishPolicy(c.withPolicy ? policy : nullptr);
    Orvanta_SDK_Config_GetRuntimeConfig()->ulNetAccessType = 2;
    Orvanta_AddInnerSSID("Office");
    EXPECT_EQ(Orvanta_ForceInnerOuterProbe(), c.rc);
    EXPECT_EQ(Orvanta_IsInnerSSID("Office"), c.innerAfter);
  }
  rt.main().runUntilIdle();
}

TEST(NetStatusConvert, ReachabilityToDeviceStatus) {
  const std::pair<int, uint32_t> cases[] = {{0, 999}, {1, 0}, {2, 1}, {3, 99}, {-1, 99}};
  for (const auto& [reach, device] : cases) EXPECT_EQ(NetStatusManager::convertNetStatus(reach), device) << reach;
}

TEST_F(NetStatusManagerTest, ProbeByTypeAndInnerSsidSet) {
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  // The tunnel library is not running: a TCP probe through its sockets
  // always finds the server unreachable (internet).
  policy->intranetDistinguishIp = "127.0.0.1";
  policy->ulIntranetDistinguishPort = 9;
  policy->ulIntranetDistinguishTimeout = 1;
  policy->ssidList = {"Office", "Lab"};
  Orvanta_AddInnerSSID("Known");
  const struct {
    uint32_t type;
    const char* ssid;
    uint32_t force;
    uint32_t expect;
  } cases[] = {
      {0, "Known", 0, 1},   // the set answers, no probe
      {0, "Known", 1, 2},   // forced: the TCP probe decides
      {0, "Office", 0, 2},  // TCP only: the name does not count
      {1, "Office", 0, 1},  {1, "office", 0, 2},  // names compare case-sensitively
      {1, "", 0, 1},        // no name: treated as intranet
      {1, "Other", 0, 2},   {2, "Office", 0, 2},  // both: TCP fails
      {2, "Known", 0, 1},   {7, "Office", 1, 2},  // unknown type: internet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + c.ssid + "/" + std::to_string(c.force));
    policy->ulIntranetDistinguishType = c.type;
    uint32_t result = 0;
    EXPECT_EQ(Orvanta_ProbeInnerOuterNetwork(policy.get(), c.ssid, c.force, &result), 0);
    EXPECT_EQ(result, c.expect);
  }
  EXPECT_EQ(Orvanta_IsInnerSSID("Known"), 1);
  Orvanta_RemoveInnerSSID("Known");
  EXPECT_EQ(Orvanta_IsInnerSSID("Known"), 0);
  uint32_t result = 0;
  EXPECT_EQ(Orvanta_ProbeInnerOuterNetwork(nullptr, "x", 0, &result), 1);
  EXPECT_EQ(result, 2u);
  EXPECT_EQ(Orvanta_ProbeServerWithTCPConnect(inet_addr("127.0.0.1"), htons(9), 0), 1);
  EXPECT_EQ(orv::sdk::netstatus::LastProbeSelectsForTesting(), 0);
}

TEST_F(NetStatusManagerTest, TunnelStatusWithoutTunnelFollowsReachability) {
  // Tunnel mode 2 without secure transfer: the start leaves status 0 on a
  // reachable device although no tunnel is in use.
  policy->ulL4VpnMode = 2;
  auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>(*Orvanta_SDK_Config_GetBaseConfig());
  base->ulConnectType = 1;
  orv::sdk::config::PublishBase(base);
  source->set(orv::platform::ReachableViaWWAN);
  auto listener = Start();
  ASSERT_EQ(Orvanta_API_GetNetStatus(), 0u);
  const struct {
    const char* name;
    std::optional<NetworkStatus> move;  // device change first
    uint32_t status;
    int32_t error;
    std::vector<Triple> calls;
    uint32_t sdk;
  } steps[] = {
      {"reachable becomes 1, told once", std::nullopt, 2, -12, {{0, 1, -12}}, 1},
      {"unchanged is not told", std::nullopt, 0, -7, {{0, 1, -12}}, 1},
      {"a refusal with the same status still runs", std::nullopt, 1, -5, {{0, 1, -12}}, 1},
      {"unreachable device", orv::platform::NotReachable, 1, 0, {{0, 1, -12}, {1, 0, -1000}}, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.move) Move(*step.move);
    EXPECT_EQ(Orvanta_ProcTunnelStatusChangeAsync(step.status, step.error), 0);
    EXPECT_TRUE(rt.runtime().clock().waitWorkersIdle(5s));
    EXPECT_EQ(listener->Calls(), step.calls);
    EXPECT_EQ(Orvanta_API_GetNetStatus(), step.sdk);
  }
  // Online, the base configuration takes the kept record's connect type
  // (0 while no record is kept).
  EXPECT_EQ(Orvanta_SDK_Config_GetBaseConfig()->ulConnectType, 0u);
}

TEST(SDKMessageTest, DeliveredOnlyToADelegateThatHandlesIt) {
  auto sink = std::make_shared<MessageSink>();
  auto mute = std::make_shared<Mute>();
  std::weak_ptr<SDKObject> gone;
  {
    auto temporary = std::make_shared<MessageSink>();
    gone = temporary;
  }
  const struct {
    const char* name;
    std::shared_ptr<SDKObject> delegate;
    size_t delivered;
  } cases[] = {{"nil", nullptr, 0}, {"no handleMessage", mute, 0}, {"gone", gone.lock(), 0}, {"sink", sink, 1}};
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = SDKMessage::initWithDelegate(c.delegate);
    message->msgCode = 2;
    message->arg2 = "wifi";
    message->SDKHandleMessage(message.get());
    EXPECT_EQ(sink->Messages().size() - before, c.delivered);
    before = sink->Messages().size();
  }
  ASSERT_EQ(sink->Messages().size(), 1u);
  EXPECT_EQ(sink->Messages()[0], (std::pair<int, std::string>{2, "wifi"}));
  // Through the context's hook: none installed, or an empty answer, drops it.
  orv::sdk::SetMessageDelegateHook(nullptr);
  orv::sdk::SendSDKMessage(2, "x");
  g_messageDelegate.reset();
  orv::sdk::SetMessageDelegateHook(MessageDelegate);
  orv::sdk::SendSDKMessage(2, "y");
  g_messageDelegate = sink;
  orv::sdk::SendSDKMessage(2, "z");
  orv::sdk::SetMessageDelegateHook(nullptr);
  g_messageDelegate.reset();
  ASSERT_EQ(sink->Messages().size(), 2u);
  EXPECT_EQ(sink->Messages()[1], (std::pair<int, std::string>{2, "z"}));
}

TEST(SDKEventTest, OneOnlineNotificationPerOnlineReport) {
  orv::platform::testing::ScopedRuntime rt;
  int online = 0;
  auto reg = orv::platform::NotificationCenter::defaultCenter().addObserver(
      orv::sdk::kSDKEventTunnelOnline, nullptr, [&](const orv::platform::Notification& n) {
        EXPECT_EQ(n.object, nullptr);
        ++online;
      });
  g_fNotifyTunnelStatusChanged.store(sdkEventNotifyTunnelStatus);
  const std::pair<int, int> reports[] = {{0, 0}, {1, 1}, {2, 1}, {1, 2}, {1, 3}, {4097, 3}};
  for (const auto& [status, total] : reports) {
    g_fNotifyTunnelStatusChanged.load()(status);
    EXPECT_EQ(online, total) << status;
  }
  g_fNotifyTunnelStatusChanged.store(nullptr);
}

TEST(SDKTextTest, ErrorTextsThenTheBundleTable) {
  orv::platform::testing::ScopedRuntime rt;
  const std::string bundle = orv::platform::Bundle::main().bundlePath() + "/orvantasdkBundle.bundle";
  std::filesystem::create_directories(bundle + "/en.lproj");
  std::ofstream(bundle + "/en.lproj/text.strings") << "\"net.title\" = \"Network\";\n\"shared\" = \"from table\";\n";
  orv::sdk::SetErrorTextHook([](const std::string& key, std::string* text) {
    if (key != "shared" && key != "-5") return false;
    *text = "from context";
    return true;
  });
  const std::pair<const char*, const char*> cases[] = {
      {"-5", "from context"}, {"shared", "from context"}, {"net.title", "Network"}, {"missing", "missing"}};
  for (const auto& [key, text] : cases) EXPECT_EQ(orv::sdk::valueForKey(key), text) << key;
  orv::sdk::SetErrorTextHook(nullptr);
  EXPECT_EQ(orv::sdk::valueForKey("shared"), "from table");
}

}  // namespace
