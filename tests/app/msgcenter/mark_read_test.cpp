// Mark-read and the read-count queue against the real message store and the
// test gateway: the store's count, the queued entry and the user default,
// the uploads while logged in and online, the retries and the drop, a
// restart, counts changed while a request is under way, and a name that
// would add keys to the upload request.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "app/msgcenter/support/msg_world.h"
#include "support/log_tail.h"

namespace orv::app::msg_test {
namespace {

using Queue = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

class MarkRead : public MsgWorld {
 protected:
  // The upload requests the gateway received since the last look: (appName,
  // unreadCount, readCount).
  static std::vector<std::tuple<std::string, std::string, std::string>> Uploads() {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    for (const Value& f : Kept(kUpdatePage)) {
      out.emplace_back(f["appName"].asString(), f["unreadCount"].asString(), f["readCount"].asString());
    }
    return out;
  }
  using Upload = std::tuple<std::string, std::string, std::string>;
};

TEST_F(MarkRead, TheStoreTakesTheCountAndTheQueueTheCountReadUnderItsUploadName) {
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 5);
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2);
  auto& mm = Manager();
  auto system = Conversation(MAVLEN_MSG_SYSTEM_BUNDLE);
  auto mail = Conversation(MAVLEN_MSG_MAIL_BUNDLE);
  ASSERT_TRUE(system->isSystemConversation());
  ASSERT_EQ(mail->msgNum, 2);

  mm.markRead(*system, 0, true);
  mm.markRead(*mail, 1, true);
  EXPECT_EQ(system->msgNum, 0);
  EXPECT_EQ(mail->msgNum, 1);
  EXPECT_EQ(Conversation(MAVLEN_MSG_SYSTEM_BUNDLE)->msgNum, 0);
  EXPECT_EQ(Conversation(MAVLEN_MSG_MAIL_BUNDLE)->msgNum, 1);
  const Queue queued{{"Orvanta", {0, 5}}, {MAVLEN_MSG_MAIL_BUNDLE, {1, 2}}};
  EXPECT_EQ(Persisted(), queued);
  ASSERT_EQ(mm.uploadMsgQueues().size(), 2u);
  const auto& entry = *mm.uploadMsgQueues().at("Orvanta");
  EXPECT_EQ(entry.description(), "appid:Orvanta unread:0 read:5 isuploading:0 uploadtimes:0 lastuploaddate:(null)");

  // Without upload: the store changes, the queue does not.
  mm.markRead(*mail, 4, false);
  EXPECT_EQ(Conversation(MAVLEN_MSG_MAIL_BUNDLE)->msgNum, 4);
  EXPECT_EQ(Persisted(), queued);
  // Other counts for a queued name replace the old ones.
  mm.markRead(*mail, 0, true);
  EXPECT_EQ(Persisted().at(MAVLEN_MSG_MAIL_BUNDLE), (std::pair<std::int64_t, std::int64_t>{0, 4}));
  EXPECT_EQ(mm.uploadMsgQueues().size(), 2u);
  EXPECT_TRUE(Kept(kUpdatePage).empty()) << "offline: nothing sent";
}

TEST_F(MarkRead, EqualCountsForAQueuedNameWriteNothingAndSendNothing) {
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2);
  auto& mm = Manager();
  Script(R"("unread_result":"0")");
  SetLogin(true, 1);
  auto mail = Conversation(MAVLEN_MSG_MAIL_BUNDLE);
  mm.markRead(*mail, 0, true);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Uploads(), (std::vector<Upload>{{MAVLEN_MSG_MAIL_BUNDLE, "0", "2"}}));
  // The failed entry stays; a marking with its counts changes nothing.
  const Value marker = Value::array({Value::dict({{"appid", "marker"}})});
  platform::UserDefaults::standard().setObject(kMsgUploadQueuesKey, marker);
  mail->msgNum = 2;
  mm.markRead(*mail, 0, true);
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(Uploads().empty());
  EXPECT_EQ(platform::UserDefaults::standard().arrayForKey(kMsgUploadQueuesKey), marker);
}

