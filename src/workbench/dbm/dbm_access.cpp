// The access layer: every call goes through the encrypted open and the
// forwarders, every statement is finalised on every path, and a row built
// but not handed out is released with the caller's free-row function.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "security/sqlite/sqlite_codec.h"
#include "workbench/dbm/dbm.h"
#include "workbench/dbm/dbm_log.h"

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kCacheSize = 500;
// Full mutex mode makes SQLite serialise calls on a connection, so threads may share it. Without
// the create flag, a read-only open of a missing file fails.
constexpr int kOpenReadWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;  // 0x10006
constexpr int kOpenReadOnly = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;                         // 0x10001

// Values and cells of the caller may be unaligned.
template <typename T>
T Load(const void* value) {
  T v;
  std::memcpy(&v, value, sizeof v);
  return v;
}
template <typename T>
void Store(void* cell, T v) {
  std::memcpy(cell, &v, sizeof v);
}

// The connection's current code, as the error number.
uint32_t ConnErr(sqlite3* db) { return DBM_GetErrNo(Orvanta_sqlite3_errcode(db)); }

// A malformed file goes with its journal companions: a "-wal" left behind
// would be replayed into the fresh database that the next open creates.
void DeleteMalformed(const char* path) {
  const std::string base(path);
  for (const std::string& name : {base, base + "-wal", base + "-shm"}) {
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
      // Saved first because building and writing the log message may change errno. A companion
      // file that does not exist is normal and is not logged, and one failed delete does not stop
      // the others.
      const int e = errno;
      DBM_ERR("delete file <%s>, error, error code<%d>, error msg<%s>", name.c_str(), e, std::strerror(e));
    }
  }
}

// Prepared statement of one call; finalised at the latest when it goes out
// of scope (Finalize reports the result when the caller needs it).
class Statement {
 public:
  explicit Statement(sqlite3* db) : db_(db) {}
  // A copy would hold the same statement pointer, and it would be finalised twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Covers the early returns of the functions below, which leave without calling Finalize; the
  // result is dropped because they already carry an error.
  ~Statement() { (void)Finalize(); }

