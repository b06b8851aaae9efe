// The MDM policy and configuration-profile requests: the policy fetch and
// its hand-over to the monitor, the profile checks and the profile download,
// the workspace state, the start of the background sequence, and the
// gateway's device-token question.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/vos/telvo/vos_telvo.h"
#include "base/vos/timer/vos_timer.h"
#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/geo/geo.h"
#include "mdm/interact/interact.h"
#include "mdm/location/location.h"
#include "mdm/monitor/monitor.h"
#include "mdm/parse/parse.h"
#include "mdm/safecheck/safecheck.h"
#include "mdm/safecheck/safecheck_priv.h"
#include "mdm/violation/violation.h"
#include "mdm/wifi/wifi.h"
#include "sdk/gateway/login/gateway_detect.h"
#include "sdk/gateway/login/login_apppolicy.h"
#include "security/doclist/doclist.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"
#include "workbench/gateway/conn.h"
#include "workbench/login/session.h"
#include "workbench/policy/policy.h"
#include "workbench/public/public.h"
#include "workbench/shell/shell.h"

// Handles the requests that fetch the MDM policy, check for the configuration profile, open its
// download and report the workspace state, and sets the component up and down. A policy text, from
// the gateway or the stored file, is handed to MDM_Get_Policy_Parse_Save; TAG_MDMPolicyGet does so
// inside a fence that refuses it once a clean-up has begun, and TAG_MdmEnable then waits for the
// monitor to pick it up. Handlers whose conditions are met start the background sequence through
// MDM_SafeCheck_Start. The re-check timer's id and flag are shared between threads and change here
// under one lock.
std::atomic<uint32_t> g_bIsFirstCreationofMDMConfigCheckAgainTimer{1};
// Id of the armed re-check timer, 0 while none is held. The flag above is 1 until
// ArmCheckAgainTimer has run, and again after DeleteCheckAgainTimer, so it tells whether an
// earlier timer has to go first.
std::atomic<uint32_t> g_ulMdmConfigCheckAgainTimerID{0};

namespace {

constexpr uint32_t kHandoverStepMs = 300;
// Includes the terminator, so 127 characters fit. The fixed text of the format takes 49 of them,
// which leaves 78 for host, port and identifier together.
constexpr uint32_t kDownloadAddressSize = 128;
constexpr const char* kDownloadFormat = "https://%s:%d/configuration/config/config.html?UUID=%s&";
constexpr const char* kKeychainDeviceId = "keychaindeviceid";

// Creating and deleting the re-check timer is one step.
std::mutex g_checkAgainTimerLock;

// Hands the caller a heap copy that it must free, cut to 255 characters. The length leaves out the
// terminator, so {"state":1} reports 11, and it is 0 when the copy could not be made. Without a
// reply pointer the length is left untouched.
void Reply(char** reply, uint32_t* replyLen, const char* text) {
  if (reply == nullptr) return;
  *reply = strndup(text, safecheck::kStateReplySize - 1);
  if (replyLen != nullptr) *replyLen = *reply != nullptr ? static_cast<uint32_t>(std::strlen(*reply)) : 0;
}

// Exactly 1 is reported as state 1; any other value gives state 0.
void ReplyState(char** reply, uint32_t* replyLen, uint32_t missing) {
  Reply(reply, replyLen, missing == 1 ? "{\"state\":1}" : "{\"state\":0}");
}

bool HasSavedPolicy() { return Mavlen_API_GetPolicyConfigSave() != nullptr; }

// Goes through the postponed check, which drops its first call after start-up. If no other caller
// came before, this firing is the one that is dropped.
void CheckAgainTimerFired(uintptr_t) { MDM_API_PostponeCheckMDMConfig(); }

// The re-check timer: the previous one goes, a new one runs the postponed
// check on the tunnel library's socket task two minutes from now.
void ArmCheckAgainTimer() {
  std::lock_guard lock(g_checkAgainTimerLock);
  // Flag 0 means an earlier call has already been here, so its timer is removed before the new one
  // is made. Two live timers would run the check twice, and the older id would be lost.
  if (g_bIsFirstCreationofMDMConfigCheckAgainTimer.load() == 0) {
    VOS_Timer_Delete(g_ulMdmConfigCheckAgainTimerID.exchange(0));
  }
  uint32_t id = 0;
  // The id goes into a local first and is published only on success, so a failed creation leaves
  // the shared id at 0.
  if (VOS_Timer_Create(ulWYXTID_SOCK.load(), ulSOCKTmrQueID.load(), MDM_CHECK_AGAIN_TIMER_MS, CheckAgainTimerFired,
                       0, &id, 0) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "TAG_CheckAgainMDMConfig, failed to create the check-again timer.");
  } else {
    g_ulMdmConfigCheckAgainTimerID.store(id);
  }
  g_bIsFirstCreationofMDMConfigCheckAgainTimer.store(0);
}

