// The stored form of a user name with a domain suffix, and the
// need-password flag in the key space.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/diagnose/log.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_priv.h"

namespace {
// Joins a user name and its domain suffix into one text, splits or strips it again, and keeps a
// flag in the key space as inverted text. Splitting cuts at the first separator, so a name must
// not contain one. The texts returned come from strdup or strndup and are the caller's to free.
constexpr const char* kConfigGroup = "ORVANTA_LOGIN_CONFIG_GROUP";
constexpr const char* kNeedPasswordItem = "ORVANTA_LOGIN_CONFIG_NEEDPASSWORD";
}  // namespace

// A null or empty suffix gives a plain copy of the name, which the split below reads back with a
// null suffix.
char* Orvanta_Login_CombineUserNameSuffix(const char* name, const char* suffix) {
  if (name == nullptr) return nullptr;
  std::string stored(name);
  if (!orv::login::IsEmpty(suffix)) {
    stored += ORVANTA_LOGIN_SUFFIX_SEPARATOR;
    stored += suffix;
  }
  return strdup(stored.c_str());
}

int Orvanta_Login_GetUserNameAndSuffix(const char* stored, char** name, char** suffix) {
  if (stored == nullptr || name == nullptr || suffix == nullptr) return 1;
  const char* sep = std::strchr(stored, ORVANTA_LOGIN_SUFFIX_SEPARATOR);
  if (sep == nullptr) {
    *name = strdup(stored);
    *suffix = nullptr;
    return *name != nullptr ? 0 : 1;
  }
  // A separator with nothing behind it is an error, and both outputs stay unwritten.
  if (sep[1] == '\0') {
    TLOG(DIAG_LEVEL_ERR, "GetUserNameAndSuffix : get suffix failed");
    return 1;
  }
  char* n = strndup(stored, static_cast<std::size_t>(sep - stored));
  char* s = strdup(sep + 1);
  if (n == nullptr || s == nullptr) {
    std::free(n);
    std::free(s);
    return 1;
  }
  *name = n;
  *suffix = s;
  return 0;
}

char* Orvanta_Login_ClearSuffix(const char* stored) {
  if (stored == nullptr) return nullptr;
  const char* sep = std::strchr(stored, ORVANTA_LOGIN_SUFFIX_SEPARATOR);
  return sep == nullptr ? strdup(stored) : strndup(stored, static_cast<std::size_t>(sep - stored));
}

// The text is inverted: flag 0 is stored as "1", any other flag as "0".
int Orvanta_Login_SetNeedPassword(uint32_t flag) {
  return Orvanta_KeySpace_API_WriteItem(kConfigGroup, kNeedPasswordItem, flag != 0 ? "0" : "1");
}

uint32_t Orvanta_Login_GetNeedPassword(void) {
  char* value = nullptr;
  const int rc = Orvanta_KeySpace_API_ReadItem(kConfigGroup, kNeedPasswordItem, &value);
  // Just a stored "1" gives 0; a failed read or another text counts as flag 1.
  const bool cleared = rc == 0 && value != nullptr && std::strcmp(value, "1") == 0;
  std::free(value);
  return cleared ? 0 : 1;
}
