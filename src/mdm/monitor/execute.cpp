// The command table and its execute functions, the policy update, and the
// device logout and unregistration.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/log/log_service.h"
#include "base/tools/queue.h"
#include "mdm/cmdassemble/cmdassemble.h"
#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/geo/geo.h"
#include "mdm/interact/interact.h"
#include "mdm/location/location.h"
#include "mdm/monitor/monitor.h"
#include "mdm/violation/violation.h"
#include "sdk/gateway/login/login_apppolicy.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/policy/policy.h"
#include "workbench/settings/settings.h"
#include "workbench/shell/shell.h"

// Carries out the gateway's MDM commands. MDM_Execute_Init fills the command table; the monitor
// loop then parses a command, calls its function through MDM_Execute_Func, and posts the response
// text it left, or a default acknowledgement when the result is 1 or the text is empty. The wipe
// and logout functions post their own answer first, because what follows ends the session. Policy
// and wipe commands note the clean-up generation before talking to the gateway, so that work begun
// for one user is not applied after a clean-up. A fetched policy is parsed into the prepared
// record and announced; the loop makes it current.
std::atomic<uint32_t> g_ulMDMConfigInstallState{0};
std::atomic<uint32_t> g_ulIosWificonfigIsDownloaded{0};

namespace {

// Kept as given and handed back by the accessors at the end; the code here makes no decision from
// it.
std::atomic<uint32_t> g_ulOrvantaLoginFlag{0};
std::atomic<uint32_t> g_ulMonitorFlag{0};

// How long ReportGPS holds its calling thread after asking for a position. On the monitor thread,
// no further command or policy round runs meanwhile.
constexpr uint32_t kGpsSleepMs = 6000;

// For blocks from malloc or calloc, so that the early returns below release them too.
template <typename T>
using Owned = std::unique_ptr<T, MdmFreeDeleter>;

// The command is this function's own (letter case ignored) and has a
// response buffer.
bool Mine(const MDM_CMD_S* cmd, const char* response, const char* name) {
  // Checked first, because the comparison and the log line both read the command.
  if (cmd == nullptr || response == nullptr) return false;
  if (strcasecmp(cmd->acRequestType, name) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "%s, not a %s command: %s", name, name, cmd->acRequestType);
    return false;
  }
  return true;
}

// Returns a temporary. Callers use its c_str() within the same call expression, which keeps the
// text alive until that call returns.
std::string HomePath(const char* tail) { return std::string(Mavlen_get_home_dir()) + tail; }

void SetRow(uint32_t row, const char* name, MDM_CMD_EXECUTE_FN fn) {
  // A name longer than the field is cut but still terminated. The row must lie inside the table,
  // as it is used as an index as it stands.
  std::snprintf(g_apCmdExecuteFunc[row].acRequestType, sizeof g_apCmdExecuteFunc[row].acRequestType, "%s", name);
  g_apCmdExecuteFunc[row].pfnExecute = fn;
}

void RunCleanUps() {
  // Registered just before the run, so that clearing the login data is part of it. Both logout
  // paths come here only after their post to the gateway.
  Orvanta_API_RegisterClean([] { Orvanta_API_MemZeroGlobalLoginInfo(); });
  Orvanta_API_ExecuteClean();
}

// A command of the logout forms the request handlers build.
Owned<MDM_CMD_S> LogoutCommand(const char* uuid) {
  // Zeroed memory leaves acData empty and pfnExecute null, so such a command is passed straight to
  // the logout functions; MDM_Execute_Func would reject it as unknown. Callers must check for
  // null.
  Owned<MDM_CMD_S> cmd(static_cast<MDM_CMD_S*>(std::calloc(1, sizeof(MDM_CMD_S))));
  if (cmd == nullptr) return cmd;
  std::snprintf(cmd->acRequestType, sizeof cmd->acRequestType, "%s", "LogoutDevice");
  std::snprintf(cmd->acCommandUUID, sizeof cmd->acCommandUUID, "%s", uuid);
  return cmd;
}

