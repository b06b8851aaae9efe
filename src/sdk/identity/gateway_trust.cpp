// Gateway certificate check (see gateway_trust.h).
#include "sdk/identity/gateway_trust.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>

#include "base/diagnose/log.h"
#include "sdk/identity/identity.h"
#include "security/cert/cert.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/http/url_host.h"

namespace orv::sdk {
namespace {

// Decides whether a TLS handshake with the gateway may go on. The SetUp functions prepare a
// context before connections are made from it: they add the CA table, store the expected name or
// address, and install GatewayTrust_Verify. OpenSSL then calls that function in each handshake,
// where the chain is judged first and the leaf's names second. The two phases share the
// verification parameters and the altHost pointer, which is stored and not copied.
void FreeTexts(char** texts, int count) {
  if (texts == nullptr) return;
  for (int i = 0; i < count; ++i) std::free(texts[i]);
  std::free(texts);
}

// The leaf names the alternate name when one is given (the gateway's
// configured name, where the URL carries an address found for it), else
// the address or one of the host names of the parameters.
bool NamesMatch(X509* leaf, X509_VERIFY_PARAM* param, const char* altHost, bool* any, bool* byAddress) {
  *any = false;
  *byAddress = false;
  // An alternate name replaces the names in the parameters; they are not tried as a fallback when
  // it fails to match.
  if (altHost != nullptr && *altHost != '\0') {
    *any = true;
    *byAddress = orv::http::IsIpLiteral(altHost);
    // Both checks return 1 for a match, 0 for none and a negative number on error, so comparing
    // with 1 turns errors into a refusal. The flag refuses wildcards inside a label, such as
    // "gw*.example.com", while "*.example.com" still matches.
    return *byAddress ? X509_check_ip_asc(leaf, altHost, 0) == 1
                      : X509_check_host(leaf, altHost, 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
  }
  bool ok = false;
  // get1 hands over an allocated string, hence the OPENSSL_free below; get0_host lends its
  // pointer, which must not be freed.
  if (char* ip = X509_VERIFY_PARAM_get1_ip_asc(param); ip != nullptr) {
    *any = *byAddress = true;
    ok = X509_check_ip_asc(leaf, ip, 0) == 1;
    OPENSSL_free(ip);
  }
  // Runs only while nothing has matched, and ends at the null that follows the last stored host
  // name.
  for (int i = 0; !ok; ++i) {
    const char* host = X509_VERIFY_PARAM_get0_host(param, i);
    if (host == nullptr) break;
    *any = true;
    ok = X509_check_host(leaf, host, 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
  }
  return ok;
}

}  // namespace

int GatewayTrust_SetUpTransfer(void* curl, SSL_CTX* ctx, const char* altHost) {
  if (curl == nullptr) return 1;
  return GatewayTrust_SetUp(ctx, orv::http::TransferHost(static_cast<CURL*>(curl)), altHost);
}

bool GatewayTrust_AddCaTable(SSL_CTX* ctx) {
  char** cas = nullptr;
  int count = 0;
  if (KVY_API_GetCACerts(&cas, &count) != 0 || count <= 0) return true;  // none configured
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    if (cas[i] == nullptr) continue;
    // A certificate that fails is noted and the loop goes on, so the remaining ones still join the
    // store.
    if (Orvanta_Cert_AddCertToSslctx(ctx, reinterpret_cast<const unsigned char*>(cas[i]),
                                     static_cast<int>(std::strlen(cas[i]))) != 1) {
      ok = false;
    }
  }
  FreeTexts(cas, count);
  // SSL_get_error looks at the thread's error queue, so entries left here could make a later TLS
  // call seem to have failed.
  ERR_clear_error();
  return ok;
}

int GatewayTrust_SetUp(SSL_CTX* ctx, const std::string& urlHost, const char* altHost) {
  if (ctx == nullptr) return 1;
  if (!GatewayTrust_AddCaTable(ctx)) TLOG(DIAG_LEVEL_ERR, "GatewayTrust: a CA of the table was not added");
  const std::string host = altHost != nullptr && *altHost != '\0' ? std::string(altHost) : urlHost;
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  const bool set = host.empty() ? false
                   : orv::http::IsIpLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                     : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
  // Without a name the check below refuses: better now, with a reason.
  if (!set) {
    TLOG(DIAG_LEVEL_ERR, "GatewayTrust: no usable host name to check the certificate against");
    ERR_clear_error();
    return 1;
  }
  // With SSL_VERIFY_NONE a client would carry on after a refusal; SSL_VERIFY_PEER makes a 0 from
  // the callback end the handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // This callback replaces OpenSSL's own chain check, so the name stored above is compared only
  // because GatewayTrust_Verify does it.
  SSL_CTX_set_cert_verify_callback(ctx, &GatewayTrust_Verify, const_cast<char*>(altHost));
  return 0;
}

int GatewayTrust_Verify(X509_STORE_CTX* store, void* altHost) {
  char** chain = nullptr;
  int chainCount = 0;
  char** issuers = nullptr;
  int issuerCount = 0;
  if (Orvanta_Cert_ParseX509StoreCtx(store, &chain, &chainCount, &issuers, &issuerCount) != 1) {
    TLOG(DIAG_LEVEL_ERR, "GatewayTrust: no certificate chain");
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    return 0;
  }
  // The chain and the server purpose here; the names below, so that an
  // alternate name or an address can match.
  const int verdict = Utils::verifyCertificates(chain, chainCount, issuers, issuerCount, "");
  // Both lists are freed before the verdict is looked at, so neither exit leaks them.
  FreeTexts(chain, chainCount);
  FreeTexts(issuers, issuerCount);
  if (verdict != 1) {
    TLOG(DIAG_LEVEL_ERR, "GatewayTrust: the gateway's certificate chain is not trusted");
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
  }
  // Borrowed from the store context, so it is not freed here.
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  bool any = false;
  bool byAddress = false;
  if (leaf == nullptr || !NamesMatch(leaf, X509_STORE_CTX_get0_param(store), static_cast<const char*>(altHost), &any,
                                     &byAddress)) {
    TLOG(DIAG_LEVEL_ERR, "GatewayTrust: the gateway's certificate does not name %s",
         !any ? "any host it was asked for" : byAddress ? "its address" : "its host");
    X509_STORE_CTX_set_error(store, byAddress ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH);
    return 0;
  }
  return 1;
}

}  // namespace orv::sdk
