// The synchronous gateway authentication and the small entries around it.
#include "sdk/gateway/login/login_gwauth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/config/mdm_records.h"
#include "sdk/context/ctx_state.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/gateway_requests.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_priv.h"
#include "sdk/gateway/login/login_tunnel.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/osal/osal.h"
#include "sdk/watchlog/watchlog.h"
#include "security/crypt/app_crypt.h"
#include "security/fsm/fsm.h"

using namespace orv::login;

namespace {


struct TextOwner {
  void operator()(char* p) const { FreeText(p); }
};
using OwnedText = std::unique_ptr<char, TextOwner>;

struct SecretOwner {
  void operator()(char* p) const { FreeWiped(p); }
};
using OwnedSecret = std::unique_ptr<char, SecretOwner>;

bool Same(const std::optional<std::string>& stored, const char* text) {
  const std::string a = stored.value_or("");
  return a == (text != nullptr ? text : "");
}

// Sets the store's steady key of the user name without its suffix from the
// OS layer's key seed. Without a seed nothing of this user could be kept or
// read back, so that is the store's "key not available".
int SetSteadyKeyFor(const char* userName) {
  OwnedSecret seed(Orvanta_OS_API_GetKeySeed());
  if (IsEmpty(seed.get())) {
    TLOG(DIAG_LEVEL_ERR, "SetSteadyKey : no key seed");
    return FSM_ERR_NO_KEY;
  }
  OwnedText bare(Orvanta_Login_ClearSuffix(userName));
  const int rc = KVY_API_SetSteadyKey(bare ? bare.get() : userName, seed.get());
  if (rc != 0) TLOG(DIAG_LEVEL_ERR, "SetSteadyKey : failed with %d", rc);
  return rc;
}

bool OfflineTooLong() { return Orvanta_SDK_isDenailOffline() == 0; }

// Drops what a refused login must not leave usable: the token in memory and
// in the key space, the refused password, the had-login flag, the tunnel.
void DropRefusedLogin(const ORVANTA_LOGIN_PARAM_S* param, int rc) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  if (auto runtime = Orvanta_SDK_Config_GetRuntimeConfig(); runtime && ctx != nullptr) {
    std::lock_guard guard(ctx->lock);
    runtime->ssoToken.Set(std::nullopt);
  }
  if (!IsEmpty(UserName(param))) KeySpace_API_DeleteSSOInfo(UserName(param));
  if (rc == -5) Orvanta_Login_ClearUserPassword(UserName(param), Password(param));
  Orvanta_Login_CleanLoginFlag();
  Orvanta_L4VPN_DestroyTunnel();
}

// The login time of a new user (or of a configuration that lacked one).
void RenewLoginTime(const ORVANTA_LOGIN_PARAM_S* param) {
  if (param->pcServiceType == nullptr || std::strcmp(param->pcServiceType, "home") != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "DoGatewayAuthentication :user switch,refresh sdk app loginTime.");
    Orvanta_SDK_Config_DelLoginTime();
    Orvanta_SDK_Config_SaveLoginTime();
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "DoGatewayAuthentication :user switch,refresh orvanta loginTime.");
    KeySpace_API_DelLoginTime(UserName(param));
    KeySpace_API_SaveLoginTime(UserName(param));
  }
}

// After a successful login exchange: configuration, key space, times.
// 0 to go on; a non-zero result ends the authentication; *stop with 0
// ends it as well (nothing saved).
int SaveAcceptedLogin(const ORVANTA_LOGIN_PARAM_S* input, const ORVANTA_LOGIN_PARAM_S* param) {
  Orvanta_Login_SetNeedPassword(1);
  const bool switched = Orvanta_Login_CheckUserSwith(input) == 0;
  if (Orvanta_API_GetCtx() == nullptr) return ORVANTA_ERR_NO_CTX;
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  const bool firstUse = !base || !base->userName || base->userName->empty();
  if (firstUse) {
    if (int rc = SetSteadyKeyFor(UserName(param)); rc != 0) return rc;
    // Pending first: a verdict the background run lands is not overwritten.
    // Without a thread for it the state stays pending, and the login runs
    // the check itself once the user is saved (below).
    Orvanta_SDK_Config_SetAppAuthRuntime(2);
    (void)Orvanta_Login_DoAppAuthenticationAsyn(param->pstGatewayInfo);
  }
  if (switched || firstUse || !base->serviceType || base->serviceType->empty()) RenewLoginTime(param);
  Orvanta_Login_SaveDetailUserinfo(UserName(param));
  // A login whose parameters cannot be kept is not a success: the next
  // start would know nothing of it.
  if (int rc = Orvanta_SDK_Config_SaveLoginParam(param); rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "DoGatewayAuthentication : failed to save login param in %s, %d",
         Orvanta_SDK_Config_GetConfigRoot(), rc);
    return ORVANTA_ERR_CONFIG_WRITE;
  }
  // The key space's save reports nothing; its first write, the user's name,
  // tells whether the keychain keeps anything of it.
  if (int rc = KeySpace_API_SaveUsername(UserName(param)); rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "DoGatewayAuthentication : the keychain does not keep the user, %d", rc);
    return ORVANTA_ERR_KEYCHAIN;
  }
  KeySpace_API_SaveLoginParam(param);
  Orvanta_SDK_RefreshLoginTime();
  Orvanta_SDK_Tracker_FirstSetEnable();
  return 0;
}

}  // namespace

