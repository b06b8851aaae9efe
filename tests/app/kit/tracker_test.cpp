// The usage-event front against the SDK's own tracker, switched through its
// key-space group "tracker". The tracker starts once per process, so each
// scenario runs in a child of its own. The developer log is the process's
// one (set up once, by whichever test of the program reads it first), opened
// before the fork so every child writes to the log its parent reads from.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/kit/tracker_manager.h"
#include "base/log/log_service.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/watchlog/tracker_objects.h"
#include "sdk/watchlog/watchlog.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "support/keyspace_env.h"
#include "support/kit_fixture.h"
#include "support/log_capture.h"
#include "support/log_tail.h"
#include "support/sdk_env_child.h"
#include "support/store_env.h"
#include "support/watchlog_records.h"

namespace orv::app::test {
namespace {

struct TrackerScene {
  bool on = false;
  std::string configPlist;  // the bundle's config.plist; empty: none
};

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Starts the tracker with the switch stored as `scene.on`, then runs `body`
// with the developer log read from the scenario's start; stops the tracker
// afterwards.
void WithTracker(const TrackerScene& scene,
                 const std::function<void(const std::string& work, orv::test::LogTail& log)>& body) {
  orv::test::LogTail log;
  sdk::test::RunInChild([&](sdk::test::ChildEnv& env) {
    const std::string bundle = env.runtime->root() + "/bundle";
    CopyAppResources(bundle);
    if (!scene.configPlist.empty()) std::ofstream(bundle + "/config.plist") << scene.configPlist;
    Orvanta_API_SetLoglevel(5);
    KeySpace_Hooks hooks{};
    hooks.getAppId = orv::test::TestAppId;
    KeySpace_SetHooks(&hooks);
    // The encrypted store the tracker writes its records through.
    fsmtest::WorkPath();
    const std::string work = fsmtest::FreshDir("kit-tracker");
    ASSERT_EQ(Orvanta_SDK_Config_SetPath(work.c_str()), 0);
    ASSERT_TRUE(sdk::CreateCtx());
    ASSERT_EQ(Orvanta_SDK_Config_Init(nullptr), 0);
    // The key space's keys, as the SDK's start makes them.
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    KVY_SetInitState(KVY_INIT_READY);
    ASSERT_EQ(Orvanta_KeySpace_API_WriteItem("tracker", "tracker_enable", scene.on ? "1" : "0"), 0);
    ASSERT_EQ(Tracker_API_InitEnv(), 0);
    body(Orvanta_SDK_Config_GetWorkPath(), log);
    Tracker_API_Stop();
    KVY_SetInitState(KVY_INIT_NONE);
    KeySpace_SetHooks(nullptr);
  });
}

const char* const kUserInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>sendLogShouldGetUserInfo</key><string>1</string></dict></plist>\n";

TEST(TrackerFront, OffLogsOnceRecordsNothingAndStillHandsOverTheUserInfoSwitch) {
  WithTracker({false, kUserInfoPlist}, [](const std::string& work, orv::test::LogTail& log) {
    auto& front = TrackerManager::shareManager();
    EXPECT_TRUE(front.firstSetUserInfo());
    EXPECT_TRUE(front.shouldGetUserInfo());
    ASSERT_FALSE(sdk::Tracker::getInstance().shouldGetUserInfo());
    const platform::Value::Dict op{{"loginFailTime", "1.500000"}};
    front.trackerEventWithCategory("Orvanta:UI_LOGIN", "onLogin", "onLogin errorCode=-5", &op);
    EXPECT_TRUE(sdk::Tracker::getInstance().shouldGetUserInfo()) << "the switch reaches the tracker with the first event";
    EXPECT_FALSE(front.firstSetUserInfo());
    // Turned back by someone else, it is not handed over again.
    sdk::Tracker::getInstance().setShouldGetUserInfo(false);
    front.trackerEventWithCategory("Orvanta:UI_LOGIN", "onLogin", "onLogin success", &op);
    front.trackerEventWithCategory("Orvanta:UI_UPDATE", "click_update", "click_update:later", nullptr);
    EXPECT_FALSE(sdk::Tracker::getInstance().shouldGetUserInfo());
    ASSERT_TRUE(Tracker_API_WaitIdle(20000));
    const std::string text = log.take();
    EXPECT_EQ(Count(text, "trackerEventWithCategory enable: NO"), 1u) << text;
    EXPECT_EQ(Count(text, "trackerEventWithCategory enable: YES"), 0u);
    EXPECT_EQ(orv::test::AllRecords(work + "/Tracker"), "");
  });
}

TEST(TrackerFront, OnRecordsEachEventWithItsItemsAndLogsYesOnce) {
  WithTracker({true, ""}, [](const std::string& work, orv::test::LogTail& log) {
    auto& front = TrackerManager::shareManager();
    EXPECT_FALSE(front.shouldGetUserInfo()) << "no config property list";
    const platform::Value::Dict op{{"loginSuccessTime", "2.250000"}};
    front.trackerEventWithCategory("Orvanta:UI_LOGIN", "onLogin", "onLogin success", &op);
    front.trackerEventWithCategory("Orvanta:UI_UPDATE", "click_update", "click_update:later", nullptr);
    ASSERT_TRUE(Tracker_API_WaitIdle(20000));
    const auto records = orv::test::Records(orv::test::AllRecords(work + "/Tracker"));
    ASSERT_EQ(records.size(), 2u);
    const std::string first = orv::test::Between(records[0], "operation");
    EXPECT_EQ(first, R"({
  "action": "onLogin",
  "category": "Orvanta:UI_LOGIN",
  "label": "onLogin success",
  "loginSuccessTime": "2.250000"
})");
    EXPECT_NE(orv::test::Between(records[1], "operation").find("click_update:later"), std::string::npos);
    const std::string text = log.take();
    EXPECT_EQ(Count(text, "trackerEventWithCategory enable: YES"), 1u) << text;
    EXPECT_EQ(Count(text, "trackerEventWithCategory enable: NO"), 0u);

    // A missing label: the tracker's event refuses it; the front passes it on.
    orv::test::LogCapture capture;
    front.trackerEventWithCategory("Orvanta:UI_LOGIN", "onLogin", nullptr, &op);
    ASSERT_TRUE(Tracker_API_WaitIdle(20000));
    EXPECT_TRUE(capture.Has("Tracker: init event failed, param is nil"));
    EXPECT_EQ(orv::test::Records(orv::test::AllRecords(work + "/Tracker")).size(), 2u);
  });
}

TEST(TrackerFront, AConfigWithoutTheEntryMeansNoUserInfo) {
  WithTracker({false, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>sendLogShouldGetUserInfo</key><string>0</string></dict></plist>\n"},
              [](const std::string&, orv::test::LogTail&) {
                EXPECT_FALSE(TrackerManager::shareManager().shouldGetUserInfo());
              });
  WithTracker({false, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>other</key><string>1</string></dict></plist>\n"},
              [](const std::string&, orv::test::LogTail&) {
                EXPECT_FALSE(TrackerManager::shareManager().shouldGetUserInfo());
              });
}

}  // namespace
}  // namespace orv::app::test
