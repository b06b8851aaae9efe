// Release, display, deep copies and gap filling of login parameters.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/diagnose/log.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_priv.h"

namespace orv::login {
namespace {
// Null stands for std::free. The pointer is process-wide and read on each release, so it is
// atomic; the release store in setDeallocator pairs with the acquire load below, so whatever was
// set up before installing a function is visible to the thread that calls it.
std::atomic<Deallocator> g_free{nullptr};

// Null is dropped here, so an installed deallocator is never handed a null pointer.
void release(void* p) {
  if (p == nullptr) return;
  Deallocator d = g_free.load(std::memory_order_acquire);
  (d ? d : std::free)(p);
}

// Needs a zero-terminated text: the loop stops at the first zero byte and leaves whatever lies
// behind it in the buffer.
void wipe(char* text) {
  if (text != nullptr) {
    // volatile: the compiler may not drop a store to memory about to be freed.
    volatile char* p = text;
    while (*p != '\0') *p++ = '\0';
  }
}
}  // namespace

void setDeallocator(Deallocator d) { g_free.store(d, std::memory_order_release); }

void FreeText(char* text) { release(text); }

// The wipe has to come first: after release the memory no longer belongs to us, and an installed
// deallocator must already see zero bytes.
void FreeWiped(char* text) {
  wipe(text);
  release(text);
}

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

namespace {
// Shared core of DupInto and DupSecretInto, which differ only in how the old text is dropped. A
// null text empties the slot and counts as success; false means strdup failed and the slot still
// holds its old text.
bool Replace(char** slot, const char* text, void (*drop)(char*)) {
  char* copy = nullptr;
  if (text != nullptr) {
    copy = strdup(text);
    if (copy == nullptr) return false;
  }
  // Dropped only after the copy exists. That keeps the old value on failure and also allows text
  // to point into the slot's own string, which the wiping variant would otherwise zero before it
  // was copied.
  drop(*slot);
  *slot = copy;
  return true;
}
}  // namespace

bool DupInto(char** slot, const char* text) { return Replace(slot, text, FreeText); }

bool DupSecretInto(char** slot, const char* text) { return Replace(slot, text, FreeWiped); }

// The zeroed block makes every pointer null, so a half-filled record can be released at any point.
// The auto-login and connect-type fields therefore start as 0, not as 999; a caller that wants
// them filled by the gap filling has to set ORVANTA_LOGIN_UNSET itself.
ORVANTA_LOGIN_PARAM_S* NewLoginParam() {
  return static_cast<ORVANTA_LOGIN_PARAM_S*>(std::calloc(1, sizeof(ORVANTA_LOGIN_PARAM_S)));
}

// One address of either side is enough; the ports are not looked at.
bool HasAddress(const ORVANTA_GATEWAY_INFO_S* info) {
  return info != nullptr && (!IsEmpty(info->pcInternetAddress) || !IsEmpty(info->pcIntranetAddress));
}

// Returns a borrowed pointer into the record, valid until that field is replaced or the record is
// released. Null covers a missing record, missing user info and a missing name alike.
const char* UserName(const ORVANTA_LOGIN_PARAM_S* param) {
  return param != nullptr && param->pstUserInfo != nullptr ? param->pstUserInfo->pcUserName : nullptr;
}

const char* Password(const ORVANTA_LOGIN_PARAM_S* param) {
  return param != nullptr && param->pstUserInfo != nullptr ? param->pstUserInfo->pcPassword : nullptr;
}

const char* Token(const ORVANTA_LOGIN_PARAM_S* param) {
  return param != nullptr && param->pstSSOInfo != nullptr ? param->pstSSOInfo->pcToken : nullptr;
}

// An existing sub-record is kept as it is. A new one is attached to the record at once, so
// Orvanta_API_FreeLoginParam releases it even when a later step fails. The record itself must not
// be null.
bool EnsureGatewayInfo(ORVANTA_LOGIN_PARAM_S* param) {
  if (param->pstGatewayInfo == nullptr) {
    param->pstGatewayInfo = static_cast<ORVANTA_GATEWAY_INFO_S*>(std::calloc(1, sizeof(ORVANTA_GATEWAY_INFO_S)));
  }
  return param->pstGatewayInfo != nullptr;
}

bool EnsureUserInfo(ORVANTA_LOGIN_PARAM_S* param) {
  if (param->pstUserInfo == nullptr) {
    param->pstUserInfo = static_cast<ORVANTA_USER_INFO_S*>(std::calloc(1, sizeof(ORVANTA_USER_INFO_S)));
  }
  return param->pstUserInfo != nullptr;
}

bool EnsureSSOInfo(ORVANTA_LOGIN_PARAM_S* param) {
  if (param->pstSSOInfo == nullptr) {
    param->pstSSOInfo = static_cast<ORVANTA_SSO_INFO_S*>(std::calloc(1, sizeof(ORVANTA_SSO_INFO_S)));
  }
  return param->pstSSOInfo != nullptr;
}

// Replaces rather than fills: a null address in the source clears the one in the record. It is not
// all-or-nothing; when the second copy fails, the first address is already the new one while the
// ports are still the old ones.
bool SetGatewayInfo(ORVANTA_LOGIN_PARAM_S* param, const ORVANTA_GATEWAY_INFO_S* source) {
  if (!EnsureGatewayInfo(param)) return false;
  ORVANTA_GATEWAY_INFO_S* g = param->pstGatewayInfo;
  if (!DupInto(&g->pcInternetAddress, source->pcInternetAddress) ||
      !DupInto(&g->pcIntranetAddress, source->pcIntranetAddress)) {
    return false;
  }
  g->ulInternetPort = source->ulInternetPort;
  g->ulIntranetPort = source->ulIntranetPort;
  return true;
}

}  // namespace orv::login

