// LoginAgent's synchronous half: conversions between the login objects and
// the C records, the saved parameters and the merge, application
// authentication, policy and result getters, tickets, single sign-on, the
// unified account and the application's settings pages.
#include <cstdlib>
#include <cstring>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "sdk/config/config.h"
#include "sdk/facade/login_agent.h"
#include "sdk/facade/login_agent_priv.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/login_apppolicy.h"
#include "sdk/gateway/login/login_cert.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_tunnel.h"
#include "sdk/identity/identity.h"
#include "sdk/mdm/sdk_ui.h"

namespace orv::sdk {
namespace {

// Implied in both directions: splitAddress assigns it to a bare host, and
// convertWithOrvantaGatewayInfo leaves it out of the text.
constexpr uint32_t kDefaultPort = 443;

// Keeps nil and empty apart in the C record: nil becomes a null pointer, "" an allocated empty
// string. The copy belongs to the record and is released with it.
char* dup(const OptText& text) { return text ? strdup(text->c_str()) : nullptr; }

// Takes a C text the facade was handed: its UTF-8 copy, and frees it.
OptText take(char* text) {
  // Frees the text as soon as it is copied, so the getters call this before they look at the
  // result code; a text handed out by a failing call is released too.
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  std::free(text);
  return out;
}

// "host:port" splits at the first colon, the port read as a decimal number
// (0 when there is none); "host" alone has port 443.
void splitAddress(const std::string& text, char** address, uint32_t* port) {
  // "host:8443" gives "host" and 8443, "host:" gives port 0, and "host:80:90" gives 80, as the
  // number ends at the second colon. The address is a new allocation for the caller to free, and
  // the old value is not released, so the target field must be empty.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    *address = strdup(text.c_str());
    *port = kDefaultPort;
    return;
  }
  *address = strdup(text.substr(0, colon).c_str());
  *port = static_cast<uint32_t>(std::strtol(text.c_str() + colon + 1, nullptr, 10));
}

// Releases the texts and leaves the structure to the caller. An address that was not given is
// null, which free() accepts.
void freeGatewayTexts(ORVANTA_GATEWAY_INFO_S* info) {
  std::free(info->pcInternetAddress);
  std::free(info->pcIntranetAddress);
}

// No configuration and no user name both come back as "", which the ticket methods treat as nobody
// being logged in.
std::string baseUserName() {
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  return base && base->userName ? *base->userName : std::string();
}

}  // namespace

// ---- conversions ------------------------------------------------------------------

std::string LoginAgent::convertWithChar(const char* text) {
  // Null turns into a present, empty text. Objects converted from records therefore hold "" where
  // the record had nothing, and code that asks for a value has to use filled() rather than test
  // for nil.
  return text != nullptr ? std::string(text) : std::string();
}

std::string LoginAgent::convertWithOrvantaGatewayInfo(const ORVANTA_GATEWAY_INFO_S* info, const OptText& flag) {
  if (info == nullptr || !filled(flag)) return {};
  const char* address = nullptr;
  uint32_t port = 0;
  // Another flag leaves the address null and ends in the empty result below, like an address the
  // record does not have.
  if (*flag == "inter") {
    address = info->pcInternetAddress;
    port = info->ulInternetPort;
  } else if (*flag == "intra") {
    address = info->pcIntranetAddress;
    port = info->ulIntranetPort;
  }
  if (address == nullptr) return {};
  // "host" with port 8443 becomes "host:8443", with 443 or 0 just "host". A port of 0 does not
  // survive a round trip: splitAddress reads the bare host back as 443.
  if (port == 0 || port == kDefaultPort) return address;
  return std::string(address) + ":" + std::to_string(port);
}

