// The conversation list's model over the real message store, engine and
// test gateway: the order, the rebuild with its open-conversation rule, the
// merge of the gateway's unread counts, and the badges it keeps in step.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/msgcenter/msg_list_model.h"
#include "app/msgcenter/support/msg_world.h"
#include "platform/application.h"
#include "support/log_tail.h"

namespace orv::app::msg_test {
namespace {

using Queue = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

class MsgListModelTest : public MsgWorld {
 protected:
  void SetUp() override {
    MsgWorld::SetUp();
    if (HasFatalFailure()) return;
    Manager();
    Hear(kAppCenterShouldUpdateAppOrWebBadgeNum);
    Hear(kMMReceiveTabMenuNumNotificaton);
  }
  static platform::Application& App() { return platform::Application::sharedApplication(); }
  static void Pin(std::int64_t appId) {
    char* out = nullptr;
    const std::string in = "{\"appId\":" + std::to_string(appId) + ",\"topFlag\":1}";
    Mavlen_API_TAG_Msg_SetTopByAppID(in.c_str(), &out);
    ASSERT_NE(out, nullptr);
    const auto reply = platform::readJson(out);
    EXPECT_TRUE(reply && integerOf((*reply)["errorCode"]) == 0) << out;
    std::free(out);
  }
  static std::vector<std::string> Order(const MsgListModel& model) {
    std::vector<std::string> out;
    for (const auto& m : model.msgArray) out.push_back(m->corvixID.value_or(""));
    return out;
  }
  static std::int32_t Num(const MsgListModel& model, const char* bundle) {
    const auto m = model.find(bundle);
    return m ? m->msgNum : -1;
  }
  std::string TabCount() const {
    const auto posts = Posts(kMMReceiveTabMenuNumNotificaton);
    if (posts.empty()) return "(none)";
    EXPECT_EQ(posts.back().object[0]["path"].asString(), kPathNotification);
    return posts.back().object[0]["num"].asString();
  }
  static std::string CountList(const std::string& items) {
    return "\"count_list\":\"{\\\"items\\\":[" + items + "]}\"";
  }
};

MsgLast Conv(std::uint32_t top, std::optional<int> seconds) {
  MsgLast m;
  m.isTop = top;
  if (seconds) m.chatTime = platform::Value::Date(std::chrono::seconds(*seconds));
  return m;
}

TEST(MsgListOrder, PinnedFirstThenNewerAndAbsentDatesEqual) {
  struct Case {
    const char* what;
    MsgLast a, b;
    bool aFirst, bFirst;
  };
  const Case cases[] = {
      {"pinned older before unpinned newer", Conv(1, 100), Conv(0, 200), true, false},
      {"two unpinned: the newer", Conv(0, 100), Conv(0, 200), false, true},
      {"two pinned: the newer", Conv(1, 300), Conv(1, 200), true, false},
      {"equal dates", Conv(0, 100), Conv(0, 100), false, false},
      {"an absent date", Conv(0, std::nullopt), Conv(0, 200), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MsgListModel::compare(c.a, c.b), c.aFirst) << c.what;
    EXPECT_EQ(MsgListModel::compare(c.b, c.a), c.bFirst) << c.what;
  }
}

TEST_F(MsgListModelTest, TheStoreGivesOneConversationPerAppPinnedThenNewest) {
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 1, "sys", 1700000100);
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2, "older", 1700000000);
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2, "mail", 1700000200);
  Pin(Seed(MAVLEN_MSG_CALENDAR_BUNDLE, 0, "cal", 1600000000));
  Script(CountList(""));
  auto model = std::make_shared<MsgListModel>();
  ASSERT_TRUE(model->getAppLastMsgList());
  EXPECT_EQ(Order(*model),
            (std::vector<std::string>{MAVLEN_MSG_CALENDAR_BUNDLE, MAVLEN_MSG_MAIL_BUNDLE, MAVLEN_MSG_SYSTEM_BUNDLE}));
  const auto mail = model->find(MAVLEN_MSG_MAIL_BUNDLE);
  EXPECT_EQ(mail->content, "mail");
  EXPECT_EQ(mail->msgNum, 2);
  EXPECT_EQ(mail->isTop, 0u);
  EXPECT_EQ(model->msgArray[0]->isTop, 1u);
  // Icons: the system picture, the default for an app without a file.
  const auto sys = model->find(MAVLEN_MSG_SYSTEM_BUNDLE);
  ASSERT_TRUE(sys->isSystemConversation());
  ASSERT_NE(sys->headImage, nullptr);
  ASSERT_NE(mail->headImage, nullptr);
  EXPECT_DOUBLE_EQ(sys->headImage->size().width, 44);
  EXPECT_DOUBLE_EQ(mail->headImage->size().width, 60);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Kept(kCountListPage).size(), 1u);
}