TEST_F(MarkRead, EntriesQueuedOfflineAreSentOnceLoggedInAndOnline) {
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 5);
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2);
  Seed(MAVLEN_MSG_CALENDAR_BUNDLE, 1);
  auto& mm = Manager();
  SetLogin(true, 0);  // logged in, tunnel offline
  for (const char* bundle : {MAVLEN_MSG_SYSTEM_BUNDLE, MAVLEN_MSG_MAIL_BUNDLE, MAVLEN_MSG_CALENDAR_BUNDLE}) {
    mm.markRead(*Conversation(bundle), 0, true);
  }
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Persisted(),
            (Queue{{"Orvanta", {0, 5}}, {MAVLEN_MSG_MAIL_BUNDLE, {0, 2}}, {MAVLEN_MSG_CALENDAR_BUNDLE, {0, 1}}}));
  EXPECT_TRUE(Uploads().empty());

  SetLogin(true, 1);
  ASSERT_TRUE(Answered());
  auto sent = Uploads();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent,
            (std::vector<Upload>{
                {"Orvanta", "0", "5"}, {MAVLEN_MSG_CALENDAR_BUNDLE, "0", "1"}, {MAVLEN_MSG_MAIL_BUNDLE, "0", "2"}}));
  EXPECT_TRUE(Persisted().empty());
  EXPECT_TRUE(mm.uploadMsgQueues().empty());
}

TEST_F(MarkRead, AFailingGatewayIsTriedThreeTimesThenTheEntryIsDropped) {
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2);
  auto& mm = Manager();
  Script(R"("unread_result":"0")");
  SetLogin(true, 1);
  mm.markRead(*Conversation(MAVLEN_MSG_MAIL_BUNDLE), 0, true);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Uploads().size(), 1u);  // at 0 s
  EXPECT_EQ(mm.uploadMsgQueues().at(MAVLEN_MSG_MAIL_BUNDLE)->uploadTimes, 1);
  // Each check comes 4 x attempts + 1 seconds after the failure before it.
  struct Step {
    double seconds;
    size_t requests;
  };
  // A reply handled late in a step dates the failure up to that step later.
  for (const Step s : {Step{4.8, 0}, Step{0.4, 1}, Step{8.7, 0}, Step{0.4, 1}, Step{12.6, 0}}) {
    Advance(s.seconds);
    EXPECT_EQ(Uploads().size(), s.requests) << s.seconds;
  }
  // About 27 s: the check after the third failure drops the entry.
  EXPECT_EQ(mm.uploadMsgQueues().at(MAVLEN_MSG_MAIL_BUNDLE)->uploadTimes, 3);
  EXPECT_EQ(Persisted().size(), 1u);
  Advance(0.5);
  EXPECT_TRUE(mm.uploadMsgQueues().empty());
  EXPECT_TRUE(Persisted().empty());
  Advance(60);
  EXPECT_TRUE(Uploads().empty());
}

TEST_F(MarkRead, AnEarlyCheckWaitsThreeSecondsPerFailedAttempt) {
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2);
  auto& mm = Manager();
  Script(R"("unread_result":"0")");
  SetLogin(true, 1);
  mm.markRead(*Conversation(MAVLEN_MSG_MAIL_BUNDLE), 0, true);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Uploads().size(), 1u);
  Advance(2.5);
  mm.checkAndUploadMsgNum();  // too early: 2.5 s < 3 s x 1
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(Uploads().empty());
  Advance(0.6);
  mm.checkAndUploadMsgNum();
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Uploads().size(), 1u);
}

