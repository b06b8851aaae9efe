// The geo policy document: its parse (with the count kept in line with the
// table), the pauses of a large list on the virtual clock, the files and the
// restore at start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "mdm/geo/geo.h"
#include "mdm/support/geo_world.h"
#include "workbench/policy/policy.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// Adds nothing to the fixture; the derived name only gives these tests their own suite.
class GeoPolicy : public mdmtest::GeoWorld {};

// Each fence is longitude, latitude, radius, in that order. No count is given, yet the document
// parses, so the builder supplies one unless "omit" names it.
const char* const kThree =
    R"({"response": true, "cycle": 5, "GeoListHandle": 6,
        "fences": [[116.4, 39.9, 2.5], [121.47, 31.23, 10.0], [114.06, 22.54, 0.5]]})";

TEST_F(GeoPolicy, ADocumentBecomesThePolicyAndItsSavedCopies) {
  ASSERT_EQ(MDM_ParseGeoPolicyFromXML(Doc(kThree).c_str()), 0u);
  const auto f = Fences();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1].dLongitude, 121.47);
  EXPECT_EQ(f[1].dLatitude, 31.23);
  EXPECT_EQ(f[2].dRadius, 0.5);
  EXPECT_EQ(g_pstGeoFencingPolicy->ulResponse.load(), 1u);
  EXPECT_EQ(g_pstGeoFencingPolicy->ulCycle.load(), 5u);
  EXPECT_EQ(MDM_Geo_GetListHandle(), 6);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulGeoFenceNum, 3u);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulGeoResponse, 1u);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulGeoFencingEn, 1u);
  // The copies reach the saved policy's file with the rest of it.
  MAVLEN_POLICY_CFG_SAVE_S read{};
  // The struct starts zeroed, so the ones and the three below can only come from the file.
  ASSERT_EQ(Mavlen_PolicyConfigSaveRead((std::string(g_homePath) + "/Orvanta/config/policysave").c_str(), &read), 0u);
  EXPECT_EQ(read.ulGeoFenceNum, 3u);
  EXPECT_EQ(read.ulGeoResponse, 1u);
  EXPECT_EQ(read.ulGeoFencingEn, 1u);
}

// Each case parses over the same three fences, so the expected count and first latitude tell
// whether the old table survived (3 and 39.9) or a new one took its place. A return of 0 does not
// by itself mean replacement: a count of 20001 returns 0 and keeps the old table.
TEST_F(GeoPolicy, TheCountChangesOnlyWithATableOfTheFencesRead) {
  struct Case {
    const char* name;
    std::string policy;
    uint32_t rc;
    uint32_t count;       // in force afterwards
    // Not looked at when the count is 0.
    double firstLatitude;  // of the table in force
    // The flag is set to 0 before the parse, so a 1 means the document's value was stored. It
    // stays stored when a later element is missing, as with no geoList; with no count the parse
    // fails before reaching it.
    uint32_t response;
  };
  const Case cases[] = {
      {"count above the limit keeps count and table",
       R"({"count": 20001, "response": false, "cycle": 1, "GeoListHandle": 2,
           "fences": [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0]]})",
       0, 3, 39.9, 0},
      {"ten declared, seven held",
       R"({"count": 10, "response": true, "cycle": 1, "GeoListHandle": 2, "generate": 7})", 0, 7, 30.0, 1},
      {"the fifth lacks its radius",
       R"({"response": true, "cycle": 1, "GeoListHandle": 2, "fences": [[1.0, 2.0, 3.0], [1.0, 2.0, 3.0],
           [1.0, 2.0, 3.0], [1.0, 2.0, 3.0], {"longitude": "1.0", "latitude": "2.0"}, [1.0, 2.0, 3.0]]})",
       0, 4, 2.0, 1},
      {"a decimal longer than 31 characters ends the walk",
       R"({"response": true, "cycle": 1, "GeoListHandle": 2, "fences": [[1.0, 2.0, 3.0],
           {"longitude": "1.00000000000000000000000000000001", "latitude": "2.0", "radius": "3.0"}]})",
       0, 1, 2.0, 1},
      {"no fences: an empty list element", R"({"response": true, "cycle": 1, "GeoListHandle": 2, "fences": []})", 0, 0,
       0.0, 1},
      {"no cycle: a failure after response was read",
       R"({"count": 1, "response": false, "GeoListHandle": 2, "fences": [[1.0, 2.0, 3.0]], "omit": ["cycle"]})", 2,
       3, 39.9, 0},
      {"no geoList", R"({"count": 1, "response": true, "cycle": 1, "GeoListHandle": 2, "omit": ["geoList"]})", 2, 3,
       39.9, 1},
      {"no count", R"({"response": true, "cycle": 1, "GeoListHandle": 2, "omit": ["count"]})", 2, 3, 39.9, 0},
  };
  // The base document comes first, so case i is docs[i + 1].
  std::vector<std::string> policies = {kThree};
  for (const Case& c : cases) policies.push_back(c.policy);
  const std::vector<std::string> docs = Docs(policies);
  ASSERT_EQ(docs.size(), policies.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Restores the three fences before every case, so no case depends on the one before it.
    ASSERT_EQ(MDM_ParseGeoPolicyFromXML(docs[0].c_str()), 0u);
    // The base document leaves the flag at 1, which would hide whether the case's own document set
    // it.
    g_pstGeoFencingPolicy->ulResponse.store(0);
    EXPECT_EQ(MDM_ParseGeoPolicyFromXML(docs[i + 1].c_str()), c.rc);
    EXPECT_EQ(Count(), c.count);
    // The saved copy must follow the count in force after failures too, not the count the document
    // declared.
    EXPECT_EQ(g_stMavlenPolicyCfgSave.ulGeoFenceNum, c.count);
    EXPECT_EQ(g_pstGeoFencingPolicy->ulResponse.load(), c.response);
    const auto f = Fences();
    ASSERT_EQ(f.size(), c.count);
    if (!f.empty()) {
      EXPECT_EQ(f[0].dLatitude, c.firstLatitude);
    }
  }
}