TEST_F(MsgListModelTest, RebuildTextsThatChangeNothingOrTakeTheCoresFailure) {
  auto model = std::make_shared<MsgListModel>();
  // Icons from the item's file, the default when it cannot be read.
  ASSERT_TRUE(model->rebuild(
      R"({"items":[{"appId":1,"appBundleId":"a","appIconPath":")" + rt_.root() +
      R"(/bundle/empty_notification.png"},{"appId":2,"appBundleId":"b","appIconPath":"/no/such.png"}]})"));
  ASSERT_NE(model->find("a")->headImage, nullptr);
  EXPECT_DOUBLE_EQ(model->find("a")->headImage->size().width, 80);
  ASSERT_NE(model->find("b")->headImage, nullptr);
  EXPECT_DOUBLE_EQ(model->find("b")->headImage->size().width, 60);
  ASSERT_TRUE(Answered());
  ASSERT_TRUE(model->rebuild(
      R"({"errorCode":"0","count":2,"items":[{"appId":1,"appBundleId":"a","isTop":2,"appMsgDate":5,"unreadMsgCount":4},)"
      R"({"appId":2,"appBundleId":"b","isTop":0,"appMsgDate":9,"unreadMsgCount":1}]})"));
  // "isTop" 2 is no pin: the newer comes first.
  EXPECT_EQ(Order(*model), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(model->find("a")->isTop, 0u);
  ASSERT_TRUE(Answered());
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(), std::optional<std::string>("{\"items\":[\xff]}"),
        std::optional<std::string>("{not json")}) {
    EXPECT_FALSE(model->rebuild(text));
    EXPECT_EQ(Order(*model), (std::vector<std::string>{"b", "a"}));
  }
  // A top-level fragment parses and lists nothing; the core's failure
  // answer empties the list and zeroes the badges.
  for (const char* text : {"\"text\"", R"({"errorCode":"1"})"}) {
    App().setApplicationIconBadgeNumber(6);
    model->msgNumSum = 6;
    EXPECT_TRUE(model->rebuild(std::string(text))) << text;
    EXPECT_TRUE(model->msgArray.empty()) << text;
    EXPECT_EQ(App().applicationIconBadgeNumber(), 0) << text;
    EXPECT_EQ(model->msgNumSum, 0) << text;
    EXPECT_EQ(TabCount(), "0") << text;
  }
}

TEST_F(MsgListModelTest, AnEmptyStoreZeroesEveryBadgeWithoutAskingTheGateway) {
  App().setApplicationIconBadgeNumber(4);
  auto model = std::make_shared<MsgListModel>();
  model->msgNumSum = 4;
  ASSERT_TRUE(model->getAppLastMsgList());
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(model->msgArray.empty());
  EXPECT_EQ(App().applicationIconBadgeNumber(), 0);
  EXPECT_EQ(model->msgNumSum, 0);
  EXPECT_EQ(TabCount(), "0");
  EXPECT_TRUE(Posts(kAppCenterShouldUpdateAppOrWebBadgeNum).empty());
  EXPECT_TRUE(Kept(kCountListPage).empty());
}

