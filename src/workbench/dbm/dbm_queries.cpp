// The queries of the message database, its two row records and their
// readers and binders. Each query holds one slot's lock for its statement
// work (DBM_Platform_FecthConnection ... DBM_Platform_ReleaseConnection).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "security/sqlite/sqlite_codec.h"
#include "workbench/dbm/dbm.h"
#include "workbench/dbm/dbm_log.h"

namespace {

// Reads and writes the app and message rows over the connections kept by the platform slots. A
// public function checks its arguments and forms the SQL, then passes it to a helper for the write
// or the read connection, which borrows the slot, runs the statement and gives the slot back on
// return. Numbers are formatted into the SQL or bound, while texts are bound through callbacks.
// Row readers allocate one record per row, which passes to the caller and must be freed with the
// matching free function.
#define DBM_APP_COLUMNS "select APP_ID, APP_TYPE, APP_NAME, APP_BUDDLE, APP_URL, LOGO_URL, UNRAED_MSG_COUNT, APP_ISTOP"
// Contains a %u, so it works only as a format whose first argument is the app id.
// DBM_Platform_GetAllColFromMessageTbl relies on this column order.
#define DBM_MSG_COLUMNS                                                                                           \
  "select MESSAGE_ID, APP_ID, TITLE, DATE, ABSTRACT, ACTION, PARAM, EXTEND_INT_1, EXTEND_INT_2, EXTEND_INT_3, " \
  "EXTEND_TEXT_1, EXTEND_TEXT_2, EXTEND_TEXT_3 from MESSAGE_DETAIL where APP_ID = %u"

// The connection of one slot for the lifetime of the object, its lock held.
class Fetched {
 public:
  explicit Fetched(uint32_t slot) : slot_(slot), db_(DBM_Platform_FecthConnection(slot)) {}
  // A copy would release the same lock a second time.
  Fetched(const Fetched&) = delete;
  Fetched& operator=(const Fetched&) = delete;
  ~Fetched() {
    // A failed fetch holds no lock, so there is nothing to release.
    if (db_ != nullptr) DBM_Platform_ReleaseConnection(slot_);
  }
  sqlite3* get() const { return db_; }

 private:
  uint32_t slot_;
  sqlite3* db_;
};

// SQL text formatted by SQLite's printf; freed with the object.
class Sql {
 public:
  // The arguments pass through C varargs unchecked, so each must match its format letter. When
  // memory runs out the text is null, which the helpers below turn into DBM_ERR_SQL_OR_MEMORY.
  template <typename... Args>
  explicit Sql(const char* format, Args... args) : text_(Orvanta_sqlite3_mprintf(format, args...)) {}
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;
  ~Sql() { Orvanta_sqlite3_free(text_); }
  const char* get() const { return text_; }

