// The per-user message database: its file, the read and write connections
// with their locks, the schema and the upgrade of older files.
//
// Lock order: only the opening holds two locks (write, then read); every
// other function holds exactly one slot's lock. The locks are created once,
// together, and live for the process; a slot's connection pointer is only
// touched while its lock is held.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "security/fsm/fsm.h"
#include "security/sqlite/sqlite_codec.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/dbm/dbm.h"
#include "workbench/dbm/dbm_log.h"

// Keeps one per-user SQLite file open through two connections, one for writing and one for
// reading, each in a slot of this array with its own lock. Opening builds the path, closes what
// was open, opens the write connection, creates missing tables, opens the read connection and then
// runs the upgrade steps. Other code borrows a connection by fetching a slot, which returns with
// the lock held, and gives it back by releasing the same slot. The stored version number decides
// which steps run, and a step checks it again under the write lock.
DBM_CONNECTION_SLOT_S g_stDbmPlatformConnection[2] = {};

namespace {

// Tied to the size of g_astPlatformUpdateFunc and to the literal 2 that CreateTables puts into
// DB_VERSION. Raise them together, or a new file would start too low and run upgrade steps on
// tables that are already current.
constexpr int32_t kSchemaVersion = 2;
constexpr size_t kPathSize = 320;
constexpr size_t kCleanPathSize = 1024;
// Only numbers are formatted into these statements, so their length stays well below 256 and the
// results of snprintf go unchecked.
constexpr size_t kStepSqlSize = 256;

// Both slot locks, made on first use; false when SQLite cannot make them.
bool SlotLocksReady() {
  // The initialiser of a local static runs once even when threads race, and its result is kept:
  // after a failed allocation later calls return false without another try.
  static const bool ready = [] {
    for (auto& slot : g_stDbmPlatformConnection) {
      // Recursive because DBM_API_Platform_InitDB holds the write lock while RunStep fetches the
      // same slot again on the same thread; a plain mutex would deadlock there.
      slot.pstMutex = Orvanta_sqlite3_mutex_alloc(SQLITE_MUTEX_RECURSIVE);
      if (slot.pstMutex == nullptr) return false;
    }
    return true;
  }();
  return ready;
}

std::string Home() {
  const char* home = Mavlen_get_home_dir();
  // A std::string must not be built from null, so a missing home reads as empty;
  // DBM_API_Platform_InitDB stops on that.
  return home != nullptr ? home : "";
}

std::string UserName() {
  char user[288] = {};
  (void)Mavlen_Main_CopyUserName(user, sizeof user);
  return user;
}

// "<home>/Orvanta/Platform" and "<that>/<user>_dat", each within `size`
// bytes; false when a path does not fit.
bool Folders(size_t size, std::string* platform, std::string* userDir) {
  // `size` is the limit handed to snprintf, so it must not exceed kCleanPathSize.
  char buf[kCleanPathSize];
  int n = std::snprintf(buf, size, "%s/Orvanta/Platform", Home().c_str());
  // snprintf returns the length it wanted to write, without the terminator: with size 320 a path
  // of 319 characters fits, while one of 320 was cut and is refused.
  if (n < 0 || static_cast<size_t>(n) >= size) return false;
  *platform = buf;
  n = std::snprintf(buf, size, "%s/%s_%s", platform->c_str(), UserName().c_str(), "dat");
  if (n < 0 || static_cast<size_t>(n) >= size) return false;
  *userDir = buf;
  return true;
}

// The database file of the current user; empty when it does not fit.
std::string DatabasePath() {
  std::string platform, userDir;
  if (!Folders(kPathSize, &platform, &userDir)) return {};
  const std::string file = userDir + "/msgdata.dat";
  // The file name adds 12 characters, so a folder accepted by Folders can still be too long: 307
  // characters give 319 and fit, 308 give 320 and return empty.
  return file.size() < kPathSize ? file : std::string();
}

uint32_t CloseSlot(uint32_t slot) {
  DBM_CONNECTION_SLOT_S& s = g_stDbmPlatformConnection[slot];
  // Waits until a borrower on another thread has released the slot, so its connection is not
  // closed under a running statement. Callers check SlotLocksReady first.
  Orvanta_sqlite3_mutex_enter(s.pstMutex);
  uint32_t rc = DBM_OK;
  if (s.pstConn != nullptr) rc = DBM_CloseDB(s.pstConn);
  // Cleared whatever the close returned, so a later fetch reports a missing connection instead of
  // handing out this one.
  s.pstConn = nullptr;
  Orvanta_sqlite3_mutex_leave(s.pstMutex);
  return rc;
}

// The statements tolerate what already exists, so they can run at each opening. An older APP_INFO
// keeps its old columns here; adding the new ones is left to the upgrade steps.
uint32_t CreateTables(sqlite3* db) {
  uint32_t rc = DBM_ExeNoResultSQL(
      db,
      "create table if not exists APP_INFO(APP_ID integer primary key autoincrement,APP_TYPE varchar(64),"
      "APP_NAME varchar(64),APP_BUDDLE varchar(64),APP_URL  varchar(64),LOGO_URL varchar(254),"
      "UNRAED_MSG_COUNT int,APP_ISTOP int);");
  if (rc != DBM_OK) {
    DBM_ERR("DBM: failed to create APP_INFO table, err code %d", rc);
    return rc;
  }
  rc = DBM_ExeNoResultSQL(
      db,
      "create table if not exists MESSAGE_DETAIL(MESSAGE_ID  integer primary key autoincrement,APP_ID int,"
      "TITLE text,DATE int,ABSTRACT text,ACTION text,PARAM text,EXTEND_INT_1 int,EXTEND_INT_2 int,"
      "EXTEND_INT_3 int,EXTEND_TEXT_1 text,EXTEND_TEXT_2 text,EXTEND_TEXT_3 text);");
  if (rc != DBM_OK) {
    DBM_ERR("DBM: failed to create MESSAGE_DETAIL table, err code %d", rc);
    return rc;
  }
  // Counts only messages dated within the last 3*24*3600 = 259200 seconds, so DATE has to be in
  // seconds since 1970. It fires on insert alone: moving or deleting messages leaves
  // UNRAED_MSG_COUNT as it was.
  rc = DBM_ExeNoResultSQL(
      db,
      "create trigger if not exists INSERT_MSG after INSERT on MESSAGE_DETAIL when new.DATE > "
      "(strftime('%s','now') - 3*24*3600) begin update APP_INFO set UNRAED_MSG_COUNT = UNRAED_MSG_COUNT + 1 "
      "where APP_ID = new.APP_ID; end;");
  if (rc != DBM_OK) {
    DBM_ERR("DBM: Create trigger of INSERT_MSG on MESSAGE_DETAIL table failed.");
    return rc;
  }
  rc = DBM_ExeNoResultSQL(
      db,
      "create table if not exists DB_VERSION(VERSION_KEY int primary key, VERSION_NO integer default 0, "
      "DATE_TIME text default current_timestamp);");
  // Only logged, because without the table the insert below fails as well and its code is
  // returned.
  if (rc != DBM_OK) DBM_ERR("DBM: Create DB_VERSION table failed.");
  // A new file starts at version 2 and so skips the upgrade. Where key 1 exists the insert is
  // ignored, and the older number survives for DBM_Platform_Update to read.
  rc = DBM_ExeNoResultSQL(db, "insert or ignore into DB_VERSION(VERSION_KEY, VERSION_NO) values (1,2)");
  if (rc != DBM_OK) {
    DBM_ERR("DBM: Init data of DB_VERSION table failed.");
    return rc;
  }
  return DBM_OK;
}

// The version arrives as an allocated int32_t, freed here. No row gives 0, the state from which
// step 1 starts.
uint32_t ReadVersion(sqlite3* db, int32_t* version) {
  void* row = nullptr;
  const uint32_t rc =
      DBM_SelectDataFromDB(db, "select VERSION_NO from DB_VERSION ", DBM_GetSingleIntColToList, std::free, &row);
  *version = row != nullptr ? *static_cast<int32_t*>(row) : 0;
  std::free(row);
  return rc;
}

uint32_t WriteVersion(sqlite3* db, int32_t version) {
  if (version <= 0) {
    DBM_ERR("DBM: Parameter error.");
    return DBM_ERR_PARAM;
  }
  char sql[kStepSqlSize];
  // No where clause is needed, as CreateTables puts in a single row with key 1.
  std::snprintf(sql, sizeof sql, "update DB_VERSION set VERSION_NO = %d, DATE_TIME = current_timestamp;", version);
  return DBM_ExeNoResultSQL(db, sql);
}

// One upgrade step around its work: the target must be the next version;
// `work` says whether the version is to be written afterwards.
template <typename Work>
uint32_t RunStep(int32_t target, Work work) {
  if (target < 0) {
    DBM_ERR("DBM: Parameter error.");
    return DBM_ERR_PARAM;
  }
  // The write lock stays held from reading the version to writing it, so no other thread of this
  // process can run a step in between. It does not hold off another process, which is why the
  // version is compared again below.
  sqlite3* db = DBM_Platform_FecthConnection(DBM_WRITE_CONNECTION);
  if (db == nullptr) return DBM_ERR_NO_CONNECTION;
  int32_t current = 0;
  if (ReadVersion(db, &current) != DBM_OK) {
    DBM_ERR("DBM: Get the version of DB failed.");
    // With 0 only target 1 passes the check below; a later step is turned away rather than run on
    // an unknown version.
    current = 0;
  }
  uint32_t rc = DBM_OK;
  // Example: DBM_Platform_Update saw 0 and calls step 1, but another process has since written 2.
  // As 1 is not 2 + 1, the work is skipped and DBM_ERR_UPDATED lets the caller go on.
  if (target != current + 1) {
    DBM_LOG(ORVANTA_LOG_NOTICE, "DB has been updated in another process.");
    rc = DBM_ERR_UPDATED;
  } else {
    bool writeVersion = true;
    rc = work(db, &writeVersion);
    if (rc == DBM_OK && writeVersion) {
      // Written after the work, so if this fails the old number stays and the step runs again at a
      // later opening. A step's work must therefore bear repeating.
      rc = WriteVersion(db, target);
      if (rc != DBM_OK) DBM_LOG(ORVANTA_LOG_NOTICE, "DBM: Update DB version failed.");
    }
  }
  DBM_Platform_ReleaseConnection(DBM_WRITE_CONNECTION);
  return rc;
}

using UpdateFn = uint32_t (*)(int32_t);
// Entry i takes a file from version i - 1 to i; entry 0 only fills the place, since the loop
// starts at 1 or above. A missing entry would be a null pointer that the loop calls.
constexpr UpdateFn g_astPlatformUpdateFunc[kSchemaVersion + 1] = {DBM_UpdateFunDoNothing, DBM_AddUnreadCountAndIsTop,
                                                                  DBM_UpdateWebappName};

}  // namespace

