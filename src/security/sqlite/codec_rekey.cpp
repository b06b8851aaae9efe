// Rekey: every page of a database is rewritten in place under a new key in
// one write transaction. The library has no call that marks a page written,
// but its backup copies page by page into the destination's pager (fetch,
// mark written, copy; the lock-byte page skipped), so a backup of the
// database onto itself does exactly that: page numbers, free list and rowids
// stay as they were and no temporary copy is made. The source is a second,
// read-only connection on a small VFS that reads the file through the
// database's own file object, so it always sees the current plain pages
// whichever key they are stored under. It takes no locks: the copy's first
// step only locks the database (the backup opens the source's read before
// the destination's write); the pages the source read before it are then
// dropped from its cache, and the copy reads every page under the lock. The
// rollback journal keeps the old pages under the old key: a crash leaves a
// hot journal that restores the database under its old key. A WAL database
// is switched to a rollback journal for the duration.
#include <atomic>
#include <new>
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
  if (FlushHeld(*f) != SQLITE_OK) return false;  // pages under the old key
  f->rekeyed.clear();
  f->ForgetStoredCopies();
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
  f->ForgetStoredCopies();
  return ok;
}

// ---- Read-only view of a database file under rekey ---------------------

namespace {

struct MirrorFile {
  sqlite3_file base;
  CodecFile* db;
};

struct MirrorVfs {
  sqlite3_vfs base{};
  CodecFile* db = nullptr;
  std::string name;
};

CodecFile& Db(sqlite3_file* f) { return *reinterpret_cast<MirrorFile*>(f)->db; }

int MClose(sqlite3_file*) { return SQLITE_OK; }
int MRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return DatabaseRead(Db(f), static_cast<unsigned char*>(buf), n, off);
}
int MWrite(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int MTruncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int MSync(sqlite3_file*, int) { return SQLITE_OK; }
int MFileSize(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* real = Db(f).real;
  return real->pMethods->xFileSize(real, size);
}
// The rekeying connection holds the real lock while pages are copied.
int MLock(sqlite3_file*, int) { return SQLITE_OK; }
int MCheckReservedLock(sqlite3_file*, int* out) {
  *out = 0;
  return SQLITE_OK;
}
int MFileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int MSectorSize(sqlite3_file*) { return 4096; }
int MDeviceCharacteristics(sqlite3_file*) { return 0; }

const sqlite3_io_methods kMirrorMethods{.iVersion = 1,
                                        .xClose = MClose,
                                        .xRead = MRead,
                                        .xWrite = MWrite,
                                        .xTruncate = MTruncate,
                                        .xSync = MSync,
                                        .xFileSize = MFileSize,
                                        .xLock = MLock,
                                        .xUnlock = MLock,
                                        .xCheckReservedLock = MCheckReservedLock,
                                        .xFileControl = MFileControl,
                                        .xSectorSize = MSectorSize,
                                        .xDeviceCharacteristics = MDeviceCharacteristics,
                                        .xShmMap = nullptr,
                                        .xShmLock = nullptr,
                                        .xShmBarrier = nullptr,
                                        .xShmUnmap = nullptr,
                                        .xFetch = nullptr,
                                        .xUnfetch = nullptr};

MirrorVfs& MVfs(sqlite3_vfs* v) { return *static_cast<MirrorVfs*>(v->pAppData); }
sqlite3_vfs* MRoot(sqlite3_vfs* v) { return MVfs(v).db->vfs->root; }

// Only the main database opens; the source never needs another file.
int MOpen(sqlite3_vfs* v, sqlite3_filename, sqlite3_file* file, int flags, int* outFlags) {
  file->pMethods = nullptr;
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0) return SQLITE_CANTOPEN;
  auto* m = reinterpret_cast<MirrorFile*>(file);
  m->db = MVfs(v).db;
  m->base.pMethods = &kMirrorMethods;
  if (outFlags != nullptr) *outFlags = SQLITE_OPEN_READONLY;
  return SQLITE_OK;
}
int MDelete(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }
int MAccess(sqlite3_vfs*, const char*, int, int* out) {
  *out = 0;
  return SQLITE_OK;
}
int MFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  sqlite3_snprintf(n, out, "%s", name);
  return SQLITE_OK;
}
void* MDlOpen(sqlite3_vfs*, const char*) { return nullptr; }
void MDlError(sqlite3_vfs*, int n, char* msg) { sqlite3_snprintf(n, msg, "not supported"); }
void (*MDlSym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void MDlClose(sqlite3_vfs*, void*) {}
int MRandomness(sqlite3_vfs* v, int n, char* out) { return MRoot(v)->xRandomness(MRoot(v), n, out); }
int MSleep(sqlite3_vfs* v, int us) { return MRoot(v)->xSleep(MRoot(v), us); }
int MCurrentTime(sqlite3_vfs* v, double* out) { return MRoot(v)->xCurrentTime(MRoot(v), out); }

std::atomic<unsigned> g_mirror_serial{0};

// A read-only connection whose main database is `db` as the codec reads it.
// Null on failure; CloseMirror frees both.
sqlite3* OpenMirror(CodecFile& db, MirrorVfs** out) {
  auto* vfs = new (std::nothrow) MirrorVfs();
  if (vfs == nullptr) return nullptr;
  vfs->db = &db;
  vfs->name = "orv-codec-rekey-" + std::to_string(g_mirror_serial.fetch_add(1) + 1);
  sqlite3_vfs& b = vfs->base;
  b.iVersion = 1;
  b.szOsFile = sizeof(MirrorFile);
  b.mxPathname = 512;
  b.zName = vfs->name.c_str();
  b.pAppData = vfs;
  b.xOpen = MOpen;
  b.xDelete = MDelete;
  b.xAccess = MAccess;
  b.xFullPathname = MFullPathname;
  b.xDlOpen = MDlOpen;
  b.xDlError = MDlError;
  b.xDlSym = MDlSym;
  b.xDlClose = MDlClose;
  b.xRandomness = MRandomness;
  b.xSleep = MSleep;
  b.xCurrentTime = MCurrentTime;
  if (sqlite3_vfs_register(&b, 0) != SQLITE_OK) {
    delete vfs;
    return nullptr;
  }
  *out = vfs;
  sqlite3* src = nullptr;
  // Not immutable, so it also checks the change counter at each read.
  if (sqlite3_open_v2("rekey-source", &src, SQLITE_OPEN_READONLY, vfs->name.c_str()) != SQLITE_OK) {
    sqlite3_close(src);
    sqlite3_vfs_unregister(&b);
    delete vfs;
    *out = nullptr;
    return nullptr;
  }
  return src;
}

void CloseMirror(sqlite3* src, MirrorVfs* vfs) {
  sqlite3_close(src);
  if (vfs == nullptr) return;
  sqlite3_vfs_unregister(&vfs->base);
  delete vfs;
}

// Fetches every page of database `name` of `db` and marks it written, in one
// write transaction, through a backup from the mirror of `file`.
int RewritePages(sqlite3* db, const char* name, sqlite3_file* file) {
  CodecFile* f = DatabaseFile(file);
  if (f == nullptr) return SQLITE_MISUSE;
  MirrorVfs* vfs = nullptr;
  sqlite3* src = OpenMirror(*f, &vfs);
  if (src == nullptr) return SQLITE_NOMEM;
  int rc = SQLITE_NOMEM;
  sqlite3_backup* b = sqlite3_backup_init(db, name, src, "main");
  if (b != nullptr) {
    rc = sqlite3_backup_step(b, 0);  // locks the database, copies nothing
    // Pages the source read before the lock are dropped, even a torn read.
    sqlite3_db_release_memory(src);
    if (rc == SQLITE_OK) rc = sqlite3_backup_step(b, -1);
    TLOG(DIAG_LEVEL_DEBUG, "total db page : <%d>", sqlite3_backup_pagecount(b));
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    int frc = sqlite3_backup_finish(b);  // rolls the copy back after a failure
    if (rc == SQLITE_OK) rc = frc;
  } else {
    rc = sqlite3_errcode(db);
  }
  CloseMirror(src, vfs);
  return rc;
}

}  // namespace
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
  if (sql != nullptr && sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_free(sql);
  return mode;
}

int PageCount(sqlite3* db, const char* name) {
  int count = 0;
  char* sql = sqlite3_mprintf("PRAGMA \"%w\".page_count", name);
  sqlite3_stmt* st = nullptr;
  if (sql != nullptr && sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    count = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_free(sql);
  return count;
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
      rc = PageCount(db, name) > 0 ? RewritePages(db, name, file) : SQLITE_OK;
      if (rc == SQLITE_OK) {
        TLOG(DIAG_LEVEL_DEBUG, "db commit end, iRet : <%d>", rc);
      } else {
        TLOG(DIAG_LEVEL_ERR, "db roll back end, iRes : <%d>", rc);
      }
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
