// Rekey rewrites the pages in place: the same page count and free list, and
// every page the same plain bytes under the new key, as openssl decrypts
// them (pagecrypt.py), for the main or an attached database; a commit by
// another connection just before the rewrite locks is kept, and a rekey
// killed half-way rolls back to the old key.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "support/codec_env.h"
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

// Commits in the rollback-journal mode rewrite page 1 for its header before
// and after a rekey on the same connection, and a schema change in between
// changes the rest of it: every stored page 1 must be under the key of its
// time, as openssl reads it.
TEST(CodecRekey, CommitsAroundARekeyOnOneConnectionKeepPageOneUnderTheCurrentKey) {
  TempDir dir;
  const std::string path = dir.file("r.db");
  {
    Conn db = OpenKeyed(path);
    ASSERT_EQ(Exec(db.get(), "PRAGMA journal_mode=DELETE"), SQLITE_OK);
    ASSERT_EQ(Exec(db.get(), kFixture), SQLITE_OK);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Exec(db.get(), "INSERT INTO note VALUES('before', x'00')"), SQLITE_OK);
    }
    ASSERT_EQ(sqlite3_rekey_v2(db.get(), nullptr, OtherKey(), 64), SQLITE_OK);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Exec(db.get(), "INSERT INTO note VALUES('after', x'01')"), SQLITE_OK);
    }
    ASSERT_EQ(Exec(db.get(), "CREATE TABLE late(x); INSERT INTO late VALUES(1);"), SQLITE_OK);
    ASSERT_EQ(Exec(db.get(), "INSERT INTO note VALUES('last', x'02')"), SQLITE_OK);
  }
  const std::string plain = dir.file("plain.db");
  ASSERT_NE(PlainFile(path, KeyHex(OtherKey()), plain), "<convert failed>");
  EXPECT_EQ(Shell(plain, "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(Shell(plain, "SELECT count(*) FROM late; SELECT tag, count(*) FROM note WHERE tag IN "
                         "('before', 'after', 'last') GROUP BY tag ORDER BY tag"),
            "1\nafter|3\nbefore|3\nlast|1\n");
}

// Root VFS "hook-test": "unix" with two hooks on the main database file.
// An armed write count kills the process at that write, before it reaches
// the file; an armed lock hook runs just before the next shared lock taken
// while a rekey's source view is registered.
std::atomic<int> g_writes_to_crash{0};
std::function<void()> g_before_lock;
sqlite3_io_methods g_hook_methods;
int (*g_unix_write)(sqlite3_file*, const void*, int, sqlite3_int64) = nullptr;
int (*g_unix_lock)(sqlite3_file*, int) = nullptr;

int CrashingWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  if (g_writes_to_crash.load() > 0 && g_writes_to_crash.fetch_sub(1) == 1) raise(SIGKILL);
  return g_unix_write(f, buf, n, off);
}

bool RekeySourceRegistered() {
  for (sqlite3_vfs* v = sqlite3_vfs_find(nullptr); v != nullptr; v = v->pNext) {
    if (std::string_view(v->zName).starts_with("orv-codec-rekey-")) return true;
  }
  return false;
}

int HookedLock(sqlite3_file* f, int level) {
  if (level == SQLITE_LOCK_SHARED && g_before_lock && RekeySourceRegistered()) {
    std::function<void()> run = std::move(g_before_lock);
    g_before_lock = nullptr;
    run();
  }
  return g_unix_lock(f, level);
}

int HookOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
  sqlite3_vfs* unix = static_cast<sqlite3_vfs*>(vfs->pAppData);
  int rc = unix->xOpen(unix, name, file, flags, out);
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) != 0 && file->pMethods != nullptr) {
    g_hook_methods = *file->pMethods;
    g_unix_write = file->pMethods->xWrite;
    g_unix_lock = file->pMethods->xLock;
    g_hook_methods.xWrite = CrashingWrite;
    g_hook_methods.xLock = HookedLock;
    file->pMethods = &g_hook_methods;
  }
  return rc;
}

Conn OpenThroughHooks(const std::string& path) {
  static sqlite3_vfs hooks = [] {
    sqlite3_vfs v = *sqlite3_vfs_find("unix");
    v.pAppData = sqlite3_vfs_find("unix");
    v.zName = "hook-test";
    v.xOpen = HookOpen;
    return v;
  }();
  static const int registered = sqlite3_vfs_register(&hooks, 0);
  sqlite3* db = nullptr;
  if (registered != SQLITE_OK || Orvanta_sqlite3_open_keyed(path.c_str(), &db, SQLITE_OPEN_READWRITE,
                                                            "hook-test", Key(), 64) != SQLITE_OK) {
    return Conn();
  }
  return Conn(db);
}

// The copy reads its first page before it holds the lock: a commit that
// lands in between must still be copied whole.
TEST(CodecRekey, CommitJustBeforeTheRekeyLocksIsCopiedToo) {
  TempDir dir;
  const std::string path = dir.file("r.db");
  ASSERT_EQ(Exec(OpenKeyed(path).get(), kFixture), SQLITE_OK);
  Conn db = OpenThroughHooks(path);
  Conn other = OpenKeyed(path);
  ASSERT_TRUE(db && other);
  int late = -1;
  g_before_lock = [&] {
    late = Exec(other.get(), "INSERT INTO note SELECT 'late-' || rowid, randomblob(3000) FROM note");
  };
  ASSERT_EQ(sqlite3_rekey_v2(db.get(), nullptr, OtherKey(), 64), SQLITE_OK);
  EXPECT_FALSE(g_before_lock) << "the commit should have run inside the rekey";
  g_before_lock = nullptr;
  EXPECT_EQ(late, SQLITE_OK);
  Conn after = OpenKeyed(path, OtherKey());
  EXPECT_EQ(Rows(after.get(), "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(Rows(after.get(), "SELECT count(*), sum(tag LIKE 'late-%') FROM note"), "200|100\n");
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
    Conn db = OpenThroughHooks(path);
    if (!db || Exec(db.get(), "PRAGMA cache_size=10") != SQLITE_OK) _exit(2);
    g_writes_to_crash = 20;  // pages spilled under the new key, the rest not yet
    sqlite3_rekey_v2(db.get(), nullptr, OtherKey(), 64);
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