// On success the slot's lock is held on return, and the same thread must release it once. On null
// the lock is not held and must not be released.
sqlite3* DBM_Platform_FecthConnection(uint32_t slot) {
  if (slot > DBM_WRITE_CONNECTION) {
    DBM_ERR("DBM: invalid param");
    return nullptr;
  }
  if (!SlotLocksReady()) {
    DBM_ERR("DBM: connection<%d> has not been initialized", static_cast<int>(slot));
    return nullptr;
  }
  DBM_CONNECTION_SLOT_S& s = g_stDbmPlatformConnection[slot];
  Orvanta_sqlite3_mutex_enter(s.pstMutex);
  if (s.pstConn == nullptr) {
    Orvanta_sqlite3_mutex_leave(s.pstMutex);
    DBM_ERR("DBM: connection<%d> has not been initialized", static_cast<int>(slot));
    return nullptr;
  }
  return s.pstConn;
}

void DBM_Platform_ReleaseConnection(uint32_t slot) {
  // Call it only after a successful fetch: leaving a mutex the thread has not entered is undefined
  // in SQLite.
  if (slot <= DBM_WRITE_CONNECTION) Orvanta_sqlite3_mutex_leave(g_stDbmPlatformConnection[slot].pstMutex);
}

uint32_t DBM_API_Platform_UninitDB(void) {
  if (!SlotLocksReady()) return DBM_OK;
  const uint32_t writeRc = CloseSlot(DBM_WRITE_CONNECTION);
  const uint32_t readRc = CloseSlot(DBM_READ_CONNECTION);
  // Both slots are closed even if the first close fails; the write slot's error is the one
  // reported.
  return writeRc != DBM_OK ? writeRc : readRc;
}

