// The message centre over the real encrypted database: the registry's rows
// (built-in, app store, navigation; GBK names read back by the shell), the
// screens' last-message list and setters, a corrupt file at login, and the
// unread-count poll's timing on the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbm_env.h"
#include "platform/json.h"
#include "platform/main_queue.h"
#include "platform/testing/scoped_runtime.h"
#include "security/doclist/mavlen.h"
#include "support/shell_recorder.h"
#include "support/store_env.h"
#include "workbench/dbm/dbm.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/policy/policy.h"

namespace {

using namespace std::chrono_literals;

// Each test runs against its own home directory and a database that Init opens for the user alice,
// and TearDown closes it again. The tests write through the message centre or the database calls
// and read the result back in one of three ways: as a row copy from App(), as a JSON reply, or as
// table text from Shell(). Shell() closes the database, so it has to be a test's last step.
// Notices and refresh events show up in a ShellRecorder once it is pumped, and poll time moves
// when a test advances the main queue.
class MsgCenter : public ::testing::Test {
 protected:
  // Init takes no arguments, so the home path and the user must be set before it runs. The test's
  // name is part of the directory name, which keeps the tests' files apart.
  void SetUp() override {
    home_ = dbmtest::FreshHome(std::string("msgc_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    dbmtest::SetUser("alice");
    std::snprintf(g_homePath, sizeof g_homePath, "%s", home_.c_str());
    file_ = dbmtest::DbFile(home_, "alice");
    ASSERT_EQ(Mavlen_API_MsgCenter_Init(), 0u);
  }
  // This also runs after Shell() has closed the database, so a second close must return DBM_OK as
  // well. Clearing the global path keeps this test's directory out of whatever runs next.
  void TearDown() override {
    EXPECT_EQ(DBM_API_Platform_UninitDB(), DBM_OK);
    g_homePath[0] = '\0';
  }

  // The database is closed before its file is copied for the shell, and it is not reopened here.
  std::string Shell(const std::string& sql) {
    EXPECT_EQ(DBM_API_Platform_UninitDB(), DBM_OK);
    return dbmtest::ShellOnCopy(file_, sql);
  }
  // The row is copied by value and then released, so callers have nothing to free. A failed lookup
  // records a test failure and returns a zeroed struct, whose ulAppID is 0.
  static DBM_APP_INFO_S App(const char* bundle) {
    DBM_APP_INFO_S* row = nullptr;
    DBM_APP_INFO_S copy{};
    EXPECT_EQ(DBM_API_Platform_GetAppByBuddle(bundle, &row), DBM_OK);
    if (row != nullptr) copy = *row;
    Mavlen_FreeAppInfo(row);
    return copy;
  }
  // A param left at null reaches the insert as a null pointer, not as an empty string. The ASSERT
  // leaves this helper, not the calling test.
  static void AddMessage(uint32_t appId, uint32_t date, const char* text, const char* param = nullptr) {
    DBM_MESSAGE_DETAIL_S m{};
    m.ulAppID = appId;
    m.ulDate = date;
    m.pcTitle = const_cast<char*>("");
    m.pcAbstract = const_cast<char*>(text);
    m.pcAction = const_cast<char*>("open");
    m.pcParam = const_cast<char*>(param);
    ASSERT_EQ(Mavlen_API_MsgCenter_InsertMessage(&m), DBM_OK);
  }
  static std::string Reply(void (*call)(const char*, char**), const char* input) {
    char* out = nullptr;
    call(input, &out);
    std::string text = out != nullptr ? out : "<none>";
    std::free(out);
    return text;
  }

  // As a fixture member it is built before SetUp and destroyed after TearDown, so the database
  // opens and closes within one runtime.
  orv::platform::testing::ScopedRuntime rt_;
  std::string home_, file_;
};

TEST_F(MsgCenter, AppStoreAndNavigationAppsCreateAndUpdateRowsKeepingCountsAndGbkNames) {
  // The list the MDM engine read from the store (a node without data is
  // skipped).
  MDM_APP_JSON_NODE_S mail{};
  // The strings are heap copies because the test swaps the name halfway through and frees them all
  // at the end.
  mail.pcIdentifier = strdup("com.corp.mail");
  mail.pcAppName = strdup("Corp Mail");
  mail.pcCfBundleUrlSchemes = strdup("corpmail://");
  mail.pcIconUrl = strdup("mail.png");
  MDM_APP_JSON_LIST_S store{};
  store.pstList = Tools_API_List_New();
  MDM_APP_JSON_LIST_S* list = &store;
  Tools_API_List_InsertAfter(store.pstList, nullptr, &mail);
  Tools_API_List_InsertAfter(store.pstList, nullptr, nullptr);
  Mavlen_API_MsgCenter_InsertAppFromAppstore(list);
  DBM_APP_INFO_S row = App("com.corp.mail");
  ASSERT_NE(row.ulAppID, 0u);
  EXPECT_STREQ(row.acAppType, "native");
  EXPECT_STREQ(row.acAppURL, "corpmail://");
  EXPECT_EQ(std::string(row.acLogoURL), home_ + "/OrvantaIconDownload/mail.png");
  // Values other than the defaults let the second import prove itself: a row inserted anew would
  // show 0 and 0 again.
  ASSERT_EQ(DBM_API_Platform_UpdateAppUnreadNumByAppID(row.ulAppID, 4), DBM_OK);
  ASSERT_EQ(DBM_API_Platform_UpdateAppTopByAppID(row.ulAppID, 1), DBM_OK);
  std::free(mail.pcAppName);
  mail.pcAppName = strdup("Mail 2");
  Mavlen_API_MsgCenter_InsertAppFromAppstore(list);
  DBM_APP_INFO_S again = App("com.corp.mail");
  EXPECT_EQ(again.ulAppID, row.ulAppID);
  EXPECT_STREQ(again.acAppName, "Mail 2");
  EXPECT_EQ(again.lUnreadCount, 4);
  EXPECT_EQ(again.ulIsTop, 1u);
  // The node lives on the stack and its strings are freed on the next line, so the list gets no
  // free function for its data.
  Tools_API_List_FreeEx(store.pstList, nullptr);
  for (char* p : {mail.pcIdentifier, mail.pcAppName, mail.pcCfBundleUrlSchemes, mail.pcIconUrl}) std::free(p);

  MAVLEN_APP_INFO_S web{};
  std::snprintf(web.aucName, sizeof web.aucName, "%s", "\xE5\x8A\x9E\xE5\x85\xAC");  // UTF-8 of two CJK characters
  std::snprintf(web.aucPath, sizeof web.aucPath, "https://oa.corp/home");
  std::snprintf(web.aucIconPath, sizeof web.aucIconPath, "/icons/oa.png");
  // Open type 1 gives a webapp row and 0 a safebrowser row. The path becomes both bundle and URL,
  // so the changed path below makes a second row although the name is the same.
  web.ulOpenType = 1;
  Mavlen_API_MsgCenter_InsertAppFromNavigarion(&web);
  web.ulOpenType = 0;
  std::snprintf(web.aucPath, sizeof web.aucPath, "https://kb.corp/");
  Mavlen_API_MsgCenter_InsertAppFromNavigarion(&web);
  Mavlen_API_MsgCenter_InsertAppFromNavigarion(nullptr);

  // hex() shows the stored bytes: the six UTF-8 bytes of the navigation name are kept as the four
  // GBK bytes B0ECB9AB. Ordering by APP_ID puts the three built-in rows first, and the exact match
  // proves that the null app added none.
  EXPECT_EQ(Shell("select APP_TYPE, hex(APP_NAME), APP_BUDDLE, APP_URL, LOGO_URL, UNRAED_MSG_COUNT, APP_ISTOP "
                  "from APP_INFO order by APP_ID"),
            "default|53797374656D|com.nolvex.system|system://|0|0|0\n"
            "default|50656C6D6F7261|com.nolvex.pelmora|pelmora://|ws_mail.png|0|0\n"
            "default|43616C656E646172|com.nolvex.calendar|calendar://|ws_schedule.png|0|0\n"
            "native|4D61696C2032|com.corp.mail|corpmail://|" +
                home_ +
                "/OrvantaIconDownload/mail.png|4|1\n"
                "webapp|B0ECB9AB|https://oa.corp/home|https://oa.corp/home|/icons/oa.png|0|0\n"
                "safebrowser|B0ECB9AB|https://kb.corp/|https://kb.corp/|/icons/oa.png|0|0\n");
}

TEST_F(MsgCenter, LastMessageListIsStrictUtf8JsonAndSettersReplyWithTheirCode) {
  char* out = nullptr;
  // The built-in apps exist but have no messages, so the count is 0 and there is no items member.
  Mavlen_API_TAG_Msg_GetAppLastMsgList(&out);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "{\"errorCode\":\"0\",\"count\":0}");
  std::free(out);
  out = nullptr;

  DBM_APP_INFO_S app{};
  std::snprintf(app.acAppType, sizeof app.acAppType, "webapp");
  std::snprintf(app.acAppName, sizeof app.acAppName, "%s", "\xD5\xC5\xC8\xFD");  // GBK of two CJK characters
  std::snprintf(app.acAppBuddle, sizeof app.acAppBuddle, "com.corp.z");
  ASSERT_EQ(DBM_API_Platform_InsertApp(&app), DBM_OK);
  const uint32_t id = App("com.corp.z").ulAppID;
  // The list holds one entry per app ID, with the newer of the two messages here. ID 999 has a
  // message but no app row, which gives the empty object.
  AddMessage(id, 100, "older");
  AddMessage(id, 200, "newer \"q\"", "p=1");
  AddMessage(999, 300, "no row");
  Mavlen_API_TAG_Msg_GetAppLastMsgList(&out);
  ASSERT_NE(out, nullptr);
  const std::string text = out;
  std::free(out);
  out = nullptr;
  ASSERT_TRUE(orv::platform::readJson(text).has_value()) << text;
  const std::string sid = std::to_string(id);
  // The name stored as GBK comes out as UTF-8 and the quotes in the summary are escaped. The
  // unread count is still 0, so inserting messages does not raise it.
  EXPECT_EQ(text, "{\"errorCode\":\"0\",\"count\":2,\"items\":[{\"appId\":" + sid +
                      ",\"appType\":\"webapp\",\"appName\":\"\xE5\xBC\xA0\xE4\xB8\x89\",\"appBundleId\":\"com.corp.z\","
                      "\"appUrl\":\"\",\"appIconPath\":\"\",\"unreadMsgCount\":0,\"isTop\":0,\"messageId\":2,"
                      "\"appMsgDate\":200,\"title\":\"\",\"summary\":\"newer \\\"q\\\"\",\"appAction\":\"open\","
                      "\"param\":\"p=1\"},{}]}");

  // Setters: integers only; a count below 0 is stored as 0.
  const std::string sidJson = "{\"appId\":" + sid;
  struct Case {
    void (*call)(const char*, char**);
    std::string input;
    const char* reply;
  } cases[] = {
      {Mavlen_API_TAG_Msg_SetTopByAppID, sidJson + ",\"topFlag\":1}", "{\"errorCode\":\"0\"}"},
      {Mavlen_API_TAG_Msg_SetTopByAppID, "{\"appId\":\"" + sid + "\",\"topFlag\":1}", "{\"errorCode\":\"1\"}"},
      {Mavlen_API_TAG_Msg_SetTopByAppID, "{\"topFlag\":1}", "{\"errorCode\":\"1\"}"},
      {Mavlen_API_TAG_Msg_SetTopByAppID, "not json", "{\"errorCode\":\"1\"}"},
      {Mavlen_API_TAG_Msg_MarkReadByAppID, sidJson + ",\"unreadMsgCount\":7}", "{\"errorCode\":\"0\"}"},
      {Mavlen_API_TAG_Msg_MarkReadByAppID, sidJson + ",\"unreadMsgCount\":-1}", "{\"errorCode\":\"0\"}"},
      {Mavlen_API_TAG_Msg_MarkReadByAppID, "{\"unreadMsgCount\":3}", "{\"errorCode\":\"1\"}"},
  };
  // The cases run in order on one row: 7 is stored first, then -1. The final 0 therefore shows
  // that -1 was stored as 0, since an ignored call would have left 7.
  for (const auto& c : cases) EXPECT_EQ(Reply(c.call, c.input.c_str()), c.reply) << c.input;
  // Null is tested apart from the table because a std::string cannot be built from it.
  EXPECT_EQ(Reply(Mavlen_API_TAG_Msg_SetTopByAppID, nullptr), "{\"errorCode\":\"1\"}");
  const DBM_APP_INFO_S after = App("com.corp.z");
  EXPECT_EQ(after.ulIsTop, 1u);
  EXPECT_EQ(after.lUnreadCount, 0);

  // Deletes by bundle: unknown bundles fail, the count stays.
  EXPECT_EQ(Mavlen_API_MsgCenter_DeleteMessageByBuddleID("com.corp.none"), 1u);
  EXPECT_EQ(Mavlen_API_MsgCenter_StepGetMsgByAppBundleID("com.corp.none", 0, 0), nullptr);
  EXPECT_EQ(Mavlen_API_MsgCenter_DeleteMessageByBuddleID("com.corp.z"), DBM_OK);
  EXPECT_EQ(Mavlen_API_MsgCenter_InsertMessage(nullptr), 1u);
  // With the messages of com.corp.z gone, what remains is the one for ID 999, listed as an empty
  // object.
  Mavlen_API_TAG_Msg_GetAppLastMsgList(&out);
  EXPECT_STREQ(out, "{\"errorCode\":\"0\",\"count\":1,\"items\":[{}]}");
  std::free(out);
}

TEST_F(MsgCenter, CorruptFileAtLoginIsReplacedByAFreshOne) {
  ASSERT_TRUE(dbmtest::DamageOpenDatabase(file_));

  // The version is set to a value other than 0, so reading 0 later proves that replacing the file
  // reset it. The recorder exists before Init, so it catches the refresh event.
  Mavlen_Msg_SetVersion(77);
  orv::test::ShellRecorder rec;
  EXPECT_EQ(Mavlen_API_MsgCenter_Init(), 0u);
  EXPECT_STREQ(App(MAVLEN_MSG_SYSTEM_BUNDLE).acLogoURL, "0");
  EXPECT_EQ(Mavlen_Msg_GetVersion(), 0u);
  ASSERT_TRUE(rec.PumpUntil(1));
  EXPECT_EQ(rec.Events()[0].kind, orv::test::ShellEvent::Kind::kRefresh);
}

TEST_F(MsgCenter, TheUnreadCountTimerEndsWithTheRuntimeThatStartedIt) {
  {
    // Not stopped by the caller: the inner runtime's audit fails on a timer
    // thread still running at its end.
    orv::platform::testing::ScopedRuntime inner;
    orv::test::ShellRecorder rec;
    Mavlen_API_RequestMsgNum_Forall_Thread();
    // Waiting for the notice makes sure the poll has really started before the inner runtime ends.
    ASSERT_TRUE(rec.PumpUntil(1));
  }
  // The next runtime starts a timer of its own.
  orv::test::ShellRecorder rec;
  // A start mark left over from the inner runtime would turn this call into a no-op, and the wait
  // below would fail.
  Mavlen_API_RequestMsgNum_Forall_Thread();
  ASSERT_TRUE(rec.PumpUntil(1));
  EXPECT_EQ(rec.Notices()[0].text, "{\"msgCode\":\"updatenum\",\"items\":[]}");
  Mavlen_API_RequestMsgNum_StopTiming();
}

TEST_F(MsgCenter, UnreadCountPollSendsItsNoticeAndPollsAgainAfterHalfAnHour) {
  orv::test::ShellRecorder rec;
  Mavlen_API_RequestMsgNum_Forall_Thread();
  Mavlen_API_RequestMsgNum_Forall_Thread();  // once per process
  ASSERT_TRUE(rec.PumpUntil(1));
  EXPECT_EQ(rec.Notices()[0].text, "{\"msgCode\":\"updatenum\",\"items\":[]}");
  // One second short of the 1800-second period. Pumping here would bring out an early notice, or a
  // second one from the repeated start call.
  orv::platform::MainQueue::shared().advance(1799s);
  rec.Pump();
  EXPECT_EQ(rec.Notices().size(), 1u);
  orv::platform::MainQueue::shared().advance(1s);
  ASSERT_TRUE(rec.PumpUntil(2));
  EXPECT_EQ(rec.Notices().size(), 2u);
  Mavlen_API_RequestMsgNum_StopTiming();

  // A named app without a counter sends nothing.
  Mavlen_API_RequestMsgNum(strdup("none"));
  // The pump would deliver a wrongly sent notice. The poll for all apps, by contrast, sends its
  // notice even with an empty items list.
  rec.Pump();
  EXPECT_EQ(rec.Notices().size(), 2u);
}

}  // namespace
