// The usage tracker in a started SDK: the two switches, the records of the
// C producers and of the objects, the uploads of both kinds and the basic
// info. Each scenario in a process of its own.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "env_fixture.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "sdk/config/config.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/osal/osal.h"
#include "sdk/watchlog/tracker_objects.h"
#include "sdk/watchlog/watchlog.h"
#include "sdk/watchlog/watchlog_audit.h"
#include "security/fsm/fsm.h"
#include "support/process.h"
#include "watchlog_env.h"

namespace orv::sdk::test {
namespace {

using namespace std::chrono_literals;

// Starts the SDK against a test gateway, turns the usage and security records on or off, and
// compares what lands in the Tracker and SecTracker folders with what the gateway receives.
// Producers and upload calls only queue work for the tracker's worker, so a test calls Settle
// before it reads new records or uploads. A switch is set first and Tracker_API_SetEnable called
// after it.
std::string Folder(const char* name) { return std::string(Orvanta_SDK_Config_GetWorkPath()) + name; }

// A timeout here is a fatal failure, but it returns only from this helper; the calling test goes
// on.
void Settle() { ASSERT_TRUE(Tracker_API_WaitIdle(20000)); }

// Changes the scripted network first and refreshes the SDK's status second, so that the next
// upload is judged by the new network. Only Wi-Fi carries a network identity.
void OnNetwork(const std::shared_ptr<platform::ScriptedReachability>& source, platform::NetworkStatus status) {
  if (status == platform::ReachableViaWiFi)
    source->set(status, platform::WifiNetwork{"office", "b1"});
  else
    source->set(status);
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  SyncRuntimeNet();
}

TEST(TrackerEnv, SwitchesDecideWhatIsRecordedAndSent) {
  RunInChild([](ChildEnv& env) {
    orv::test::Gateway gw;
    ASSERT_TRUE(gw.Start()) << gw.error();
    auto source = std::make_shared<platform::ScriptedReachability>();
    platform::Runtime::current().setReachabilitySource(source);
    StartSdk(env, gw);
    // Wi-Fi from the start, so the refusals below come from the switches and not from the network.
    OnNetwork(source, platform::ReachableViaWiFi);
    const std::string usage = Folder("/Tracker"), security = Folder("/SecTracker");
    // The angle brackets are there to be escaped when the event becomes a record.
    const platform::Value::Dict shot{{"InterfaceName", "Main<View>"}, {"screenShotImage", "QUJD"}};
    const TrackerEvent event("sdk", "mdm", "screen shot", &shot);

    // Both off: nothing is recorded or queued.
    EXPECT_EQ(Tracker_API_UploadLog(0, 0), 1);
    // The second argument picks the kind, 0 for usage and 1 for security; an answer of 1 means
    // nothing was queued.
    EXPECT_EQ(Tracker_API_UploadLog(0, 1), 1);
    Tracker_API_FormatLogDate("network", "change", R"("old-state":"wifi","new-state":"3g")");
    SecTracker::getInstance().send(&event);
    EXPECT_EQ(AllRecords(usage) + AllRecords(security), "");

    // The watch log on: security records only.
    Watchlog_API_SetState(1, 300);
    ASSERT_EQ(Tracker_API_SetEnable(), 0);
    // The stored value follows the usage switch alone: it stays 0 although security records are
    // now on.
    EXPECT_EQ(Stored("tracker", "tracker_enable"), "0");
    Tracker_API_FormatLogDate("network", "change", R"("old-state":"wifi","new-state":"3g")");
    SecTracker::getInstance().send(&event);
    // Of these three producers only SecTracker may leave a record; the other two write usage
    // records, which are still off.
    Tracker::getInstance().send(&event);
    Settle();
    EXPECT_EQ(AllRecords(usage), "");
    // Read before the upload, because an accepted upload removes the file and this text is what
    // the gateway must have received.
    const std::string secRecords = AllRecords(security);
    ASSERT_EQ(Records(secRecords).size(), 1u) << secRecords;
    const std::string op = Between(secRecords, "operation");
    EXPECT_NE(op.find("Main&lt;View&gt;"), std::string::npos) << op;
    // A record is itself tagged text, so a raw bracket inside the operation could be taken for a
    // tag.
    EXPECT_EQ(op.find('<'), std::string::npos) << op;

    // A security upload goes to the watch log's page with LogType=sec_ex.
    ASSERT_EQ(Tracker_API_UploadLog(0, 1), 0);
    Settle();
    auto ups = Uploads(gw);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].path, kWatchLogPage);
    EXPECT_EQ(ups[0].query, "UserID=7&SessionID=s&LogType=sec_ex");
    EXPECT_EQ(ups[0].inflated, secRecords);
    EXPECT_TRUE(Files(security).empty());

    // Usage on: the producers' records, kept on a cellular network.
    Tracker_API_SetUsageSwitch(1);
    ASSERT_EQ(Tracker_API_SetEnable(), 0);
    EXPECT_EQ(Stored("tracker", "tracker_enable"), "1");
    Tracker_API_FormatLogDate("network", "change", R"("old-state":"wifi","new-state":"3g")");
    Tracker_API_FormatLogDate("login", "duration", R"("result":"fail","ErrorCode":-5,"keep-time":3)");
    Settle();
    const std::string usageRecords = AllRecords(usage);
    const auto lines = Records(usageRecords);
    ASSERT_EQ(lines.size(), 2u) << usageRecords;
    EXPECT_EQ(Between(lines[0], "time"), "2017-03-27 12:00:00");
    // The comparison is exact, including the blank before "label"; the producer's fragment follows
    // the label unchanged.
    EXPECT_EQ(Between(lines[0], "operation"),
              R"({"action":"network","category":"sdk", "label":"change","old-state":"wifi","new-state":"3g"})");
    EXPECT_EQ(Between(lines[1], "operation"),
              R"({"action":"login","category":"sdk", "label":"duration","result":"fail","ErrorCode":-5,"keep-time":3})");
    OnNetwork(source, platform::ReachableViaWWAN);
    // The call still answers 0 on a cellular network, since it only queues. The upload count
    // staying at 1 and the unchanged records show that nothing was sent.
    ASSERT_EQ(Tracker_API_UploadLog(0, 0), 0);
    Settle();
    EXPECT_EQ(Uploads(gw).size(), 1u);
    EXPECT_EQ(AllRecords(usage), usageRecords);
    OnNetwork(source, platform::ReachableViaWiFi);
    ASSERT_EQ(Tracker_API_UploadLog(0, 0), 0);
    Settle();
    ups = Uploads(gw);
    // One security upload from before plus this usage upload.
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[1].path, "/mdm_sdkAppLog.html");
    EXPECT_EQ(ups[1].query, "userId=7&sessionId=s");
    EXPECT_EQ(ups[1].inflated, usageRecords);
    EXPECT_TRUE(Files(usage).empty());

