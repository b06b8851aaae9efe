// The geo policy's fetch from the test gateway: the two version gates, the
// digest of the stored document, the unchanged reply for import and update,
// a gateway that fails, and a reply that does not parse.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "mdm/location/location_world.h"
#include "workbench/device/device.h"

namespace {

using mdmtest::Value;

// Fixture for fetching the policy. The tests compare three places: the policy in memory (Count),
// the document on disk (Stored) and the requests the gateway saw (Requests).
class GeoFetch : public mdmtest::LocationWorld {
 protected:
  void SetUp() override {
    LocationWorld::SetUp();
    // This entry version passes the first gate, so a test gets as far as the gateway unless it
    // sets another.
    Orvanta_API_setEntryVersion("2.6.1.112");
  }
  // Copies the document by length and frees the buffer the engine handed over. When nothing can be
  // read it gives a marker that no policy document equals.
  static std::string Stored() {
    char* text = nullptr;
    uint32_t length = 0;
    if (MDM_Fencing_GetPolicyFromFile(&text, &length, 0, 0) != 0) return "<none>";
    std::string out(text, length);
    std::free(text);
    return out;
  }
  static Value Requests() { return Geo("")["requests"]; }
};

// The two policies differ in their number of fences, three against one, so Count tells which of
// them memory holds.
const char* const kThree =
    R"({"response": true, "cycle": 5, "GeoListHandle": 6,
        "fences": [[116.4, 39.9, 2.5], [121.47, 31.23, 10.0], [114.06, 22.54, 0.5]]})";
const char* const kOne = R"({"response": false, "cycle": 2, "GeoListHandle": 1, "fences": [[1.0, 2.0, 3.0]]})";

TEST_F(GeoFetch, BothVersionGatesComparePartByPart) {
  struct Case {
    const char* entry;
    const char* server;
    int serverStatus;
    uint32_t served;
    int64_t versionAsked;
  } cases[] = {
      {"2.6.1.112", "2.6.301.30", 200, 1, 1},  {"2.6.1.111", "2.6.301.30", 200, 0, 0},
      {"3.0.5.200", "2.6.301.30", 200, 0, 0},  {"2.6.1", "2.6.301.30", 200, 0, 0},
      {"", "2.6.301.30", 200, 0, 0},           {"2.6.1.112", "2.6.302.0", 200, 1, 1},
      {"2.6.1.112", "2.6.301.29", 200, 0, 1},  {"2.6.1.112", "2.6.301.30", 503, 0, 1},
      {"2.6.1.112", "2.6.301", 200, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " / " + c.server + " / " + std::to_string(c.serverStatus));
    Orvanta_API_setEntryVersion(c.entry);
    Geo("\"clear\":true,\"version\":\"" + std::string(c.server) + "\",\"version_status\":" +
        std::to_string(c.serverStatus));
    EXPECT_EQ(MDM_CheckVersion(), c.served);
    EXPECT_EQ(Geo("")["version_hits"].asInt(), c.versionAsked);
  }
  // A gate that fails sends no policy request.
  Orvanta_API_setEntryVersion("3.0.5.200");
  EXPECT_EQ(Mavlen_API_GetGeoFencingPolicyFromGateway(0), 2u);
  EXPECT_EQ(Requests().count(), 0u);
}

