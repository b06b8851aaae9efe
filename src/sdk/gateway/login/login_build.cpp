// Building login parameters from the SDK's own state and completing the
// application's input from it and from the key space.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_priv.h"
#include "sdk/osal/osal.h"
#include "security/crypt/app_crypt.h"
#include "security/fsm/fsm.h"

using namespace orv::login;

namespace {

// An absent value reaches DupInto as null and an empty one as "", so the two remain
// distinguishable in the call.
bool dupOpt(char** slot, const std::optional<std::string>& text) { return DupInto(slot, text ? text->c_str() : nullptr); }

// One non-empty address is enough, and the ports are not looked at. A configuration that holds
// just an intranet address therefore still takes precedence over the key space in fillGateway.
bool hasAddress(const ORVANTA_GATEWAY_CONFIG_S& g) {
  return (g.internetAddress && !g.internetAddress->empty()) || (g.intranetAddress && !g.intranetAddress->empty());
}

// Gateway info from the configuration, else the one the key space keeps.
bool fillGateway(ORVANTA_LOGIN_PARAM_S* param) {
  // The shared pointer keeps this snapshot and its strings alive while they are copied, even if
  // another configuration is published meanwhile.
  const std::shared_ptr<const ORVANTA_GATEWAY_CONFIG_S> g = Orvanta_SDK_Config_GetGatewayConfig();
  if (g && hasAddress(*g)) {
    // Both addresses and both ports come from the same source. Once the configuration has one
    // address, the key space is not asked to supply the other, so two gateways are not mixed.
    if (!EnsureGatewayInfo(param)) return false;
    ORVANTA_GATEWAY_INFO_S* info = param->pstGatewayInfo;
    info->ulInternetPort = g->ulInternetPort;
    info->ulIntranetPort = g->ulIntranetPort;
    return dupOpt(&info->pcInternetAddress, g->internetAddress) && dupOpt(&info->pcIntranetAddress, g->intranetAddress);
  }
  ORVANTA_GATEWAY_INFO_S* saved = nullptr;
  if (KeySpace_API_GetGatewayInfo(&saved) == 0 && saved != nullptr) {
    // The old info is freed before its pointer is overwritten. From here param owns the saved
    // record, so it must not be freed separately.
    Orvanta_Login_FreeGatewayInfo(param->pstGatewayInfo);
    param->pstGatewayInfo = saved;
  } else {
    // Finding no saved gateway is not an error: param keeps the info it had and the result is
    // still true. False is left for a failed allocation or copy.
    Orvanta_Login_FreeGatewayInfo(saved);
  }
  return true;
}

// The runtime record's token, decrypted; a token that does not decrypt is
// left out.
bool fillToken(ORVANTA_LOGIN_PARAM_S* param) {
  std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  // Having no token is a normal state and counts as success, since false makes
  // Orvanta_GetLoginParam give up with 3.
  if (!runtime || !runtime->ssoToken.Get() || runtime->ssoToken.Get()->empty()) return true;
  char* plain = nullptr;
  uint32_t length = 0;
  if (Orvanta_DecodeAndDecrypt(runtime->ssoToken.Get()->c_str(), &plain, &length) != 0 || plain == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "GetLoginParam : failed to decode token!");
    return true;
  }
  // The result is held in a variable so that the plain token goes through FreeWiped whether or not
  // the copy worked.
  bool ok = EnsureSSOInfo(param) && DupSecretInto(&param->pstSSOInfo->pcToken, plain);
  FreeWiped(plain);
  return ok;
}
}  // namespace

