// The message fetch against the test gateway's message page: pages of 100,
// the version sent and persisted, notices and their end-of-batch flag, rows
// made for unknown applications, and the ways a fetch ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core_gateway_env.h"
#include "platform/json.h"
#include "platform/notification_center.h"
#include "security/sqlite/sqlite_codec.h"
#include "support/process.h"
#include "support/shell_recorder.h"
#include "support/wait.h"
#include "workbench/context/config.h"
#include "workbench/dbm/dbm.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/messages/msgcenter.h"

namespace {

using namespace std::chrono_literals;
using coretest::CoreGateway;
using orv::test::ShellEvent;

constexpr const char* kMsgPath = "/mdm/u7/s9/Mdm/mavlenGetMsg.html";

// Joins the item by plain concatenation, so every argument must already be valid inside a JSON
// string. The date is 1700000000 plus the id, which is why message 250 is expected later with the
// date "1700000250".
std::string Message(uint32_t id, const std::string& app, const std::string& bundle, const std::string& text) {
  return "{\"msgID\":" + std::to_string(id) + ",\"appName\":\"" + app + "\",\"appBuddleID\":\"" + bundle +
         "\",\"date\":" + std::to_string(1700000000 + id) + ",\"action\":\"open\",\"msg\":\"" + text + "\"}";
}

class MsgFetch : public CoreGateway {
 protected:
  void SetUp() override {
    CoreGateway::SetUp();
    fsmtest::WorkPath();
    Orvanta_sqlite3_SetKeySource(nullptr);
    {
      // The user, session and device ids set here reappear in the requests: u7 and s9 in the path
      // of kMsgPath, dev42 and alice in the query. The lock is kept to this block so that it is
      // released before the calls below.
      std::lock_guard g(g_mtMavlenCTX);
      std::snprintf(g_stMavlenCTX.acUserName, sizeof g_stMavlenCTX.acUserName, "alice");
      std::snprintf(g_stMavlenCTX.acUserID, sizeof g_stMavlenCTX.acUserID, "u7");
      std::snprintf(g_stMavlenCTX.acSessionID, sizeof g_stMavlenCTX.acSessionID, "s9");
      std::snprintf(g_stMavlenCTX.acDeviceID, sizeof g_stMavlenCTX.acDeviceID, "dev42");
    }
    std::snprintf(g_szUserName, sizeof g_szUserName, "alice");
    ASSERT_EQ(Mavlen_API_RegisterCallback(MDM_App_HttpGet, 0), 0u);
    ASSERT_EQ(Mavlen_API_MsgCenter_Init(), 0u);
    SetMessages({});
    Gw("{\"cmd\":\"msgc\",\"status\":200,\"full_empty\":false}");
    gw_->ClearPages();
  }
  void TearDown() override {
    // The fetch works in the background and stores into the database, so it has to be over before
    // the database is closed below. EXPECT rather than ASSERT lets the rest of the teardown run
    // even when the wait times out.
    EXPECT_TRUE(orv::test::Eventually([] { return !Mavlen_Msg_FetchRunning(); }, 20s));
    // Page reload notices are delivered through the main queue, so what is still queued runs while
    // the database is open.
    orv::platform::MainQueue::shared().runUntilIdle();
    DBM_API_Platform_UninitDB();
    g_szUserName[0] = '\0';
    CoreGateway::TearDown();
  }

