// The device logout: its acknowledgement posted by the command itself and
// once more by the monitor, the clean-ups, the logs stopped for good (each
// case runs in a process of its own under CTest), the reason-10 wipe and the
// notice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "mdm/monitor/monitor_world.h"
#include "sdk/facade/sdk_context.h"
#include "support/log_tail.h"
#include "support/store_env.h"
#include "support/ui_observer.h"
#include "workbench/context/config.h"

namespace {

class Logout : public mdmtest::MonitorWorld {
 protected:
  static long UserLogSize() {
    struct stat st {};
    return ::stat((orv::test::LogTail::folder() + "/user_log.txt").c_str(), &st) == 0 ? st.st_size : -1;
  }
  void StoreMarker() const {
    Mavlen_Make_Dir((home_ + "/cfg").c_str());
    ASSERT_TRUE(fsmtest::StoreWrite(home_ + "/cfg/probe", "x"));
  }
  bool MarkerGone() const {
    std::string bytes;
    return !fsmtest::StoreRead(home_ + "/cfg/probe", &bytes);
  }
};

TEST_F(Logout, CommandAcknowledgesBeforeItWipesStopsTheLogsAndTellsTheScreens) {
  orv::test::UiObserver ui;
  StoreMarker();
  Queue(R"({"CommandUUID":"l1","RequestType":"LogoutDevice"})");
  Session();
  const auto results = Results();
  // The command's own post comes before the wipe; the monitor's second one
  // follows the wipe, whose SDK reset leaves no gateway to post to.
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].contains("plist"));
  EXPECT_EQ(results[0]["plist"]["CommandUUID"].asString(), "l1");
  EXPECT_EQ(results[0]["plist"]["Status"].asString(), "Acknowledged");
  EXPECT_TRUE(MarkerGone());
  auto logoutNotice = [&]() -> std::string {
    for (const auto& n : ui.received()) {
      if (n.userInfo["msgCode"].asString() == "LogoutDevice") return n.userInfo["state"].asString();
    }
    return "none";
  };
  ASSERT_TRUE(ui.PumpUntil([&] { return logoutNotice() != "none"; }));
  EXPECT_EQ(logoutNotice(), "1");
  const long before = UserLogSize();
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "written after the logout");
  Orvanta_API_Service_WriteLog("MDM", ORVANTA_LOG_CRITICAL, "written after the logout");
  EXPECT_EQ(UserLogSize(), before);
}

TEST_F(Logout, PreviousAssetsLogOutAsOfflineLogout) {
  StoreMarker();
  EXPECT_EQ(MDM_Execute_LogoutPreviousAssets(), 1u);
  const auto results = Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["plist"]["CommandUUID"].asString(), "OfflineLogout");
  EXPECT_TRUE(MarkerGone());
}

TEST_F(Logout, ClientUnregistrationWipesWhenTheGatewaySaysYes) {
  StoreMarker();
  Mdm(R"("post_replies":["1"])");
  int32_t error = 0;
  EXPECT_EQ(MDM_Execute_ClientUnregisterDevice(&error), 0u);
  const auto results = Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["plist"]["CommandUUID"].asString(), "ClientLogoutDevice");
  EXPECT_TRUE(MarkerGone());
  // The screen-lock clearing made the SDK facade, which watches the app.
  orv::sdk::SDKContext::releaseInstance();
}

}  // namespace
