// The compliance check requests of the safety-check and device-management
// screens: single checks on demand, the blocked-login and app-violation
// records at the gateway, and the list of the violations in force.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/compliance/compliance.h"
#include "mdm/context/context.h"
#include "mdm/geo/geo.h"
#include "mdm/interact/interact.h"
#include "mdm/monitor/monitor.h"
#include "mdm/parse/parse.h"
#include "mdm/safecheck/safecheck.h"
#include "mdm/safecheck/safecheck_priv.h"
#include "mdm/store/stored_file.h"
#include "mdm/violation/violation.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"
#include "workbench/device/device.h"
#include "workbench/logreport/logreport.h"
#include "workbench/policy/policy.h"
#include "workbench/public/public.h"
#include "workbench/shell/shell.h"

namespace {

// Reply sizes count the terminating NUL: Reply copies at most size - 1 characters, so 128 leaves
// room for 127.
constexpr uint32_t kOsReplySize = 128;
constexpr uint32_t kListReplySize = 81920;
constexpr uint32_t kViolationListSize = 81920;
constexpr unsigned long kReportLevel = 4;
constexpr unsigned long kLoginFailLevel = 5;
constexpr unsigned long kRootRuleType = 0x80000000UL;
constexpr uint32_t kAccessWhite = 0x1;  // the bit names as the screens use them
constexpr uint32_t kAccessBlack = 0x10;
constexpr uint32_t kForbidWifi = 0x8;
// ListCheck looks for this text byte for byte inside the check's output, so the key order and the
// absence of spaces matter. A differently formatted empty list would go down the violation path.
// kEmptyListReply is the same object with "state":0 added for the screen.
constexpr const char* kEmptyList = "{\"start\":0,\"count\":0,\"totalCnt\":0,\"items\":[]}";
constexpr const char* kEmptyListReply = "{\"start\":0,\"count\":0,\"totalCnt\":0,\"items\":[],\"state\":0}";
constexpr const char* kMdmConfigFile = "/cfg/mdmConfig";
constexpr uint32_t kMdmConfigSize = 512;
constexpr size_t kUserNameMax = 255;

// Hands the caller a heap copy, cut to size - 1 characters. The length is measured on the copy, so
// it stays right after a cut and becomes 0 when the allocation fails. With a null reply nothing
// happens and replyLen keeps its old value.
void Reply(char** reply, uint32_t* replyLen, const std::string& text, uint32_t size) {
  if (reply == nullptr) return;
  *reply = strndup(text.c_str(), size - 1);
  if (replyLen != nullptr) *replyLen = *reply != nullptr ? static_cast<uint32_t>(std::strlen(*reply)) : 0;
}

void Clear(uint32_t type) { MDM_API_SetIllegalActStateAndTimeNew(type, MDM_VIOLATION_STATE_NO, nullptr); }

// The login dispatcher's reply for the type: 0 with the text, or 1.
uint32_t LoginReply(uint32_t type, int32_t word, uint32_t size, std::string* out) {
  std::string device = safecheck::DeviceId();
  std::string buffer(size, '\0');
  uint32_t length = 0;
  // The record only borrows the device text, the buffer and the length, so these locals have to
  // stay alive until the dispatcher returns.
  MDM_LOGIN_VIOLATION_PARAM_S record{};
  record.pcDeviceId = device.data();
  record.pcReplyBuf = buffer.data();
  record.ulReplyCap = size;
  record.pulReplyLen = &length;
  // On failure *out is left untouched. On success the text ends at the first NUL in the
  // zero-filled buffer; the length the dispatcher stores is not used.
  if (MDM_Execute_Handle_IllegalAct_Login(type, word, &record) != 0) return 1;
  *out = std::string(buffer.c_str());
  return 0;
}

// A report to the gateway's log page, its text turned into GBK.
void SendReport(const char* logType, unsigned long ruleType, const char* utf8) {
  char* gbk = nullptr;
  if (Orvanta_API_Utf8ToGBK(utf8, static_cast<uint32_t>(std::strlen(utf8)), &gbk) != 0 || gbk == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to convert the %s report.", logType);
    return;
  }
  const std::string device = safecheck::DeviceId();
  if (Orvanta_API_SendLogtoGateway(device.c_str(), kReportLevel, ruleType, logType, gbk) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to send the %s report to the gateway.", logType);
  }
  // The converted text is a heap block owned here; it is released whether or not the gateway took
  // the report.
  std::free(gbk);
}

void SendNoRoot() { SendReport("noroot", kRootRuleType, "The device is not jailbroken.$nxsp;该设备未越狱。"); }

// "mdm_checkMustUninstall" and "mdm_checkMustInstall".
struct ListRequest {
  uint32_t type;
  // Joined into ulAccessCheckFlags when the check finds an empty list; bits already set there stay
  // set.
  uint32_t emptyBit;
  uint32_t (*check)(MDM_APP_INFO_LIST_S*, char**);
  // Called for a list that is not empty; turns the list text into the reply for the screen.
  uint32_t (*whenLogin)(char*, char*, uint32_t, uint32_t*);
  const char* failed;
  const char* clean;
  // Used as the log format itself, so it needs exactly one %s for the list text. The other two
  // messages are printed through "%s" and take no argument.
  const char* listed;
};

// Refreshes the installed applications, runs the request's check on them and then splits on the
// result. An empty list clears the violation, sets the request's bit and answers state 0. A list
// with entries goes to whenLogin, whose output becomes the reply. On a return of 1 no reply has
// been written.
uint32_t ListCheck(const ListRequest& r, char** reply, uint32_t* replyLen) {
  MDM_IOS_API_RefreshInstalledAppList(1);
  char* text = nullptr;
  // Starts as a failure, so if the list reader never runs the callback the request ends with 1
  // instead of passing as an empty list.
  uint32_t rc = 1;
  MDM_App_ReadInstalledList([&](MDM_APP_INFO_LIST_S* list) { rc = r.check(list, &text); });
  // Ownership is taken before rc is looked at, so a text left by a failed check is freed too.
  safecheck::Text owned(text);
  if (rc != 0 || owned == nullptr) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "%s", r.failed);
    return 1;
  }
  if (std::strstr(owned.get(), kEmptyList) != nullptr) {
    Clear(r.type);
    g_stInstallAppList.ulAccessCheckFlags.fetch_or(r.emptyBit);
    Reply(reply, replyLen, kEmptyListReply, kOsReplySize);
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "%s", r.clean);
    return 0;
  }
  std::string buffer(kListReplySize, '\0');
  uint32_t length = 0;
  if (r.whenLogin(owned.get(), buffer.data(), kListReplySize, &length) != 0) return 1;
  Reply(reply, replyLen, buffer.c_str(), kListReplySize);
  MDM_USERLOG(ORVANTA_LOG_NOTICE, r.listed, owned.get());
  return 0;
}

