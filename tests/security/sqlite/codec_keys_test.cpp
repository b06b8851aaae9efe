// Keys: the keyed open with the store's key source, a wrong key told apart
// from damage, and keys the cipher cannot use failing the I/O.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "support/codec_env.h"
#include "security/sqlite/sqlite_codec.h"
#include "support/log_capture.h"
#include "support/store_env.h"

namespace orv::sqltest {
namespace {

using test::TempDir;

// Returning 0 tells the keyed open that all 64 bytes were filled. They are the bytes
// OpenKeyed(path) reads with below, so both routes must agree on the key.
int GoodSource(unsigned char key[64]) {
  std::memcpy(key, Key(), 64);
  return 0;
}
int FailingSource(unsigned char*) { return 1; }

// Opening with in and out together keeps the file's other bytes; out alone would truncate it.
void Overwrite(const std::string& path, long offset, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(CodecKeys, KeyedOpenTakesTheStoreKeyAndFailsWithoutOne) {
  TempDir dir;
  const std::string path = dir.file("k.db");
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // Two ways to have no key: no source, which falls back to the store's steady key, and a source
  // that returns nonzero. The first round relies on no earlier test in this process having started
  // the store.
  for (Orvanta_sqlite3_KeySource source : {Orvanta_sqlite3_KeySource{nullptr}, &FailingSource}) {
    Orvanta_sqlite3_SetKeySource(source);
    sqlite3* db = reinterpret_cast<sqlite3*>(&dir);  // must be reset to null
    EXPECT_EQ(sqlite3_SDKopen_s(path.c_str(), &db, flags, nullptr), 1);
    EXPECT_EQ(db, nullptr);
  }
  Orvanta_sqlite3_SetKeySource(&GoodSource);
  sqlite3* raw = nullptr;
  ASSERT_EQ(Orvanta_sqlite3_open_v2_s(path.c_str(), &raw, flags, nullptr), SQLITE_OK);
  {
    Conn db(raw);
    ASSERT_EQ(Exec(db.get(), "CREATE TABLE t(v); INSERT INTO t VALUES('via-store-key');"), SQLITE_OK);
  }
  // The source belongs to no connection, so it is cleared here for the checks and tests that
  // follow. The row is readable below only if the first open really used the bytes GoodSource
  // copied.
  Orvanta_sqlite3_SetKeySource(nullptr);
  Conn check = OpenKeyed(path);
  EXPECT_EQ(Rows(check.get(), "SELECT v FROM t"), "via-store-key\n");
}

// With no source registered the keyed open takes the store's steady key: it
// fails until the store has started, then a database written through it
// opens with the steady key as Python derives it from the store's inputs
// (SHA-1 of seed, user and random, zero-filled to 64 bytes).
TEST(CodecKeys, KeyedOpenTakesTheStartedStoreSteadyKeyByDefault) {
  TempDir dir;
  const std::string path = dir.file("store.db");
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  Orvanta_sqlite3_SetKeySource(nullptr);
  sqlite3* db = reinterpret_cast<sqlite3*>(&dir);
  {
    test::LogCapture log;
    EXPECT_EQ(sqlite3_SDKopen_s(path.c_str(), &db, flags, nullptr), 1);  // store not started
    EXPECT_TRUE(log.Has("sqlite sdkopen: get key failed")) << ::testing::PrintToString(log.Snapshot());
  }
  EXPECT_EQ(db, nullptr);

  // Python prints two lines: the item name the random value is stored under, and the expected key
  // in hex.
  const auto ref = test::RunPython(
      "import hashlib,base64\n"
      "u,s,r=b'alice',b'seed-0123456789',b'424242'\n"
      "print(base64.b64encode(hashlib.md5(u+b'_rdata').digest()).decode().replace('/','-'))\n"
      "print((hashlib.sha1(s+u+r).digest()+bytes(44)).hex())\n");
  ASSERT_EQ(ref.status, 0) << ref.output;
  const std::string item = ref.output.substr(0, ref.output.find('\n'));
  // Skips the first line and its newline. Base64 of a 16-byte MD5 is 24 characters, so the hex
  // starts at offset 25; 20 hash bytes plus 44 zeros make 64 bytes, or 128 digits.
  const std::string keyHex = ref.output.substr(item.size() + 1, 128);
  unsigned char steady[64];
  for (int i = 0; i < 64; ++i) {
    steady[i] = static_cast<unsigned char>(std::stoi(keyHex.substr(2 * i, 2), nullptr, 16));
  }
  // Order matters: the store is started, then the random value is planted under the item name, and
  // only then is the steady key set. The planted value, user and seed must equal r, u and s in the
  // script.
  fsmtest::WorkPath();  // starts the store
  fsmtest::Keychain()[item] = "424242";
  fsmtest::DeviceInfo()[item] = "424242";
  ASSERT_EQ(KVY_API_SetSteadyKey("alice", "seed-0123456789"), 0);

  ASSERT_EQ(sqlite3_SDKopen_s(path.c_str(), &db, flags, nullptr), SQLITE_OK);
  {
    Conn owned(db);
    ASSERT_EQ(Exec(owned.get(), "CREATE TABLE t(v); INSERT INTO t VALUES('under-steady-key');"),
              SQLITE_OK);
  }
  Conn check = OpenKeyed(path, steady, 64);
  EXPECT_EQ(Rows(check.get(), "SELECT v FROM t"), "under-steady-key\n");
  // Shows the successful read above depended on the key: another key gets SQLITE_NOTADB.
  Conn wrong = OpenKeyed(path, OtherKey());
  EXPECT_EQ(Rows(wrong.get(), "SELECT v FROM t"), "error 26");
}

TEST(CodecKeys, WrongKeyIsNotADatabaseInEveryJournalMode) {
  for (const char* mode : {"delete", "wal"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string path = dir.file("k.db");
    Conn writer = OpenKeyed(path);
    ASSERT_EQ(Rows(writer.get(), std::string("PRAGMA journal_mode=") + mode), std::string(mode) + "\n");
    // Without automatic checkpoints the WAL round keeps its commits in the log while the writer
    // stays open, so the wrong key is tried with a live log present. Workload(30) leaves 24 rows.
    ASSERT_EQ(Exec(writer.get(), "PRAGMA wal_autocheckpoint=0;" + Workload(30)), SQLITE_OK);
    std::string before = FileBytes(path);

    Conn wrong = OpenKeyed(path, OtherKey());
    // Opening with a wrong key succeeds, because nothing is decrypted until the first read.
    ASSERT_TRUE(wrong);
    EXPECT_EQ(Rows(wrong.get(), "SELECT count(*) FROM msg"), "error 26");  // SQLITE_NOTADB
    EXPECT_EQ(FileBytes(path), before);
    // The writer must still see its rows: the failed reader may not disturb the database or its
    // log.
    EXPECT_EQ(Rows(writer.get(), "SELECT count(*) FROM msg"), "24\n");
  }
}

TEST(CodecKeys, KeySetBeforeFirstReadReplacesTheOpenKey) {
  TempDir dir;
  const std::string path = dir.file("k.db");
  // The temporary connection closes at the end of this statement, before the file is opened again.
  ASSERT_EQ(Exec(OpenKeyed(path).get(), Workload(10)), SQLITE_OK);
  Conn db = OpenKeyed(path, OtherKey());
  // An unknown schema name is refused; the null name on the next call means the main database.
  EXPECT_EQ(sqlite3_key_v2(db.get(), "nosuch", Key(), 64), SQLITE_ERROR);
  ASSERT_EQ(sqlite3_key_v2(db.get(), nullptr, Key(), 64), SQLITE_OK);
  EXPECT_EQ(Rows(db.get(), "SELECT count(*) FROM msg"), "8\n");
  Conn plain = OpenPlain(dir.file("plain.db"));
  // A connection opened without the codec has nothing to give a key to, even under a valid schema
  // name.
  EXPECT_EQ(sqlite3_key_v2(plain.get(), "main", Key(), 64), SQLITE_MISUSE);
}

TEST(CodecKeys, DamagedPageIsCorruptionNotWrongKey) {
  TempDir dir;
  const std::string path = dir.file("k.db");
  // The page size must be set before the first table is created; it puts page 2 at offset 4096.
  ASSERT_EQ(Exec(OpenKeyed(path).get(), "PRAGMA page_size=4096;" + Workload(200)), SQLITE_OK);
  Overwrite(path, 4096, std::string(16, '\0'));  // head of page 2, the table's root
  Conn db = OpenKeyed(path);
  // Page 1 is untouched, so the schema still decrypts, which proves the key right. Only the query
  // that walks the table meets the damaged page.
  EXPECT_EQ(Rows(db.get(), "SELECT count(*) FROM sqlite_schema"), "2\n");
  EXPECT_EQ(Rows(db.get(), "SELECT sum(length(body)) FROM msg"), "error 11");  // SQLITE_CORRUPT
}

TEST(CodecKeys, ShortKeyFailsTheIoAndWritesNothingPlain) {
  TempDir dir;
  const std::string path = dir.file("k.db");
  Conn fresh = OpenKeyed(path, Key(), 16);
  ASSERT_TRUE(fresh);
  int rc = Exec(fresh.get(), "CREATE TABLE t(v); INSERT INTO t VALUES('must-not-leak');");
  // The low byte is the primary code: an extended code such as SQLITE_IOERR_WRITE, 778, masks to
  // 10.
  EXPECT_EQ(rc & 0xff, SQLITE_IOERR);
  EXPECT_EQ(FileBytes(path).find("CREATE TABLE"), std::string::npos);
  EXPECT_EQ(FileBytes(path).find("must-not-leak"), std::string::npos);

  ASSERT_EQ(Exec(OpenKeyed(dir.file("full.db")).get(), Workload(10)), SQLITE_OK);
  // One byte short of the 32 that AES-256 needs. The read must report an I/O error, not the 26
  // that a usable but wrong key gives.
  Conn shortReader = OpenKeyed(dir.file("full.db"), Key(), 31);
  EXPECT_EQ(Rows(shortReader.get(), "SELECT count(*) FROM msg"),
            "error " + std::to_string(SQLITE_IOERR));
}

}  // namespace
}  // namespace orv::sqltest

namespace orv::sqltest {
namespace {

TEST(CodecRekey, RewritesEveryPageUnderTheNewKeyInEitherJournalMode) {
  for (const char* mode : {"delete", "wal"}) {
    SCOPED_TRACE(mode);
    test::TempDir dir;
    const std::string path = dir.file("r.db");
    std::string rows;
    {
      // This connection must close before Convert runs, since only the main file is converted: in
      // WAL mode the last close checkpoints the log into it.
      Conn db = OpenKeyed(path, OtherKey());
      ASSERT_EQ(Rows(db.get(), std::string("PRAGMA journal_mode=") + mode), std::string(mode) + "\n");
      ASSERT_EQ(Exec(db.get(), Workload(120)), SQLITE_OK);
      rows = Rows(db.get(), "SELECT * FROM msg ORDER BY id");
      ASSERT_EQ(sqlite3_rekey_v2(db.get(), nullptr, Key(), 64), SQLITE_OK);
      EXPECT_EQ(Rows(db.get(), "PRAGMA journal_mode"), std::string(mode) + "\n");
      EXPECT_EQ(Rows(db.get(), "SELECT * FROM msg ORDER BY id"), rows);
      // A write after the rekey must use the new key too, or the whole-file decryption below would
      // fail its integrity check.
      ASSERT_EQ(Exec(db.get(), "INSERT INTO msg(body) VALUES('after-rekey')"), SQLITE_OK);
    }
    // The new key opens it in openssl; the old one no longer does.
    ASSERT_TRUE(Convert("db", path, dir.file("dec.db"), false));
    // Workload(120) leaves 96 rows, and the insert after the rekey makes 97.
    EXPECT_EQ(Shell(dir.file("dec.db"), "PRAGMA integrity_check; SELECT count(*) FROM msg;"),
              "ok\n97\n");
    Conn old = OpenKeyed(path, OtherKey());
    EXPECT_EQ(Rows(old.get(), "SELECT count(*) FROM msg"), "error 26");
  }
}

TEST(CodecRekey, EmptyKeyLeavesAPlainDatabase) {
  test::TempDir dir;
  const std::string path = dir.file("r.db");
  {
    Conn db = OpenKeyed(path);
    ASSERT_EQ(Exec(db.get(), Workload(50)), SQLITE_OK);
    // A null key of length 0 asks for decryption, unlike a short key, which is refused.
    ASSERT_EQ(sqlite3_rekey_v2(db.get(), "main", nullptr, 0), SQLITE_OK);
    ASSERT_EQ(Exec(db.get(), "INSERT INTO msg(body) VALUES('plain-now')"), SQLITE_OK);
  }
  // The shell reads the file directly, with no conversion. Workload(50) leaves 40 rows, and the
  // LIKE pattern keeps the added row out of that count.
  EXPECT_EQ(Shell(path, "PRAGMA integrity_check; SELECT count(*) FROM msg WHERE body LIKE 'secret%';"
                        "SELECT body FROM msg WHERE body = 'plain-now';"),
            "ok\n40\nplain-now\n");
}

TEST(CodecRekey, RefusedOrFailedRekeyKeepsTheOldKey) {
  test::TempDir dir;
  const std::string path = dir.file("r.db");
  Conn db = OpenKeyed(path, OtherKey());
  // The small cache makes a large rewrite spill pages to the file before its commit.
  ASSERT_EQ(Exec(db.get(), "PRAGMA cache_size=10;" + Workload(200)), SQLITE_OK);
  const std::string rows = Rows(db.get(), "SELECT * FROM msg ORDER BY id");

  EXPECT_EQ(sqlite3_rekey_v2(db.get(), nullptr, Key(), 16), SQLITE_MISUSE);
  ASSERT_EQ(Exec(db.get(), "BEGIN"), SQLITE_OK);
  // Rekey needs a transaction of its own, so it refuses to run inside an open one.
  EXPECT_EQ(sqlite3_rekey_v2(db.get(), nullptr, Key(), 64), SQLITE_BUSY);
  ASSERT_EQ(Exec(db.get(), "COMMIT"), SQLITE_OK);

  // A write that fails half-way through the rewrite: the transaction rolls
  // back and the pages already written under the new key go back under the
  // old one.
  Orvanta_sqlite3_FailDatabaseWrite(5);
  int rc = sqlite3_rekey_v2(db.get(), nullptr, Key(), 64);
  Orvanta_sqlite3_FailDatabaseWrite(0);
  EXPECT_EQ(rc & 0xff, SQLITE_IOERR);
  // The same connection must have returned to the old key. The second connection then reads the
  // file afresh, so pages cached here cannot hide a leftover under the new key.
  EXPECT_EQ(Rows(db.get(), "SELECT * FROM msg ORDER BY id"), rows);
  Conn again = OpenKeyed(path, OtherKey());
  EXPECT_EQ(Rows(again.get(), "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(Rows(again.get(), "SELECT * FROM msg ORDER BY id"), rows);
}

}  // namespace
}  // namespace orv::sqltest