// May be called again: open connections are closed and the path is worked out afresh. A failure
// after the write open leaves that connection in its slot until the next init or uninit.
uint32_t DBM_API_Platform_InitDB(void) {
  DBM_LOG(ORVANTA_LOG_MAIN_EVENT, "MSG: Begin to init platform db");
  std::string platform, userDir;
  if (Home().empty() || !Folders(kPathSize, &platform, &userDir)) {
    DBM_ERR("DBM: Generate SQL failed.");
    return DBM_ERR_SQL_OR_MEMORY;
  }
  (void)Mavlen_Make_Dir(platform.c_str());
  (void)Mavlen_Make_Dir(userDir.c_str());
  const std::string file = DatabasePath();
  if (file.empty()) {
    DBM_ERR("DBM: Generate SQL failed.");
    return DBM_ERR_SQL_OR_MEMORY;
  }
  (void)DBM_API_Platform_UninitDB();
  if (!SlotLocksReady()) {
    DBM_ERR("DBM: Failed to init write mutex.");
    return 1;
  }

  // The write connection comes first because a read-only one can create neither the file nor its
  // tables.
  DBM_CONNECTION_SLOT_S& w = g_stDbmPlatformConnection[DBM_WRITE_CONNECTION];
  Orvanta_sqlite3_mutex_enter(w.pstMutex);
  uint32_t rc = DBM_OpenDB_S(file.c_str(), DBM_OPEN_READWRITE, &w.pstConn);
  Orvanta_sqlite3_mutex_leave(w.pstMutex);
  if (rc != DBM_OK) {
    DBM_ERR("DBM: Failed to init platform db write connection, err code %d", rc);
    return rc;
  }
  // This hold lasts through table creation, the read open and the upgrade, so other threads cannot
  // use the write connection midway. Null is possible if another thread closed the slot since the
  // lock was left above.
  sqlite3* db = DBM_Platform_FecthConnection(DBM_WRITE_CONNECTION);
  if (db == nullptr) {
    DBM_ERR("DBM: Failed to fetch write connect");
    return DBM_ERR_NO_CONNECTION;
  }
  rc = CreateTables(db);
  if (rc != DBM_OK) {
    DBM_ERR("DBM: Failed to create db if not exist, err code %d", rc);
  } else {
    DBM_CONNECTION_SLOT_S& r = g_stDbmPlatformConnection[DBM_READ_CONNECTION];
    Orvanta_sqlite3_mutex_enter(r.pstMutex);
    rc = DBM_OpenDB_S(file.c_str(), DBM_OPEN_READONLY, &r.pstConn);
    Orvanta_sqlite3_mutex_leave(r.pstMutex);
    if (rc != DBM_OK) {
      DBM_ERR("DBM: Failed to init platform db read connection, err code %d", rc);
    } else {
      // Has to follow the read open, since the version is read over that connection. The steps
      // fetch the write slot again and nest inside the hold taken above.
      rc = DBM_Platform_Update();
      if (rc != DBM_OK) DBM_ERR("DBM: Failed to update db, err code %d", rc);
    }
  }
  if (rc == DBM_OK) DBM_LOG(ORVANTA_LOG_MAIN_EVENT, "MSG: Succeed to init platform db");
  DBM_Platform_ReleaseConnection(DBM_WRITE_CONNECTION);
  return rc;
}

