// The configured user's credentials and client certificate.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_priv.h"
#include "security/crypt/app_crypt.h"

using namespace orv::login;

namespace {
// Looks up the configured user's credentials, certificate and login name. Credentials come from
// the key space if it holds a password for the user, otherwise from the base configuration, whose
// password is decrypted first. In both cases the further details are added from the key space.
// Records under construction belong to this owner, so an early return frees what has been filled
// in.
struct UserOwner {
  void operator()(ORVANTA_USER_INFO_S* p) const { Orvanta_Login_FreeUserInfo(p); }
};
using OwnedUser = std::unique_ptr<ORVANTA_USER_INFO_S, UserOwner>;

// Zeroed, so fields not yet filled are null when the record is released early.
OwnedUser newUser() {
  return OwnedUser(static_cast<ORVANTA_USER_INFO_S*>(std::calloc(1, sizeof(ORVANTA_USER_INFO_S))));
}

// The base configuration's user, else the key space's default user.
std::string configuredOrDefaultUser(const std::shared_ptr<const ORVANTA_BASE_CONFIG_S>& base) {
  // An empty name is treated like an unset one. If the key space has no default either, the result
  // is empty and its lookup is skipped.
  if (base && base->userName && !base->userName->empty()) return *base->userName;
  char* fallback = nullptr;
  std::string user;
  if (KeySpace_API_GetDefaultUsername(&fallback) == 0 && fallback != nullptr) user = fallback;
  std::free(fallback);
  return user;
}
}  // namespace

int Orvanta_API_GetUserInfo_WithoutAppAuthCheck(ORVANTA_USER_INFO_S** out) {
  if (out == nullptr) return ORVANTA_LOGIN_ERR_PARAM;
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  const std::string user = configuredOrDefaultUser(base);
  if (!user.empty()) {
    char* password = nullptr;
    char* domain = nullptr;
    if (KeySpace_API_GetUserInfo(user.c_str(), &password, &domain) == 0) {
      OwnedUser info = newUser();
      if (!info) {
        // No record owns the password and domain yet, so they are freed by hand. After the two
        // assignments below the record frees them.
        FreeWiped(password);
        std::free(domain);
        return 3;
      }
      info->pcPassword = password;
      info->pcDomain = domain;
      if (!DupInto(&info->pcUserName, user.c_str())) return 3;
      Orvanta_CpUserInfoFromKeyspace(user.c_str(), info.get());
      // A key space entry with an empty password is not used: the record is dropped at the end of
      // this block and a new one is built from the base configuration.
      if (!IsEmpty(info->pcPassword)) {
        *out = info.release();
        return 0;
      }
      TLOG(DIAG_LEVEL_NOTICE, "getUserinfo: something empty in keyspace, reget local");
    } else {
      FreeWiped(password);
      std::free(domain);
    }
  }
  // Returns 0 without writing *out, so callers have to test the pointer as well as the result.
  if (!base) return 0;
  OwnedUser info = newUser();
  if (!info) return 3;
  const std::optional<std::string>& stored = base->password.Get();
  // Three cases: a stored text is decrypted, a stored empty text gives an empty password, and an
  // unset one leaves the field null.
  if (stored && !stored->empty()) {
    char* plain = nullptr;
    uint32_t length = 0;
    if (Orvanta_DecodeAndDecrypt(stored->c_str(), &plain, &length) != 0 || plain == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "Failure to get user info: decrypt password failed!");
      return ORVANTA_LOGIN_ERR_MEMORY;
    }
    info->pcPassword = plain;
  } else if (stored) {
    if (!DupInto(&info->pcPassword, "")) return 3;
  }
  if (!DupInto(&info->pcDomain, base->domain ? base->domain->c_str() : nullptr) ||
      !DupInto(&info->pcUserName, base->userName ? base->userName->c_str() : nullptr)) {
    return 3;
  }
  // Needs the name set above. Its result is not checked, as missing details do not make the
  // credentials fail.
  if (!IsEmpty(info->pcUserName)) Orvanta_CpUserInfoFromKeyspace(info->pcUserName, info.get());
  *out = info.release();
  return 0;
}

int Orvanta_SDK_GetClientCert(KeySpace_CertInfo* cert) {
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  if (!base || !base->userName || base->userName->empty()) {
    // No user yet is the first use: there is no certificate to find.
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_SDK_GetClientCert : no configured user");
    return 1;
  }
  // The key space's result is passed on as it is; 1 may therefore also come from the check above.
  return KeySpace_API_GetClientCert(base->userName->c_str(), cert);
}

namespace orv::sdk::login {

// Gives nullopt when the parameters cannot be read or hold no name; an empty name comes back as an
// empty text.
std::optional<std::string> LoginUserName() {
  ORVANTA_LOGIN_PARAM_S* param = nullptr;
  if (Orvanta_API_GetLoginParam(&param) != 0 || param == nullptr) return std::nullopt;
  std::optional<std::string> name;
  if (param->pstUserInfo != nullptr && param->pstUserInfo->pcUserName != nullptr)
    name = param->pstUserInfo->pcUserName;
  // The name has been copied into the string by now, so the parameters can be freed.
  Orvanta_API_FreeLoginParam(param);
  return name;
}

}  // namespace orv::sdk::login
