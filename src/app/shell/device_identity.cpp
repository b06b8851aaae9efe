// Device identity over the platform stand-in (device_identity.h).
#include "app/shell/device_identity.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "app/shell/hook_log.h"
#include "base/vos/osal/vos_osal.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/keychain.h"
#include "platform/pasteboard.h"
#include "platform/plist.h"
#include "platform/process_hooks.h"
#include "platform/user_defaults.h"
#include "security/crypt/app_crypt.h"
#include "security/deviceid/device_id.h"

namespace orv::app::shell {

namespace {

namespace ks = platform::keychain_status;
using platform::Value;

// Test switches: the first makes deviceOpenUDID answer nothing, the second makes NewUuid answer an
// empty text, so that the fallbacks of deviceDefaultUDID can be reached.
std::atomic<bool> g_failShared{false};
std::atomic<bool> g_failUuid{false};

// A random (version 4) UUID in upper case; empty when it cannot be made.
std::string NewUuid() {
  if (g_failUuid.load()) return {};
  std::random_device device;
  unsigned char bytes[16];
  for (auto& b : bytes) b = static_cast<unsigned char>(device());
  // Sets the version and variant bits that mark a random UUID: a byte 6 of 0xAB becomes 0x4B, a
  // byte 8 of 0xFF becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

platform::UserDefaults& Defaults() { return platform::UserDefaults::standard(); }

// Stores `value` under `key` unless it is already there.
void SaveIfChanged(const char* key, const std::string& value) {
  auto& defaults = Defaults();
  // A key that was never stored differs from an empty text, so a first save of "" is still
  // written.
  if (defaults.stringForKey(key) == value) return;
  defaults.setString(key, value);
  defaults.synchronize();
}

// Turns an empty or non-text attribute into nullopt, which sends the keychain getters on to their
// user-default copy. A fresh item has an empty account and service.
std::optional<std::string> NonEmpty(const Value& v) {
  if (v.type() != Value::Type::kString || v.asString().empty()) return std::nullopt;
  return v.asString();
}

}  // namespace

// ---- SDRDeviceID ----

std::optional<std::string> SDRDeviceID::SDRDeviceUDID() { return SDRDeviceUDID(0); }

std::optional<std::string> SDRDeviceID::SDRDeviceUDID(int type) { return SDRDeviceID().getDeviceUDIDByType(type); }

std::optional<std::string> SDRDeviceID::getDeviceUDIDByType(int type) const {
  switch (type) {
    case 0: return deviceDefaultUDID();
    case 3: return deviceOpenUDID();
    default: return std::nullopt;
  }
}

std::string SDRDeviceID::deviceDefaultUDID() const {
  // Of the three sources just the shared identifier is stored. The UUID or the numbered text is
  // made anew on each call, so a caller that needs a stable identifier must keep the answer.
  std::string id = deviceOpenUDID().value_or("");
  if (id.empty()) id = NewUuid();
  if (id.empty()) {
    std::random_device device;
    char text[48];
    std::snprintf(text, sizeof text, "theDeviceCannotGetTheUDID%d",
                  static_cast<int>(std::uniform_int_distribution<int>(0, 999999)(device)));
    id = text;
  }
  return id;
}

std::optional<std::string> SDRDeviceID::deviceOpenUDID() const {
  if (g_failShared.load()) return std::nullopt;
  auto board = platform::Pasteboard::named(kSharedPasteboard, true);
  if (!board) return std::nullopt;
  if (!board->persistent()) board->setPersistent(true);
  std::string id = board->string();
  if (id.empty()) {
    // The first caller makes the identifier and stores it for the later ones. If no UUID can be
    // made, nothing is stored and a later call tries again.
    id = NewUuid();
    if (id.empty()) return std::nullopt;
    board->setString(id);
  }
  return id;
}

std::string SDRDeviceID::getMD5(const std::string& text) {
  VOS_MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()));
  std::uint8_t digest[16];
  MD5Final(digest, &context);
  char hex[33];
  // Each round writes two digits and a terminating zero that the next round overwrites; the last
  // zero lands in hex[32], hence 33 characters. A byte 0x0A gives "0A".
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  return hex;
}

void SDRDeviceID::failSharedIdentifierForTesting(bool fail) { g_failShared.store(fail); }
void SDRDeviceID::failUuidForTesting(bool fail) { g_failUuid.store(fail); }

// ---- SDRKeychainItemWrapper ----