void Orvanta_Tracker_Log(const char* action, uint32_t startMs, int result) {
  char fragment[128];
  std::snprintf(fragment, sizeof(fragment), "\"result\":\"%s\",\"ErrorCode\":%d,\"keep-time\":%u",
                result == 0 ? "success" : "fail", result, Tracker_API_GetTimestamp() - startMs);
  Tracker_API_FormatLogDate(action, "duration", fragment);
}

int Orvanta_API_DoGatewayAuthentication_Sync(uint32_t autoLogin, ORVANTA_LOGIN_PARAM_S* input) {
  // The user type and the auto-login wish of this call; the start of the
  // usage record's duration.
  Orvanta_Login_SetUserType(input != nullptr ? input->pcUserType : nullptr);
  if (input != nullptr && (autoLogin == 1 || input->ulAutoLogin == 1)) input->ulAutoLogin = 1;
  const uint32_t start = Tracker_API_GetTimestamp();
  // The main app itself logging in: the SDK's own device-management check
  // stays off.
  if (input != nullptr && input->pcServiceType != nullptr && std::strcmp(input->pcServiceType, "home") == 0) {
    MDMSDK_API_SetIsMdmManager(1);
  }
  // Nothing to log in with before the start made the context or once the
  // clean-up began; the clean-up waits for a login that started.
  const orv::sdk::CtxUse use;
  if (!use) {
    TLOG(DIAG_LEVEL_ERR, "DoGatewayAuthentication : sdk uninitialzed");
    return ORVANTA_ERR_NO_CTX;
  }
  // A suffix given apart is joined to the user name as stored, and a changed
  // suffix drops the stored password.
  if (input != nullptr && !IsEmpty(input->pcUserNameSuffix) && !IsEmpty(UserName(input)) &&
      std::strchr(UserName(input), ORVANTA_LOGIN_SUFFIX_SEPARATOR) == nullptr) {
    char* combined = Orvanta_Login_CombineUserNameSuffix(UserName(input), input->pcUserNameSuffix);
    if (combined == nullptr) return ORVANTA_LOGIN_ERR_MEMORY;
    FreeText(input->pstUserInfo->pcUserName);
    input->pstUserInfo->pcUserName = combined;
  }
  Orvanta_CheckSuffix(input != nullptr ? input->pcUserNameSuffix : nullptr);
  Orvanta_Login_DisplayLoginParam(input);
  // The complete parameters: the input over the public account or over the
  // SDK's own configuration.
  ORVANTA_LOGIN_PARAM_S* raw = nullptr;
  int rc = Orvanta_SDK_Config_GetEnableUnifiedAccountStatus() == 1
               ? Orvanta_Login_CombineUnifiedAccountWithUserInput(&raw, input)
               : Orvanta_Login_CombineLoginParam(&raw, input);
  OwnedParam param(raw);
  if (rc != 0 || !param) {
    TLOG(DIAG_LEVEL_ERR, "DoGatewayAuthentication : failed to combine login param");
    if (rc == 0) rc = ORVANTA_LOGIN_ERR_MEMORY;
    Orvanta_Tracker_Log("login", start, rc);
    return rc;
  }
  // Whether this login checks the gateway's certificate, for the requests
  // it is about to make.
  if (auto runtime = Orvanta_SDK_Config_GetRuntimeConfig(); runtime) {
    std::lock_guard guard(Orvanta_API_GetCtx()->lock);
    runtime->ulAuthGatewayInEffect = param->ulAuthGateway;
  }
  bool pendingAppAuth = false;
  do {
    // An app the gateway refused does not log in.
    rc = Orvanta_Login_CheckAppAuthentication(param->pstGatewayInfo);
    if (rc != 0) break;
    // No device network: answer at once (too long offline for an auto-login
    // is an error of its own).
    ORVANTA_DEVICE_NET_STATUS_S device{};
    Orvanta_API_GetDeviceNetStatus(&device);
    if (device.ulStatus == ORVANTA_DEVICE_NET_UNREACHABLE) {
      rc = ORVANTA_GATEWAY_UNREACHABLE;
      const auto base = Orvanta_SDK_Config_GetBaseConfig();
      if (base && base->ulAutoLogin == 1 && OfflineTooLong()) {
        TLOG(DIAG_LEVEL_ERR, "DoGatewayAuthentication: long time offline");
        rc = ORVANTA_LOGIN_ERR_OFFLINE_TOO_LONG;
      }
      param.reset();
      Orvanta_Tracker_Log("login", start, rc);
      return rc;
    }
    // The tunnel of the start is still being made for the same user and
    // gateway: wait for its status report so the login goes through it.
    if (Orvanta_Login_CheckNeedDestroyTunnel(param.get()) != 0 && Orvanta_LoginNeedWaitTunnelStatus() == 0) {
      TLOG(DIAG_LEVEL_NOTICE, "DoGatewayAuthentication : waiting for tunnel callback");
      TLOG(DIAG_LEVEL_NOTICE,
           "DoGatewayAuthentication : the tunnel the start began has not reported yet; up to %u s for its first "
           "status, or until it makes no tunnel",
           static_cast<unsigned>(ORVANTA_LOGIN_TUNNEL_WAIT_SECONDS));
      // Ended by the status report, or by the start's creation giving up
      // (it clears the mark): never held for a report nobody will send.
      Orvanta_L4VPN_Wait_Session_Update(ORVANTA_LOGIN_TUNNEL_WAIT_SECONDS,
                                        [] { return Orvanta_API_GetTunnelInit() == 1; });
    }
    TLOG(DIAG_LEVEL_NOTICE, "DoGatewayAuthentication : tunnel status %d", Orvanta_L4VPN_GetTunnelStatus());
    // The login exchange with the gateway.
    rc = Orvanta_Gateway_UserAuth(param.get());
    if (rc != 0) {
      // Refused or failed: back to the configured certificate check; a refusal
      // of the credentials drops what they left usable.
      const auto base = Orvanta_SDK_Config_GetBaseConfig();
      if (auto runtime = Orvanta_SDK_Config_GetRuntimeConfig(); runtime) {
        std::lock_guard guard(Orvanta_API_GetCtx()->lock);
        runtime->ulAuthGatewayInEffect = base ? base->ulAuthGateway : 0;
      }
      if (rc == -5 || rc == -9 || (base && base->ulAuthGateway == 0 && param->ulAuthGateway == 1)) {
        DropRefusedLogin(param.get(), rc);
      }
      break;
    }
    // Accepted: keep the parameters, login time and detail info.
    rc = SaveAcceptedLogin(input, param.get());
    if (rc != 0) break;
    // The app authentication of a first use runs now; a refused app ends
    // the login.
    const uint32_t state = Orvanta_SDK_Config_GetAppAuthRuntime();
    if (state == 2) {
      pendingAppAuth = true;
      rc = Orvanta_API_DoAppAuthentication(param->pstGatewayInfo);
      if (rc == 0 || rc == ORVANTA_GATEWAY_UNREACHABLE) {
        TLOG(DIAG_LEVEL_NOTICE,
             "DoGatewayAuthentication : Failed to do app authentication with error code %d,direct to normal operaion",
             rc);
        Orvanta_Login_SetAppAuthResult(0);
        Orvanta_SDK_Config_SetAppAuthRuntime(0);
        rc = 0;
      }
    } else if (state == 1) {
      TLOG(DIAG_LEVEL_ERR, "DoGatewayAuthentication : app unauthencated");
      rc = ORVANTA_APPAUTH_REFUSED;
    }
  } while (false);
  // The start's tunnel creation is over for later logins; the usage record
  // of this login.
  Orvanta_SDK_SetTunnelInit(0);
  param.reset();
  if (pendingAppAuth) return rc;
  if (rc == ORVANTA_GATEWAY_UNREACHABLE && OfflineTooLong()) {
    const auto base = Orvanta_SDK_Config_GetBaseConfig();
    if (!base || base->ulAutoLogin == 1) rc = ORVANTA_LOGIN_ERR_OFFLINE_TOO_LONG;
  }
  Orvanta_Tracker_Log("login", start, rc);
  return rc;
}

