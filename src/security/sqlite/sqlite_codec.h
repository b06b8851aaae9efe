// Encrypted SQLite databases. The library has no page-codec hooks, so the
// codec is a VFS layered over the default "unix" VFS. Every connection opened
// through the keyed open call gets a VFS of its own that holds the
// connection's key (never the URI), so ATTACH and temporary files of that
// connection see the same key.
//
// Page format of the main database file: each page is AES-256-CBC of its
// plain content under the first 32 key bytes, zero IV, no padding, no
// chaining between pages. Bytes 0-127 of page 1 stay clear (file header and
// page size). Rollback-journal records and WAL frames hold their page copies
// in the same format (the page number comes from the record or frame header,
// which stays clear). Temporary files (statement journals, temp databases,
// sorter files) use AES-256-CTR under a random key that lives only as long
// as the file. The "-shm" index passes through. Memory-mapped I/O is off, so
// no page is ever read raw. Journal and WAL checksums are SQLite's own and
// so cover the plain pages: it sums them before the VFS encrypts (kept on
// purpose; no log written by another codec exists to be read).
//
// Failures: a cipher error or a key shorter than 32 bytes fails the I/O with
// SQLITE_IOERR_READ / SQLITE_IOERR_WRITE; a plain page is never written for
// a keyed database. A wrong key gives SQLITE_NOTADB (page 1 decrypts, but its
// first schema record does not parse); damage elsewhere stays
// SQLITE_CORRUPT, so callers can tell the two apart.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// Source of the 64-byte key of the keyed open: fills `key` and returns 0, or
// returns non-zero. The default (and a null source) is the file store's
// steady key, which fails until the store has started; tests may replace it.
typedef int (*Orvanta_sqlite3_KeySource)(unsigned char key[64]);
void Orvanta_sqlite3_SetKeySource(Orvanta_sqlite3_KeySource source);

// Keyed open with the steady key. `vfsName` names the VFS the codec is
// layered over (null: "unix"). On failure the connection is closed and
// *ppDb is null; returns SQLite's code, 1 when no key is available.
int sqlite3_SDKopen_s(const char* filename, sqlite3** ppDb, int flags, const char* vfsName);
int sqlite3_open_v2_s(const char* filename, sqlite3** ppDb, int flags, const char* vfsName);
int Orvanta_sqlite3_open_v2_s(const char* filename, sqlite3** ppDb, int flags, const char* vfsName);

// Opens through the codec with the given key (at least 32 bytes; the first
// 32 are the AES-256 key). Same result and clean-up rules as above.
int Orvanta_sqlite3_open_keyed(const char* filename, sqlite3** ppDb, int flags, const char* vfsName,
                               const void* key, int keyLength);

// Sets the key of database `dbName` (null or "" for main; an attached name
// for an attached database) of a connection opened through the codec,
// before its first read. 0 on success; SQLITE_ERROR for an unknown name,
// SQLITE_MISUSE for a connection that is not a codec connection or a
// missing key, SQLITE_NOMEM on allocation failure.
int sqlite3_key_v2(sqlite3* db, const char* dbName, const void* key, int keyLength);
int sqlite3_key(sqlite3* db, const void* key, int keyLength);

// Rewrites every page of database `dbName` (null or "": main) in place
// under a new key in one write transaction (page count, free list and
// rowids stay as they are); a null or empty key leaves the database plain. Needs no open transaction on the connection (SQLITE_BUSY) and, for
// a WAL database, no other connection (it switches to a rollback journal
// for the rewrite). On failure the database stays under its old key;
// SQLITE_MISUSE for a key of 1 to 31 bytes or a database that is not keyed.
int sqlite3_rekey_v2(sqlite3* db, const char* dbName, const void* key, int keyLength);

// Fault injection for tests: the nth database-file write from now (any
// connection) fails once with SQLITE_IOERR_WRITE; 0 turns it off. Pages a
// commit holds back count when they go to the file, at the journal's end.
void Orvanta_sqlite3_FailDatabaseWrite(int nth);

// Forwarding layer used by the workspace core: SQLite's arguments and
// results unchanged.
int Orvanta_sqlite3_close(sqlite3* db);
int Orvanta_sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                         void* arg, char** errmsg);
int Orvanta_sqlite3_busy_timeout(sqlite3* db, int ms);
char* Orvanta_sqlite3_mprintf(const char* format, ...);
void Orvanta_sqlite3_free(void* p);
int Orvanta_sqlite3_errcode(sqlite3* db);
const char* Orvanta_sqlite3_errmsg(sqlite3* db);
int Orvanta_sqlite3_prepare_v2(sqlite3* db, const char* sql, int nByte, sqlite3_stmt** stmt,
                               const char** tail);
int Orvanta_sqlite3_bind_blob(sqlite3_stmt* stmt, int index, const void* value, int n,
                              void (*destructor)(void*));
int Orvanta_sqlite3_bind_int(sqlite3_stmt* stmt, int index, int value);
int Orvanta_sqlite3_bind_int64(sqlite3_stmt* stmt, int index, sqlite3_int64 value);
int Orvanta_sqlite3_bind_text(sqlite3_stmt* stmt, int index, const char* value, int n,
                              void (*destructor)(void*));
int Orvanta_sqlite3_step(sqlite3_stmt* stmt);
int Orvanta_sqlite3_column_bytes(sqlite3_stmt* stmt, int col);
int Orvanta_sqlite3_column_int(sqlite3_stmt* stmt, int col);
sqlite3_int64 Orvanta_sqlite3_column_int64(sqlite3_stmt* stmt, int col);
const unsigned char* Orvanta_sqlite3_column_text(sqlite3_stmt* stmt, int col);
int Orvanta_sqlite3_column_type(sqlite3_stmt* stmt, int col);
int Orvanta_sqlite3_finalize(sqlite3_stmt* stmt);
sqlite3* Orvanta_sqlite3_db_handle(sqlite3_stmt* stmt);
sqlite3_mutex* Orvanta_sqlite3_mutex_alloc(int kind);
void Orvanta_sqlite3_mutex_enter(sqlite3_mutex* mutex);
void Orvanta_sqlite3_mutex_leave(sqlite3_mutex* mutex);

#ifdef __cplusplus
}
#endif