TEST_F(MsgListModelTest, TheOpenConversationIsMarkedReadOnlyWhileTheListIsCurrent) {
  const auto mailId = Seed(MAVLEN_MSG_MAIL_BUNDLE, 3);
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 2);
  Script(CountList(""));
  auto model = std::make_shared<MsgListModel>();
  // Phone, conversation open: the list stays current and the open one is
  // read, with an upload of unread 0 and read 0.
  model->currentVC = true;
  model->strLastSelectApp = MAVLEN_MSG_MAIL_BUNDLE;
  ASSERT_TRUE(model->getAppLastMsgList());
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Num(*model, MAVLEN_MSG_MAIL_BUNDLE), 0);
  EXPECT_EQ(Num(*model, MAVLEN_MSG_SYSTEM_BUNDLE), 2);
  EXPECT_EQ(Conversation(MAVLEN_MSG_MAIL_BUNDLE)->msgNum, 0);
  EXPECT_EQ(Persisted(), (Queue{{MAVLEN_MSG_MAIL_BUNDLE, {0, 0}}}));
  (void)mailId;

  // Back on the list (the phone empties the selection) or not current (the
  // tablet after the list disappeared), or a name differing in case: the
  // store's count again.
  struct Case {
    bool current;
    const char* open;
  };
  for (const Case c : {Case{true, ""}, Case{false, MAVLEN_MSG_MAIL_BUNDLE}, Case{true, "COM.NOLVEX.PELMORA"}}) {
    Seed(MAVLEN_MSG_MAIL_BUNDLE, 5);
    model->currentVC = c.current;
    model->strLastSelectApp = c.open;
    ASSERT_TRUE(model->getAppLastMsgList());
    ASSERT_TRUE(Answered());
    EXPECT_EQ(Num(*model, MAVLEN_MSG_MAIL_BUNDLE), 5) << c.current << " " << c.open;
  }
}

