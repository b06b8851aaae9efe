// A background check that finds a result forbidding login destroys the
// real tunnel (the tunnel library against the test gateway in a private
// network namespace); one without leaves it up. Needs root; in CI a
// missing environment fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/keychain.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/mdm/mdm_check.h"
#include "sdk/mdm/sdk_mdm.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/tunnel_env.h"

namespace {

using namespace std::chrono_literals;

// gtest takes ownership of a registered environment, so g_env is a borrowed pointer that nothing
// here deletes. Registering it during static initialization puts it in place before the tests run.
auto* const g_env = static_cast<orv::test::PrivateTunnelEnv*>(
    ::testing::AddGlobalTestEnvironment(new orv::test::PrivateTunnelEnv));

int State() { return orv::test::TunnelState(); }

// Each call returns a new heap copy, not a pointer to the literal. The id matches the one given to
// KeychainConfig in SetUp.
char* appIdHook() { return strdup("a.b.app"); }

class ForbidLoginTunnelTest : public orv::test::PrivateTunnelTest {
 protected:
  ForbidLoginTunnelTest() : PrivateTunnelTest(g_env) {}
  void SetUp() override {
    PrivateTunnelTest::SetUp();
    // When the environment isn't ready nothing below is installed, and kc_ and delegate_ stay
    // null.
    if (!Ready()) return;
    kc_ = std::make_unique<orv::platform::Keychain>(
        orv::platform::KeychainConfig{{"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, dir_.file("keychain")});
    // Only the raw pointer is passed on; kc_ keeps ownership, so TearDown has to withdraw it
    // before the fixture's members are destroyed.
    orv::keyspace::setKeychain(kc_.get());
    KeySpace_Hooks hooks{};
    hooks.getAppId = appIdHook;
    KeySpace_SetHooks(&hooks);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = "alice";
    orv::sdk::config::PublishBase(base);
    auto policy = std::make_shared<ORVANTA_POLICY_CFG_S>();
    policy->ulMdmEnable = 1;
    orv::sdk::config::PublishPolicy(policy);
    delegate_ = std::make_shared<orv::sdk::SDKMdmDelegate>();
    // The lambda captures this and may run on a background thread, hence the lock. It keeps only
    // the number of results, which is what the test compares.
    delegate_->onReceivedViolation = [this](const orv::sdk::SDKMdmResults& results) {
      std::lock_guard lk(mu_);
      delivered_.push_back(results.size());
      cv_.notify_all();
    };
    orv::sdk::SDKMdm::getInstance().setMdmCheckCallback(delegate_);
  }
  void TearDown() override {
    if (!g_env->error().empty()) return;
    // Background threads are joined first because the delegate's callback uses mu_, cv_ and
    // delivered_, which must outlive its last call.
    orv::platform::Runtime::current().threads().joinAll(10s);
    orv::sdk::SDKMdm::resetForTesting();
    orv::test::EndTunnel();
    orv::sdk::DestroyCtx();
    orv::keyspace::setKeychain(nullptr);
    KeySpace_SetHooks(nullptr);
  }

  void CreateTunnel() {
    // OpenTunnel reports through its string: empty means success, and other text is printed as the
    // reason for the failure.
    ASSERT_EQ(orv::test::OpenTunnel(gateway()->port(), "dev-mdm", "app.mdm"), "");
  }
  // The number of results of the next delivery (bounded wait).
  std::optional<size_t> Delivery() {
    std::unique_lock lk(mu_);
    // The predicate compares totals, so a delivery that came before this call is returned at once
    // and no notification can be missed. With delivered_ = {2} and taken_ = 0 the call returns 2
    // and moves taken_ to 1; after 20 seconds without a new entry it returns nullopt.
    if (!cv_.wait_for(lk, 20s, [&] { return delivered_.size() > taken_; })) return std::nullopt;
    return delivered_[taken_++];
  }
  static void Clear() {
    // Types 0 to 12 are marked repaired so that one case can't add to the next. If types 3 and 4
    // of the first case stayed, the second would deliver three results instead of one.
    for (int32_t t = 0; t < 13; ++t) ASSERT_EQ(Orvanta_API_SetMdmRepaireResult(t), 0);
  }

  orv::test::TempDir dir_;
  std::unique_ptr<orv::platform::Keychain> kc_;
  std::shared_ptr<orv::sdk::SDKMdmDelegate> delegate_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<size_t> delivered_;
  // Index of the next unread entry of delivered_, guarded by mu_ like the vector; it never passes
  // the vector's size.
  size_t taken_ = 0;
};

TEST_F(ForbidLoginTunnelTest, ForbiddingResultDestroysTheTunnel) {
  // Each pair is a type and its actions value. In these rows the tunnel goes down exactly where
  // one entry has actions 4, whatever its type or its neighbours.
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> results;
    bool destroyed;
  } cases[] = {
      {"warnings only", {{3, 2}, {4, 1}}, false},
      {"audit and forbid Wi-Fi (9) is no forbid", {{5, 9}}, false},
      {"lock passcode forbidding (the notice does not skip types)", {{8, 4}}, true},
      {"a 9 entry beside a forbidding one", {{5, 9}, {0, 4}, {3, 1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    for (const auto& [type, actions] : c.results) ASSERT_EQ(Orvanta_API_SetMdmViolationResult(type, actions), 0);
    CreateTunnel();
    MDMSDK_API_Check();
    const std::optional<size_t> n = Delivery();
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, c.results.size());
    if (c.destroyed) {
      // The tunnel may go offline some time after the delivery, so the state is polled for up to
      // 30 seconds.
      EXPECT_TRUE(orv::test::Eventually([] { return State() == CMTM_STATE_OFFLINE; }, 30s));
    } else {
      // The destroy would have been asked before the delivery.
      EXPECT_EQ(State(), CMTM_STATE_ONLINE);
    }
    // Ending the tunnel in both outcomes lets the next case open its own; the call has to succeed
    // even after the check has already destroyed it.
    ASSERT_TRUE(orv::test::EndTunnel());
  }
}

}  // namespace