using namespace orv::login;

void Orvanta_Login_FreeGatewayInfo(ORVANTA_GATEWAY_INFO_S* info) {
  if (info == nullptr) return;
  FreeText(info->pcInternetAddress);
  FreeText(info->pcIntranetAddress);
  FreeText(reinterpret_cast<char*>(info));
}

void Orvanta_Login_FreeUserInfo(ORVANTA_USER_INFO_S* info) {
  if (info == nullptr) return;
  FreeWiped(info->pcPassword);
  // A text field added to the user record must be added to this list too, or it leaks; one holding
  // a secret belongs with the password above.
  for (char* text : {info->pcDomain, info->pcUserName, info->pcAccount, info->pcOrgcode, info->pcOrgname,
                     info->pcCardid, info->pcFullName, info->pcPosition, info->pcMobilePhoneNumber,
                     info->pcMemberOf, info->pcDescriptionOf, info->pcSsiAuth, info->pcSsiSign,
                     info->pcKeyTicket, info->pcKeyServiceTicket}) {
    FreeText(text);
  }
  FreeText(reinterpret_cast<char*>(info));
}

void Orvanta_Login_FreeSSOInfo(ORVANTA_SSO_INFO_S* info) {
  if (info == nullptr) return;
  FreeWiped(info->pcToken);
  FreeText(reinterpret_cast<char*>(info));
}

// Each sub-record release accepts null, so partly built records are fine here. The caller's
// pointer is not reset and must not be used afterwards.
void Orvanta_API_FreeLoginParam(ORVANTA_LOGIN_PARAM_S* param) {
  if (param == nullptr) return;
  FreeText(param->pcServiceType);
  FreeText(param->pcUserType);
  FreeText(param->pcAppName);
  FreeText(param->pcUserNameSuffix);
  Orvanta_Login_FreeGatewayInfo(param->pstGatewayInfo);
  Orvanta_Login_FreeUserInfo(param->pstUserInfo);
  Orvanta_Login_FreeSSOInfo(param->pstSSOInfo);
  FreeText(reinterpret_cast<char*>(param));
}