struct FailedLogText {
  const char* keyword;
  const char* text;
};
// Keywords are matched exactly, including case. Every text must hold one %s:
// MDM_TAG_RecodeFailedLog searches for it and replaces it with the user name, and
// std::string::replace would throw if the search found nothing.
constexpr FailedLogText kFailedLogTexts[] = {
    {"configurate",
     "MDM Login Failure: The login request of user %s was blocked, because the MDM configuration file is not "
     "installed."},
    {"strategy", "MDM Login Failure: The login request of user %s was blocked, because obtaining the policy failed."},
    {"version",
     "MDM Login Failure: The login request of user %s was blocked, because the current version is earlier than the "
     "required version."},
    {"root", "MDM Login Failure: The login request of user %s was blocked, because the device is jailbroken."},
    {"password",
     "MDM Login Failure: The login request of user %s was blocked, because the screen-lock password does not meet "
     "requirements."},
    {"blackApp",
     "MDM Login Failure: The login request of user %s was blocked, because the forbidden applications are "
     "installed."},
    {"whiteApp",
     "MDM Login Failure: The login request of user %s was blocked, because the required applications are not "
     "installed."},
    {"sim", "MDM Login Failure: The login request of user %s was blocked, because the SIM card was replaced."},
    {"ssid", "MDM Login Failure: The login request of user %s was blocked, because the SSID is invalid."},
};

