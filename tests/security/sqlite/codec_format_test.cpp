// The encrypted file format, checked against openssl and Debian's sqlite3
// shell: what the codec writes decrypts page by page into a database the
// shell accepts, and a database encrypted page by page by openssl opens
// through the codec.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/codec_env.h"

namespace orv::sqltest {
namespace {

using test::TempDir;

// Decrypts `path` (and its WAL when present) into `plain` with openssl.
void Decrypt(const std::string& path, const std::string& plain) {
  // The last argument of Convert chooses the direction: false decrypts, true encrypts. The plain
  // log gets the "-wal" suffix so that the shell finds it beside the plain database. A failed
  // assertion here ends this helper but not the calling test.
  ASSERT_TRUE(Convert("db", path, plain, false));
  if (Exists(path + "-wal")) {
    ASSERT_TRUE(Convert("wal", path + "-wal", plain + "-wal", false));
  }
}

// Contents of the deleted files this process still holds open: SQLite
// unlinks its temporary files as soon as it opens them.
std::vector<std::string> OpenDeletedFiles() {
  // Linux lists each open descriptor as a link whose target keeps the old name, followed by
  // "(deleted)" once the file is unlinked. "etilqs_" is the prefix SQLite gives its temporary
  // files.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may close while the directory is being read; the error code lets such an entry
    // be skipped instead of throwing.
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.find("etilqs_") != std::string::npos &&
        target.find("(deleted)") != std::string::npos) {
      // Reading through the link in /proc reaches the data although the file no longer has a name.
      out.push_back(FileBytes(e.path().string()));
    }
  }
  return out;
}

class PageSizes : public ::testing::TestWithParam<int> {};

