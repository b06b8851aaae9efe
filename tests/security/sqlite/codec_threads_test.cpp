// Several connections, each on its own thread and each with its own codec
// VFS, writing one WAL database at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/codec_env.h"

namespace orv::sqltest {
namespace {

TEST(CodecThreads, ConnectionsOnSeveralThreadsWriteOneWalDatabase) {
  test::TempDir dir;
  const std::string path = dir.file("shared.db");
  {
    Conn setup = OpenKeyed(path);
    // WAL mode is recorded in the database file, so the threads' connections inherit it and none
    // has to switch modes while others are at work.
    ASSERT_EQ(Rows(setup.get(), "PRAGMA journal_mode=WAL"), "wal\n");
    ASSERT_EQ(Exec(setup.get(), "CREATE TABLE t(who INTEGER, n INTEGER)"), SQLITE_OK);
  }
  constexpr int kThreads = 4, kRows = 40;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it. Each thread touches only its own
    // element of failures, so no lock is needed.
    threads.emplace_back([&, t] {
      Conn db = OpenKeyed(path);
      if (!db) {
        failures[t] = -1;
        return;
      }
      // WAL allows one writer at a time; without this wait a competing insert could return
      // SQLITE_BUSY and count as a failure.
      sqlite3_busy_timeout(db.get(), 10000);
      for (int i = 0; i < kRows; ++i) {
        std::string sql = "INSERT INTO t VALUES(" + std::to_string(t) + "," + std::to_string(i) + ")";
        if (Exec(db.get(), sql) != SQLITE_OK) ++failures[t];
        if (Rows(db.get(), "SELECT count(*) >= 1 FROM t") != "1\n") ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  Conn check = OpenKeyed(path);
  // Four threads of 40 inserts give 160|4, so a lost or doubled row shows.
  EXPECT_EQ(Rows(check.get(), "SELECT count(*), count(DISTINCT who) FROM t"),
            std::to_string(kThreads * kRows) + "|" + std::to_string(kThreads) + "\n");
  EXPECT_EQ(Rows(check.get(), "PRAGMA integrity_check"), "ok\n");
}

}  // namespace
}  // namespace orv::sqltest
