/*
 * Checks how the SDK log gets its level from loglevel.txt: on a direct call, at the start, and
 * from a background thread driven by the virtual clock. The three ways meet in the global
 * g_lSDKLogLevel, which starts at 2 and keeps its value when the file holds no usable setting. The
 * start scenarios also check that the first folder stays in use and that bad folders leave nothing
 * behind.
 */
#include <dirent.h>

#include <filesystem>
#include <string>

#include "sdk_log_fixture.h"
#include "support/wait.h"

namespace orv::sdk::test {
namespace {

using namespace std::chrono_literals;

TEST(SdkLogLevelFile, ValuesReadFromTheLevelFile) {
  const struct {
    const char* text;  // null: no file
    int32_t level;     // afterwards, starting from 2
  } cases[] = {
      {"loglevel=4", 4},
      {"loglevel = 3", 3},  // blanks before the digits are skipped
      {"# level\nloglevel=1\n", 1},
      {"loglevel=12345678", 1234567},  // seven characters at most
      {"loglevel=x", 0},
      {"loglevel", 2},
      {"loglevel=", 2},
      {"loglevel 3", 2},
      {"level=3", 2},
      {"LOGLEVEL=3", 2},
      {"", 2},
      {nullptr, 2},
  };
  InLogChild([&](LogEnv& env) {
    for (const auto& c : cases) {
      // Reset for each case, because a file without a usable setting keeps the old level;
      // otherwise the 0 left by "loglevel=x" would carry into the next case. Note the difference
      // between "x", which reads as 0, and nothing after the equals sign, which changes nothing.
      g_lSDKLogLevel.store(2);
      if (c.text != nullptr)
        WriteText(env.File("loglevel.txt"), c.text);
      else
        std::filesystem::remove(env.File("loglevel.txt"));
      Orvanta_SDK_Service_ReadLogLevel();
      EXPECT_EQ(g_lSDKLogLevel.load(), c.level) << (c.text ? c.text : "(no file)");
    }
  });
}

TEST(SdkLogLevelFile, ReadingsAreLoggedWithTheSourceFileAndLine) {
  InLogChild([](LogEnv& env) {
    WriteText(env.File("loglevel.txt"), "loglevel=3");
    Orvanta_SDK_Service_ReadLogLevel();
    std::filesystem::remove(env.File("loglevel.txt"));
    Orvanta_SDK_Service_ReadLogLevel();
    const auto lines = Lines(env.Dev());
    // One line for each of the two readings: NOTICE with the value when the file is there, WARN
    // when it is gone.
    ASSERT_EQ(lines.size(), 2u) << env.Dev();
    EXPECT_NE(lines[0].find("[NOTICE] ORVANTA: sdk_log_service.cpp-->"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" g_lSDKLogLevel = 3!")) << lines[0];
    EXPECT_NE(lines[1].find("[WARN] ORVANTA: sdk_log_service.cpp-->"), std::string::npos) << lines[1];
  });
}

TEST(SdkLogLevelFile, LevelFileIsReadAtTheStart) {
  InLogChild(
      [](LogEnv& env) {
        // The service has not run yet, so the test makes the folder itself to have the level file
        // in place before the start.
        std::filesystem::create_directories(env.dir);
        WriteText(env.File("loglevel.txt"), "loglevel=0");
        ASSERT_EQ(Orvanta_SDK_LOGService_Init(env.dir.c_str()), 0u);
        EXPECT_EQ(g_lSDKLogLevel.load(), 0);
      },
      /*start=*/false);
}

TEST(SdkLogLevelFile, LevelThreadRereadsTheFileEvery300SecondsOfClockTime) {
  InLogChild([](LogEnv& env) {
    ASSERT_EQ(g_lSDKLogLevel.load(), 2);
    WriteText(env.File("loglevel.txt"), "loglevel=4");
    env.rt->main().advance(299s);
    EXPECT_EQ(g_lSDKLogLevel.load(), 2);
    env.rt->main().advance(1s);
    // Advancing the clock only makes the reading due; it happens on the level thread, so the
    // result has to be waited for.
    EXPECT_TRUE(orv::test::Eventually([] { return g_lSDKLogLevel.load() == 4; }));

    // "loglevel" alone keeps the level; the reading says so in the log.
    WriteText(env.File("loglevel.txt"), "loglevel");
    env.rt->main().advance(300s);
    // The log line is awaited first because the level is 4 before and after; checking it alone
    // would pass without any reading.
    EXPECT_TRUE(orv::test::Eventually([&] { return env.Dev().find("nothing after loglevel") != std::string::npos; }));
    EXPECT_EQ(g_lSDKLogLevel.load(), 4);
  });
}

// Linux lists one entry per thread in /proc/self/task; names starting with a dot are the folder's
// own entries and don't count.
size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

TEST(SdkLogStart, SecondStartRereadsTheLevelAndStartsNoSecondThread) {
  InLogChild([](LogEnv& env) {
    // Taken after the fixture's start, so the level thread is already included.
    const size_t threads = ThreadCount();
    const std::string other = env.rt->root() + "/other";
    std::filesystem::create_directories(other);
    WriteText(other + "/loglevel.txt", "loglevel=3");
    // A second start still returns 0 and takes the level from the new folder, but does not move
    // the log files.
    ASSERT_EQ(Orvanta_SDK_LOGService_Init(other.c_str()), 0u);
    EXPECT_EQ(g_lSDKLogLevel.load(), 3);
    EXPECT_EQ(ThreadCount(), threads);
    // The files stay where the first start put them.
    Orvanta_SDK_API_Service_WriteLog("T", 1, "after the second start");
    EXPECT_NE(env.Dev().find("after the second start"), std::string::npos);
    EXPECT_FALSE(orv::test::Exists(other + "/orvanta_log.txt"));
  });
}

TEST(SdkLogStart, NullOrEmptyFolderIsRefused) {
  InLogChild(
      [](LogEnv& env) {
        EXPECT_EQ(Orvanta_SDK_LOGService_Init(nullptr), 1u);
        EXPECT_EQ(Orvanta_SDK_LOGService_Init(""), 1u);
        EXPECT_EQ(Orvanta_SDK_LOGService_Init(std::string(300, 'a').c_str()), 1u);
        EXPECT_FALSE(orv::test::Exists(env.dir));
        // Without a successful start the line is discarded, and writing it does not initialise the
        // user log.
        Orvanta_SDK_API_Service_WriteUserLog("T", 0, "dropped");
        EXPECT_EQ(g_stSDKUserLog.initialised.load(), 0u);
      },
      /*start=*/false);
}

}  // namespace
}  // namespace orv::sdk::test
