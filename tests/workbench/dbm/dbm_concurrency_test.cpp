// One thread storing messages while two threads page and list, as the fetch
// thread and the screens do: no caller sees a busy error, no row is lost, and
// the unread trigger counts every message (run under TSan too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbm_env.h"
#include "security/doclist/mavlen.h"
#include "workbench/dbm/dbm.h"

namespace {

constexpr uint32_t kApps = 10;
// Must stay a multiple of kApps: message i goes to app 1 + i % 10, and the final checks expect
// exactly 1000 / 10 = 100 rows in each app.
constexpr uint32_t kMessages = 1000;

TEST(DbmConcurrency, WriterAndTwoReadersLoseNothingAndSeeNoError) {
  const std::string home = dbmtest::FreshHome("dbm_concurrency");
  dbmtest::SetUser("carol");
  std::snprintf(g_homePath, sizeof g_homePath, "%s", home.c_str());
  ASSERT_EQ(DBM_API_Platform_InitDB(), DBM_OK);
  // The file is new, so the ids are handed out from 1 in insertion order; the threads below rely
  // on apps 1 to 10 existing before they start.
  for (uint32_t a = 1; a <= kApps; ++a) {
    DBM_APP_INFO_S app{};
    std::snprintf(app.acAppType, sizeof app.acAppType, "native");
    std::snprintf(app.acAppBuddle, sizeof app.acAppBuddle, "com.example.app%u", a);
    ASSERT_EQ(DBM_API_Platform_InsertApp(&app), DBM_OK);
  }

  std::mutex lock;
  std::vector<std::string> failures;
  // Called from all three threads, so the vector is guarded; the main thread checks it after the
  // joins, when no lock is needed.
  auto fail = [&](const char* what, uint32_t rc) {
    std::lock_guard g(lock);
    failures.push_back(std::string(what) + " " + std::to_string(rc));
  };
  std::atomic<bool> stored{false};
  const auto now = static_cast<uint32_t>(std::time(nullptr));

  std::thread writer([&] {
    for (uint32_t i = 0; i < kMessages; ++i) {
      const std::string text = "message " + std::to_string(i);
      DBM_MESSAGE_DETAIL_S m{};
      m.ulAppID = 1 + i % kApps;
      // Dates reach back at most 599 seconds, well inside the trigger's three-day window, so each
      // message must raise the unread count.
      m.ulDate = now - i % 600;
      m.pcAbstract = const_cast<char*>(text.c_str());
      const uint32_t rc = DBM_API_Platform_InsertMessage(&m);
      if (rc != DBM_OK) fail("insert", rc);
    }
    stored = true;
  });
  auto reader = [&](uint32_t first) {
    // Readers run until the writer is done, and at least 50 rounds, so even a quick writer leaves
    // each app read five times by each reader.
    for (uint32_t round = 0; !stored || round < 50; ++round) {
      // Starting at 0 and 5 keeps the readers apart: in round 0 one reads app 1, the other app 6.
      const uint32_t app = 1 + (first + round) % kApps;
      TOOLS_LIST_S* page = nullptr;
      uint32_t rc = DBM_API_Platform_StepGetMsgListByAppID(app, 0, 20, &page);
      if (rc != DBM_OK) fail("page", rc);
      Tools_API_List_FreeEx(page, Mavlen_FreeMessageDetail);
      DBM_MESSAGE_DETAIL_S* last = nullptr;
      rc = DBM_API_Platform_GetLastMsgByAppID(app, &last);
      // An app without messages yet gives DBM_OK and a null pointer, so null is no failure here.
      if (rc != DBM_OK) fail("last", rc);
      Mavlen_FreeMessageDetail(last);
      TOOLS_LIST_S* ids = nullptr;
      rc = DBM_API_Plactform_GetDistinctAppIDFromMsgTbl(&ids);
      if (rc != DBM_OK) fail("distinct", rc);
      Tools_API_List_FreeEx(ids, std::free);
      DBM_APP_INFO_S* info = nullptr;
      rc = DBM_API_Platform_GetAppByID(app, &info);
      // The app rows were stored before the threads began, so a null row is a failure even when rc
      // is DBM_OK.
      if (rc != DBM_OK || info == nullptr) fail("app", rc);
      Mavlen_FreeAppInfo(info);
    }
  };
  std::thread r1(reader, 0), r2(reader, 5);
  writer.join();
  r1.join();
  r2.join();
  EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures.front());

  for (uint32_t a = 1; a <= kApps; ++a) {
    TOOLS_LIST_S* all = nullptr;
    // Bound 0 and count 0 ask for the whole list, not a page.
    ASSERT_EQ(DBM_API_Platform_StepGetMsgListByAppID(a, 0, 0, &all), DBM_OK);
    EXPECT_EQ(all->count, static_cast<int32_t>(kMessages / kApps)) << a;
    Tools_API_List_FreeEx(all, Mavlen_FreeMessageDetail);
    DBM_APP_INFO_S* info = nullptr;
    ASSERT_EQ(DBM_API_Platform_GetAppByID(a, &info), DBM_OK);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->lUnreadCount, static_cast<int32_t>(kMessages / kApps)) << a;
    Mavlen_FreeAppInfo(info);
  }
  EXPECT_EQ(DBM_API_Platform_UninitDB(), DBM_OK);
}

}  // namespace
