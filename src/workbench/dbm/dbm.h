// The message centre's database: a small access layer over the encrypted
// SQLite open and its forwarders (open, statements, binding by type code,
// column readers, three kinds of query driven by caller row functions), and
// on top of it the per-user message database "msgdata.dat" with its two
// connections, schema, upgrade of older files, row records and queries.
//
// Locks: g_stDbmPlatformConnection has a read slot (0) and a write slot (1),
// each a connection and a recursive SQLite mutex. DBM_Platform_FecthConnection
// enters the slot's lock and every table function leaves it again before it
// returns; the access layer itself takes no lock. The connection pointers are
// written and read only while their slot's lock is held.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "base/tools/list.h"

// ---- Error numbers ----------------------------------------------------------
inline constexpr uint32_t DBM_OK = 0;
inline constexpr uint32_t DBM_ERR_PARAM = 0x2000001;
inline constexpr uint32_t DBM_ERR_NO_CONNECTION = 0x2000003;
inline constexpr uint32_t DBM_ERR_SQL_OR_MEMORY = 0x2000004;
inline constexpr uint32_t DBM_ERR_UPDATED = 0x2000005;
inline constexpr uint32_t DBM_ERR_LIST_APPEND = 0x2000006;
inline constexpr uint32_t DBM_ERR_SQLITE_BASE = 0x2010000;

// 0x2010000 + the SQLite result code.
uint32_t DBM_GetErrNo(int sqliteCode);

// ---- Access layer -------------------------------------------------------------
// Open types of DBM_OpenDB_S.
inline constexpr uint32_t DBM_OPEN_READONLY = 0;
inline constexpr uint32_t DBM_OPEN_READWRITE = 1;

// Column-type codes of DBM_BindColumn.
enum : uint32_t {
  DBM_COL_INT8 = 0,
  DBM_COL_INT16 = 1,
  DBM_COL_INT32 = 2,
  DBM_COL_INT64 = 3,
  DBM_COL_TEXT = 4,       // NUL-terminated; a null pointer binds SQL NULL
  DBM_COL_TEXT_LEN = 5,   // text of the given byte length
  DBM_COL_BLOB = 6,
};

// Width codes of DBM_GetDigitCol: 8, 16, 32 and 64-bit cells.
enum : uint32_t {
  DBM_DIGIT_8 = 0,
  DBM_DIGIT_16 = 1,
  DBM_DIGIT_32 = 2,
  DBM_DIGIT_64 = 3,
};

// Builds a new row from the statement's current row and hands it out.
using DBM_GET_ROW_FN = uint32_t (*)(sqlite3_stmt* stmt, void** row);
// Releases a row built by the get-row function.
using DBM_FREE_ROW_FN = void (*)(void* row);
// Binds the statement's parameters before its first step (condition binder of
// a query, value binder of an insert).
using DBM_BIND_FN = uint32_t (*)(sqlite3_stmt* stmt, void* data);

struct DBM_SELECT_EX_S {
  DBM_GET_ROW_FN pfnGetRow;
  DBM_FREE_ROW_FN pfnFreeRow;
  DBM_BIND_FN pfnBindCondition;  // may be null
  void* pCondition;              // required with pfnBindCondition
};

// Opens `path` (type 1 read-write and created, 0 read-only) through the
// encrypted open with a 5,000 ms busy time-out, WAL journal and a cache of 500
// pages. A file SQLite reports malformed is deleted with its "-wal" and
// "-shm" files (0x201000B); any other failure leaves the file alone.
uint32_t DBM_OpenDB_S(const char* path, uint32_t openType, sqlite3** out);
uint32_t DBM_CloseDB(sqlite3* db);
uint32_t DBM_ExeNoResultSQL(sqlite3* db, const char* sql);
uint32_t DBM_InsertDataIntoDB(sqlite3* db, const char* sql, DBM_BIND_FN bind, void* data);
uint32_t DBM_SelectDataFromDB(sqlite3* db, const char* sql, DBM_GET_ROW_FN getRow, DBM_FREE_ROW_FN freeRow,
                              void** row);
uint32_t DBM_SelectDataFromDB_Ex(sqlite3* db, const char* sql, const DBM_SELECT_EX_S* select, void** row);
// Appends one row per result row at the list's tail.
uint32_t DBM_SelectDataListFromDB(sqlite3* db, const char* sql, DBM_GET_ROW_FN getRow, DBM_FREE_ROW_FN freeRow,
                                  TOOLS_LIST_S* list);
