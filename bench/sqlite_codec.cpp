// The SQLite codec against plain SQLite on the same message-like workload:
// "ours/" is an encrypted database through the codec VFS, "ref/" the same
// library without encryption.
#include "security/sqlite/sqlite_codec.h"
#include "sqlite_bench_cases.h"

namespace sqlbench {
namespace {
// Read by OpenDb and written by Run, so one binary measures both kinds of database.
bool g_encrypted = true;
}  // namespace

sqlite3* OpenDb(const std::string& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (g_encrypted) {
    unsigned char key[64];
    // The cast keeps the low 8 bits: i = 0 gives 5, i = 1 gives 42, and i = 7 gives 264, stored as
    // 8. The first 32 bytes follow the same formula as the raw key in sqlite_sqlcipher.cpp.
    for (int i = 0; i < 64; ++i) key[i] = static_cast<unsigned char>(i * 37 + 5);
    return Orvanta_sqlite3_open_keyed(path.c_str(), &db, flags, nullptr, key, sizeof key) == SQLITE_OK
               ? db
               : nullptr;
  }
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must still be closed;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

template <bool kEncrypted, void (*Case)(benchmark::State&)>
void Run(benchmark::State& state) {
  // Set before the case on each run, since the registrations below alternate between the two modes
  // and the flag keeps its last value.
  g_encrypted = kEncrypted;
  Case(state);
}

// Both names of a pair share the part after the slash, which is how their results are matched.
BENCHMARK(Run<true, InsertOnePerTransaction>)->Name("ours/insert_one_per_transaction");
BENCHMARK(Run<false, InsertOnePerTransaction>)->Name("ref/insert_one_per_transaction");
BENCHMARK(Run<true, InsertOneSyncNormal>)->Name("ours/insert_one_per_transaction_sync_normal");
BENCHMARK(Run<false, InsertOneSyncNormal>)->Name("ref/insert_one_per_transaction_sync_normal");
BENCHMARK(Run<true, InsertOneRollbackJournal>)->Name("ours/insert_one_per_transaction_rollback_journal");
BENCHMARK(Run<false, InsertOneRollbackJournal>)->Name("ref/insert_one_per_transaction_rollback_journal");
BENCHMARK(Run<true, InsertBatched>)->Name("ours/insert_batched_100");
BENCHMARK(Run<false, InsertBatched>)->Name("ref/insert_batched_100");
BENCHMARK(Run<true, PointSelect>)->Name("ours/point_select");
BENCHMARK(Run<false, PointSelect>)->Name("ref/point_select");
BENCHMARK(Run<true, Update>)->Name("ours/update");
BENCHMARK(Run<false, Update>)->Name("ref/update");

}  // namespace sqlbench

BENCHMARK_MAIN();
