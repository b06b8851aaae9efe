// The access layer on real encrypted files: edge cases of queries, binding
// and column reading, the open's configuration, and what happens to a
// damaged file, a file under another key and a failing write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbm_env.h"
#include "security/sqlite/sqlite_codec.h"
#include "support/codec_env.h"
#include "support/store_env.h"
#include "workbench/dbm/dbm.h"

namespace {

using orv::sqltest::Exists;

// Row of the test table: id and name (null for SQL NULL).
struct Row {
  int32_t id;
  // Heap text owned by the row and released together with it in FreeRow.
  char* name;
};

// Counts the calls of GetRow, which lets a test see how many rows the layer really read.
int g_getRowCalls = 0;

// Row callback handed to the query functions: column 0 is read as the id and column 1 as the name.
// Queries that use it must therefore select at least two columns, in this order.
uint32_t GetRow(sqlite3_stmt* stmt, void** out) {
  ++g_getRowCalls;
  // Zeroed memory keeps the name null if reading the id fails, so FreeRow works on a half-filled
  // row.
  auto* r = static_cast<Row*>(std::calloc(1, sizeof(Row)));
  uint32_t rc = DBM_GetDigitCol(stmt, 0, DBM_DIGIT_32, &r->id);
  if (rc == DBM_OK) rc = DBM_GetTextCol(stmt, 1, &r->name);
  *out = r;  // handed out even on failure: the layer must release it
  return rc;
}

// Matches GetRow: the name goes first, since it can't be reached once the row is gone. A null name
// is fine for free.
void FreeRow(void* p) {
  auto* r = static_cast<Row*>(p);
  std::free(r->name);
  std::free(r);
}

// Fails on the row with id 3, after building it.
uint32_t GetRowFailingAtThree(sqlite3_stmt* stmt, void** out) {
  // The row is complete and already handed out when the error is reported, so the layer has to
  // release it. The error value is the test's own, which shows whether it comes through unchanged.
  const uint32_t rc = GetRow(stmt, out);
  return rc == DBM_OK && static_cast<Row*>(*out)->id == 3 ? 0x2000042 : rc;
}

// Renders the list in order, with quotes around a real name, so that an empty text ('') and SQL
// NULL look different.
std::vector<std::string> Names(TOOLS_LIST_S* list) {
  std::vector<std::string> out;
  for (auto* n = list->head; n != nullptr; n = n->next) {
    const auto* r = static_cast<Row*>(n->data);
    out.push_back(std::to_string(r->id) + ":" + (r->name != nullptr ? "'" + std::string(r->name) + "'" : "NULL"));
  }
  return out;
}

// Gives each test a new database with four rows, opened through the layer itself. The rows cover a
// normal name, SQL NULL and an empty text, and numbers that are too wide for 8 or 32 bits,
// negative and zero.
class DbmAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dbmtest::FreshHome("dbm_access");
    path_ = home_ + "/t.db";
    ASSERT_EQ(DBM_OpenDB_S(path_.c_str(), DBM_OPEN_READWRITE, &db_), DBM_OK);
    ASSERT_EQ(DBM_ExeNoResultSQL(db_, "create table t(id integer primary key, name text, n int)"), DBM_OK);
    for (const char* sql : {"insert into t values (1, 'first', 300)", "insert into t values (2, NULL, 1099511627776)",
                            "insert into t values (3, '', -2)", "insert into t values (4, 'fourth', 0)"}) {
      ASSERT_EQ(DBM_ExeNoResultSQL(db_, sql), DBM_OK);
    }
    g_getRowCalls = 0;
  }
  void TearDown() override {
    // The handle is still null if the open in SetUp failed, and closing null is reported as a
    // parameter error, which would hide the real cause.
    if (db_ != nullptr) {
      EXPECT_EQ(DBM_CloseDB(db_), DBM_OK);
    }
  }

  std::string home_, path_;
  sqlite3* db_ = nullptr;
};

