// The violation and repair reports as the gateway's log page decodes them
// (log type, rule type, the GBK text with the app names percent-encoded as
// GBK) and as the SDK keeps them; the app-list throttle on the virtual clock;
// "restoreAll"; and the wipe of the engine's data, with a removal refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/osal/osal.h"
#include "support/log_tail.h"
#include "violation_world.h"

namespace {

using mdmtest::Report;
using mdmtest::ViolationWorld;

// Two names, one of them Chinese ("WeChat" in two characters).
constexpr const char* kAppList = R"("items":[{"appName":"微信"},{"appName":"b c"},{"id":3}])";
constexpr const char* kNames = "[微信, b c]";

class Reporting : public ViolationWorld {
 protected:
  void SetUp() override {
    ViolationWorld::SetUp();
    if (HasFatalFailure()) return;
    Policy([](MDM_POLICY_S& p) {
      p.lRestrictRootHandle = 0x5;
      p.lBlackListHandle = 0x3;
      p.lWhiteListHandle = 0x6;
      p.ulChangeSIMHandle = 0x2;
      p.ulOSVersionHandler = 0x4;
      p.lSsidHandle = 0xC;
      p.lPasswordCheckFailHandle = 0x84;
      p.lIllegalActCheckTime = 10;
    });
  }
  Report One(uint32_t type) {
    EXPECT_TRUE(gw_->ClearPages());
    MDM_VIOLATION_PARAM_S record{};
    record.pcDeviceId = const_cast<char*>("dev-record");
    record.pcAppList = list_.data();
    EXPECT_EQ(MDM_API_SendOutOfLineLogtoGateway(type, &record), 0u);
    const auto got = WaitReports(1);
    return got.size() == 1 ? got[0] : Report{"<none>", "", "", ""};
  }
  std::string list_ = kAppList;
};

TEST_F(Reporting, EveryViolationReportCarriesItsTypeRuleAndText) {
  struct Case {
    uint32_t type;
    const char* logType;
    const char* rule;
    std::string text;
    const char* sdk;
  };
  const std::string names = kNames;
  const Case cases[] = {
      {0, "root", "5", "The device is jailbroken.$nxsp;该设备已越狱。", "5"},
      {1, "disallowedapp", "3",
       "A disallowed application is installed on the device. Disallowed applications: " + names +
           "$nxsp;该设备安装了禁止安装的应用。禁止安装应用：" + names,
       "3"},
      {2, "requiredapp", "6",
       "A mandatory application is not installed on the device. Uninstall applicatoins: " + names +
           "$nxsp;该设备未安装必须安装的应用。未安装应用：" + names,
       "6"},
      {3, "SIM", "2", "The SIM card is invalid.$nxsp;该设备的SIM卡不合法。", "2"},
      {4, "osver", "4", "The OS version is lower than required.$nxsp;该设备的系统版本号过低。", "4"},
      {5, "Wi-Fi", "4", "The device is not connected to a legitimate Wi-Fi hotspot.$nxsp;该设备已接入一个不合法的Wi-Fi热点。",
       "12"},
      {8, "password", "132",
       "The system screen-lock password does not comply with password policies.$nxsp;该设备的系统锁屏密码不符合安全策略。", "132"},
      {10, "MDMcfg", "2", "The MDM configuration profile is removed.$nxsp;该设备的MDM描述文件已被移除。", "2"},
      // The location flag and the geo-fencing word are not built yet: no
      // location, word 0.
      {11, "geofencing", "0", "Geo-fence breach: Failed to obtain location information.$nxsp;地理围栏违规:获取位置信息失败。",
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logType);
    const Report r = One(c.type);
    EXPECT_EQ(r.logType, c.logType);
    EXPECT_EQ(r.ruleType, c.rule);
    EXPECT_EQ(r.logInfo, c.text);
    EXPECT_EQ(r.deviceId, "dev-record");
    EXPECT_EQ(SdkResults()[std::to_string(c.type)], c.sdk);
  }
  EXPECT_EQ(SdkResults(kSdkMdmResultExGroup)["11"], "1");

  ASSERT_TRUE(gw_->ClearPages());
  for (uint32_t type : {6u, 7u, 9u, 12u}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(MDM_API_SendOutOfLineLogtoGateway(type, nullptr), 1u);
    EXPECT_EQ(MDM_API_SendRepairLogtoGateway(type), 1u);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Reporting, EveryRepairReportCarriesItsTypeAndText) {
  struct Case {
    uint32_t type;
    const char* logType;
    const char* text;
  };
  const Case cases[] = {
      {0, "noroot", "The device is not jailbroken.$nxsp;该设备未越狱。"},
      {1, "restore_disallowedapp", "All applications installed on the device are permitted. $nxsp;该设备未安装禁止安装的应用。"},
      {2, "restore_requiredapp",
       "All mandatory applications are installed on the device. $nxsp;该设备安装了所有必须安装的应用。"},
      {3, "restore_SIM", "The SIM card is valid.$nxsp;该设备的SIM卡合法。"},
      {4, "restore_osver", "The OS version complies with required.$nxsp;该设备的系统版本号合规。"},
      {5, "restore_Wi-Fi", "The device is connected to a legitimate Wi-Fi hotspot.$nxsp;该设备未接入不合法的Wi-Fi热点。"},
      {8, "restore_password",
       "The system screen-lock password complies with password policies.$nxsp;该设备的系统锁屏密码符合安全策略。"},
      {10, "restore_MDMcfg", "The MDM configuration profile is repaired.$nxsp;该设备的MDM描述文件违规已被修复。"},
      {11, "restore_geofencing", "Device has not exited from the Geo-fence.$nxsp;设备在指定的地理区域内使用。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logType);
    ASSERT_EQ(Orvanta_API_SetMdmViolationResult(static_cast<int32_t>(c.type), 1), 0);
    ASSERT_TRUE(gw_->ClearPages());
    EXPECT_EQ(MDM_API_SendRepairLogtoGateway(c.type), 0u);
    const auto got = WaitReports(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].logType, c.logType);
    EXPECT_EQ(got[0].ruleType, "0");
    EXPECT_EQ(got[0].logInfo, c.text);
    EXPECT_EQ(got[0].deviceId, mdmtest::kDeviceId);
    EXPECT_EQ(SdkResults().count(std::to_string(c.type)), 0u);
  }
  // Only the geo-fence repair answers a refused report.
  Page("POST", "/orvantalog.html", {coretest::Reply(500), coretest::Reply(500)});
  EXPECT_EQ(MDM_API_SendRepairLogtoGateway(MDM_VIOLATION_SIM_CHANGE), 0u);
  EXPECT_EQ(MDM_API_SendRepairLogtoGateway(MDM_VIOLATION_LOCATION), 1u);
}

TEST_F(Reporting, TheAppNameListIsGbkPercentEncodedOrEmpty) {
  struct Case {
    const char* text;
    const char* names;  // decoded
  };
  const Case cases[] = {
      {kAppList, kNames},
      {R"({"items":[{"appName":"x"}]})", "[x]"},
      {R"("items":[{"id":1},{"appName":7}])", "[]"},
      {R"("items":[])", "[]"},
      {R"("other":[{"appName":"x"}])", "[]"},
      {R"("items":[{"appName":"x")", "[]"},
      {nullptr, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "null");
    char* out = nullptr;
    const uint32_t rc = MDM_API_GetWhiteApplistStrOrBlackApplistStringByJsonStr(c.text, &out);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(rc, std::strcmp(c.names, "[]") == 0 ? 1u : 0u);
    EXPECT_EQ(PercentDecodedGbk(out), c.names);
    EXPECT_EQ(std::string(out).find(' '), std::string::npos);
    std::free(out);
  }
  EXPECT_EQ(MDM_API_GetWhiteApplistStrOrBlackApplistStringByJsonStr(kAppList, nullptr), 1u);

  // A report of a list without names says "[]".
  list_ = R"("items":[{"id":1}])";
  EXPECT_EQ(One(MDM_VIOLATION_BLACK_LIST).logInfo,
            "A disallowed application is installed on the device. Disallowed applications: []$nxsp;"
            "该设备安装了禁止安装的应用。禁止安装应用：[]");
}

// The white list's text is cut at 1,023 bytes, the black list's is not.
TEST_F(Reporting, OnlyTheWhiteListTextIsCut) {
  list_ = R"("items":[)";
  for (int i = 0; i < 150; ++i) list_ += (i == 0 ? "" : ",") + std::string(R"({"appName":"app)") + std::to_string(1000 + i) + R"("})";
  list_ += "]";
  const Report white = One(MDM_VIOLATION_WHITE_LIST);
  const Report black = One(MDM_VIOLATION_BLACK_LIST);
  const std::string whiteHead = "A mandatory application is not installed on the device. Uninstall applicatoins: [app1000, app1001";
  EXPECT_EQ(white.logInfo.substr(0, whiteHead.size()), whiteHead);
  const std::string raw = MDM_Violation_AppListReportText(MDM_VIOLATION_WHITE_LIST, list_.c_str());
  EXPECT_EQ(raw.size(), 1023u);
  EXPECT_GT(MDM_Violation_AppListReportText(MDM_VIOLATION_BLACK_LIST, list_.c_str()).size(), 2000u);
  EXPECT_NE(black.logInfo.find("app1149]$nxsp;"), std::string::npos);
  EXPECT_TRUE(black.logInfo.ends_with("app1149]"));
}

TEST_F(Reporting, AnAppListReportedWithinItsPeriodIsSentOnce) {
  MDM_VIOLATION_PARAM_S record{};
  record.pcAppList = list_.data();
  // Every 3 minutes for half an hour, with a 10-minute period: one report.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(MDM_API_SetIllegalActStateAndTimeNew(MDM_VIOLATION_BLACK_LIST, 1, &record), 0u);
    rt_.runtime().virtualClock()->advanceBy(std::chrono::minutes(3));
  }
  EXPECT_EQ(WaitReports(1).size(), 1u);
  // A pause longer than the period sends again.
  rt_.runtime().virtualClock()->advanceBy(std::chrono::minutes(10));
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTimeNew(MDM_VIOLATION_BLACK_LIST, 1, &record), 0u);
  EXPECT_EQ(WaitReports(2).size(), 2u);
  // So does a pending new check of the lists.
  g_ulNeedCheckWhiteAppListAgain.store(1);
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTimeNew(MDM_VIOLATION_BLACK_LIST, 1, &record), 0u);
  EXPECT_EQ(WaitReports(3).size(), 3u);
  g_ulNeedCheckWhiteAppListAgain.store(0);
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTimeNew(MDM_VIOLATION_BLACK_LIST, 1, &record), 0u);
  // The white list has its own first report.
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTimeNew(MDM_VIOLATION_WHITE_LIST, 1, &record), 0u);
  const auto got = WaitReports(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].logType, "requiredapp");
}

