// The per-connection codec VFS: opens every file through the underlying VFS
// and wraps it in a CodecFile of the right kind. Journals and WALs find their
// database file through sqlite3_database_file_object(), so they always use
// the key of the database they belong to.
#include <algorithm>
#include <atomic>
#include <new>
#include <string>

#include "security/sqlite/codec_file.h"

namespace orv::sqlcodec {
namespace {

CodecFile& Of(sqlite3_file* f) { return *reinterpret_cast<CodecFile*>(f); }

constexpr size_t kWrapperBytes = (sizeof(CodecFile) + 15) & ~size_t{15};

int IoClose(sqlite3_file* file) {
  CodecFile& f = Of(file);
  int held = FlushHeld(f);
  // SQLite deletes a rollback journal right after closing it and does not
  // look at the close: the refused deletion reports the failure instead.
  if (held != SQLITE_OK && f.kind == FileKind::kJournal && f.name != nullptr) f.vfs->kept_journal = f.name;
  int rc = f.real->pMethods != nullptr ? f.real->pMethods->xClose(f.real) : SQLITE_OK;
  if (rc == SQLITE_OK) rc = held;
  CodecVfs* vfs = f.vfs;
  if (f.db != nullptr && f.db->wal == &f) f.db->wal = nullptr;
  if (f.db != nullptr && f.db->journal == &f) f.db->journal = nullptr;
  f.~CodecFile();
  file->pMethods = nullptr;
  ReleaseCodecVfs(vfs);
  return rc;
}

int IoRead(sqlite3_file* file, void* buf, int n, sqlite3_int64 off) {
  CodecFile& f = Of(file);
  auto* b = static_cast<unsigned char*>(buf);
  switch (f.kind) {
    case FileKind::kDatabase:
      return DatabaseRead(f, b, n, off);
    case FileKind::kJournal:
      if (int rc = FlushHeld(f); rc != SQLITE_OK) return rc;
      return JournalRead(f, b, n, off);
    case FileKind::kWal:
      return WalRead(f, b, n, off);
    case FileKind::kTemp: {
      int rc = RawRead(f, b, n, off);
      if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
      int64_t avail = Available(f, rc, n, off);
      if (!f.stream->Apply({b, static_cast<size_t>(avail)}, off)) return SQLITE_IOERR_READ;
      return rc;
    }
    case FileKind::kPlain:
      break;
  }
  return RawRead(f, b, n, off);
}

int IoWrite(sqlite3_file* file, const void* buf, int n, sqlite3_int64 off) {
  CodecFile& f = Of(file);
  const auto* b = static_cast<const unsigned char*>(buf);
  switch (f.kind) {
    case FileKind::kDatabase:
      return DatabaseWrite(f, b, n, off);
    case FileKind::kJournal:
      if (int rc = FlushHeld(f); rc != SQLITE_OK) return rc;
      return JournalWrite(f, b, n, off);
    case FileKind::kWal:
      return WalWrite(f, b, n, off);
    case FileKind::kTemp: {
      f.scratch.assign(b, b + n);
      if (!f.stream->Apply(f.scratch, off)) return SQLITE_IOERR_WRITE;
      return RawWrite(f, f.scratch.data(), n, off);
    }
    case FileKind::kPlain:
      break;
  }
  return RawWrite(f, b, n, off);
}

// Held-back WAL frames go out before any other operation on the file, so
// it never looks shorter or older than what SQLite wrote.
int IoTruncate(sqlite3_file* file, sqlite3_int64 size) {
  CodecFile& f = Of(file);
  if (int rc = FlushHeld(f); rc != SQLITE_OK) return rc;
  if (f.kind == FileKind::kJournal || f.kind == FileKind::kWal) {
    f.wal_pending.append_from = std::min<int64_t>(f.wal_pending.append_from, size);
    f.last_header_offset = -1;
    if (size == 0) f.page_size = 0;
  }
  return f.real->pMethods->xTruncate(f.real, size);
}

int IoSync(sqlite3_file* file, int flags) {
  if (int rc = FlushHeld(Of(file)); rc != SQLITE_OK) return rc;
  return Of(file).real->pMethods->xSync(Of(file).real, flags);
}
int IoFileSize(sqlite3_file* file, sqlite3_int64* size) {
  if (int rc = FlushHeld(Of(file)); rc != SQLITE_OK) return rc;
  return Of(file).real->pMethods->xFileSize(Of(file).real, size);
}
int IoLock(sqlite3_file* file, int level) {
  if (int rc = FlushHeld(Of(file)); rc != SQLITE_OK) return rc;
  return Of(file).real->pMethods->xLock(Of(file).real, level);
}
int IoUnlock(sqlite3_file* file, int level) {
  CodecFile& f = Of(file);
  // Held pages go out while the lock still keeps readers away.
  if (int rc = FlushHeld(f); rc != SQLITE_OK) return rc;
  // A WAL database drops its file lock only when it leaves exclusive
  // locking mode, where the WAL write lock is never taken: others may
  // write the log from now on, so nothing of ours may reach it later.
  if (f.wal != nullptr) {
    if (int rc = FlushWal(*f.wal); rc != SQLITE_OK) return rc;
  }
  return f.real->pMethods->xUnlock(f.real, level);
}
int IoCheckReservedLock(sqlite3_file* file, int* out) {
  return Of(file).real->pMethods->xCheckReservedLock(Of(file).real, out);
}

int IoFileControl(sqlite3_file* file, int op, void* arg) {
  CodecFile& f = Of(file);
  if (op == SQLITE_FCNTL_MMAP_SIZE) {
    // Mapped pages would bypass the cipher: the limit is pinned at 0.
    *static_cast<sqlite3_int64*>(arg) = 0;
    return SQLITE_OK;
  }
  if (int rc = FlushHeld(f); rc != SQLITE_OK) return rc;
  return f.real->pMethods->xFileControl(f.real, op, arg);
}

int IoSectorSize(sqlite3_file* file) { return Of(file).real->pMethods->xSectorSize(Of(file).real); }

int IoDeviceCharacteristics(sqlite3_file* file) {
  int c = Of(file).real->pMethods->xDeviceCharacteristics(Of(file).real);
  // WAL frames must reach us whole (a frame split at a sector boundary could
  // not be encrypted), which is what power-safe overwrite gives.
  return c | SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}

int IoShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** pp) {
  return Of(file).real->pMethods->xShmMap(Of(file).real, region, size, extend, pp);
}
int IoShmLock(sqlite3_file* file, int offset, int n, int flags) {
  CodecFile& f = Of(file);
  // Slot 0 of the shared index is the WAL write lock: once it is released
  // others may write the log, so held frames (left by a transaction that
  // rolled back) go out while it is still ours.
  bool writeLock = offset == 0 && n > 0 && f.wal != nullptr;
  if (writeLock && (flags & SQLITE_SHM_UNLOCK) != 0) {
    if (int rc = FlushWal(*f.wal); rc != SQLITE_OK) return rc;
  }
  int rc = f.real->pMethods->xShmLock(f.real, offset, n, flags);
  if (writeLock && rc == SQLITE_OK && (flags & SQLITE_SHM_LOCK) != 0 && (flags & SQLITE_SHM_EXCLUSIVE) != 0) {
    BeginWalWrites(*f.wal);
  }
  return rc;
}
void IoShmBarrier(sqlite3_file* file) { Of(file).real->pMethods->xShmBarrier(Of(file).real); }
int IoShmUnmap(sqlite3_file* file, int deleteFlag) {
  return Of(file).real->pMethods->xShmUnmap(Of(file).real, deleteFlag);
}

// Version 2: no xFetch, so the pager never maps the database.
constexpr sqlite3_io_methods MakeMethods() {
  sqlite3_io_methods m{};
  m.iVersion = 2;
  m.xClose = IoClose;
  m.xRead = IoRead;
  m.xWrite = IoWrite;
  m.xTruncate = IoTruncate;
  m.xSync = IoSync;
  m.xFileSize = IoFileSize;
  m.xLock = IoLock;
  m.xUnlock = IoUnlock;
  m.xCheckReservedLock = IoCheckReservedLock;
  m.xFileControl = IoFileControl;
  m.xSectorSize = IoSectorSize;
  m.xDeviceCharacteristics = IoDeviceCharacteristics;
  m.xShmMap = IoShmMap;
  m.xShmLock = IoShmLock;
  m.xShmBarrier = IoShmBarrier;
  m.xShmUnmap = IoShmUnmap;
  return m;
}

CodecVfs& VfsOf(sqlite3_vfs* v) { return *static_cast<CodecVfs*>(v->pAppData); }
sqlite3_vfs* Root(sqlite3_vfs* v) { return VfsOf(v).root; }

FileKind KindFor(int flags, const char* name) {
  if (flags & SQLITE_OPEN_MAIN_DB) return name != nullptr ? FileKind::kDatabase : FileKind::kTemp;
  if (flags & SQLITE_OPEN_MAIN_JOURNAL) return name != nullptr ? FileKind::kJournal : FileKind::kTemp;
  if (flags & SQLITE_OPEN_WAL) return FileKind::kWal;
  if (flags & SQLITE_OPEN_SUPER_JOURNAL) return FileKind::kPlain;
  return FileKind::kTemp;  // temp db, temp journal, sub-journal, transient db
}

int VfsOpen(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  CodecVfs& vfs = VfsOf(v);
  auto* f = new (file) CodecFile();
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kWrapperBytes);
  f->real->pMethods = nullptr;
  f->vfs = &vfs;
  f->kind = KindFor(flags, name);
  int rc = SQLITE_OK;
  if (f->kind == FileKind::kJournal || f->kind == FileKind::kWal) {
    sqlite3_file* dbf = sqlite3_database_file_object(name);
    if (dbf == nullptr || dbf->pMethods != &kCodecIoMethods) {
      rc = SQLITE_CANTOPEN;  // a log without its database's key
    } else {
      f->db = &Of(dbf);
    }
  } else if (f->kind == FileKind::kDatabase) {
    f->cipher.SetKey(vfs.key);  // a short key stays unusable: I/O then fails
  } else if (f->kind == FileKind::kTemp) {
    f->stream = std::make_unique<StreamCipher>();
    if (!f->stream->ok()) rc = SQLITE_CANTOPEN;
  }
  if (rc == SQLITE_OK) rc = vfs.root->xOpen(vfs.root, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    f->~CodecFile();
    file->pMethods = nullptr;
    return rc;
  }
  if (f->kind == FileKind::kWal) f->db->wal = f;
  if (f->kind == FileKind::kJournal) {
    if (f->db->journal == nullptr) f->db->journal = f;
    f->name = name;
  }
  vfs.refs.fetch_add(1, std::memory_order_relaxed);
  file->pMethods = &kCodecIoMethods;
  return SQLITE_OK;
}

