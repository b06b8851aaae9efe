// Feedback and crash archive uploads over the real bridge, the workspace
// core's upload handler and the test gateway's upload pages, on the
// virtual clock with the network scripted.
#include "app/notice/log_upload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/notice/notice_manager.h"
#include "app/shell/bridge.h"
#include "platform/bundle.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/user_defaults.h"
#include "support/gateway_command.h"
#include "support/notice_world.h"
#include "support/wait.h"
#include "workbench/logreport/logreport.h"

namespace orv::app::notice_test {
namespace {

namespace fs = std::filesystem;
using platform::Value;

// Uploads feedback and crash archives to a local gateway and checks the requests, the files left
// on disk and the counters. A test sets the network, writes files, and either moves the clock for
// the background loop or calls the manager directly. It then waits for the request, and after that
// for the reply to be handled on main, since flags, counts and deletions follow from the reply.
// The sending flag, the loop flag and the crash re-send counter belong to the process, so they are
// reset before and after each test. Failure counts are kept in the user defaults.
constexpr const char* kFeedbackPage = "/logupload.html";
constexpr const char* kCrashPage = "/mdm/appCrashLogReport.html";

class Uploads : public NoticeWorld {
 protected:
  void SetUp() override {
    // Runs before the base setup, so that flags and counters left by an earlier test cannot affect
    // what that setup starts.
    resetUploadStateForTesting();
    // The crash archive goes out under the application's identifier.
    fs::create_directories(rt_.root() + "/bundle");
    std::ofstream(rt_.root() + "/bundle/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.example.orvanta</string></dict></plist>\n";
    NoticeWorld::SetUp();
    if (HasFatalFailure()) return;
    // Confirms that the property list written above was picked up, which needs it on disk before
    // the base setup runs.
    ASSERT_EQ(platform::Bundle::main().bundleIdentifier(), "com.example.orvanta");
    UseConfigFolder("uploads",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>sendDebugLogToSupportWebsiteUrl</key><string>" +
                        UploadUrl() + "</string></dict></plist>\n");
    net_ = reach_;
    // Tests begin without a network, so nothing is sent until a test chooses one.
    net_->set(platform::NotReachable);
    fs::create_directories(dialogSendDirectory());
    fs::create_directories(crashLogDirectory());
  }
  void TearDown() override {
    // Replies still waiting are handled while the world they refer to exists; the process-wide
    // state is cleared last.
    Settle();
    NoticeWorld::TearDown();
    resetUploadStateForTesting();
  }

  static std::string UploadUrl() { return "http://127.0.0.1:" + std::to_string(gw_->http_port()) + kFeedbackPage; }

  // A file of `size` bytes (random ones: a zip of them stays as large).
  static std::string Write(const std::string& path, std::size_t size) {
    // The size is the seed, so equal sizes give equal bytes and a run can be repeated. Tests also
    // use the size to tell archives apart at the gateway.
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Archive(const std::string& name, std::size_t size) {
    return Write(dialogSendDirectory() + name, size);
  }

  // The part lengths of the feedback uploads the gateway received, in order.
  static std::vector<std::int64_t> FeedbackSizes() {
    std::vector<std::int64_t> sizes;
    const auto records = orv::test::GatewayCommand(*gw_, "page_requests")["requests"];
    // Requests to other pages are skipped. The length of the first part is the archive's size,
    // which identifies the file that was sent.
    for (const auto& r : records.asArray()) {
      if (r["path"].asString() == kFeedbackPage) sizes.push_back(r["parts"][0]["len"].asInt());
    }
    return sizes;
  }
  static std::size_t CrashUploads() { return gw_->PageRequests().size() - FeedbackSizes().size(); }

  // Every reply asked for handled on main (and the flag cleared after it).
  bool Settle() {
    return orv::test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; });
  }
  // `seconds` on the clock, then the replies it caused.
  bool Advance(double seconds) {
    // Moving the clock only makes timers due. Waiting for the parked replies afterwards lets the
    // caller look at finished work.
    driver_->advance(seconds);
    return Settle();
  }
  // Waits for the gateway's nth request, then for its reply on main.
  bool Requests(std::size_t n) {
    // n is the total since the gateway started, not the number since the last call. The wait lasts
    // up to 20 seconds, and the exact comparison below then fails on a missing request as well as
    // on one too many.
    gw_->WaitPageRequests(n, std::chrono::seconds(20));
    return gw_->PageRequests().size() == n && Settle();
  }