void Orvanta_Login_DisplayLoginParam(const ORVANTA_LOGIN_PARAM_S* param) {
  if (param == nullptr) {
    TLOG(DIAG_LEVEL_NOTICE, "DisplayLoginParam : null");
    return;
  }
  // Passing null for %s is undefined, so missing texts are logged as empty.
  auto text = [](const char* s) { return s != nullptr ? s : ""; };
  TLOG(DIAG_LEVEL_NOTICE, "DisplayLoginParam : service type %s, app name %s", text(param->pcServiceType),
       text(param->pcAppName));
  if (const ORVANTA_GATEWAY_INFO_S* g = param->pstGatewayInfo) {
    TLOG(DIAG_LEVEL_NOTICE, "DisplayLoginParam : internet %s:%lu, intranet %s:%lu", text(g->pcInternetAddress),
         static_cast<unsigned long>(g->ulInternetPort), text(g->pcIntranetAddress),
         static_cast<unsigned long>(g->ulIntranetPort));
  }
  TLOG(DIAG_LEVEL_NOTICE, "DisplayLoginParam : user name %s", text(UserName(param)));
  TLOG(DIAG_LEVEL_NOTICE, "%s",
       IsEmpty(Password(param)) ? "DisplayLoginParam : empty something" : "DisplayLoginParam : something exist");
  TLOG(DIAG_LEVEL_NOTICE, "%s", IsEmpty(Token(param)) ? "DisplayLoginParam : empty token" : "DisplayLoginParam : token exist");
}

int Orvanta_Login_PolishGatewayInfo(ORVANTA_LOGIN_PARAM_S* target, const ORVANTA_GATEWAY_INFO_S* source) {
  // A target with an address keeps its gateway info entirely.
  if (target == nullptr || !HasAddress(source) || HasAddress(target->pstGatewayInfo)) return 0;
  return SetGatewayInfo(target, source) ? 0 : ORVANTA_LOGIN_ERR_MEMORY;
}

// A source without a user name gives nothing, not even its password. The names are not compared
// here, so a direct caller must make sure both records mean the same user;
// Orvanta_Login_PolishLoginParam does that before it calls.
int Orvanta_Login_PolishUserInfo(ORVANTA_LOGIN_PARAM_S* target, const ORVANTA_USER_INFO_S* source) {
  if (target == nullptr || source == nullptr || IsEmpty(source->pcUserName)) return 0;
  if (!EnsureUserInfo(target)) return ORVANTA_LOGIN_ERR_MEMORY;
  ORVANTA_USER_INFO_S* u = target->pstUserInfo;
  if (IsEmpty(u->pcUserName) && !DupInto(&u->pcUserName, source->pcUserName)) return ORVANTA_LOGIN_ERR_MEMORY;
  if (IsEmpty(u->pcPassword) && !IsEmpty(source->pcPassword) && !DupSecretInto(&u->pcPassword, source->pcPassword)) {
    return ORVANTA_LOGIN_ERR_MEMORY;
  }
  if (IsEmpty(u->pcDomain) && !IsEmpty(source->pcDomain) && !DupInto(&u->pcDomain, source->pcDomain)) {
    return ORVANTA_LOGIN_ERR_MEMORY;
  }
  return 0;
}

// The sub-record is created only once there is a token to put in it, so a target without one does
// not gain an empty SSO record.
int Orvanta_Login_PolishSSOInfo(ORVANTA_LOGIN_PARAM_S* target, const ORVANTA_SSO_INFO_S* source) {
  if (target == nullptr || source == nullptr || IsEmpty(source->pcToken) || !IsEmpty(Token(target))) return 0;
  if (!EnsureSSOInfo(target) || !DupSecretInto(&target->pstSSOInfo->pcToken, source->pcToken)) {
    return ORVANTA_LOGIN_ERR_MEMORY;
  }
  return 0;
}

