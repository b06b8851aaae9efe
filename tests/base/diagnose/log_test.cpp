/*
 * Checks the lines WriteLog produces: header, level filter, cut at the maximum length, and
 * behaviour without a format or a sink, and also the limits of the stored log path. The fixture
 * fixes the clock and the time zone, so expected headers can be written as literals apart from the
 * thread id, which is read at run time. The line tests log first and then drain the capturing sink
 * with Take, which leaves it empty for the next step.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "diagnose_fixture.h"

namespace orv::test {
namespace {

// 2026-03-07 04:05:06.789 UTC (epoch from Python's calendar.timegm).
void FixedClock(struct timeval* now) {
  now->tv_sec = 1772856306;
  // Shown in the header as 789, in whole milliseconds.
  now->tv_usec = 789123;
}

class TunnelLogTest : public DiagnoseTest {
 protected:
  // The base SetUp clears the clock and the sink, so both are set after it. tzset makes the C
  // library take up the new TZ value.
  void SetUp() override {
    DiagnoseTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    Diagnose_SetClock(&FixedClock);
    Capture();
  }
  // The kernel's id of the calling thread, which the header shows first inside magic[].
  static std::string Tid() { return std::to_string(syscall(SYS_gettid)); }
};

TEST_F(TunnelLogTest, LineHasExactHeaderMessageAndSingleLf) {
  WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_NOTICE, "Fn", 42, "value %d of %s", 7, "x");
  WriteLog(1, DIAG_LEVEL_ERR, nullptr, 0, "%s", "");
  const auto lines = CapturingSink::Take();
  ASSERT_EQ(lines.size(), 2u);
  // Date and time fields carry no leading zeros (2026-3-7, not 2026-03-07). The second number in
  // magic[] is the line argument, 42; the function name does not appear.
  const std::string first = "VO-ViZ 2026-3-7 4:5:6:789 Level[NOTICE] magic[" + Tid() + " 42]:value 7 of x\n";
  EXPECT_EQ(lines[0].text, first);
  EXPECT_EQ(lines[0].length, first.size());
  EXPECT_EQ(lines[0].level, DIAG_LEVEL_NOTICE);
  // A null function name and an empty message still give a full header and the LF.
  EXPECT_EQ(lines[1].text, "VO-ViZ 2026-3-7 4:5:6:789 Level[ERR] magic[" + Tid() + " 0]:\n");
}

TEST_F(TunnelLogTest, LevelTextsAndUnknownLevels) {
  // The context level is 0 after Reset, so the unknown levels 0 and 5 reach the sink too. Level 4
  // is absent because DEBUG is not delivered.
  const struct {
    uint32_t level;
    const char* text;
  } cases[] = {{1, "ERR"}, {2, "WARN"}, {3, "NOTICE"}, {0, "UNRECOGNIZED_LEVEL"}, {5, "UNRECOGNIZED_LEVEL"}};
  for (const auto& c : cases) {
    WriteLog(DIAG_MODULE_DEFAULT, c.level, "f", 1, "m");
    const auto lines = CapturingSink::Take();
    ASSERT_EQ(lines.size(), 1u) << c.level;
    EXPECT_NE(lines[0].text.find(std::string(" Level[") + c.text + "] "), std::string::npos)
        << lines[0].text;
  }
}

TEST_F(TunnelLogTest, LevelTableBeforeAndAfterDiagnosticsStart) {
  // Rows: context level; columns: line levels 0..5 (1 = reaches the sink).
  const struct {
    uint32_t context;
    int reaches[6];
  } table[] = {
      {0, {1, 1, 1, 1, 0, 1}},  // before the diagnostics task: all but DEBUG
      {1, {0, 1, 0, 0, 0, 0}},
      {2, {0, 1, 1, 0, 0, 0}},
      {3, {0, 1, 1, 1, 0, 0}},
      {4, {0, 1, 1, 1, 0, 0}},  // DEBUG never leaves the logger
  };
  for (const auto& row : table) {
    Diagnose_SetLogLevel(row.context);
    for (uint32_t level = 0; level <= 5; ++level) {
      WriteLog(DIAG_MODULE_DEFAULT, level, "f", 1, "line");
      EXPECT_EQ(CapturingSink::Take().size(), static_cast<size_t>(row.reaches[level]))
          << "context " << row.context << " level " << level;
    }
  }
  // Starting from 0 shows that Diagnose_LogInit itself raises the context to NOTICE.
  Diagnose_SetLogLevel(0);
  EXPECT_EQ(Diagnose_LogInit(), 0);
  EXPECT_EQ(Diagnose_GetLogLevel(), DIAG_LEVEL_NOTICE);
}

TEST_F(TunnelLogTest, LongMessageIsCutTo894CharactersPlusLf) {
  const std::string message(2000, 'a');
  WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_WARN, "f", 9, "%s", message.c_str());
  auto lines = CapturingSink::Take();
  ASSERT_EQ(lines.size(), 1u);
  // The header counts towards the 894 characters; the LF comes on top, giving 895.
  EXPECT_EQ(lines[0].text.size(), 895u);
  EXPECT_EQ(lines[0].length, 895u);
  EXPECT_EQ(lines[0].text.back(), '\n');
  EXPECT_EQ(lines[0].text.find('\n'), 894u);

  // At the boundary: a line of exactly 894 characters is whole, one more is cut.
  const size_t header = lines[0].text.find(":a") + 1;
  // The header has the same length in each of these lines, as clock, thread, level and line number
  // stay the same. If it took 60 characters, 834 would be left for the message: 834 b's fit whole,
  // and of 835 the last is dropped, so both lines measure 895.
  for (size_t extra : {0, 1}) {
    const std::string fit(894 - header + extra, 'b');
    WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_WARN, "f", 9, "%s", fit.c_str());
    lines = CapturingSink::Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.size(), 895u);
    EXPECT_EQ(lines[0].text.substr(header, 894 - header), std::string(894 - header, 'b'));
  }
}

TEST_F(TunnelLogTest, NullFormatNoSinkAndShorthands) {
  WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_ERR, "f", 1, nullptr);
  EXPECT_TRUE(CapturingSink::Take().empty());

  // The shorthands take finished text, not a format: %s and %d must come out unchanged.
  WriteErrLog("100% sure %s", 0, "fn");
  WriteLogEx("ex %d");
  auto lines = CapturingSink::Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, DIAG_LEVEL_ERR);
  EXPECT_TRUE(lines[0].text.ends_with("]:100% sure %s\n")) << lines[0].text;
  EXPECT_EQ(lines[1].level, DIAG_LEVEL_NOTICE);
  EXPECT_TRUE(lines[1].text.ends_with("]:ex %d\n")) << lines[1].text;

  EXPECT_EQ(Diagnose_GetLogCallBackPtr(), &CapturingSink::Sink);
  Diagnose_API_SetLogCallBackPtr(nullptr);
  // Without a sink the call still returns 0, and the line is lost rather than kept for the sink
  // installed next.
  EXPECT_EQ(WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_ERR, "f", 1, "dropped"), 0);
  Capture();
  EXPECT_TRUE(CapturingSink::Take().empty());
}

TEST_F(TunnelLogTest, LogPathKeepsAtMost127Characters) {
  char out[256];
  EXPECT_EQ(Diagnose_SetLogPath(std::string(127, 'p').c_str()), 0u);
  EXPECT_EQ(Diagnose_GetLogPath(out, sizeof out), 0u);
  EXPECT_EQ(std::string(out), std::string(127, 'p'));
  EXPECT_EQ(Diagnose_SetLogPath(std::string(128, 'q').c_str()), 1u);
  // Ten bytes cannot hold the 127 characters stored, so the call reports 1.
  EXPECT_EQ(Diagnose_GetLogPath(out, 10), 1u);
  EXPECT_EQ(Diagnose_GetLogPath(out, sizeof out), 0u);
  // The refused path of 128 characters has left the earlier one in place.
  EXPECT_EQ(std::string(out), std::string(127, 'p'));
}

}  // namespace
}  // namespace orv::test