std::shared_ptr<OrvantaUserInfo> LoginAgent::convertWithOrvantaUserInfo(const ORVANTA_USER_INFO_S* info) {
  // A missing record gives null, whereas a missing text inside a record gives "". Callers can thus
  // tell "no user" from "user without a name".
  if (info == nullptr) return nullptr;
  auto user = OrvantaUserInfo::init();
  user->domain = convertWithChar(info->pcDomain);
  user->userName = convertWithChar(info->pcUserName);
  user->password = convertWithChar(info->pcPassword);
  auto detail = std::make_shared<OrvantaDetailUserInfo>();
  detail->account = convertWithChar(info->pcAccount);
  detail->departmentNumber = convertWithChar(info->pcOrgcode);
  detail->departmentName = convertWithChar(info->pcOrgname);
  detail->IDNumber = convertWithChar(info->pcCardid);
  detail->fullName = convertWithChar(info->pcFullName);
  detail->position = convertWithChar(info->pcPosition);
  detail->mobilePhoneNumber = convertWithChar(info->pcMobilePhoneNumber);
  detail->memberOf = convertWithChar(info->pcMemberOf);
  detail->userDescription = convertWithChar(info->pcDescriptionOf);
  detail->ssiAuth = convertWithChar(info->pcSsiAuth);
  detail->ssiSign = convertWithChar(info->pcSsiSign);
  user->detailUserInfo = std::move(detail);
  return user;
}

std::shared_ptr<OrvantaSSOInfo> LoginAgent::convertWithOrvantaSSOInfo(const ORVANTA_SSO_INFO_S* info) {
  if (info == nullptr) return nullptr;
  auto sso = OrvantaSSOInfo::init();
  sso->ssoToken = convertWithChar(info->pcToken);
  return sso;
}

std::shared_ptr<LoginParam> LoginAgent::convertWithOrvantaLoginParam(const ORVANTA_LOGIN_PARAM_S* param) {
  if (param == nullptr) return nullptr;
  // Fills what the C record carries. The pre-login checks, the URL scheme and the display name are
  // not in it and keep the values of a new LoginParam until a request is merged in.
  auto out = LoginParam::initWithServiceType(convertWithChar(param->pcServiceType), param->ulUseSecureTransfer != 0);
  // Without a gateway record both addresses become "" and not nil.
  out->internetAddress = convertWithOrvantaGatewayInfo(param->pstGatewayInfo, std::string("inter"));
  out->intranetAddress = convertWithOrvantaGatewayInfo(param->pstGatewayInfo, std::string("intra"));
  out->userInfo = convertWithOrvantaUserInfo(param->pstUserInfo);
  out->ssoInfo = convertWithOrvantaSSOInfo(param->pstSSOInfo);
  out->loginType = static_cast<int32_t>(param->ulAutoLogin);
  out->connectType = static_cast<int32_t>(param->ulConnectType);
  out->suffix = convertWithChar(param->pcUserNameSuffix);
  out->tokenEnable = param->ulTokenEnable != 0;
  return out;
}

// `type` goes into the record in place of the object's own loginType. The result is owned by the
// caller, who frees it with Orvanta_API_FreeLoginParam.
ORVANTA_LOGIN_PARAM_S* LoginAgent::convertWithLoginParam(const LoginParam* param, int32_t type) {
  if (param == nullptr) return nullptr;
  // Zeroed memory is essential: fields that are not set stay null or 0, so a half-built record can
  // be handed to the free function.
  auto* out = static_cast<ORVANTA_LOGIN_PARAM_S*>(std::calloc(1, sizeof(ORVANTA_LOGIN_PARAM_S)));
  if (out == nullptr) return nullptr;
  out->pcServiceType = dup(param->serviceType);
  out->pcAppName = dup(param->appName);
  out->pcUserType = dup(param->userType);
  out->pcUserNameSuffix = dup(param->suffix);
  out->ulUseSecureTransfer = param->useSecureTransfer ? 1 : 0;
  out->ulAuthGateway = param->authGateway ? 1 : 0;
  out->ulTokenEnable = param->tokenEnable ? 1 : 0;
  // Once an allocation fails, the later parts are skipped and the single exit at the end frees
  // what was built. No partial record leaves this method.
  bool failed = false;
  // One address is enough for a gateway record; the other then stays null with port 0.
  if (param->internetAddress || param->intranetAddress) {
    out->pstGatewayInfo = static_cast<ORVANTA_GATEWAY_INFO_S*>(std::calloc(1, sizeof(ORVANTA_GATEWAY_INFO_S)));
    if (out->pstGatewayInfo == nullptr) {
      failed = true;
    } else {
      if (param->internetAddress)
        splitAddress(*param->internetAddress, &out->pstGatewayInfo->pcInternetAddress,
                     &out->pstGatewayInfo->ulInternetPort);
      if (param->intranetAddress)
        splitAddress(*param->intranetAddress, &out->pstGatewayInfo->pcIntranetAddress,
                     &out->pstGatewayInfo->ulIntranetPort);
    }
  }
  if (!failed && param->userInfo) {
    out->pstUserInfo = static_cast<ORVANTA_USER_INFO_S*>(std::calloc(1, sizeof(ORVANTA_USER_INFO_S)));
    if (out->pstUserInfo == nullptr) {
      failed = true;
    } else {
      const OrvantaUserInfo& user = *param->userInfo;
      const std::size_t slash = user.userName ? user.userName->find('\\') : std::string::npos;
      if (slash != std::string::npos) {
        out->pstUserInfo->pcDomain = strdup(user.userName->substr(0, slash).c_str());
        out->pstUserInfo->pcUserName = strdup(user.userName->substr(slash + 1).c_str());
      } else {
        out->pstUserInfo->pcDomain = dup(user.domain);
        out->pstUserInfo->pcUserName = dup(user.userName);
      }
      out->pstUserInfo->pcPassword = dup(user.password);
    }
  }
  if (!failed && param->ssoInfo) {
    out->pstSSOInfo = static_cast<ORVANTA_SSO_INFO_S*>(std::calloc(1, sizeof(ORVANTA_SSO_INFO_S)));
    if (out->pstSSOInfo == nullptr)
      failed = true;
    else
      out->pstSSOInfo->pcToken = dup(param->ssoInfo->ssoToken);
  }
  out->ulAutoLogin = static_cast<uint32_t>(type);
  if (failed) {
    Orvanta_API_FreeLoginParam(out);
    return nullptr;
  }
  return out;
}