// The shared part of "mdm_checkMdmConfig" and "mdm_checkagainMDMConfig": the
// check's result.
uint32_t CheckConfigAndImport(char** reply, uint32_t* replyLen) {
  // Flag 3 leaves out the Wi-Fi deployment conditions, so the answer does not depend on how far
  // that deployment has come.
  const uint32_t missing = MDM_API_CheckMDMCofigWithFlag(3);
  ReplyState(reply, replyLen, missing);
  // The profile was checked just now, so the sequence enters at state 1, the policy import, and
  // does not repeat state 0. A result of 0 also covers a check that does not apply.
  if (missing == 0 && HasSavedPolicy() && Mavlen_API_GetPolicyConfigSave()->ulSafeCheckMode == 1) {
    MDM_SafeCheck_Start(1);
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Check MDM configuration successfully.");
  return missing;
}

}  // namespace

// ---- Helpers of the component ----

std::string safecheck::HomePath(const char* tail) { return std::string(Mavlen_get_home_dir()) + tail; }

std::string safecheck::DeviceId() {
  char device[64] = "";
  Mavlen_Main_CopyDeviceID(device, sizeof device);
  return device;
}

// The token is copied under the context lock and sent after the lock is released, so a slow
// request does not block other users of the context.
void safecheck::UploadPushToken() {
  char token[sizeof g_stMavlenCTX.acPushToken];
  {
    std::lock_guard lock(g_mtMavlenCTX);
    std::memcpy(token, g_stMavlenCTX.acPushToken, sizeof token);
  }
  Orvanta_Interact_UpLoadingDeviceToken(token);
}

// A failed fetch is only logged. Callers must judge by the text, which can be null, and then fall
// back on the digest of a policy already in force.
safecheck::PolicyText safecheck::FetchPolicy() {
  PolicyText out;
  char* text = nullptr;
  uint32_t unchanged = 0;
  const int rc = Orvanta_API_GetAppMdmPolicy_Sync(&text, &unchanged);
  if (rc != 0) MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_API_GetAppMdmPolicy_Sync failed<%d>.", rc);
  out.text.reset(text);
  out.unchanged = unchanged;
  // The import runs on its own thread and is not waited for; the policy is returned even when the
  // thread cannot start.
  if (!MDM_Thread_Start("mdm geo import", [] { Mavlen_API_ImportGeoFencingPolicyFromGateway(); })) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to start the geo-fencing policy import.");
  }
  if (out.text != nullptr && std::strstr(out.text.get(), "<requestcheckresult>0") != nullptr) {
    char* stored = nullptr;
    // The gateway's short answer holds no policy, so it is replaced by the stored text. If no file
    // can be read the text becomes null, and the caller sees the same as after a fetch without a
    // reply.
    MDM_GetPolicyFileAndSha1(HomePath(MDM_POLICY_FILE).c_str(), &stored);
    out.text.reset(stored);
    // The stored text is the policy in force: applied, not stored again.
    out.unchanged = 1;
  }
  return out;
}

// Only the outcome of the first request counts: the second one's result is ignored and false is
// returned even if it went through. The replies themselves are not read.
bool safecheck::ReqTelephoneNumber() {
  char* reply = nullptr;
  uint32_t length = 0;
  if (Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_REQ_TELEPHONE, nullptr, &reply, &length) == 0) {
    std::free(reply);
    return true;
  }
  std::free(reply);
  // Cleared because the buffer is already freed; if the second request left the pointer alone, the
  // last free would release it twice.
  reply = nullptr;
  MDM_LOG(ORVANTA_LOG_ERR, "ReqTelephoneNumber failed, sent once more.");
  Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_REQ_TELEPHONE, nullptr, &reply, &length);
  std::free(reply);
  return false;
}

