// The message database calls on the encrypted file against the same SQL on
// plain SQLite (unencrypted file, WAL, cache of 500 pages, statements
// prepared once). Both hold 10^5 messages over 200 apps dated over 30 days;
// app 1 is the busy one (10^4 messages), so a page 50 pages deep exists.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "security/doclist/mavlen.h"
#include "security/sqlite/sqlite_codec.h"
#include "workbench/context/context.h"
#include "workbench/dbm/dbm.h"
#include "workbench/messages/msgcenter.h"

namespace {

// Fills two databases with the same generated messages and times the same reads and inserts on
// both. Ours goes through the database and message-centre calls, while Ref runs prepared
// statements on its own connection. Every row is derived from its index by AppOf, DateOf, TitleOf
// and TextOf, so the contents match. Each fixture is built on first use, before the timed loop,
// and ends by walking 49 pages to find where page 50 starts. The store benchmarks add rows to
// these shared fixtures and are registered last, so in the default order the reads see only the
// initial fill.
constexpr int kApps = 200;
constexpr int kMessages = 100000;
// These are indexes 0 to 9999, or 500 pages of 20. The other 90,000 messages are spread over apps
// 2 to 200, about 452 each; index 10000, for example, goes to app 2 + 10000 % 199 = 52.
constexpr int kBusyAppMessages = 10000;
// Has to match the limit of 20 written out in the reference's page statements.
constexpr int kPage = 20;
constexpr uint32_t kStart = 1700000000;
// In seconds, 2,592,000. The latest date stays below 2^31, so the casts to int when a date is
// bound keep its value.
constexpr uint32_t kSpan = 30 * 24 * 3600;

// ReadRows picks columns by their position in this list, so the order must not change without it.
// The text ends inside the where clause: the app is parameter 1, and callers append further
// conditions and the ordering.
constexpr const char* kColumns =
    "select MESSAGE_ID, APP_ID, TITLE, DATE, ABSTRACT, ACTION, PARAM, EXTEND_INT_1, EXTEND_INT_2, EXTEND_INT_3, "
    "EXTEND_TEXT_1, EXTEND_TEXT_2, EXTEND_TEXT_3 from MESSAGE_DETAIL where APP_ID = ?";

// The key is the same on each call, as reopening an encrypted file requires. Values wrap at 256:
// for i = 9 the sum is 264 and the byte stored is 8.
int BenchKey(unsigned char key[64]) {
  for (int i = 0; i < 64; ++i) key[i] = static_cast<unsigned char>(i * 29 + 3);
  return 0;
}

// Message i: app 1 takes the first 10^4, the rest go round the other apps;
// dates rise with i across 30 days.
uint32_t AppOf(int i) { return i < kBusyAppMessages ? 1 : 2 + static_cast<uint32_t>(i % (kApps - 1)); }
// The product needs 64 bits: for the last message it is 99,999 * 2,592,000, about 2.6 * 10^11.
// Neighbouring messages end up about 26 seconds apart.
uint32_t DateOf(int i) { return kStart + static_cast<uint32_t>(static_cast<uint64_t>(i) * kSpan / kMessages); }
std::string TitleOf(int i) { return "Notice " + std::to_string(i); }
std::string TextOf(int i) {
  return "The gateway sent message number " + std::to_string(i) + " to this application; open it to read more.";
}

std::string TempDir() {
  // mkdtemp writes the generated name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/orv_bench_dbm_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d != nullptr ? d : "/tmp";
}

void Remove(const std::string& dir) {
  // This is the fallback TempDir returns when it could not create a directory. It is shared with
  // other programs and must not be deleted.
  if (dir == "/tmp") return;
  const std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
}

// ---- ours: the message database calls ----
struct Ours {
  std::string home;
  uint32_t deepBelow = 0;  // smallest id of app 1's first 49 pages
  Ours() {
    home = TempDir();
    // The key source, user name and home path are all set before the database is initialised,
    // since an encrypted file needs its key from the first access.
    Orvanta_sqlite3_SetKeySource(BenchKey);
    {
      std::lock_guard g(g_mtMavlenCTX);
      std::snprintf(g_stMavlenCTX.acUserName, sizeof g_stMavlenCTX.acUserName, "bench");
    }
    std::snprintf(g_homePath, sizeof g_homePath, "%s", home.c_str());
    if (DBM_API_Platform_InitDB() != DBM_OK) std::abort();
    sqlite3* db = DBM_Platform_FecthConnection(DBM_WRITE_CONNECTION);
    DBM_ExeNoResultSQL(db, "begin");
    for (int a = 1; a <= kApps; ++a) {
      DBM_APP_INFO_S app{};
      std::snprintf(app.acAppType, sizeof app.acAppType, "native");
      std::snprintf(app.acAppName, sizeof app.acAppName, "App %d", a);
      std::snprintf(app.acAppBuddle, sizeof app.acAppBuddle, "com.example.app%d", a);
      DBM_API_Platform_InsertApp(&app);
    }
    for (int i = 0; i < kMessages; ++i) Store(i);
    DBM_ExeNoResultSQL(db, "commit");
    DBM_Platform_ReleaseConnection(DBM_WRITE_CONNECTION);
    // Walk 49 pages to find where page 50 starts.
    uint32_t below = 0;
    for (int p = 0; p < 49; ++p) {
      TOOLS_LIST_S* list = nullptr;
      DBM_API_Platform_StepGetMsgListByAppID(1, below, kPage, &list);
      // The last entry of a page has its smallest id, which is the upper bound for the next page.
      // It is copied out before the list is freed along with its messages.
      below = static_cast<DBM_MESSAGE_DETAIL_S*>(list->tail->data)->ulMessageID;
      Tools_API_List_FreeEx(list, Mavlen_FreeMessageDetail);
    }
    deepBelow = below;
  }
  ~Ours() {
    // The database is shut down before the directory that holds its files is removed.
    DBM_API_Platform_UninitDB();
    Remove(home);
  }
  // The struct has plain char pointers, hence the casts. They point into the two local strings,
  // which live until the insert call has returned, and fields not set here stay zero or null.
  static uint32_t Store(int i) {
    const std::string title = TitleOf(i), text = TextOf(i);
    DBM_MESSAGE_DETAIL_S m{};
    m.ulAppID = AppOf(i);
    m.ulDate = DateOf(i);
    m.pcTitle = const_cast<char*>(title.c_str());
    m.pcAbstract = const_cast<char*>(text.c_str());
    m.pcAction = const_cast<char*>("open");
    return DBM_API_Platform_InsertMessage(&m);
  }
};

Ours& TheOurs() {
  static Ours o;
  return o;
}

// ---- ref: plain SQLite, statements prepared once ----
struct Ref {
  sqlite3* db = nullptr;
  sqlite3_stmt* page = nullptr;
  sqlite3_stmt* pageBelow = nullptr;
  sqlite3_stmt* last = nullptr;
  sqlite3_stmt* buddle = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* apps = nullptr;
  uint32_t deepBelow = 0;
  std::string dir;
  Ref() {
    dir = TempDir();
    const std::string path = dir + "/plain.db";
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_busy_timeout(db, 5000);
    // No index covers APP_ID or DATE, so the page queries have to scan and sort. The trigger runs
    // for each inserted message but raises an app's unread count only if the message is less than
    // three days old by the current clock.
    sqlite3_exec(db,
                 "PRAGMA  journal_mode = WAL; PRAGMA  cache_size = 500;"
                 "create table APP_INFO(APP_ID integer primary key autoincrement,APP_TYPE varchar(64),"
                 "APP_NAME varchar(64),APP_BUDDLE varchar(64),APP_URL  varchar(64),LOGO_URL varchar(254),"
                 "UNRAED_MSG_COUNT int,APP_ISTOP int);"
                 "create table MESSAGE_DETAIL(MESSAGE_ID  integer primary key autoincrement,APP_ID int,TITLE text,"
                 "DATE int,ABSTRACT text,ACTION text,PARAM text,EXTEND_INT_1 int,EXTEND_INT_2 int,EXTEND_INT_3 int,"
                 "EXTEND_TEXT_1 text,EXTEND_TEXT_2 text,EXTEND_TEXT_3 text);"
                 "create trigger INSERT_MSG after INSERT on MESSAGE_DETAIL when new.DATE > "
                 "(strftime('%s','now') - 3*24*3600) begin update APP_INFO set UNRAED_MSG_COUNT = "
                 "UNRAED_MSG_COUNT + 1 where APP_ID = new.APP_ID; end;",
                 nullptr, nullptr, nullptr);
    Prepare(&page, std::string(kColumns) + " order by DATE desc, MESSAGE_ID desc limit 20;");
    // The next page is selected by id although the order is by date. This works because dates rise
    // with the index in the fill, so within an app a smaller id never has a later date.
    Prepare(&pageBelow, std::string(kColumns) + " and MESSAGE_ID < ? order by DATE desc, MESSAGE_ID desc limit 20 ;");
    Prepare(&last, std::string(kColumns) + " order by DATE desc, MESSAGE_ID desc limit 1 ;");
    Prepare(&buddle,
            "select APP_ID, APP_TYPE, APP_NAME, APP_BUDDLE, APP_URL, LOGO_URL, UNRAED_MSG_COUNT, APP_ISTOP from "
            "APP_INFO where APP_BUDDLE = ? collate nocase");
    Prepare(&insert,
            "insert or rollback into MESSAGE_DETAIL (APP_ID, TITLE, DATE, ABSTRACT, ACTION, PARAM, EXTEND_INT_1, "
            "EXTEND_INT_2, EXTEND_INT_3, EXTEND_TEXT_1, EXTEND_TEXT_2, EXTEND_TEXT_3 ) values "
            "(?,?,?,?,?,?,?,?,?,?,?,?)");
    Prepare(&apps, "select distinct APP_ID from MESSAGE_DETAIL ");
    // One transaction covers the whole fill. Without it SQLite would commit each of the 100,200
    // inserts separately.
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    // The table is new and its ids count up from 1, so inserting in this order gives each app the
    // number that AppOf uses.
    for (int a = 1; a <= kApps; ++a) {
      const std::string sql = "insert into APP_INFO (APP_TYPE, APP_NAME, APP_BUDDLE, APP_URL, LOGO_URL, "
                              "UNRAED_MSG_COUNT, APP_ISTOP) values ('native', 'App " +
                              std::to_string(a) + "', 'com.example.app" + std::to_string(a) + "', '', '', 0, 0)";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    for (int i = 0; i < kMessages; ++i) Store(i);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    uint32_t below = 0;
    // Message i has id i + 1, so app 1 holds ids 1 to 10000. After 49 pages, 980 rows, the last id
    // read is 9021, and page 50 runs from 9020 down to 9001.
    for (int p = 0; p < 49; ++p) below = ReadPage(1, below).back();
    deepBelow = below;
  }
  ~Ref() {
    // Statements are finalised before the close, because sqlite3_close refuses to close a
    // connection that still has some.
    for (sqlite3_stmt* st : {page, pageBelow, last, buddle, insert, apps}) sqlite3_finalize(st);
    sqlite3_close(db);
    Remove(dir);
  }
  void Prepare(sqlite3_stmt** st, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, st, nullptr) != SQLITE_OK) std::abort();
  }
  void Store(int i) {
    const std::string title = TitleOf(i), text = TextOf(i);
    sqlite3_bind_int(insert, 1, static_cast<int>(AppOf(i)));
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy. The strings outlive the step
    // below, and the next call binds new ones before it steps again.
    sqlite3_bind_text(insert, 2, title.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, static_cast<int>(DateOf(i)));
    sqlite3_bind_text(insert, 4, text.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 5, "open", -1, SQLITE_STATIC);
    // Parameters 7 to 9 are the integer extension fields and get 0; 6 and 10 to 12 are text and
    // get null.
    for (int p = 6; p <= 12; ++p) {
      if (p >= 7 && p <= 9) {
        sqlite3_bind_int(insert, p, 0);
      } else {
        sqlite3_bind_null(insert, p);
      }
    }
    sqlite3_step(insert);
    // A statement that has been stepped must be reset before it can take new bindings, and this
    // one is reused for every insert.
    sqlite3_reset(insert);
  }
  // Every row read in full, texts copied, as the row reader does.
  struct Row {
    uint32_t id, app, date;
    int32_t ext[3];
    std::string texts[7];
  };
  static std::vector<Row> ReadRows(sqlite3_stmt* st) {
    std::vector<Row> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      Row r{};
      r.id = static_cast<uint32_t>(sqlite3_column_int(st, 0));
      r.app = static_cast<uint32_t>(sqlite3_column_int(st, 1));
      r.date = static_cast<uint32_t>(sqlite3_column_int(st, 3));
      for (int k = 0; k < 3; ++k) r.ext[k] = sqlite3_column_int(st, 7 + k);
      // Positions of the text columns in kColumns. Columns 0, 1, 3 and 7 to 9 are the numbers read
      // above.
      const int textCols[7] = {2, 4, 5, 6, 10, 11, 12};
      for (int k = 0; k < 7; ++k) {
        const unsigned char* t = sqlite3_column_text(st, textCols[k]);
        // A null column leaves its string empty, so null and empty text look the same in a Row.
        if (t != nullptr) r.texts[k].assign(reinterpret_cast<const char*>(t));
      }
      rows.push_back(std::move(r));
    }
    // Ends the read and leaves the statement ready for the next binding.
    sqlite3_reset(st);
    return rows;
  }
  // A bound of 0 stands for the newest page and uses the statement without an id condition. Ids
  // come back newest first, so the last one is the bound for the following page.
  std::vector<uint32_t> ReadPage(uint32_t app, uint32_t below) {
    sqlite3_stmt* st = below == 0 ? page : pageBelow;
    sqlite3_bind_int(st, 1, static_cast<int>(app));
    if (below != 0) sqlite3_bind_int(st, 2, static_cast<int>(below));
    std::vector<uint32_t> ids;
    for (const Row& r : ReadRows(st)) ids.push_back(r.id);
    return ids;
  }
};

