// The notice queue as the screens see it: one notice at a time carrying its
// id, the next after "mdm/mdm_setMsgDone", duplicates of a waiting notice
// dropped, nothing while the workspace is not shown; and four threads
// pushing while the screens acknowledge.
#include <gtest/gtest.h>

#include "mdm/app/app.h"
#include "workbench/public/public.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "support/log_tail.h"
#include "support/ui_observer.h"
#include "violation_world.h"

namespace {

using mdmtest::ViolationWorld;
using orv::test::UiObserver;

// Pushes notices through the engine's entry point and compares two views of them: the queue's own
// count and what a UiObserver receives once the main queue is pumped. A notice that has been shown
// still counts as queued until it is acknowledged.
class Notices : public ViolationWorld {
 protected:
  static int32_t Queued() { return g_pstMsgCodeQueue.load()->count; }
  // Pumps main until the screens have n notices.
  static bool Shown(const UiObserver& ui, size_t n) {
    // Accepts more than n, so it cannot tell that nothing extra came; tests that need an exact
    // number drain the main queue and count again.
    return UiObserver::PumpUntil([&] { return ui.received().size() >= n; });
  }
  // A dropped notice also returns 0, so success here does not mean that the text was queued; check
  // Queued for that.
  static std::string Pushed(const char* text) {
    EXPECT_EQ(MDM_API_PushMsgCodeIntoQueueOrSendToUI(text), 0u);
    return text;
  }
};

TEST_F(Notices, ADuplicateOfAWaitingNoticeIsDroppedUntilItIsAcknowledged) {
  UiObserver ui;
  Pushed(R"({"msgCode":"ssid","state":"2"})");
  Pushed(R"({"msgCode":"ssid","state":"2"})");
  EXPECT_EQ(Queued(), 1);
  ASSERT_TRUE(Shown(ui, 1));
  EXPECT_EQ(ui.received()[0].userInfo["msgCode"].asString(), "ssid");
  // The id is put in as the number 99 but reaches the screens' fields as text.
  EXPECT_EQ(ui.received()[0].userInfo["id"].asString(), "99");
  EXPECT_EQ(ui.received()[0].userInfo["state"].asString(), "2");

  const auto reply = UiObserver::Call("mdm/mdm_setMsgDone");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["ret"].asString(), "1");
  // The acknowledgement, not the display, takes the notice off the queue.
  EXPECT_EQ(Queued(), 0);
  // The same text is accepted now because no equal notice is waiting any more.
  Pushed(R"({"msgCode":"ssid","state":"2"})");
  EXPECT_EQ(Queued(), 1);
  ASSERT_TRUE(Shown(ui, 2));
  // Lets a late delivery arrive before the exact count, so a third notice could not slip past the
  // check.
  orv::platform::MainQueue::shared().runUntilIdle();
  EXPECT_EQ(ui.received().size(), 2u);
}

