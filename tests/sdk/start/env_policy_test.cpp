// Reset, offline denial and the sandbox clear, each in a process of its own
// on the runtime's virtual clock.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "env_fixture.h"
#include "platform/clock.h"
#include "sdk/config/config.h"
#include "sdk/start/sdk_env.h"
#include "security/doclist/doclist.h"
#include "security/keyspace/keyspace.h"

namespace orv::sdk::test {
namespace {

constexpr long kHour = 3600;

long WallNow(ChildEnv& env) {
  return long(std::chrono::duration_cast<std::chrono::seconds>(
                  env.runtime->runtime().clock().wallNow().time_since_epoch())
                  .count());
}

// Sets just the two times, in days; the policy's other fields keep their defaults. The tests pass
// 0 for the time they do not want to play a part.
void PublishMdm(uint32_t offlineDays, uint32_t sandboxDays) {
  auto mdm = std::make_shared<ORVANTA_MDM_POLICY_S>();
  mdm->ulOfflineDenialTime = offlineDays;
  mdm->ulSandboxClearTime = sandboxDays;
  config::PublishMdmPolicy(mdm);
}

std::string Password(const char* user) {
  char* password = nullptr;
  char* domain = nullptr;
  const int rc = KeySpace_API_GetUserInfo(user, &password, &domain);
  std::string out = rc == 0 && password != nullptr ? password : "<none>";
  free(password);
  free(domain);
  return out;
}

// All cases run in one child after a single start, so each one has to overwrite both the policy
// and the last login time that the case before it left.
TEST(SdkEnvPolicy, OfflineDenialFollowsTheLastLoginOnTheClock) {
  struct Case {
    const char* name;
    bool policy;
    uint32_t days;
    long lastLoginAgo;  // seconds; 0: no last login
    uint32_t expected;  // 0 denied
  };
  const Case cases[] = {
      {"25 hours ago", true, 1, 25 * kHour, 0},
      {"23 hours ago", true, 1, 23 * kHour, 1},
      {"no last login", true, 1, 0, 1},
      {"no denial time", true, 0, 25 * kHour, 1},
      {"no MDM policy", false, 1, 25 * kHour, 1},
  };
  RunInChild([&](ChildEnv& env) {
    ASSERT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.policy) {
        PublishMdm(c.days, 0);
      } else {
        // Takes away the policy published by the earlier cases, which would otherwise still deny
        // at 25 hours.
        config::PublishMdmPolicy(nullptr);
      }
      // Zero is written as it stands, not as an offset from now. With a limit of one day (86400
      // s), 25 hours is 90000 s and denied, while 23 hours is 82800 s and allowed.
      const long last = c.lastLoginAgo == 0 ? 0 : WallNow(env) - c.lastLoginAgo;
      ASSERT_EQ(Orvanta_KeySpace_API_WriteUserLastLoginTime("alice", int(last)), 0);
      EXPECT_EQ(Orvanta_SDK_isDenailOffline(), c.expected);
      EXPECT_EQ(Orvanta_API_isDenailOffline(), c.expected);
    }
  });
}

TEST(SdkEnvPolicy, SandboxClearWipesTheUserAndMakesTheConfigurationAgain) {
  struct Case {
    const char* name;
    long lastLoginAgo;
    bool cleared;
  };
  // Each case needs its own child because a clear wipes the user's data. The limit of two days is
  // 172800 s: 49 hours (176400 s) is past it, 47 hours (169200 s) is not.
  for (const Case c : {Case{"passed", 49 * kHour, true}, Case{"not yet", 47 * kHour, false}}) {
    SCOPED_TRACE(c.name);
    RunInChild([&](ChildEnv& env) {
      ASSERT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), 0);
      // Puts a service type into the base configuration; its absence at the end tells a
      // configuration made again from the one saved here.
      ASSERT_EQ(Orvanta_SDK_Config_SaveLoginParam(AliceParam("SDK").get()), 0);
      ASSERT_EQ(KeySpace_API_SaveUserInfo("alice", "pw", "corp"), 0);
      PublishMdm(0, 2);
      ASSERT_EQ(Orvanta_KeySpace_API_WriteUserLastLoginTime("alice", int(WallNow(env) - c.lastLoginAgo)), 0);

      Orvanta_SDK_ProcessPolicy();
      const std::string baseFile = env.work + "/OrvantaSDK/BaseConfig";
      EXPECT_EQ(Password("alice"), c.cleared ? "<none>" : "pw");
      EXPECT_EQ(FSM_API_IsExist(baseFile.c_str()) == 1, !c.cleared);
      // The configuration is there again, for the same user.
      auto base = Orvanta_SDK_Config_GetBaseConfig();
      ASSERT_TRUE(base);
      EXPECT_EQ(base->userName, "alice");
      EXPECT_TRUE(Orvanta_SDK_Config_GetRuntimeConfig());
      EXPECT_EQ(base->serviceType.has_value(), !c.cleared);
    });
  }
}

