// Keyed open and key functions. A connection's codec VFS lives as long as
// the connection: the connection holds one reference through an anchor
// function whose destructor SQLite runs at close, and every open file holds
// one more.
#include <openssl/crypto.h>

#include <atomic>

#include "base/diagnose/log.h"
#include "security/fsm/fsm.h"
#include "security/sqlite/codec_priv.h"
#include "security/sqlite/sqlite_codec.h"

using orv::sqlcodec::CodecVfs;
using orv::sqlcodec::KeyBytes;

namespace {

std::atomic<Orvanta_sqlite3_KeySource> g_key_source{nullptr};

// Never called by SQL in practice; its destructor marks the connection's end.
constexpr char kAnchorName[] = "orv_codec_connection_anchor";

void AnchorFunction(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_null(ctx); }

void AnchorDestroy(void* p) { orv::sqlcodec::ReleaseCodecVfs(static_cast<CodecVfs*>(p)); }

}  // namespace

extern "C" {

void Orvanta_sqlite3_SetKeySource(Orvanta_sqlite3_KeySource source) {
  g_key_source.store(source, std::memory_order_release);
}

int Orvanta_sqlite3_open_keyed(const char* filename, sqlite3** ppDb, int flags, const char* vfsName,
                               const void* key, int keyLength) {
  if (ppDb == nullptr) return SQLITE_MISUSE;
  *ppDb = nullptr;
  if (filename == nullptr || key == nullptr || keyLength <= 0) return SQLITE_MISUSE;
  CodecVfs* vfs = orv::sqlcodec::CreateCodecVfs(vfsName, KeyBytes(key, static_cast<size_t>(keyLength)));
  if (vfs == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "sqlite sdkopen: open failed");
    return SQLITE_ERROR;
  }
  TLOG(DIAG_LEVEL_DEBUG, "sqlite3_SDKopen_s: db path=%s", filename);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(filename, &db, flags, vfs->name.c_str());
  if (rc == SQLITE_OK) {
    // On failure SQLite runs the destructor itself, dropping this reference.
    vfs->refs.fetch_add(1, std::memory_order_relaxed);
    rc = sqlite3_create_function_v2(db, kAnchorName, 0, SQLITE_UTF8, vfs, AnchorFunction, nullptr,
                                    nullptr, AnchorDestroy);
  }
  if (rc != SQLITE_OK) {
    TLOG(DIAG_LEVEL_ERR, "sqlite sdkopen: open failed");
    sqlite3_close(db);
    orv::sqlcodec::ReleaseCodecVfs(vfs);
    return rc;
  }
  orv::sqlcodec::ReleaseCodecVfs(vfs);  // the anchor and the open files keep it
  *ppDb = db;
  return SQLITE_OK;
}

int sqlite3_SDKopen_s(const char* filename, sqlite3** ppDb, int flags, const char* vfsName) {
  if (ppDb != nullptr) *ppDb = nullptr;
  unsigned char key[64] = {};
  // The store's steady key unless a test registered another source; before
  // the store has started it has no key and the open fails here.
  Orvanta_sqlite3_KeySource source = g_key_source.load(std::memory_order_acquire);
  if (source == nullptr) source = &FSM_GetSteadyKey;
  if (source(key) != 0) {
    OPENSSL_cleanse(key, sizeof key);
    TLOG(DIAG_LEVEL_ERR, "sqlite sdkopen: get key failed");
    return SQLITE_ERROR;
  }
  int rc = Orvanta_sqlite3_open_keyed(filename, ppDb, flags, vfsName, key, sizeof key);
  OPENSSL_cleanse(key, sizeof key);
  return rc;
}

int sqlite3_open_v2_s(const char* filename, sqlite3** ppDb, int flags, const char* vfsName) {
  return sqlite3_SDKopen_s(filename, ppDb, flags, vfsName);
}

int Orvanta_sqlite3_open_v2_s(const char* filename, sqlite3** ppDb, int flags, const char* vfsName) {
  return sqlite3_SDKopen_s(filename, ppDb, flags, vfsName);
}

int sqlite3_key_v2(sqlite3* db, const char* dbName, const void* key, int keyLength) {
  if (db == nullptr || key == nullptr || keyLength <= 0) return SQLITE_MISUSE;
  const char* name = (dbName != nullptr && dbName[0] != '\0') ? dbName : "main";
  KeyBytes bytes(key, static_cast<size_t>(keyLength));
  sqlite3_mutex* mutex = sqlite3_db_mutex(db);
  sqlite3_mutex_enter(mutex);
  int rc = SQLITE_OK;
  sqlite3_file* file = nullptr;
  CodecVfs* vfs = nullptr;
  if (sqlite3_file_control(db, name, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) {
    rc = SQLITE_ERROR;
  } else if ((vfs = orv::sqlcodec::ConnectionVfs(db, name)) == nullptr ||
             !orv::sqlcodec::SetFileKey(file, bytes)) {
    rc = SQLITE_MISUSE;
  } else if (sqlite3_stricmp(name, "main") == 0) {
    vfs->key = bytes;  // databases attached later start with it
  }
  sqlite3_mutex_leave(mutex);
  if (rc != SQLITE_OK) TLOG(DIAG_LEVEL_ERR, "sqlite sdkopen: set key failed");
  return rc;
}

int sqlite3_key(sqlite3* db, const void* key, int keyLength) {
  return sqlite3_key_v2(db, nullptr, key, keyLength);
}

}  // extern "C"
