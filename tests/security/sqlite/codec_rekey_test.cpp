// Rekey rewrites the pages in place: the same page count and free list, and
// every page the same plain bytes under the new key, as openssl decrypts
// them (pagecrypt.py); a rekey killed half-way rolls back to the old key.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "codec_env.h"
#include "security/sqlite/sqlite_codec.h"

namespace orv::sqltest {
namespace {

using test::TempDir;

constexpr size_t kPageSize = 1024;

// A table without INTEGER PRIMARY KEY, overflow rows and a long free list.
const char kFixture[] =
    "PRAGMA page_size=1024; CREATE TABLE note(tag TEXT, body BLOB);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
    "INSERT INTO note SELECT 'tag-' || i, randomblob(200 + i % 9 * 150) FROM n;"
    "DELETE FROM note WHERE rowid % 4 != 0;";

const char kSummary[] =
    "PRAGMA page_count; PRAGMA freelist_count;"
    "SELECT count(*), sum(rowid), sum(length(body)), substr(min(hex(body)), 1, 32), max(tag)"
    " FROM note;";

// Plain content of a database file: decrypted by openssl under `keyHex`,
// or the file itself when it is empty.
std::string PlainFile(const std::string& path, const std::string& keyHex,
                      const std::string& scratch) {
  if (keyHex.empty()) return FileBytes(path);
  if (!Convert("db", path, scratch, false, keyHex)) return "<convert failed>";
  return FileBytes(scratch);
}

// Pages that differ (page 1 from byte 100: its header counters change).
std::string DifferentPages(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  }
  std::string out;
  for (size_t off = 0; off < a.size(); off += kPageSize) {
    size_t from = off == 0 ? 100 : off;
    if (a.compare(from, off + kPageSize - from, b, from, off + kPageSize - from) != 0) {
      out += std::to_string(off / kPageSize + 1) + " ";
    }
  }
  return out;
}

TEST(CodecRekey, RewritesEveryPageInPlaceAndKeepsTheFreeList) {
  struct Case {
    const char* name;
    const unsigned char* key;  // null: rekey to no key
  };
  for (const Case& c : {Case{"to another key", OtherKey()}, Case{"to no key", nullptr}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("r.db");
    ASSERT_EQ(Exec(OpenKeyed(path).get(), kFixture), SQLITE_OK);
    const std::string before = PlainFile(path, KeyHex(), dir.file("before.db"));
    const std::string summary = Shell(dir.file("before.db"), kSummary);
    ASSERT_GT(before.size() / kPageSize, 200u);
    ASSERT_GT(std::stoi(Shell(dir.file("before.db"), "PRAGMA freelist_count")), 100) << summary;

    {
      Conn db = OpenKeyed(path);
      ASSERT_EQ(sqlite3_rekey_v2(db.get(), nullptr, c.key, c.key != nullptr ? 64 : 0), SQLITE_OK);
    }
    const std::string newHex = c.key != nullptr ? KeyHex(c.key) : "";
    const std::string after = PlainFile(path, newHex, dir.file("after.db"));
    EXPECT_EQ(DifferentPages(before, after), "");
    const std::string readable = c.key != nullptr ? dir.file("after.db") : path;
    EXPECT_EQ(Shell(readable, "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(Shell(readable, kSummary), summary);
    Conn old = OpenKeyed(path);
    EXPECT_EQ(Rows(old.get(), "SELECT count(*) FROM note"), "error 26");
    if (c.key != nullptr) {
      Conn now = OpenKeyed(path, c.key);
      EXPECT_EQ(Rows(now.get(), "PRAGMA integrity_check"), "ok\n");
    }
  }
}

TEST(CodecRekey, AttachedDatabaseIsRekeyedAloneAndInPlace) {
  TempDir dir;
  const std::string aux = dir.file("aux.db");
  ASSERT_EQ(Exec(OpenKeyed(aux).get(), kFixture), SQLITE_OK);
  const std::string before = PlainFile(aux, KeyHex(), dir.file("before.db"));
  {
    Conn db = OpenKeyed(dir.file("main.db"));
    ASSERT_EQ(Exec(db.get(), "CREATE TABLE m(x); INSERT INTO m VALUES('main-row');"
                             "ATTACH '" + aux + "' AS aux;"),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_rekey_v2(db.get(), "aux", OtherKey(), 64), SQLITE_OK);
    EXPECT_EQ(Rows(db.get(), "SELECT count(*) FROM aux.note"), "100\n");
    EXPECT_EQ(Rows(db.get(), "SELECT x FROM main.m"), "main-row\n");
  }
  EXPECT_EQ(DifferentPages(before, PlainFile(aux, KeyHex(OtherKey()), dir.file("after.db"))), "");
  EXPECT_EQ(Rows(OpenKeyed(dir.file("main.db")).get(), "SELECT x FROM m"), "main-row\n");
}

// Root VFS of the crash test: "unix" with the main database's writes
// counted; the armed one kills the process before it reaches the file.
std::atomic<int> g_writes_to_crash{0};
sqlite3_io_methods g_crash_methods;
int (*g_unix_write)(sqlite3_file*, const void*, int, sqlite3_int64) = nullptr;

int CrashingWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  if (g_writes_to_crash.load() > 0 && g_writes_to_crash.fetch_sub(1) == 1) raise(SIGKILL);
  return g_unix_write(f, buf, n, off);
}

int CrashOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
  sqlite3_vfs* unix = static_cast<sqlite3_vfs*>(vfs->pAppData);
  int rc = unix->xOpen(unix, name, file, flags, out);
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) != 0 && file->pMethods != nullptr) {
    g_crash_methods = *file->pMethods;
    g_unix_write = file->pMethods->xWrite;
    g_crash_methods.xWrite = CrashingWrite;
    file->pMethods = &g_crash_methods;
  }
  return rc;
}

