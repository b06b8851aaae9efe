// The reports of violations and repairs to the gateway's log page, and the
// app-name list of the app-list reports. The bilingual texts are kept here in
// UTF-8 and turned into GBK just before they are sent.
#include <cstdlib>
#include <cstring>
#include <string>

#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/geo/geo.h"
#include "mdm/violation/violation.h"
#include "mdm/violation/violation_priv.h"
#include "sdk/config/mdm_records.h"
#include "sdk/osal/osal.h"
#include "security/doclist/mavlen.h"
#include "security/fsm/fsm.h"
#include "workbench/context/text.h"
#include "workbench/device/device.h"
#include "workbench/logreport/logreport.h"
#include "workbench/public/public.h"

// Turns violations and repairs into log reports for the gateway and tells the SDK about the same
// event. A violation report resolves the device id, takes the state lock, copies the action words
// out of the current policy and then picks log type and text by violation type. The bilingual
// texts share one conversion step before sending; app-list reports also pass a throttle and carry
// a name list built from JSON. The throttle fields are guarded by the state lock, which the code
// raising a violation already holds when it calls in here.
std::atomic<uint32_t> g_ulNeedCheckWhiteAppListAgain{0};
uint32_t g_ulIsBlackListViolationFirstSend = 1;
uint32_t g_ulIsWhiteListViolationFirstSend = 1;
int64_t g_ulBlackListViolationSendTime = 0;
int64_t g_ulWhiteListViolationSendTime = 0;

namespace {

constexpr unsigned long kLogLevel = 4;
constexpr const char* kWifiProfile = "/encodeconfig/wifi_used.mobileconfig";

// Rows are looked up with the violation type as index, so their order must follow the
// MDM_VIOLATION_ values: row 8 is the screen-lock password. A null logType bars the type from
// violation reports too, because MDM_Violation_SendOutOfLine checks the same table.
struct RepairRow {
  const char* logType;
  const char* text;
};
// By type; null: no repair report.
const RepairRow kRepair[MDM_VIOLATION_NUM] = {
    {"noroot", "The device is not jailbroken.$nxsp;该设备未越狱。"},
    {"restore_disallowedapp", "All applications installed on the device are permitted. $nxsp;该设备未安装禁止安装的应用。"},
    {"restore_requiredapp",
     "All mandatory applications are installed on the device. $nxsp;该设备安装了所有必须安装的应用。"},
    {"restore_SIM", "The SIM card is valid.$nxsp;该设备的SIM卡合法。"},
    {"restore_osver", "The OS version complies with required.$nxsp;该设备的系统版本号合规。"},
    {"restore_Wi-Fi", "The device is connected to a legitimate Wi-Fi hotspot.$nxsp;该设备未接入不合法的Wi-Fi热点。"},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"restore_password",
     "The system screen-lock password complies with password policies.$nxsp;该设备的系统锁屏密码符合安全策略。"},
    {nullptr, nullptr},
    {"restore_MDMcfg", "The MDM configuration profile is repaired.$nxsp;该设备的MDM描述文件违规已被修复。"},
    {"restore_geofencing", "Device has not exited from the Geo-fence.$nxsp;设备在指定的地理区域内使用。"},
};

constexpr const char* kRootText = "The device is jailbroken.$nxsp;该设备已越狱。";
// Holds "%s" twice, once in each language half, and both take the same list. WithList fills them;
// a printf call would need the list passed twice.
constexpr const char* kBlackText =
    "A disallowed application is installed on the device. Disallowed applications: %s$nxsp;"
    "该设备安装了禁止安装的应用。禁止安装应用：%s";
constexpr const char* kWhiteText =
    "A mandatory application is not installed on the device. Uninstall applicatoins: %s$nxsp;"
    "该设备未安装必须安装的应用。未安装应用：%s";
constexpr const char* kSimText = "The SIM card is invalid.$nxsp;该设备的SIM卡不合法。";
constexpr const char* kOsText = "The OS version is lower than required.$nxsp;该设备的系统版本号过低。";
constexpr const char* kWifiText =
    "The device is not connected to a legitimate Wi-Fi hotspot.$nxsp;该设备已接入一个不合法的Wi-Fi热点。";