  // 0 or the error number, logged.
  uint32_t Prepare(const char* sql) {
    // The null last argument discards the position after the first statement, so in a text such as
    // "A; B" only A is compiled and run.
    const int rc = Orvanta_sqlite3_prepare_v2(db_, sql, static_cast<int>(std::strlen(sql)), &stmt_, nullptr);
    if (rc == SQLITE_OK) return DBM_OK;
    DBM_ERR("Prepare SQL error (iRes %d,errno %d): %s", rc, Orvanta_sqlite3_errcode(db_), Orvanta_sqlite3_errmsg(db_));
    return ConnErr(db_);
  }
  // 0 or the error number, logged.
  uint32_t Finalize() {
    // Clearing the pointer makes a second call harmless, so an explicit Finalize can be followed
    // by the destructor's.
    if (stmt_ == nullptr) return DBM_OK;
    const int rc = Orvanta_sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    if (rc == SQLITE_OK) return DBM_OK;
    DBM_ERR("Finalize SQL error (iRes %d,errno %d): %s", rc, Orvanta_sqlite3_errcode(db_), Orvanta_sqlite3_errmsg(db_));
    return ConnErr(db_);
  }
  // SQLite's step result; a text holding no statement is done at once.
  int Step() { return stmt_ == nullptr ? SQLITE_DONE : Orvanta_sqlite3_step(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  // Borrowed: the connection must outlive this object, which never closes it.
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Prepare, bind (when given), step once, finalise.
uint32_t StepOnce(sqlite3* db, const char* sql, DBM_BIND_FN bind, void* data) {
  if (db == nullptr || sql == nullptr) {
    DBM_ERR("Parameter error.");
    return DBM_ERR_PARAM;
  }
  Statement st(db);
  uint32_t result = st.Prepare(sql);
  if (result != DBM_OK) return result;
  // SQL made only of white space or comments prepares without error but gives no statement, so
  // there is nothing to bind.
  if (bind != nullptr && st.get() != nullptr) {
    result = bind(st.get(), data);
    if (result != DBM_OK) {
      DBM_ERR("Bind values failed.");
      return result;
    }
  }
  const int rc = st.Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    DBM_ERR("Execute SQL error (iRes %d,errno %d): %s", rc, Orvanta_sqlite3_errcode(db), Orvanta_sqlite3_errmsg(db));
    result = ConnErr(db);
  }
  // sqlite3_finalize reports a failed step again, so the step's own error is kept first and the
  // finalise result counts only when the step succeeded.
  const uint32_t fin = st.Finalize();
  return result != DBM_OK ? result : fin;
}

// First row of the result, after binding the condition when given.
uint32_t SelectFirst(sqlite3* db, const char* sql, DBM_GET_ROW_FN getRow, DBM_FREE_ROW_FN freeRow,
                     DBM_BIND_FN bindCondition, void* condition, void** row) {
  Statement st(db);
  uint32_t result = st.Prepare(sql);
  if (result != DBM_OK) return result;
  if (bindCondition != nullptr && st.get() != nullptr) {
    result = bindCondition(st.get(), condition);
    if (result != DBM_OK) {
      DBM_ERR("Bind where condition failed.");
      return result;
    }
  }
  void* built = nullptr;
  const int rc = st.Step();
  if (rc == SQLITE_ROW) {
    result = getRow(st.get(), &built);
    if (result != DBM_OK) {
      DBM_ERR("Get data failed.");
      // A row function may fail after it has set its output. The half-built row is released here,
      // and the pointer is cleared so that the cleanup further down does not free it again.
      if (built != nullptr) freeRow(built);
      built = nullptr;
    }
  } else if (rc != SQLITE_DONE) {
    DBM_ERR("Execute SQL error (iRes %d,errno %d): %s", rc, Orvanta_sqlite3_errcode(db), Orvanta_sqlite3_errmsg(db));
    result = ConnErr(db);
  }
  // The statement ends before the row is handed out, which makes column pointers from SQLite
  // invalid. Row functions must therefore copy texts, as DBM_GetTextCol does. An empty result is
  // no error: it returns DBM_OK with a null row, which callers have to check.
  const uint32_t fin = st.Finalize();
  if (result == DBM_OK && fin != DBM_OK) result = fin;
  if (result != DBM_OK) {
    if (built != nullptr) freeRow(built);
    return result;
  }
  *row = built;
  return DBM_OK;
}

}  // namespace

// Meant for failures only: SQLITE_OK would give 0x2010000, which is not DBM_OK. SQLITE_BUSY, 5,
// becomes 0x2010005.
uint32_t DBM_GetErrNo(int sqliteCode) { return DBM_ERR_SQLITE_BASE + static_cast<uint32_t>(sqliteCode); }

uint32_t DBM_OpenDB_S(const char* path, uint32_t openType, sqlite3** out) {
  if (path == nullptr || out == nullptr) {
    DBM_ERR("Parameter error.");
    return DBM_ERR_PARAM;
  }
  // Built before the open, so a failed allocation leaves no connection to close. The text comes
  // from SQLite's allocator and has to go back through its free function on each later path.
  char* cacheSql = Orvanta_sqlite3_mprintf("PRAGMA  cache_size = %d", kCacheSize);
  if (cacheSql == nullptr) {
    DBM_ERR("Generate SQL failed.");
    return DBM_ERR_SQL_OR_MEMORY;
  }
  int flags = 0;
  if (openType == DBM_OPEN_READWRITE) {
    flags = kOpenReadWrite;
  } else if (openType == DBM_OPEN_READONLY) {
    flags = kOpenReadOnly;
  } else {
    Orvanta_sqlite3_free(cacheSql);
    DBM_ERR("Parameter error.");
    return DBM_ERR_PARAM;
  }

  sqlite3* db = nullptr;
  // Records the failure of the first step that goes wrong; the chain below then skips the
  // remaining steps. The codes are read before the close, while the connection can still report
  // them.
  int code = SQLITE_OK;
  int rc = Orvanta_sqlite3_open_v2_s(path, &db, flags, nullptr);
  // Where no connection is left to ask, the low byte of the result gives the primary code: an
  // extended code such as 266 (0x10A) becomes 10, SQLITE_IOERR.
  if (rc != SQLITE_OK || db == nullptr) {
    // The keyed open closes a connection it could not set up.
    code = db != nullptr ? Orvanta_sqlite3_errcode(db) : (rc & 0xff);
    DBM_ERR("Open DB(open type:%d) error (iRes %d,errno %d): %s", static_cast<int>(openType), rc, code,
            db != nullptr ? Orvanta_sqlite3_errmsg(db) : "");
  } else if ((rc = Orvanta_sqlite3_busy_timeout(db, kBusyTimeoutMs)) != SQLITE_OK) {
    code = Orvanta_sqlite3_errcode(db);
    DBM_ERR("Set DB lock timeout error (iRes %d,errno %d): %s", rc, code, Orvanta_sqlite3_errmsg(db));
  } else if ((rc = Orvanta_sqlite3_exec(db, "PRAGMA  journal_mode = WAL", nullptr, nullptr, nullptr)) != SQLITE_OK) {
    code = Orvanta_sqlite3_errcode(db);
    DBM_ERR("Set journal_mod = WAL error (iRes %d,errno %d): %s", rc, code, Orvanta_sqlite3_errmsg(db));
  } else if ((rc = Orvanta_sqlite3_exec(db, cacheSql, nullptr, nullptr, nullptr)) != SQLITE_OK) {
    code = Orvanta_sqlite3_errcode(db);
    DBM_ERR("Set cache_size failed error (iRes %d,errno %d): %s", rc, code, Orvanta_sqlite3_errmsg(db));
  }
  Orvanta_sqlite3_free(cacheSql);
  if (code == SQLITE_OK) {
    *out = db;
    return DBM_OK;
  }
  // SQLite can hand out a connection even when the open fails, and it still has to be closed.
  if (db != nullptr) {
    const int crc = Orvanta_sqlite3_close(db);
    if (crc != SQLITE_OK) {
      DBM_ERR("Close error (iRes %d,errno %d): %s", crc, Orvanta_sqlite3_errcode(db), Orvanta_sqlite3_errmsg(db));
    }
  }
  *out = nullptr;
  // Done after the close, so that this connection no longer has the files open. Only this one code
  // deletes anything; a file reported as SQLITE_NOTADB, for example, is kept.
  if (code == SQLITE_CORRUPT) {
    DeleteMalformed(path);
    return DBM_GetErrNo(SQLITE_CORRUPT);
  }
  return DBM_GetErrNo(code);
}

uint32_t DBM_CloseDB(sqlite3* db) {
  if (db == nullptr) {
    DBM_ERR("Parameter error.");
    return DBM_ERR_PARAM;
  }
  // With statements still open, sqlite3_close refuses with SQLITE_BUSY and the connection stays
  // usable, which is why it can be asked for its error below. After success the pointer must not
  // be used again.
  const int rc = Orvanta_sqlite3_close(db);
  if (rc == SQLITE_OK) return DBM_OK;
  DBM_ERR("Close DB error (iRes %d,errno %d): %s", rc, Orvanta_sqlite3_errcode(db), Orvanta_sqlite3_errmsg(db));
  return ConnErr(db);
}

uint32_t DBM_ExeNoResultSQL(sqlite3* db, const char* sql) { return StepOnce(db, sql, nullptr, nullptr); }

uint32_t DBM_InsertDataIntoDB(sqlite3* db, const char* sql, DBM_BIND_FN bind, void* data) {
  // StepOnce takes a null binder to mean that there is nothing to bind. Without this test the
  // insert would run with its parameters unbound, which SQLite treats as NULL.
  if (bind == nullptr) {
    DBM_ERR("Parameter error.");
    return DBM_ERR_PARAM;
  }
  return StepOnce(db, sql, bind, data);
}

uint32_t DBM_SelectDataFromDB(sqlite3* db, const char* sql, DBM_GET_ROW_FN getRow, DBM_FREE_ROW_FN freeRow,
                              void** row) {
  // Cleared before the checks, so that after a failure the caller finds null rather than an old
  // pointer.
  if (row != nullptr) *row = nullptr;
  if (db == nullptr || sql == nullptr || getRow == nullptr || freeRow == nullptr || row == nullptr) {
    DBM_ERR("Parameter error.");
    return DBM_ERR_PARAM;
  }
  return SelectFirst(db, sql, getRow, freeRow, nullptr, nullptr, row);
}

uint32_t DBM_SelectDataFromDB_Ex(sqlite3* db, const char* sql, const DBM_SELECT_EX_S* select, void** row) {
  if (row != nullptr) *row = nullptr;
  if (db == nullptr || sql == nullptr || select == nullptr || row == nullptr || select->pfnGetRow == nullptr ||
      select->pfnFreeRow == nullptr || (select->pfnBindCondition != nullptr && select->pCondition == nullptr)) {
    DBM_ERR("Parameter error.");
    return DBM_ERR_PARAM;
  }
  return SelectFirst(db, sql, select->pfnGetRow, select->pfnFreeRow, select->pfnBindCondition, select->pCondition,
                     row);
}

uint32_t DBM_SelectDataListFromDB(sqlite3* db, const char* sql, DBM_GET_ROW_FN getRow, DBM_FREE_ROW_FN freeRow,
                                  TOOLS_LIST_S* list) {
  if (db == nullptr || sql == nullptr || getRow == nullptr || freeRow == nullptr || list == nullptr) {
    DBM_ERR("Parameter error.");
    return DBM_ERR_PARAM;
  }
  Statement st(db);
  uint32_t result = st.Prepare(sql);
  if (result != DBM_OK) return result;
  for (;;) {
    // Leaves the loop at the end of the result or at the first error. Rows appended before an
    // error stay in the list, so the caller must release the list's content on failure too.
    const int rc = st.Step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      DBM_ERR("Execute SQL error (iRes %d,errno %d): %s", rc, Orvanta_sqlite3_errcode(db), Orvanta_sqlite3_errmsg(db));
      result = ConnErr(db);
      break;
    }
    void* built = nullptr;
    result = getRow(st.get(), &built);
    if (result != DBM_OK) {
      DBM_ERR("Get data failed.");
      if (built != nullptr) freeRow(built);
      break;
    }
    if (Tools_API_List_InsertAfter(list, nullptr, built) != 0) {
      DBM_ERR("Add data to list error.");
      // The list did not take the row, so it is still owned here.
      freeRow(built);
      result = DBM_ERR_LIST_APPEND;
      break;
    }
  }
  const uint32_t fin = st.Finalize();
  return result != DBM_OK ? result : fin;
}

