/*
 * Exercises the SDK log's folder and file helpers, and the hooks through which other code reaches
 * the log. Tunnel lines go from WriteLog through SDKWriteLogCallback into the developer log, while
 * lock errors go to the user log. The two SetLogParam scenarios run without the fixture's start,
 * because that call starts the service itself and installs the callback only if the start
 * succeeds.
 */
#include <filesystem>
#include <string>

#include "base/diagnose/log.h"
#include "base/log/log_service.h"
#include "sdk/context/ctx_state.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk_log_fixture.h"

namespace orv::sdk::test {
namespace {

TEST(SdkLogFiles, RemovedFolderIsCreatedAgainByTheFollowingLines) {
  InLogChild([](LogEnv& env) {
    Orvanta_SDK_API_Service_WriteLog("T", 1, "before");
    Orvanta_SDK_API_Service_WriteUserLog("T", 1, "before");
    // The folder's parent goes too: both are made again, mode 0700. The
    // writers look for their files at most once a second.
    std::filesystem::remove_all(std::filesystem::path(env.dir).parent_path());
    // The clock is virtual, so this second passes at once; without it the writers would not yet
    // look for their files again.
    env.Clock().advanceBy(std::chrono::seconds(1));
    // Only the second line of each pair is checked, which leaves open whether the first one
    // reaches the new file.
    for (int i = 0; i < 2; ++i) {
      Orvanta_SDK_API_Service_WriteLog("T", 1, "after %d", i);
      Orvanta_SDK_API_Service_WriteUserLog("T", 1, "after %d", i);
    }
    for (const std::string& text : {env.Dev(), env.User()}) {
      EXPECT_EQ(text.find("before"), std::string::npos);
      EXPECT_NE(text.find("after 1\n"), std::string::npos) << text;
    }
    EXPECT_EQ(orv::test::ModeOf(env.dir), 0700u);
  });
}

TEST(SdkLogFiles, FolderCreationWalksEveryLevel) {
  InLogChild([](LogEnv& env) {
    const struct {
      std::string path;
      uint32_t result;
      std::string made;  // "" nothing to check
    } cases[] = {
        {env.rt->root() + "/a/b/c/", 0, env.rt->root() + "/a/b/c"},
        {env.rt->root() + "/d\\e", 0, env.rt->root() + "/d\\e"},  // a backslash also separates
        {env.rt->root() + "/a/b", 0, env.rt->root() + "/a/b"},     // already there
        {"/proc/orv-no/x", 1, ""},
        {std::string(300, 'x'), 1, ""},
    };
    // The order matters: "/a/b" is already there only because the first case made it. Both failing
    // paths return 1, one under /proc and one of 300 characters.
    for (const auto& c : cases) {
      EXPECT_EQ(Orvanta_SDK_Service_CreateDirEx(c.path.c_str()), c.result) << c.path;
      if (!c.made.empty()) {
        EXPECT_TRUE(std::filesystem::is_directory(c.made)) << c.path;
      }
    }
    // The backslash case leaves two folders side by side: `d`, the level before the separator, and
    // one literally named `d\e`, since the system itself doesn't split paths there.
    EXPECT_TRUE(std::filesystem::is_directory(env.rt->root() + "/d"));
  });
}

TEST(SdkLogFiles, SeekReportsThePositionBeforeTheMove) {
  InLogChild([](LogEnv& env) {
    WriteText(env.File("seek.txt"), "0123456789");
    FILE* f = fopen(env.File("seek.txt").c_str(), "rb+");
    ASSERT_NE(f, nullptr);
    long before = -1;
    // Origins 0, 1 and 2 are start, current position and end. From 0 the calls move to 4, then 4 +
    // 2 = 6, then 10, and each reports the position it left. Origin 3 is refused with 1.
    EXPECT_EQ(Orvanta_SDK_Service_SeekFile(f, 4, 0, &before), 0u);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(Orvanta_SDK_Service_SeekFile(f, 2, 1, &before), 0u);
    EXPECT_EQ(before, 4);
    EXPECT_EQ(Orvanta_SDK_Service_SeekFile(f, 0, 2, &before), 0u);
    EXPECT_EQ(before, 6);
    EXPECT_EQ(ftell(f), 10);
    EXPECT_EQ(Orvanta_SDK_Service_SeekFile(f, 0, 3, &before), 1u);
    fclose(f);
  });
}

TEST(SdkLogHooks, TunnelLinesArriveThroughTheSdkCallback) {
  InLogChild(
      [](LogEnv& env) {
        // The context has to exist before SetLogParam, which stores the callback in it as well as
        // in the global pointer.
        ASSERT_TRUE(orv::sdk::CreateCtx());
        orv::sdk::log::SetLogParam(env.dir.c_str(), 3);
        EXPECT_EQ(g_lSDKLogLevel.load(), 3);
        EXPECT_EQ(orv::sdk::env::g_pfLogCBTemp.load(), &SDKWriteLogCallback);
        EXPECT_EQ(Orvanta_API_GetCtx()->pfLogCallBack.load(), &SDKWriteLogCallback);
        WriteLog(4096, DIAG_LEVEL_NOTICE, "probe", 42, "tunnel says %d", 7);
        // Level 3 lets NOTICE through and holds back DEBUG.
        WriteLog(4096, DIAG_LEVEL_DEBUG, "probe", 43, "never here");
        const auto lines = Lines(env.Dev());
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find("[NOTICE] SDK: VO-ViZ "), std::string::npos) << lines[0];
        EXPECT_TRUE(lines[0].ends_with("tunnel says 7")) << lines[0];
        EXPECT_EQ(env.Dev().find("never here"), std::string::npos);
        // Detached before the context goes, so no later diagnose line is sent through the
        // callback.
        Diagnose_API_SetLogCallBackPtr(nullptr);
        orv::sdk::DestroyCtx();
      },
      /*start=*/false);
}

TEST(SdkLogHooks, FailedStartInstallsNoCallback) {
  InLogChild(
      [](LogEnv&) {
        // The level is stored even though the empty folder makes the start fail; only the callback
        // stays out.
        orv::sdk::log::SetLogParam("", 4);
        EXPECT_EQ(g_lSDKLogLevel.load(), 4);
        EXPECT_EQ(orv::sdk::env::g_pfLogCBTemp.load(), nullptr);
      },
      /*start=*/false);
}

TEST(SdkLogHooks, LockErrorsGoToTheUserLog) {
  InLogChild([](LogEnv& env) {
    mutex_log_err("lock %d failed", 35);
    EXPECT_NE(env.User().find("[CRITICAL] MUTEX: lock 35 failed\n"), std::string::npos) << env.User();
  });
}

}  // namespace
}  // namespace orv::sdk::test