constexpr const char* kPwdText =
    "The system screen-lock password does not comply with password policies.$nxsp;"
    "该设备的系统锁屏密码不符合安全策略。";
constexpr const char* kCfgText = "The MDM configuration profile is removed.$nxsp;该设备的MDM描述文件已被移除。";
constexpr const char* kGeoOutText =
    "Geo-fence breach: Device has exited from the Geo-fence.$nxsp;地理围栏违规:设备未在指定的地理区域内使用。";
constexpr const char* kGeoNoLocText =
    "Geo-fence breach: Failed to obtain location information.$nxsp;地理围栏违规:获取位置信息失败。";

// The GBK form of a UTF-8 text; empty when it cannot be converted.
std::string Gbk(const std::string& utf8) {
  char* out = nullptr;
  if (Orvanta_API_Utf8ToGBK(utf8.c_str(), static_cast<uint32_t>(utf8.size()), &out) != 0 || out == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_API_Utf8ToGBK failed.");
    return {};
  }
  // The converter's buffer is heap memory owned here, so the text is copied before the buffer is
  // freed.
  std::string gbk(out);
  std::free(out);
  return gbk;
}

// Sends the UTF-8 text as GBK: the log report's result.
uint32_t Send(const char* deviceId, long ruleType, const char* logType, const std::string& utf8) {
  const std::string gbk = Gbk(utf8);
  // An empty string is how Gbk signals a failed conversion, so nothing is sent and the caller gets
  // 1.
  if (gbk.empty()) return 1;
  const uint32_t rc =
      Orvanta_API_SendLogtoGateway(deviceId, kLogLevel, static_cast<unsigned long>(ruleType), logType, gbk.c_str());
  if (rc != 0) MDM_LOG(ORVANTA_LOG_ERR, "Failed to send the %s report to the gateway.", logType);
  return rc;
}

// Every "%s" of the format replaced by the list.
std::string WithList(const char* format, const std::string& list) {
  std::string text(format);
  // The search resumes behind the inserted list, not at its start. With "%s" at position 10 and a
  // list of 8 characters it goes on at 18, so a "%s" inside the list is not expanded again and the
  // loop ends.
  for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + list.size())) {
    text.replace(at, 2, list);
  }
  return text;
}

// These defaults serve a report made while no policy is loaded: action words of 0 and a throttle
// period of 10 minutes.
struct PolicyWords {
  int32_t root = 0, black = 0, white = 0, sim = 0, os = 0, ssid = 0, pwd = 0, period = 10;
};
PolicyWords Words() {
  PolicyWords w;
  MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
  if (policy == nullptr) return w;
  // The words are copied out so that the policy lock is free again before anything is sent. The
  // caller holds the state lock here, which makes the order state lock first, policy lock second;
  // taking them the other way round could deadlock.
  MdmLock lock(&policy->stLock);
  w.root = policy->lRestrictRootHandle;
  w.black = policy->lBlackListHandle;
  w.white = policy->lWhiteListHandle;
  w.sim = static_cast<int32_t>(policy->ulChangeSIMHandle);
  w.os = static_cast<int32_t>(policy->ulOSVersionHandler);
  w.ssid = policy->lSsidHandle;
  w.pwd = policy->lPasswordCheckFailHandle;
  w.period = policy->lIllegalActCheckTime;
  return w;
}

// The app-list throttle (state lock held): true when this report goes out.
bool ThrottlePasses(uint32_t& firstSend, int64_t& lastTime, int32_t periodMinutes) {
  const int64_t now = MDM_Clock_Now();
  // The first report after a reset passes whatever the clock says, and starts the period.
  if (firstSend != 0) {
    firstSend = 0;
    lastTime = now;
    return true;
  }
  // The period is in minutes and the clock difference in seconds: a period of 10 makes a gap of
  // 599 recent and one of 600 not.
  const bool recent = now - lastTime < static_cast<int64_t>(periodMinutes) * 60;
  // The stamp moves on a held-back report as well, so the gap is measured from the previous
  // attempt, not from the last report that went out.
  lastTime = now;
  // A pending repeat of the app-list check lets even a recent report through.
  return !(recent && g_ulNeedCheckWhiteAppListAgain.load() == 0);
}

