// The message manager: the side-menu badges and their total, the message
// actions (also through the push handler), the reaction to a login change
// made on an SDK thread, and the Messages port bound to the manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "app/msgcenter/message_port.h"
#include "app/msgcenter/support/msg_world.h"
#include "app/shell/app_delegate.h"
#include "platform/url_opener.h"
#include "support/log_tail.h"

namespace orv::app::msg_test {
namespace {

class SideMenuBadges : public MsgWorld {
 protected:
  static void Menu(std::initializer_list<const char*> paths) {
    Value::Array entries;
    for (const char* p : paths) entries.push_back(Value::dict({{"path", p}, {"title", "t"}}));
    platform::NotificationCenter::defaultCenter().post(kMMReceiveTabMenuHiddenNotificaton, nullptr,
                                                       Value::dict({{"object", Value(entries)}}));
  }
  static Value Numbers(const char* path, const char* num) {
    return Value::array({Value::dict({{"path", path}, {"num", num}})});
  }
  static void Post(const Value& numbers) {
    platform::NotificationCenter::defaultCenter().post(kMMReceiveTabMenuNumNotificaton, nullptr,
                                                       Value::dict({{"object", numbers}}));
  }
  std::vector<std::string> Totals() const {
    std::vector<std::string> out;
    for (const auto& p : Posts(kRootViewControllerUpdateBackButton)) out.push_back(p.object.asString());
    return out;
  }
};

TEST_F(SideMenuBadges, NumbersOfShownPathsArePassedOnAndTotalledHiddenOnesKeepTheirCounter) {
  auto& mm = Manager();
  Hear(kTabMenuUpdateBadgeNumNotificaton);
  Hear(kRootViewControllerUpdateBackButton);

  // Before the menu announced itself every path counts as hidden.
  Post(Numbers(kPathNotification, "9"));
  EXPECT_TRUE(posts_.empty());
  EXPECT_EQ(mm.messageNum(), 0);

  Menu({kPathNotification, kPathAppShop});
  EXPECT_EQ(Totals(), std::vector<std::string>{"0"});
  const Value message = Numbers(kPathNotification, "3");
  Post(message);
  Post(Numbers(kPathAppShop, "4"));
  Post(Numbers(kPathTerminal, "5"));
  EXPECT_EQ(Totals(), (std::vector<std::string>{"0", "3", "7"}));
  ASSERT_EQ(Posts(kTabMenuUpdateBadgeNumNotificaton).size(), 2u);
  EXPECT_EQ(Posts(kTabMenuUpdateBadgeNumNotificaton)[0].object, message);
  EXPECT_EQ(mm.messageNum(), 3);
  EXPECT_EQ(mm.appShopNum(), 4);
  EXPECT_EQ(mm.terminalNum(), 0);

  // A shown path that is none of the three: passed on, logged, the same
  // total again.
  orv::test::LogTail log;
  Menu({kPathNotification, kPathAppShop, "orvanta.workShop"});
  const Value other = Numbers("orvanta.workShop", "8");
  Post(other);
  EXPECT_EQ(Posts(kTabMenuUpdateBadgeNumNotificaton).back().object, other);
  EXPECT_EQ(Totals(), (std::vector<std::string>{"0", "3", "7", "7", "7"}));
  EXPECT_NE(log.take().find("msg_err_notification"), std::string::npos);

  // One array with several shown entries: the whole array once per entry.
  const Value both = Value::array({Value::dict({{"path", kPathNotification}, {"num", "1"}}),
                                   Value::dict({{"path", kPathTerminal}, {"num", "6"}}),
                                   Value::dict({{"path", kPathAppShop}, {"num", "2"}})});
  posts_.clear();
  Post(both);
  EXPECT_EQ(Totals(), (std::vector<std::string>{"5", "3"}));
  for (const auto& p : Posts(kTabMenuUpdateBadgeNumNotificaton)) EXPECT_EQ(p.object, both);
  // Hiding the message centre's entry leaves its counter but drops it from
  // the total.
  posts_.clear();
  Menu({kPathAppShop, kPathTerminal});
  EXPECT_EQ(Totals(), std::vector<std::string>{"2"});
  EXPECT_EQ(mm.messageNum(), 1);
}

class MessageActions : public MsgWorld {};

TEST_F(MessageActions, SchemesAndOptionsSplitAsDocumentedWithTheirLogLines) {
  struct Case {
    const char* action;
    const char* scheme;
    bool schemeError;
    const char* options;
    bool noOptions;
  };
  const Case cases[] = {
      {"appschema;mailbox", "mailbox", false, "", true},
      {"appschema;mailbox|a;1", "mailbox", false, "a=1", false},
      {"a;b;c|x", "b", false, "x", false},
      {"mailbox|a;1", "", true, "a=1", false},
      {"appschema", "", true, "", true},
      {"appschema;mailbox|a;1|b;2", "mailbox", false, "a=1&b=2", false},
      {"appschema;mailbox|", "mailbox", false, "", false},
      {"appschema;mailbox|user;jo|mode;1", "mailbox", false, "user=jo&mode=1", false},
      {"", "", true, "", true},
  };
  for (const auto& c : cases) {
    orv::test::LogTail log;
    EXPECT_EQ(MessageManager::parseUrlScheme(c.action), c.scheme) << c.action;
    EXPECT_EQ(log.take().find("parse url scheme error") != std::string::npos, c.schemeError) << c.action;
    EXPECT_EQ(MessageManager::parseUrlOptions(c.action), c.options) << c.action;
    EXPECT_EQ(log.take().find("no options") != std::string::npos, c.noOptions) << c.action;
  }
}

TEST_F(MessageActions, ThePushHandlerLaunchesTheApplicationWithItsOptionsThroughTheBoundPort) {
  bindMessageManagerPort();
  auto& opener = platform::UrlOpener::shared();
  opener.installedApps().registerApp("com.example.mailbox", {"mailbox"});
  shell::AppDelegate delegate(*config_);
  delegate.pushMessageOpenUrl(Value("appschema;mailbox|a;1|b;2"));
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] {
    return std::any_of(opener.openedURLs().begin(), opener.openedURLs().end(),
                       [](const std::string& u) { return u.starts_with("mailbox://"); });
  }));
  const auto opened = std::find_if(opener.openedURLs().begin(), opener.openedURLs().end(),
                                   [](const std::string& u) { return u.starts_with("mailbox://"); });
  EXPECT_TRUE(opened->ends_with("&a=1&b=2")) << *opened;
  EXPECT_EQ(shell::ports::messages()->recorder().calls().size(), 2u);
}