  // Maps an archive's file name, without its folder, to the number of failed uploads so far.
  static Value Counts() {
    return platform::UserDefaults::standard().dictionaryForKey("Orvanta_dialogSendErrorTimesDictionary");
  }
  static void Fail(const char* page, int times) {
    std::vector<orv::test::GatewayPageReply> replies;
    for (int i = 0; i < times; ++i) {
      orv::test::GatewayPageReply r;
      r.status = 200;
      // Refusal is in the body and not in the status: both replies are 200, but the crash page
      // answers with a JSON result and the feedback page with "0". Building a std::string compares
      // the page's text and not its address.
      r.body = page == std::string(kCrashPage) ? R"({"isSuccess":"false","errorCode":"7"})" : "0";
      replies.push_back(r);
    }
    ASSERT_TRUE(gw_->SetPage("POST", page, std::move(replies), false));
  }

  std::shared_ptr<platform::ScriptedReachability> net_;
};

TEST_F(Uploads, TheLoopSendsTheLastListedArchiveFirstOnWifiOneAtATime) {
  net_->set(platform::ReachableViaWiFi);
  // The different sizes let the order of arrival be read back from the gateway as 2000, then 1000.
  const auto older = Archive("gateWayLog_20261216-1000.zip", 1000);
  const auto newer = Archive("gateWayLog_20261216-1100.zip", 2000);
  // Nine seconds and then one more pin the first scan to the tenth second.
  ASSERT_TRUE(Advance(9));
  EXPECT_TRUE(gw_->PageRequests().empty()) << "the loop waits 10 s first";
  ASSERT_TRUE(Advance(1));
  ASSERT_TRUE(Requests(1));
  EXPECT_FALSE(fs::exists(newer));
  EXPECT_TRUE(fs::exists(older));
  // After the first scan the loop looks again every 5 seconds and sends one archive per scan.
  ASSERT_TRUE(Advance(5));
  ASSERT_TRUE(Requests(2));
  EXPECT_EQ(FeedbackSizes(), (std::vector<std::int64_t>{2000, 1000}));
  EXPECT_FALSE(fs::exists(older));
  // Nothing pending: the next scan ends the loop.
  ASSERT_TRUE(Advance(5));
  EXPECT_TRUE(orv::test::Eventually([] { return !orvantaDialogIsCheking.load(); }));
}

// Off Wi-Fi the loop polls and sends nothing; every scan deletes what is
// not a feedback archive.
TEST_F(Uploads, OnCellularTheLoopSendsNothingAndScansDeleteStrays) {
  net_->set(platform::ReachableViaWWAN);
  const auto archive = Archive("gateWayLog_a.zip", 500);
  const auto stray = Write(dialogSendDirectory() + "notes.txt", 10);
  fs::create_directories(dialogSendDirectory() + "folder");
  ASSERT_TRUE(Advance(10));
  EXPECT_TRUE(orv::test::Eventually([&] { return !fs::exists(stray); }));
  EXPECT_FALSE(fs::exists(dialogSendDirectory() + "folder"));
  // Four more scans, 20 seconds in all, show that the archive is held back and not merely late.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Advance(5));
  EXPECT_TRUE(gw_->PageRequests().empty());
  EXPECT_TRUE(fs::exists(archive));
  // The loop stays alive as long as an archive is pending, even when the network does not allow
  // sending.
  EXPECT_TRUE(orvantaDialogIsCheking.load());
}

TEST_F(Uploads, AUserStartedFailureIsResentOnceAfterTwoSecondsThenLeftWithTwoFailures) {
  net_->set(platform::ReachableViaWWAN);  // a user's upload goes on any network
  const auto path = Archive("gateWayLog_user.zip", 700);
  // One refusal for the first attempt and one for the automatic re-send.
  Fail(kFeedbackPage, 2);
  EXPECT_EQ(NoticeManager::beginSendLogToGatewayWithPath(path, true), 1);
  ASSERT_TRUE(Requests(1));
  // The sending flag must be free again after a failure, or the re-send would be turned away as a
  // second upload.
  EXPECT_EQ(Orvanta_Dialog_IsSendingToGateway.load(), 0);
  // 1.9 and then 0.1 seconds test both sides of the two-second delay.
  ASSERT_TRUE(Advance(1.9));
  EXPECT_EQ(gw_->PageRequests().size(), 1u);
  ASSERT_TRUE(Advance(0.1));
  ASSERT_TRUE(Requests(2));
  ASSERT_TRUE(Advance(2));
  EXPECT_EQ(gw_->PageRequests().size(), 2u) << "re-sent once only";
  EXPECT_TRUE(fs::exists(path));
  // Both attempts count, so a user's upload that fails twice has used two of the three failures an
  // archive may collect.
  EXPECT_EQ(Counts()["gateWayLog_user.zip"].asInt(), 2);
}

// Failure counting by file name: three counted, the fourth deletes.
TEST_F(Uploads, TheFourthFailureDeletesTheArchiveAndItsCount) {
  net_->set(platform::ReachableViaWiFi);
  struct Case {
    int before;  // -1: no count yet
    int after;   // -1: count and file gone
  };
  // A count of 2 becomes 3 and the file stays. With 3 already counted, the next failure removes
  // the file and its entry.
  const Case cases[] = {{-1, 1}, {1, 2}, {2, 3}, {3, -1}};
  // Carried across the cases because Requests compares with the gateway's running total.
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    const auto path = Archive("gateWayLog_count.zip", 300);
    auto& defaults = platform::UserDefaults::standard();
    Value::Dict counts;
    // A negative value leaves the entry out, so the first case starts from a missing count and not
    // from a stored 0.
    if (c.before >= 0) counts["gateWayLog_count.zip"] = Value(c.before);
    // A second archive's count has to come through unchanged, which shows that just one entry is
    // edited and the dictionary is not replaced.
    counts["gateWayLog_other.zip"] = Value(1);
    defaults.setObject("Orvanta_dialogSendErrorTimesDictionary", Value(counts));
    Fail(kFeedbackPage, 1);
    ASSERT_EQ(NoticeManager::beginSendLogToGatewayWithPath(path, false), 1);
    ASSERT_TRUE(Requests(++sent));
    EXPECT_EQ(Counts()["gateWayLog_other.zip"].asInt(), 1);
    if (c.after < 0) {
      EXPECT_FALSE(Counts().contains("gateWayLog_count.zip"));
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_EQ(Counts()["gateWayLog_count.zip"].asInt(), c.after);
      EXPECT_TRUE(fs::exists(path));
    }
  }
}

TEST_F(Uploads, ResultsOfAnUploadRequest) {
  const auto path = Archive("gateWayLog_r.zip", 100);
  // No network: nothing sent, nothing held.
  EXPECT_EQ(NoticeManager::beginSendLogToGatewayWithPath(path, true), 1);
  EXPECT_EQ(Orvanta_Dialog_IsSendingToGateway.load(), 0);
  // A missing file gives 2. The 1 above is returned even without a network, so it does not mean
  // that anything was sent.
  EXPECT_EQ(NoticeManager::beginSendLogToGatewayWithPath(dialogSendDirectory() + "gateWayLog_none.zip", false), 2);
  net_->set(platform::ReachableViaWiFi);
  // A per-archive server replaces the configured one.
  platform::UserDefaults::standard().setObject("diaLogServerAndPathInfo",
                                               Value::dict({{path, Value("http://127.0.0.1:1/nowhere")}}));
  EXPECT_EQ(NoticeManager::getLogLogserverByPath(path), "http://127.0.0.1:1/nowhere");
  // Removed again so that the upload below goes to the configured gateway, where the test can
  // count it.
  NoticeManager::removeLogLogserverByPath(path);
  EXPECT_FALSE(NoticeManager::getLogLogserverByPath(path));
  EXPECT_EQ(NoticeManager::beginSendLogToGatewayWithPath(path, true), 1);
  // While it is in flight another call does nothing.
  const auto other = Archive("gateWayLog_s.zip", 100);
  // 3 means that another upload holds the stream. The call leaves its own archive on disk, as
  // checked below.
  EXPECT_EQ(NoticeManager::beginSendLogToGatewayWithPath(other, true), 3);
  ASSERT_TRUE(Requests(1));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(Orvanta_Dialog_IsSendingToGateway.load(), 0);
}

TEST_F(Uploads, TheThirdReturnToTheForegroundStartsTheLoop) {
  // The loop the manager started finds nothing and ends.
  ASSERT_TRUE(Advance(10));
  // The flag has to be down first, or the later checks could not tell a newly started loop from
  // the old one.
  ASSERT_TRUE(orv::test::Eventually([] { return !orvantaDialogIsCheking.load(); }));
  auto& manager = NoticeManager::sharedManager();
  manager.checkDialogWhenEnterForeground();
  manager.checkDialogWhenEnterForeground();
  // Two returns to the foreground are not enough; the third raises the flag before the call
  // returns.
  EXPECT_FALSE(orvantaDialogIsCheking.load());
  manager.checkDialogWhenEnterForeground();
  EXPECT_TRUE(orvantaDialogIsCheking.load());
}

// The form's queue and the loop's queue asking at once: one takes the
// stream, the other is told one is in flight.
TEST_F(Uploads, TwoCallsAtOnceMakeOneRequest) {
  net_->set(platform::ReachableViaWiFi);
  // Repeated because a single round may happen to run the two calls one after the other.
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const auto a = Archive("gateWayLog_form" + std::to_string(round) + ".zip", 100 + round);
    const auto b = Archive("gateWayLog_loop" + std::to_string(round) + ".zip", 200 + round);
    // Holds both threads until each has arrived, so that the calls overlap as closely as possible.
    std::barrier start(2);
    int results[2] = {};
    std::thread form([&] {
      start.arrive_and_wait();
      results[0] = NoticeManager::beginSendLogToGatewayWithPath(a, true);
    });
    std::thread loop([&] {
      start.arrive_and_wait();
      results[1] = NoticeManager::beginSendLogToGatewayWithPath(b, false);
    });
    form.join();
    loop.join();
    // The winner returns 1 and the other 3, in either order, so the sum is 4.
    EXPECT_EQ(results[0] + results[1], 4) << results[0] << " " << results[1];
    ASSERT_TRUE(Requests(static_cast<std::size_t>(round + 1)));
    // The accepted archive is already gone, and remove ignores a missing file. The rejected one
    // must go too, or it would still be pending in the next round.
    fs::remove(a);
    fs::remove(b);
  }
}

