/*
 * Settles on one device id by trying four stored items in a fixed order, then falling back to the
 * platform's vendor identifier. The fallback is saved under the third identifier tried, so later
 * calls find it there. Storage goes through DeviceInfoSupport, and the VOS_MDM functions put their
 * own null checks and log messages in front of it.
 */
#include <cstdlib>
#include <memory>

#include "base/diagnose/log.h"
#include "security/deviceid/device_id.h"

namespace {
struct FreeText {
  void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

// A keychain error, an unreadable value and a missing item all give nullopt, so getDeviceID moves
// on to its next source in each case.
std::optional<std::string> readItem(const char* identifier) {
  char* raw = nullptr;
  if (!DeviceInfoSupport::getKeychainIdentifier(identifier, &raw)) return std::nullopt;
  Text text(raw);
  return std::string(text.get());  // never empty: an empty item reads as missing
}
}  // namespace

bool MdmDeviceIdInfo::VOS_MDM_SetKeychain(const char* identifier, const char* content) {
  if (!identifier || !content) {
    TLOG(DIAG_LEVEL_ERR, "VOS_MDM_SetKeychain pcIdentifier or pcContent is NULL!");
    return false;
  }
  return DeviceInfoSupport::setKeychainIdentifier(identifier, content);
}

bool MdmDeviceIdInfo::VOS_MDM_GetKeychain(const char* identifier, char** content) {
  if (!identifier || !content) {
    TLOG(DIAG_LEVEL_ERR, "VOS_MDM_GetKeychain pcIdentifier or ppcContent is NULL!");
    return false;
  }
  return DeviceInfoSupport::getKeychainIdentifier(identifier, content);
}

bool MdmDeviceIdInfo::VOS_MDM_ResetKeychain(const char* identifier) {
  if (!identifier) {
    TLOG(DIAG_LEVEL_ERR, "VOS_MDM_ResetKeychain pcIdentifier  is NULL!");
    return false;
  }
  return DeviceInfoSupport::resetKeychainItemIdentifer(identifier);
}

std::optional<std::string> MdmDeviceIdInfo::getDeviceID() {
  if (auto id = readItem(DEVICEID_ITEM_APP_DEVICE_ID)) {
    TLOG(DIAG_LEVEL_NOTICE, "getDeviceID get DeviceId from app keychain!");
    return id;
  }
  if (auto id = readItem(DEVICEID_ITEM_DEVICE_ID)) {
    TLOG(DIAG_LEVEL_NOTICE, "getDeviceID get DeviceId from keychain!");
    return id;
  }
  TLOG(DIAG_LEVEL_NOTICE, "osVersion >= 7.0");
  if (auto id = readItem(DEVICEID_ITEM_APP_UUID)) {
    TLOG(DIAG_LEVEL_NOTICE, "getDeviceID get UUID from App keychain!");
    return id;
  }
  if (auto id = readItem(DEVICEID_ITEM_UUID)) {
    TLOG(DIAG_LEVEL_NOTICE, "getDeviceID get UUID from keychain!");
    return id;
  }
  char* raw = nullptr;
  if (!DeviceInfoSupport::getDeviceUUID(&raw)) {
    TLOG(DIAG_LEVEL_ERR, "getDeviceID malloc err!");
    return std::nullopt;
  }
  Text uuid(raw);
  // An empty text would be stored but read back as missing, so it is refused here.
  if (uuid.get()[0] == '\0') {
    TLOG(DIAG_LEVEL_ERR, "getDeviceID create uuid err!");
    return std::nullopt;
  }
  // An id that cannot be stored is not handed out, since nothing would hold later calls to the
  // same one.
  if (!VOS_MDM_SetKeychain(DEVICEID_ITEM_APP_UUID, uuid.get())) {
    TLOG(DIAG_LEVEL_ERR, "getDeviceID set UUID to Keychain err!");
    return std::nullopt;
  }
  TLOG(DIAG_LEVEL_NOTICE, "getDeviceID sucess get UUID!");
  return std::string(uuid.get());
}
