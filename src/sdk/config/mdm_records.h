// The records of the device-management check. The main app's management
// engine records each violation it finds, with its policy's action bits, in
// key-space groups of the current user, removes them when repaired and
// stamps the time of its last check; an SDK app reads them to refuse login
// and to decide when the main app must check again. The check that tells the
// delegate which violations are active is sdk/mdm/mdm_check.h.
//
// Results: 0 success, 1 failure unless stated.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/tools/hash_table.h"
#include "security/keyspace/keyspace.h"

// ---- key-space records (groups of the base configuration's user) ----------
// Item: violation type as decimal text; value: action bits as decimal text.
inline constexpr const char* kSdkMdmResultGroup = kKeySpaceViolationGroup;
// Item: violation type; value: detail type, both decimal text.
inline constexpr const char* kSdkMdmResultExGroup = "OrvantaSDKMDMResultEx";
inline constexpr const char* kSdkMdmPolicyGroup = "SDKMDMPolicy";
inline constexpr const char* kSdkMdmCheckEndItem = "OrvantaMDMCheckEnd";      // wall-clock seconds
inline constexpr const char* kSdkMdmCheckIntervalItem = "OrvantaMDMCheckTI";  // minutes

// ---- violation types and action bits (the engine's numbering) -------------
enum : int32_t {
  SDKMDM_VIOLATION_ROOT = 0,
  SDKMDM_VIOLATION_BLACKLIST = 1,
  SDKMDM_VIOLATION_WHITELIST = 2,
  SDKMDM_VIOLATION_SIM_CHANGED = 3,
  SDKMDM_VIOLATION_OS_VERSION = 4,
  SDKMDM_VIOLATION_SSID = 5,
  SDKMDM_VIOLATION_LOCK_PASSWORD = 8,
  SDKMDM_VIOLATION_MDM_CFG = 10,
  SDKMDM_VIOLATION_LOCATION = 11,
  SDKMDM_VIOLATION_TYPES = 12,  // types 0 to 11 have descriptions
};
enum : uint32_t {
  SDKMDM_ACTION_AUDIT = 0x1,
  SDKMDM_ACTION_WARN = 0x2,
  SDKMDM_ACTION_FORBID_LOGIN = 0x4,
  SDKMDM_ACTION_FORBID_WIFI = 0x8,
  SDKMDM_ACTION_LOCK_SCREEN = 0x80,
  SDKMDM_ACTION_CLEAN_APP = 0x100,
};
// A check collects at most this many results.
inline constexpr uint32_t kSdkMdmMaxResults = 12;

// Set when a gateway authentication runs as the main app itself (service
// type "home"): the SDK check stays off there.
extern std::atomic<uint32_t> g_isMdmManager;
// The application's option turning the SDK check on (1, the default) or off.
extern std::atomic<uint32_t> g_enableMdmCheck;

// ---- records ---------------------------------------------------------------
int Orvanta_API_SetMdmViolationResult(int32_t type, int32_t actions);
// Writes the result item and, when detail is not -1 and the first write
// succeeded, the detail item; the first failure.
int Orvanta_API_SetMdmViolationResultEx(int32_t type, int32_t actions, int32_t detail);
// Removes the type's result item (not its detail); 1 without a user or when
// the delete fails.
int Orvanta_API_SetMdmRepaireResult(int32_t type);
// Stamps the current wall-clock time as the main app's last check.
int Orvanta_API_SetMdmCheckEndFlag(void);
int Orvanta_API_SetMdmCheckTimeInterval(int32_t minutes);
// The stored interval in seconds; 0 without a user or a stored value.
int32_t Orvanta_API_GetMdmCheckTimeInterval(void);
// One item of the user's group; 1 without a user or when the write fails.
int MDMSDK_SetToKeyspace(const char* group, const char* item, const char* value);

// ---- decisions --------------------------------------------------------------
// 1 when the main app must check again (no user, or the interval has passed
// since its last check: always without a stored interval), else 0.
int Orvanta_API_ShouldOpenOrvantaToMdmChecking(void);
// 0 login allowed; 1 check again or login forbidden.
int Orvanta_SDK_CheckMDMValid(void);
// 1 when a stored result forbids login: types 1, 2 and 8 do not; negative
// action values are passed over; the scan ends after 12 counted results.
int MDMSDK_DoCheckIsLoginForbid(void);
// 0 when the SDK policy's MDM switch is on; 1 when off or without policy.
int MDMSDK_CheckEnable(void);

// ---- flags -------------------------------------------------------------------
void MDMSDK_API_SetIsMdmManager(uint32_t flag);
void MDMSDK_API_SetEnableMdmCheckStatus(uint32_t flag);
uint32_t MDMSDK_API_GetEnableMdmCheckStatus(void);

namespace orv::sdk::config {
struct MdmTableFree {
  void operator()(TOOLS_HASH_S* t) const { Tools_API_Hash_Free(t); }
};
using MdmTable = std::unique_ptr<TOOLS_HASH_S, MdmTableFree>;
// The base configuration user's group; none when there is no user, no group
// or it is unreadable.
MdmTable ReadMdmGroup(const char* group);
// Texts of one table entry (keys and values are stored with their NUL);
// false when either is missing or empty.
bool MdmEntryTexts(const TOOLS_HASH_NODE_S* node, std::string* key, std::string* value);
}  // namespace orv::sdk::config