// ---- The crash archive ----

TEST_F(Uploads, WithoutConsentOrWifiTheCrashArchiveIsBuiltAndNotSent) {
  struct Case {
    bool agreed;
    platform::NetworkStatus status;
  };
  // Each row lacks one of the two conditions: consent with Wi-Fi missing, or Wi-Fi with consent
  // missing.
  const Case cases[] = {{false, platform::ReachableViaWiFi}, {true, platform::ReachableViaWWAN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agreed);
    platform::UserDefaults::standard().setBool("OrvantaCrashUploadGateWayAgreeByUser", c.agreed);
    net_->set(c.status);
    Write(crashLogDirectory() + "2026-12-16-10-00-00-Orvanta_crash.txt", 400);
    const std::string archive = platform::Sandbox::current().documents() + "/Orvanta/Orvanta_crash.zip";
    // Clears the archive of the previous case, so the check below sees one built by this call.
    fs::remove(archive);
    NoticeManager::checkNeedSendCrashAndLogToGateway();
    EXPECT_TRUE(fs::exists(archive));
    // Twelve seconds lie well past the 5-second delay before a crash archive is sent.
    ASSERT_TRUE(Advance(12));
    EXPECT_TRUE(gw_->PageRequests().empty());
  }
}

TEST_F(Uploads, AnAcceptedCrashArchiveTakesEveryCrashFileWithIt) {
  platform::UserDefaults::standard().setBool("OrvantaCrashUploadGateWayAgreeByUser", true);
  net_->set(platform::ReachableViaWiFi);
  const auto first = Write(crashLogDirectory() + "2026-12-16-10-00-00-Orvanta_crash.txt", 300);
  const auto second = Write(crashLogDirectory() + "2026-12-16-11-00-00-Orvanta_crash.txt", 300);
  const auto log = Write(crashLogDirectory() + "orvanta.log", 300);
  NoticeManager::checkNeedSendCrashAndLogToGateway();
  ASSERT_TRUE(Advance(5));
  ASSERT_TRUE(Requests(1));
  EXPECT_EQ(gw_->PageRequests()[0].path, kCrashPage);
  const std::string archive = platform::Sandbox::current().documents() + "/Orvanta/Orvanta_crash.zip";
  // Deletion follows the gateway's acceptance and may finish later than the reply, so it is
  // polled.
  EXPECT_TRUE(orv::test::Eventually([&] { return !fs::exists(first) && !fs::exists(archive); }));
  EXPECT_FALSE(fs::exists(second));
  // The plain log in the same folder is not a crash file and has to survive the cleanup.
  EXPECT_TRUE(fs::exists(log));
}