// What a "GetMDMPolicy" fetch brought, taken into use (the text is owned and
// freed here): 0, or 1 without a policy or when it does not parse.
uint32_t TakeFetchedPolicy(char* policy, uint32_t unchanged, int result) {
  // Runs on its own thread and starts whatever the policy fetch brought, even nothing. A failed
  // start is only logged and does not change the result.
  if (!MDM_Thread_Start("mdm geo update", [] { Mavlen_API_UpdateGeoFencingPolicyFromGateway(); })) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to start the geo-fencing policy update");
  }
  // With this marker the answer is not used as a policy; the stored file takes its place. The
  // pointer is cleared after the free so that a failed file read ends in the "no policy" branch
  // below rather than with a released text.
  if (policy != nullptr && std::strstr(policy, "<requestcheckresult>0") != nullptr) {
    std::free(policy);
    policy = nullptr;
    MDM_GetPolicyFileAndSha1(HomePath(MDM_POLICY_FILE).c_str(), &policy);
  }
  // Tested before the null check: an unchanged policy is a success even when no text came with it.
  if (unchanged == 1) {
    std::free(policy);
    return 0;
  }
  if (policy == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "GetMDMPolicy, no policy (%d)", result);
    return 1;
  }
  // No free on this failure path: the callee has released the text already. After a success it
  // still belongs to this function.
  if (MDM_Get_Policy_Parse_Save(policy, unchanged, result) != 0) return 1;
  std::free(policy);
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Upadte MDM policy successfully.");
  // The next policy round runs the full check with the new policy's period.
  int32_t minutes = 0;
  // The new policy is read from the prepared record, since in the monitor loop the swap to current
  // follows only after the command session.
  if (MDM_POLICY_S* prep = g_pstSCMDMPolicyPrep.load(); prep != nullptr) {
    MdmLock lock(&prep->stLock);
    minutes = prep->lIllegalActCheckTime;
  }
  // The count is in policy rounds, which the loop runs every third one-second round. A period of 5
  // minutes gives 5 * 60 / 3 = 100 rounds, so the counter starts at the full period instead of at
  // 0. A period of 0 or less stores 0.
  g_ulActCheckCount.store(minutes > 0 ? static_cast<uint32_t>(minutes) * 60 / 3 : 0);
  MDM_API_InitRealTimeCheckBlackAndWhiteListTimes();
  return 0;
}

}  // namespace

uint32_t MDM_Execute_Init(void) {
  // Rows not set below keep a null function and an empty name.
  std::memset(static_cast<void*>(g_apCmdExecuteFunc), 0, sizeof g_apCmdExecuteFunc);
  MDM_Violation_StateInit();
  SetRow(0, "ReportGPS", MDM_Execute_GetLocationInfo);
  SetRow(1, "WipeDeviceDatas", MDM_Execute_WipeDeviceDatas);
  SetRow(2, "OrvantaLock", MDM_Execute_LockOrvanta);
  SetRow(3, "GetMDMPolicy", MDM_Execute_UpdateMDMPolicy);
  SetRow(4, "InstallMDMConfig", MDM_Execute_InstallMDMConfig);
  SetRow(5, "LogoutDevice", MDM_Execute_LogoutDevice);
  SetRow(6, "WifiConfigFinish", MDM_Execute_WifiCongfigFinish);
  SetRow(7, "SecurityInfoFinish", MDM_Execute_SecurityInfoFinish);
  SetRow(8, "ResetScreenPasscode", MDM_Execute_ResetScreenPasscode);
  char* version = nullptr;
  if (VOS_MDM_GetOsVersion(&version) != 0 || version == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_Execute_Init, no OS version");
    // Freed here as well, since the call may fail and still have handed out a text; freeing null
    // does nothing.
    std::free(version);
    return 0;
  }
  std::free(version);
  MDM_Voilation_Handler_Init();
  // A second start-up (tests) keeps the queue the first one made.
  if (g_pstMsgCodeQueue.load() == nullptr) {
    ORVANTA_QUEUE_S* queue = ORVANTA_Queue_Create();
    ORVANTA_QUEUE_S* expected = nullptr;
    // If another thread stored its queue between the test and this exchange, that one stays and
    // the new one is destroyed, so a queue already in use is never replaced.
    if (queue != nullptr && !g_pstMsgCodeQueue.compare_exchange_strong(expected, queue)) ORVANTA_Queue_Destroy(queue);
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "MDM command execution module is initialized successfully.");
  return 0;
}

uint32_t MDM_Execute_Func(MDM_CMD_S* cmd, char* response, uint32_t capacity) {
  if (cmd == nullptr || response == nullptr) return 1;
  // The 1 returned here makes the monitor loop post its default acknowledgement, so the gateway
  // gets an answer to an unknown command too.
  if (cmd->pfnExecute == nullptr) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "Recv unkown command: %s, do nothing.", cmd->acRequestType);
    return 1;
  }
  return cmd->pfnExecute(cmd, response, capacity);
}

