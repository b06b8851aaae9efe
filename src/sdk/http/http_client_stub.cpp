// Stand-ins answering neutrally until the HTTP client work replaces this
// file: no pool is made, and the certificate verdict is left to OpenSSL's
// own chain check.
#include <openssl/x509_vfy.h>

#include "base/diagnose/log.h"
#include "sdk/http/http_client.h"

int Orvanta_HttpClient_API_Init(void) {
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_HttpClient_API_Init: no handle pool yet");
  return 0;
}

void Orvanta_HttpClient_API_Fini(void) {
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_HttpClient_API_Fini: no handle pool yet");
}

int Orvanta_iOS_ssl_app_verify_callback(x509_store_ctx_st* ctx, void* /*hostName*/) {
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_iOS_ssl_app_verify_callback: default chain check");
  return X509_verify_cert(ctx);
}