int Orvanta_Login_CheckUserSwith(const ORVANTA_LOGIN_PARAM_S* input) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  if (ctx == nullptr || input == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "CheckUserSwith : user match err input");
    return ORVANTA_LOGIN_NO_SWITCH;
  }
  // No base configuration yet is the first use as well.
  if (!base || !base->userName || base->userName->empty()) {
    TLOG(DIAG_LEVEL_NOTICE, "CheckUserSwith : user first use");
    return ORVANTA_LOGIN_NO_SWITCH;
  }
  const char* name = UserName(input);
  if (!IsEmpty(name) && *base->userName != name) {
    // The session of this run belongs to the process, not to the user.
    std::optional<ORVANTA_RUNTIME_CONFIG_S> kept = Orvanta_SDK_Config_CopyRuntimeConfig();
    TLOG(DIAG_LEVEL_NOTICE, "CheckUserSwith : another user, configuration created again");
    Orvanta_SDK_Config_Erase();
    Orvanta_SDK_Config_Init(name);
    if (auto runtime = Orvanta_SDK_Config_GetRuntimeConfig(); runtime && kept) {
      std::lock_guard guard(ctx->lock);
      runtime->userId = kept->userId;
      runtime->sessionId = kept->sessionId;
      runtime->ulAppAuthState = kept->ulAppAuthState;
      runtime->ssoToken = kept->ssoToken;
      runtime->ulCertCheckMode = kept->ulCertCheckMode;
      runtime->ulCertSource = kept->ulCertSource;
      runtime->ulAuthGatewayInEffect = kept->ulAuthGatewayInEffect;
    }
    return 0;
  }
  const std::optional<std::string>& stored = base->password.Get();
  if (stored && !stored->empty() && !IsEmpty(Password(input))) {
    char* plain = nullptr;
    uint32_t length = 0;
    if (Orvanta_DecodeAndDecrypt(stored->c_str(), &plain, &length) == 0 && plain != nullptr) {
      const bool differs = std::string(plain, length) != Password(input);
      std::memset(plain, 0, length);
      std::free(plain);
      if (differs) {
        TLOG(DIAG_LEVEL_NOTICE, "CheckUserSwith : user swtich");
        return 0;
      }
    } else {
      std::free(plain);
    }
  }
  const auto gateway = Orvanta_SDK_Config_GetGatewayConfig();
  const ORVANTA_GATEWAY_INFO_S* info = input->pstGatewayInfo;
  if (!gateway || info == nullptr) return ORVANTA_LOGIN_NO_SWITCH;
  if (Same(gateway->internetAddress, info->pcInternetAddress) &&
      Same(gateway->intranetAddress, info->pcIntranetAddress)) {
    return ORVANTA_LOGIN_NO_SWITCH;
  }
  return 0;
}