// Works with or without a timer: taking the id with exchange means a second call finds 0 and
// deletes nothing. The flag returns to 1 so that the next arming skips its delete.
void safecheck::DeleteCheckAgainTimer() {
  std::lock_guard lock(g_checkAgainTimerLock);
  if (const uint32_t id = g_ulMdmConfigCheckAgainTimerID.exchange(0); id != 0) VOS_Timer_Delete(id);
  g_bIsFirstCreationofMDMConfigCheckAgainTimer.store(1);
}

// ---- Policy fetch ----

uint32_t TAG_MDMPolicyGet(void) {
  // Noted before the fetch: a policy that comes back after a clean-up is the
  // previous user's and is neither taken into use nor stored.
  const uint64_t generation = Mavlen_Cleanup_Generation();
  char digest[64] = "";
  MDM_GetPolicySha1(digest, sizeof digest);
  safecheck::Text stored;
  // An empty digest means no policy has been loaded yet, so the stored file is read here. The
  // offline branch reuses that text; the online branch leaves it to be freed on return.
  if (digest[0] == '\0') {
    char* text = nullptr;
    MDM_GetPolicyFileAndSha1(safecheck::HomePath(MDM_POLICY_FILE).c_str(), &text);
    stored.reset(text);
  }
  safecheck::PolicyText policy;
  int32_t offline = 0;
  if (Mavlen_Get_If_OfflineLogin() != 0) {
    // Reached with no text when the digest was already set, as the first read was skipped then.
    // Offline there is no other source, so a missing file ends the request with 1.
    if (stored == nullptr) {
      char* text = nullptr;
      MDM_GetPolicyFileAndSha1(safecheck::HomePath(MDM_POLICY_FILE).c_str(), &text);
      stored.reset(text);
    }
    if (stored == nullptr) {
      MDM_LOG(ORVANTA_LOG_ERR, "TAG_MdmEnable ERR: Has no MDM config file");
      return 1;
    }
    policy.text = std::move(stored);
    policy.unchanged = 1;
    offline = 1;
  } else {
    safecheck::UploadPushToken();
    policy = safecheck::FetchPolicy();
  }
  if (policy.text != nullptr) {
    // Ownership leaves the smart pointer because the parser takes a raw buffer. From here each
    // path has to settle it by hand.
    char* text = policy.text.release();
    if (!Mavlen_Cleanup_Fenced(generation, "TAG_MdmEnable, the policy", [&] {
          if (MDM_Get_Policy_Parse_Save(text, policy.unchanged, offline) != 0) {
            MDM_LOG(ORVANTA_LOG_ERR, "TAG_MdmEnable, MDM_Get_Policy_Parse_Save failed.");
          } else {
            std::free(text);
          }
          // The pointer is cleared once the parser has had the buffer. The free below is meant for
          // the case where the fence refused and the buffer was never handed over.
          text = nullptr;
        })) {
      std::free(text);
      return 1;
    }
    MDM_LOG(ORVANTA_LOG_NOTICE, "Get MDM policy end.");
    MDM_API_TriggerInstallProfile();
    return 0;
  }
  // No text arrived, but a digest shows that a policy is already in force. That counts as success,
  // and only the GPS time check is set up again.
  MDM_GetPolicySha1(digest, sizeof digest);
  if (digest[0] != '\0') {
    MDM_Init_Check_GPS_Time();
    return 0;
  }
  MDM_LOG(ORVANTA_LOG_ERR, "TAG_MdmEnable, Get MDM POLICY ERR!!!");
  return 1;
}

uint32_t TAG_MdmEnable(char*, uint32_t, char**, uint32_t*) {
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Get MDM policy start.");
  const uint32_t rc = TAG_MDMPolicyGet();
  if (rc != 0) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Get MDM policy failed<%d>.", static_cast<int>(rc));
    return rc;
  }
  // The answer waits for the monitor to take the new policy over, but not
  // for ever: a stopped or stuck monitor would hold the screens.
  uint32_t waited = 0;
  // Each pass adds 300 ms, so after 100 sleeps the count reaches 30000 and the loop gives up. The
  // request still answers 0, since the policy itself was fetched.
  while (g_stMDMCtx.ulPolicyStatus.load() == MDM_POLICY_STATUS_UPDATE) {
    if (waited >= MDM_ENABLE_HANDOVER_BOUND_MS) {
      MDM_LOG(ORVANTA_LOG_ERR, "TAG_MdmEnable, the monitor did not take the policy over in %u ms.", waited);
      break;
    }
    MDM_LOG(ORVANTA_LOG_NOTICE, "CHECK_monitor update mdm policy!!");
    // A sleep that reports false ends the wait at once, again with the answer 0.
    if (!MDM_Clock_SleepMs(kHandoverStepMs)) break;
    waited += kHandoverStepMs;
  }
  return 0;
}