OptText LoginAgent::decodeURLString(const OptText& text) {
  if (!text) return std::nullopt;
  // Gives the value of a hex digit in either case, or -1, which the loop takes as a malformed
  // escape.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] != '%') {
      bytes += (*text)[i];
      continue;
    }
    // A malformed escape makes the whole text undecodable.
    const int high = i + 1 < text->size() ? hex((*text)[i + 1]) : -1;
    // The bounds checks turn a cut-off escape into -1: "%4" at the end of the text has no low
    // digit and makes the result nil.
    const int low = i + 2 < text->size() ? hex((*text)[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    // "%D6" gives 13 * 16 + 6 = 214, appended as one raw byte.
    bytes += static_cast<char>(high * 16 + low);
    // Together with the loop's own step this passes all three characters of the escape.
    i += 2;
  }
  // Converted after the loop and not byte by byte, because one GB 18030 character can take several
  // bytes: "%D6%D0" is a single character.
  return orv::tools::Gb18030ToUtf8(bytes);
}

// ---- login state ----------------------------------------------------------------------

void LoginAgent::getSavedLoginParam() {
  {
    // Cleared first, so a failed load leaves nil and not the parameters of an earlier one. The
    // lock is released during the load; a reader in that gap sees nil.
    std::lock_guard lk(mu_);
    savedLoginParam_.reset();
  }
  ORVANTA_LOGIN_PARAM_S* record = nullptr;
  std::shared_ptr<LoginParam> saved;
  if (Orvanta_API_GetLoginParam(&record) == 0 && record != nullptr) saved = convertWithOrvantaLoginParam(record);
  // Called whatever the load returned, so a record delivered along with an error code is released
  // as well. The object made above holds its own copies.
  Orvanta_API_FreeLoginParam(record);
  std::lock_guard lk(mu_);
  savedLoginParam_ = std::move(saved);
}

std::shared_ptr<LoginParam> LoginAgent::getLoginParam() {
  // Reloads before taking the lock, because getSavedLoginParam locks mu_ itself.
  getSavedLoginParam();
  std::lock_guard lk(mu_);
  if (!savedLoginParam_) return nullptr;
  // The flags and texts are cleared explicitly, so the outcome without a request does not depend
  // on the values a new LoginParam starts with.
  const LoginParam empty = [] {
    LoginParam p;  // without an earlier request: NO and nil
    p.tokenEnable = p.chekcOrvantaWhenLogin = p.checkMdmWhenLogin = p.checkJealbreakWhenLogin = false;
    p.orvantaUrlScheme = p.orvantaDisplayName = p.appCurrentUrl = std::nullopt;
    return p;
  }();
  const LoginParam& from = inputLoginParamfrom_ ? *inputLoginParamfrom_ : empty;
  LoginParam& to = *savedLoginParam_;
  // Plain assignment, unlike combineParam: a nil text of the request replaces the saved one.
  to.tokenEnable = from.tokenEnable;
  to.chekcOrvantaWhenLogin = from.chekcOrvantaWhenLogin;
  to.orvantaUrlScheme = from.orvantaUrlScheme;
  to.orvantaDisplayName = from.orvantaDisplayName;
  to.checkMdmWhenLogin = from.checkMdmWhenLogin;
  to.checkJealbreakWhenLogin = from.checkJealbreakWhenLogin;
  to.appCurrentUrl = from.appCurrentUrl;
  // This is the stored object itself and no copy. What the caller changes in it also changes
  // savedLoginParam_; showLoginAfterLogout does so.
  return savedLoginParam_;
}