SDRKeychainItemWrapper::SDRKeychainItemWrapper(const std::string& identifier,
                                               const std::optional<std::string>& accessGroup)
    : identifier_(identifier), accessGroup_(accessGroup) {
  platform::KeychainQuery query;
  query.generic = Bytes(identifier_);
  query.accessGroup = accessGroup_;
  platform::KeychainMatch match;
  // Any failed search, not just a missing item, leads to fresh defaults. data_ is still empty
  // here, so resetKeychainItem deletes nothing from the keychain. It does clear data_, so the
  // generic attribute and the access group must be set after it. Nothing is written until
  // setObject.
  if (deviceid::keychain().copyOne(query, platform::kReturnAttributes | platform::kReturnData, &match) !=
      ks::kSuccess) {
    resetKeychainItem();
    data_[kGeneric] = identifier_;
    if (accessGroup_) data_[kAccessGroup] = *accessGroup_;
    return;
  }
  // secItemFormatToDictionary: the attributes, then the value read back.
  data_[kAccount] = match.item.account;
  data_[kService] = match.item.service;
  data_[kLabel] = match.item.label;
  data_[kDescription] = "";
  data_[kGeneric] = Text(match.item.generic);
  data_[kAccessGroup] = match.item.accessGroup;
  // The counterpart of writeToKeychain, which stores the value as a property list. Bytes that do
  // not parse become an empty dictionary, so that the next write has a value it can serialise.
  const auto value = platform::readPlist(Text(match.item.value));
  if (value) {
    data_[kValueData] = *value;
  } else {
    platform::logLine("secItemFormatToDictionary: format error.");
    data_[kValueData] = Value(Value::Dict{});
  }
}

Value SDRKeychainItemWrapper::objectForKey(const std::string& key) const {
  auto it = data_.find(key);
  return it == data_.end() ? Value() : it->second;
}

void SDRKeychainItemWrapper::setObject(const Value& object, const std::string& key) {
  if (object.isNull()) return;
  auto it = data_.find(key);
  if (it != data_.end() && it->second == object) return;
  data_[key] = object;
  writeToKeychain();
}

void SDRKeychainItemWrapper::resetKeychainItem() {
  if (!data_.empty()) {
    platform::KeychainQuery query;
    query.generic = Bytes(identifier_);
    query.accessGroup = accessGroup_;
    deviceid::keychain().remove(query);
  }
  data_.clear();
  data_[kAccount] = "";
  data_[kService] = "";
  data_[kLabel] = "";
  data_[kDescription] = "";
  data_[kValueData] = Value(Value::Dict{});
}

bool SDRKeychainItemWrapper::writeToKeychain() {
  // dictionaryToSecItemFormat: the value as an XML property list.
  const auto plist = platform::writeXmlPlist(objectForKey(kValueData));
  // Checked before the keychain is touched, so a value that cannot be serialised leaves the stored
  // item as it was.
  if (!plist) {
    platform::logLine("dictionaryToSecItemFormat: Error! " + objectForKey(kValueData).description());
    return false;
  }
  platform::KeychainItem item;
  item.account = objectForKey(kAccount).asString();
  item.service = objectForKey(kService).asString();
  item.label = objectForKey(kLabel).asString();
  item.generic = Bytes(objectForKey(kGeneric).asString());
  item.accessGroup = accessGroup_.value_or("");
  item.value = Bytes(*plist);

  platform::Keychain& kc = deviceid::keychain();
  platform::KeychainQuery query;
  query.generic = Bytes(identifier_);
  query.accessGroup = accessGroup_;
  platform::KeychainMatch found;
  // The data is asked for along with the attributes because found.item may have to be put back
  // whole. The search goes by identifier and group, not by account or service, so an item whose
  // service changes from "" to "A1" is still found.
  if (kc.copyOne(query, platform::kReturnAttributes | platform::kReturnData, &found) != ks::kSuccess) {
    return kc.add(item) == ks::kSuccess;
  }
  // The platform's update cannot change the account or service that key
  // the item: the found item is replaced, and put back when that fails.
  platform::KeychainQuery match;
  // Names the found item by its old account and service; the new ones in item may differ and would
  // miss it.
  match.account = found.item.account;
  match.service = found.item.service;
  match.accessGroup = found.item.accessGroup;
  match.generic = found.item.generic;
  if (kc.remove(match) != ks::kSuccess) return false;
  // The old item is gone at this point. Putting it back does not make the write a success: the
  // result is false in that case too.
  if (kc.add(item) == ks::kSuccess) return true;
  kc.add(found.item);
  return false;
}

// ---- SDRDeviceInfo ----

std::string SDRDeviceInfo::phoneName() { return platform::Device::current().profile().name; }
std::string SDRDeviceInfo::platform() { return platform::Device::current().profile().machine; }

// Needs an exact match: "x86_64" gives "Simulator", while "iPhone7,2" is not in the table and
// comes back unchanged.
std::string SDRDeviceInfo::platformString() {
  static const std::map<std::string, std::string> kNames = {
      {"iPhone3,1", "iPhone 4 (GSM)"},
      {"iPad4,5", "iPad Mini Retina (WiFi/Cellular)"},
      {"i386", "Simulator"},
      {"x86_64", "Simulator"},
  };
  const std::string model = platform();
  auto it = kNames.find(model);
  return it == kNames.end() ? model : it->second;
}