// Does nothing when a digest shows that a policy is already loaded. A missing file is not an error
// either: both cases leave the text null and return 0, and only a parser failure gives 1.
uint32_t MDM_API_SetMdmPolicyFromCfg(void) {
  char digest[64] = "";
  MDM_GetPolicySha1(digest, sizeof digest);
  safecheck::Text text;
  if (digest[0] == '\0') {
    char* stored = nullptr;
    if (MDM_GetPolicyFileAndSha1(safecheck::HomePath(MDM_POLICY_FILE).c_str(), &stored) != 0) {
      MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_API_SetMdmPolicyFromCfg, no stored policy.");
    }
    text.reset(stored);
  }
  if (text == nullptr) return 0;
  char* owned = text.release();
  // Passed as unchanged, since the text comes from the stored file, and not as an offline login.
  if (MDM_Get_Policy_Parse_Save(owned, 1, 0) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_Exe_OnGotPolicy ERR!");
    return 1;
  }
  std::free(owned);
  return 0;
}

// ---- Profile checks ----

uint32_t TAG_CheckMDMConfig(char*, uint32_t, char** reply, uint32_t* replyLen) {
  CheckConfigAndImport(reply, replyLen);
  return 0;
}

// The timer is armed and the Wi-Fi side told only when nothing is missing. The flag that a second
// check took place is set in both cases.
uint32_t TAG_CheckAgainMDMConfig(char*, uint32_t, char** reply, uint32_t* replyLen) {
  if (CheckConfigAndImport(reply, replyLen) == 0) {
    ArmCheckAgainTimer();
    MDM_NoticeWifiResult(1);
  }
  g_TAG_CheckMDMConfigAgain.store(1);
  return 0;
}

uint32_t TAG_CheckMDMConfigOffline(char*, uint32_t, char** reply, uint32_t* replyLen) {
  // Flag 1 ends the check after the look at the device, without asking the gateway. The Wi-Fi
  // deployment conditions still apply, so 0 can also mean that the check was not due.
  const uint32_t missing = MDM_API_CheckMDMCofigWithFlag(1);
  if (missing == 1) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "TAG_CheckMDMConfigOffline, the MDM Config doesn't exist!");
  } else {
    MDM_LOG(ORVANTA_LOG_NOTICE, "TAG_CheckMDMConfigOffline, the MDM Config exists!");
  }
  ReplyState(reply, replyLen, missing);
  return 0;
}

// ---- Profile download ----

uint32_t MDM_TAG_DownloadMDMConfigBySafari(void) {
  char host[128] = "";
  char domain[128] = "";
  uint32_t port = 0;
  if (Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_TAG_DownloadMDMConfigBySafari, no gateway address.");
    return 1;
  }
  const std::string uuid = MDM_GetUUIDForWifi();
  char address[kDownloadAddressSize] = "";
  // The domain name is preferred, and the host is used only when the domain is empty. snprintf
  // returns the full length it needed, so a result of 128 or more means the text was cut.
  const int length = std::snprintf(address, sizeof address, kDownloadFormat, domain[0] != '\0' ? domain : host,
                                   static_cast<int>(port), uuid.c_str());
  // A cut address would open another page.
  if (length < 0 || static_cast<size_t>(length) >= sizeof address) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_TAG_DownloadMDMConfigBySafari, the address is too long.");
    return 1;
  }
  VOS_MDM_GetMDMConfig(address);
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Get MDM configuration file successfully.");
  Orvanta_API_SaveMdmCertUidAndServerUrl();
  // Set only after the address has been handed over; the two early returns leave the flag as it
  // was.
  g_TAG_DowmloadMDMConfig.store(1);
  return 0;
}

