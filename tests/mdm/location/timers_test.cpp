// The location and GPS timers on the virtual clock: the location notice once
// per login, the reports waiting for the user's answer and then every
// `cycle` minutes, the background variant, the GPS check, two GPS requests
// at once, "ReportGPS" and the reset.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "app/shell/ios_support.h"
#include "mdm/location/location_world.h"
#include "mdm/context/context.h"
#include "mdm/monitor/monitor.h"
#include "support/wait.h"
#include "workbench/mdmhooks/mdmhooks.h"

namespace {

using namespace std::chrono_literals;
using orv::app::shell::IOSSupport;

class Timers : public mdmtest::LocationWorld {
 protected:
  void SetUp() override {
    LocationWorld::SetUp();
    clock_ = rt_.runtime().virtualClock();
    ASSERT_NE(clock_, nullptr);
  }
  // Pumps main until a fix was asked for (the request's thread reached the
  // platform).
  static bool FixAsked() {
    return orv::platform::MainQueue::shared().runUntil([] { return IOSSupport::shared().locMan() != nullptr; }, 20s);
  }
  static bool NoFixAsked() { return IOSSupport::shared().locMan() == nullptr && g_ulGPSLocationFlag.load() == 0; }
  static size_t Locations() { return Geo("")["locations"].count(); }

  orv::platform::VirtualClock* clock_ = nullptr;
};

const char* const kOneFence = R"({"response": true, "cycle": 1, "GeoListHandle": 2, "fences": [[116.4, 39.9, 5.0]]})";

TEST_F(Timers, TheNoticeOncePerLoginThenAReportEveryCycle) {
  Policy(kOneFence);
  g_stMavlenPolicyCfgSave.ulPostLocationEn = 1;
  g_stMavlenPolicyCfgSave.ulLocationState = 1;
  MDM_Locataion_Timer();
  EXPECT_EQ(Head(), R"({"msgCode":"location","state":1,"mode":"1"})");
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulLocSendMesState, 1u);
  EXPECT_EQ(Location_Message_Sended_WaitingResult.load(), 1u);
  EXPECT_EQ(g_ulLocation_Rail_Change.load(), 1u);
  // Waiting for the answer: nothing more.
  MDM_API_ClearMsgCodeQueue();
  clock_->advanceBy(120s);
  MDM_Locataion_Timer();
  EXPECT_EQ(Queued(), 0);
  EXPECT_TRUE(NoFixAsked());

  // The user answered: a fix now, then one per minute.
  Location_Message_Sended_WaitingResult.store(0);
  g_stMavlenPolicyCfgSave.ulLocSendMesState = 0;
  MDM_Locataion_Timer();
  ASSERT_TRUE(FixAsked());
  AnswerFix(39.9, 116.4);
  EXPECT_EQ(Locations(), 1u);
  EXPECT_EQ(Queued(), 0);  // the notice went once
  clock_->advanceBy(59s);
  MDM_Locataion_Timer();
  EXPECT_TRUE(NoFixAsked());
  clock_->advanceBy(1s);
  MDM_Locataion_Timer();
  ASSERT_TRUE(FixAsked());
  IOSSupport::shared().setLastLocationCheckTime(std::nullopt);
  AnswerFix(39.9, 116.4);
  EXPECT_EQ(Locations(), 2u);

  // A new login asks again.
  MDM_APP_Location_ResetFlags();
  Policy(kOneFence);
  g_stMavlenPolicyCfgSave.ulPostLocationEn = 1;
  MDM_Locataion_Timer();
  EXPECT_EQ(Head(), R"({"msgCode":"location","state":1,"mode":"1"})");
}

TEST_F(Timers, TheBackgroundVariantByConsent) {
  Policy(kOneFence);
  g_stMavlenPolicyCfgSave.ulPostLocationEn = 1;
  MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_LOCATION, MDM_VIOLATION_STATE_NO);
  // Neither agreed nor unset: nothing at all.
  g_stMavlenPolicyCfgSave.ulLocationState = 2;
  EXPECT_EQ(MDM_Locataion_Timer_ForIOSBACK(), 0u);
  EXPECT_TRUE(NoFixAsked());
  EXPECT_EQ(LocationState(), 0u);
  // Unset with response: the missing position is a violation.
  clock_->advanceBy(60s);
  g_stMavlenPolicyCfgSave.ulLocationState = 0;
  EXPECT_EQ(MDM_Locataion_Timer_ForIOSBACK(), 0u);
  EXPECT_TRUE(NoFixAsked());
  EXPECT_EQ(LocationState(), 1u);
  EXPECT_EQ(MDM_APP_GetLocationFlag(), 0);
  // Reports off, fences on: the fix is asked for on the calling thread.
  clock_->advanceBy(60s);
  g_stMavlenPolicyCfgSave.ulPostLocationEn = 0;
  EXPECT_EQ(MDM_Locataion_Timer_ForIOSBACK(), 0u);
  EXPECT_NE(IOSSupport::shared().locMan(), nullptr);
  EXPECT_EQ(g_ulGPSLocationFlag.load(), MDM_GPS_FLAG_CHECK);
  AnswerFix(39.9, 116.4);
  EXPECT_EQ(Locations(), 0u);
}