uint32_t MDM_Execute_GetLocationInfo(MDM_CMD_S* cmd, char* response, uint32_t capacity) {
  if (g_stMavlenPolicyCfgSave.ulMdmEnable == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "ReportGPS, MDM is not enabled");
    return 1;
  }
  if (!Mine(cmd, response, "ReportGPS")) return 1;
  const bool consent = g_stMavlenPolicyCfgSave.ulLocationState == 1;
  uint32_t gpsOn = 0;
  // Without consent the GPS switch is not even queried, and gpsOn stays 0.
  if (consent) MDM_Check_GPSLocation(&gpsOn);
  if (consent && gpsOn == 1) {
    MDM_WaitForGetGps();
    // Set before the position is requested, so that a fix arriving at once already finds the
    // report flag.
    g_ulGPSLocationFlag.fetch_or(MDM_GPS_FLAG_REPORT);
    VOS_MDM_GetGPS();
    MDM_Clock_SleepMs(kGpsSleepMs);
    return 0;  // the fix's handler reports the position
  }
  char extra[256];
  // No position is available here, so the coordinates are fixed at 0.0,0.0 and GpsSwitch gives the
  // reason: "off" when the user consented but GPS is off, "clientoff" when the location state is
  // not 1.
  std::snprintf(extra, sizeof extra,
                "<key>Location</key><string>%s,%s</string><key>GpsSwitch</key><string>%s</string>", "0.0", "0.0",
                consent ? "off" : "clientoff");
  if (MDM_CmdAssemble_CreateSimpleResponse(cmd, extra, response, capacity) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "ReportGPS, no response");
    return 1;
  }
  return 0;
}

uint32_t MDM_Execute_WipeDeviceDatas(MDM_CMD_S* cmd, char* response, uint32_t capacity) {
  if (!Mine(cmd, response, "WipeDeviceDatas")) return 1;
  // Noted before the acknowledgement's post: a clean-up while it is under
  // way (logout, another user) took this user's data already, and what the
  // wipe would find after it is no longer theirs.
  const uint64_t generation = Mavlen_Cleanup_Generation();
  // The acknowledgement goes out before anything is wiped: the workspace
  // wipe ends the session, after which nothing could be posted.
  bool posted = false;
  if (MDM_CmdAssemble_CreateSimpleResponse(cmd, nullptr, response, capacity) == 0) {
    Owned<char> reply(static_cast<char*>(std::malloc(MDM_MONITOR_REPLY_LEN)));
    int32_t error = 0;
    posted = reply != nullptr &&
             Orvanta_IOS_InteractWithGateWay(4, response, reply.get(), MDM_MONITOR_REPLY_LEN, &error) == 0;
    if (!posted) MDM_LOG(ORVANTA_LOG_ERR, "WipeDeviceDatas, post failed (%d)", error);
  }
  // A failed post does not stop the wipe; it only makes the final result 1 and suppresses the
  // message to the screens.
  if (posted) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Send response of wipe data to gateway successfully, exit.");
  } else {
    MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to send response of wipe data to gateway.");
  }
  // A wipe is itself a clean-up; a command that wipes nothing only checks.
  const bool orvanta = std::strstr(cmd->acData, "OrvantaData") != nullptr;
  const bool storage = std::strstr(cmd->acData, "SDCardData") != nullptr;
  // The condition of the ?: is the whole "orvanta || storage". Either call yields false when
  // another clean-up has come in since the generation was noted, and then nothing is wiped.
  if (orvanta || storage ? !Mavlen_Cleanup_BeginIfCurrent(generation, "WipeDeviceDatas, the wipe")
                         : !Mavlen_Cleanup_Fenced(generation, "WipeDeviceDatas, the notice", [] {})) {
    return 1;
  }
  bool wiped = true;
  if (orvanta) {
    if (MDM_API_WipeOrvantaData(9) == 0) {
      MDM_USERLOG(ORVANTA_LOG_NOTICE, "Wipe data of orvanta successfully.");
    } else {
      MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to wipe data of orvanta.");
      // Remembered rather than returned, so that a requested storage wipe still runs.
      wiped = false;
    }
  }
  if (storage) {
    if (VOS_MDM_EraseOrvanta() != 0) {
      MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to wipe data of storage.");
      return 1;
    }
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Wipe data of storage successfully.");
  }
  if (std::strstr(cmd->acData, "ALLData") != nullptr) MDM_LOG(ORVANTA_LOG_NOTICE, "WipeDeviceDatas, ALLData");
  if (!posted || !wiped) return 1;
  VOS_MDM_SendMessage("{\"msgCode\":\"WipeDevice\",\"state\":0}");
  return 0;
}