  // An ASSERT in a void helper leaves only the helper. A refused command marks the test as failed,
  // but the calling test goes on.
  static void Gw(const std::string& command) {
    const std::string reply = gw_->Command(command);
    ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
  }
  static void SetMessages(const std::vector<std::string>& messages) {
    std::string list;
    for (const auto& m : messages) list += (list.empty() ? "" : ",") + m;
    Gw("{\"cmd\":\"msgc\",\"messages\":[" + list + "]}");
  }
  // Starts a fetch and waits for its end.
  static void Fetch() {
    // The wait below polls a flag, so it is only sound if the flag is already set when this call
    // returns; otherwise the first poll would take a fetch that has not begun for one that has
    // ended.
    Mavlen_API_RequestMsg_Thread();
    ASSERT_TRUE(orv::test::Eventually([] { return !Mavlen_Msg_FetchRunning(); }, 30s));
  }
  // Takes the value between "MessageVersionID=" (17 characters) and the next '&' from each message
  // request, in the order of arrival. A target with "MessageVersionID=100&UserName=alice" gives
  // "100". The parameter must be present, because a failed find is not handled.
  static std::vector<std::string> Versions() {
    std::vector<std::string> out;
    for (const auto& r : gw_->PageRequests()) {
      if (r.path != kMsgPath) continue;
      const std::string target = coretest::Target(r);
      const auto at = target.find("MessageVersionID=");
      out.push_back(target.substr(at + 17, target.find('&', at) - at - 17));
    }
    return out;
  }
  // Other kinds of shell events are filtered out after the wait, so the result need not have
  // exactly count entries. Callers assert the size before they index into it.
  static std::vector<ShellEvent> Messages(orv::test::ShellRecorder& rec, size_t count) {
    EXPECT_TRUE(rec.PumpUntil(count, 20s));
    std::vector<ShellEvent> out;
    for (const auto& e : rec.Events()) {
      if (e.kind == ShellEvent::Kind::kGatewayMessage) out.push_back(e);
    }
    return out;
  }
  // Returns the row by value so that the tests have nothing to release. If no row came back, the
  // failure is recorded and a zeroed struct is returned. The assignment copies the struct alone,
  // so nothing a pointer member refers to may be used after the free.
  static DBM_APP_INFO_S App(const char* bundle) {
    DBM_APP_INFO_S* row = nullptr;
    DBM_APP_INFO_S copy{};
    EXPECT_EQ(DBM_API_Platform_GetAppByBuddle(bundle, &row), DBM_OK);
    if (row != nullptr) copy = *row;
    Mavlen_FreeAppInfo(row);
    return copy;
  }
};

TEST_F(MsgFetch, PagesOfAHundredRaiseTheVersionAndOnlyAShortPageFlagsItsLastNotice) {
  // A first start made the three built-in rows and holds version 0.
  EXPECT_STREQ(App(MAVLEN_MSG_SYSTEM_BUNDLE).acLogoURL, "0");
  EXPECT_STREQ(App(MAVLEN_MSG_MAIL_BUNDLE).acLogoURL, "ws_mail.png");
  EXPECT_STREQ(App(MAVLEN_MSG_CALENDAR_BUNDLE).acAppURL, "calendar://");
  EXPECT_EQ(Mavlen_Msg_GetVersion(), 0u);

  std::vector<std::string> table;
  // 250 messages make two full pages and one of 50. The first page raises the version to 100 and
  // the second to 200, so the requests carry 0, 100 and 200; the third page is short and ends the
  // fetch without a fourth request.
  for (uint32_t id = 1; id <= 250; ++id) table.push_back(Message(id, "Mail", "com.corp.mail", "m" + std::to_string(id)));
  SetMessages(table);
  orv::test::ShellRecorder rec;
  int reloads = 0;
  auto reg = orv::platform::NotificationCenter::defaultCenter().addObserver(
      "reloadMsgCenter", nullptr, [&](const orv::platform::Notification&) { ++reloads; });
  Fetch();
  EXPECT_EQ(Versions(), (std::vector<std::string>{"0", "100", "200"}));
  const auto target = coretest::Target(gw_->PageRequests()[0]);
  EXPECT_NE(target.find("?DeviceID=dev42&MessageVersionID=0&UserName=alice&DeviceOS=ios"), std::string::npos)
      << target;

  const auto notices = Messages(rec, 250);
  ASSERT_EQ(notices.size(), 250u);
  // The notices can all be in while a reload is still queued, so the queue is drained before the
  // reloads are counted.
  orv::platform::MainQueue::shared().runUntilIdle();
  EXPECT_EQ(reloads, 3);  // one per page, on main
  // Only index 249, the last item of the short page, carries 1. Indexes 99 and 199 also end a
  // page, but a full one, after which more may follow, so they carry 0.
  for (size_t i = 0; i < notices.size(); ++i) EXPECT_EQ(notices[i].count, i == 249 ? 1u : 0u) << i;
  auto last = orv::platform::readJson(notices[249].text);
  ASSERT_TRUE(last.has_value()) << notices[249].text;
  // Compares the raw text because parsing would hide the order of the members. The 45 characters
  // run through the first two members and into the name of the third.
  EXPECT_EQ(notices[249].text.substr(0, 45), "{\"msgCode\":\"gateWayMsg\",\"appName\":\"Mail\",\"app");
  EXPECT_NE(notices[249].text.find("\"appMsgDate\":\"1700000250\",\"appAction\":\"open\",\"appMsg\":\"m250\","
                                   "\"count\":1}"),
            std::string::npos)
      << notices[249].text;

  // The version is persisted and read back by the next start.
  EXPECT_EQ(Mavlen_Msg_GetVersion(), 250u);
  // The version is kept as text in the system row's acLogoURL, so code that changes this field of
  // that row changes where the next fetch starts.
  EXPECT_STREQ(App(MAVLEN_MSG_SYSTEM_BUNDLE).acLogoURL, "250");
  DBM_API_Platform_UninitDB();
  // The database is already closed, so this resets only the value in memory. The 250 seen after
  // the next Init must therefore come from the stored row.
  Mavlen_Msg_SetVersion(0);
  ASSERT_EQ(Mavlen_API_MsgCenter_Init(), 0u);
  EXPECT_EQ(Mavlen_Msg_GetVersion(), 250u);
  // Asks for at most 20 messages from the start. The newest comes first, so the head of the list
  // is m250.
  MAVLEN_MSG_PAGE_S* page = Mavlen_API_MsgCenter_StepGetMsgByAppBundleID("com.corp.mail", 0, 20);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->pstMsgList->count, 20);
  EXPECT_STREQ(static_cast<DBM_MESSAGE_DETAIL_S*>(page->pstMsgList->head->data)->pcAbstract, "m250");
  // The page has three parts that are released separately: the application row, the list with its
  // details, and the struct itself. The struct goes last because the other two are reached through
  // it.
  Mavlen_FreeAppInfo(page->pstAppInfo);
  Tools_API_List_FreeEx(page->pstMsgList, Mavlen_FreeMessageDetail);
  std::free(page);
}