class LoginChange : public MsgWorld {};

TEST_F(LoginChange, AChangeOnAnSdkThreadIsHandledOnMainAndTheReloadComesThreeSecondsLater) {
  // An entry left by an earlier run waits for the user to be online.
  platform::UserDefaults::standard().setObject(
      kMsgUploadQueuesKey,
      Value::array({Value::dict({{"appid", "com.nolvex.pelmora"}, {"unreadmsgnum", 0}, {"readmsgnum", 2}})}));
  Manager();
  Hear(kMsgReloadMsgCenterNotification);
  auto state = shell::ports::loginFlow()->observedState();
  std::thread sdk([&] {
    state->setIsLogin(true);
    state->setCurNetStatus(1);
  });
  sdk.join();
  // Nothing ran on the SDK's thread: no request was parked there.
  EXPECT_EQ(shell::parkedBlockCount(), 0u);
  platform::MainQueue::shared().runUntilIdle();
  EXPECT_GT(shell::parkedBlockCount(), 0u);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Kept(kUpdatePage).size(), 1u);
  EXPECT_TRUE(Persisted().empty());

  Advance(2.9);
  EXPECT_TRUE(Posts(kMsgReloadMsgCenterNotification).empty());
  Advance(0.2);
  // Two changes, two reactions: each posts its reload, on main.
  const auto reloads = Posts(kMsgReloadMsgCenterNotification);
  ASSERT_EQ(reloads.size(), 2u);
  for (const auto& r : reloads) EXPECT_TRUE(r.onMain);

  // Logged out: no reload.
  posts_.clear();
  SetLogin(false, 1);
  Advance(4);
  EXPECT_TRUE(Posts(kMsgReloadMsgCenterNotification).empty());
}

class ManagerCreation : public MsgWorld {};

TEST_F(ManagerCreation, ConcurrentFirstCallsMakeOneManagerThatObservesOnce) {
  std::vector<MessageManager*> seen(4, nullptr);
  std::vector<std::thread> callers;
  for (auto& slot : seen) callers.emplace_back([&slot] { slot = &MessageManager::sharedManager(); });
  for (auto& t : callers) t.join();
  for (auto* m : seen) EXPECT_EQ(m, &Manager());
  // One registration per observed name: one total per menu announcement.
  Hear(kRootViewControllerUpdateBackButton);
  platform::NotificationCenter::defaultCenter().post(
      kMMReceiveTabMenuHiddenNotificaton, nullptr,
      Value::dict({{"object", Value::array({Value::dict({{"path", kPathAppShop}})})}}));
  EXPECT_EQ(Posts(kRootViewControllerUpdateBackButton).size(), 1u);
}

class MessagesPort : public MsgWorld {};

TEST_F(MessagesPort, MarkReadThroughThePortWritesTheStoreAndQueuesAsTheManagersOwnCall) {
  const auto appId = Seed(MAVLEN_MSG_MAIL_BUNDLE, 2);
  bindMessageManagerPort();
  auto messages = shell::ports::messages();
  messages->createMessageManager();
  EXPECT_FALSE(messages->hiddenNotification());
  messages->markRead(MAVLEN_MSG_MAIL_BUNDLE, appId, 2, 0, true);
  EXPECT_EQ(Conversation(MAVLEN_MSG_MAIL_BUNDLE)->msgNum, 0);
  EXPECT_EQ(Persisted(),
            (std::map<std::string, std::pair<std::int64_t, std::int64_t>>{{MAVLEN_MSG_MAIL_BUNDLE, {0, 2}}}));
  messages->markRead(MAVLEN_MSG_MAIL_BUNDLE, appId, 0, 3, false);
  EXPECT_EQ(Conversation(MAVLEN_MSG_MAIL_BUNDLE)->msgNum, 3);
  EXPECT_EQ(Persisted().at(MAVLEN_MSG_MAIL_BUNDLE), (std::pair<std::int64_t, std::int64_t>{0, 2}));
}

TEST_F(MessagesPort, HiddenNotificationAnswersTheMode) {
  Configure("<false/>");
  bindMessageManagerPort();
  EXPECT_TRUE(shell::ports::messages()->hiddenNotification());
}

}  // namespace
}  // namespace orv::app::msg_test
