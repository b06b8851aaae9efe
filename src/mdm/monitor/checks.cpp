// The policy round and its checks: SIM card, jailbreak, forbidden and
// required apps, OS version, Wi-Fi SSID; and the refresh of the
// installed-app cache.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/compliance/compliance.h"
#include "mdm/context/context.h"
#include "mdm/installed/installed.h"
#include "mdm/interact/interact.h"
#include "mdm/monitor/monitor.h"
#include "mdm/violation/violation.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"
#include "workbench/logreport/logreport.h"
#include "workbench/settings/gwsettings.h"
#include "workbench/shell/shell.h"

// Runs the monitor's policy round and turns the findings of its checks into violations raised or
// cleared. The SIM and jailbreak checks run while their flags are armed and disarm themselves once
// they have an answer; the periodic full check arms them again. The app checks work on the
// installed list, which the refresh at the end replaces as a whole. The SSID check runs inside the
// full check or on its own throttled thread. Policy values are copied out under the policy's lock,
// so that violations are raised after it is released.
std::atomic<uint32_t> g_ulActCheckCount{0};
// The full check sets this to 0 and a white-list check with an answer sets it to 1. The round
// counter stands still while it is not 1.
std::atomic<uint32_t> g_ulIsActCheckStart{0};

namespace {

constexpr uint32_t kSimFailuresKeptArmed = 20;
constexpr uint32_t kSimEvery = 5;
constexpr uint32_t kSsidWaitMs = 10000;
constexpr unsigned long kRootRuleType = 0x80000000UL;
constexpr unsigned long kLogLevel = 4;

std::atomic<uint32_t> g_simRounds{0};     // policy rounds while armed; never reset
std::atomic<uint32_t> g_simFailures{0};   // never reset
std::atomic<bool> g_osDispatched{false};  // the OS violation's actions ran in this run

// The last SSID broadcast: whole minutes since 1970 and the second.
std::mutex g_ssidThrottle;
// No real minute is -1, so the first broadcast after a start or reset is due.
int64_t g_lastSsidMinute = -1;
int64_t g_lastSsidSecond = -1;

std::string DeviceId() {
  char device[64] = "";
  Mavlen_Main_CopyDeviceID(device, sizeof device);
  return device;
}

// Reads the current policy under its lock.
template <typename Fn>
auto WithPolicy(Fn fn) {
  // The callback runs with the lock held, and its result comes back by value, so the caller can
  // use it after the lock is gone. There must be a current policy.
  MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
  MdmLock lock(&policy->stLock);
  return fn(*policy);
}

void RaiseRealtime(uint32_t type, int32_t word, char* appList) {
  std::string device = DeviceId();
  MDM_VIOLATION_PARAM_S record{};
  record.pcDeviceId = device.data();
  record.pcAppList = appList;
  MDM_Execute_Handle_IllegalAct_Realtime(type, word, &record);
}

void Clear(uint32_t type) { MDM_API_SetIllegalActStateAndTimeNew(type, MDM_VIOLATION_STATE_NO, nullptr); }

void SendRootReport(const char* logType, const char* utf8) {
  char* gbk = nullptr;
  // A report that cannot be converted to GBK is dropped without a log line.
  if (Orvanta_API_Utf8ToGBK(utf8, static_cast<uint32_t>(std::strlen(utf8)), &gbk) != 0 || gbk == nullptr) return;
  const std::string device = DeviceId();
  if (Orvanta_API_SendLogtoGateway(device.c_str(), kLogLevel, kRootRuleType, logType, gbk) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to send the %s report to the gateway.", logType);
  }
  std::free(gbk);
}

void RefreshInstalledList() {
  MDM_IOS_API_RefreshInstalledAppList(0);
  MDM_IOS_API_RefreshInstalledAppList(4);
}

// The black or white check: the list text of the compliance function.
void ListCheck(uint32_t type, uint32_t (*check)(MDM_APP_INFO_LIST_S*, char**), uint32_t emptyBit) {
  char* text = nullptr;
  // Starts as failed, so a callback that never ran leaves the violation state alone, just as a
  // failed check does.
  uint32_t rc = 1;
  MDM_App_ReadInstalledList([&](MDM_APP_INFO_LIST_S* list) { rc = check(list, &text); });
  std::unique_ptr<char, MdmFreeDeleter> owned(text);
  if (rc != 0 || text == nullptr || text[0] == '\0') return;
  if (type == MDM_VIOLATION_WHITE_LIST) g_ulIsActCheckStart.store(1);
  // A text without this key names no app, so the violation is cleared and the list's bit is set:
  // 0x1 for the black list, 0x10 for the white list.
  if (std::strstr(text, "identifier") == nullptr) {
    Clear(type);
    g_stInstallAppList.ulAccessCheckFlags.fetch_or(emptyBit);
    return;
  }
  const int32_t word = WithPolicy([&](MDM_POLICY_S& p) {
    return type == MDM_VIOLATION_BLACK_LIST ? p.lBlackListHandle : p.lWhiteListHandle;
  });
  // Apps were found, but the policy has no handle for this list, so nothing can be carried out and
  // the violation is cleared.
  if (word <= 0) {
    Clear(type);
    return;
  }
  // Without its outer braces.
  std::string inner(text);
  // Cuts the first and last character without looking at them. The copy is needed because the
  // record takes a writable pointer.
  inner = inner.size() >= 2 ? inner.substr(1, inner.size() - 2) : std::string();
  RaiseRealtime(type, word, inner.data());
}

}  // namespace

