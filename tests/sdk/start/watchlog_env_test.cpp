// The watch log in a started SDK: records of the store's and the key
// space's operations, their files, the uploads to the test gateway and the
// state kept in the key space. Each scenario in a process of its own.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "env_fixture.h"
#include "platform/json.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/start/sdk_env.h"
#include "sdk/watchlog/watchlog.h"
#include "sdk/watchlog/watchlog_audit.h"
#include "security/fsm/fsm.h"
#include "support/gateway.h"
#include "tunnel/http/kvy_http_sync.h"
#include "support/process.h"
#include "support/wait.h"
#include "watchlog_env.h"

namespace orv::sdk::test {
namespace {

using namespace std::chrono_literals;

TEST(WatchLogEnv, StoreAndKeySpaceOperationsBecomeRecords) {
  RunInChild([](ChildEnv& env) {
    orv::test::Gateway gw;
    ASSERT_TRUE(gw.Start()) << gw.error();
    StartSdk(env, gw);
    const std::string doc = env.work + "/doc";
    ASSERT_EQ(mkdir(doc.c_str(), 0700), 0);
    // Off: nothing is written, and the call succeeds.
    EXPECT_EQ(WatchLog_Api_WriteLog(WATCHLOG_OP_OPEN, (doc + "/off.txt").c_str(), 1), 0);
    EXPECT_EQ(AllRecords(g_stWatchLogCtx.folder), "");

    Watchlog_API_SetState(1, 300);
    ASSERT_EQ(WatchLog_Api_ShouldWriteLog(), 1u);
    const std::string path = doc + "/a<b.txt";
    ASSERT_TRUE(StoreWrite(path, "hello"));        // created
    EXPECT_EQ(StoreRead(path), "hello");           // opened
    EXPECT_EQ(StoreRead(path), "hello");           // the same open within 2 s: no record
    ASSERT_EQ(kvy_rename(path.c_str(), (doc + "/c.txt").c_str()), 0);
    ASSERT_EQ(kvy_remove((doc + "/c.txt").c_str()), 0);
    char cert[] = "certificate bytes";
    KeySpace_CertInfo info{};
    info.pcCert = cert;
    info.ulCertLen = sizeof cert - 1;
    ASSERT_EQ(KeySpace_API_SaveClientCert("alice", &info), 0);
    ASSERT_EQ(KeySpace_API_DeleteClientCert("alice"), 0);

    const auto lines = Lines(AllRecords(g_stWatchLogCtx.folder));
    const struct {
      const char* type;
      const char* name;  // empty: any (the key-space group's name)
    } want[] = {{"1", "a&lt;b.txt"}, {"2", "a&lt;b.txt"}, {"4", "c.txt"}, {"3", "c.txt"}, {"5", ""}, {"7", ""}};
    ASSERT_EQ(lines.size(), std::size(want)) << AllRecords(g_stWatchLogCtx.folder);
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(Between(lines[i], "operateType"), want[i].type) << lines[i];
      if (want[i].name[0] != '\0') {
        EXPECT_EQ(Between(lines[i], "fileName"), want[i].name) << lines[i];
      }
      EXPECT_EQ(Between(lines[i], "userName"), "alice");
    }
    EXPECT_EQ(Between(lines[1], "fileSize"), "5");
    EXPECT_EQ(Between(lines[2], "fileSize"), "5");

    // Off and on again: switching off emptied the exclude list, yet neither
    // the watch log's own file work nor reading its files here is recorded.
    ASSERT_EQ(KVY_API_SetWatchLogState(0), 0);
    Watchlog_API_SetState(1, 300);
    ASSERT_EQ(WatchLog_Api_WriteLog(WATCHLOG_OP_CREATE, (doc + "/again.txt").c_str(), 0), 0);
    const auto again = Lines(AllRecords(g_stWatchLogCtx.folder));
    ASSERT_EQ(again.size(), lines.size() + 1) << AllRecords(g_stWatchLogCtx.folder);
    EXPECT_EQ(Lines(AllRecords(g_stWatchLogCtx.folder)).size(), again.size());
    EXPECT_EQ(Between(again.back(), "fileName"), "again.txt");

    // The first line as an independent script builds it from the same fields.
    ORVANTA_DEVICE_NET_STATUS_S net{};
    net.ulStatus = 999;
    (void)Orvanta_API_GetDeviceNetStatus(&net);
    const std::string device = Between(lines[0], "deviceID");
    ASSERT_FALSE(device.empty());
    const auto py = orv::test::RunPython(
        "import sys\n"
        "t, path, size, dev, user, net, when = sys.stdin.read().split('\\n')[:7]\n"
        "name = path.rsplit('/', 1)[-1]\n"
        "esc = name.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')\n"
        "sys.stdout.write('<dict><key>operateType</key><value>%s</value> <key>fileName</key><value>%s</value>'\n"
        "  '<key>fileSize</key><value>%s</value> <key>processName</key><value>(null)</value> '\n"
        "  '<key>deviceID</key><value>%s</value><key>userName</key><value>%s</value>'\n"
        "  '<key>netWorkStatus</key><value>%s</value> <key>operateTime</key> <value>%s</value></dict>\\n'\n"
        "  % (t, esc, size, dev, user, net, when))\n",
        "1\n" + path + "\n0\n" + device + "\nalice\n" + std::to_string(net.ulStatus) + "\n2017-03-27 12:00:00\n");
    ASSERT_EQ(py.status, 0);
    EXPECT_EQ(lines[0], py.output);
  });
}

TEST(WatchLogEnv, UploadsRemoveOnlyWhatTheGatewayAccepted) {
  RunInChild([](ChildEnv& env) {
    orv::test::Gateway gw;
    ASSERT_TRUE(gw.Start()) << gw.error();
    StartSdk(env, gw);
    Watchlog_API_SetState(1, 300);
    for (const char* name : {"/four.txt", "/five.txt"})
      ASSERT_EQ(WatchLog_Api_WriteLog(WATCHLOG_OP_CREATE, (env.work + name).c_str(), 0), 0);
    g_stWatchLogCtx.currentFile.clear();
    ASSERT_EQ(WatchLog_Api_WriteLog(WATCHLOG_OP_CREATE, (env.work + "/six.txt").c_str(), 0), 0);
    const std::string records = AllRecords(g_stWatchLogCtx.folder);
    ASSERT_EQ(Files(g_stWatchLogCtx.folder).size(), 2u);
    ASSERT_EQ(Lines(records).size(), 3u);

    // Answers differing by a byte keep every record, folded into one file.
    const char* refused[] = {R"({"vgInfo":{"dc":null,"errorCode":"1"}})", R"({"vgInfo":{"dc":null,"errorCode":"0"}} )",
                             ""};
    for (const char* answer : refused) {
      orv::test::GatewayPageReply reply;
      reply.body = answer;
      ASSERT_TRUE(gw.SetPage("POST", kWatchLogPage, {reply}));
      EXPECT_EQ(WatchLog_Upload(), 1) << answer;
      const auto files = Files(g_stWatchLogCtx.folder);
      ASSERT_EQ(files.size(), 1u) << answer;
      EXPECT_EQ(SortedLines(StoreRead(files[0])), SortedLines(records)) << answer;
    }
    const auto refusedPosts = gw.PageRequests();
    ASSERT_EQ(refusedPosts.size(), std::size(refused));
    for (const auto& r : refusedPosts) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.query, "UserID=7&SessionID=s");
      EXPECT_NE(std::find(r.headers.begin(), r.headers.end(), std::pair<std::string, std::string>("Content-Type", "text/plain")),
                r.headers.end());
    }
    gw.Command(R"({"cmd":"page_clear"})");

    // An endless answer ends the post with its own error once past a page;
    // the records stay for the next upload.
    orv::test::GatewayPageReply endless;
    endless.body = "0123456789abcdef";
    endless.stream_size = 512ull << 20;
    endless.chunked = true;
    endless.chunk_size = 64 << 10;
    ASSERT_TRUE(gw.SetPage("POST", kWatchLogPage, {endless, endless}));
    char* address = Orvanta_SDK_Config_GetCurrentGatewayAddress();
    ASSERT_NE(address, nullptr);
    const std::string url = std::string("https://") + address + kWatchLogPage + "?UserID=7&SessionID=s";
    std::free(address);
    EXPECT_EQ(WatchLog_PostLog(url.c_str(), "record", 6), HTTP_ERR_BODY_TOO_LARGE) << url;
    EXPECT_EQ(WatchLog_Upload(), 1);
    const auto kept = Files(g_stWatchLogCtx.folder);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(SortedLines(StoreRead(kept[0])), SortedLines(records));
    gw.Command(R"({"cmd":"page_clear"})");

    // The other accepted text, then the page's own answer.
    orv::test::GatewayPageReply other;
    other.body = R"({"vgInfo":{"dc":success,"errorCode":"1"}})";
    ASSERT_TRUE(gw.SetPage("POST", kWatchLogPage, {other}));
    EXPECT_EQ(WatchLog_Upload(), 0);
    EXPECT_TRUE(Files(g_stWatchLogCtx.folder).empty());
    ASSERT_EQ(WatchLog_Api_WriteLog(WATCHLOG_OP_CREATE, (env.work + "/seven.txt").c_str(), 0), 0);
    const std::string last = AllRecords(g_stWatchLogCtx.folder);
    EXPECT_EQ(WatchLog_Upload(), 0);
    EXPECT_TRUE(Files(g_stWatchLogCtx.folder).empty());
    const auto ups = Uploads(gw);
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[1].path, kWatchLogPage);
    EXPECT_TRUE(ups[1].inflateOk);
    EXPECT_EQ(ups[1].inflated, last);