uint32_t MDM_Execute_LockOrvanta(MDM_CMD_S* cmd, char* response, uint32_t capacity) {
  if (!Mine(cmd, response, "OrvantaLock")) return 1;
  // Only 1 means failure. The lock comes before the response is built, so a result of 1 further
  // down can leave the workspace locked.
  if (VOS_MDM_LockOrvanta() == 1) {
    MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to lock orvanta.");
    return 1;
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Lock orvanta successfully.");
  if (MDM_CmdAssemble_CreateSimpleResponse(cmd, nullptr, response, capacity) != 0) {
    MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to send response of lock orvanta to gateway.");
    return 1;
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Send response of lock orvanta to gateway successfully.");
  return 0;
}

uint32_t MDM_Exe_OnGotPolicy(const char* policy) {
  MDM_POLICY_S* prep = g_pstSCMDMPolicyPrep.load();
  if (policy == nullptr || prep == nullptr) return 1;
  // Held over both reset and parse, so that no other holder of the lock sees a half-filled record.
  // After a parse failure the caller returns without announcing the record.
  MdmLock lock(&prep->stLock);
  MDM_Parse_ResetMdmPolicy(prep);
  if (MDM_Parse_Policy(policy, prep) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_Exe_OnGotPolicy, parse failed");
    return 1;
  }
  return 0;
}

uint32_t MDM_Get_Policy_Parse_Save(char* policy, uint32_t unchanged, int32_t result) {
  if (policy == nullptr) return 1;
  if (MDM_Exe_OnGotPolicy(policy) != 0) {
    std::free(policy);
    return 1;
  }
  // Only a fresh download is written back; a text that came with an error result or as unchanged
  // is just parsed.
  if (unchanged == 0 && result == 0) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(policy));
    MDM_BASE64_GET_SHA1(policy, length);
    if (MDM_WirtePolicyFile(HomePath(MDM_POLICY_FILE).c_str(), policy, length) != 0) {
      // A failed store is only logged; the policy is taken into use all the same.
      MDM_LOG(ORVANTA_LOG_ERR, "Failed to store the MDM policy");
    }
  }
  // Must come after the parse: this status is what lets MDM_Monitor_IsPolicyReady swap the
  // prepared record in.
  MDM_Monitor_NotifyPolicyUpdated();
  return 0;
}

