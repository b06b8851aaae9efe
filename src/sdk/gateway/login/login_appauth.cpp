// Application authentication: the gateway's verdict on this application,
// saved with the app's identity, and the choice between asking again
// synchronously or in the background.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/diagnose/log.h"
#include "sdk/context/sdk_threads.h"
#include "sdk/config/config.h"
#include "sdk/gateway/login/gateway_requests.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_tunnel.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/osal/osal.h"

namespace {

constexpr int kUnreachable = -4;
constexpr int kAsyncFailed = -100;

struct GatewayCopy {
  std::string internet, intranet;
  bool hasInternet = false, hasIntranet = false;
  uint32_t internetPort = 0, intranetPort = 0;
  ORVANTA_GATEWAY_INFO_S View() {
    return {hasInternet ? internet.data() : nullptr, internetPort, hasIntranet ? intranet.data() : nullptr,
            intranetPort};
  }
};

}  // namespace

int Orvanta_API_DoAppAuthentication(const ORVANTA_GATEWAY_INFO_S* info) {
  ORVANTA_DEVICE_NET_STATUS_S device{};
  device.ulStatus = ORVANTA_DEVICE_NET_UNREACHABLE;
  Orvanta_API_GetDeviceNetStatus(&device);
  if (device.ulStatus == ORVANTA_DEVICE_NET_UNREACHABLE) {
    TLOG(DIAG_LEVEL_ERR, "AppAuthen : netstate is NET_TYPE_UNREACHABLE.");
    return kUnreachable;
  }
  ORVANTA_LOGIN_PARAM_S* param = nullptr;
  if (info == nullptr) {
    if (Orvanta_GetLoginParam(&param) != 0 || param == nullptr || param->pstGatewayInfo == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "AppAuthen : require gateway config");
      Orvanta_API_FreeLoginParam(param);
      return ORVANTA_LOGIN_ERR_NO_GATEWAY;
    }
    info = param->pstGatewayInfo;
  }
  const int rc = Orvanta_Gateway_AppAuth(info);
  Orvanta_API_FreeLoginParam(param);
  if (rc == ORVANTA_APPAUTH_REFUSED) {
    Orvanta_Login_SetAppAuthResult(1);
    Orvanta_SDK_Config_SetAppAuthRuntime(1);
  } else if (rc == 0) {
    Orvanta_Login_SetAppAuthResult(0);
    Orvanta_SDK_Config_SetAppAuthRuntime(0);
  }
  return rc;
}

int Orvanta_Login_DoAppAuthenticationAsyn(const ORVANTA_GATEWAY_INFO_S* info) {
  if (info == nullptr) return kAsyncFailed;
  GatewayCopy copy;
  copy.hasInternet = info->pcInternetAddress != nullptr;
  copy.hasIntranet = info->pcIntranetAddress != nullptr;
  if (copy.hasInternet) copy.internet = info->pcInternetAddress;
  if (copy.hasIntranet) copy.intranet = info->pcIntranetAddress;
  copy.internetPort = info->ulInternetPort;
  copy.intranetPort = info->ulIntranetPort;
  if (!orv::sdk::StartThread("AppAuthentication", [copy]() mutable {
        const ORVANTA_GATEWAY_INFO_S view = copy.View();
        const int rc = Orvanta_API_DoAppAuthentication(&view);
        TLOG(DIAG_LEVEL_NOTICE, "Login : app authentication with return code %d", rc);
      })) {
    return kAsyncFailed;
  }
  return 0;
}

int Orvanta_Login_CheckAppAuthentication(const ORVANTA_GATEWAY_INFO_S* info) {
  const uint32_t state = Orvanta_SDK_Config_GetAppAuthRuntime();
  bool sync = false;
  if (state == 1) {
    TLOG(DIAG_LEVEL_NOTICE, "CheckAppAuthentication : app auth failed, try it again");
    sync = true;
  } else if (state == 0) {
    TLOG(DIAG_LEVEL_NOTICE, "CheckAppAuthentication : has been authencated online, no necessary to do it again");
  } else if (const auto saved = Orvanta_SDK_Config_GetAppAuthResult()) {
    char* appId = Orvanta_OS_API_GetAppID();
    const bool ours = saved->ulState == 0 && saved->appId && appId != nullptr && *saved->appId == appId;
    std::free(appId);
    if (!ours) {
      TLOG(DIAG_LEVEL_NOTICE,
           "CheckAppAuthentication : offline result is authencated failed, try to authencate online sync");
      Orvanta_SDK_Config_SetAppAuthRuntime(2);
      sync = true;
    }
  }
  const int rc = sync ? Orvanta_API_DoAppAuthentication(info) : Orvanta_Login_DoAppAuthenticationAsyn(info);
  if (rc != 0) TLOG(DIAG_LEVEL_ERR, "CheckAppAuthentication : failed to authenticated app with error code %d", rc);
  return rc;
}

void Orvanta_Login_SetAppAuthResult(uint32_t verdict) {
  ORVANTA_APP_SIGNATURE_S* signature = nullptr;
  if (Orvanta_OS_API_GetAppSignature(&signature) != 0 || signature == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "failed to get app signature");
    return;
  }
  ORVANTA_APP_AUTH_RESULT_S result;
  result.ulState = verdict;
  if (signature->pcAppId != nullptr) result.appId = std::string(signature->pcAppId);
  if (signature->pcAppPublicKey != nullptr) result.appPublicKey = std::string(signature->pcAppPublicKey);
  std::free(signature->pcAppId);
  std::free(signature->pcAppPublicKey);
  std::free(signature);
  Orvanta_SDK_Config_SaveAppAuthResult(&result);
}
