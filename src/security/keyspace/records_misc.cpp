// Extended user information, device information, last login times and the
// external-certificate access group.
#include <cstdio>
#include <cstring>

#include "base/diagnose/log.h"
#include "security/keyspace/keyspace_priv.h"

using namespace orv::keyspace;

namespace {
// Keeps small texts as items of named groups: per-user extras, device items, one login time per
// user and a certificate access group. The functions here add a fixed group name or prefix and
// hand over to the shared group functions, keeping no state of their own. Texts copied by dupText
// belong to the caller. Error conventions differ: most return a code, while the login time reader
// returns the value itself or -1.
constexpr const char* kExtGroup = "orvantauserorgcode";
constexpr const char* kDeviceGroup = "DeviceInfo";
constexpr const char* kLastLoginPrefix = "orvantaKeyspaceUserLastLogintime_";
constexpr const char* kExternalCertGroup = "OrvantaExternalCert";
constexpr std::size_t kExtKeyMax = 575;

// The limit includes the separator: a 5-character user and a 10-character key give 16, and exactly
// 575 still passes. *out is filled even when the result is false.
bool extKey(const char* user, const char* key, std::string* out) {
  *out = std::string(user) + "_" + key;
  return out->size() <= kExtKeyMax;
}
}  // namespace

int KeySpace_API_GetExtUserInfo(const char* user, const char* key, char** value) {
  if (!user || !key || !value) return 1;
  std::string name;
  std::optional<std::string> text;
  int rc = 0;
  // An over-long name skips the read and leaves rc at 0, so the caller gets an empty text, whereas
  // the setter rejects the same name with 1.
  if (extKey(user, key, &name)) rc = readText(kExtGroup, name.c_str(), nullptr, &text);
  // Always a text, empty when there is none.
  char* copy = dupText(text.value_or(""));
  if (!copy) return KEYSPACE_ERR;
  *value = copy;
  // rc may be non-zero here although *value was set, so the caller has a text to free after a
  // failed read too.
  return rc;
}

int KeySpace_API_SetExtUserInfo(const char* user, const char* key, const char* value) {
  if (!user || !key) return 1;
  std::string name;
  if (!extKey(user, key, &name)) return 1;
  const int rc = KeySpace_API_WriteGroupItem(kExtGroup, name.c_str(), value, nullptr);
  if (rc != 0) TLOG(DIAG_LEVEL_ERR, "failed to save exuserinfo  %s err ", name.c_str());
  return rc;
}

int Orvanta_KeySpace_API_WriteDeviceInfoGroupItem(const char* key, const char* value) {
  return KeySpace_API_WriteGroupItem(kDeviceGroup, key, value, nullptr);
}

int Orvanta_KeySpace_API_ReadDeviceInfoGroupItem(const char* key, char** value) {
  return KeySpace_API_ReadGroupItem(kDeviceGroup, key, value, nullptr, 1);
}

int Orvanta_KeySpace_API_DeleteDeviceInfoGroup(void) {
  const std::string name = groupName(nullptr, kDeviceGroup);
  if (name.empty()) return 5;
  const int rc = Keyspace_API_DeleteGroup(name.c_str());
  TLOG(DIAG_LEVEL_NOTICE, "keyspaceDeleteDeviceInfoGroup: %d", rc);
  return rc;
}

int Orvanta_KeySpace_API_WriteUserLastLoginTime(const char* user, int time) {
  if (!user || !*user) return 1;
  // The longest 32-bit value, -2147483648, needs 11 characters plus the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", time);
  const std::string group = std::string(kLastLoginPrefix) + user;
  return KeySpace_API_WriteGroupItem(group.c_str(), user, text, nullptr);
}

int Orvanta_KeySpace_API_ReadUserLastLoginTime(const char* user) {
  if (!user || !*user) {
    TLOG(DIAG_LEVEL_ERR, "ReadUserLastLoginTime param err");
    return -1;
  }
  const std::string group = std::string(kLastLoginPrefix) + user;
  std::optional<std::string> text;
  // A failed read, a missing item and an empty text all become -1, so the caller cannot tell them
  // apart.
  if (readText(group.c_str(), user, nullptr, &text) != 0 || !text || text->empty()) return -1;
  return static_cast<int>(std::strtol(text->c_str(), nullptr, 10));
}

int KeySpace_API_SaveExternalCertAccessGroup(const char* accessGroup) {
  return KeySpace_API_WriteGroupItem(kExternalCertGroup, "AccessGroup", accessGroup, nullptr);
}

char* KeySpace_API_ReadExternalCertAccessGroup(void) {
  std::optional<std::string> text;
  if (readText(kExternalCertGroup, "AccessGroup", nullptr, &text) != 0 || !text) return nullptr;
  return dupText(*text);
}