std::shared_ptr<LoginParam> LoginAgent::combineParam() {
  std::shared_ptr<LoginParam> saved, input;
  {
    // Both pointers are taken under one lock and the merge then runs without it, so the calls made
    // below, such as the one to the UI, do not happen with mu_ held.
    std::lock_guard lk(mu_);
    saved = savedLoginParam_;
    input = inputLoginParamfrom_;
  }
  // The logins read this null as "ask the user" and open the login screen.
  if (!saved) return nullptr;
  // The merge works on a copy, so the request's values do not leak into savedLoginParam_.
  auto merged = saved->copyWithZone();
  if (!input) return merged;
  const LoginParam& in = *input;
  // In this group nil means "not given" and keeps the saved value. An empty text counts as given
  // and replaces it.
  if (in.orvantaDisplayName) merged->orvantaDisplayName = in.orvantaDisplayName;
  if (in.serviceType) merged->serviceType = in.serviceType;
  if (in.suffix) merged->suffix = in.suffix;
  if (in.userType) merged->userType = in.userType;
  if (in.internetAddress) merged->internetAddress = in.internetAddress;
  if (in.intranetAddress) merged->intranetAddress = in.intranetAddress;
  // Has to follow the merge of serviceType, its fallback: a request with service type "mail" and
  // no application name is sent with the name "mail".
  merged->appName = in.appName ? in.appName : merged->serviceType;
  // Flags cannot express "not given", so the request's value replaces the saved one, false
  // included.
  merged->useSecureTransfer = in.useSecureTransfer;
  merged->authGateway = in.authGateway;
  merged->useSafeKeyboard = in.useSafeKeyboard;
  if (in.userInfo) {
    OrvantaUserInfo& requested = *in.userInfo;
    // The names must match exactly. A request with user info but no name counts as a different
    // user here.
    const bool sameUser = requested.userName && saved->userInfo && saved->userInfo->userName &&
                          *requested.userName == *saved->userInfo->userName;
    if (sameUser) {
      // For the saved user the password may be left out and is filled in from the saved one. It is
      // written into the request's own user object, which the merged parameters share below.
      if (!filled(requested.password)) requested.password = saved->userInfo->password;
    } else {
      // The saved single sign-on token belongs to the saved user and must not be sent for another
      // one.
      merged->ssoInfo.reset();
    }
    // Without a name the saved user from the copy stays in place.
    if (filled(requested.userName)) merged->userInfo = in.userInfo;
  }
  // After the reset above, so that a token given with the request survives a change of user.
  if (in.ssoInfo) merged->ssoInfo = in.ssoInfo;
  merged->loginBackgroud = in.loginBackgroud;
  merged->tokenEnable = in.tokenEnable;
  // 999 leaves the saved type in force; other values replace it, 0 included.
  if (in.loginType != 999) merged->loginType = in.loginType;
  // Once the limit is reached, type 0 in the foreground makes chooseInteractive pick the login
  // screen. This must come after the two assignments above, which would undo it.
  if (GetSdkUi()->getCodeErrorTimeReachLimiteStatus()) {
    merged->loginType = 0;
    merged->loginBackgroud = false;
  }
  merged->chekcOrvantaWhenLogin = in.chekcOrvantaWhenLogin;
  // Here an empty text does not count as given, in contrast to the texts further up.
  if (filled(in.orvantaUrlScheme)) merged->orvantaUrlScheme = in.orvantaUrlScheme;
  // A request for the MDM check is turned into the jailbreak check: MDM on and jailbreak off give
  // MDM off and jailbreak on. With both off, the saved jailbreak setting stays.
  merged->checkMdmWhenLogin = false;
  if (in.checkMdmWhenLogin || in.checkJealbreakWhenLogin) merged->checkJealbreakWhenLogin = true;
  if (in.appCurrentUrl) merged->appCurrentUrl = in.appCurrentUrl;
  return merged;
}

