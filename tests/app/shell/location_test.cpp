// Location fixes through the runtime's simulator: VOS_MDM_GetGPS starts a
// fix on main (inline there, bounded from a core thread), and fixes and
// errors reach a recording LocationEngine as the request bits say, with the
// 20-second gate of the fence check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/shell_world.h"
#include "platform/main_queue.h"
#include "support/log_tail.h"
#include "support/wait.h"

namespace {

using orv::app::shell::IOSSupport;
using orv::test::ShellWorld;

// Records every engine call but the flag read, apart by thread (main or
// a background one); the flag and the saved-policy fields are set by the
// test.
class RecordingEngine : public orv::app::shell::LocationEngine {
 public:
  // Adds one degree to both values, so 10.5, 20.25 becomes 11.500000, 21.250000. The caller's
  // buffers must hold at least 32 bytes each.
  void MDM_WSGtoGCJ(const char* lat, const char* lon, char* latOut, char* lonOut) override {
    // A stand-in shift, enough to tell converted from raw texts.
    std::snprintf(latOut, 32, "%.6f", std::atof(lat) + 1);
    std::snprintf(lonOut, 32, "%.6f", std::atof(lon) + 1);
    record(std::string("WSGtoGCJ ") + lat + " " + lon);
  }
  // Longitude comes first here and in MDM_App_Post_Location, while the conversion and
  // setLastPosition take latitude first. Texts are recorded in argument order, so a swapped pair
  // shows up in the expected lists.
  void MDM_CheckLocation(const char* lon, const char* lat) override {
    record(std::string("CheckLocation ") + lon + " " + lat);
  }
  void MDM_App_Post_Location(uint32_t state, const char* lon, const char* lat) override {
    record("PostLocation " + std::to_string(state) + " " + lon + " " + lat);
  }
  uint32_t MDM_Get_Location_Flag() override { return flag; }
  // Clears the flag as well as recording the call, so a test can check both that the request was
  // ended and when.
  uint32_t MDM_LocationFlagInit() override {
    flag = 0;
    record("FlagInit");
    return 0;
  }
  void MDM_SendMessage(const char* text) override { record(std::string("SendMessage ") + text); }
  uint32_t MDM_API_PushMsgCodeIntoQueueOrSendToUI(const char* text) override {
    record(std::string("PushMsg ") + text);
    return 0;
  }
  uint32_t MDM_API_SetIllegalActStateAndTime(uint32_t type, uint32_t yes) override {
    record("SetIllegal " + std::to_string(type) + " " + std::to_string(yes));
    return 0;
  }
  // This and the other plain getters are not recorded, so the lists hold only the actions taken
  // and can be compared whole.
  uint32_t postLocationEn() override { return report; }
  uint32_t locationState() override { return 1; }
  uint32_t geoFencingEn() override { return fencing; }
  uint32_t geoFenceCount() override { return fences; }
  void setLastPosition(const char* lat, const char* lon) override {
    record(std::string("SetLastPosition ") + lat + " " + lon);
  }
  uint32_t Mavlen_API_SaveOrvantaPolicyCfg() override {
    record("SavePolicy");
    return 0;
  }

  std::vector<std::string> onMain() {
    std::lock_guard lk(mu_);
    return main_;
  }
  // Sorted, because separate background calls may arrive in varying order. Expected lists compared
  // with this one must be sorted too.
  std::vector<std::string> inBackground() {
    std::lock_guard lk(mu_);
    auto sorted = background_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  // Main calls come first, then background calls, each in order of arrival. This is the true
  // overall order only while one of the two lists is empty.
  std::vector<std::string> all() {
    std::lock_guard lk(mu_);
    auto out = main_;
    out.insert(out.end(), background_.begin(), background_.end());
    return out;
  }

  // Atomic, since the test writes these on its own thread while the engine may be asked from a
  // background one.
  std::atomic<uint32_t> flag{0};
  std::atomic<uint32_t> report{0};
  std::atomic<uint32_t> fencing{1};
  std::atomic<uint32_t> fences{1};

 private:
  void record(std::string call) {
    // The calling thread decides which list takes the entry, so this has to be evaluated inside
    // the call itself.
    const bool main = orv::platform::MainQueue::shared().isMainThread();
    std::lock_guard lk(mu_);
    (main ? main_ : background_).push_back(std::move(call));
  }
  std::mutex mu_;
  std::vector<std::string> main_;
  std::vector<std::string> background_;
};

class Location : public ::testing::Test {
 protected:
  // The members are complete before this body runs, so engine_ already refers to the first element
  // of engines_ when it is handed over.
  Location() : world_(WorldSetup()) {
    IOSSupport::shared().setLocationEngine(&engine_);
    world_.runtime().locationSimulator().setAuthorizationStatus(orv::platform::kAuthorizationStatusAuthorizedAlways);
  }
  // Static, because it runs in the initializer of world_, before the fixture is fully built.
  static ShellWorld::Setup WorldSetup() {
    ShellWorld::Setup s;
    s.extraInfo = "<key>NSLocationAlwaysUsageDescription</key><string>fences</string>";
    return s;
  }

