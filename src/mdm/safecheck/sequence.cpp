// The background safe-check sequence (six states on the monitor's rounds)
// and the MDM profile check it, the monitor and the app shell use.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/interact/interact.h"
#include "mdm/location/location.h"
#include "mdm/monitor/monitor.h"
#include "mdm/safecheck/safecheck.h"
#include "mdm/safecheck/safecheck_priv.h"
#include "mdm/violation/violation.h"
#include "mdm/wifi/wifi.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/login/login.h"
#include "workbench/login/session.h"
#include "workbench/policy/policy.h"
#include "workbench/public/public.h"
#include "workbench/shell/shell.h"

namespace {

// Runs the background safe check as a chain of states, each of which names its successor through
// Orvanta_SwitchState, and holds the profile check that the chain shares with threads and timers.
// The chain goes from the profile check through policy import, check timing, OS version and
// telephone number to a last state that stays until the app leaves. CheckProfile decides whether
// the profile is missing and records the violation state. Its callers take the clean-up generation
// before the work starts, so that results arriving after a clean-up are not written.
constexpr const char* kInstallNotice = "{\"msgCode\":\"InstallMdmConfig\",\"state\":1}";
constexpr const char* kInstallOfflineNotice = "{\"msgCode\":\"InstallMdmConfig\",\"state\":1,\"type\":\"offline\"}";
constexpr const char* kImportFailedNotice = "{\"msgCode\":\"ImportMdmPolicy\",\"state\":3}";
constexpr const char* kWifiProfile = "/encodeconfig/wifi.mobileconfig";
constexpr int32_t kFirstCheckDelaySeconds = 120;

// The full check's first call after start-up is ignored.
std::atomic<bool> g_postponedCheckCame{false};

// The states receive the address of the handle, not the handle itself, so it is read anew at each
// use. Null data gives a null handle.
ORVANTA_STATE_MGMT_S* Mgmt(void* data) {
  return data != nullptr ? *static_cast<ORVANTA_STATE_MGMT_S**>(data) : nullptr;
}

void Stop(void* data) {
  if (ORVANTA_STATE_MGMT_S* mgmt = Mgmt(data); mgmt != nullptr) Orvanta_StopState(mgmt);
}

// What a check finds is written only while no clean-up of the user's data
// (logout, another user, a wipe) began since the check started: a late
// finding would raise, clear or delete for whoever is there now.
void SetProfileViolation(uint32_t yes, uint64_t generation) {
  MDM_SetIllegalActStateAndTimeByThread(MDM_VIOLATION_MDM_CFG, yes, generation);
}

uint32_t ProfileInPlace(uint64_t generation) {
  SetProfileViolation(MDM_VIOLATION_STATE_NO, generation);
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Check MDM configuration successfully.");
  return 0;
}

// `save`: the main configuration's values are stored first.
uint32_t ProfileMissing(uint64_t generation, bool save) {
  // When the fence refuses, nothing is stored, deleted or raised, but the result is still 1.
  // Callers that send a notice must not take 1 as proof that the violation was recorded.
  Mavlen_Cleanup_Fenced(generation, "The MDM profile check", [&] {
    if (save) Orvanta_API_SaveMdmCertUidAndServerUrl();
    // The Wi-Fi profile files are kept when the user installed that profile in the browser;
    // otherwise both the pending one and the one in use go.
    if (MDM_GetWifiInstallType() != 1) {
      MDM_DeleteSecurityFile(kWifiProfile);
      MDM_DeleteSecurityFile(safecheck::kWifiProfileInUse);
    }
    SetProfileViolation(MDM_VIOLATION_STATE_YES, generation);
  });
  return 1;
}

// The cheap conditions come first: Wi-Fi deployment, MDM enabled, then the look at the device. The
// gateway is asked last. A 0 therefore means either that the profile is in place or that the check
// did not apply, and only the first clears the violation.
uint32_t CheckProfile(uint32_t flag, uint64_t generation) {
  if (flag != 3) {
    if (g_stMavlenCTX.ulIsWifiInitDeployFinish.load() == 0) {
      MDM_LOG(ORVANTA_LOG_NOTICE, "wifi deploy not start, exit");
      return 0;
    }
    if (g_stMavlenCTX.ulWifiDeployResult.load() == safecheck::kWifiInstalledByBrowser) return 0;
  }
  if (Mavlen_API_GetPolicyConfigSave()->ulMdmEnable != 1) return 0;
  if (VOS_CheckMdmCfg() != 0) return ProfileMissing(generation, true);
  // Flag 1 stops here at all times. Flags 0 and 3 stop here after an offline login, while flag 2
  // goes on to the comparison even then.
  if (flag == 1 || (flag != 2 && Mavlen_Get_If_OfflineLogin() != 0)) return ProfileInPlace(generation);
  if (Orvanta_API_CheckMdmMainCfgChange() != 0) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM main configuration changed.");
    return ProfileMissing(generation, true);
  }
  // Stored before the token question, which may take several seconds. That is why the
  // ProfileMissing call at the end passes false and does not store the values again.
  Mavlen_Cleanup_Fenced(generation, "The MDM profile check", [] { Orvanta_API_SaveMdmCertUidAndServerUrl(); });
  if (MDM_CheckDeviceTokenInGateway() == 0) return ProfileInPlace(generation);
  return ProfileMissing(generation, false);
}

}  // namespace