// Refusals, by the page or by the core for size, rebuild and re-send the
// archive three times in the process, then stop with the crash files kept.
TEST_F(Uploads, RefusedCrashArchivesAreResentThreeTimesPerProcess) {
  platform::UserDefaults::standard().setBool("OrvantaCrashUploadGateWayAgreeByUser", true);
  net_->set(platform::ReachableViaWiFi);
  const auto crash = Write(crashLogDirectory() + "2026-12-16-10-00-00-Orvanta_crash.txt", 300);
  // Four refusals cover the first send and its three re-sends.
  Fail(kCrashPage, 4);
  NoticeManager::checkNeedSendCrashAndLogToGateway();
  for (std::size_t sent = 1; sent <= 4; ++sent) {
    SCOPED_TRACE(sent);
    // 5 s before each send, 5 more before each re-send.
    ASSERT_TRUE(Advance(sent == 1 ? 5 : 10));
    ASSERT_TRUE(Requests(sent));
    // The counter follows the refusals but stops at 3: after sends 1, 2, 3 and 4 it reads 1, 2, 3
    // and 3.
    EXPECT_TRUE(orv::test::Eventually(
        [&] { return beginSendCrashToGatewayByDictNum.load() == static_cast<int>(std::min<std::size_t>(sent, 3)); }));
  }
  // Twice the 10 seconds a re-send would need, so a fifth request would have shown up.
  ASSERT_TRUE(Advance(20));
  EXPECT_EQ(gw_->PageRequests().size(), 4u);
  EXPECT_TRUE(fs::exists(crash));
}

TEST_F(Uploads, ACrashArchiveTooLargeForTheCoreCountsAsARefusal) {
  platform::UserDefaults::standard().setBool("OrvantaCrashUploadGateWayAgreeByUser", true);
  net_->set(platform::ReachableViaWiFi);
  // Random bytes do not shrink when zipped, so the archive stays above the limit the file already
  // exceeds by 4096.
  Write(crashLogDirectory() + "2026-12-16-10-00-00-Orvanta_crash.txt", MAVLEN_CRASH_LOG_MAX + 4096);
  NoticeManager::checkNeedSendCrashAndLogToGateway();
  ASSERT_TRUE(Advance(5));
  // The refusal comes from the core before any request is made, so the counter is the sign to wait
  // for.
  ASSERT_TRUE(
      orv::test::Eventually([] { return beginSendCrashToGatewayByDictNum.load() == 1; }, std::chrono::seconds(60)));
  EXPECT_TRUE(gw_->PageRequests().empty());
}

}  // namespace
}  // namespace orv::app::notice_test
