// The client configuration file read by the diagnostics task from the
// Documents folder: every key, its group's failures, the read limit and the
// effect of the level it sets.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "base/diagnose/diagnose_fixture.h"
#include "base/vos/diag/diag_task.h"
#include "base/vos/socket/vos_socket.h"
#include "support/process.h"

namespace {

using orv::test::CapturingSink;

bool IsDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives each test its own documents folder and a known start: level 3, no log path, statistic
// switch 1. Finding a start value after a read of a file that asks for another one shows that the
// key was not applied.
class ClientCfgTest : public orv::test::DiagnoseTest {
 protected:
  void SetUp() override {
    DiagnoseTest::SetUp();
    VOS_SetDocumentsDir(docs_.path().c_str());
    Diagnose_SetLogLevel(DIAG_LEVEL_NOTICE);
    Diagnose_SetLogPath("");
    g_ulStatisticSwitch.store(1);
    Capture();
  }
  void TearDown() override {
    VOS_SetDocumentsDir(nullptr);
    DiagnoseTest::TearDown();
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // read that follows. A second call replaces the former text, and binary mode keeps the byte
  // count exact for the read limit test.
  void Write(const std::string& text) {
    std::ofstream(docs_.file("KVY_Client_Cfg.ini"), std::ios::binary) << text;
  }
  static std::string LogPath() {
    char buf[256] = {};
    Diagnose_GetLogPath(buf, sizeof buf);
    return buf;
  }
  static std::string CapPath() {
    char buf[256] = {};
    Diagnose_GetCapFilePath(buf, sizeof buf);
    return buf;
  }
  // Number of captured lines of `level` ending in `message`.
  static int Count(const std::vector<orv::test::CapturedLine>& lines, uint32_t level,
                   const std::string& message) {
    int n = 0;
    for (const auto& l : lines) {
      const std::string body = l.text.substr(0, l.text.size() - 1);  // without LF
      // The length check comes first because the subtraction below is unsigned: a body shorter
      // than the message would wrap to a huge start position and make compare throw.
      if (l.level == level && body.size() >= message.size() &&
          body.compare(body.size() - message.size(), message.size(), message) == 0) {
        ++n;
      }
    }
    return n;
  }
  orv::test::TempDir docs_;
};

TEST_F(ClientCfgTest, EveryKeyTakesEffectAndMissingFoldersAreCreated) {
  const std::string logs = docs_.file("logs/deep/er");
  const std::string cap = docs_.file("cap");
  // The blanks before 4 must be skipped, and all three levels of the log folder must be created.
  Write("# client\nLogLevel=  4\nLogPath=\"" + logs + "\"\nStatisticSwitch=0\nCapSwitch=1\n" +
        "CapFilePath=\"" + cap + "\"\n");
  Diagnose_ReadClientCfg();
  EXPECT_EQ(Diagnose_GetLogLevel(), 4u);
  EXPECT_EQ(LogPath(), logs);
  EXPECT_TRUE(IsDir(logs));
  EXPECT_EQ(g_ulStatisticSwitch.load(), 0u);
  EXPECT_EQ(Diagnose_GetCapSwitch(), 1u);
  EXPECT_EQ(CapPath(), cap);
  EXPECT_TRUE(IsDir(cap));
  const auto lines = CapturingSink::Take();
  EXPECT_EQ(Count(lines, DIAG_LEVEL_NOTICE, " Log path is effective."), 1);
  EXPECT_EQ(Count(lines, DIAG_LEVEL_NOTICE, "The path is already existed."), 0);
  EXPECT_EQ(Count(lines, DIAG_LEVEL_WARN, "Failed to get configure value of Cap funtion!"), 0);
}

TEST_F(ClientCfgTest, ExistingFoldersAreReported) {
  // The keys share one line here and the statistic switch comes last, so neither line breaks nor
  // this order may matter to finding a key.
  Write("LogLevel=3 LogPath=\"" + docs_.path() + "\" CapSwitch=0 CapFilePath=\"" + docs_.path() +
        "\" StatisticSwitch=1");
  Diagnose_ReadClientCfg();
  const auto lines = CapturingSink::Take();
  EXPECT_EQ(Count(lines, DIAG_LEVEL_NOTICE, "The path is already existed."), 1);
  EXPECT_EQ(Count(lines, DIAG_LEVEL_NOTICE, "Cap file path has already existed."), 1);
  EXPECT_EQ(Diagnose_GetCapSwitch(), 0u);
}

TEST_F(ClientCfgTest, EachBadOrMissingKeySpoilsOnlyItsOwnGroup) {
  struct Case {
    const char* what;
    std::string text;
    uint32_t level;
    bool logPathSet;
    uint32_t statSwitch;
    const char* warning;  // WARN expected, or null
  };
  const std::string dir = docs_.file("made");
  // In the first case 7 is refused, so the level stays 3 and the valid path after it is not used,
  // yet StatisticSwitch=0 still takes effect. In the third, level 2 is kept although the path
  // behind it fails.
  const Case cases[] = {
      {"level out of range keeps 3 and skips the path", "LogLevel=7\nLogPath=\"" + dir +
           "\"\nStatisticSwitch=0", 3, false, 0, nullptr},
      {"level without digits", "LogLevel=x\nStatisticSwitch=0", 3, false, 0, nullptr},
      {"path without closing quote", "StatisticSwitch=0\nLogLevel=2\nLogPath=\"" + dir, 2, false,
       0, nullptr},
      {"statistic switch missing", "LogLevel=2", 2, false, 1,
       "Can't find statistic switch information. "},
      {"statistic switch 2", "StatisticSwitch=2", 3, false, 1,
       "Failed to get configure value of Statistic funtion!"},
      {"cap switch 5", "StatisticSwitch=0 CapSwitch=5 CapFilePath=\"" + dir + "\"", 3, false, 0,
       "Failed to get configure value of Cap funtion!"},
  };
  for (const Case& c : cases) {
    // The settings outlive a read, so each case starts from the same presets with old lines
    // dropped; otherwise level 2 from one case could show up in a later one.
    Diagnose_SetLogLevel(DIAG_LEVEL_NOTICE);
    Diagnose_SetLogPath("");
    g_ulStatisticSwitch.store(1);
    CapturingSink::Take();
    Write(c.text);
    Diagnose_ReadClientCfg();
    EXPECT_EQ(Diagnose_GetLogLevel(), c.level) << c.what;
    EXPECT_EQ(!LogPath().empty(), c.logPathSet) << c.what;
    EXPECT_FALSE(IsDir(dir)) << c.what;
    EXPECT_EQ(g_ulStatisticSwitch.load(), c.statSwitch) << c.what;
    // Null only skips this check; it does not claim that no warning came.
    if (c.warning != nullptr) {
      EXPECT_EQ(Count(CapturingSink::Take(), DIAG_LEVEL_WARN, c.warning), 1) << c.what;
    }
  }
}

TEST_F(ClientCfgTest, LevelTwoLetsOnlyWarningsAndErrorsThrough) {
  Write("LogLevel=2\nStatisticSwitch=1\nCapSwitch=1\n");  // cap group fails: WARN
  Diagnose_ReadClientCfg();
  const auto lines = CapturingSink::Take();
  EXPECT_EQ(Count(lines, DIAG_LEVEL_WARN, "Failed to get configure value of Cap funtion!"), 1);
  // LogPath= and CapFilePath= are missing: the finder reports both.
  EXPECT_EQ(Count(lines, DIAG_LEVEL_ERR, " can't find certain string."), 2);
  // The new level already filters the rest of the read that set it, so no notice may appear here.
  for (const auto& l : lines) EXPECT_LE(l.level, DIAG_LEVEL_WARN) << l.text;
  TLOG(DIAG_LEVEL_NOTICE, "not delivered");
  TLOG(DIAG_LEVEL_WARN, "delivered");
  const auto after = CapturingSink::Take();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].level, DIAG_LEVEL_WARN);
}

