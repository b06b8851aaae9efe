// The public (unified) account: the switch decision at start-up, the sync
// after a switch and the unified login param.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/gateway/login/login_account.h"
#include "sdk/gateway/login/login_param.h"

namespace {

struct FreedText {
  char* p = nullptr;
  ~FreedText() { free(p); }
  bool empty() const { return p == nullptr || *p == '\0'; }
};

char* Dup(const std::optional<std::string>& s) { return s ? strdup(s->c_str()) : nullptr; }

bool ReplaceCopy(char** field, const char* value) {
  char* copy = value != nullptr ? strdup(value) : nullptr;
  if (value != nullptr && copy == nullptr) return false;
  free(*field);
  *field = copy;
  return true;
}

}  // namespace

int Orvanta_Equal_To_PubAccount(const char* name) {
  if (name == nullptr) return 1;
  FreedText pub;
  if (KeySpace_API_GetPubAccount(&pub.p) != 0 || pub.empty()) return 1;
  return strcmp(name, pub.p);
}

uint32_t Orvanta_Need_Switch_Account(const char* currentName) {
  FreedText pubTime;
  if (KeySpace_API_GetLoginTime(nullptr, &pubTime.p) != 0 || pubTime.empty()) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_Need_Switch_ac no need switch,pub ac login time is null");
    return 0;
  }
  FreedText appTime;
  if (Orvvanta_SDK_Config_GetLoginTime(&appTime.p) == 0 && appTime.p != nullptr &&
      KeySpace_API_DiffLoginTime(appTime.p, pubTime.p) >= 0) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_Need_Switch_ac no need switch,app's login time is beinger then pub ac ");
    return 0;
  }
  FreedText pub;
  if (KeySpace_API_GetPubAccount(&pub.p) == 0 && !pub.empty() && Orvanta_Equal_To_PubAccount(currentName) != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_Need_Switch_ac  switch ac");
    return 1;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_Need_Switch_ac no need switch,app's login name is same with pub ac ");
  return 0;
}

void Orvanta_SDK_SyncPubAccount(const char* name) {
  if (name == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_SDK_SyncPubAccount u name null");
    return;
  }
  if (Orvanta_Equal_To_PubAccount(name) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_SDK_SyncPubAccount: %s is not the public account", name);
    return;
  }
  ORVANTA_LOGIN_PARAM_S* param = nullptr;
  if (KeySpace_API_GetLoginParam(name, &param) != 0 || param == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_SDK_SyncPubAccount: get login param failed");
    return;
  }
  FreedText password;
  ORVANTA_GATEWAY_INFO_S* gateway = nullptr;
  KeySpace_API_GetPubPassword(&password.p);
  KeySpace_API_GetPubGatewayInfo(&gateway);
  if (password.p != nullptr && gateway != nullptr) {
    if (param->pstUserInfo == nullptr) {
      param->pstUserInfo = static_cast<ORVANTA_USER_INFO_S*>(calloc(1, sizeof(ORVANTA_USER_INFO_S)));
    }
    if (param->pstUserInfo != nullptr) {
      if (param->pstUserInfo->pcPassword != nullptr) {
        memset(param->pstUserInfo->pcPassword, 0, strlen(param->pstUserInfo->pcPassword));
      }
      ReplaceCopy(&param->pstUserInfo->pcPassword, password.p);
    }
    Orvanta_Login_FreeGatewayInfo(param->pstGatewayInfo);
    param->pstGatewayInfo = gateway;
    gateway = nullptr;
  }
  Orvanta_Login_FreeGatewayInfo(gateway);
  if (password.p != nullptr) memset(password.p, 0, strlen(password.p));

  ORVANTA_LOGIN_PARAM_S* current = nullptr;
  if (Orvanta_GetLoginParam(&current) == 0 && current != nullptr) {
    ReplaceCopy(&param->pcServiceType, current->pcServiceType);
    const char* app = current->pcAppName != nullptr && *current->pcAppName != '\0' ? current->pcAppName
                                                                                    : current->pcServiceType;
    ReplaceCopy(&param->pcAppName, app);
    ReplaceCopy(&param->pcUserType, current->pcUserType);
    param->ulAuthGateway = current->ulAuthGateway;
    param->ulAutoLogin = current->ulAutoLogin;
    param->ulConnectType = current->ulConnectType;
    param->ulTokenEnable = current->ulTokenEnable;
    param->ulUseSecureTransfer = current->ulUseSecureTransfer;
    Orvanta_API_FreeLoginParam(current);
  } else {
    param->ulAutoLogin = 1;
    param->ulUseSecureTransfer = 1;
    param->ulConnectType = ORVANTA_LOGIN_UNSET;
    param->ulAuthGateway = 0;
    ReplaceCopy(&param->pcServiceType, "SDK");
  }
  Orvanta_SDK_Config_SaveLoginParam(param);
  Orvanta_API_FreeLoginParam(param);
}

void Orvanta_SDK_GetUnifiedLoginParam(ORVANTA_LOGIN_PARAM_S** out) {
  if (out == nullptr) return;
  *out = nullptr;
  auto* param = static_cast<ORVANTA_LOGIN_PARAM_S*>(calloc(1, sizeof(ORVANTA_LOGIN_PARAM_S)));
  auto* user = static_cast<ORVANTA_USER_INFO_S*>(calloc(1, sizeof(ORVANTA_USER_INFO_S)));
  bool ok = param != nullptr && user != nullptr;
  if (ok) {
    param->pstUserInfo = user;
    user = nullptr;
    KeySpace_API_GetPubAccount(&param->pstUserInfo->pcUserName);
    KeySpace_API_GetPubPassword(&param->pstUserInfo->pcPassword);
    KeySpace_API_GetPubGatewayInfo(&param->pstGatewayInfo);
    if (auto base = Orvanta_SDK_Config_GetBaseConfig()) {
      param->pcServiceType = Dup(base->serviceType);
      const auto& app = base->appName && !base->appName->empty() ? base->appName : base->serviceType;
      param->pcAppName = Dup(app);
      ok = (!base->serviceType || param->pcServiceType != nullptr) && (!app || param->pcAppName != nullptr);
      param->ulAuthGateway = base->ulAuthGateway;
      param->ulAutoLogin = base->ulAutoLogin;
      param->ulConnectType = base->ulConnectType;
      param->ulUseSecureTransfer = base->ulUseSecureTransfer;
    } else {
      param->ulAutoLogin = 1;
      param->ulUseSecureTransfer = 1;
      param->ulConnectType = ORVANTA_LOGIN_UNSET;
      param->ulAuthGateway = 0;
    }
  }
  if (!ok) {
    free(user);
    Orvanta_API_FreeLoginParam(param);
    TLOG(DIAG_LEVEL_ERR, "Orvanta_SDK_GetUnifiedAccount: error out of memory");
    return;
  }
  *out = param;
}