  // Returns false if the condition is still unmet after 20 seconds, so callers wrap it in
  // ASSERT_TRUE.
  bool Pump(const std::function<bool()>& done) { return world_.rt().main().runUntil(done, std::chrono::seconds(20)); }
  bool Has(const std::string& call) {
    for (const auto& c : engine_.all()) {
      if (c == call) return true;
    }
    return false;
  }
  // One fix at 10.5, 20.25, started through the hook on main.
  void Fix() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(VOS_MDM_GetGPS(), 0u);
    ASSERT_NE(IOSSupport::shared().locMan(), nullptr);
    world_.runtime().locationSimulator().pushFix({10.5, 20.25, 5, {}});
  }

  // Engines outlive the runtime, whose background queue waits for the
  // blocks that still hold one.
  std::deque<RecordingEngine> engines_;
  ShellWorld world_;
  // Appending to a deque leaves references to its elements valid, so this one holds while tests
  // add further engines. The member must stay below engines_, which it is initialized from.
  RecordingEngine& engine_ = engines_.emplace_back();
};

struct FixCase {
  const char* name;
  // A sum of request bits: 1 fence check, 2 permission notice, 4 position notice, 8 report.
  uint32_t bits;
  uint32_t fences;
  uint32_t report;
  std::vector<std::string> calls;  // after the conversion, in order
};

const char* const kRaw = "20.250000 10.500000";       // longitude, latitude
const char* const kConverted = "21.250000 11.500000";  // longitude, latitude
// Latitude first, the reverse of the two texts above, because setLastPosition takes its arguments
// that way round.
const std::string kStored = "SetLastPosition 11.500000 21.250000";

// Each fix is converted first and ends with the flag cleared, the position stored and the policy
// saved. With reports on, the fence check posts the raw position, while bit 8 posts the converted
// one, so "all three" expects two posts with different texts. "SetIllegal 11 0" appears when bit 1
// or 4 is set and there are no fences.
TEST_F(Location, FixesReachTheEngineAsTheRequestBitsSay) {
  const std::string raw = kRaw, conv = kConverted;
  const FixCase cases[] = {
      {"fence check, no fences, reports on", 1, 0, 1,
       {"SetIllegal 11 0", "PostLocation 1 " + raw, "CheckLocation " + conv, "FlagInit", kStored, "SavePolicy"}},
      {"fence check, reports off", 1, 2, 0, {"CheckLocation " + conv, "FlagInit", kStored, "SavePolicy"}},
      {"permission notice only", 2, 2, 1, {"FlagInit", kStored, "SavePolicy"}},
      {"position notice, no fences", 4, 0, 0,
       {"SetIllegal 11 0",
        "SendMessage {\"msgCode\":\"gpsinfo\",\"state\":1,\"latitude\":\"11.500000\",\"longitude\":\"21.250000\"}",
        "FlagInit", kStored, "SavePolicy"}},
      {"report, on", 8, 1, 1, {"PostLocation 1 " + conv, "FlagInit", kStored, "SavePolicy"}},
      {"report, off", 8, 1, 0, {"FlagInit", kStored, "SavePolicy"}},
      {"all three", 1 | 4 | 8, 1, 1,
       {"PostLocation 1 " + raw, "CheckLocation " + conv,
        "SendMessage {\"msgCode\":\"gpsinfo\",\"state\":1,\"latitude\":\"11.500000\",\"longitude\":\"21.250000\"}",
        "PostLocation 1 " + conv, "FlagInit", kStored, "SavePolicy"}},
  };
  for (const FixCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the previous check. Several cases carry bit 1, and the 20-second gate would
    // otherwise hold back the later ones.
    IOSSupport::shared().setLastLocationCheckTime(std::nullopt);
    // A new engine per case starts with empty lists. The earlier ones stay alive in the deque, as
    // queued blocks may still use them.
    RecordingEngine& engine = engines_.emplace_back();
    IOSSupport::shared().setLocationEngine(&engine);
    engine.flag = c.bits;
    engine.fences = c.fences;
    engine.report = c.report;
    ASSERT_EQ(VOS_MDM_GetGPS(), 0u);
    world_.runtime().locationSimulator().pushFix({10.5, 20.25, 5, {}});
    // The emptiness test must come first, since back() on an empty vector is undefined. SavePolicy
    // is the last call of a processed fix, so seeing it means the list is complete.
    ASSERT_TRUE(Pump([&] { return !engine.inBackground().empty() && engine.all().back() == "SavePolicy"; }));
    std::vector<std::string> expected = {"WSGtoGCJ 10.500000 20.250000"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(engine.all(), expected);
    EXPECT_TRUE(engine.onMain().empty()) << "a fix is processed off main";
    EXPECT_EQ(engine.flag.load(), 0u);
    // One fix ends the request and releases the manager, so every case has to start its own.
    EXPECT_EQ(IOSSupport::shared().locMan(), nullptr);
  }
  IOSSupport::shared().setLocationEngine(&engine_);
}

struct ErrorCase {
  const char* name;
  // 0 is unknown, 1 denied and 2 network. The errnum sent to the engine is numbered differently:
  // denied gives "0", network "1" and unknown an empty text.
  int code;
  uint32_t bits;
  uint32_t fences;
  uint32_t report;
  std::vector<std::string> main;
  std::vector<std::string> background;  // sorted
};

// Notices and FlagInit are expected on main, posts and fence checks in the background with "0.0"
// for both coordinates. Nothing is converted, stored or saved. "Denied, all three" expects two
// equal posts, one from the fence check and one from the report bit. The permission notice is sent
// for a denial but not for a network error.
TEST_F(Location, ErrorsReachTheEngineAsTheRequestBitsSay) {
  const std::string unknown = "SendMessage {\"msgCode\":\"gpsinfo\",\"state\":0,\"errnum\":\"\"}";
  const std::string network = "SendMessage {\"msgCode\":\"gpsinfo\",\"state\":0,\"errnum\":\"1\"}";
  const std::string denied = "SendMessage {\"msgCode\":\"gpsinfo\",\"state\":0,\"errnum\":\"0\"}";
  const ErrorCase cases[] = {
      {"unknown, position notice", 0, 4, 1, 0, {unknown, "FlagInit"}, {}},
      {"network, position notice, no fences", 2, 4, 0, 0, {"SetIllegal 11 0", network, "FlagInit"}, {}},
      {"denied, permission notice", 1, 2, 1, 0, {"PushMsg {\"msgCode\":\"gpscheck\",\"state\":1}", "FlagInit"}, {}},
      {"network, no permission notice", 2, 2, 1, 1, {"FlagInit"}, {}},
      {"denied, fence check, reports on", 1, 1, 1, 1, {"FlagInit"}, {"CheckLocation 0.0 0.0", "PostLocation 1 0.0 0.0"}},
      {"unknown, fence check without fences", 0, 1, 0, 0, {"SetIllegal 11 0", "FlagInit"}, {}},
      {"denied, all three", 1, 1 | 4 | 8, 1, 1, {denied, "FlagInit"},
       {"CheckLocation 0.0 0.0", "PostLocation 1 0.0 0.0", "PostLocation 1 0.0 0.0"}},
      {"network, report off", 2, 8, 1, 0, {"FlagInit"}, {}},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingEngine& engine = engines_.emplace_back();
    IOSSupport::shared().setLocationEngine(&engine);
    engine.flag = c.bits;
    engine.fences = c.fences;
    engine.report = c.report;
    ASSERT_EQ(VOS_MDM_GetGPS(), 0u);
    world_.runtime().locationSimulator().pushError(c.code);
    // Main and background calls finish in no fixed order, so both are awaited: FlagInit as the
    // last main call, and the expected number of background ones.
    ASSERT_TRUE(Pump([&] {
      const auto main = engine.onMain();
      return !main.empty() && main.back() == "FlagInit" && engine.inBackground().size() >= c.background.size();
    }));
    EXPECT_EQ(engine.onMain(), c.main);
    EXPECT_EQ(engine.inBackground(), c.background);
    EXPECT_EQ(IOSSupport::shared().locMan(), nullptr);
  }
  IOSSupport::shared().setLocationEngine(&engine_);
}

// The moves add up, so the fixes fall at 0, 19, 40 and 21 seconds. The one at 19 is too close to
// the check at 0, and 40 is far enough. The last lies 19 seconds before the check at 40 and is
// held back too, so the distance counts in both directions.
TEST_F(Location, TheFenceCheckRunsAtMostOnceIn20SecondsEitherWay) {
  struct Step {
    int seconds;  // wall-clock move before the fix
    bool checked;
  };
  auto* clock = world_.runtime().virtualClock();
  const auto start = clock->wallNow();
  const Step steps[] = {{0, true}, {19, false}, {21, true}, {-19, false}};
  int checks = 0;
  auto offset = std::chrono::seconds(0);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.seconds);
    offset += std::chrono::seconds(step.seconds);
    // Sets the wall clock instead of advancing it, which is what lets the last step go backwards.
    clock->setWallNow(start + offset);
    // Set again for each step, since a checked fix clears it.
    engine_.flag = 1;
    orv::test::LogTail log;
    Fix();
    std::string lines;
    // Each outcome ends with a log line of its own. The drained pieces are collected in one
    // string, so a marker seen on an earlier poll is not lost.
    ASSERT_TRUE(Pump([&] {
      lines += log.take();
      return lines.find("lastcheck in 20s,return") != std::string::npos ||
             lines.find("didUpdateLocations is OK end!!") != std::string::npos;
    }));
    int now = 0;
    // Counts the entries that begin with "CheckLocation". The engine is kept across the steps, so
    // the count is cumulative and compared with the previous total.
    for (const auto& c : engine_.all()) now += c.rfind("CheckLocation", 0) == 0;
    EXPECT_EQ(now, checks + (step.checked ? 1 : 0));
    checks = now;
    // A gated fix leaves the flag set and stores no position.
    EXPECT_EQ(engine_.flag.load(), step.checked ? 0u : 1u);
    // The conversion happens before the gate, so for a fix held back it is the last call recorded.
    EXPECT_EQ(engine_.all().back(), step.checked ? "SavePolicy" : "WSGtoGCJ 10.500000 20.250000");
  }
}