Ref& TheRef() {
  static Ref r;
  return r;
}

void OursNewestPage(benchmark::State& state) {
  // Called before the loop so that the fill, if this is the first use, is not timed.
  TheOurs();
  for (auto _ : state) {
    TOOLS_LIST_S* list = nullptr;
    if (DBM_API_Platform_StepGetMsgListByAppID(1, 0, kPage, &list) != DBM_OK || list->count != kPage) {
      state.SkipWithError("page");
    }
    Tools_API_List_FreeEx(list, Mavlen_FreeMessageDetail);
  }
}
void RefNewestPage(benchmark::State& state) {
  Ref& r = TheRef();
  for (auto _ : state) {
    if (r.ReadPage(1, 0).size() != kPage) state.SkipWithError("page");
  }
}

void OursDeepPage(benchmark::State& state) {
  const uint32_t below = TheOurs().deepBelow;
  for (auto _ : state) {
    TOOLS_LIST_S* list = nullptr;
    if (DBM_API_Platform_StepGetMsgListByAppID(1, below, kPage, &list) != DBM_OK || list->count != kPage) {
      state.SkipWithError("page");
    }
    Tools_API_List_FreeEx(list, Mavlen_FreeMessageDetail);
  }
}
void RefDeepPage(benchmark::State& state) {
  Ref& r = TheRef();
  for (auto _ : state) {
    if (r.ReadPage(1, r.deepBelow).size() != kPage) state.SkipWithError("page");
  }
}

