// Device-id items: small texts that identify the device (gateway or MDM
// device id, a generated UUID, a key seed), kept as generic-password items of
// the application's own keychain group so that they survive reinstallation.
//
// Item: class generic password, account = identifier, accessibility after
// first unlock, no service, the application's default access group; value =
// keyed archive of the text. An item holding an empty text counts as missing.
#pragma once

#include <optional>
#include <string>

namespace orv::platform {
class Keychain;
}

namespace orv::deviceid {
// The keychain the items live in; nullptr (the default) is Keychain::shared().
void setKeychain(platform::Keychain* keychain);
platform::Keychain& keychain();
}  // namespace orv::deviceid

// Identifiers of the device-id lookup.
inline constexpr const char* DEVICEID_ITEM_APP_DEVICE_ID = "keychainappdeviceid";
inline constexpr const char* DEVICEID_ITEM_DEVICE_ID = "keychaindeviceid";
inline constexpr const char* DEVICEID_ITEM_APP_UUID = "keychainappuuid";
inline constexpr const char* DEVICEID_ITEM_UUID = "keychainuuid";
inline constexpr const char* DEVICEID_ITEM_APP_KEY_SEED = "keychainappkeyseed";

// One text per identifier. Texts handed out are malloc'd; the caller frees them.
class DeviceInfoSupport {
 public:
  // Stores `content` under `identifier`: adds the item, or replaces the value
  // of the existing one in place (never deleted first, so a failed write
  // keeps the old value).
  static bool setKeychainIdentifier(const char* identifier, const char* content);
  // The stored text; false when missing, empty, unreadable or out of memory.
  static bool getKeychainIdentifier(const char* identifier, char** content);
  // True when the item was deleted.
  static bool resetKeychainItemIdentifer(const char* identifier);
  // No device id of its own.
  static const char* getDeviceID() { return nullptr; }
  // A copy of the platform's vendor identifier.
  static bool getDeviceUUID(char** deviceUUID);
};

class MdmDeviceIdInfo {
 public:
  static bool VOS_MDM_SetKeychain(const char* identifier, const char* content);
  static bool VOS_MDM_GetKeychain(const char* identifier, char** content);
  static bool VOS_MDM_ResetKeychain(const char* identifier);
  // The device id, first found of: "keychainappdeviceid", "keychaindeviceid",
  // "keychainappuuid", "keychainuuid"; else the vendor identifier, stored as
  // "keychainappuuid" first. nullopt when none can be had.
  static std::optional<std::string> getDeviceID();
};
