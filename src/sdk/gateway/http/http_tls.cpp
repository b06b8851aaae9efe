// TLS context hook of the client's transfers: the user's client certificate
// and the gateway certificate check (sdk/identity/gateway_trust.h) of every
// transfer. Only with the opt-out (Orvanta_API_SetAllowUnverifiedGateway)
// do the switches decide as they used to: the check runs when the runtime
// record's gateway-authentication flag is set.
#include <cstdlib>
#include <cstring>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/context/ctx_state.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/identity/gateway_trust.h"
#include "sdk/identity/identity.h"
#include "security/cert/cert.h"
#include "security/keyspace/keyspace.h"
#include "tunnel/api/kvy_api.h"

namespace {

// Prepares the TLS context of a transfer: it loads the user's certificate and key, then settles
// how the gateway's chain is judged. Without the opt-out, GatewayTrust_SetUpTransfer does the
// second part and its failure ends the transfer; with it, the runtime flag decides whether CA
// certificates are added and the verify callback installed. That callback tests the opt-out again
// for itself, as it also serves contexts this hook has not set up. Certificate data and text
// arrays obtained on the way are released through the two Free helpers.
void FreeCertInfo(KeySpace_CertInfo& info) {
  std::free(info.pcCert);
  std::free(info.pcPriv);
  std::free(info.pcPass);
  info = KeySpace_CertInfo{};
}

void FreeTexts(char** texts, int count) {
  if (texts == nullptr) return;
  for (int i = 0; i < count; ++i) std::free(texts[i]);
  std::free(texts);
}

// Without a runtime record the answer is false.
bool GatewayCheckOn() {
  auto runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  return runtime && runtime->ulAuthGatewayInEffect != 0;
}

}  // namespace

void Orvanta_httpclient_setClientCertAndKey(void* sslctx) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  if (ctx == nullptr) return;
  KeySpace_CertInfo info{};
  if (Orvanta_SDK_GetClientCert(&info) != 0 || info.pcCert == nullptr || info.ulCertLen == 0) {
    // The call may have filled some fields before it failed. As info starts zeroed, the unfilled
    // ones are null, which free ignores.
    FreeCertInfo(info);
    return;
  }
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  if (KVY_API_ParseCert(&info, &cert, &key) == 0 && cert != nullptr && key != nullptr) {
    Orvanta_Cert_UseCert(ctx, cert);
    Orvanta_Cert_UsePriv(ctx, key);
  } else {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_iOS_sslctxfun: client certificate unreadable");
  }
  // Runs after both branches, so a parse that produced just one of the two objects is released
  // too.
  KVY_API_FreeCert(&cert, &key);
  FreeCertInfo(info);
}

int Orvanta_iOS_sslctxfun(void* curl, void* sslctx, void* hostName) {
  if (curl == nullptr || sslctx == nullptr) return CURLE_SSL_CACERT;
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  // Returns nothing: a missing or unreadable client certificate does not stop the transfer here,
  // and the gateway check is still set up.
  Orvanta_httpclient_setClientCertAndKey(ctx);
  if (Orvanta_API_GetAllowUnverifiedGateway() == 0) {
    if (orv::sdk::GatewayTrust_SetUpTransfer(curl, ctx, static_cast<const char*>(hostName)) != 0) {
      // libcurl ends the transfer with the error its context callback returns.
      return CURLE_SSL_CACERT;
    }
    return 0;
  }
  if (GatewayCheckOn()) {
    char** cas = nullptr;
    int count = 0;
    if (KVY_API_GetCACerts(&cas, &count) != 0 || count <= 0) {
      TLOG(DIAG_LEVEL_ERR, "Orvanta_iOS_sslctxfun: add sdk ca certs failed");
    }
    // With a count of 0 nothing is added, but the callback below is still installed and gives the
    // verdict.
    for (int i = 0; i < count; ++i) {
      if (cas[i] == nullptr) continue;
      Orvanta_Cert_AddCertToSslctx(ctx, reinterpret_cast<const unsigned char*>(cas[i]),
                                   static_cast<int>(std::strlen(cas[i])));
    }
    FreeTexts(cas, count);
    // Replaces OpenSSL's own chain verification for this context. hostName comes back as the
    // callback's second argument, so it must stay valid until the handshake is over.
    SSL_CTX_set_cert_verify_callback(ctx, &Orvanta_iOS_ssl_app_verify_callback, hostName);
  }
  return 0;
}

int Orvanta_iOS_ssl_app_verify_callback(x509_store_ctx_st* ctx, void* hostName) {
  // The tunnel's contexts carry the gateway's name or address in their
  // verification parameters.
  if (Orvanta_API_GetAllowUnverifiedGateway() == 0) return orv::sdk::GatewayTrust_Verify(ctx, hostName);
  char** chain = nullptr;
  int chainCount = 0;
  char** issuers = nullptr;
  int issuerCount = 0;
  if (Orvanta_Cert_ParseX509StoreCtx(ctx, &chain, &chainCount, &issuers, &issuerCount) != 1) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_iOS_ssl_app_verify_callback: no chain");
    // The return value 0 refuses the handshake; the error set here is the reason OpenSSL reports
    // for it.
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    return 0;
  }
  const int verdict = orv::sdk::Utils::verifyCertificates(chain, chainCount, issuers, issuerCount,
                                                          static_cast<const char*>(hostName));
  FreeTexts(chain, chainCount);
  FreeTexts(issuers, issuerCount);
  if (verdict != 1) X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_UNTRUSTED);
  return verdict == 1 ? 1 : 0;
}