    // An event without a label has no text and records nothing.
    const TrackerEvent unlabeled("sdk", "mdm", nullptr, &shot);
    EXPECT_FALSE(unlabeled.getString());
    Tracker::getInstance().send(&unlabeled);
    Settle();
    EXPECT_EQ(AllRecords(usage), "");

    // A refused answer keeps the file for the next upload.
    Tracker::getInstance().send(&event);
    Settle();
    orv::test::GatewayPageReply refused;
    // Only the body of the reply is set; with "no" as the answer the record must still be in the
    // folder afterwards.
    refused.body = "no";
    ASSERT_TRUE(gw.SetPage("POST", "/mdm_sdkAppLog.html", {refused}));
    ASSERT_EQ(Tracker_API_UploadLog(0, 0), 0);
    Settle();
    EXPECT_EQ(Records(AllRecords(usage)).size(), 1u);

    // Both off again: the worker ends and nothing is queued.
    Tracker_API_SetUsageSwitch(0);
    (void)KVY_API_SetWatchLogState(0);
    ASSERT_EQ(Tracker_API_SetEnable(), 0);
    // The record kept after the refused upload is still waiting, yet the answer is 1: the switch
    // decides, not the files.
    EXPECT_EQ(Tracker_API_UploadLog(0, 0), 1);
    EXPECT_EQ(Tracker_API_UploadLog(0, 1), 1);
  });
}

