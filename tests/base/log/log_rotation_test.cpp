/*
 * Tests what happens to a log file that grows past its limit or loses its folder. The rotation
 * test runs once for each log and prepares the files on disk itself, so two short lines are enough
 * to show both sides of the limit. The other test uses a service of its own over a nested folder,
 * deletes the folder and goes on writing.
 */
#include <filesystem>
#include <string>

#include "log_fixture.h"

namespace orv::test {
namespace {

class LogRotationTest : public LogServiceTest,
                        public ::testing::WithParamInterface<bool /*developer log*/> {
 protected:
  bool DevLog() const { return GetParam(); }
  std::string Name() const { return DevLog() ? "orvanta_log.txt" : "user_log.txt"; }
  std::string Live() const { return dir_.file(Name()); }
  // The number goes in front, as in 0_user_log.txt, and 0 is the newest copy.
  std::string Copy(int n) const { return dir_.file(std::to_string(n) + "_" + Name()); }
  uint32_t Copies() const { return DevLog() ? 20 : 5; }
  void Line(const std::string& text) {
    if (DevLog())
      service_->WriteDevText("T", ORVANTA_LOG_ERR, "%s", text.c_str());
    else
      User("T", ORVANTA_LOG_ERR, "%s", text.c_str());
  }
};

TEST_P(LogRotationTest, RotatesOnlyPastTwoMebibytesAndKeepsTheTriggeringLine) {
  Line("first");
  // Fill the live file to exactly 2 MiB: still written in place.
  WriteText(Live(), std::string(2097152, 'f'));
  // Fills every copy slot with its own number, so that each shift can be followed and the loss of
  // the oldest copy is seen.
  for (uint32_t n = 0; n < Copies(); ++n) WriteText(Copy(n), "copy " + std::to_string(n));
  Line("at the threshold");
  // The size is tested before a line is written, so this line takes the file past 2 MiB and the
  // next one rotates it.
  const off_t grown = SizeOf(Live());
  ASSERT_GT(grown, 2097152);
  EXPECT_TRUE(ReadAll(Live()).ends_with("at the threshold\n"));

  // Past 2 MiB: the file moves to copy 0 and this line opens the fresh file.
  Line("after rotation");
  const auto live = ReadAll(Live());
  EXPECT_EQ(Lines(live).size(), 1u);
  EXPECT_TRUE(live.ends_with("] T: after rotation\n")) << live;
  EXPECT_EQ(SizeOf(Copy(0)), grown);
  // Each copy moves up by one. In the user log "copy 0" to "copy 3" end in slots 1 to 4, and "copy
  // 4" is gone.
  for (uint32_t n = 1; n < Copies(); ++n)
    EXPECT_EQ(ReadAll(Copy(n)), "copy " + std::to_string(n - 1)) << n;
  // The number of copies is a hard limit: no 5_user_log.txt may appear.
  EXPECT_FALSE(Exists(Copy(Copies())));
  EXPECT_EQ(ModeOf(Live()), 0600u);
  auto& file = DevLog() ? service_->DevLog() : service_->UserLog();
  EXPECT_EQ(file.RotatedCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothLogs, LogRotationTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Developer" : "User"; });

TEST_F(LogServiceTest, RemovedFolderIsMadeAgainAndTheLineKept) {
  TempDir parent;
  const std::string folder = parent.file("a/b");
  log::LogService service;
  ASSERT_EQ(service.Init(folder.c_str(), nullptr), 0u);
  service.WriteDevText("T", ORVANTA_LOG_ERR, "one");
  ASSERT_TRUE(ReadAll(folder + "/orvanta_log.txt").ends_with("one\n"));

  // Removes the parent too, so both levels have to be made again.
  std::filesystem::remove_all(parent.file("a"));
  service.WriteDevText("T", ORVANTA_LOG_ERR, "two");
  service.WriteDevText("T", ORVANTA_LOG_ERR, "three");
  const auto lines = Lines(ReadAll(folder + "/orvanta_log.txt"));
  // "one" went with the old file. "two", the line that met the missing folder, must not be lost.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("two"));
  EXPECT_TRUE(lines[1].ends_with("three"));
  EXPECT_EQ(ModeOf(parent.file("a")), 0700u);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(folder + "/orvanta_log.txt"), 0600u);
}

}  // namespace
}  // namespace orv::test