int32_t LoginAgent::mavlenLoginWithAutoLogin(int32_t autoLogin, const std::shared_ptr<LoginParam>& param) {
  {
    // From here on the parameters of this login are the stored input. Hints take the display name
    // from them, and a later combineParam merges them again.
    std::lock_guard lk(mu_);
    inputLoginParamfrom_ = param;
  }
  ORVANTA_LOGIN_PARAM_S* record = convertWithLoginParam(param.get(), autoLogin);
  // The type travels twice, as the argument and inside the record. The call is synchronous, so the
  // record can be freed right after it; run it off main.
  const int32_t result = Orvanta_API_DoGatewayAuthentication_Sync(static_cast<uint32_t>(autoLogin), record);
  Orvanta_API_FreeLoginParam(record);
  return result;
}

void LoginAgent::gotoLoginPageWithLoginParam(const std::shared_ptr<LoginParam>& param, int32_t) {
  const char* layout = platform::Device::current().userInterfaceIdiom() == platform::Idiom::kPad
                           ? "LoginViewController_iPad"
                           : "LoginViewController_iPhone";
  std::shared_ptr<SDKObject> delegate;
  bool policyAfterLogin = false;
  {
    // Delegate and flag are copied first, so the UI is called without the lock and may call back
    // into the agent.
    std::lock_guard lk(mu_);
    delegate = loginDelegate_;
    policyAfterLogin = isGetPolicyAfterLogin_;
  }
  GetSdkUi()->presentLoginScreen(layout, platform::Bundle::main().bundlePath() + "/orvantasdkBundle.bundle", param,
                                 delegate, policyAfterLogin);
}

// ---- application authentication, policy, results ------------------------------------------

int LoginAgent::doAppAuthentication(const OptText& internetAddress, const OptText& intranetAddress) {
  // 4 is also what the overload without arguments returns when no saved parameters can be read;
  // 273 below means that memory ran out. Neither case reaches the gateway.
  if (!internetAddress && !intranetAddress) return 4;
  auto* info = static_cast<ORVANTA_GATEWAY_INFO_S*>(std::calloc(1, sizeof(ORVANTA_GATEWAY_INFO_S)));
  if (info == nullptr) return 273;
  if (internetAddress) splitAddress(*internetAddress, &info->pcInternetAddress, &info->ulInternetPort);
  if (intranetAddress) splitAddress(*intranetAddress, &info->pcIntranetAddress, &info->ulIntranetPort);
  const int result = Orvanta_API_DoAppAuthentication(info);
  // The texts go before the structure that holds their pointers.
  freeGatewayTexts(info);
  std::free(info);
  return result;
}

int LoginAgent::doAppAuthentication() {
  ORVANTA_LOGIN_PARAM_S* record = nullptr;
  if (Orvanta_API_GetLoginParam(&record) != 0 || record == nullptr) {
    Orvanta_API_FreeLoginParam(record);
    return 4;
  }
  // The gateway record is part of the login record, so that is freed after the call and not
  // before.
  const int result = Orvanta_API_DoAppAuthentication(record->pstGatewayInfo);
  Orvanta_API_FreeLoginParam(record);
  return result;
}

OptText LoginAgent::getAppPolicySync(bool createTunnel) {
  char* policy = nullptr;
  // The other text getters share this pattern: call, take the text to release it, then return it
  // if the result was 0, else nil.
  const int result = Orvanta_API_GetAppPolicy_Sync(createTunnel ? 1 : 0, &policy);
  OptText text = take(policy);
  return result == 0 ? text : std::nullopt;
}

OptText LoginAgent::getEmailAddress() {
  char* text = nullptr;
  const int result = Orvanta_API_GetEmailAddress(&text);
  OptText out = take(text);
  return result == 0 ? out : std::nullopt;
}

OptText LoginAgent::getServiceTicket() {
  char* text = nullptr;
  const int result = Orvanta_API_GetServiceTicket(&text);
  OptText out = take(text);
  return result == 0 ? out : std::nullopt;
}

