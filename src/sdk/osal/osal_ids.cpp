// Device id, uuid and key seed: read from the key space's "DeviceInfo"
// group and the app's keychain items, each read repairing the other copy.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/diagnose/log.h"
#include "sdk/osal/osal.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace.h"

namespace {

// One stored identifier: where it lives and the lines its read logs.
struct StoredIdentifier {
  // The level of the missing line: the main app's device id is missing
  // wherever that app never ran, which is no fault.
  uint32_t missingLevel;
  const char* keySpaceItem;
  const char* appItem;
  const char* rewriteLine;
  const char* missingLine;
  const char* keySpaceWriteLine;
  const char* appWriteLine;
};

constexpr StoredIdentifier kDeviceId{
    DIAG_LEVEL_NOTICE, "deviceid", DEVICEID_ITEM_APP_DEVICE_ID,
    "Orvanta_OS_API_GetDeviceID app keychain does not have deviceid, rewrite it",
    "Orvanta_OS_API_GetDeviceID can not get deviceid",
    "Orvanta_OS_API_GetDeviceID failed to write deviceid to keysapce!",
    "Orvanta_OS_API_GetDeviceID failed to write deviceid to app keychain!"};
constexpr StoredIdentifier kUuid{
    DIAG_LEVEL_ERR, "uuid", DEVICEID_ITEM_APP_UUID, "Orvanta_OS_API_GetUUID app keychain does not have uuid, rewrite it",
    "Orvanta_OS_API_GetUUID failed to get uuid from DeviceInfo!",
    "Orvanta_OS_API_GetUUID failed to write uuid to keysapce!",
    "Orvanta_OS_API_GetUUID failed to write uuid to app keychain!"};
constexpr StoredIdentifier kKeySeed{
    DIAG_LEVEL_ERR, "keyseed", DEVICEID_ITEM_APP_KEY_SEED,
    "Orvanta_OS_API_GetKeySeed app keychain does not have keyseed, rewrite it",
    "Orvanta_OS_API_GetKeySeed end with empty keyseed",
    "Orvanta_OS_API_GetKeySeed failed to write keyseed to keysapce!",
    "Orvanta_OS_API_GetKeySeed failed to write keyseed to app keychain!"};

// Takes a malloc'd text; empty and null both read as nothing.
std::optional<std::string> adopt(char* text) {
  std::optional<std::string> out;
  if (text != nullptr && *text != '\0') out = text;
  std::free(text);
  return out;
}

std::optional<std::string> readKeySpace(const char* item) {
  char* value = nullptr;
  if (Orvanta_KeySpace_API_ReadDeviceInfoGroupItem(item, &value) != 0) {
    std::free(value);
    return std::nullopt;
  }
  return adopt(value);
}

std::optional<std::string> readKeychain(const char* item) {
  char* value = nullptr;
  if (!DeviceInfoSupport::getKeychainIdentifier(item, &value)) return std::nullopt;
  return adopt(value);
}

// `further` yields the next source in order; it is asked only when both
// stored copies are empty.
template <typename Further>
char* readRepaired(const StoredIdentifier& id, Further further) {
  const std::optional<std::string> stored = readKeySpace(id.keySpaceItem);
  const std::optional<std::string> app = readKeychain(id.appItem);
  if (stored && app == stored) return strdup(stored->c_str());

  std::optional<std::string> value;
  if (stored) {
    TLOG(DIAG_LEVEL_NOTICE, "%s", id.rewriteLine);
    value = stored;
  } else if (app) {
    value = app;
  } else {
    value = further();
  }
  if (!value) {
    TLOG(id.missingLevel, "%s", id.missingLine);
    return nullptr;
  }
  // Only the copy that differs is written; a failed write leaves the answer.
  if (stored != value && Orvanta_KeySpace_API_WriteDeviceInfoGroupItem(id.keySpaceItem, value->c_str()) != 0) {
    TLOG(DIAG_LEVEL_ERR, "%s", id.keySpaceWriteLine);
  }
  if (app != value && !DeviceInfoSupport::setKeychainIdentifier(id.appItem, value->c_str())) {
    TLOG(DIAG_LEVEL_ERR, "%s", id.appWriteLine);
  }
  return strdup(value->c_str());
}

}  // namespace

namespace orv::osal {
std::string maskDeviceId(const char* id) {
  if (id == nullptr) return "****";
  const std::string s(id);
  const std::size_t shown = std::min<std::size_t>(4, s.size() / 2);
  return s.substr(0, shown) + "****" + s.substr(s.size() - shown);
}
}  // namespace orv::osal

char* Orvanta_OS_API_GetDeviceID(void) {
  char* id = readRepaired(kDeviceId, [] { return readKeychain(DEVICEID_ITEM_DEVICE_ID); });
  if (id != nullptr) TLOG(DIAG_LEVEL_NOTICE, "Orvanta_OS_API_GetDeviceID: %s", orv::osal::maskDeviceId(id).c_str());
  return id;
}

char* Orvanta_OS_API_GetUUID(void) {
  return readRepaired(kUuid, []() -> std::optional<std::string> {
    if (auto v = readKeychain(DEVICEID_ITEM_UUID)) return v;
    char* vendor = nullptr;
    if (!DeviceInfoSupport::getDeviceUUID(&vendor)) return std::nullopt;
    return adopt(vendor);
  });
}

char* Orvanta_OS_API_GetKeySeed(void) {
  return readRepaired(kKeySeed, []() -> std::optional<std::string> {
    if (auto v = readKeychain(OSAL_ITEM_KEY_SEED)) return v;
    if (auto v = adopt(Orvanta_OS_API_GetDeviceID())) return v;
    return adopt(Orvanta_OS_API_GetUUID());
  });
}

char* Orvanta_OS_API_GetKeySeedFromPrivateKeyChain(void) {
  const std::optional<std::string> v = readKeychain(OSAL_ITEM_KEY_SEED);
  return v ? strdup(v->c_str()) : nullptr;
}