int Orvanta_Login_CheckNeedDestroyTunnel(const ORVANTA_LOGIN_PARAM_S* param) {
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  if (param == nullptr || IsEmpty(UserName(param)) || !base) return ORVANTA_LOGIN_ERR_PARAM;
  const char* why = nullptr;
  if (base->userName && !base->userName->empty() && *base->userName != UserName(param)) {
    why = "CheckTunnelNeedDestroy : user config changed";
  } else if (base->ulAuthGateway != param->ulAuthGateway) {
    why = "CheckTunnelNeedDestroy : authgate config changed";
  } else if (!Same(base->appName, param->pcAppName)) {
    why = "CheckTunnelNeedDestroy : app name changed";
  }
  if (why != nullptr) {
    TLOG(DIAG_LEVEL_NOTICE, "%s", why);
    Orvanta_L4VPN_DestroyTunnel();
    return 0;
  }
  return Orvanta_Login_GatewayPolicyCheck(param);
}

int Orvanta_Login_GatewayPolicyCheck(const ORVANTA_LOGIN_PARAM_S* param) {
  const auto gateway = Orvanta_SDK_Config_GetGatewayConfig();
  const auto runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (!gateway || param == nullptr || param->pstGatewayInfo == nullptr || !runtime) return 1;
  const ORVANTA_GATEWAY_INFO_S* info = param->pstGatewayInfo;
  const bool outerChanged = runtime->ulNetAccessType == 2 && !Same(gateway->internetAddress, info->pcInternetAddress);
  const bool innerChanged = runtime->ulNetAccessType == 1 && !Same(gateway->intranetAddress, info->pcIntranetAddress);
  if (!outerChanged && !innerChanged) return 1;
  TLOG(DIAG_LEVEL_NOTICE, "GatewayPolicyCheck : gateway address changed, destroy tunnel");
  Orvanta_L4VPN_DestroyTunnel();
  return 0;
}

