// The same message-like cases on Debian's SQLCipher (raw 256-bit key, HMAC
// off, 4 KiB cipher pages), for comparison with "ours/" of sqlite_codec.
// This program links SQLCipher alone.
#include "sqlite_bench_cases.h"

namespace sqlbench {

sqlite3* OpenDb(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  std::string hex;
  static const char* digits = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    unsigned v = static_cast<unsigned char>(i * 37 + 5);
    hex += digits[v >> 4];
    hex += digits[v & 15];
  }
  std::string sql = "PRAGMA key = \"x'" + hex + "'\"; PRAGMA cipher_use_hmac = OFF;"
                    "PRAGMA cipher_page_size = 4096;";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

BENCHMARK(InsertOnePerTransaction)->Name("sqlcipher/insert_one_per_transaction");
BENCHMARK(InsertOneSyncNormal)->Name("sqlcipher/insert_one_per_transaction_sync_normal");
BENCHMARK(InsertBatched)->Name("sqlcipher/insert_batched_100");
BENCHMARK(PointSelect)->Name("sqlcipher/point_select");
BENCHMARK(Update)->Name("sqlcipher/update");

}  // namespace sqlbench

BENCHMARK_MAIN();
