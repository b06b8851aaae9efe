// The per-user message database on real encrypted files: its schema as the
// sqlite3 shell sees it in a decrypted copy, the upgrade of older files made
// with the shell, the trigger, and every query.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "dbm_env.h"
#include "support/codec_env.h"
#include "support/store_env.h"
#include "security/doclist/mavlen.h"
#include "workbench/dbm/dbm.h"

namespace {

using orv::sqltest::Exists;

// Version 0 has neither the unread count nor the top flag; the upgrade has to add both columns.
constexpr const char* kAppInfoV0 =
    "create table APP_INFO(APP_ID integer primary key autoincrement,APP_TYPE varchar(64),APP_NAME varchar(64),"
    "APP_BUDDLE varchar(64),APP_URL  varchar(64),LOGO_URL varchar(254));";
// Serves as fixture and as expected schema. The schema test compares it character by character, so
// the double space and the spelling UNRAED_MSG_COUNT must match what the database code creates.
constexpr const char* kAppInfoV1 =
    "create table APP_INFO(APP_ID integer primary key autoincrement,APP_TYPE varchar(64),APP_NAME varchar(64),"
    "APP_BUDDLE varchar(64),APP_URL  varchar(64),LOGO_URL varchar(254),UNRAED_MSG_COUNT int,APP_ISTOP int);";
// Also both fixture and expected text, so its spacing matters too. MESSAGE_ID is one sequence
// across all apps, which is why the ids of a single app can have gaps.
constexpr const char* kMessageDetail =
    "create table MESSAGE_DETAIL(MESSAGE_ID  integer primary key autoincrement,APP_ID int,TITLE text,DATE int,"
    "ABSTRACT text,ACTION text,PARAM text,EXTEND_INT_1 int,EXTEND_INT_2 int,EXTEND_INT_3 int,EXTEND_TEXT_1 text,"
    "EXTEND_TEXT_2 text,EXTEND_TEXT_3 text);";
// VERSION_KEY is "int", not "integer", primary key, so SQLite builds a separate index,
// sqlite_autoindex_DB_VERSION_1. The schema test lists that index and DamageOpenDatabase
// overwrites its page; with "integer" there would be none.
constexpr const char* kVersionTable =
    "create table DB_VERSION(VERSION_KEY int primary key, VERSION_NO integer default 0, DATE_TIME text default "
    "current_timestamp);";

// Builds a row to insert. The id stays 0 because the database assigns it, and the logo is derived
// from the buddle: "com.example.notes" gives "logo/com.example.notes.png".
DBM_APP_INFO_S App(const char* type, const char* name, const char* buddle, const char* url = "", int32_t unread = 0,
                   uint32_t top = 0) {
  DBM_APP_INFO_S a{};
  std::snprintf(a.acAppType, sizeof a.acAppType, "%s", type);
  std::snprintf(a.acAppName, sizeof a.acAppName, "%s", name);
  std::snprintf(a.acAppBuddle, sizeof a.acAppBuddle, "%s", buddle);
  std::snprintf(a.acAppURL, sizeof a.acAppURL, "%s", url);
  std::snprintf(a.acLogoURL, sizeof a.acLogoURL, "logo/%s.png", buddle);
  a.lUnreadCount = unread;
  a.ulIsTop = top;
  return a;
}

// Sets app, date and abstract and leaves the other texts null. The code is returned unchecked, so
// a test can also expect a failure, as the one without a connection does.
uint32_t InsertMessage(uint32_t appId, uint32_t date, const char* text) {
  DBM_MESSAGE_DETAIL_S m{};
  m.ulAppID = appId;
  m.ulDate = date;
  m.pcAbstract = const_cast<char*>(text);
  return DBM_API_Platform_InsertMessage(&m);
}

// Reads the count back through the public query. -999 stands for a failed call or a missing row, a
// value no test expects, so a lost row cannot pass as a count of 0.
int32_t Unread(uint32_t appId) {
  DBM_APP_INFO_S* app = nullptr;
  if (DBM_API_Platform_GetAppByID(appId, &app) != DBM_OK || app == nullptr) return -999;
  const int32_t n = app->lUnreadCount;
  Mavlen_FreeAppInfo(app);
  return n;
}

// Returns the message ids of one page in the order the query gives them, so callers can compare
// order as well as contents. below 0 means no upper bound on the id and count 0 means no limit.
// Each row is also checked to belong to the asked app, and the list is freed here.
std::vector<uint32_t> PageIds(uint32_t appId, uint32_t below, unsigned long count) {
  TOOLS_LIST_S* list = nullptr;
  EXPECT_EQ(DBM_API_Platform_StepGetMsgListByAppID(appId, below, count, &list), DBM_OK);
  std::vector<uint32_t> ids;
  if (list == nullptr) return ids;
  for (auto* n = list->head; n != nullptr; n = n->next) {
    const auto* m = static_cast<DBM_MESSAGE_DETAIL_S*>(n->data);
    EXPECT_EQ(m->ulAppID, appId);
    ids.push_back(m->ulMessageID);
  }
  Tools_API_List_FreeEx(list, Mavlen_FreeMessageDetail);
  return ids;
}

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

// Gives each test a home named after it and the user alice, but leaves the database closed, since
// some tests first build a file of their own. Each test calls InitDB itself.
class DbmTables : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dbmtest::FreshHome(std::string("dbm_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    dbmtest::SetUser("alice");
    // Home path and user name must both be in place before InitDB, which finds the file under
    // them: <home>/Orvanta/Platform/alice_dat/msgdata.dat.
    std::snprintf(g_homePath, sizeof g_homePath, "%s", home_.c_str());
    file_ = dbmtest::DbFile(home_, "alice");
  }
  // Closing must succeed even when the database is closed already, as after Shell, or when the
  // last opening failed.
  void TearDown() override { EXPECT_EQ(DBM_API_Platform_UninitDB(), DBM_OK); }

  // The decrypted copy of the closed database, read by the shell.
  std::string Shell(const std::string& sql) {
    // Closes the database before the copy is taken. A test that goes on using the database
    // afterwards has to call InitDB again.
    EXPECT_EQ(DBM_API_Platform_UninitDB(), DBM_OK);
    return dbmtest::ShellOnCopy(file_, sql);
  }

  std::string home_, file_;
};

TEST_F(DbmTables, NewUserFileHoldsExactlyTheSchemaTriggerAndVersionTwo) {
  ASSERT_FALSE(Exists(file_));
  ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
  EXPECT_TRUE(Exists(file_));
  // Ordering by rowid shows the entries in the order they were created, so the expected text fixes
  // that order too. sqlite_sequence comes second because SQLite adds it with the first
  // autoincrement table.
  const std::string schema = Shell("select type, name, tbl_name, sql from sqlite_master order by rowid");
  const std::string expected =
      std::string("table|APP_INFO|APP_INFO|") + kAppInfoV1 +
      "\ntable|sqlite_sequence|sqlite_sequence|CREATE TABLE sqlite_sequence(name,seq)\n"
      "table|MESSAGE_DETAIL|MESSAGE_DETAIL|" +
      kMessageDetail +
      "\ntrigger|INSERT_MSG|MESSAGE_DETAIL|CREATE TRIGGER INSERT_MSG after INSERT on MESSAGE_DETAIL when new.DATE > "
      "(strftime('%s','now') - 3*24*3600) begin update APP_INFO set UNRAED_MSG_COUNT = UNRAED_MSG_COUNT + 1 where "
      "APP_ID = new.APP_ID; end\n"
      "table|DB_VERSION|DB_VERSION|" +
      kVersionTable + "\nindex|sqlite_autoindex_DB_VERSION_1|DB_VERSION|\n";
  // The shell shows the statements as SQLite keeps them: "CREATE TABLE"
  // upper-cased, no "if not exists", no closing semicolon.
  auto kept = [](std::string s) {
    // The search is case-sensitive, so a replaced statement no longer matches and the loop ends.
    for (size_t at; (at = s.find("create table ")) != std::string::npos;) s.replace(at, 13, "CREATE TABLE ");
    // Only a table's closing ");" before a newline loses its semicolon; the trigger's text ends in
    // "end" and is left as it is.
    for (size_t at; (at = s.find(");\n")) != std::string::npos;) s.replace(at, 3, ")\n");
    return s;
  };
  EXPECT_EQ(schema, kept(expected));
  // The journal mode is kept in the file header, so the decrypted copy still answers "wal".
  EXPECT_EQ(dbmtest::ShellOnCopy(file_, "select VERSION_KEY, VERSION_NO from DB_VERSION; pragma journal_mode;"),
            "1|2\nwal\n");

  // Opening again keeps what is there and gives the next user a file of
  // their own.
  ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
  const DBM_APP_INFO_S app = App("native", "Notes", "com.example.notes");
  ASSERT_EQ(DBM_API_Platform_InsertApp(&app), DBM_OK);
  dbmtest::SetUser("bob");
  // There is no UninitDB in between: InitDB itself has to move from alice's open file to bob's.
  ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
  EXPECT_TRUE(Exists(dbmtest::DbFile(home_, "bob")));
  DBM_APP_INFO_S* found = nullptr;
  // A missing row is not an error: the call gives DBM_OK and a null pointer. Alice's app 1 must
  // not show up here.
  EXPECT_EQ(DBM_API_Platform_GetAppByID(1, &found), DBM_OK);
  EXPECT_EQ(found, nullptr);
  dbmtest::SetUser("alice");
  ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
  // A count of 0 proves that alice's row outlived the switch; a lost row would give -999.
  EXPECT_EQ(Unread(1), 0);
}

// Older files, made with the shell and encrypted page-wise by the converter.
TEST_F(DbmTables, OlderFilesUpgradeToVersionTwoWithWebAppRowsMerged) {
  // In each case row 2's buddle equals row 1's URL except for letter case. The upgrade to version
  // 2 merges the two: row 1 takes its URL as buddle, the counts add up (2 + 5 = 7 from version 1),
  // the messages of app 2 move to app 1, and row 2 goes. Row 3 matches no URL and stays as it is,
  // and so does the native app.
  struct Case {
    const char* name;
    int version;
    const char* appTable;
    const char* apps;       // rows 1 web app, 2 its message-made row, 3 an unmatched row, 4 a native app
    const char* appsAfter;  // APP_ID|APP_TYPE|APP_BUDDLE|APP_URL|UNRAED_MSG_COUNT|APP_ISTOP
    // One MESSAGE_ID|APP_ID line for each message. Messages 1 and 2 start under app 2 and end
    // under app 1 after a merge, but stay under 2 in the version 3 file.
    const char* messagesAfter;
    // Version 3 is above the version this code knows, so that file must come out with its rows and
    // number unchanged.
    int versionAfter;
  } cases[] = {
      {"version 0", 0, kAppInfoV0,
       "insert into APP_INFO(APP_TYPE, APP_NAME, APP_BUDDLE, APP_URL, LOGO_URL) values"
       " ('webapp','Mail','mail-old','http://mail.example/x',''), ('','','HTTP://MAIL.EXAMPLE/X','',''),"
       " ('','','com.unknown.app','',''), ('native','Notes','com.example.notes','notes://','');",
       "1|webapp|http://mail.example/x|http://mail.example/x|0|0\n3||com.unknown.app||0|0\n"
       "4|native|com.example.notes|notes://|0|0\n",
       "1|1\n2|1\n3|3\n4|1\n", 2},
      {"version 1", 1, kAppInfoV1,
       "insert into APP_INFO(APP_TYPE, APP_NAME, APP_BUDDLE, APP_URL, LOGO_URL, UNRAED_MSG_COUNT, APP_ISTOP) values"
       " ('webapp','Mail','mail-old','http://mail.example/x','',2,1), ('','','HTTP://MAIL.EXAMPLE/X','','',5,0),"
       " ('','','com.unknown.app','','',4,0), ('native','Notes','com.example.notes','notes://','',3,0);",
       "1|webapp|http://mail.example/x|http://mail.example/x|7|1\n3||com.unknown.app||4|0\n"
       "4|native|com.example.notes|notes://|3|0\n",
       "1|1\n2|1\n3|3\n4|1\n", 2},
      {"version 3 is left alone", 3, kAppInfoV1,
       "insert into APP_INFO(APP_TYPE, APP_NAME, APP_BUDDLE, APP_URL, LOGO_URL, UNRAED_MSG_COUNT, APP_ISTOP) values"
       " ('webapp','Mail','mail-old','http://mail.example/x','',2,1), ('','','HTTP://MAIL.EXAMPLE/X','','',5,0),"
       " ('','','com.unknown.app','','',4,0), ('native','Notes','com.example.notes','notes://','',3,0);",
       "1|webapp|mail-old|http://mail.example/x|2|1\n2||HTTP://MAIL.EXAMPLE/X||5|0\n3||com.unknown.app||4|0\n"
       "4|native|com.example.notes|notes://|3|0\n",
       "1|2\n2|2\n3|3\n4|1\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the case before. It must also return DBM_OK in the first round, when
    // there is nothing to delete yet.
    ASSERT_EQ(DBM_API_DeleteDBFiles(), DBM_OK);
    // The fixture has no trigger, so inserting its messages leaves the unread counts just as the
    // rows above set them.
    const std::string fixture = std::string(c.appTable) + kMessageDetail + kVersionTable +
                                "insert into DB_VERSION(VERSION_KEY, VERSION_NO) values (1," +
                                std::to_string(c.version) + ");" + c.apps +
                                "insert into MESSAGE_DETAIL(APP_ID, TITLE, DATE, ABSTRACT) values"
                                " (2,'t1',100,'m1'), (2,'t2',200,'m2'), (3,'t3',300,'m3'), (1,'t0',50,'m0');";
    ASSERT_TRUE(dbmtest::MakeEncryptedFixture(file_, fixture));
    ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
    // ifnull makes a NULL visible as "none"; version 0 rows must get real zeros in the added
    // columns. The "--" row separates the two listings, and integrity_check has to answer "ok"
    // after the upgrade.
    EXPECT_EQ(Shell("select APP_ID, APP_TYPE, APP_BUDDLE, APP_URL, ifnull(UNRAED_MSG_COUNT, 'none'),"
                    " ifnull(APP_ISTOP, 'none') from APP_INFO order by APP_ID;"
                    "select '--';"
                    "select MESSAGE_ID, APP_ID from MESSAGE_DETAIL order by MESSAGE_ID;"
                    "select VERSION_NO from DB_VERSION; pragma integrity_check;"),
              std::string(c.appsAfter) + "--\n" + c.messagesAfter + std::to_string(c.versionAfter) + "\nok\n");
  }
}

TEST_F(DbmTables, StepFindingTheVersionAdvancedElsewhereIsAcceptedAndTheUpgradeGoesOn) {
  ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
  // A pair the web app step should merge: the URL and the other row's buddle differ only in letter
  // case. The counts 1 and 6 make the merged row show 7.
  const DBM_APP_INFO_S web = App("webapp", "Mail", "mail-old", "http://mail.example/x", 1);
  const DBM_APP_INFO_S made = App("", "", "http://MAIL.example/x", "", 6);
  ASSERT_EQ(DBM_API_Platform_InsertApp(&web), DBM_OK);
  ASSERT_EQ(DBM_API_Platform_InsertApp(&made), DBM_OK);
  // Borrows a connection for one statement and gives it back. A transaction belongs to the
  // connection, so a "begin" run here stays open over later calls on the same slot.
  auto onSlot = [](uint32_t slot, const char* sql) {
    sqlite3* db = DBM_Platform_FecthConnection(slot);
    if (db == nullptr) return DBM_ERR_NO_CONNECTION;
    const uint32_t rc = DBM_ExeNoResultSQL(db, sql);
    DBM_Platform_ReleaseConnection(slot);
    return rc;
  };
  // The file already has the version 1 columns; only its number is set back, so a step that added
  // the columns again would fail.
  ASSERT_EQ(onSlot(DBM_WRITE_CONNECTION, "update DB_VERSION set VERSION_NO = 0"), DBM_OK);
  // The reader keeps a snapshot at version 0 while "another process" moves
  // the file to version 1.
  ASSERT_EQ(onSlot(DBM_READ_CONNECTION, "begin"), DBM_OK);
  // In SQLite a plain "begin" takes no snapshot; the first read does. Without this select the
  // reader would see version 1 below.
  ASSERT_EQ(onSlot(DBM_READ_CONNECTION, "select VERSION_NO from DB_VERSION"), DBM_OK);
  ASSERT_EQ(onSlot(DBM_WRITE_CONNECTION, "update DB_VERSION set VERSION_NO = 1"), DBM_OK);
  int32_t seen = -1;
  ASSERT_EQ(DBM_GetDBVersionEx(DBM_READ_CONNECTION, &seen), DBM_OK);
  ASSERT_EQ(seen, 0);

  // Step 1 is asked to reach version 1, finds the file there already and reports DBM_ERR_UPDATED.
  // The full update in the next line must take that answer as done and go on to step 2.
  EXPECT_EQ(DBM_AddUnreadCountAndIsTop(1), DBM_ERR_UPDATED);
  EXPECT_EQ(DBM_Platform_Update(), DBM_OK);  // step 1 finds 1, step 2 runs
  // Ends the old snapshot; until then the read connection would go on reporting version 0.
  ASSERT_EQ(onSlot(DBM_READ_CONNECTION, "commit"), DBM_OK);

  ASSERT_EQ(DBM_GetDBVersionEx(DBM_READ_CONNECTION, &seen), DBM_OK);
  EXPECT_EQ(seen, 2);
  // 1 + 6 = 7: the merge has run, and row 2 must be gone as well.
  EXPECT_EQ(Unread(1), 7);
  DBM_APP_INFO_S* gone = nullptr;
  EXPECT_EQ(DBM_API_Platform_GetAppByID(2, &gone), DBM_OK);
  EXPECT_EQ(gone, nullptr);

  // Direct calls of the steps, run in this order against a file at version 2. A negative version
  // is refused, 2 is reported as already reached, and 3 is above the stored number, so the step
  // runs and writes 3, which the last check reads from the file.
  const struct {
    uint32_t (*step)(int32_t);
    int32_t version;
    uint32_t expected;
  } direct[] = {
      {DBM_UpdateFunDoNothing, 0, DBM_OK},         {DBM_UpdateFunDoNothing, -1, DBM_ERR_PARAM},
      {DBM_AddUnreadCountAndIsTop, -1, DBM_ERR_PARAM}, {DBM_UpdateWebappName, -1, DBM_ERR_PARAM},
      {DBM_UpdateWebappName, 2, DBM_ERR_UPDATED},  {DBM_UpdateWebappName, 3, DBM_OK},
  };
  for (const auto& d : direct) EXPECT_EQ(d.step(d.version), d.expected) << d.version;
  EXPECT_EQ(Shell("select VERSION_NO from DB_VERSION"), "3\n");
}

TEST_F(DbmTables, TriggerCountsOnlyMessagesOfTheLastThreeDays) {
  ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
  const DBM_APP_INFO_S app = App("native", "Notes", "com.example.notes");
  ASSERT_EQ(DBM_API_Platform_InsertApp(&app), DBM_OK);
  // The counts are running totals, so a message that is not counted repeats the number before it.
  // The message of three days and 60 seconds lies just outside the window. The one dated an hour
  // ahead counts, because the trigger compares with a lower limit only.
  const struct {
    int64_t age;  // seconds before now
    int32_t countAfter;
  } cases[] = {{0, 1}, {4 * 24 * 3600, 1}, {2 * 24 * 3600, 2}, {3 * 24 * 3600 + 60, 2}, {-3600, 3}};
  for (const auto& c : cases) {
    ASSERT_EQ(InsertMessage(1, static_cast<uint32_t>(Now() - c.age), "hello"), DBM_OK);
    EXPECT_EQ(Unread(1), c.countAfter) << c.age;
  }
}

TEST_F(DbmTables, AppRowsRoundTripAndUpdate) {
  ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
  // The name's bytes are not valid UTF-8; they have to come back unchanged, without any text
  // conversion.
  DBM_APP_INFO_S app = App("webapp", "\xd6\xd0\xce\xc4", "com.Example.Mail", "http://mail.example/", 3, 1);
  // As long as the 64 characters declared for APP_NAME. Reading all 64 back needs a field with
  // room for the terminator as well.
  std::string longName(64, 'n');
  ASSERT_EQ(DBM_API_Platform_InsertApp(&app), DBM_OK);
  DBM_APP_INFO_S other = App("native", longName.c_str(), "com.example.notes");
  ASSERT_EQ(DBM_API_Platform_InsertApp(&other), DBM_OK);

  // Lookups ignore letter case, while the stored spelling is kept, as the field checks further
  // down show.
  struct Lookup {
    const char* buddle;
    uint32_t id;  // 0: none
  } lookups[] = {{"COM.EXAMPLE.MAIL", 1}, {"com.example.mail", 1}, {"com.Example.Notes", 2}, {"com.example.other", 0}};
  for (const auto& l : lookups) {
    // Starts as a non-null pointer, so the null check for an unknown buddle proves that the call
    // itself clears it.
    DBM_APP_INFO_S* found = reinterpret_cast<DBM_APP_INFO_S*>(&app);
    ASSERT_EQ(DBM_API_Platform_GetAppByBuddle(l.buddle, &found), DBM_OK) << l.buddle;
    if (l.id == 0) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr) << l.buddle;
    EXPECT_EQ(found->ulAppID, l.id);
    Mavlen_FreeAppInfo(found);
  }
  DBM_APP_INFO_S* got = nullptr;
  ASSERT_EQ(DBM_API_Platform_GetAppByID(1, &got), DBM_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->acAppType, "webapp");
  EXPECT_STREQ(got->acAppName, "\xd6\xd0\xce\xc4");
  EXPECT_STREQ(got->acAppBuddle, "com.Example.Mail");
  EXPECT_STREQ(got->acAppURL, "http://mail.example/");
  EXPECT_STREQ(got->acLogoURL, "logo/com.Example.Mail.png");
  EXPECT_EQ(got->lUnreadCount, 3);
  EXPECT_EQ(got->ulIsTop, 1u);

  // Update rewrites texts, count and flag of that row only.
  std::snprintf(got->acAppName, sizeof got->acAppName, "Mail");
  // The row read before is used again as the input of the update; its ulAppID says which row to
  // rewrite.
  got->lUnreadCount = 9;
  got->ulIsTop = 0;
  EXPECT_EQ(DBM_API_Platform_UpdateApp(got), DBM_OK);
  // Id 0 is no row and is refused.
  got->ulAppID = 0;
  EXPECT_EQ(DBM_API_Platform_UpdateApp(got), DBM_ERR_PARAM);
  Mavlen_FreeAppInfo(got);

  // A negative count must read back as 0: -3 gives 0. The last entry has id 0, which is refused
  // and has no row to read back, so its stored value is not checked.
  const struct {
    uint32_t id;
    int32_t count;
    uint32_t rc;
    int32_t stored;
  } unread[] = {{2, -3, DBM_OK, 0}, {2, 7, DBM_OK, 7}, {2, 0, DBM_OK, 0}, {0, 5, DBM_ERR_PARAM, 0}};
  for (const auto& u : unread) {
    EXPECT_EQ(DBM_API_Platform_UpdateAppUnreadNumByAppID(u.id, u.count), u.rc) << u.count;
    if (u.id != 0) {
      EXPECT_EQ(Unread(u.id), u.stored) << u.count;
    }
  }
  EXPECT_EQ(DBM_API_Platform_UpdateAppTopByAppID(2, 1), DBM_OK);
  EXPECT_EQ(DBM_API_Platform_UpdateAppTopByAppID(0, 1), DBM_ERR_PARAM);
  std::string longHex;
  // The letter n is 0x6E, so 64 of them print as "6E" 64 times. The names are compared in hex, so
  // the shell's handling of unusual bytes plays no part.
  for (int i = 0; i < 64; ++i) longHex += "6E";
  // Row 1 still holds count 9 and flag 0 from its own update, which shows that the later calls for
  // app 2 touched only row 2.
  EXPECT_EQ(Shell("select APP_ID, APP_TYPE, hex(APP_NAME), APP_BUDDLE, UNRAED_MSG_COUNT, APP_ISTOP from APP_INFO"),
            "1|webapp|4D61696C|com.Example.Mail|9|0\n2|native|" + longHex + "|com.example.notes|0|1\n");
}

TEST_F(DbmTables, MessagesRoundTripPageAndDelete) {
  ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
  // The apps get ids 1, 2 and 3. App 3 stays without messages until the text check below.
  for (const char* b : {"a", "b", "c"}) {
    const DBM_APP_INFO_S app = App("native", b, b);
    ASSERT_EQ(DBM_API_Platform_InsertApp(&app), DBM_OK);
  }
  // Points at itself just to be non-null, so the check below shows that the call sets null for an
  // app without messages.
  DBM_MESSAGE_DETAIL_S* last = reinterpret_cast<DBM_MESSAGE_DETAIL_S*>(&last);
  ASSERT_EQ(DBM_API_Platform_GetLastMsgByAppID(1, &last), DBM_OK);
  EXPECT_EQ(last, nullptr);

  // 45 messages of app 1 dated in arrival order with ties, among messages
  // of app 2, and one late arrival dated before all of them.
  struct Msg {
    uint32_t id, date;
  };
  std::vector<Msg> model;
  // Mirrors the MESSAGE_ID the database will assign next, so it has to advance for messages of
  // both apps.
  uint32_t id = 0;
  for (int i = 0; i < 45; ++i) {
    // Three messages in a row share a date: i = 0 to 2 give 1000, and i = 44 gives 1014.
    const uint32_t date = 1000 + static_cast<uint32_t>(i / 3);
    ASSERT_EQ(InsertMessage(1, date, "m"), DBM_OK);
    model.push_back({++id, date});
    // Runs for i = 0, 4, ... 44, so app 2 gets 12 messages, the number left in the final check.
    // They also put gaps into app 1's ids.
    if (i % 4 == 0) {
      ASSERT_EQ(InsertMessage(2, date, "other"), DBM_OK);
      ++id;
    }
  }
  // Gets the highest id, 45 + 12 + 1 = 58, but the lowest date, so it tells sorting by date from
  // sorting by id.
  ASSERT_EQ(InsertMessage(1, 999, "late"), DBM_OK);
  model.push_back({++id, 999});
  // The order the query must give: latest date first and, within one date, the higher id first.
  std::sort(model.begin(), model.end(),
            [](const Msg& a, const Msg& b) { return a.date != b.date ? a.date > b.date : a.id > b.id; });
  // Works out the wanted page from the sorted model by the query's own rules, the bound on the id
  // and the order by date, and compares it with the real one. It returns the wanted ids so that
  // the caller can derive the next bound.
  auto expectPage = [&](uint32_t below, unsigned long count) {
    std::vector<uint32_t> want;
    for (const Msg& m : model) {
      if ((below == 0 || m.id < below) && (count == 0 || want.size() < count)) want.push_back(m.id);
    }
    EXPECT_EQ(PageIds(1, below, count), want) << below << " " << count;
    return want;
  };
  const std::vector<uint32_t> first = expectPage(0, 20);
  ASSERT_EQ(first.size(), 20u);
  // The first page holds i = 44 down to 25, and i = 25 has id 26 + 7 = 33 because seven messages
  // of app 2 came before it. The next page therefore asks for ids below 33, where 25 messages
  // remain, enough for another full page.
  const uint32_t smallest = *std::min_element(first.begin(), first.end());
  EXPECT_EQ(expectPage(smallest, 20).size(), 20u);
  // The 45 messages of the loop and the late one.
  EXPECT_EQ(expectPage(0, 0).size(), 46u);
  expectPage(smallest, 0);
  EXPECT_TRUE(PageIds(3, 0, 20).empty());

  // Texts: NULL stays a null pointer, every field comes back.
  DBM_MESSAGE_DETAIL_S full{};
  full.ulAppID = 3;
  full.ulDate = 5000;
  full.lExtendInt1 = -1;
  full.lExtendInt2 = 2;
  full.lExtendInt3 = 3;
  full.pcTitle = const_cast<char*>("title");
  // An empty text must come back as an empty string and not as null, unlike the fields left unset.
  full.pcAbstract = const_cast<char*>("");
  full.pcAction = const_cast<char*>("open");
  full.pcExtendText3 = const_cast<char*>("x3");
  ASSERT_EQ(DBM_API_Platform_InsertMessage(&full), DBM_OK);
  ASSERT_EQ(DBM_API_Platform_GetLastMsgByAppID(3, &last), DBM_OK);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->ulAppID, 3u);
  EXPECT_EQ(last->ulDate, 5000u);
  EXPECT_EQ(last->lExtendInt1, -1);
  EXPECT_EQ(last->lExtendInt3, 3);
  EXPECT_STREQ(last->pcTitle, "title");
  EXPECT_STREQ(last->pcAbstract, "");
  EXPECT_STREQ(last->pcAction, "open");
  EXPECT_EQ(last->pcParam, nullptr);
  EXPECT_EQ(last->pcExtendText1, nullptr);
  EXPECT_STREQ(last->pcExtendText3, "x3");
  const uint32_t fullId = last->ulMessageID;
  Mavlen_FreeMessageDetail(last);