// After this the next armed round runs the SIM check at once, a non-complying OS version can be
// raised again, and the next SSID broadcast is due.
void MDM_Monitor_ResetRunState(void) {
  g_simRounds.store(0);
  g_simFailures.store(0);
  g_osDispatched.store(false);
  std::lock_guard lock(g_ssidThrottle);
  g_lastSsidMinute = -1;
  g_lastSsidSecond = -1;
}

uint32_t MDM_Monitor_SimFailures(void) { return g_simFailures.load(); }

void MDM_Monitor_ExeCheckPolicy(void) {
  if (g_stMavlenPolicyCfgSave.ulMdmEnable == 0) return;
  // The count moves only while the check is armed, because the flag is tested first. The old value
  // is used, so the check runs on armed rounds 0, 5, 10 and so on.
  if (g_stInstallAppList.lSimCheckFlag.load() == 1 && g_simRounds.fetch_add(1) % kSimEvery == 0) {
    MDM_Monitor_IOS_ExcuteSIMCheck();
  }
  if (g_stInstallAppList.lRootCheckFlag.load() == 1) MDM_Monitor_IOS_ExcuteRootCheck();
  MDM_Monitor_CheckOSVer();
  const int32_t minutes = WithPolicy([](MDM_POLICY_S& p) { return p.lIllegalActCheckTime; });
  const uint64_t due = minutes > 0 ? static_cast<uint64_t>(minutes) * 60 : 0;
  // Each counted round stands for 3 seconds: 10 minutes make 600, reached after 200 rounds. A
  // period of 0 or less makes every round a full check.
  if (static_cast<uint64_t>(g_ulActCheckCount.load()) * 3 >= due) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM full check");
    // The two armed checks have already had their turn above, so they run from the next round on.
    g_stInstallAppList.lSimCheckFlag.store(1);
    g_stInstallAppList.lRootCheckFlag.store(1);
    g_ulIsActCheckStart.store(0);
    RefreshInstalledList();
    if (WithPolicy([](MDM_POLICY_S& p) { return p.lAllowPasswordPolicy; }) == 1) MDM_Ctx_ReqSecurityInfo();
    MDM_API_ProcSsidIllegal(0);
    MDM_Ctx_PostponeCheckMDMConfig();
    g_ulActCheckCount.store(0);
    return;
  }
  if (g_ulIsActCheckStart.load() != 1) return;
  if (g_ulNeedCheckWhiteAppListAgain.load() == 1) {
    ORVANTA_DEVICE_NET_STATUS_S net{};
    // Without a usable network status the request flag stays 1, so the next round that gets this
    // far tries again.
    if (Orvanta_API_GetDeviceNetStatus(&net) == 0 && net.ulStatus != 999) {
      RefreshInstalledList();
      g_ulNeedCheckWhiteAppListAgain.store(0);
    }
  }
  g_ulActCheckCount.fetch_add(1);
}

