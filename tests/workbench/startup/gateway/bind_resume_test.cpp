// The bind check after an offline login and the network-resume attempts,
// against the test gateway over real TLS on the virtual clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "base/log/log_service.h"
#include "platform/json.h"
#include "session_env.h"
#include "support/process.h"
#include "workbench/device/device.h"

namespace sessiontest {
namespace {

using namespace std::chrono_literals;

class BindCheck : public SessionGateway {
 protected:
  // Collects the notices the bind check sends to the shell, which is how the cases tell a silent
  // outcome from an announced one.
  orv::test::ShellRecorder shell_;
};

TEST_F(BindCheck, AnswersOfTheGateway) {
  struct Case {
    const char* name;
    orv::test::GatewayPageReply reply;
    // The function's result, the state it hands back and the new-gateway flag are separate
    // outcomes: state 9 gives result 1, while states 1 and 10 give 0.
    uint32_t result, state, newGateway;
    bool marker;
    std::string notice;  // "" none
  };
  // The mere presence of a factor type sets the new-gateway flag, even with value 0, but no notice
  // goes out for 0. State 9 announces itself and keeps the marker only if the bound user is named.
  // A failed request gives state 65535, whereas an answer without the result element gives 0.
  const Case cases[] = {
      {"1 without a factor type", Reply(200, "<requestcheckresult>1</requestcheckresult>"), 0, 1, 0, true, ""},
      {"10 with factor type 0", Reply(200, "<requestcheckresult>10</requestcheckresult><factortype>0</factortype>"),
       0, 10, 1, true, ""},
      {"1 with factor type 2",
       Reply(200,
             "<requestcheckresult>1</requestcheckresult><factortype>2</factortype>"
             "<phonenumber>+1 \"555\"</phonenumber><mailaddr>a\\b@c</mailaddr>"),
       0, 1, 1, true,
       R"({"msgCode":"mavlen_check_bind","state":"1","factorType":"2","phoneNumber":"+1 \"555\"","mailAddr":"a\\b@c"})"},
      {"2", Reply(200, "<requestcheckresult>2</requestcheckresult>"), 1, 2, 0, false, ""},
      {"9 naming the bound user", Reply(200, "<requestcheckresult>9</requestcheckresult><binduser>bo\"b</binduser>"),
       1, 9, 0, true, R"({"msgCode":"mavlen_check_bind","state":"9","bindeduser":"bo\"b"})"},
      {"9 without a user", Reply(200, "<requestcheckresult>9</requestcheckresult>"), 1, 9, 0, false, ""},
      {"no result element", Reply(200, "<other>1</other>"), 1, 0, 0, false, ""},
      {"no answer", Reply(500), 1, 65535, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(gw_->ClearPages(true));
    Page("GET", kAssetBind, {c.reply});
    // The marker is there before every check, so finding it absent afterwards means that the check
    // removed it.
    ASSERT_EQ(Mavlen_API_BindFile_Creat(), 1u);  // deleted whatever the answer
    // Reset for each case, because the flag would otherwise carry over from the case before.
    g_stMavlenCTX.ulNewGatewayVersion.store(0);
    // The recorder counts over the whole test, so each case is measured by the difference.
    const size_t before = shell_.Calls();
    uint32_t state = 0;
    EXPECT_EQ(Mavlen_API_CheckLongTimeNotLogin(&state), c.result);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(g_stMavlenCTX.ulNewGatewayVersion.load(), c.newGateway);
    EXPECT_EQ(Mavlen_API_BindFile_IsExist(), c.marker ? 1u : 0u);
    // Exactly one request, also when the gateway answers 500: the check does not retry.
    EXPECT_EQ(Count(kAssetBind), 1u);
    EXPECT_EQ(shell_.Calls() - before, c.notice.empty() ? 0u : 1u);
    if (!c.notice.empty()) {
      ASSERT_TRUE(shell_.PumpUntil(before + 1));
      // The newest notice belongs to this case, since older ones stay in the list.
      const auto notice = shell_.Notices().back();
      EXPECT_TRUE(notice.strictJson);
      EXPECT_EQ(notice.text, c.notice);
    }
  }
}

TEST_F(BindCheck, ChineseScreensAskInChinese) {
  Page("GET", kAssetBind, {Reply(200, "<requestcheckresult>1</requestcheckresult>")});
  // Language type 1 is what turns the request's language into CH.
  g_stMavlenCTX.lLanguageType.store(1);
  uint32_t state = 0;
  EXPECT_EQ(Mavlen_API_CheckLongTimeNotLogin(&state), 0u);
  // Put back before the assertions, so a failing one cannot leave the setting for other tests.
  g_stMavlenCTX.lLanguageType.store(0);
  const auto requests = gw_->PageRequests();
  ASSERT_EQ(requests.size(), 1u);
  // The ampersands on both sides pin the whole value; a longer one that merely begins with CH
  // would not match.
  EXPECT_NE(requests[0].query.find("&language=CH&"), std::string::npos) << requests[0].query;
}

// ---- Network resume ----

class NetResume : public SessionGateway {};

std::string g_mutexLog;
// Formats the lock's message as a logger would, cutting it at 255 characters. The text is
// appended, so a second message would break the exact comparison in the lock test.
void MutexSink(const char*, uint32_t, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char text[256];
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  g_mutexLog += text;
}

// The try counter lives for the process: each case runs in its own child.
TEST_F(NetResume, FiveTriesThreeSecondsApartThenNoMore) {
  orv::test::RunInChild([this] {
    Page("GET", kKeepAliveRoute, {Reply(500)}, true);
    const auto start = rt_.main().clock().now();
    // Moves the virtual clock to a point counted from the start, not by an amount. At 1 ms,
    // at(2999ms) advances 2998 ms, so the steps do not drift.
    const auto at = [&](std::chrono::milliseconds t) { Advance(t - std::chrono::duration_cast<std::chrono::milliseconds>(rt_.main().clock().now() - start)); };
    Orvanta_API_CreateNetResumeReloginThread();
    Orvanta_API_CreateNetResumeReloginThread();  // ends at once: one attempt runs
    at(1ms);
    EXPECT_EQ(KeepAlives().size(), 1u);
    for (size_t tries = 2; tries <= 5; ++tries) {
      // The tries fall due at 3000, 6000, 9000 and 12000 ms after the first. Looking 1 ms earlier
      // as well shows that none comes too soon.
      const auto due = std::chrono::milliseconds(3000 * (tries - 1));
      at(due - 1ms);
      EXPECT_EQ(KeepAlives().size(), tries - 1);
      at(due);
      EXPECT_EQ(KeepAlives().size(), tries);
    }
    // Long enough for ten more tries at this spacing, so a count still at five means the attempt
    // is over.
    Advance(30s);
    EXPECT_EQ(KeepAlives().size(), 5u);
    // The counter has passed 128: later threads send nothing.
    Orvanta_API_CreateNetResumeReloginThread();
    Advance(30s);
    EXPECT_EQ(KeepAlives().size(), 5u);
    // The child ends right after this, so its threads are stopped first.
    Mavlen_Session_StopThreads();
  });
}

TEST_F(NetResume, SuccessOnTheSecondTryEndsTheAttempt) {
  orv::test::RunInChild([this] {
    Page("GET", kKeepAliveRoute, {Reply(500), Reply(200)});
    Orvanta_API_CreateNetResumeReloginThread();
    // Sixty seconds would leave room for all five tries, so a count of two shows that the success
    // ended the attempt.
    Advance(60s);
    EXPECT_EQ(KeepAlives().size(), 2u);
    // The counter stands at 16: a later attempt still tries.
    Orvanta_API_CreateNetResumeReloginThread();
    Advance(60s);
    // Just one more request: the new attempt ended with its first try.
    EXPECT_EQ(KeepAlives().size(), 3u);
    Mavlen_Session_StopThreads();
  });
}

TEST_F(NetResume, NothingOutsideTheWorkspaceOrWithoutNetwork) {
  orv::test::RunInChild([this] {
    // Outside the workspace the thread must send nothing, even though the network is up.
    g_eOrvanta_Status.store(2);
    Orvanta_API_CreateNetResumeReloginThread();
    Advance(30s);
    EXPECT_EQ(KeepAlives().size(), 0u);
    // Without a network the tries pass without a request.
    g_eOrvanta_Status.store(ORVANTA_STATUS_IN_WORKSPACE);
    // Offline tries send nothing but still count. That is why the third thread stays silent
    // although the network is back.
    reach_->set(orv::platform::NotReachable);
    Orvanta_API_CreateNetResumeReloginThread();
    Advance(30s);
    EXPECT_EQ(KeepAlives().size(), 0u);
    reach_->set(orv::platform::ReachableViaWiFi);
    Orvanta_API_CreateNetResumeReloginThread();
    Advance(30s);
    EXPECT_EQ(KeepAlives().size(), 0u) << "the tries were used up without network";
    Mavlen_Session_StopThreads();
  });
}

TEST_F(NetResume, ALockErrorEndsTheProcessWithStatusOne) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread checker reports the deliberate double lock itself";
#endif
  // Routes the lock's error text into g_mutexLog, where it can be compared word for word.
  mutex_set_log_callback(&MutexSink);
  g_mutexLog.clear();
  ASSERT_EQ(pthread_mutex_lock(&mtNetResume), 0);
  Orvanta_TryLogin();  // the same thread locks again: the error-checking lock refuses
  // The exit is recorded by the test runtime and does not end the process, so the checks can go on
  // after it.
  EXPECT_EQ(rt_.takeExits(), std::vector<int>{1});
  EXPECT_EQ(g_mutexLog, "lock error(" + std::to_string(EDEADLK) + ":The current thread already owns the mutex.) !");
  // The refused second lock did not change the owner, so a single unlock by this thread is right
  // and must succeed.
  ASSERT_EQ(pthread_mutex_unlock(&mtNetResume), 0);
  EXPECT_TRUE(KeepAlives().empty());
}

TEST(NetFlag, TheAppLayersFlagIsKept) {
  // The flag starts at 1, so this check relies on no earlier test in the process having left it at
  // 0.
  EXPECT_EQ(g_ulCurrentNetFlag.load(), 1u);
  Orvanta_API_SetNetStates(0);
  EXPECT_EQ(g_ulCurrentNetFlag.load(), 0u);
  // Restores the starting value for the tests that follow.
  Orvanta_API_SetNetStates(1);
}

}  // namespace
}  // namespace sessiontest