uint32_t MDM_Execute_UpdateMDMPolicy(MDM_CMD_S* cmd, char* response, uint32_t capacity) {
  if (!Mine(cmd, response, "GetMDMPolicy")) return 1;
  // Noted before the request: a policy that comes back after a clean-up
  // (logout, another user, a wipe) is the previous user's and is neither
  // taken into use nor stored.
  const uint64_t generation = Mavlen_Cleanup_Generation();
  char sha1[64];
  MDM_GetPolicySha1(sha1, sizeof sha1);
  // Reading the stored file fills in the digest as a side effect. Only that is wanted before the
  // request, so the text itself is dropped.
  if (sha1[0] == '\0') {
    char* saved = nullptr;
    MDM_GetPolicyFileAndSha1(HomePath(MDM_POLICY_FILE).c_str(), &saved);
    std::free(saved);
  }
  char* policy = nullptr;
  uint32_t unchanged = 0;
  const int result = Orvanta_API_GetAppMdmPolicy_Sync(&policy, &unchanged);
  uint32_t rc = 0;
  if (!Mavlen_Cleanup_Fenced(generation, "GetMDMPolicy, the policy", [&] {
        rc = TakeFetchedPolicy(policy, unchanged, result);
      })) {
    // The hand-over did not run, so the text still belongs to this function. Once it has run,
    // TakeFetchedPolicy has released the text.
    std::free(policy);
    return 1;
  }
  if (rc != 0) return 1;
  // This only builds the text; the monitor loop posts it after the return.
  if (MDM_CmdAssemble_CreateSimpleResponse(cmd, nullptr, response, capacity) != 0) {
    MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to send response back to gateway.");
    return 1;
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Send response back to gateway successfully.");
  return 0;
}

uint32_t MDM_Execute_InstallMDMConfig(MDM_CMD_S* cmd, char* response, uint32_t capacity) {
  (void)capacity;
  // Unlike the other commands, the name must match in letter case too.
  if (cmd == nullptr || response == nullptr || std::strcmp(cmd->acRequestType, "InstallMDMConfig") != 0) return 1;
  // Already asked for in this run: success with an untouched response, which the loop answers with
  // the default acknowledgement.
  if (g_ulMDMConfigInstallState.load() == 1) return 0;
  char* reply = nullptr;
  uint32_t length = 0;
  const uint32_t rc = Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_REQ_DEVICE_TOKEN, nullptr, &reply, &length);
  // Takes ownership before the first check, so each return below releases the reply.
  const Owned<char> owned(reply);
  if (rc != 0 || reply == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "InstallMDMConfig, no device token reply");
    return 1;
  }
  // A "null" anywhere in the reply is read as no device token, which means the profile still has
  // to be installed.
  if (std::strstr(reply, "null") == nullptr && std::strstr(reply, "NULL") == nullptr) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "InstallMDMConfig, the profile is installed already");
    return 1;
  }
  // Here too only 1 means failure. The state then stays 0, so a later command tries again.
  if (VOS_MDM_InstallMDMConfig("InstallMDMConfig") != 1) {
    g_ulMDMConfigInstallState.store(1);
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Install MDM policy file successfully.");
    return 0;
  }
  MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to install MDM policy file.");
  return 1;
}

uint32_t MDM_Execute_WifiCongfigFinish(MDM_CMD_S* cmd, char* response, uint32_t capacity) {
  (void)cmd;
  (void)response;
  (void)capacity;
  g_ulIosWificonfigIsDownloaded.store(1);
  return 0;
}

uint32_t MDM_Execute_SecurityInfoFinish(MDM_CMD_S* cmd, char* response, uint32_t capacity) {
  (void)capacity;
  if (!Mine(cmd, response, "SecurityInfoFinish")) return 1;
  auto read = [&](const char* key) -> int64_t {
    int32_t flag = -1;
    // Stays -1 if the parser sets no value. The test below looks for 0 only, so a value of -1 does
    // not count as a violation: present 1 with compliant 0 raises it, present -1 with compliant 1
    // clears it.
    int64_t value = -1;
    char text[64];
    MDM_Parse_GetMdmXmlValue(cmd->acData, key, &flag, &value, text, sizeof text);
    return value;
  };
  const int64_t present = read("PasscodePresent");
  const int64_t compliant = read("PasscodeCompliant-WithProfiles");
  if (present != 0 && compliant != 0) {
    MDM_API_SetIllegalActStateAndTimeNew(MDM_VIOLATION_LOCK_PWD, MDM_VIOLATION_STATE_NO, nullptr);
    return 0;
  }
  int32_t word = 0;
  if (MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load(); policy != nullptr) {
    MdmLock lock(&policy->stLock);
    // Copied under the lock, which is released before the violation handler runs. Without a
    // current policy the word stays 0.
    word = policy->lPasswordCheckFailHandle;
  }
  char device[64] = "";
  Mavlen_Main_CopyDeviceID(device, sizeof device);
  MDM_VIOLATION_PARAM_S record{};
  // Points into this function's stack buffer, so the record is valid only until this function
  // returns.
  record.pcDeviceId = device;
  MDM_Execute_Handle_IllegalAct_Realtime(MDM_VIOLATION_LOCK_PWD, word, &record);
  return 0;
}

uint32_t MDM_Execute_ResetScreenPasscode(MDM_CMD_S* cmd, char* response, uint32_t capacity) {
  (void)cmd;
  (void)response;
  (void)capacity;
  return 0;
}