TEST_F(MsgListModelTest, TheGatewaysCountsAreMergedIntoTheStoreAndTheBadges) {
  struct Case {
    const char* what;
    std::int32_t mailStore, systemStore;
    bool current;
    const char* open;
    std::string items;
    std::int32_t mail, system;
    std::int32_t mailIsRead;
  };
  const Case cases[] = {
      {"a name in other letter case", 1, 0, false, "", R"({\"appName\":\"Com.Nolvex.PELMORA\",\"unreadCount\":3})", 3,
       0, 0},
      {"gateway 0 over store 2: isRead from the store", 2, 0, false, "",
       R"({\"appName\":\"com.nolvex.pelmora\",\"unreadCount\":\"0\"})", 0, 0, 0},
      {"the product's name to the system conversation", 1, 1, false, "",
       R"({\"appName\":\"ORVANTA\",\"unreadCount\":5})", 1, 5, 0},
      {"the system conversation open: skipped", 1, 1, true, MAVLEN_MSG_SYSTEM_BUNDLE,
       R"({\"appName\":\"ORVANTA\",\"unreadCount\":5})", 1, 0, 0},
      {"the open one skipped though not first", 2, 1, true, MAVLEN_MSG_MAIL_BUNDLE,
       R"({\"appName\":\"nobody\",\"unreadCount\":4},{\"appName\":\"com.nolvex.pelmora\",\"unreadCount\":7},)"
       R"({\"appName\":\"orvanta\",\"unreadCount\":6})",
       0, 6, 0},
      {"gateway 0 over store 0", 0, 1, false, "", R"({\"appName\":\"com.nolvex.pelmora\",\"unreadCount\":0})", 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seed(MAVLEN_MSG_MAIL_BUNDLE, c.mailStore, "m", 1700000200);
    Seed(MAVLEN_MSG_SYSTEM_BUNDLE, c.systemStore, "s", 1700000300);
    Script(CountList(c.items));
    App().setApplicationIconBadgeNumber(99);
    posts_.clear();
    auto model = std::make_shared<MsgListModel>();
    int redraws = 0;
    model->reloadData = [&] { ++redraws; };
    model->currentVC = c.current;
    model->strLastSelectApp = c.open;
    ASSERT_TRUE(model->getAppLastMsgList());
    ASSERT_TRUE(Answered());
    EXPECT_EQ(Num(*model, MAVLEN_MSG_MAIL_BUNDLE), c.mail);
    EXPECT_EQ(Num(*model, MAVLEN_MSG_SYSTEM_BUNDLE), c.system);
    EXPECT_EQ(model->find(MAVLEN_MSG_MAIL_BUNDLE)->isRead, c.mailIsRead);
    // Into the store, without uploads beyond the open one's.
    EXPECT_EQ(Conversation(MAVLEN_MSG_MAIL_BUNDLE)->msgNum, c.mail);
    EXPECT_EQ(Conversation(MAVLEN_MSG_SYSTEM_BUNDLE)->msgNum, c.system);
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(model->msgNumSum, c.mail + c.system);
    EXPECT_EQ(TabCount(), std::to_string(c.mail + c.system));
    EXPECT_EQ(App().applicationIconBadgeNumber(), c.mail + c.system);
    const auto badges = Posts(kAppCenterShouldUpdateAppOrWebBadgeNum);
    ASSERT_EQ(badges.size(), 1u);
    EXPECT_TRUE(badges[0].onMain);
    // One record per conversation in list order (the system one is newer).
    EXPECT_EQ(badges[0].object,
              Value(Value::Array{Value::dict({{"appName", systemMessageName()},
                                              {"num", std::to_string(c.system)},
                                              {"appBundleID", MAVLEN_MSG_SYSTEM_BUNDLE},
                                              {"appID", model->find(MAVLEN_MSG_SYSTEM_BUNDLE)->appID}}),
                                 Value::dict({{"appName", *model->find(MAVLEN_MSG_MAIL_BUNDLE)->appName()},
                                              {"num", std::to_string(c.mail)},
                                              {"appBundleID", MAVLEN_MSG_MAIL_BUNDLE},
                                              {"appID", model->find(MAVLEN_MSG_MAIL_BUNDLE)->appID}})}));
  }
}

TEST_F(MsgListModelTest, NoItemsLeaveTheIconBadgeAndAFailedRequestChangesNothing) {
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2);
  Script(CountList(""));
  App().setApplicationIconBadgeNumber(9);
  auto model = std::make_shared<MsgListModel>();
  int redraws = 0;
  model->reloadData = [&] { ++redraws; };
  ASSERT_TRUE(model->getAppLastMsgList());
  ASSERT_TRUE(Answered());
  EXPECT_EQ(App().applicationIconBadgeNumber(), 9);
  EXPECT_EQ(TabCount(), "2");
  ASSERT_EQ(Posts(kAppCenterShouldUpdateAppOrWebBadgeNum).size(), 1u);
  EXPECT_EQ(redraws, 1);

  posts_.clear();
  Mavlen_Main_UpdateSessionInfo("", "");
  orv::test::LogTail log;
  Script(CountList(R"({\"appName\":\"com.nolvex.pelmora\",\"unreadCount\":8})"));
  ASSERT_TRUE(model->getAppLastMsgList());
  ASSERT_TRUE(Answered());
  SignIn();
  EXPECT_NE(log.take().find("getTheUnreadCountOfMsgListFailed"), std::string::npos);
  EXPECT_EQ(Num(*model, MAVLEN_MSG_MAIL_BUNDLE), 2);
  EXPECT_EQ(redraws, 1);
  EXPECT_TRUE(Posts(kAppCenterShouldUpdateAppOrWebBadgeNum).empty());
  EXPECT_TRUE(Posts(kMMReceiveTabMenuNumNotificaton).empty());
  EXPECT_EQ(App().applicationIconBadgeNumber(), 9);
}

TEST_F(MsgListModelTest, AnAnswerAfterTheListEmptiedPostsNoWorkspaceBadges) {
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2);
  Script(CountList(R"({\"appName\":\"com.nolvex.pelmora\",\"unreadCount\":8})"));
  auto model = std::make_shared<MsgListModel>();
  ASSERT_TRUE(model->getAppLastMsgList());
  model->msgArray.clear();
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(Posts(kAppCenterShouldUpdateAppOrWebBadgeNum).empty());
  EXPECT_EQ(model->msgNumSum, 0);
  EXPECT_EQ(TabCount(), "0");
}

