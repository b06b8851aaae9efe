// The records in the SDK context: start-up defaults, accessors, the module
// state, and readers that keep their record while writers replace it.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "config_fixture.h"
#include "sdk/config/config.h"
#include "sdk/osal/osal.h"
#include "security/fsm/fsm.h"

namespace orv::sdk::test {
namespace {

// Neither callback does anything; the Uninit test needs just their addresses to compare.
int NoLog(const char*, uint32_t, uint32_t) { return 0; }
void NoSession(const char*, const char*) {}

TEST_F(ConfigTest, FirstStartMakesDefaultsForTheUser) {
  ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  auto base = Orvanta_SDK_Config_GetBaseConfig();
  ASSERT_TRUE(base);
  EXPECT_EQ(base->userName, "alice");
  EXPECT_EQ(base->ulAutoLogin, 1u);
  EXPECT_EQ(base->ulUseSecureTransfer, 1u);
  EXPECT_EQ(base->ulConnectType, 0u);
  EXPECT_EQ(base->ulAuthGateway, 0u);
  EXPECT_FALSE(base->password.Get());
  EXPECT_FALSE(base->serviceType);
  auto policy = Orvanta_SDK_Config_GetPolicy();
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->ulL4VpnMode, 2u);
  EXPECT_TRUE(StoreHas("PolicyConfig"));
  // No stored authentication: pending, with the OS layer's ids.
  auto runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->ulAppAuthState, 2u);
  char* uuid = Orvanta_OS_API_GetUUID();
  ASSERT_NE(uuid, nullptr);
  // The getter returns memory the caller has to free, hence the copy into the comparison before
  // the free below.
  EXPECT_EQ(runtime->uuid, uuid);
  free(uuid);
  EXPECT_EQ(Orvanta_SDK_Config_IsAppAuthRel(), 2u);
}

TEST_F(ConfigTest, StartWithoutUserMakesOnlyTheRuntimeRecord) {
  // The second pass calls Init again on the context the first pass left, so an empty name must
  // behave like a null one there too.
  for (const char* user : {static_cast<const char*>(nullptr), ""}) {
    ASSERT_EQ(Orvanta_SDK_Config_Init(user), 0);
    EXPECT_FALSE(Orvanta_SDK_Config_GetBaseConfig());
    EXPECT_FALSE(Orvanta_SDK_Config_GetPolicy());
    EXPECT_TRUE(Orvanta_SDK_Config_GetRuntimeConfig());
    EXPECT_FALSE(StoreHas("PolicyConfig"));
  }
}

TEST_F(ConfigTest, StoredAuthenticationCountsOnlyForThisApp) {
  char* appId = Orvanta_OS_API_GetAppID();
  ASSERT_NE(appId, nullptr);
  struct Case {
    uint32_t state;
    std::string appId;
    uint32_t offline;  // Orvanta_SDK_Config_IsOfflineAppAuth
  };
  // Only state 0 together with this app's own id counts as authenticated. The last case has state
  // 0 as well, but the foreign id turns it into 1.
  for (const Case& c : {Case{0, appId, 0}, Case{1, appId, 1}, Case{2, appId, 1},
                        Case{0, "other.app", 1}}) {
    SCOPED_TRACE(c.appId + " " + std::to_string(c.state));
    ORVANTA_APP_AUTH_RESULT_S r;
    r.ulState = c.state;
    r.appId = c.appId;
    // The result is saved before Init because Init derives the runtime state from what is stored:
    // 0 for an accepted result, 2 (pending) for the others.
    ASSERT_EQ(Orvanta_SDK_Config_SaveAppAuthResult(&r), 0);
    EXPECT_EQ(Orvanta_SDK_Config_IsOfflineAppAuth(), c.offline);
    ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
    EXPECT_EQ(Orvanta_SDK_Config_GetAppAuthRuntime(), c.offline ? 2u : 0u);
  }
  // Each Case holds its own string copy of the id, so the buffer was needed only while the list
  // was built.
  free(appId);
  // The last case left the state at 2, so reading 1 afterwards shows that the setter took effect.
  Orvanta_SDK_Config_SetAppAuthRuntime(1);
  EXPECT_EQ(Orvanta_SDK_Config_IsAppAuthRel(), 1u);
}