 private:
  char* text_;
};

uint32_t GenerateFailed() {
  DBM_ERR("DBM: Generate SQL failed.");
  return DBM_ERR_SQL_OR_MEMORY;
}

// One statement without rows on the write connection.
uint32_t WriteStatement(const char* sql) {
  if (sql == nullptr) return GenerateFailed();
  Fetched conn(DBM_WRITE_CONNECTION);
  if (conn.get() == nullptr) return DBM_ERR_NO_CONNECTION;
  return DBM_ExeNoResultSQL(conn.get(), sql);
}

uint32_t WriteBound(const char* sql, DBM_BIND_FN bind, const void* data) {
  if (sql == nullptr) return GenerateFailed();
  Fetched conn(DBM_WRITE_CONNECTION);
  if (conn.get() == nullptr) return DBM_ERR_NO_CONNECTION;
  // The callback type takes a plain void*; the binders used here cast it back to const and only
  // read the record.
  return DBM_InsertDataIntoDB(conn.get(), sql, bind, const_cast<void*>(data));
}

// First row of a read query on the read connection.
template <typename Row>
uint32_t ReadFirst(const char* sql, const DBM_SELECT_EX_S& select, Row** out) {
  // Without a place for the result nothing is run. Otherwise *out is nulled first, so the early
  // returns below never leave an old pointer in it.
  if (out == nullptr) return DBM_ERR_PARAM;
  *out = nullptr;
  if (sql == nullptr) return GenerateFailed();
  Fetched conn(DBM_READ_CONNECTION);
  if (conn.get() == nullptr) return DBM_ERR_NO_CONNECTION;
  void* row = nullptr;
  // A query without a bind callback takes the plain select. The row is handed out together with
  // the code, so callers should test the pointer as well.
  const uint32_t rc = select.pfnBindCondition != nullptr
                          ? DBM_SelectDataFromDB_Ex(conn.get(), sql, &select, &row)
                          : DBM_SelectDataFromDB(conn.get(), sql, select.pfnGetRow, select.pfnFreeRow, &row);
  *out = static_cast<Row*>(row);
  return rc;
}

// All rows of a read query into a new list; on failure none is handed out.
uint32_t ReadList(const char* sql, DBM_GET_ROW_FN getRow, DBM_FREE_ROW_FN freeRow, TOOLS_LIST_S** out) {
  if (out == nullptr) return DBM_ERR_PARAM;
  *out = nullptr;
  if (sql == nullptr) return GenerateFailed();
  // The read lock stays held until the whole list is built, so a long list keeps other readers
  // waiting.
  Fetched conn(DBM_READ_CONNECTION);
  if (conn.get() == nullptr) return DBM_ERR_NO_CONNECTION;
  TOOLS_LIST_S* list = Tools_API_List_New();
  if (list == nullptr) return DBM_ERR_SQL_OR_MEMORY;
  const uint32_t rc = DBM_SelectDataListFromDB(conn.get(), sql, getRow, freeRow, list);
  if (rc != DBM_OK) {
    // Rows read before the failure are freed with the list; freeRow must therefore match what
    // getRow allocates.
    Tools_API_List_FreeEx(list, freeRow);
    return rc;
  }
  *out = list;
  return DBM_OK;
}

// Column text cut into a field; SQL NULL reads as an empty text.
uint32_t TextInto(sqlite3_stmt* stmt, int col, char* field, size_t size) {
  char* text = nullptr;
  const uint32_t rc = DBM_GetTextCol(stmt, col, &text);
  if (rc != DBM_OK) return rc;
  // Longer text is cut to size - 1 bytes and is terminated in either case. The text from
  // DBM_GetTextCol is a heap copy, freed right after.
  std::snprintf(field, size, "%s", text != nullptr ? text : "");
  std::free(text);
  return DBM_OK;
}

uint32_t BindText(sqlite3_stmt* stmt, int index, const char* text) {
  return DBM_BindColumn(stmt, index, DBM_COL_TEXT, text, 0);
}

// Takes the address of the number, which must be a 32-bit field to match DBM_COL_INT32.
uint32_t BindInt(sqlite3_stmt* stmt, int index, const void* value) {
  return DBM_BindColumn(stmt, index, DBM_COL_INT32, value, 0);
}

// Indexes count the ? marks from 0. The insert and the update of APP_INFO both name these five
// columns first and in this order, so they can share the binder.
uint32_t BindAppTexts(sqlite3_stmt* stmt, const DBM_APP_INFO_S* app) {
  for (const auto& [index, text] : {std::pair<int, const char*>{0, app->acAppType}, {1, app->acAppName},
                                    {2, app->acAppBuddle}, {3, app->acAppURL}, {4, app->acLogoURL}}) {
    const uint32_t rc = BindText(stmt, index, text);
    if (rc != DBM_OK) return rc;
  }
  return DBM_OK;
}

}  // namespace

// One free is enough, because the texts are arrays inside the record.
void Mavlen_FreeAppInfo(void* app) { std::free(app); }

void Mavlen_FreeMessageDetail(void* message) {
  auto* m = static_cast<DBM_MESSAGE_DETAIL_S*>(message);
  if (m == nullptr) return;
  // These texts are separate heap copies. The record starts zeroed, so texts not yet read are null
  // and a half-filled record can be freed too.
  for (char* text : {m->pcTitle, m->pcAbstract, m->pcAction, m->pcParam, m->pcExtendText1, m->pcExtendText2,
                     m->pcExtendText3}) {
    std::free(text);
  }
  std::free(m);
}

