// Rekey: every page of a database is rewritten under a new key in one write
// transaction. VACUUM is the transaction that rewrites every page (the
// library offers no other way to dirty them all); the rollback journal keeps
// the old pages under the old key, so a crash leaves a hot journal that
// restores the database under its old key. A WAL database is switched to a
// rollback journal for the duration.
#include <string>

#include "base/diagnose/log.h"
#include "security/sqlite/codec_file.h"
#include "security/sqlite/sqlite_codec.h"

namespace orv::sqlcodec {
namespace {

CodecFile* DatabaseFile(sqlite3_file* file) {
  if (file == nullptr || file->pMethods != &kCodecIoMethods) return nullptr;
  auto* f = reinterpret_cast<CodecFile*>(file);
  return f->kind == FileKind::kDatabase ? f : nullptr;
}

// Puts a page written under the new key back under the old one.
bool RestorePage(CodecFile& f, uint32_t pgno, uint32_t p) {
  std::vector<unsigned char> page(p);
  int64_t off = static_cast<int64_t>(pgno - 1) * p;
  if (RawRead(f, page.data(), static_cast<int>(p), off) != SQLITE_OK) return true;  // truncated away
  std::span<unsigned char> range = CipherRange(page.data(), p, pgno);
  if (!f.next_plain && !f.next->Decrypt(range)) return false;
  if (!f.cipher.Encrypt(range)) return false;
  return RawWrite(f, page.data(), static_cast<int>(p), off) == SQLITE_OK;
}

}  // namespace

bool BeginRekey(sqlite3_file* file, const KeyBytes& next) {
  CodecFile* f = DatabaseFile(file);
  if (f == nullptr || !f->cipher.keyed() || f->rekeying()) return false;
  f->rekeyed.clear();
  f->wal_copy.pgno = 0;
  if (next.empty()) {
    f->next_plain = true;
    return true;
  }
  f->next = std::make_unique<PageCipher>();
  if (!f->next->SetKey(next)) {
    f->next.reset();
    return false;
  }
  return true;
}

bool EndRekey(sqlite3_file* file, bool committed, const KeyBytes& next) {
  CodecFile* f = DatabaseFile(file);
  if (f == nullptr || !f->rekeying()) return false;
  bool ok = true;
  if (committed) {
    if (f->next_plain) {
      f->cipher.Clear();
    } else {
      ok = f->cipher.SetKey(next);
    }
  } else {
    // The rollback wrote the old content back, but under the new key.
    uint32_t p = f->page_size;
    for (size_t pgno = 1; pgno < f->rekeyed.size() && p != 0; ++pgno) {
      if (f->rekeyed[pgno] && !RestorePage(*f, static_cast<uint32_t>(pgno), p)) ok = false;
    }
  }
  f->next.reset();
  f->next_plain = false;
  f->rekeyed.clear();
  f->wal_copy.pgno = 0;
  return ok;
}

}  // namespace orv::sqlcodec

namespace {

int ExecFormatted(sqlite3* db, const char* format, const char* name) {
  char* sql = sqlite3_mprintf(format, name);
  if (sql == nullptr) return SQLITE_NOMEM;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_free(sql);
  return rc;
}

std::string JournalMode(sqlite3* db, const char* name) {
  std::string mode;
  char* sql = sqlite3_mprintf("PRAGMA \"%w\".journal_mode", name);
  sqlite3_stmt* st = nullptr;
  if (sql != nullptr && sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_free(sql);
  return mode;
}

}  // namespace

extern "C" int sqlite3_rekey_v2(sqlite3* db, const char* dbName, const void* key, int keyLength) {
  using namespace orv::sqlcodec;
  if (db == nullptr) return SQLITE_MISUSE;
  const char* name = (dbName != nullptr && dbName[0] != '\0') ? dbName : "main";
  KeyBytes next(key, keyLength > 0 ? static_cast<size_t>(keyLength) : 0);
  if (!next.empty() && next.size() < kAesKeyBytes) return SQLITE_MISUSE;
  sqlite3_mutex* mutex = sqlite3_db_mutex(db);
  sqlite3_mutex_enter(mutex);
  sqlite3_file* file = nullptr;
  CodecVfs* vfs = nullptr;
  int rc = SQLITE_OK;
  bool wal = false;
  if (sqlite3_file_control(db, name, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) {
    rc = SQLITE_ERROR;
  } else if ((vfs = ConnectionVfs(db, name)) == nullptr) {
    rc = SQLITE_MISUSE;
  } else if (!sqlite3_get_autocommit(db)) {
    rc = SQLITE_BUSY;  // the rewrite needs a transaction of its own
  } else {
    wal = JournalMode(db, name) == "wal";
    if (wal) rc = ExecFormatted(db, "PRAGMA \"%w\".journal_mode=DELETE", name);
    if (rc == SQLITE_OK && !BeginRekey(file, next)) rc = SQLITE_MISUSE;
    if (rc == SQLITE_OK) {
      TLOG(DIAG_LEVEL_DEBUG, "reset db write key");
      rc = ExecFormatted(db, "VACUUM \"%w\"", name);
      if (rc != SQLITE_OK) TLOG(DIAG_LEVEL_ERR, "db roll back end, iRes : <%d>", rc);
      if (!EndRekey(file, rc == SQLITE_OK, next) && rc == SQLITE_OK) rc = SQLITE_IOERR;
      if (rc == SQLITE_OK && sqlite3_stricmp(name, "main") == 0) vfs->key = next;
    }
    if (wal) {
      int wrc = ExecFormatted(db, "PRAGMA \"%w\".journal_mode=WAL", name);
      if (rc == SQLITE_OK) rc = wrc;
    }
  }
  sqlite3_mutex_leave(mutex);
  TLOG(DIAG_LEVEL_DEBUG, "reset key end, iRet : <%d>", rc);
  return rc;
}
