/*
 * Keeps the single-sign-on account as separate items of one key-space group and reads, saves or
 * deletes them for the login manager. Reading combines the account name with up to two passwords,
 * the domain one first, into a single Value. Saving and deleting both finish by recording which
 * application wrote last and when. Key-space failures are not passed on to callers: a failed read
 * looks like a missing item.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/login/login_manager.h"
#include "app/login/login_priv.h"
#include "app/shell/device_identity.h"
#include "platform/reference_date.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "security/keyspace/keyspace.h"

namespace orv::app {

using platform::Value;

namespace {

// Items are found by these exact names, so changing one would leave values already stored out of
// reach.
constexpr const char* kAccountItem = "NX_K7_ACCOUNT";
constexpr const char* kDomainPasswordItem = "NX_AD_MDM_PASSWORD";
constexpr const char* kPortalPasswordItem = "NX_K7_MDM_PASSWORD";
constexpr const char* kLastWriterItem = "NX_LAST_WRITE_APP";
constexpr const char* kStampItem = "NX_SSO_MDM_MODIFY_TIMESTAP";

// One item's bytes, the key space's copy released here; none when missing.
std::optional<std::string> ReadSsoItem(const char* item) {
  char* raw = nullptr;
  const int rc = Orvanta_KeySpace_API_ReadItem(kSsoGroup, item, &raw);
  // Takes ownership before the result is tested, so the early return frees the buffer too.
  std::unique_ptr<char, decltype(&std::free)> owned(raw, &std::free);
  if (rc != 0 || raw == nullptr) return std::nullopt;
  return std::string(raw);
}

// A failure is only logged, with the item's name and the code but not the value; callers are not
// told.
void WriteSsoItem(const char* item, const std::string& value) {
  const int rc = Orvanta_KeySpace_API_WriteItem(kSsoGroup, item, value.c_str());
  if (rc != 0) ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "write %s failed: %d", item, rc);
}

std::string EntryText(const Value& info, const char* key) {
  const Value& v = info[key];
  return v.type() == Value::Type::kString ? v.asString() : std::string();
}

}  // namespace

// Gives a null Value when the account is missing or neither password item exists, otherwise a
// dictionary with userName. ssoPassword is left out when no password is valid UTF-8, so readers
// must allow for its absence.
Value LoginManager::getITSSOInfo() {
  ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "getITSSOInfo begin");
  const auto account = ReadSsoItem(kAccountItem);
  if (!account) {
    ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "getITSSOInfo account is nil");
    return Value();
  }
  const auto domain = ReadSsoItem(kDomainPasswordItem);
  const auto portal = ReadSsoItem(kPortalPasswordItem);
  if (!domain && !portal) return Value();
  Value::Array passwords;
  if (domain) {
    if (platform::isValidUtf8(*domain)) {
      passwords.emplace_back(*domain);
    } else {
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "getITSSOInfo domain password is not UTF-8 text");
    }
  }
  if (portal) {
    if (!platform::isValidUtf8(*portal)) {
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "getITSSOInfo portal password is not UTF-8 text");
    } else if (passwords.empty() || passwords.front().asString() != *portal) {
      // A portal password equal to the domain one is not added, so the same password is not listed
      // twice.
      passwords.emplace_back(*portal);
    }
  }
  Value info = Value::dict({{"userName", *account}});
  if (!passwords.empty()) info = info.with("ssoPassword", Value(std::move(passwords)));
  ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "getITSSOInfo end");
  return info;
}

std::optional<std::string> LoginManager::getK7Pwd() { return ReadSsoItem(kPortalPasswordItem); }

// The keys end in "=", matching the dictionary LoginModel::checkInput builds. An empty name or
// password returns false before anything is written; true means both were given, not that the
// writes succeeded.
bool LoginManager::saveITSSOInfoByUserInfo(const Value& info) {
  const std::string name = EntryText(info, "userName=");
  const std::string password = EntryText(info, "password=");
  if (name.empty()) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "saveITSSOInfoByUserInfo userName is empty.");
    return false;
  }
  if (password.empty()) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "saveITSSOInfoByUserInfo pas-sword is empty.");
    return false;
  }
  // The password goes in before the account. getITSSOInfo gives nothing without an account, so a
  // first save never shows a name whose password is still to come.
  WriteSsoItem(kDomainPasswordItem, password);
  WriteSsoItem(kAccountItem, name);
  updateITSSOChangerInfo();
  ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "saveITSSOInfoByUserInfo end");
  return true;
}

bool LoginManager::deleteITSSOInfo() {
  // The account goes first, which already makes getITSSOInfo return null while the passwords are
  // being removed.
  Orvanta_KeySpace_API_DeleteItem(kSsoGroup, kAccountItem);
  Orvanta_KeySpace_API_DeleteItem(kSsoGroup, kDomainPasswordItem);
  Orvanta_KeySpace_API_DeleteItem(kSsoGroup, kPortalPasswordItem);
  updateITSSOChangerInfo();
  ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "deleteITSSOInfo end");
  return true;
}

void LoginManager::updateITSSOChangerInfo() {
  WriteSsoItem(kLastWriterItem, shell::SDRDeviceInfo::appId());
  const auto wall = platform::Runtime::current().clock().wallNow().time_since_epoch();
  // Wall time counted in seconds from the platform's reference date instead of the Unix epoch,
  // then stored as text with six decimals.
  const double seconds = std::chrono::duration<double>(wall - platform::kReferenceDateFromUnixEpoch).count();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%f", seconds);
  WriteSsoItem(kStampItem, stamp);
}

}  // namespace orv::app
