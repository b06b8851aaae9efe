// Application authentication against the test gateway's page: the verdict
// saved and set in the runtime record, and the choice between asking
// synchronously and in the background by the runtime state and the saved
// verdict.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/keychain.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/gateway_requests.h"
#include "sdk/gateway/login/login_tunnel.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "security/cipher/cipher.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/gateway.h"
#include "support/process.h"
#include "support/sdk_gateway_test.h"
#include "support/store_env.h"

namespace {

using namespace std::chrono_literals;
using orv::test::Gateway;
using orv::test::GatewayPageReply;

// Each test scripts its replies for a POST to this path, so a request sent anywhere else would
// miss them.
constexpr const char* kPage = "/mdm/0/0/Mdm/checkAppPublicKey.html";

GatewayPageReply Reply(int status, std::string body = {}) {
  GatewayPageReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The base class supplies the gateway, the runtime and the scripted reachability used here. Tests
// script one reply, start the authentication, then compare the return code with two separate
// results: the saved verdict and the runtime state.
class AppAuthTest : public orv::test::SdkGatewayTest {
 protected:
  void SetUp() override {
    StartSdk("appauth");
    // A fatal assertion inside StartSdk returns only from StartSdk, so without this check the
    // set-up would go on with an SDK that did not start.
    if (HasFatalFailure()) return;
    auto runtime = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    runtime->uuid = "U-1";
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    {
      // The record is swapped in under the context lock because other SDK threads may look at it.
      std::lock_guard guard(ctx->lock);
      ctx->pstRuntimeConfig = runtime;
    }
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
  }

  void TearDown() override {
    // Background authentications must have ended before the base class takes down the environment
    // they run in.
    EXPECT_TRUE(rt_.runtime().threads().joinAll(20s).empty());
    SdkGatewayTest::TearDown();
  }

  // Only the internet side is filled in; value initialisation leaves the other fields null or
  // zero. The const_cast is there because the field is a plain char pointer, so the literal behind
  // it must not be written to.
  static ORVANTA_GATEWAY_INFO_S Info() {
    ORVANTA_GATEWAY_INFO_S info{};
    info.pcInternetAddress = const_cast<char*>("127.0.0.1");
    info.ulInternetPort = gw_->port();
    return info;
  }
  // Without a saved record the answer is nullopt, which keeps "nothing saved" apart from the
  // verdict 0.
  static std::optional<uint32_t> SavedVerdict() {
    const auto saved = Orvanta_SDK_Config_GetAppAuthResult();
    if (!saved) return std::nullopt;
    return saved->ulState;
  }

};

// A 404 counts as authenticated: it returns 0, saves verdict 0 and moves the state from 2 to 0. An
// unreadable verdict or a 500 returns an error and leaves both the saved record and the state as
// they were.
TEST_F(AppAuthTest, VerdictsAreSavedAndSetInTheRuntimeRecord) {
  const struct {
    const char* name;
    GatewayPageReply reply;
    int rc;
    std::optional<uint32_t> saved;  // verdict saved, none: unchanged
    uint32_t state;                 // runtime state after (starts at 2)
  } cases[] = {
      {"authenticated", Reply(200, "{\"checked\":\"true\"}"), 0, 0, 0},
      {"refused", Reply(200, "{\"checked\":\"false\"}"), ORVANTA_APPAUTH_REFUSED, 1, 1},
      {"page unknown to the gateway", Reply(404, "no"), 0, 0, 0},
      {"no verdict", Reply(200, "{\"checked\":\"maybe\"}"), ORVANTA_APPAUTH_NO_VERDICT, std::nullopt, 2},
      {"server error", Reply(500, "x"), ORVANTA_GATEWAY_UNREACHABLE, std::nullopt, 2},
  };
  const ORVANTA_GATEWAY_INFO_S info = Info();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both results start from known values, no record and state 2, so a case that must change
    // nothing can be told from one that wrote.
    orv::sdk::config::PublishAppAuth(nullptr);
    Orvanta_SDK_Config_SetAppAuthRuntime(2);
    ASSERT_TRUE(gw_->SetPage("POST", kPage, {c.reply}));
    EXPECT_EQ(Orvanta_API_DoAppAuthentication(&info), c.rc);
    EXPECT_EQ(SavedVerdict(), c.saved);
    EXPECT_EQ(Orvanta_SDK_Config_GetAppAuthRuntime(), c.state);
    if (c.saved) {
      const auto saved = Orvanta_SDK_Config_GetAppAuthResult();
      EXPECT_EQ(saved->appId, "a.b.app");
    }
  }
}

TEST_F(AppAuthTest, UnreachableOrWithoutGatewayAsksNothing) {
  // Without gateway info given or in the login parameters.
  EXPECT_EQ(Orvanta_API_DoAppAuthentication(nullptr), -3007);
  // The new reachability takes effect through InitNetStatus, so it has to be set first.
  reach_->set(orv::platform::NotReachable);
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  const ORVANTA_GATEWAY_INFO_S info = Info();
  EXPECT_EQ(Orvanta_API_DoAppAuthentication(&info), -4);
  EXPECT_TRUE(gw_->PageRequests().empty());
  EXPECT_EQ(Orvanta_Login_DoAppAuthenticationAsyn(nullptr), -100);
}

// A refusal reply tells the ways apart: asked synchronously the call returns
// it; asked in the background the call returns 0 and the verdict lands later.
TEST_F(AppAuthTest, CheckChoosesByStateAndSavedVerdict) {
  // A null appId leaves the record's own appId unset.
  struct Saved {
    uint32_t verdict;
    const char* appId;
  };
  const struct {
    const char* name;
    uint32_t state;
    std::optional<Saved> saved;
    bool sync;
  } cases[] = {
      {"refused before", 1, std::nullopt, true},
      {"authenticated before", 0, std::nullopt, false},
      {"pending with a saved refusal", 2, Saved{1, "a.b.app"}, true},
      {"pending with another app's verdict", 2, Saved{0, "other.app"}, true},
      {"pending with a verdict without app id", 2, Saved{0, nullptr}, true},
      {"pending with this app's verdict", 2, Saved{0, "a.b.app"}, false},
      {"pending without a saved verdict", 2, std::nullopt, false},
  };
  const ORVANTA_GATEWAY_INFO_S info = Info();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests recorded for the previous case must be gone, or the count of exactly 1 below would
    // include them.
    ASSERT_TRUE(gw_->ClearPages(true));
    ASSERT_TRUE(gw_->SetPage("POST", kPage, {Reply(200, "{\"checked\":\"false\"}")}));
    if (c.saved) {
      auto record = std::make_shared<ORVANTA_APP_AUTH_RESULT_S>();
      record->ulState = c.saved->verdict;
      if (c.saved->appId != nullptr) record->appId = c.saved->appId;
      orv::sdk::config::PublishAppAuth(record);
    } else {
      orv::sdk::config::PublishAppAuth(nullptr);
    }
    Orvanta_SDK_Config_SetAppAuthRuntime(c.state);
    EXPECT_EQ(Orvanta_Login_CheckAppAuthentication(&info), c.sync ? ORVANTA_APPAUTH_REFUSED : 0);
    // In the background cases the verdict is written by another thread, so the state and the saved
    // record can be read only after it has ended.
    EXPECT_TRUE(rt_.runtime().threads().joinAll(20s).empty());
    EXPECT_EQ(gw_->WaitPageRequests(1, 10s).size(), 1u);
    // Both ways of asking end alike: the scripted refusal turns the state and the saved verdict to
    // 1, whatever they were before.
    EXPECT_EQ(Orvanta_SDK_Config_GetAppAuthRuntime(), 1u);
    EXPECT_EQ(SavedVerdict(), 1u);
  }
}

}  // namespace
