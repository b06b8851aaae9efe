// The message page over the real encrypted message store: pages of 20 read
// newest first and pulled older, the refresh on a gateway message for the
// page's app, a text the store cannot decode, and deleting by the pressed
// message's id even when a refresh moved the rows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/msgcenter/msg_detail_view_controller.h"
#include "platform/main_queue.h"
#include "platform/url_opener.h"
#include "support/msg_world.h"

namespace orv::app::msg_test {
namespace {

class MsgDetail : public MsgWorld {
 protected:
  // `count` messages for the mail app, numbered from 1 oldest to newest.
  static std::vector<std::uint32_t> SeedMessages(int count, int from = 1) {
    DBM_APP_INFO_S* row = nullptr;
    EXPECT_EQ(DBM_API_Platform_GetAppByBuddle(MAVLEN_MSG_MAIL_BUNDLE, &row), DBM_OK);
    if (row == nullptr) return {};
    const std::uint32_t appId = row->ulAppID;
    Mavlen_FreeAppInfo(row);
    for (int i = from; i < from + count; ++i) {
      const std::string text = "message " + std::to_string(i);
      DBM_MESSAGE_DETAIL_S m{};
      m.ulAppID = appId;
      m.ulDate = 1700000000 + static_cast<std::uint32_t>(i) * 60;
      m.pcTitle = const_cast<char*>("");
      m.pcAbstract = const_cast<char*>(text.c_str());
      m.pcAction = const_cast<char*>("appschema;mailbox");
      EXPECT_EQ(Mavlen_API_MsgCenter_InsertMessage(&m), DBM_OK);
    }
    return {};
  }
  std::shared_ptr<UIMsgDetailViewController> Open() {
    auto conversation = Conversation(MAVLEN_MSG_MAIL_BUNDLE);
    auto page = UIMsgDetailViewController::initwithMsgListObject(conversation);
    window_->setRootViewController(std::make_shared<BaseNavigationController>(page));
    EXPECT_TRUE(driver_->settle());
    return page;
  }
  static std::vector<std::string> Texts(const UIMsgDetailViewController& page) {
    std::vector<std::string> out;
    for (const auto& row : page.arrMessage()) out.push_back(row["content"].asString());
    return out;
  }
  // The conversation's messages in the store, oldest first.
  static std::vector<std::string> Stored() {
    std::vector<std::string> out;
    MAVLEN_MSG_PAGE_S* page = Mavlen_API_MsgCenter_StepGetMsgByAppBundleID(MAVLEN_MSG_MAIL_BUNDLE, 0, 1000);
    if (page == nullptr) return out;
    for (TOOLS_LIST_NODE_S* n = page->pstMsgList ? page->pstMsgList->head : nullptr; n; n = n->next) {
      out.insert(out.begin(), static_cast<const DBM_MESSAGE_DETAIL_S*>(n->data)->pcAbstract);
    }
    Mavlen_FreeAppInfo(page->pstAppInfo);
    Tools_API_List_FreeEx(page->pstMsgList, Mavlen_FreeMessageDetail);
    std::free(page);
    return out;
  }
  static std::vector<std::string> Range(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back("message " + std::to_string(i));
    return out;
  }
};

TEST_F(MsgDetail, PagesOfTwentyNewestFirstThenOlderByPulling) {
  SeedMessages(45);
  auto page = Open();
  EXPECT_EQ(Texts(*page), Range(26, 45));
  const struct {
    int added;
    int oldest;
  } pulls[] = {{20, 6}, {5, 1}, {0, 1}};
  for (const auto& p : pulls) {
    SCOPED_TRACE(p.added);
    page->pullToRefreshViewDidStartRefreshing(*page->refreshHeaderView());
    EXPECT_EQ(Texts(*page), Range(p.oldest, 45));
    if (p.added != 0) {
      // Row added + 1 scrolled to the top.
      const auto table = page->tableView();
      EXPECT_EQ(table->contentOffset().y, table->rectForRowAtIndexPath({0, p.added + 1}).minY());
    }
    EXPECT_FALSE(page->refreshHeaderView()->isRefreshing());
  }
}

TEST_F(MsgDetail, AGatewayMessageForThisAppMarksTheNextReload) {
  SeedMessages(25);
  auto page = Open();
  page->pullToRefreshViewDidStartRefreshing(*page->refreshHeaderView());
  ASSERT_EQ(page->arrMessage().size(), 25u);
  auto& centre = platform::NotificationCenter::defaultCenter();
  centre.post(kGateWayMsgNotification, nullptr, Value::dict({{"appBundleId", "com.other.app"}, {"count", "1"}}));
  centre.post(kMsgReloadMsgCenterNotification);
  EXPECT_FALSE(page->shouldRefreshDetail);
  EXPECT_EQ(page->arrMessage().size(), 25u);
  centre.post(kGateWayMsgNotification);  // no user info
  EXPECT_FALSE(page->shouldRefreshDetail);
  centre.post(kGateWayMsgNotification, nullptr, Value::dict({{"appBundleId", MAVLEN_MSG_MAIL_BUNDLE}, {"count", "1"}}));
  EXPECT_TRUE(page->shouldRefreshDetail);
  SeedMessages(1, 26);
  centre.post(kMsgReloadMsgCenterNotification);
  EXPECT_FALSE(page->shouldRefreshDetail);
  EXPECT_EQ(Texts(*page), Range(7, 26));
  const auto table = page->tableView();
  EXPECT_GE(table->contentOffset().y + table->bounds().height(), table->rectForRowAtIndexPath({0, 19}).maxY());
}

TEST_F(MsgDetail, DeletingFindsThePressedMessageByItsId) {
  SeedMessages(3);
  auto page = Open();
  ASSERT_EQ(Texts(*page), Range(1, 3));
  // Pressed on "message 2"; a refresh with a new message moves the rows.
  ASSERT_TRUE(driver_->longPress(platform::testing::Query::id("UIMsgDetailCell[1]")));
  ASSERT_EQ(page->deleteChoiceMessageID(), page->arrMessage()[1]["messageID"].asString());
  EXPECT_EQ(page->selectCell->contentBackView()->alpha(), 0.5);
  SeedMessages(1, 4);
  platform::NotificationCenter::defaultCenter().post(
      kGateWayMsgNotification, nullptr, Value::dict({{"appBundleId", MAVLEN_MSG_MAIL_BUNDLE}, {"count", "1"}}));
  platform::NotificationCenter::defaultCenter().post(kMsgReloadMsgCenterNotification);
  ASSERT_EQ(Texts(*page), Range(1, 4));
  ASSERT_TRUE(driver_->pressAlertButton("Delete"));
  EXPECT_TRUE(driver_->settle());
  EXPECT_EQ(Texts(*page), (std::vector<std::string>{"message 1", "message 3", "message 4"}));
  // The store agrees.
  EXPECT_EQ(Stored(), (std::vector<std::string>{"message 1", "message 3", "message 4"}));
}

TEST_F(MsgDetail, ALongPressOnAMessageNoLongerShownDeletesNothing) {
  SeedMessages(25);
  auto page = Open();
  page->pullToRefreshViewDidStartRefreshing(*page->refreshHeaderView());
  ASSERT_EQ(Texts(*page), Range(1, 25));
  page->tableView()->setContentOffset({0, 0});
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(driver_->longPress(platform::testing::Query::id("UIMsgDetailCell[0]")));
  // A refresh keeps the newest 20: "message 1" is gone from the page.
  platform::NotificationCenter::defaultCenter().post(
      kGateWayMsgNotification, nullptr, Value::dict({{"appBundleId", MAVLEN_MSG_MAIL_BUNDLE}, {"count", "1"}}));
  platform::NotificationCenter::defaultCenter().post(kMsgReloadMsgCenterNotification);
  ASSERT_EQ(Texts(*page), Range(6, 25));
  Hear(kMsgListUpdateNotificaton);
  ASSERT_TRUE(driver_->pressAlertButton("Delete"));
  EXPECT_TRUE(driver_->settle());
  EXPECT_EQ(Texts(*page), Range(6, 25));
  EXPECT_TRUE(Posts(kMsgListUpdateNotificaton).empty());
  EXPECT_EQ(page->selectCell->contentBackView()->alpha(), 1.0);
  EXPECT_EQ(Stored(), Range(1, 25));
}

TEST_F(MsgDetail, CancelRestoresTheBubbleAndDeletesNothing) {
  SeedMessages(2);
  auto page = Open();
  ASSERT_TRUE(driver_->longPress(platform::testing::Query::id("UIMsgDetailCell[1]")));
  EXPECT_EQ(page->selectCell->contentBackView()->alpha(), 0.5);
  ASSERT_TRUE(driver_->pressAlertButton("Cancel"));
  EXPECT_TRUE(driver_->settle());
  EXPECT_EQ(page->selectCell->contentBackView()->alpha(), 1.0);
  EXPECT_EQ(Texts(*page), Range(1, 2));
  EXPECT_FALSE(page->deleteChoiceMessageID());
}

TEST_F(MsgDetail, DeletingTheNewestTellsTheListItsNewNewest) {
  SeedMessages(3);
  auto page = Open();
  Hear(kMsgListUpdateNotificaton);
  const auto rows = page->arrMessage();
  // An older one: nothing posted.
  page->deleteMessage(rows[0]["messageID"].asString());
  EXPECT_TRUE(Posts(kMsgListUpdateNotificaton).empty());
  EXPECT_EQ(Stored(), Range(2, 3));
  // The newest: the list hears of "message 2".
  page->deleteMessage(rows[2]["messageID"].asString());
  ASSERT_EQ(Posts(kMsgListUpdateNotificaton).size(), 1u);
  const Value info = Posts(kMsgListUpdateNotificaton)[0].object;
  EXPECT_EQ(info["corvixID"].asString(), MAVLEN_MSG_MAIL_BUNDLE);
  EXPECT_EQ(info["content"].asString(), "message 2");
  EXPECT_EQ(info["chatTime"].asDate(), rows[1]["chatTime"].asDate());
  EXPECT_EQ(Texts(*page), Range(2, 2));
}

TEST_F(MsgDetail, DeletingTheOnlyMessagePopsThePhonePage) {
  SeedMessages(1);
  auto conversation = Conversation(MAVLEN_MSG_MAIL_BUNDLE);
  auto nav = std::make_shared<BaseNavigationController>(std::make_shared<platform::ui::ViewController>());
  window_->setRootViewController(nav);
  ASSERT_TRUE(driver_->settle());
  auto page = UIMsgDetailViewController::initwithMsgListObject(conversation);
  nav->pushViewController(page, false);
  ASSERT_TRUE(driver_->settle());
  ASSERT_EQ(Texts(*page), Range(1, 1));
  Hear(kMsgListUpdateNotificaton);
  page->deleteMessage(page->arrMessage()[0]["messageID"].asString());
  EXPECT_TRUE(driver_->settle());
  ASSERT_EQ(Posts(kMsgListUpdateNotificaton).size(), 1u);
  EXPECT_EQ(Posts(kMsgListUpdateNotificaton)[0].object,
            Value::dict({{"corvixID", Value(std::string(MAVLEN_MSG_MAIL_BUNDLE))}}));
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(MsgDetail, AStoredTextThatIsNotGb18030StopsThePageThere) {
  SeedMessages(2);
  DBM_APP_INFO_S* row = nullptr;
  ASSERT_EQ(DBM_API_Platform_GetAppByBuddle(MAVLEN_MSG_MAIL_BUNDLE, &row), DBM_OK);
  const std::uint32_t appId = row->ulAppID;
  Mavlen_FreeAppInfo(row);
  DBM_MESSAGE_DETAIL_S m{};
  m.ulAppID = appId;
  m.ulDate = 1700000000 + 3 * 60;
  m.pcTitle = const_cast<char*>("");
  m.pcAbstract = const_cast<char*>("bad \x81");  // a code cut off by the end
  m.pcAction = const_cast<char*>("");
  ASSERT_EQ(Mavlen_API_MsgCenter_InsertMessage(&m), DBM_OK);
  SeedMessages(1, 4);
  auto page = Open();
  // Newest first: "message 4" is read, the bad text stops the page.
  EXPECT_EQ(Texts(*page), Range(4, 4));
}

TEST_F(MsgDetail, ActionsOpenWebAppsOrLaunchRegisteredApps) {
  SeedMessages(1);
  auto page = Open();
  auto& opener = platform::UrlOpener::shared();
  ASSERT_TRUE(opener.installedApps().registerApp("com.example.mailbox", {"mailbox"}));
  const std::string name = page->msgObject()->appName().value_or("");
  const struct {
    const char* action;
    const char* webApp;  // the port's record, or null
    const char* opened;  // the launch URL's end ("" any end), or null
  } cases[] = {
      {"appurl;someurl", "someurl", nullptr},
      {"APPURL;someurl", "someurl", nullptr},
      {"appurl;some;url", "some", nullptr},
      {"appschema;mailbox|a;1", nullptr, "&a=1"},
      {"AppSchema;mailbox", nullptr, ""},
      {"appschema;nomail|a;1", nullptr, nullptr},
      {"appschema;mailbox|a;1&nxspserviceType;7", nullptr, nullptr},
      {"appschema;mailbox&nxsppath;x", nullptr, nullptr},
      {"noseparator", nullptr, nullptr},
      {"other;mailbox", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    auto notices = shell::ports::notices();
    notices->recorder().clear();
    const std::size_t before = opener.openedURLs().size();
    page->setArrMessage(
        {Value::dict({{"messageID", "1"}, {"content", "hi"}, {"chatTime", Value::date({})}, {"appAction", c.action}})});
    page->tableView()->reloadData();
    ASSERT_TRUE(driver_->selectRow(platform::testing::Query::kind<platform::ui::TableView>(), 0, 0));
    ASSERT_TRUE(Answered());
    platform::MainQueue::shared().runUntilIdle();
    const auto calls = notices->recorder().calls();
    if (c.webApp) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].text, std::string("showWebAppByUrl ") + c.webApp + " " + name + " 1");
    } else {
      EXPECT_TRUE(calls.empty());
    }
    if (c.opened) {
      // The engine opens the launch URL on main after its reply.
      ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return opener.openedURLs().size() > before; }));
      ASSERT_EQ(opener.openedURLs().size(), before + 1);
      const std::string url = opener.openedURLs().back();
      EXPECT_EQ(url.rfind("mailbox://", 0), 0u) << url;
      EXPECT_EQ(url.substr(url.size() - std::string(c.opened).size()), c.opened) << url;
      if (!*c.opened) {
        EXPECT_EQ(url.find("a=1"), std::string::npos) << url;
      }
    } else {
      EXPECT_EQ(opener.openedURLs().size(), before);
    }
  }
}

