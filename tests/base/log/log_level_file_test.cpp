/*
 * Tests how the service takes its level from loglevel.txt, both on a direct call and from its
 * background thread. The thread follows a clock that the tests advance by hand, and a count of
 * finished reads tells when it has acted, so no test waits for real minutes. The last test starts
 * a running service a second time and checks what it keeps and what it takes over.
 */
#include <filesystem>
#include <string>

#include "log_fixture.h"

namespace orv::test {
namespace {

using namespace std::chrono_literals;

class LevelFileTest : public LogServiceTest {
 protected:
  std::string LevelPath() const { return dir_.file("loglevel.txt"); }
};

TEST_F(LevelFileTest, ValuesReadFromTheLevelFile) {
  // The key may stand anywhere in a line, and the value follows the next equals sign. Text that is
  // no number gives 0, but a missing value leaves the level as it was.
  const struct {
    const char* text;  // null: no file
    int32_t level;     // expected afterwards, starting from 3
  } cases[] = {
      {"loglevel = 4", 4},
      {"loglevel=x", 0},
      {"# set\nloglevel=2\n", 2},
      {"xx loglevel: value=  1", 1},
      {"loglevel=12345678", 1234567},  // seven characters at most
      {"loglevel=-1", -1},
      {"LOGLEVEL=2", 3},  // the key is case-sensitive
      {"loglevel 2", 3},
      {"level=2", 3},
      {"loglevel=", 3},
      {"", 3},
      {nullptr, 3},
  };
  for (const auto& c : cases) {
    // Each case starts from 3, so an expected 3 means that the file changed nothing.
    service_->SetLevel(3);
    if (c.text != nullptr)
      WriteText(LevelPath(), c.text);
    else
      std::filesystem::remove(LevelPath());
    service_->ReadLevelFile();
    EXPECT_EQ(service_->Level(), c.level) << (c.text ? c.text : "(no file)");
  }
}

TEST_F(LevelFileTest, ReadingIsLoggedToTheDeveloperLog) {
  WriteText(LevelPath(), "loglevel=4");
  service_->ReadLevelFile();
  std::filesystem::remove(LevelPath());
  service_->ReadLevelFile();
  const auto lines = Lines(Dev());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[NOTICE] ORVANTA: "), std::string::npos);
  EXPECT_TRUE(lines[0].ends_with(" Orvanta_Service_ReadLogLevel g_lLogLevel = 4! ")) << lines[0];
  EXPECT_NE(lines[1].find("[WARN] ORVANTA: "), std::string::npos);
  EXPECT_TRUE(lines[1].ends_with(" Orvanta_Service_ReadLogLevel fopen is err! ")) << lines[1];
}

TEST_F(LevelFileTest, LevelThreadRereadsEvery300Seconds) {
  // Reads made before this point are counted in, so the test waits for reads + 1 and not for a
  // fixed number.
  const uint64_t reads = service_->LevelReads();
  WriteText(LevelPath(), "loglevel = 4");
  service_->AdvanceLevelClock(300s);
  ASSERT_TRUE(service_->WaitForLevelReads(reads + 1, 10s));
  EXPECT_EQ(service_->Level(), 4);

  WriteText(LevelPath(), "loglevel = 1");
  // 299 seconds after the last read nothing may happen yet; the one second added below completes
  // the 300.
  service_->AdvanceLevelClock(299s);
  EXPECT_FALSE(service_->WaitForLevelReads(reads + 2, 100ms));
  service_->AdvanceLevelClock(1s);
  ASSERT_TRUE(service_->WaitForLevelReads(reads + 2, 10s));
  EXPECT_EQ(service_->Level(), 1);

  service_->StopLevelThread();
  WriteText(LevelPath(), "loglevel = 2");
  // Twice the interval passes, yet a stopped thread must not read: the level stays 1 although the
  // file says 2.
  service_->AdvanceLevelClock(600s);
  EXPECT_FALSE(service_->WaitForLevelReads(reads + 3, 50ms));
  EXPECT_EQ(service_->Level(), 1);
}

// Linux lists one entry for each thread of the process in this directory.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A second Init succeeds but starts no further thread and keeps the open log's folder and name, so
// "two" lands beside "one". Just the place of the level file moves.
TEST_F(LevelFileTest, SecondStartReusesTheLevelThreadAndRecords) {
  service_->WriteDevText("T", ORVANTA_LOG_ERR, "one");
  const size_t threads = ThreadCount();
  TempDir other;
  EXPECT_EQ(service_->Init(other.path().c_str(), "other.txt"), 0u);
  EXPECT_EQ(ThreadCount(), threads);
  service_->WriteDevText("T", ORVANTA_LOG_ERR, "two");
  const auto text = Dev();
  EXPECT_NE(text.find("] T: one\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] T: two\n"), std::string::npos) << text;
  EXPECT_FALSE(Exists(other.file("other.txt")));
  // The level file is now read from the new folder.
  WriteText(other.file("loglevel.txt"), "loglevel=2");
  service_->ReadLevelFile();
  EXPECT_EQ(service_->Level(), 2);
}

}  // namespace
}  // namespace orv::test