// Finding no row is a success with a null result, so callers must check the pointer as well as the
// code.
TEST_F(DbmAccess, FirstRowQueriesCoverEmptyManyNullAndEmptyTexts) {
  struct Case {
    const char* sql;
    bool hasRow;
    int32_t id;
    const char* name;  // null: SQL NULL leaves the pointer null
  } cases[] = {
      {"select id, name from t where id = 99", false, 0, nullptr},
      {"select id, name from t order by id", true, 1, "first"},
      {"select id, name from t where id = 2", true, 2, nullptr},
      {"select id, name from t where id = 3", true, 3, ""},
      // The second row would raise an overflow: a first-row query never
      // steps that far.
      {"select id, case when id = 1 then 'only' else abs(-9223372036854775808) end from t order by id", true, 1,
       "only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    g_getRowCalls = 0;
    // A marker that isn't null proves that the query itself clears the pointer when it finds no
    // row. It is never followed.
    void* row = reinterpret_cast<void*>(0x1);
    ASSERT_EQ(DBM_SelectDataFromDB(db_, c.sql, GetRow, FreeRow, &row), DBM_OK);
    // The second query matches four rows, yet the callback may run just once.
    EXPECT_EQ(g_getRowCalls, c.hasRow ? 1 : 0);
    if (!c.hasRow) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    auto* r = static_cast<Row*>(row);
    EXPECT_EQ(r->id, c.id);
    // SQL NULL must stay a null pointer, while an empty text must arrive as an allocated empty
    // string.
    if (c.name == nullptr) {
      EXPECT_EQ(r->name, nullptr);
    } else {
      ASSERT_NE(r->name, nullptr);
      EXPECT_STREQ(r->name, c.name);
    }
    FreeRow(row);
  }
}

// A list query appends to the list it is given and doesn't empty it first. On an error the rows
// already added stay, so the caller still has to free the list.
TEST_F(DbmAccess, ListQueriesKeepOrderAndStopAtTheFirstFailure) {
  TOOLS_LIST_S* list = Tools_API_List_New();
  // No match is not an error and leaves the list empty; the next query goes on to use the same
  // list.
  ASSERT_EQ(DBM_SelectDataListFromDB(db_, "select id, name from t where id > 10", GetRow, FreeRow, list), DBM_OK);
  EXPECT_EQ(list->count, 0);
  ASSERT_EQ(DBM_SelectDataListFromDB(db_, "select id, name from t order by id desc", GetRow, FreeRow, list), DBM_OK);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"4:'fourth'", "3:''", "2:NULL", "1:'first'"}));
  Tools_API_List_FreeEx(list, FreeRow);

  // Rows before the failing one stay; the failing row is released (LSan).
  list = Tools_API_List_New();
  // The query reaches ids 1, 2 and 3 in order. The callback's own code comes back unchanged, not
  // wrapped as an SQLite error, and row 4 is not read.
  EXPECT_EQ(DBM_SelectDataListFromDB(db_, "select id, name from t order by id", GetRowFailingAtThree, FreeRow, list),
            0x2000042u);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"1:'first'", "2:NULL"}));
  // A runtime error after the first row ends the list with SQLite's code.
  EXPECT_EQ(DBM_SelectDataListFromDB(
                db_, "select id, case when id = 1 then 'x' else abs(-9223372036854775808) end from t order by id",
                GetRow, FreeRow, list),
            DBM_GetErrNo(SQLITE_ERROR));
  // Two rows were left from the failed query before. This one adds the row with id 1 and then
  // fails on the second, which makes three.
  EXPECT_EQ(list->count, 3);
  Tools_API_List_FreeEx(list, FreeRow);

  void* row = nullptr;
  EXPECT_EQ(DBM_SelectDataFromDB(db_, "select id, name from t where id = 3", GetRowFailingAtThree, FreeRow, &row),
            0x2000042u);
  // The callback had handed out a row before it failed. The layer releases it and returns null, so
  // the caller has nothing to free.
  EXPECT_EQ(row, nullptr);
}