// Column numbers follow DBM_APP_COLUMNS, and DBM_UpdateWebappName spells out the same order for
// this reader. After the first error the remaining reads are skipped, the record is freed and *row
// stays untouched.
uint32_t DBM_Platform_GetAllColFromAppTbl(sqlite3_stmt* stmt, void** row) {
  if (stmt == nullptr || row == nullptr) return DBM_ERR_PARAM;
  auto* app = static_cast<DBM_APP_INFO_S*>(std::calloc(1, sizeof(DBM_APP_INFO_S)));
  if (app == nullptr) return DBM_ERR_SQL_OR_MEMORY;
  uint32_t rc = DBM_GetDigitCol(stmt, 0, DBM_DIGIT_32, &app->ulAppID);
  if (rc == DBM_OK) rc = DBM_GetDigitCol(stmt, 6, DBM_DIGIT_32, &app->lUnreadCount);
  if (rc == DBM_OK) rc = DBM_GetDigitCol(stmt, 7, DBM_DIGIT_32, &app->ulIsTop);
  if (rc == DBM_OK) rc = TextInto(stmt, 1, app->acAppType, sizeof app->acAppType);
  if (rc == DBM_OK) rc = TextInto(stmt, 2, app->acAppName, sizeof app->acAppName);
  if (rc == DBM_OK) rc = TextInto(stmt, 3, app->acAppBuddle, sizeof app->acAppBuddle);
  if (rc == DBM_OK) rc = TextInto(stmt, 4, app->acAppURL, sizeof app->acAppURL);
  if (rc == DBM_OK) rc = TextInto(stmt, 5, app->acLogoURL, sizeof app->acLogoURL);
  if (rc != DBM_OK) {
    Mavlen_FreeAppInfo(app);
    return rc;
  }
  *row = app;
  return DBM_OK;
}

uint32_t DBM_Platform_GetAllColFromMessageTbl(sqlite3_stmt* stmt, void** row) {
  if (stmt == nullptr || row == nullptr) return DBM_ERR_PARAM;
  auto* m = static_cast<DBM_MESSAGE_DETAIL_S*>(std::calloc(1, sizeof(DBM_MESSAGE_DETAIL_S)));
  if (m == nullptr) return DBM_ERR_SQL_OR_MEMORY;
  // The numbers are positions in DBM_MSG_COLUMNS. Unlike app texts, message texts keep their full
  // length, as the record takes over the heap copies.
  const std::pair<int, void*> digits[] = {{0, &m->ulMessageID}, {1, &m->ulAppID},       {3, &m->ulDate},
                                          {7, &m->lExtendInt1}, {8, &m->lExtendInt2}, {9, &m->lExtendInt3}};
  const std::pair<int, char**> texts[] = {{2, &m->pcTitle},        {4, &m->pcAbstract},     {5, &m->pcAction},
                                          {6, &m->pcParam},        {10, &m->pcExtendText1}, {11, &m->pcExtendText2},
                                          {12, &m->pcExtendText3}};
  uint32_t rc = DBM_OK;
  for (const auto& [col, cell] : digits) {
    if (rc == DBM_OK) rc = DBM_GetDigitCol(stmt, col, DBM_DIGIT_32, cell);
  }
  for (const auto& [col, text] : texts) {
    if (rc == DBM_OK) rc = DBM_GetTextCol(stmt, col, text);
  }
  if (rc != DBM_OK) {
    Mavlen_FreeMessageDetail(m);
    return rc;
  }
  *row = m;
  return DBM_OK;
}

// Fills the seven marks of the insert: texts at 0 to 4, then unread count and top flag at 5 and 6.
uint32_t DBM_Platform_BindAppInfoCols(sqlite3_stmt* stmt, void* data) {
  const auto* app = static_cast<const DBM_APP_INFO_S*>(data);
  if (app == nullptr) return DBM_ERR_PARAM;
  uint32_t rc = BindAppTexts(stmt, app);
  if (rc == DBM_OK) rc = BindInt(stmt, 5, &app->lUnreadCount);
  if (rc == DBM_OK) rc = BindInt(stmt, 6, &app->ulIsTop);
  return rc;
}

// For the update, whose SQL already holds the numbers as text and has only the five text marks.
uint32_t DBM_BindAppInfoCols(sqlite3_stmt* stmt, void* data) {
  const auto* app = static_cast<const DBM_APP_INFO_S*>(data);
  return app == nullptr ? DBM_ERR_PARAM : BindAppTexts(stmt, app);
}