// Returns 3 when an allocation or copy fails and 1 when the user info cannot be read. *out is
// written on success alone, and the caller then owns the record; on the early returns OwnedParam
// frees what was built so far.
int Orvanta_GetLoginParam(ORVANTA_LOGIN_PARAM_S** out) {
  if (out == nullptr) return ORVANTA_LOGIN_ERR_PARAM;
  OwnedParam param(NewLoginParam());
  if (!param) return 3;
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  bool ok = true;
  if (base) {
    param->ulAutoLogin = base->ulAutoLogin;
    param->ulUseSecureTransfer = base->ulUseSecureTransfer;
    param->ulConnectType = base->ulConnectType;
    param->ulAuthGateway = base->ulAuthGateway;
    // The app name falls back to the service type: with serviceType "home" and an empty appName
    // both fields become "home". The chain stops at the first copy that fails.
    ok = dupOpt(&param->pcServiceType, base->serviceType) &&
         dupOpt(&param->pcAppName, base->appName && !base->appName->empty() ? base->appName : base->serviceType) &&
         dupOpt(&param->pcUserNameSuffix, base->userNameSuffix);
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "GetLoginParam : baseconfig default");
    param->ulAutoLogin = 1;
    param->ulUseSecureTransfer = 1;
    param->ulConnectType = ORVANTA_LOGIN_UNSET;
    param->ulAuthGateway = 0;
    ok = DupInto(&param->pcServiceType, "SDK") && DupInto(&param->pcAppName, "SDK");
  }
  if (!ok || !fillGateway(param.get())) return 3;
  ORVANTA_USER_INFO_S* user = nullptr;
  // The variant without the app check is needed because a login combines its parameters before it
  // checks the app's authentication. Orvanta_API_GetUserInfo would answer -1002 for an app not yet
  // authenticated.
  const int rc = Orvanta_API_GetUserInfo_WithoutAppAuthCheck(&user);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "GetLoginParam : failed to get user info %d", rc);
    return 1;
  }
  param->pstUserInfo = user;
  if (!fillToken(param.get())) return 3;
  *out = param.release();
  return 0;
}

