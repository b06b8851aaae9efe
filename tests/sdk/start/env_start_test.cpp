// The SDK environment's start, second start, failed start, clean-up and the
// choice of the user, each in a process of its own.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/vos/sema4/vos_sema4.h"
#include "env_fixture.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/start/sdk_env.h"
#include "security/crypt/app_crypt.h"
#include "security/doclist/doclist.h"
#include "security/fsm/fsm.h"
#include "security/fsm/fsm_hooks.h"
#include "security/keyspace/keyspace.h"
#include "support/wait.h"
#include "tunnel/api/kvy_api.h"

namespace orv::sdk::test {
namespace {

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string Item(const char* name) {
  char* value = nullptr;
  Orvanta_KeySpace_API_ReadDeviceInfoGroupItem(name, &value);
  std::string out = value != nullptr ? value : "";
  free(value);
  return out;
}

TEST(SdkEnvStart, FirstStartBuildsTheWorkFolderFilesAndHooks) {
  RunInChild([](ChildEnv& env) {
    ASSERT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), 0);
    EXPECT_TRUE(Exists(env.work + "/OrvantaSDK"));
    EXPECT_TRUE(FSM_API_IsExist((env.work + "/OrvantaSDK/PolicyConfig").c_str()));
    EXPECT_TRUE(Exists(env.work + "/OrvantaSDK/UserName"));
    const std::string tmp = env.work + "/sqlite_tmp_directory";
    EXPECT_TRUE(std::filesystem::is_directory(tmp));
    ASSERT_NE(sqlite3_temp_directory, nullptr);
    EXPECT_EQ(std::string(sqlite3_temp_directory), tmp);
    // The device identifiers are kept in the key space's "DeviceInfo" group.
    EXPECT_FALSE(Item("uuid").empty());
    EXPECT_FALSE(Item("keyseed").empty());
    // The store's hooks are the SDK's.
    const FSM_Hooks hooks = FSM_GetHooks();
    ASSERT_NE(hooks.configRoot, nullptr);
    EXPECT_EQ(std::string(hooks.configRoot()), env.work + "/OrvantaSDK");
    ASSERT_NE(hooks.getAppId, nullptr);
    char* appId = hooks.getAppId();
    EXPECT_STREQ(appId, "a.b.app");
    free(appId);
    EXPECT_NE(hooks.httpGlobalInit, nullptr);
    ASSERT_NE(hooks.keychainSet, nullptr);
    EXPECT_EQ(hooks.keychainSet("sdkenv.item", "v1"), 0);
    char* back = hooks.keychainGet("sdkenv.item");
    EXPECT_STREQ(back, "v1");
    free(back);
    // Names under the work folder's config/ are encoded on disk behind the
    // plain folder name.
    ASSERT_EQ(FSM_API_CreateDirEx((env.work + "/config").c_str()), 1);
    const std::string plain = env.work + "/config/secret-name.txt";
    ASSERT_EQ(FSM_API_WriteFileContentEx(plain.c_str(), "abc", 3), 1);
    EXPECT_FALSE(Exists(plain));
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(env.work + "/config")) {
      found = true;
      EXPECT_EQ(e.path().filename().string().find("secret"), std::string::npos);
    }
    EXPECT_TRUE(found);

    auto base = Orvanta_SDK_Config_GetBaseConfig();
    ASSERT_TRUE(base);
    EXPECT_EQ(base->userName, "alice");
    char* name = nullptr;
    ASSERT_EQ(Orvanta_SDK_Config_GetUserName(&name), 0);
    EXPECT_STREQ(name, "alice");
    free(name);

    // A second start changes nothing.
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    auto runtime = Orvanta_SDK_Config_GetRuntimeConfig();
    EXPECT_EQ(Orvanta_API_InitEnv("bob", (env.root + "/other").c_str()), 0);
    EXPECT_EQ(Orvanta_API_GetCtx(), ctx);
    EXPECT_EQ(Orvanta_SDK_Config_GetRuntimeConfig(), runtime);
    EXPECT_EQ(Orvanta_SDK_Config_GetBaseConfig(), base);
    EXPECT_FALSE(Exists(env.root + "/other"));
  });
}