TEST(CodecRekey, RekeyKilledHalfWayLeavesAJournalThatRestoresTheOldKey) {
  TempDir dir;
  const std::string path = dir.file("r.db");
  ASSERT_EQ(Exec(OpenKeyed(path).get(), kFixture), SQLITE_OK);
  const std::string rawBefore = FileBytes(path);
  const std::string before = PlainFile(path, KeyHex(), dir.file("before.db"));
  const std::string summary = Shell(dir.file("before.db"), kSummary);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    static sqlite3_vfs crash = *sqlite3_vfs_find("unix");
    crash.pAppData = sqlite3_vfs_find("unix");
    crash.zName = "crash-test";
    crash.xOpen = CrashOpen;
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE;
    if (sqlite3_vfs_register(&crash, 0) != SQLITE_OK ||
        Orvanta_sqlite3_open_keyed(path.c_str(), &db, flags, "crash-test", Key(), 64) != SQLITE_OK ||
        Exec(db, "PRAGMA cache_size=10") != SQLITE_OK) {
      _exit(2);
    }
    g_writes_to_crash = 20;  // pages spilled under the new key, the rest not yet
    sqlite3_rekey_v2(db, nullptr, OtherKey(), 64);
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  ASSERT_TRUE(Exists(path + "-journal"));
  EXPECT_NE(FileBytes(path), rawBefore) << "the crash should leave pages under the new key";

  // openssl's reading of the file and journal under the old key rolls back
  // in Debian's shell.
  ASSERT_TRUE(Convert("db", path, dir.file("dec.db"), false));
  ASSERT_TRUE(Convert("journal", path + "-journal", dir.file("dec.db-journal"), false));
  EXPECT_EQ(Shell(dir.file("dec.db"), "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(Shell(dir.file("dec.db"), kSummary), summary);

  {
    Conn db = OpenKeyed(path);
    EXPECT_EQ(Rows(db.get(), "PRAGMA integrity_check"), "ok\n");
  }
  EXPECT_FALSE(Exists(path + "-journal"));
  EXPECT_EQ(DifferentPages(before, PlainFile(path, KeyHex(), dir.file("restored.db"))), "");
}

}  // namespace
}  // namespace orv::sqltest