TEST_F(ConfigTest, TunnelUseFollowsSecureTransferAndPolicy) {
  struct Case {
    bool base, policy;
    uint32_t secure, mode, expected;
  };
  // If either record is missing the answer is 1. With both present it is 1 for secure 1 and mode
  // 2; changing secure to 0 or the mode to 1 gives 0.
  for (const Case& c : {Case{false, false, 0, 0, 1}, Case{true, false, 0, 0, 1},
                        Case{false, true, 1, 2, 1}, Case{true, true, 1, 2, 1},
                        Case{true, true, 0, 2, 0}, Case{true, true, 1, 1, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.base << c.policy << c.secure << c.mode);
    std::shared_ptr<ORVANTA_BASE_CONFIG_S> base;
    if (c.base) {
      base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
      base->ulUseSecureTransfer = c.secure;
    }
    // A null pointer is published on purpose when the case has no base record, which removes the
    // one left by an earlier case. The policy below is handled the same way.
    config::PublishBase(base);
    std::shared_ptr<ORVANTA_POLICY_CFG_S> policy;
    if (c.policy) {
      policy = std::make_shared<ORVANTA_POLICY_CFG_S>();
      policy->ulL4VpnMode = c.mode;
    }
    config::PublishPolicy(policy);
    EXPECT_EQ(Orvanta_SDK_Config_UseL4VPN(), c.expected);
  }
}

TEST_F(ConfigTest, WithoutContextEveryCallAnswersItsNeutralValue) {
  // The fixture made a context in SetUp, so it has to be taken away first to reach these paths.
  DestroyCtx();
  EXPECT_EQ(Orvanta_SDK_Config_Init("alice"), -1001);
  EXPECT_EQ(Orvanta_SDK_Config_LoadBaseConfig(), -1001);
  Param p;
  EXPECT_EQ(Orvanta_SDK_Config_SaveBaseConfig(p.Build()), -1001);
  EXPECT_EQ(Orvanta_SDK_Config_SaveGatewayConfig(p.Build()->pstGatewayInfo), -1001);
  // This call has its own error value, -100, where the neighbouring ones give -1001.
  EXPECT_EQ(Orvanta_SDK_Config_InitDefaultPolicy(), -100);
  EXPECT_FALSE(Orvanta_SDK_Config_GetBaseConfig());
  EXPECT_FALSE(Orvanta_SDK_Config_GetCurrentUsername());
  // Neutral does not mean zero here: tunnel use and the authentication query answer 1, while
  // GetAppAuthRuntime answers 0.
  EXPECT_EQ(Orvanta_SDK_Config_UseL4VPN(), 1u);
  EXPECT_EQ(Orvanta_SDK_Config_IsAppAuthRel(), 1u);
  EXPECT_EQ(Orvanta_SDK_Config_GetAppAuthRuntime(), 0u);
  char* user = nullptr;
  char* session = nullptr;
  EXPECT_EQ(Orvanta_SDK_Config_GetSessionID(&user, &session), 1);
  // TearDown runs Uninit and DestroyCtx, so the test ends with a context in place, as SetUp had
  // left it.
  ASSERT_TRUE(CreateCtx());
}

TEST_F(ConfigTest, UninitKeepsTheCallbacksAndDropsEveryRecord) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  ctx->pfLogCallBack = NoLog;
  ctx->pfSessionUpdate = NoSession;
  ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  Param p;
  ASSERT_EQ(Orvanta_SDK_Config_SaveLoginParam(p.Build()), 0);
  // Published by hand so that there is an MDM record for Uninit to drop.
  config::PublishMdmPolicy(std::make_shared<ORVANTA_MDM_POLICY_S>());
  // This shared pointer keeps the record alive past Uninit, which lets go of the context's
  // reference but must not empty the object itself.
  auto held = Orvanta_SDK_Config_GetBaseConfig();

  Orvanta_SDK_Config_Uninit();
  EXPECT_EQ(ctx->pfLogCallBack.load(), &NoLog);
  EXPECT_EQ(ctx->pfSessionUpdate.load(), &NoSession);
  EXPECT_FALSE(Orvanta_SDK_Config_GetBaseConfig());
  EXPECT_FALSE(Orvanta_SDK_Config_GetGatewayConfig());
  EXPECT_FALSE(Orvanta_SDK_Config_GetPolicy());
  EXPECT_FALSE(Orvanta_SDK_Config_GetRuntimeConfig());
  EXPECT_FALSE(Orvanta_SDK_Config_GetMdmPolicy());
  // A reader that held the record still has it whole.
  ASSERT_TRUE(held);
  EXPECT_EQ(held->userName, "alice");
}