// Closes both connections before cleaning, and passes on the whole user folder, not only
// msgdata.dat. A fetch fails afterwards until DBM_API_Platform_InitDB has run again.
uint32_t DBM_API_DeleteDBFiles(void) {
  (void)DBM_API_Platform_UninitDB();
  std::string platform, userDir;
  if (!Folders(kCleanPathSize, &platform, &userDir) || KVY_API_FileCleanDir(userDir.c_str()) != 0) {
    DBM_ERR("DBM: delete DB file failed delete path <%s>, failed <%lu>.", userDir.c_str(), 1UL);
    return 1;
  }
  return DBM_OK;
}

uint32_t DBM_GetDBVersionEx(uint32_t slot, int32_t* version) {
  sqlite3* db = DBM_Platform_FecthConnection(slot);
  if (db == nullptr) return DBM_ERR_NO_CONNECTION;
  const uint32_t rc = ReadVersion(db, version);
  DBM_Platform_ReleaseConnection(slot);
  return rc;
}

uint32_t DBM_Platform_Update(void) {
  int32_t version = 0;
  uint32_t rc = DBM_GetDBVersionEx(DBM_READ_CONNECTION, &version);
  if (rc != DBM_OK) {
    DBM_ERR("DBM: Get the version of DB failed.");
    return rc;
  }
  // A file of a newer schema is left alone: 3 > 2 returns at once. The casts send a negative
  // number the same way, -1 becoming 4294967295, so the index below is at least 1.
  if (static_cast<uint32_t>(version) > static_cast<uint32_t>(kSchemaVersion)) return DBM_OK;
  for (int32_t i = version + 1; i <= kSchemaVersion; ++i) {
    rc = g_astPlatformUpdateFunc[i](i);
    // DBM_ERR_UPDATED means the step is already behind the file, so the loop goes on. Other errors
    // stop it, because a step builds on the one before.
    if (rc != DBM_OK && rc != DBM_ERR_UPDATED) {
      DBM_ERR("DBM: Execute update function(function index: %d) failed.", i);
      return rc;
    }
  }
  return DBM_OK;
}

uint32_t DBM_UpdateFunDoNothing(int32_t version) { return version < 0 ? DBM_ERR_PARAM : DBM_OK; }