void MDM_Monitor_IOS_ExcuteSIMCheck(void) {
  if (VOS_MDM_FamilyTypeIsIPhone() == 1) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "not iPhone,needn't check");
    return;
  }
  char* reply = nullptr;
  uint32_t length = 0;
  if (Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_GET_TELEPHONE, nullptr, &reply, &length) != 0) {
    // A failed command may still have left a reply. This exit is not counted as a failed check and
    // leaves the check armed.
    std::free(reply);
    return;
  }
  std::unique_ptr<char, MdmFreeDeleter> owned(reply);
  // Zeroed, so an ICCID that nothing fills in reads as empty and is caught by the test below.
  MDM_PHONE_SIM_INFO_S info{};
  // A reply without an ICCID decides nothing: it counts as a failed check,
  // not as another SIM card.
  const bool failed = reply == nullptr || Orvanta_Util_CheckPhoneNumber(reply, &info, &info, &info) != 0 ||
                      Orvanta_IOS_GetPhonenumberAndICCID(&info) != 0 || info.acICCID[0] == '\0';
  if (failed) {
    const uint32_t n = g_simFailures.fetch_add(1) + 1;
    MDM_LOG(ORVANTA_LOG_ERR, "SIM check failed (%u)", n);
    // The 20th failure keeps the check armed and the 21st disarms it. A success does not clear the
    // count, so after that each failure disarms at once until the run state is reset.
    if (n > kSimFailuresKeptArmed) g_stInstallAppList.lSimCheckFlag.store(0);
    return;
  }
  const uint32_t word = WithPolicy([&](MDM_POLICY_S& p) {
    // One byte is kept back for the terminator, so a longer number is cut to fit the policy's
    // field.
    const size_t n = strnlen(info.acPhoneNumber, sizeof p.acPhoneNumber - 1);
    std::memcpy(p.acPhoneNumber, info.acPhoneNumber, n);
    p.acPhoneNumber[n] = '\0';
    return p.ulChangeSIMHandle;
  });
  if (info.ulICCIDChanged == 1) {
    RaiseRealtime(MDM_VIOLATION_SIM_CHANGE, static_cast<int32_t>(word), nullptr);
  } else {
    Clear(MDM_VIOLATION_SIM_CHANGE);
  }
  // Reached only with a real answer, changed or not. The full check arms it again.
  g_stInstallAppList.lSimCheckFlag.store(0);
}

void MDM_Monitor_IOS_ExcuteRootCheck(void) {
  uint32_t restricted = 0;
  uint32_t jailbroken = 0;
  if (MDM_Asset_API_CheckRestrictRoot(&restricted, &jailbroken) != 0) return;
  // Disarmed only after the query succeeded; a failed query is repeated in the next round.
  g_stInstallAppList.lRootCheckFlag.store(0);
  if (jailbroken == 0) {
    Clear(MDM_VIOLATION_JAILBREAK);
    SendRootReport("noroot", "The device is not jailbroken.$nxsp;该设备未越狱。");
    return;
  }
  const auto [control, word] =
      WithPolicy([](MDM_POLICY_S& p) { return std::make_pair(p.ulRootCtrl, p.lRestrictRootHandle); });
  // An allowed jailbreak is no violation, but the gateway is still told about it. The raising path
  // below sends no such report itself.
  if (control == MDM_CTRL_POLICY_ALLOW) {
    Clear(MDM_VIOLATION_JAILBREAK);
    SendRootReport("root", "The device is jailbroken.$nxsp;该设备已越狱。");
    return;
  }
  RaiseRealtime(MDM_VIOLATION_JAILBREAK, word, nullptr);
}