uint32_t MDM_Execute_LogoutDevice(MDM_CMD_S* cmd, char* response, uint32_t capacity) {
  if (!Mine(cmd, response, "LogoutDevice")) return 1;
  Owned<char> reply(static_cast<char*>(std::malloc(MDM_MONITOR_REPLY_LEN)));
  if (reply == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "LogoutDevice, no memory");
    return 1;
  }
  MDM_CmdAssemble_CreateLogoutDeviceResponse(cmd, response, capacity);
  int32_t error = 0;
  // A failed post is only logged and the local logout goes on, unlike in
  // MDM_Execute_UnregisterDevice. The post has to precede the clean-up, which clears the login
  // data.
  if (Orvanta_IOS_InteractWithGateWay(4, response, reply.get(), MDM_MONITOR_REPLY_LEN, &error) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "LogoutDevice, post failed (%d)", error);
  }
  RunCleanUps();
  Orvanta_API_Set_StopWriteLogFlag();
  MDM_API_WipeOrvantaData(10);
  VOS_MDM_SendMessage("{\"msgCode\":\"LogoutDevice\",\"state\":1}");
  // Every path returns 1, so the monitor loop does not count a logout as an executed command.
  return 1;
}

uint32_t MDM_Execute_UnregisterDevice(MDM_CMD_S* cmd, char* response, uint32_t capacity, int32_t* error) {
  if (!Mine(cmd, response, "LogoutDevice")) return 1;
  // Zeroed, so that the test of the first character below reads '\0' if the call wrote no reply.
  Owned<char> reply(static_cast<char*>(std::calloc(1, MDM_MONITOR_REPLY_LEN)));
  if (reply == nullptr) return 1;
  MDM_CmdAssemble_CreateLogoutDeviceResponse(cmd, response, capacity);
  int32_t code = 0;
  // Acceptance needs both a successful post and a reply starting with '1'. Until then nothing on
  // the device is changed, so a refused unregistration can be repeated.
  if (Orvanta_IOS_InteractWithGateWay(4, response, reply.get(), MDM_MONITOR_REPLY_LEN, &code) != 0 ||
      reply.get()[0] != '1') {
    MDM_LOG(ORVANTA_LOG_ERR, "UnregisterDevice, the gateway refused (%d)", code);
    // Written only on this path; callers should set their variable beforehand. The code can be 0
    // when the post succeeded but the reply did not start with '1'.
    if (error != nullptr) *error = code;
    return 1;
  }
  VOS_cleanLockScreenForUnregister();
  RunCleanUps();
  Orvanta_API_Set_StopWriteLogFlag();
  MDM_API_WipeOrvantaData(10);
  VOS_MDM_SendMessage("{\"msgCode\":\"LogoutDevice\",\"state\":1}");
  return 0;
}

uint32_t MDM_Execute_LogoutPreviousAssets(void) {
  Owned<MDM_CMD_S> cmd = LogoutCommand("OfflineLogout");
  Owned<char> response(static_cast<char*>(std::calloc(1, MDM_MONITOR_REQ_LEN)));
  if (cmd == nullptr || response == nullptr) return 1;
  // Set before the logout call, which makes the post.
  Orvanta_API_SetReqCmdPageUrl("mdm.html");
  MDM_Execute_LogoutDevice(cmd.get(), response.get(), MDM_MONITOR_REQ_LEN);
  return 1;
}

uint32_t MDM_Execute_ClientUnregisterDevice(int32_t* error) {
  Owned<MDM_CMD_S> cmd = LogoutCommand("ClientLogoutDevice");
  Owned<char> response(static_cast<char*>(std::calloc(1, MDM_MONITOR_REQ_LEN)));
  if (cmd == nullptr || response == nullptr) return 1;
  Orvanta_API_SetReqCmdPageUrl("mdm.html");
  const uint32_t rc = MDM_Execute_UnregisterDevice(cmd.get(), response.get(), MDM_MONITOR_REQ_LEN, error);
  // An empty response also counts as a failure, because the unregistration does not check whether
  // its logout text was built.
  return rc == 0 && response.get()[0] != '\0' ? 0 : 1;
}

uint32_t MDM_Execute_Original_Information(void) { return 0; }

void MDM_API_SetOrvantaLoginFlag(uint32_t flag) { g_ulOrvantaLoginFlag.store(flag); }
uint32_t MDM_API_GetOrvantaLoginFlag(void) { return g_ulOrvantaLoginFlag.load(); }
// Anything but 1 is stored as 0, so 2 reads back as 0; the login flag above keeps its value
// unchanged. The monitor thread sets 1 when its loop starts.
void MDM_Change_Monitor_Flag(uint32_t flag) { g_ulMonitorFlag.store(flag == 1 ? 1 : 0); }
uint32_t MDM_Get_Monitor_Flag(void) { return g_ulMonitorFlag.load(); }