// With a Wi-Fi profile installed through the browser, that profile is posted for installation
// first. If its file cannot be opened this is only logged, and the MDM download goes ahead.
uint32_t TAG_GetMDMConfig(char*, uint32_t, char**, uint32_t*) {
  if (MDM_GetWifiInstallType() == safecheck::kWifiInstalledByBrowser) {
    if (FSM_FileHandle* file = FSM_API_OpenFile(safecheck::HomePath(safecheck::kWifiProfileInUse).c_str(), "r");
        file != nullptr) {
      const std::string profile = FSM_API_ReadRest(file);
      FSM_API_CloseFile(file);
      MDM_PostProfileToInstall(profile.c_str(), 1);
    } else {
      MDM_LOG(ORVANTA_LOG_ERR, "TAG_GetMDMConfig, no Wi-Fi profile in use.");
    }
  }
  MDM_TAG_DownloadMDMConfigBySafari();
  return 0;
}

// Answers 0 whatever the download returns; a failure shows only in the log.
uint32_t TAG_GetMDMConfigBySafari(char*, uint32_t, char**, uint32_t*) {
  MDM_TAG_DownloadMDMConfigBySafari();
  return 0;
}

uint32_t TAG_NoticeKvyDownload(char*, uint32_t, char**, uint32_t*) {
  MDM_API_TriggerInstallProfile();
  return 0;
}

// ---- Workspace state and the background sequence ----

uint32_t TAG_MdmSetOrvantaState(char* param, uint32_t, char**, uint32_t*) {
  safecheck::Text value(Mavlen_GetReqContent(param, "OrvantaState"));
  if (value == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "TAG_MdmSetOrvantaState, failed to get %s!", "OrvantaState");
    return 1;
  }
  // Text without leading digits is read as 0. A negative number wraps, so "-1" becomes 4294967295
  // and is answered with 1 by the range check.
  const uint32_t state = static_cast<uint32_t>(std::strtol(value.get(), nullptr, 10));
  g_eOrvanta_Status.store(state);
  MDM_LOG(ORVANTA_LOG_NOTICE, "set g_eOrvanta_Status = %d.", static_cast<int>(state));
  if (state > ORVANTA_STATUS_IN_WORKSPACE) return 1;
  // Entering the workspace also releases a sequence waiting in MDM_Execute_ImportMDMPolicy, which
  // reads the status stored above.
  if (state == ORVANTA_STATUS_IN_WORKSPACE) {
    MDM_API_InitRealTimeCheckBlackAndWhiteListTimes();
    g_ulActCheckCount.store(0);
    const MAVLEN_POLICY_CFG_SAVE_S* saved = Mavlen_API_GetPolicyConfigSave();
    // The sequence starts from state 0 only for a logged-in, online session whose saved policy
    // switches on both the safe check and MDM.
    if (saved != nullptr && g_stMavlenCTX.ulLoginState.load() == 1 && Mavlen_Get_If_OfflineLogin() == 0 &&
        saved->ulSafeCheckMode == 1 && saved->ulMdmEnable == 1) {
      MDM_SafeCheck_Start(0);
    }
  }
  return 0;
}

// Unlike the workspace request, this one only logs the safe-check mode and does not require it;
// MDM being enabled is enough.
uint32_t TAG_BackgroundSafeCheck(char*, uint32_t, char**, uint32_t*) {
  const MAVLEN_POLICY_CFG_SAVE_S* saved = Mavlen_API_GetPolicyConfigSave();
  if (saved == nullptr) return 1;
  MDM_LOG(ORVANTA_LOG_NOTICE, "TAG_BackgroundSafeCheck, safecheckmode %u, mdmEn %u.", saved->ulSafeCheckMode,
          saved->ulMdmEnable);
  if (saved->ulMdmEnable == 1) MDM_SafeCheck_Start(0);
  return 0;
}

// Takes the icon lock and drops it at once, so the request blocks just as long as another thread
// holds it. If the lock is free it returns immediately.
uint32_t TAG_WaitNavigationInfo(char*, uint32_t, char**, uint32_t*) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "Before waiting the download of navigation icon.");
  { std::lock_guard lock(Mavlen_API_GetPolicyConfig()->stIconMutex); }
  MDM_LOG(ORVANTA_LOG_NOTICE, "After waiting the download of navigation icon.");
  return 0;
}

// ---- Device token and device id ----

