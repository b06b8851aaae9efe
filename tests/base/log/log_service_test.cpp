/*
 * Tests the text and the filters of the three writers: developer lines, user lines and ready
 * lines, which share the developer log. A fixed clock makes whole files comparable byte by byte. A
 * line can be held back by its level, by credential words, by its length or by the stop flag, and
 * the tests take these one at a time. The last test works on a service that has not been started.
 */
#include <string>

#include "log_fixture.h"

namespace orv::test {
namespace {

class LogLinesTest : public LogServiceTest {
 protected:
  void SetUp() override {
    // The base has to run first, because it creates the service that takes the clock.
    LogServiceTest::SetUp();
    service_->SetClock(&FixedClock);
  }
};

// Developer and user lines get a time stamp, level, tag and LF, even when the message is empty.
// Ready lines are copied as they are, so one without an LF leaves the file without one.
TEST_F(LogLinesTest, DeveloperUserAndReadyLinesAreByteExact) {
  Dev("WORKSPACE", ORVANTA_LOG_NOTICE, "value %d of %s", 5, "x");
  Dev("MDM", ORVANTA_LOG_MAIN_EVENT, "%s", "");
  User("MDM", ORVANTA_LOG_WARN, "wiped %u", 2u);
  Ready(ORVANTA_LOG_ERR, "%s", "VO-ViZ ready line\n");
  Ready(ORVANTA_LOG_ERR, "no newline added");
  EXPECT_EQ(Dev(),
            "<2026-03-07 04:05:06> [NOTICE] WORKSPACE: value 5 of x\n"
            "<2026-03-07 04:05:06> [MAIN_EVENT] MDM: \n"
            "VO-ViZ ready line\n"
            "no newline added");
  EXPECT_EQ(User(), "<2026-03-07 04:05:06.789> [WARN] MDM: wiped 2\n");
}

TEST_F(LogLinesTest, LevelFiltersOfTheThreeWriters) {
  struct Case {
    int32_t serviceLevel;
    uint32_t lineLevel;
    bool dev, user, ready;
  };
  // Developer lines pass up to the service level, and level 5 passes even at 0. User lines ignore
  // the service level: 4 passes at 3, but 5 does not pass at 0. Ready lines follow the service
  // level with no exception for 5. A service level of -1 lets 4 through, yet level 6 is refused
  // everywhere.
  const Case cases[] = {
      {3, 4, false, true, false},  {4, 4, true, true, true},    {0, 5, true, false, false},
      {0, 0, true, true, true},    {0, 1, false, true, false},  {2, 2, true, true, true},
      {-1, 4, true, true, true},   {-1, 6, false, false, false}, {3, 6, false, false, false},
  };
  for (const auto& c : cases) {
    service_->SetLevel(c.serviceLevel);
    const off_t dev0 = SizeOf(DevPath()), user0 = SizeOf(UserPath());
    Dev("T", c.lineLevel, "dev");
    // Developer and ready lines grow the same file, so its size is taken between the two calls to
    // tell them apart.
    const off_t dev1 = SizeOf(DevPath());
    Ready(c.lineLevel, "ready\n");
    EXPECT_EQ(dev1 != dev0, c.dev) << c.serviceLevel << "/" << c.lineLevel;
    EXPECT_EQ(SizeOf(DevPath()) != dev1, c.ready) << c.serviceLevel << "/" << c.lineLevel;
    User("T", c.lineLevel, "user");
    EXPECT_EQ(SizeOf(UserPath()) != user0, c.user) << c.serviceLevel << "/" << c.lineLevel;
  }
}

TEST_F(LogLinesTest, CredentialWordsKeepLinesOutOfDeveloperLogOnly) {
  service_->SetLevel(4);
  // The words match in either case and inside longer words, and the tag is searched too. "user
  // name" and "pass word" do not match because of the space.
  for (const char* text : {"PassWord=1", "my ACCOUNT", "UserName: bob", "xxpasswordxx"}) {
    Dev("T", ORVANTA_LOG_ERR, "%s", text);
    Ready(ORVANTA_LOG_ERR, "%s\n", text);
    User("T", ORVANTA_LOG_ERR, "%s", text);
  }
  Dev("PASSWORD", ORVANTA_LOG_ERR, "tag counts too");
  Dev("T", ORVANTA_LOG_ERR, "user name and pass word");
  EXPECT_EQ(Dev(), "<2026-03-07 04:05:06> [ERR] T: user name and pass word\n");
  EXPECT_EQ(Lines(User()).size(), 4u);
  EXPECT_NE(User().find("PassWord=1"), std::string::npos);
}

TEST_F(LogLinesTest, LongMessagesAreCutTo894CharactersPlusLf) {
  const std::string message(2000, 'm');
  Dev("T", ORVANTA_LOG_ERR, "%s", message.c_str());
  User("T", ORVANTA_LOG_ERR, "%s", message.c_str());
  for (const std::string& text : {Dev(), User()}) {
    // The limit covers header and message together: 894 characters, then the LF. The message loses
    // its end, and the LF is kept.
    ASSERT_EQ(text.size(), 895u);
    EXPECT_EQ(text.find('\n'), 894u);
    EXPECT_EQ(text.substr(text.size() - 11), std::string(10, 'm') + "\n");
  }
  // A tag long enough to push the header past 894 characters drops the line.
  const std::string tag(900, 't');
  Dev(tag.c_str(), ORVANTA_LOG_ERR, "x");
  // Still the size of the first line, so nothing of the dropped one was written.
  EXPECT_EQ(SizeOf(DevPath()), 895);
}

TEST_F(LogLinesTest, ReadyLinesUpTo895CharactersPassWholeLongerAreDropped) {
  const std::string fits = std::string(894, 'r') + "\n";
  const std::string tooLong = std::string(895, 'r') + "\n";
  // 895 characters and an LF make 896, one too many. It is sent first so that the missing file
  // proves the drop.
  Ready(ORVANTA_LOG_ERR, "%s", tooLong.c_str());
  EXPECT_FALSE(Exists(DevPath()));
  Ready(ORVANTA_LOG_ERR, "%s", fits.c_str());
  EXPECT_EQ(Dev(), fits);
}

TEST_F(LogLinesTest, NothingIsWrittenAfterTheStopFlag) {
  Dev("T", ORVANTA_LOG_ERR, "before");
  User("T", ORVANTA_LOG_ERR, "before");
  service_->StopWriting();
  // At -1 the levels 0 to 4 would otherwise pass, so the silence must come from the flag.
  service_->SetLevel(-1);
  for (uint32_t level = 0; level <= 5; ++level) {
    Dev("T", level, "after");
    User("T", level, "after");
    Ready(level, "after\n");
  }
  EXPECT_EQ(Lines(Dev()).size(), 1u);
  EXPECT_EQ(Lines(User()).size(), 1u);
}

TEST(LogServiceNotStarted, WritesNothingAndInitRefusesBadFolders) {
  TempDir dir;
  log::LogService service;
  EXPECT_EQ(service.Init(nullptr, nullptr), 1u);
  EXPECT_EQ(service.Init("", "x.txt"), 1u);
  // A folder name of 256 characters is refused as too long. None of the three refusals prevents
  // the good Init further down.
  EXPECT_EQ(service.Init(std::string(256, 'd').c_str(), nullptr), 1u);
  service.WriteDevText("T", ORVANTA_LOG_ERR, "not ready");
  EXPECT_FALSE(Exists(dir.file("orvanta_log.txt")));
  // A name of its own for the developer log.
  EXPECT_EQ(service.Init(dir.path().c_str(), "dev.txt"), 0u);
  service.WriteDevText("T", ORVANTA_LOG_ERR, "ready");
  EXPECT_TRUE(Exists(dir.file("dev.txt")));
}

}  // namespace
}  // namespace orv::test
