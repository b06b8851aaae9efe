// Hidden-notification mode: the mode read from the configuration, the
// counts kept from the message store and the gateway's unread list, the
// workspace home's badge array and the application icon badge, and the
// message fetches a gateway message or the message page starts.
#include <gtest/gtest.h>

#include <string>

#include "app/msgcenter/support/msg_world.h"
#include "platform/application.h"
#include "support/log_tail.h"

namespace orv::app::msg_test {
namespace {

class HiddenMode : public MsgWorld {
 protected:
  static platform::Application& App() { return platform::Application::sharedApplication(); }
  static void Post(const std::string& name, Value userInfo = {}) {
    platform::NotificationCenter::defaultCenter().post(name, nullptr, std::move(userInfo));
  }
  // The badge array's entry of `bundle` in the last post.
  Value Badge(const std::string& bundle) const {
    const auto posts = Posts(kAppCenterShouldUpdateAppOrWebBadgeNum);
    if (posts.empty()) return Value();
    for (const Value& e : posts.back().object.asArray()) {
      if (e["appBundleID"].asString() == bundle) return e;
    }
    return Value();
  }
};

TEST_F(HiddenMode, TheModeFollowsTheShowValueOfTheMessageCentresEntry) {
  struct Case {
    const char* show;
    bool hidden;
  };
  for (const Case c :
       {Case{"<false/>", true}, Case{"", true}, Case{"<true/>", false}, Case{"<string>0</string>", true}}) {
    Configure(c.show);
    auto manager = std::make_shared<MessageManager>();
    manager->resignNotification();
    EXPECT_EQ(manager->hiddenNotification(), c.hidden) << c.show;
    EXPECT_EQ(manager->msgArray() != nullptr, c.hidden) << c.show;
    // Only hidden mode listens to the reload request.
    Seed(MAVLEN_MSG_MAIL_BUNDLE, 1);
    Post(kMsgReloadMsgCenterNotification);
    EXPECT_EQ(manager->msgArray() != nullptr && manager->msgArray()->size() == 1, c.hidden) << c.show;
    ASSERT_TRUE(Answered());
  }
}

TEST_F(HiddenMode, AnEmptyStoreClearsTheIconBadgeAndAsksTheGatewayNothing) {
  Configure("<false/>");
  auto& mm = Manager();
  App().setApplicationIconBadgeNumber(9);
  SetLogin(true, 1);  // the reaction reloads at once in this mode
  ASSERT_TRUE(Answered());
  EXPECT_EQ(App().applicationIconBadgeNumber(), 0);
  EXPECT_TRUE(mm.msgArray()->empty());
  EXPECT_TRUE(Kept(kCountListPage).empty());
}

TEST_F(HiddenMode, TheGatewaysCountsMarkTheSystemConversationReadAndSetTheOthers) {
  const auto systemId = Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 3);
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2);
  Configure("<false/>");
  auto& mm = Manager();
  Hear(kAppCenterShouldUpdateAppOrWebBadgeNum);
  Script(
      R"("count_list":"{\"items\":[{\"appName\":\"ORVANTA\",\"unreadCount\":\"7\"},)"
      R"({\"appName\":\"Com.Nolvex.Pelmora\",\"unreadCount\":\"7\"},{\"appName\":\"nobody\",\"unreadCount\":\"4\"}]}")");
  Post(kMoveUnReadMessageNumFromFile);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Kept(kCountListPage).size(), 1u);
  // The system conversation read whatever the gateway counts, with an
  // upload (queued: the user is not online); the other takes the count.
  EXPECT_EQ(Conversation(MAVLEN_MSG_SYSTEM_BUNDLE)->msgNum, 0);
  EXPECT_EQ(Conversation(MAVLEN_MSG_MAIL_BUNDLE)->msgNum, 7);
  EXPECT_EQ(Persisted(), (std::map<std::string, std::pair<std::int64_t, std::int64_t>>{{"Orvanta", {0, 3}}}));
  ASSERT_EQ(Posts(kAppCenterShouldUpdateAppOrWebBadgeNum).size(), 1u);
  EXPECT_EQ(Badge(MAVLEN_MSG_SYSTEM_BUNDLE), Value::dict({{"appName", systemMessageName()},
                                                          {"num", "0"},
                                                          {"appBundleID", MAVLEN_MSG_SYSTEM_BUNDLE},
                                                          {"appID", systemId}}));
  EXPECT_EQ(Badge(MAVLEN_MSG_MAIL_BUNDLE)["num"].asString(), "7");
  EXPECT_EQ(App().applicationIconBadgeNumber(), 7);
  EXPECT_EQ(mm.msgNumSum(), 7);
}

TEST_F(HiddenMode, AnEmptyUnreadListPostsTheStoresCountsAndLeavesTheIconBadge) {
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 3);
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2);
  Configure("<false/>");
  Manager();
  Hear(kAppCenterShouldUpdateAppOrWebBadgeNum);
  App().setApplicationIconBadgeNumber(9);
  Script(R"("count_list":"{\"items\":[]}")");
  Post(kMsgReloadMsgCenterNotification);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Badge(MAVLEN_MSG_SYSTEM_BUNDLE)["num"].asString(), "3");
  EXPECT_EQ(Badge(MAVLEN_MSG_MAIL_BUNDLE)["num"].asString(), "2");
  EXPECT_EQ(App().applicationIconBadgeNumber(), 9);

  // A failed request (no session): nothing posted, nothing changed.
  posts_.clear();
  Mavlen_Main_UpdateSessionInfo("", "");
  orv::test::LogTail log;
  Post(kMsgReloadMsgCenterNotification);
  ASSERT_TRUE(Answered());
  SignIn();
  EXPECT_TRUE(Posts(kAppCenterShouldUpdateAppOrWebBadgeNum).empty());
  EXPECT_NE(log.take().find("getUnreadMsgListFailed"), std::string::npos);
  EXPECT_EQ(App().applicationIconBadgeNumber(), 9);
}

TEST_F(HiddenMode, OnlyTheLastMessageOfAFetchStartsTheNextWhileLoggedIn) {
  Configure("<false/>");
  Manager();
  const auto fetches = [] {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) n += r.path == "/mdm/u7/s9/Mdm/mavlenGetMsg.html" ? 1 : 0;
    return n;
  };
  const auto fetchEnded = [&] {
    return orv::test::Eventually([&] {
      driver_->advance(1);
      return !Mavlen_Msg_FetchRunning();
    });
  };
  Post(kGateWayMsgNotification, Value::dict({{"count", "1"}}));  // logged out
  EXPECT_FALSE(Mavlen_Msg_FetchRunning());
  SetLogin(true, 0);
  Post(kGateWayMsgNotification, Value::dict({{"count", "2"}}));
  EXPECT_FALSE(Mavlen_Msg_FetchRunning());
  EXPECT_EQ(fetches(), 0u);
  Post(kGateWayMsgNotification, Value::dict({{"count", "1"}}));
  ASSERT_TRUE(fetchEnded());
  EXPECT_EQ(fetches(), 1u);
  // The message page appearing fetches too.
  Post(kMsgRootViewWillAppear);
  ASSERT_TRUE(fetchEnded());
  EXPECT_EQ(fetches(), 2u);
}

}  // namespace
}  // namespace orv::app::msg_test