int VfsDelete(sqlite3_vfs* v, const char* name, int syncDir) {
  CodecVfs& vfs = VfsOf(v);
  if (!vfs.kept_journal.empty() && name != nullptr && vfs.kept_journal == name) {
    vfs.kept_journal.clear();
    return SQLITE_IOERR_DELETE;
  }
  return Root(v)->xDelete(Root(v), name, syncDir);
}
int VfsAccess(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return Root(v)->xAccess(Root(v), name, flags, out);
}
int VfsFullPathname(sqlite3_vfs* v, const char* name, int n, char* out) {
  return Root(v)->xFullPathname(Root(v), name, n, out);
}
void* VfsDlOpen(sqlite3_vfs* v, const char* name) { return Root(v)->xDlOpen(Root(v), name); }
void VfsDlError(sqlite3_vfs* v, int n, char* msg) { Root(v)->xDlError(Root(v), n, msg); }
void (*VfsDlSym(sqlite3_vfs* v, void* h, const char* sym))(void) { return Root(v)->xDlSym(Root(v), h, sym); }
void VfsDlClose(sqlite3_vfs* v, void* h) { Root(v)->xDlClose(Root(v), h); }
int VfsRandomness(sqlite3_vfs* v, int n, char* out) { return Root(v)->xRandomness(Root(v), n, out); }
int VfsSleep(sqlite3_vfs* v, int us) { return Root(v)->xSleep(Root(v), us); }
int VfsCurrentTime(sqlite3_vfs* v, double* out) { return Root(v)->xCurrentTime(Root(v), out); }
int VfsGetLastError(sqlite3_vfs* v, int n, char* out) { return Root(v)->xGetLastError(Root(v), n, out); }
int VfsCurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* out) { return Root(v)->xCurrentTimeInt64(Root(v), out); }