// A JSON text of the value (quoted and escaped).
std::string JsonString(const char* value) {
  json_object* array = JSON_API_CreateArray();
  if (array == nullptr) return "\"\"";
  std::string out = "\"\"";
  JSON_API_ArrayAdd(array, 6, value);
  if (const char* s = JSON_API_ObjectToJsonString(array); s != nullptr) {
    // Copied before the array is destroyed, because the library's text belongs to the array
    // object.
    const std::string all = s;
    // "[" value "]"
    if (all.size() >= 2) out = all.substr(1, all.size() - 2);
  }
  JSON_API_DestroyArray(array);
  return out;
}

}  // namespace

// ---- Single checks ----

uint32_t MDM_TAG_CheckSsid(char*, uint32_t, char** reply, uint32_t* replyLen) {
  uint32_t changed = 0;
  // If the check itself fails, the recorded violation stays as it was and no reply is written. A
  // changed SSID is not a failure: the return value is 0 and the screen learns of it from state 2.
  if (MDM_Execute_CheckSsidChange(&changed) != 0) return 1;
  if (changed != 0) {
    MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_ILLEGAL_WIFI, MDM_VIOLATION_STATE_YES);
    Reply(reply, replyLen, "{\"state\":2}", safecheck::kStateReplySize);
  } else {
    Clear(MDM_VIOLATION_ILLEGAL_WIFI);
    Reply(reply, replyLen, "{\"state\":0}", safecheck::kStateReplySize);
  }
  return 0;
}

uint32_t MDM_TAG_CheckEscape(char*, uint32_t, char** reply, uint32_t* replyLen) {
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Begin to check jailbreak.");
  uint32_t restricted = 0;
  uint32_t jailbroken = 0;
  // The two results give three outcomes. Restricted and jailbroken goes to the login dispatcher,
  // whose text is the reply. Jailbroken but not restricted clears the violation, still sends a
  // "root" report and answers state 0. Otherwise the violation is cleared, a "noroot" report is
  // sent and the answer is again state 0.
  if (MDM_Asset_API_CheckRestrictRoot(&restricted, &jailbroken) != 0) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to check jailbreak.");
    return 1;
  }
  if (jailbroken == 0) Clear(MDM_VIOLATION_JAILBREAK);
  if (restricted == 1 && jailbroken == 1) {
    // The word is copied out, so the login dispatcher runs after WithPolicy has returned.
    const int32_t word = safecheck::WithPolicy([](MDM_POLICY_S& p) { return p.lRestrictRootHandle; });
    std::string text;
    if (LoginReply(MDM_VIOLATION_JAILBREAK, word, safecheck::kStateReplySize, &text) != 0) return 1;
    Reply(reply, replyLen, text, safecheck::kStateReplySize);
    return 0;
  }
  Clear(MDM_VIOLATION_JAILBREAK);
  if (restricted == 0 && jailbroken == 1) {
    SendReport("root", kRootRuleType, "The device is jailbroken.$nxsp;该设备已越狱。");
  } else {
    SendNoRoot();
  }
  Reply(reply, replyLen, "{\"state\":0}", safecheck::kStateReplySize);
  return 0;
}

