// Application identity, system facts and the generic keychain items.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/diagnose/log.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "sdk/osal/osal.h"
#include "security/deviceid/device_id.h"

namespace {
bool isPad() { return orv::platform::Device::current().userInterfaceIdiom() == orv::platform::Idiom::kPad; }
}  // namespace

// Fills the record completely or not at all: `*signature` is written only after both texts exist,
// so on a failure the caller's pointer keeps its former value and there is nothing to free.
int Orvanta_OS_API_GetAppSignature(ORVANTA_APP_SIGNATURE_S** signature) {
  if (signature == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_OS_API_GetAppSignature: para err");
    return 1;
  }
  auto* record = static_cast<ORVANTA_APP_SIGNATURE_S*>(std::calloc(1, sizeof(ORVANTA_APP_SIGNATURE_S)));
  if (record == nullptr) return 1;
  // An app without a bundle identifier still gets a record, with "" as its id, whereas
  // Orvanta_OS_API_GetAppID answers null in that case.
  record->pcAppId = strdup(orv::platform::Bundle::main().bundleIdentifier().c_str());
  record->pcAppPublicKey = strdup("");
  // Either copy may have failed alone; free ignores null, so one clean-up covers each combination.
  if (record->pcAppId == nullptr || record->pcAppPublicKey == nullptr) {
    std::free(record->pcAppId);
    std::free(record->pcAppPublicKey);
    std::free(record);
    TLOG(DIAG_LEVEL_ERR, "Orvanta_OS_API_GetAppSignature: malloc failed");
    return 1;
  }
  *signature = record;
  return 0;
}

char* Orvanta_OS_API_GetAppID(void) {
  const std::string id = orv::platform::Bundle::main().bundleIdentifier();
  if (id.empty()) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_OS_API_GetAppID: no bundle identifier");
    return nullptr;
  }
  return strdup(id.c_str());
}

char* Orvanta_OS_API_GetSystemVersion(void) {
  // The gateway reads this text as it is.
  return strdup(("iOS" + orv::platform::Device::current().systemVersion()).c_str());
}

char* Orvanta_OS_API_GetOsFamilyType(void) { return strdup(isPad() ? "ipad" : "iphone"); }

int Orvanta_OS_API_GetDeviceFamily(void) { return isPad() ? 2 : 1; }

// Tests for presence only: the text is fetched, checked for a first character and released, and no
// version is compared. An item that exists but holds "" counts as missing.
int Orvanta_OS_API_GetVersionKeyChaine(const char* itemName) {
  if (itemName == nullptr) return 1;
  char* value = nullptr;
  if (!DeviceInfoSupport::getKeychainIdentifier(itemName, &value)) return 1;
  const bool present = value != nullptr && *value != '\0';
  std::free(value);
  return present ? 0 : 1;
}

int Orvanta_OS_API_GetDeviceIDByKeyChaine(void) {
  return Orvanta_OS_API_GetVersionKeyChaine(DEVICEID_ITEM_APP_DEVICE_ID);
}

int Orvanta_OS_SetContentToKeyChaine(const char* itemName, const char* content) {
  return DeviceInfoSupport::setKeychainIdentifier(itemName, content) ? 0 : 1;
}

char* Orvanta_OS_GetContentToKeyChaine(const char* itemName) {
  char* value = nullptr;
  if (itemName == nullptr || !DeviceInfoSupport::getKeychainIdentifier(itemName, &value)) return nullptr;
  // An empty text is released here because the caller gets null instead and would have no pointer
  // left to free.
  if (value != nullptr && *value == '\0') {
    std::free(value);
    return nullptr;
  }
  return value;
}