std::atomic<unsigned> g_vfs_serial{0};

}  // namespace

const sqlite3_io_methods kCodecIoMethods = MakeMethods();

int RawRead(CodecFile& f, void* buf, int n, int64_t off) { return f.real->pMethods->xRead(f.real, buf, n, off); }
int RawWrite(CodecFile& f, const void* buf, int n, int64_t off) {
  return f.real->pMethods->xWrite(f.real, buf, n, off);
}

CodecVfs* CreateCodecVfs(const char* rootName, const KeyBytes& key) {
  sqlite3_vfs* root = sqlite3_vfs_find(rootName);
  if (root == nullptr || root->iVersion < 2) return nullptr;
  auto* vfs = new (std::nothrow) CodecVfs();
  if (vfs == nullptr) return nullptr;
  vfs->root = root;
  vfs->key = key;
  vfs->name = "orv-codec-" + std::to_string(g_vfs_serial.fetch_add(1) + 1);
  sqlite3_vfs& b = vfs->base;
  b.iVersion = 2;
  b.szOsFile = static_cast<int>(kWrapperBytes) + root->szOsFile;
  b.mxPathname = root->mxPathname;
  b.zName = vfs->name.c_str();
  b.pAppData = vfs;
  b.xOpen = VfsOpen;
  b.xDelete = VfsDelete;
  b.xAccess = VfsAccess;
  b.xFullPathname = VfsFullPathname;
  b.xDlOpen = VfsDlOpen;
  b.xDlError = VfsDlError;
  b.xDlSym = VfsDlSym;
  b.xDlClose = VfsDlClose;
  b.xRandomness = VfsRandomness;
  b.xSleep = VfsSleep;
  b.xCurrentTime = VfsCurrentTime;
  b.xGetLastError = VfsGetLastError;
  b.xCurrentTimeInt64 = VfsCurrentTimeInt64;
  if (sqlite3_vfs_register(&b, 0) != SQLITE_OK) {
    delete vfs;
    return nullptr;
  }
  return vfs;
}

void ReleaseCodecVfs(CodecVfs* vfs) {
  if (vfs == nullptr || vfs->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  sqlite3_vfs_unregister(&vfs->base);
  delete vfs;
}

CodecVfs* ConnectionVfs(sqlite3* db, const char* dbName) {
  sqlite3_vfs* v = nullptr;
  if (sqlite3_file_control(db, dbName, SQLITE_FCNTL_VFS_POINTER, &v) != SQLITE_OK || v == nullptr ||
      v->xOpen != VfsOpen) {
    return nullptr;
  }
  return &VfsOf(v);
}

bool SetFileKey(sqlite3_file* file, const KeyBytes& key) {
  if (file == nullptr || file->pMethods != &kCodecIoMethods) return false;
  CodecFile& f = Of(file);
  if (f.kind != FileKind::kDatabase) return false;
  if (FlushHeld(f) != SQLITE_OK) return false;
  f.cipher.SetKey(key);
  f.ForgetStoredCopies();
  return true;
}

}  // namespace orv::sqlcodec
