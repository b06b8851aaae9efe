/*
 * Drives the SDK's developer and user logs through the exported write functions and reads the
 * files back to pin down line format, level filter, length cut, rotation and writing from several
 * threads. The test bodies run inside InLogChild, which hands them a LogEnv with the clock, the
 * folder and the text of both logs. Log level and copy counts are process-wide globals that the
 * bodies read or set directly. Text piles up in the files during a body, so checks search for a
 * unique string, take the last line or count lines.
 */
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "sdk_log_fixture.h"

namespace orv::sdk::test {
namespace {

using namespace std::chrono_literals;

// The developer header is 22 characters long and the user header 26, the extra four being the
// milliseconds; the cut test subtracts these lengths.
constexpr const char* kDevHeader = "<2017-03-27 17:30:00> ";
constexpr const char* kUserHeader = "<2017-03-27 17:30:00.250> ";

TEST(SdkLogLines, NothingIsWrittenBeforeTheStart) {
  InLogChild(
      [](LogEnv& env) {
        // These calls have to come before Init: a writer that held lines back and replayed them at
        // the start would show up in the two empty-file checks. 12 is the length of the tunnel
        // text.
        Orvanta_SDK_API_Service_WriteLog("T", 0, "early dev");
        Orvanta_SDK_API_Service_WriteUserLog("T", 0, "early user");
        EXPECT_EQ(SDKWriteLogCallback("early tunnel", 12, 1), 0);
        ASSERT_EQ(Orvanta_SDK_LOGService_Init(env.dir.c_str()), 0u);
        EXPECT_EQ(env.Dev(), "");
        EXPECT_EQ(env.User(), "");
      },
      /*start=*/false);
}

TEST(SdkLogLines, HeadersCarryTheLocalTimeOfThePlatformClock) {
  InLogChild([](LogEnv& env) {
    // 1490616000250 ms is 12:00:00.250 UTC, so the expected 17:30 needs a local zone five and a
    // half hours ahead of UTC.
    env.Clock().setWallNow(platform::WallTime(std::chrono::milliseconds(1490616000250)));
    Orvanta_SDK_API_Service_WriteLog("TUNNEL", 1, "code %d %s", 7, "x");
    Orvanta_SDK_API_Service_WriteUserLog("UI", 3, "tap");
    EXPECT_EQ(env.Dev(), std::string(kDevHeader) + "[ERR] TUNNEL: code 7 x\n");
    EXPECT_EQ(env.User(), std::string(kUserHeader) + "[NOTICE] UI: tap\n");
  });
}

// A developer line needs a level of at most 4 that is also not above the service level; a user
// line needs just a level of at most 4. So level 3 at service level 2 reaches the user log alone,
// and level 5 at service level 5 reaches neither.
TEST(SdkLogLines, LevelTable) {
  const struct {
    int32_t serviceLevel;
    uint32_t level;
    bool dev, user;
  } cases[] = {
      {2, 0, true, true},   {2, 1, true, true},   {2, 2, true, true},     {2, 3, false, true},
      {2, 4, false, true},  {2, 5, false, false}, {2, 99, false, false},  {4, 4, true, true},
      {0, 1, false, true},  {-1, 0, false, true}, {4, 5, false, false},  {5, 5, false, false},
  };
  InLogChild([&](LogEnv& env) {
    ASSERT_EQ(g_lSDKLogLevel.load(), 2);  // no level file: WARN
    for (const auto& c : cases) {
      g_lSDKLogLevel.store(c.serviceLevel);
      const std::string text = "level " + std::to_string(c.level) + " at " + std::to_string(c.serviceLevel);
      Orvanta_SDK_API_Service_WriteLog("T", c.level, "%s", text.c_str());
      Orvanta_SDK_API_Service_WriteUserLog("T", c.level, "%s", text.c_str());
      EXPECT_EQ(env.Dev().find(text + "\n") != std::string::npos, c.dev) << text;
      EXPECT_EQ(env.User().find(text + "\n") != std::string::npos, c.user) << text;
    }
    EXPECT_NE(env.User().find("[DEBUG] T: level 4 at 2\n"), std::string::npos);
    // The last case left the service level at 5, so the level filter would pass level 0; the null
    // tag is what drops this line.
    Orvanta_SDK_API_Service_WriteLog(nullptr, 0, "no tag");
    Orvanta_SDK_API_Service_WriteUserLog("T", 0, nullptr);
    EXPECT_EQ(env.Dev().find("no tag"), std::string::npos);
  });
}

TEST(SdkLogLines, LongLinesAreCutTo894CharactersInBothLogs) {
  InLogChild([](LogEnv& env) {
    env.Clock().setWallNow(platform::WallTime(std::chrono::milliseconds(1490616000250)));
    // 894 - 22 - 9 leaves 863 message characters here, and 894 - 26 - 9 leaves 859 in the user
    // log. A longer header therefore shortens the message, not the line.
    const size_t devRoom = 894 - std::string(kDevHeader).size() - std::string("[ERR] T: ").size();
    const size_t userRoom = 894 - std::string(kUserHeader).size() - std::string("[ERR] T: ").size();
    const struct {
      bool dev;
      size_t length;
      size_t written;
    } cases[] = {
        {true, devRoom - 1, devRoom - 1}, {true, devRoom, devRoom},    {true, devRoom + 1, devRoom},
        {true, 5000, devRoom},            {false, userRoom, userRoom}, {false, userRoom + 1, userRoom},
        {false, 5000, userRoom},
    };
    for (const auto& c : cases) {
      const std::string message(c.length, c.dev ? 'd' : 'u');
      if (c.dev)
        Orvanta_SDK_API_Service_WriteLog("T", 1, "%s", message.c_str());
      else
        Orvanta_SDK_API_Service_WriteUserLog("T", 1, "%s", message.c_str());
      const auto lines = Lines(c.dev ? env.Dev() : env.User());
      ASSERT_FALSE(lines.empty());
      const std::string& last = lines.back();
      // The cut takes the end of the message and leaves header, level and tag whole. The closing
      // newline is not part of the 894.
      EXPECT_EQ(last, std::string(c.dev ? kDevHeader : kUserHeader) + "[ERR] T: " + std::string(c.written, message[0]))
          << c.length;
      EXPECT_LE(last.size(), 894u);
    }
  });
}

// Fills the live file past 2 MiB through the writer (whole lines).
void FillPastLimit(LogEnv& env, bool dev, const std::string& live) {
  // 800 characters stay below the room of both logs, so these lines are not cut.
  const std::string chunk(800, dev ? 'D' : 'U');
  struct stat st {};
  // A file that does not exist yet counts as not full. The loop stops at the first write that
  // takes the size above the limit, after roughly 2,500 lines, and leaves the rotation to the
  // caller's next write.
  while (stat(env.File(live).c_str(), &st) != 0 || st.st_size <= ORVANTA_SDK_LOG_ROTATE_ABOVE) {
    if (dev)
      Orvanta_SDK_API_Service_WriteLog("T", 0, "%s", chunk.c_str());
    else
      Orvanta_SDK_API_Service_WriteUserLog("T", 0, "%s", chunk.c_str());
  }
}

TEST(SdkLogRotation, FullFileMovesToCopyZeroAndCopiesStopAtTheirMaximum) {
  for (const bool dev : {true, false}) {
    SCOPED_TRACE(dev ? "developer log" : "user log");
    InLogChild([dev](LogEnv& env) {
      const std::string live = dev ? "orvanta_log.txt" : "user_log.txt";
      const uint32_t max = dev ? ORVANTA_SDK_DEV_LOG_COPIES : ORVANTA_SDK_USER_LOG_COPIES;
      auto line = [dev](const char* text) {
        if (dev)
          Orvanta_SDK_API_Service_WriteLog("T", 0, "%s", text);
        else
          Orvanta_SDK_API_Service_WriteUserLog("T", 0, "%s", text);
      };
      auto copy = [&](uint32_t n) { return env.File(std::to_string(n) + "_" + live); };

      line("oldest");
      FillPastLimit(env, dev, live);
      const std::string full = ReadAll(env.File(live));
      // The write that finds the file too large moves it to copy 0 and is itself lost: the live
      // file is empty afterwards and the text is in no copy. The next line starts the new file.
      line("meets the full file");
      EXPECT_EQ(ReadAll(env.File(live)), "");
      EXPECT_EQ(ReadAll(copy(0)), full);
      line("first of the new file");
      const auto fresh = Lines(ReadAll(env.File(live)));
      ASSERT_EQ(fresh.size(), 1u);
      EXPECT_TRUE(fresh[0].ends_with("] T: first of the new file"));
      for (uint32_t n = 0; n <= max; ++n) EXPECT_EQ(ReadAll(copy(n)).find("meets the full file"), std::string::npos);

      // More rotations than copies: the oldest fall off, never more than max.
      for (uint32_t r = 1; r < max + 3; ++r) {
        // With the rotation above this makes max + 3 in total. Were no copy dropped, the one
        // holding "oldest" would have moved from index 0 to max + 2.
        FillPastLimit(env, dev, live);
        line("rotate");
      }
      for (uint32_t n = 0; n < max; ++n) EXPECT_TRUE(orv::test::Exists(copy(n))) << n;
      EXPECT_FALSE(orv::test::Exists(copy(max)));
      EXPECT_FALSE(orv::test::Exists(copy(max + 1)));
      for (uint32_t n = 0; n < max; ++n) EXPECT_EQ(ReadAll(copy(n)).find("oldest"), std::string::npos) << n;
      EXPECT_EQ((dev ? g_stSDKDevLog : g_stSDKUserLog).copies, max);
    });
  }
}

TEST(SdkLogLines, ConcurrentWritersKeepEveryLineWhole) {
  InLogChild([](LogEnv& env) {
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          // The tail letter depends on the thread, 'd' for thread 3, so a line mixed from two
          // threads is recognised by its end.
          Orvanta_SDK_API_Service_WriteLog("W", 1, "thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
          Orvanta_SDK_API_Service_WriteUserLog("W", 4, "thread %d line %d", t, i);
        }
      });
    for (auto& th : threads) th.join();
    const auto dev = Lines(env.Dev());
    // 8 * 200 gives 1600 lines of roughly 150 bytes, about 250 KB. That stays far below the
    // rotation limit, where a line would be lost and the count would be off.
    EXPECT_EQ(dev.size(), size_t{kThreads * kLines});
    for (const auto& l : dev) {
      int t = -1, i = -1;
      ASSERT_EQ(sscanf(l.c_str() + std::string(kDevHeader).size(), "[ERR] W: thread %d line %d", &t, &i), 2) << l;
      EXPECT_TRUE(l.ends_with(" " + std::string(100, 'a' + t))) << l;
    }
    EXPECT_EQ(Lines(env.User()).size(), size_t{kThreads * kLines});
  });
}

}  // namespace
}  // namespace orv::sdk::test