TEST_F(ConfigTest, SessionIdsAreCopiedAndOldOutValuesFreed) {
  // Init without a user still creates the runtime record, which the block below writes into.
  ASSERT_EQ(Orvanta_SDK_Config_Init(nullptr), 0);
  {
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    // The guard ends with the inner block, so the lock is no longer held when the getter is
    // called.
    std::lock_guard guard(ctx->lock);
    ctx->pstRuntimeConfig->userId = "u-1";
    ctx->pstRuntimeConfig->sessionId = "s-1";
  }
  // The old value has to come from the heap, because the getter frees what the out pointer holds
  // before it stores its own copy. The null session covers the case with nothing to free.
  char* user = strdup("old");
  char* session = nullptr;
  ASSERT_EQ(Orvanta_API_Config_GetSessionID(&user, &session), 0);
  EXPECT_STREQ(user, "u-1");
  EXPECT_STREQ(session, "s-1");
  free(user);
  free(session);
}

TEST_F(ConfigTest, SaveBaseConfigTakesTheParamsValues) {
  struct Case {
    const char* name;
    bool withPassword;
    std::string password;
    std::optional<std::string> expected;  // plain password in the record
  };
  // An empty password and a missing one must stay apart: "empty" gives a record with an empty
  // text, "none" gives one without any value.
  for (const Case& c : {Case{"plain", true, "pw", "pw"}, Case{"empty", true, "", ""},
                        Case{"none", false, "", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    Param p;
    p.withPassword = c.withPassword;
    p.password = c.password;
    p.serviceType = "home";
    p.connect = 1;
    p.autoLogin = 0;
    ASSERT_EQ(Orvanta_SDK_Config_SaveBaseConfig(p.Build()), 0);
    auto base = Orvanta_SDK_Config_GetBaseConfig();
    ASSERT_TRUE(base);
    EXPECT_EQ(base->serviceType, "home");
    EXPECT_EQ(base->ulConnectType, 1u);
    EXPECT_EQ(base->ulAutoLogin, 0u);
    const auto& cipher = base->password.Get();
    ASSERT_EQ(cipher.has_value(), c.expected.has_value());
    if (c.expected) {
      // The empty password is stored as an empty text and not as cipher text, so it is compared
      // directly; "pw" has to be decrypted first.
      EXPECT_EQ(c.expected->empty() ? *cipher : Decrypt(*cipher), *c.expected);
    }
  }
  EXPECT_EQ(Orvanta_SDK_Config_SaveBaseConfig(nullptr), 2);
}

TEST_F(ConfigTest, ResetUserKeepsOnlyTheNameAndIconPath) {
  Param p;
  ASSERT_EQ(Orvanta_SDK_Config_SaveLoginParam(p.Build()), 0);
  // An empty or null name is refused with 1, before the current user is compared with anything.
  EXPECT_EQ(Orvanta_SDK_Config_ResetUserAndSteadyKey(""), 1);
  EXPECT_EQ(Orvanta_SDK_Config_ResetUserAndSteadyKey(nullptr), 1);
  auto before = Orvanta_SDK_Config_GetBaseConfig();
  EXPECT_EQ(Orvanta_SDK_Config_ResetUserAndSteadyKey("alice"), 0);
  // Comparing shared pointers compares addresses, so even a rebuilt record with equal contents
  // would fail here.
  EXPECT_EQ(Orvanta_SDK_Config_GetBaseConfig(), before);  // same user: untouched

  ASSERT_EQ(Orvanta_SDK_Config_ResetUserAndSteadyKey("dave"), 0);
  auto base = Orvanta_SDK_Config_GetBaseConfig();
  ASSERT_TRUE(base);
  EXPECT_EQ(base->userName, "dave");
  // One check for four fields: the unsigned values add up to 0 when each of them is 0. Note that
  // Param had set three of them to 1.
  EXPECT_EQ(base->ulAutoLogin + base->ulUseSecureTransfer + base->ulConnectType + base->ulAuthGateway,
            0u);
  EXPECT_FALSE(base->domain);
  EXPECT_FALSE(base->password.Get());
  EXPECT_FALSE(base->serviceType);
  EXPECT_FALSE(base->appName);
  EXPECT_FALSE(base->userNameSuffix);
  // The store's key is alice's again for what follows; the file is not
  // touched by the reset.
  ASSERT_EQ(KVY_API_SetSteadyKey("alice", "seed-0123456789"), 0);
  EXPECT_EQ(DecodeStream(StoreText("BaseConfig"))["username"], "alice");
}

TEST_F(ConfigTest, ModuleStateHasItsDefaults) {
  EXPECT_EQ(Orvanta_SDK_Config_GetEnableUnifiedAccountStatus(), 0u);
  EXPECT_EQ(Orvanta_SDK_Config_GetShouldShieldIntrannetOnCarrier(), 1u);
  Orvanta_SDK_Config_SetEnableUnifiedAccountStatus(1);
  Orvanta_SDK_Config_SetShouldShieldIntrannetOnCarrier(0);
  EXPECT_EQ(Orvanta_SDK_Config_GetEnableUnifiedAccountStatus(), 1u);
  EXPECT_EQ(Orvanta_SDK_Config_GetShouldShieldIntrannetOnCarrier(), 0u);
  // Both settings are put back by hand, since neither SetUp nor TearDown touches them and a later
  // test in the same process could see the changed values.
  Orvanta_SDK_Config_SetEnableUnifiedAccountStatus(0);
  Orvanta_SDK_Config_SetShouldShieldIntrannetOnCarrier(1);
  // A null path is refused with 2 and leaves the path from SetUp in force, as the next two checks
  // show.
  EXPECT_EQ(Orvanta_SDK_Config_SetPath(nullptr), 2);
  EXPECT_EQ(std::string(Orvanta_SDK_Config_GetWorkPath()), work);
  EXPECT_EQ(std::string(Orvanta_SDK_Config_GetConfigRoot()), work + "/OrvantaSDK");
}

// Login, detection and tunnel threads read the records while the start-up
// or a user switch replaces them; a reader always sees one whole record.
TEST_F(ConfigTest, ReadersSeeWholeRecordsWhileWritersReplaceThem) {
  // Creates the runtime record the writer loop fills. There is no base record yet, which is why
  // the readers first test the pointer they get.
  ASSERT_EQ(Orvanta_SDK_Config_Init(nullptr), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (auto base = Orvanta_SDK_Config_GetBaseConfig()) {
          // Writers keep user and app name equal.
          if (base->userName != base->appName) torn.fetch_add(1);
        }
        char* user = nullptr;
        char* session = nullptr;
        // Both ids can still be null before the first write, so they are compared only when both
        // are there. A difference means that the getter copied one id before a write and the other
        // after it.
        if (Orvanta_SDK_Config_GetSessionID(&user, &session) == 0 && user && session &&
            std::strcmp(user, session) != 0) {
          torn.fetch_add(1);
        }
        free(user);
        free(session);
      }
    });
  }
  for (int n = 0; n < 300; ++n) {
    Param p;
    p.user = p.appName = "user" + std::to_string(n);
    ASSERT_EQ(Orvanta_SDK_Config_SaveBaseConfig(p.Build()), 0);
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    // Taken after SaveBaseConfig has returned and released at the end of each round, so the save
    // never runs with the lock held by this thread. Both ids change under one lock, which is what
    // lets the readers expect them to be equal.
    std::lock_guard guard(ctx->lock);
    ctx->pstRuntimeConfig->userId = ctx->pstRuntimeConfig->sessionId = p.user;
  }
  // The readers loop until they see this flag, so it has to be set before the joins. The count is
  // read after the joins, when no reader can add to it any more.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace orv::sdk::test