// The last-message list (the message centre's call): the apps that have
// messages, each one's newest and its row.
void OursLastMessageList(benchmark::State& state) {
  TheOurs();
  for (auto _ : state) {
    TOOLS_LIST_S* list = nullptr;
    if (Mavlen_API_MsgCenter_GetAppLastMsgList(&list) != 0 || list->count != kApps) state.SkipWithError("list");
    Tools_API_List_FreeEx(list, Mavlen_FreeAppLastMsg);
  }
}
void RefLastMessageList(benchmark::State& state) {
  Ref& r = TheRef();
  for (auto _ : state) {
    std::vector<uint32_t> ids;
    while (sqlite3_step(r.apps) == SQLITE_ROW) ids.push_back(static_cast<uint32_t>(sqlite3_column_int(r.apps, 0)));
    // All ids are collected and the statement is reset before the second step, which runs one
    // query per app: 201 queries for each iteration.
    sqlite3_reset(r.apps);
    if (ids.size() != kApps) state.SkipWithError("apps");
    for (uint32_t app : ids) {
      sqlite3_bind_int(r.last, 1, static_cast<int>(app));
      // Exactly one row is expected, as the statement is limited to 1 and every app in the fill
      // has messages.
      if (Ref::ReadRows(r.last).size() != 1) state.SkipWithError("last");
    }
  }
}