void MDM_Monitor_IOS_ExcuteBlackCheck(void) {
  ListCheck(MDM_VIOLATION_BLACK_LIST, MDM_Asset_API_CheckBlackList_IOS, 0x1);
}

void MDM_Monitor_IOS_ExcuteWhiteCheck(void) {
  ListCheck(MDM_VIOLATION_WHITE_LIST, MDM_Asset_API_CheckWhiteList_IOS, 0x10);
}

void MDM_Monitor_CheckOSVer(void) {
  char* version = nullptr;
  if (VOS_MDM_GetOsVersion(&version) != 0 || version == nullptr) {
    std::free(version);
    return;
  }
  std::unique_ptr<char, MdmFreeDeleter> owned(version);
  const auto [word, complies] = WithPolicy([&](MDM_POLICY_S& p) {
    // Compared inside the lock because the required version is read straight from the policy's own
    // field. A result of 0 or more complies.
    return std::make_pair(p.ulOSVersionHandler, VOS_MDM_compareVersion(version, p.ucVer) >= 0);
  });
  if (word == 0 || complies) {
    Clear(MDM_VIOLATION_OS_VER);
    return;
  }
  bool expected = false;
  // Only the first non-complying round raises the violation. Clearing it above does not set this
  // back; only the run state's reset does.
  if (g_osDispatched.compare_exchange_strong(expected, true)) {
    RaiseRealtime(MDM_VIOLATION_OS_VER, static_cast<int32_t>(word), nullptr);
  }
}

namespace {

// Whole minutes since 1970 and the second: broadcasts an hour apart at
// neighbouring seconds are two minutes apart, not one second. Throttle lock
// held.
bool DueLocked(int64_t now) {
  // With second 10 recorded, second 11 is held back and second 12 is due. A new minute is due at
  // once, even straight after second 59.
  return now / 60 != g_lastSsidMinute || now % 60 > g_lastSsidSecond + 1;
}
void RecordLocked(int64_t now) {
  g_lastSsidMinute = now / 60;
  g_lastSsidSecond = now % 60;
}

}  // namespace

bool MDM_Monitor_SsidBroadcastDue(int64_t now) {
  std::lock_guard lock(g_ssidThrottle);
  const bool due = DueLocked(now);
  // Recorded even when not due, so broadcasts arriving every second stay held back until the
  // minute changes.
  RecordLocked(now);
  return due;
}

uint32_t Mdm_API_CreateCheckSsidThread(void) {
  const int64_t now = MDM_Clock_Now();
  // Held across the test, the thread start and the record, so two broadcasts at once cannot both
  // start a check.
  std::lock_guard lock(g_ssidThrottle);
  if (DueLocked(now) && !MDM_Thread_Start("mdm ssid check", MDM_API_ProcSsidIllegalThread)) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to create ssid checking thread.");
    // Leaves the time unrecorded, so this failed start does not hold back the next broadcast.
    return 1;
  }
  RecordLocked(now);
  return 0;
}

void MDM_API_ProcSsidIllegalThread(void) { MDM_API_ProcSsidIllegal(1); }

void MDM_API_ProcSsidIllegal(uint32_t wait) {
  if (wait == 1 && !MDM_Clock_SleepMs(kSsidWaitMs)) return;
  // Tested after the wait, because the user may have left the workspace during those ten seconds.
  if (g_eOrvanta_Status.load() != ORVANTA_STATUS_IN_WORKSPACE) return;
  uint32_t result = 0;
  MDM_Execute_CheckSsidChange(&result);
  if (result == 1) {
    MDM_API_SetIllegalActStateAndTimeNew(MDM_VIOLATION_ILLEGAL_WIFI, MDM_VIOLATION_STATE_YES, nullptr);
    MDM_API_PushMsgCodeIntoQueueOrSendToUI("{\"msgCode\":\"ssid\",\"state\":\"2\"}");
  } else {
    // An unknown SSID or a policy without the SSID check also gives result 0, so both clear the
    // violation.
    Clear(MDM_VIOLATION_ILLEGAL_WIFI);
  }
}