// Failures from SQLite come back through DBM_GetErrNo, whether they arise when the statement is
// prepared or when it runs. Failures of a callback come back untouched, and missing arguments give
// DBM_ERR_PARAM.
TEST_F(DbmAccess, StatementsReportPrepareStepAndBindFailures) {
  struct Case {
    const char* sql;
    uint32_t expected;
  } cases[] = {
      {"PRAGMA user_version", DBM_OK},  // step 100 still counts as success
      {"PRAGMA  cache_size", DBM_OK},
      {"insert into t values (5, 'fifth', 5)", DBM_OK},
      {"selec nothing", DBM_GetErrNo(SQLITE_ERROR)},
      {"insert into t values (1, 'again', 0)", DBM_GetErrNo(SQLITE_CONSTRAINT)},
      {"insert into missing values (1)", DBM_GetErrNo(SQLITE_ERROR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(DBM_ExeNoResultSQL(db_, c.sql), c.expected);
  }
  // A binder's failure comes back as is and nothing is written.
  auto failing = [](sqlite3_stmt*, void*) -> uint32_t { return 0x2000077; };
  // The binder fails before the statement runs, so no row with id 9 may appear; the count at the
  // end of this test confirms it.
  EXPECT_EQ(DBM_InsertDataIntoDB(db_, "insert into t(id, name) values (9, ?)", failing, nullptr), 0x2000077u);
  // The condition pointer just has to be non-null here, because this binder ignores it. The
  // struct's own address serves the purpose.
  DBM_SELECT_EX_S select{GetRow, FreeRow, failing, &select};
  void* row = nullptr;
  EXPECT_EQ(DBM_SelectDataFromDB_Ex(db_, "select id, name from t where name = ?", &select, &row), 0x2000077u);
  EXPECT_EQ(row, nullptr);
  select.pCondition = nullptr;  // a binder needs its data
  EXPECT_EQ(DBM_SelectDataFromDB_Ex(db_, "select id, name from t", &select, &row), DBM_ERR_PARAM);
  // A query without a release function is refused, because the layer would have no means to free a
  // row whose callback failed.
  EXPECT_EQ(DBM_SelectDataFromDB(db_, "select id from t", GetRow, nullptr, &row), DBM_ERR_PARAM);
  EXPECT_EQ(DBM_ExeNoResultSQL(nullptr, "PRAGMA user_version"), DBM_ERR_PARAM);
  EXPECT_EQ(DBM_CloseDB(nullptr), DBM_ERR_PARAM);
  EXPECT_EQ(dbmtest::ShellOnCopy(path_, "select count(*) from t where id = 9"), "0\n");
}

// The first part stores one value per code and reads back its type and content. The second part
// passes arguments that must be refused.
TEST_F(DbmAccess, BindCodesStoreTheirValuesAndRefuseBadArguments) {
  struct Bound {
    uint32_t code;
    std::vector<unsigned char> value;  // empty: null pointer
    // Matters for the text-with-length and blob codes; the other codes are given 0.
    int32_t length;
    const char* stored;  // typeof and quote() of the stored value
  };
  const int8_t i8 = -7;
  const int16_t i16 = -30000;
  const int32_t i32 = 2000000000;
  const int64_t i64 = 1099511627776;
  // Copies the raw bytes of an integer, so that values of different width fit one table. The code
  // given to the binder tells how many of them to read.
  auto bytes = [](const auto& v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    return std::vector<unsigned char>(p, p + sizeof v);
  };
  // The final zero is needed by DBM_COL_TEXT, which is given length 0 and must find the end
  // itself. DBM_COL_TEXT_LEN goes by its length: 1 stores just 'h'.
  const std::vector<unsigned char> text{'h', 'i', 0};
  const std::vector<unsigned char> blob{0x00, 0x01, 0xfe};
  // A null pointer has two meanings: as DBM_COL_TEXT it stores SQL NULL, as DBM_COL_TEXT_LEN with
  // length 0 it stores an empty text.
  const Bound cases[] = {
      {DBM_COL_INT8, bytes(i8), 0, "integer|-7"},
      {DBM_COL_INT16, bytes(i16), 0, "integer|-30000"},
      {DBM_COL_INT32, bytes(i32), 0, "integer|2000000000"},
      {DBM_COL_INT64, bytes(i64), 0, "integer|1099511627776"},
      {DBM_COL_TEXT, text, 0, "text|'hi'"},
      {DBM_COL_TEXT, {}, 0, "null|NULL"},
      {DBM_COL_TEXT_LEN, text, 1, "text|'h'"},
      {DBM_COL_TEXT_LEN, {}, 0, "text|''"},
      {DBM_COL_BLOB, blob, 3, "blob|X'0001FE'"},
  };
  // Column v has no declared type, so SQLite stores what was bound without converting it and
  // typeof shows the real type.
  ASSERT_EQ(DBM_ExeNoResultSQL(db_, "create table b(k integer primary key, v)"), DBM_OK);
  std::string expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Bound& c = cases[i];
    // The binder captures nothing and gets its data through the void pointer, so the case and its
    // key travel together in this struct.
    struct Data {
      const Bound* c;
      int32_t key;
    } data{&c, static_cast<int32_t>(i)};
    const uint32_t rc = DBM_InsertDataIntoDB(
        db_, "insert into b(k, v) values (?, ?)",
        [](sqlite3_stmt* st, void* p) -> uint32_t {
          auto* d = static_cast<Data*>(p);
          // Indexes count from 0 here, while SQLite numbers its parameters from 1: index 0 fills
          // the first question mark.
          uint32_t r = DBM_BindColumn(st, 0, DBM_COL_INT32, &d->key, 0);
          if (r != DBM_OK) return r;
          return DBM_BindColumn(st, 1, d->c->code, d->c->value.empty() ? nullptr : d->c->value.data(), d->c->length);
        },
        &data);
    EXPECT_EQ(rc, DBM_OK) << i;
    expected += std::to_string(i) + "|" + c.stored + "\n";
  }
  EXPECT_EQ(dbmtest::ShellOnCopy(path_, "select k, typeof(v), quote(v) from b order by k"), expected);

  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(Orvanta_sqlite3_prepare_v2(db_, "select ?, ?", -1, &st, nullptr), SQLITE_OK);
  // The index of 5 passes the layer's own checks and is refused by SQLite, as the statement has
  // two parameters, so it carries SQLite's range code. The other cases give DBM_ERR_PARAM.
  const struct {
    sqlite3_stmt* stmt;
    int32_t index;
    uint32_t code;
    const void* value;
    int32_t length;
    uint32_t expected;
  } refused[] = {
      {nullptr, 0, DBM_COL_INT32, &i32, 0, DBM_ERR_PARAM},
      {st, -1, DBM_COL_INT32, &i32, 0, DBM_ERR_PARAM},
      {st, 0, 7, &i32, 0, DBM_ERR_PARAM},
      {st, 0, DBM_COL_INT64, nullptr, 0, DBM_ERR_PARAM},
      {st, 0, DBM_COL_TEXT_LEN, "abc", -1, DBM_ERR_PARAM},
      {st, 0, DBM_COL_BLOB, nullptr, 3, DBM_ERR_PARAM},
      {st, 5, DBM_COL_INT32, &i32, 0, DBM_GetErrNo(SQLITE_RANGE)},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(DBM_BindColumn(r.stmt, r.index, r.code, r.value, r.length), r.expected) << r.index << " " << r.code;
  }
  // The statement was never stepped, so finalizing it reports no error in spite of the refused
  // binds.
  EXPECT_EQ(Orvanta_sqlite3_finalize(st), SQLITE_OK);
}

// The width code decides how many bytes are written to the cell, so it must match the variable
// behind the pointer. A value that is too wide is cut without an error: 300 is 256 + 44 and leaves
// 44 in 8 bits.
TEST_F(DbmAccess, DigitColumnsFillCellsOfTheCodedWidth) {
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(Orvanta_sqlite3_prepare_v2(db_, "select n from t where id = 1", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(Orvanta_sqlite3_step(st), SQLITE_ROW);
  int8_t c8 = 0;
  int16_t c16 = 0;
  int32_t c32 = 0;
  EXPECT_EQ(DBM_GetDigitCol(st, 0, DBM_DIGIT_8, &c8), DBM_OK);
  EXPECT_EQ(c8, 44);  // 300 cut to 8 bits
  EXPECT_EQ(DBM_GetDigitCol(st, 0, DBM_DIGIT_16, &c16), DBM_OK);
  EXPECT_EQ(c16, 300);
  EXPECT_EQ(DBM_GetDigitCol(st, 0, DBM_DIGIT_32, &c32), DBM_OK);
  EXPECT_EQ(c32, 300);
  // Code 4 names no width and is refused, as is a missing cell.
  EXPECT_EQ(DBM_GetDigitCol(st, 0, 4, &c32), DBM_ERR_PARAM);
  EXPECT_EQ(DBM_GetDigitCol(st, 0, DBM_DIGIT_32, nullptr), DBM_ERR_PARAM);
  EXPECT_EQ(Orvanta_sqlite3_finalize(st), SQLITE_OK);

  ASSERT_EQ(Orvanta_sqlite3_prepare_v2(db_, "select n from t where id = 2", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(Orvanta_sqlite3_step(st), SQLITE_ROW);
  int64_t c64 = 0;
  EXPECT_EQ(DBM_GetDigitCol(st, 0, DBM_DIGIT_64, &c64), DBM_OK);
  EXPECT_EQ(c64, 1099511627776);
  EXPECT_EQ(Orvanta_sqlite3_finalize(st), SQLITE_OK);

  TOOLS_LIST_S* ids = Tools_API_List_New();
  // DBM_GetSingleIntColToList is a row callback like GetRow, but each list entry is a single heap
  // int32_t, so plain free is enough to release it.
  ASSERT_EQ(DBM_SelectDataListFromDB(db_, "select n from t order by id", DBM_GetSingleIntColToList, std::free, ids),
            DBM_OK);
  std::vector<int32_t> got;
  for (auto* n = ids->head; n != nullptr; n = n->next) got.push_back(*static_cast<int32_t*>(n->data));
  EXPECT_EQ(got, (std::vector<int32_t>{300, 0, -2, 0}));  // 2^40 keeps its low 32 bits
  Tools_API_List_FreeEx(ids, std::free);
}

TEST_F(DbmAccess, OpenConfiguresWalAndCacheAndRefusesUnknownTypes) {
  void* row = nullptr;
  // Reads one setting as text. GetRow takes the name from column 1, so the queries put a dummy 0
  // in front as the id and the setting lands in the name.
  auto single = [&](const char* sql) {
    EXPECT_EQ(DBM_SelectDataFromDB(db_, sql, GetRow, FreeRow, &row), DBM_OK);
    std::string out = row != nullptr && static_cast<Row*>(row)->name ? static_cast<Row*>(row)->name : "";
    if (row != nullptr) FreeRow(row);
    return out;
  };
  EXPECT_EQ(single("select 0, * from pragma_journal_mode"), "wal");
  EXPECT_EQ(single("select 0, * from pragma_cache_size"), "500");
  EXPECT_EQ(single("select 0, * from pragma_busy_timeout"), "5000");

  const std::string other = home_ + "/never.db";
  // Any non-null address will do as a marker. It shows that a failed open sets the handle to null,
  // and it is not used as a connection.
  sqlite3* db = reinterpret_cast<sqlite3*>(&row);
  EXPECT_EQ(DBM_OpenDB_S(other.c_str(), 2, &db), DBM_ERR_PARAM);
  // An unknown open type must be refused before the file system is touched, so no file may be left
  // behind.
  EXPECT_FALSE(Exists(other));
  // Read-only never creates.
  EXPECT_EQ(DBM_OpenDB_S(other.c_str(), DBM_OPEN_READONLY, &db), DBM_GetErrNo(SQLITE_CANTOPEN));
  EXPECT_EQ(db, nullptr);
  EXPECT_FALSE(Exists(other));
  EXPECT_EQ(DBM_OpenDB_S(nullptr, DBM_OPEN_READWRITE, &db), DBM_ERR_PARAM);

  // A read-only connection reads what the writer committed.
  sqlite3* reader = nullptr;
  // The reader opens the file while the fixture's read-write connection is still open on it.
  ASSERT_EQ(DBM_OpenDB_S(path_.c_str(), DBM_OPEN_READONLY, &reader), DBM_OK);
  ASSERT_EQ(DBM_SelectDataFromDB(reader, "select id, name from t where id = 4", GetRow, FreeRow, &row), DBM_OK);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(static_cast<Row*>(row)->name, "fourth");
  FreeRow(row);
  // The reader's limit comes from SQLite: the delete fails with its read-only code and the rows
  // stay.
  EXPECT_EQ(DBM_ExeNoResultSQL(reader, "delete from t"), DBM_GetErrNo(SQLITE_READONLY));
  EXPECT_EQ(DBM_CloseDB(reader), DBM_OK);
}

// A table whose definition overflows the first page: its schema record goes
// on in pages 3 and 4, which are read whenever the schema is.
void MakeTallSchema(sqlite3* db) {
  std::string sql = "create table wide(id integer primary key";
  // 250 columns of 31 to 33 characters make a definition of about 8200 bytes, roughly twice a page
  // of 4096, so it can't fit in the first page.
  for (int c = 0; c < 250; ++c) sql += ",column_with_a_long_name_" + std::to_string(c) + " text";
  ASSERT_EQ(DBM_ExeNoResultSQL(db, (sql + ")").c_str()), DBM_OK);
}

// Two kinds of unreadable file are treated differently. Damage inside a file that opens under the
// right key deletes it together with its -wal and -shm files. A file under another key is reported
// and left untouched, since its data may still be good for its owner.
TEST_F(DbmAccess, DamagedFileIsDeletedWithItsCompanionsButAForeignKeyedFileIsKept) {
  const std::string tall = home_ + "/tall.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(DBM_OpenDB_S(tall.c_str(), DBM_OPEN_READWRITE, &db), DBM_OK);
  MakeTallSchema(db);
  ASSERT_EQ(DBM_CloseDB(db), DBM_OK);
  // The damage below goes into the main file. If a log file were left, SQLite could read the sound
  // page from there.
  ASSERT_FALSE(Exists(tall + "-wal"));
  // The plain copy shows which pages hold the schema: page 3 is one.
  EXPECT_EQ(dbmtest::ShellOnCopy(tall, "select pagetype from dbstat where pageno = 3 and name = 'sqlite_schema'"),
            "overflow\n");

  std::string bytes = fsmtest::ReadRaw(tall);
  ASSERT_GT(bytes.size(), 3u * 4096);
  // Pages are numbered from 1, so page 3 starts at byte 2 * 4096 = 8192. Only its first 64 bytes
  // change; the first page stays as it was.
  for (int i = 0; i < 64; ++i) bytes[2 * 4096 + i] = static_cast<char>(0xA5 ^ i);
  fsmtest::WriteRaw(tall, bytes);
  // Empty companions are planted because the clean close left none; their removal could not be
  // seen otherwise.
  fsmtest::WriteRaw(tall + "-wal", "");
  fsmtest::WriteRaw(tall + "-shm", "");

  db = nullptr;
  EXPECT_EQ(DBM_OpenDB_S(tall.c_str(), DBM_OPEN_READWRITE, &db), 0x201000Bu);
  EXPECT_EQ(db, nullptr);
  EXPECT_FALSE(Exists(tall));
  EXPECT_FALSE(Exists(tall + "-wal"));
  EXPECT_FALSE(Exists(tall + "-shm"));
  // The next open starts a new, empty database.
  ASSERT_EQ(DBM_OpenDB_S(tall.c_str(), DBM_OPEN_READWRITE, &db), DBM_OK);
  // The table is gone, which shows that a new file was made and the damaged one was not reopened.
  EXPECT_EQ(DBM_ExeNoResultSQL(db, "select * from wide"), DBM_GetErrNo(SQLITE_ERROR));
  EXPECT_EQ(DBM_CloseDB(db), DBM_OK);

  // Keyed for someone else: SQLite says "not a database", and it stays.
  const std::string foreign = home_ + "/foreign.db";
  {
    // The connection ends with this block, before the file's bytes are read for the comparison.
    orv::sqltest::Conn other = orv::sqltest::OpenKeyed(foreign, orv::sqltest::OtherKey());
    ASSERT_TRUE(other);
    ASSERT_EQ(orv::sqltest::Exec(other.get(), "create table x(v); insert into x values ('kept')"), SQLITE_OK);
  }
  const std::string before = fsmtest::ReadRaw(foreign);
  // Even a read-write open, which may delete a damaged file, must leave this one alone.
  for (uint32_t type : {DBM_OPEN_READWRITE, DBM_OPEN_READONLY}) {
    EXPECT_EQ(DBM_OpenDB_S(foreign.c_str(), type, &db), DBM_GetErrNo(SQLITE_NOTADB)) << type;
    EXPECT_EQ(db, nullptr);
  }
  // Comparing all bytes shows more than the file still being there: the failed opens wrote nothing
  // to it.
  EXPECT_EQ(fsmtest::ReadRaw(foreign), before);
}

// The switch makes writes to the database file fail until it is set back to 0. Both an open and a
// running connection must pass the error on.
TEST_F(DbmAccess, InjectedWriteFailureSurfacesAsTheSqliteCode) {
  // A new file is switched to WAL by writing its first page to the file.
  const std::string fresh = home_ + "/fresh.db";
  sqlite3* db = nullptr;
  Orvanta_sqlite3_FailDatabaseWrite(1);
  const uint32_t rc = DBM_OpenDB_S(fresh.c_str(), DBM_OPEN_READWRITE, &db);
  // Switched off before the checks, so that a failed expectation can't leave it on for later
  // statements or the close in TearDown.
  Orvanta_sqlite3_FailDatabaseWrite(0);
  EXPECT_EQ(rc, DBM_GetErrNo(SQLITE_IOERR));
  EXPECT_EQ(db, nullptr);

  // A checkpoint that cannot write the database file fails the same way.
  ASSERT_EQ(DBM_ExeNoResultSQL(db_, "insert into t values (10, 'ten', 10)"), DBM_OK);
  Orvanta_sqlite3_FailDatabaseWrite(1);
  const uint32_t cp = DBM_ExeNoResultSQL(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
  Orvanta_sqlite3_FailDatabaseWrite(0);
  EXPECT_EQ(cp, DBM_GetErrNo(SQLITE_IOERR));
  // The same checkpoint succeeds once writing works again, and the row is still there: the failed
  // attempt lost nothing.
  EXPECT_EQ(DBM_ExeNoResultSQL(db_, "PRAGMA wal_checkpoint(TRUNCATE)"), DBM_OK);
  EXPECT_EQ(dbmtest::ShellOnCopy(path_, "select name from t where id = 10"), "ten\n");
}

}  // namespace