// Fills one record from several sources in a fixed order: the input, the SDK's own state, then the
// parameters the key space saved for a user. The first two are each followed by a completeness
// check that ends the search early, so the key space is read just when something is still lacking.
int Orvanta_Login_CombineLoginParam(ORVANTA_LOGIN_PARAM_S** out, const ORVANTA_LOGIN_PARAM_S* input) {
  if (out == nullptr) return ORVANTA_LOGIN_ERR_PARAM;
  OwnedParam param(NewLoginParam());
  if (!param) return ORVANTA_LOGIN_ERR_MEMORY;
  // These defaults stand when there is no input. With an input its first three flags replace them
  // even when they are 0, while the connect type stays 0 in this step.
  param->ulUseSecureTransfer = 1;
  param->ulAutoLogin = 1;
  param->ulAuthGateway = 0;
  param->ulConnectType = 0;
  if (input != nullptr) {
    param->ulUseSecureTransfer = input->ulUseSecureTransfer;
    param->ulAuthGateway = input->ulAuthGateway;
    param->ulAutoLogin = input->ulAutoLogin;
    param->ulTokenEnable = input->ulTokenEnable;
    if ((!IsEmpty(input->pcUserType) && !DupInto(&param->pcUserType, input->pcUserType)) ||
        (!IsEmpty(input->pcUserNameSuffix) && !DupInto(&param->pcUserNameSuffix, input->pcUserNameSuffix))) {
      return ORVANTA_LOGIN_ERR_MEMORY;
    }
    TLOG(DIAG_LEVEL_NOTICE,
         "CombineLoginParam : input useSecureTransfer<%lu>, authGateway<%lu>, autoLoginType<%lu>, tokenEnable<%lu>, "
         "usertype<%s>",
         static_cast<unsigned long>(input->ulUseSecureTransfer), static_cast<unsigned long>(input->ulAuthGateway),
         static_cast<unsigned long>(input->ulAutoLogin), static_cast<unsigned long>(input->ulTokenEnable),
         input->pcUserType != nullptr ? input->pcUserType : "");
  }
  // Hands the record to the caller. param is empty afterwards, so this has to be the last step
  // before returning.
  auto done = [&]() {
    *out = param.release();
    return 0;
  };
  if (Orvanta_Login_PolishLoginParam(param.get(), input) != 0) return ORVANTA_LOGIN_ERR_MEMORY;
  if (Orvanta_Login_CheckLoginParam(param.get()) == 0) return done();

  ORVANTA_LOGIN_PARAM_S* own = nullptr;
  // A failure here does not end the call: the key space may still supply what is missing.
  if (Orvanta_GetLoginParam(&own) == 0) {
    OwnedParam ownParam(own);
    if (Orvanta_Login_PolishLoginParam(param.get(), own) != 0) return ORVANTA_LOGIN_ERR_MEMORY;
    if (Orvanta_Login_CheckLoginParam(param.get()) == 0) return done();
  }

  std::string user;
  // Picks whose saved parameters to read: the name combined so far, else the configured user, else
  // the key space's default user. The configured user is considered only if param has no user info
  // at all; user info with an empty name goes straight to the default user.
  if (!IsEmpty(UserName(param.get()))) {
    user = UserName(param.get());
  } else if (const auto base = param->pstUserInfo == nullptr ? Orvanta_SDK_Config_GetBaseConfig() : nullptr;
             base && base->userName && !base->userName->empty()) {
    user = *base->userName;
  } else {
    char* fallback = nullptr;
    if (KeySpace_API_GetDefaultUsername(&fallback) == 0 && !IsEmpty(fallback)) {
      user = fallback;
      // The default user's saved parameters live under that user's keys.
      char* name = Orvanta_Login_ClearSuffix(fallback);
      char* seed = Orvanta_OS_API_GetKeySeed();
      // Must come before KeySpace_API_GetLoginParam below. The key is set for the name without its
      // suffix, as a first login does in SetSteadyKeyFor, and a failure is logged while the read
      // is still tried.
      if (name == nullptr || seed == nullptr || KVY_API_SetSteadyKey(name, seed) != 0) {
        TLOG(DIAG_LEVEL_ERR, "CombineLoginParam : failed to set steady key for the default user");
      }
      std::free(name);
      FreeWiped(seed);
    }
    std::free(fallback);
  }
  if (!user.empty()) {
    ORVANTA_LOGIN_PARAM_S* saved = nullptr;
    if (KeySpace_API_GetLoginParam(user.c_str(), &saved) == 0 && saved != nullptr) {
      OwnedParam savedParam(saved);
      if (Orvanta_Login_PolishLoginParam(param.get(), saved) != 0) return ORVANTA_LOGIN_ERR_MEMORY;
    } else {
      Orvanta_API_FreeLoginParam(saved);
      TLOG(DIAG_LEVEL_NOTICE, "CombineLoginParam : empty keyspace, maybe use sdk first time");
    }
  }
  // The last check is a different one from the two above, and its code goes to the caller
  // unchanged with *out left untouched.
  if (int rc = Orvanta_Login_CheckLoginParam_For_Anonymity(param.get()); rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "CombineLoginParam : incomplete login param after combine");
    return rc;
  }
  return done();
}

// Null and "" differ here. With "corp" stored, null counts as a change and drops the password, ""
// returns at once, and "corp" matches.
void Orvanta_CheckSuffix(const char* suffix) {
  if (suffix != nullptr && *suffix == '\0') return;
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  if (!base) return;
  const std::optional<std::string>& stored = base->userNameSuffix;
  const bool storedSet = stored && !stored->empty();
  const bool same = suffix == nullptr ? !storedSet : (storedSet && *stored == suffix);
  if (same) return;
  TLOG(DIAG_LEVEL_NOTICE, "CheckSuffix : suffix is not same");
  // Readers may still hold the published record, which is const, so a copy is changed and
  // published in its place. Only the password is dropped; the stored suffix stays as it was.
  auto changed = std::make_shared<ORVANTA_BASE_CONFIG_S>(*base);
  changed->password.Set(std::nullopt);
  orv::sdk::config::PublishBase(std::move(changed));
}