uint32_t MDM_TAG_CheckOSVer(char*, uint32_t, char** reply, uint32_t* replyLen) {
  char* version = nullptr;
  if (VOS_MDM_GetOsVersion(&version) != 0 || version == nullptr) {
    // The call may have left a text behind even though it failed; free accepts null, so one line
    // covers both cases.
    std::free(version);
    return 1;
  }
  safecheck::Text owned(version);
  // The action word and the version comparison are read in a single WithPolicy call, and both are
  // copied out for use after it.
  const auto [word, older] = safecheck::WithPolicy([&](MDM_POLICY_S& p) {
    return std::make_pair(p.ulOSVersionHandler, VOS_MDM_compareVersion(version, p.ucVer) < 0);
  });
  // An older system counts as a violation only when the policy sets an action for it. With word 0
  // an older version clears the record and answers state 0, just like a version that meets the
  // requirement.
  if (word != 0 && older) {
    std::string text;
    if (LoginReply(MDM_VIOLATION_OS_VER, static_cast<int32_t>(word), kOsReplySize, &text) != 0) return 1;
    Reply(reply, replyLen, text, kOsReplySize);
    return 0;
  }
  Clear(MDM_VIOLATION_OS_VER);
  Reply(reply, replyLen, "{\"state\":0}", kOsReplySize);
  return 0;
}

uint32_t MDM_TAG_CheckAccessApp(char* param, uint32_t, char**, uint32_t*) {
  g_lEnterPlatFormFlag.store(0);
  // This request and the flag reset above come before the parameter is read, so they take effect
  // even when checkState is missing and the function returns 1.
  if (safecheck::WithPolicy([](MDM_POLICY_S& p) { return p.lAllowPasswordPolicy; }) == 1) Mdm_ReqSecurityInfo();
  safecheck::Text value(Mavlen_GetReqContent(param, "checkState"));
  if (value == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_TAG_CheckAccessApp, failed to get %s!", "checkState");
    return 1;
  }
  // "0" starts the whole check and refreshes the application lists here. "1" and "2" merely set a
  // bit in ulAccessCheckFlags. Any other value does nothing and still returns 0. No reply is
  // written in any case, so the outcome shows in the flags and the return code.
  if (std::strcmp(value.get(), "0") == 0) {
    const MAVLEN_POLICY_CFG_SAVE_S* saved = Mavlen_API_GetPolicyConfigSave();
    if (saved == nullptr) return 1;
    if (saved->ulSafeCheckMode != 0) {
      MDM_SafeCheck_Start(0);
    } else if (safecheck::ReqTelephoneNumber()) {
      g_stInstallAppList.lSimCheckFlag.store(1);
    }
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Need to check the access privilege of white and black application list.");
    MDM_IOS_API_RefreshInstalledAppList(0);
    MDM_IOS_API_RefreshInstalledAppList(4);
  } else if (std::strcmp(value.get(), "1") == 0) {
    g_stInstallAppList.ulAccessCheckFlags.fetch_or(kAccessWhite);
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Need to check the access privilege of white application list.");
  } else if (std::strcmp(value.get(), "2") == 0) {
    g_stInstallAppList.ulAccessCheckFlags.fetch_or(kAccessBlack);
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Need to check the access privilege of black application list.");
  }
  return 0;
}

uint32_t MDM_TAG_CheckMustUninstall(char*, uint32_t, char** reply, uint32_t* replyLen) {
  static const ListRequest kBlack{MDM_VIOLATION_BLACK_LIST,
                                  kAccessWhite,
                                  MDM_Asset_API_CheckBlackList_IOS,
                                  MDM_Execute_BlackListPolicyWhenLogin,
                                  "Failed to get black application list.",
                                  "Check black application list successfully.",
                                  "The black application list is %s."};
  return ListCheck(kBlack, reply, replyLen);
}

uint32_t MDM_TAG_CheckMustInstall(char*, uint32_t, char** reply, uint32_t* replyLen) {
  static const ListRequest kWhite{MDM_VIOLATION_WHITE_LIST,
                                  kAccessBlack,
                                  MDM_Asset_API_CheckWhiteList_IOS,
                                  MDM_Execute_WhiteListPolicyWhenLogin,
                                  "Failed to get white application list.",
                                  "Check white applicattion list successfully.",
                                  "The white applicattion list is %s."};
  return ListCheck(kWhite, reply, replyLen);
}

// ---- Records at the gateway ----