uint32_t DBM_BindColumn(sqlite3_stmt* stmt, int32_t index, uint32_t type, const void* value, int32_t length) {
  // The value is a pointer to the cell, even for integers, so null is refused for those. It is
  // allowed for DBM_COL_TEXT, and for the two types with a length only when that length is 0.
  if (stmt == nullptr || index < 0 || type > DBM_COL_BLOB || (type <= DBM_COL_INT64 && value == nullptr) ||
      ((type == DBM_COL_TEXT_LEN || type == DBM_COL_BLOB) && (length < 0 || (length != 0 && value == nullptr)))) {
    DBM_ERR("Parameter error.");
    return DBM_ERR_PARAM;
  }
  // Static because SQLite keeps the pointer until the statement is stepped, and non-null because a
  // null pointer would bind SQL NULL instead of an empty value.
  static const char kEmpty[1] = {0};
  // Callers count from 0, SQLite numbers parameters from 1.
  const int param = index + 1;
  int rc = SQLITE_OK;
  const char* kind = "";
  switch (type) {
    case DBM_COL_INT8:
      // Read as signed and widened with its sign: a cell holding 0xFF is bound as -1.
      rc = Orvanta_sqlite3_bind_int(stmt, param, Load<int8_t>(value));
      kind = "Bind char value error";
      break;
    case DBM_COL_INT16:
      rc = Orvanta_sqlite3_bind_int(stmt, param, Load<int16_t>(value));
      kind = "Bind short value error";
      break;
    case DBM_COL_INT32:
      rc = Orvanta_sqlite3_bind_int(stmt, param, Load<int32_t>(value));
      kind = "Bind int value error";
      break;
    case DBM_COL_INT64:
      rc = Orvanta_sqlite3_bind_int64(stmt, param, Load<int64_t>(value));
      kind = "Bind int64 value error";
      break;
    case DBM_COL_TEXT: {
      const char* text = static_cast<const char*>(value);
      rc = Orvanta_sqlite3_bind_text(stmt, param, text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0,
                                     SQLITE_STATIC);
      kind = "Bind text value error";
      break;
    }
    case DBM_COL_TEXT_LEN:
      // Length 0 is an empty text, never SQL NULL.
      rc = Orvanta_sqlite3_bind_text(stmt, param, value != nullptr ? static_cast<const char*>(value) : kEmpty, length,
                                     SQLITE_STATIC);
      kind = "Bind wide text value error";
      break;
    // The check at the top leaves only DBM_COL_BLOB for this branch.
    default:
      rc = Orvanta_sqlite3_bind_blob(stmt, param, value != nullptr ? value : kEmpty, length, SQLITE_STATIC);
      kind = "Bind blob value error";
      break;
  }
  if (rc == SQLITE_OK) return DBM_OK;
  sqlite3* db = Orvanta_sqlite3_db_handle(stmt);
  DBM_ERR("%s (iRes %d,errno %d): %s", kind, rc, Orvanta_sqlite3_errcode(db), Orvanta_sqlite3_errmsg(db));
  return ConnErr(db);
}

