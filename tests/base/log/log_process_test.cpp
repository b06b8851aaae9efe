// The process's log service through its C entry points, each case in a
// forked child: the service starts once per process and sets the umask.
#include <fcntl.h>

#include <cstring>
#include <string>

#include "base/diagnose/log.h"
#include "log_fixture.h"

namespace orv::test {
namespace {

// The workspace core's tunnel-logger sink, as the application installs it.
int Orvanta_WriteLogCallback(const char* line, uint32_t /*length*/, uint32_t level) {
  // Level 1 stays 1 and the rest become 3, so a tunnel warning needs a service level of 3 to be
  // written. Passing the line through "%s" keeps percent signs in it from being read as a format.
  Orvanta_API_Service_WriteLogWithOutTimeInfo(level == 1 ? 1 : 3, "%s", line);
  return 0;
}

TEST(LogServiceProcess, FoldersAndFilesAreOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  RunInChild([&] {
    // The most permissive mask: if the service did not set its own, the folders could come out
    // open to others.
    umask(0);
    const std::string folder = dir.file("Orvanta/log");
    ASSERT_EQ(Orvanta_Service_Init(folder.c_str(), nullptr), 0u);
    // The mask can only be read by setting it. This leaves it at 0 for the writes below, so files
    // created there get 0600 from the service's own mode and not from the mask.
    const mode_t now = umask(0);
    EXPECT_EQ(now, 077u);
    Orvanta_API_Service_WriteLog("T", ORVANTA_LOG_ERR, "dev");
    Orvanta_API_Service_WriteUserLog("T", ORVANTA_LOG_ERR, "user");
    EXPECT_EQ(ModeOf(dir.file("Orvanta")), 0700u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder + "/orvanta_log.txt"), 0600u);
    EXPECT_EQ(ModeOf(folder + "/user_log.txt"), 0600u);
    EXPECT_TRUE(ReadAll(folder + "/orvanta_log.txt").ends_with("> [ERR] T: dev\n"));
  });
}

// The tunnel logger cuts its line to 894 characters and the service must add nothing and drop
// nothing. With the LF that makes 895, the longest ready line the service accepts.
TEST(LogServiceProcess, LongTunnelLinesReachTheDeveloperLogWhole) {
  TempDir dir;
  RunInChild([&] {
    ASSERT_EQ(Orvanta_Service_Init(dir.path().c_str(), nullptr), 0u);
    Orvanta_API_SetLoglevel(1);
    Diagnose_API_SetLogCallBackPtr(&Orvanta_WriteLogCallback);
    Diagnose_LogInit();
    const std::string message(2000, 'z');
    TLOG(DIAG_LEVEL_ERR, "%s", message.c_str());
    TLOG(DIAG_LEVEL_WARN, "warn lines go in as NOTICE");  // dropped at level 1
    Orvanta_API_SetLoglevel(3);
    TLOG(DIAG_LEVEL_WARN, "now %s", "written");
    // Dropped for its content, not its level: the ERR line above passed even at level 1.
    TLOG(DIAG_LEVEL_ERR, "password lines are not");
    const auto text = ReadAll(dir.file("orvanta_log.txt"));
    const auto lines = Lines(text);
    // Of the four lines sent, the first and the third remain.
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0].size(), 894u);
    EXPECT_TRUE(lines[0].starts_with("VO-ViZ ")) << lines[0];
    EXPECT_NE(lines[0].find(" Level[ERR] "), std::string::npos);
    EXPECT_TRUE(lines[0].ends_with(std::string(100, 'z')));
    EXPECT_NE(lines[1].find(" Level[WARN] "), std::string::npos);
    EXPECT_TRUE(lines[1].ends_with("]:now written")) << lines[1];
    // Adds up the whole file: 894 characters and an LF, then the second line and its LF. A time
    // stamp or a doubled LF would break the sum.
    EXPECT_EQ(text.size(), 895u + lines[1].size() + 1);
  });
}

TEST(LogServiceProcess, StopFlagSilencesBothLogsForGood) {
  TempDir dir;
  RunInChild([&] {
    ASSERT_EQ(Orvanta_Service_Init(dir.path().c_str(), nullptr), 0u);
    Orvanta_API_Service_WriteLog("T", ORVANTA_LOG_MAIN_EVENT, "kept");
    EXPECT_EQ(Orvanta_API_Set_StopWriteLogFlag(), 0u);
    // Raising the level afterwards must not bring the logs back.
    Orvanta_API_SetLoglevel(5);
    Orvanta_API_Service_WriteLog("T", ORVANTA_LOG_MAIN_EVENT, "lost");
    Orvanta_API_Service_WriteUserLog("T", ORVANTA_LOG_ERR, "lost");
    Orvanta_API_Service_WriteLogWithOutTimeInfo(ORVANTA_LOG_ERR, "lost\n");
    EXPECT_EQ(Lines(ReadAll(dir.file("orvanta_log.txt"))).size(), 1u);
    // The user log had no line before the stop, and its file is not created without one.
    EXPECT_FALSE(Exists(dir.file("user_log.txt")));
  });
}