// Answers 0 on each path, so the caller cannot tell a report held back, not convertible or refused
// by the gateway from one that was sent; only the log shows it.
uint32_t AppListReport(uint32_t type, const char* deviceId, const MDM_VIOLATION_PARAM_S* record, int32_t word,
                       int32_t period) {
  const bool black = type == MDM_VIOLATION_BLACK_LIST;
  // Comes before the throttle, so the SDK gets the result even when the gateway report is held
  // back.
  Orvanta_API_SetMdmViolationResult(static_cast<int32_t>(type), word);
  const bool passes = black ? ThrottlePasses(g_ulIsBlackListViolationFirstSend, g_ulBlackListViolationSendTime, period)
                            : ThrottlePasses(g_ulIsWhiteListViolationFirstSend, g_ulWhiteListViolationSendTime, period);
  if (!passes) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "The app-list violation %u was reported within the period.", type);
    return 0;
  }
  // The throttle has already been stamped at this point, so a failure from here on still counts as
  // an attempt.
  const std::string gbk = MDM_Violation_AppListReportText(type, record != nullptr ? record->pcAppList : nullptr);
  if (gbk.empty()) return 0;
  if (Orvanta_API_SendLogtoGateway(deviceId, kLogLevel, static_cast<unsigned long>(word),
                                   black ? "disallowedapp" : "requiredapp", gbk.c_str()) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to send the app-list violation %u to the gateway.", type);
  }
  return 0;
}

// Prefers the id in the record and falls back to the device's own when the record, its id pointer
// or the text is missing. An id longer than 63 characters is cut to fit the array. False means no
// usable id, and the callers then send nothing.
bool DeviceIdOf(const MDM_VIOLATION_PARAM_S* record, char (&deviceId)[64]) {
  if (record != nullptr && record->pcDeviceId != nullptr && record->pcDeviceId[0] != '\0') {
    std::snprintf(deviceId, sizeof deviceId, "%s", record->pcDeviceId);
    return true;
  }
  return Mavlen_API_GetDeviceID(deviceId) == 0 && deviceId[0] != '\0';
}

}  // namespace

std::string MDM_Violation_AppListReportText(uint32_t type, const char* appList) {
  const bool black = type == MDM_VIOLATION_BLACK_LIST;
  char* names = nullptr;
  MDM_API_GetWhiteApplistStrOrBlackApplistStringByJsonStr(appList, &names);
  // The result code above is not needed: a list without usable names comes back as "[]", and a
  // null pointer is turned into the same text here.
  const std::string list = names != nullptr ? names : "[]";
  std::free(names);
  std::string gbk = Gbk(WithList(black ? kBlackText : kWhiteText, list));
  // The cut comes after the conversion, so it counts GBK bytes rather than characters of the UTF-8
  // text. The black list's text keeps its full length.
  if (!black && gbk.size() > 1023) gbk.resize(1023);
  return gbk;
}

std::string MDM_Violation_Home(const char* tail) { return std::string(g_homePath) + tail; }

bool MDM_Violation_WifiProfileInstalled(void) {
  return kvy_access(MDM_Violation_Home(kWifiProfile).c_str(), 0) == 0;
}

// The lock is recursive, so MDM_Violation_StateInit can call this while it already holds it.
void MDM_Violation_ResetThrottle(void) {
  MdmLock lock(&g_mtIllegalActState);
  g_ulIsBlackListViolationFirstSend = 1;
  g_ulIsWhiteListViolationFirstSend = 1;
  g_ulBlackListViolationSendTime = 0;
  g_ulWhiteListViolationSendTime = 0;
}

