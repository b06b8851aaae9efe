/*
 * Prepares a home, a user and encrypted files for the database tests, and looks into those files
 * without the code under test. FreshHome has to run first, because the conversions take their key
 * from the store it starts. Reading decrypts a copy and queries it with the shell; building a
 * fixture goes the other way, from a plain shell-made file to an encrypted one. The damage helper
 * uses the reading path to find the page it overwrites.
 */
#include "dbm_env.h"

#include <cstdio>
#include <filesystem>

#include "security/sqlite/sqlite_codec.h"
#include "support/codec_env.h"
#include "support/store_env.h"
#include "workbench/context/context.h"
#include "workbench/dbm/dbm.h"

namespace dbmtest {

std::string FreshHome(const std::string& name) {
  fsmtest::WorkPath();
  Orvanta_sqlite3_SetKeySource(nullptr);
  return fsmtest::FreshDir(name);
}

void SetUser(const std::string& user) {
  std::lock_guard g(g_mtMavlenCTX);
  std::snprintf(g_stMavlenCTX.acUserName, sizeof g_stMavlenCTX.acUserName, "%s", user.c_str());
}

std::string UserDir(const std::string& home, const std::string& user) {
  return home + "/Orvanta/Platform/" + user + "_dat";
}

std::string DbFile(const std::string& home, const std::string& user) { return UserDir(home, user) + "/msgdata.dat"; }

std::string ShellOnCopy(const std::string& path, const std::string& sql) {
  const std::string copy = path + ".plain";
  std::filesystem::remove(copy);
  // A stale log left beside a new copy could be replayed into it by SQLite.
  std::filesystem::remove(copy + "-wal");
  std::filesystem::remove(copy + "-shm");
  const std::string key = fsmtest::SteadyKeyHex();
  if (!orv::sqltest::Convert("db", path, copy, false, key)) return "convert failed";
  // Committed pages may still be only in the log; without it the shell would show older contents.
  if (orv::sqltest::Exists(path + "-wal") && !orv::sqltest::Convert("wal", path + "-wal", copy + "-wal", false, key)) {
    return "convert wal failed";
  }
  return orv::sqltest::Shell(copy, sql);
}

bool MakeEncryptedFixture(const std::string& path, const std::string& sql) {
  const std::string plain = path + ".fixture";
  std::filesystem::remove(plain);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string out = orv::sqltest::Shell(plain, sql);
  // The fixture statements print nothing when they succeed, so any output is taken as an error
  // message.
  if (!out.empty()) {
    std::fprintf(stderr, "fixture: %s\n", out.c_str());
    return false;
  }
  const bool ok = orv::sqltest::Convert("db", plain, path, true, fsmtest::SteadyKeyHex());
  std::filesystem::remove(plain);
  return ok;
}

bool DamageOpenDatabase(const std::string& path) {
  // Every page into the file itself: the read connection, closed last,
  // leaves the log as it is.
  sqlite3* db = DBM_Platform_FecthConnection(DBM_WRITE_CONNECTION);
  if (db == nullptr) return false;
  const bool checkpointed = DBM_ExeNoResultSQL(db, "PRAGMA wal_checkpoint(TRUNCATE)") == DBM_OK;
  DBM_Platform_ReleaseConnection(DBM_WRITE_CONNECTION);
  if (!checkpointed || DBM_API_Platform_UninitDB() != DBM_OK) return false;
  const std::string page = ShellOnCopy(path, "select pageno from dbstat where name = 'sqlite_autoindex_DB_VERSION_1'");
  // Texts such as "convert failed" contain letters and are rejected here, before std::stoul could
  // throw on them.
  if (page.empty() || page.find_first_not_of("0123456789\n") != std::string::npos) return false;
  std::string bytes = fsmtest::ReadRaw(path);
  // Pages count from 1 and are 4096 bytes long, so page 5 starts at byte 16384.
  const size_t at = (std::stoul(page) - 1) * 4096;
  if (at + 64 > bytes.size()) return false;
  for (size_t i = 0; i < 64; ++i) bytes[at + i] = static_cast<char>(0x5A ^ i);
  fsmtest::WriteRaw(path, bytes);
  return true;
}

}  // namespace dbmtest