  TOOLS_LIST_S* apps = nullptr;
  ASSERT_EQ(DBM_API_Plactform_GetDistinctAppIDFromMsgTbl(&apps), DBM_OK);
  std::vector<uint32_t> distinct;
  // Each list entry holds one uint32_t in memory of its own, which is why the list is freed with
  // std::free.
  for (auto* n = apps->head; n != nullptr; n = n->next) distinct.push_back(*static_cast<uint32_t*>(n->data));
  Tools_API_List_FreeEx(apps, std::free);
  // Sorted so that the check does not depend on the order in which the query returns the ids.
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(distinct, (std::vector<uint32_t>{1, 2, 3}));

  EXPECT_EQ(DBM_API_Platform_DeleteMessageByMessageID(fullId), DBM_OK);
  EXPECT_EQ(DBM_API_Platform_DeleteMessageByAppID(1), DBM_OK);
  // Id 0 must be refused rather than delete anything; the 12 messages of app 2 are still there in
  // the last check.
  EXPECT_EQ(DBM_API_Platform_DeleteMessageByAppID(0), DBM_ERR_PARAM);
  EXPECT_EQ(DBM_API_Platform_DeleteMessageByMessageID(0), DBM_ERR_PARAM);
  EXPECT_EQ(Shell("select APP_ID, count(*) from MESSAGE_DETAIL group by APP_ID"), "2|12\n");
}