TEST(SdkEnvStart, StartAfterAFailedStartOrAfterCleanUpIsRefused) {
  struct Case {
    const char* name;
    bool nullPath;  // else: a start, then the clean-up
  };
  for (const Case c : {Case{"null work path", true}, Case{"clean-up", false}}) {
    SCOPED_TRACE(c.name);
    RunInChild([&](ChildEnv& env) {
      if (c.nullPath) {
        EXPECT_EQ(Orvanta_API_InitEnv("alice", nullptr), 2);
      } else {
        ASSERT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), 0);
        Orvanta_API_CleanEnv();
        EXPECT_EQ(Orvanta_API_GetCtx(), nullptr);
      }
      EXPECT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), -1001);
      EXPECT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), -1001);
    });
  }
}

// Work holding the context when the clean-up begins (a login on a worker)
// ends before the context goes; work after that finds none.
TEST(SdkEnvStart, CleanUpWaitsForAHeldUseAndRefusesLaterOnes) {
  RunInChild([](ChildEnv& env) {
    ASSERT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), 0);
    std::atomic<bool> held{false}, closed{false}, ctxDuringUse{false};
    std::thread worker([&] {
      const CtxUse use;
      if (!use) return;
      held = true;
      // The clean-up has begun once a new use is refused; the context stays.
      closed = orv::test::Eventually([] { return !CtxUse(); });
      ctxDuringUse = Orvanta_API_GetCtx() != nullptr;
    });
    const bool started = orv::test::Eventually([&] { return held.load(); });
    Orvanta_API_CleanEnv();
    worker.join();
    ASSERT_TRUE(started);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(ctxDuringUse);
    EXPECT_EQ(Orvanta_API_GetCtx(), nullptr);
    EXPECT_FALSE(CtxUse());
    EXPECT_EQ(Orvanta_API_DoGatewayAuthentication_Sync(0, nullptr), ORVANTA_ERR_NO_CTX);
  });
}

// The key space reaches the SDK's runtime tokens, work path and app id
// through the hooks the start installs.
TEST(SdkEnvStart, KeySpaceHooksReachTheSdk) {
  RunInChild([](ChildEnv& env) {
    ASSERT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), 0);
    {
      ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
      std::lock_guard guard(ctx->lock);
      ctx->pstRuntimeConfig->ticket = "ticket-1";
    }
    AliceParam param("home");
    KeySpace_API_SaveLoginParam(param.get());
    char* ticket = nullptr;
    ASSERT_EQ(KeySpace_API_GetTicketInfo("alice", &ticket), 0);
    EXPECT_STREQ(ticket, "ticket-1");
    free(ticket);
    char* package = nullptr;
    ASSERT_EQ(KeySpace_API_ReadGroupItem("packagename", "packagename", &package, nullptr, 0), 0);
    EXPECT_EQ(std::string(package != nullptr ? package : ""), env.work);
    free(package);
  });
}

// The semaphore table is filled from the CA-treatment callback, which the
// start calls after the tunnel library took its own semaphores.
TEST(SdkEnvStart, FailedAuthSemaphoreFailsTheStart) {
  RunInChild([](ChildEnv& env) {
    Orvanta_API_SetCATreatCallback([] {
      uint32_t id = 0;
      for (int i = 0; i < 400 && VOS_Sm_Create("FILL", 0, 1, 1, &id) == 0; ++i) {
      }
    });
    EXPECT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), int(VOS_SM_WYX_CREATE));
    EXPECT_EQ(Orvanta_API_GetTunnelInit(), 0u);
    EXPECT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), -1001);
  });
}

TEST(SdkEnvStart, UncreatableWorkFolderGivesTheDirectoryError) {
  RunInChild([](ChildEnv& env) {
    std::ofstream(env.root + "/plainfile") << "x";
    EXPECT_EQ(Orvanta_API_InitEnv("alice", (env.root + "/plainfile/work").c_str()), -1);
  });
}

TEST(SdkEnvStart, LogCallbackGivenBeforeTheStartIsTheContextsSink) {
  RunInChild([](ChildEnv& env) {
    static std::atomic<int> lines{0};
    Orvanta_API_SetLogCallBack([](const char*, uint32_t, uint32_t) {
      lines.fetch_add(1);
      return 0;
    });
    ASSERT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), 0);
    EXPECT_NE(Orvanta_API_GetCtx()->pfLogCallBack.load(), nullptr);
    EXPECT_NE(Orvanta_API_GetCtx()->pfLogCallBack.load(), &Orvanta_DefaultConsoleLogCB);
    EXPECT_GT(lines.load(), 0);
  });
}