void OursBundleLookup(benchmark::State& state) {
  TheOurs();
  for (auto _ : state) {
    DBM_APP_INFO_S* app = nullptr;
    // The stored name is in lower case, so the lookup succeeds only if case is ignored, as the
    // reference does with collate nocase.
    if (DBM_API_Platform_GetAppByBuddle("COM.EXAMPLE.APP137", &app) != DBM_OK || app == nullptr) {
      state.SkipWithError("lookup");
    }
    Mavlen_FreeAppInfo(app);
  }
}
void RefBundleLookup(benchmark::State& state) {
  Ref& r = TheRef();
  for (auto _ : state) {
    sqlite3_bind_text(r.buddle, 1, "COM.EXAMPLE.APP137", -1, SQLITE_STATIC);
    bool found = false;
    if (sqlite3_step(r.buddle) == SQLITE_ROW) {
      char row[1100];
      int at = 0;
      for (int c = 1; c <= 5; ++c) {
        const unsigned char* t = sqlite3_column_text(r.buddle, c);
        // Appends each text column after the previous one, so the reference also pays for copying
        // the row. For app 137 that is "native", "App 137", "com.example.app137" and two empty
        // texts, 31 characters in all.
        at += std::snprintf(row + at, sizeof row - static_cast<size_t>(at), "%s", t != nullptr ? reinterpret_cast<const char*>(t) : "");
      }
      found = sqlite3_column_int(r.buddle, 0) == 137;
    }
    sqlite3_reset(r.buddle);
    if (!found) state.SkipWithError("lookup");
  }
}

