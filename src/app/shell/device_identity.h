// Device identity: the identifier the gateway knows the device by, which
// must survive a reinstall. SDRDeviceID makes it by type; SDRDeviceInfo
// keeps it (and the bound account) in the keychain with a copy in the user
// defaults and answers simple device facts; SDRKeychainItemWrapper is the
// generic-password item both use.
//
// Owner: any thread. Nothing is cached: every keychain call makes a wrapper
// that reads the keychain when made (the app's keychain, the one the SDK's
// device-id items use).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/value.h"

namespace orv::app::shell {

class SDRDeviceID {
 public:
  // The identifier of type 0.
  static std::optional<std::string> SDRDeviceUDID();
  static std::optional<std::string> SDRDeviceUDID(int type);
  // 0 default, 3 pasteboard-shared; 1 (device UDID), 2 (MAC-based) and any
  // other type answer nothing.
  std::optional<std::string> getDeviceUDIDByType(int type) const;
  // The shared identifier, else a new UUID text, else
  // "theDeviceCannotGetTheUDID%d" with a number below 1000000.
  std::string deviceDefaultUDID() const;
  // The identifier every app of the device shares through the named
  // pasteboard (made there once); nullopt when the pasteboard fails.
  std::optional<std::string> deviceOpenUDID() const;
  std::optional<std::string> deviceUDID() const { return std::nullopt; }
  std::optional<std::string> deviceMacUDID() const { return std::nullopt; }
  // MD5 of the UTF-8 bytes as 32 upper-case hex digits.
  static std::string getMD5(const std::string& text);

  // The named pasteboard of the shared identifier.
  static constexpr const char* kSharedPasteboard = "orvanta.shared-device-identifier";

  // Tests: make the shared pasteboard or the UUID maker fail.
  static void failSharedIdentifierForTesting(bool fail);
  static void failUuidForTesting(bool fail);
};

class SDRKeychainItemWrapper {
 public:
  // Attribute keys of the item data.
  static constexpr const char* kAccount = "acct";
  static constexpr const char* kService = "svce";
  static constexpr const char* kLabel = "labl";
  static constexpr const char* kDescription = "desc";
  static constexpr const char* kGeneric = "gena";
  static constexpr const char* kAccessGroup = "agrp";
  static constexpr const char* kValueData = "v_Data";

  // Searches the generic password whose generic attribute is `identifier`
  // (in `accessGroup` when given): loads it, else fresh defaults with that
  // generic attribute.
  SDRKeychainItemWrapper(const std::string& identifier, const std::optional<std::string>& accessGroup);

  platform::Value objectForKey(const std::string& key) const;
  // Ignores a null object; stores and writes the item when it changed.
  void setObject(const platform::Value& object, const std::string& key);
  // Deletes the stored item (when there is item data), then fresh defaults
  // in memory: account, service, label and description empty, the value an
  // empty dictionary.
  void resetKeychainItem();

  const std::map<std::string, platform::Value>& keychainItemData() const { return data_; }

 private:
  bool writeToKeychain();

  std::string identifier_;
  std::optional<std::string> accessGroup_;
  std::map<std::string, platform::Value> data_;
};

class SDRDeviceInfo {
 public:
  static constexpr const char* kDeviceIdItem = "Security_verication_keychain_deviceId_key";
  static constexpr const char* kAccountItem = "AccountforKey_verication_keychain";
  static constexpr const char* kUserNameKey = "AccountforKey_verication_UserDefaults";
  static constexpr const char* kPasswordKey = "password_verication_UserDefaults";
  static constexpr const char* kDeviceIdKey = "DeviceIdforKey_verication_UserDefaults";

  // Device facts.
  static std::string phoneName();
  static std::string platform();  // the hardware model text, e.g. iPhone7,2
  // The marketing name of the examples known; "Simulator" for i386 and
  // x86_64; any other text as it is.
  static std::string platformString();
  static std::string systemName();
  static std::string systemVersion();
  static std::string uuid();
  static std::optional<std::string> openUDID();
  static std::string manufacturers() { return "apple"; }
  static std::string modelName();
  static std::string model();
  static std::string phoneNumber() { return {}; }
  static std::string getMac() { return {}; }
  static std::string imei() { return {}; }
  static std::string appId();

  // User defaults; a save equal to the stored value writes nothing.
  static void saveUserName(const std::string& userName);
  static std::optional<std::string> userName();
  // Kept app-wide encrypted; a plain value of an older version is answered
  // and stored again encrypted.
  static void savePassword(const std::string& password);
  static std::optional<std::string> password();
  // Only a non-empty text is stored.
  static void saveDeviceId(const std::string& deviceId);
  static std::optional<std::string> deviceId();

  // Keychain item (service attribute) with its user-default copy.
  static void saveK7UdidForKeychain(const std::string& udid);
  static std::optional<std::string> getKeychainUDID();
  // Keychain item (account attribute) with its user-default copy.
  static void saveAccountForKeychain(const std::string& account);
  static std::optional<std::string> getKeychainAccount();
  // YES when the keychain account is non-empty and equals `account`.
  static bool getRegisterState(const std::string& account);
};

}  // namespace orv::app::shell