uint32_t DBM_Platform_BindMessageDetailCols(sqlite3_stmt* stmt, void* data) {
  const auto* m = static_cast<const DBM_MESSAGE_DETAIL_S*>(data);
  if (m == nullptr) return DBM_ERR_PARAM;
  // Each index is one below the column number of the reader, because the insert leaves out
  // MESSAGE_ID: TITLE is column 2 when read and mark 1 here.
  const std::pair<int, const void*> digits[] = {{0, &m->ulAppID},     {2, &m->ulDate},      {6, &m->lExtendInt1},
                                                {7, &m->lExtendInt2}, {8, &m->lExtendInt3}};
  const std::pair<int, const char*> texts[] = {{1, m->pcTitle},        {3, m->pcAbstract},     {4, m->pcAction},
                                               {5, m->pcParam},        {9, m->pcExtendText1},  {10, m->pcExtendText2},
                                               {11, m->pcExtendText3}};
  for (const auto& [index, value] : digits) {
    const uint32_t rc = BindInt(stmt, index, value);
    if (rc != DBM_OK) return rc;
  }
  for (const auto& [index, text] : texts) {
    const uint32_t rc = BindText(stmt, index, text);
    if (rc != DBM_OK) return rc;
  }
  return DBM_OK;
}

// The record's ulAppID is ignored: SQLite assigns APP_ID, and the new id is not passed back.
uint32_t DBM_API_Platform_InsertApp(const DBM_APP_INFO_S* app) {
  if (app == nullptr) return DBM_ERR_PARAM;
  return WriteBound(
      "insert or rollback into APP_INFO (APP_TYPE, APP_NAME, APP_BUDDLE, APP_URL, LOGO_URL, UNRAED_MSG_COUNT, "
      "APP_ISTOP)values (?,?,?,?,?,?,?)",
      DBM_Platform_BindAppInfoCols, app);
}

uint32_t DBM_API_Platform_UpdateApp(const DBM_APP_INFO_S* app) {
  // Automatic ids start at 1, so 0 marks a record that did not come from the table.
  if (app == nullptr || app->ulAppID == 0) {
    DBM_ERR("DBM: Parameter error.");
    return DBM_ERR_PARAM;
  }
  // Replaces every column but the id, so pass a complete record. The quoted numbers are stored as
  // integers, since SQLite converts them for int columns.
  Sql sql(
      "update APP_INFO set APP_TYPE = ?, APP_NAME = ?, APP_BUDDLE = ?, APP_URL = ?, LOGO_URL = ?, "
      "UNRAED_MSG_COUNT = '%d', APP_ISTOP = '%u' where APP_ID = %u;",
      app->lUnreadCount, app->ulIsTop, app->ulAppID);
  return WriteBound(sql.get(), DBM_BindAppInfoCols, app);
}

uint32_t DBM_API_Platform_GetAppByID(uint32_t appId, DBM_APP_INFO_S** out) {
  Sql sql(DBM_APP_COLUMNS "  from APP_INFO where APP_ID = %u;", appId);
  return ReadFirst(sql.get(), {DBM_Platform_GetAllColFromAppTbl, Mavlen_FreeAppInfo, nullptr, nullptr}, out);
}

uint32_t DBM_API_Platform_GetAppByBuddle(const char* buddle, DBM_APP_INFO_S** out) {
  if (buddle == nullptr) {
    // ReadFirst is not reached on this path, so the result is nulled here.
    if (out != nullptr) *out = nullptr;
    return DBM_ERR_PARAM;
  }
  // Binding keeps quotes in the id from breaking the statement. nocase ignores case for ASCII
  // letters only, so "Com.Mail" finds "com.mail".
  return ReadFirst(DBM_APP_COLUMNS " from APP_INFO where APP_BUDDLE = ? collate nocase",
                   {DBM_Platform_GetAllColFromAppTbl, Mavlen_FreeAppInfo, DBM_BindSingleTextCol,
                    const_cast<char*>(buddle)},
                   out);
}

// The insert fires INSERT_MSG, which raises the app's unread count for a recent message, so
// callers need not add it. If APP_INFO has no row with that id, nothing is counted.
uint32_t DBM_API_Platform_InsertMessage(const DBM_MESSAGE_DETAIL_S* message) {
  if (message == nullptr) return DBM_ERR_PARAM;
  return WriteBound(
      "insert or rollback into MESSAGE_DETAIL (APP_ID, TITLE, DATE, ABSTRACT, ACTION, PARAM, EXTEND_INT_1, "
      "EXTEND_INT_2, EXTEND_INT_3, EXTEND_TEXT_1, EXTEND_TEXT_2, EXTEND_TEXT_3 ) values (?,?,?,?,?,?,?,?,?,?,?,?)",
      DBM_Platform_BindMessageDetailCols, message);
}