TEST_F(Location, GetGpsRunsInlineOnMainAndWaitsForMainFromACoreThread) {
  // On main: inline, no pumping needed.
  ASSERT_EQ(VOS_MDM_GetGPS(), 0u);
  ASSERT_NE(IOSSupport::shared().locMan(), nullptr);
  // Drops the manager made by the inline call, so that the check after the core thread's call
  // proves a new start. The engine is set again after the reset.
  IOSSupport::shared().resetForTesting();
  IOSSupport::shared().setLocationEngine(&engine_);

  // From a core thread while main pumps.
  orv::test::LogTail log;
  std::atomic<bool> done{false};
  std::thread core([&] {
    EXPECT_EQ(VOS_MDM_GetGPS(), 0u);
    done = true;
  });
  // Main has to keep pumping until the call is through. Joining first would block main, and the
  // core thread would run into its time limit.
  ASSERT_TRUE(Pump([&] { return done.load(); }));
  core.join();
  EXPECT_NE(IOSSupport::shared().locMan(), nullptr);
  EXPECT_NE(log.take().find("=>VOS_MDM_GetGPS end"), std::string::npos);
  IOSSupport::shared().resetForTesting();

  // From a core thread while main never takes it: 10 s on the clock.
  done = false;
  std::thread stuck([&] {
    // The call returns 0 even when main never answered. Only the log line and the absent manager
    // tell the difference.
    EXPECT_EQ(VOS_MDM_GetGPS(), 0u);
    done = true;
  });
  // Waits until the start is queued on main, without running it. Advancing the clock before the
  // core thread has got that far could leave its wait unexpired.
  ASSERT_TRUE(orv::test::Eventually([&] { return world_.rt().main().pending() > 0; }));
  world_.runtime().virtualClock()->advanceBy(std::chrono::seconds(10));
  stuck.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(IOSSupport::shared().locMan(), nullptr);
  EXPECT_NE(log.take().find("=>VOS_MDM_GetGPS: main thread did not answer in 10 s"), std::string::npos);
  // The start is still queued after the timeout, so main is run now to show that it has no effect.
  world_.rt().main().runUntilIdle();
  EXPECT_EQ(IOSSupport::shared().locMan(), nullptr) << "the skipped start does not run later";
}

TEST_F(Location, AnUndeterminedPermissionIsAskedByTheInfoKey) {
  auto& sim = world_.runtime().locationSimulator();
  // Replaces the "always" status set by the fixture, so that the request has to raise the prompt.
  // Accepting it gives "always", in line with the usage key that WorldSetup puts in the info.
  sim.setAuthorizationStatus(orv::platform::kAuthorizationStatusNotDetermined);
  ASSERT_EQ(VOS_MDM_GetGPS(), 0u);
  EXPECT_TRUE(sim.promptShowing());
  ASSERT_TRUE(sim.answerPrompt(true));
  EXPECT_EQ(sim.authorizationStatus(), orv::platform::kAuthorizationStatusAuthorizedAlways);
  world_.rt().main().runUntilIdle();
}

}  // namespace
