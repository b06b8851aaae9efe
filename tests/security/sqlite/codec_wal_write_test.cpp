// WAL frames are held back and written together: a transaction must still
// read back its own spilled frames, other connections must see a commit as
// soon as it returns, the log must stay in the page format openssl reads
// and recover after a crash, frames of a rolled-back transaction must never
// overwrite another connection's, and a failed write of the held-back
// frames must fail the commit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "support/codec_env.h"

namespace orv::sqltest {
namespace {

using test::TempDir;

// Rows big enough that 200 of them outgrow any held-back batch.
const char kBulkInsert[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
    "INSERT INTO msg(sender, body, attachment) "
    "SELECT 'bulk', 'bulk-secret-' || i, printf('%%.*c', 3000, 'b') FROM n;";

std::string BulkInsert(int rows) {
  char sql[sizeof kBulkInsert + 16];
  snprintf(sql, sizeof sql, kBulkInsert, rows);
  return sql;
}

class WalPageSizes : public ::testing::TestWithParam<int> {};

TEST_P(WalPageSizes, SpilledTransactionReadsBackAndCommitIsVisibleAtOnce) {
  TempDir dir;
  const std::string path = dir.file("w.db");
  Conn writer = OpenKeyed(path);
  ASSERT_TRUE(writer);
  ASSERT_EQ(Exec(writer.get(), "PRAGMA page_size=" + std::to_string(GetParam()) + ";"),
            SQLITE_OK);
  ASSERT_EQ(Rows(writer.get(), "PRAGMA journal_mode=WAL"), "wal\n");
  // No fsync at commit: nothing but the codec pushes the frames out.
  ASSERT_EQ(Exec(writer.get(), "PRAGMA wal_autocheckpoint=0; PRAGMA synchronous=OFF;" + Workload(60)),
            SQLITE_OK);
  Conn reader = OpenKeyed(path);
  ASSERT_TRUE(reader);
  ASSERT_EQ(Rows(reader.get(), "SELECT count(*) FROM msg"), "48\n");

  // A tiny cache makes the pager spill frames mid-transaction and read them
  // back from the log.
  ASSERT_EQ(Exec(writer.get(), "PRAGMA cache_size=5; BEGIN;" + BulkInsert(200)), SQLITE_OK);
  EXPECT_EQ(Rows(writer.get(), "SELECT count(*), sum(length(attachment)), max(body) FROM msg "
                               "WHERE sender = 'bulk'"),
            "200|600000|bulk-secret-99\n");
  EXPECT_EQ(Rows(reader.get(), "SELECT count(*) FROM msg"), "48\n");
  ASSERT_EQ(Exec(writer.get(), "COMMIT"), SQLITE_OK);
  EXPECT_EQ(Rows(reader.get(), "SELECT count(*) FROM msg"), "248\n");

  ASSERT_EQ(test::RunCommand("cp '" + path + "' '" + dir.file("snap.db") + "' && cp '" + path +
                             "-wal' '" + dir.file("snap.db-wal") + "'")
                .status,
            0);
  EXPECT_EQ(FileBytes(path + "-wal").find("bulk-secret"), std::string::npos);
  ASSERT_TRUE(Convert("db", dir.file("snap.db"), dir.file("dec.db"), false));
  ASSERT_TRUE(Convert("wal", dir.file("snap.db-wal"), dir.file("dec.db-wal"), false));
  EXPECT_EQ(Shell(dir.file("dec.db"), "PRAGMA integrity_check; SELECT count(*), "
                                      "sum(length(attachment)) FROM msg WHERE sender = 'bulk';"),
            "ok\n200|600000\n");
}

INSTANTIATE_TEST_SUITE_P(Codec, WalPageSizes, ::testing::Values(4096, 65536));

TEST(CodecWal, CommitThatRewroteItsSpilledPagesSurvivesRecovery) {
  TempDir dir;
  const std::string path = dir.file("k.db");
  Conn db = OpenKeyed(path);
  ASSERT_TRUE(db);
  ASSERT_EQ(Rows(db.get(), "PRAGMA journal_mode=WAL"), "wal\n");
  ASSERT_EQ(Exec(db.get(), "PRAGMA wal_autocheckpoint=0; PRAGMA synchronous=OFF;" + Workload(20) +
                               "PRAGMA wal_checkpoint(TRUNCATE);"),
            SQLITE_OK);
  // Pages spilled early in the transaction change again before the commit:
  // SQLite overwrites their frames and then rewrites the checksums of the
  // frame headers after the commit frame.
  ASSERT_EQ(Exec(db.get(), "PRAGMA cache_size=5; BEGIN;" + BulkInsert(40) +
                               "UPDATE msg SET sender = 'again' WHERE sender = 'bulk'; COMMIT;"),
            SQLITE_OK);
  // The files as a crash would leave them, without the shared index: the
  // log is recovered from its checksums.
  ASSERT_EQ(test::RunCommand("cp '" + path + "' '" + dir.file("crash.db") + "' && cp '" + path +
                             "-wal' '" + dir.file("crash.db-wal") + "'")
                .status,
            0);
  Conn recovered = OpenKeyed(dir.file("crash.db"));
  ASSERT_TRUE(recovered);
  EXPECT_EQ(Rows(recovered.get(), "SELECT count(*), sum(sender = 'again') FROM msg"), "56|40\n");
  EXPECT_EQ(Rows(recovered.get(), "PRAGMA integrity_check"), "ok\n");
}

// Locking mode of the connection whose transaction rolls back: in exclusive
// mode the WAL write lock is never taken, and the end of the mode is what
// lets other connections write.
class RollbackLockingModes : public ::testing::TestWithParam<const char*> {};

TEST_P(RollbackLockingModes, RolledBackFramesNeverLandOnAnotherConnectionsCommit) {
  const std::string mode = GetParam();
  TempDir dir;
  const std::string path = dir.file("r.db");
  Conn a = OpenKeyed(path);
  ASSERT_TRUE(a);
  ASSERT_EQ(Rows(a.get(), "PRAGMA journal_mode=WAL"), "wal\n");
  // Checkpointed: the rows are read from the database file, so nothing
  // reads the log during A's transaction below.
  ASSERT_EQ(Exec(a.get(), "PRAGMA wal_autocheckpoint=0;" + Workload(20) + BulkInsert(40) +
                              "PRAGMA wal_checkpoint(TRUNCATE);"),
            SQLITE_OK);
  ASSERT_EQ(Rows(a.get(), "PRAGMA locking_mode=" + mode), mode + "\n");
  // A rewrites every bulk row in place with a tiny cache, so pages spill to
  // the log past its end, and rolls back; B then commits frames at those
  // same offsets.
  ASSERT_EQ(Exec(a.get(), "PRAGMA cache_size=5; BEGIN;"
                          "UPDATE msg SET attachment = printf('%.*c', 3000, 'a') WHERE sender = 'bulk';"
                          "ROLLBACK;"),
            SQLITE_OK);
  ASSERT_EQ(Rows(a.get(), "PRAGMA locking_mode=normal"), "normal\n");
  ASSERT_EQ(Rows(a.get(), "SELECT count(*) FROM msg"), "56\n");  // leaves exclusive mode
  Conn b = OpenKeyed(path);
  ASSERT_TRUE(b);
  ASSERT_EQ(Exec(b.get(), "UPDATE msg SET sender = 'b-' || id; INSERT INTO msg(body) VALUES('from-b');"),
            SQLITE_OK);
  // A touches the log again (a read, then its close) after B's commit.
  EXPECT_EQ(Rows(a.get(), "SELECT count(*), sum(sender LIKE 'b-%') FROM msg"), "57|56\n");
  a = Conn();
  Conn c = OpenKeyed(path);
  ASSERT_TRUE(c);
  EXPECT_EQ(Rows(c.get(), "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(Rows(c.get(), "SELECT count(*), sum(sender LIKE 'b-%'), sum(body = 'from-b'), "
                          "sum(attachment LIKE 'a%') FROM msg"),
            "57|56|1|0\n");
}

INSTANTIATE_TEST_SUITE_P(Codec, RollbackLockingModes, ::testing::Values("normal", "exclusive"));

TEST(CodecWal, CommitWhoseFramesCannotBeWrittenFails) {
  TempDir dir;
  const std::string path = dir.file("f.db");
  {
    Conn db = OpenKeyed(path);
    ASSERT_TRUE(db);
    ASSERT_EQ(Rows(db.get(), "PRAGMA journal_mode=WAL"), "wal\n");
    ASSERT_EQ(Exec(db.get(), Workload(20) + "PRAGMA wal_checkpoint(TRUNCATE);"), SQLITE_OK);
  }
  ASSERT_LT(FileBytes(path).size(), 64u * 1024);
  // In a child: files may not grow past 64 KiB, so the ~120 KiB of frames of
  // one transaction (fewer than are ever held back) fail at the commit.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64 * 1024, 64 * 1024};
    Conn db = OpenKeyed(path);
    if (!db || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    if (Exec(db.get(), "PRAGMA synchronous=OFF; BEGIN;" + BulkInsert(40)) != SQLITE_OK) _exit(11);
    int rc = Exec(db.get(), "COMMIT");
    if (rc == SQLITE_OK) _exit(12);
    if (Rows(db.get(), "SELECT count(*) FROM msg WHERE sender = 'bulk'") != "0\n") _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 set-up, 11 insert, 12 commit succeeded, 13 rows kept";

  Conn db = OpenKeyed(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(Rows(db.get(), "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(Rows(db.get(), "SELECT count(*), sum(sender = 'bulk') FROM msg"), "16|0\n");
}

}  // namespace
}  // namespace orv::sqltest