TEST_F(MsgListModelTest, DeletionsInTheMessagePageUpdateOrRemoveTheConversation) {
  auto model = std::make_shared<MsgListModel>();
  ASSERT_TRUE(model->rebuild(std::string(
      R"({"items":[{"appId":1,"appBundleId":"a","appMsgDate":5,"summary":"x"},{"appId":2,"appBundleId":"b","appMsgDate":9}]})")));
  ASSERT_TRUE(Answered());
  const auto when = platform::Value::Date(std::chrono::seconds(3));
  EXPECT_EQ(model->msgListUpdate(Value::dict({{"corvixID", "zz"}})), MsgListModel::ListUpdate::kNone);
  EXPECT_EQ(
      model->msgListUpdate(Value::dict({{"corvixID", "a"}, {"content", "older"}, {"chatTime", Value::date(when)}})),
      MsgListModel::ListUpdate::kLastChanged);
  EXPECT_EQ(model->find("a")->content, "older");
  EXPECT_EQ(model->find("a")->chatTime, when);
  // Kept in place until the next rebuild.
  EXPECT_EQ(Order(*model), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(model->msgListUpdate(Value::dict({{"corvixID", "b"}})), MsgListModel::ListUpdate::kRemoved);
  EXPECT_EQ(Order(*model), (std::vector<std::string>{"a"}));
}

TEST_F(MsgListModelTest, OpeningPostsOneBadgeRecordOnlyWhenThereWereUnreadMessages) {
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 4);
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 1);
  Script(CountList(""));
  auto model = std::make_shared<MsgListModel>();
  ASSERT_TRUE(model->getAppLastMsgList());
  ASSERT_TRUE(Answered());
  posts_.clear();
  const auto mail = model->find(MAVLEN_MSG_MAIL_BUNDLE);
  MessageManager::sharedManager().markRead(*mail, 0, true);
  model->conversationRead(*mail, 4);
  const auto badges = Posts(kAppCenterShouldUpdateAppOrWebBadgeNum);
  ASSERT_EQ(badges.size(), 1u);
  ASSERT_EQ(badges[0].object.count(), 1u);
  EXPECT_EQ(badges[0].object[0]["num"].asString(), "0");
  EXPECT_EQ(badges[0].object[0]["appBundleID"].asString(), MAVLEN_MSG_MAIL_BUNDLE);
  EXPECT_EQ(TabCount(), "1");
  EXPECT_EQ(App().applicationIconBadgeNumber(), 1);
  posts_.clear();
  model->conversationRead(*mail, 0);
  EXPECT_TRUE(posts_.empty());
}

}  // namespace
}  // namespace orv::app::msg_test

namespace orv::app::msg_test {
namespace {

TEST_F(MsgListModelTest, TheStoresListTextHoldsTheKeysAndTypesTheListReads) {
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2, "hello", 1700000200);
  Seed(MAVLEN_MSG_CALENDAR_BUNDLE, 1, "gone", 1700000100);
  // An application whose messages were all deleted is not listed.
  ASSERT_EQ(Mavlen_API_MsgCenter_DeleteMessageByBuddleID(MAVLEN_MSG_CALENDAR_BUNDLE), 0u);
  char* out = nullptr;
  Mavlen_API_TAG_Msg_GetAppLastMsgList(&out);
  ASSERT_NE(out, nullptr);
  const std::string text = out;
  std::free(out);
  const auto list = platform::readJson(text);
  ASSERT_TRUE(list.has_value()) << text;
  EXPECT_EQ((*list)["errorCode"], Value("0"));
  EXPECT_EQ((*list)["count"].type(), Value::Type::kInt);
  EXPECT_EQ((*list)["count"].asInt(), 1);
  ASSERT_EQ((*list)["items"].count(), 1u);
  const Value& item = (*list)["items"][0];
  for (const char* key : {"appId", "unreadMsgCount", "isTop", "messageId", "appMsgDate"}) {
    EXPECT_EQ(item[key].type(), Value::Type::kInt) << key;
  }
  for (const char* key :
       {"appType", "appName", "appBundleId", "appUrl", "appIconPath", "title", "summary", "appAction"}) {
    EXPECT_EQ(item[key].type(), Value::Type::kString) << key;
  }
  // A message stored without a parameter has none in the text.
  EXPECT_NE(item["param"].type(), Value::Type::kInt);
  EXPECT_EQ(item["appBundleId"].asString(), MAVLEN_MSG_MAIL_BUNDLE);
  EXPECT_EQ(item["unreadMsgCount"].asInt(), 2);
  EXPECT_EQ(item["appMsgDate"].asInt(), 1700000200);
  EXPECT_EQ(item["summary"].asString(), "hello");
}

}  // namespace
}  // namespace orv::app::msg_test