int Orvanta_LoginNeedWaitTunnelStatus(void) {
  if (Orvanta_API_GetTunnelInit() != 1) return 1;
  ORVANTA_DEVICE_NET_STATUS_S device{};
  if (Orvanta_SDK_GetCurDeviceNetStatus(&device) != 0) return 1;
  if (device.ulStatus == ORVANTA_DEVICE_NET_UNREACHABLE) return 1;
  return Orvanta_API_GetNetStatus() == 0 ? 0 : 1;
}

int Orvanta_API_LoginWithoutGatewayAuthentication(const char* userName) {
  if (IsEmpty(userName)) {
    TLOG(DIAG_LEVEL_ERR, "LoginWithoutGatewayAuthentication : invalid parameter");
    return ORVANTA_LOGIN_ERR_PARAM;
  }
  TLOG(DIAG_LEVEL_NOTICE, "LoginWithoutGatewayAuthentication : user %s", userName);
  if (Orvanta_API_GetCtx() == nullptr) return ORVANTA_ERR_NO_CTX;
  if (const auto base = Orvanta_SDK_Config_GetBaseConfig(); base) {
    if (!base->userName || *base->userName != userName) {
      TLOG(DIAG_LEVEL_ERR, "LoginWithoutGatewayAuthentication : Failed to switch user");
      return ORVANTA_ERR_NO_CTX;
    }
    return 0;
  }
  return SetSteadyKeyFor(userName);
}

int Orvanta_API_RedoGatewayAuthentication(void) {
  ORVANTA_LOGIN_PARAM_S* raw = nullptr;
  if (Orvanta_GetLoginParam(&raw) != 0 || raw == nullptr || !HasAddress(raw->pstGatewayInfo)) {
    Orvanta_API_FreeLoginParam(raw);
    TLOG(DIAG_LEVEL_ERR, "RedoGatewayAuthentication : empty login config");
    return ORVANTA_LOGIN_ERR_NO_GATEWAY;
  }
  OwnedParam param(raw);
  return Orvanta_Gateway_UserAuth(param.get());
}

int Orvanta_API_GetGatewayAuthenticationResult(TOOLS_HASH_S** copy) {
  return Orvanta_Login_CopyGatewayAuthenticationResult(copy);
}

void Orvanta_API_ResetGatewayAuthenticationResult(void) { Orvanta_Login_CleanLoginFlag(); }

namespace {
// A copy of one value of a copy of the list: the list's lock is held only
// while it is copied.
int CopyResultValue(const char* key, char** text) {
  if (text == nullptr) return ORVANTA_LOGIN_ERR_PARAM;
  *text = nullptr;
  TOOLS_HASH_S* list = nullptr;
  if (Orvanta_Login_CopyGatewayAuthenticationResult(&list) != 0 || list == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "GetGatewayAuthenticationResult : no result of a login");
    return ORVANTA_LOGIN_ERR_MEMORY;
  }
  TOOLS_HASH_DATA_S k{const_cast<char*>(key), static_cast<int32_t>(std::strlen(key) + 1)};
  TOOLS_HASH_DATA_S v{};
  int rc = 0;
  if (Tools_API_Hash_Get(list, &k, &v) == 0 && v.data != nullptr) {
    *text = strndup(static_cast<const char*>(v.data), static_cast<size_t>(v.len > 0 ? v.len : 0));
    if (*text == nullptr) rc = ORVANTA_LOGIN_ERR_MEMORY;
  }
  Tools_API_Hash_FreeSafe(list);
  return rc;
}
}  // namespace

int Orvanta_API_GetEmailAddress(char** text) { return CopyResultValue("Email_addr", text); }
int Orvanta_API_GetServiceTicket(char** text) { return CopyResultValue("serviceTicket", text); }

int Orvanta_Logout_Unified_Account(uint32_t type) {
  if (type != 0) {
    if (int rc = Orvanta_API_LogoutUserFromGateway(); rc != 0) {
      TLOG(DIAG_LEVEL_ERR, "Logout_Unified_Account : gateway logout failed with %d", rc);
      return rc;
    }
  }
  KeySpace_API_DeleteUnifiedAccount();
  return 0;
}

int Orvanta_Login_SaveDetailUserinfo(const char* userName) {
  OwnedSecret reply(Orvanta_Login_CopyGatewayAuthenticationValue("GatewayAuthenticationResponse"));
  return OrvantaMavlen_Main_ParseAndSaveDetailUserinfo(userName, reply.get());
}
