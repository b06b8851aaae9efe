// Keep-alive rounds and thread against the test gateway over real TLS, on
// the virtual clock.
#include <gtest/gtest.h>

#include <chrono>

#include "session_env.h"

namespace sessiontest {
namespace {

using namespace std::chrono_literals;

// Drives the client's keep-alive against scripted gateway pages in two ways: through its thread,
// paced by moving the virtual clock, and by calling a single round and reading the outcome it
// hands back. The gateway's request log is the witness for what was sent and what was not. The
// tests share the session ids u7 and s9 seen in the expected queries, and the interval in
// g_stMavlenCTX, which the thread reads again on every pass.
class KeepAlive : public SessionGateway {};

TEST_F(KeepAlive, TheThreadFollowsTheIntervalReadOnEveryPass) {
  Mavlen_API_KeepAlive_GW_CREADE_THREAD();
  Advance(5s);
  EXPECT_EQ(KeepAlives().size(), 0u) << "interval 0 sends nothing";

  g_stMavlenCTX.ulKeepAliveTimer.store(60);
  Advance(1s);  // the 1 s step ends, the first round runs
  ASSERT_EQ(KeepAlives().size(), 1u);
  // The client puts the session's ids back at the end.
  EXPECT_EQ(KeepAlives()[0].query, "&UserID=u7&SessionID=s9&");
  // The first round ran at 6 s, so the second is due at 66 s: 59 s more stops at 65 s, one second
  // short.
  Advance(59s);
  EXPECT_EQ(KeepAlives().size(), 1u);
  Advance(1s);
  EXPECT_EQ(KeepAlives().size(), 2u);

  // A second start makes no second thread: still one round a minute.
  Mavlen_API_KeepAlive_GW_CREADE_THREAD();
  Advance(60s);
  EXPECT_EQ(KeepAlives().size(), 3u);

  // Back to 0: the minute already begun ends, then 1 s steps without
  // requests.
  g_stMavlenCTX.ulKeepAliveTimer.store(0);
  Advance(120s);
  EXPECT_EQ(KeepAlives().size(), 3u);
  EXPECT_EQ(Count(kAssetCheck), 0u) << "an empty answer asks no asset check";
}

TEST_F(KeepAlive, RoundOutcomes) {
  struct Case {
    const char* name;
    std::vector<orv::test::GatewayPageReply> keepAlive;
    std::vector<orv::test::GatewayPageReply> asset;
    uint32_t outcome;  // preset 7: untouched
    size_t assetChecks;
  };
  const Case cases[] = {
      {"empty answer", {Reply(200)}, {}, MAVLEN_KEEPALIVE_NO_BODY, 0},
      {"error status", {Reply(500, "down")}, {}, MAVLEN_KEEPALIVE_REQUEST_FAILED, 0},
      {"not kicked off, bound", {Reply(200, "<kickedoff>0</kickedoff>")},
       {Reply(200, "<requestcheckresult>1</requestcheckresult>")}, 7, 1},
      // Kicked off but the binding is not confirmed: no re-creation, no
      // re-login.
      {"kicked off, not bound", {Reply(200, "<kickedoff>1</kickedoff>")},
       {Reply(200, "<requestcheckresult>0</requestcheckresult>")}, 7, 1},
      {"kicked off, asset check failing", {Reply(200, "<kickedoff>1</kickedoff>")}, {Reply(404)}, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts below are per case, so the log of the previous case has to go first.
    ASSERT_TRUE(gw_->ClearPages(true));
    Page("GET", kKeepAliveRoute, c.keepAlive);
    if (!c.asset.empty()) Page("GET", kAssetCheck, c.asset);
    uint32_t outcome = 7;
    // The call returns 0 even for a failed request; failure shows only in the outcome.
    EXPECT_EQ(Mavlen_KeepAlive(&outcome), 0u);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(KeepAlives().size(), 1u);
    EXPECT_EQ(Count(kAssetCheck), c.assetChecks);
    // One keep-alive plus the asset checks must account for the whole log, so a login request
    // would raise the total.
    EXPECT_EQ(gw_->PageRequests().size(), 1 + c.assetChecks) << "no login was sent";
  }
  // Nothing cleared the log after the loop, so it still holds the last case: the keep-alive at
  // index 0, the asset check at 1.
  const auto asset = gw_->PageRequests();
  ASSERT_EQ(asset.size(), 2u);
  EXPECT_EQ(asset[1].query, "DeviceID=dev-1&UserName=alice&UserID=u7&SessionID=s9&");
}

TEST_F(KeepAlive, EmptyIdsSendNothing) {
  Mavlen_Main_UpdateSessionInfo("", "");
  uint32_t outcome = 7;
  EXPECT_EQ(Mavlen_KeepAlive(&outcome), 0u);
  EXPECT_EQ(outcome, 7u);
  g_stMavlenCTX.ulKeepAliveTimer.store(60);
  Mavlen_API_KeepAlive_GW_CREADE_THREAD();
  // 130 s spans two full intervals of 60 s, so the empty log is not a matter of a round not yet
  // due.
  Advance(130s);
  EXPECT_TRUE(gw_->PageRequests().empty());
}

TEST_F(KeepAlive, AssetCheckReadsTheFirstCharacterOfTheAnswer) {
  struct Case {
    orv::test::GatewayPageReply reply;
    uint32_t want;
  };
  // Here 0 means confirmed. "10" passes because it starts with 1, while a 403 fails even with a
  // confirming body.
  const Case cases[] = {
      {Reply(200, "<requestcheckresult>1</requestcheckresult>"), 0},
      {Reply(200, "<requestcheckresult>10</requestcheckresult>"), 0},
      {Reply(200, "<requestcheckresult>0</requestcheckresult>"), 1},
      {Reply(200, "<other>1</other>"), 1},
      {Reply(200, ""), 1},
      {Reply(403, "<requestcheckresult>1</requestcheckresult>"), 1},
  };
  for (const Case& c : cases) {
    Page("GET", kAssetCheck, {c.reply});
    EXPECT_EQ(Mavlen_Main_ChechAsset(), c.want) << c.reply.status << " " << c.reply.body;
  }
}

TEST_F(KeepAlive, KeepAliveRequestNeedsItsArguments) {
  coretest::Buf buf;
  EXPECT_EQ(Mavlen_Main_KeepAliveGW(nullptr, buf.p, 15), 1);
  EXPECT_EQ(Mavlen_Main_KeepAliveGW("mavlenlogin.html?", nullptr, 15), 1);
  EXPECT_EQ(Mavlen_Main_KeepAliveGW("mavlenlogin.html?UserID=u7&SessionID=s9&", buf.p, 15), 0);
  // The one request is from the last call; the two refused for a null argument sent nothing.
  EXPECT_EQ(KeepAlives().size(), 1u);
}

}  // namespace
}  // namespace sessiontest