TEST_F(MsgFetch, ShortPageRowsForUnknownAndEmptyBundlesAndEntitiesInNamesOnly) {
  // Seven messages fit in one page, so a single request with version 0 is enough. Messages 1 and 3
  // share a bundle that has no row yet, and message 2 has neither name nor bundle. Message 1 has
  // "&amp;" in both name and text, which shows that only the name is converted.
  SetMessages({Message(1, "A&amp;B", "com.corp.ab", "x &amp; y"), Message(2, "", "", "to system"),
               Message(3, "A&amp;B", "com.corp.ab", "three"), Message(4, "N", "com.corp.n", "4"),
               Message(5, "N", "com.corp.n", "5"), Message(6, "N", "com.corp.n", "6"),
               Message(7, "N", "com.corp.n", "7")});
  orv::test::ShellRecorder rec;
  Fetch();
  EXPECT_EQ(Versions(), (std::vector<std::string>{"0"}));
  const auto notices = Messages(rec, 7);
  ASSERT_EQ(notices.size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(notices[i].count, i == 6 ? 1u : 0u) << i;

  // The name is reverted in the row and the notice, the text is not.
  const DBM_APP_INFO_S ab = App("com.corp.ab");
  EXPECT_STREQ(ab.acAppName, "A&B");
  EXPECT_STREQ(ab.acAppType, "");
  EXPECT_NE(notices[0].text.find("\"appName\":\"A&B\""), std::string::npos) << notices[0].text;
  EXPECT_NE(notices[0].text.find("\"appMsg\":\"x &amp; y\""), std::string::npos) << notices[0].text;
  // An empty bundle id goes to the system row.
  EXPECT_NE(notices[1].text.find("\"appBundleId\":\"com.nolvex.system\""), std::string::npos) << notices[1].text;
  // A limit of 0 returns all messages of the application, so the count of 1 below shows that none
  // of the other six went to the system row.
  MAVLEN_MSG_PAGE_S* page = Mavlen_API_MsgCenter_StepGetMsgByAppBundleID(MAVLEN_MSG_SYSTEM_BUNDLE, 0, 0);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->pstMsgList->count, 1);
  EXPECT_STREQ(static_cast<DBM_MESSAGE_DETAIL_S*>(page->pstMsgList->head->data)->pcAbstract, "to system");
  Mavlen_FreeAppInfo(page->pstAppInfo);
  Tools_API_List_FreeEx(page->pstMsgList, Mavlen_FreeMessageDetail);
  std::free(page);
  EXPECT_STREQ(App(MAVLEN_MSG_SYSTEM_BUNDLE).acLogoURL, "7");
}

