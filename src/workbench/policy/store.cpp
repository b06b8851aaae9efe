// The parse-and-save entry of the policy and the auto Wi-Fi switch in its
// record file.
#include <cstdio>
#include <string>

#include "base/log/log_service.h"
#include "base/tools/string_tools.h"
#include "workbench/context/config.h"
#include "workbench/context/config_priv.h"
#include "workbench/context/log.h"
#include "workbench/context/record_priv.h"
#include "workbench/policy/policy.h"
#include "workbench/policy/policy_priv.h"

// Turns policy text into a saved record, and keeps the auto Wi-Fi switch in memory and in a file.
// Orvanta_API_AutoWiFiConfigInit resets g_ulAutoWifiConfig to 2 and then loads the file value into
// it. Orvanta_API_AutoWiFiConfigWrite goes to the file alone and does not touch the variable.
std::atomic<uint32_t> g_ulAutoWifiConfig{2};

namespace {

// For a home of "/home/u" this gives "/home/u/Orvanta/encodeconfig/autowificonfig".
std::string AutoWifiPath() {
  char path[256];
  std::snprintf(path, sizeof(path), "%s/%s%s", Mavlen_get_home_dir(), "Orvanta", "/encodeconfig/autowificonfig");
  return path;
}

}  // namespace

uint32_t Orvanta_API_ParseAndSavePolicy(char* policy) {
  if (policy == nullptr) return 1;
  // The save belongs to the parse: another parse may not change the saved
  // record between the two.
  std::lock_guard lk(g_mtMavlenPolicyParse);
  // ParseLocked is used since Mavlen_API_ParsePolicy would lock the same non-recursive mutex
  // again. A failed parse returns before the save, although handlers may already have changed
  // settings in memory.
  if (orv::mavlen::policy::ParseLocked(policy) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Failed to parse policy %s!", Tools_String_LogHead(policy).c_str());
    Orvanta_API_Service_WriteUserLog("MDM", ORVANTA_LOG_ERR, "Failed to parse user policy.");
    return 1;
  }
  Orvanta_API_Service_WriteUserLog("MDM", ORVANTA_LOG_NOTICE, "Saving user policy.");
  if (Mavlen_API_SetPolicyConfigSave(&g_stMavlenPolicyCfgSave) != 0) return 1;
  return 0;
}


// ---- Auto Wi-Fi switch ----

uint32_t Orvanta_API_AutoWiFiConfigRead(const char* path, uint32_t* value) {
  if (path == nullptr || value == nullptr) return 1;
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Orvanta_API_AutoWiFiConfigRead: begin");
  const uint32_t rc = orv::mavlen::ReadRecords(path, "Orvanta_API_AutoWiFiConfigRead", [&](chash* record) {
    const char* text = Orvanta_etpan_db_entry_get_value(record, "autoConfigWiFi");
    MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Orvanta_API_AutoWiFiConfigRead autoConfigWiFi pcVal  = %s!",
               text != nullptr ? text : "(null)");
    // True goes on to the next record. If none holds the key, *value is untouched, so callers set
    // a default beforehand.
    if (text == nullptr) return true;
    *value = orv::mavlen::ToNumber(text);
    return false;  // the first record that holds the key
  });
  if (rc != 0) MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_API_AutoWiFiConfigRead: read  failed");
  return rc;
}

uint32_t Orvanta_API_AutoWiFiConfigWrite(const char* path, uint32_t value) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_API_AutoWiFiConfigWrite autoConfigWiFi %lu", static_cast<unsigned long>(value));
  if (path == nullptr) return 1;
  orv::mavlen::RecordText text;
  text.AddUnterminated("autoConfigWiFi", static_cast<int32_t>(value));
  return orv::mavlen::ReplaceStoreFile(path, text.Text());
}

// The result is 0 even if the read fails; the switch then keeps 2, not the value of an earlier
// init.
uint32_t Orvanta_API_AutoWiFiConfigInit(void) {
  g_ulAutoWifiConfig.store(2);
  uint32_t value = 2;
  if (Orvanta_API_AutoWiFiConfigRead(AutoWifiPath().c_str(), &value) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_API_AutoWiFiConfigInit get autoConfigWiFi err");
  } else {
    g_ulAutoWifiConfig.store(value);
  }
  return 0;
}