// Which user the start takes when none is given.
TEST(SdkEnvStart, UserNameChoice) {
  struct Case {
    const char* name;
    const char* argument;
    const char* userNameFile;  // left by an earlier run
    bool unified;
    const char* pubAccount;
    bool pubLoggedInLater;  // the public account's login time is newer
    const char* defaultUser;
    const char* expected;
  };
  const Case cases[] = {
      {"argument", "bob", "carol", false, "pub", true, "dave", "bob"},
      {"file", nullptr, "carol", false, nullptr, false, "dave", "carol"},
      {"unified mode", nullptr, "carol", true, "pub", false, nullptr, "pub"},
      {"switch to the newer public account", nullptr, "carol", false, "pub", true, nullptr, "pub"},
      {"public account older", nullptr, "carol", false, "pub", false, nullptr, "carol"},
      {"public account is the user", nullptr, "pub", false, "pub", true, nullptr, "pub"},
      {"default user", nullptr, nullptr, false, nullptr, false, "dave", "dave"},
      {"nobody", nullptr, nullptr, false, nullptr, false, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunInChild([&](ChildEnv& env) {
      if (c.userNameFile != nullptr) {
        WritePlainConfig(env.work, "UserName", "username", c.userNameFile);
      }
      // This app logged in at 1000; the public account at 2000 or 500.
      WritePlainConfig(env.work, "LoginTime", "LoginTime", LoginTime(1000));
      Orvanta_SDK_Config_SetEnableUnifiedAccountStatus(c.unified ? 1 : 0);
      // User-scoped key-space items need the tunnel library's digest, which
      // only answers once the library is ready; the start sets it again.
      KVY_SetInitState(KVY_INIT_READY);
      ASSERT_EQ(KeySpace_API_CheckVersion(), 0);  // as an earlier run left it
      if (c.pubAccount != nullptr) {
        ASSERT_EQ(KeySpace_API_WriteGroupItem("pubAccount", "pAccount", c.pubAccount, nullptr), 0);
        ASSERT_EQ(KeySpace_API_SetPubPassword("pub-password"), 0);
        std::string internet = "pub.example.net", intranet = "10.1.1.1";
        ORVANTA_GATEWAY_INFO_S gw{internet.data(), 4443, intranet.data(), 8443};
        ASSERT_EQ(KeySpace_API_SavePubGatewayInfo(&gw), 0);
        ASSERT_EQ(KeySpace_API_SaveUserInfo(c.pubAccount, "old-password", "corp"), 0);
        const std::string t = LoginTime(c.pubLoggedInLater ? 2000 : 500);
        ASSERT_EQ(KeySpace_API_WriteGroupItem("LoginTime", "timestamp", t.c_str(), nullptr), 0);
      }
      if (c.defaultUser != nullptr) {
        ASSERT_EQ(KeySpace_API_SaveUsername(c.defaultUser), 0);
      }

      KVY_SetInitState(KVY_INIT_NONE);
      ASSERT_EQ(Orvanta_API_InitEnv(c.argument, env.work.c_str()), 0);
      auto user = Orvanta_SDK_Config_GetCurrentUsername();
      EXPECT_EQ(user.value_or(""), c.expected);
      char* stored = nullptr;
      Orvanta_SDK_Config_GetUserName(&stored);
      EXPECT_EQ(std::string(stored != nullptr ? stored : ""), c.expected);
      free(stored);
      // The public account's password and gateway come from the key space.
      if (std::string(c.name) == "switch to the newer public account" ||
          std::string(c.name) == "unified mode") {
        auto base = Orvanta_SDK_Config_GetBaseConfig();
        ASSERT_TRUE(base);
        EXPECT_EQ(base->ulAutoLogin, 1u);
        ASSERT_TRUE(base->password.Get());
        char* plain = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(Orvanta_DecodeAndDecrypt(base->password.Get()->c_str(), &plain, &length), 0);
        EXPECT_STREQ(plain, "pub-password");
        free(plain);
        auto gw = Orvanta_SDK_Config_GetGatewayConfig();
        ASSERT_TRUE(gw);
        EXPECT_EQ(gw->internetAddress, "pub.example.net");
        EXPECT_EQ(gw->ulInternetPort, 4443u);
      }
    });
  }
}

}  // namespace
}  // namespace orv::sdk::test