// Has the shape of DBM_BIND_FN, so it can serve as pfnBindCondition with the text itself as
// pCondition.
uint32_t DBM_BindSingleTextCol(sqlite3_stmt* stmt, void* text) {
  return DBM_BindColumn(stmt, 0, DBM_COL_TEXT, text, 0);
}

uint32_t DBM_GetTextCol(sqlite3_stmt* stmt, int32_t col, char** out) {
  if (stmt == nullptr || out == nullptr) {
    DBM_ERR("Parameter error.");
    return DBM_ERR_PARAM;
  }
  const unsigned char* text = Orvanta_sqlite3_column_text(stmt, col);
  // Asked after the text call, which may convert the value: the count then belongs to the UTF-8
  // form just returned.
  const int bytes = Orvanta_sqlite3_column_bytes(stmt, col);
  if (text == nullptr) {
    // A null text means either SQL NULL or a failed conversion, and the column type tells them
    // apart. SQL NULL returns DBM_OK without touching *out, so callers should set it to null
    // beforehand.
    if (Orvanta_sqlite3_column_type(stmt, col) == SQLITE_NULL) return DBM_OK;
    DBM_ERR("Out of memory.");
    *out = nullptr;
    return DBM_ERR_SQL_OR_MEMORY;
  }
  // The byte count leaves out the terminator; the extra zeroed byte supplies it.
  char* copy = static_cast<char*>(std::calloc(static_cast<size_t>(bytes) + 1, 1));
  if (copy == nullptr) {
    DBM_ERR("Malloc memory failed.");
    *out = nullptr;
    return DBM_ERR_SQL_OR_MEMORY;
  }
  std::memcpy(copy, text, static_cast<size_t>(bytes));
  *out = copy;
  return DBM_OK;
}