// A fetched page: 100 messages, each stored on its own as the fetch does.
void OursStore100(benchmark::State& state) {
  TheOurs();
  int next = 0;
  for (auto _ : state) {
    for (int k = 0; k < 100; ++k) {
      // The index wraps after 100,000, so message contents repeat. The first 100 iterations all
      // store into app 1, since it owns indexes 0 to 9999.
      if (Ours::Store(next++ % kMessages) != DBM_OK) state.SkipWithError("store");
    }
  }
}
void RefStore100(benchmark::State& state) {
  Ref& r = TheRef();
  int next = 0;
  for (auto _ : state) {
    // No transaction is open here, so SQLite commits each insert on its own and an iteration makes
    // 100 commits.
    for (int k = 0; k < 100; ++k) r.Store(next++ % kMessages);
  }
}

BENCHMARK(OursNewestPage)->Name("ours/newest_page_of_one_app");
BENCHMARK(RefNewestPage)->Name("ref/newest_page_of_one_app");
BENCHMARK(OursDeepPage)->Name("ours/page_50_pages_deep");
BENCHMARK(RefDeepPage)->Name("ref/page_50_pages_deep");
BENCHMARK(OursLastMessageList)->Name("ours/last_message_list_200_apps")->Unit(benchmark::kMillisecond);
BENCHMARK(RefLastMessageList)->Name("ref/last_message_list_200_apps")->Unit(benchmark::kMillisecond);
BENCHMARK(OursBundleLookup)->Name("ours/bundle_lookup");
BENCHMARK(RefBundleLookup)->Name("ref/bundle_lookup");
BENCHMARK(OursStore100)->Name("ours/store_100_messages")->Unit(benchmark::kMillisecond);
BENCHMARK(RefStore100)->Name("ref/store_100_messages")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
