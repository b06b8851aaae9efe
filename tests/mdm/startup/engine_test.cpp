// The engine's start and stop in a test process, the "mdm" table through
// the bridge and the dispatcher, the notice to the screens, and a failed
// label registration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/bridge.h"
#include "mdm/app/app.h"
#include "mdm/context/context.h"
#include "mdm/geo/geo.h"
#include "mdm/interface/interface.h"
#include "platform/main_queue.h"
#include "support/log_tail.h"
#include "support/shell_recorder.h"
#include "support/ui_observer.h"
#include "support/wait.h"
#include "mdm/support/world.h"
#include "platform/device.h"
#include "sdk/osal/osal.h"
#include "security/deviceid/device_id.h"
#include "workbench/public/public.h"
#include "workbench/mdmhooks/mdmhooks.h"

namespace {

using orv::app::shell::AdptBridge;
using orv::platform::Value;

std::string UserLog() {
  std::ifstream in(orv::test::LogTail::folder() + "/user_log.txt", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Engine : public mdmtest::MdmWorld {};

TEST_F(Engine, StartsWithItsContextAndStopsWithNoThreadLeft) {
  EXPECT_EQ(g_pstSCPolicyCtx, &g_stMDMCtx);
  EXPECT_EQ(g_pstSCMDMPolicyCur.load(), &g_stMDMCtx.stPolicyFirst);
  EXPECT_EQ(g_pstSCMDMPolicyPrep.load(), &g_stMDMCtx.stPolicySecond);
  EXPECT_EQ(g_stMDMCtx.ulPolicyStatus.load(), MDM_POLICY_STATUS_NONE);
  ASSERT_NE(g_stMDMCtx.pstSafeCheckMgmt, nullptr);
  EXPECT_STREQ(g_stMDMCtx.pstSafeCheckMgmt->name, "SafeCheck Mgmt");
  EXPECT_EQ(g_stMDMCtx.pstSafeCheckMgmt->stopState, 6u);
  EXPECT_EQ(g_stMDMCtx.pstSafeCheckMgmt->requestCount, 0u);
  EXPECT_EQ(g_stInstallAppList.lSimCheckFlag.load(), -1);
  EXPECT_EQ(g_stInstallAppList.lRootCheckFlag.load(), -1);
  EXPECT_EQ(g_stInstallAppList.pstCurrent, &g_stInstallAppList.stListA);
  EXPECT_EQ(g_funcGetFileWithoutProgress.load(), MDM_App_HttpGetFileWithoutProgress);
  StopEngine();
  EXPECT_EQ(g_funcGetFileWithoutProgress.load(), nullptr);
  // The engine's count drops as each body returns; the runtime's, a moment
  // later, when the thread itself ends.
  EXPECT_TRUE(orv::test::Eventually([&] { return rt_.runtime().threads().running() == 0; }))
      << rt_.runtime().threads().running() << " threads still running";
  // A second start and stop in the same process.
  StartEngine();
  EXPECT_EQ(g_pstSCMDMPolicyCur.load(), &g_stMDMCtx.stPolicyFirst);
  StopEngine();
}

// Every row, through the screens' bridge: the rows that do nothing, and the
// notice queue's acknowledgement and clearing, succeed without a reply; the
// app-store rows that need no parameter succeed, four with a reply;
// "theLastOne", rows whose work is not built yet, unknown names and names in
// other letter case fail without a reply.
TEST_F(Engine, EveryRowAnswersThroughTheBridge) {
  const std::set<std::string> noOps = {
      "mdm_setDeviceAdmin", "mdm_postinstalledapp", "mdm_cancelDownloadApp", "mdm_checkLockScreenCode",
      "mdm_setPassword", "mdm_executePolicy", "mdm_checkUsbDebugging", "mdm_startDeveloperActivity",
      "mdm_getDataEncryptState", "mdm_setDataEncrypt", "mdm_set_gps", "mdm_setMsgDone", "mdm_clearMsgQue",
      "mdm_uninstall", "mdm_OpenNavigativeAPP", "mdm_manualRepairWifi", "mdm_get_PostLocationEn"};
  // Rows that answer without parameters of their own, with a reply.
  const std::set<std::string> withReply = {"mdm_alreadyInstalled", "mdm_getAppType", "mdm_getselfdefinedinfo",
                                           "mdm_getAppStore", "mdm_check_gps", "mdm_getgpsinfo",
                                           "mdm_getequipmentInfo", "mdm_getAssetInfo"};
  // Enrolment rows that succeed without parameters and without a reply (the
  // agreement, the count list with nothing to pass on), and the refused
  // unregistration, which fails with its error code.
  const std::set<std::string> succeedSilently = {"mdmcheckbindaccede", "mdm_getUnreadCountList"};
  const std::set<std::string> failWithReply = {"mdm_unregister"};
  // The safety-check and device-management rows answer by the device and
  // the gateway; tests/mdm/safecheck/ sends them with their parameters.
  const std::set<std::string> ownSuite = {
      "mdm_checkssid", "mdm_enable", "mdm_enable_ios", "mdm_checkEscape", "mdm_checkMustUninstall",
      "mdm_checkMustInstall", "mdm_checkAccessApp", "mdm_checkMdmConfig", "mdm_checkagainMDMConfig",
      "mdm_checkMdmConfigOffline", "mdm_getMdmConfig", "mdm_getMdmConfigbysafari", "mdm_noticeKvyDownload",
      "MdmCheckOSVer", "mdm_recodeFailedLog", "mdm_currentOrvantaState", "mdm_waitNavigationInfo",
      "mdm_getViolationInfo", "mdm_cleanApp", "mdm_backgroundsafecheck"};
  std::vector<std::pair<std::string, std::string>> cases;  // function, expected "ret"
  std::set<std::string> seen;
  for (const WUIKM_LABEL_FUNC_S& row : g_stMdmLabel) {
    if (!seen.insert(row.acName).second) continue;
    // The process end, and the previous asset's logout (which wipes the data
    // and stops the logs for the rest of the process), are tested apart.
    if (std::string(row.acName) == "IOSLogout" || std::string(row.acName) == "mdm_logoutpreviousassets") continue;
    if (ownSuite.count(row.acName) != 0) continue;
    const bool ok = noOps.count(row.acName) || withReply.count(row.acName) || succeedSilently.count(row.acName);
    cases.emplace_back(row.acName, ok ? "1" : "0");
  }
  ASSERT_EQ(cases.size() + ownSuite.size(), 73u);  // 76 rows, "mdm_checkssid" twice, two apart
  cases.emplace_back("mdm_noSuchRequest", "0");
  cases.emplace_back("mdm_SetPassword", "0");
  cases.emplace_back("MDM_SETPASSWORD", "0");

  orv::test::UiObserver ui;
  std::map<std::string, Value> replies;
  // Rows that start threads of their own (the Wi-Fi repair, the position
  // refresh): their notices are drained once they ended.
  const uint32_t engineThreads = MDM_Thread_Running();
  for (const auto& [function, ret] : cases) {
    AdptBridge::calltag("mdm/" + function, {{"k", "v"}}, [&, f = function](const Value& reply) { replies[f] = reply; });
  }
  ASSERT_TRUE(orv::platform::MainQueue::shared().runUntil([&] { return replies.size() == cases.size(); },
                                                          std::chrono::seconds(20)));
  for (const auto& [function, ret] : cases) {
    SCOPED_TRACE(function);
    const Value& reply = replies[function];
    EXPECT_EQ(reply["ret"].asString(), ret);
    EXPECT_EQ(reply.contains("outputdata"), withReply.count(function) == 1 || failWithReply.count(function) == 1);
  }
  ASSERT_TRUE(orv::test::Eventually([&] { return MDM_Thread_Running() <= engineThreads; }));
  orv::platform::MainQueue::shared().runUntilIdle();
}

TEST_F(Engine, ExecutePolicyWritesItsOneLine) {
  orv::test::LogTail log;
  orv::test::ShellRecorder recorder;
  ASSERT_EQ(WUIKM_API_CWebserverSendRequest("mdm/mdm_executePolicy", "id-1", "", 1), 0u);
  ASSERT_TRUE(recorder.PumpUntil(1));
  EXPECT_EQ(recorder.Replies()[0].ret, "1");
  EXPECT_FALSE(recorder.Replies()[0].hasText);
  EXPECT_NE(log.take().find("TAG_MdmExecutePolicy============START."), std::string::npos);
}

TEST_F(Engine, NoticesReachTheScreensOnlyWhileTheyAreUp) {
  orv::test::UiObserver ui;
  for (uint32_t status : {0u, 1u, 2u, 3u}) {
    g_eOrvanta_Status.store(status);
    MDM_SendMessage(("{\"msgCode\":\"probe\",\"state\":" + std::to_string(status) + "}").c_str());
  }
  MDM_SendMessage(nullptr);
  orv::platform::MainQueue::shared().runUntilIdle();
  ASSERT_EQ(ui.received().size(), 2u);
  EXPECT_EQ(ui.received()[0].name, "msgCode");
  EXPECT_EQ(ui.received()[0].userInfo["state"].asString(), "2");
  EXPECT_EQ(ui.received()[1].userInfo["state"].asString(), "3");
}

class EngineNotStarted : public mdmtest::MdmWorld {
 public:
  EngineNotStarted() { startEngine_ = false; }
};

TEST_F(EngineNotStarted, AFailedRegistrationLeavesEveryLockReady) {
  ASSERT_EQ(WUIKM_API_LabelRegister("mdm", +[](WUIKM_REQUEST_S*) -> uint32_t { return 1; }), 0u);
  // As in a fresh process: the locks are not made yet.
  std::memset(&mtTagFunction, 0, sizeof mtTagFunction);
  std::memset(&g_mtSSOAppList, 0, sizeof g_mtSSOAppList);
  std::memset(&g_pstGeoFencingPolicy->stLock, 0, sizeof g_pstGeoFencingPolicy->stLock);
  const size_t before = UserLog().size();
  StartEngine();
  EXPECT_NE(UserLog().substr(before).find("Failed to initialize MDM module."), std::string::npos);
  EXPECT_EQ(UserLog().substr(before).find("MDM module is initialized successfully."), std::string::npos);
  // Recursive, so made by the start-up: a second lock by the owner succeeds.
  for (pthread_mutex_t* m : {&mtTagFunction, &g_mtSSOAppList, &g_pstGeoFencingPolicy->stLock}) {
    ASSERT_EQ(pthread_mutex_trylock(m), 0);
    EXPECT_EQ(pthread_mutex_trylock(m), 0);
    pthread_mutex_unlock(m);
    pthread_mutex_unlock(m);
  }
}

TEST_F(EngineNotStarted, WithoutADeviceIdTheStartCompletesAndTheCoreGetsNone) {
  Mavlen_Main_SetDeviceID("");
  orv::test::LogTail log;
  char* sdkId = Orvanta_OS_API_GetDeviceID();
  const bool sdkHasNone = sdkId == nullptr;
  std::free(sdkId);
  ASSERT_TRUE(sdkHasNone) << "the SDK of the test world has a device id";
  StartEngine();
  const std::string lines = log.take();
  EXPECT_NE(lines.find("Get Device ID Fail"), std::string::npos);
  EXPECT_NE(lines.find("MDM_API_IOSInit end."), std::string::npos);
  char id[64] = "x";
  Mavlen_Main_CopyDeviceID(id, sizeof id);
  EXPECT_STREQ(id, "");
  // The engine answers.
  orv::test::ShellRecorder recorder;
  ASSERT_EQ(WUIKM_API_CWebserverSendRequest("mdm/mdm_setPassword", "id-2", "", 2), 0u);
  ASSERT_TRUE(recorder.PumpUntil(1));
  EXPECT_EQ(recorder.Replies()[0].ret, "1");
}

// No stored copy and no vendor identifier: the SDK has no UUID, the start
// logs it and completes, and the core is handed none.
TEST_F(EngineNotStarted, WithoutAUuidTheStartCompletesAndTheCoreGetsNone) {
  Mavlen_Main_SetUUID("");
  for (const char* item : {DEVICEID_ITEM_APP_UUID, DEVICEID_ITEM_UUID}) DeviceInfoSupport::resetKeychainItemIdentifer(item);
  orv::platform::Device::setVendorIdOverride(std::string());
  struct Restore {
    ~Restore() { orv::platform::Device::setVendorIdOverride(std::nullopt); }
  } restore;
  char* sdkUuid = Orvanta_OS_API_GetUUID();
  const bool sdkHasNone = sdkUuid == nullptr;
  std::free(sdkUuid);
  ASSERT_TRUE(sdkHasNone) << "the SDK of the test world has a UUID";
  orv::test::LogTail log;
  StartEngine();
  const std::string lines = log.take();
  EXPECT_NE(lines.find("Mavlen_Main_GenerateUUID failed to generate UUID!"), std::string::npos);
  EXPECT_NE(lines.find("MDM_API_IOSInit end."), std::string::npos);
  char uuid[64] = "x";
  Mavlen_Main_CopyUUID(uuid, sizeof uuid);
  EXPECT_STREQ(uuid, "");
}

}  // namespace
