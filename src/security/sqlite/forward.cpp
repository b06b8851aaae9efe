// Forwarding layer through which the workspace core calls SQLite: arguments
// and results pass unchanged.
#include <cstdarg>

#include "security/sqlite/sqlite_codec.h"

extern "C" {

// Gives SQLite calls a second set of C-linkage names and keeps no state of its own, so SQLite's
// rules on call order, threads and ownership reach the caller untouched. A statement goes through
// prepare, bind, step, column reads and finalize, and closing the connection while one is still
// unfinalized fails with SQLITE_BUSY.
int Orvanta_sqlite3_close(sqlite3* db) { return sqlite3_close(db); }

int Orvanta_sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                         void* arg, char** errmsg) {
  return sqlite3_exec(db, sql, callback, arg, errmsg);
}

int Orvanta_sqlite3_busy_timeout(sqlite3* db, int ms) { return sqlite3_busy_timeout(db, ms); }

// C varargs cannot be handed on to another variadic function, so the arguments travel as a va_list
// to the v-variant. The result is null when memory runs out, and otherwise must go back through
// Orvanta_sqlite3_free.
char* Orvanta_sqlite3_mprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* text = sqlite3_vmprintf(format, ap);
  // The result waits in a local because va_end has to run before the function returns.
  va_end(ap);
  return text;
}

void Orvanta_sqlite3_free(void* p) { sqlite3_free(p); }
int Orvanta_sqlite3_errcode(sqlite3* db) { return sqlite3_errcode(db); }
const char* Orvanta_sqlite3_errmsg(sqlite3* db) { return sqlite3_errmsg(db); }

int Orvanta_sqlite3_prepare_v2(sqlite3* db, const char* sql, int nByte, sqlite3_stmt** stmt,
                               const char** tail) {
  return sqlite3_prepare_v2(db, sql, nByte, stmt, tail);
}

// Parameter indexes start at 1, while the column readers below count from 0.
int Orvanta_sqlite3_bind_blob(sqlite3_stmt* stmt, int index, const void* value, int n,
                              void (*destructor)(void*)) {
  return sqlite3_bind_blob(stmt, index, value, n, destructor);
}
int Orvanta_sqlite3_bind_int(sqlite3_stmt* stmt, int index, int value) {
  return sqlite3_bind_int(stmt, index, value);
}
int Orvanta_sqlite3_bind_int64(sqlite3_stmt* stmt, int index, sqlite3_int64 value) {
  return sqlite3_bind_int64(stmt, index, value);
}
int Orvanta_sqlite3_bind_text(sqlite3_stmt* stmt, int index, const char* value, int n,
                              void (*destructor)(void*)) {
  return sqlite3_bind_text(stmt, index, value, n, destructor);
}

// Success is SQLITE_ROW or SQLITE_DONE here, not SQLITE_OK.
int Orvanta_sqlite3_step(sqlite3_stmt* stmt) { return sqlite3_step(stmt); }
int Orvanta_sqlite3_column_bytes(sqlite3_stmt* stmt, int col) { return sqlite3_column_bytes(stmt, col); }
int Orvanta_sqlite3_column_int(sqlite3_stmt* stmt, int col) { return sqlite3_column_int(stmt, col); }
sqlite3_int64 Orvanta_sqlite3_column_int64(sqlite3_stmt* stmt, int col) {
  return sqlite3_column_int64(stmt, col);
}
// The text belongs to the statement and dies at the next step or finalize, so copy it first.
const unsigned char* Orvanta_sqlite3_column_text(sqlite3_stmt* stmt, int col) {
  return sqlite3_column_text(stmt, col);
}
int Orvanta_sqlite3_column_type(sqlite3_stmt* stmt, int col) { return sqlite3_column_type(stmt, col); }
int Orvanta_sqlite3_finalize(sqlite3_stmt* stmt) { return sqlite3_finalize(stmt); }
sqlite3* Orvanta_sqlite3_db_handle(sqlite3_stmt* stmt) { return sqlite3_db_handle(stmt); }
sqlite3_mutex* Orvanta_sqlite3_mutex_alloc(int kind) { return sqlite3_mutex_alloc(kind); }
void Orvanta_sqlite3_mutex_enter(sqlite3_mutex* mutex) { sqlite3_mutex_enter(mutex); }
void Orvanta_sqlite3_mutex_leave(sqlite3_mutex* mutex) { sqlite3_mutex_leave(mutex); }

}  // extern "C"