TEST_F(MsgFetch, AFetchEndsOnARefusalOrAFullPageWithoutItemsAndNeverRunsTwice) {
  // A refused request ends the fetch after its 300 ms pause.
  Gw("{\"cmd\":\"msgc\",\"status\":500}");
  Mavlen_API_RequestMsg_Thread();
  // Waits until the gateway has received the request, so that the fetch is known to have met the
  // refusal and not to have ended for some other reason.
  ASSERT_EQ(gw_->WaitPageRequests(1, 10s, "GET", kMsgPath).size(), 1u);
  EXPECT_TRUE(orv::test::Eventually([&] {
    // The pause runs on the virtual clock, which moves only when it is advanced. It is advanced on
    // every poll because a single step could come before the fetch has begun its pause.
    orv::platform::MainQueue::shared().advance(300ms);
    return !Mavlen_Msg_FetchRunning();
  }));
  EXPECT_EQ(Versions().size(), 1u);
  EXPECT_EQ(Mavlen_Msg_GetVersion(), 0u);

  // "count" 100 with no items would ask for the same page for ever.
  gw_->ClearPages();
  Gw("{\"cmd\":\"msgc\",\"status\":200,\"full_empty\":true}");
  Fetch();
  EXPECT_EQ(Versions(), (std::vector<std::string>{"0"}));

  // Two quick starts run one fetch; the next start after it ended runs again.
  gw_->ClearPages();
  Gw("{\"cmd\":\"msgc\",\"full_empty\":false}");
  SetMessages({Message(1, "N", "com.corp.n", "1")});
  // This one reply without items serves the first fetch, which leaves the version at 0. The later
  // Fetch() gets the message table instead, asks with 0 again and raises the version to 1.
  ASSERT_TRUE(gw_->SetPage("GET", kMsgPath, {coretest::Reply(200, "{\"count\":0,\"items\":[]}")}));
  gw_->PageRequests(true);
  Mavlen_API_RequestMsg_Thread();
  // If this call started a fetch of its own, Versions() would hold two entries instead of one.
  Mavlen_API_RequestMsg_Thread();
  ASSERT_TRUE(orv::test::Eventually([] { return !Mavlen_Msg_FetchRunning(); }, 30s));
  EXPECT_EQ(Versions().size(), 1u);
  Fetch();
  EXPECT_EQ(Versions(), (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(Mavlen_Msg_GetVersion(), 1u);
}

TEST_F(MsgFetch, ReadersPagingAndListingWhileAFetchStoresAThousandMessagesSeeNoError) {
  std::vector<std::string> table;
  for (uint32_t id = 1; id <= 1000; ++id) {
    // The ids are spread over five bundles by id % 5, so each gets 200 messages: ids 5, 10, 15 and
    // so on go to com.corp.app0.
    table.push_back(Message(id, "App", "com.corp.app" + std::to_string(id % 5), std::to_string(id)));
  }
  SetMessages(table);
  orv::test::ShellRecorder rec;
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};
  std::atomic<bool> stop{false};
  // The fetch starts before the readers because their loops run only while it is running; started
  // the other way round, they could leave at once without a read.
  Mavlen_API_RequestMsg_Thread();
  auto pager = [&] {
    while (Mavlen_Msg_FetchRunning() && !stop) {
      // The system row exists since Init, before the fetch has stored anything, so a null page
      // here is a real failure and not an application that is still unknown.
      MAVLEN_MSG_PAGE_S* page = Mavlen_API_MsgCenter_StepGetMsgByAppBundleID(MAVLEN_MSG_SYSTEM_BUNDLE, 0, 20);
      if (page == nullptr) {
        ++failures;
        continue;
      }
      Mavlen_FreeAppInfo(page->pstAppInfo);
      Tools_API_List_FreeEx(page->pstMsgList, Mavlen_FreeMessageDetail);
      std::free(page);
      ++reads;
    }
  };
  auto lister = [&] {
    while (Mavlen_Msg_FetchRunning() && !stop) {
      // Set to null in every round because the list is released even when the call fails; a
      // pointer kept from the round before would be released twice.
      TOOLS_LIST_S* list = nullptr;
      if (Mavlen_API_MsgCenter_GetAppLastMsgList(&list) != 0) ++failures;
      Tools_API_List_FreeEx(list, Mavlen_FreeAppLastMsg);
      ++reads;
    }
  };
  std::thread a(pager), b(lister);
  // Only a hang detector: on two loaded cores the fetch has taken over a
  // minute. The readers stop and are joined before any assertion can return.
  const bool ended = orv::test::Eventually([] { return !Mavlen_Msg_FetchRunning(); }, 240s);
  // Ends the readers even if the fetch hangs. Both must be joined before the ASSERT below can
  // leave the function, since destroying a joinable std::thread terminates the process.
  stop = true;
  a.join();
  b.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(failures.load(), 0);
  // Without this check, readers that never completed a read would pass as having seen no error.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(Mavlen_Msg_GetVersion(), 1000u);
  uint32_t stored = 0;
  for (int k = 0; k < 5; ++k) {
    MAVLEN_MSG_PAGE_S* page =
        Mavlen_API_MsgCenter_StepGetMsgByAppBundleID(("com.corp.app" + std::to_string(k)).c_str(), 0, 0);
    ASSERT_NE(page, nullptr);
    // The five bundles hold 200 messages each, so one lost during the concurrent reads would leave
    // the sum below 1000.
    stored += static_cast<uint32_t>(page->pstMsgList->count);
    Mavlen_FreeAppInfo(page->pstAppInfo);
    Tools_API_List_FreeEx(page->pstMsgList, Mavlen_FreeMessageDetail);
    std::free(page);
  }
  EXPECT_EQ(stored, 1000u);
  EXPECT_TRUE(rec.PumpUntil(1000, 30s));
}

TEST(MsgFetchNoGet, WithoutARegisteredGetTheFetchEndsWithoutARequest) {
  // The registration is process-wide and cannot be undone: a fresh process.
  orv::test::RunInChild([] {
    // The child does not go through the fixture, so it sets up its own runtime, home directory and
    // user name, and it never calls Mavlen_API_RegisterCallback.
    orv::platform::testing::ScopedRuntime rt;
    fsmtest::WorkPath();
    Orvanta_sqlite3_SetKeySource(nullptr);
    const std::string home = fsmtest::FreshDir("msgfetch_noget");
    std::snprintf(g_homePath, sizeof g_homePath, "%s", home.c_str());
    {
      std::lock_guard g(g_mtMavlenCTX);
      std::snprintf(g_stMavlenCTX.acUserName, sizeof g_stMavlenCTX.acUserName, "bob");
    }
    if (Mavlen_API_MsgCenter_Init() != 0) std::abort();
    Mavlen_API_RequestMsg_Thread();
    const bool ended = orv::test::Eventually([] {
      orv::platform::MainQueue::shared().advance(300ms);
      return !Mavlen_Msg_FetchRunning();
    });
    // Aborting ends the child abnormally both when the fetch hangs and when the version has moved.
    // A version still at 0 shows that no message was taken in.
    if (!ended || Mavlen_Msg_GetVersion() != 0) std::abort();
    DBM_API_Platform_UninitDB();
  });
}

}  // namespace