std::shared_ptr<OrvantaSSOInfo> LoginAgent::getSSOInfo() {
  ORVANTA_SSO_INFO_S* info = nullptr;
  const int result = Orvanta_API_GetSSOInfo(&info);
  // Conversion copies the texts, so the record can be released right after it. It is released
  // after an error as well.
  auto out = result == 0 ? convertWithOrvantaSSOInfo(info) : nullptr;
  Orvanta_Login_FreeSSOInfo(info);
  return out;
}

std::shared_ptr<OrvantaUserInfo> LoginAgent::getUserInfo() {
  ORVANTA_USER_INFO_S* info = nullptr;
  const int result = Orvanta_API_GetUserInfo(&info);
  auto out = result == 0 ? convertWithOrvantaUserInfo(info) : nullptr;
  Orvanta_Login_FreeUserInfo(info);
  return out;
}

std::optional<platform::CertificateData> LoginAgent::getCertficate() {
  // Without a current identity there is neither certificate nor private key, and both getters
  // return nil.
  auto identity = VorbyMDMIdentity::currentIdentity();
  if (!identity) return std::nullopt;
  return identity->certificate();
}

OptText LoginAgent::getPrivateKey() {
  auto identity = VorbyMDMIdentity::currentIdentity();
  if (!identity) return std::nullopt;
  return identity->identity();
}

// ---- tickets, single sign-on, unified account --------------------------------------------

bool LoginAgent::setTicket(const OptText& ticket) {
  // Tickets are stored under the user name of the base configuration, so without one there is
  // nowhere to put them.
  const std::string user = baseUserName();
  if (user.empty()) {
    TLOG(DIAG_LEVEL_ERR, "setTicket un is null");
    return false;
  }
  if (!ticket) {
    TLOG(DIAG_LEVEL_ERR, "setTicket ticket is nil");
    return false;
  }
  // Only 0 is a saved ticket: the key space fails with -100 or its write's
  // own code as well.
  if (KeySpace_API_SaveTicketInfo(user.c_str(), ticket->c_str()) != 0) {
    TLOG(DIAG_LEVEL_ERR, "setTicket SaveTicketInfo failed");
    return false;
  }
  TLOG(DIAG_LEVEL_NOTICE, "setTicket SaveTicketInfo ok");
  return true;
}

bool LoginAgent::clearTicket() {
  const std::string user = baseUserName();
  if (user.empty()) {
    TLOG(DIAG_LEVEL_ERR, "clearTicket un is null");
    return false;
  }
  // Clearing overwrites the user's ticket with an empty text; it uses the same call as setTicket
  // and can fail in the same way.
  if (KeySpace_API_SaveTicketInfo(user.c_str(), "") != 0) {
    TLOG(DIAG_LEVEL_ERR, "clearTicket SaveTicketInfo failed");
    return false;
  }
  TLOG(DIAG_LEVEL_NOTICE, "clearTicket SaveTicketInfo ok");
  return true;
}

void LoginAgent::clearSSOSession() { Orvanta_API_ClearToKen(); }

OptText LoginAgent::getUnifiedAccount() {
  char* account = nullptr;
  // The return code is not looked at: failure shows as a null text, and null and "" both become
  // nil, meaning no account.
  KeySpace_API_GetPubAccount(&account);
  OptText out = take(account);
  return filled(out) ? out : std::nullopt;
}

int LoginAgent::getUnifiedAccoutStatus(const OptText& name) {
  // An empty name is logged but does not end the call: the answer is 1 without an account and
  // otherwise 2, since the stored account is not empty and cannot match.
  if (!filled(name)) TLOG(DIAG_LEVEL_ERR, "Unified Acc Status: input parama is null");
  const OptText account = getUnifiedAccount();
  if (!account) {
    TLOG(DIAG_LEVEL_ERR, "Unified Acc Status: logout");
    return 1;
  }
  if (name && *name == *account) {
    TLOG(DIAG_LEVEL_ERR, "Unified Acc Status: normal");
    return 0;
  }
  TLOG(DIAG_LEVEL_ERR, "Unified Acc Status: change");
  return 2;
}

void LoginAgent::clearSavedUserInfo() {
  std::lock_guard lk(mu_);
  // Drops the user from the parameters in memory; addresses and the other settings remain.
  if (savedLoginParam_) savedLoginParam_->userInfo.reset();
}

