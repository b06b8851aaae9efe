// TLS context set-up of every transfer: the keychain signing engine for the
// client certificate, the caller's context callback, and the certificate
// name check that also accepts the handle's alternate host name.
#define CURL_DISABLE_DEPRECATION 1
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <arpa/inet.h>
#include <openssl/engine.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

#include "base/diagnose/log.h"
#include "tunnel/http/http_priv.h"
#include "tunnel/http/url_host.h"

namespace orv::http {
namespace {

constexpr const char* kEngineId = "zo_reve11";

// What the verify callback needs, hung on the context (one context per
// connection in libcurl 7.88, freed with it).
struct NameCheck {
  std::string host;
  std::string altHost;
  bool hostIsIp = false;
  long verifyPeer = 1;
  long verifyHost = 2;
  int (*inner)(int, X509_STORE_CTX*) = nullptr;  // the caller's verify callback
};

int g_checkIndex = -1;
std::once_flag g_indexOnce;

void FreeCheck(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<NameCheck*>(ptr);
}

int CheckIndex() {
  std::call_once(g_indexOnce, [] {
    g_checkIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &FreeCheck);
  });
  return g_checkIndex;
}

bool NameMatches(X509* cert, const NameCheck& check) {
  if (check.hostIsIp) return X509_check_ip_asc(cert, check.host.c_str(), 0) == 1;
  if (X509_check_host(cert, check.host.c_str(), check.host.size(), 0, nullptr) == 1) return true;
  return !check.altHost.empty() &&
         X509_check_host(cert, check.altHost.c_str(), check.altHost.size(), 0, nullptr) == 1;
}

int VerifyCallback(int preverifyOk, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  SSL_CTX* ctx = ssl ? SSL_get_SSL_CTX(ssl) : nullptr;
  auto* check = ctx ? static_cast<NameCheck*>(SSL_CTX_get_ex_data(ctx, CheckIndex())) : nullptr;
  if (check == nullptr) return preverifyOk;
  int ok = preverifyOk;
  if (check->inner != nullptr) ok = check->inner(ok, store);
  if (!ok && !check->verifyPeer) ok = 1;  // chain errors only matter when asked for
  if (ok && check->verifyHost && X509_STORE_CTX_get_error_depth(store) == 0) {
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (cert == nullptr || !NameMatches(cert, *check)) {
      TLOG(DIAG_LEVEL_ERR, "SSL: certificate subject name does not match target host name '%s'",
           check->host.c_str());
      X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
      return 0;
    }
  }
  return ok;
}

void UseEngine(SSL_CTX* ctx) {
  ENGINE* e = ENGINE_by_id(kEngineId);
  if (e == nullptr) {
    ERR_clear_error();  // a missing engine is not an error
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "SSL: find engine zo_reve11");
  if (SSL_CTX_set_client_cert_engine(ctx, e) != 1) {
    TLOG(DIAG_LEVEL_ERR, "failed setting engine[%s]", kEngineId);
    ERR_clear_error();
  }
  ENGINE_free(e);
}

}  // namespace

CURLcode SslCtxHook(CURL* curl, void* sslctx, void* parm) {
  auto* h = static_cast<KVY_HTTP_HANDLE*>(parm);
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  UseEngine(ctx);
  if (h->userSslCtx != nullptr) {
    CURLcode rc = h->userSslCtx(curl, sslctx, h->userSslCtxData);
    if (rc != CURLE_OK) return rc;
  }
  if (h->verifyHost == 0) return CURLE_OK;
  // libcurl's own name check is off (it reads one common name only and knows
  // no alternate name); ours runs in the chain verification, so a mismatch
  // fails the handshake like a bad chain (60).
  auto* check = new (std::nothrow) NameCheck;
  if (check == nullptr) return CURLE_OUT_OF_MEMORY;
  check->host = TransferHost(curl);
  check->hostIsIp = IsIpLiteral(check->host);
  check->altHost = h->certHost;
  check->verifyPeer = h->verifyPeer;
  check->verifyHost = h->verifyHost;
  check->inner = SSL_CTX_get_verify_callback(ctx);
  if (SSL_CTX_set_ex_data(ctx, CheckIndex(), check) != 1) {
    delete check;
    return CURLE_OUT_OF_MEMORY;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &VerifyCallback);
  return CURLE_OK;
}

std::string TransferHost(CURL* curl) {
  char* url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
  std::string host;
  if (url == nullptr) return host;
  CURLU* u = curl_url();
  if (u == nullptr) return host;
  char* part = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK && curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(u);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char addr[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
}

}  // namespace orv::http