uint32_t DBM_AddUnreadCountAndIsTop(int32_t version) {
  return RunStep(version, [](sqlite3* db, bool*) {
    // SQLite refuses to add a column that exists, for instance when an earlier run added it but
    // could not write the version. The refusal is only logged and the step still counts as done.
    if (DBM_ExeNoResultSQL(db, "alter table APP_INFO add UNRAED_MSG_COUNT int default 0") != DBM_OK) {
      DBM_ERR("DBM: Add column UNRAED_MSG_COUNT failed.");
    }
    if (DBM_ExeNoResultSQL(db, "alter table APP_INFO add APP_ISTOP int default 0") != DBM_OK) {
      DBM_ERR("DBM: Add column APP_ISTOP failed.");
    }
    return DBM_OK;
  });
}

// Gives webapp rows their URL as bundle id, then merges untyped rows into the row whose URL equals
// their bundle id. Example: untyped row 7 with 3 unread matches row 4, so the messages of 7 move
// to 4, the count of 4 rises by 3 and row 7 is deleted.
uint32_t DBM_UpdateWebappName(int32_t version) {
  return RunStep(version, [](sqlite3* db, bool* writeVersion) {
    (void)DBM_ExeNoResultSQL(db, "update APP_INFO set APP_BUDDLE = APP_URL where APP_TYPE = \"webapp\"");
    TOOLS_LIST_S* list = Tools_API_List_New();
    if (list == nullptr) {
      *writeVersion = false;
      // Success with writeVersion false: the opening goes on, the file stays at version 1 and the
      // step is tried again at a later opening.
      return DBM_OK;
    }
    uint32_t rc = DBM_SelectDataListFromDB(db,
                                           "select APP_ID, APP_TYPE, APP_NAME, APP_BUDDLE, APP_URL, LOGO_URL, "
                                           "UNRAED_MSG_COUNT, APP_ISTOP  from APP_INFO where APP_TYPE = '';",
                                           DBM_Platform_GetAllColFromAppTbl, Mavlen_FreeAppInfo, list);
    if (rc != DBM_OK) {
      Tools_API_List_FreeEx(list, Mavlen_FreeAppInfo);
      *writeVersion = false;
      return rc;
    }
    for (TOOLS_LIST_NODE_S* node = list->head; node != nullptr; node = node->next) {
      auto* untyped = static_cast<DBM_APP_INFO_S*>(node->data);
      // The bound text points into the list's record, so the list may be freed only after the
      // loop.
      DBM_SELECT_EX_S select{DBM_Platform_GetAllColFromAppTbl, Mavlen_FreeAppInfo, DBM_BindSingleTextCol,
                             untyped->acAppBuddle};
      void* found = nullptr;
      (void)DBM_SelectDataFromDB_Ex(db,
                                    "select APP_ID, APP_TYPE, APP_NAME, APP_BUDDLE, APP_URL, LOGO_URL, "
                                    "UNRAED_MSG_COUNT, APP_ISTOP  from APP_INFO where APP_URL = ? collate nocase",
                                    &select, &found);
      // A row whose own URL is its bundle id would be merged into itself and
      // deleted with its messages: it is left as it is.
      if (found != nullptr && static_cast<DBM_APP_INFO_S*>(found)->ulAppID == untyped->ulAppID) {
        Mavlen_FreeAppInfo(found);
        found = nullptr;
      }
      if (found == nullptr) {
        DBM_ERR("DBM: Select appinfo from DB failed.");
        continue;
      }
      const auto* web = static_cast<DBM_APP_INFO_S*>(found);
      const auto webId = static_cast<unsigned long>(web->ulAppID);
      const auto oldId = static_cast<unsigned long>(untyped->ulAppID);
      char sql[kStepSqlSize];
      // Moving messages is an update, so INSERT_MSG does not fire and the unread count has to be
      // added by the next statement. The old row goes last, after its messages and count have been
      // handed over.
      std::snprintf(sql, sizeof sql, "update MESSAGE_DETAIL set APP_ID = %lu where APP_ID = %lu", webId, oldId);
      (void)DBM_ExeNoResultSQL(db, sql);
      std::snprintf(sql, sizeof sql, "update APP_INFO set UNRAED_MSG_COUNT = UNRAED_MSG_COUNT+%d where APP_ID =%lu",
                    untyped->lUnreadCount, webId);
      (void)DBM_ExeNoResultSQL(db, sql);
      std::snprintf(sql, sizeof sql, "delete from APP_INFO where APP_ID =%lu", oldId);
      (void)DBM_ExeNoResultSQL(db, sql);
      Mavlen_FreeAppInfo(found);
    }
    Tools_API_List_FreeEx(list, Mavlen_FreeAppInfo);
    return rc;
  });
}