int Orvanta_Login_PolishLoginParam(ORVANTA_LOGIN_PARAM_S* target, const ORVANTA_LOGIN_PARAM_S* source) {
  if (target == nullptr || source == nullptr) return 0;
  const char* mine = UserName(target);
  const char* theirs = UserName(source);
  // The comparison is exact, so a name stored with its 0x19 suffix differs from the bare name. If
  // either side has no name, filling goes ahead. A mismatch also returns 0, so the result does not
  // tell whether anything was filled.
  if (!IsEmpty(mine) && !IsEmpty(theirs) && std::strcmp(mine, theirs) != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "PolishLoginParam : different user name, no necessary to combine login param");
    return 0;
  }
  // Only 999 is a gap: a target of 999 with a source of 1 becomes 1, while a target of 0 stays 0.
  if (target->ulAutoLogin == ORVANTA_LOGIN_UNSET) target->ulAutoLogin = source->ulAutoLogin;
  if (target->ulConnectType == ORVANTA_LOGIN_UNSET) target->ulConnectType = source->ulConnectType;
  if (IsEmpty(target->pcServiceType) && !IsEmpty(source->pcServiceType) &&
      !DupInto(&target->pcServiceType, source->pcServiceType)) {
    return ORVANTA_LOGIN_ERR_MEMORY;
  }
  if (IsEmpty(target->pcAppName)) {
    // The fallback reads the target's service type, so it must run after the step above has filled
    // it. With both target fields empty and a source that has only service type "x", both end up
    // as "x".
    const char* name = !IsEmpty(source->pcAppName) ? source->pcAppName : target->pcServiceType;
    if (name != nullptr && !DupInto(&target->pcAppName, name)) return ORVANTA_LOGIN_ERR_MEMORY;
  }
  // The first failure stops the chain. What was filled before it stays in the target, which the
  // caller still has to release.
  int rc = Orvanta_Login_PolishGatewayInfo(target, source->pstGatewayInfo);
  if (rc == 0) rc = Orvanta_Login_PolishUserInfo(target, source->pstUserInfo);
  if (rc == 0) rc = Orvanta_Login_PolishSSOInfo(target, source->pstSSOInfo);
  return rc;
}

// The gateway is checked before the user name, so a record lacking both reports -3007, not -3006.
int Orvanta_Login_CheckLoginParamBaseInfo(const ORVANTA_LOGIN_PARAM_S* param) {
  if (param == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "CheckLoginParam : login without config");
    return ORVANTA_LOGIN_ERR_NO_GATEWAY;
  }
  if (!HasAddress(param->pstGatewayInfo)) {
    TLOG(DIAG_LEVEL_ERR, "CheckLoginParam : login without gateway config");
    return ORVANTA_LOGIN_ERR_NO_GATEWAY;
  }
  if (IsEmpty(UserName(param))) {
    TLOG(DIAG_LEVEL_ERR, "CheckLoginParam : login without user name");
    return ORVANTA_LOGIN_ERR_INCOMPLETE;
  }
  return 0;
}

// The strict check: the need-password flag is not read, and a token does not replace the password.
int Orvanta_Login_CheckLoginParam(const ORVANTA_LOGIN_PARAM_S* param) {
  if (int rc = Orvanta_Login_CheckLoginParamBaseInfo(param); rc != 0) return rc;
  if (IsEmpty(Password(param))) {
    TLOG(DIAG_LEVEL_ERR, "CheckLoginParam : login without something and token");
    return ORVANTA_LOGIN_ERR_INCOMPLETE;
  }
  return 0;
}

int Orvanta_Login_CheckLoginParam_For_Anonymity(const ORVANTA_LOGIN_PARAM_S* param) {
  if (int rc = Orvanta_Login_CheckLoginParamBaseInfo(param); rc != 0) return rc;
  // An empty password passes while the flag is 1, which is also what a missing stored item reads
  // as; with the flag at 0 the same record gives -3006.
  if (Orvanta_Login_GetNeedPassword() == 0 && IsEmpty(Password(param))) {
    TLOG(DIAG_LEVEL_ERR, "CheckLoginParam : login without user pass");
    return ORVANTA_LOGIN_ERR_INCOMPLETE;
  }
  return 0;
}