TEST_F(DbmTables, QueriesAfterDeletingTheFilesFindNoConnection) {
  ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
  const DBM_APP_INFO_S app = App("native", "Notes", "com.example.notes");
  ASSERT_EQ(DBM_API_Platform_InsertApp(&app), DBM_OK);
  // Called with the database open: it has to close the connections as well as remove the user's
  // folder, so the queries below find none.
  ASSERT_EQ(DBM_API_DeleteDBFiles(), DBM_OK);
  EXPECT_FALSE(Exists(dbmtest::UserDir(home_, "alice")));

  DBM_APP_INFO_S* found = nullptr;
  TOOLS_LIST_S* list = nullptr;
  // The answer is an error here, unlike the DBM_OK with a null pointer for a missing row in an
  // open database.
  EXPECT_EQ(DBM_API_Platform_GetAppByID(1, &found), DBM_ERR_NO_CONNECTION);
  EXPECT_EQ(DBM_API_Platform_GetAppByBuddle("com.example.notes", &found), DBM_ERR_NO_CONNECTION);
  EXPECT_EQ(DBM_API_Platform_StepGetMsgListByAppID(1, 0, 20, &list), DBM_ERR_NO_CONNECTION);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(DBM_API_Platform_InsertApp(&app), DBM_ERR_NO_CONNECTION);
  EXPECT_EQ(InsertMessage(1, Now(), "x"), DBM_ERR_NO_CONNECTION);
  EXPECT_EQ(DBM_API_Platform_UpdateAppUnreadNumByAppID(1, 1), DBM_ERR_NO_CONNECTION);
  EXPECT_EQ(DBM_Platform_FecthConnection(2), nullptr);

  // The next opening starts an empty file.
  ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
  // App 1 was stored before the deletion, so DBM_OK with null shows that the new file did not
  // bring back old rows.
  EXPECT_EQ(DBM_API_Platform_GetAppByID(1, &found), DBM_OK);
  EXPECT_EQ(found, nullptr);
}