TEST_F(ClientCfgTest, CapFolderThatCannotBeMadeIsInvalid) {
  // A regular file stands where a folder is needed, so creating sub below it fails whatever the
  // permissions are.
  const std::string blocker = docs_.file("plain");
  std::ofstream(blocker) << "x";
  Write("CapSwitch=1 CapFilePath=\"" + blocker + "/sub\"");
  Diagnose_ReadClientCfg();
  const auto lines = CapturingSink::Take();
  EXPECT_EQ(Count(lines, DIAG_LEVEL_WARN, "Cap file path is invalid."), 1);
  EXPECT_EQ(Count(lines, DIAG_LEVEL_WARN, "Failed to get configure value of Cap funtion!"), 1);
}

TEST_F(ClientCfgTest, OnlyTheFirst1023BytesAreRead) {
  // The level's digit is the last byte read (index 1022), then the first
  // byte not read (index 1023).
  const struct {
    size_t digitAt;
    uint32_t level;
  } cases[] = {{1022, 1}, {1023, 3}};
  for (const auto& c : cases) {
    Diagnose_SetLogLevel(DIAG_LEVEL_NOTICE);
    g_ulStatisticSwitch.store(1);
    const std::string head = "StatisticSwitch=0\n";
    // Nine is the length of "LogLevel=". For digitAt 1022 the head takes 18 bytes and the fill
    // 995, so the digit lands at index 18 + 995 + 9 = 1022. The fill runs straight into the key,
    // which must still be found.
    std::string text = head + std::string(c.digitAt - head.size() - 9, '#') + "LogLevel=1";
    ASSERT_EQ(text.size(), c.digitAt + 1);
    text += "\nCapSwitch=1 CapFilePath=\"" + docs_.file("late") + "\"";
    Write(text);
    Diagnose_ReadClientCfg();
    EXPECT_EQ(g_ulStatisticSwitch.load(), 0u) << c.digitAt;
    EXPECT_EQ(Diagnose_GetLogLevel(), c.level) << c.digitAt;
    EXPECT_FALSE(IsDir(docs_.file("late"))) << c.digitAt;
  }
}

TEST_F(ClientCfgTest, MissingFileOrOverlongDocumentsFolderReadsNothing) {
  Diagnose_ReadClientCfg();  // no file yet
  EXPECT_EQ(Diagnose_GetLogLevel(), 3u);
  EXPECT_EQ(g_ulStatisticSwitch.load(), 1u);

  // The padding brings the whole path to 131 characters, however long the temporary folder's own
  // path is. That path must not exceed 130, or the unsigned subtraction wraps.
  const std::string deep = docs_.path() + "/" + std::string(130 - docs_.path().size(), 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  // A valid file with values unlike the presets exists here, so unchanged settings show that the
  // folder's length stopped the read.
  std::ofstream(deep + "/KVY_Client_Cfg.ini") << "LogLevel=1 StatisticSwitch=0";
  VOS_SetDocumentsDir(deep.c_str());
  Diagnose_ReadClientCfg();
  EXPECT_EQ(Diagnose_GetLogLevel(), 3u);
  EXPECT_EQ(g_ulStatisticSwitch.load(), 1u);
}

}  // namespace