// The cell must be as wide as the width code says. Larger values are cut to their low bits: 300
// read as 8 bits gives 300 - 256 = 44. SQL NULL reads as 0.
uint32_t DBM_GetDigitCol(sqlite3_stmt* stmt, int32_t col, uint32_t width, void* cell) {
  if (stmt == nullptr || cell == nullptr || width > DBM_DIGIT_64) {
    DBM_ERR("Parameter error.");
    return DBM_ERR_PARAM;
  }
  switch (width) {
    case DBM_DIGIT_8:
      Store(cell, static_cast<int8_t>(Orvanta_sqlite3_column_int(stmt, col)));
      break;
    case DBM_DIGIT_16:
      Store(cell, static_cast<int16_t>(Orvanta_sqlite3_column_int(stmt, col)));
      break;
    case DBM_DIGIT_32:
      Store(cell, static_cast<int32_t>(Orvanta_sqlite3_column_int(stmt, col)));
      break;
    default:
      // Needs the 64-bit reader, as the plain integer one returns only the low 32 bits.
      Store(cell, static_cast<int64_t>(Orvanta_sqlite3_column_int64(stmt, col)));
      break;
  }
  return DBM_OK;
}

// Fits DBM_GET_ROW_FN, so DBM_SelectDataListFromDB can collect one cell for each result row. The
// cell comes from malloc, so the matching free-row function has to use free.
uint32_t DBM_GetSingleIntColToList(sqlite3_stmt* stmt, void** row) {
  if (stmt == nullptr || row == nullptr) {
    DBM_ERR("Parameter error.");
    return DBM_ERR_PARAM;
  }
  auto* cell = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
  if (cell == nullptr) {
    DBM_ERR("Malloc memory failed.");
    return DBM_ERR_SQL_OR_MEMORY;
  }
  *cell = Orvanta_sqlite3_column_int(stmt, 0);
  *row = cell;
  return DBM_OK;
}