TEST_F(Notices, OnlyTheSameStateCountsAsTheSameNotice) {
  struct Case {
    const char* what;
    std::vector<const char*> texts;
    int32_t queued;
  };
  // The whole number is compared, in both orders: 10 and 1 are different states. The list plays no
  // part, so a second text with state 1 is dropped even when its items differ.
  const Case cases[] = {
      {"states 1 and 2", {R"({"msgCode":"riskapp","state":1,"items":[]})", R"({"msgCode":"riskapp","state":2,"items":[]})"}, 2},
      // State 1 is no prefix of a waiting state 10.
      {"states 10 and 1", {R"({"msgCode":"riskapp","state":10})", R"({"msgCode":"riskapp","state":1,"items":[]})"}, 2},
      {"states 1 and 10", {R"({"msgCode":"riskapp","state":1,"items":[]})", R"({"msgCode":"riskapp","state":10})"}, 2},
      {"the same state, another list",
       {R"({"msgCode":"riskapp","state":1,"items":[{"appName":"a"}]})", R"({"msgCode":"riskapp","state":1,"items":[]})"},
       1},
      {"a last member state", {R"({"msgCode":"break","state":2})", R"({"msgCode":"break","state":2})"}, 1},
      {"no state counts as a duplicate", {R"({"msgCode":"break","state":2})", R"({"msgCode":"other"})"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Leftovers from the case before would count as waiting notices and change the result.
    MDM_API_ClearMsgCodeQueue();
    for (const char* text : c.texts) Pushed(text);
    EXPECT_EQ(Queued(), c.queued);
  }
}

TEST_F(Notices, NothingIsQueuedBeforeTheWorkspaceIsShown) {
  UiObserver ui;
  // In both states a push returns 0 and leaves nothing behind, so these notices do not turn up
  // later.
  for (uint32_t status : {0u, 1u}) {
    g_eOrvanta_Status.store(status);
    Pushed(R"({"msgCode":"break","state":1})");
    Pushed(R"({"msgCode":"sim","state":2})");
  }
  EXPECT_EQ(Queued(), 0);
  // Status 2 is enough for the queue itself, although the real-time dispatcher queues no notice at
  // that status.
  g_eOrvanta_Status.store(2);
  Pushed(R"({"msgCode":"sim","state":2})");
  EXPECT_EQ(Queued(), 1);
  EXPECT_EQ(MDM_API_PushMsgCodeIntoQueueOrSendToUI(nullptr), 1u);
  ASSERT_TRUE(Shown(ui, 1));
  // The "break" notices pushed earlier must not follow, so the main queue is drained before the
  // count.
  orv::platform::MainQueue::shared().runUntilIdle();
  ASSERT_EQ(ui.received().size(), 1u);
  EXPECT_EQ(ui.received()[0].userInfo["msgCode"].asString(), "sim");
}

TEST_F(Notices, TheIdGoesAfterTheMsgCodeMember) {
  struct Case {
    const char* text;
    const char* expected;  // null: invalid
  };
  // With no msgCode member the id goes right after the opening brace, and its comma is left out
  // when the object is empty. A text without a brace is refused.
  const Case cases[] = {
      {R"({"msgCode":"ssid","state":"2"})", R"({"msgCode":"ssid","id":99,"state":"2"})"},
      // The member last: the comma goes before the id (the documented
      // comma after it would leave ",}").
      {R"({"state":1,"msgCode":"x"})", R"({"state":1,"msgCode":"x","id":99})"},
      {R"({"state":1})", R"({"id":99,"state":1})"},
      {R"({ })", R"({"id":99 })"},
      {R"(["state",1])", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The entry is laid out by hand, with its text running on behind the header, so the function
    // can be tried without the queue.
    std::vector<char> block(sizeof(MDM_MSGCODE_INFO_S) + std::strlen(c.text));
    auto* entry = reinterpret_cast<MDM_MSGCODE_INFO_S*>(block.data());
    entry->ulShown = 0;
    entry->ulId = MDM_MSGCODE_ID;
    std::memcpy(entry->acText, c.text, std::strlen(c.text) + 1);
    char* out = nullptr;
    if (c.expected == nullptr) {
      EXPECT_EQ(MDM_AddIDInfoIntoUIMsg(entry, &out), 1u);
      // On failure the pointer stays null and there is nothing to free.
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_EQ(MDM_AddIDInfoIntoUIMsg(entry, &out), 0u);
      EXPECT_STREQ(out, c.expected);
      std::free(out);
    }
  }
  // An entry without "{" is removed when its turn comes; the next is shown.
  UiObserver ui;
  Pushed(R"(["state",1])");
  // The push itself reported success; the entry is gone without an acknowledgement, so it cannot
  // block the notices behind it.
  EXPECT_EQ(Queued(), 0);
  Pushed(R"({"msgCode":"break","state":0})");
  ASSERT_TRUE(Shown(ui, 1));
  EXPECT_EQ(ui.received()[0].userInfo["msgCode"].asString(), "break");
}

TEST_F(Notices, ClearingEmptiesTheQueueAndASafeappAcknowledgementRefreshesTheAppList) {
  UiObserver ui;
  Pushed(R"({"msgCode":"safeapp","state":1,"items":[]})");
  Pushed(R"({"msgCode":"sim","state":1})");
  EXPECT_EQ(Queued(), 2);
  // Request 4 of the refresh machine stays pending while the cycle it
  // started waits for the clock.
  ORVANTA_STATE_MGMT_S* refresh = g_stInstallAppList.stRefresh.pstMgmt.load();
  ASSERT_NE(refresh, nullptr);
  // Cleared first, so that a set bit afterwards can come from nothing but the acknowledgement.
  refresh->pending.fetch_and(~(1u << 4));
  // This acknowledges the "safeapp" notice at the front and must set the request bit.
  EXPECT_EQ(MDM_API_SendNextMsgCodeToUI(), 0u);
  EXPECT_NE(refresh->pending.load() & (1u << 4), 0u);
  refresh->pending.fetch_and(~(1u << 4));
  // Now "sim" is in front, and acknowledging it must leave the bit clear.
  EXPECT_EQ(MDM_API_SendNextMsgCodeToUI(), 0u);
  EXPECT_EQ(refresh->pending.load() & (1u << 4), 0u);
  // With the queue empty there is nothing to acknowledge, and the call returns 1.
  EXPECT_EQ(MDM_API_SendNextMsgCodeToUI(), 1u);

  Pushed(R"({"msgCode":"sim","state":1})");
  // Another state, so two notices wait and the clear has more than the front entry to remove.
  Pushed(R"({"msgCode":"sim","state":2})");
  const auto reply = UiObserver::Call("mdm/mdm_clearMsgQue");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["ret"].asString(), "1");
  EXPECT_EQ(Queued(), 0);
}

// Four threads push 1,000 different notices while the screens acknowledge
// each one as it arrives: a second notice never arrives before the previous
// one was acknowledged, and every notice arrives once.
TEST_F(Notices, PushersAndTheAcknowledgerShowOneNoticeAtATime) {
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  UiObserver ui;
  std::vector<std::thread> pushers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([t, &failures] {
      for (int i = 0; i < kEach; ++i) {
        // The states are unique across threads, so none is dropped as a duplicate: thread 2 with i
        // = 5 pushes 505, and the last one is 999.
        const std::string text =
            R"({"msgCode":"load","state":)" + std::to_string(t * kEach + i) + R"(,"from":)" + std::to_string(t) + "}";
        if (MDM_API_PushMsgCodeIntoQueueOrSendToUI(text.c_str()) != 0) ++failures;
      }
    });
  }
  size_t acknowledged = 0;
  bool orderKept = true;
  while (acknowledged < kThreads * kEach) {
    // Gives up when no further notice arrives, so a lost one ends in the failed count below and
    // not in an endless loop.
    if (!UiObserver::PumpUntil([&] { return ui.received().size() > acknowledged; })) break;
    // More than one new notice would mean that the next was shown before this one was
    // acknowledged.
    if (ui.received().size() != acknowledged + 1) orderKept = false;
    ASSERT_EQ(MDM_API_SendNextMsgCodeToUI(), 0u);
    ++acknowledged;
  }
  // The threads use the local counter, so they must end before it is read and before the function
  // returns.
  for (auto& p : pushers) p.join();
  orv::platform::MainQueue::shared().runUntilIdle();
  EXPECT_TRUE(orderKept);
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(acknowledged, static_cast<size_t>(kThreads * kEach));
  ASSERT_EQ(ui.received().size(), acknowledged);
  std::set<int64_t> states;
  for (const auto& r : ui.received()) {
    EXPECT_EQ(r.userInfo["id"].asString(), "99");
    states.insert(std::stoll(r.userInfo["state"].asString()));
  }
  // A set holds a repeated state once, so equal sizes show that no notice came twice.
  EXPECT_EQ(states.size(), acknowledged);
  EXPECT_EQ(Queued(), 0);
}

}  // namespace