TEST_F(GeoFetch, TheStoredDocumentsDigestGetsTheUnchangedReply) {
  Geo(std::string("\"policy\":") + kThree);
  ASSERT_EQ(Mavlen_API_ImportGeoFencingPolicyFromGateway(), 0u);
  Value requests = Requests();
  ASSERT_EQ(requests.count(), 1u);
  // Nothing is stored yet, so there is no digest to send.
  EXPECT_EQ(requests[0]["json"]["sha1"].asString(), "");
  EXPECT_EQ(requests[0]["json"]["deviceId"].asString(), mdmtest::kDeviceId);
  EXPECT_EQ(requests[0]["json"]["UserID"].asString(), mdmtest::kUserId);
  EXPECT_EQ(requests[0]["json"]["SessionID"].asString(), mdmtest::kSessionId);
  const Value state = Geo("");
  EXPECT_EQ(Stored(), state["document"].asString());
  EXPECT_EQ(Count(), 3u);

  // Memory holds another policy; an import takes the stored copy back.
  Policy(kOne);
  ASSERT_EQ(Mavlen_API_ImportGeoFencingPolicyFromGateway(), 0u);
  requests = Requests();
  ASSERT_EQ(requests.count(), 2u);
  // Loading kOne changed memory only. The digest sent is still that of the document on disk, which
  // is why the gateway answers that it is unchanged.
  EXPECT_EQ(requests[1]["json"]["sha1"].asString(), state["served_sha1"].asString());
  EXPECT_TRUE(requests[1]["matched"].asBool());
  EXPECT_EQ(Count(), 3u);

  // An update keeps what memory holds and reads no file.
  Policy(kOne);
  const std::string stored = Stored();
  ASSERT_EQ(Mavlen_API_UpdateGeoFencingPolicyFromGateway(), 0u);
  EXPECT_TRUE(Requests()[2]["matched"].asBool());
  // Still the one fence of kOne: unlike an import, an update does not reload the stored three
  // after an unchanged reply.
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(MDM_Geo_GetListHandle(), 1);
  EXPECT_EQ(Stored(), stored);
}

TEST_F(GeoFetch, AFailingGatewayLeavesTheStoredDocumentOrTheNotice) {
  Geo("\"geo_status\":503");
  EXPECT_NE(Mavlen_API_GetGeoFencingPolicyFromGateway(0), 0u);
  // With no stored copy to fall back on, the failure is shown to the user as a notice.
  EXPECT_EQ(Head(), R"({"msgCode":"location","state":12,"mode":"1"})");
  EXPECT_EQ(Count(), 0u);

  MDM_API_ClearMsgCodeQueue();
  MDM_Fencing_SavePolicyToFile(Doc(kThree).c_str(), 0, 0);
  // The gateway still answers 503 and the call still reports failure, yet the three stored fences
  // are loaded and no notice is queued. A non-zero result therefore does not mean that memory is
  // empty.
  EXPECT_NE(Mavlen_API_GetGeoFencingPolicyFromGateway(1), 0u);
  EXPECT_EQ(Count(), 3u);
  EXPECT_EQ(Queued(), 0);
}

TEST_F(GeoFetch, AReplyThatDoesNotParseIsNotStored) {
  const std::string doc = Doc(kThree);
  MDM_Fencing_SavePolicyToFile(doc.c_str(), 0, 0);
  // Well-formed XML, but with only the response key and no fences.
  Geo(R"("raw":"<plist><dict><key>response</key><true/></dict></plist>")");
  EXPECT_EQ(Mavlen_API_GetGeoFencingPolicyFromGateway(0), 2u);
  // The older document survives on disk, and the check below shows that it is not loaded in place
  // of the bad reply either.
  EXPECT_EQ(Stored(), doc);
  EXPECT_EQ(Count(), 0u);
}

TEST_F(GeoFetch, AReplyHeldPastACleanUpWritesNothing) {
  using namespace std::chrono_literals;
  orv::test::GatewayPageReply late;
  late.body = Doc(kThree);
  // The gateway keeps this reply back until the gate of this name is released.
  late.gate = "late-geo";
  ASSERT_TRUE(gw_->SetPage("POST", "/geopolicy.html", {late}));
  uint32_t rc = 0;
  std::thread fetch([&] { rc = Mavlen_API_GetGeoFencingPolicyFromGateway(0); });
  // Waits until the request has arrived, since a clean-up that ran before the fetch began would
  // not test a late reply.
  EXPECT_EQ(gw_->WaitPageRequests(1, 20s, "POST", "/geopolicy.html").size(), 1u);
  CleanWorkSpacecfg();  // the user logs out while the request waits
  EXPECT_TRUE(gw_->ReleasePage("late-geo"));
  // rc is written by the other thread, so it may be read only after the join.
  fetch.join();
  EXPECT_EQ(rc, 2u);
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(Stored(), "<none>");
}

}  // namespace
