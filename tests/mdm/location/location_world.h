// The location suites' world: the geo world with the runtime's location
// simulator authorised, IOSSupport on the MDM engine's location engine, and
// fixes and failures answered through it as the platform answers them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/shell/ios_support.h"
#include "mdm/location/location.h"
#include "mdm/support/geo_world.h"
#include "platform/location_manager.h"
#include "platform/main_queue.h"

namespace mdmtest {

class LocationWorld : public GeoWorld {
 protected:
  void SetUp() override {
    GeoWorld::SetUp();
    if (HasFatalFailure()) return;
    orv::app::shell::IOSSupport::shared().resetForTesting();
    rt_.runtime().locationSimulator().setAuthorizationStatus(orv::platform::kAuthorizationStatusAuthorizedAlways);
  }
  void TearDown() override {
    orv::platform::MainQueue::shared().runUntilIdle();
    orv::app::shell::IOSSupport::shared().resetForTesting();
    GeoWorld::TearDown();
  }

  static void Policy(const std::string& json) { ASSERT_EQ(MDM_ParseGeoPolicyFromXML(Doc(json).c_str()), 0u); }
  // Pumps main until the engine's log shows the line (after the last take).
  bool LogShows(const std::string& line) {
    std::string seen;
    return orv::platform::MainQueue::shared().runUntil(
        [&] {
          seen += log_.take();
          return seen.find(line) != std::string::npos;
        },
        std::chrono::seconds(20));
  }
  // One fix answered: the platform's handler ran to its end.
  void AnswerFix(double latitude, double longitude) {
    rt_.runtime().locationSimulator().pushFix({latitude, longitude, 5, {}});
    ASSERT_TRUE(LogShows("didUpdateLocations is OK end!!"));
  }
  // A fence check asked for (as the location timer does) and answered.
  void FixAt(double latitude, double longitude) {
    orv::app::shell::IOSSupport::shared().setLastLocationCheckTime(std::nullopt);
    ASSERT_EQ(MDM_App_Location_Agree(), 0u);
    AnswerFix(latitude, longitude);
  }
};

}  // namespace mdmtest