TEST_F(Reporting, TheFirstCleanAppReportOfAListIsAnAudit) {
  Policy([](MDM_POLICY_S& p) { p.lBlackListHandle = 0x104; });
  MDM_VIOLATION_PARAM_S record{};
  record.pcAppList = list_.data();
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTimeNew(MDM_VIOLATION_BLACK_LIST, 1, &record), 0u);
  ASSERT_EQ(WaitReports(1).size(), 1u);
  EXPECT_EQ(Reports()[0].ruleType, "1");
  EXPECT_EQ(SdkResults()["1"], "1");
  // Later reports carry the policy's word.
  g_ulNeedCheckWhiteAppListAgain.store(1);
  ASSERT_EQ(MDM_API_SetIllegalActStateAndTimeNew(MDM_VIOLATION_BLACK_LIST, 1, &record), 0u);
  ASSERT_EQ(WaitReports(2).size(), 2u);
  EXPECT_EQ(Reports()[1].ruleType, "260");
  EXPECT_EQ(SdkResults()["1"], "260");
}

TEST_F(Reporting, AnInstalledWifiProfileKeepsTheWifiReportFromTheGatewayOnly) {
  Store("/encodeconfig/wifi_used.mobileconfig", "<plist/>");
  EXPECT_EQ(MDM_API_SendOutOfLineLogtoGateway(MDM_VIOLATION_ILLEGAL_WIFI, nullptr), 0u);
  EXPECT_EQ(SdkResults()["5"], "12");
  EXPECT_EQ(MDM_API_SendOutOfLineLogtoGateway(MDM_VIOLATION_SIM_CHANGE, nullptr), 0u);
  const auto got = WaitReports(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].logType, "SIM");
}