bool LoginAgent::deleteUnifiedAccount(bool clearSaved) {
  if (Orvanta_SDK_Config_GetEnableUnifiedAccountStatus() == 0) {
    TLOG(DIAG_LEVEL_NOTICE, "Unified Acc : not enable");
    return false;
  }
  // The key space goes first. If it fails, the saved user and the login flag are untouched and the
  // user stays logged in.
  const int result = KeySpace_API_DeleteUnifiedAccount();
  if (result != 0) {
    TLOG(DIAG_LEVEL_ERR, "Unified Acc : logout failed with error code = %d", result);
    return false;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Unified Acc : success logout");
  if (clearSaved) clearSavedUserInfo();
  Orvanta_Login_CleanLoginFlag();
  return true;
}

void LoginAgent::showLoginAfterLogout(const std::shared_ptr<SDKObject>& delegate) {
  // Freshly loaded parameters, which can be null when nothing is saved; the screen is then opened
  // with type 0.
  auto param = getLoginParam();
  if (param) {
    param->loginBackgroud = false;
    // The object is also savedLoginParam_, so the user disappears from there too.
    param->userInfo.reset();
  }
  {
    std::lock_guard lk(mu_);
    // Set before the screen is presented, because gotoLoginPageWithLoginParam takes the delegate
    // from the field. The lock ends with this block, as that method locks again.
    loginDelegate_ = delegate;
  }
  gotoLoginPageWithLoginParam(param, param ? param->loginType : 0);
}

// Leaves the user in savedLoginParam_, unlike the other two overloads.
bool LoginAgent::logoutUnifiedAccount() { return deleteUnifiedAccount(false); }

bool LoginAgent::logoutUnifiedAccount(bool background, const std::shared_ptr<SDKObject>& delegate) {
  // Ends here if unified accounts are disabled or the deletion failed, so a failed logout does not
  // open the login screen.
  if (!deleteUnifiedAccount(true)) return false;
  if (!background) {
    TLOG(DIAG_LEVEL_NOTICE, "Unified Acc : success logout and show login UI.");
    showLoginAfterLogout(delegate);
  }
  return true;
}

bool LoginAgent::logoutUnifiedAccount(const std::shared_ptr<OrvantaUALogoutOption>& option) {
  if (!option) {
    TLOG(DIAG_LEVEL_ERR, "Unified Acc :(OrvantaUALogoutOption *)option : param is invalid.");
    return false;
  }
  if (Orvanta_SDK_Config_GetEnableUnifiedAccountStatus() == 0) {
    TLOG(DIAG_LEVEL_ERR, "Unified Acc :(OrvantaUALogoutOption *)option : not enable");
    return false;
  }
  // This variant goes through the SDK's logout call, which takes the session choice, instead of
  // deleting from the key space itself. The local clean-up again waits for a result of 0.
  const int result = Orvanta_Logout_Unified_Account(option->isCleanSession ? 1 : 0);
  if (result != 0) {
    TLOG(DIAG_LEVEL_ERR, "Unified Acc :(OrvantaUALogoutOption *)option: logout failed with error code = %d", result);
    return false;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Unified Acc :(OrvantaUALogoutOption *)option: success logout");
  clearSavedUserInfo();
  Orvanta_Login_CleanLoginFlag();
  // The option holds its delegate weakly. If it is gone by now, lock() gives null and the screen
  // is shown without one.
  if (!option->isBackground) showLoginAfterLogout(option->loginDelegate.lock());
  return true;
}

// ---- settings pages -----------------------------------------------------------------------

bool LoginAgent::addCustomSetting(const std::string& title, const std::shared_ptr<SDKObject>& viewController) {
  std::lock_guard lk(mu_);
  // The two lists are parallel: entry i of one belongs to entry i of the other. Both grow under
  // the same lock, and a null controller is stored too, so the positions keep matching.
  if (!tittleOfCustomViews_) tittleOfCustomViews_.emplace();
  if (!customViewControllers_) customViewControllers_.emplace();
  tittleOfCustomViews_->push_back(title);
  customViewControllers_->push_back(viewController);
  return true;
}

std::optional<std::vector<std::string>> LoginAgent::getTittleOfCustomViews() const {
  std::lock_guard lk(mu_);
  // Nil until the first page is added, afterwards a copy that later additions do not change.
  return tittleOfCustomViews_;
}

std::optional<std::vector<std::shared_ptr<SDKObject>>> LoginAgent::getCustomViewControllers() const {
  std::lock_guard lk(mu_);
  return customViewControllers_;
}

}  // namespace orv::sdk
