// The client certificate, token and user-info entry points of the
// application.
#include "sdk/gateway/login/login_cert.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/gateway_requests.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/watchlog/watchlog.h"
#include "sdk/watchlog/watchlog_audit.h"
#include "tunnel/api/kvy_api.h"

namespace {
// The ulCertCheckMode value with which Orvanta_API_SetClientCert stops after saving.
constexpr uint32_t kCertCheckOff = 2;
// The gateway's certificate check answers the application sees unchanged;
// every other refusal is "certificate refused".
constexpr int kCertNotBound = -1009;

// Absent and empty names both become nullopt, so callers need one test. The name is returned as a
// copy and outlives the configuration snapshot it came from.
std::optional<std::string> configuredUser() {
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  if (!base || !base->userName || base->userName->empty()) return std::nullopt;
  return *base->userName;
}
}  // namespace

int Orvanta_API_SetClientCert(const KeySpace_CertInfo* cert) {
  if (cert == nullptr || cert->pcCert == nullptr || cert->ulCertLen == 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_API_SetClientCert : invalid client cert");
    return 1;
  }
  const std::optional<std::string> user = configuredUser();
  const std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  // Both are checked before the save, so a call that returns 1 here has stored nothing.
  if (!user || !runtime) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_API_SetClientCert : no user or runtime config");
    return 1;
  }
  // A failed save does not stop the call. With checking on, the certificate is still imported and
  // used in this run.
  const int saved = KeySpace_API_SaveClientCert(user->c_str(), cert);
  if (saved != 0) TLOG(DIAG_LEVEL_ERR, "Orvanta_API_SetClientCert : save client cert failed %d", saved);
  // With checking off nothing else happens; the caller learns whether the
  // certificate was kept.
  if (runtime->ulCertCheckMode == kCertCheckOff) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_API_SetClientCert : disable cert verify");
    return saved;
  }
  // Read once, so that destroying the tunnel and creating it again stay paired even if the setting
  // changes in between.
  const bool l4vpn = Orvanta_SDK_Config_UseL4VPN() == 1;
  // The old tunnel goes before the import, so the one created below starts with the new
  // certificate already in the library.
  if (l4vpn) Orvanta_L4VPN_DestroyTunnel();
  const int imported = KVY_API_ImportCert(cert, 0, nullptr);
  if (imported != 0) TLOG(DIAG_LEVEL_ERR, "Orvanta_API_SetClientCert : import cert failed %d", imported);
  if (l4vpn) {
    const int created = Orvanta_API_CreateTunnel();
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_API_SetClientCert : create tunnel again %d", created);
    // The results of the import and the tunnel creation are only logged on this path. A caller
    // that gets 0 knows the certificate was saved, not that the tunnel is up.
    return saved;
  }
  // Without the L4 VPN the gateway's answer is the result, and a failed save shows in the log
  // alone.
  const int checked = Orvanta_Gateway_Auth();
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_API_SetClientCert : cert check %d", checked);
  // For example, -1009 is returned as it is, while -5 becomes -1010.
  if (checked == 0 || checked == ORVANTA_CERT_ERR_NONE || checked == kCertNotBound) return checked;
  return ORVANTA_CERT_ERR_REFUSED;
}

int Orvanta_API_GetClientCert(KeySpace_CertInfo* cert) {
  if (cert == nullptr) return 1;
  const std::optional<std::string> user = configuredUser();
  if (!user) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_API_GetClientCert : no configured user");
    return 1;
  }
  const int rc = KeySpace_API_GetClientCert(user->c_str(), cert);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_API_GetClientCert : read failed %d", rc);
    return rc;
  }
  // Written after a successful read only, and it records the certificate's length, not its
  // content.
  WatchLog_Api_WriteLog(WATCHLOG_OP_CERT_READ, "keyspace_client_certificate", cert->ulCertLen);
  return 0;
}

int Orvanta_API_DeleteClientCert(void) {
  const std::optional<std::string> user = configuredUser();
  if (!user) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_API_DeleteClientCert : no configured user");
    return 1;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_API_DeleteClientCert username %s", user->c_str());
  // Touches the key space alone; a certificate already imported into the tunnel library and a
  // running tunnel are not changed here.
  return KeySpace_API_DeleteClientCert(user->c_str());
}

void Orvanta_API_ClearToKen(void) {
  // The token is kept in two places. The one in memory is cleared under the context's lock, which
  // is released before the key space is called; without a context the saved one is still deleted.
  if (ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx()) {
    std::lock_guard guard(ctx->lock);
    if (ctx->pstRuntimeConfig) ctx->pstRuntimeConfig->ssoToken.Set(std::nullopt);
  }
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  if (!base || !base->userName) return;
  const int rc = KeySpace_API_DeleteSSOInfo(base->userName->c_str());
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_API_ClearToKen : delete sso info %d", rc);
}

int Orvanta_API_GetUserInfo(ORVANTA_USER_INFO_S** info) {
  if (info == nullptr) return ORVANTA_LOGIN_ERR_PARAM;
  // The output is checked first, so a null pointer gives -1007 even for an app that is not
  // authenticated. On success the caller owns the record, just as Orvanta_GetLoginParam takes it
  // over into its own.
  if (Orvanta_SDK_Config_IsAppAuthRel() != 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_API_GetUserInfo : Not check app or check app failed.");
    return ORVANTA_CERT_ERR_APP_UNAUTHENTICATED;
  }
  return Orvanta_API_GetUserInfo_WithoutAppAuthCheck(info);
}