// Sends one violation report and tells the SDK. A ruleOverride of 0 or more replaces the policy's
// action word, and a negative one keeps it. For the types handled below the answer is 0 even if
// the gateway refuses the report; 1 means that the type has no report or no device id was found.
uint32_t MDM_Violation_SendOutOfLine(uint32_t type, MDM_VIOLATION_PARAM_S* record, int32_t ruleOverride) {
  if (type >= MDM_VIOLATION_NUM || kRepair[type].logType == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "ulIllegalActState is not in MDM_VIOLATION_NUM!");
    return 1;
  }
  char deviceId[64] = {};
  if (!DeviceIdOf(record, deviceId)) {
    MDM_LOG(ORVANTA_LOG_ERR, "Cannot get the device id for the violation report.");
    return 1;
  }
  MdmLock lock(&g_mtIllegalActState);
  const PolicyWords w = Words();
  // With a policy word of 0x102, an override of 1 gives 1 and an override of -1 gives 0x102. An
  // override of 0 is a real value, not "none".
  auto word = [ruleOverride](int32_t policyWord) { return ruleOverride >= 0 ? ruleOverride : policyWord; };
  const auto t = static_cast<int32_t>(type);
  switch (type) {
    case MDM_VIOLATION_JAILBREAK:
      Orvanta_API_SetMdmViolationResult(t, word(w.root));
      Send(deviceId, word(w.root), "root", kRootText);
      return 0;
    case MDM_VIOLATION_BLACK_LIST:
      return AppListReport(type, deviceId, record, word(w.black), w.period);
    case MDM_VIOLATION_WHITE_LIST:
      return AppListReport(type, deviceId, record, word(w.white), w.period);
    case MDM_VIOLATION_SIM_CHANGE:
      Orvanta_API_SetMdmViolationResult(t, word(w.sim));
      Send(deviceId, word(w.sim), "SIM", kSimText);
      return 0;
    case MDM_VIOLATION_OS_VER:
      Orvanta_API_SetMdmViolationResult(t, word(w.os));
      Send(deviceId, word(w.os), "osver", kOsText);
      return 0;
    case MDM_VIOLATION_ILLEGAL_WIFI:
      // An installed enterprise profile keeps the report from the gateway;
      // the SDK learns of the violation either way.
      if (MDM_Violation_WifiProfileInstalled()) {
        MDM_LOG(ORVANTA_LOG_NOTICE, "The enterprise Wi-Fi profile is installed, no Wi-Fi report.");
      } else {
        // The forbid-Wi-Fi bit is taken out of the word for the gateway only. A policy word of 0xB
        // goes out as 0x3, while the SDK call below still gets 0xB.
        Send(deviceId, word(w.ssid) & ~static_cast<int32_t>(MDM_ACTION_FORBID_WIFI), "Wi-Fi", kWifiText);
      }
      Orvanta_API_SetMdmViolationResult(t, word(w.ssid));
      return 0;
    case MDM_VIOLATION_LOCK_PWD:
      Orvanta_API_SetMdmViolationResult(t, word(w.pwd));
      Send(deviceId, word(w.pwd), "password", kPwdText);
      return 0;
    case MDM_VIOLATION_MDM_CFG:
      // The policy has no word for this type in PolicyWords, so the rule is fixed at 2, the value
      // of MDM_ACTION_WARN, unless an override is given.
      Orvanta_API_SetMdmViolationResult(t, word(2));
      Send(deviceId, word(2), "MDMcfg", kCfgText);
      return 0;
    case MDM_VIOLATION_LOCATION: {
      const int32_t geo = word(MDM_Geo_GetListHandle());
      // Flag 1 means outside the fence; any other value is reported as a failure to get a
      // location. The same choice selects the text and the last argument to the SDK, 0 for outside
      // and 1 for no location.
      const bool outside = MDM_APP_GetLocationFlag() == 1;
      Send(deviceId, geo, "geofencing", outside ? kGeoOutText : kGeoNoLocText);
      Orvanta_API_SetMdmViolationResultEx(t, geo, outside ? 0 : 1);
      return 0;
    }
    // Types 6, 7 and 9 are turned away by the table check at the top, so this is reached only if a
    // row gets a logType without a case being added here.
    default:
      return 1;
  }
}