uint32_t MDM_TAG_CleanApp(char* param, uint32_t, char**, uint32_t*) {
  safecheck::Text value(Mavlen_GetReqContent(param, "checkType"));
  if (value == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_TAG_CleanApp, failed to get %s!", "checkType");
    return 1;
  }
  const bool safe = std::strcmp(value.get(), "safeapp") == 0;
  const bool risk = std::strcmp(value.get(), "riskapp") == 0;
  // An unknown type is not an error: nothing is sent and the request succeeds.
  if (!safe && !risk) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "other type. ");
    return 0;
  }
  int32_t word = safecheck::WithPolicy([&](MDM_POLICY_S& p) { return safe ? p.lWhiteListHandle : p.lBlackListHandle; });
  if (!orv::mdm::store::Exists(safecheck::HomePath(safecheck::kWifiProfileInUse))) {
    // Without a Wi-Fi profile in use, the Wi-Fi bit is taken out of the reported word and the
    // others are kept: 0x9 becomes 0x1. The mask is applied to the unsigned value so that the top
    // bit is handled as an ordinary bit.
    word = static_cast<int32_t>(static_cast<uint32_t>(word) & ~kForbidWifi);
  }
  // The texts go as they are: their placeholders are part of what the
  // gateway receives.
  if (safe) {
    // The cast to uint32_t comes before the widening to unsigned long. Where that type has 64
    // bits, a word of -1 is thus sent as 0xFFFFFFFF and not sign-extended.
    SendReport("requiredapp", static_cast<uint32_t>(word),
               "A mandatory application is not installed on the device. Uninstall applicatoins: "
               "%s$nxsp;该设备未安装必须安装的应用。未安装应用：%s");
  } else {
    SendReport("disallowedapp", static_cast<uint32_t>(word),
               "A disallowed application is installed on the device. Disallowed applications: "
               "%s$nxsp;该设备安装了禁止安装的应用。禁止安装应用：%s");
  }
  return 0;
}

uint32_t MDM_TAG_RecodeFailedLog(char* param, uint32_t, char**, uint32_t*) {
  safecheck::Text value(Mavlen_GetReqContent(param, "violationType"));
  if (value == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_TAG_RecodeFailedLog, failed to get %s!", "violationType");
    return 1;
  }
  const char* format = nullptr;
  for (const FailedLogText& t : kFailedLogTexts) {
    if (std::strcmp(t.keyword, value.get()) == 0) format = t.text;
  }
  // An unknown keyword ends the request with 1 before anything is sent.
  if (format == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "unrecognized keywords");
    return 1;
  }
  char user[288] = "";
  Mavlen_Main_CopyUserName(user, sizeof user);
  // Caps the name at 255 characters and guarantees a terminator; index 255 lies well inside the
  // 288-byte buffer.
  user[kUserNameMax] = '\0';
  std::string text = format;
  // A plain replacement instead of printf formatting: a user name that contains % is inserted
  // literally, and its length is not bound to a fixed buffer.
  text.replace(text.find("%s"), 2, user);
  const std::string device = safecheck::DeviceId();
  // A log that can't be delivered is noted locally, but the request still returns 0.
  if (Orvanta_API_SendLoginFailLogtoGateway(device.c_str(), kLoginFailLevel, text.c_str()) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_TAG_RecodeFailedLog, the log did not reach the gateway.");
  }
  return 0;
}

// ---- The violation list ----