uint32_t MDM_CheckDeviceTokenInGateway(void) {
  // Counted per check: an earlier check's "null" answers do not shorten
  // this one.
  for (uint32_t tries = 0;;) {
    char* text = nullptr;
    uint32_t length = 0;
    Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_REQ_DEVICE_TOKEN, nullptr, &text, &length);
    safecheck::Text reply(text);
    // Without a reply nothing is known about the token, so the result is 0 and the profile is not
    // reported missing because of a silent gateway.
    if (reply == nullptr || reply.get()[0] == '\0') {
      MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to get devicetoken from geteway.");
      return 0;
    }
    // Runs on every try, so a new device id is taken over even while the token is still "null".
    if (MDM_API_ParseUDID(reply.get()) != 0) return 1;
    if (std::strstr(reply.get(), "{\"state\":1}") != nullptr) {
      MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_CheckDeviceTokenInGateway, the user was kicked off.");
      return 0;
    }
    if (std::strstr(reply.get(), "null") == nullptr && std::strstr(reply.get(), "NULL") == nullptr) {
      if (tries > 0) MDM_LOG(ORVANTA_LOG_NOTICE, "Get device token finally!");
      MDM_LOG(ORVANTA_LOG_NOTICE, "Gateway has devicetoken!");
      return 0;
    }
    // The sleep comes before the count, so ten "null" answers cost about ten seconds before the
    // result is 1. An interrupted sleep gives 1 straight away.
    if (!MDM_Clock_SleepMs(1000)) return 1;
    if (++tries >= MDM_DEVICE_TOKEN_TRIES) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_CheckDeviceTokenInGateway, no device token after %u tries.", tries);
      return 1;
    }
  }
}

uint32_t MDM_API_ParseUDID(const char* reply) {
  if (reply == nullptr) return 1;
  char udid[64] = "";
  int32_t flag = -1;
  int64_t number = -1;
  if (MDM_Parse_GetMdmXmlValue(reply, "UDID", &flag, &number, udid, sizeof udid) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "there is no UDID in response buffer!");
    return 1;
  }
  // A placeholder is a valid answer without an id: the current one stays and the result is 0.
  if (udid[0] == '\0' || std::strcmp(udid, "NULL") == 0 || std::strcmp(udid, "null") == 0) return 0;
  char uuid[64] = "";
  Mavlen_Main_CopyUUID(uuid, sizeof uuid);
  const std::string device = safecheck::DeviceId();
  // An id equal to either the UUID or the current device id changes nothing, which avoids
  // rewriting the keychain on each check.
  if (std::strcmp(udid, uuid) == 0 || device == udid) return 0;
  MDM_LOG(ORVANTA_LOG_NOTICE, "old UDID:[%s] change to new UDID:[%s]!", device.c_str(), udid);
  // The new id has to reach four places: the workbench, the runtime, the authentication id and the
  // keychain. A failing step is logged and the others still run, so the result stays 0.
  if (Mavlen_Main_SetDeviceID(udid) != 0) MDM_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_SetDeviceID failed.");
  if (Orvanta_RuntimeSetDeviceID(udid) != 0) MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_RuntimeSetDeviceID failed.");
  char user[288] = "";
  Mavlen_Main_CopyUserName(user, sizeof user);
  if (Mavlen_Main_SetAuthID(udid, user) != 0) MDM_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_SetAuthID failed.");
  if (VOS_MDM_SetKeychain(kKeychainDeviceId, udid) != 0) MDM_LOG(ORVANTA_LOG_ERR, "VOS_MDM_SetKeychain failed.");
  return 0;
}

// ---- Start-up ----

uint32_t MDM_SafeCheck_Init(void) {
  // The resets come before the hooks are installed, so the first postponed check that arrives
  // through a hook is the one to be ignored.
  safecheck::ResetPostponedCheck();
  safecheck::DeleteCheckAgainTimer();
  g_TAG_CheckMDMConfigAgain.store(0);
  g_TAG_DowmloadMDMConfig.store(0);
  const MDM_SAFECHECK_HOOKS_S hooks{Mdm_ReqSecurityInfo, MDM_API_PostponeCheckMDMConfig};
  MDM_Ctx_SetSafeCheckHooks(&hooks);
  return 0;
}

void MDM_SafeCheck_Release(void) {
  // The reverse of the start-up order: the hooks go first, then the timer.
  MDM_Ctx_SetSafeCheckHooks(nullptr);
  safecheck::DeleteCheckAgainTimer();
}