// Mutex errors have no sink until Init installs the user log. Five calls are made in all, and just
// the two that come after the start and fit may leave a line.
TEST(LogServiceProcess, MutexErrorsGoToTheUserLogOnceStarted) {
  TempDir dir;
  RunInChild([&] {
    mutex_log_err("lock error(%d:%s) !", 22, "before start");  // no sink yet
    ASSERT_EQ(Orvanta_Service_Init(dir.path().c_str(), nullptr), 0u);
    mutex_set_log_callback(nullptr);  // ignored: the user log stays the sink
    Orvanta_Service_StopLevelThread();
    mutex_log_err("lock error(%d:%s) !", 11, "The current thread already owns the mutex.");
    // 893 characters are the longest message that is taken. With the header the line passes the
    // log's own limit of 894 and loses its end, so the check below looks at its beginning.
    mutex_log_err("%s", std::string(893, 'k').c_str());
    mutex_log_err("%s", std::string(894, 'k').c_str());  // does not fit: not logged
    mutex_log_err(nullptr);
    const auto lines = Lines(ReadAll(dir.file("user_log.txt")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(
        "> [CRITICAL] MUTEX: lock error(11:The current thread already owns the mutex.) !"))
        << lines[0];
    EXPECT_NE(lines[1].find("> [CRITICAL] MUTEX: kkk"), std::string::npos);
  });
}

// A result that does not fit gives -1 and an empty string instead of a cut one. A size of 0 or
// less gives 0 and a line in the developer log, which is why the service is started first.
TEST(LogServiceProcess, SafeSnprintfResults) {
  TempDir dir;
  RunInChild([&] {
    ASSERT_EQ(Orvanta_Service_Init(dir.path().c_str(), nullptr), 0u);
    char buf[8];
    EXPECT_EQ(VOS_safe_snprintf(buf, sizeof buf, "%d-%s", 42, "ab"), 5);
    EXPECT_STREQ(buf, "42-ab");
    // Eight characters need nine bytes with the terminator, one more than the buffer has.
    EXPECT_EQ(VOS_safe_snprintf(buf, sizeof buf, "%s", "12345678"), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(VOS_safe_snprintf(buf, 0, "x"), 0);
    EXPECT_EQ(VOS_safe_snprintf(buf, -3, "x"), 0);
    const auto text = ReadAll(dir.file("orvanta_log.txt"));
    EXPECT_NE(text.find("[NOTICE] ORVANTA: VOS_safe_snprintf is err! uilen = 0\n"), std::string::npos);
    EXPECT_NE(text.find("[NOTICE] ORVANTA: VOS_safe_snprintf is err! uilen = -3\n"), std::string::npos);
  });
}

// These helpers return 0 for success and 1 for failure, and need no running service.
TEST(LogServiceFiles, PlainFileHelpers) {
  TempDir dir;
  const std::string path = dir.file("data.bin");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Orvanta_Service_WriteFile(fd, "hello world", 11), 0u);
  uint32_t length = 0;
  EXPECT_EQ(Orvanta_API_GetFileLen(fd, &length), 0u);
  EXPECT_EQ(length, 11u);
  // Zeroed because 11 raw bytes are read back without a terminator, and the comparison needs one.
  char buf[16] = {};
  EXPECT_EQ(Orvanta_API_ReadFile(fd, 11, buf), 0u);  // position went back to 0
  EXPECT_STREQ(buf, "hello world");
  // Asking for more bytes than are left is a failure, not a partial success.
  EXPECT_EQ(Orvanta_API_ReadFile(fd, 1, buf), 1u);  // at the end: short read
  close(fd);
  EXPECT_EQ(Orvanta_Service_WriteFile(-1, "x", 1), 1u);
  EXPECT_EQ(Orvanta_API_GetFileLen(-1, &length), 1u);
  // 0 means that the file exists and 1 that it does not, the reverse of a boolean.
  EXPECT_EQ(Orvanta_Service_IsExist(path.c_str()), 0u);
  EXPECT_EQ(Orvanta_Service_DeleteFile(path.c_str()), 0u);
  EXPECT_EQ(Orvanta_Service_IsExist(path.c_str()), 1u);
  // Deleting a file that is already gone is reported as a failure.
  EXPECT_EQ(Orvanta_Service_DeleteFile(path.c_str()), 1u);
  EXPECT_EQ(Orvanta_Service_DeleteFile(nullptr), 1u);
  EXPECT_EQ(Orvanta_Service_IsExist(nullptr), 1u);
}

}  // namespace
}  // namespace orv::test