// Two things decide what survives: the service type and whether the public account names the same
// user. An SDK app spares alice's data only when she is the public account; the main app wipes
// both her data and the public account.
TEST(SdkEnvPolicy, ResetWipesTheUserUnlessItIsTheSharedAccount) {
  struct Case {
    const char* name;
    const char* service;
    const char* pubAccount;
    bool userDataKept;
    bool pubAccountKept;
  };
  const Case cases[] = {
      {"SDK app", "SDK", "someone", false, true},
      {"SDK app of the public account", "SDK", "alice", true, true},
      {"main app", "home", "alice", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunInChild([&](ChildEnv& env) {
      ASSERT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), 0);
      ASSERT_EQ(Orvanta_SDK_Config_SaveLoginParam(AliceParam(c.service).get()), 0);
      // Saved before the reset so that the missing LoginTime file afterwards means something for
      // the SDK apps.
      ASSERT_EQ(Orvanta_SDK_Config_SaveLoginTime(), 0);
      ASSERT_EQ(KeySpace_API_SaveUserInfo("alice", "pw", "corp"), 0);
      ASSERT_EQ(KeySpace_API_WriteGroupItem("pubAccount", "pAccount", c.pubAccount, nullptr), 0);
      const std::string oldPubTime = LoginTime(5);
      // Written after SaveLoginTime, so this known value is the one in place when the reset runs.
      // It lies 5 seconds after 1970, so a fresh stamp cannot equal it.
      ASSERT_EQ(KeySpace_API_WriteGroupItem("LoginTime", "timestamp", oldPubTime.c_str(), nullptr), 0);

      EXPECT_EQ(Orvanta_API_ResetEnv(), 0);
      EXPECT_EQ(Password("alice"), c.userDataKept ? "pw" : "<none>");
      char* pub = nullptr;
      KeySpace_API_GetPubAccount(&pub);
      EXPECT_EQ(pub != nullptr, c.pubAccountKept);
      free(pub);
      char* pubTime = nullptr;
      KeySpace_API_GetLoginTime(nullptr, &pubTime);
      // Fatal on null, because a std::string is built from this pointer next.
      ASSERT_NE(pubTime, nullptr);
      const bool home = std::string(c.service) == "home";
      // The main app stamps a new public login time; other apps drop their own.
      EXPECT_EQ(std::string(pubTime) != oldPubTime, home);
      free(pubTime);
      EXPECT_EQ(::access((env.work + "/OrvantaSDK/LoginTime").c_str(), F_OK) == 0, home);
      // Fails only if the file exists, a base configuration is loaded and it still has a service
      // type; a file made again without the old login's service type is accepted.
      EXPECT_FALSE(FSM_API_IsExist((env.work + "/OrvantaSDK/BaseConfig").c_str()) == 1 &&
                   Orvanta_SDK_Config_GetBaseConfig() && Orvanta_SDK_Config_GetBaseConfig()->serviceType);
      EXPECT_TRUE(Orvanta_SDK_Config_GetRuntimeConfig());
    });
  }
}

}  // namespace
}  // namespace orv::sdk::test
