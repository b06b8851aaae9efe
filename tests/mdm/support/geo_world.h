// The geo-fencing suites' world: the violation world with the test gateway's
// geo pages scripted through the "geo" command, documents written by the
// gateway's own plistlib writer, and the geo policy, the location words and
// the saved location fields put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdm/geo/geo.h"
#include "mdm/violation/violation.h"
#include "mdm/violation/violation_world.h"
#include "platform/json.h"
#include "sdk/context/ctx_state.h"
#include "support/log_tail.h"
#include "support/process.h"
#include "workbench/context/config.h"
#include "workbench/login/login.h"

namespace mdmtest {

using orv::platform::Value;

class GeoWorld : public ViolationWorld {
 protected:
  void SetUp() override {
    ViolationWorld::SetUp();
    if (HasFatalFailure()) return;
    Geo(R"("clear":true)");
    ResetLocation();
  }
  void TearDown() override {
    ResetLocation();
    Orvanta_API_setEntryVersion("");
    ViolationWorld::TearDown();
    if (HasFailure()) std::fprintf(stderr, "---- engine log ----\n%s\n", log_.take().c_str());
  }

  static void ResetLocation() {
    {
      MdmLock lock(&g_pstGeoFencingPolicy->stLock);
      MDM_Geo_ResetPolicy();
    }
    for (auto* w : {&g_ulGPSLocationFlag, &firstTimeCheck, &Location_Message_Sended_WaitingResult,
                    &Location_state_alreadySet, &g_ulLocation_Rail_Change}) {
      w->store(0);
    }
    MDM_Init_Check_GPS_Time();
    g_cLoctionFlag.store(0);
    MAVLEN_POLICY_CFG_SAVE_S& s = g_stMavlenPolicyCfgSave;
    s.ulPostLocationEn = s.ulLocationState = s.ulLocSendMesState = 0;
    s.ulGeoFencingEn = s.ulGeoFenceNum = s.ulGeoResponse = 0;
  }

  static Value Geo(std::string json) {
    // The control channel takes one line per command.
    for (char& c : json) {
      if (c == '\n') c = ' ';
    }
    const std::string line = gw_->Command("{\"cmd\":\"geo\"" + (json.empty() ? "" : "," + json) + "}");
    auto v = orv::platform::readJson(line);
    EXPECT_TRUE(v.has_value()) << line;
    return v ? *v : Value();
  }
  // The documents the gateway would serve for these policies (their JSON
  // forms), written in one run of its writer.
  static std::vector<std::string> Docs(const std::vector<std::string>& policiesJson) {
    std::string input = "[";
    for (const std::string& p : policiesJson) input += (input.size() > 1 ? "," : "") + p;
    const auto r = orv::test::RunPython(
        "import json, sys\nsys.path.insert(0, '" ORV_SOURCE_DIR
        "/tests/gateway')\nfrom orvgw import pages_geo\n"
        "sys.stdout.write('\\0'.join(pages_geo.document(p) for p in json.loads(sys.stdin.read())))\n",
        input + "]");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = r.output.find('\0', start)) != std::string::npos; start = end + 1) {
      out.push_back(r.output.substr(start, end - start));
    }
    out.push_back(r.output.substr(start));
    return out;
  }
  static std::string Doc(const std::string& policyJson) { return Docs({policyJson}).front(); }
  // The fences in force, read under the policy's lock.
  static std::vector<MDM_GEO_FENCE_S> Fences() {
    MdmLock lock(&g_pstGeoFencingPolicy->stLock);
    const uint32_t n = g_pstGeoFencingPolicy->ulCount.load();
    return std::vector<MDM_GEO_FENCE_S>(g_pstGeoFencingPolicy->pstFence, g_pstGeoFencingPolicy->pstFence + n);
  }
  static uint32_t Count() { return g_pstGeoFencingPolicy->ulCount.load(); }
  static std::string Head() {
    auto* head = static_cast<MDM_MSGCODE_INFO_S*>(ORVANTA_Queue_Peek(g_pstMsgCodeQueue.load()));
    return head != nullptr ? head->acText : "";
  }
  static int32_t Queued() { return g_pstMsgCodeQueue.load()->count; }
  static uint32_t LocationState() {
    uint32_t state = 9;
    uint32_t time = 0;
    MDM_API_GetIllegalActStateAndTime(MDM_VIOLATION_LOCATION, &state, &time, 7);
    return state;
  }

  orv::test::LogTail log_;
};

}  // namespace mdmtest
