// Crash recovery through the codec: a writer killed with SIGKILL in the
// middle of a transaction leaves a WAL or a hot rollback journal whose page
// copies are encrypted; both the codec and Debian's shell (on the openssl
// decryption of the same files) recover the committed state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/codec_env.h"
#include "security/sqlite/sqlite_codec.h"

namespace orv::sqltest {
namespace {

using test::TempDir;

// Forks a writer that commits 80 rows, then starts a transaction that
// rewrites every row with a small cache (so dirty pages reach the log or the
// database file), reports, and waits to be killed.
void CrashWriterMidTransaction(const std::string& path, const std::string& journalMode) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    Conn db = OpenKeyed(path);
    bool ok = db && Rows(db.get(), "PRAGMA journal_mode=" + journalMode) == journalMode + "\n" &&
              Exec(db.get(), "PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=10;" + Workload(100)) == SQLITE_OK &&
              Exec(db.get(),
                   "BEGIN; UPDATE msg SET body = 'uncommitted-' || id || "
                   "printf('%.*c', 2000, 'u');"
                   "INSERT INTO msg(body) SELECT 'uncommitted-new' FROM msg;") == SQLITE_OK;
    char c = ok ? 'r' : 'f';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ssize_t n = read(ready[0], &c, 1);
  close(ready[0]);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(c, 'r') << "writer failed before the crash point";
  ASSERT_TRUE(WIFSIGNALED(status));
}

void Copy(const std::string& from, const std::string& to) {
  ASSERT_EQ(test::RunCommand("cp '" + from + "' '" + to + "'").status, 0);
}

TEST(CodecRecovery, WalKeepsCommittedRowsAfterWriterKilledMidTransaction) {
  TempDir dir;
  const std::string path = dir.file("w.db");
  CrashWriterMidTransaction(path, "wal");
  ASSERT_TRUE(Exists(path + "-wal"));
  EXPECT_EQ(FileBytes(path + "-wal").find("uncommitted-"), std::string::npos);

  // The same files, decrypted by openssl, recover in Debian's shell.
  ASSERT_TRUE(Convert("db", path, dir.file("dec.db"), false));
  ASSERT_TRUE(Convert("wal", path + "-wal", dir.file("dec.db-wal"), false));
  EXPECT_NE(FileBytes(dir.file("dec.db-wal")).find("uncommitted-"), std::string::npos)
      << "the crash should leave uncommitted frames in the log";
  EXPECT_EQ(
      Shell(dir.file("dec.db"), "PRAGMA integrity_check; SELECT count(*), sum(body LIKE 'uncommitted%') FROM msg;"),
      "ok\n80|0\n");

  Conn db = OpenKeyed(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(Rows(db.get(), "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(Rows(db.get(), "SELECT count(*), sum(body LIKE 'uncommitted%') FROM msg"), "80|0\n");
  EXPECT_EQ(Exec(db.get(), "INSERT INTO msg(body) VALUES('after'); PRAGMA wal_checkpoint(TRUNCATE);"), SQLITE_OK);
  EXPECT_EQ(Rows(db.get(), "SELECT count(*) FROM msg"), "81\n");
}

TEST(CodecRecovery, HotRollbackJournalRestoresCommittedRows) {
  TempDir dir;
  const std::string path = dir.file("j.db");
  CrashWriterMidTransaction(path, "delete");
  ASSERT_TRUE(Exists(path + "-journal"));
  std::string journal = FileBytes(path + "-journal");
  EXPECT_EQ(journal.find("secret-body"), std::string::npos);

  // Without the journal the decrypted file shows the half-written change;
  // with the decrypted journal the shell rolls it back.
  ASSERT_TRUE(Convert("db", path, dir.file("torn.db"), false));
  EXPECT_NE(FileBytes(dir.file("torn.db")).find("uncommitted-"), std::string::npos)
      << "the crash should leave spilled pages in the database file";
  Copy(dir.file("torn.db"), dir.file("dec.db"));
  ASSERT_TRUE(Convert("journal", path + "-journal", dir.file("dec.db-journal"), false));
  EXPECT_EQ(
      Shell(dir.file("dec.db"), "PRAGMA integrity_check; SELECT count(*), sum(body LIKE 'uncommitted%') FROM msg;"),
      "ok\n80|0\n");

  Conn db = OpenKeyed(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(Rows(db.get(), "SELECT count(*), sum(body LIKE 'uncommitted%') FROM msg"), "80|0\n");
  EXPECT_EQ(Rows(db.get(), "PRAGMA integrity_check"), "ok\n");
  EXPECT_FALSE(Exists(path + "-journal"));
}

// A commit in the rollback-journal mode hands its pages to the codec, which
// writes them together when the journal is about to end. When one of them
// cannot be written there, the journal must outlive the half-written pages:
// the commit fails and the database reads as before, in this connection, in
// a new one and in Debian's shell on the decrypted files.
TEST(CodecRecovery, PagesThatFailAtTheJournalsEndRollBack) {
  TempDir dir;
  const std::string path = dir.file("f.db");
  Conn db = OpenKeyed(path);
  ASSERT_TRUE(db);
  ASSERT_EQ(Rows(db.get(), "PRAGMA journal_mode=delete"), "delete\n");
  ASSERT_EQ(Exec(db.get(), Workload(100)), SQLITE_OK);
  // Without a sync of the database the journal's end is the last point
  // where the pages can go out.
  ASSERT_EQ(Exec(db.get(), "PRAGMA synchronous=OFF"), SQLITE_OK);
  const std::string before = Rows(db.get(), "SELECT id, body FROM msg ORDER BY id");
  // The second page to reach the file fails: the first is already there.
  Orvanta_sqlite3_FailDatabaseWrite(2);
  const int rc = Exec(db.get(), "UPDATE msg SET body = 'changed-' || id || printf('%.*c', 300, 'c')");
  Orvanta_sqlite3_FailDatabaseWrite(0);
  EXPECT_EQ(rc & 0xff, SQLITE_IOERR);
  // What the connection saw of the file before it read it again.
  ASSERT_TRUE(Convert("db", path, dir.file("dec.db"), false));
  if (Exists(path + "-journal")) {
    ASSERT_TRUE(Convert("journal", path + "-journal", dir.file("dec.db-journal"), false));
  }
  EXPECT_EQ(Shell(dir.file("dec.db"), "PRAGMA integrity_check; SELECT count(*), sum(body LIKE 'changed%') FROM msg;"),
            "ok\n80|0\n");

  EXPECT_EQ(Rows(db.get(), "SELECT id, body FROM msg ORDER BY id"), before);
  Conn again = OpenKeyed(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(Rows(again.get(), "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(Rows(again.get(), "SELECT id, body FROM msg ORDER BY id"), before);
  EXPECT_EQ(Exec(again.get(), "UPDATE msg SET body = 'later'"), SQLITE_OK);
  EXPECT_EQ(Rows(again.get(), "SELECT count(*) FROM msg WHERE body = 'later'"), "80\n");
}

}  // namespace
}  // namespace orv::sqltest
