// The fence check end to end: fixes and failures of the location simulator
// through IOSSupport and the engine's location engine, with the violation,
// its report and notice, and the location report at the test gateway.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "mdm/location/location_world.h"
#include "mdm/geo/geo.h"

namespace {

using mdmtest::Value;

// Fixture for fence checks. Each test loads a policy, lets the simulator answer with a fix or an
// error, then reads the violation state and what reached the gateway. Fences are placed in
// converted coordinates because the check converts a platform fix before measuring.
class FenceCheck : public mdmtest::LocationWorld {
 protected:
  // The converted position of the fix at (39.9, 116.4), as the check gets it.
  void SetUp() override {
    LocationWorld::SetUp();
    transform(39.9, 116.4, &gcjLat_, &gcjLon_);
  }
  // A fence is longitude, latitude and radius in kilometres, in that order. The first one, at (10,
  // 10), is far from the fix, so a match requires going on to the second. Seventeen digits bring
  // each double back unchanged after parsing.
  std::string FenceAround(double radius) const {
    char json[256];
    std::snprintf(json, sizeof json,
                  R"({"response": %s, "cycle": 1, "GeoListHandle": 2, "fences": [[10.0, 10.0, 1.0], [%.17g, %.17g, %.17g]]})",
                  response_ ? "true" : "false", gcjLon_, gcjLat_, radius);
    return json;
  }
  // The only fence lies more than 900 km from the fix, far beyond its radius of 5.
  std::string FenceFarAway() const {
    return std::string(R"({"response": )") + (response_ ? "true" : "false") +
           R"(, "cycle": 1, "GeoListHandle": 2, "fences": [[121.47, 31.23, 5.0]]})";
  }
  // Starts a test with the violation already set, so a state of 0 afterwards proves that the check
  // cleared it. The queue and recorded pages are emptied so that raising it leaves no trace.
  void Raise() {
    MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_LOCATION, MDM_VIOLATION_STATE_YES);
    MDM_API_ClearMsgCodeQueue();
    gw_->ClearPages(false);
  }
  double gcjLat_ = 0;
  double gcjLon_ = 0;
  bool response_ = true;
};

TEST_F(FenceCheck, AFixInsideAFenceClearsTheViolation) {
  Policy(FenceAround(1.0));
  Raise();
  FixAt(39.9, 116.4);
  EXPECT_EQ(LocationState(), 0u);
  EXPECT_EQ(g_ulGPSLocationFlag.load(), 0u);
  // The converted position is kept in the saved policy.
  char lat[32];
  // The policy stores the latitude as text with six decimals.
  std::snprintf(lat, sizeof lat, "%.6f", gcjLat_);
  EXPECT_STREQ(g_stMavlenPolicyCfgSave.acLatitude, lat);
}

TEST_F(FenceCheck, OutsideEveryFenceRaisesItWithItsReportAndNotice) {
  Policy(FenceFarAway());
  FixAt(39.9, 116.4);
  EXPECT_EQ(LocationState(), 1u);
  // The flag is 1 when a position was known and lay outside, and 0 when none could be had. The
  // notice's mode carries the same number.
  EXPECT_EQ(MDM_APP_GetLocationFlag(), 1);
  const auto reports = WaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].logType, "geofencing");
  EXPECT_NE(reports[0].logInfo.find("Device has exited from the Geo-fence."), std::string::npos) << reports[0].logInfo;
  EXPECT_EQ(Head(), R"({"msgCode":"location","state":11,"mode":1})");
}