TEST(TrackerEnv, SwitchSetBeforeTheStartIsOnlyStored) {
  RunInChild([](ChildEnv& env) {
    orv::test::Gateway gw;
    ASSERT_TRUE(gw.Start()) << gw.error();
    // Before the tracker's start there is no worker to start or stop.
    (void)Tracker_API_SetEnable();
    StartSdk(env, gw);
    Tracker_API_SetUsageSwitch(1);
    // This call, made after the start, is the one that must bring the worker up; the record below
    // proves that it runs.
    ASSERT_EQ(Tracker_API_SetEnable(), 0);
    Tracker_API_FormatLogDate("network", "change", R"("old-state":"wifi","new-state":"3g")");
    Settle();
    EXPECT_NE(AllRecords(Folder("/Tracker")).find("new-state"), std::string::npos);
  });
}

// The store's failures are usage records; the worker's own file failing
// (here its folder replaced by a file) must not record itself, or each
// failed save queues another and the worker never idles.
TEST(TrackerEnv, TheWorkersOwnFailedSaveRecordsNothingMore) {
  RunInChild([](ChildEnv& env) {
    orv::test::Gateway gw;
    ASSERT_TRUE(gw.Start()) << gw.error();
    StartSdk(env, gw);
    Tracker_API_SetUsageSwitch(1);
    ASSERT_EQ(Tracker_API_SetEnable(), 0);
    const std::string usage = Folder("/Tracker");
    std::filesystem::remove_all(usage);
    // A plain file under the folder's name makes every open below it fail. The temporary stream
    // closes at the end of the statement, before the record is queued.
    std::ofstream(usage) << "not a folder";
    Tracker_API_FormatLogDate("network", "change", R"("old-state":"wifi","new-state":"3g")");
    EXPECT_TRUE(Tracker_API_WaitIdle(20000)) << "the worker idles after the failed save";

    // A failure elsewhere is still recorded, once the folder is back.
    std::filesystem::remove(usage);
    std::filesystem::create_directory(usage);
    Tracker_API_FormatLogDate("network", "change", R"("old-state":"3g","new-state":"wifi")");
    // The folder does not exist, so the open gives null and the store adds its own open-fail
    // record after the network change.
    EXPECT_EQ(kvy_fopen((Folder("/Nowhere") + "/x.log").c_str(), "r"), nullptr);
    Settle();
    const auto lines = Records(AllRecords(usage));
    // Two records, the first with the new state wifi: the change to 3g whose save failed was not
    // written later.
    ASSERT_EQ(lines.size(), 2u) << AllRecords(usage);
    EXPECT_NE(Between(lines[0], "operation").find(R"("new-state":"wifi")"), std::string::npos) << lines[0];
    EXPECT_NE(Between(lines[1], "operation").find(R"("action":"fsm","category":"sdk", "label":"open-fail")"),
              std::string::npos)
        << lines[1];
  });
}