    // Without a session nothing is posted and the files stay.
    ASSERT_EQ(WatchLog_Api_WriteLog(WATCHLOG_OP_CREATE, (env.work + "/eight.txt").c_str(), 0), 0);
    {
      ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
      std::lock_guard guard(ctx->lock);
      ctx->pstRuntimeConfig->sessionId.reset();
    }
    EXPECT_EQ(WatchLog_Upload(), 1);
    EXPECT_EQ(Files(g_stWatchLogCtx.folder).size(), 1u);
    EXPECT_EQ(Uploads(gw).size(), 2u);
  });
}

TEST(WatchLogEnv, FilesRollOverAndBatchesStayBelowTheLimit) {
  RunInChild([](ChildEnv& env) {
    orv::test::Gateway gw;
    ASSERT_TRUE(gw.Start()) << gw.error();
    StartSdk(env, gw);
    Watchlog_API_SetState(1, 300);
    const std::string longName(200, 'n');
    // About 540 bytes a record: enough for two full files and part of a third.
    for (int i = 0; i < 2100; ++i) {
      const std::string path = env.work + "/" + longName + std::to_string(i);
      ASSERT_EQ(WatchLog_Api_WriteLog(WATCHLOG_OP_CREATE, path.c_str(), 0), 0);
    }
    const auto files = Files(g_stWatchLogCtx.folder);
    ASSERT_GE(files.size(), 3u);
    const std::string all = AllRecords(g_stWatchLogCtx.folder);
    const size_t record = Lines(all).front().size();
    for (size_t i = 0; i < files.size(); ++i) {
      const size_t size = StoreRead(files[i]).size();
      EXPECT_LT(size, kWatchLogFileMax) << files[i];
      // A full file took records until the next would reach the limit.
      if (i + 1 < files.size()) {
        EXPECT_GE(size + record + 10, kWatchLogFileMax) << files[i];
      }
    }
    EXPECT_EQ(WatchLog_Upload(), 0);
    const auto ups = Uploads(gw);
    ASSERT_GE(ups.size(), 3u);
    std::string joined;
    for (const auto& u : ups) {
      EXPECT_TRUE(u.inflateOk);
      EXPECT_LE(u.inflated.size(), 511999u);
      joined += u.inflated;
    }
    EXPECT_EQ(SortedLines(joined), SortedLines(all));
    EXPECT_TRUE(Files(g_stWatchLogCtx.folder).empty());
  });
}

