// The login parameters the rest of the client reads, the unified account's
// combination with the application's input, and forgetting a refused
// password.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/gateway/login/login_account.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_priv.h"

using namespace orv::login;

namespace {

// The stored "<name>\x19<suffix>" becomes the name and the suffix field.
bool splitSuffix(ORVANTA_LOGIN_PARAM_S* param) {
  const char* stored = UserName(param);
  // Nothing to split; a suffix the record already has stays.
  if (stored == nullptr || std::strchr(stored, ORVANTA_LOGIN_SUFFIX_SEPARATOR) == nullptr) return true;
  char* name = nullptr;
  char* suffix = nullptr;
  if (Orvanta_Login_GetUserNameAndSuffix(stored, &name, &suffix) != 0) return true;  // kept as stored
  // The split has made its own copies, so the old name can go now. `stored` must not be read after
  // this.
  FreeText(param->pstUserInfo->pcUserName);
  param->pstUserInfo->pcUserName = name;
  FreeText(param->pcUserNameSuffix);
  param->pcUserNameSuffix = suffix;
  return true;
}
}  // namespace

int Orvanta_API_GetLoginParam(ORVANTA_LOGIN_PARAM_S** out) {
  if (out == nullptr) return ORVANTA_LOGIN_ERR_PARAM;
  ORVANTA_LOGIN_PARAM_S* raw = nullptr;
  // The source depends on the unified account setting, but both results pass through the same
  // split, so callers get the name without its suffix.
  if (Orvanta_SDK_Config_GetEnableUnifiedAccountStatus() == 1) {
    Orvanta_SDK_GetUnifiedLoginParam(&raw);
    if (raw == nullptr) return 3;  // its one failure: no memory
  } else if (int rc = Orvanta_GetLoginParam(&raw); rc != 0) {
    return rc;
  }
  // From here the record has an owner, and *out is written just on success.
  OwnedParam param(raw);
  splitSuffix(param.get());
  *out = param.release();
  return 0;
}

// Starts from the unified account's parameters and lays the application's input over them. Texts
// count when they are not empty, most of the numbers in any case. The result is checked before it
// is handed out.
int Orvanta_Login_CombineUnifiedAccountWithUserInput(ORVANTA_LOGIN_PARAM_S** out, const ORVANTA_LOGIN_PARAM_S* input) {
  if (out == nullptr) return ORVANTA_LOGIN_ERR_PARAM;
  ORVANTA_LOGIN_PARAM_S* raw = nullptr;
  Orvanta_SDK_GetUnifiedLoginParam(&raw);
  OwnedParam param(raw);
  // Without account parameters the merge is skipped and the check below gets the null record.
  if (param && input != nullptr) {
    ORVANTA_LOGIN_PARAM_S* p = param.get();
    // Once a copy fails, ok short-circuits the later ones. The half-merged record is then freed by
    // its owner and the memory error returned.
    bool ok = true;
    if (!IsEmpty(input->pcServiceType)) ok = ok && DupInto(&p->pcServiceType, input->pcServiceType);
    // Must follow the service type, which is the fallback: an input with service type "mail" and
    // no app name gets the app name "mail".
    ok = ok && DupInto(&p->pcAppName, !IsEmpty(input->pcAppName) ? input->pcAppName : p->pcServiceType);
    if (!IsEmpty(input->pcUserType)) ok = ok && DupInto(&p->pcUserType, input->pcUserType);
    p->ulUseSecureTransfer = input->ulUseSecureTransfer;
    // The unset mark keeps the account's choice, whereas the secure transfer flag above is taken
    // over even when it is 0.
    if (input->ulAutoLogin != ORVANTA_LOGIN_UNSET) p->ulAutoLogin = input->ulAutoLogin;
    if (HasAddress(input->pstGatewayInfo)) ok = ok && SetGatewayInfo(p, input->pstGatewayInfo);
    const char* inputUser = UserName(input);
    if (!IsEmpty(inputUser)) {
      ok = ok && EnsureUserInfo(p);
      // Another user replaces name, password and domain together, so that "ann" is never paired
      // with the password of "bob". For the same user a password is taken when one is given, and
      // the domain stays.
      if (ok && (IsEmpty(UserName(p)) || std::strcmp(inputUser, UserName(p)) != 0)) {
        ok = DupInto(&p->pstUserInfo->pcUserName, inputUser) &&
             DupSecretInto(&p->pstUserInfo->pcPassword, input->pstUserInfo->pcPassword) &&
             DupInto(&p->pstUserInfo->pcDomain, input->pstUserInfo->pcDomain);
      } else if (ok && !IsEmpty(Password(input))) {
        ok = DupSecretInto(&p->pstUserInfo->pcPassword, Password(input));
      }
    }
    if (!IsEmpty(Token(input))) ok = ok && EnsureSSOInfo(p) && DupSecretInto(&p->pstSSOInfo->pcToken, Token(input));
    p->ulConnectType = input->ulConnectType;
    p->ulTokenEnable = input->ulTokenEnable;
    p->ulAuthGateway = input->ulAuthGateway;
    if (!ok) return ORVANTA_LOGIN_ERR_MEMORY;
  }
  Orvanta_Login_DisplayLoginParam(param.get());
  if (int rc = Orvanta_Login_CheckLoginParam(param.get()); rc != 0) return rc;
  *out = param.release();
  return 0;
}
void Orvanta_Login_ClearUserPassword(const char* userName, const char* password) {
  ORVANTA_LOGIN_PARAM_S* current = nullptr;
  if (Orvanta_API_GetLoginParam(&current) != 0 || current == nullptr) return;
  OwnedParam param(current);
  const char* name = UserName(current);
  const char* pass = Password(current);
  // Clears just when both name and password are still the current ones: if a new password has been
  // saved since the refused attempt, it stays. The name compared has had its suffix split off.
  if (IsEmpty(name) || IsEmpty(pass) || userName == nullptr || password == nullptr ||
      std::strcmp(userName, name) != 0 || std::strcmp(password, pass) != 0) {
    return;
  }
  KeySpace_API_SetPubPassword("");
  if (!DupSecretInto(&current->pstUserInfo->pcPassword, "")) return;
  // A failure is logged and the key space copy is still written.
  if (Orvanta_SDK_Config_SaveLoginParam(current) != 0) TLOG(DIAG_LEVEL_ERR, "Login_Clear U Pass: save failed");
  KeySpace_API_SaveLoginParam(current);
  // With the flag at 0, creating a tunnel with an empty password is refused.
  Orvanta_Login_SetNeedPassword(0);
  TLOG(DIAG_LEVEL_NOTICE, "Login_Clear U Pass: success");
}