uint32_t MDM_Execute_CheckSsidChange(uint32_t* result) { return MDM_Execute_CheckNormalMDMSsid(result); }

uint32_t MDM_Execute_CheckNormalMDMSsid(uint32_t* result) {
  if (result == nullptr) return 1;
  *result = 0;
  MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
  if (policy == nullptr) return 0;
  if (WithPolicy([](MDM_POLICY_S& p) { return p.lAllowSsid; }) < MDM_CTRL_POLICY_ALLOW) {
    MDM_LOG(ORVANTA_LOG_DEBUG, "There is no need checking ssid.");
    return 0;
  }
  const char* current = Mavlen_API_GetSSID();
  // A missing name is turned into the same placeholder that is tested below, so both count as
  // unknown and never as a mismatch.
  const std::string ssid = current != nullptr ? current : "...";
  if (ssid.empty() || ssid == "...") return 0;
  // The list is read while the current record is held.
  MDM_POLICY_S* held = g_pstSCMDMPolicyCur.load();
  MdmLock lock(&held->stLock);
  // The list is circular and ends at its own head; the null test covers a head that was never
  // linked. Names must match exactly, and with an empty list any known SSID is a mismatch.
  for (KVY_DLIST_S* l = held->stSsidList.next; l != nullptr && l != &held->stSsidList; l = l->next) {
    if (std::strcmp(MDM_NameNodeOf(l)->acName, ssid.c_str()) == 0) return 0;
  }
  *result = 1;
  return 0;
}

uint32_t MDM_RefreshInstallApplistCache(const char* listJson) {
  KVY_DLIST_S nodes;
  KVY_DList_HeadInit(&nodes);
  if (Orvanta_Util_ParseInstalledAppListJson(&nodes, listJson) != 0) {
    while (KVY_DLIST_S* link = KVY_DList_Remove(&nodes)) std::free(MDM_AppInfoOf(link));
    // The nodes parsed before the failure are freed above, and the cached list stays as it was.
    return 1;
  }
  MDM_App_SwapInstalledListWith(&nodes, [](const MDM_APP_INFO_LIST_S* current, KVY_DLIST_S* fresh) {
    // The gateway's list carries no package and icon URLs: keep the ones
    // known for the same app.
    for (KVY_DLIST_S* n = fresh->next; n != fresh; n = n->next) {
      MDM_APP_INFO_S* app = MDM_AppInfoOf(n);
      for (KVY_DLIST_S* c = current->stHead.next; c != nullptr && c != &current->stHead; c = c->next) {
        const MDM_APP_INFO_S* old = MDM_AppInfoOf(c);
        // Apps are paired by identifier, and the first match ends the inner loop. An app not known
        // before keeps what the parser gave it.
        if (std::strcmp(old->acIdentifier, app->acIdentifier) != 0) continue;
        std::memcpy(app->acPackageURL, old->acPackageURL, sizeof app->acPackageURL);
        std::memcpy(app->acIconURL, old->acIconURL, sizeof app->acIconURL);
        break;
      }
    }
  });
  // Saved after the swap, so the file follows the new list with the URLs carried over.
  MDM_API_SaveInstalledAppListToLocalFile();
  return 0;
}

// Frees the name nodes but not the head, which is left as an empty list ready for use. An empty
// list returns 0.
uint32_t MDM_Execute_FreeAllList(KVY_DLIST_S* head) {
  if (head == nullptr) return 1;
  KVY_DLIST_S* link = head->next;
  while (link != head) {
    if (link == nullptr) {
      // The chain is broken: the nodes before the gap are already freed, so the head must not
      // point at them any longer.
      KVY_DList_HeadInit(head);
      return 1;
    }
    // Read before the free, because the link lies inside the node that is about to go.
    KVY_DLIST_S* next = link->next;
    std::free(MDM_NameNodeOf(link));
    link = next;
  }
  KVY_DList_HeadInit(head);
  return 0;
}