TEST(WatchLogEnv, TheGatewayStateIsKeptAndTheThreadUploadsOnItsInterval) {
  RunInChild([](ChildEnv& env) {
    orv::test::Gateway gw;
    ASSERT_TRUE(gw.Start()) << gw.error();
    StartSdk(env, gw);
    const struct {
      uint32_t state, minutes;
      uint32_t enabled, interval;  // afterwards
      const char* storedEnable;
      const char* storedInterval;
    } cases[] = {
        {1, 5, 1, 5, "1", "5"},
        {2, 60, 1, 5, "1", "5"},          // refused: nothing changes
        {1, 0, 1, 5, "1", "5"},           // interval refused
        {1, 21601, 1, 5, "1", "5"},
        {0, 60, 1, 5, "0", "0"},          // only stored
        {1, 300, 1, 300, "1", "300"},
    };
    for (const auto& c : cases) {
      Watchlog_API_SetState(c.state, c.minutes);
      EXPECT_EQ(WatchLog_Api_ShouldWriteLog(), c.enabled) << c.state << "/" << c.minutes;
      EXPECT_EQ(g_stWatchLogCtx.sendInterval.load(), c.interval) << c.state << "/" << c.minutes;
      EXPECT_EQ(Stored(kWatchLogGroup, "enable"), c.storedEnable) << c.state << "/" << c.minutes;
      EXPECT_EQ(Stored(kWatchLogGroup, "interval"), c.storedInterval) << c.state << "/" << c.minutes;
    }

    ASSERT_EQ(WatchLog_Api_WriteLog(WATCHLOG_OP_CREATE, (env.work + "/x.txt").c_str(), 0), 0);
    const std::string records = AllRecords(g_stWatchLogCtx.folder);
    env.runtime->main().advance(299min);
    EXPECT_TRUE(Uploads(gw).empty());
    env.runtime->main().advance(2min);
    ASSERT_EQ(gw.WaitPageRequests(1, 10s).size(), 1u);
    ASSERT_TRUE(orv::test::Eventually([&] { return Files(g_stWatchLogCtx.folder).empty(); }));
    EXPECT_EQ(Uploads(gw)[0].inflated, records);

    // The end of the task switches off; the next start applies the kept state.
    WatchLog_StopTask();
    EXPECT_EQ(WatchLog_Api_ShouldWriteLog(), 0u);
    EXPECT_EQ(g_stWatchLogCtx.sendInterval.load(), 60u);
    ASSERT_EQ(WatchLog_Init(), 0);
    EXPECT_EQ(WatchLog_Api_ShouldWriteLog(), 1u);
    EXPECT_EQ(g_stWatchLogCtx.sendInterval.load(), 300u);
    EXPECT_EQ(WatchLog_ShouldWriteLog(WATCHLOG_OP_CREATE, (g_stWatchLogCtx.folder + "/a.log").c_str()), 0u);
  });
}

}  // namespace
}  // namespace orv::sdk::test

