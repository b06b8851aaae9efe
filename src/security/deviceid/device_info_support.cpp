/*
 * Stores, reads and deletes single texts in the keychain, one generic-password item per
 * identifier. A write archives the text and tries to add it, turning to an update when the item
 * exists; a read finds the item, unarchives its value and hands out a malloc'd copy. Read, update
 * and delete share one query, built against whichever keychain is selected at that moment.
 * Keychain status codes are logged and reduced to true or false, and output pointers are written
 * only on success.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/diagnose/log.h"
#include "platform/device.h"
#include "platform/keychain.h"
#include "platform/keyed_archive.h"
#include "security/deviceid/device_id.h"

namespace orv::deviceid {
namespace {
std::atomic<platform::Keychain*> g_keychain{nullptr};
}  // namespace

void setKeychain(platform::Keychain* keychain) { g_keychain.store(keychain); }

// Loads the pointer once, so a concurrent setKeychain cannot make it null between the test and the
// dereference. The keychain is not owned here: one that was set must outlive its use.
platform::Keychain& keychain() {
  platform::Keychain* kc = g_keychain.load();
  return kc ? *kc : platform::Keychain::shared();
}
}  // namespace orv::deviceid

namespace {
namespace ks = orv::platform::keychain_status;
using orv::platform::Accessibility;

// Items live in the application's own group: naming it keeps a same-named
// item of a shared group from ever answering.
orv::platform::KeychainQuery queryFor(const char* identifier) {
  orv::platform::Keychain& kc = orv::deviceid::keychain();
  orv::platform::KeychainQuery q;
  q.itemClass = orv::platform::ItemClass::kGenericPassword;
  q.account = identifier;
  q.accessGroup = kc.entitlements().defaultGroup();
  return q;
}

// Copies size + 1 bytes to take the terminating zero along; null when malloc fails.
char* heapCopy(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}
}  // namespace

// An empty content is accepted and stored, but getKeychainIdentifier then reports the item as
// missing.
bool DeviceInfoSupport::setKeychainIdentifier(const char* identifier, const char* content) {
  if (!identifier || !content) {
    TLOG(DIAG_LEVEL_ERR, "setKeychainIdentifier pcIdentifier or pcContent is NULL!");
    return false;
  }
  orv::platform::Keychain& kc = orv::deviceid::keychain();
  std::vector<std::uint8_t> archive = orv::platform::archiveString(content);
  orv::platform::KeychainItem item;
  item.account = identifier;
  item.accessible = Accessibility::kAfterFirstUnlock;
  // A copy, because the update path below still needs the archive.
  item.value = archive;
  int rc = kc.add(item);
  if (rc == ks::kDuplicateItem) {
    orv::platform::KeychainChanges changes;
    changes.value = std::move(archive);
    // Set again on update, so an item created with another accessibility ends up with this one
    // too.
    changes.accessible = Accessibility::kAfterFirstUnlock;
    rc = kc.update(queryFor(identifier), changes);
  }
  if (rc != ks::kSuccess) {
    TLOG(DIAG_LEVEL_ERR, "setKeychainIdentifier add new item failed! errno = %ld", static_cast<long>(rc));
    return false;
  }
  return true;
}

bool DeviceInfoSupport::getKeychainIdentifier(const char* identifier, char** content) {
  if (!identifier || !content) {
    TLOG(DIAG_LEVEL_ERR, "getKeychainIdentifier pcIdentifier or ppcContent is NULL!");
    return false;
  }
  orv::platform::KeychainQuery q = queryFor(identifier);
  orv::platform::KeychainMatch match;
  const int rc = orv::deviceid::keychain().copyOne(q, orv::platform::kReturnData, &match);
  if (rc != ks::kSuccess) {
    // An item not made yet is the first use, not a fault.
    TLOG(rc == ks::kItemNotFound ? DIAG_LEVEL_NOTICE : DIAG_LEVEL_ERR,
         "getKeychainIdentifier seek  item failed! errno = %ld", static_cast<long>(rc));
    return false;
  }
  const std::optional<std::string> text = orv::platform::unarchiveString(match.item.value);
  if (!text) {
    TLOG(DIAG_LEVEL_ERR, "getKeychainIdentifier get content from keychain err!");
    return false;
  }
  if (text->empty()) {  // an empty text is no identifier
    TLOG(DIAG_LEVEL_NOTICE, "getKeychainIdentifier seek  item failed! errno = %ld",
         static_cast<long>(ks::kItemNotFound));
    return false;
  }
  char* out = heapCopy(*text);
  if (!out) {
    TLOG(DIAG_LEVEL_ERR, "getKeychainIdentifier malloc failed!");
    return false;
  }
  *content = out;
  return true;
}

bool DeviceInfoSupport::resetKeychainItemIdentifer(const char* identifier) {
  if (!identifier) {
    TLOG(DIAG_LEVEL_ERR, "resetKeychainItemIdentifer pcIdentifier is NULL!");
    return false;
  }
  // Any status but success gives false, so deleting an item that does not exist counts as a
  // failure.
  const int rc = orv::deviceid::keychain().remove(queryFor(identifier));
  if (rc != ks::kSuccess) {
    TLOG(DIAG_LEVEL_ERR, "resetKeychainItemIdentifer seek  item failed! errno = %ld", static_cast<long>(rc));
    return false;
  }
  return true;
}

bool DeviceInfoSupport::getDeviceUUID(char** deviceUUID) {
  if (!deviceUUID) {
    TLOG(DIAG_LEVEL_ERR, "getDeviceUUID ppcDeviceUUID is NULL!");
    return false;
  }
  // An empty vendor identifier is still copied and gives true; callers must test for an empty
  // text, as MdmDeviceIdInfo::getDeviceID does.
  char* out = heapCopy(orv::platform::Device::vendorId());
  if (!out) {
    TLOG(DIAG_LEVEL_ERR, "getDeviceUUID malloc failed!");
    return false;
  }
  *deviceUUID = out;
  return true;
}
