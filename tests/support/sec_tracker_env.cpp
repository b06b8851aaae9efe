// The security tracker over the test gateway: start, switch, and the
// events of its uploads.
#include "support/sec_tracker_env.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/json.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_hooks.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/watchlog/watchlog.h"
#include "sdk/watchlog/watchlog_audit.h"
#include "support/gateway_session.h"
#include "support/watchlog_records.h"
#include "tunnel/http/kvy_http_sync.h"

namespace orv::test {

namespace {

// Entities are undone in list order with "&amp;" last, so text escaped twice loses only one layer:
// "&amp;lt;" becomes "&lt;", not "<". The search resumes after each replacement for the same
// reason.
std::string UnescapeMarkup(std::string text) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// A failed assertion leaves only this function, so the caller has to check for a fatal failure
// before going on. The gateway must be up first because its port goes into the session.
void SecTrackerEnv::Start() {
  ASSERT_TRUE(gw.Start()) << gw.error();
  ASSERT_EQ(kvy_http_init(), HTTP_OK);
  UseGatewaySession(gw.port());
  // The SDK is not started here: the watch log's up-calls are filled as
  // the start fills them.
  sdk::InstallUpCalls({.deviceNetStatus = &Orvanta_API_GetDeviceNetStatus,
                       .currentGatewayAddress = &Orvanta_SDK_Config_GetCurrentGatewayAddress,
                       .loginUserName = &sdk::login::LoginUserName});
  ASSERT_EQ(Tracker_API_InitEnv(), 0);
}

void SecTrackerEnv::SetWatchLog(bool on) {
  ASSERT_EQ(KVY_API_SetWatchLogState(on ? 1 : 0), 0);
  ASSERT_EQ(Tracker_API_SetEnable(), 0);
}

void SecTrackerEnv::Stop() {
  (void)KVY_API_SetWatchLogState(0);
  Tracker_API_Stop();
}

std::string SecTrackerEnv::Waiting() { return AllRecords(std::string(Orvanta_SDK_Config_GetWorkPath()) + "/SecTracker"); }

// Waits for the tracker to go idle, then reads only the uploads past posted_. With 2 seen earlier
// and 5 now, it returns those at index 2 to 4 and sets posted_ to 5. This relies on the gateway's
// list only growing between calls.
std::vector<std::vector<platform::Value>> SecTrackerEnv::Posted() {
  EXPECT_TRUE(Tracker_API_WaitIdle(20000));
  const std::vector<Upload> all = Uploads(gw);
  std::vector<std::vector<platform::Value>> out;
  for (size_t i = posted_; i < all.size(); ++i) {
    EXPECT_EQ(all[i].path, kWatchLogPage);
    EXPECT_EQ(all[i].query, "UserID=7&SessionID=s&LogType=sec_ex");
    std::vector<platform::Value> events;
    for (const std::string& record : Records(all[i].inflated)) {
      const auto event = platform::readJson(UnescapeMarkup(Between(record, "operation")));
      EXPECT_TRUE(event) << record;
      // A record that does not parse fails the test but is left out, so the upload's list comes
      // out shorter.
      if (event) events.push_back(*event);
    }
    out.push_back(std::move(events));
  }
  posted_ = all.size();
  return out;
}

}  // namespace orv::test