TEST_P(PageSizes, WrittenDatabaseDecryptsWithOpensslAndMatchesPlainRun) {
  TempDir dir;
  // The page size has to be set before the first table is created, as it is fixed from then on.
  // The same statements run on the encrypted and the plain connection, so the two dumps can be
  // compared.
  const std::string sql =
      "PRAGMA page_size=" + std::to_string(GetParam()) + ";" + Workload(120) +
      "UPDATE msg SET body = body || '-edited' WHERE id % 3 = 0;";
  {
    Conn db = OpenKeyed(dir.file("enc.db"));
    ASSERT_TRUE(db);
    ASSERT_EQ(Exec(db.get(), sql), SQLITE_OK) << sqlite3_errmsg(db.get());
    Conn plain = OpenPlain(dir.file("plain-run.db"));
    ASSERT_EQ(Exec(plain.get(), sql), SQLITE_OK);
  }
  std::string raw = FileBytes(dir.file("enc.db"));
  // Shows that more than one page was written, without which the searches for plain text below
  // would prove little.
  ASSERT_GT(raw.size(), static_cast<size_t>(GetParam()));
  // The length of 16 is given explicitly so that the closing zero byte of the magic string is
  // compared too.
  EXPECT_EQ(raw.compare(0, 16, std::string("SQLite format 3\0", 16)), 0);
  EXPECT_EQ(raw.find("secret-body"), std::string::npos);
  EXPECT_EQ(raw.find("CREATE TABLE"), std::string::npos);

  Decrypt(dir.file("enc.db"), dir.file("dec.db"));
  EXPECT_EQ(Shell(dir.file("dec.db"), "PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(Shell(dir.file("dec.db"), "PRAGMA page_size;"), std::to_string(GetParam()) + "\n");
  EXPECT_EQ(Shell(dir.file("dec.db"), ".dump"), Shell(dir.file("plain-run.db"), ".dump"));
}

TEST_P(PageSizes, DatabaseEncryptedByOpensslOpensThroughCodec) {
  TempDir dir;
  // Made by the shell alone, so the codec has no part in the file it later opens. The statements
  // print nothing, and any output would be an error.
  std::string made = Shell(dir.file("plain.db"), "PRAGMA page_size=" + std::to_string(GetParam()) +
                                                     ";" + Workload(60));
  ASSERT_EQ(made, "");
  ASSERT_TRUE(Convert("db", dir.file("plain.db"), dir.file("enc.db"), true));
  Conn db = OpenKeyed(dir.file("enc.db"));
  ASSERT_TRUE(db);
  EXPECT_EQ(Rows(db.get(), "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(Rows(db.get(), "SELECT count(*), sum(length(body)), sum(length(attachment)) FROM msg"),
            Shell(dir.file("plain.db"),
                  "SELECT count(*), sum(length(body)), sum(length(attachment)) FROM msg;"));
}

// These are all the page sizes SQLite supports. 65536 does not fit the 16-bit header field and is
// stored there as 1, so it takes a path of its own.
INSTANTIATE_TEST_SUITE_P(Codec, PageSizes,
                         ::testing::Values(512, 1024, 2048, 4096, 8192, 16384, 32768, 65536));

TEST(CodecFormat, WalFramesDecryptWithOpensslIntoAValidLog) {
  TempDir dir;
  {
    Conn db = OpenKeyed(dir.file("w.db"));
    ASSERT_TRUE(db);
    ASSERT_EQ(Rows(db.get(), "PRAGMA journal_mode=WAL"), "wal\n");
    // Without automatic checkpoints the changes stay in the log. The copy is made while the
    // connection is open, because closing the last one moves the log into the database and deletes
    // it.
    ASSERT_EQ(Exec(db.get(), "PRAGMA wal_autocheckpoint=0;" + Workload(80)), SQLITE_OK);
    // Copy the files while the log still holds every change.
    ASSERT_EQ(test::RunCommand("cp " + dir.file("w.db") + " " + dir.file("snap.db") + " && cp " +
                               dir.file("w.db-wal") + " " + dir.file("snap.db-wal"))
                  .status,
              0);
    EXPECT_EQ(FileBytes(dir.file("w.db-wal")).find("secret-body"), std::string::npos);
  }
  // The copied log lies beside snap.db, so the helper decrypts both. The shell sees the 64 rows
  // only if it accepts the frames of the decrypted log.
  Decrypt(dir.file("snap.db"), dir.file("dec.db"));
  EXPECT_EQ(Shell(dir.file("dec.db"), "PRAGMA integrity_check; SELECT count(*) FROM msg;"),
            "ok\n64\n");
  // Closing checkpointed the log into the database file, which now reads
  // alone.
  ASSERT_FALSE(Exists(dir.file("w.db-wal")));
  ASSERT_TRUE(Convert("db", dir.file("w.db"), dir.file("ckpt.db"), false));
  EXPECT_EQ(Shell(dir.file("ckpt.db"), "PRAGMA integrity_check; SELECT count(*) FROM msg;"),
            "ok\n64\n");
}

TEST(CodecFormat, VacuumKeepsRowsAndRewritesUnderANewPageSize) {
  TempDir dir;
  std::string before;
  {
    Conn db = OpenKeyed(dir.file("v.db"));
    ASSERT_TRUE(db);
    ASSERT_EQ(Exec(db.get(), Workload(150)), SQLITE_OK);
    // Sorted by id, so the text can be compared after VACUUM has rebuilt the file.
    before = Rows(db.get(), "SELECT * FROM msg ORDER BY id");
    ASSERT_EQ(Exec(db.get(), "VACUUM"), SQLITE_OK) << sqlite3_errmsg(db.get());
    // On an existing database a new page size takes effect only when VACUUM rewrites it, so the
    // codec has to change its page size along with the file.
    ASSERT_EQ(Exec(db.get(), "PRAGMA page_size=8192; VACUUM"), SQLITE_OK);
    EXPECT_EQ(Rows(db.get(), "PRAGMA page_size"), "8192\n");
    EXPECT_EQ(Rows(db.get(), "SELECT * FROM msg ORDER BY id"), before);
  }
  // A new connection has an empty cache and must read the rewritten pages from disk.
  Conn again = OpenKeyed(dir.file("v.db"));
  EXPECT_EQ(Rows(again.get(), "PRAGMA integrity_check"), "ok\n");
  Decrypt(dir.file("v.db"), dir.file("dec.db"));
  EXPECT_EQ(Shell(dir.file("dec.db"), "PRAGMA integrity_check; PRAGMA page_size;"), "ok\n8192\n");
}

TEST(CodecFormat, AttachWithoutKeyUsesTheConnectionKey) {
  TempDir dir;
  {
    Conn db = OpenKeyed(dir.file("main.db"));
    ASSERT_TRUE(db);
    // The ATTACH has no KEY clause. aux.db is created through it, and the conversion below opens
    // it like the main database.
    ASSERT_EQ(Exec(db.get(), "CREATE TABLE m(x);"
                             "ATTACH '" + dir.file("aux.db") + "' AS aux;"
                             "CREATE TABLE aux.t(v TEXT);"
                             "INSERT INTO aux.t VALUES('attached-secret');"
                             "DETACH aux;"),
              SQLITE_OK)
        << sqlite3_errmsg(db.get());
  }
  EXPECT_EQ(FileBytes(dir.file("aux.db")).find("attached-secret"), std::string::npos);
  Decrypt(dir.file("aux.db"), dir.file("dec.db"));
  EXPECT_EQ(Shell(dir.file("dec.db"), "SELECT v FROM t;"), "attached-secret\n");
}

TEST(CodecFormat, MmapSizeStaysZeroAndReadsStayDecrypted) {
  TempDir dir;
  Conn db = OpenKeyed(dir.file("m.db"));
  ASSERT_TRUE(db);
  EXPECT_EQ(Rows(db.get(), "PRAGMA mmap_size=268435456"), "0\n");
  ASSERT_EQ(Exec(db.get(), Workload(100)), SQLITE_OK);
  // A second connection does not share the cache of the first, so its row comes from the file.
  Conn reader = OpenKeyed(dir.file("m.db"));
  ASSERT_EQ(Exec(reader.get(), "PRAGMA mmap_size=268435456"), SQLITE_OK);
  EXPECT_EQ(Rows(reader.get(), "SELECT body FROM msg WHERE id = 42"), "secret-body-42\n");
  EXPECT_EQ(FileBytes(dir.file("m.db")).find("secret-body"), std::string::npos);
}

TEST(CodecFormat, FileBackedTempStoreKeepsSortsTempTablesAndUpdatesCorrect) {
  TempDir dir;
  Conn db = OpenKeyed(dir.file("t.db"));
  ASSERT_TRUE(db);
  // A file-backed temp store and small caches send the sort and the temp
  // table through the stream-ciphered temporary files.
  ASSERT_EQ(Exec(db.get(), "PRAGMA temp_store=FILE; PRAGMA cache_size=20;" + Workload(400) +
                               "PRAGMA temp.cache_size=10; CREATE TEMP TABLE scratch AS SELECT * FROM msg;"
                               "UPDATE msg SET sender = 'moved' WHERE id > 100;"),
            SQLITE_OK);
  EXPECT_EQ(Rows(db.get(), "SELECT count(*) FROM scratch"), "320\n");
  // Bodies compare as text, so 99 and 98 come before three-digit ids, whose first digit is at most
  // 3 or 4.
  EXPECT_EQ(Rows(db.get(), "SELECT id FROM scratch ORDER BY body DESC, attachment LIMIT 2"),
            "99\n98\n");
  // The workload leaves four rows in five, 320 out of 400. Of these, 80 have ids up to 100 and
  // stay unchanged.
  EXPECT_EQ(Rows(db.get(), "SELECT count(*) FROM msg WHERE sender = 'moved'"), "240\n");
}

TEST(CodecFormat, SavepointJournalOnDiskHoldsNoPlainPage) {
  TempDir dir;
  Conn db = OpenKeyed(dir.file("s.db"));
  ASSERT_TRUE(db);
  ASSERT_EQ(Exec(db.get(), "PRAGMA temp_store=FILE;" + Workload(3000)), SQLITE_OK);
  // Pages changed again inside a savepoint keep their in-transaction state
  // in a sub-journal, spilled to a temporary file once it outgrows memory.
  ASSERT_EQ(Exec(db.get(), "BEGIN; UPDATE msg SET sender = 'y', attachment = x'00';"
                           "SAVEPOINT sp; UPDATE msg SET body = upper(body), sender = 'x';"),
            SQLITE_OK);
  // Must run while the savepoint is open, as the temporary file is gone once SQLite closes it.
  std::vector<std::string> temps = OpenDeletedFiles();
  ASSERT_FALSE(temps.empty()) << "no spilled sub-journal";
  for (const std::string& bytes : temps) {
    EXPECT_GT(bytes.size(), 4096u);
    EXPECT_EQ(bytes.find("secret-body"), std::string::npos);
  }
  // Rolling back reads the saved pages again and so tests their decryption. Row 7 then has its
  // lower-case body, and sender 'y' shows that the change made before the savepoint survived.
  ASSERT_EQ(Exec(db.get(), "ROLLBACK TO sp; RELEASE sp; COMMIT;"), SQLITE_OK);
  EXPECT_EQ(Rows(db.get(), "SELECT body, sender FROM msg WHERE id = 7"), "secret-body-7|y\n");
}

}  // namespace
}  // namespace orv::sqltest
