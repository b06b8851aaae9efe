// The device-management check's records in the key space, which the main
// app's management engine keeps, and the decisions read from them.
#include "sdk/config/mdm_records.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "base/tools/hash_table.h"
#include "platform/runtime.h"
#include "sdk/config/config.h"

// Reads and writes the device-management records in the key space and derives decisions from them:
// whether a new check is due and whether a recorded violation forbids login. Records belong to the
// user named in the base configuration, so without a user name writes fail and reads yield
// nothing. Numbers travel as decimal text. The two flags are process-wide switches, held as
// atomics so that threads may set and read them concurrently.
std::atomic<uint32_t> g_isMdmManager{0};
std::atomic<uint32_t> g_enableMdmCheck{1};

namespace {

// A missing base record, a missing name and an empty name all count as no user.
std::optional<std::string> baseUser() {
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  if (!base || !base->userName || base->userName->empty()) return std::nullopt;
  return *base->userName;
}

std::string decimal(int64_t v) { return std::to_string(v); }

// Nullopt covers no user, a failed read and an empty value. Other text is read as far as it is
// decimal: "12x" gives 12 and "x" gives 0.
std::optional<int64_t> readNumber(const char* group, const char* item) {
  const std::optional<std::string> user = baseUser();
  if (!user) return std::nullopt;
  char* value = nullptr;
  const int rc = KeySpace_API_ReadGroupItem(group, item, &value, user->c_str(), 1);
  // Takes ownership before the checks, so the value is freed on each way out, even when the read
  // reports an error.
  std::unique_ptr<char, decltype(&std::free)> owned(value, &std::free);
  if (rc != 0 || value == nullptr || *value == '\0') return std::nullopt;
  return std::strtoll(value, nullptr, 10);
}

}  // namespace

namespace orv::sdk::config {

MdmTable ReadMdmGroup(const char* group) {
  const std::optional<std::string> user = baseUser();
  if (!user) return nullptr;
  TOOLS_HASH_S* raw = nullptr;
  const int rc = KeySpace_API_ReadGroup(group, &raw, user->c_str());
  // Owns the raw table from here, so the error return below releases whatever the read left in it.
  MdmTable table(raw);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "sdkmdm: read group %s failed, ret=%d", group, rc);
    return nullptr;
  }
  return table;
}

// Entries without a key or value are refused, as are those whose text starts with a zero byte;
// callers may then parse both strings as non-empty.
bool MdmEntryTexts(const TOOLS_HASH_NODE_S* node, std::string* key, std::string* value) {
  if (node->key.data == nullptr || node->key.len <= 0 || node->value == nullptr || node->valueLen <= 0) return false;
  *key = static_cast<const char*>(node->key.data);
  *value = static_cast<const char*>(node->value);
  return !key->empty() && !value->empty();
}

}  // namespace orv::sdk::config

using orv::sdk::config::MdmEntryTexts;
using orv::sdk::config::MdmTable;
using orv::sdk::config::ReadMdmGroup;

int MDMSDK_SetToKeyspace(const char* group, const char* item, const char* value) {
  const std::optional<std::string> user = baseUser();
  if (!user) {
    TLOG(DIAG_LEVEL_ERR, "sdkmdm: get user info failed");
    return 1;
  }
  const int rc = KeySpace_API_WriteGroupItem(group, item, value, user->c_str());
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "sdkmdm: set mdm to keyspace failed, ret=%d", rc);
    return 1;
  }
  return 0;
}

int Orvanta_API_SetMdmViolationResult(int32_t type, int32_t actions) {
  // -1 stands for "no detail", so just the result group is written.
  return Orvanta_API_SetMdmViolationResultEx(type, actions, -1);
}

int Orvanta_API_SetMdmViolationResultEx(int32_t type, int32_t actions, int32_t detail) {
  const std::string typeText = decimal(type), actionText = decimal(actions), detailText = decimal(detail);
  TLOG(DIAG_LEVEL_NOTICE, "sdkmdm: set violation result: %s,%s,%s", typeText.c_str(), actionText.c_str(),
       detailText.c_str());
  // Type 5 with actions 3 and detail 7 writes "5" = "3" to the result group and then "5" = "7" to
  // the extended one. If the first write fails, the second is not tried.
  const int rc = MDMSDK_SetToKeyspace(kSdkMdmResultGroup, typeText.c_str(), actionText.c_str());
  if (rc != 0 || detail == -1) return rc;
  return MDMSDK_SetToKeyspace(kSdkMdmResultExGroup, typeText.c_str(), detailText.c_str());
}

int Orvanta_API_SetMdmRepaireResult(int32_t type) {
  const std::optional<std::string> user = baseUser();
  // Having no user counts as a failed deletion.
  const int rc = user ? KeySpace_API_DeleteViolation(user->c_str(), decimal(type).c_str()) : 1;
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "sdkmdm: set mdm violation repaire result failed, write keyspace failed, ret=%d", rc);
    return 1;
  }
  return 0;
}

int Orvanta_API_SetMdmCheckEndFlag(void) {
  // Stamps the end of a check in wall-clock seconds, the same clock that
  // ShouldOpenOrvantaToMdmChecking compares against.
  return MDMSDK_SetToKeyspace(kSdkMdmPolicyGroup, kSdkMdmCheckEndItem, decimal(orv::sdk::config::WallSeconds()).c_str());
}