uint32_t MDM_API_SendOutOfLineLogtoGateway(uint32_t type, MDM_VIOLATION_PARAM_S* record) {
  return MDM_Violation_SendOutOfLine(type, record, -1);
}

// Reports one type as repaired, under rule type 0 and with the device's own id. It does not touch
// the state words; Clear in the state code calls it first and then decides whether to drop the
// bit.
uint32_t MDM_API_SendRepairLogtoGateway(uint32_t type) {
  if (type >= MDM_VIOLATION_NUM || kRepair[type].logType == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "No repair report for violation type %u", type);
    return 1;
  }
  char deviceId[64] = {};
  if (!DeviceIdOf(nullptr, deviceId)) {
    MDM_LOG(ORVANTA_LOG_ERR, "Cannot get the device id for the repair report.");
    return 1;
  }
  Orvanta_API_SetMdmRepaireResult(static_cast<int32_t>(type));
  const uint32_t rc = Send(deviceId, 0, kRepair[type].logType, kRepair[type].text);
  // A refused report counts as a failure for the geo-fence type only, which makes Clear keep that
  // violation recorded. For the other types the repair stands even if the gateway did not take it.
  return type == MDM_VIOLATION_LOCATION && rc != 0 ? 1 : 0;
}

// Uses the SDK's device id rather than the one DeviceIdOf finds. That string is heap memory and is
// freed here once the report is made.
uint32_t MDM_API_RestoreIllegalActStateAndTimeForGateWay(void) {
  char* deviceId = Orvanta_OS_API_GetDeviceID();
  if (deviceId == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "Cannot get the SDK's device id for restoreAll.");
    return 1;
  }
  const uint32_t rc = Orvanta_API_SendLogtoGateway(deviceId, kLogLevel, 0, "restoreAll", "restoreAll");
  std::free(deviceId);
  return rc;
}

// Collects the appName of each object in the "items" array, joins the names and encodes them.
// Entries that are not objects or have no name are skipped, so one bad entry does not spoil the
// list.
uint32_t MDM_API_GetWhiteApplistStrOrBlackApplistStringByJsonStr(const char* appList, char** out) {
  if (out == nullptr) return 1;
  std::string names;
  bool ok = false;
  if (appList != nullptr) {
    // Accepts a whole JSON object or just its member: "items":[...] gets braces put round it,
    // while text starting with "{" is parsed as it is. An empty text becomes {} and ends as "[]".
    const std::string text = appList[0] == '{' ? std::string(appList) : "{" + std::string(appList) + "}";
    int32_t error = 0;
    if (json_object* root = JSON_API_JsonStringToObject(text.c_str(), &error); root != nullptr) {
      json_object* items = nullptr;
      JSON_API_ObjectGetValue_Ex(root, JSON_TYPE_ARRAY, "items", &items);
      const uint32_t count = items != nullptr ? JSON_API_ArrayGetCount(items) : 0;
      for (uint32_t i = 0; i < count; ++i) {
        json_object* item = nullptr;
        JSON_API_ArrayGetValueByIndex(items, i, &item);
        if (item == nullptr || JSON_API_ObjectGetType(item) != JSON_TYPE_OBJECT) continue;
        const char* name = nullptr;
        JSON_API_ObjectGetValue_Ex(item, JSON_TYPE_STRING, "appName", &name);
        if (name == nullptr) continue;
        if (!names.empty()) names += ", ";
        names += name;
      }
      // The names were copied into the string above, so nothing refers to the tree once it is
      // destroyed.
      JSON_API_DestroyObject(root);
      ok = !names.empty();
    }
  }
  char* encoded = nullptr;
  if (ok && (Orvanta_API_Utf8ToGBKandUrlEncode(names.c_str(), &encoded) != 0 || encoded == nullptr)) ok = false;
  const std::string result = ok ? "[" + std::string(encoded) + "]" : "[]";
  std::free(encoded);
  *out = strdup(result.c_str());
  // Even with the answer 1 the caller usually holds a new "[]" string and has to free it; *out is
  // null only when the copy could not be allocated.
  return ok && *out != nullptr ? 0 : 1;
}
