// Helpers of the tests of encrypted SQLite files (the codec and the message
// database): keyed and plain connections, SQL that returns rows as text, the
// sqlite3 shell and the independent page-wise converter (Python + openssl).
#pragma once

#include <sqlite3.h>

#include <string>

#include "support/process.h"

namespace orv::sqltest {

// The 64-byte test key (the steady key's size) and the hex of its first 32
// bytes, which openssl takes as the AES-256 key.
const unsigned char* Key();
std::string KeyHex();
std::string KeyHex(const unsigned char* key);
// A second, different key.
const unsigned char* OtherKey();

// Owning connection handle.
class Conn {
 public:
  Conn() = default;
  explicit Conn(sqlite3* db) : db_(db) {}
  Conn(Conn&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Conn& operator=(Conn&& o) noexcept;
  ~Conn();
  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
};

Conn OpenKeyed(const std::string& path, const unsigned char* key = Key(), int keyLength = 64);
Conn OpenPlain(const std::string& path);

// Runs SQL; returns SQLite's code of the first failing statement or 0.
int Exec(sqlite3* db, const std::string& sql);
// Rows of a query as "a|b\n" lines; "error <code>" when it fails.
std::string Rows(sqlite3* db, const std::string& sql);

// The message-like workload: a table with an index, overflow rows and a
// freelist (some rows deleted).
std::string Workload(int rows);

// Debian's sqlite3 shell on a plain file.
std::string Shell(const std::string& path, const std::string& sql);
// Converts one file page-wise: kind "db", "wal" or "journal".
bool Convert(const std::string& kind, const std::string& src, const std::string& dst, bool encrypt,
             const std::string& keyHex = KeyHex());
std::string FileBytes(const std::string& path);
bool Exists(const std::string& path);

}  // namespace orv::sqltest