// Binds parameter index + 1; texts and blobs are bound static (the caller
// keeps them alive until the statement has been stepped).
uint32_t DBM_BindColumn(sqlite3_stmt* stmt, int32_t index, uint32_t type, const void* value, int32_t length);
// Binds the NUL-terminated text `text` as parameter 1.
uint32_t DBM_BindSingleTextCol(sqlite3_stmt* stmt, void* text);
// A malloc'ed copy of the column's text; SQL NULL leaves *out untouched.
uint32_t DBM_GetTextCol(sqlite3_stmt* stmt, int32_t col, char** out);
uint32_t DBM_GetDigitCol(sqlite3_stmt* stmt, int32_t col, uint32_t width, void* cell);
// A malloc'ed 32-bit cell holding column 0.
uint32_t DBM_GetSingleIntColToList(sqlite3_stmt* stmt, void** row);

// ---- Message database -----------------------------------------------------------
struct DBM_APP_INFO_S {
  uint32_t ulAppID;
  char acAppType[64];  // "default", "native", "webapp", "safebrowser" or empty
  char acAppName[65];  // GBK
  char acAppBuddle[65];
  char acAppURL[592];
  char acLogoURL[256];
  int32_t lUnreadCount;
  uint32_t ulIsTop;
};

struct DBM_MESSAGE_DETAIL_S {
  uint32_t ulMessageID;
  uint32_t ulAppID;
  uint32_t ulDate;  // seconds since 1970
  int32_t lExtendInt1;
  int32_t lExtendInt2;
  int32_t lExtendInt3;
  char* pcTitle;
  char* pcAbstract;
  char* pcAction;
  char* pcParam;
  char* pcExtendText1;
  char* pcExtendText2;
  char* pcExtendText3;
};

void Mavlen_FreeAppInfo(void* app);
void Mavlen_FreeMessageDetail(void* message);

struct DBM_CONNECTION_SLOT_S {
  sqlite3* pstConn;
  sqlite3_mutex* pstMutex;
};
inline constexpr uint32_t DBM_READ_CONNECTION = 0;
inline constexpr uint32_t DBM_WRITE_CONNECTION = 1;
extern DBM_CONNECTION_SLOT_S g_stDbmPlatformConnection[2];

// Enters the slot's lock and returns its connection; null (lock not held) for
// a bad slot or one that is not open.
sqlite3* DBM_Platform_FecthConnection(uint32_t slot);
void DBM_Platform_ReleaseConnection(uint32_t slot);

uint32_t DBM_API_Platform_InitDB(void);
uint32_t DBM_API_Platform_UninitDB(void);
uint32_t DBM_API_DeleteDBFiles(void);

// The schema version through the slot's connection; no row reads as 0.
uint32_t DBM_GetDBVersionEx(uint32_t slot, int32_t* version);
uint32_t DBM_Platform_Update(void);
uint32_t DBM_UpdateFunDoNothing(int32_t version);
uint32_t DBM_AddUnreadCountAndIsTop(int32_t version);
uint32_t DBM_UpdateWebappName(int32_t version);

uint32_t DBM_API_Platform_InsertApp(const DBM_APP_INFO_S* app);
uint32_t DBM_API_Platform_UpdateApp(const DBM_APP_INFO_S* app);
uint32_t DBM_API_Platform_GetAppByID(uint32_t appId, DBM_APP_INFO_S** out);
uint32_t DBM_API_Platform_GetAppByBuddle(const char* buddle, DBM_APP_INFO_S** out);
uint32_t DBM_API_Platform_InsertMessage(const DBM_MESSAGE_DETAIL_S* message);
uint32_t DBM_API_Platform_DeleteMessageByAppID(uint32_t appId);
uint32_t DBM_API_Platform_DeleteMessageByMessageID(uint32_t messageId);
uint32_t DBM_API_Platform_UpdateAppTopByAppID(uint32_t appId, uint32_t isTop);
uint32_t DBM_API_Platform_UpdateAppUnreadNumByAppID(uint32_t appId, int32_t count);
// A new list of malloc'ed 32-bit app ids.
uint32_t DBM_API_Plactform_GetDistinctAppIDFromMsgTbl(TOOLS_LIST_S** out);
// One page of the app's messages, newest first: below `messageId` (0: from
// the newest), at most `count` (0: no limit); a new list of rows.
uint32_t DBM_API_Platform_StepGetMsgListByAppID(uint32_t appId, uint32_t messageId, unsigned long count,
                                                TOOLS_LIST_S** out);
uint32_t DBM_API_Platform_GetLastMsgByAppID(uint32_t appId, DBM_MESSAGE_DETAIL_S** out);

// Row readers and binders of the two tables.
uint32_t DBM_Platform_GetAllColFromAppTbl(sqlite3_stmt* stmt, void** row);
uint32_t DBM_Platform_GetAllColFromMessageTbl(sqlite3_stmt* stmt, void** row);
uint32_t DBM_Platform_BindAppInfoCols(sqlite3_stmt* stmt, void* app);
uint32_t DBM_BindAppInfoCols(sqlite3_stmt* stmt, void* app);
uint32_t DBM_Platform_BindMessageDetailCols(sqlite3_stmt* stmt, void* message);