namespace orv::sdk::test {
namespace {

// Each audited create opens the watch log's own file inside the store's open,
// while another thread uploads: every record is either posted or still kept.
TEST(WatchLogEnv, AuditedCreatesBesideUploadsLoseNoRecord) {
  RunInChild([](ChildEnv& env) {
    orv::test::Gateway gw;
    ASSERT_TRUE(gw.Start()) << gw.error();
    StartSdk(env, gw);
    Watchlog_API_SetState(1, 300);
    const std::string doc = env.work + "/many";
    ASSERT_EQ(mkdir(doc.c_str(), 0700), 0);
    constexpr int kCount = 400;
    // Uploads run beside the creates, as the upload thread's do.
    std::atomic<bool> done{false};
    std::thread uploader([&] {
      while (!done.load()) (void)WatchLog_Upload();
    });
    for (int i = 0; i < kCount; ++i) {
      FSM_FileHandle* f = kvy_fopen((doc + "/f" + std::to_string(i)).c_str(), "w");
      ASSERT_NE(f, nullptr) << i;
      ASSERT_EQ(kvy_fclose(f), 0) << i;
    }
    done.store(true);
    uploader.join();
    size_t uploaded = 0;
    for (const auto& u : Uploads(gw)) uploaded += Lines(u.inflated).size();
    EXPECT_EQ(uploaded + Lines(AllRecords(g_stWatchLogCtx.folder)).size(), static_cast<size_t>(kCount));
  });
}

// A second upload while the first waits for the gateway's answer must not
// post the first one's file again, nor may the first one's removal take a
// newer file that reused the name.
TEST(WatchLogEnv, UploadsCalledTogetherPostEachRecordOnce) {
  RunInChild([](ChildEnv& env) {
    orv::test::Gateway gw;
    ASSERT_TRUE(gw.Start()) << gw.error();
    StartSdk(env, gw);
    Watchlog_API_SetState(1, 300);
    ASSERT_EQ(WatchLog_Api_WriteLog(WATCHLOG_OP_CREATE, (env.work + "/one.txt").c_str(), 0), 0);
    orv::test::GatewayPageReply slow;
    slow.body = kWatchLogAcceptedA;
    slow.delay_ms = 1000;
    ASSERT_TRUE(gw.SetPage("POST", kWatchLogPage, {slow}));
    std::thread first([] { (void)WatchLog_Upload(); });
    // The first post has arrived; its answer is a second away.
    EXPECT_EQ(gw.WaitPageRequests(1, 10s, "POST", kWatchLogPage).size(), 1u);
    (void)WatchLog_Upload();
    ASSERT_EQ(WatchLog_Api_WriteLog(WATCHLOG_OP_CREATE, (env.work + "/two.txt").c_str(), 0), 0);
    first.join();
    // Every post's body inflated here: the scripted answer's post is not
    // inflated by the page.
    std::vector<std::string> names;
    for (const auto& r : gw.PageRequests()) {
      std::string text(kWatchLogFileMax, '\0');
      uLongf length = text.size();
      ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(text.data()), &length, r.body.data(), r.body.size()), Z_OK);
      text.resize(length);
      for (const auto& line : Lines(text)) names.push_back(Between(line, "fileName"));
    }
    for (const auto& line : Lines(AllRecords(g_stWatchLogCtx.folder))) names.push_back(Between(line, "fileName"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "two.txt"}));
  });
}

}  // namespace
}  // namespace orv::sdk::test