// The APP_INFO row and its unread count stay as they are; the count is set separately through
// DBM_API_Platform_UpdateAppUnreadNumByAppID.
uint32_t DBM_API_Platform_DeleteMessageByAppID(uint32_t appId) {
  if (appId == 0) return DBM_ERR_PARAM;
  Sql sql("delete from MESSAGE_DETAIL where APP_ID = %u;", appId);
  return WriteStatement(sql.get());
}

uint32_t DBM_API_Platform_DeleteMessageByMessageID(uint32_t messageId) {
  if (messageId == 0) return DBM_ERR_PARAM;
  Sql sql("delete from MESSAGE_DETAIL where MESSAGE_ID = %u;", messageId);
  return WriteStatement(sql.get());
}

uint32_t DBM_API_Platform_UpdateAppTopByAppID(uint32_t appId, uint32_t isTop) {
  if (appId == 0) return DBM_ERR_PARAM;
  Sql sql("update APP_INFO set APP_ISTOP = %u where APP_ID = %u;", isTop, appId);
  return WriteStatement(sql.get());
}

uint32_t DBM_API_Platform_UpdateAppUnreadNumByAppID(uint32_t appId, int32_t count) {
  if (appId == 0) return DBM_ERR_PARAM;
  // Sets the count rather than adding to it; a negative one is stored as 0, so -3 becomes 0.
  Sql sql("update APP_INFO set UNRAED_MSG_COUNT = %d where APP_ID = %u;", count > 0 ? count : 0, appId);
  return WriteStatement(sql.get());
}

// The list holds one allocated integer per app id, to be freed with std::free.
uint32_t DBM_API_Plactform_GetDistinctAppIDFromMsgTbl(TOOLS_LIST_S** out) {
  return ReadList("select distinct APP_ID from MESSAGE_DETAIL ", DBM_GetSingleIntColToList, std::free, out);
}

uint32_t DBM_API_Platform_StepGetMsgListByAppID(uint32_t appId, uint32_t messageId, unsigned long count,
                                                TOOLS_LIST_S** out) {
  // Pages through an app's messages: messageId is an exclusive upper bound, with 0 for none, and
  // count 0 means no limit. For app 7, message 40 and count 20 the query asks for APP_ID = 7,
  // MESSAGE_ID < 40 and limit 20.
  const char* format = messageId != 0
                           ? (count != 0 ? DBM_MSG_COLUMNS " and MESSAGE_ID < %u order by DATE desc, MESSAGE_ID desc "
                                                           "limit %lu ;"
                                         : DBM_MSG_COLUMNS " and MESSAGE_ID < %u order by DATE desc, MESSAGE_ID desc ")
                           : (count != 0 ? DBM_MSG_COLUMNS " order by DATE desc, MESSAGE_ID desc limit %lu;"
                                         : DBM_MSG_COLUMNS " order by DATE desc, MESSAGE_ID desc ");
  char* sql = nullptr;
  if (messageId != 0) {
    // The argument lists must mirror the four formats above in number, order and type, as varargs
    // would misread a mismatch.
    sql = count != 0 ? Orvanta_sqlite3_mprintf(format, appId, messageId, count)
                     : Orvanta_sqlite3_mprintf(format, appId, messageId);
  } else {
    sql = count != 0 ? Orvanta_sqlite3_mprintf(format, appId, count) : Orvanta_sqlite3_mprintf(format, appId);
  }
  // A null statement needs no check here: ReadList reports it, and freeing null does nothing.
  const uint32_t rc = ReadList(sql, DBM_Platform_GetAllColFromMessageTbl, Mavlen_FreeMessageDetail, out);
  Orvanta_sqlite3_free(sql);
  return rc;
}

uint32_t DBM_API_Platform_GetLastMsgByAppID(uint32_t appId, DBM_MESSAGE_DETAIL_S** out) {
  // Among messages with the same DATE the highest MESSAGE_ID wins, the same order as in the paged
  // list.
  Sql sql(DBM_MSG_COLUMNS " order by DATE desc, MESSAGE_ID desc limit 1 ;", appId);
  return ReadFirst(sql.get(), {DBM_Platform_GetAllColFromMessageTbl, Mavlen_FreeMessageDetail, nullptr, nullptr},
                   out);
}
