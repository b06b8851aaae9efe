// Cases shared by the SQLite codec benchmarks: a message-like table in WAL
// mode with 4 KiB pages, a 500-page cache and the library's default
// synchronous setting (FULL: one fsync per commit). The *_sync_normal case
// drops the fsync, which leaves the page cipher's own cost in view; the
// *_rollback_journal case runs without any sync in the rollback-journal mode. The including file supplies
// OpenDb(path) for its engine (codec, plain SQLite or SQLCipher); this header
// uses only the SQLite API, so it builds against either library.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace sqlbench {

sqlite3* OpenDb(const std::string& path);  // defined by the including file

inline constexpr int kRows = 5000;

inline void Must(int rc, sqlite3* db, benchmark::State& state) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    state.SkipWithError(sqlite3_errmsg(db));
  }
}

// A fresh database in its own directory, removed afterwards.
class Db {
 public:
  Db(benchmark::State& state, int rows, bool syncNormal = false, bool rollback = false) {
    char tmpl[] = "/tmp/orv_bench_sqlite_XXXXXX";
    const char* d = mkdtemp(tmpl);
    dir_ = d != nullptr ? d : "/tmp";
    db_ = OpenDb(dir_ + "/msg.db");
    if (db_ == nullptr) {
      state.SkipWithError("open failed");
      return;
    }
    Exec(state,
         "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA cache_size=500;"
         "CREATE TABLE msg(id INTEGER PRIMARY KEY, conv INTEGER, sender TEXT, sent INTEGER, "
         "body TEXT); CREATE INDEX msg_conv ON msg(conv, sent);");
    if (syncNormal) Exec(state, "PRAGMA synchronous=NORMAL");
    if (rollback) Exec(state, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF");
    Exec(state, "BEGIN");
    sqlite3_stmt* st = Prepare(state, Insert());
    for (int i = 0; i < rows && st != nullptr; ++i) {
      BindInsert(st, i);
      Must(sqlite3_step(st), db_, state);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec(state, "COMMIT");
  }
  ~Db() {
    if (db_ != nullptr) sqlite3_close(db_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (dir_ != "/tmp" && system(cmd.c_str()) != 0) return;
  }
  sqlite3* get() const { return db_; }
  void Exec(benchmark::State& state, const char* sql) {
    if (db_ != nullptr) Must(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, state);
  }
  sqlite3_stmt* Prepare(benchmark::State& state, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (db_ != nullptr) Must(sqlite3_prepare_v2(db_, sql, -1, &st, nullptr), db_, state);
    return st;
  }
  static const char* Insert() { return "INSERT INTO msg(conv, sender, sent, body) VALUES(?,?,?,?)"; }
  static void BindInsert(sqlite3_stmt* st, int i) {
    static const std::string body =
        "Meeting notes: the quarterly review moves to Thursday, please bring the figures.";
    sqlite3_bind_int(st, 1, i % 50);
    sqlite3_bind_text(st, 2, "someone@example.org", -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 3, 1700000000LL + i);
    sqlite3_bind_text(st, 4, body.c_str(), static_cast<int>(body.size()), SQLITE_STATIC);
  }

 private:
  std::string dir_;
  sqlite3* db_ = nullptr;
};

// Deterministic row picker.
inline int NextId(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return static_cast<int>((s >> 8) % kRows) + 1;
}

inline void InsertOne(benchmark::State& state, bool syncNormal, bool rollback = false) {
  Db db(state, 0, syncNormal, rollback);
  sqlite3_stmt* st = db.Prepare(state, Db::Insert());
  int i = 0;
  for (auto _ : state) {
    Db::BindInsert(st, i++);
    Must(sqlite3_step(st), db.get(), state);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations());
}

inline void InsertOnePerTransaction(benchmark::State& state) { InsertOne(state, false); }
inline void InsertOneSyncNormal(benchmark::State& state) { InsertOne(state, true); }
// A rollback journal instead of the WAL: each commit writes the pages' old
// copies to the journal, then the pages and the header to the database.
inline void InsertOneRollbackJournal(benchmark::State& state) { InsertOne(state, false, true); }

inline void InsertBatched(benchmark::State& state) {
  Db db(state, 0);
  sqlite3_stmt* st = db.Prepare(state, Db::Insert());
  int i = 0;
  for (auto _ : state) {
    db.Exec(state, "BEGIN");
    for (int k = 0; k < 100; ++k) {
      Db::BindInsert(st, i++);
      Must(sqlite3_step(st), db.get(), state);
      sqlite3_reset(st);
    }
    db.Exec(state, "COMMIT");
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * 100);
}

inline void PointSelect(benchmark::State& state) {
  Db db(state, kRows);
  sqlite3_stmt* st = db.Prepare(state, "SELECT sender, body FROM msg WHERE id = ?");
  uint32_t seed = 7;
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, NextId(seed));
    Must(sqlite3_step(st), db.get(), state);
    benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

inline void Update(benchmark::State& state) {
  Db db(state, kRows);
  sqlite3_stmt* st = db.Prepare(state, "UPDATE msg SET sent = sent + 1 WHERE id = ?");
  uint32_t seed = 11;
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, NextId(seed));
    Must(sqlite3_step(st), db.get(), state);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

}  // namespace sqlbench
