/*
 * Opens SQLite connections with fixed test keys, runs SQL on them and turns results into text that
 * tests compare as strings. Connections are owned by Conn, which closes them, while the key bytes
 * live in one static object for the whole program. Shell and Convert go round the codec by running
 * outside commands through RunCommand, so their paths and SQL pass through Quote first.
 */
#include "support/codec_env.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "security/sqlite/sqlite_codec.h"
#include "support/hex.h"

namespace orv::sqltest {
namespace {

// Both keys are computed, so each run gets the same bytes. The cast keeps the low byte: for i =
// 59, main is 17 * 14 + 59 = 297, stored as 41.
struct Keys {
  unsigned char main[64];
  unsigned char other[64];
  Keys() {
    for (int i = 0; i < 64; ++i) {
      main[i] = static_cast<unsigned char>(0x11 * (i % 15) + i);
      other[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
    }
  }
};

const Keys& K() {
  static Keys k;
  return k;
}

// Quotes for the shell. A single-quoted string cannot hold a single quote, so each one closes the
// string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

const unsigned char* Key() { return K().main; }
const unsigned char* OtherKey() { return K().other; }

std::string KeyHex() { return KeyHex(Key()); }

std::string KeyHex(const unsigned char* key) { return orv::test::Hex(key, 32); }

Conn& Conn::operator=(Conn&& o) noexcept {
  // Without this test, assigning a handle to itself would close the connection it goes on to keep.
  // Assigning an empty Conn is how a test closes one early.
  if (this != &o) {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Conn::~Conn() {
  if (db_ != nullptr) sqlite3_close(db_);
}

Conn OpenKeyed(const std::string& path, const unsigned char* key, int keyLength) {
  sqlite3* db = nullptr;
  int rc = Orvanta_sqlite3_open_keyed(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                      nullptr, key, keyLength);
  return Conn(rc == SQLITE_OK ? db : nullptr);
}

Conn OpenPlain(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and it must still be closed.
    sqlite3_close(db);
    return Conn();
  }
  return Conn(db);
}

int Exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Runs the first statement of sql; what follows it is ignored. A failure part way drops the rows
// gathered so far and returns just the error text.
std::string Rows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) return "error " + std::to_string(rc);
  std::string out;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i > 0) out += '|';
      // The text belongs to SQLite and is good until the next step, so it is copied at once.
      const unsigned char* t = sqlite3_column_text(st, i);
      out += t != nullptr ? reinterpret_cast<const char*>(t) : "NULL";
    }
    out += '\n';
  }
  sqlite3_finalize(st);
  return rc == SQLITE_DONE ? out : "error " + std::to_string(rc);
}

// On a new table the ids run from 1 to rows, and the last DELETE removes every fifth: 60 rows
// leave 48, 20 leave 16. The 3000-byte attachments sit on multiples of ten, so they are all among
// the deleted rows.
std::string Workload(int rows) {
  std::ostringstream s;
  s << "CREATE TABLE IF NOT EXISTS msg(id INTEGER PRIMARY KEY, sender TEXT, body TEXT, "
       "attachment BLOB);"
       "CREATE INDEX IF NOT EXISTS msg_sender ON msg(sender);"
       "BEGIN;";
  for (int i = 1; i <= rows; ++i) {
    s << "INSERT INTO msg(sender, body, attachment) VALUES('user" << i % 7 << "', 'secret-body-"
      << i << "', " << (i % 10 == 0 ? "printf('%.*c', 3000, 'z')" : "x'0102'") << ");";
  }
  s << "COMMIT; DELETE FROM msg WHERE id % 5 = 0;";
  return s.str();
}

std::string Shell(const std::string& path, const std::string& sql) {
  // Joining stderr to the output makes an error of the shell show up in the compared text, as the
  // exit status is not returned.
  return test::RunCommand("sqlite3 " + Quote(path) + " " + Quote(sql) + " 2>&1").output;
}

bool Convert(const std::string& kind, const std::string& src, const std::string& dst, bool encrypt,
             const std::string& keyHex) {
  // kind and keyHex go in unquoted, so they must be plain words.
  std::string cmd = "python3 " ORV_SOURCE_DIR "/tests/security/sqlite/pagecrypt.py " + kind + " " + Quote(src) + " " +
                    Quote(dst) + " " + keyHex + (encrypt ? " enc" : " dec");
  return test::RunCommand(cmd).status == 0;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace orv::sqltest
