// Location services against the simulator: the authorisation prompt and its
// Info keys, fixes and errors for updating managers, one-shot requests,
// held answers.
#include "platform/location_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/plist.h"
#include "platform/sandbox.h"
#include "platform/testing/scoped_runtime.h"

namespace orv::platform {
namespace {

using namespace std::chrono_literals;

// Writes into the current sandbox's bundle, so the test calls it after making its ScopedRuntime.
// The temporary stream closes at the end of the statement, so the file is complete on return.
// `info` must be something a property list can hold, because the result is dereferenced.
void WriteInfo(const Value& info) {
  std::ofstream(Sandbox::current().bundle() + "/Info.plist") << *writeXmlPlist(info);
}

// Turns delegate calls into text lines, one per fix, error or status, so order and content can be
// compared in one list. A fix keeps only its latitude cut to an int, so fixes need different whole
// latitudes to be told apart.
struct Recorder : LocationManagerDelegate {
  void didUpdateLocations(LocationManager&, const std::vector<Location>& l) override {
    for (const auto& fix : l) lines.push_back("fix " + std::to_string(static_cast<int>(fix.latitude)));
  }
  void didFailWithError(LocationManager&, int code) override { lines.push_back("error " + std::to_string(code)); }
  void didChangeAuthorizationStatus(LocationManager&, int status) override {
    lines.push_back("status " + std::to_string(status));
  }
  std::vector<std::string> lines;
};

TEST(LocationTest, RequestsPromptOnlyWithTheirInfoKeyAndWhileNotDetermined) {
  struct Case {
    const char* name;
    Value info;
    bool always;
    bool allow;
    bool prompts;
    int status;
  };
  // `status` is what must hold after the answer. Without the right key the request has no effect
  // and the status stays not determined; the key for the other kind of request does not count.
  const Case cases[] = {
      {"no key", Value::dict({}), false, true, false, kAuthorizationStatusNotDetermined},
      {"the other key", Value::dict({{"NSLocationAlwaysUsageDescription", "why"}}), false, true, false,
       kAuthorizationStatusNotDetermined},
      {"when in use, allowed", Value::dict({{"NSLocationWhenInUseUsageDescription", "why"}}), false, true, true,
       kAuthorizationStatusAuthorizedWhenInUse},
      {"always, allowed", Value::dict({{"NSLocationAlwaysUsageDescription", "why"}}), true, true, true,
       kAuthorizationStatusAuthorizedAlways},
      {"when in use, refused", Value::dict({{"NSLocationWhenInUseUsageDescription", "why"}}), false, false, true,
       kAuthorizationStatusDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedRuntime rt;
    WriteInfo(c.info);
    LocationManager manager;
    Recorder recorder;
    manager.setDelegate(&recorder);
    LocationSimulator& sim = LocationSimulator::shared();
    c.always ? manager.requestAlwaysAuthorization() : manager.requestWhenInUseAuthorization();
    EXPECT_EQ(sim.promptShowing(), c.prompts);
    // The return value tells whether a prompt was there to answer, so the two cases without one
    // expect false and an unchanged status.
    EXPECT_EQ(sim.answerPrompt(c.allow), c.prompts);
    EXPECT_EQ(LocationManager::authorizationStatus(), c.status);
    // The status has already changed, but the delegate hears of it only when the main queue runs.
    EXPECT_TRUE(recorder.lines.empty()) << "told inside the answer";
    rt.main().runUntilIdle();
    EXPECT_EQ(recorder.lines,
              c.prompts ? std::vector<std::string>{"status " + std::to_string(c.status)} : std::vector<std::string>{});
    if (c.prompts) {  // once determined, a request shows nothing
      c.always ? manager.requestAlwaysAuthorization() : manager.requestWhenInUseAuthorization();
      EXPECT_FALSE(sim.promptShowing());
    }
  }
}

TEST(LocationTest, FixesAndErrorsReachUpdatingManagersOnLaterTurns) {
  testing::ScopedRuntime rt;
  LocationSimulator& sim = LocationSimulator::shared();
  sim.setAuthorizationStatus(kAuthorizationStatusAuthorizedWhenInUse);
  LocationManager updating, oneShot, idle;
  Recorder a, b, c;
  updating.setDelegate(&a);
  oneShot.setDelegate(&b);
  idle.setDelegate(&c);
  // Runs and then discards whatever the setup queued, so the lists below hold only the fixes and
  // errors.
  rt.main().runUntilIdle();
  a.lines.clear(), b.lines.clear(), c.lines.clear();

  updating.startUpdatingLocation();
  oneShot.requestLocation();
  rt.main().advance(5s);
  sim.pushFix({31, 121, 10, {}});
  EXPECT_TRUE(a.lines.empty());
  rt.main().runUntilIdle();
  sim.pushError(kLocationErrorNetwork);
  sim.pushFix({32, 121, 10, {}});
  rt.main().runUntilIdle();
  // The one-shot manager got its answer from fix 31, so the error and fix 32 pass it by, and the
  // idle manager gets none of the three.
  EXPECT_EQ(a.lines, (std::vector<std::string>{"fix 31", "error 2", "fix 32"}));
  EXPECT_EQ(b.lines, std::vector<std::string>{"fix 31"}) << "a one-shot request ends with its answer";
  EXPECT_TRUE(c.lines.empty());
  ASSERT_NE(updating.location(), nullptr);
  EXPECT_EQ(updating.location()->latitude, 32);
  EXPECT_EQ(updating.location()->timestamp, rt.main().clock().wallNow()) << "stamped from the clock";
  EXPECT_EQ(idle.location(), nullptr);

  // Fix 33 is already queued when the stop comes, yet the count must stay at three.
  sim.pushFix({33, 121, 10, {}});
  updating.stopUpdatingLocation();  // what is on its way is dropped
  rt.main().runUntilIdle();
  EXPECT_EQ(a.lines.size(), 3u);
}

TEST(LocationTest, DeniedOrDisabledStartsFailWithDenied) {
  testing::ScopedRuntime rt;
  LocationSimulator& sim = LocationSimulator::shared();
  LocationManager manager;
  Recorder r;
  manager.setDelegate(&r);
  sim.setAuthorizationStatus(kAuthorizationStatusDenied);
  manager.startUpdatingLocation();
  EXPECT_FALSE(manager.updating());
  sim.setAuthorizationStatus(kAuthorizationStatusAuthorizedAlways);
  sim.setServicesEnabled(false);
  EXPECT_FALSE(LocationManager::locationServicesEnabled());
  manager.requestLocation();
  // The manager is neither updating nor waiting for a fix here, so this push adds no line.
  sim.pushFix({1, 2, 3, {}});
  rt.main().runUntilIdle();
  // One line for each step, in call order: the denied status, the refused start, the new status,
  // then the request made with services off, which fails with the same denied code although the
  // status would allow it.
  EXPECT_EQ(r.lines, (std::vector<std::string>{"status 2", "error 1", "status 3", "error 1"}));
}

TEST(LocationTest, HeldAnswersArriveInOrderOnRelease) {
  testing::ScopedRuntime rt;
  LocationSimulator& sim = LocationSimulator::shared();
  sim.setAuthorizationStatus(kAuthorizationStatusAuthorizedWhenInUse);
  LocationManager manager;
  Recorder r;
  manager.setDelegate(&r);
  manager.startUpdatingLocation();
  rt.main().runUntilIdle();
  r.lines.clear();
  sim.hold(true);
  sim.pushFix({10, 0, 5, {}});
  sim.pushError(kLocationErrorLocationUnknown);
  // Holding is not a delay: even 60 s on the clock releases nothing, only hold(false) does.
  rt.main().advance(60s);
  EXPECT_TRUE(r.lines.empty());
  sim.hold(false);
  rt.main().runUntilIdle();
  EXPECT_EQ(r.lines, (std::vector<std::string>{"fix 10", "error 0"}));
  manager.stopUpdatingLocation();
}

}  // namespace
}  // namespace orv::platform