int Orvanta_API_SetMdmCheckTimeInterval(int32_t minutes) {
  TLOG(DIAG_LEVEL_NOTICE, "sdkmdm:<Orvanta_API_SetMdmCheckTimeInterval> mdm check time interval is:[%d]", minutes);
  return MDMSDK_SetToKeyspace(kSdkMdmPolicyGroup, kSdkMdmCheckIntervalItem, decimal(minutes).c_str());
}

int32_t Orvanta_API_GetMdmCheckTimeInterval(void) {
  const std::optional<int64_t> minutes = readNumber(kSdkMdmPolicyGroup, kSdkMdmCheckIntervalItem);
  // Stored in minutes but returned in seconds: 30 gives 1800. An absent value gives 0.
  return minutes ? static_cast<int32_t>(*minutes * 60) : 0;
}

int Orvanta_API_ShouldOpenOrvantaToMdmChecking(void) {
  if (!baseUser()) return 1;
  const int64_t interval = Orvanta_API_GetMdmCheckTimeInterval();
  const int64_t stamp = readNumber(kSdkMdmPolicyGroup, kSdkMdmCheckEndItem).value_or(0);
  // With an interval of 1800 and a stamp of 1000, a clock at 2799 gives 0 and one at 2800 gives 1.
  // An absent stamp counts as 0, and an absent interval makes a check due as soon as the clock has
  // reached the stamp.
  if (orv::sdk::config::WallSeconds() - stamp >= interval) return 1;
  TLOG(DIAG_LEVEL_DEBUG, "sdkmdm: <Orvanta_API_ShouldOpenOrvantaToMdmChecking> no need!");
  return 0;
}

// Returns 0 when valid. The due check comes first and reports 1 without a user, a case in which
// the login check below would find no table and report nothing forbidden.
int Orvanta_SDK_CheckMDMValid(void) {
  if (Orvanta_API_ShouldOpenOrvantaToMdmChecking() == 1) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_SDK_CheckMDMValid:stamp out of time!");
    return 1;
  }
  if (MDMSDK_DoCheckIsLoginForbid() == 1) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_SDK_CheckMDMValid: login forbid!");
    return 1;
  }
  TLOG(DIAG_LEVEL_DEBUG, "Orvanta_SDK_CheckMDMValid ok");
  return 0;
}

int MDMSDK_DoCheckIsLoginForbid(void) {
  const MdmTable table = ReadMdmGroup(kSdkMdmResultGroup);
  // No user or a failed read means that no violation is known, so login is not forbidden.
  if (!table) return 0;
  uint32_t counted = 0;
  for (const TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(table.get()); n != nullptr;
       n = Tools_API_Hash_Next(table.get(), n)) {
    std::string key, value;
    if (!MdmEntryTexts(n, &key, &value)) continue;
    const long type = std::strtol(key.c_str(), nullptr, 10);
    // These types are skipped before the counter, so they neither forbid login nor use up the
    // limit.
    if (type == SDKMDM_VIOLATION_BLACKLIST || type == SDKMDM_VIOLATION_WHITELIST ||
        type == SDKMDM_VIOLATION_LOCK_PASSWORD) {
      TLOG(DIAG_LEVEL_DEBUG, "MDMSDK_DoCheckIsLoginForbid sdkmdm: iOS filter black white list and lock pass");
      continue;
    }
    // At most kSdkMdmMaxResults entries are weighed; entries beyond that are not looked at.
    // Skipped and negative ones do not count.
    if (counted >= kSdkMdmMaxResults) return 0;
    const long actions = std::strtol(value.c_str(), nullptr, 10);
    if (actions < 0) {
      TLOG(DIAG_LEVEL_ERR, "MDMSDK_DoCheckIsLoginForbid sdkmdm: invalid policy %ld", actions);
      continue;
    }
    // Actions are a bit set, so login is forbidden whenever this bit is present, whatever other
    // bits accompany it. Negative values were dropped above, before the conversion to unsigned.
    if ((static_cast<unsigned long>(actions) & SDKMDM_ACTION_FORBID_LOGIN) != 0) {
      TLOG(DIAG_LEVEL_NOTICE, "MDMSDK_DoCheckIsLoginForbid sdkmdm: login forbid");
      return 1;
    }
    ++counted;
  }
  return 0;
}

// Returns 0 for enabled and 1 otherwise, including when no policy has been published yet.
int MDMSDK_CheckEnable(void) {
  const std::shared_ptr<const ORVANTA_POLICY_CFG_S> policy = Orvanta_SDK_Config_GetPolicy();
  if (!policy) {
    TLOG(DIAG_LEVEL_NOTICE, "sdkmdm: not init");
    return 1;
  }
  if (policy->ulMdmEnable == 1) {
    TLOG(DIAG_LEVEL_DEBUG, "sdkmdm: enable");
    return 0;
  }
  TLOG(DIAG_LEVEL_NOTICE, "sdkmdm: not enable");
  return 1;
}

void MDMSDK_API_SetIsMdmManager(uint32_t flag) { g_isMdmManager.store(flag); }

void MDMSDK_API_SetEnableMdmCheckStatus(uint32_t flag) {
  TLOG(DIAG_LEVEL_NOTICE, "sdkmdm: set enable is %u", flag);
  g_enableMdmCheck.store(flag);
}

uint32_t MDMSDK_API_GetEnableMdmCheckStatus(void) { return g_enableMdmCheck.load(); }