uint32_t MDM_TAG_GetIllegalActHandle(uint32_t type, int32_t* action) {
  if (action == nullptr || type >= MDM_VIOLATION_NUM) return 1;
  switch (type) {
    case MDM_VIOLATION_MDM_CFG:
      *action = 1;
      return 0;
    case MDM_VIOLATION_LOCATION:
      *action = MDM_Geo_GetListHandle();
      return 0;
    // With action 0 these types are reported as state 0, so MDM_TAG_GetViolationInfo leaves them
    // out of its list.
    case MDM_VIOLATION_MDM_ACTIVE:
    case MDM_VIOLATION_USB_DEBUG:
    case MDM_VIOLATION_DATA_ENCRYPT:
      *action = 0;
      return 0;
    default:
      break;
  }
  *action = safecheck::WithPolicy([type](MDM_POLICY_S& p) -> int32_t {
    switch (type) {
      case MDM_VIOLATION_JAILBREAK:
        return p.lRestrictRootHandle;
      case MDM_VIOLATION_BLACK_LIST:
        return p.lBlackListHandle;
      case MDM_VIOLATION_WHITE_LIST:
        return p.lWhiteListHandle;
      case MDM_VIOLATION_SIM_CHANGE:
        return static_cast<int32_t>(p.ulChangeSIMHandle);
      case MDM_VIOLATION_OS_VER:
        return static_cast<int32_t>(p.ulOSVersionHandler);
      case MDM_VIOLATION_ILLEGAL_WIFI:
        return p.lSsidHandle;
      // Every type without a case of its own lands here. A new violation type would follow the
      // password action until it is given a case.
      default:
        return p.lPasswordCheckFailHandle;
    }
  });
  return 0;
}

// A nonzero action returns the recorded state and time. With action 0 both outputs are 0 whatever
// was recorded, so a query can also change the record.
uint32_t MDM_TAG_CheckIllegalActStateAndTime(uint32_t type, int32_t action, uint32_t* state, uint32_t* time) {
  if (state == nullptr || time == nullptr) return 1;
  if (action != 0) return MDM_API_GetIllegalActStateAndTime(type, state, time, 0);
  *state = 0;
  *time = 0;
  // The record itself is reset only under a normal policy status; in any other status it is kept,
  // though the caller still sees 0.
  if (g_stMDMCtx.ulPolicyStatus.load() == MDM_POLICY_STATUS_NORMAL) {
    MDM_API_SetIllegalActStateAndTime(type, MDM_VIOLATION_STATE_NO);
  }
  return 0;
}

std::string MDM_TAG_MakeWifiCntentParamToUI(void) {
  json_object* array = JSON_API_CreateArray();
  if (array == nullptr) return {};
  safecheck::WithPolicy([&](MDM_POLICY_S& p) {
    // The list is circular, so the walk ends on coming back to the head. The null test covers a
    // head whose next pointer was never set.
    for (KVY_DLIST_S* l = p.stSsidList.next; l != nullptr && l != &p.stSsidList; l = l->next) {
      JSON_API_ArrayAdd(array, 6, MDM_NameNodeOf(l)->acName);
    }
    return 0;
  });
  const char* text = JSON_API_ObjectToJsonString(array);
  std::string out = text != nullptr ? text : "[]";
  JSON_API_DestroyArray(array);
  return out;
}

// Gives the required version first and the device's own second: a policy of 12.0 on a device with
// 11.4 yields ["12.0","11.4"]. An empty result means the device version could not be read.
std::string MDM_TAG_MakeOSCntentParamToUI(void) {
  char* version = nullptr;
  if (VOS_MDM_GetOsVersion(&version) != 0 || version == nullptr) {
    std::free(version);
    return {};
  }
  safecheck::Text owned(version);
  // Sized like the policy field, so the copy holds whatever the field can hold, and it remains
  // usable after WithPolicy returns.
  char required[sizeof(MDM_POLICY_S::ucVer)] = "";
  safecheck::WithPolicy([&](MDM_POLICY_S& p) {
    std::snprintf(required, sizeof required, "%s", p.ucVer);
    return 0;
  });
  return "[" + JsonString(required) + "," + JsonString(version) + "]";
}

std::string MDM_TAG_MakeSimCntentParamToUI(void) {
  char file[kMdmConfigSize] = "";
  if (Orvantta_Config_ReadFile(safecheck::HomePath(kMdmConfigFile).c_str(), file, sizeof file) != 0) return {};
  safecheck::Text current(Mavlen_GetReqContent(file, "PhoneNumber"));
  if (current == nullptr) return {};
  char phone[64] = "";
  safecheck::WithPolicy([&](MDM_POLICY_S& p) {
    std::snprintf(phone, sizeof phone, "%s", p.acPhoneNumber);
    return 0;
  });
  // currentPhone carries the number from the policy, or "none" if that is empty, while phone
  // carries PhoneNumber from the configuration file. If the file or its number can't be read, the
  // function has already returned an empty string.
  return "{\"currentPhone\":" + JsonString(phone[0] != '\0' ? phone : "none") +
         ",\"phone\":" + JsonString(current.get()) + "}";
}