TEST_F(MsgDetail, AReaderOnAnotherThreadSeesWholeLists) {
  SeedMessages(25);
  auto page = Open();
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::size_t n = page->arrMessage().size();
      if (n != 0 && n != 20 && n != 25) ++torn;
    }
  });
  auto& centre = platform::NotificationCenter::defaultCenter();
  for (int round = 0; round < 20; ++round) {
    centre.post(kGateWayMsgNotification, nullptr, Value::dict({{"appBundleId", MAVLEN_MSG_MAIL_BUNDLE}}));
    centre.post(kMsgReloadMsgCenterNotification);
    page->pullToRefreshViewDidStartRefreshing(*page->refreshHeaderView());
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(page->arrMessage().size(), 25u);
}

TEST_F(MsgDetail, WithoutATypeOrAConversationThePageStaysEmpty) {
  SeedMessages(3);
  auto conversation = Conversation(MAVLEN_MSG_MAIL_BUNDLE);
  conversation->msgNum = 3;
  conversation->appType.reset();
  auto page = UIMsgDetailViewController::initwithMsgListObject(conversation);
  window_->setRootViewController(std::make_shared<BaseNavigationController>(page));
  ASSERT_TRUE(driver_->settle());
  EXPECT_TRUE(page->arrMessage().empty());
  EXPECT_EQ(conversation->msgNum, 0);
  // With a type again, a switch reads the newest page; then a switch to no
  // conversation empties the pane and scrolls nowhere.
  conversation->appType = "1";
  conversation->msgNum = 2;
  page->showMsgWhenUserSelected();
  EXPECT_EQ(Texts(*page), Range(1, 3));
  EXPECT_EQ(conversation->msgNum, 0);
  const auto offset = page->tableView()->contentOffset();
  page->setMsgObject(nullptr);
  page->showMsgWhenUserSelected();
  EXPECT_TRUE(page->arrMessage().empty());
  EXPECT_EQ(page->tableView()->numberOfRowsInSection(0), 0);
  EXPECT_EQ(page->tableView()->contentOffset(), offset);
}

}  // namespace
}  // namespace orv::app::msg_test