std::string SDRDeviceInfo::systemName() { return platform::Device::current().profile().systemName; }
std::string SDRDeviceInfo::systemVersion() { return platform::Device::current().systemVersion(); }
std::string SDRDeviceInfo::uuid() { return platform::Device::current().identifierForVendor(); }
// Asks for type 0 and not 3, so it still answers with a UUID or the numbered text when the
// pasteboard fails.
std::optional<std::string> SDRDeviceInfo::openUDID() { return SDRDeviceID::SDRDeviceUDID(0); }
std::string SDRDeviceInfo::modelName() { return platform::Device::current().profile().model; }
std::string SDRDeviceInfo::model() { return platform::Device::current().profile().localizedModel; }

std::string SDRDeviceInfo::appId() {
  return platform::Bundle::main().objectForInfoDictionaryKey("CFBundleIdentifier").asString();
}

void SDRDeviceInfo::saveUserName(const std::string& userName) { SaveIfChanged(kUserNameKey, userName); }
std::optional<std::string> SDRDeviceInfo::userName() { return Defaults().stringForKey(kUserNameKey); }

void SDRDeviceInfo::savePassword(const std::string& password) {
  // An empty password is stored as it is, without encryption; password() hands an empty text
  // straight back.
  if (password.empty()) {
    SaveIfChanged(kPasswordKey, "");
    return;
  }
  char* sealed = nullptr;
  // When encryption fails, the password saved earlier stays in place. On success the sealed buffer
  // belongs to this method and is freed after the save.
  if (Orvanta_EncryptAndEncode(password.data(), static_cast<uint32_t>(password.size()), &sealed) != 0 ||
      sealed == nullptr) {
    // Never kept in the clear.
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "savePassword encrypt failed, not saved");
    return;
  }
  SaveIfChanged(kPasswordKey, sealed);
  std::free(sealed);
}

std::optional<std::string> SDRDeviceInfo::password() {
  const auto stored = Defaults().stringForKey(kPasswordKey);
  if (!stored || stored->empty()) return stored;
  char* plain = nullptr;
  uint32_t length = 0;
  if (Orvanta_DecodeAndDecrypt(stored->c_str(), &plain, &length) == 0 && plain != nullptr) {
    std::string out(plain, length);
    std::free(plain);
    return out;
  }
  // An older version kept it plain: answer it and keep it encrypted now.
  ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "password stored plain, stored again encrypted");
  const std::string plainValue = *stored;
  char* sealed = nullptr;
  // Text that did not decrypt is taken as plain. If it cannot be encrypted now, the key is removed
  // so that no plain text stays: this call still answers the password, the next one answers
  // nullopt.
  if (Orvanta_EncryptAndEncode(plainValue.data(), static_cast<uint32_t>(plainValue.size()), &sealed) == 0 &&
      sealed != nullptr) {
    Defaults().setString(kPasswordKey, sealed);
  } else {
    Defaults().removeObjectForKey(kPasswordKey);
  }
  Defaults().synchronize();
  std::free(sealed);
  return plainValue;
}

void SDRDeviceInfo::saveDeviceId(const std::string& deviceId) {
  if (deviceId.empty()) return;
  SaveIfChanged(kDeviceIdKey, deviceId);
}

std::optional<std::string> SDRDeviceInfo::deviceId() { return Defaults().stringForKey(kDeviceIdKey); }

void SDRDeviceInfo::saveK7UdidForKeychain(const std::string& udid) {
  SDRKeychainItemWrapper item(kDeviceIdItem, std::nullopt);
  // The identifier sits in the service attribute, while the item itself is found by its generic
  // attribute. setObject reports no result, so the user-default copy is written in any case and
  // getKeychainUDID can fall back on it.
  item.setObject(Value(udid), SDRKeychainItemWrapper::kService);
  Defaults().setString(kDeviceIdItem, udid);
  Defaults().synchronize();
}

std::optional<std::string> SDRDeviceInfo::getKeychainUDID() {
  SDRKeychainItemWrapper item(kDeviceIdItem, std::nullopt);
  // The keychain comes first, since the user defaults go with the app when it is removed.
  if (auto id = NonEmpty(item.objectForKey(SDRKeychainItemWrapper::kService))) return id;
  return Defaults().stringForKey(kDeviceIdItem);
}

void SDRDeviceInfo::saveAccountForKeychain(const std::string& account) {
  SDRKeychainItemWrapper item(kAccountItem, std::nullopt);
  item.setObject(Value(account), SDRKeychainItemWrapper::kAccount);
  Defaults().setString(kAccountItem, account);
  Defaults().synchronize();
}

std::optional<std::string> SDRDeviceInfo::getKeychainAccount() {
  SDRKeychainItemWrapper item(kAccountItem, std::nullopt);
  if (auto account = NonEmpty(item.objectForKey(SDRKeychainItemWrapper::kAccount))) return account;
  return Defaults().stringForKey(kAccountItem);
}

// Goes through getKeychainAccount, so the user-default copy counts too when the keychain has no
// account. An empty account matches nothing, not even an empty stored one.
bool SDRDeviceInfo::getRegisterState(const std::string& account) {
  const auto stored = getKeychainAccount();
  return stored && !stored->empty() && *stored == account;
}

}  // namespace orv::app::shell