// ---- The sequence ----

void MDM_SafeCheck_Start(uint32_t state) {
  // The state number and the function must match: 1 goes with the import, and any other number is
  // paired with the profile check.
  MDM_Ctx_SafeCheckSwitch(state, state == 1 ? MDM_Execute_ImportMDMPolicy : MDM_Execute_CheckMDMConfig);
}

uint32_t MDM_Execute_CheckMDMConfig(void* data) {
  if (MDM_API_CheckMDMCofigWithFlag(0) == 1) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "user needs to install mdm configuration file.");
    // The sequence ends here until it is started again, because the later states need the profile.
    // Stopping is a finished outcome, so 0 is returned.
    MDM_API_PushMsgCodeIntoQueueOrSendToUI(kInstallNotice);
    Stop(data);
    return 0;
  }
  Orvanta_SwitchState(Mgmt(data), 1, MDM_Execute_ImportMDMPolicy, data);
  return 0;
}

uint32_t MDM_Execute_ImportMDMPolicy(void* data) {
  ORVANTA_STATE_MGMT_S* mgmt = Mgmt(data);
  // The user is still on the login pages: wait, however long that takes.
  if (g_eOrvanta_Status.load() != ORVANTA_STATUS_IN_WORKSPACE) {
    // No switch takes place, so the sequence stays in state 1 and comes back here. Restarting the
    // timeout keeps the wait from using it up.
    Orvanta_ResetTimeout(mgmt, 1);
    return 0;
  }
  char digest[64] = "";
  MDM_GetPolicySha1(digest, sizeof digest);
  if (digest[0] == '\0') {
    char* stored = nullptr;
    // The text is freed unread: the call is made for the digest, which is read again after the
    // fetch.
    MDM_GetPolicyFileAndSha1(safecheck::HomePath(MDM_POLICY_FILE).c_str(), &stored);
    std::free(stored);
  }
  // Noted before the fetch: a policy answered after a clean-up is the
  // previous user's.
  const uint64_t generation = Mavlen_Cleanup_Generation();
  safecheck::UploadPushToken();
  safecheck::PolicyText fetched = safecheck::FetchPolicy();
  MDM_GetPolicySha1(digest, sizeof digest);
  // The sequence stops only if there is neither a new text nor a policy in force. With a digest
  // alone it skips the parser and goes on with the current policy.
  if (digest[0] == '\0' && fetched.text == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_Execute_ImportMDMPolicy, no MDM policy.");
    Stop(data);
    return 0;
  }
  if (fetched.text != nullptr) {
    char* text = fetched.text.release();
    uint32_t parsed = 1;
    // Two failures are told apart: a refused fence stops quietly and frees the text here, while a
    // parser failure inside the fence also sends the import notice to the screens.
    if (!Mavlen_Cleanup_Fenced(generation, "MDM_Execute_ImportMDMPolicy, the policy", [&] {
          parsed = MDM_Get_Policy_Parse_Save(text, fetched.unchanged, 0);
          if (parsed == 0) std::free(text);
          text = nullptr;
        })) {
      std::free(text);
      Stop(data);
      return 1;
    }
    if (parsed != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_Execute_ImportMDMPolicy, MDM_Get_Policy_Parse_Save failed.");
      MDM_API_PushMsgCodeIntoQueueOrSendToUI(kImportFailedNotice);
      Stop(data);
      return 1;
    }
    MDM_API_TriggerInstallProfile();
    g_ulFastLoginState.store(0);
  }
  Orvanta_SwitchState(mgmt, 2, MDM_Execute_TriggerPolicyCheck, data);
  return 0;
}

uint32_t MDM_Execute_TriggerPolicyCheck(void* data) {
  const int32_t minutes = safecheck::WithPolicy([](MDM_POLICY_S& p) { return p.lIllegalActCheckTime; });
  // The first full check two minutes from now.
  if (minutes > 2) {
    // With 10 minutes this is (600 - 120) / 3 = 160, which is 40 short of the 200 for the whole
    // interval; 40 steps of three seconds are the two minutes. At 1 minute the result would be -20
    // and wrap to a huge count, hence the guard.
    g_ulActCheckCount.store(static_cast<uint32_t>((minutes * 60 - kFirstCheckDelaySeconds) / 3));
    g_ulIsActCheckStart.store(1);
  }
  Orvanta_SwitchState(Mgmt(data), 3, MDM_Execute_CheckOSVer, data);
  return 0;
}