// One pause of 100 ms for every 200 fences gives 20000 / 200 = 100 pauses, or 10 seconds of
// virtual time.
TEST_F(GeoPolicy, TwentyThousandFencesPauseAHundredTimesOnTheClock) {
  const std::string doc = Doc(R"({"response": true, "cycle": 1, "GeoListHandle": 2, "generate": 20000})");
  orv::platform::VirtualClock* clock = rt_.runtime().virtualClock();
  ASSERT_NE(clock, nullptr);
  const auto start = clock->now();
  // The parse sleeps on a clock that only this thread moves, so it has to run on another thread.
  auto done = std::async(std::launch::async, [&] { return MDM_ParseGeoPolicyFromXML(doc.c_str()); });
  // After get() the future is no longer valid and waiting on it is undefined. The release below
  // still calls this at scope exit, hence the valid() test.
  auto ended = [&] { return !done.valid() || done.wait_for(0ms) == std::future_status::ready; };
  // A failure below must not leave the parse asleep on the clock.
  struct Release {
    std::function<void()> fn;
    // Declared after the future, so destroyed before it. The destructor of a future from
    // std::async blocks until its task ends, so the clock must be moved first or an early return
    // would hang.
    ~Release() { fn(); }
  } release{[&] {
    for (int i = 0; i < 20000 && !ended(); ++i) {
      clock->advanceBy(100ms);
      std::this_thread::yield();
    }
  }};
  int pauses = 0;
  while (!ended()) {
    // A deadline equal to now is the last pause, still being left.
    ASSERT_TRUE(orv::test::Eventually([&] {
      const auto next = clock->nextDeadline();
      return ended() || (next.has_value() && *next - clock->now() == 100ms);
    }));
    // The wait above also ends when the parse does. Without this break the end would count as a
    // pause, giving 101 and 10.1 seconds.
    if (ended()) break;
    clock->advanceBy(100ms);
    ++pauses;
  }
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0u);
  EXPECT_EQ(pauses, 100);
  EXPECT_EQ(clock->now() - start, std::chrono::seconds(10));
  const auto f = Fences();
  ASSERT_EQ(f.size(), 20000u);
  // The last fence is at 119.999, 39.9995 with radius 10. The fractions went through decimal text,
  // so they are compared within a few units in the last place; the radius is whole and compared
  // exactly.
  EXPECT_DOUBLE_EQ(f[19999].dLongitude, 100 + 19999 / 1000.0);
  EXPECT_DOUBLE_EQ(f[19999].dLatitude, 30 + 19999 / 2000.0);
  EXPECT_EQ(f[19999].dRadius, 1 + 19999 % 10);
}

TEST_F(GeoPolicy, FilesByTypeAndKindAndTheRestoreAtStartUp) {
  char* text = nullptr;
  uint32_t length = 0;
  // With nothing stored yet, type 0 gives 1, while type 2 gives a different code, 2.
  EXPECT_EQ(MDM_Fencing_GetPolicyFromFile(&text, &length, 0, 0), 1u);
  EXPECT_EQ(MDM_Fencing_GetPolicyFromFile(&text, &length, 2, 0), 2u);
  EXPECT_EQ(MDM_API_SetGeoPolicyFromCfg(), 1u);
  const std::string doc = Doc(kThree);
  MDM_Fencing_SavePolicyToFile(doc.c_str(), 0, 0);
  // Same type, other kind: reading both back shows that neither overwrites the other.
  MDM_Fencing_SavePolicyToFile("time", 0, 1);
  ASSERT_EQ(MDM_Fencing_GetPolicyFromFile(&text, &length, 0, 0), 0u);
  EXPECT_EQ(std::string(text, length), doc);
  // The text is handed over to the caller, who frees it after each successful read.
  std::free(text);
  ASSERT_EQ(MDM_Fencing_GetPolicyFromFile(&text, &length, 0, 1), 0u);
  EXPECT_STREQ(text, "time");
  std::free(text);
  // The digest the gateway compares: Base64 of the SHA-1 (hashlib's).
  char* sha1 = MDM_Fencing_PolicySHA1andBase64(doc.c_str(), static_cast<uint32_t>(doc.size()));
  // The script uses write, not print, because a trailing newline would break the comparison.
  const auto ref = orv::test::RunPython(
      "import base64, hashlib, sys\nsys.stdout.write(base64.b64encode(hashlib.sha1(sys.stdin.buffer.read())"
      ".digest()).decode())\n",
      doc);
  EXPECT_EQ(std::string(sha1), ref.output);
  std::free(sha1);

  // A restart of the engine reads the stored document back over what memory
  // held.
  ASSERT_EQ(MDM_ParseGeoPolicyFromXML(Doc(R"({"response": false, "cycle": 1, "GeoListHandle": 1, "generate": 1})").c_str()), 0u);
  // Memory must really hold one fence here. The parse left the stored document alone, so the three
  // fences and handle 6 after the restart can only come from the file.
  ASSERT_EQ(Count(), 1u);
  StopEngine();
  StartEngine();
  EXPECT_EQ(Count(), 3u);
  EXPECT_EQ(MDM_Geo_GetListHandle(), 6);
}

}  // namespace