// Three types have details for the screen. An empty string for the others, or after a failure,
// makes MDM_TAG_GetViolationInfo omit the content field.
std::string MDM_TAG_GetViolationContentParam(uint32_t type, uint32_t state) {
  if (state == 0) {
    MDM_LOG(ORVANTA_LOG_DEBUG, "no need to show in UI.");
    return {};
  }
  switch (type) {
    case MDM_VIOLATION_ILLEGAL_WIFI:
      return MDM_TAG_MakeWifiCntentParamToUI();
    case MDM_VIOLATION_OS_VER:
      return MDM_TAG_MakeOSCntentParamToUI();
    case MDM_VIOLATION_SIM_CHANGE:
      return MDM_TAG_MakeSimCntentParamToUI();
    default:
      return {};
  }
}

// Walks through the violation types, asks for the action and then for the state, and builds one
// JSON item per violation in force. Because the state query can reset records whose action is 0,
// building the list is not purely a read.
uint32_t MDM_TAG_GetViolationInfo(char*, uint32_t, char** reply, uint32_t* replyLen) {
  std::string items;
  for (uint32_t type = 0; type < MDM_VIOLATION_NUM; ++type) {
    int32_t action = 0;
    MDM_TAG_GetIllegalActHandle(type, &action);
    uint32_t state = 0;
    uint32_t seen = 0;
    MDM_TAG_CheckIllegalActStateAndTime(type, action, &state, &seen);
    // A violation is listed only with both a state and a time; a type whose query failed keeps the
    // zeros set above and is skipped as well.
    if (seen == 0 || state == 0) continue;
    const time_t when = static_cast<time_t>(seen);
    struct tm local {};
    localtime_r(&when, &local);
    char stamp[32] = "";
    // tm_mon counts from 0, hence the + 1: 5 March, 9:07 has tm_mon 2 and gives "03-05 09:07". The
    // time is local and carries no year.
    std::snprintf(stamp, sizeof stamp, "%02i-%02i %02i:%02i", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min);
    const std::string content = MDM_TAG_GetViolationContentParam(type, state);
    char head[96] = "";
    std::snprintf(head, sizeof head, "{\"id\":%u,\"time\":\"%s\"", type, stamp);
    std::string item = head;
    // The content is already JSON, so it is inserted without quotes.
    if (!content.empty()) item += ",\"content\":" + content;
    item += "},";
    // An item that would not fit the screens' buffer is left out whole.
    if (items.size() + item.size() + 16 >= kViolationListSize) break;
    items += item;
  }
  // Each item ends in a comma; the last one has to go for the array to be valid. Without items the
  // reply is {"items":[]}.
  if (!items.empty()) items.pop_back();
  Reply(reply, replyLen, "{\"items\":[" + items + "]}", kViolationListSize);
  return 0;
}

// Sends the security-info command and tries once more if the first attempt fails. The reply text
// is discarded and the result is 0 even if both attempts fail, so callers can't learn the outcome
// from it.
uint32_t Mdm_ReqSecurityInfo(void) {
  char* reply = nullptr;
  uint32_t length = 0;
  if (Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_REQ_SECURITY_INFO, nullptr, &reply, &length) != 0) {
    std::free(reply);
    // Reset before the second attempt: if that leaves the pointer alone, the final free gets null
    // and not the block released just above.
    reply = nullptr;
    MDM_LOG(ORVANTA_LOG_ERR, "Mdm_SetEnterPlatFormFlag orvanta_Main_ReqIOSCmd error!");
    Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_REQ_SECURITY_INFO, nullptr, &reply, &length);
  }
  std::free(reply);
  return 0;
}
