// A test of the SDK's requests to a test gateway on loopback (one gateway a
// suite): the app's bundle and keychain, the network status on Wi-Fi, a
// fresh configuration folder with user "alice"'s configuration started and a
// context. The subclass's SetUp calls StartSdk first, stops on a fatal
// failure, then fills its runtime record and starts the client pool.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/keychain.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/gateway.h"
#include "support/gateway_suite.h"
#include "support/process.h"
#include "support/store_env.h"
#include "tunnel/api/kvy_api.h"

namespace orv::test {

class SdkGatewayTest : public orv::test::GatewaySuite<> {
 protected:
  SdkGatewayTest() = default;
  // A runtime on the real clock with the given device.
  explicit SdkGatewayTest(platform::DeviceProfile device) : rt_(platform::Runtime::Options{false, {}, std::move(device)}) {}

  // The configuration folder is a fresh one named after `folder`.
  void StartSdk(const std::string& folder) {
    ASSERT_NE(gw_, nullptr);
    ASSERT_TRUE(gw_->ClearPages(true));
    fsmtest::WorkPath();
    std::filesystem::create_directories(rt_.root() + "/bundle");
    std::ofstream(rt_.root() + "/bundle/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n";
    kc_ = std::make_unique<platform::Keychain>(
        platform::KeychainConfig{{"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, keychainDir_.file("keychain")});
    keyspace::setKeychain(kc_.get());
    deviceid::setKeychain(kc_.get());
    KVY_SetInitState(KVY_INIT_READY);
    sdk::netstatus::ResetForTesting();
    reach_ = std::make_shared<platform::ScriptedReachability>(platform::ReachableViaWiFi,
                                                              platform::WifiNetwork{"office", "b1"});
    platform::Runtime::current().setReachabilitySource(reach_);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    static int counter = 0;
    work_ = fsmtest::FreshDir(folder + std::to_string(counter++));
    ASSERT_EQ(Orvanta_SDK_Config_SetPath(work_.c_str()), 0);
    ASSERT_TRUE(sdk::CreateCtx());
    ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  }

  // StartSdk, then user "alice"'s base with `serviceType`, the test gateway
  // as the outer gateway, a signed-in runtime record (user "7", session
  // "s1", on the device network now seen) and the client pool.
  void StartSignedIn(const std::string& folder, const char* serviceType = "SDK") {
    StartSdk(folder);
    if (::testing::Test::HasFatalFailure()) return;
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = "alice";
    base->serviceType = serviceType;
    sdk::config::PublishBase(base);
    auto gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
    gateway->internetAddress = "127.0.0.1";
    gateway->ulInternetPort = gw_->port();
    sdk::config::PublishGateway(gateway);
    ORVANTA_DEVICE_NET_STATUS_S device{};
    Orvanta_API_GetDeviceNetStatus(&device);
    auto runtime = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    runtime->userId = "7";
    runtime->sessionId = "s1";
    runtime->uuid = "U-1";
    runtime->outerDomain = runtime->outerAddress = runtime->detectedAddress = "127.0.0.1";
    runtime->ulOuterPort = runtime->ulCurrentPort = gw_->port();
    runtime->ulNetAccessType = 2;
    runtime->ulDeviceNetStatus = device.ulStatus;
    runtime->wifiSsid = device.acSSID;
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    {
      std::lock_guard guard(ctx->lock);
      ctx->pstRuntimeConfig = runtime;
    }
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
  }

  void TearDown() override {
    Orvanta_HttpClient_API_Fini();
    Orvanta_SDK_Config_Uninit();
    sdk::DestroyCtx();
    sdk::netstatus::ResetForTesting();
    keyspace::setKeychain(nullptr);
    deviceid::setKeychain(nullptr);
    KVY_SetInitState(KVY_INIT_NONE);
  }

  platform::testing::ScopedRuntime rt_{false};
  TempDir keychainDir_;
  std::unique_ptr<platform::Keychain> kc_;
  std::shared_ptr<platform::ScriptedReachability> reach_;
  std::string work_;
};

}  // namespace orv::test