TEST_F(MarkRead, ARestartSendsTheStoredEntriesWithFreshAttempts) {
  Script(R"("unread_result":"0")");
  SetLogin(true, 1);
  {
    auto first = std::make_shared<MessageManager>();
    first->resignNotification();
    first->addUploadTask("com.a", 1, 2);
    first->addUploadTask("com.b", 0, 3);
    ASSERT_TRUE(Answered());
    first->checkAndUploadMsgNum();  // both too early now
    ASSERT_TRUE(Answered());
    EXPECT_EQ(Uploads().size(), 2u);
    EXPECT_EQ(first->uploadMsgQueues().at("com.a")->uploadTimes, 1);
  }
  EXPECT_EQ(Persisted(), (Queue{{"com.a", {1, 2}}, {"com.b", {0, 3}}}));
  Script(R"("unread_result":"1")");
  auto second = std::make_shared<MessageManager>();
  second->resignNotification();
  ASSERT_EQ(second->uploadMsgQueues().size(), 2u);
  for (const auto& [name, task] : second->uploadMsgQueues()) {
    EXPECT_EQ(task->uploadTimes, 0) << name;
    EXPECT_FALSE(task->lastUploadDate.has_value()) << name;
    EXPECT_FALSE(task->isUploading) << name;
  }
  second->checkAndUploadMsgNum();  // at once, though the old attempts were recent
  ASSERT_TRUE(Answered());
  auto sent = Uploads();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<Upload>{{"com.a", "1", "2"}, {"com.b", "0", "3"}}));
  EXPECT_TRUE(Persisted().empty());
}

TEST_F(MarkRead, CountsChangedWhileTheRequestIsUnderWayReachTheGatewayToo) {
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2);
  auto& mm = Manager();
  SetLogin(true, 1);
  auto mail = Conversation(MAVLEN_MSG_MAIL_BUNDLE);
  // Read: the request goes out; its reply waits for main.
  mm.markRead(*mail, 0, true);
  ASSERT_TRUE(mm.uploadMsgQueues().at(MAVLEN_MSG_MAIL_BUNDLE)->isUploading);
  // Unread again meanwhile.
  mm.markRead(*mail, 1, true);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Uploads(), (std::vector<Upload>{{MAVLEN_MSG_MAIL_BUNDLE, "0", "2"}, {MAVLEN_MSG_MAIL_BUNDLE, "1", "0"}}));
  EXPECT_TRUE(mm.uploadMsgQueues().empty());
  EXPECT_TRUE(Persisted().empty());

  // Without a change one request ends the entry.
  mm.markRead(*mail, 0, true);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Uploads(), (std::vector<Upload>{{MAVLEN_MSG_MAIL_BUNDLE, "0", "1"}}));
  EXPECT_TRUE(mm.uploadMsgQueues().empty());
}

TEST_F(MarkRead, ANameHoldingThePairSeparatorIsNeverQueued) {
  auto& mm = Manager();
  SetLogin(true, 1);
  orv::test::LogTail log;
  MsgLast injected;
  injected.appID = 99;
  injected.corvixID = "com.x&nxspreadCount=0";
  injected.msgNum = 4;
  mm.markRead(injected, 0, true);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(injected.msgNum, 0);
  EXPECT_TRUE(mm.uploadMsgQueues().empty());
  EXPECT_TRUE(Persisted().empty());
  EXPECT_TRUE(Uploads().empty());
  const std::string text = log.take();
  EXPECT_NE(text.find("mdm/mdm_updateUnreadCount"), std::string::npos);
  EXPECT_EQ(text.find("readCount=0"), std::string::npos) << "the value is not logged";

  // Nor read back from an older queue.
  platform::UserDefaults::standard().setObject(
      kMsgUploadQueuesKey, Value::array({Value::dict({{"appid", "a&nxspb"}, {"unreadmsgnum", 0}, {"readmsgnum", 1}}),
                                         Value::dict({{"appid", "com.ok"}, {"unreadmsgnum", 0}, {"readmsgnum", 1}})}));
  auto restarted = std::make_shared<MessageManager>();
  restarted->resignNotification();
  EXPECT_EQ(restarted->uploadMsgQueues().size(), 1u);
  EXPECT_EQ(restarted->uploadMsgQueues().count("com.ok"), 1u);
}

}  // namespace
}  // namespace orv::app::msg_test