// A damaged page found while opening reports the malformed file (which the
// message centre answers by deleting the folder and opening again); a file
// under another key reports "not a database" and stays.
TEST_F(DbmTables, DamagedFileReportsMalformedAndForeignFileStays) {
  ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
  // The helper also closes the database, so the next InitDB reads the damaged page from the file.
  ASSERT_TRUE(dbmtest::DamageOpenDatabase(file_));
  EXPECT_EQ(DBM_API_Platform_InitDB(), 0x201000Bu);
  // Deleting must work after a failed opening too, so that the opening after it can create a new
  // file at version 2.
  EXPECT_EQ(DBM_API_DeleteDBFiles(), DBM_OK);
  ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
  int32_t version = 0;
  EXPECT_EQ(DBM_GetDBVersionEx(DBM_WRITE_CONNECTION, &version), DBM_OK);
  EXPECT_EQ(version, 2);
  ASSERT_EQ(DBM_API_Platform_UninitDB(), DBM_OK);

  ASSERT_EQ(DBM_API_DeleteDBFiles(), DBM_OK);
  {
    // The deletion took the folder away, and SQLite does not create missing folders.
    std::filesystem::create_directories(dbmtest::UserDir(home_, "alice"));
    // The connection lives only in this block, so it is gone before the file's bytes are read for
    // comparison.
    orv::sqltest::Conn other = orv::sqltest::OpenKeyed(file_, orv::sqltest::OtherKey());
    ASSERT_TRUE(other);
    ASSERT_EQ(orv::sqltest::Exec(other.get(), "create table x(v)"), SQLITE_OK);
  }
  const std::string before = fsmtest::ReadRaw(file_);
  EXPECT_EQ(DBM_API_Platform_InitDB(), DBM_GetErrNo(SQLITE_NOTADB));
  // Compared byte for byte: the refused opening must neither change nor replace a file it cannot
  // read.
  EXPECT_EQ(fsmtest::ReadRaw(file_), before);
}

}  // namespace