TEST_F(Reporting, RestoreAllGoesWithTheSdksDeviceIdOrNotAtAll) {
  char* none = Orvanta_OS_API_GetDeviceID();
  ASSERT_EQ(none, nullptr);
  EXPECT_EQ(MDM_API_RestoreIllegalActStateAndTimeForGateWay(), 1u);
  EXPECT_TRUE(Reports().empty());

  ASSERT_EQ(Orvanta_OS_API_SetDeviceID("sdk-device-7"), 0);
  EXPECT_EQ(g_funcRestoreIllegalActStateAndTimeForGateWay.load()(), 0u);
  const auto got = WaitReports(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].logType, "restoreAll");
  EXPECT_EQ(got[0].logInfo, "restoreAll");
  EXPECT_EQ(got[0].ruleType, "0");
  EXPECT_EQ(got[0].deviceId, "sdk-device-7");
  Page("POST", "/orvantalog.html", {coretest::Reply(500)});
  EXPECT_EQ(MDM_API_RestoreIllegalActStateAndTimeForGateWay(), 1u);
}

class Wipe : public ViolationWorld {
 protected:
  void Populate() {
    Store("/OrvantaIconDownload/a.png", "png");
    Store("/Orvanta/Icon/applist", "list");
    Store("/Orvanta/Icon/b.png", "png");
    Store("/cfg/mdmConfig", "13800000000;8986");
    Store("/cfg/MDMpolicyfromkvy", "<plist/>");
    Store("/cfg/GeoFencingPolicy", "<plist/>");
    Store("/cfg/sub/x", "x");
  }
  static std::string& Refused() {
    static std::string path;
    return path;
  }
  static int RefusingRemove(const char* path) { return Refused() == path ? 0 : MAVLEN_RemoveEx(path); }
};

