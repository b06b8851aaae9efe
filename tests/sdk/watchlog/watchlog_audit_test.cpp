/*
 * Checks when the watch log audits an operation, how it builds a record line and when it treats a
 * call as a repeat. The fixture tests change settings through the KVY_API setters and read the
 * effect back through the ShouldWriteLog functions and g_stWatchLogCtx; that state outlives a
 * test, so the teardown resets it. The record tests compare FormatRecord with a line computed
 * separately in Python and probe its length limit. The last test moves a virtual clock by hand, so
 * its two-second window involves no real waiting.
 */
#include "sdk/watchlog/watchlog_audit.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/scoped_runtime.h"
#include "support/process.h"

namespace {

class WatchLogAuditTest : public ::testing::Test {
 protected:
  // The settings belong to the process, not to the fixture, so they must be put back here. The
  // interval table expects 60 in its first row without having set it, so another value here would
  // break that row whenever a fixture test ran before it.
  void TearDown() override {
    KVY_API_ResetExcludePath();
    (void)KVY_API_SetWatchLogState(0);
    (void)KVY_API_SetSendInterval(60);
  }
};

TEST_F(WatchLogAuditTest, AuditTable) {
  // One pattern ends in a slash and the other does not. The table shows that the slash form still
  // excludes the folder itself: "/w/watchlog" gives 0.
  ASSERT_EQ(KVY_API_AddExcludePath("/w/watchlog/"), 0);
  ASSERT_EQ(KVY_API_AddExcludePath("/w/tmp"), 0);
  EXPECT_EQ(KVY_API_AddExcludePath(nullptr), 1);
  // An audited value of 0 means the path was excluded. The three certificate operations give 1
  // even under an excluded folder, and a null path gives 1 for a certificate write but 0 for an
  // open.
  const struct {
    const char* path;
    uint32_t type;
    uint32_t audited;
  } cases[] = {
      {"/w/watchlog/20170327_120000.log", WATCHLOG_OP_OPEN, 0},
      {"/w/watchlog", WATCHLOG_OP_CREATE, 0},
      {"/w/watchlog-x/a.txt", WATCHLOG_OP_CREATE, 0},  // continues the folder's name with "-"
      {"/w/watchlogs/a.txt", WATCHLOG_OP_CREATE, 1},
      {"/w/doc/a.txt", WATCHLOG_OP_REMOVE, 1},
      {"/w/tmp/x", WATCHLOG_OP_RENAME, 0},
      {"/w/tmpfile", WATCHLOG_OP_RENAME, 1},
      // The end is looked for at the pattern's length from the path's start.
      {"/x/w/tmp", WATCHLOG_OP_OPEN, 1},
      {"/w/watchlog/a.log", WATCHLOG_OP_CERT_WRITE, 1},
      {"/w/watchlog/a.log", WATCHLOG_OP_CERT_READ, 1},
      {"/w/watchlog/a.log", WATCHLOG_OP_CERT_DELETE, 1},
      {nullptr, WATCHLOG_OP_CERT_WRITE, 1},
      {nullptr, WATCHLOG_OP_OPEN, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WatchLog_ShouldWriteLog(c.type, c.path), c.audited) << (c.path ? c.path : "(null)") << " " << c.type;

  // After the reset a log file in the formerly excluded folder is audited, which shows that the
  // zeros above came from the list.
  EXPECT_EQ(KVY_API_ResetExcludePath(), 0);
  EXPECT_EQ(WatchLog_ShouldWriteLog(WATCHLOG_OP_OPEN, "/w/watchlog/a.log"), 1u);
}

// The rows run in order on shared state, and each expects what earlier rows left behind. Interval
// 21600 is accepted; 21601 then returns 1 and the interval stays 21600. In the same way state 2 is
// refused and the state stays 1.
TEST_F(WatchLogAuditTest, StateAndIntervalAcceptOnlyTheirRanges) {
  ASSERT_EQ(KVY_API_AddExcludePath("/w/watchlog"), 0);
  // Filled in by hand so that the last row, which switches the log off, has a file name to clear.
  g_stWatchLogCtx.currentFile = "/w/watchlog/20170327_120000.log";
  const struct {
    bool state;  // else interval
    uint32_t value;
    int result;
    uint32_t enabled, interval;  // afterwards
  } cases[] = {
      {true, 1, 0, 1, 60},      {false, 0, 1, 1, 60},     {false, 1, 0, 1, 1},
      {false, 21600, 0, 1, 21600}, {false, 21601, 1, 1, 21600}, {true, 2, 1, 1, 21600},
      {true, 0, 0, 0, 21600},
  };
  for (const auto& c : cases) {
    const int rc = c.state ? KVY_API_SetWatchLogState(c.value) : KVY_API_SetSendInterval(c.value);
    EXPECT_EQ(rc, c.result) << (c.state ? "state " : "interval ") << c.value;
    EXPECT_EQ(WatchLog_Api_ShouldWriteLog(), c.enabled) << c.value;
    EXPECT_EQ(g_stWatchLogCtx.sendInterval.load(), c.interval) << c.value;
  }
  // Switched off: the exclude list and the current file are gone.
  EXPECT_EQ(WatchLog_ShouldWriteLog(WATCHLOG_OP_OPEN, "/w/watchlog/a.log"), 1u);
  EXPECT_EQ(g_stWatchLogCtx.currentFile, "");
}

// The limit counts input characters, not output. 510 letters plus "<" are 511 characters, so the
// bracket is escaped and the result grows to 514; with 511 letters the input is 512 long and comes
// back unchanged.
TEST(WatchLogRecord, EscapingStopsAt512Characters) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a<b>&c", "a&lt;b&gt;&amp;c"},
      {"plain.txt", "plain.txt"},
      {"", ""},
      {std::string(510, 'x') + "<", std::string(510, 'x') + "&lt;"},
      {std::string(511, 'x') + "<", std::string(511, 'x') + "<"},
  };
  for (const auto& c : cases) EXPECT_EQ(WatchLog_TransferSpecialSymbols(c.in), c.out) << c.in.size();
}