TEST(TrackerEnv, AFullFileIsSentBeforeTheRecordThatWouldPassTheLimit) {
  RunInChild([](ChildEnv& env) {
    orv::test::Gateway gw;
    ASSERT_TRUE(gw.Start()) << gw.error();
    StartSdk(env, gw);
    Watchlog_API_SetState(1, 300);
    ASSERT_EQ(Tracker_API_SetEnable(), 0);
    const std::string security = Folder("/SecTracker");
    const std::string big(100000, 'x');
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Tracker_CreateEventLogByType(1, "t", "b", big.c_str()), 0);
    // Each record adds 112 bytes of tags, time, basic part and newline to its text. Six records
    // make 500,000 + 11,000 + 672 = 511,672 bytes, just within 512,000.
    const std::string fill(11000, 'f');
    ASSERT_EQ(Tracker_CreateEventLogByType(1, "t", "b", fill.c_str()), 0);
    Settle();
    const std::string six = AllRecords(security);
    ASSERT_EQ(Lines(six).size(), 6u);
    ASSERT_LE(six.size(), 512000u);
    EXPECT_TRUE(Uploads(gw).empty());
    // About 511,700 bytes so far: this one would pass 512,000.
    const std::string last = std::string(1000, 'z') + "last<";
    // The bracket grows to four characters, so this record takes 1,008 + 112 = 1,120 bytes and
    // would bring the file to 512,792.
    ASSERT_EQ(Tracker_CreateEventLogByType(1, "t", "b", last.c_str()), 0);
    Settle();
    const auto ups = Uploads(gw);
    ASSERT_EQ(ups.size(), 1u);
    // The upload holds the six earlier records only; the seventh starts a new file.
    EXPECT_EQ(ups[0].inflated, six);
    const auto files = Files(security);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(StoreRead(files[0]),
              "<dict><key>time</key><value>t</value><key>basic</key><value>b</value><key>operation</key>"
              "<value>" + std::string(1000, 'z') + "last&lt;</value></dict>\n");
    // A record of 512,000 bytes or more is refused.
    const std::string huge(512000, 'y');
    // The call answers 0 even for this record; the refusal shows only in the line count, which
    // stays at 1.
    ASSERT_EQ(Tracker_CreateEventLogByType(1, "t", "b", huge.c_str()), 0);
    Settle();
    EXPECT_EQ(Lines(AllRecords(security)).size(), 1u);
  });
}

TEST(TrackerEnv, BasicInfoIsJsonWithTheSignedZone) {
  RunInChild([](ChildEnv& env) {
    orv::test::Gateway gw;
    ASSERT_TRUE(gw.Start()) << gw.error();
    StartSdk(env, gw);
    // The OS layer's device id, when it has one, is in the security kind's.
    std::string device;
    if (char* id = Orvanta_OS_API_GetDeviceID()) {
      device = id;
      free(id);
    }
    const struct {
      const char* tz;
      const char* zone;
    } zones[] = {{"<+0530>-5:30", "5"}, {"<-05>5", "-5"}, {"UTC", "0"}};
    // In a POSIX TZ value the offset counts westwards, so -5:30 lies ahead of UTC. The zone is in
    // whole hours: 5:30 gives 5.
    for (const auto& z : zones) {
      setenv("TZ", z.tz, 1);
      // Makes the C library take up the changed TZ before the two infos are built.
      tzset();
      const std::string usage = Tracker::getInstance().getBasicInfo();
      const std::string security = SecTracker::getInstance().getBasicInfo();
      // A zero byte separates the three parts for the script's split. It is built as a
      // one-character string because the literal "\0" would convert to an empty one. An empty
      // device means the security info must have no deviceid.
      const auto py = orv::test::RunPython(
          "import json, sys\n"
          "a, b, device = sys.stdin.read().split('\\0')\n"
          "u, s = json.loads(a), json.loads(b)\n"
          "base = {'packagename', 'deviceinfo', 'os', 'sdkversion', 'version', 'zone'}\n"
          "assert set(u) == base, sorted(u)\n"
          "assert base <= set(s) and set(s) <= base | {'username', 'deviceid'}, sorted(s)\n"
          "assert isinstance(u['zone'], int) and u['zone'] == s['zone']\n"
          "assert s.get('deviceid') == (device or None), s\n"
          "assert a.count('\\n') > 3\n"
          "print(u['zone'], end='')\n",
          usage + std::string(1, '\0') + security + std::string(1, '\0') + device);
      EXPECT_EQ(py.status, 0) << z.tz << "\n" << usage << "\n" << security;
      EXPECT_EQ(py.output, z.zone) << z.tz;
    }
  });
}

}  // namespace
}  // namespace orv::sdk::test