TEST_F(Wipe, TheWipeCommandKeepsTheTelephoneFileAndLogoutRemovesAllOfCfg) {
  Populate();
  ASSERT_EQ(MDM_API_WipeMDMData(9), 0u);
  EXPECT_FALSE(Exists("/OrvantaIconDownload"));
  EXPECT_FALSE(Exists("/Orvanta/Icon/applist"));
  EXPECT_FALSE(Exists("/Orvanta/Icon"));
  EXPECT_EQ(Stored("/cfg/mdmConfig"), "13800000000;8986");
  EXPECT_FALSE(Exists("/cfg/MDMpolicyfromkvy"));
  EXPECT_FALSE(Exists("/cfg/GeoFencingPolicy"));
  EXPECT_FALSE(Exists("/cfg/sub"));

  Populate();
  ASSERT_EQ(MDM_API_WipeMDMData(10), 0u);
  EXPECT_FALSE(Exists("/cfg"));
  EXPECT_FALSE(Exists("/OrvantaIconDownload"));
  // Nothing left to remove is no failure.
  EXPECT_EQ(MDM_API_WipeMDMData(10), 0u);
  EXPECT_EQ(MDM_API_WipeFile(nullptr), 1u);
}

TEST_F(Wipe, ARefusedRemovalIsNamedAndTheOtherStepsStillRun) {
  Populate();
  Refused() = Home("/OrvantaIconDownload");
  g_pfnMdmWipeRemove.store(RefusingRemove);
  orv::test::LogTail log;
  EXPECT_EQ(MDM_API_WipeMDMData(9), 1u);
  EXPECT_TRUE(Exists("/OrvantaIconDownload/a.png"));
  EXPECT_FALSE(Exists("/Orvanta/Icon"));
  EXPECT_FALSE(Exists("/cfg/MDMpolicyfromkvy"));
  EXPECT_TRUE(Exists("/cfg/mdmConfig"));
  const std::string logged = log.take();
  EXPECT_NE(logged.find("Failed to wipe " + Home("/OrvantaIconDownload")), std::string::npos);

  // The whole wipe answers 1 too, after every step.
  Store("/cfg/MDMpolicyfromkvy", "<plist/>");
  EXPECT_EQ(MDM_API_WipeOrvantaData(9), 1u);
  EXPECT_TRUE(Exists("/OrvantaIconDownload/a.png"));
  EXPECT_FALSE(Exists("/cfg/MDMpolicyfromkvy"));

  g_pfnMdmWipeRemove.store(MAVLEN_RemoveEx);
  EXPECT_EQ(MDM_API_WipeOrvantaData(9), 0u);
  EXPECT_FALSE(Exists("/OrvantaIconDownload"));
}

}  // namespace