TEST_F(Timers, TheGpsCheckRunsEveryCheckTimeInTheWorkspaceOnly) {
  Policy(kOneFence);
  {
    MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
    MdmLock lock(&policy->stLock);
    policy->lIllegalActCheckTime = 2;
  }
  rt_.runtime().locationSimulator().setServicesEnabled(false);
  const std::string notice = R"({"msgCode":"gpscheck","state":1})";
  MDM_Check_GPS_Timer();
  EXPECT_EQ(Head(), notice);
  MDM_API_ClearMsgCodeQueue();
  clock_->advanceBy(119s);
  MDM_Check_GPS_Timer();
  EXPECT_EQ(Queued(), 0);
  clock_->advanceBy(1s);
  g_eOrvanta_Status.store(2);
  MDM_Check_GPS_Timer();
  EXPECT_EQ(Queued(), 0);
  g_eOrvanta_Status.store(ORVANTA_STATUS_IN_WORKSPACE);
  MDM_Check_GPS_Timer();
  EXPECT_EQ(Head(), notice);
  // Services on: a fix with the check's bit instead.
  MDM_API_ClearMsgCodeQueue();
  rt_.runtime().locationSimulator().setServicesEnabled(true);
  clock_->advanceBy(120s);
  MDM_Check_GPS_Timer();
  EXPECT_EQ(Queued(), 0);
  EXPECT_EQ(g_ulGPSLocationFlag.load(), MDM_GPS_FLAG_GPSCHECK);
  EXPECT_NE(IOSSupport::shared().locMan(), nullptr);
}

TEST_F(Timers, ASecondGpsRequestWaitsTenSecondsAtMost) {
  g_ulGPSLocationFlag.store(MDM_GPS_FLAG_CHECK);  // a fix outstanding that never ends
  auto second = std::async(std::launch::async, [] { return MDM_APP_CHECK_GPS(0); });
  for (int step = 1; step <= 10; ++step) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(orv::test::Eventually([&] {
      const auto next = clock_->nextDeadline();
      return next.has_value() && *next - clock_->now() == 1s;
    }));
    EXPECT_EQ(g_ulGPSLocationFlag.load(), MDM_GPS_FLAG_CHECK);
    clock_->advanceBy(1s);
  }
  ASSERT_TRUE(FixAsked());
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(second.get(), 0u);
  EXPECT_EQ(g_ulGPSLocationFlag.load(), MDM_GPS_FLAG_CHECK | MDM_GPS_FLAG_GPSCHECK);
}

TEST_F(Timers, ReportGpsPostsTheConvertedPositionOnceTheFixArrives) {
  Policy(kOneFence);
  g_stMavlenPolicyCfgSave.ulPostLocationEn = 1;
  g_stMavlenPolicyCfgSave.ulLocationState = 1;
  MDM_CMD_S cmd{};
  std::strcpy(cmd.acRequestType, "ReportGPS");
  std::strcpy(cmd.acCommandUUID, "c1");
  char response[4096] = "";
  auto done = std::async(std::launch::async, [&] { return MDM_Execute_GetLocationInfo(&cmd, response, sizeof response); });
  ASSERT_TRUE(FixAsked());
  EXPECT_EQ(g_ulGPSLocationFlag.load(), MDM_GPS_FLAG_REPORT);
  AnswerFix(39.9, 116.4);
  // The command then sleeps on the clock before it answers.
  for (int i = 0; i < 600 && done.wait_for(10ms) != std::future_status::ready; ++i) clock_->advanceBy(1s);
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0u);
  const mdmtest::Value got = Geo("");
  ASSERT_EQ(got["locations"].count(), 1u);
  char lat[32], lon[32];
  MDM_WSGtoGCJ("39.900000", "116.400000", lat, lon);
  EXPECT_EQ(got["locations"][0]["json"]["latitude"].asString(), lat);
  EXPECT_EQ(got["locations"][0]["json"]["longitude"].asString(), lon);
}

TEST_F(Timers, TheResetReturnsToTheStateBeforeLogin) {
  Policy(kOneFence);
  Location_state_alreadySet.store(1);
  Location_Message_Sended_WaitingResult.store(1);
  firstTimeCheck.store(1);
  g_ulGPSLocationFlag.store(5);
  g_stMavlenPolicyCfgSave.ulPostLocationEn = 1;
  g_stMavlenPolicyCfgSave.ulLocationState = 1;
  // The workspace core's clean-up reaches it through its hook.
  auto reset = g_funcLocationResetFlags.load();
  ASSERT_NE(reset, nullptr);
  reset();
  EXPECT_EQ(Location_state_alreadySet.load(), 0u);
  EXPECT_EQ(Location_Message_Sended_WaitingResult.load(), 0u);
  EXPECT_EQ(firstTimeCheck.load(), 0u);
  EXPECT_EQ(g_ulGPSLocationFlag.load(), 0u);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulPostLocationEn, 0u);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulLocationState, 3u);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulGeoFenceNum, 0u);
  EXPECT_EQ(Count(), 0u);
  EXPECT_TRUE(Fences().empty());
}

}  // namespace