TEST_F(FenceCheck, ALocationErrorCountsAsAViolationOnlyWithResponse) {
  for (const bool response : {true, false}) {
    SCOPED_TRACE(response);
    // Must come before FenceFarAway, which writes this flag into the policy.
    response_ = response;
    Policy(FenceFarAway());
    MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_LOCATION, MDM_VIOLATION_STATE_NO);
    MDM_API_ClearMsgCodeQueue();
    gw_->ClearPages(false);
    g_stMavlenPolicyCfgSave.ulGeoFencingEn = 1;
    orv::app::shell::IOSSupport::shared().setLastLocationCheckTime(std::nullopt);
    ASSERT_EQ(MDM_App_Location_Agree(), 0u);
    // An error is pushed in place of a fix, so FixAt cannot be used: it waits for a log line of
    // the update handler.
    rt_.runtime().locationSimulator().pushError(orv::platform::kLocationErrorNetwork);
    ASSERT_TRUE(LogShows("MDM_CheckLocation end"));
    if (response) {
      EXPECT_EQ(LocationState(), 1u);
      EXPECT_EQ(MDM_APP_GetLocationFlag(), 0);
      const auto reports = WaitReports(1);
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_NE(reports[0].logInfo.find("Failed to obtain location information."), std::string::npos);
      EXPECT_EQ(Head(), R"({"msgCode":"location","state":11,"mode":0})");
    } else {
      // Without response a missing position changes nothing: no state, no notice and no report.
      EXPECT_EQ(LocationState(), 0u);
      EXPECT_EQ(Queued(), 0);
      EXPECT_TRUE(Reports().empty());
    }
  }
}

// With no fence to be outside of, an earlier violation is withdrawn instead of being left
// standing.
TEST_F(FenceCheck, NoFencesClearIt) {
  Policy(R"({"response": true, "cycle": 1, "GeoListHandle": 2, "fences": []})");
  Raise();
  FixAt(39.9, 116.4);
  EXPECT_EQ(LocationState(), 0u);
}

TEST_F(FenceCheck, ADistanceEqualToTheRadiusIsInside) {
  // The texts parse to exactly these doubles.
  const double lat = 39.95, lon = 116.5;
  const double fenceLat = 39.9, fenceLon = 116.4;
  const double r = haversine_km(fenceLat, fenceLon, lat, lon);
  // A radius of exactly r still counts as inside. nextafter gives the largest double below r, and
  // that smallest possible step already puts the position outside.
  for (const auto& [radius, state] : {std::pair{r, 0u}, std::pair{std::nextafter(r, 0.0), 1u}}) {
    char json[256];
    std::snprintf(json, sizeof json,
                  R"({"response": true, "cycle": 1, "GeoListHandle": 2, "fences": [[%.17g, %.17g, %.17g]]})", fenceLon,
                  fenceLat, radius);
    Policy(json);
    // Called directly, longitude first. It measures the coordinates as given, so the plain
    // distance computed above applies without conversion.
    MDM_CheckLocation("116.5", "39.95");
    EXPECT_EQ(LocationState(), state) << radius;
  }
}

TEST_F(FenceCheck, PositionsAreReportedOnlyWithConsentAndReportingOn) {
  // Loaded once for all cases, as only the two switches below change between them.
  Policy(FenceAround(1.0));
  struct Case {
    uint32_t post, consent;
    bool reported;
  } cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.post) + "/" + std::to_string(c.consent));
    // Removes the previous case's report, so the count below is 0 or 1 for this case alone.
    Geo(R"("clear":true)");
    g_stMavlenPolicyCfgSave.ulPostLocationEn = c.post;
    g_stMavlenPolicyCfgSave.ulLocationState = c.consent;
    FixAt(39.9, 116.4);
    const Value got = Geo("");
    ASSERT_EQ(got["locations"].count(), c.reported ? 1u : 0u);
    if (!c.reported) continue;
    const Value& report = got["locations"][0];
    std::vector<std::string> keys;
    for (size_t i = 0; i < report["keys"].count(); ++i) keys.push_back(report["keys"][i].asString());
    // The vector comparison fixes the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"DeviceID", "longitude", "latitude", "time", "localTime"}));
    const Value& json = report["json"];
    EXPECT_EQ(json["DeviceID"].asString(), mdmtest::kDeviceId);
    // The raw fix, as the platform printed it.
    EXPECT_EQ(json["longitude"].asString(), "116.400000");
    EXPECT_EQ(json["latitude"].asString(), "39.900000");
    EXPECT_TRUE(json["time"].isNumber() && json["localTime"].isNumber());
    EXPECT_EQ(json["time"].asInt(), MDM_Clock_Now());
    EXPECT_EQ(json["localTime"].asInt(), MDM_Clock_Now());
  }
}

}  // namespace