uint32_t MDM_Execute_CheckOSVer(void* data) {
  char* version = nullptr;
  if (VOS_MDM_GetOsVersion(&version) != 0 || version == nullptr) {
    std::free(version);
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_Execute_CheckOSVer, failed to get the OS version.");
    // No switch, so the same state is tried again in the next round.
    return 1;
  }
  std::unique_ptr<char, decltype(&std::free)> owned(version, &std::free);
  // Only the action word and the comparison result leave the policy lock. The violation handling
  // below runs without it.
  const auto [word, older] = safecheck::WithPolicy([&](MDM_POLICY_S& p) {
    return std::make_pair(p.ulOSVersionHandler, VOS_MDM_compareVersion(version, p.ucVer) < 0);
  });
  // An older version counts only if the policy gives an action for it; with action word 0 the
  // violation is cleared instead.
  if (word != 0 && older) {
    // The record only points into this string, so it has to live until the handler has returned.
    std::string device = safecheck::DeviceId();
    MDM_VIOLATION_PARAM_S record{};
    record.pcDeviceId = device.data();
    MDM_Execute_Handle_IllegalAct_Realtime(MDM_VIOLATION_OS_VER, static_cast<int32_t>(word), &record);
  } else {
    MDM_API_SetIllegalActStateAndTimeNew(MDM_VIOLATION_OS_VER, MDM_VIOLATION_STATE_NO, nullptr);
  }
  Orvanta_SwitchState(Mgmt(data), 4, MDM_Execute_ReqTelephonenumber, data);
  return 0;
}

uint32_t MDM_Execute_ReqTelephonenumber(void* data) {
  // The flag is set only when the first request went through, but the sequence moves on either
  // way.
  if (safecheck::ReqTelephoneNumber()) g_stInstallAppList.lSimCheckFlag.store(1);
  Orvanta_SwitchState(Mgmt(data), 5, MDM_Execute_InstallWIFIProfile, data);
  return 0;
}

// The last state has no successor. It does nothing while the status is 2 or more, and stops the
// sequence when it finds 0 or 1.
uint32_t MDM_Execute_InstallWIFIProfile(void* data) {
  if (g_eOrvanta_Status.load() < 2) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "orvanta exit.");
    Stop(data);
  }
  return 0;
}

// ---- The profile check ----

uint32_t MDM_API_CheckMDMCofig(void) { return MDM_API_CheckMDMCofigWithFlag(0); }

// The generation is read before the check begins, so a clean-up during a slow gateway request is
// noticed.
uint32_t MDM_API_CheckMDMCofigWithFlag(uint32_t flag) { return CheckProfile(flag, Mavlen_Cleanup_Generation()); }

void MDM_Execute_CheckMDMConfigThread(void) {
  if (g_eOrvanta_Status.load() != ORVANTA_STATUS_IN_WORKSPACE) return;
  const uint64_t generation = Mavlen_Cleanup_Generation();
  const uint32_t missing = CheckProfile(1, generation);
  Mavlen_Cleanup_Fenced(generation, "The MDM profile check's notice", [&] {
    if (missing == 1) {
      MDM_API_PushMsgCodeIntoQueueOrSendToUI(kInstallOfflineNotice);
      return;
    }
    VOS_MDM_SendMessage("{\"msgCode\":\"mdmcfg\",\"state\":1}");
  });
  // Cleared outside the fence's lock: clearing may report to the gateway.
  if (missing != 1 && Mavlen_Cleanup_Fenced(generation, "The MDM profile check's violation state", [] {})) {
    MDM_API_SetIllegalActStateAndTimeNew(MDM_VIOLATION_MDM_CFG, MDM_VIOLATION_STATE_NO, nullptr);
  }
}

uint32_t MDM_API_CheckMDMConfig_Thread(void) {
  if (!MDM_Thread_Start("mdm check config", MDM_Execute_CheckMDMConfigThread)) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_API_CheckMDMConfig_Thread, failed to start the thread.");
    return 1;
  }
  return 0;
}

uint32_t MDM_API_PostponeCheckMDMConfig(void) {
  // The exchange tests and sets in one step, so of several callers arriving together just one is
  // ignored.
  if (!g_postponedCheckCame.exchange(true)) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "first check is ignored");
    return 0;
  }
  if (MDM_API_CheckMDMCofigWithFlag(0) == 1) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "user needs to install mdm configuration file.");
    MDM_API_PushMsgCodeIntoQueueOrSendToUI(kInstallNotice);
  }
  return 0;
}

// The reply is freed unread and the request's outcome is not passed on, so callers cannot tell
// from the 0 whether the gateway got it.
uint32_t MDM_API_TriggerInstallProfile(void) {
  char* reply = nullptr;
  uint32_t length = 0;
  Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_TRIGGER_INSTALL_PROFILE, nullptr, &reply, &length);
  std::free(reply);
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Notify gateway to download policy file.");
  return 0;
}

void safecheck::ResetPostponedCheck() { g_postponedCheckCame.store(false); }