// The same line built by Python from the documented format.
constexpr const char* kPythonRecord = R"(
import sys
def esc(s):
    return s.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')
for row in sys.stdin.read().split('\n'):
    if not row:
        continue
    t, path, size, proc, dev, user, net, when = row.split('\t')
    name = esc(path.rsplit('/', 1)[-1])
    proc = esc(proc) if proc else '(null)'
    y, mo, d, h, mi, s = (int(v) for v in when.split(','))
    sys.stdout.write('<dict><key>operateType</key><value>%s</value> <key>fileName</key><value>%s</value>'
                     '<key>fileSize</key><value>%s</value> <key>processName</key><value>%s</value> '
                     '<key>deviceID</key><value>%s</value><key>userName</key><value>%s</value>'
                     '<key>netWorkStatus</key><value>%s</value> <key>operateTime</key> '
                     '<value>%d-%02d-%02d %02d:%02d:%02d</value></dict>\n'
                     % (t, name, size, proc, dev, user, net, y, mo, d, h, mi, s))
)";

TEST(WatchLogRecord, LineEqualsTheOneBuiltByPython) {
  using orv::sdk::watchlog::RecordFields;
  // The rows cover an empty process name, written as "(null)", a path without a slash, which is
  // its own file name, and one-digit date parts, which are padded: 3, 27, 9, 5, 7 becomes "03-27
  // 09:05:07".
  const RecordFields cases[] = {
      {2, "/work/docs/a<b>.txt", 1234, "", "dev-1", "alice", 0, 2017, 3, 27, 9, 5, 7},
      {5, "keyspace_client_certificate", 900, "", "dev-1", "bob", 999, 2026, 12, 12, 23, 59, 59},
      {4, "/w/x&y/renamed & moved", 0, "app<1>", "d", "u", 1, 1999, 1, 1, 0, 0, 0},
  };
  std::string input, ours;
  // Tabs separate the eight fields, newlines the rows and commas the date parts, so a test value
  // must contain no tab or newline or the script would split it wrongly.
  for (const auto& f : cases) {
    input += std::to_string(f.type) + "\t" + f.path + "\t" + std::to_string(f.size) + "\t" + f.processName + "\t" +
             f.deviceId + "\t" + f.userName + "\t" + std::to_string(f.netStatus) + "\t" + std::to_string(f.year) +
             "," + std::to_string(f.month) + "," + std::to_string(f.day) + "," + std::to_string(f.hour) + "," +
             std::to_string(f.minute) + "," + std::to_string(f.second) + "\n";
    const auto line = orv::sdk::watchlog::FormatRecord(f);
    ASSERT_TRUE(line.has_value()) << f.path;
    ours += *line;
  }
  const auto python = orv::test::RunPython(kPythonRecord, input);
  ASSERT_EQ(python.status, 0);
  EXPECT_EQ(ours, python.output);
  // A fixed expectation beside the comparison, so that the same escaping mistake on both sides
  // would still be noticed.
  EXPECT_NE(ours.find("<value>a&lt;b&gt;.txt</value>"), std::string::npos);
}

TEST(WatchLogRecord, RecordPastThe1023CharacterLimitIsRefused) {
  orv::sdk::watchlog::RecordFields f{1, "", 0, "", "dev", "user", 0, 2017, 3, 27, 9, 5, 7};
  // With an empty path this is the length of everything but the file name. Only the part after the
  // last slash enters the record and "n" needs no escaping, so 1023 - fixed letters fill it
  // exactly: a fixed part of 300 would take 723.
  const size_t fixed = orv::sdk::watchlog::FormatRecord(f)->size();
  f.path = "/w/" + std::string(1023 - fixed, 'n');
  ASSERT_TRUE(orv::sdk::watchlog::FormatRecord(f).has_value());
  EXPECT_EQ(orv::sdk::watchlog::FormatRecord(f)->size(), 1023u);
  // One more letter would make 1024 characters; the record is then refused as a whole, not cut
  // short.
  f.path += "n";
  EXPECT_FALSE(orv::sdk::watchlog::FormatRecord(f).has_value());
}

}  // namespace

namespace {

TEST(WatchLogRepeat, SameCallWithinTwoSecondsIsSkipped) {
  orv::platform::testing::ScopedRuntime rt;
  // The cast is unchecked and relies on ScopedRuntime having installed a VirtualClock, so rt must
  // be created first and outlive this reference.
  auto& clock = static_cast<orv::platform::VirtualClock&>(rt.runtime().clock());
  using std::chrono::milliseconds;
  // A repeat does not renew the remembered time: calls at 0, 1000 and 2000 ms are followed by a
  // new record at 2001 ms, although the previous call was 1 ms earlier. The last row shows that
  // only the latest call is remembered, since renaming b.txt makes a.txt new again with no time
  // passed.
  const struct {
    int64_t afterMs;  // since the previous step
    uint32_t type;
    const char* path;
    bool repeated;
  } steps[] = {
      {0, WATCHLOG_OP_OPEN, "/w/a.txt", false},
      {1000, WATCHLOG_OP_OPEN, "/w/a.txt", true},
      {1000, WATCHLOG_OP_OPEN, "/w/a.txt", true},  // 2 s after the remembered call
      {1, WATCHLOG_OP_OPEN, "/w/a.txt", false},    // just past 2 s: a new record
      {0, WATCHLOG_OP_RENAME, "/w/a.txt", false},  // open then rename: two records
      {0, WATCHLOG_OP_RENAME, "/w/b.txt", false},
      {0, WATCHLOG_OP_RENAME, "/w/a.txt", false},
  };
  for (const auto& s : steps) {
    clock.advanceBy(milliseconds(s.afterMs));
    EXPECT_EQ(orv::sdk::watchlog::IsRepeatedCall(s.type, s.path), s.repeated) << s.type << " " << s.path;
  }
}

}  // namespace
